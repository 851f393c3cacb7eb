/*
 * Checks the order of the shutdown phases, the handling of repeated requests and the lines written
 * to the usage log. Each test uses its own TShutdown instead of the program's shared one, so no
 * steps or flags carry over. The log times are compared literally, which needs a clock that gives
 * the same time on each run.
 */
#include "app/shutdown.h"

#include <stdexcept>

#include "services/exit_codes.h"
#include "services/usage_log_test_fixture.h"

namespace j8 {
namespace {

class ShutdownTest : public LogTest {
 protected:
  // AppClosing and the exit code are global and outlive a TShutdown, so they are reset both before
  // and after each test.
  void SetUp() override {
    LogTest::SetUp();
    ResetExitCodeForTesting();
    AppClosing = false;
  }
  void TearDown() override {
    AppClosing = false;
    ResetExitCodeForTesting();
    LogTest::TearDown();
  }
  // The usage log's lines that begin with one of the shutdown's texts.
  std::vector<std::string> ShutdownLines() const {
    // The three prefixes exclude each other, so a line is listed at most once.
    std::vector<std::string> out;
    for (const std::string& l : Lines("usage.log"))
      for (const char* p : {"Attempting", "Possible shutdown", "(NON CRASH) Shutdown"})
        if (l.rfind(p, 0) == 0) out.push_back(l);
    return out;
  }
};

TEST_F(ShutdownTest, PhasesRunInOrderOnceAndAFailingStepStopsNothing) {
  TShutdown s;
  std::vector<std::string> seen;
  bool closing_seen_in_close = false;
  // Added first but expected last: the phase decides before the order of adding does. Within
  // Close, "threads" runs before "layout" because it was added earlier.
  s.Add(TShutdownPhase::Destroy, "engine", [&] { seen.push_back("engine"); });
  s.Add(TShutdownPhase::Close, "threads", [&] {
    closing_seen_in_close = AppClosing;
    throw std::runtime_error("stuck");
  });
  // Would record "late" if AppClosing were already set during Prepare.
  s.Add(TShutdownPhase::Prepare, "mutex", [&] { seen.push_back(AppClosing ? "late" : "mutex"); });
  s.Add(TShutdownPhase::Close, "layout", [&] { seen.push_back("layout"); });

  EXPECT_TRUE(s.BeginShutdown());
  EXPECT_TRUE(closing_seen_in_close);
  EXPECT_EQ(seen, (std::vector<std::string>{"mutex", "layout"}));
  s.FinishShutdown();
  s.FinishShutdown();
  EXPECT_EQ(seen, (std::vector<std::string>{"mutex", "layout", "engine"}));
  // The throwing step is listed too, since its name is recorded before it is called.
  EXPECT_EQ(s.Ran(), (std::vector<std::string>{"prepare:mutex", "close:threads", "close:layout", "destroy:engine"}));

  const auto lines = ShutdownLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Attempting to Close at 12/24/2005 12:00:00 PM");
  EXPECT_EQ(lines[1], "(NON CRASH) Shutdown step \"threads\" failed: stuck");
}

TEST_F(ShutdownTest, ASecondRequestOnlyLogs) {
  TShutdown s;
  int runs = 0;
  s.Add(TShutdownPhase::Close, "threads", [&] {
    ++runs;
    // A request that arrives while the close runs.
    EXPECT_FALSE(s.BeginShutdown());
    // Refused because the close has begun; it neither logs nor changes the exit code.
    EXPECT_FALSE(s.EndSession());
  });
  EXPECT_TRUE(s.BeginShutdown());
  EXPECT_FALSE(s.BeginShutdown());
  EXPECT_EQ(runs, 1);
  // One line for the real close, one for the nested request and one for the request afterwards.
  EXPECT_EQ(ShutdownLines(), (std::vector<std::string>{"Attempting to Close at 12/24/2005 12:00:00 PM",
                                                        "Attempting to Close again at 12/24/2005 12:00:00 PM",
                                                        "Attempting to Close again at 12/24/2005 12:00:00 PM"}));
  EXPECT_EQ(GetExitCode(), 3) << "a close is no session end";
}

TEST_F(ShutdownTest, ASessionEndLogsAndSetsTheLogOffCode) {
  TShutdown s;
  EXPECT_TRUE(s.EndSession());
  // EndSession does not mark the shutdown as begun, so the close that follows still runs in full
  // and keeps exit code 9.
  EXPECT_TRUE(s.BeginShutdown());
  EXPECT_EQ(GetExitCode(), 9);
  EXPECT_EQ(ShutdownLines(), (std::vector<std::string>{"Possible shutdown at 12/24/2005 12:00:00 PM",
                                                        "Attempting to Close at 12/24/2005 12:00:00 PM"}));
}

}  // namespace
}  // namespace j8
