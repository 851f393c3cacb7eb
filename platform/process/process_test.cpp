#include "platform/process/process.h"

#include <unistd.h>

#include <filesystem>

#include "testing/sandbox.h"

namespace j8::plat {
namespace {

using ProcessTest = j8::testing::SandboxTest;

TEST_F(ProcessTest, ArgumentsArriveAsTheyAreWithoutAShell) {
  auto out = sandbox_.Root() / "out.txt";
  // A shell would expand the variable, glob the star and split at the blank.
  pid_t pid = StartProgram("/bin/sh", {"-c", "printf '%s|' \"$@\" > \"$0\"", out.string(), "$HOME", "*",
                                       "a b;rm -rf x"});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitForExit(pid, 10000), 0);
  EXPECT_EQ(j8::testing::ReadFileForTest(out), "$HOME|*|a b;rm -rf x|");
}

TEST_F(ProcessTest, StatusWorkingFolderAndFailures) {
  SpawnOptions hidden_in_root;
  hidden_in_root.working_folder = sandbox_.Root().string();
  hidden_in_root.hidden = true;
  pid_t pid = StartProgram("/bin/sh", {"-c", "pwd > where; exit 7"}, hidden_in_root);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitForExit(pid, 10000), 7);
  EXPECT_EQ(j8::testing::ReadFileForTest(sandbox_.Root() / "where"),
            std::filesystem::canonical(sandbox_.Root()).string() + "\n");
  EXPECT_EQ(StartProgram((sandbox_.Root() / "missing").string(), {}), -1);

  SpawnOptions to_file;
  to_file.output_file = (sandbox_.Root() / "output").string();
  pid = StartProgram("/bin/sh", {"-c", "echo out; echo err >&2"}, to_file);
  EXPECT_EQ(WaitForExit(pid, 10000), 0);
  EXPECT_EQ(j8::testing::ReadFileForTest(to_file.output_file), "out\nerr\n");
  EXPECT_FALSE(IsProcessAlive(pid)) << "reaped";
}

TEST_F(ProcessTest, CapturesOutputWithinItsLimits) {
  struct Case {
    const char* script;
    CaptureLimits limits;
    std::optional<int> status;
    std::string out;
  };
  const Case cases[] = {
      {"printf 'a b'; echo err >&2; exit 3", {}, 3, "a b"},
      {"printf 1234567890", {4, false, 0}, 0, "1234"},      // the rest is read and dropped
      {"printf 1234567890", {4, true, 0}, std::nullopt, ""},  // too much: killed
      {"kill -9 $$", {}, std::nullopt, ""},                  // ended by a signal
      // Its output closed, the child runs on: the time limit still holds.
      {"printf x; exec >&-; exec sleep 30", {64, false, 200}, std::nullopt, "x"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(RunCapturingOutput({"/bin/sh", "-c", c.script}, out, c.limits), c.status) << c.script;
    EXPECT_EQ(out, c.out) << c.script;
  }
  std::string out = "kept ";
  EXPECT_EQ(RunCapturingOutput({"echo", "$HOME"}, out, {}), 0) << "found in PATH, no shell";
  EXPECT_EQ(out, "kept $HOME\n");
  EXPECT_EQ(RunCapturingOutput({(sandbox_.Root() / "missing").string()}, out, {}), std::nullopt);
  EXPECT_EQ(RunCapturingOutput({}, out, {}), std::nullopt);
}

TEST_F(ProcessTest, AProcessIsEndedOnlyWhenItRunsTheNamedProgram) {
  const std::string sleep_path = std::filesystem::canonical("/bin/sleep").string();
  pid_t pid = StartProgram(sleep_path, {"60"});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(IsProcessOfProgram(pid, sleep_path));
  EXPECT_FALSE(IsProcessOfProgram(pid, "/bin/sh"));
  EXPECT_FALSE(IsProcessOfProgram(pid, ""));
  EXPECT_FALSE(IsProcessOfProgram(0, sleep_path));
  EXPECT_FALSE(KillProcessOfProgram(pid, "/bin/sh")) << "another program's file: left alone";
  EXPECT_FALSE(WaitForProcessEnd(pid, 50));
  EXPECT_TRUE(IsProcessAlive(pid));
  EXPECT_TRUE(KillProcessOfProgram(pid, sleep_path));
  EXPECT_TRUE(WaitForProcessEnd(pid, 10000));
  EXPECT_FALSE(IsProcessAlive(pid)) << "reaped";
  EXPECT_TRUE(WaitForProcessEnd(pid, 0)) << "a process that is gone has ended";
}

TEST_F(ProcessTest, SelfFacts) {
  EXPECT_EQ(SelfExePath(), std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_TRUE(IsProcessAlive(::getpid()));
  EXPECT_FALSE(IsDebuggerAttached());
}

TEST_F(ProcessTest, ProgramFileNames) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"J8.exe", "J8"},           {"textExtractor.EXE", "textExtractor"},
               {"j8lib.dll", "j8lib.so"},  {"J8LIB.DLL", "J8LIB.so"},
               {"languages.ini", "languages.ini"}, {".exe", ""}, {"exe", "exe"}};
  for (const auto& c : cases) EXPECT_EQ(LinuxProgramFileName(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace j8::plat
