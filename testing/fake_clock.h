#pragma once
// A clock for tests: time moves only when the test (or a sleep) moves it.
#include <atomic>
#include <cstdint>

#include "platform/sys/clock.h"

namespace j8::testing {

class FakeClock final : public plat::Clock {
 public:
  // Starts at `unix_millis` (default 2026-01-01 00:00:00 UTC) and installs
  // itself as the process clock; the destructor restores the previous one.
  explicit FakeClock(int64_t unix_millis = 1767225600000);
  ~FakeClock() override;

  int64_t NowUnixMillis() override { return now_.load(); }
  uint64_t TickMillis() override { return tick_.load(); }
  // Sleeping advances the fake time at once instead of blocking.
  void SleepMillis(uint32_t ms) override;

  void Advance(int64_t ms);
  void SetNow(int64_t unix_millis) { now_ = unix_millis; }
  // Total milliseconds slept through SleepMillis.
  uint64_t SleptMillis() const { return slept_.load(); }

 private:
  std::atomic<int64_t> now_;
  std::atomic<uint64_t> tick_{1000000};
  std::atomic<uint64_t> slept_{0};
  plat::Clock* previous_;
};

}  // namespace j8::testing
