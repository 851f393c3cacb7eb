#include "scan/text_access_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "extractor/protocol.h"
#include "platform/process/process.h"

extern char** environ;

namespace j8 {
namespace {

namespace ex = j8::extract;

// Largest packet the client reads: a piece, or a member's header and path.
constexpr size_t kMaxReplyData = ex::kMaxPiece + 8 + 16384;

class TChildProcess final : public ITextExtractorProcess {
 public:
  TChildProcess(pid_t pid, int fd, TTextReplySink sink) : pid_(pid), fd_(fd), sink_(std::move(sink)) {
    reader_ = std::thread([this] { ReadLoop(); });
  }

  ~TChildProcess() override { Kill(); }

  pid_t Id() const override { return pid_; }

  int SendRequest(uint32_t code, const std::string& data, int timeout_ms) override {
    {
      std::lock_guard lock(mutex_);
      answer_ = -1;
      answered_ = false;
    }
    if (fd_ < 0 || !ex::WriteFrame(fd_, ex::kMsgCopyData, code, data)) return -1;
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return answered_ || died_.load(); });
    return answered_ ? answer_ : -1;
  }

  bool SendRequestNoWait(uint32_t code, const std::string& data) override {
    {
      std::lock_guard lock(mutex_);
      answer_later_ = true;
    }
    if (fd_ >= 0 && !died_ && ex::WriteFrame(fd_, ex::kMsgCopyData, code, data)) return true;
    std::lock_guard lock(mutex_);
    answer_later_ = false;
    return false;
  }

  bool Post(uint32_t msg) override { return fd_ >= 0 && !died_ && ex::WriteFrame(fd_, msg, 0); }

  bool Died() const override { return died_; }

  // The process with its helper launcher and the helpers that one runs: a
  // process waiting for its helper is as busy as the helper.
  bool Activity(uint64_t& cpu_ms, bool& runnable) const override {
    if (reaped_) return false;
    const std::optional<plat::ProcessActivity> activity = plat::ReadProcessActivity(pid_, true);
    if (!activity) return false;
    cpu_ms = activity->cpu_ms;
    runnable = activity->runnable;
    return true;
  }

  void Kill() override {
    if (!reaped_) {
      // The pid is ours and not yet reaped, so it cannot name another process.
      ::kill(pid_, SIGKILL);
      Reap(true);
    }
    EndGroup();
    StopReader();
  }

  bool Close(int timeout_ms) override {
    if (reaped_) {
      StopReader();
      return true;
    }
    Post(ex::kMsgClose);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!Reap(false) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool ended = reaped_;
    Kill();
    return ended;
  }

 private:
  // Ends what is left of the child's process group (the helpers it started)
  // and waits a little for it to go, so that nothing of it outlives the
  // client's shutdown.
  void EndGroup() {
    if (group_ended_) return;
    group_ended_ = true;
    if (::kill(-pid_, SIGKILL) != 0) return;  // nothing left (or not its group)
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (::kill(-pid_, 0) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  // The state letter of a /proc stat file and, when asked, its user and
  // system time in clock ticks.
  // Waits for the child's end (blocking or not); true once it is reaped.
  bool Reap(bool block) {
    if (reaped_) return true;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_ || (r < 0 && errno == ECHILD)) reaped_ = true;
    return reaped_;
  }

  void StopReader() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void ReadLoop() {
    ex::Frame frame;
    for (;;) {
      const ex::ReadStatus status = ex::ReadFrame(fd_, frame, kMaxReplyData);
      if (status == ex::ReadStatus::Closed) break;
      if (status == ex::ReadStatus::Refused) continue;
      if (frame.msg == ex::kMsgAnswer) {
        bool later = false;
        {
          std::lock_guard lock(mutex_);
          answer_ = static_cast<int>(frame.code);
          answered_ = true;
          later = std::exchange(answer_later_, false);
        }
        cv_.notify_all();
        // A request sent without waiting: only a refusal needs the client.
        if (later && frame.code != 1) {
          TScannerMessage m;
          m.Msg = kWmTextAccessAnswer;
          m.WParam = static_cast<uintptr_t>(pid_);
          m.LParam = static_cast<intptr_t>(static_cast<int32_t>(frame.code));
          sink_(std::move(m));
        }
      } else if (frame.msg == ex::kMsgInit) {
        TScannerMessage m;
        m.Msg = kWmTextAccess;
        m.LParam = pid_;
        sink_(std::move(m));
      } else if (frame.msg == ex::kMsgCopyData) {
        TScannerMessage m;
        m.Msg = kWmCopyData;
        m.WParam = static_cast<uintptr_t>(pid_);
        m.CopyDataCode = frame.code;
        m.CopyData = std::move(frame.data);
        sink_(std::move(m));
      }
    }
    {
      std::lock_guard lock(mutex_);
      died_ = true;
    }
    cv_.notify_all();
  }

  const pid_t pid_;
  int fd_;
  TTextReplySink sink_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int answer_ = -1;
  bool answered_ = false;
  bool answer_later_ = false;  // the last request was sent without waiting
  std::atomic<bool> died_{false};
  bool reaped_ = false;
  bool group_ended_ = false;
};

class TChildLauncher final : public ITextExtractorLauncher {
 public:
  std::unique_ptr<ITextExtractorProcess> Launch(const std::string& program, const std::string& working_folder,
                                                TTextReplySink sink, std::string& error) override {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
      error = std::strerror(errno);
      return nullptr;
    }
    // The child's end goes to descriptor 3; move it above 3 first so that
    // dup2 always makes a fresh, inheritable copy.
    const int child_end = ::fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
    ::close(sv[1]);
    if (child_end < 0) {
      error = std::strerror(errno);
      ::close(sv[0]);
      return nullptr;
    }

    const std::vector<std::string> args = {program, "3", std::to_string(::getpid())};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_end, 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // A process group of its own: the helpers it starts end with it. The
    // child lowers its own priority (nice 19) as it starts.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(child_end);
    if (rc != 0) {
      error = std::strerror(rc);
      ::close(sv[0]);
      return nullptr;
    }
    return std::make_unique<TChildProcess>(pid, sv[0], std::move(sink));
  }
};

}  // namespace

std::unique_ptr<ITextExtractorLauncher> NewChildLauncher() {
  return std::make_unique<TChildLauncher>();
}

}  // namespace j8
