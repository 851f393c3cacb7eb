#include "platform/sys/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace j8::plat {
namespace {

class SystemClock final : public Clock {
 public:
  int64_t NowUnixMillis() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  uint64_t TickMillis() override {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void SleepMillis(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

SystemClock g_system_clock;
std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock& GetClock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : g_system_clock;
}

Clock* SetClockForTesting(Clock* clock) {
  Clock* old = g_clock.exchange(clock, std::memory_order_acq_rel);
  return old ? old : &g_system_clock;
}

}  // namespace j8::plat
