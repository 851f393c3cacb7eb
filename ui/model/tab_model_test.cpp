#include "ui/model/tab_model.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "base/exception.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

// An absent key gives the caller's default, so a test lists just the entries it wants to differ
// and an empty map acts as a first start.
class FakeSettings : public ITabSettings {
 public:
  std::map<std::string, std::string> values;  // "Section/Key" -> text
  std::string ReadString(const std::string& s, const std::string& k, const std::string& def) override {
    auto it = values.find(s + "/" + k);
    return it == values.end() ? def : it->second;
  }
  int ReadInteger(const std::string& s, const std::string& k, int def) override {
    auto it = values.find(s + "/" + k);
    // std::stoi throws on text that is no number or does not fit an int, so a count stored here
    // must be within int range to reach the model at all.
    return it == values.end() ? def : std::stoi(it->second);
  }
};

// Both creation calls append to the one vector, which keeps their relative order; columns are
// grouped by database id instead, since several tabs may feed the same id.
class RecordingDatabases : public ITabDatabases {
 public:
  std::vector<std::string> created;
  std::map<int32_t, std::vector<std::pair<std::string, int32_t>>> columns;
  void CreateBuiltIn(int32_t id, const std::string& name, const std::string& prefix) override {
    created.push_back(std::to_string(id) + " " + name + " " + prefix);
  }
  void CreateTable(TTabInfo& tab) override {
    created.push_back("table " + std::to_string(tab.TabId) + " " + tab.Name);
  }
  void SetupColumn(int32_t id, const std::string& name, int32_t field) override {
    columns[id].emplace_back(name, field);
  }
};

TEST(TabModel, BuiltInTabsWithoutTabsSection) {
  FakeSettings settings;
  RecordingDatabases dbs;
  TTabModel model;
  model.LoadTabs(settings, &dbs);

  ASSERT_EQ(model.TabCount(), kBuiltInTabCount);
  // Listed by tab index, which is not the tab id: index 0 holds id 2 and index 2 holds id 1, the
  // one-column Web tab.
  const std::vector<std::pair<int32_t, int>> idAndCols = {{2, 55}, {0, 55}, {1, 1},  {3, 55}, {4, 3},  {5, 5},
                                                          {6, 55}, {7, 24}, {8, 10}, {9, 15}, {10, 25}};
  for (int i = 0; i < kBuiltInTabCount; ++i) {
    const TTabInfo& tab = model.Tab(i);
    EXPECT_EQ(tab.TabId, idAndCols[i].first) << i;
    EXPECT_EQ(tab.NumCols(), idAndCols[i].second) << tab.Name;
    // Every tab starts sorted by its first column, ascending, but the Web
    // tab, whose rows keep the engine's order from the top.
    ASSERT_EQ(tab.SortSpec.GetCount(), 1) << tab.Name;
    // Sort keys hold field ids, not column positions, so the first column's FieldId is what must
    // match.
    EXPECT_EQ(tab.SortSpec.GetItem(0)->Field, tab.Columns[0].FieldId);
    EXPECT_EQ(tab.SortSpec.GetItem(0)->Backward, tab.TabId == kTabWeb) << tab.Name;
    for (const TColumnInfo& c : tab.Columns) EXPECT_TRUE(c.Visible);
  }
  EXPECT_EQ(model.CurTab(), &model.Tab(0));
  EXPECT_EQ(model.CurTab()->Name, "Email");
  EXPECT_EQ(model.TabButtonOrder(), (std::vector<int>{2, 0, 3, 1, 4, 5, 6, 7, 8, 9, 10}));

  // Each database once, in tab order; the combined one registers the master
  // list once per tab that shows it.
  EXPECT_EQ(dbs.created, (std::vector<std::string>{"100 All all", "4 Favorite favorite", "5 History history",
                                                   "7 Calendar calendar", "8 Notes note", "9 Journal journal",
                                                   "10 OTasks otask"}));
  // Ids 2, 0, 3 and 6 share database 100, and each of these four tabs adds its full column list to
  // it.
  EXPECT_EQ(dbs.columns[100].size(), 4u * kMasterColumnCount);
  // count() leaves the map as it is; indexing with [] would insert the very entry whose absence is
  // tested.
  EXPECT_EQ(dbs.columns.count(-1), 0u);  // the Web tab has no database

  const TTabInfo& files = model.FindTabInfo(kTabFiles);
  // Adding up the flags proves that no other column is right-aligned, which testing column 4 alone
  // would not.
  int rightAligned = 0;
  for (const TColumnInfo& c : files.Columns) rightAligned += c.RightAlign;
  EXPECT_EQ(rightAligned, 1);
  EXPECT_TRUE(files.Columns[4].RightAlign);
  EXPECT_EQ(files.Columns[4].Name, "Size");
  EXPECT_TRUE(files.Columns[5].IsPath);
  EXPECT_EQ(files.Columns[5].Width, 330);
  EXPECT_EQ(files.Columns[54].Name, "3rd Email Address");
  // The PIM lists keep their column order where it differs from field order.
  const TTabInfo& tasks = model.FindTabInfo(kTabOTasks);
  // Column 16 shows field 14 and field 20 sits at column 21, so code that takes a position for a
  // field id, or the reverse, fails here.
  EXPECT_EQ(tasks.Columns[16].Name, "Reminder");
  EXPECT_EQ(tasks.Columns[16].FieldId, 14);
  EXPECT_EQ(FindColumnByFieldId(20, tasks), 21);
  EXPECT_TRUE(tasks.Columns[21].IsPath);

  EXPECT_EQ(model.FindTabInfo(kTabFavorite).PoolUrlField, 1);
  EXPECT_EQ(model.FindTabInfo(kTabFavorite).RowTextCount, 4);
  EXPECT_EQ(model.FindTabInfo(kTabHistory).PreviewUrlField, 1);
  EXPECT_EQ(model.FindTabInfo(kTabAttachment).LogoWidth, 102);
}

