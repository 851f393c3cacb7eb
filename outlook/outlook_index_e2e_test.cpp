// The Outlook connector through the whole core: the real data files (copied
// into the sandbox home) are read through libpff on the real scanner thread
// into the real engine, with the attachments' text from the real extraction
// process. The French store's seven messages are found by subject, body,
// sender and recipients, in their French folder; the attached message and
// its .docx are child items of their message; an unchanged store is not read
// again, a changed one is walked again without adding anything twice.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "index/all_db.h"
#include "mail/attachments.h"
#include "mail/email_message.h"
#include "mail/email_preview.h"
#include "mail/mail_seams.h"
#include "mail/mail_test_support.h"
#include "outlook/outlook_connectors.h"
#include "outlook/outlook_email.h"
#include "outlook/pst_files.h"
#include "outlook/pst_options.h"
#include "scan/conduit.h"
#include "scan/folder_selection.h"
#include "scan/file_text_client.h"
#include "scan/scanner_engine_fixture.h"
#include "scan/scanner_thread.h"
#include "scan/text_access.h"
#include "scan/text_access_database.h"
#include "testing/shared_data.h"

namespace j8::test {
namespace {

namespace fs = std::filesystem;

class OutlookIndexTest : public ScannerEngineFixture {
 protected:
  std::string ReadLog(const std::string& name) { return ReadDataFile(DataFolder(), name); }
  std::vector<int> Find(TDatabase& db, const std::string& word, int field) { return FindWord(db, word, field); }
  std::vector<int> FindEmails(TDatabase& db, const std::string& word, int field) {
    return FindEmailsByWord(db, word, field);
  }
  std::string CopyStore(const std::string& name) {
    const fs::path dir = sandbox_.Home() / "Documents";
    fs::create_directories(dir);
    const fs::path to = dir / name;
    fs::copy_file(SharedDataFile("pst/" + name), to, fs::copy_options::overwrite_existing);
    return to.string();
  }
  size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
  // The scanner thread with the real extraction process; Scan asks for one
  // scan of the Outlook mail and waits until it is done and every word of
  // `wanted` is found in attachment content.
  void StartThreads() {
    access_.ProgramPath = ProgramFolder() + "/textExtractor";
    access_.DatabaseFromId = TextAccessDatabaseFromId;
    InstallTextAccess(&access_);
    client_ = std::make_unique<TTextAccessFileClient>(access_);
    SetFileTextClient(client_.get());
    InstallMailSeams();
    ConnectorSeams().CreateOutlookEmailScanner = CreateOutlookEmailScanner;
    {
      auto c = GetScannerVarConduit(true);
      const std::vector<std::string> ext = {".docx", ".htm", ".txt"};
      c->SetExtensions(&ext);
      c->SetMaxContentIndexSize(10 * 1024 * 1024);
    }
    StartWorkerThreads(60000);
    SignalUIReady();
  }
  bool Scan(TDatabase& db, const std::vector<std::string>& wanted) {
    const size_t before = Count(ReadLog("emailscan.log"), "Done Incrementally Scanning Outlook");
    {
      auto c = GetScannerVarConduit(true);
      auto e = c->CopyScanState(ALL_DB, 1);
      e->SetCommand(1);
      e->SetInitiatedByUser(true);
      c->WriteScanState(*e);
    }
    auto done = [&] { return Count(ReadLog("emailscan.log"), "Done Incrementally Scanning Outlook") > before; };
    auto all_found = [&] {
      for (const std::string& w : wanted)
        if (Find(db, w, mailfield::kContent).empty()) return false;
      return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline && !(done() && all_found())) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      SyncScannerToUI();
    }
    return done() && all_found();
  }
  void StopThreads() {
    StopWorkerThreads();
    SetFileTextClient(nullptr);
    InstallTextAccess(nullptr);
    client_.reset();
  }
  TTextAccess access_;
  std::unique_ptr<TTextAccessFileClient> client_;
  void TearDown() override {
    SetPstFilesSnapshot({});
    ScannerEngineFixture::TearDown();
  }
};

TEST_F(OutlookIndexTest, TheFrenchStoreIsFoundByEveryField) {
  const std::string pst = CopyStore("testPST.pst");
  SavePSTFileList({pst});
  EXPECT_TRUE(IsOutlookInstalled());
  auto db = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", DataFolder());
  StartThreads();
  const bool scanned = Scan(*db, {"docx", "attached"});
  StopThreads();
  ASSERT_TRUE(scanned) << ReadLog("emailscan.log") << ReadLog("usage.log");

  const auto feature = FindEmails(*db, "Feature Generators", mailfield::kSubjectAll);
  EXPECT_EQ(feature.size(), 2u) << ReadLog("emailscan.log");
  const auto tika = FindEmails(*db, "TIKA-1249", mailfield::kSubjectAll);
  ASSERT_EQ(tika.size(), 1u);
  EXPECT_EQ(db->GetFieldString(mailfield::kPrefix, tika[0]) + db->GetFieldString(mailfield::kSubject, tika[0]),
            "[jira] [Resolved] (TIKA-1249) Vcard files detection");
  EXPECT_EQ(db->GetFieldString(mailfield::kSrc, tika[0]), "Outlook Email");
  EXPECT_EQ(db->GetFieldString(mailfield::kClient, tika[0]), "Outlook");
  EXPECT_EQ(db->GetFieldString(mailfield::kProfile, tika[0]), pst);
  EXPECT_EQ(FindEmails(*db, "Kottmann", mailfield::kFrom).size(), 1u);
  EXPECT_EQ(FindEmails(*db, "Couchbase", mailfield::kFrom).size(), 1u);
  EXPECT_EQ(FindEmails(*db, "PreviousMapFeatureGenerator", mailfield::kBody).size(), 2u);
  EXPECT_FALSE(FindEmails(*db, "users@opennlp.apache.org", mailfield::kTo).empty());
  EXPECT_EQ(FindEmails(*db, "", -1).size(), 7u);
  EXPECT_EQ(db->GetFieldString(mailfield::kFolderName, tika[0]), "Début du fichier de données Outlook");

  const auto fw = FindEmails(*db, "First email", mailfield::kSubjectAll);
  ASSERT_EQ(fw.size(), 1u);
  EXPECT_EQ(db->GetFieldString(mailfield::kAttachments, fw[0]), "First email.htm, attachment.docx");
  // An exchange sender's SMTP address comes from the message itself.
  EXPECT_NE(db->GetFieldString(mailfield::kFrom, fw[0]).find("Nassif"), std::string::npos);
  const auto docx = Find(*db, "docx", mailfield::kContent);
  const auto inner = Find(*db, "attached", mailfield::kContent);
  ASSERT_FALSE(docx.empty());
  ASSERT_FALSE(inner.empty());
  for (int child : {docx[0], inner[0]}) EXPECT_EQ(GetParentItem(child), fw[0]);
  EXPECT_EQ(GetChildItems(fw[0]).size(), 2u);
  // The preview of each message: its header block and its body.
  for (int m : FindEmails(*db, "", -1)) {
    const std::string page = GetEmailPreviewHtml(m);
    EXPECT_NE(page.find(HtmlEscapeText(db->GetFieldString(mailfield::kSubject, m))), std::string::npos) << m;
  }
  EXPECT_NE(GetEmailPreviewHtml(fw[0]).find("Forwarding mail"), std::string::npos);
}

TEST_F(OutlookIndexTest, AnUnchangedStoreIsNotReadAgainAndAChangedOneAddsNothingTwice) {
  const std::string pst = CopyStore("testPST.pst");
  SavePSTFileList({pst});
  auto db = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", DataFolder());
  StartThreads();
  ASSERT_TRUE(Scan(*db, {"docx"}));
  ASSERT_EQ(FindEmails(*db, "", -1).size(), 7u);
  // The first scan forced a full pass (no full scan ever); the next is
  // incremental.
  ASSERT_TRUE(Scan(*db, {}));
  EXPECT_NE(ReadLog("emailscan.log").find("PST file unchanged since the last scan, not read: " + pst),
            std::string::npos)
      << ReadLog("emailscan.log");
  // Touched: walked again, its folders had nothing new.
  fs::last_write_time(pst, fs::last_write_time(pst) + std::chrono::seconds(5));
  ASSERT_TRUE(Scan(*db, {}));
  StopThreads();
  const std::string log = ReadLog("emailscan.log");
  EXPECT_NE(log.find("had no new items"), std::string::npos) << log;
  EXPECT_EQ(FindEmails(*db, "", -1).size(), 7u);
}

// A file added in the options is read at once, though the mail scanner
// had completed its scan.
TEST_F(OutlookIndexTest, AFileAddedInTheOptionsIsReadAtOnce) {
  auto db = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", DataFolder());
  StartThreads();
  ASSERT_TRUE(Scan(*db, {}));
  ASSERT_TRUE(AddPSTFileForScanning(CopyStore("testPST.pst")));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline && FindEmails(*db, "", -1).size() < 7) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SyncScannerToUI();
  }
  StopThreads();
  EXPECT_EQ(FindEmails(*db, "", -1).size(), 7u) << ReadLog("emailscan.log");
}

