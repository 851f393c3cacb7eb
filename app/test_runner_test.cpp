/*
 * Checks the test runner through the files it leaves behind. Each test gets its own data folder in
 * the sandbox, runs tests through RunUnitTests or a runner of its own, and compares the log with
 * the expected text; failures are also looked up in the crash log.
 */
#include "app/test_runner.h"

#include <filesystem>
#include <fstream>

#include "app/crash_report.h"
#include "base/exception.h"
#include "services/data_folder.h"
#include "services/identity.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

using j8::testing::ReadFileForTest;

class TestRunnerTest : public j8::testing::SandboxTest {
 protected:
  void SetUp() override {
    SetRegKeyName(kTestRegKeyName);
    std::filesystem::create_directories(sandbox_.Root() / "data");
    SetDataPath((sandbox_.Root() / "data").string());
    ResetCrashReportForTesting();
  }
  // The log without the time stamps.
  std::vector<std::string> LogLines(const std::string& file) {
    std::vector<std::string> out;
    std::string text = ReadFileForTest(file);
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      std::string line = text.substr(pos, end - pos);
      // A stamp is 14 digits followed by a colon and a space, so the text starts at 16:
      // "20240301101500: bad: fail" gives "bad: fail". The empty line that ends a run is kept as
      // it is.
      out.push_back(line.size() > 16 && line[14] == ':' ? line.substr(16) : line);
      pos = end + 1;
    }
    return out;
  }
};

TEST_F(TestRunnerTest, NoTestsPass) {
  EXPECT_TRUE(RunUnitTests(false, -1));
  EXPECT_EQ(LogLines(DataPath + "/unittests.log"),
            (std::vector<std::string>{"Running tests (Version: " + GetVersionString() + ")...",
                                      "Tests run: 0  Tests passed: 0  Tests failed: 0", ""}));
  EXPECT_EQ(TestDataFolder, GetLocalAppDataFolder() + "/LWTestData/Test/");
}

TEST_F(TestRunnerTest, FailuresAreReportedAndCounted) {
  TTestRunner runner("mine");
  runner.Add("good", [] {});
  runner.Add("bad", [] { throw Exception("wrong answer"); });
  EXPECT_FALSE(runner.Run(-1));
  EXPECT_TRUE(runner.Run(0));
  auto lines = LogLines(runner.LogFileName());
  // Five lines come from the full run (heading, two results, totals, empty line) and four from the
  // run of test 0 alone, whose totals are therefore at index 7.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[1], "good: pass");
  EXPECT_EQ(lines[2], "bad: fail");
  EXPECT_EQ(lines[3], "Tests run: 2  Tests passed: 1  Tests failed: 1");
  EXPECT_EQ(lines[7], "Tests run: 1  Tests passed: 1  Tests failed: 0");
  const std::string crash = ReadFileForTest(DataPath + "/crash.log");
  EXPECT_NE(crash.find("\r\nwrong answer\r\n"), std::string::npos);
  EXPECT_NE(crash.find("\r\nUnit test failure (NON CRASH)\r\n"), std::string::npos);

  // Anything but the program's own exceptions ends the run.
  runner.Add("odd", [] { throw 42; });
  // The int passes by the runner's catch for Exception and leaves Run before the totals are
  // logged.
  EXPECT_ANY_THROW(runner.Run(2));

  // A log above 1 MB starts again.
  {
    std::ofstream big(runner.LogFileName(), std::ios::trunc);
    // One byte above the limit of 1048576, so the next Log deletes the file before it writes.
    big << std::string(1048577, 'x');
  }
  runner.Log("fresh");
  EXPECT_EQ(LogLines(runner.LogFileName()), (std::vector<std::string>{"fresh"}));
}

}  // namespace
}  // namespace j8
