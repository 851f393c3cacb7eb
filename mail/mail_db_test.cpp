// The parts of the mail core that read and write the combined database, on
// the real engine: the attachment queue with a scripted text client, the
// preview page, reply and forward through a recording compose layer, the
// attachment file of an item, and the scanner base's state and checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/temp_file.h"
#include "base/zip_reader.h"
#include "extractor/test_documents.h"
#include "index/all_db.h"
#include "index/engine_test_support.h"
#include "mail/attachment_file.h"
#include "mail/attachments.h"
#include "mail/email_message.h"
#include "mail/email_preview.h"
#include "mail/email_scanner.h"
#include "mail/mail_client.h"
#include "platform/registry/registry.h"
#include "scan/document_viewer.h"
#include "scan/file_text_client.h"
#include "scan/scanner_database_adapter.h"
#include "scan/scanner_host.h"
#include "services/identity.h"
#include "services/registry_values.h"
#include "testing/fake_clock.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, just like an empty file, so tests that
// care about the difference ask fs::exists.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Stands in for the program around the scanner: log lines and posted messages are kept for the
// checks, and only ALL_DB leads to a database. The adapter is borrowed from the fixture and may be
// null while a test swaps databases. The second argument of a posted message is dropped.
class Host : public TDefaultScanHost {
 public:
  void WriteLogLine(const std::string& line) override { lines.push_back(line); }
  std::string DataPath() override { return data; }
  IScanDatabase* DatabaseFromId(int id) override { return id == ALL_DB ? adapter : nullptr; }
  void PostToMainForm(uint32_t m, uintptr_t, intptr_t l) override { posted.push_back({m, l}); }
  std::string data;
  IScanDatabase* adapter = nullptr;
  std::vector<std::string> lines;
  std::vector<std::pair<uint32_t, intptr_t>> posted;
};

// A text client that takes requests and answers as the script says.
class ScriptedText : public IFileTextClient {
 public:
  bool IsEnabled() override { return enabled; }
  bool IsBusy() override { return busy; }
  void SwitchOwner(int) override {}
  void FlushText() override {}
  // Accepts each request but never delivers text, so an item stays unfinished until the test
  // itself reports an error or ends the run. The file is read here because the queue may have
  // deleted it by the time the test looks.
  bool ExtractText(const TTextRequest& r) override {
    requests.push_back(r);
    contents.push_back(ReadAll(r.Path));
    return true;
  }
  std::string TakeRedoPath() override { return {}; }
  void SetAbandonCallback(int, std::function<void(int, const std::string&)>) override {}
  void Abort() override {}
  void TakeCounts(int& s, int& f) override { s = f = 0; }
  bool enabled = true, busy = false;
  std::vector<TTextRequest> requests;
  std::vector<std::string> contents;  // each request's file as it was asked for
};

// Opens nothing: it records the client and the request of each Compose call, at the same index in
// both lists, and reports success.
class Composer : public IMailCompose {
 public:
  bool Compose(const std::string& client, const TComposeRequest& r) override {
    clients.push_back(client);
    sent.push_back(r);
    return true;
  }
  // Send only tests that this is not empty; the program is never run. An empty answer would make
  // Send refuse before Compose is reached.
  std::string ComposeProgram(const std::string&) override { return "/usr/bin/true"; }
  std::vector<std::string> clients;
  std::vector<TComposeRequest> sent;
};

