/*
 * Checks the test support itself: that a sandbox redirects and restores the environment, that the
 * test binary's main sets the build folders, and that the fake clock replaces the real one only
 * while it lives.
 */
#include "testing/sandbox.h"

#include <cstdlib>

#include "platform/sys/clock.h"
#include "testing/fake_clock.h"

namespace j8::testing {
namespace fs = std::filesystem;

TEST(SandboxTest, PointsHomeAndXdgIntoItsFolderAndRestores) {
  // Already the home of the run-wide sandbox that main sets up, so this box is a nested one.
  std::string before = std::getenv("HOME");
  fs::path root;
  {
    Sandbox box;
    // Copied, because Root() returns a reference into the box, which is gone when the folder is
    // checked.
    root = box.Root();
    EXPECT_EQ(std::getenv("HOME"), box.Home().string());
    EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), box.ConfigHome().string());
    EXPECT_EQ(std::getenv("J8_HKLM_ROOT"), box.MachineRoot().string());
    EXPECT_TRUE(fs::is_directory(box.RuntimeDir()));
    auto p = box.WriteFile("a/b.txt", "x");
    EXPECT_EQ(ReadFileForTest(p), "x");
  }
  EXPECT_EQ(std::getenv("HOME"), before);
  EXPECT_FALSE(fs::exists(root));
}

TEST(TestMainTest, TheBuildFoldersAreInTheEnvironment) {
  // An assertion that stops the test, since the next line must not build a path from null.
  ASSERT_NE(std::getenv("J8_BIN_DIR"), nullptr);
  EXPECT_TRUE(fs::is_directory(std::getenv("J8_BIN_DIR")));
  ASSERT_NE(std::getenv("J8_SOURCE_DIR"), nullptr);
  EXPECT_TRUE(fs::exists(fs::path(std::getenv("J8_SOURCE_DIR")) / "testing/main.cpp"));
}

TEST(FakeClockTest, SleepAdvancesAndRestoresSystemClock) {
  int64_t real = plat::NowUnixMillis();
  {
    FakeClock clock(1000);
    uint64_t t0 = plat::TickMillis();
    plat::SleepMillis(250);
    // The start value plus the sleep: 1000 + 250.
    EXPECT_EQ(plat::NowUnixMillis(), 1250);
    EXPECT_EQ(plat::TickMillis() - t0, 250u);
    EXPECT_EQ(clock.SleptMillis(), 250u);
  }
  // Not strictly greater, as the whole test may pass within one millisecond.
  EXPECT_GE(plat::NowUnixMillis(), real);
}

}  // namespace j8::testing
