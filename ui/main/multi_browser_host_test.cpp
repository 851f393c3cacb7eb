/*
 * Checks the pool limits against a settings file of their own, first the computed values and then
 * the settings that replace them.
 */
#include "ui/main/multi_browser_host.h"

#include <gtest/gtest.h>

#include "services/settings_admin_ini.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

class BrowserPoolLimits : public testing::SandboxTest {
 protected:
  void SetUp() override { AppSettings = std::make_unique<TAdminIni>((sandbox_.Root() / "state.ini").string()); }
  void TearDown() override { AppSettings.reset(); }
};

TEST_F(BrowserPoolLimits, OneBrowserPerTwoMegabytesOfTheShareWithinFiveToThirtyTwo) {
  constexpr uint64_t MB = 1048576;
  // The fourth case lands on a whole number: 10% of 160 MB is 16 MB, so 8 browsers.
  struct Case {
    uint64_t memory;
    int pct;
    int want;
  } cases[] = {{1024 * MB, 12, 32},  // 61 become 32
               {128 * MB, 12, 7},    // 15.36 MB: 7
               {32 * MB, 12, 5},     // 1 becomes 5
               {160 * MB, 10, 8},
               {0, 12, 5}};
  for (const Case& c : cases) {
    AppSettings->WriteInteger("General", "PercentageRamForBrowsers", c.pct);
    EXPECT_EQ(GetMaxBrowsersPerPool(c.memory), c.want) << c.memory / MB << " MB at " << c.pct << "%";
  }
  // Written only after the loop, since this setting would hide every computed value; 3 also shows
  // that it is not held to the minimum of 5.
  AppSettings->WriteInteger("General", "MaxBrowsersPerMultibrowser", 3);
  EXPECT_EQ(GetMaxBrowsersPerPool(1024 * MB), 3) << "the setting wins";
  EXPECT_EQ(GetMaxActiveBrowsers(), 2);
  AppSettings->WriteInteger("General", "MaxActiveBrowsers", 4);
  EXPECT_EQ(GetMaxActiveBrowsers(), 4);
  EXPECT_GT(PhysicalMemoryBytes(), 0u);
}

}  // namespace
}  // namespace j8
