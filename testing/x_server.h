#pragma once
// For tests that run the program on a real display: a private X server
// (Xvfb) on a free display number, which the test may end at any moment to
// take the display away. The server ends with the test process. Header only.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace j8::testing {

class TXServer {
 public:
  TXServer() = default;
  ~TXServer() { Kill(); }
  TXServer(const TXServer&) = delete;
  TXServer& operator=(const TXServer&) = delete;

  // Starts the server; false when Xvfb cannot run here.
  bool Start() {
    // Numbers held by running servers are skipped; the search goes on well
    // past them.
    for (int n = 400 + getpid() % 300; n < 20000 && pid_ <= 0; n += 11) {
      const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      struct stat st {};
      // A lock left by a server that is gone (killed) does not hold its
      // number: the server itself takes such a number over.
      if (LockHeld(lock) || (stat(lock.c_str(), &st) != 0 && stat(sock.c_str(), &st) == 0)) continue;
      if (stat(lock.c_str(), &st) == 0) {
        // The server of that lock is gone: its socket is stale too (the wait
        // below must see the new server's socket).
        unlink(sock.c_str());
        unlink(lock.c_str());
      }
      display_ = ":" + std::to_string(n);
      const char* args[] = {"Xvfb", display_.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr};
      pid_ = fork();
      if (pid_ < 0) return false;
      if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
          dup2(null_fd, 1);
          dup2(null_fd, 2);
        }
        execvp("Xvfb", const_cast<char**>(args));
        _exit(127);
      }
      bool up = false;
      for (auto start = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - start < std::chrono::seconds(30);
           std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        if (stat(sock.c_str(), &st) == 0) {
          up = true;
          break;
        }
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;  // the number was taken meanwhile
      }
      if (!up) Kill();
    }
    return pid_ > 0;
  }
  // Ends the server (the display goes away for its clients). It is asked
  // first, so that it removes its lock and socket.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (kill(pid_, 0) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  const std::string& Display() const { return display_; }

 private:
  // Whether the lock file names a process that is still running.
  static bool LockHeld(const std::string& lock) {
    const int fd = open(lock.c_str(), O_RDONLY);
    if (fd < 0) return false;
    char text[32] = {};
    const ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    const long pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
    return pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
  }
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace j8::testing
