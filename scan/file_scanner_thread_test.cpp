// The file scanner as the program runs it: created by the scanner thread,
// driven by the scheduler, fed by its change monitors between passes, with
// the program's scanner host and the real engine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "index/all_db.h"
#include "scan/conduit.h"
#include "scan/connector_seams.h"
#include "scan/file_record.h"
#include "scan/file_scanner.h"
#include "scan/scanner_database_adapter.h"
#include "scan/scanner_engine_fixture.h"
#include "scan/scanner_host_services.h"
#include "scan/scanner_thread.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"

namespace j8::test {
namespace {

namespace fs = std::filesystem;

class FileScannerThreadTest : public ScannerEngineFixture {
 protected:
  void SetUp() override {
    ScannerEngineFixture::SetUp();
    InstallFileScannerSeams();
    tree_ = (sandbox_.Root() / "tree").string();
    fs::create_directories(tree_);
    const std::string t = tree_;
    ConnectorSeams().CreateFileScanner = [t] {
      TFileScanEnv env;
      env.Mounts = [t] { return TMountTable::Parse("36 35 98:0 / " + t + " rw - ext4 /dev/sda1 rw\n"); };
      CreateFileScanner(env);
    };
    TFileScanner::SetDesktopWindowPresent(true);
    auto c = GetScannerVarConduit(true);  // the tree is the person's folder
    c->CreateFolderRules();
    c->AddFolderRules({{tree_ + "/", frkContent}});
  }
  void TearDown() override {
    StopWorkerThreads();
    TFileScanner::SetDesktopWindowPresent(false);
    SetFolderRulesChangedHandler(nullptr);
    ScannerEngineFixture::TearDown();
  }
  void StartScan() {
    auto c = GetScannerVarConduit(true);
    auto e = c->CopyScanState(ALL_DB, kFilesSource);
    e->SetCommand(1);
    e->SetInitiatedByUser(true);
    c->WriteScanState(*e);
  }
  // Waits (a guard, not a measurement) until `ready` holds.
  bool Await(const std::function<bool()>& ready) {
    for (int i = 0; i < 3000; ++i) {
      SyncScannerToUI();
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  uint8_t State() { return GetScannerVarConduit(false)->CopyScanState(ALL_DB, kFilesSource)->State(); }
  int Hits(TDatabase& db, const std::string& word) {
    DBAccessLockHold hold;
    auto r = db.FindItems(ftContainsPrefix, word, 2);
    auto list = r ? r->GetItemList(nullptr) : nullptr;
    return list ? list->Count() : -1;
  }

  std::string tree_;
};

TEST_F(FileScannerThreadTest, ScansAndFollowsChangesOnTheScannerThread) {
  auto db = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", DataFolder());
  std::ofstream(tree_ + "/alpha-one.txt") << "1";
  fs::create_directories(tree_ + "/sub");
  std::ofstream(tree_ + "/sub/alpha-two.txt") << "2";

  StartWorkerThreads(60000);
  StartScan();
  SignalUIReady();
  // The marker is written just after the state turns complete.
  const std::string marker = DataFolder() + "/allFiles-fullscancomplete.dat";
  ASSERT_TRUE(
      Await([&] { return State() == kStateComplete && Hits(*db, "alpha") == 2 && fs::exists(marker); }));

  // A new file while the scanner waits: its change notice reaches the
  // change list, and a following scan (a changes scan) indexes it.
  std::ofstream(tree_ + "/sub/alpha-three.txt") << "3";
  EXPECT_TRUE(Await([&] {
    const bool complete = State() == kStateComplete;
    const int hits = complete ? Hits(*db, "alpha") : -1;
    if (complete && hits < 3) StartScan();
    return hits == 3;
  }));
  StopWorkerThreads();
  db.reset();
}

}  // namespace
}  // namespace j8::test