// Counts past what a settings file can mean are read as none, not looped over
// or allocated for (2 * 10^9 tabs, or columns of one tab).
TEST(TabModel, CountsPastTheLimitsReadAsNone) {
  // 2000000000 still fits an int, so it passes the fake's conversion and it is the model's own
  // limit that rejects it. An excessive tab count leaves the built-in tabs alone; an excessive
  // column count keeps the tab but gives it no columns; 65534 columns are still accepted in full.
  struct Case {
    const char* key;
    const char* value;
    int tabs, cols;
  } cases[] = {{"Tabs/NumTabs", "2000000000", kBuiltInTabCount, 0},
               {"Tabs/Tab0NumCols", "2000000000", kBuiltInTabCount + 1, 0},
               {"Tabs/Tab0NumCols", "65534", kBuiltInTabCount + 1, 65534}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    FakeSettings settings;
    settings.values = {{"Tabs/NumTabs", "1"}, {"Tabs/Tab0Name", "Orders"}, {"Tabs/Tab0ID", "1001"}};
    // Replaces or adds one entry over a valid single-tab setup, so the result depends on that
    // value alone.
    settings.values[c.key] = c.value;
    TTabModel model;
    model.LoadTabs(settings, nullptr);
    ASSERT_EQ(model.TabCount(), c.tabs);
    // In the first case there is no tab at this index, so it must not be read.
    if (c.tabs > kBuiltInTabCount) EXPECT_EQ(model.Tab(kBuiltInTabCount).NumCols(), c.cols);
  }
}

