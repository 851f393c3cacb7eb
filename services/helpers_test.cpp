/*
 * Runs the system helpers against a sandbox folder, real child processes and a clock the test
 * moves by hand, and compares their results with worked values. Folder trees, links and files are
 * built first, then listed or moved, so a failure shows as a wrong path list or wrong file text.
 * The colour and idle tests depend on state that outlives a call: the global settings store and
 * the kept idle value. Their steps therefore have to run in the order written.
 */
#include "services/helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "services/settings_admin_ini.h"
#include "services/usage_log_test_fixture.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;

class HelpersTest : public LogTest {};

// Builds an expected time from its parts. If the parts do not encode, the result stays 0 and the
// expectation inside reports it.
TDateTime At(int y, int mo, int d, int h, int mi, int s, int ms) {
  TDateTime t = 0;
  EXPECT_TRUE(TryEncodeDateTime({y, mo, d, h, mi, s, ms}, t));
  return t;
}

TEST_F(HelpersTest, SafeNowIsTheProcessClockInLocalTime) {
  EXPECT_DOUBLE_EQ(SafeNow(), At(2005, 12, 24, 12, 0, 0, 250));
  // EST5 lies five hours behind UTC with no daylight saving, so the same instant moves from 12:00
  // to 7:00. The C library takes up the changed TZ at the tzset call.
  sandbox_.SetEnv("TZ", "EST5");
  tzset();
  EXPECT_DOUBLE_EQ(SafeNow(), At(2005, 12, 24, 7, 0, 0, 250));
}