// The Folder Selection tree of the data files: the profile of each file,
// its top folder and the folders below with their item counts, ticked
// unless the user's last choice excluded them.
TEST_F(OutlookIndexTest, TheFolderSelectionTreeShowsEachDataFile) {
  const std::string pst = CopyStore("testPST.pst");
  SetPstFilesSnapshot({pst});
  // Made and freed as on the scanner thread.
  struct Free {
    void operator()(TOutlookEmailScanner* s) const {
      ScopedThreadRole role(ThreadRole::Scanner);
      delete s;
    }
  };
  std::unique_ptr<TOutlookEmailScanner, Free> scanner;
  {
    ScopedThreadRole role(ThreadRole::Scanner);
    scanner.reset(new TOutlookEmailScanner());
  }
  SyncScannerToUI();  // the window's copy knows the scanner
  // The dialog fills the tree on the window's thread, from its own copy of
  // the user's choice.
  TFolderSelectionList tree;
  scanner->FillFolderSelection(tree);
  EXPECT_TRUE(tree.expanded);
  std::vector<std::string> shape;
  for (const auto& n : tree.nodes) {
    int depth = 0;
    for (int p = n.Parent; p >= 0; p = tree.nodes[static_cast<size_t>(p)].Parent) ++depth;
    shape.push_back(std::to_string(depth) + " " + n.Caption + " " + std::to_string(n.State));
  }
  EXPECT_EQ(shape, (std::vector<std::string>{"0 " + MakePSTProfileName(pst) + " 2",
                                             "1 Début du fichier de données Outlook (7 items) 2",
                                             "2 Éléments supprimés (0 items) 2"}));
  // The top folder unticked: it and what lies below show unticked.
  {
    auto c = GetScannerVarConduit(true);
    auto e = c->CopyScanState(ALL_DB, 1);
    e->SetExcludedFolders(tree.nodes[1].Folder + "\r\n");
    c->WriteScanState(*e);
  }
  TFolderSelectionList again;
  scanner->FillFolderSelection(again);
  ASSERT_EQ(again.nodes.size(), 3u);
  EXPECT_EQ(again.nodes[0].State, 2);
  EXPECT_EQ(again.nodes[1].State, 1);
  EXPECT_EQ(again.nodes[2].State, 1);
}

}  // namespace
}  // namespace j8::test
