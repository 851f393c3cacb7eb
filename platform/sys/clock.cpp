/*
 * Provides the real clock on top of std::chrono and the process-wide slot through which GetClock()
 * hands it out, or the clock a test has installed.
 */
#include "platform/sys/clock.h"

#include <chrono>
#include <thread>

#include "platform/sys/seam.h"

namespace j8::plat {
namespace {

class SystemClock final : public Clock {
 public:
  int64_t NowUnixMillis() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  // steady_clock does not jump when the wall clock is set, so differences between ticks stay
  // usable for time-outs.
  uint64_t TickMillis() override {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void SleepMillis(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

SystemClock g_system_clock;
constinit Seam<Clock> g_clock(g_system_clock);

}  // namespace

Clock& GetClock() { return g_clock.Get(); }

Clock* SetClockForTesting(Clock* clock) { return g_clock.Install(clock); }

}  // namespace j8::plat
