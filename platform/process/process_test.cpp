/*
 * Checks the process functions against real children, mostly short shell scripts whose exit
 * status, files and output show what reached them. A test starts a child, waits for it or lets the
 * call under test do so, and compares the results. Waiting also reaps, so several tests end by
 * asking whether the id is gone, which a zombie would fail.
 */
#include "platform/process/process.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/sandbox.h"

namespace j8::plat {
namespace {

using ProcessTest = j8::testing::SandboxTest;

// With sh -c the word after the script becomes $0, here the output path, and the rest become "$@".
// printf repeats its format for each argument, so three arguments give three pieces, each ending
// in a bar.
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
  // A failed exec comes back through the spawn call's return code, so there is no child to wait
  // for.
  EXPECT_EQ(StartProgram((sandbox_.Root() / "missing").string(), {}), -1);

  SpawnOptions to_file;
  to_file.output_file = (sandbox_.Root() / "output").string();
  pid = StartProgram("/bin/sh", {"-c", "echo out; echo err >&2"}, to_file);
  EXPECT_EQ(WaitForExit(pid, 10000), 0);
  // Standard error is a duplicate of standard output, so both share one file position and the
  // lines keep the order in which they were written.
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
  // The limits are given in field order: max_output, fail_when_over, timeout_ms. With {4, true, 0}
  // the ten bytes exceed the room of four before any are appended, so the output stays empty; with
  // false the first four are kept.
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
  // An answer on standard input, read in a session of the child's own; a
  // child that ends without reading it is no failure of ours.
  const std::string answer = "bob\nsecret\n";
  CaptureLimits with_input;
  with_input.input = &answer;
  std::string read_back;
  // Field 6 of the stat file is the session id. Cutting at blanks works because the program's name
  // there has none.
  EXPECT_EQ(RunCapturingOutput({"/bin/sh", "-c", "read u; read p; echo \"$u:$p\"; cut -d' ' -f6 /proc/$$/stat; echo $$"},
                               read_back, with_input),
            0);
  std::istringstream lines(read_back);
  std::string first, sid, pid;
  std::getline(lines, first);
  std::getline(lines, sid);
  std::getline(lines, pid);
  EXPECT_EQ(first, "bob:secret");
  EXPECT_EQ(sid, pid) << "the child leads its own session";
  // If the child ends first, writing its input gives EPIPE; the run takes back the signal and
  // still reports the child's own status.
  EXPECT_EQ(RunCapturingOutput({"/bin/sh", "-c", "exit 4"}, read_back, with_input), 4);
  std::string out = "kept ";
  EXPECT_EQ(RunCapturingOutput({"echo", "$HOME"}, out, {}), 0) << "found in PATH, no shell";
  EXPECT_EQ(out, "kept $HOME\n");
  EXPECT_EQ(RunCapturingOutput({(sandbox_.Root() / "missing").string()}, out, {}), std::nullopt);
  EXPECT_EQ(RunCapturingOutput({}, out, {}), std::nullopt);
}

// With a processor-time limit, the real-time limit only starts a watch: a
// child at work (as one waiting for a busy processor is) runs on; one asleep
// or one over its processor time is ended.
TEST_F(ProcessTest, PastItsRealTimeAChildIsEndedOnlyWhenHungOrOverItsProcessorTime) {
  const std::string busy = "i=0; while [ $i -lt 200000 ]; do i=$((i+1)); done; ";
  struct Case {
    std::string script;
    uint32_t cpu_ms;
    std::optional<int> status;
    std::string out;
  };
  const Case cases[] = {
      {busy + "echo done", 20000, 0, "done\n"},
      {"exec >&-; " + busy + "exit 4", 20000, 4, ""},  // at work after its output closed
      {"printf x; exec sleep 30", 20000, std::nullopt, "x"},
      {"printf x; exec >&-; exec sleep 30", 20000, std::nullopt, "x"},
      {"while :; do :; done", 300, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    // After 20 ms of real time the looks at processor time decide. A sleeper that shows none is
    // ended at the first look, one that shows some at a look a second later; the endless loop runs
    // until it has used 300 ms.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunCapturingOutput({"/bin/sh", "-c", c.script}, out, {64, false, 20, nullptr, c.cpu_ms}), c.status)
        << c.script;
    EXPECT_EQ(out, c.out) << c.script;
    // The bound lies below the 30 s sleeps, so a run that merely waited them out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25)) << c.script << ": not left to run";
  }
}

TEST_F(ProcessTest, TheActivityOfAProcessCountsTheProcessesBelowIt) {
  // The shell sleeps in "wait"; below it, under timeout, a busy loop.
  const pid_t pid = StartProgram("/bin/sh", {"-c", "timeout 30 sh -c 'while :; do :; done' & wait"});
  ASSERT_GT(pid, 0);
  bool seen = false;
  // Up to 1000 looks with 10 ms between them, because the loop needs time to start and to use 20
  // ms of processor time.
  for (int i = 0; i < 1000 && !seen; ++i) {
    const auto own = ReadProcessActivity(pid, false);
    const auto all = ReadProcessActivity(pid, true);
    ASSERT_TRUE(own && all);
    seen = !own->runnable && all->runnable && all->cpu_ms >= own->cpu_ms + 20;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen) << "the busy grandchild makes the sleeping shell's tree runnable";
  // This file lists the direct children of the shell's main thread; the first one is the timeout
  // process.
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t timeout_pid = -1;
  children >> timeout_pid;
  if (timeout_pid > 0) ::kill(timeout_pid, SIGTERM);  // timeout ends its loop with it
  EXPECT_TRUE(WaitForExit(pid, 20000).has_value());
  EXPECT_FALSE(ReadProcessActivity(pid, true).has_value()) << "gone once reaped";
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
  // The kill itself waits up to a second and reaps the child, so the next wait may find no process
  // and then answers true at once.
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
  // The suffix test needs four characters: ".exe" is all suffix and leaves nothing, while "exe" is
  // too short and stays. The rest of the name keeps its case, so J8LIB.DLL becomes J8LIB.so.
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
