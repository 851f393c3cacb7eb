/*
 * Exercises throw recording, stack filtering, module lookup and the fatal signal report. The throw
 * and module tests run against the real test process and its loaded libraries, while the filter
 * test uses made-up address ranges. The signal test forks, because the handler it installs ends
 * the process that receives the signal.
 */
#include "platform/crash/stack_trace.h"

#include <signal.h>
#include <sys/wait.h>
#include <gnu/libc-version.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "testing/sandbox.h"

namespace j8::plat {
namespace {

using StackTraceTest = j8::testing::SandboxTest;

// Kept out of line so that the throw has a stack frame of its own.
[[gnu::noinline]] void ThrowFromHere() { throw std::runtime_error("boom"); }

TEST_F(StackTraceTest, ThrowRecordsAddressAndStackPerThread) {
  const ModuleRange self = MainModule();
  ASSERT_NE(self.base, 0u);
  try {
    ThrowFromHere();
  } catch (const std::exception&) {
  }
  // This refers to the thread's live record, not a copy: a later recorded throw would change what
  // rec shows.
  const ThrowRecord& rec = LastThrowOnThisThread();
  EXPECT_TRUE(self.Contains(rec.address));
  ASSERT_FALSE(rec.stack.empty());
  EXPECT_FALSE(FilterStack(rec.stack, {self}).empty());

  // Another thread has its own record, and recording can be switched off.
  uintptr_t other = 1;
  // other starts at 1, so a 0 afterwards proves that the new thread ran and found an empty record.
  std::thread([&] { other = LastThrowOnThisThread().address; }).join();
  EXPECT_EQ(other, 0u);

  SetThrowRecording(false);
  // Copied by value, since comparing through rec afterwards would compare the record with itself.
  uintptr_t before = rec.address;
  try {
    throw std::logic_error("unrecorded");
  } catch (const std::exception&) {
  }
  // The switch is shared by the whole process, so it is turned on again for later tests.
  SetThrowRecording(true);
  EXPECT_EQ(LastThrowOnThisThread().address, before);
}

// Ranges include their base but not their end, so in the last case 0x0fff, 0x2000 and 0x6000 all
// fall outside.
TEST_F(StackTraceTest, FilterKeepsOwnModulesAndSkipsRepeats) {
  ModuleRange own{0x1000, 0x2000, "j8"}, engine{0x5000, 0x6000, "j8lib.so"};
  struct Case {
    std::vector<uintptr_t> stack;
    size_t limit;
    std::vector<uintptr_t> expected;
  } cases[] = {
      // A repeated address of one module (recursion) counts once; foreign
      // addresses never count.
      {{0x1100, 0x1100, 0x9000, 0x1200}, 32, {0x1100, 0x1200}},
      // The repeat test is per module: engine frames between do not break it.
      {{0x1100, 0x5100, 0x1100, 0x5100}, 32, {0x1100, 0x5100}},
      {{0x1100, 0x1200, 0x1100}, 32, {0x1100, 0x1200, 0x1100}},
      {{0x1100, 0x1200, 0x1300}, 2, {0x1100, 0x1200}},
      {{0x0fff, 0x2000, 0x6000}, 32, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(FilterStack(c.stack, {own, engine}, c.limit), c.expected);
}

TEST_F(StackTraceTest, ModulesByFileName) {
  ModuleRange libc = ModuleByFileName("libc.so.6");
  EXPECT_NE(libc.base, 0u);
  EXPECT_TRUE(libc.Contains(reinterpret_cast<uintptr_t>(&::gnu_get_libc_version)));
  EXPECT_EQ(ModuleByFileName("j8lib.so").base, 0u);
}

TEST_F(StackTraceTest, FatalSignalLeavesAReportAndStillEndsTheProcess) {
  auto report = sandbox_.Root() / "fatal.log";
  pid_t child = ::fork();
  if (child == 0) {
    // Runs in the child alone. _exit is reached only if the signal fails to end it, and then the
    // parent's WIFSIGNALED check fails.
    InstallFatalSignalReport(report.string());
    ::raise(SIGSEGV);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  // The handler restores the default action and raises the signal again, so the parent sees the
  // original signal as the cause of death.
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  std::string text = j8::testing::ReadFileForTest(report);
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(text.rfind("********************\r\nFatal signal 11\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("\r\nStack: "), std::string::npos);
  // The frames name their module and offset, so they can be located.
  const std::string self = std::filesystem::path(MainModule().path).filename().string();
  EXPECT_NE(text.find("\r\nFrames:\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(self + "(+0x"), std::string::npos) << text;
}

}  // namespace
}  // namespace j8::plat