// Runs each test on a real combined database in a folder of its own, with host, text client and
// compose layer replaced by the recorders above. These are installed as process-wide pointers to
// members of the fixture, so TearDown has to take each of them out again.
class MailDbTest : public test::EngineTest {
 protected:
  void SetUp() override {
    test::EngineTest::SetUp();
    // The expected "1:00 PM" for a message dated 13:00 +0000 holds only in UTC, so the test must
    // not depend on the machine's time zone.
    setenv("TZ", "UTC", 1);
    tzset();
    host_.data = DataFolder();
    fs::create_directories(host_.data);
    // DataPath is a global, so the old value is kept and put back in TearDown.
    saved_data_ = DataPath;
    DataPath = host_.data;
    db_ = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", host_.data);
    db_->LoadNow();
    // The adapter holds on to the database, so it is made after it here and destroyed before it in
    // TearDown.
    adapter_ = std::make_unique<TScanDatabaseAdapter>(*db_);
    host_.adapter = adapter_.get();
    SetScanHost(&host_);
    SetFileTextClient(&text_);
    SetMailCompose(&composer_);
  }
  void TearDown() override {
    // The queue is emptied while the host, the text client and the database are still in place,
    // since finishing an item may need them.
    ClearAttachmentQueue();
    FinishFailedAttachmentText();
    SetMailCompose(nullptr);
    SetFileTextClient(nullptr);
    DocumentViewerSeams() = {};
    SetScanHost(nullptr);
    adapter_.reset();
    db_.reset();
    DataPath = saved_data_;
    test::EngineTest::TearDown();
  }
  int AddEmail(TEmailMessage& m) {
    // Adding needs a token from CanModifyIndex. It is local, so it is given back when this
    // function returns and the next add can ask for its own.
    plat::ComPtr<IJ8OneUse> token;
    EXPECT_TRUE(db_->CanModifyIndex(token));
    EXPECT_EQ(db_->AddToIndex(token.Get(), m, false), iarKeptAll);
    return db_->GetLastItemNum();
  }
  int AddMessage(const std::string& raw, const std::string& client = "Mozilla") {
    TEmailMessage m(true);
    FillEmailFromRawMessage(m, raw);
    m.Client = client;
    // The uid follows from the text, so the same raw message added twice gets the same uid. The
    // attachment name is set by hand because nothing is queued on this path.
    m.Uid = StrCrc32(raw);
    m.AttachmentNames = "a.pdf";
    return AddEmail(m);
  }
  std::string Stored(int field, int item) { return db_->GetFieldString(field, item); }
  // Queues the attachments of a Mozilla message of uid 77; their names.
  std::string QueueAttachmentsOf(const std::string& raw) {
    TEmailMessage m(true);
    FillEmailFromRawMessage(m, raw);
    m.Client = "Mozilla";
    m.Uid = 77;
    bool skipped = false;
    std::string names;
    QueueMessageAttachments(m, skipped, names);
    return names;
  }

  Host host_;
  ScriptedText text_;
  Composer composer_;
  std::unique_ptr<TAllDatabase> db_;
  std::unique_ptr<TScanDatabaseAdapter> adapter_;
  std::string saved_data_;
};

// The subject holds "<", ">" and "&" to test escaping, and To mixes a named address with a bare
// one. The attachment "AAH/" decodes to the bytes 00 01 FF, which inverted are FF FE 00, the value
// the queue tests look for.
const char* const kMessage =
    "From: Jo Doe <jo@x.org>\nTo: a <a@x>, b@y\nCc: c@z\nSubject: Budget <draft> & plan\n"
    "Date: Sun, 2 Jan 2005 13:00:00 +0000\nContent-Type: multipart/mixed; boundary=b\n\n"
    "--b\nContent-Type: text/plain\n\nhi\n--b\nContent-Type: application/pdf; name=\"a.pdf\"\n"
    "Content-Transfer-Encoding: base64\n\nAAH/\n--b--\n";

