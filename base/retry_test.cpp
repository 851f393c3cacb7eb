/*
 * Drives TTryTryAgain::Run with an action that fails a set number of times, reading the sleep
 * total from a fake clock. Flaky notes that total on entry to Attempt, so its list shows both how
 * many tries were made and how long Run slept between them. The tests cover success, the two
 * budgets, and the total carried from one failed Run to the next.
 */
#include "base/retry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "testing/fake_clock.h"

namespace j8 {
namespace {

// Fails its first `failures` attempts; records the sleep total at each attempt.
class Flaky : public TTryTryAgain {
 public:
  Flaky(uint32_t run, uint32_t total, int failures, testing::FakeClock& clock)
      : TTryTryAgain(run, total), failures_(failures), clock_(clock) {}
  std::vector<uint64_t> slept_at_attempt;

 protected:
  void Attempt() override {
    slept_at_attempt.push_back(clock_.SleptMillis());
    if (failures_-- > 0) throw std::runtime_error("locked");
  }

 private:
  int failures_;
  testing::FakeClock& clock_;
};

TEST(RetryTest, SucceedsAfterTwoFailuresHavingSleptTwiceAHundred) {
  testing::FakeClock clock;
  Flaky flaky(10000, 10000, 2, clock);
  flaky.Run();
  EXPECT_EQ(flaky.slept_at_attempt, (std::vector<uint64_t>{0, 100, 200}));
  EXPECT_EQ(flaky.TotalWait, 0u);
}

TEST(RetryTest, AFileThatStaysLockedIsTriedFourteenTimes) {
  testing::FakeClock clock;
  Flaky flaky(10000, 10000, 1000, clock);
  EXPECT_THROW(flaky.Run(), std::runtime_error);
  // The sleeps add up as 5 * 100 = 500, + 500 = 1000, + 5 * 1000 = 6000, + 2 * 2000 = 10000. That
  // is 13 sleeps, and the failure after them is the fourteenth and last.
  EXPECT_EQ(flaky.slept_at_attempt, (std::vector<uint64_t>{0, 100, 200, 300, 400, 500, 1000, 2000, 3000, 4000,
                                                           5000, 6000, 8000, 10000}));
  EXPECT_EQ(flaky.TotalWait, 10000u);

  // The total survives the failed run: the next one gives up at once ...
  flaky.slept_at_attempt.clear();
  EXPECT_THROW(flaky.Run(), std::runtime_error);
  EXPECT_EQ(flaky.slept_at_attempt.size(), 1u);
  // ... until Reset.
  flaky.Reset();
  flaky.slept_at_attempt.clear();
  EXPECT_THROW(flaky.Run(), std::runtime_error);
  EXPECT_EQ(flaky.slept_at_attempt.size(), 14u);
}

TEST(RetryTest, BudgetsBoundEachRunAndConsecutiveRuns) {
  // With 250 the tries come at 0, 100, 200 and 300. With 30000 the first 13 sleeps make 10000 and
  // ten more of 2000 make the rest: 23 sleeps, 24 tries.
  const struct {
    uint32_t run, total;
    size_t attempts;
  } cases[] = {{0, 0, 1}, {0, 10000, 1}, {10000, 0, 1}, {250, 10000, 4}, {30000, 30000, 24}};
  for (const auto& c : cases) {
    testing::FakeClock clock;
    Flaky flaky(c.run, c.total, 1000, clock);
    EXPECT_THROW(flaky.Run(), std::runtime_error);
    EXPECT_EQ(flaky.slept_at_attempt.size(), c.attempts) << c.run << "/" << c.total;
  }
}

}  // namespace
}  // namespace j8
