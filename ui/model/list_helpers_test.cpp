/*
 * Checks the list helpers against exact texts, key lists and file contents. TabsFixture loads a
 * tab model from default settings before each of its tests, so header clicks, Delete routing and
 * copying run on real tab descriptions, and its Keys function turns a sort spec into a short
 * string to compare. The plain ListHelpers tests need no tabs. The file test works in a sandbox
 * folder and uses one target path again and again, so its steps depend on their order.
 */
#include "ui/model/list_helpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/sandbox.h"
#include "ui/header/column_strip.h"
#include "ui/model/tab_model.h"

namespace j8 {
namespace {

struct TabsFixture : ::testing::Test {
  TTabModel model;
  void SetUp() override {
    // Answers each read with the caller's default, so the tabs do not depend on settings stored on
    // the machine.
    struct NoSettings : ITabSettings {
      std::string ReadString(const std::string&, const std::string&, const std::string& d) override {
        return d;
      }
      int ReadInteger(const std::string&, const std::string&, int d) override { return d; }
    } settings;
    model.LoadTabs(settings, nullptr);
  }
  // The keys as "field+" / "field-".
  static std::string Keys(const TTabInfo& tab) {
    std::string s;
    // Keys come out in sort order: "2- 1+" means field 2 descending, then field 1 ascending.
    for (int i = 0; i < tab.SortSpec.GetCount(); ++i) {
      if (i) s += " ";
      s += std::to_string(tab.SortSpec.GetItem(i)->Field) + (tab.SortSpec.GetItem(i)->Backward ? "-" : "+");
    }
    return s;
  }
};

TEST(ListHelpers, CountStatusTexts) {
  const auto text = [](const std::string& key) { return DefaultStatusText(key); };
  EXPECT_EQ(ResultCountStatusText(1234, -1, text), "1,234 results found");
  EXPECT_EQ(ResultCountStatusText(1234, 4, text), "5 of 1,234");
  EXPECT_EQ(ResultCountStatusText(0, -1, text), "0 results found");
  EXPECT_EQ(ResultCountStatusText(3, 3, text), "3 results found");  // focus outside the list
  // The last valid position, count - 1, still shows as a focused row, with separators in both
  // numbers.
  EXPECT_EQ(ResultCountStatusText(1000000, 999999, text), "1,000,000 of 1,000,000");
}

TEST(ListHelpers, StatusLinksSplitAtTheMarkerAndOpenTheirPage) {
  const struct {
    const char* text;
    TStatusLink want;
    // The expected page is looked up with the parsed Kind, so a text without a link must lead from
    // Kind 0 to -1.
    int page;
  } cases[] = {
      {"file not indexed: $A=too large", {"file not indexed: ", "too large", 'A'}, 1 + 0x10000},
      {"file not indexed: $B=excluded folder", {"file not indexed: ", "excluded folder", 'B'}, 1 + 0x10000},
      {"file not indexed: $C=excluded extension", {"file not indexed: ", "excluded extension", 'C'}, 3 + 0x10000},
      {"file indexed", {"file indexed", "", 0}, -1},
      {"costs $5", {"costs $5", "", 0}, -1},   // a "$" without a kind letter
      {"ends in $A=", {"ends in $A=", "", 0}, -1},  // nothing to click
  };
  for (const auto& c : cases) {
    const TStatusLink got = ParseStatusLink(c.text);
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_EQ(StatusLinkOptionsPage(got.Kind), c.page) << c.text;
  }
}

TEST_F(TabsFixture, HeaderClicksBuildUpToThreeKeys) {
  TTabInfo& files = model.FindTabInfo(kTabFiles);  // columns: 0 Source, 1 Name, 2 Type, 3 Date/Time, 4 Size
  // Sets only the column and Shift; the other members stay as THeaderClick starts them, which must
  // mean no given direction and a Y of 12 or less.
  auto click = [&](int column, bool shift) {
    THeaderClick c;
    c.ColumnIndex = column;
    c.Shift = shift;
    return ApplyHeaderClick(files, c);
  };
  EXPECT_EQ(Keys(files), "0+");  // as the tab starts
  // Each step: the click and the keys after it.
  const std::vector<std::tuple<int, bool, std::string>> steps = {
      {1, false, "2+"},       // plain click elsewhere: one key
      {1, false, "2-"},       // plain click on the only key: toggled
      {2, true, "2- 1+"},     // Shift adds
      {3, true, "2- 1+ 4-"},  // Date/Time starts descending on Files
      {4, true, "2- 1+ 4-"},  // a fourth key is not added
      {2, true, "2- 1- 4-"},  // Shift on a key toggles it
      {2, false, "1+"},       // plain click on one of several: only it, default direction
      {4, false, "5+"},
  };
  // The steps share one tab, so each starts from the keys the step before it left and they cannot
  // be reordered.
  for (const auto& [column, shift, want] : steps) {
    EXPECT_EQ(click(column, shift), THeaderClickResult::Sorted);
    EXPECT_EQ(Keys(files), want) << "column " << column << (shift ? " shift" : "");
  }
  EXPECT_EQ(click(55, false), THeaderClickResult::Ignored);

  // Directions given by the column menu win over the defaults.
  THeaderClick menu;
  menu.ColumnIndex = 3;
  menu.DirectionGiven = true;
  // Field 4 would start descending on the Files tab, so the ascending result shows that the given
  // direction was used. The only key before this click is field 5, so field 4 is added as new, not
  // toggled.
  menu.Descending = false;
  ApplyHeaderClick(files, menu);
  EXPECT_EQ(Keys(files), "4+");

  // The Email tab: a click on the edit area keeps the keys.
  TTabInfo& email = model.FindTabInfo(kTabEmail);
  THeaderClick low;
  low.ColumnIndex = 1;
  // Beyond the limit of 12, so the click lands in the edit area and must not make column 1 a sort
  // key.
  low.Y = 20;
  EXPECT_EQ(ApplyHeaderClick(email, low), THeaderClickResult::FocusEdit);
  EXPECT_EQ(Keys(email), "0+");

  // Each entry is tab, field and whether the default is descending. Field 4 on Contact and field 0
  // on Files show that tab and field must both match.
  const std::vector<std::tuple<int32_t, int32_t, bool>> defaults = {
      {kTabFiles, 4, true},   {kTabEmail, 4, true},     {kTabAttachment, 4, true}, {kTabContact, 4, false},
      {kTabHistory, 0, true}, {kTabCalendar, 0, false}, {kTabFiles, 0, false}};
  for (const auto& [tab, field, want] : defaults) EXPECT_EQ(DefaultSortDescending(tab, field), want) << tab;
}

TEST_F(TabsFixture, ItemKindsAndDeleteKey) {
  // Each entry is the type text, the GetItemKind result and the GetAllDbItemKind result. The two
  // differ for "Text Document" (0 and 100) and for the empty text (-1 and 100).
  const std::vector<std::tuple<std::string, int, int>> kinds = {
      {"Email", 2, 2},           {"Email (Outlook)", 2, 2}, {"Contact", 6, 6}, {"PDF Attached1", 3, 3},
      {"Text Document", 0, 100}, {"File Folder", 0, 0},     {"", -1, 100}};
  for (const auto& [type, kind, allKind] : kinds) {
    EXPECT_EQ(GetItemKind(type), kind) << type;
    EXPECT_EQ(GetAllDbItemKind(type), allKind) << type;
  }
  using A = TDeleteKeyAction;
  // The passed kind matters only on tabs whose DbId is 100: Files with kind 2 deletes items, while
  // Calendar with kind 0 still goes by its tab id.
  const std::vector<std::tuple<int32_t, int, A>> cases = {
      {kTabFiles, 0, A::DeleteFiles}, {kTabFiles, 2, A::DeleteItems},    {kTabEmail, 3, A::None},
      {kTabEmail, 100, A::None},      {kTabCalendar, 0, A::DeleteItems}, {kTabWeb, 0, A::None},
      {kTabFavorite, 0, A::None},     {kTabHistory, 0, A::None},         {kTabOTasks, 0, A::DeleteItems}};
  for (const auto& [tabId, kind, want] : cases)
    EXPECT_EQ(DeleteKeyAction(model.FindTabInfo(tabId), kind), want);
}

TEST_F(TabsFixture, CopyText) {
  const TTabInfo& files = model.FindTabInfo(kTabFiles);
  // Writes the item and column into the cell text, so swapped arguments or a wrong order would
  // show in the result.
  const auto cell = [](int32_t item, int column) {
    return "i" + std::to_string(item) + "c" + std::to_string(column);
  };
  EXPECT_EQ(CopyColumnsText(files, {1, 3}, {7, 9}, cell), "Name\tDate/Time\r\ni7c1\ti7c3\r\ni9c1\ti9c3");
  // Without items even the line of column names is left out.
  EXPECT_EQ(CopyColumnsText(files, {1, 3}, {}, cell), "");
  EXPECT_EQ(GetItemColumnText(files, 1, 0), "");  // no database
}

TEST(ListHelpers, TextFiles) {
  j8::testing::Sandbox box;
  const std::string src = (box.Root() / "bin").string(), dst = (box.Root() / "out.txt").string();
  // Reads in binary mode so that CR LF is compared byte for byte.
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // The explicit lengths keep the zero bytes inside the strings. The 24 takes in the literal's
  // closing zero, a last binary byte that adds no output.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("AB\0xyz\1Hello", 12), "AB\r\nHello"},
      {std::string("\0\0Long text\0ab\0\0More!\r\n", 24), "Long text\r\nMore!\r\n"},
      {"plain", "pl"},  // output stops with fewer than 4 bytes of the count left
  };
  for (const auto& [bytes, want] : cases) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the extraction opens it.
    std::ofstream(src, std::ios::binary) << bytes;
    std::ofstream(dst) << "old content";
    // A count of size + 4 leaves room for as many bytes as the file has. "plain" gets 5 + 1 = 6,
    // which leaves room for 2, hence "pl".
    ExtractPrintableText(src, dst, static_cast<int64_t>(bytes.size()) + (bytes == "plain" ? 1 : 4));
    EXPECT_EQ(read(dst), want);
  }
  // With no source the old target is still removed and an empty one is created in its place.
  ExtractPrintableText((box.Root() / "missing").string(), dst, 100);
  EXPECT_EQ(read(dst), "");

