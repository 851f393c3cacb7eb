/*
 * Checks the duration and work texts, the identity numbers and the preview pages against fixed
 * inputs. The tests share no state: each calls the functions directly with literal texts. The
 * journal and task pages read their fields from a small map of field number to stored text, and a
 * field not in the map reads as empty, so pages with missing values are covered too.
 */
#include "index/pim_databases_format.h"

#include <gtest/gtest.h>

#include <map>

#include "base/str_utils.h"

namespace j8 {
namespace {

TEST(PimTextTest, WorkAndDurationTexts) {
  const struct {
    const char* minutes;
    const char* work;
    const char* duration;
  } cases[] = {
      {"2400", "1 week", "1 days"},        {"1200", "2.5 days", "20 hours"},
      {"4800", "2 weeks", "3 days"},       {"45", "45 minutes", "45 minutes"},
      {"75", "1.25 hours", "1 hours"},     {"100", "100 minutes", "1 hours"},
      {"3600", "1.5 weeks", "2 days"},     {"720", "1.5 days", "0.5 days"},
      {"60", "1 hour", "1 hour"},          {"480", "1 day", "8 hours"},
      {"1440", "3 days", "1 day"},         {"10080", "21 days", "1 week"},
      {"20160", "42 days", "2 weeks"},     {"90", "1.5 hours", "1 hours"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatWorkDuration(c.minutes), c.work) << c.minutes;
    EXPECT_EQ(FormatDuration(c.minutes), c.duration) << c.minutes;
  }
  // The last text shows that even a trailing blank makes the number unreadable.
  for (const char* bad : {"x", "", "1.5", "12 "}) {
    EXPECT_THROW(FormatDuration(bad), EConvertError) << bad;
    EXPECT_THROW(FormatWorkDuration(bad), EConvertError) << bad;
  }
}

TEST(PimTextTest, Identities) {
  EXPECT_EQ(MakeNoteUID("", "", "", "", "", "", "", "", ""), "00000000");
  // P3 and P4 count as one text: splitting it elsewhere gives the same id.
  EXPECT_EQ(MakeTaskUID("m", "e", "ab", "c", "f", "1", "s", "p", "Outlook"),
            MakeTaskUID("m", "e", "a", "bc", "f", "1", "s", "p", "Outlook"));
  EXPECT_NE(MakeJournalUID("a", "", "", "", "", "", "", "", ""),
            MakeAppointmentUID("b", "", "", "", "", "", "", "", ""));
  // An empty text has the CRC-32 value 0, so this and the cancelling case below both reach 0 and
  // must come out as 1.
  EXPECT_EQ(MakeContactUID("", "", "", "", "", "", 0), 1);
  const int n = static_cast<int>(StrCrc32("x"));
  EXPECT_EQ(MakeContactUID("x", "", "", "", "", "", n), 1);  // cancels out
  EXPECT_EQ(MakeContactUID("x", "", "", "", "", "", 0), n);
}

TEST(PimTextTest, PreviewPagesEscapeStoredValues) {
  std::map<int, std::string> journal = {{0, "Call <b>"}, {4, "90"}, {5, "a\r\nb & c"}};
  const std::string page =
      BuildPimPreviewHtml(9, [&](int f) { return journal.count(f) ? journal[f] : ""; });
  EXPECT_EQ(page.rfind("<HTML><BODY><CODE><b>Subject:</b> Call &lt;b&gt;<br><b>Importance:</b> ", 0), 0u);
  EXPECT_NE(page.find("<b>Duration:</b> 90<br>"), std::string::npos);
  EXPECT_NE(page.find("<b>Notes:</b> a<br>b &amp; c</CODE></BODY></HTML>"), std::string::npos);

  // Completion is stored as a fraction, and a date as days since 1899-12-30, so 38000 is
  // 2004-01-14.
  std::map<int, std::string> task = {{7, "0.5"}, {8, "2400"}, {9, ""}, {4, "38000"}};
  const std::string tasks =
      BuildPimPreviewHtml(10, [&](int f) { return task.count(f) ? task[f] : ""; });
  EXPECT_NE(tasks.find("<b>% Complete:</b> 50%<br>"), std::string::npos);
  EXPECT_NE(tasks.find("<b>Total Work:</b> 1 week<br><b>Actual Work:</b> <br>"), std::string::npos);
  EXPECT_NE(tasks.find("<b>Due Date:</b> 2004-01-14<br>"), std::string::npos);

  const std::string notes = BuildPimPreviewHtml(8, [](int) { return std::string("<x>"); });
  EXPECT_EQ(notes.find("<x>"), std::string::npos);
  EXPECT_EQ(BuildPimPreviewHtml(7, [](int) { return std::string(); }), "");
}

}  // namespace
}  // namespace j8