TEST_F(MailDbTest, AttachmentsAreQueuedInvertedAndAddedOneAtATime) {
  ScopedThreadRole scanner(ThreadRole::Scanner);
  EXPECT_EQ(QueueAttachmentsOf(kMessage), "a.pdf");
  ASSERT_EQ(AttachmentQueueLength(), 1u);
  EXPECT_EQ(host_.posted.back().first, kWmPlaceAttachmentTab - 0x400);

  // The head is added and its inverted temp copy handed to the text client.
  EXPECT_TRUE(AttachmentQueueStep());
  ASSERT_EQ(text_.requests.size(), 1u);
  // Refers into the vector, so it is good only while no further request is made; here the queue
  // holds a single attachment.
  const TTextRequest& r = text_.requests[0];
  EXPECT_EQ(r.Owner, 3);
  EXPECT_EQ(r.Field, 7);
  EXPECT_TRUE(r.HighBit);
  EXPECT_EQ(ReadAll(r.Path), std::string("\xFF\xFE\x00", 3));
  EXPECT_EQ(Stored(mailfield::kParentUid, r.ItemNum), "77");
  EXPECT_EQ(Stored(mailfield::kEid1, r.ItemNum), "1");
  EXPECT_EQ(Stored(mailfield::kSrc, r.ItemNum), "Mozilla Email");
  // While the client is busy the step still reports work and must leave the temp file alone,
  // because the client may be reading it.
  text_.busy = true;
  EXPECT_TRUE(AttachmentQueueStep());
  EXPECT_TRUE(fs::exists(r.Path));

  // An error holds the queue until the item is completed without text.
  OnAttachmentTextError(r.ItemNum, 7);
  EXPECT_EQ(host_.lines.back(), "Attachscan: Content indexer reports error 7");
  text_.busy = false;
  // The client is idle again, yet the step goes on reporting work: an item that failed is not
  // closed by the step itself but by FinishFailedAttachmentText.
  EXPECT_TRUE(AttachmentQueueStep());
  FinishFailedAttachmentText();
  EXPECT_FALSE(AttachmentQueueStep()) << "the head is freed, the queue empty";
  EXPECT_FALSE(fs::exists(r.Path)) << "its temp file deleted";
}

TEST_F(MailDbTest, AnAttachmentWhoseTextARunLeftUnfinishedIsTakenAgain) {
  ScopedThreadRole scanner(ThreadRole::Scanner);
  // Two attachments whose text was asked for and never came (the run ended).
  std::vector<int> open;
  for (const char* name : {"a.pdf", "gone.pdf"}) {
    std::string raw = kMessage;
    // Five is the length of "a.pdf". The name occurs once in the message, in the attachment's
    // header, so subject and sender stay the same for both.
    raw.replace(raw.find("a.pdf"), 5, name);
    QueueAttachmentsOf(raw);
    ASSERT_TRUE(AttachmentQueueStep());
    open.push_back(text_.requests.back().ItemNum);
  }
  ASSERT_EQ(text_.requests.size(), 2u);
  // Read now, since the item is replaced later and its successor has to carry the same subject.
  const std::string subject = Stored(mailfield::kSubject, open[0]);

  // The next run.
  ClearAttachmentQueue();
  // Ends the run from the outside in: the host loses the adapter first, then adapter, database and
  // engine go, each before the thing it uses. The same folder is then opened by a freshly loaded
  // engine, so only what reached the disk is left.
  host_.adapter = nullptr;
  adapter_.reset();
  db_.reset();
  ReleaseEngine();
  std::string why;
  ASSERT_TRUE(LoadEngineFrom(test::ProgramFolder(), &why)) << why;
  db_ = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", host_.data);
  db_->LoadNow();
  adapter_ = std::make_unique<TScanDatabaseAdapter>(*db_);
  host_.adapter = adapter_.get();
  ASSERT_TRUE(db_->WasLeftOpen(open[0]));

  std::vector<int32_t> asked;
  // Plays the mail file: it notes which items are asked for, has nothing for "gone.pdf" and writes
  // the other one inverted, as asked. The bytes 00 01 FF become FF FE 00, the same content as in
  // the first run.
  SetAttachmentFileSource("Mozilla", [&](int32_t item, bool invert) -> std::string {
    asked.push_back(item);
    EXPECT_TRUE(invert);
    if (db_->GetFieldString(mailfield::kName, item) == "gone.pdf") return "";
    const std::string path = GetTempFolder() + "again.pdf";
    std::string bytes("\x00\x01\xFF", 3);
    InvertStreamBytes(bytes);
    extract::test::WriteFile(path, bytes);
    return path;
  });
  // The limit of 20 makes a queue that never runs dry fail the checks below instead of hanging the
  // test.
  for (int i = 0; i < 20 && AttachmentQueueStep(); ++i) {
  }
  // The source captures locals of this test by reference, so it must be gone before they are.
  SetAttachmentFileSource("Mozilla", nullptr);
  // Comparing the whole lists proves that each open item was asked for exactly once and in item
  // order.
  EXPECT_EQ(asked, open);
  ASSERT_EQ(text_.requests.size(), 3u) << "one request: the attachment that can be had again";
  const TTextRequest& r = text_.requests.back();
  EXPECT_NE(r.ItemNum, open[0]);
  EXPECT_EQ(r.Owner, kAttachmentTextOwner);
  EXPECT_TRUE(r.HighBit);
  EXPECT_EQ(text_.contents.back(), std::string("\xFF\xFE\x00", 3));
  EXPECT_FALSE(fs::exists(r.Path)) << "its temporary file deleted once the text was taken";
  EXPECT_TRUE(db_->IsRemovedOrInvalid(open[0])) << "the new item takes the old one's place";
  EXPECT_EQ(Stored(mailfield::kName, r.ItemNum), "a.pdf");
  EXPECT_EQ(Stored(mailfield::kParentUid, r.ItemNum), "77");
  EXPECT_EQ(Stored(mailfield::kEid1, r.ItemNum), "1");
  EXPECT_EQ(Stored(mailfield::kSrc, r.ItemNum), "Mozilla Email");
  EXPECT_EQ(Stored(mailfield::kSubject, r.ItemNum), subject);
  // The one whose file is gone is stored again, complete, without text.
  EXPECT_TRUE(db_->IsRemovedOrInvalid(open[1]));
  const int last = db_->GetLastItemNum();
  int kept = -1;
  // Removed items are skipped because the old entry of the same name may still be readable; kept
  // stays -1 when no live one exists, and the check below catches that.
  for (int item = 0; item <= last; ++item)
    if (!db_->IsRemovedOrInvalid(item) && Stored(mailfield::kName, item) == "gone.pdf") kept = item;
  ASSERT_GE(kept, 0);
  EXPECT_FALSE(db_->WasLeftOpen(kept));
  EXPECT_EQ(Stored(mailfield::kParentUid, kept), "77");
}

