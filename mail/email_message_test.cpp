// The e-mail item: its stored and indexed texts, the body conversion, the
// subject prefix, recipients and the ids.
#include "mail/email_message.h"

#include <gtest/gtest.h>

#include "index/all_db.h"

namespace j8 {
namespace {

TEST(EmailBody, PlainBodiesAreEscapedAndLinked) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "<html><body><code></code></body></html>"},
      {"see www.x.org\r\nbye",
       "<html><body><code>see <A href=\"http://www.x.org\">www.x.org</A><br>\r\nbye</code></body></html>"},
      {"a\nb\rc", "<html><body><code>a<br>\r\nb<br>\r\nc</code></body></html>"},
      {"www. x", "<html><body><code>www. x</code></body></html>"},
      {"abchttp://x", "<html><body><code>abchttp://x</code></body></html>"},
      {"(http://a.b/c?x=1&y=2)",
       "<html><body><code>(<A href=\"http://a.b/c?x=1&y=2\">http://a.b/c?x=1&y=2</A>)</code></body></html>"},
      {"<b> & MAILTO:jo@x",
       "<html><body><code>&lt;b&gt; &amp; <A href=\"MAILTO:jo@x\">MAILTO:jo@x</A></code></body></html>"},
  };
  for (const auto& c : cases) EXPECT_EQ(EmailBodyToHtml(c.in, false), c.out) << c.in;
}

// The expected texts look cut off but are exact: five characters of the handler name go, so
// "onLoad" leaves "d" and "onunload" leaves "oad", neither of which names an event. A script
// without an end tag takes the rest of the body with it.
TEST(EmailBody, HtmlBodiesLoseScriptsFramesMetaAndLoadHandlers) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"x<SCRIPT>a</SCRIPT><body onLoad=x()>", "x<body d=x()>"},
      {"<body onunload=f()>", "<body oad=f()>"},
      {"<meta a>b", "b"},
      {"a<iframe src=y>no</IFRAME>b", "ab"},
      {"<script>never closed", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EmailBodyToHtml(c.in, true), c.out) << c.in;
}

// In each case prefix and rest joined give the subject back, which is why the prefix keeps its
// trailing space. "Re" without a colon and "Fw:" with nothing after it are whole subjects.
TEST(EmailItem, SubjectPrefixes) {
  struct {
    const char* subject;
    const char* prefix;
    const char* rest;
  } cases[] = {{"RE: Fwd: Budget", "RE: Fwd: ", "Budget"},
               {"Re[2]: Budget", "Re[2]: ", "Budget"},
               {"[list] Budget", "[", "list] Budget"},
               {"Re", "", "Re"},
               {"Fw:", "", "Fw:"},
               {"Fwd:x", "Fwd:", "x"},
               {"Red apples", "", "Red apples"}};
  for (const auto& c : cases) {
    std::string prefix, rest;
    SplitSubjectPrefix(c.subject, prefix, rest);
    EXPECT_EQ(prefix, c.prefix) << c.subject;
    EXPECT_EQ(rest, c.rest) << c.subject;
  }
}

