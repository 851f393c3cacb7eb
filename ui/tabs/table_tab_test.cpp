/*
 * Tests table tabs from single values up to whole files: the splitting of lines, the number and
 * date classes, the types chosen from them, and then import, adding, removing and template filling
 * on files in a sandbox directory. A recording host stands in for the database side, so the tests
 * can see which ids were defined and erased. The settings test closes its store and opens the same
 * file again, so its later checks see what was really saved.
 */
#include "ui/tabs/table_tab.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "services/settings_safe_ini.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

void WriteFile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Definitions are kept by database id, so a second one for the same id replaces the first; erases
// are kept in call order.
class RecordingHost : public ITableTabHost {
 public:
  std::map<int32_t, TTableDefinition> defined;
  std::vector<int32_t> erased;
  void DefineDatabase(const TTabInfo& tab, const TTableDefinition& def) override { defined[tab.DbId] = def; }
  void EraseTableDatabase(int32_t dbId) override { erased.push_back(dbId); }
};

TEST(TableTabTest, SplitTabLine) {
  // A trailing tab yields a last empty field, an empty line yields one empty field, and a carriage
  // return ends the line, whatever follows it.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a\tb\t", {"a", "b", ""}},
      {"", {""}},
      {"one", {"one"}},
      {"a\tb\r\n", {"a", "b"}},
      {"a\tb\rjunk\tx", {"a", "b"}},
      {"\t\t", {"", "", ""}},
  };
  // Starts with an old entry and is reused for each case, so a split that appended instead of
  // replacing would fail.
  std::vector<std::string> list = {"stale"};
  for (const auto& [line, want] : cases) {
    SplitTabLine(line, list);
    EXPECT_EQ(list, want) << line;
  }
}

TEST(TableTabTest, NumberAndDateKinds) {
  // The pairs sit on the borders between classes: "0" against "00", "0.5" against "05", blanks
  // against a lone minus. Quotes and thousands commas make a value text.
  const std::vector<std::pair<std::string, int>> numbers = {
      {"-5", 3},  {"05", 0},   {"00", 0},  {"0", 3},   {"0.5", 2},  {"   ", 4},   {"-", 0},
      {" 12 ", 3}, {"", 4},    {"1.2.3", 1}, {"abc", 0}, {"12a", 0}, {".", 0},    {"-0.25", 2},
      {"\"12\"", 0}, {"1,000", 0}, {"7", 3}, {"-007", 0},
  };
  for (const auto& [text, want] : numbers) EXPECT_EQ(NumberKind(text), want) << "'" << text << "'";
  // The right shape is not enough: "2024-13-40" has no valid month or day and gives 0.
  const std::vector<std::pair<std::string, int>> dates = {
      {"", 2}, {"2024-03-07", 1}, {"2024-03-07 2:05 PM", 1}, {"hello", 0}, {"2024-13-40", 0}, {"42", 0},
  };
  for (const auto& [text, want] : dates) EXPECT_EQ(DateKind(text), want) << "'" << text << "'";
}

TEST(TableTabTest, DefineColumnsTypeRules) {
  struct Case {
    int numeric, date;
    bool big;
    J8FieldDataType type;
    uint8_t kind;
    bool right;
  };
  // The case 3 with 1 fits both a number and a date: its type is string, yet it stays
  // right-aligned, because the alignment looks at the number class alone.
  const std::vector<Case> cases = {
      {4, 2, false, fdtInt64, kColSize, true},    {1, 0, false, fdtVernum, kColText, true},
      {2, 0, false, fdtDouble, kColText, true},   {3, 0, false, fdtInt64, kColSize, true},
      {0, 1, false, fdtDate, kColDateTime, false}, {0, 0, false, fdtString, kColText, false},
      {3, 1, false, fdtString, kColText, true},   {0, 0, true, fdtOther, kColText, false},
  };
  for (const Case& c : cases) {
    // The findings are filled by hand, so each pair of classes can be tested without a file that
    // produces it.
    TTableFindings f;
    f.Names = {"col"};
    f.NumericKind = {c.numeric};
    f.DateKind = {c.date};
    f.Bigs = {c.big};
    TTabInfo tab;
    const TTableDefinition def = DefineColumns(tab, f);
    ASSERT_EQ(def.Fields.size(), 2u);
    EXPECT_EQ(def.Fields[0].DataType, c.type) << c.numeric << "/" << c.date;
    EXPECT_EQ(def.Fields[0].IsBig, c.big);
    EXPECT_EQ(def.Fields[0].InCols, !c.big);
    EXPECT_EQ(def.Fields[0].Name, "0");
    EXPECT_EQ(tab.Columns[0].Kind, c.kind) << c.numeric << "/" << c.date;
    EXPECT_EQ(tab.Columns[0].RightAlign, c.right);
    EXPECT_EQ(def.Fields[1].Name, "cols");
    EXPECT_TRUE(def.Fields[1].IsBig);
    EXPECT_FALSE(def.Fields[1].InCols);
  }
}