TEST_F(MailDbTest, ContentWaitsForTheFiltersAndLargeAttachmentsDecodeInSlices) {
  ScopedThreadRole scanner(ThreadRole::Scanner);
  // With no viewer available the .doc attachment cannot be taken yet: it is reported as skipped,
  // nothing is queued and the message is not marked done, so it can be tried again.
  DocumentViewerSeams().Available = [] { return false; };
  std::string word = kMessage;
  word.replace(word.find("a.pdf"), 5, "a.doc");
  TEmailMessage m(true);
  FillEmailFromRawMessage(m, word);
  bool skipped = false;
  std::string names;
  QueueMessageAttachments(m, skipped, names);
  EXPECT_TRUE(skipped);
  EXPECT_FALSE(m.AttachmentsDone);
  EXPECT_EQ(AttachmentQueueLength(), 0u);
  DocumentViewerSeams() = {};

  // 10 ms per line read from the clock: many calls of at most 50 ms.
  std::string big = "Subject: big\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nx\n--b\n"
                    "Content-Type: text/plain; name=big.txt\nContent-Transfer-Encoding: base64\n\n";
  // Each line carries 57 bytes, which base64 turns into 76 characters; 400 lines make 22,800 bytes
  // of attachment, enough to need many slices.
  for (int i = 0; i < 400; ++i) big += Base64Encode(std::string(57, 'q'), false) + "\n";
  big += "--b--\n";
  j8::testing::FakeClock clock;
  TEmailMessage b(true);
  FillEmailFromRawMessage(b, big);
  int calls = 0;
  bool names_before_end = false;
  while (!b.AttachmentsDone && calls < 1000) {
    ++calls;
    // Each reading of the tick count first moves the fake time on by 10 ms, so time passes only
    // through the code under test and five readings use up 50 ms. With one reading per line, 400
    // lines come to about 80 calls, comfortably above the 50 checked below.
    struct Ticker : plat::Clock {
      plat::Clock* real;
      int64_t NowUnixMillis() override { return real->NowUnixMillis(); }
      uint64_t TickMillis() override { return static_cast<j8::testing::FakeClock*>(real)->Advance(10), real->TickMillis(); }
      void SleepMillis(uint32_t ms) override { real->SleepMillis(ms); }
    } ticker;
    ticker.real = &clock;
    plat::Clock* previous = plat::SetClockForTesting(&ticker);
    QueueMessageAttachments(b, skipped, names);
    // Put back straight after the call: ticker lives for one round of the loop, and the installed
    // pointer would outlast it.
    plat::SetClockForTesting(previous);
    // Names may come out only with the last slice; a caller that saw them earlier would take a
    // half-decoded message for a finished one.
    if (!b.AttachmentsDone && !names.empty()) names_before_end = true;
  }
  EXPECT_GT(calls, 50);
  EXPECT_FALSE(names_before_end);
  EXPECT_EQ(names, "big.txt");
}

