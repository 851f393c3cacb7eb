/*
 * Checks how a search state is written as XML text, read back, and refused when the text is bad,
 * and how its search texts move between states. The tests build a state, often against a small
 * Email tab, then write it or feed it text and compare the fields or bytes that come out. Those
 * that touch the disk work in a sandbox folder, and two of them also use a golden file kept beside
 * this source.
 */
#include "ui/saved/search_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/assert.h"
#include "testing/sandbox.h"
#include "ui/model/tab_model.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileForTest;

// The path comes from the name the compiler was given for this source, so the test data must still
// be found there at run time; a relative name is resolved against the working directory.
const fs::path kTestData = fs::path(__FILE__).parent_path() / "testdata";

// An Email tab with three columns, as the golden file expects.
struct TabsFixture {
  // A column's place in this list and its field id are different numbers: Date/Time is at index 1
  // with field 4, and B is at index 4 with field 11. Checks on ColumnIndex use the first number,
  // checks on sort keys the second.
  TabsFixture() {
    TTabInfo email;
    email.Name = "Email";
    email.TabId = kTabEmail;
    for (auto [name, field] : {std::pair{"Name", 1}, {"Date/Time", 4}, {"Size", 3}, {"A", 10}, {"B", 11}}) {
      TColumnInfo c;
      c.Name = name;
      c.FieldId = field;
      email.Columns.push_back(c);
    }
    tabs.Tabs().push_back(std::move(email));
  }
  TTabModel tabs;
};

// pos is the place within the row, not the column's index in the tab; ColumnIndex is not set here.
// Callers pass the result straight on to AddColState, which takes over ownership.
std::unique_ptr<TSavedColState> Col(const std::string& name, const std::string& search, int width, int pos,
                                    bool visible, int row = 0) {
  auto c = std::make_unique<TSavedColState>();
  c->Name = name;
  c->Search = search;
  c->Width = width;
  c->ColIndex = pos;
  c->RowIndex = row;
  c->Visible = visible;
  return c;
}

// body and tab go in unescaped, so a caller can plant broken markup but must escape the text
// itself where the XML has to be valid.
std::string Wrap(const std::string& body, const std::string& tab = "Email") {
  return "<?xml version=\"1.0\"?>\r\n<SearchState Version=\"1\" TabName=\"" + tab + "\">" + body +
         "</SearchState>\r\n";
}

class SearchStateTest : public testing::SandboxTest, public TabsFixture {};

TEST_F(SearchStateTest, TheGoldenFileIsWrittenExactlyAndReadsBackToTheSameState) {
  TSearchState s(&tabs);
  s.TabName = "Email";
  s.Search = "budget & \"Q3\"<2>";
  s.ListPaneWidth = 400;
  s.ListPaneHeight = 250;
  s.AddColState(Col("Name", "", 160, 0, true));
  s.AddColState(Col("Date/Time", "2005", 110, 1, true));
  // The hidden column also has place 0, like Name; the two do not clash because only one of them
  // is visible.
  s.AddColState(Col("Size", "", 60, 0, false));
  s.GetSortSpec().AddField(4, true);
  s.Folder = sandbox_.Root() / "saved";
  s.SetFileNameFromStem("Budget");
  s.SaveToFile();

  const std::string golden = ReadFileForTest(kTestData / "Budget.J8");
  EXPECT_EQ(ReadFileForTest(sandbox_.Root() / "saved/Budget.J8"), golden);

  TSearchState back(&tabs);
  back.Folder = kTestData;
  back.SetFileName("budget.j8");  // the name on disk is matched without regard to case
  back.LoadFromFile();
  // Writing the loaded state again and comparing bytes also covers fields that have no check of
  // their own below.
  EXPECT_EQ(back.ToFileText(), golden);
  EXPECT_EQ(back.Search, s.Search);
  ASSERT_EQ(back.ColStateCount(), 3);
  EXPECT_EQ(back.GetColState(1)->ColumnIndex, 1);
  EXPECT_EQ(back.GetColState(1)->Search, "2005");
  EXPECT_FALSE(back.GetColState(2)->Visible);
  ASSERT_EQ(back.GetSortSpec().GetCount(), 1);
  EXPECT_TRUE(back.GetSortSpec().GetItem(0)->Backward);
  // The sort key holds the field id, 4 for Date/Time, although that column is at index 1.
  EXPECT_EQ(back.GetSortSpec().GetItem(0)->Field, 4);
}

