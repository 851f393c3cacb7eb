#include "services/watchdog.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>

#include "platform/process/process.h"
#include "platform/sys/clock.h"
#include "services/helpers_settings.h"

namespace j8 {

namespace {

std::mutex g_handler_mutex;
std::function<void()> g_break_handler;

void BreakIntoDebugger() {
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(g_handler_mutex);
    handler = g_break_handler;
  }
  if (handler) {
    handler();
  } else if (plat::IsDebuggerAttached()) {
    raise(SIGTRAP);
  }
}

}  // namespace

TTimingChecker::TTimingChecker(uint32_t limit_ms)
    : limit_ms_(limit_ms), start_(plat::TickMillis()), thread_([this] { Run(); }) {
  // Above normal priority where the system allows it; an ordinary user may
  // not raise it, and then it stays as it is.
  sched_param param{};
  param.sched_priority = 1;
  pthread_setschedparam(thread_.native_handle(), SCHED_RR, &param);
}

TTimingChecker::~TTimingChecker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

bool TTimingChecker::Expired() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return expired_;
}

void TTimingChecker::SetBreakHandlerForTesting(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(g_handler_mutex);
  g_break_handler = std::move(handler);
}

void TTimingChecker::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Wakes every 10 ms of real time; the elapsed time is read from the
    // process clock, so a fake clock decides when the limit passes.
    if (cv_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_; })) return;
    if (plat::TickMillis() - start_ > limit_ms_) {
      expired_ = true;
      lock.unlock();
      BreakIntoDebugger();
      return;
    }
  }
}

bool TimingCheckersOn() {
  static const bool on = SettingsReadInteger("General", "TimingCheckers", 0) == 1;
  return on;
}

}  // namespace j8