TEST(TabModel, TableTabsAndLookups) {
  j8::testing::Sandbox box;
  const std::string dataFile = (box.Root() / "orders.table").string();
  {
    std::ofstream ini(dataFile + ".ini");
    ini << "[INet]\nUniqueField=2\nDBLocation=db.local\n[General]\nLogoWidth=33\n";
  }
  FakeSettings settings;
  // Three table tabs follow the 11 built-in ones, at indexes 11 to 13. The second repeats id 1001
  // to test the lookups; the third has no name, id or file, and a negative column count that must
  // read as 0.
  settings.values = {{"Tabs/NumTabs", "3"},     {"Tabs/Tab0Name", "Orders"}, {"Tabs/Tab0ID", "1001"},
                     {"Tabs/Tab0NumCols", "4"}, {"Tabs/Tab0File", dataFile}, {"Tabs/Tab1Name", "Again"},
                     {"Tabs/Tab1ID", "1001"},   {"Tabs/Tab2NumCols", "-3"}};
  RecordingDatabases dbs;
  TTabModel model;
  model.LoadTabs(settings, &dbs);

  ASSERT_EQ(model.TabCount(), 14);
  const TTabInfo& orders = model.Tab(11);
  EXPECT_EQ(orders.IniPrefix, "Tab0");
  EXPECT_EQ(orders.DbId, 1001);
  EXPECT_EQ(orders.NumCols(), 4);
  EXPECT_EQ(orders.UniqueField, 2);
  EXPECT_TRUE(orders.IsRemote);
  EXPECT_EQ(orders.DataLocation, "db.local");
  // The ini names a location but no port, so this is the default.
  EXPECT_EQ(orders.DataPort, "**");
  EXPECT_EQ(orders.LogoWidth, 33);
  EXPECT_EQ(orders.ToolbarName, "Generic Toolbar");
  // Without a data file: no ini, no logo, defaults for a missing name and id.
  const TTabInfo& unnamed = model.Tab(13);
  EXPECT_EQ(unnamed.Name, "Error");
  EXPECT_EQ(unnamed.TabId, kFirstTableTabId);
  EXPECT_EQ(unnamed.NumCols(), 0);
  EXPECT_EQ(unnamed.LogoWidth, -1);
  EXPECT_FALSE(unnamed.IsRemote);
  // The recorded text already holds the default id and name, so they are filled in before the
  // table is registered.
  EXPECT_EQ(dbs.created.back(), "table 1000 Error");

  // Duplicate ids: the last for GetTabInfo, the first for FindTabInfo.
  EXPECT_EQ(model.GetTabInfo(1001), &model.Tab(12));
  EXPECT_EQ(&model.FindTabInfo(1001), &model.Tab(11));
  // An unknown id is an ordinary answer for GetTabInfo and GetTabToolbar, but an exception for
  // FindTabInfo, which returns a reference and so has no null to give.
  EXPECT_EQ(model.GetTabInfo(999), nullptr);
  EXPECT_EQ(model.GetTabToolbar(999), "");
  try {
    model.FindTabInfo(999);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "FindTabInfo: Invalid tabid specified: 999");
  }

  EXPECT_EQ(model.FindTabIdByName("Orders"), 1001);
  EXPECT_EQ(model.FindTabIdByName("orders"), -1);
  EXPECT_EQ(model.TabButtonOrder().back(), 13);
  // The argument is a tab index, not an id. The list name can differ from the name the database is
  // registered under, as with Favorite and Favorites; a table tab shows its own name.
  const std::vector<std::pair<int, std::string>> listNames = {
      {0, "Email"}, {3, "Attachments"}, {4, "Favorites"}, {6, "Contacts"}, {10, "Tasks"}, {11, "Orders"}};
  for (const auto& [index, name] : listNames) EXPECT_EQ(model.GetTabListName(index), name);

  const TTabInfo& files = model.FindTabInfo(kTabFiles);
  EXPECT_EQ(FindColumnByName(files, "Path"), 5);
  EXPECT_EQ(FindColumnByName(files, "path"), -1);
  // 55 is one past the last column. A bad position gives an empty name but an ERangeError for the
  // field id, while a search that finds nothing gives -1.
  EXPECT_EQ(GetColumnName(55, files), "");
  EXPECT_EQ(GetColumnFieldId(1, files), 2);
  EXPECT_THROW(GetColumnFieldId(-1, files), ERangeError);
  EXPECT_EQ(FindColumnByFieldId(99, files), -1);
}