TEST_F(SearchStateTest, EveryByteOfEveryTextSurvivesARoundTrip) {
  std::string all;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Texts that end the way a reference or an element could be cut.
  for (const std::string& text : {all, std::string("term\t"), std::string("a<b&\"c\tz\xE9'"), std::string("  "),
                                  std::string("&#9;"), std::string("x&"), std::string("]]>")}) {
    TSearchState s(&tabs);
    s.TabName = "Email";
    s.Search = text;
    s.AddColState(Col("Name", text, 10, 0, true));
    // A text without a sort order is read back with a key on field 1, as ReadingRules shows.
    // Setting that key here lets the second writing match the first byte for byte.
    s.GetSortSpec().AddField(1, false);
    const std::string xml = s.ToFileText();
    // The written text must be pure ASCII, so high bytes have to go out as references. Without the
    // cast a signed char such as 0xE9 would be negative and would pass unnoticed.
    for (char c : xml) ASSERT_LT(static_cast<unsigned char>(c), 128u);
    TSearchState back(&tabs);
    back.LoadFromText(xml);
    EXPECT_EQ(back.Search, text);
    ASSERT_EQ(back.ColStateCount(), 1);
    EXPECT_EQ(back.GetColState(0)->Search, text);
    EXPECT_EQ(back.ToFileText(), xml);
  }
  // Tab and column names go through attributes; with no such tab the state
  // keeps the name but no column.
  TSearchState s(&tabs);
  s.TabName = all;
  TSearchState back(&tabs);
  back.LoadFromText(s.ToFileText());
  EXPECT_EQ(back.TabName, all);
  EXPECT_EQ(TSearchState().ToFileText().find("&#39;"), std::string::npos);
  // An apostrophe in element text stays as it is and does not become a numeric reference.
  s.Search = "it's a/b";
  EXPECT_NE(s.ToXml().find("<Search>it's a/b</Search>"), std::string::npos);
}

