#pragma once
// The one seam for time: wall clock, monotonic ticks and sleeping. Code that
// waits, times out or stamps times asks GetClock(); tests install a fake one.
#include <cstdint>
#include <ctime>
#include <limits>

namespace j8::plat {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970-01-01 UTC.
  virtual int64_t NowUnixMillis() = 0;
  // Monotonic milliseconds since an arbitrary start (never goes back).
  virtual uint64_t TickMillis() = 0;
  // Blocks the calling thread for about `ms` milliseconds.
  virtual void SleepMillis(uint32_t ms) = 0;
};

// The clock in force: the system clock unless a test set another.
Clock& GetClock();

// Installs `clock` (not owned) for the whole process; nullptr restores the
// system clock. Returns the clock that was in force.
Clock* SetClockForTesting(Clock* clock);

// Nanoseconds since 1970 of a file time. Times past what 64 bits of
// nanoseconds hold (after 2262, before 1677, as a crafted file may carry) are
// held at the ends, never wrapped.
inline int64_t TimespecNanos(const struct timespec& t) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  const int64_t sec = static_cast<int64_t>(t.tv_sec);
  if (sec > kMax / 1000000000 - 1) return kMax;
  if (sec < kMin / 1000000000 + 1) return kMin;
  return sec * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

// Shorthands for GetClock().
inline int64_t NowUnixMillis() { return GetClock().NowUnixMillis(); }
inline uint64_t TickMillis() { return GetClock().TickMillis(); }
inline void SleepMillis(uint32_t ms) { GetClock().SleepMillis(ms); }

}  // namespace j8::plat
