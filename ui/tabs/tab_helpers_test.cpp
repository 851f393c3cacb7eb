// Tab helpers: kind tables, folder lists in the settings with their old
// list files, and the pane page of an item with its fields escaped.
#include "ui/tabs/tab_helpers.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/exception.h"
#include "index/all_db.h"
#include "index/engine_test_support.h"
#include "services/settings_admin_ini.h"

namespace j8::test {
namespace {

namespace fs = std::filesystem;

// The bound id >= 6 matches kinds 6 to 10 only because the loop stops at 10; larger ids are not
// tried here.
TEST(TabHelpersTest, KindsWordsAndFields) {
  for (int32_t id = 0; id <= 10; ++id) {
    EXPECT_EQ(IsPimTab(id), id >= 6) << id;
    EXPECT_EQ(IsMailOrPimTab(id), id == 2 || id >= 6) << id;
  }
  std::string word = "keep", path = "keep";
  GetTabItemsWord(kTabJournal, word);
  EXPECT_EQ(word, "journal entries");
  // word still holds the Journal text from the call above, so finding it unchanged shows that
  // Files has no word of its own.
  GetTabItemsWord(kTabFiles, word);
  EXPECT_EQ(word, "journal entries") << "other tabs leave it";
  GetPaneTemplateFile(kTabContact, "/app", path);
  EXPECT_EQ(path, "/app/contacts_pane.html");
  GetPaneOutputFile(kTabCalendar, "/data", path);
  EXPECT_EQ(path, "/data/appt.html");
  // Both lookups take a database id, so ALL_DB has an entry as well; 5 has none and throws instead
  // of giving a default field.
  EXPECT_EQ(GetTabClientField(10), 23);
  EXPECT_EQ(GetTabFolderField(ALL_DB), 10);
  EXPECT_THROW(GetTabClientField(5), Exception);
  // History follows the web switch, the second argument, while Files stays visible with the switch
  // off.
  EXPECT_TRUE(IsTabHidden(kTabHistory, false));
  EXPECT_FALSE(IsTabHidden(kTabHistory, true));
  EXPECT_FALSE(IsTabHidden(kTabFiles, false));
}

class TabHelpersFileTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    fs::create_directories(DataFolder());
    ini_ = std::make_unique<TAdminIni>(DataFolder() + "/state.ini");
  }
  std::unique_ptr<TAdminIni> ini_;
};

TEST_F(TabHelpersFileTest, FolderListsAndTheirOldFiles) {
  auto db = std::make_unique<TTestDatabase>(ALL_DB, DataFolder());
  const std::string section = FolderOptionsSection(ALL_DB, 1);
  // The settings name of this database and scanner 1 is "AllOutlook"; the old list files spell the
  // same pair "allOutlook".
  EXPECT_EQ(section, "GeneralAllOutlookFolderOptions");
  { std::ofstream(DataFolder() + "/includefolderlist-allOutlook.txt") << "/z\r\n/a\r\n"; }
  { std::ofstream(DataFolder() + "/excludefolderlist-allOutlook.txt") << "/old\n"; }
  // No entry at all: the old files.
  EXPECT_EQ(GetScannerIncludedFolders(*ini_, ALL_DB, 1, DataFolder()), (std::vector<std::string>{"/a", "/z"}));
  // A name without a state is excluded; an included entry keeps the old
  // exclude file unread.
  ini_->WriteString(section, "000000.Name", "/home/u/Mail");
  // The section now has an entry, so "/old" from the exclude file must not appear beside the
  // folder or replace it.
  EXPECT_EQ(GetScannerExcludedFolders(*ini_, ALL_DB, 1, DataFolder()),
            (std::vector<std::string>{"/home/u/Mail"}));
  ini_->WriteInteger(section, "000000.State", 1);
  // State 1 moves the only entry to the included side. The excluded side is then nullopt and does
  // not fall back to "/old".
  EXPECT_EQ(GetScannerExcludedFolders(*ini_, ALL_DB, 1, DataFolder()), std::nullopt);

  // Saving: nodes without a folder are skipped, entries numbered from 0.
  auto [in, out] = SaveFolderSelection(*ini_, ALL_DB, 1, {{"", true}, {"/b", true}, {"/c", false}});
  EXPECT_EQ(in, "/b\r\n");
  EXPECT_EQ(out, "/c\r\n");
  // The skipped node uses up no number: "/b" is entry 000000 and "/c" entry 000001, so 000002
  // gives the default.
  EXPECT_EQ(ini_->ReadString(section, "000000.Name", ""), "/b");
  EXPECT_EQ(ini_->ReadInteger(section, "000001.State", -1), 0);
  EXPECT_EQ(ini_->ReadString(section, "000002.Name", "none"), "none");
  auto [in2, out2] = SaveFolderSelection(*ini_, ALL_DB, 1, {});
  EXPECT_EQ(in2, "");
  // One empty excluded entry reads as one empty line, not as an empty text.
  EXPECT_EQ(out2, "\r\n");
  EXPECT_EQ(ini_->ReadInteger(section, "000000.State", -1), 0);
}

TEST_F(TabHelpersFileTest, PanePageFillsLabelsAndEscapedFields) {
  auto db = std::make_unique<TTestDatabase>(7, DataFolder(), "calendar");
  db->LoadNow();
  auto nums = AddItems(*db, {"line1\r\nsay \"hi\" <b>&"});
  TTabInfo tab;
  tab.TabId = tab.DbId = kTabCalendar;
  tab.Columns = {TColumnInfo{"Subject", 0}, TColumnInfo{"Size", 2}};
  tab.Columns[1].Kind = kColSize;
  const std::string app = (sandbox_.Root() / "app").string();
  fs::create_directories(app);
  { std::ofstream(app + "/calendar_pane.html") << "<p title=\"F0V\">F_JOB_TITLE_V: F0V F2V</p><img src=\"pixel.gif\">"; }
  // Keys arrive with the "CONTACTS_" prefix, so F_JOB_TITLE_V in the template asks for
  // CONTACTS_JOB_TITLE.
  ASSERT_TRUE(WritePanePreviewHtml(tab, nums[0], app, DataFolder(), [](const std::string& key) {
    return key == "CONTACTS_JOB_TITLE" ? std::string("Job Title") : std::string();
  }));
  std::ifstream in(DataFolder() + "/appt.html");
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Blanks become "&nbsp;" in the label but stay plain in the field. The "\r\n" pair gives a
  // single "<br>", which is not escaped itself.
  EXPECT_EQ(page, "<p title=\"line1<br>say &quot;hi&quot; &lt;b&gt;&amp;\">Job&nbsp;Title: line1<br>say &quot;hi&quot; "
                  "&lt;b&gt;&amp; 20</p><img src=\"" + app + "/pixel.gif\">");
  // Destroying the database unloads it, so the second call must refuse and also remove the page
  // written above.
  db.reset();
  EXPECT_FALSE(WritePanePreviewHtml(tab, nums[0], app, DataFolder(), {}));
  EXPECT_FALSE(fs::exists(DataFolder() + "/appt.html")) << "no page without the database";
}

}  // namespace
}  // namespace j8::test