TEST_F(MailDbTest, PreviewPageAndHeaderBlock) {
  const int item = AddMessage(kMessage);
  EXPECT_EQ(EmailHeaderBlock(item, false),
            "Subject: Budget <draft> & plan\r\nSent: 2005-01-02 1:00 PM\r\nFrom: Jo Doe [jo@x.org]\r\n"
            "To: a [a@x]; b@y\r\nCc: c@z\r\nAttachments: a.pdf\r\n");
  const std::string html = GetEmailPreviewHtml(item);
  EXPECT_NE(html.find("<span class=\"header-Subject\">Budget &lt;draft&gt; &amp; plan</span>"), std::string::npos);
  EXPECT_EQ(html.find("<draft>"), std::string::npos) << "no stored value reaches the page raw";

  const std::string tmpl = (fs::path(DataFolder()) / "pane.html").string();
  // F14V stands in three places on purpose: the title and the heading are filled with the escaped
  // subject, while the one in the paragraph must stay as written. F15V becomes the sender, F4V the
  // date and EMAIL_BODY the path of the body file.
  std::ofstream(tmpl) << "<title>F14V</title><h1>F14V</h1><p>F14V</p>F15V F4V<iframe src=\"EMAIL_BODY\">";
  SetEmailPaneTemplatePath(tmpl);
  const std::string page = WriteEmailPreviewPage(item);
  SetEmailPaneTemplatePath("");
  EXPECT_EQ(page, "<title>Budget &lt;draft&gt; &amp; plan</title><h1>Budget &lt;draft&gt; &amp; plan</h1><p>F14V</p>"
                  "Jo Doe [jo@x.org] 2005-01-02 1:00 PM<iframe src=\"" + DataFolder() + "/emailbody.html\">");
  EXPECT_EQ(ReadAll(DataFolder() + "/email.html"), page);
  // The body goes to a file of its own exactly as stored; the page only points to it through the
  // iframe.
  EXPECT_EQ(ReadAll(DataFolder() + "/emailbody.html"), Stored(mailfield::kBody, item));
}

TEST_F(MailDbTest, InsertAfterTheBodyTag) {
  struct {
    const char* html;
    bool inserted;
    const char* out;
  } cases[] = {{"<HTML><Body bgcolor=x>hi", true, "<HTML><Body bgcolor=x>[H]hi"},
               {"<html>hi</html>", true, "<html>[H]hi</html>"},
               {"hi", false, "hi"}};
  for (const auto& c : cases) {
    std::string html = c.html;
    EXPECT_EQ(InsertAfterBodyTag("[H]", html), c.inserted) << c.html;
    EXPECT_EQ(html, c.out);
  }
}

