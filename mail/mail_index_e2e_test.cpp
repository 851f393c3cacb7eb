// Mail through the whole core: a scripted connector on the real scanner
// thread reads raw messages through the e-mail scanner base into the real
// engine; the text of the attached PDF and .docx comes through the real
// extraction process into child items of the message. Each message is found
// by a word of its subject, its body, its sender's name and address, and a
// word inside each attachment; removing the message removes its attachments.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <chrono>
#include <thread>

#include "base/str_utils.h"
#include "extractor/test_documents.h"
#include "index/all_db.h"
#include "mail/attachments.h"
#include "mail/email_message.h"
#include "mail/email_scanner.h"
#include "mail/mail_seams.h"
#include "mail/mail_test_support.h"
#include "mail/mime_message.h"
#include "mail/mozilla_scanner.h"
#include "mail/dbx_file.h"
#include "mail/dbx_test_writer.h"
#include "mail/oe_scanner.h"
#include "scan/conduit.h"
#include "scan/file_text_client.h"
#include "scan/scanner_engine_fixture.h"
#include "scan/scanner_thread.h"
#include "scan/text_access.h"
#include "scan/text_access_database.h"

namespace j8::test {
namespace {

namespace ex = j8::extract::test;
namespace fs = std::filesystem;

std::string Base64Lines(const std::string& bytes) { return Base64Encode(bytes, true); }

// The boundary lines are joined straight onto the encoded text, so Base64Lines has to end in a
// line break or the next "--zz" would not start a line, as MIME requires. Each attachment carries
// its own marker word (pdfwallaby, docxquokka, zipnumbat), so a hit in the content field tells
// which one was read.
std::string MessageWithAttachments() {
  return "From: Wanda Wombat <wanda@burrow.example>\n"
         "To: Xavier <xavier@example.com>\n"
         "Subject: Quarterly kangaroo figures\n"
         "Date: Thu, 15 Jan 2004 10:00:00 +0000\n"
         "MIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"zz\"\n\n"
         "--zz\nContent-Type: text/plain; charset=utf-8\n\nThe platypusbody numbers are attached.\n"
         "--zz\nContent-Type: application/pdf; name=\"figures.pdf\"\nContent-Transfer-Encoding: base64\n\n" +
         Base64Lines(ex::MakePdf("the pdfwallaby appears")) +
         "--zz\nContent-Type: application/vnd.openxmlformats-officedocument.wordprocessingml.document;"
         " name=\"notes.docx\"\nContent-Transfer-Encoding: base64\n\n" +
         Base64Lines(ex::MakeDocx("a docxquokka here")) +
         "--zz\nContent-Type: application/zip; name=\"bundle.zip\"\nContent-Transfer-Encoding: base64\n\n" +
         Base64Lines(ex::MakeArchive({{"inside/readme.txt", "the zipnumbat member"}})) + "--zz--\n";
}

// Reads its messages into one folder, the way the file-based readers do:
// uid, duplicate rule, attachments queued, then the message added.
class ScriptedMailScanner : public TEmailScanner {
 public:
  // The 4 is the source number that RunMailScan uses by default; the two must agree, or the scan
  // request would name another source than this scanner's.
  explicit ScriptedMailScanner(std::vector<std::string> messages)
      : TEmailScanner(4), messages_(std::move(messages)), message_(true) {}
  bool IsClientInstalled() override { return true; }