  // The byte is held as an int, so a failure prints its number and not a raw character.
  const std::vector<std::pair<int, bool>> bytes = {{'A', false}, {'\r', false}, {'\n', false}, {'\t', true},
                                                   {0, true},    {127, true},   {200, true},   {' ', false}};
  for (const auto& [c, binary] : bytes) EXPECT_EQ(IsBinaryChar(static_cast<unsigned char>(c)), binary) << c;

  const std::string searches = (box.Root() / "Searches.ini").string();
  // Key 26 lies past the last key read, and 4 comes after it in the file to show that the result
  // follows key numbers. The 600 characters must be cut to 500.
  std::ofstream(searches) << "[Searches]\n1=a\n2=\n3=c\n26=z\n4=" << std::string(600, 'x') << "\n";
  const std::vector<std::string> recent = LoadRecentSearches(searches);
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0], "a");
  EXPECT_EQ(recent[1], "c");
  EXPECT_EQ(recent[2].size(), 500u);
  EXPECT_TRUE(LoadRecentSearches((box.Root() / "none.ini").string()).empty());

  EXPECT_TRUE(SaveTextToFile("one line", dst));
  EXPECT_EQ(read(dst), "one line\r\n");
  // The parent folders do not exist and are not created, so the open fails.
  EXPECT_FALSE(SaveTextToFile("x", (box.Root() / "no" / "such" / "dir").string()));
}

}  // namespace
}  // namespace j8
