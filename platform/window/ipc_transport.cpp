// Messages between processes: each process listens on a Unix-domain socket
// in the user's runtime folder; one connection carries one message (and the
// result of a send). Every connection's peer must be a process of this user.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "platform/process/process.h"
#include "platform/sync/runtime_folder.h"
#include "platform/window/window_internal.h"

namespace j8::plat::internal {
namespace {

constexpr uint32_t kMagic = 0x4D57384A;  // "J8WM"
// Differs from kMagic, so that a request is not taken for a reply.
constexpr uint32_t kReplyMagic = 0x5257384A;
constexpr uint32_t kMaxData = 16u << 20;
constexpr uint32_t kMaxSendWaitMs = 60000;
constexpr uint32_t kPostWaitMs = 5000;

// Sent as raw memory between processes of one machine, followed by `size` bytes of data. The order
// of the fields leaves no padding (56 bytes in all); both ends must agree on this layout.
struct FrameHeader {
  uint32_t magic;
  uint32_t kind;
  uint64_t window;
  uint32_t msg;
  uint32_t timeout_ms;
  uint64_t wparam;
  int64_t lparam;
  uint64_t code;
  uint32_t size;
  uint32_t reserved;
};

// Answers a frame that arrived whole; ok is 0 when the message was refused or not delivered. A
// connection dropped earlier is closed without a reply.
struct ReplyFrame {
  uint32_t magic;
  uint32_t ok;
  int64_t result;
};

// Loops because a stream socket may take only part of the data. MSG_NOSIGNAL turns a vanished peer
// into an error instead of a SIGPIPE, which would by default end the process. A time-out counts as
// failure.
bool WriteFull(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool ReadFull(int fd, void* data, size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    // 0 means the peer closed before n bytes came, so a partial frame fails like an error.
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void SetTimeouts(int fd, uint32_t ms) {
  // 5250 ms become 5 s and 250000 microseconds. The limit holds for each send or receive call, not
  // for a whole frame; 0 would mean no limit, and no caller passes it.
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Both callers catch what the folder lookup may throw.
std::string SocketPath(pid_t pid) {
  return (RuntimeSubfolder("ipc") / (std::to_string(pid) + ".sock")).string();
}

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // sun_path must also hold the final zero, so a path that just fills it is refused; cutting it
  // would name another socket.
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Guards the set below and is held while a socket is set up.
std::mutex g_server_mutex;
std::set<std::string>& ListeningPaths() {
  static auto* s = new std::set<std::string>;
  return *s;
}

void AcceptLoop(int listen_fd) {
  for (;;) {
    int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) {
        // Out of descriptors: wait for some to come free rather than spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      WindowLog(std::string("Message socket stopped accepting: ") + std::strerror(errno));
      return;
    }
    try {
      // One thread per connection, since a send may wait up to a minute for the window's thread
      // and must not hold up other messages.
      std::thread([c] {
        try {
          ServeIpcConnection(c);
        } catch (const std::exception& e) {  // never out of a detached thread
          WindowLog(std::string("Message dropped: ") + e.what());
        }
      }).detach();
    } catch (const std::exception& e) {
      // No thread to serve it (a flood of connections): this one is dropped,
      // the process goes on.
      WindowLog(std::string("Message dropped: ") + e.what());
      ::close(c);
    }
  }
}

std::string Hex(uint32_t msg) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", msg);
  return buf;
}

// Removes the sockets that processes which have ended left behind.
void RemoveStaleSockets(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".sock") continue;
    const std::string stem = entry.path().stem().string();
    char* end = nullptr;
    long pid = std::strtol(stem.c_str(), &end, 10);
    // The whole stem must be a number: 123.sock of an ended process goes, 12x.sock stays.
    if (end && *end == 0 && pid > 0 && !IsProcessAlive(static_cast<pid_t>(pid)))
      std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace

void EnsureIpcServer() {
  std::string path;
  try {
    path = SocketPath(::getpid());
  } catch (const std::exception& e) {
    WindowLog(std::string("No message socket: ") + e.what());
    return;
  }
  // Held to the end, so that two threads creating their first windows do not unlink each other's
  // socket.
  std::lock_guard<std::mutex> lock(g_server_mutex);
  if (ListeningPaths().count(path)) return;
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) {
    WindowLog("No message socket: the path is too long: " + path);
    return;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ::unlink(path.c_str());  // left by an earlier process with our id
  // The mode is set before listen, so nobody can connect while the file still has its default
  // mode.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 32) != 0) {
    WindowLog("No message socket at " + path + ": " + std::strerror(errno));
    ::close(fd);
    return;
  }
  ListeningPaths().insert(path);
  std::thread(AcceptLoop, fd).detach();
  RemoveStaleSockets(std::filesystem::path(path).parent_path());
}

void ServeIpcConnection(int fd) {
  SetTimeouts(fd, kPostWaitMs);
  // The kernel fills this in for the connected process; nothing in the frame is used to identify
  // the sender.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || len != sizeof peer) {
    WindowLog("Message dropped: the sending process cannot be identified");
    ::close(fd);
    return;
  }
  if (peer.uid != ::geteuid()) {
    WindowLog("Message from process " + std::to_string(peer.pid) + " of user " + std::to_string(peer.uid) +
              " dropped: another user");
    ::close(fd);
    return;
  }
  FrameHeader h{};
  std::string data;
  // The size is checked before `data` is resized to it, so a bad header cannot ask for gigabytes.
  if (!ReadFull(fd, &h, sizeof h) || h.magic != kMagic || h.size > kMaxData) {
    WindowLog("Message from process " + std::to_string(peer.pid) + " dropped: malformed");
    ::close(fd);
    return;
  }
  data.resize(h.size);
  if (h.size && !ReadFull(fd, data.data(), h.size)) {
    WindowLog("Message from process " + std::to_string(peer.pid) + " dropped: its data ended early");
    ::close(fd);
    return;
  }
  const auto kind = static_cast<FrameKind>(h.kind);
  bool accepted;
  // WM_COPYDATA must come as its own kind because its lparam is a pointer, which Deliver builds
  // from the data received; in a plain frame it would be an address in the sender's process.
  if (kind == FrameKind::kCopyData)
    accepted = h.msg == WM_COPYDATA;
  else if (kind == FrameKind::kPost || kind == FrameKind::kSend)
    accepted = h.msg != WM_COPYDATA && IsCrossProcessMessage(h.msg);
  else
    accepted = false;

