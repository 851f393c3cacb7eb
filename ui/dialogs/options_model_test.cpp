/*
 * Tests the option model without any widgets: the node table with its banners, the schedule texts
 * for given times, and the folder check on real folders inside a sandbox. Times and system facts
 * are passed in as fixed values, so the results depend neither on the clock nor on the machine's
 * own temporary and data folders.
 */
#include "ui/dialogs/options_model.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/sandbox.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;

TEST(OptionsModelTest, NodesBannersAndTheFirstPage) {
  const std::vector<TNodeSettings> nodes = MakeOptionNodes();
  ASSERT_EQ(nodes.size(), 17u);
  EXPECT_EQ(BannerTitle(nodes, 6), "Indexing - Email - Outlook");
  EXPECT_EQ(BannerTitle(nodes, 4), "Indexing - Files");
  EXPECT_EQ(BannerText(nodes[4].BannerKey), "Set options for indexing Files");
  EXPECT_EQ(BannerText(nodes[10].BannerKey), "");  // a sentence, not a key
  // Pages 2, 5 and 0 name no special node and fall back to entry 1. 0x20001 has 1 in its low 16
  // bits and so opens Files like page 1.
  struct Case {
    int page;
    int entry;
  } cases[] = {{1, 4}, {3, 5}, {4, 11}, {2, 1}, {5, 1}, {0x20001, 4}, {0, 1}};
  for (const Case& c : cases) EXPECT_EQ(FirstNodeOfPage(nodes, c.page), c.entry) << c.page;
}

TEST(OptionsModelTest, ScheduleTextsFollowTheStateAndTheScanType) {
  // Whole days plus a fraction: 3/24 of day 40000.
  const TDateTime now = 40000 + 3.0 / 24;  // 03:00
  TScheduleTexts t = ScheduleTexts("Files", 1, 0, 1, 0, 1800000, 0, now);
  EXPECT_EQ(t.Button, "Stop Indexing Files");
  EXPECT_EQ(t.LastUpdate, "Currently indexing");
  t = ScheduleTexts("Files", 2, 0, 1, 0, 1800000, 0, now);
  EXPECT_EQ(t.Button, "Resume Indexing Files");
  EXPECT_EQ(t.NextUpdate, "(click resume)");
  // State 3 is neither scanning nor paused and counts as idle. The interval start of 0 makes the
  // next update unknown.
  t = ScheduleTexts("Files", 3, 0, 1, 0, 1800000, 0, now);
  EXPECT_EQ(t.Button, "Index Files now");
  EXPECT_EQ(t.LastUpdate, "Index has not yet been updated");
  EXPECT_EQ(t.NextUpdate, "(currently unknown)");
  // Daily at 02:00, already past today: tomorrow.
  t = ScheduleTexts("Files", 0, now - 1, 2, 0, 0, 2.0 / 24, now);
  EXPECT_EQ(t.NextUpdate, "(currently " + FormatOptionsDateTime(40001 + 2.0 / 24) + ")");
  EXPECT_EQ(t.LastUpdate, FormatOptionsDateTime(now - 1));
  // The interval starts now and lasts 1800000 ms, so the next update is 1/48 day later.
  t = ScheduleTexts("Files", 0, 0, 1, now, 1800000, 0, now);
  EXPECT_EQ(t.NextUpdate, "(currently " + FormatOptionsDateTime(now + 1.0 / 48) + ")");
  t = ScheduleTexts("Files", 0, 0, 0, 0, 0, 0, now);
  EXPECT_EQ(t.NextUpdate, "(currently no update scheduled)");
}

TEST(OptionsModelTest, DataFoldersAreCheckedBeforeAnythingChanges) {
  j8::testing::Sandbox sandbox;
  const std::string root = sandbox.Root().string();
  fs::create_directories(root + "/tmp/inner");
  fs::create_directories(root + "/home/.local/share/mine");
  fs::create_directories(root + "/disk/data");
  fs::create_directories(root + "/share/x");
  TDataFolderFacts facts;
  // Only the sandbox's own folder counts as temporary here, wherever the sandbox itself lies.
  facts.TempFolders = {root + "/tmp"};
  facts.LocalAppData = root + "/home/.local/share";
  facts.DisplayName = "J8";
  facts.UserName = "u";
  // Static, because the lambda below must capture nothing to convert to a function pointer. The
  // value is assigned separately so that each run of the test takes its own sandbox root.
  static std::string share;
  share = root + "/share/";
  facts.IsNetwork = [](const std::string& f) { return f.starts_with(share); };
  // The temporary folder itself is refused like its subfolders, since both sides of the comparison
  // end with "/". The folder under the local data folder is kept as chosen, while the one on the
  // disk gains the display and user names.
  struct Case {
    std::string chosen;
    std::string result;  // "" refused
  } cases[] = {
      {root + "/tmp/inner", ""},
      {root + "/tmp", ""},
      {"relative", ""},
      {root + "/share/x", ""},
      {root + "/home/.local/share/mine", root + "/home/.local/share/mine"},
      {root + "/disk/data", root + "/disk/data/J8/u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    // The marker shows that a refusal does not write the result.
    std::string result = "untouched", error;
    EXPECT_EQ(CheckDataFolder(c.chosen, facts, result, error), !c.result.empty());
    EXPECT_EQ(result, c.result.empty() ? "untouched" : c.result);
    EXPECT_EQ(error.empty(), !c.result.empty());
  }
  // Acceptance makes the appended folders. The network refusal comes before that step, so nothing
  // appears under the share.
  EXPECT_TRUE(fs::is_directory(root + "/disk/data/J8/u"));
  EXPECT_FALSE(fs::exists(root + "/share/x/J8"));
  std::string result, error;
  // Checks the reason as well, since the loop above only asks whether there is an error text.
  CheckDataFolder(root + "/tmp/inner", facts, result, error);
  EXPECT_EQ(error, "The specified path is in the TEMP folder");
}

}  // namespace
}  // namespace j8