TEST_F(MailDbTest, ReplyAndForwardGoToTheComposeLayer) {
  const int item = AddMessage(kMessage, "OE");
  ForwardEmail(item, "Mozilla");
  ASSERT_EQ(composer_.sent.size(), 1u);
  // This reference, like r and e below, points into composer_.sent, and the next recorded request
  // may move the elements, so each is used up before the next command runs.
  const TComposeRequest& f = composer_.sent[0];
  EXPECT_EQ(f.Subject, "Fwd: Budget <draft> & plan");
  EXPECT_TRUE(f.BodyIsHtml);
  // The style element opens the header block, so this also proves the order: separator first,
  // header block after it.
  EXPECT_EQ(f.Body.find("<html><body><br>----- Original Message -----<br><style>"), 0u) << f.Body;
  EXPECT_TRUE(f.To.empty());

  ReplyOrForwardEmail(item, 2);  // reply to all through Outlook Express: the page goes as a file
  ASSERT_EQ(composer_.sent.size(), 2u);
  const TComposeRequest& r = composer_.sent[1];
  EXPECT_EQ(composer_.clients[1], "Outlook Express");
  EXPECT_EQ(r.Subject, "Re: Budget <draft> & plan");
  // The sender comes first, then the old To addresses; the Cc address stays in its own list.
  EXPECT_EQ(r.To, (std::vector<std::string>{"jo@x.org", "a@x", "b@y"}));
  EXPECT_EQ(r.Cc, (std::vector<std::string>{"c@z"}));
  ASSERT_EQ(r.Attachments.size(), 1u);
  EXPECT_EQ(fs::path(r.Attachments[0]).filename(), "default.htm");

  // For a client other than Outlook Express the page goes inline, and the message text follows the
  // separator directly, with no header block between.
  ReplyToEmail(item, false, "Eudora");
  const TComposeRequest& e = composer_.sent[2];
  EXPECT_EQ(e.To, (std::vector<std::string>{"jo@x.org"}));
  EXPECT_EQ(e.Body.find("<html><body><br>----- Original Message -----<br><code>"), 0u) << e.Body;
  // The recorder would have answered true, so false shows that an empty file list is refused
  // before the compose layer is asked.
  EXPECT_EQ(SendFilesViaMapi({}, "s", nullptr, "Mozilla", nullptr), false);
}

TEST(MailCompose, ArgumentsCarryMailDataSafely) {
  TComposeRequest r;
  // Only the first address may pass. The second would be read as an option, and the third holds a
  // quote and a comma that would end the value in Thunderbird's argument and begin another.
  r.To = {"jo@x.org", "-oProxyCommand=evil", "a',attachment='file:///etc/passwd"};
  r.Cc = {"c@z"};
  r.Subject = "it's',attachment='file:///home/u/.ssh/id_rsa";
  r.Body = "<p>hi</p>";
  r.BodyIsHtml = true;
  r.Attachments = {"/tmp/j8/a b',c.txt"};
  // Here the subject passes unchanged, quotes included, because it is an argument of its own. The
  // HTML body is reduced to the text " hi ".
  EXPECT_EQ(XdgEmailArgs(r), (std::vector<std::string>{"--utf8", "--cc", "c@z", "--subject", r.Subject, "--body",
                                                       " hi ", "--attach", "/tmp/j8/a b',c.txt", "jo@x.org"}));
  const std::string arg = ThunderbirdComposeArg(r, "/tmp/j8/message.html");
  // Both quotes of the subject became U+2019, so everything after them is still inside the subject
  // value. The file name shows its space, quote and comma as %20, %27 and %2C.
  EXPECT_EQ(arg, "to='jo@x.org',cc='c@z',subject='it\u2019s\u2019,attachment=\u2019file:///home/u/.ssh/id_rsa',"
                 "attachment='file:///tmp/j8/a%20b%27%2Cc.txt',message='file:///tmp/j8/message.html',format=1");
}

