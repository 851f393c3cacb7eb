// The MIME reader on real-world message shapes (one small fixture file each,
// read with its LF line ends and again with CR LF), and on the rules that
// decide single headers, dates and encodings.
#include "mail/mime_message.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <sstream>

#include "mail/attachments.h"
#include "mail/email_message.h"
#include "mail/email_scanner.h"

namespace j8 {
namespace {

// The path is relative, so the tests have to run from the directory that holds testdata. Binary
// mode keeps each byte as stored. A file that cannot be opened gives an empty string and no error,
// so a caller that needs the text must check for that.
std::string ReadFixture(const std::string& name) {
  std::ifstream in("testdata/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Puts a CR before each LF without looking at what stands there already, so the input must have
// bare LF ends: "a\r\n" would become "a\r\r\n".
std::string ToCrLf(const std::string& lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// "yyyy-mm-dd hh:nn:ss" of a date number; "" for 0.
std::string DateText(TDateTime t) {
  TDateTimeParts p;
  // A number that DecodeDateTime refuses gives "" as well, so an empty expected date matches both
  // a missing date and one that cannot be decoded.
  if (t == 0 || !DecodeDateTime(t, p)) return "";
  // A four-digit year needs 19 characters and the closing zero; snprintf cuts anything longer
  // instead of writing past the buffer.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
  return buf;
}

// Runs each test with the process's time zone set to UTC and puts the former zone back afterwards,
// so the expected times do not depend on the machine.
class MimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text is copied at once, because the pointer that getenv returns may not outlive the
    // setenv below.
    const char* tz = getenv("TZ");
    saved_tz_ = tz ? tz : "";
    had_tz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    // The C library keeps its own zone state; tzset makes it take over the changed variable now.
    tzset();
  }
  void TearDown() override {
    // A variable that was unset has to be removed again: set to "", it would mean UTC to the C
    // library and not the system's zone.
    if (had_tz_)
      setenv("TZ", saved_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string saved_tz_;
  // Tells an unset TZ from an empty one, since saved_tz_ is "" in both cases.
  bool had_tz_ = false;
};

// One fixture and what the reader must make of it. The texts are compared whole, except for body,
// which only has to occur somewhere in the message's body. No pointer may be null, because each is
// used as a C string.
struct Shape {
  const char* file;
  // Written as "Name [address]", or as the address alone; several recipients are joined with "; ".
  const char* from;
  const char* to;
  const char* cc;
  const char* subject;
  const char* date;  // UTC
  const char* body;  // a piece of the body text
  bool html;
  // The file names joined by commas without blanks, in the order of the message's attachment list.
  const char* attachments;
};

// Expected texts are in Unicode whatever charset a fixture uses, so the two raw8bit rows ask for
// the same result from different files. The body of no_headers.eml has a CR LF between its lines
// even when the file is read with LF, so the reader must bring body lines to CR LF. The attachment
// of rfc822_attachment.eml has "_" where the subject has ":".
const Shape kShapes[] = {
    {"plain.eml", "Ann Archer [ann@example.org]", "Bob Baker [bob@example.com]; carol@example.com",
     "Dee, Dana [dana@example.net]", "Budget for 2004; first draft", "2004-01-05 09:00:00",
     "the budget is attached in spirit only.", false, ""},
    {"alternative.eml", "Eve Evans [eve@example.org]", "frank@example.com", "", "Lunch", "2004-01-06 17:30:00",
     "<b>caf\u00e9</b> at noon", true, ""},
    {"nested_related.eml", "Gina Green [gina@example.org]", "Hal Hill [hal@example.com]", "", "Report with pictures",
     "2004-01-07 08:15:00", "The quarterly <img", true, "chart.png,report.pdf"},
    {"charset_latin1.eml", "J\u00fcrgen M\u00fcller [sender-latin1@example.org]",
     "J\u00fcrgen M\u00fcller [to-latin1@example.com]", "", "Caf\u00e9 cr\u00e8me", "2004-01-08 16:45:00",
     "Text in iso-8859-1: Caf\u00e9 cr\u00e8me", false, ""},
    {"charset_latin9.eml", "\u0160imon \u017derav [sender-latin9@example.org]",
     "\u0160imon \u017derav [to-latin9@example.com]", "", "Preis 100 \u20ac", "2004-01-08 16:45:00",
     "Preis 100 \u20ac", false, ""},
    {"charset_koi8r.eml", "\u0418\u0432\u0430\u043d \u041f\u0435\u0442\u0440\u043e\u0432 [sender-koi8r@example.org]",
     "\u0418\u0432\u0430\u043d \u041f\u0435\u0442\u0440\u043e\u0432 [to-koi8r@example.com]", "",
     "\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440", "2004-01-08 16:45:00",
     "\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440", false, ""},
    {"charset_sjis.eml", "\u5c71\u7530\u592a\u90ce [sender-sjis@example.org]",
     "\u5c71\u7530\u592a\u90ce [to-sjis@example.com]", "", "\u4f1a\u8b70\u306e\u304a\u77e5\u3089\u305b",
     "2004-01-08 16:45:00", "\u4f1a\u8b70\u306e\u304a\u77e5\u3089\u305b", false, ""},
    {"charset_gb2312.eml", "\u5f20\u4f1f [sender-gb2312@example.org]", "\u5f20\u4f1f [to-gb2312@example.com]", "",
     "\u4f1a\u8bae\u901a\u77e5", "2004-01-08 16:45:00", "\u4f1a\u8bae\u901a\u77e5", false, ""},
    {"charset_utf8.eml", "Zo\u00eb \u00c5berg [sender-utf8@example.org]", "Zo\u00eb \u00c5berg [to-utf8@example.com]",
     "", "Gr\u00fc\u00dfe \u2013 \u65e5\u672c", "2004-01-08 16:45:00", "Gr\u00fc\u00dfe \u2013 \u65e5\u672c", false,
     ""},
    {"rfc2231.eml", "ivan@example.org", "judy@example.com", "", "Files with long names", "2004-01-09 05:00:00",
     "See the two files.", false, "\u20ac price list.txt,r\u00e9sum\u00e9 of the meeting.txt"},
    {"encodings_case.eml", "Karl [karl@example.org]", "lena@example.com", "", "Encodings in any case",
     "2004-01-10 18:00:00", "Soft line break and an \u00e9 and an \u00e9 here.", false, "notes.txt"},
    {"uuencoded.eml", "Mia [mia@example.org]", "ned@example.com", "", "Old style attachment", "2004-01-11 11:11:11",
     "Here is the file you asked for.", false, "minutes.txt"},
    {"rfc822_attachment.eml", "Olga [olga@example.org]", "paul@example.com", "", "Fwd: Original question",
     "2004-01-12 13:00:00", "Forwarding the question below.", false, "Fwd_ Original question.eml"},
    {"no_headers.eml", "", "", "", "", "", "Just a note with no headers at all.\r\nSecond line", false, ""},
    {"raw8bit_utf8.eml", "Ren\u00e9 Roux [rene@example.org]", "S\u00f8ren [soren@example.com]", "",
     "R\u00e9union demain", "2004-01-13 08:30:00", "Le corps du message.", false, ""},
    {"raw8bit_latin1.eml", "Ren\u00e9 Roux [rene@example.org]", "S\u00f8ren [soren@example.com]", "",
     "R\u00e9union demain", "2004-01-13 08:30:00", "Le corps du message.", false, ""},
    {"signed_report.eml", "Vera Vance [vera@example.org]", "walt@example.com", "", "Signed and reported",
     "2004-01-15 12:00:00", "The signed delivery report text.", false, "signature.asc"},
    {"unclosed_boundary.eml", "Tom [tom@example.org]", "uma@example.com", "", "Cut short", "2004-01-14 10:00:00",
     "The body before the cut.", false, "tail.txt"},
};

// A real message with a stray second "</HEAD>" after its body began (one
// message of Mail::Mbox::MessageParser's t/mailboxes/invalid-boundaries.txt;
// GPL-2, testdata/GPL-2.txt): the HTML text after it is still words of the
// message, and the head's title is not.
TEST_F(MimeTest, RealMessageWithAStraySecondHeadEnd) {
  TEmailMessage msg(true);
  FillEmailFromRawMessage(msg, ReadFixture("mmp_stray_second_head.eml"));
  // The checks below are about how HTML text is taken apart, so the test ends here if the HTML
  // part was not chosen.
  ASSERT_TRUE(msg.BodyIsHtml);
  std::string words;
  msg.GetFieldTextForIndexing(mailfield::kBody, words);
  EXPECT_NE(words.find("knowledged a series of intelligence failures"), std::string::npos) << words;
  std::string stored;
  msg.GetFieldTextForStorage(mailfield::kBody, stored);
  EXPECT_NE(stored.find("knowledged"), std::string::npos) << "only the HTML part has it";
}

// Two real messages from CPython's e-mail test data (Lib/test/test_email/
// data, msg_14.txt and msg_15.txt; PSF License): a "Content-Type: text"
// without a subtype, read as plain text; and an alternative whose plain and
// HTML parts differ by a word ("test" and "text"), each of which finds the
// message, while the HTML head's title is no word of it. Its alternative
// reuses the outer boundary, so the two parts are the mixed part's own.
TEST_F(MimeTest, RealMessagesTypeWithoutSubtypeAndDifferingAlternatives) {
  TEmailMessage plain(true);
  FillEmailFromRawMessage(plain, ReadFixture("cpython_content_type_text.eml"));
  EXPECT_FALSE(plain.BodyIsHtml);
  // The two blanks after the full stop belong to the check: a plain body keeps its runs of blanks,
  // whereas an unfolded header does not.
  EXPECT_NE(plain.Body.find("header with no subtype.  I hope you"), std::string::npos) << plain.Body;
  EXPECT_TRUE(plain.Mime->Attachments.empty());
  std::string words;
  plain.GetFieldTextForIndexing(mailfield::kBody, words);
  EXPECT_NE(words.find("drainbread"), std::string::npos);

  TEmailMessage alt(true);
  FillEmailFromRawMessage(alt, ReadFixture("cpython_alternative_html.eml"));
  EXPECT_TRUE(alt.BodyIsHtml);
  // The indexed text has to differ from the stored one here, because it must hold the words of
  // both alternatives; either part alone would fail one of the two searches that follow.
  ASSERT_TRUE(alt.IsDifferentFieldTextForIndexing(mailfield::kBody));
  alt.GetFieldTextForIndexing(mailfield::kBody, words);
  EXPECT_NE(words.find("Some removed text."), std::string::npos) << words;
  EXPECT_NE(words.find("Some removed test."), std::string::npos) << words;
  EXPECT_EQ(words.find("removed HTML"), std::string::npos) << "the head's title";
  std::string stored;
  alt.GetFieldTextForStorage(mailfield::kBody, stored);
  EXPECT_EQ(stored.find("removed test"), std::string::npos) << "the stored body is the HTML part alone";
}

// Reads each fixture twice, with both kinds of line end, and holds both results to the same row. A
// failed ASSERT ends the whole test, so the rows after it are not tried.
TEST_F(MimeTest, RealWorldShapesGiveTheirHeadersBodyAndAttachments) {
  for (const Shape& s : kShapes) {
    const std::string lf = ReadFixture(s.file);
    // An unreadable fixture arrives as "" and would otherwise show up as a string of misleading
    // mismatches.
    ASSERT_FALSE(lf.empty()) << s.file;
    std::vector<std::string> headers_seen;
    // The braced list holds copies of both strings until the loop ends, so the reference stays
    // valid.
    for (const std::string& raw : {lf, ToCrLf(lf)}) {
      // The runs are told apart by size alone, since each added CR makes the second text longer.
      SCOPED_TRACE(std::string(s.file) + (raw.size() == lf.size() ? " (LF)" : " (CR LF)"));
      TEmailMessage m(true);
      FillEmailFromRawMessage(m, raw);
      // The header lines (what the readers' identities are made of) do not
      // depend on the line ends.
      std::string headers;
      for (const std::string& h : m.Mime->HeaderLines) headers += h + "\r\n";
      headers_seen.push_back(headers);
      // The first pass has nothing to compare with; the second holds the CR LF headers against the
      // LF ones.
      if (headers_seen.size() == 2) EXPECT_EQ(headers_seen[0], headers_seen[1]);
      EXPECT_EQ(m.Sender, s.from);
      EXPECT_EQ(m.To, s.to);
      EXPECT_EQ(m.Cc, s.cc);
      // The message keeps its subject in two fields. Only the joined text is compared, so the test
      // does not depend on where the split falls.
      EXPECT_EQ(m.SubjectPrefix + m.Subject, s.subject);
      EXPECT_EQ(DateText(m.Date), s.date);
      EXPECT_NE(m.Body.find(s.body), std::string::npos) << m.Body;
      EXPECT_EQ(m.BodyIsHtml, s.html);
      std::string names;
      for (TMailPart* part : m.Mime->Attachments) {
        const std::string name = AttachmentPartName(m, *part);
        // Parts without a name are left out, so "" in a row says that no attachment has a name,
        // not that the list is empty.
        if (name.empty()) continue;
        names += (names.empty() ? "" : ",") + name;
      }
      EXPECT_EQ(names, s.attachments);
    }
  }
}

// Decoded bytes are not brought to one kind of line end: the uuencoded text must keep its bare
// "\n", while the text from unclosed_boundary.eml ends in CR LF.
TEST_F(MimeTest, AttachmentsDecodeToTheirBytes) {
  struct {
    const char* file;
    int index;
    const char* bytes;
  } cases[] = {
      {"encodings_case.eml", 0, "notes in base64"},
      {"uuencoded.eml", 0, "minutes of the uuencode meeting\n"},
      {"rfc2231.eml", 0, "prices"},
      {"rfc2231.eml", 1, "summary"},
      {"unclosed_boundary.eml", 0, "the attachment runs to the end of the file\r\n"},
  };
  for (const auto& c : cases) {
    TMailMessage2000 m;
    m.LoadMessage(ReadFixture(c.file));
    // Guards the index in the next line, so a missing attachment ends the test and does not read
    // past the vector.
    ASSERT_LT(c.index, static_cast<int>(m.Attachments.size())) << c.file;
    TMailPart* part = m.Attachments[static_cast<size_t>(c.index)];
    part->Decode();
    EXPECT_EQ(part->DecodedBody, c.bytes) << c.file;
  }
  // The uuencoded block became a base64 attachment part of a multipart/mixed message.
  TMailMessage2000 m;
  m.LoadMessage(ReadFixture("uuencoded.eml"));
  EXPECT_EQ(m.GetContentTypeLower(), "multipart/mixed");
  EXPECT_EQ(m.GetBoundary(), "boundary00000001");
  // Part 0 is the message's text, now with encoding and charset headers of its own; part 1 is the
  // former block, whose type text/plain fits its .txt name. The count is asserted because both
  // parts are fetched by index below.
  ASSERT_EQ(m.SubParts.Count(), 2);
  EXPECT_EQ(m.SubParts.GetPart(0)->GetHeaderValue("Content-Transfer-Encoding"), "quoted-printable");
  EXPECT_EQ(m.SubParts.GetPart(0)->GetHeaderParam("Content-Type", "charset"), "iso-8859-1");
  TMailPart* uu = m.SubParts.GetPart(1);
  EXPECT_EQ(uu->GetContentTypeLower(), "text/plain");
  EXPECT_EQ(uu->GetHeaderValue("Content-Transfer-Encoding"), "base64");
  EXPECT_EQ(uu->GetHeaderValue("Content-Disposition"), "attachment");
  EXPECT_EQ(uu->GetHeaderParam("Content-Disposition", "filename"), "minutes.txt");
}

TEST_F(MimeTest, HeaderLinesAreUnfoldedAndNamesRecased) {
  TMailMessage2000 m;
  // The subject is folded: the line break and the tab after it become one blank, and the two
  // blanks in "b  c" shrink to one. Names get their usual capitals whichever way they were
  // written.
  m.LoadMessage("MESSAGE-ID: x\r\nSubject: a\r\n\tb  c\r\nx-mailer:  two  spaces\r\n\r\nbody");
  ASSERT_EQ(m.HeaderLines.size(), 3u);
  EXPECT_EQ(m.HeaderLines[0], "Message-ID: x");
  EXPECT_EQ(m.HeaderLines[1], "Subject: a b c");
  EXPECT_EQ(m.HeaderLines[2], "X-Mailer: two spaces");
  EXPECT_EQ(m.GetSubject(), "a b c");
  EXPECT_EQ(m.PlainBody, "body");
}

// Blanks between two encoded words vanish, but blanks between an encoded word and plain text stay,
// as in "a b c". "_" stands for a blank, a language after "*" is ignored, the case of charset,
// encoding letter and hex digits does not matter, and a word without its end comes back unchanged.
TEST_F(MimeTest, EncodedWordsDecodeFromTheirCharsets) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"=?iso-8859-1?Q?Caf=E9?=", "Caf\u00e9"},
      {"=?ISO-8859-1?q?caf=e9?=", "caf\u00e9"},
      {"=?utf-8?B?w6k=?= =?utf-8?B?w6k=?=", "\u00e9\u00e9"},  // adjacent words join
      {"a =?utf-8?Q?b?= c", "a b c"},
      {"=?utf-8*en?Q?x_y?=", "x y"},
      {"=?x-no-such-charset?Q?abc?=", "abc"},
      {"=?broken", "=?broken"},
      {"plain text", "plain text"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeHeaderText(c.in), c.out) << c.in;
  bool unknown = false;
  // The table shows that ASCII text in an unknown charset still comes through. Here the byte lies
  // outside ASCII, and only the flag is checked, not the returned text.
  DecodeHeaderText("=?x-no-such-charset?Q?=E9?=", &unknown);
  EXPECT_TRUE(unknown);
}

// The zone is subtracted: 10:00 +0100 is 09:00 UTC, and 12:00 EST, five hours behind, is 17:00.
// Two-digit years split into 99 for 1999 and 49 for 2049. The weekday is not held against the
// date, since both of those days were written as Tue but fall on a Wednesday. 31 Feb has to be
// refused, not carried over into March.
TEST_F(MimeTest, DatesParseInTheCommonForms) {
  struct {
    const char* in;
    const char* utc;
  } cases[] = {
      {"Mon, 5 Jan 2004 10:00 +0100", "2004-01-05 09:00:00"},
      {"Mon,  5 Jan 2004 10:00:00 +0100", "2004-01-05 09:00:00"},  // two spaces
      {"5 JAN 2004", "2004-01-05 00:00:00"},
      {"Tue, 06 Jan 99 12:00:00 GMT", "1999-01-06 12:00:00"},
      {"Tue, 06 Jan 49 12:00:00 EST", "2049-01-06 17:00:00"},
      {"Wed Jan  7 08:00:00 2004", "2004-01-07 08:00:00"},
      {"Thu, 8 Jan 2004 01:00:00 -0800 (PST)", "2004-01-08 09:00:00"},
      {"garbage", ""},
      {"", ""},
      {"31 Feb 2004", ""},
      // Far from today, where nanoseconds since 1970 no longer fit in 64 bits.
      {"Fri, 5 Jan 3004 10:00:00 +0000", "3004-01-05 10:00:00"},
      {"Tue, 1 Jan 1001 00:00:00 +0000", "1001-01-01 00:00:00"},
      {"31 Dec 9999 23:59:59 +0000", "9999-12-31 23:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(DateText(ParseMailDate(c.in)), c.utc) << c.in;
  TMailMessage2000 m;
  // Without a Date header the date comes from Received. The semicolon inside the parentheses must
  // not be taken for the one that starts the date.
  m.LoadMessage("Received: from a (b [1.2.3.4]; x) by c; Fri, 9 Jan 2004 10:00:00 +0000\r\n\r\nx");
  EXPECT_EQ(DateText(m.GetDate()), "2004-01-09 10:00:00");
  // The day is padded to two digits and the zero offset is written as GMT.
  EXPECT_EQ(FormatRFC822Date(ParseMailDate("Mon, 5 Jan 2004 10:00:00 +0000")), "Mon, 05 Jan 2004 10:00:00 GMT");
}

// A comma inside quotes does not split an address, and a comment in parentheses serves as the
// name. A group such as "Team: a@x, b@y;" gives its members without the group's name, so the empty
// group in Bcc gives no recipient at all. Addresses without "@" are kept.
TEST_F(MimeTest, RecipientsAndAddresses) {
  TMailMessage2000 m;
  m.LoadMessage(
      "From: \"Smith, Jo\" <jo@x.org>\r\nReply-To: list@x.org (The List)\r\n"
      "To: Smith <addr1>, addr2\r\nCc: =?utf-8?Q?J=C3=B6rg?= <j@x>; Team: a@x, b@y;\r\nBcc: undisclosed-recipients:;\r\n"
      "\r\nbody");
  EXPECT_EQ(m.GetFromName(), "Smith, Jo");
  EXPECT_EQ(m.GetFromAddress(), "jo@x.org");
  EXPECT_EQ(m.GetReplyToName(), "The List");
  EXPECT_EQ(m.GetReplyToAddress(), "list@x.org");
  EXPECT_EQ(RecipientsToText(m.To), "Smith [addr1]; addr2");
  EXPECT_EQ(RecipientsToText(m.Cc), "J\u00f6rg [j@x]; a@x; b@y");
  EXPECT_EQ(m.Bcc.Count(), 0);
}

// Slashes turn into "_", so a name cannot lead into another folder, and "..", which would name the
// parent folder, becomes "_" as a whole. The second name is decoded first and then gets ".pdf"
// from its type, because it has no extension.
TEST_F(MimeTest, StructuredValuesAndFileNames) {
  TMailMessage2000 m;
  m.LoadMessage(
      "Content-Type: multipart/mixed;\r\n boundary=\"b\"\r\n\r\n--b\r\n"
      "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"../../etc/passwd\"\r\n\r\nx\r\n"
      "--b\r\nContent-Type: application/pdf; name=\"=?utf-8?Q?Pr=C3=A4sentation?=\"\r\n\r\ny\r\n"
      "--b\r\nContent-Type: application/octet-stream; name=\"..\"\r\n\r\nz\r\n--b--\r\n");
  ASSERT_EQ(m.Attachments.size(), 3u);
  EXPECT_EQ(m.Attachments[0]->GetFileName(), ".._.._etc_passwd");
  EXPECT_EQ(m.Attachments[1]->GetFileName(), "Pr\u00e4sentation.pdf");
  EXPECT_EQ(m.Attachments[2]->GetFileName(), "_");
  // The length is given because the text holds a zero byte; without it the string would end after
  // "a".
  EXPECT_EQ(SanitizeMimeFileName(std::string("a\0b:c", 5)), "a_b_c");
}

TEST_F(MimeTest, TransferEncodingsLineByLine) {
  // "=3D" is an escaped "=", and the "=" at the end is a soft break that removes the line end with
  // it. In the next check "=" has no hex digits after it, so it stays.
  EXPECT_EQ(QPDecodeLine("a=3Db=\r\n"), "a=b");
  EXPECT_EQ(QPDecodeLine("x = y\r\n"), "x = y\r\n");
  EXPECT_EQ(Base64DecodeText("aGk=\r\n"), "hi");
  EXPECT_EQ(Base64DecodeText("a!G@k#=\r\n"), "hi");  // characters outside the alphabet are skipped
  // The first character holds the byte count: the quote is 34 - 32 = 2. The four after it stand
  // for 24, 22, 8 and 0, whose bits give "ab" and a third byte that the count cuts off.
  EXPECT_EQ(UUDecodeLine("\"86(`\n"), "ab");
  EXPECT_EQ(QPEncode("caf\xe9="), "caf=E9=3D");
  // Lines break after 76 characters, which is 57 bytes. 1000 bytes therefore take several lines,
  // and the decoder has to pass over the breaks between them.
  const std::string bytes(1000, '\xAB');
  const std::string b64 = Base64Encode(bytes, true);
  EXPECT_EQ(b64.find("\r\n"), 76u);
  EXPECT_EQ(Base64DecodeText(b64), bytes);
}

TEST_F(MimeTest, ClassificationFollowsTheContainers) {
  // A plain part first in a mixed container is the body; a second one is an
  // attachment; a part inside a related container is marked so.
  TMailMessage2000 m;
  m.LoadMessage(ReadFixture("nested_related.eml"));
  ASSERT_NE(m.MixedPart, nullptr);
  ASSERT_NE(m.RelatedPart, nullptr);
  ASSERT_NE(m.AlternativePart, nullptr);
  // The plain alternative stays available in PlainBody, although the same fixture's Body is
  // expected to be HTML.
  EXPECT_NE(m.PlainBody.find("quarterly report"), std::string::npos);
  ASSERT_EQ(m.Attachments.size(), 2u);
  // By the order in kShapes, the first attachment is the picture inside the related container and
  // the second is the report outside it.
  EXPECT_TRUE(m.Attachments[0]->InRelated);
  EXPECT_FALSE(m.Attachments[1]->InRelated);

  TMailMessage2000 empty;
  // Without a boundary there is nothing to split at, so the text has to stay whole as the raw body
  // and not be lost.
  empty.LoadMessage("Subject: x\r\nContent-Type: multipart/mixed\r\n\r\nno boundary parameter");
  EXPECT_EQ(empty.SubParts.Count(), 0);
  EXPECT_EQ(empty.RawBody(), "no boundary parameter");
}

TEST(MailPart, NeedsAMessage) {
  try {
    // The constructor must throw, with the given name at the front of its message. If it does not,
    // FAIL is reached and records the failure.
    TMailPart part(nullptr, nullptr, "Orphan");
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Orphan: TMailPart must be owned by a TMailMessage2000");
  }
}

}  // namespace
}  // namespace j8
