#pragma once
// The real textExtractor process (beside the benchmark in bin/), confined as
// it runs for the program, driven over its channel as the program drives it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "extractor/protocol.h"

extern char** environ;

namespace j8::bench {

class TExtractorChild {
 public:
  TExtractorChild() {
    namespace ex = j8::extract;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return;
    const std::string program =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "textExtractor").string();
    const std::string pid = std::to_string(::getpid());
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("3"), const_cast<char*>(pid.c_str()),
                    nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 3);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(sv[1]);
    fd_ = sv[0];
    ex::Frame init;
    if (pid_ < 0 || ex::ReadFrame(fd_, init) != ex::ReadStatus::Ok || init.msg != ex::kMsgInit) pid_ = -1;
  }
  ~TExtractorChild() {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return pid_ > 0; }

  // Sends the request for `path`; true when the process took it.
  bool Request(const std::string& path) {
    namespace ex = j8::extract;
    ex::Frame f;
    return ex::WriteFrame(fd_, ex::kMsgCopyData, ex::kCodeExtract, ex::MakeRequestData(path, "*")) &&
           ex::ReadFrame(fd_, f) == ex::ReadStatus::Ok && f.msg == ex::kMsgAnswer && f.code == 1;
  }
  // Asks for the next piece: its bytes, 0 at the end of the text, -1 on an
  // error.
  long NextPiece() {
    namespace ex = j8::extract;
    ex::Frame f;
    if (!ex::WriteFrame(fd_, ex::kMsgNext, 0) || ex::ReadFrame(fd_, f) != ex::ReadStatus::Ok) return -1;
    if (f.code == ex::kCodeText) return static_cast<long>(f.data.size());
    if (f.code == ex::kCodeError) return -1;
    return 0;
  }
  // Drops the current file.
  void Abort() { j8::extract::WriteFrame(fd_, j8::extract::kMsgAbort, 0); }

  // The bytes of text the process sends for `path`; -1 on an error.
  long Extract(const std::string& path) {
    if (!Request(path)) return -1;
    long bytes = 0;
    for (;;) {
      const long n = NextPiece();
      if (n <= 0) return n < 0 ? -1 : bytes;
      bytes += n;
    }
  }

 private:
  int fd_ = -1;
  pid_t pid_ = -1;
};

}  // namespace j8::bench
