/*
 * A line-based TCP client that is driven by repeated calls of HasMore and does not wait for the
 * network. Each call does one step: start an attempt, check the name lookup, connect and send the
 * connect line, or receive and parse. When HasMore returns true, ReadLine hands out the values and
 * moves the position on. Failures end in a log line and an idle state, and a later call starts the
 * next attempt after a pause that grows. Only the name lookup runs on another thread, and it
 * shares nothing but a locked Resolve object.
 */
#include "scan/data_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log_sink.h"

namespace j8 {

namespace {

// Both arrays are indexed by attempt_ and must stay in step. StartAttempt raises the index up to
// 3, so the pauses between failed attempts grow to ten minutes.
constexpr uint32_t kPausesMs[4] = {0, 10000, 60000, 600000};
constexpr const char* kPauseTexts[4] = {"0 seconds", "10 seconds", "1 minute", "10 minutes"};

// The 32-bit count wraps after about 49.7 days. Elapsed time is taken as an unsigned difference,
// which stays right across one wrap.
uint32_t SteadyMs() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The unspecified address would reach this machine's own services on Linux.
bool IsUnspecified(const sockaddr* sa) {
  if (sa->sa_family == AF_INET)
    return reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr == htonl(INADDR_ANY);
  if (sa->sa_family == AF_INET6)
    return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
  // Any other address family counts as unspecified, so the resolver leaves it out.
  return true;
}

// Decodes each sequence and checks the result, not just the shape of the bytes. An empty text is
// valid.
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    int n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The sequence must fit in what is left: a lone C3 at the end needs one more byte and is
    // turned down.
    if (i + static_cast<size_t>(n) >= s.size()) return false;
    for (int k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((d & 0xC0) != 0x80) return false;
      // Each following byte adds six bits: C3 84 gives 3, then 3 * 64 + 4 = 196, or 0xC4.
      cp = (cp << 6) | (d & 0x3F);
    }
    // Turns down values written longer than needed (C0 80 decodes to 0), values above 0x10FFFF,
    // and the surrogate range.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += static_cast<size_t>(n) + 1;
  }
  return true;
}

// Returns 0 for whatever is not a plain decimal number in range, including a leading plus or a
// space. Eleven characters are enough for "-2147483648", and the length limit keeps the 64-bit sum
// from overflowing.
int32_t ToInt32(const std::string& s) {
  if (s.empty() || s.size() > 11) return 0;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return 0;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
  }
  if (s[0] == '-') v = -v;
  return v < INT32_MIN || v > INT32_MAX ? 0 : static_cast<int32_t>(v);
}

void LogSource(const std::string& text) { BaseLog("Data server: " + text); }

}  // namespace

// --- TSimpleSocket -----------------------------------------------------------

TSimpleSocket::~TSimpleSocket() { Close(); }

// The handle is reset so that a second call, such as the one from the destructor, can't close a
// descriptor number that has since been reused.
void TSimpleSocket::Close() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
}

// The failure is final for this object; a new connection uses a new TSimpleSocket.
void TSimpleSocket::Fail() {
  failed_ = true;
  Close();
}

// True means only that a socket was created. The connection may still be under way or may have
// failed at once, so callers must look at Failed and CheckConnected.
bool TSimpleSocket::Connect(const void* address, uint32_t length) {
  const auto* sa = static_cast<const sockaddr*>(address);
  handle_ = ::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (handle_ < 0) {
    failed_ = true;
    return false;
  }
  if (::connect(handle_, sa, length) == 0) {
    connected_ = true;
  } else if (errno != EINPROGRESS) {
    Fail();
  }
  return true;
}

bool TSimpleSocket::CheckConnected() {
  if (failed_) return false;
  if (connected_) return true;
  // A non-blocking connect makes the socket writable when it ends, whether well or badly. The zero
  // timeout only asks, and SO_ERROR then tells which it was.
  pollfd p{handle_, POLLOUT, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(handle_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
    Fail();
    return false;
  }
  connected_ = true;
  return true;
}

// Returns the number of bytes taken, which may be fewer than given, 0 when nothing can be sent
// yet, and -1 after a failure.
int TSimpleSocket::Send(const char* data, int length) {
  if (failed_ || !CheckConnected()) return failed_ ? -1 : 0;
  // Without MSG_NOSIGNAL, writing to a connection closed by the other side would raise SIGPIPE,
  // which ends the process by default.
  const ssize_t n = ::send(handle_, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN || errno == EINTR) return 0;
  Fail();
  return -1;
}

int TSimpleSocket::Receive(char* buffer, int size) {
  if (failed_) return -1;
  const ssize_t n = ::recv(handle_, buffer, static_cast<size_t>(size), 0);
  if (n > 0) return static_cast<int>(n);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  // Reached on real errors and also when recv returns 0, the other side's orderly close. This
  // method's own 0 means only that no data is there now.
  Fail();
  return -1;
}

// --- name resolution ---------------------------------------------------------

// A name resolved on a helper thread. The thread holds its own reference, so
// a source that is destroyed (or gives up) never waits for it.
struct TBufferedDataSocket::TAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};

