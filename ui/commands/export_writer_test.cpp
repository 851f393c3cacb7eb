// The export writers: the text export's exact bytes for each delimiter, the
// row limit, the sheet column names and file names, and a real .xlsx read
// back from its zip (the column formats, the bold header, numbers as
// numbers, no formula from a cell that starts with "=").
#include "ui/commands/export_writer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/zip_reader.h"
#include "testing/sandbox.h"
#include "ui/model/tab_model.h"

namespace j8::test {
namespace {

const std::vector<TExportColumn> kColumns = {{"Name", kColText}, {"Size", kColSize}, {"Date/Time", kColDateTime}};
// The rows cover a plain one, one with quotes, outer blanks and an empty date, and one with a
// delimiter and a line break in its name. Shown and stored values differ so that a test can tell
// which of them was written.
const std::vector<TExportRow> kRows = {
    {{"a.txt", "1,234", "12/9/2025 12:00 PM"}, {"a.txt", "1234", "46000.5"}},
    {{" b c \"q\".txt ", "5", ""}, {"b c \"q\".txt", "5", ""}},
    {{"d;e\r\nf", "0", "x"}, {"=1+1", "0", "bad"}},
};

// The rows are captured by reference, so the vector has to outlive the callback; do not pass a
// temporary. The position sits behind a shared pointer because std::function may be copied, and
// copies then go on from the same row. A new call to Feed starts again at the first row.
TNextExportRow Feed(const std::vector<TExportRow>& rows) {
  auto at = std::make_shared<size_t>(0);
  return [&rows, at](TExportRow& row) {
    if (*at >= rows.size()) return false;
    row = rows[(*at)++];
    return true;
  };
}

// The same rows go through each delimiter, and the quotes move with it: 1,234 is quoted for the
// comma, d;e f for the semicolon and the blank. The name with double quotes is quoted in all
// cases, and its empty date leaves two delimiters side by side.
TEST(ExportWriter, TextBytesForEachDelimiter) {
  struct Case {
    char delimiter;
    std::string want;
  } const cases[] = {
      {'\t',
       "Name\tSize\tDate/Time\t\r\na.txt\t1,234\t12/9/2025 12:00 PM\t\r\n\"b c \"\"q\"\".txt\"\t5\t\t\r\n"
       "d;e f\t0\tx\t\r\n"},
      {',',
       "Name,Size,Date/Time,\r\na.txt,\"1,234\",12/9/2025 12:00 PM,\r\n\"b c \"\"q\"\".txt\",5,,\r\n"
       "d;e f,0,x,\r\n"},
      {';',
       "Name;Size;Date/Time;\r\na.txt;1,234;12/9/2025 12:00 PM;\r\n\"b c \"\"q\"\".txt\";5;;\r\n"
       "\"d;e f\";0;x;\r\n"},
      {' ',
       "Name Size Date/Time \r\na.txt 1,234 \"12/9/2025 12:00 PM\" \r\n\"b c \"\"q\"\".txt\" 5  \r\n"
       "\"d;e f\" 0 x \r\n"},
      {'|',
       "Name|Size|Date/Time|\r\na.txt|1,234|12/9/2025 12:00 PM|\r\n\"b c \"\"q\"\".txt\"|5||\r\n"
       "d;e f|0|x|\r\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    // The limit of 10 is above the three rows, so here the callback's false ends the loop.
    EXPECT_EQ(WriteResultLines(kColumns, 10, Feed(kRows), c.delimiter, out), 3);
    EXPECT_EQ(out, c.want) << "delimiter '" << c.delimiter << "'";
  }
  // The row limit, and a cancel from the progress callback.
  std::string out;
  EXPECT_EQ(WriteResultLines(kColumns, 2, Feed(kRows), '\t', out), 2);
  // Three line ends: the header and the two rows allowed.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
  // The progress callback is asked at 10, where it agrees, and at 20, where it refuses. With fewer
  // than 20 rows the cancel would not happen.
  std::vector<TExportRow> many(25, kRows[0]);
  out.clear();
  EXPECT_EQ(WriteResultLines(kColumns, 100, Feed(many), '\t', out, [](int64_t n) { return n < 20; }), -1);
}

TEST(ExportWriter, LimitsNamesAndDelimiters) {
  EXPECT_EQ(ExportRowLimit(70000, 0), 65535);
  EXPECT_EQ(ExportRowLimit(3, 10), 3);
  EXPECT_EQ(ExportRowLimit(100, 10), 10);
  EXPECT_EQ(ExportRowLimit(0, 0), 0);
  // The cases sit where the number of letters changes: 26 one-letter names and 676 two-letter
  // names make 702, so index 702 is the first with three.
  const std::pair<int, const char*> ranges[] = {{0, "A:A"},   {25, "Z:Z"},   {26, "AA:AA"},
                                                {27, "AB:AB"}, {701, "ZZ:ZZ"}, {702, "AAA:AAA"}};
  for (const auto& [i, want] : ranges) EXPECT_EQ(ColumnRange(i), want) << i;
  EXPECT_EQ(ExportFileName("report", 2), "report.csv");
  EXPECT_EQ(ExportFileName("report", 1), "report.txt");
  EXPECT_EQ(ExportFileName("a.TXT", 1), "a.TXT");
  EXPECT_EQ(ExportFileName("a.txt", 2), "a.txt.csv");
  const std::pair<int, char> delimiters[] = {{0, '\t'}, {1, ','}, {2, ';'}, {3, ' '}};
  for (const auto& [choice, want] : delimiters) EXPECT_EQ(ExportDelimiter(choice, ""), want);
  EXPECT_EQ(ExportDelimiter(4, ""), ' ');
  EXPECT_EQ(ExportDelimiter(4, "#"), '#');
}

class ExportXlsxTest : public j8::testing::SandboxTest {
 protected:
  // Unpacks one part of the workbook to a file, reads it and deletes that file again. An empty
  // result means the part was not extracted or has no content, which the test's ASSERT_FALSE
  // checks catch.
  std::string Member(const std::string& zip, const std::string& name) {
    std::string out;
    UnzipFile(zip, name, false, false, out);
    if (out.empty()) return "";
    std::string text = j8::testing::ReadFileForTest(out);
    std::filesystem::remove(out);
    return text;
  }
};

TEST_F(ExportXlsxTest, RealWorkbookWithFormatsAndBoldHeader) {
  const std::string file = (sandbox_.Root() / "out.xlsx").string();
  std::string error;
  ASSERT_TRUE(ExportToXlsx(file, kColumns, 10, Feed(kRows), error)) << error;
  const std::string styles = Member(file, "styles.xml");
  // The texts can be looked up in the sheet itself because the writer's constant-memory mode
  // stores strings inline and not in a shared string table.
  const std::string sheet = Member(file, "sheet1.xml");
  ASSERT_FALSE(styles.empty());
  ASSERT_FALSE(sheet.empty());
  EXPECT_NE(styles.find("formatCode=\"m/d/yyyy h:mm\""), std::string::npos) << styles;
  EXPECT_NE(styles.find("<b/>"), std::string::npos) << "a bold font for the header";
  EXPECT_NE(styles.find("horizontal=\"center\""), std::string::npos);
  // Right alignment comes from the size and date columns, left alignment from the name column.
  EXPECT_NE(styles.find("horizontal=\"right\""), std::string::npos);
  EXPECT_NE(styles.find("horizontal=\"left\""), std::string::npos);
  // Header, numbers from the stored values, text where a stored value is
  // no number, and a leading "=" kept as text.
  for (const char* want : {"<t>Name</t>", "<t>Date/Time</t>", "<v>1234</v>", "<v>46000.5</v>", "<t>a.txt</t>",
                           "<t>x</t>", "<t>d;e f</t>"})
    EXPECT_NE(sheet.find(want), std::string::npos) << want << "\n" << sheet;
  EXPECT_EQ(sheet.find("<f>"), std::string::npos) << "no formulas";
  EXPECT_NE(sheet.find("<row r=\"1\""), std::string::npos);
  // The header and three data rows fill rows 1 to 4, so a row 5 would mean that the loop ran past
  // the end of the list.
  EXPECT_NE(sheet.find("<row r=\"4\""), std::string::npos);
  EXPECT_EQ(sheet.find("<row r=\"5\""), std::string::npos);

  // A cancelled export leaves no file.
  std::vector<TExportRow> many(25, kRows[0]);
  const std::string cancelled = (sandbox_.Root() / "cancelled.xlsx").string();
  // The refusal at row 20 comes when the workbook already exists, so this covers the close and
  // removal that follow a cancel.
  EXPECT_FALSE(ExportToXlsx(cancelled, kColumns, 100, Feed(many), error, [](int64_t n) { return n < 20; }));
  EXPECT_FALSE(std::filesystem::exists(cancelled));
  // A folder that does not exist gives an error, not a crash.
  EXPECT_FALSE(ExportToXlsx((sandbox_.Root() / "no/such/dir/x.xlsx").string(), kColumns, 10, Feed(kRows), error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace j8::test
