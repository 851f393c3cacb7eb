/*
 * Tests lap timing and the log block under a clock that the tests advance by hand, and the
 * TTimingChecker watchdog on the same fixture. The metrics are reset before and after a test
 * because the record and the lap base are process-wide and would otherwise carry over.
 */
#include "services/metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>

#include "services/usage_log_test_fixture.h"
#include "services/watchdog.h"

namespace j8 {
namespace {

class MetricsTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    // Comes after the base set-up, so the lap base is taken from the clock the test goes on to
    // advance; the first lap is then exactly 120 ms.
    ResetMetricsForTesting();
  }
  void TearDown() override {
    ResetMetricsForTesting();
    LogTest::TearDown();
  }
};

TEST_F(MetricsTest, LapsMeasureFromThePreviousLap) {
  uint32_t ms = 0;
  clock_.Advance(120);
  MetricsLap(ms);
  EXPECT_EQ(ms, 120u);
  clock_.Advance(30);
  MetricsLap(ms);
  EXPECT_EQ(ms, 30u);
}

TEST_F(MetricsTest, BlockHasEveryLineAndAveragesOnlyWhenCounted) {
  TMetrics& m = Metrics();
  m.startup_ms = 1500;
  // Each lap holds its own index, so a label printed beside the wrong slot shows up as a wrong
  // number.
  for (int i = 0; i < TMetrics::kLapCount; ++i) m.laps_ms[i] = i;
  m.shutdown_days = 2.25 / 86400.0;
  m.idles_total = 9;
  m.idles_over_500 = 1;
  m.idles_over_200 = 2;
  m.idles_over_100 = 3;
  StartSession();
  LogMetrics();
  auto lines = Lines("usage.log");
  // Lines ahead of the block are dropped. The rest must match exactly, which also proves that both
  // average lines are absent while their counts are zero.
  std::vector<std::string> block(std::find(lines.begin(), lines.end(), "<Metrics>"), lines.end());
  EXPECT_THAT(block, ::testing::ElementsAre(
                         "<Metrics>", "Startup Time: 1500 mSec", "  Before window:                0 mSec",
                         "  Initializing interface:       1 mSec", "  Creating search objects:      2 mSec",
                         "  Loading file viewers:         3 mSec", "  Registering message handlers: 4 mSec",
                         "  Initializing UI controls:     5 mSec", "  Initializing scanners:        6 mSec",
                         "  Loading tabs:                 7 mSec", "  Initializing header columns:  8 mSec",
                         "  Checking log files:           9 mSec", "  Clearing temp files:          10 mSec",
                         "  After window:                 11 mSec", "Shutdown Time: 2.2 seconds",
                         "Idles  Total: 9   >500ms: 1   >200ms: 2   >100ms: 3", "<End Metrics>"));

  // 100 / 3 prints as 33 and 50 / 2 as 25, since averages have no decimals.
  m.tab_switch_total_ms = 100;
  m.tab_switch_count = 3;
  m.highlight_total_ms = 50;
  m.highlight_count = 2;
  // A comma-decimal locale must not change the log's numbers.
  const char* old = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  LogMetrics();
  // setlocale returns null when the locale is not installed; nothing was changed then, so nothing
  // is put back.
  if (old) std::setlocale(LC_NUMERIC, "C");
  lines = Lines("usage.log");
  EXPECT_THAT(lines, ::testing::Contains("Average Tab Switch Time: 33 mSec"));
  EXPECT_THAT(lines, ::testing::Contains("Average Stellent Highlights: 25 mSec"));
}

class WatchdogTest : public MetricsTest {
 protected:
  void TearDown() override {
    // Drops the handler, whose lambda refers to local variables of the test body that has ended.
    TTimingChecker::SetBreakHandlerForTesting({});
    MetricsTest::TearDown();
  }
};

TEST_F(WatchdogTest, BreaksOnlyWhenTheWatchedWorkOutlastsTheLimit) {
  std::atomic<int> breaks{0};
  std::mutex m;
  std::condition_variable cv;
  TTimingChecker::SetBreakHandlerForTesting([&] {
    std::lock_guard<std::mutex> lock(m);
    ++breaks;
    cv.notify_all();
  });
  {
    TTimingChecker quick(200);
    // 150 ms stays below the 200 ms limit, so the handler must not have run.
    clock_.Advance(150);
  }
  EXPECT_EQ(breaks, 0);
  {
    TTimingChecker slow(200);
    clock_.Advance(250);
    std::unique_lock<std::mutex> lock(m);
    // Waits for the handler instead of assuming it has run by the time Advance returns; the mutex
    // and the condition variable let it come from another thread.
    cv.wait(lock, [&] { return breaks > 0; });
    EXPECT_TRUE(slow.Expired());
  }
  EXPECT_EQ(breaks, 1);
}

}  // namespace
}  // namespace j8