class TableTabFileTest : public testing::SandboxTest {
 protected:
  std::filesystem::path Dir() const { return sandbox_.TempDir(); }
  std::string Ini() const { return (Dir() / "state.ini").string(); }
};

// A table as people export them: CR LF ends, numbers, dates, empty cells,
// quoted text with a comma and a tab-free quote, a code with a leading zero,
// and a row shorter and one longer than the header.
TEST_F(TableTabFileTest, ImportFindsColumnClasses) {
  std::filesystem::create_directories(Dir());
  // One character above the limit, the shortest value that makes a column big.
  const std::string big(kTableBigValueLength + 1, 'x');
  const auto file = Dir() / "orders.table";
  WriteFile(file,
            "Order\tPrice\tShipped\tCustomer\tCode\tVersion\tNotes\tEmpty\r\n"
            "1\t12.50\t2024-03-07\t\"Smith, J\"\t007\t1.2.3\t\t\r\n"
            "2\t3\t\t\"O'Brien\"\t120\t2.0\t" + big + "\t\r\n"
            "3\t\t2024-12-31 9:15 AM\tLee\r\n"
            "\r\n"
            "4\t0.99\t2025-01-01\tKim\t5\t3.1\tshort\t\tsurplus\r\n");
  TTableFindings f;
  ASSERT_TRUE(ReadTableFindings(file.string(), f));
  EXPECT_EQ(f.Names, (std::vector<std::string>{"Order", "Price", "Shipped", "Customer", "Code", "Version",
                                               "Notes", "Empty"}));
  // Price falls to 2 through "12.50" although "3" is whole. One "007" makes Code text despite
  // "120" and "5", and "1.2.3" takes Version to 1. Empty never has a value and keeps 4.
  EXPECT_EQ(f.NumericKind, (std::vector<int>{3, 2, 0, 0, 0, 1, 0, 4}));
  // The empty Shipped cell in the second row does not lower the class, so the column remains a
  // date.
  EXPECT_EQ(f.DateKind, (std::vector<int>{0, 0, 1, 0, 0, 0, 0, 2}));
  EXPECT_EQ(f.Bigs, (std::vector<bool>{false, false, false, false, false, false, true, false}));

  TTabInfo tab;
  const TTableDefinition def = DefineColumns(tab, f);
  // Notes is fdtOther because of its one big value, Empty becomes a whole number by default, and
  // the ninth entry is the closing cols field.
  const std::vector<J8FieldDataType> types = {fdtInt64, fdtDouble, fdtDate, fdtString,
                                              fdtString, fdtVernum, fdtOther, fdtInt64, fdtOther};
  ASSERT_EQ(def.Fields.size(), types.size());
  for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(def.Fields[i].DataType, types[i]) << i;

  TTableFindings none;
  EXPECT_FALSE(ReadTableFindings((Dir() / "missing.table").string(), none));
  // The first line holds only its line end, so the file is refused although a row follows.
  WriteFile(Dir() / "blank.table", "\r\n1\t2\r\n");
  EXPECT_FALSE(ReadTableFindings((Dir() / "blank.table").string(), none));
  // More columns than a tab's database holds: refused, not defined.
  WriteFile(Dir() / "wide.table", std::string(static_cast<size_t>(kMaxTableColumns), '\t') + "\r\n");
  // As many tabs as the limit make one field more than the limit.
  EXPECT_FALSE(ReadTableFindings((Dir() / "wide.table").string(), none));
  // The refused read has also left the findings empty.
  EXPECT_EQ(none.NumCols(), 0);
}