struct TBufferedDataSocket::Resolve {
  std::mutex lock;
  bool done = false;
  std::string error;
  std::vector<TAddress> addresses;
};

// --- TBufferedDataSocket -----------------------------------------------------

TBufferedDataSocket::TBufferedDataSocket(std::string host, std::string port, TMsClock clock)
    : host_(std::move(host)), port_(std::move(port)), clock_(std::move(clock)) {}

TBufferedDataSocket::~TBufferedDataSocket() = default;

uint32_t TBufferedDataSocket::Now() const { return clock_ ? clock_() : SteadyMs(); }

// Both are set, or the next ReadLine would put an older pending position back.
void TBufferedDataSocket::SetPosition(int32_t value) { position_ = pendingPosition_ = value; }

uint32_t TBufferedDataSocket::CurrentPauseMs() const { return kPausesMs[attempt_]; }

std::string TBufferedDataSocket::GetDelayText() const { return kPauseTexts[attempt_]; }

// The connection counts only once the whole connect line has been sent.
bool TBufferedDataSocket::Connected() const { return socket_ && !connecting_ && !socket_->Failed(); }

// Meant to follow a HasMore that returned true. The position moves on only here, so the connect
// line after a drop names the position of the last line handed out.
void TBufferedDataSocket::ReadLine(uint8_t& status, std::string& line) {
  line = std::move(values_);
  values_.clear();
  status = command_;
  position_ = pendingPosition_;
}

bool TBufferedDataSocket::HasMore() {
  // A line not yet taken is reported again without touching the network.
  if (!values_.empty()) return true;
  const uint32_t now = Now();
  if (!socket_ && !resolve_) {
    // The first attempt starts at once. Later ones wait out the pause, which is counted from the
    // start of the previous attempt.
    if (!started_ || now - lastAttempt_ >= CurrentPauseMs()) StartAttempt(now);
    return false;
  }
  if (connecting_) return StepConnecting(now);
  if (!socket_->Failed()) Receive();
  if (ParseLine()) return true;
  // A closed or failed connection is dropped once the complete lines it
  // delivered have been handed out.
  if (socket_->Failed() && buffer_.find('\n') == std::string::npos) Drop("the server closed the connection");
  return false;
}

void TBufferedDataSocket::StartAttempt(uint32_t now) {
  started_ = true;
  lastAttempt_ = now;
  command_ = kSocketConnecting;
  connecting_ = true;
  attempt_ = std::min(attempt_ + 1, 3);
  buffer_.clear();
  skipping_ = false;
  auto r = std::make_shared<Resolve>();
  resolve_ = r;
  // The thread is detached and may outlive this object, so it gets copies of the host and port and
  // its own reference to the result, and must not touch `this`.
  std::thread([r, host = host_, port = port_] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    // Locked only after the slow lookup, so StepConnecting never waits on this lock for the name
    // server.
    std::lock_guard<std::mutex> g(r->lock);
    if (rc != 0 || !list) {
      r->error = "cannot resolve \"" + host + "\": " + ::gai_strerror(rc);
    } else {
      for (const addrinfo* a = list; a; a = a->ai_next) {
        if (IsUnspecified(a->ai_addr) || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        TAddress t;
        std::memcpy(&t.address, a->ai_addr, a->ai_addrlen);
        t.length = a->ai_addrlen;
        r->addresses.push_back(t);
      }
      // The lookup worked, but every address was left out above.
      if (r->addresses.empty()) r->error = "\"" + host + "\" names no address to connect to";
    }
    if (list) ::freeaddrinfo(list);
    r->done = true;
  }).detach();
}

bool TBufferedDataSocket::StepConnecting(uint32_t now) {
  // One window covers the name lookup and all the addresses tried in this attempt.
  if (now - lastAttempt_ > kConnectWindowMs) {
    Drop("no connection to " + host_ + ":" + port_ + " within 10 seconds");
    return false;
  }
  if (resolve_) {
    // This reference keeps the mutex alive after resolve_ is reset below. The guard is declared
    // later, so it unlocks before the reference goes.
    const std::shared_ptr<Resolve> r = resolve_;
    std::lock_guard<std::mutex> g(r->lock);
    if (!r->done) return false;
    resolve_.reset();
    if (!r->error.empty()) {
      connecting_ = false;
      LogSource(r->error + "; next attempt in " + GetDelayText());
      return false;
    }
    addresses_ = r->addresses;
    // With position 7 and last ID 42 this is "2", "7" and "42", each followed by a tab, and a line
    // feed.
    connectLine_ = "2\t" + std::to_string(position_) + "\t" + std::to_string(GetLastID()) + "\t\n";
    ConnectNext();
  }
  SendConnectLine();
  return false;
}

// Needs at least one address left. The result of Connect is not used, because SendConnectLine
// looks at Failed.
void TBufferedDataSocket::ConnectNext() {
  const TAddress a = addresses_.front();
  addresses_.erase(addresses_.begin());
  socket_ = std::make_unique<TSimpleSocket>();
  socket_->Connect(&a.address, a.length);
}

