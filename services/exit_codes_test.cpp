/*
 * Checks the first-setter-wins rule, the three views of one code and the real exit of a process.
 * The code under test is a process-wide global, so each test starts from a reset.
 */
#include "services/exit_codes.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace j8 {
namespace {

class ExitCodeTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetExitCodeForTesting(); }
  void TearDown() override { ResetExitCodeForTesting(); }
};

TEST_F(ExitCodeTest, StoredFormLogicalCodeAndProcessStatus) {
  struct Case {
    std::vector<uint8_t> sets;
    uint32_t stored;
    uint8_t logical;
    int status;
  } cases[] = {
      {{}, 1000001, 3, 65},    {{0}, 0, 0, 0},           {{1}, 1, 1, 1},        {{2}, 1000000, 2, 64},
      {{4}, 1000002, 4, 66},   {{5}, 1000003, 5, 67},    {{8}, 1000006, 8, 70}, {{11}, 1000009, 11, 73},
      {{12}, 1000010, 12, 74}, {{8, 5}, 1000006, 8, 70},  // the first code set wins
      {{0, 2}, 0, 0, 0},       {{3, 2}, 1000000, 2, 64},  // 3 is "unset": the next code still counts
  };
  for (const auto& c : cases) {
    // SetUp runs once for the whole table; without this reset the 0 of the second case would win
    // in all later ones.
    ResetExitCodeForTesting();
    for (uint8_t code : c.sets) SetExitCode(code);
    SCOPED_TRACE(testing::PrintToString(c.sets));
    EXPECT_EQ(GetStoredExitCode(), c.stored);
    EXPECT_EQ(GetExitCode(), c.logical);
    EXPECT_EQ(ProcessExitStatus(), c.status);
  }
}

TEST_F(ExitCodeTest, RacingSettersLeaveExactlyOneOfTheirCodes) {
  std::vector<std::thread> threads;
  for (uint8_t code = 4; code <= 12; ++code) threads.emplace_back([code] { SetExitCode(code); });
  for (auto& t : threads) t.join();
  uint8_t winner = GetExitCode();
  // Which thread wins is open, so only the range and the matching stored form are checked.
  EXPECT_GE(winner, 4);
  EXPECT_LE(winner, 12);
  EXPECT_EQ(GetStoredExitCode(), StoredExitCode(winner));
}

TEST(ExitWithCodeDeathTest, EndsAtOnceWithTheLowByte) {
  ResetExitCodeForTesting();
  EXPECT_EXIT(ExitWithCode(8), ::testing::ExitedWithCode(70), "");
  // Each EXPECT_EXIT statement runs in a child process, so the parent stays unset. Here 5 is set
  // first and 2 is ignored: 1000003 has the low byte 67.
  EXPECT_EXIT((SetExitCode(5), ExitWithCode(2)), ::testing::ExitedWithCode(67), "");
  EXPECT_EXIT(ExitWithCode(0), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace j8