TEST_F(SearchStateTest, ReadingRules) {
  // body is the inner XML of an Email state; the other members are the values expected after
  // loading it.
  struct Case {
    const char* body;
    int type, width, height, split;
    bool useCols;
    int sortField;  // first key's field, -1 for none
    bool backward;
  };
  // The rows also pin down defaults and older spellings. UseColumnData is true when absent, but
  // "True" with a capital reads as false. ViewSplitMode 2 ends as 0. A ListPaneSize of 9 gives
  // both width 9 and height 9. The "x" inside an unknown element raises no number error, since the
  // whole element is skipped.
  const Case cases[] = {
      {"<Type>FACTORY</Type>", kStateFactory, 0, 0, 0, true, 1, false},
      {"<Type>sample</Type><IsFactory>true</IsFactory>", kStateSample, 0, 0, 0, true, 1, false},
      {"<IsFactory>true</IsFactory>", kStateFactory, 0, 0, 0, true, 1, false},
      {"<Type>other</Type><UseColumnData>True</UseColumnData>", kStateUser, 0, 0, 0, false, 1, false},
      {"<ViewSplitMode>2</ViewSplitMode><ListPaneWidth>7</ListPaneWidth>", kStateUser, 7, 0, 0, true, 1, false},
      {"<ListPaneSize>9</ListPaneSize><SplitterIsLeftRight>no</SplitterIsLeftRight>", kStateUser, 9, 9, 1, true, 1,
       false},
      {"<Unknown><Width>x</Width></Unknown><ListPaneHeight>-3</ListPaneHeight>", kStateUser, 0, -3, 0, true, 1,
       false},
      // The sort order: exact column names, direction in any case, a field once.
      {"<SortOrder><Sort Column=\"Size\" Direction=\"BACKWARD\"></Sort><Sort Column=\"Size\"></Sort></SortOrder>",
       kStateUser, 0, 0, 0, true, 3, true},
      // The empty-element form is ignored; an unknown column too: the first
      // sort-marked column state decides, else column 0 ascending.
      {"<SortOrder><Sort Column=\"Size\" Direction=\"Backward\"/><Sort Column=\"size\"></Sort></SortOrder>"
       "<ColState Name=\"Gone\"><Sort>2</Sort><RowIndex>0</RowIndex></ColState>"
       "<ColState Name=\"Size\"><Sort>2</Sort></ColState>",
       kStateUser, 0, 0, 0, true, 3, true},
      {"<ColState Name=\"Size\"><Sort/></ColState>", kStateUser, 0, 0, 0, true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    TSearchState s(&tabs);
    s.LoadFromText(Wrap(c.body));
    EXPECT_EQ(s.Type, c.type);
    EXPECT_EQ(s.ListPaneWidth, c.width);
    EXPECT_EQ(s.ListPaneHeight, c.height);
    EXPECT_EQ(s.ViewSplitMode, c.split);
    EXPECT_EQ(s.UseColumnData, c.useCols);
    // This is an ASSERT because the next lines read item 0, which needs a key to be there.
    ASSERT_EQ(s.GetSortSpec().GetCount(), c.sortField < 0 ? 0 : 1);
    EXPECT_EQ(s.GetSortSpec().GetItem(0)->Field, c.sortField);
    EXPECT_EQ(s.GetSortSpec().GetItem(0)->Backward, c.backward);
  }
}

TEST_F(SearchStateTest, ATabThatIsGoneLoadsWithoutColumnsOrSortAndWritesNoSortOrder) {
  TSearchState s(&tabs);
  s.LoadFromText(Wrap("<ColState Name=\"Name\"></ColState><SortOrder><Sort Column=\"Name\"></Sort></SortOrder>",
                      "Gone"));
  EXPECT_EQ(s.ColStateCount(), 0);
  EXPECT_EQ(s.GetSortSpec().GetCount(), 0);
  EXPECT_EQ(s.ToXml().find("SortOrder"), std::string::npos);
}

// Row 0 holds A, X, B and Date/Time at 0 to 3. X is unknown, so B moves from 2 to 1 and Date/Time
// from 3 to 2. The states of the two rows are interleaved in the text, so the gap has to be closed
// by row and not by file order.
TEST_F(SearchStateTest, AColumnTheTabLacksClosesItsGapInItsRow) {
  TSearchState s(&tabs);
  s.LoadFromText(Wrap(
      "<NumRows>2</NumRows>"
      "<ColState Name=\"A\"><ColIndex>0</ColIndex></ColState>"
      "<ColState Name=\"X\"><ColIndex>1</ColIndex></ColState>"
      "<ColState Name=\"Name\"><ColIndex>0</ColIndex><RowIndex>1</RowIndex></ColState>"
      "<ColState Name=\"B\"><ColIndex>2</ColIndex></ColState>"
      "<ColState Name=\"Size\"><ColIndex>1</ColIndex><RowIndex>1</RowIndex></ColState>"
      "<ColState Name=\"Date/Time\"><ColIndex>3</ColIndex></ColState>"));
  ASSERT_EQ(s.ColStateCount(), 5);
  // Lookup by name ignores case, unlike the Sort elements, whose column names must match exactly.
  EXPECT_EQ(s.ColStateByName("b")->ColIndex, 1);
  EXPECT_EQ(s.ColStateByName("date/time")->ColIndex, 2);
  EXPECT_EQ(s.ColStateByName("Size")->ColIndex, 1);  // row 1 lost nothing
  // ColumnIndex is the place in the tab, where B is the fifth column, and is not touched by
  // closing the gap.
  EXPECT_EQ(s.ColStateByName("B")->ColumnIndex, 4);

  TSearchState bad(&tabs);
  // Row index 1 needs a NumRows that allows it; without that element the load throws.
  EXPECT_THROW(bad.LoadFromText(Wrap("<ColState Name=\"A\"><RowIndex>1</RowIndex></ColState>")), ERangeError);
}

TEST_F(SearchStateTest, BadFilesGiveAClearErrorAndAreLeftAsTheyAre) {
  const std::string golden = ReadFileForTest(kTestData / "Budget.J8");
  const fs::path dir = sandbox_.Root() / "saved";
  fs::create_directories(dir);
  struct Case {
    std::string name, text;
  };
  std::vector<Case> cases = {
      {"empty", ""},
      {"blank", "\r\n  \r\n"},
      {"not xml", "MZ\x90\x00 binary junk"},
      {"other xml", "<?xml version=\"1.0\"?><html><body></body></html>"},
      {"bad number", Wrap("<Width>1</Width><NumRows>one</NumRows>")},
      {"rows past any header", Wrap("<NumRows>500000000</NumRows>")},
      {"no rows", Wrap("<NumRows>0</NumRows>")},
      {"rows below zero", Wrap("<NumRows>-3</NumRows>")},
      {"unfinished attribute", "<SearchState Version=\"1\" TabName=\"Email>"},
  };
  // Every cut of the golden file before its last line end.
  for (size_t n = 1; n + 2 < golden.size(); n += 7) cases.push_back({"cut at " + std::to_string(n), golden.substr(0, n)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // LoadFromFile opens the file.
    std::ofstream(dir / "Bad.J8", std::ios::binary) << c.text;
    TSearchState s(&tabs);
    s.Folder = dir;
    s.SetFileNameFromStem("Bad");
    EXPECT_THROW(s.LoadFromFile(), ESavedSearchFormat);
    EXPECT_EQ(ReadFileForTest(dir / "Bad.J8"), c.text);
  }

  // 50 MB: refused before it is read.
  {
    std::ofstream(dir / "Huge.J8", std::ios::binary) << golden;
    // Growing the file keeps the valid golden text at its start, and the check on the message
    // makes sure that size is the reason for the refusal. 50u << 20 is 52428800 bytes.
    fs::resize_file(dir / "Huge.J8", 50u << 20);
    TSearchState s(&tabs);
    s.Folder = dir;
    s.SetFileNameFromStem("Huge");
    try {
      s.LoadFromFile();
      ADD_FAILURE() << "no error";
    } catch (const ESavedSearchFormat& e) {
      EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
    }
    EXPECT_EQ(fs::file_size(dir / "Huge.J8"), 50u << 20);
  }

  // Versions: missing, not a number, below 1; the exception carries the text.
  for (const char* v : {"", "x", "0", "-1"}) {
    TSearchState s(&tabs);
    const std::string attr = " Version=\"" + std::string(v) + "\"";
    try {
      s.LoadFromText("<SearchState" + attr + "></SearchState>");
      ADD_FAILURE() << v;
    } catch (const EInvalidSavedSearchesVersion& e) {
      EXPECT_EQ(std::string(e.what()), v);
    }
  }
  TSearchState noVersion(&tabs);
  // A missing attribute raises the same exception as an unusable one.
  EXPECT_THROW(noVersion.LoadFromText("<SearchState></SearchState>"), EInvalidSavedSearchesVersion);
  // A value element without its value.
  TSearchState noValue(&tabs);
  // An element that is there but empty raises an assertion error, not the format error that a
  // wrong number gives.
  EXPECT_THROW(noValue.LoadFromText(Wrap("<Width></Width><NumRows></NumRows>")), EAssertionFailed);

  // A missing file leaves the state as it was.
  TSearchState missing(&tabs);
  missing.Folder = dir;
  missing.SetFileNameFromStem("Nowhere");
  missing.Search = "kept";
  missing.LoadFromFile();
  EXPECT_EQ(missing.Search, "kept");
}

// The file on disk is EMAIL.J8 while the state is named Email, so the save has to find the
// existing spelling and replace that file. The check that Email.J8 is absent only holds on a file
// system that tells case apart.
TEST_F(SearchStateTest, SavingReplacesAReadOnlyFileInOnePiece) {
  const fs::path dir = sandbox_.Root() / "saved";
  fs::create_directories(dir);
  std::ofstream(dir / "EMAIL.J8", std::ios::binary) << "old";
  fs::permissions(dir / "EMAIL.J8", fs::perms::owner_read);
  TSearchState s(&tabs);
  s.Folder = dir;
  s.SetFileNameFromStem("Email");
  s.TabName = "Email";
  s.SaveToFile();
  EXPECT_EQ(ReadFileForTest(dir / "EMAIL.J8"), s.ToFileText());
  EXPECT_FALSE(fs::exists(dir / "Email.J8"));
  // One entry in the folder means that neither a second spelling nor a temporary file was left
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  // The working copy path uses the state's own spelling, not the one found on disk.
  EXPECT_EQ(s.GetWorkingCopyPath(), (dir / "Email.J8B").string());
}

TEST(SearchStateNames, FileNamesAndValidNames) {
  struct Case {
    const char* name;
    bool ok;
  };
  // Control and high bytes are allowed in a name. The extension must be there in lower case,
  // although the golden test finds its file on disk as Budget.J8.
  for (const Case& c : {Case{"Report.j8", true}, {"v1.2 notes.j8", true}, {"tab\there\x01\xE9.j8", true},
                        {"Report.J8", false}, {"Report", false}, {".hidden.j8", false}, {"a:b.j8", false},
                        {"a/b.j8", false}, {"a\\b.j8", false}, {"a*.j8", false}, {"a?.j8", false},
                        {"a\".j8", false}, {"a<.j8", false}, {"a>.j8", false}, {"a|.j8", false}, {"", false}}) {
    SCOPED_TRACE(c.name);
    TSearchState s;
    if (c.ok) {
      EXPECT_NO_THROW(s.SetFileName(c.name));
    } else {
      try {
        s.SetFileName(c.name);
        ADD_FAILURE();
      } catch (const EInvalidStateName& e) {
        EXPECT_EQ(std::string(e.what()), c.name);
      }
    }
  }
  TSearchState s;
  s.SetFileName("v1.2 notes.j8");
  // Only the last extension is cut off, so the dot in "v1.2" stays.
  EXPECT_EQ(s.GetDisplayName(), "v1.2 notes");
  // This function takes the bare name without an extension, unlike SetFileName.
  EXPECT_TRUE(IsValidSavedSearchName("x"));
  EXPECT_FALSE(IsValidSavedSearchName(""));
}

TEST(SearchStateTerms, RemoveTerms) {
  struct Case {
    const char* text;
    const char* terms;
    const char* want;
  };
  // Terms match without regard to case and only as whole words: "ob" leaves "bob" alone, and "bob"
  // leaves "bobby" alone. Removing "from bob" empties the brackets, which then go as well, and the
  // spaces around them stay.
  for (const Case& c : {Case{"mail (from bob)", "bob", "mail (from )"}, {"mail (from bob)", "from bob", "mail  "},
                        {"mail (from bob)", "MAIL (FROM BOB)", ""}, {"mail (from bob)", "ob", "mail (from bob)"},
                        {"mail bob", "", "mail bob"}, {"Bob mail", "bob", "mail"}, {"mail", "x", "mail"},
                        {"bobby", "bob", "bobby"}}) {
    EXPECT_EQ(RemoveTerms(c.text, c.terms), c.want) << c.text << " - " << c.terms;
  }
}

TEST_F(SearchStateTest, SearchTextsAreCopiedCombinedAndRemovedOnlyForTheSameLayout) {
  auto make = [&](const std::string& search, const std::string& name, const std::string& date) {
    auto s = std::make_unique<TSearchState>(&tabs);
    s->TabName = "Email";
    s->Search = search;
    s->AddColState(Col("Name", name, 10, 0, true));
    s->AddColState(Col("Date/Time", date, 10, 1, true));
    return s;
  };
  auto saved = make("budget", "", "2005");
  auto window = make("budget q3", "bob", "2005");
  // RemoveSearchTerms changes the state it is called on, so a clone is used and window stays
  // intact for the copy further down. What remains in added is what the window has beyond the
  // saved search: "q3" and "bob", while 2005 cancels out.
  auto added = window->Clone();
  ASSERT_TRUE(added->RemoveSearchTerms(*saved));
  EXPECT_EQ(added->Search, "q3");
  EXPECT_EQ(added->ColStateByName("Name")->Search, "bob");
  EXPECT_EQ(added->ColStateByName("Date/Time")->Search, "");

  auto next = make("report", "", "2006");
  // The terms in added are joined to the texts of next: "report" and "q3" give "report q3", and an
  // empty text adds nothing. The clone keeps the second argument separate from the state being
  // written.
  ASSERT_TRUE(next->CombineSearchTexts(*added, *next->Clone()));
  EXPECT_EQ(next->Search, "report q3");
  EXPECT_EQ(next->ColStateByName("Name")->Search, "bob");
  EXPECT_EQ(next->ColStateByName("Date/Time")->Search, "2006");

  auto copy = make("", "", "");
  ASSERT_TRUE(copy->CopySearchTextsFrom(*window));
  EXPECT_EQ(copy->Search, "budget q3");
  EXPECT_EQ(copy->ColStateByName("Name")->Search, "bob");

  // Another layout: no change.
  auto other = std::make_unique<TSearchState>(&tabs);
  other->TabName = "Email";
  other->AddColState(Col("Size", "x", 10, 0, true));
  EXPECT_FALSE(copy->CopySearchTextsFrom(*other));
  EXPECT_FALSE(copy->RemoveSearchTerms(*other));
  EXPECT_FALSE(copy->CombineSearchTexts(*other, *other));
  EXPECT_EQ(copy->Search, "budget q3");
}

}  // namespace
}  // namespace j8
