/*
 * Checks the system facts and the helper-program runner against the running system, with files in
 * a sandbox, the kernel's thread ids and small command-line tools.
 */
#include "platform/sys/system_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/sys/desktop_apps.h"
#include "testing/sandbox.h"

namespace j8::plat {
namespace {

class SystemInfoTest : public j8::testing::SandboxTest {};

TEST_F(SystemInfoTest, OsNameComesFromPrettyNameThenName) {
  // The first case puts NAME before PRETTY_NAME to show that the order in the file does not
  // matter; the second has single quotes, escapes and a carriage return before the line end.
  struct Case {
    std::string text, name;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Say \\\"hi\\\"'\r\n", "Say \"hi\""},
      {"NAME=Alpine\nID=alpine\n", "Alpine"},
      {"ID=x\n", "Linux"},
  };
  for (const auto& c : cases) {
    auto path = sandbox_.WriteFile("os-release", c.text);
    EXPECT_EQ(OsNameFromFile(path.string()), c.name);
  }
  EXPECT_EQ(OsNameFromFile((sandbox_.Root() / "missing").string()), "Linux");
  EXPECT_FALSE(OsName().empty());
}

TEST_F(SystemInfoTest, ThreadIdsAreTheKernelsAndDifferPerThread) {
  EXPECT_EQ(CurrentThreadId(), static_cast<int64_t>(getpid()));  // gtest runs tests on the main thread
  int64_t other = 0;
  // The join comes before other is read, so the two threads do not race on it.
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_NE(other, CurrentThreadId());
  EXPECT_GT(other, 0);
}

TEST_F(SystemInfoTest, NoDisplayMeansTheDesktopCannotTellIdleTime) {
  if (getenv("DISPLAY")) GTEST_SKIP() << "a display is there";
  EXPECT_FALSE(DesktopIdleMillis().has_value());
}

TEST_F(SystemInfoTest, ProgramOutputIsReadWithoutAShell) {
  // A shell would split at the semicolon and run id and x; here the arguments come back unchanged,
  // less echo's final line end.
  EXPECT_EQ(RunAndReadOutput("echo", {"a;b", "$(id)", "`x`"}), "a;b $(id) `x`");
  EXPECT_EQ(RunAndReadOutput("no-such-program-j8", {}), "");
  EXPECT_EQ(RunAndReadOutput("false", {}), "");
  EXPECT_EQ(RunAndReadOutput("sleep", {"10"}, 50), "");  // killed at the time-out
}

}  // namespace
}  // namespace j8::plat
