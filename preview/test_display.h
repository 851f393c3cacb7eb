#pragma once
// For the tests that need a real display (the browser): starts a private
// X server (Xvfb) on a free display number for the test process and points
// Qt at it; the browser runs without its sandbox only when the tests run as
// root. Header only, used by the tests alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace j8::test {

class TestDisplay {
 public:
  // Starts the server once per process; false when Xvfb cannot run.
  static bool Start() {
    static TestDisplay display;
    return display.ok_;
  }

  // A QApplication on the display, made once.
  static QApplication* App() {
    if (!qApp) {
      QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
      static int argc = 1;
      static char name[] = "preview_tests";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
    return static_cast<QApplication*>(QCoreApplication::instance());
  }

 private:
  TestDisplay() {
    for (int n = 90 + getpid() % 300; n < 1000 && !ok_; n += 7) {
      const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      struct stat st {};
      if (stat(sock.c_str(), &st) == 0 || stat(lock.c_str(), &st) == 0) continue;
      const std::string disp = ":" + std::to_string(n);
      const char* args[] = {"Xvfb", disp.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr};
      // The server ends with the test process, even one that aborts, and
      // never holds the test's output open.
      pid_ = fork();
      if (pid_ < 0) return;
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
      for (auto start = std::chrono::steady_clock::now();
           std::chrono::steady_clock::now() - start < std::chrono::seconds(30);
           std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        if (stat(sock.c_str(), &st) == 0) {
          ok_ = true;
          break;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) break;  // the number was taken meanwhile
      }
      if (ok_) {
        setenv("DISPLAY", disp.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-dev-shm-usage", 1);
        if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
      } else if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
      }
    }
  }
  ~TestDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace j8::test