  // Works as a state machine: a call does a small step and returns, and the next call resumes from
  // begun_, prepared_ and next_. A message passes through fill and duplicate decision, attachment
  // queueing, queue steps and finally the add, possibly over several calls.
  void OnScanIdle(bool&) override {
    if (!begun_) {
      BeginFolder(kFolder, "default", "");
      begun_ = true;
    }
    if (next_ < messages_.size()) {
      // The filled message must survive the early returns below. Filling it again on each call
      // would clear AttachmentsDone and the attachment names while its attachments are still being
      // worked on.
      if (!prepared_) {
        message_.Clear();
        FillEmailFromRawMessage(message_, messages_[next_]);
        message_.Client = "Mozilla";
        message_.FolderPath = kFolder;
        message_.Profile = "default";
        message_.ReadState = "Unread";
        message_.SourceId = static_cast<uint32_t>(MakeSourceId("", "default", SourceName));
        // Uid hashes the header lines and ReadState, so both must be set before this line. The
        // function itself also goes to the duplicate rule below, next to the message whose uid it
        // computes.
        message_.Uid = Uid(message_);
        decision_ = DecideEmailDuplicates(*this, message_, Uid, IsSameEmailItem);
        prepared_ = true;
      }
      // With any other decision the message is passed over: nothing is queued or added, and the
      // scan moves on to the next one.
      if (decision_ == TEmailDecision::kNew) {
        // Queueing may take more than one call. While AttachmentsDone stays false the same message
        // is tried again next time; names starts empty on each try, so just the list from the
        // finishing call is kept.
        if (!message_.AttachmentsDone) {
          bool skipped = false;
          std::string names;
          QueueMessageAttachments(message_, skipped, names);
          if (!message_.AttachmentsDone) return;
          message_.AttachmentNames = names;
        }
        // Queued attachments go first: as long as the queue reports a step, the call ends here and
        // the message itself is not yet added.
        if (AttachmentQueueStep()) return;
        auto* db = DatabaseFromId(ALL_DB);
        plat::ComPtr<IJ8OneUse> token;
        // If the index cannot be modified now, or the add does not keep everything, next_ and
        // prepared_ stay as they are, so the next call tries the same message again instead of
        // losing it.
        if (!db->CanModifyIndex(token) || db->AddToIndex(token.Get(), message_, false) != iarKeptAll) return;
      }
      ++next_;
      prepared_ = false;
      return;
    }
    // After the last message, whatever is left in the attachment queue is worked off before the
    // folder and the rescan are closed.
    if (AttachmentQueueStep()) return;
    EndFolder();
    EndRescan();
  }

  static constexpr const char* kFolder = "Thunderbird\\default\\Inbox";

 private:
  // A DuplicateCount of 0 adds nothing to the hashed text, while 1 adds "#1" and 2 adds "#2". Two
  // copies with equal headers and read state would otherwise hash to the same uid. The body takes
  // no part in the hash.
  static uint32_t Uid(TEmailMessage& m) {
    std::string headers;
    for (const std::string& h : m.Mime->HeaderLines) headers += h + "\r\n";
    return StrCrc32(headers + m.ReadState + (m.DuplicateCount ? "#" + std::to_string(m.DuplicateCount) : ""));
  }

