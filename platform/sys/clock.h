#pragma once
// The one seam for time: wall clock, monotonic ticks and sleeping. Code that
// waits, times out or stamps times asks GetClock(); tests install a fake one.
#include <cstdint>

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

// Shorthands for GetClock().
inline int64_t NowUnixMillis() { return GetClock().NowUnixMillis(); }
inline uint64_t TickMillis() { return GetClock().TickMillis(); }
inline void SleepMillis(uint32_t ms) { GetClock().SleepMillis(ms); }

}  // namespace j8::plat
