// The real scanner thread with the real engine: a scripted scanner's slices
// add items under the write token, the UI side finds them after the scan
// completed and the index was flushed, and a clean stop leaves every scanner
// stopped and the database's side files written.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "index/all_db.h"
#include "scan/conduit.h"
#include "scan/connector_seams.h"
#include "scan/progress_scanner.h"
#include "scan/scanner_database_adapter.h"
#include "scan/scanner_engine_fixture.h"
#include "scan/scanner_host_services.h"
#include "scan/scanner_manager.h"
#include "scan/scanner_thread.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"

namespace j8::test {
namespace {
namespace fs = std::filesystem;

class FileLikeItem : public TIndexItem {
 public:
  std::string name;
  void GetFieldTextForStorage(int field, std::string& text) override {
    text = field == 0 ? "Files" : field == 2 ? name : field == 1 ? "File" : "";
  }
  bool IsDifferentFieldTextForIndexing(int) override { return false; }
  void GetFieldTextForIndexing(int, std::string& text) override { text.clear(); }
};

// Adds one item per slice, then completes.
class ScriptedFileScanner : public TProgressScanner {
 public:
  explicit ScriptedFileScanner(std::atomic<int>& stopped)
      : TProgressScanner(ALL_DB, kFilesSource, 0, "Files", "Files", "Files"), stopped_(stopped) {}
  void OnScanIdle(bool&) override {
    auto* db = dynamic_cast<TAllDatabase*>(DatabaseFromId(ALL_DB));
    if (added_ == 3) {
      db->LoadFolderProps();
      db->GetFolderProps("Files", "/home/u").ItemCount = 3;
      Complete();
      return;
    }
    plat::ComPtr<IJ8OneUse> token;
    if (!db->CanModifyIndex(token)) return;
    FileLikeItem item;
    item.name = "alpha" + std::to_string(added_) + ".txt";
    if (db->AddToIndex(token.Get(), item, false) == iarKeptAll) ++added_;
  }
  void OnScanStop() override {
    if (GetState().GetState() == kStateStopped) ++stopped_;
  }

 private:
  std::atomic<int>& stopped_;
  int added_ = 0;
};

using ScannerEngineTest = ScannerEngineFixture;

TEST_F(ScannerEngineTest, ScanFlushSearchAndCleanStop) {
  auto db = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", DataFolder());
  std::atomic<int> stopped{0};
  ConnectorSeams().CreateFileScanner = [&] { new ScriptedFileScanner(stopped); };

  StartWorkerThreads(60000);
  {
    auto c = GetScannerVarConduit(true);
    auto e = c->CopyScanState(ALL_DB, kFilesSource);
    e->SetCommand(1);
    e->SetInitiatedByUser(true);
    c->WriteScanState(*e);
  }
  SignalUIReady();

  auto found = [&] {
    DBAccessLockHold hold;
    auto r = db->FindItems(ftContainsPrefix, "alpha", 2);
    return r ? r->GetItemList(nullptr)->Count() : -1;
  };
  // The state turns complete before the scanner thread writes the marker and
  // reports the initial count, so the wait covers all three.
  const std::string marker = DataFolder() + "/allFiles-fullscancomplete.dat";
  uint8_t state = 0;
  for (int i = 0; i < 4000 && !(state == kStateComplete && found() == 3 && fs::exists(marker)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SyncScannerToUI();
    state = GetScannerVarConduit(false)->CopyScanState(ALL_DB, kFilesSource)->State();
  }
  EXPECT_EQ(state, kStateComplete);
  EXPECT_EQ(found(), 3);
  EXPECT_TRUE(fs::exists(marker));
  SyncScannerToUI();  // carries the initial count, reported just before the marker was written

  StopWorkerThreads();
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(TScannerManager::Get(), nullptr);
  SyncScannerToUI();
  EXPECT_EQ(AppSettings->ReadInteger("General", "InitiallyIndexedFiles", 0), 3);

  ReleaseEngine();  // the engine shuts down and unloads the database: side files are written
  db.reset();
  EXPECT_TRUE(fs::exists(DataFolder() + "/allfprop-obj.dat"));
  EXPECT_EQ(fs::file_size(DataFolder() + "/allfprop-obj.dat"), 16u);
}

}  // namespace
}  // namespace j8::test
