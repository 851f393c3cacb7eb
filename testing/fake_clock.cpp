/*
 * Moves wall time and tick count forward together, so code under test sees sleeps and delays pass
 * without real waiting.
 */
#include "testing/fake_clock.h"

namespace j8::testing {

FakeClock::FakeClock(int64_t unix_millis) : now_(unix_millis), previous_(plat::SetClockForTesting(this)) {}

FakeClock::~FakeClock() { plat::SetClockForTesting(previous_); }

void FakeClock::SleepMillis(uint32_t ms) {
  slept_ += ms;
  Advance(ms);
}

void FakeClock::Advance(int64_t ms) {
  now_ += ms;
  tick_ += static_cast<uint64_t>(ms);
}

}  // namespace j8::testing
