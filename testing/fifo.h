#pragma once
// Hostile special files for tests. MakeFifo makes a named pipe that nobody
// writes; FinishesBeside runs `work` on a thread and, when it has not ended
// within a deadline (it is stuck opening or reading the pipe), opens the
// pipe's other end so the thread comes free and the test fails instead of
// hanging.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

namespace j8::testing {

inline bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// True when `work` ended within `seconds` with the pipe at `fifo` untouched.
inline bool FinishesBeside(const std::string& fifo, const std::function<void()>& work, int seconds = 10) {
  auto done = std::async(std::launch::async, work);
  if (done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready) {
    done.get();
    return true;
  }
  // Free a reader blocked in open (a writer appears) and then in read (it ends).
  for (int i = 0; i < 100 && done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  done.wait();
  return false;
}

}  // namespace j8::testing
