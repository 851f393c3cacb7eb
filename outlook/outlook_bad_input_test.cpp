// Data files that are damaged or are no data files at all, listed beside a
// good one: each gets its line in the log, the scan ends, and the good
// store is still read. The damaged copies are made from the real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "index/all_db.h"
#include "mail/email_message.h"
#include "mail/mail_seams.h"
#include "mail/mail_test_support.h"
#include "outlook/outlook_email.h"
#include "outlook/outlook_pim.h"
#include "outlook/pst_files.h"
#include "platform/mapi/fake_store.h"
#include "scan/conduit.h"
#include "scan/scanner_engine_fixture.h"
#include "scan/scanner_thread.h"
#include "testing/shared_data.h"

namespace j8::test {
namespace {

namespace fs = std::filesystem;
using namespace mapi;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class OutlookBadInputTest : public ScannerEngineFixture {
 protected:
  void TearDown() override {
    SetPstFilesSnapshot({});
    SetPstSessionFactoryForTesting(nullptr);
    ScannerEngineFixture::TearDown();
  }
};

TEST_F(OutlookBadInputTest, EveryBadStoreIsLoggedAndTheGoodOneIsStillRead) {
  const fs::path dir = sandbox_.Home() / "pst";
  fs::create_directories(dir);
  const std::string good = ReadBytes(SharedDataFile("pst/testPST.pst"));
  std::vector<std::string> list;
  auto add = [&](const fs::path& p) {
    list.push_back(p.string());
    return p.string();
  };
  // Damaged copies of the real file: cut short, and bytes flipped.
  WriteBytes(add(dir / "truncated-header.pst"), good.substr(0, 300));
  WriteBytes(add(dir / "truncated-half.pst"), good.substr(0, good.size() / 2));
  for (int seed = 1; seed <= 6; ++seed) {
    std::string b = good;
    std::mt19937 rng(static_cast<unsigned>(seed));
    for (int k = 0; k < 50 * seed; ++k) b[rng() % b.size()] ^= static_cast<char>(1 << (rng() % 8));
    WriteBytes(add(dir / ("flipped" + std::to_string(seed) + ".pst")), b);
  }
  WriteBytes(add(dir / "not-a-store.pst"), std::string(4096, 'x'));
  WriteBytes(add(dir / "empty.pst"), "");
  fs::create_directories(add(dir / "folder.pst"));
  const std::string fifo = add(dir / "fifo.pst");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string outside = add(SharedDataFile("pst/testPST.pst"));  // outside the home
  // An offline store's copy under its own name is read like a .pst.
  const std::string ost = add(dir / "offline.ost");
  WriteBytes(ost, ReadBytes(SharedDataFile("pst/dist-list.pst")));
  // A store whose folder tree loops back to its top.
  TFakeStore fake("Looping");
  auto top = fake.AddFolder(nullptr, "Top", "");
  auto inbox = fake.AddFolder(top, "Inbox", "IPF.Note");
  inbox->Folders.push_back(top);
  fake.AddMessage(inbox, "IPM.Note", "Loop survivor wallaby", 100);
  const std::string loop = add(dir / "loop.pst");
  WriteBytes(loop, "stand-in");
  SetPstSessionFactoryForTesting([&](const std::string& p) { return p == loop ? fake.Session(p) : nullptr; });
  SetPstFilesSnapshot(list);

  auto db = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", DataFolder());
  InstallMailSeams();
  ConnectorSeams().CreateOutlookEmailScanner = CreateOutlookEmailScanner;
  ConnectorSeams().CreateOutlookContactsScanner = CreateOutlookContactsScanner;
  StartWorkerThreads(60000);
  for (int source : {1, 6}) {
    auto c = GetScannerVarConduit(true);
    auto e = c->CopyScanState(ALL_DB, source);
    e->SetCommand(1);
    c->WriteScanState(*e);
  }
  SignalUIReady();
  auto log = [&](const char* name) { return ReadDataFile(DataFolder(), name); };
  auto done = [&] {
    return log("emailscan.log").find("Done Incrementally Scanning Outlook") != std::string::npos &&
           log("contactscan.log").find("Done Incrementally Scanning Outlook") != std::string::npos;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline && !done()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SyncScannerToUI();
  }
  StopWorkerThreads();
  ASSERT_TRUE(done()) << log("emailscan.log");
  const std::string mail = log("emailscan.log");
  for (const char* name : {"truncated-header.pst", "not-a-store.pst", "empty.pst", "folder.pst", "fifo.pst"})
    EXPECT_NE(mail.find("Cannot read PST file " + (dir / name).string() + ": "), std::string::npos) << name;
  EXPECT_NE(mail.find("Cannot read PST file " + outside + ": outside the home folder"), std::string::npos);
  EXPECT_NE(mail.find("folder met twice (Top) ERRORCODE: MAPI_E_FOLDER_CYCLE"), std::string::npos) << mail;
  // The good stores are read all the same.
  EXPECT_FALSE(FindEmailsByWord(*db, "wallaby", mailfield::kSubjectAll).empty());
  EXPECT_FALSE(FindWord(*db, "contact name", 2).empty()) << log("contactscan.log");
  inbox->Folders.clear();  // the fake's loop holds its nodes
}

}  // namespace
}  // namespace j8::test