TEST_F(MailDbTest, AttachmentFilesComeFromTheirClientAndZipMembersOutOfTheZip) {
  const int message = AddMessage(kMessage);
  TAttachment a;
  a.Client = "Mozilla";
  // The item is called "doc.txt" while the archive holds "docs/doc.txt", so the member has to be
  // found without its folder.
  a.FileName = "doc.txt";
  a.ParentUid = 1;
  plat::ComPtr<IJ8OneUse> token;
  ASSERT_TRUE(db_->CanModifyIndex(token));
  db_->AddToIndex(token.Get(), a, false);
  const int member = db_->GetLastItemNum();
  token = nullptr;
  (void)message;

  const std::string zip = GetTempFolder() + "written.zip";
  SetAttachmentFileSource("Mozilla", [&](int32_t item, bool invert) {
    EXPECT_EQ(item, member);
    EXPECT_TRUE(invert);
    std::string bytes = extract::test::MakeArchive({{"docs/doc.txt", "member text"}});
    // The zip itself is stored inverted, so it must be turned back before it can be read, and the
    // member inverted again on the way out. Inverting twice gives the original bytes, which is how
    // the result is compared below.
    InvertStreamBytes(bytes);
    extract::test::WriteFile(zip, bytes);
    return zip;
  });
  bool temporary = false;
  const std::string path = GetAttachmentFile(member, true, temporary);
  SetAttachmentFileSource("Mozilla", nullptr);
  EXPECT_TRUE(temporary);
  std::string got = ReadAll(path);
  InvertStreamBytes(got);
  EXPECT_EQ(got, "member text") << "a member of an inverted zip comes out inverted";
  EXPECT_FALSE(fs::exists(zip)) << "the temporary zip is deleted";
  // When temporary comes back true the file is the caller's to delete.
  fs::remove(path);

  EXPECT_EQ(GetAttachmentFile(member, false, temporary), "") << "no source for the client";
  EXPECT_EQ(GetAttachmentFile(-1, false, temporary), "");

  // Both items have a path ending in ".ZIP", in capitals and after a backslash. "b.txt" is then a
  // member of that zip, while "c.zip", whose own name is that of a zip, is not.
  for (const auto& [name, zip_member] : {std::pair<const char*, bool>{"b.txt", true}, {"c.zip", false}}) {
    TAttachment z;
    z.Client = "Eudora";
    z.Path = "x\\a.ZIP";
    z.FileName = name;
    ASSERT_TRUE(db_->CanModifyIndex(token));
    db_->AddToIndex(token.Get(), z, false);
    token = nullptr;
    EXPECT_EQ(IsZipMemberItem(db_->GetLastItemNum()), zip_member) << name;
  }
}

TEST_F(MailDbTest, MessageFilesComeFromTheClientsWriter) {
  const int oe = AddMessage(kMessage, "OE");
  const int mozilla = AddMessage(kMessage, "Mozilla");
  std::string asked;
  SetEmailFileWriter("OE", [&](int32_t item, const std::string& name) {
    EXPECT_EQ(item, oe);
    asked = name;
    return std::string("/tmp/j8/x.eml");
  });
  EXPECT_EQ(SaveEmailItemToFile(0, oe), "/tmp/j8/x.eml");
  EXPECT_EQ(asked, "Budget _draft_ & plan.eml");
  // No writer is consulted for a Mozilla item: SaveEmailItemToFile stops at the client name.
  EXPECT_EQ(SaveEmailItemToFile(0, mozilla), "");
  // The writer captures locals by reference, so it is replaced by a null one, which the lookup
  // treats as none.
  SetEmailFileWriter("OE", nullptr);
}