  std::vector<std::string> messages_;
  // Holds the message at index next_ between calls; its contents count only while prepared_ is
  // true.
  TEmailMessage message_;
  size_t next_ = 0;
  bool begun_ = false, prepared_ = false;
  TEmailDecision decision_ = TEmailDecision::kNew;
};

class MailIndexTest : public ScannerEngineFixture {
 protected:
  std::string ReadLog(const std::string& name) { return ReadDataFile(DataFolder(), name); }
  std::vector<int> Find(TDatabase& db, const std::string& word, int field) { return FindWord(db, word, field); }
  // Runs the mail scan of `source` on the real scanner thread, with text
  // extraction by the real process, until it is complete and every word of
  // `wanted` is found in the attachments' content (or two minutes passed).
  // Answers whether the scan completed. With `again`, once it did: `again`
  // runs (it may change the source) and a second scan is asked for, until
  // the condition `again` answers holds.
  bool RunMailScan(TDatabase& db, const std::vector<std::string>& wanted, int source = 4,
                   const std::function<std::function<bool()>()>& again = {}) {
    // The access object and the client live on this stack frame while global hooks point at them,
    // so both hooks must be cleared before the function returns.
    TTextAccess access;
    access.ProgramPath = ProgramFolder() + "/textExtractor";
    access.DatabaseFromId = TextAccessDatabaseFromId;
    InstallTextAccess(&access);
    TTextAccessFileClient client(access);
    SetFileTextClient(&client);
    InstallMailSeams();
    {
      auto c = GetScannerVarConduit(true);
      // The .txt entry matches readme.txt, the member of the zip attachment; the other two match
      // the PDF and the .docx.
      const std::vector<std::string> ext = {".pdf", ".docx", ".txt"};
      c->SetExtensions(&ext);
      c->SetMaxContentIndexSize(10 * 1024 * 1024);
    }
    StartWorkerThreads(60000);
    // The command is set on a copy of the scan state, so it takes effect through WriteScanState at
    // the end. The lambda is used again for the second scan.
    auto scan = [source] {
      auto c = GetScannerVarConduit(true);
      auto e = c->CopyScanState(ALL_DB, source);
      e->SetCommand(1);
      e->SetInitiatedByUser(true);
      c->WriteScanState(*e);
    };
    scan();
    SignalUIReady();
    // Takes the conduit anew on each call, so every poll sees the current state and the conduit is
    // not held between polls.
    auto state = [source] { return GetScannerVarConduit(false)->CopyScanState(ALL_DB, source)->State(); };
    // An empty `wanted` list counts as found, which leaves the scan state as the sole condition.
    auto all_found = [&] {
      for (const std::string& w : wanted)
        if (Find(db, w, mailfield::kContent).empty()) return false;
      return true;
    };
    // One deadline covers both scans: if the first takes 90 seconds, 30 are left for the second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Polls every 20 ms and brings the scanner's results over to this thread on each turn. `done`
    // is asked once more after the loop, so a condition that comes true right at the deadline
    // still counts; it must therefore be harmless to call repeatedly.
    auto wait = [&](const std::function<bool()>& done) {
      while (std::chrono::steady_clock::now() < deadline && !done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SyncScannerToUI();
      }
      return done();
    };
    bool complete = wait([&] { return state() == kStateComplete && all_found(); });
    if (complete && again) {
      // `again` runs once, with the worker threads still up, and must change the source before the
      // second scan is asked for. The wait then tests just the condition it handed back, because
      // the state could still read complete from the first scan.
      const std::function<bool()> done = again();
      scan();
      complete = wait(done);
    }
    // The threads stop first, since they may be using the client and the access object until then.
    // A timeout also comes through here, so the hooks are cleared either way.
    StopWorkerThreads();
    SetFileTextClient(nullptr);
    InstallTextAccess(nullptr);
    return complete;
  }
  std::vector<int> FindEmails(TDatabase& db, const std::string& word, int field) {
    return FindEmailsByWord(db, word, field);
  }
};

TEST_F(MailIndexTest, MessagesAndTheirAttachmentsAreFoundAndRemovedTogether) {
  auto db = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", DataFolder());
  const std::string plain =
      "From: Yolanda Yak <yolanda@herd.example>\nTo: zed@example.com\nSubject: Plain echidna note\n"
      "Date: Fri, 16 Jan 2004 09:00:00 +0000\n\nJust a wombatline of text.\n";
  // The same message twice in one folder: both are indexed.
  ConnectorSeams().CreateNetscapeEmailScanner = [&] {
    new ScriptedMailScanner({MessageWithAttachments(), plain, plain});
  };
  const bool complete = RunMailScan(*db, {"docxquokka", "pdfwallaby", "zipnumbat"});

  ASSERT_TRUE(complete) << ReadLog("usage.log") << ReadLog("emailscan.log") << ReadLog("crash.log");
  const auto subject = FindEmails(*db, "kangaroo", mailfield::kSubjectAll);
  // An assertion that ends the test, because the next line reads subject[0].
  ASSERT_EQ(subject.size(), 1u);
  const int message = subject[0];
  // Comparing whole result lists checks two things at once: the word leads to this message, and to
  // no other item.
  EXPECT_EQ(Find(*db, "platypusbody", mailfield::kBody), subject);
  EXPECT_EQ(FindEmails(*db, "wombat", mailfield::kFrom), subject);
  EXPECT_EQ(FindEmails(*db, "wanda", mailfield::kFrom), subject);
  EXPECT_EQ(FindEmails(*db, "burrow", mailfield::kFrom), subject);
  // Names are listed in the order of the message's parts. The archive appears under its own name,
  // not that of its member.
  EXPECT_EQ(db->GetFieldString(mailfield::kAttachments, message), "figures.pdf,notes.docx,bundle.zip");
  EXPECT_EQ(db->GetFieldString(mailfield::kSrc, message), "Mozilla Email");

  const auto pdf = Find(*db, "pdfwallaby", mailfield::kContent);
  const auto docx = Find(*db, "docxquokka", mailfield::kContent);
  ASSERT_EQ(pdf.size(), 1u);
  ASSERT_EQ(docx.size(), 1u);
  EXPECT_EQ(db->GetFieldString(mailfield::kName, pdf[0]), "figures.pdf");
  EXPECT_EQ(db->GetFieldString(mailfield::kType, docx[0]).substr(0, 6), "File (");
  // The link to the message is kept in two forms, the parent's uid stored as a field and the item
  // relation, and both must agree.
  for (int child : {pdf[0], docx[0]}) {
    EXPECT_EQ(db->GetFieldString(mailfield::kParentUid, child), db->GetFieldString(mailfield::kUid, message));
    EXPECT_EQ(GetParentItem(child), message);
  }
  // A zip attachment's member is a child of the message too, with its text.
  const auto member = Find(*db, "zipnumbat", mailfield::kContent);
  ASSERT_EQ(member.size(), 1u);
  EXPECT_EQ(db->GetFieldString(mailfield::kName, member[0]), "readme.txt");
  EXPECT_EQ(GetParentItem(member[0]), message);
  // Four children: figures.pdf, notes.docx, bundle.zip and the readme.txt inside the archive.
  EXPECT_EQ(GetChildItems(message).size(), 4u);
  EXPECT_EQ(Find(*db, "echidna", mailfield::kSubjectAll).size(), 2u) << "a duplicate is indexed too";
  EXPECT_EQ(AttachmentQueueLength(), 0u);

  {
    // The worker threads have stopped by now, so this thread takes the scanner's role for the
    // removal and gives it up at the end of the block.
    ScopedThreadRole scanner(ThreadRole::Scanner);
    RemoveEmailFromIndex(message);
  }
  // Find is used here rather than FindEmails, so a leftover child item carrying the subject would
  // show up too.
  EXPECT_TRUE(Find(*db, "kangaroo", mailfield::kSubjectAll).empty()) << "the message and its attachments";
  EXPECT_TRUE(Find(*db, "pdfwallaby", mailfield::kContent).empty());
  EXPECT_TRUE(Find(*db, "docxquokka", mailfield::kContent).empty());
  EXPECT_TRUE(Find(*db, "zipnumbat", mailfield::kContent).empty());
  EXPECT_EQ(Find(*db, "echidna", mailfield::kSubjectAll).size(), 2u);
}

// The Thunderbird connector itself over a profile laid out as the client
// keeps it: the attachments' text, read by the extraction process from the
// mail file, finds them, and they are children of their message.
TEST_F(MailIndexTest, ThunderbirdAttachmentsAreFoundByTheirText) {
  const fs::path prof = sandbox_.Home() / ".thunderbird/p1.default";
  const fs::path local = prof / "Mail/Local Folders";
  fs::create_directories(local);
  // With IsRelative=1 the path is resolved against the folder of profiles.ini. The unnamed stream
  // closes at the end of the statement, so the file is complete on disk before the scan starts;
  // the same holds for the files written below.
  std::ofstream(sandbox_.Home() / ".thunderbird/profiles.ini")
      << "[Profile0]\nName=default\nIsRelative=1\nPath=p1.default\nDefault=1\n";
  std::ofstream(prof / "prefs.js") << "user_pref(\"mail.server.server1.directory\", \"" << local.string()
                                   << "\");\nuser_pref(\"mail.server.server1.name\", \"Local Folders\");\n"
                                      "user_pref(\"mail.server.server1.type\", \"none\");\n";
  std::ofstream(local / "Inbox", std::ios::binary)
      << "From - Thu Jan 15 10:00:00 2004\nX-Mozilla-Status: 0001\n" << MessageWithAttachments() << "\n";
  // The .msf file holds a single byte, so the subject and attachments found later must come from
  // Inbox itself.
  std::ofstream(local / "Inbox.msf") << "x";
  auto db = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", DataFolder());
  ConnectorSeams().CreateNetscapeEmailScanner = CreateNetscapeEmailScanner;
  ASSERT_TRUE(RunMailScan(*db, {"docxquokka", "pdfwallaby"})) << ReadLog("usage.log") << ReadLog("emailscan.log");
  const auto message = FindEmails(*db, "kangaroo", mailfield::kSubjectAll);
  ASSERT_EQ(message.size(), 1u) << ReadLog("emailscan.log");
  // The first part is the server name set in prefs.js, the second the name of the mail file.
  EXPECT_EQ(db->GetFieldString(mailfield::kFolderPath, message[0]), "Local Folders\\Inbox");
  for (const char* word : {"docxquokka", "pdfwallaby"}) {
    const auto found = Find(*db, word, mailfield::kContent);
    ASSERT_EQ(found.size(), 1u) << word;
    EXPECT_EQ(GetParentItem(found[0]), message[0]) << word;
  }
}

// A message appended to a Thunderbird folder while the program runs is found
// without any scan request: the scanner watches the profile's mail folders
// and reads the folders whose files changed. So is one in a folder made
// after the first scan.
TEST_F(MailIndexTest, MailAppendedWhileRunningIsFoundWithoutAScanRequest) {
  const fs::path prof = sandbox_.Home() / ".thunderbird/p1.default";
  const fs::path local = prof / "Mail/Local Folders";
  // Thunderbird keeps the subfolders of Inbox in Inbox.sbd, so the file Work below is a folder
  // nested in Inbox.
  fs::create_directories(local / "Inbox.sbd");
  std::ofstream(sandbox_.Home() / ".thunderbird/profiles.ini")
      << "[Profile0]\nName=default\nIsRelative=1\nPath=p1.default\n";
  std::ofstream(prof / "prefs.js") << "user_pref(\"mail.server.server1.directory\", \"" << local.string()
                                   << "\");\nuser_pref(\"mail.server.server1.type\", \"none\");\n";
  // Each message opens with the mbox "From " line and ends with an empty line, so another one can
  // be appended directly behind it and still be recognised as separate.
  auto message = [](const std::string& subject) {
    return "From - Thu Jan 15 10:00:00 2004\nX-Mozilla-Status: 0001\nFrom: a@example.org\nSubject: " + subject +
           "\nDate: Thu, 15 Jan 2004 10:00:00 +0000\n\nbody\n\n";
  };
  std::ofstream(local / "Inbox", std::ios::binary) << message("first gannet");
  std::ofstream(local / "Inbox.sbd/Work", std::ios::binary) << message("second gannet");
  auto db = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", DataFolder());
  ConnectorSeams().CreateNetscapeEmailScanner = CreateNetscapeEmailScanner;
  InstallMailSeams();
  StartWorkerThreads(60000);
  {
    // The one scan request of this test; everything found after the first wait has to come from
    // the scanner noticing changed files.
    auto c = GetScannerVarConduit(true);
    auto e = c->CopyScanState(ALL_DB, 4);
    e->SetCommand(1);
    c->WriteScanState(*e);
  }
  SignalUIReady();
  // `count` is the exact total expected, not an increase: more hits than that also run into the 60
  // second limit. Requiring the complete state in the same turn makes each change settle before
  // the test makes the next one.
  auto wait_for = [&](const std::string& word, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      SyncScannerToUI();
      if (FindEmails(*db, word, mailfield::kSubjectAll).size() == count &&
          GetScannerVarConduit(false)->CopyScanState(ALL_DB, 4)->State() == kStateComplete)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  // One hit from Inbox and one from its subfolder Work.
  EXPECT_TRUE(wait_for("gannet", 2)) << ReadLog("emailscan.log");
  std::ofstream(local / "Inbox", std::ios::binary | std::ios::app) << message("appended puffin");
  EXPECT_TRUE(wait_for("puffin", 1)) << ReadLog("emailscan.log");
  std::ofstream(local / "Inbox.sbd/Work", std::ios::binary | std::ios::app) << message("second puffin");
  EXPECT_TRUE(wait_for("puffin", 2)) << ReadLog("emailscan.log");
  // A file that did not exist at the first scan, so watching the known files alone would not find
  // it. The total rises from 2 to 3.
  std::ofstream(local / "Later", std::ios::binary) << message("new folder puffin");
  EXPECT_TRUE(wait_for("puffin", 3)) << ReadLog("emailscan.log");
  StopWorkerThreads();
  // Of all the subjects just "new folder puffin" has the word "folder". These prefs set no server
  // name, and the path starts with "mail" instead. Using at(0) makes an empty result fail the test
  // rather than read past the end.
  EXPECT_EQ(db->GetFieldString(mailfield::kFolderPath, FindEmails(*db, "folder", mailfield::kSubjectAll).at(0)),
            "mail\\Later");
}

// The Outlook Express connector over a store folder of .dbx files: its
// messages are found by subject, body, sender and the attachments' text
// (read by the extraction process); at the next scan the folder that
// changed is read again and the other is not.
TEST_F(MailIndexTest, OutlookExpressStoreIsIndexedWithItsAttachments) {
  using W = j8::testing::TDbxTestWriter;
  const fs::path store = sandbox_.Root() / "OE Store";
  fs::create_directories(store);
  // Puts a carriage return before each newline, so "a\nb" becomes "a\r\nb". A carriage return
  // already present is kept.
  auto crlf = [](std::string s) {
    std::string out;
    for (char c : s) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  };
  // The subject is given twice, in the raw headers and as a field of the stored record, so callers
  // must pass the same text in both.
  auto msg = [&](const std::string& raw, const std::string& subject) {
    W::Message m;
    m.raw = crlf(raw);
    m.subject = subject;
    m.sender_name = "Wanda Wombat";
    m.message_id = "<" + subject + "@burrow.example>";
    // This is 15 January 2004, 10:00:00 UTC, the same moment as the Date header of
    // MessageWithAttachments.
    m.received = j8::testing::FileTimeOfUnix(1074160800);
    m.per_block = 500;
    return m;
  };
  const std::string calm = "From: Yolanda Yak <yolanda@herd.example>\nSubject: Calm echidna\n\nquiet\n";
  W::Save((store / "Folders.dbx").string(),
          W::FoldersFile({{1, 0, "Inbox", "Inbox.dbx"}, {2, 0, "Archive", "Archive.dbx"}}));
  W::Save((store / "Inbox.dbx").string(), W::FolderFile({msg(MessageWithAttachments(), "Quarterly kangaroo figures")}));
  W::Save((store / "Archive.dbx").string(), W::FolderFile({msg(calm, "Calm echidna")}));
  SetOEStoreRoot(store.string());
  auto db = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", DataFolder());
  ConnectorSeams().CreateOEEmailScanner = CreateOEEmailScanner;
  // Then one more message in the archive: only that folder is read again.
  const std::string log_path = DataFolder() + "/emailscan.log";
  // Runs between the two scans. The archive is written anew with its old message still in it, so
  // the second scan meets one known and one new message.
  auto again = [&]() -> std::function<bool()> {
    W::Save((store / "Archive.dbx").string(),
            W::FolderFile({msg(calm, "Calm echidna"),
                           msg("From: Zed <zed@example.com>\nSubject: Late numbat\n\nlate\n", "Late numbat")}));
    struct stat st {};
    ::stat((store / "Archive.dbx").c_str(), &st);
    // Moves the modification time ahead, so the rewrite looks newer even to a comparison in whole
    // seconds: a file written at 100.7 is stamped 105.0. Without this, both saves could fall into
    // the same second and the change go unnoticed.
    const struct timespec times[2] = {{st.st_atim.tv_sec, 0}, {st.st_mtim.tv_sec + 5, 0}};
    ::utimensat(AT_FDCWD, (store / "Archive.dbx").c_str(), times, 0);
    // Moving the first scan's log away leaves the new one with lines from the second scan only,
    // which the checks on "Archive" and "Inbox" at the end depend on.
    fs::rename(log_path, log_path + ".first");
    // Captures just the fixture and none of the locals of `again`, so it stays valid when polled
    // after `again` has returned.
    return [this] { return ReadLog("emailscan.log").find("Done Incrementally Scanning OE") != std::string::npos; };
  };
  ASSERT_TRUE(RunMailScan(*db, {"docxquokka", "pdfwallaby", "zipnumbat"}, 2, again))
      << ReadLog("usage.log") << ReadLog("emailscan.log.first") << ReadLog("emailscan.log");
  const auto message = FindEmails(*db, "kangaroo", mailfield::kSubjectAll);
  ASSERT_EQ(message.size(), 1u) << ReadLog("emailscan.log.first");
  EXPECT_EQ(db->GetFieldString(mailfield::kSrc, message[0]), "OE Email");
  EXPECT_EQ(db->GetFieldString(mailfield::kFolderPath, message[0]), "Inbox");
  EXPECT_EQ(Find(*db, "platypusbody", mailfield::kBody), message);
  EXPECT_EQ(FindEmails(*db, "burrow", mailfield::kFrom), message);
  for (const char* word : {"docxquokka", "pdfwallaby", "zipnumbat"}) {
    const auto found = Find(*db, word, mailfield::kContent);
    ASSERT_EQ(found.size(), 1u) << word;
    EXPECT_EQ(GetParentItem(found[0]), message[0]) << word;
  }
  // The new message is there, and "zipnumbat" does not count as it is another word in another
  // field. The next check shows that reading the archive twice did not index its old message
  // twice.
  EXPECT_EQ(FindEmails(*db, "numbat", mailfield::kSubjectAll).size(), 1u) << ReadLog("emailscan.log");
  EXPECT_EQ(FindEmails(*db, "echidna", mailfield::kSubjectAll).size(), 1u);
  const std::string log = ReadLog("emailscan.log");
  EXPECT_NE(log.find("Scanning \"Archive\""), std::string::npos) << log;
  // Inbox did not change between the scans, so its name must be missing from the second log,
  // although its message is still found above.
  EXPECT_EQ(log.find("Scanning \"Inbox\""), std::string::npos) << log;
  SetOEStoreRoot("");
}

}  // namespace
}  // namespace j8::test