TEST(TabModel, TabCountKeepsCurrentIndex) {
  FakeSettings settings;
  TTabModel model;
  model.LoadTabs(settings, nullptr);
  model.SetCurTabIndex(5);
  // Index 5 is still below 8, so the same tab stays current. With 5 tabs the last index is 4: the
  // current tab becomes null, and selecting 5 again is refused.
  model.SetTabCount(8);
  EXPECT_EQ(model.CurTabIndex(), 5);
  EXPECT_EQ(model.CurTab()->TabId, kTabHistory);
  model.SetTabCount(5);
  EXPECT_EQ(model.CurTab(), nullptr);
  EXPECT_THROW(model.SetCurTabIndex(5), ERangeError);
  model.FreeTabs();
  EXPECT_EQ(model.TabCount(), 0);
}

TEST(TabModel, FormatColumnValue) {
  // Each case is stored text, column kind and shown text. A CR LF pair turns into one blank, not
  // two. 38418 days after 30 December 1899 is 7 March 2005, and the half day is dropped for a date
  // column. Zero and unreadable dates show nothing. Durations count minutes, so 60 is an hour,
  // while a day of work is 480 minutes, or 8 hours.
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"1234567", kColSize, "1,234,567"},
      {"a\r\nb\tc\rd", kColLongText, "a b c d"},
      {"x", 9, "x"},
      {"0", kColDateTime, ""},
      {"0", kColDate, ""},
      {"not a date", kColDateTime, ""},
      {"38418.5", kColDate, "2005-03-07"},
      {"", kColSize, ""},
      {"", kColText, ""},
      {"0.25", kColPercent, "25%"},
      {"abc", kColPercent, "abc"},  // damaged numbers are shown as stored
      {"abc", kColDuration, "abc"},
      {"60", kColDuration, "1 hour"},
      {"480", kColWork, "1 day"},
      {"0110", kColFileFlags, "Folder Indexed "},
  };
  for (const auto& [text, kind, want] : cases)
    EXPECT_EQ(FormatColumnValue(text, kind), want) << text << " " << kind;
}

TEST(TabModel, CaptionKeysAndTranslation) {
  // The column number is padded to three digits and the tab number is not.
  EXPECT_EQ(ColumnCaptionKey(100, 2), "COL_IDS_100_002");
  EXPECT_EQ(ColumnCaptionKey(100, 9), "COL_IDS_100_009");
  EXPECT_EQ(ColumnCaptionKey(100, 10), "COL_IDS_100_010");
  EXPECT_EQ(ColumnCaptionKey(7, 23), "COL_IDS_7_023");

  FakeSettings settings;
  TTabModel model;
  model.LoadTabs(settings, nullptr);
  const std::map<std::string, std::string> texts = {
      {"COL_IDS_100_002", "Nom"}, {"COL_IDS_100_003", "   "}, {"COL_IDS_7_000", "Sujet"}};
  model.TranslateColumnCaptions([&](const std::string& key) {
    auto it = texts.find(key);
    // An empty answer means no translation, and the column keeps its caption.
    return it == texts.end() ? std::string() : it->second;
  });
  const TTabInfo& email = model.FindTabInfo(kTabEmail);
  const TTabInfo& files = model.FindTabInfo(kTabFiles);
  const TTabInfo& calendar = model.FindTabInfo(kTabCalendar);
  EXPECT_EQ(email.Columns[1].Caption, "Nom");
  // Name stays untranslated, since FindColumnByName searches by it.
  EXPECT_EQ(email.Columns[1].Name, "Name");
  EXPECT_EQ(email.Columns[1].PreviewName, "Name:");  // Email has no preview labels
  EXPECT_EQ(files.Columns[1].PreviewName, "Nom:");
  EXPECT_EQ(files.Columns[5].Caption, "Path");  // blank translation
  EXPECT_EQ(files.Columns[5].PreviewName, "Path:");
  EXPECT_EQ(calendar.Columns[0].Caption, "Sujet");
}

}  // namespace
}  // namespace j8