  ReplyFrame reply{kReplyMagic, 0, 0};
  if (!accepted) {
    WindowLog("Message " + Hex(h.msg) + " from process " + std::to_string(peer.pid) +
              " dropped: it may not come from another process");
  } else if (!IsLocalWindow(h.window)) {
    // Not ours (any more): the sender learns it from the reply.
  } else {
    // A post is answered once it is queued, a send once the window has handled it or the time is
    // up.
    bool wait = kind != FrameKind::kPost;
    auto r = DeliverFromOutside(h.window, wait, h.msg, h.wparam, h.lparam, h.code, std::move(data),
                                std::min(h.timeout_ms, kMaxSendWaitMs));
    if (r) {
      reply.ok = 1;
      reply.result = wait ? *r : 0;
    }
  }
  WriteFull(fd, &reply, sizeof reply);
  ::close(fd);
}

std::optional<intptr_t> SendToProcess(pid_t pid, FrameKind kind, Hwnd window, uint32_t msg, uintptr_t wparam,
                                      intptr_t lparam, uintptr_t code, std::string_view data,
                                      uint32_t timeout_ms) {
  if (data.size() > kMaxData) return std::nullopt;
  std::string path;
  try {
    path = SocketPath(pid);
  } catch (...) {
    return std::nullopt;
  }
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return std::nullopt;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // The extra second lets the receiver's own time-out run out first and its refusal arrive: a 2000
  // ms send waits 3000 ms here. Capping before adding keeps the sum from overflowing.
  uint32_t wait = kind == FrameKind::kPost ? kPostWaitMs : std::min(timeout_ms, kMaxSendWaitMs) + 1000;
  SetTimeouts(fd, wait);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved first because close may change errno.
    const int err = errno;
    ::close(fd);
    // A socket left by a copy that is gone is removed where it is found.
    if (err == ECONNREFUSED && !IsProcessAlive(pid)) ::unlink(path.c_str());
    return std::nullopt;  // no such process (any more)
  }
  FrameHeader h{kMagic, static_cast<uint32_t>(kind),        window, msg, timeout_ms, wparam, lparam,
                code,   static_cast<uint32_t>(data.size()), 0};
  ReplyFrame reply{};
  // A refusal and a connection closed without a reply look the same to the caller.
  bool ok = WriteFull(fd, &h, sizeof h) && (data.empty() || WriteFull(fd, data.data(), data.size())) &&
            ReadFull(fd, &reply, sizeof reply) && reply.magic == kReplyMagic && reply.ok;
  ::close(fd);
  if (!ok) return std::nullopt;
  // The reply to a post carries result 0, so success is reported as 1.
  return kind == FrameKind::kPost ? intptr_t{1} : static_cast<intptr_t>(reply.result);
}

}  // namespace j8::plat::internal