void TBufferedDataSocket::SendConnectLine() {
  if (!socket_->Failed()) {
    // Send also serves as the connection check: it returns 0 while the connect is under way. The
    // part already sent is cut off, and the rest goes out on a later call.
    const int sent = socket_->Send(connectLine_.data(), static_cast<int>(connectLine_.size()));
    if (sent > 0) connectLine_.erase(0, static_cast<size_t>(sent));
    if (connectLine_.empty()) connecting_ = false;
    buffer_.clear();
  }
  if (!socket_->Failed()) return;
  // The name may have several addresses (IPv6 and IPv4): try the others
  // within the same attempt.
  if (!addresses_.empty()) {
    ConnectNext();
    return;
  }
  Drop("cannot connect to " + host_ + ":" + port_);
}

// Clears the socket, the lookup and the buffer, which is the idle state from which HasMore starts
// the next attempt. The position is kept.
void TBufferedDataSocket::Drop(const std::string& why) {
  std::string text = why;
  if (!buffer_.empty() && !connecting_) text += "; an unfinished line of " + std::to_string(buffer_.size()) +
                                                " bytes was dropped";
  LogSource(text + "; next attempt in " + GetDelayText());
  socket_.reset();
  resolve_.reset();
  addresses_.clear();
  buffer_.clear();
  skipping_ = false;
  connecting_ = false;
  command_ = kSocketConnecting;
}

void TBufferedDataSocket::Receive() {
  // No more is read until ParseLine has made room, so the buffer exceeds the limit by one chunk at
  // most.
  if (buffer_.size() > kBufferLimit) return;
  char chunk[kReadChunk];
  const int n = socket_->Receive(chunk, kReadChunk);
  if (n > 0) buffer_.append(chunk, static_cast<size_t>(n));
}

// Works through the buffer until one line has been interpreted, passing over those it drops. It
// returns true only if that line has values to hand out.
bool TBufferedDataSocket::ParseLine() {
  while (true) {
    size_t lf = buffer_.find('\n');
    // The rest of an overlong line is thrown away up to its line feed, and the line after it is
    // parsed as usual.
    if (skipping_) {
      if (lf == std::string::npos) {
        buffer_.clear();
        return false;
      }
      buffer_.erase(0, lf + 1);
      skipping_ = false;
      continue;
    }
    if (lf == std::string::npos) {
      if (buffer_.size() > kBufferLimit) {
        LogSource("a line longer than " + std::to_string(kBufferLimit) + " bytes was dropped");
        buffer_.clear();
        skipping_ = true;
      }
      return false;
    }
    std::string_view line(buffer_.data(), lf);
    // Such a line changes neither the command nor the position.
    if (line.size() >= 3 && line.compare(0, 3, "OK:") == 0) {
      buffer_.erase(0, lf + 1);
      continue;
    }
    // A line can end within the chunk that takes it past the limit, so complete lines are checked
    // too.
    if (line.size() > kBufferLimit) {
      LogSource("a line longer than " + std::to_string(kBufferLimit) + " bytes was dropped");
      buffer_.erase(0, lf + 1);
      continue;
    }
    if (!ValidUtf8(line)) {
      LogSource("a line that is not valid UTF-8 was dropped");
      buffer_.erase(0, lf + 1);
      continue;
    }
    // Fields up to the first CR; field 0 the command, 1 the position, then
    // name and value pairs.
    const size_t cr = line.find('\r');
    if (cr != std::string_view::npos) line = line.substr(0, cr);
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
      const size_t tab = line.find('\t', start);
      // The fields are copies, because `line` points into buffer_, which is erased below. Even an
      // empty line gives one field, so fields[0] exists.
      fields.emplace_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    std::string word = fields[0];
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string positionText = fields.size() > 1 ? fields[1] : std::string();
    values_.clear();
    // Only the values are kept, each ended by a tab: "update", "12", "size", "5", "color", "red"
    // gives "5" and "red".
    for (size_t i = 3; i < fields.size(); i += 2) values_ += fields[i] + "\t";
    if (word == "update") command_ = kSocketUpdate;
    else if (word == "insert") command_ = kSocketInsert;
    else if (word == "delete") command_ = kSocketDelete;
    else if (word.compare(0, 4, "wait") == 0) command_ = kSocketWait;
    else if (word == "expect") command_ = kSocketExpect;
    pendingPosition_ = position_;
    // Here the second field is the value itself, and the position stays as it was.
    if (command_ == kSocketExpect) values_ = positionText;
    if (command_ != kSocketWait && command_ != kSocketExpect) pendingPosition_ = ToInt32(positionText);
    if (command_ == kSocketWait) values_.clear();
    buffer_.erase(0, lf + 1);
    // A line came through: a later drop is retried after the shortest pause.
    attempt_ = 1;
    // A wait line, or one without pairs, returns false although command_ may have changed. Lines
    // behind it stay in the buffer for the next call.
    return !values_.empty();
  }
}

}  // namespace j8