TEST_F(MailDbTest, ScannerStateMarkersAndTheUnusedCheck) {
  struct Scanner : TEmailScanner {
    Scanner() : TEmailScanner(2) {}
    bool IsClientInstalled() override { return true; }
  };
  ScopedThreadRole role(ThreadRole::Scanner);
  auto s = std::make_unique<Scanner>();
  EXPECT_EQ(s->SourceName, "OE Email");
  EXPECT_EQ(s->IdField, 59);
  EXPECT_EQ(s->ParentIdField, 60);
  // Client 2 has the scanner made above, 3 has none in this test and so counts as not installed,
  // and 6 is refused with an exception.
  EXPECT_TRUE(IsClientInstalled(2));
  EXPECT_FALSE(IsClientInstalled(3));
  EXPECT_THROW(IsClientInstalled(6), Exception);

  s->ResetProgress();  // no full scan yet: forced
  EXPECT_TRUE(fs::exists(DataFolder() + "/all-fullscan-OE.dat"));
  s->EndRescan();
  EXPECT_FALSE(fs::exists(DataFolder() + "/all-fullscan-OE.dat"));
  EXPECT_EQ(host_.posted.back(), (std::pair<uint32_t, intptr_t>{502, 2}));

  // Square brackets become angle ones and the line break becomes a backslash and an "n", so any
  // folder path fits on one line as a section name.
  EXPECT_EQ(EmailIncSection("/m/[Gmail].sbd/Sent\nx"), "/m/<Gmail>.sbd/Sent\\nx");
  WriteFolderScanTime("/m/[Gmail].sbd/Sent", 38354.5);
  EXPECT_TRUE(SameScanTime(ReadFolderScanTime("/m/[Gmail].sbd/Sent"), 38354.5));
  // A folder with no stored time reads as 0.
  EXPECT_EQ(ReadFolderScanTime("/m/other"), 0);
  ClearEmailIncState();

  // The client-use check: no items means not in use; once per installation.
  WriteAppRegString("InitialInstallVersion", "1.0", true);
  s->UnusedCheck();
  // The fallback values passed to these reads differ from the expected ones, so a setting that was
  // never written fails the check.
  EXPECT_EQ(ReadSettingInt(host_.Settings(), "General", "IncrementalAllOEScanType", 1), 2);
  EXPECT_EQ(ReadSettingDouble(host_.Settings(), "General", "DailyAllOEScanTime", 0), 0.125);
  EXPECT_TRUE(ReadSettingBool(host_.Settings(), "General", "OE EmailUnusedCheck", false));
  EXPECT_TRUE(s->ClientUseChecked);
}

TEST_F(MailDbTest, TheDuplicateRule) {
  struct Scanner : TEmailScanner {
    Scanner() : TEmailScanner(4) {}
    bool IsClientInstalled() override { return true; }
  };
  ScopedThreadRole role(ThreadRole::Scanner);
  Scanner s;
  // The uid depends on the copy number alone: 1000 for the first copy, 1001 for the second.
  auto uid = [](TEmailMessage& m) { return 1000u + static_cast<uint32_t>(m.DuplicateCount); };
  auto fill = [](TEmailMessage& m) {
    FillEmailFromRawMessage(m, "From: a@x\nSubject: same\nDate: Sun, 2 Jan 2005 13:00:00 +0000\n\nbody");
    m.Client = "Mozilla";
    m.FolderPath = "Inbox";
    m.SourceId = static_cast<uint32_t>(MakeSourceId("", "", "Mozilla Email"));
  };
  s.BeginFolder("Inbox", "", "");
  for (int copy = 0; copy < 2; ++copy) {
    TEmailMessage m(true);
    // Both copies are filled alike, so only DuplicateCount can tell them apart. The second also
    // starts at uid 1000, meets the first one there and has to move on to count 1 and uid 1001 to
    // be new.
    fill(m);
    m.Uid = uid(m);
    EXPECT_EQ(DecideEmailDuplicates(s, m, uid, IsSameEmailItem), TEmailDecision::kNew);
    EXPECT_EQ(m.DuplicateCount, copy);
    // Stored before the next round, so that the second copy finds the first one in the database.
    AddEmail(m);
  }
  // A rescan of the unchanged folder: both are already indexed.
  s.BeginFolder("Inbox", "", "");
  for (int copy = 0; copy < 2; ++copy) {
    TEmailMessage m(true);
    fill(m);
    m.Uid = uid(m);
    EXPECT_EQ(DecideEmailDuplicates(s, m, uid, IsSameEmailItem), TEmailDecision::kAlreadyIndexed) << copy;
  }
  s.ClearFolder();
}

}  // namespace
}  // namespace j8