TEST_F(TableTabFileTest, AddRemoveRenumbersAndSurvivesRestart) {
  std::filesystem::create_directories(Dir());
  const std::vector<std::string> names = {"orders", "Stock", "people"};
  for (const auto& n : names)
    WriteFile(Dir() / (n + ".table"), "id\tname\twhen\n1\tA\t2024-01-02\n2\tB\t\n");
  RecordingHost host;
  {
    TSafeIni ini(Ini());
    TTabModel model;
    model.CreateBuiltInTabs(nullptr);
    // The failing call comes first, while the settings hold no counter yet, so the next check can
    // tell that nothing was written.
    EXPECT_EQ(AddTableTab(ini, model, (Dir() / "missing.table").string(), &host), -1);
    EXPECT_FALSE(ini.ValueExists("General", "TabIDCount"));
    for (const auto& n : names) ASSERT_GE(AddTableTab(ini, model, (Dir() / (n + ".table")).string(), &host), 0);
    const TTabInfo& first = model.Tab(kBuiltInTabCount);
    EXPECT_EQ(first.Name, "Orders");
    // The counter starts at its default of 1000, and the first tab gets the number after it.
    EXPECT_EQ(first.TabId, 1001);
    EXPECT_EQ(first.DbId, 1001);
    EXPECT_EQ(first.IniPrefix, "Tab0");
    EXPECT_EQ(ini.ReadInteger("General", "TabIDCount", 0), 1003);
    EXPECT_EQ(ini.ReadInteger("Tabs", "NumTabs", 0), 3);
    EXPECT_EQ(host.defined.count(1003), 1u);
    // Both the tab to be removed and a tab that stays get a scan section, so the test can tell the
    // right one was erased.
    ini.WriteString("Tab1002Scan", "byte", "10");
    ini.WriteString("Tab1003Scan", "byte", "20");

    model.SetCurTabIndex(kBuiltInTabCount + 1);  // the tab to be removed
    ASSERT_TRUE(RemoveTableTab(ini, model, 1002, &host));
    // The id is already gone, so a second removal finds no tab; the single erased id below shows
    // the host was not called again.
    EXPECT_FALSE(RemoveTableTab(ini, model, 1002, &host));
    EXPECT_EQ(host.erased, std::vector<int32_t>{1002});
    EXPECT_EQ(model.TabCount(), kBuiltInTabCount + 2);
    EXPECT_EQ(model.CurTabIndex(), 0);  // the first visible tab
    // The third tab moved from Tab2 to Tab1 when the middle one went.
    EXPECT_EQ(model.Tab(kBuiltInTabCount + 1).IniPrefix, "Tab1");
  }
  // A restart reads everything back from the file.
  TSafeIni ini(Ini());
  EXPECT_EQ(ini.ReadInteger("Tabs", "NumTabs", 0), 2);
  EXPECT_EQ(ini.ReadString("Tabs", "Tab1Name", ""), "People");
  EXPECT_EQ(ini.ReadInteger("Tabs", "Tab1ID", 0), 1003);
  // The keys of the freed last prefix must be gone, those of its columns too, or they would mix
  // with the next tab that gets this prefix.
  EXPECT_FALSE(ini.ValueExists("Tabs", "Tab2Name"));
  EXPECT_FALSE(ini.ValueExists("Tabs", "Tab2Column0Name"));
  EXPECT_FALSE(ini.SectionExists("Tab1002Scan"));
  // Scan sections go by tab id, so this one keeps its name although its tab's prefix changed.
  EXPECT_TRUE(ini.SectionExists("Tab1003Scan"));

  TTabInfo tab;
  tab.IniPrefix = "Tab1";
  // The reader takes the column count from this size, so it must be set first; three columns give
  // four fields with cols.
  tab.Columns.resize(3);
  const TTableDefinition def = DefineFieldsFromSettings(ini, tab);
  ASSERT_EQ(def.Fields.size(), 4u);
  EXPECT_EQ(def.Fields[0].DataType, fdtInt64);
  EXPECT_EQ(def.Fields[1].DataType, fdtString);
  // The second row has no date, which does not keep the column from being stored as one.
  EXPECT_EQ(def.Fields[2].DataType, fdtDate);
  EXPECT_EQ(tab.Columns[0].Name, "id");
  EXPECT_EQ(tab.Columns[0].Kind, kColSize);
  EXPECT_TRUE(tab.Columns[0].RightAlign);
  EXPECT_EQ(tab.Columns[2].Kind, kColDateTime);
  EXPECT_TRUE(tab.Columns[2].Visible);

  // A field name that is not all digits must come back as the column's number, here "1".
  ini.WriteString("Tabs", "Tab1Column1FieldName", "x");
  DefineFieldsFromSettings(ini, tab);
  EXPECT_EQ(DefineFieldsFromSettings(ini, tab).Fields[1].Name, "1");
}

TEST_F(TableTabFileTest, FillTableTemplateEscapesFields) {
  std::filesystem::create_directories(Dir());
  const auto tmpl = Dir() / "t.template";
  // The template mixes a lower-case placeholder, one inside an attribute, one beyond the three
  // columns and an opening mark cut off at the end; the last two must come through unchanged.
  WriteFile(tmpl, "<p><!--field_1_TEXT--></p><a href=\"<!--FIELD_2_TEXT-->\">x</a><!--FIELD_9_TEXT--><!--FIELD_");
  // The first value would add a script element and the second would close the attribute if they
  // were not escaped.
  const std::vector<std::string> row = {"<script>alert(1)</script> & Grüße", "\" onclick=\"x", "c"};
  const auto out = Dir() / "out.html";
  // An output file that already exists must be replaced in full.
  WriteFile(out, "old");
  // The at() call throws on an index outside the row, so a wrong shift from template number to
  // field index fails the test.
  ASSERT_TRUE(FillTableTemplate(tmpl.string(), out.string(), 3, [&](int f) { return row.at(size_t(f)); }));
  EXPECT_EQ(ReadFile(out),
            "<p>&lt;script&gt;alert(1)&lt;/script&gt; &amp; Grüße</p><a href=\"&quot; onclick=&quot;x\">x</a>"
            "<!--FIELD_9_TEXT--><!--FIELD_");
  EXPECT_FALSE(FillTableTemplate((Dir() / "none").string(), out.string(), 3, [](int) { return ""; }));
}

}  // namespace
}  // namespace j8
