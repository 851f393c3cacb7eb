#pragma once
// The timing watchdog, a debugging aid: a thread that stops the program in
// the debugger when the work it watches (the main window's idle pass) takes
// longer than its limit. Without a debugger attached nothing happens and the
// thread simply ends.
//
// Thread: create and destroy on one thread; the watchdog's own thread only
// reads its limit, the start and the stop flag.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace j8 {

class TTimingChecker {
 public:
  // Starts watching now, with `limit_ms` on the process tick clock.
  explicit TTimingChecker(uint32_t limit_ms);
  // Asks the thread to end and waits for it.
  ~TTimingChecker();
  TTimingChecker(const TTimingChecker&) = delete;
  TTimingChecker& operator=(const TTimingChecker&) = delete;

  // True once the limit passed (the break was made or skipped).
  bool Expired() const;

  // What a break does; the default raises SIGTRAP only when a debugger traces
  // the process (without one SIGTRAP would end it). Tests install their own.
  static void SetBreakHandlerForTesting(std::function<void()> handler);

 private:
  void Run();
  const uint32_t limit_ms_;
  const uint64_t start_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool expired_ = false;
  std::thread thread_;
};

// The watchdog's limit in the idle pass.
inline constexpr uint32_t kIdleTimingLimitMs = 200;
// Whether [General] TimingCheckers is 1 (read once per run; default 0).
bool TimingCheckersOn();

}  // namespace j8