TEST_F(HelpersTest, FindFilesInFolder) {
  for (const char* f : {"a.txt", "b.log", ".hidden.txt", "sub/c.txt", "sub/deep/d.txt", "Cache/e.txt",
                        "sub/cache/f.txt", ".dot/g.txt"})
    sandbox_.WriteFile(std::string("tree/") + f, "x");
  std::string root = (sandbox_.Root() / "tree").string();
  // Cuts the root and exactly one "/" from each path. A listing that kept the trailing "/" of its
  // argument would give "//a.txt" and show up here as "/a.txt".
  auto rel = [&](const std::vector<std::string>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.substr(root.size() + 1));
    return out;
  };
  // Between them the cases cover files alone, folders alone and both together. The second shows
  // that "*.*" is no demand for a dot-separated name, that names starting with "." are left out
  // with all they hold, and that skipping the cache folder matches "Cache" at the top but not
  // "sub/cache".
  struct Case {
    bool folders, files, recurse;
    std::string mask;
    bool skip_cache;
    std::vector<std::string> want;
  } cases[] = {
      {false, true, false, "*.txt", false, {"a.txt"}},
      {false, true, true, "*.*", true, {"a.txt", "b.log", "sub/c.txt", "sub/cache/f.txt", "sub/deep/d.txt"}},
      {true, false, true, "*", false, {"Cache", "sub", "sub/cache", "sub/deep"}},
      {true, true, false, "?.log", false, {"b.log"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> list;
    FindFilesInFolder(root + "/", list, c.folders, c.files, c.recurse, c.mask, c.skip_cache);
    EXPECT_THAT(rel(list), ::testing::UnorderedElementsAreArray(c.want)) << c.mask;
  }
  // Links back up are listed, not followed round again.
  fs::create_directory_symlink("..", root + "/sub/up");
  fs::create_directory_symlink(".", root + "/sub/deep/here");
  std::vector<std::string> looped;
  // The top-level "Cache" is skipped in this call, which is why it is absent from the expected
  // names while "sub/cache" is present.
  FindFilesInFolder(root, looped, true, false, true, "*", true);
  EXPECT_THAT(rel(looped),
              ::testing::UnorderedElementsAre("sub", "sub/cache", "sub/deep", "sub/deep/here", "sub/up"));
  // Many links into one folder, level after level: each folder is entered once
  // (three links a level and twelve levels would otherwise be 3^12 walks).
  const fs::path lattice = sandbox_.Root() / "lattice";
  for (int level = 0; level <= 12; ++level) fs::create_directories(lattice / ("L" + std::to_string(level)));
  for (int level = 0; level < 12; ++level)
    for (const char* link : {"a", "b", "c"})
      fs::create_directory_symlink("../L" + std::to_string(level + 1), lattice / ("L" + std::to_string(level)) / link);
  std::vector<std::string> walked;
  FindFilesInFolder((lattice / "L0").string(), walked, true, false, true, "*", false);
  // Twelve levels with three links each give 36 entries. All three links of a level are listed,
  // but the folder they share is entered through one of them; the last level is empty and adds
  // nothing.
  EXPECT_EQ(walked.size(), 36u);
  std::vector<std::string> none;
  FindFilesInFolder("", none, true, true, true, "*", false);
  FindFilesInFolder(root + "/missing", none, true, true, true, "*", false);
  EXPECT_TRUE(none.empty());
}

TEST_F(HelpersTest, ProgramsGetTheirArgumentsAsTheyAre) {
  fs::path dir = sandbox_.Root() / "run";
  // A shell would split this name at the ";", run the two substitutions and expand the variable
  // and the "*". One file with exactly this name proves that the argument reached the program
  // untouched.
  std::string odd = "a;b $(id) `x` $HOME *";
  EXPECT_TRUE(RunHiddenAndWait("touch", {odd}, dir.string()));
  EXPECT_TRUE(fs::exists(dir / odd));
  EXPECT_FALSE(RunHiddenAndWait("/no/such/program", {}));

  StartSession();
  SetShellOpenProgramForTesting("touch");
  fs::path opened = sandbox_.Root() / "opened $USER.txt";
  ShellOpenFile(opened.string());
  ShellOpenFile("");
  SetShellOpenProgramForTesting("");
  EXPECT_EQ(Lines("usage.log").back(), "App Launch: -<< Ab nffbpvngrq rkr >>-");
  // The opener is not waited for, so the file may appear after the call has returned. The loop
  // polls for up to 1000 times 5 ms, about five seconds.
  for (int i = 0; i < 1000 && !fs::exists(opened); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(fs::exists(opened));
}

TEST_F(HelpersTest, ShellMoveFileMovesFilesAndFolders) {
  sandbox_.WriteFile("from/f.txt", "one");
  sandbox_.WriteFile("from/sub/g.txt", "two");
  sandbox_.WriteFile("old.txt", "old");
  sandbox_.WriteFile("new.txt", "replaced");
  fs::path r = sandbox_.Root();
  EXPECT_TRUE(ShellMoveFile((r / "from").string(), (r / "to").string()));
  EXPECT_EQ(j8::testing::ReadFileForTest(r / "to/sub/g.txt"), "two");
  EXPECT_FALSE(fs::exists(r / "from"));
  // The target already exists here, so this checks replacement, not just renaming.
  EXPECT_TRUE(ShellMoveFile((r / "old.txt").string(), (r / "new.txt").string()));
  EXPECT_EQ(j8::testing::ReadFileForTest(r / "new.txt"), "old");
  EXPECT_FALSE(ShellMoveFile((r / "missing").string(), (r / "x").string()));
  // Across file systems (/dev/shm is a tmpfs of its own where it exists).
  if (fs::is_directory("/dev/shm") && fs::status("/dev/shm").permissions() != fs::perms::none) {
    // The process id keeps test runs going on at the same time from using the same name in the
    // shared folder.
    fs::path shm = fs::path("/dev/shm") / ("j8-move-" + std::to_string(getpid()));
    sandbox_.WriteFile("far/h.txt", "three");
    if (ShellMoveFile((r / "far").string(), shm.string())) {
      EXPECT_EQ(j8::testing::ReadFileForTest(shm / "h.txt"), "three");
      EXPECT_FALSE(fs::exists(r / "far"));
      fs::remove_all(shm);
    }
    // A move that cannot finish leaves what was at the target.
    sandbox_.WriteFile("dir/h.txt", "four");
    sandbox_.WriteFile("keep.txt", "theirs");
    // This puts a plain file at the target. A folder cannot be renamed over a file, so the next
    // move has to fail and leave both sides as they were.
    ASSERT_TRUE(ShellMoveFile((r / "keep.txt").string(), shm.string()));
    EXPECT_FALSE(ShellMoveFile((r / "dir").string(), shm.string()));
    EXPECT_EQ(j8::testing::ReadFileForTest(shm), "theirs");
    EXPECT_TRUE(fs::exists(r / "dir/h.txt"));
    fs::path leftover = shm;
    // The += changes the path in place and yields it, so the name checked is the target's with
    // ".j8move" added: no temporary copy may stay behind.
    EXPECT_FALSE(fs::exists(leftover += ".j8move"));
    fs::remove_all(shm);
  }
}

TEST_F(HelpersTest, CallStackText) {
  // Eight digits is the least an address is padded to, and sixteen is the most a 64-bit one needs.
  EXPECT_THAT(GetCallStackText(0), ::testing::MatchesRegex("( [0-9A-F]{8,16})+"));
}

TEST_F(HelpersTest, HighlightColours) {
  EXPECT_EQ(GetHighlightColor(-1), 0xFFFFu);
  EXPECT_EQ(GetHighlightColor(3), 0x003399FFu);  // no settings yet: the first default
  // From here on the index picks the entry; before the store was open, index 3 gave the first
  // default.
  AppSettings = std::make_unique<TAdminIni>(DataPath + "/state.ini");
  // Without a leading "$" the text is read as decimal, so this is the colour 255.
  AppSettings->WriteString("Colors", "Highlight2", "255");
  AppSettings->WriteString("Colors", "Highlight3", "green");
  EXPECT_EQ(GetHighlightColor(0), 0x003399FFu);
  EXPECT_EQ(GetHighlightColor(6), 255u);         // 6 mod 5 = 1: Highlight2
  EXPECT_EQ(GetHighlightColor(2), 0x0066CC66u);  // unreadable: the default
  EXPECT_EQ(GetHighlightColor(4), 0x0033CCFFu);
  // The default 0x003399FF holds blue 33, green 99 and red FF; swapping the outer two gives
  // FF9933.
  EXPECT_EQ(GetHighlightColorRGB(0), 0x00FF9933u);
  // The store is a global, so it is closed here to keep these colours out of later tests.
  AppSettings.reset();
}

TEST_F(HelpersTest, IdleTimeIsKeptUntilCleared) {
  if (getenv("DISPLAY")) GTEST_SKIP() << "the desktop reports idle time";
  // Before any input the run counts as idle, however recently it started.
  ClearUserIdleTime();
  EXPECT_GE(GetUserIdleTime(), 24u * 3600 * 1000);
  ClearUserIdleTime();
  NoteUserInput();
  clock_.Advance(700);
  // This reading is kept from clock offset 700 on. At offset 1000 it is 300 ms old and still
  // returned; only the clear lets the real 1000 through.
  EXPECT_EQ(GetUserIdleTime(), 700u);
  clock_.Advance(300);
  EXPECT_EQ(GetUserIdleTime(), 700u);
  ClearUserIdleTime();
  EXPECT_EQ(GetUserIdleTime(), 1000u);
  // Without a clear, the kept value lasts a second: a start that found the
  // user busy does not find them busy for the rest of the run.
  clock_.Advance(999);
  // The value kept at offset 1000 is now 999 ms old and still holds. One more millisecond makes it
  // a full second old, and the idle time is measured afresh as 2000.
  EXPECT_EQ(GetUserIdleTime(), 1000u);
  clock_.Advance(1);
  EXPECT_EQ(GetUserIdleTime(), 2000u);
  ClearUserIdleTime();
  NoteUserInput();
  EXPECT_EQ(GetUserIdleTime(), 0u);
}

}  // namespace
}  // namespace j8