TEST(EmailItem, StoredAndIndexedTexts) {
  TEmailMessage m;
  m.Client = "OE";
  // Day 38354 is 2005-01-02 and 0.5416666667 of a day is 13 hours, hence "1:00 PM" below. Date is
  // stored with five decimals, Completed with the digits given here.
  m.Date = 38354.5416666667;
  m.Completed = 38354.5416666667;
  m.FolderPath = "Local Folders\\Inbox";
  m.SubjectPrefix = "Re: ";
  m.Subject = "Budget";
  m.Body = "<p>hi &amp; bye</p>";
  m.BodyIsHtml = true;
  m.Uid = 4000000000u;
  auto stored = [&m](int f) {
    std::string t;
    m.GetFieldTextForStorage(f, t);
    return t;
  };
  auto indexed = [&m](int f) {
    std::string t;
    m.GetFieldTextForIndexing(f, t);
    return t;
  };
  EXPECT_EQ(stored(0), "OE Email");
  EXPECT_EQ(stored(1), "Email");
  EXPECT_EQ(stored(4), "38354.54167");
  EXPECT_EQ(stored(13), "38354.5416666667");
  EXPECT_EQ(stored(9), "Inbox");
  EXPECT_EQ(stored(14), "");
  // Too large for a signed 32-bit number, so formatting the uid as signed would fail here.
  EXPECT_EQ(stored(59), "4000000000");
  EXPECT_EQ(indexed(4), "2005-01-02 1:00 PM");
  EXPECT_EQ(indexed(14), "Re: Budget");
  EXPECT_EQ(indexed(6), " hi & bye ");
  // An unset expiry of 0 must index as nothing rather than as a date at the start of the calendar.
  EXPECT_EQ(indexed(26), "");
  for (int f : {4, 6, 13, 14, 26, 27}) EXPECT_TRUE(m.IsDifferentFieldTextForIndexing(f)) << f;
  EXPECT_FALSE(m.IsDifferentFieldTextForIndexing(15));
}

// The folder scan finds a folder's items by the text of MakeSourceId; a
// stored text of another form (unsigned) made every changed folder's
// messages look new, so they were indexed again.
TEST(EmailItem, SourceIdIsStoredAsTheFolderScanLooksItUp) {
  for (const char* profile : {"Thunderbird\\default", "Thunderbird\\default-release"}) {
    TEmailMessage m;
    const int32_t sid = MakeSourceId("", profile, "Mozilla Email");
    m.SourceId = static_cast<uint32_t>(sid);
    std::string t;
    m.GetFieldTextForStorage(mailfield::kSourceId, t);
    EXPECT_EQ(t, std::to_string(sid)) << profile;
  }
  // Signed and unsigned texts differ only for negative ids. Without one among the profiles, the
  // loop above would pass whichever form is stored.
  EXPECT_LT(MakeSourceId("", "Thunderbird\\default", "Mozilla Email"), 0) << "the case that failed";
}

TEST(EmailItem, AddressesAndIds) {
  std::vector<std::string> list;
  ParseAddressList("a [a@x]; b@y;  ; Jo Doe [jo@x.org]", list);
  EXPECT_EQ(list, (std::vector<std::string>{"a@x", "b@y", "jo@x.org"}));
  EXPECT_EQ(FormatNameAddress("Jo", "jo@x"), "Jo [jo@x]");
  EXPECT_EQ(FormatNameAddress("", "jo@x"), "jo@x");

  std::string e1, e2, e3;
  // The id is split from its end: the last 8 characters, the 8 before them, then whatever is left.
  // With 15 characters there are not two full groups, so the whole id stays in the first part.
  SplitEntryId("AAAAAAAABBBBBBBB", e1, e2, e3);
  EXPECT_EQ(e1 + "|" + e2 + "|" + e3, "|AAAAAAAA|BBBBBBBB");
  SplitEntryId("XYAAAAAAAABBBBBBBB", e1, e2, e3);
  EXPECT_EQ(e1 + "|" + e2 + "|" + e3, "XY|AAAAAAAA|BBBBBBBB");
  SplitEntryId("AAAAAAAABBBBBBB", e1, e2, e3);
  EXPECT_EQ(e1 + "|" + e2 + "|" + e3, "AAAAAAAABBBBBBB||");

  EXPECT_EQ(MakeEmailUid("", "", "", "", "", "", "", 0), 1u);
  // Xor ignores order, so the same text in the first or the seventh part gives the same uid.
  EXPECT_EQ(MakeEmailUid("a", "", "", "", "", "", "", 0), MakeEmailUid("", "", "", "", "", "", "a", 0));
  // The fourth and fifth parts are joined before hashing, "abc" on both sides, so only the last
  // argument, 0 against 1, tells these two apart.
  EXPECT_NE(MakeEmailUid("", "", "", "ab", "c", "", "", 0), MakeEmailUid("", "", "", "a", "bc", "", "", 1));
  EXPECT_EQ(FileTimeToLocalDateTime(0), 0);
}

}  // namespace
}  // namespace j8
