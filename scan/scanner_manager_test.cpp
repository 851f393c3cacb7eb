#include "scan/scanner_manager.h"

#include <stdexcept>

#include "base/exception.h"
#include "index/scanner_hooks.h"
#include "scan/scanner_database_adapter.h"
#include "scan/scanner_host_services.h"
#include "scan/scanner_test_support.h"

namespace j8::testing {
namespace {

class SchedulerTest : public ScanFixture {
 protected:
  void SetUp() override {
    ScanFixture::SetUp();
    clock = std::make_unique<FakeClock>();
  }
  void TearDown() override {
    ScanFixture::TearDown();
    clock.reset();
  }
  bool Pass() {
    bool done = true;
    TScannerManager::Get()->RunIdle(done);
    return done;
  }
  std::unique_ptr<FakeClock> clock;
};

TEST_F(SchedulerTest, FirstRunningScannerInConduitOrderGetsEverySlice) {
  TTestScanner& a = AddScanner(ALL_DB, 1);
  TTestScanner& b = AddScanner(ALL_DB, 2);
  a.Start();
  b.Start();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Pass());
  EXPECT_EQ(a.slices, 3);
  EXPECT_EQ(b.slices, 0);
  a.Complete();  // moves behind its siblings
  Pass();
  EXPECT_EQ(b.slices, 1);
}

TEST_F(SchedulerTest, PostponedScannerPassesTheSliceOnUntilTheUserIsIdle) {
  TTestScanner& a = AddScanner(ALL_DB, 11, "Files", "Files");
  TTestScanner& b = AddScanner(ALL_DB, 2);
  a.Start();
  a.Complete();
  a.Start();  // has a full scan: may be postponed
  b.Start();
  a.GetState().SetNotBefore(NowDateTime() + kOneMinute);
  TScannerManager::Get()->MoveSourcesToFront(ALL_DB, 11, 11);
  Pass();
  EXPECT_EQ(a.slices, 0);
  EXPECT_EQ(b.slices, 1);
  EXPECT_TRUE(a.StartSoon);

  // After the hold-off, user input within PostponeWaitTime still postpones.
  EnablePostponement(ALL_DB, 11, 60, 20000);
  clock->Advance(61000);
  host.idle_ms = 5000;
  Pass();
  EXPECT_EQ(a.slices, 0);
  EXPECT_EQ(b.slices, 2);
  EXPECT_TRUE(a.Waiting);
  host.idle_ms = 25000;  // the user left the computer
  Pass();
  EXPECT_EQ(a.slices, 1);
  EXPECT_EQ(b.slices, 2);
}

TEST_F(SchedulerTest, WaitingSliceEndsThePassAndLeavesDone) {
  TTestScanner& a = AddScanner(ALL_DB, 1);
  TTestScanner& b = AddScanner(ALL_DB, 2);
  a.Start();
  b.Start();
  a.slice = [](bool& done) { done = true; };
  EXPECT_TRUE(Pass());
  EXPECT_EQ(b.slices, 0);
}

TEST_F(SchedulerTest, TableTabsShareAPassWithinAHundredMilliseconds) {
  FakeScanDatabase tab1(1000, "1000"), tab2(1001, "1001");
  host.databases[1000] = &tab1;
  host.databases[1001] = &tab2;
  TTestScanner& a = AddScanner(1000, 1);
  TTestScanner& b = AddScanner(1001, 1);
  a.Start();
  b.Start();
  Pass();
  EXPECT_EQ(a.slices, 1);
  EXPECT_EQ(b.slices, 1);
  a.slice = [&](bool&) { clock->Advance(150); };
  Pass();
  EXPECT_EQ(a.slices, 2);
  EXPECT_EQ(b.slices, 1);
}

TEST_F(SchedulerTest, FlushStartsOnlyWhenNoScannerOfTheDatabaseRuns) {
  TTestScanner& a = AddScanner(ALL_DB, 1);
  TTestScanner& b = AddScanner(ALL_DB, 2);
  b.Start();
  b.slice = [](bool& done) { done = true; };
  all_db.want_flush = true;
  all_db.flush_steps = 2;
  Pass();
  EXPECT_EQ(all_db.flushes_started, 0);  // b runs
  b.Pause();
  EXPECT_FALSE(Pass());
  EXPECT_EQ(all_db.flushes_started, 1);
  EXPECT_TRUE(a.Flushing);
  EXPECT_TRUE(b.Flushing);
  b.Start();
  Pass();                  // a flush blocks the pass: no slice
  EXPECT_EQ(b.slices, 1);  // the one slice before the pause
  Pass();
  EXPECT_FALSE(a.Flushing);
  EXPECT_EQ(all_db.flush_steps_run, 2);
}

// A long scan commits its work in bounded steps, so that a crash costs at
// most kCommitEveryItems items or kCommitEveryMillis of work.
TEST_F(SchedulerTest, ALongScanCommitsInBoundedSteps) {
  TTestScanner& a = AddScanner(ALL_DB, 1);
  a.Start();
  a.slice = [&](bool& done) {
    for (int i = 0; i < 1000; ++i) all_db.AddItem({});
    all_db.want_flush = true;  // uncommitted work
    done = false;
  };
  static_assert(kCommitEveryItems == 10000);
  for (int i = 0; i < 100 && all_db.ItemCount() < 25000; ++i) Pass();
  EXPECT_EQ(all_db.flushes_started, 2) << "at 10,000 and 20,000 items";
  EXPECT_EQ(a.GetState().GetState(), kStateScanning);
  // Few items, but time passes.
  a.slice = [&](bool& done) {
    all_db.AddItem({});
    all_db.want_flush = true;
    clock->Advance(1000);
    done = false;
  };
  for (uint64_t i = 0; i < kCommitEveryMillis / 1000; ++i) Pass();
  EXPECT_EQ(all_db.flushes_started, 2);
  Pass();
  EXPECT_EQ(all_db.flushes_started, 3) << "a commit step's time after the last commit";
}

TEST_F(SchedulerTest, BuildAndMergeRequestsRunBeforeScanning) {
  TTestScanner& a = AddScanner(ALL_DB, 1);
  a.Start();
  a.BuildRequest = true;
  all_db.want_build = true;
  all_db.want_merge = true;
  all_db.build_steps = 2;
  Pass();  // build step 1
  EXPECT_TRUE(a.Building);
  Pass();  // build finished, merge starts
  EXPECT_FALSE(a.Building);
  EXPECT_TRUE(a.Merging);
  Pass();  // merge finished
  EXPECT_FALSE(a.Merging);
  EXPECT_EQ(a.slices, 0);
  Pass();
  EXPECT_EQ(a.slices, 1);
}

// A scanning database is asked every half minute whether a merge is due (a
// merge also purges removed items' texts), so merges do not wait for a build.
TEST_F(SchedulerTest, AScanningDatabaseIsAskedForAMergeEveryHalfMinute) {
  TTestScanner& a = AddScanner(ALL_DB, 1);
  a.Start();
  all_db.want_merge = true;
  Pass();
  clock->Advance(29000);
  Pass();
  EXPECT_FALSE(a.Merging);
  EXPECT_EQ(a.slices, 2);
  clock->Advance(1000);
  EXPECT_FALSE(Pass());
  EXPECT_TRUE(a.Merging);
  EXPECT_EQ(a.slices, 2);
  Pass();  // the merge's one step
  EXPECT_FALSE(a.Merging);
  all_db.want_merge = false;
  clock->Advance(30000);
  Pass();
  EXPECT_FALSE(a.Merging);
  EXPECT_EQ(a.slices, 3);
}

// With no scanner of the database scanning (all complete, or paused), the
// half-minute question is asked all the same and the merge runs its steps,
// so removed items' texts do not wait for the next scan.
TEST_F(SchedulerTest, ADatabaseNoScannerScansIsAskedForAMergeToo) {
  TTestScanner& a = AddScanner(ALL_DB, 1);
  TTestScanner& b = AddScanner(ALL_DB, 2);
  a.Start();
  a.Complete();
  b.Start();
  b.Pause();
  all_db.want_merge = true;
  all_db.merge_steps = 2;
  Pass();
  clock->Advance(29000);
  Pass();
  EXPECT_FALSE(a.Merging);
  clock->Advance(1000);
  EXPECT_FALSE(Pass());
  EXPECT_TRUE(a.Merging);
  EXPECT_TRUE(b.Merging);
  all_db.want_merge = false;
  Pass();
  EXPECT_TRUE(a.Merging) << "two steps";
  Pass();
  EXPECT_FALSE(a.Merging);
  EXPECT_FALSE(b.Merging);
  EXPECT_EQ(a.slices + b.slices, 0) << "no scan slice ran";
}

TEST_F(SchedulerTest, FailedSliceIsReportedAndPausesThroughTheDatabase) {
  TTestScanner& a = AddScanner(ALL_DB, 1);
  a.Start();
  a.slice = [](bool&) { throw std::runtime_error("boom"); };
  EXPECT_NO_THROW(Pass());
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.reports[0], "Error during incremental scan (NON CRASH)|boom");
  EXPECT_EQ(all_db.scan_errors, std::vector<bool>{false});

  host.free_bytes = 1 << 20;  // nearly full: counts as out of disk space
  Pass();
  EXPECT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(all_db.scan_errors.back(), true);
}

// A full disk pauses the scanners (as the program's database does on a scan
// error); once space is back they go on by themselves, without a click or a
// restart, and not before.
TEST_F(SchedulerTest, ScannersPausedByAFullDiskResumeWhenSpaceComesBack) {
  TTestScanner& a = AddScanner(ALL_DB, 1);
  a.Start();
  bool fail = true;
  a.slice = [&](bool&) {
    if (fail) throw std::runtime_error("No space left on device");
  };
  all_db.on_scan_error = [&] { TScannerManager::Get()->PauseScannersExcept(ALL_DB, "Error -- click to try again", {3}); };
  host.free_bytes = 1 << 20;
  Pass();
  ASSERT_EQ(all_db.scan_errors, std::vector<bool>{true});
  EXPECT_EQ(a.GetState().GetState(), kStatePaused);
  clock->Advance(60000);
  Pass();
  EXPECT_EQ(a.GetState().GetState(), kStatePaused) << "still full";
  fail = false;
  host.free_bytes = 10ull << 30;
  clock->Advance(29000);
  Pass();
  EXPECT_EQ(a.GetState().GetState(), kStatePaused) << "looked at half a minute apart";
  clock->Advance(1000);
  Pass();
  EXPECT_EQ(a.GetState().GetState(), kStateScanning);
  EXPECT_EQ(host.CountLog("Disk space is available again: indexing resumes"), 1);
  // A pause by the user stays.
  a.Pause();
  clock->Advance(60000);
  Pass();
  EXPECT_EQ(a.GetState().GetState(), kStatePaused);
}

// Adds and commits that a full disk refused do not throw: the engine says
// it lost the work, and the scheduler handles that as a failed slice: the
// work is dropped, the scanners pause, and once space is back each starts
// its scan over (what it did since the last commit is gone).
TEST_F(SchedulerTest, WorkLostToAFullDiskPausesUntilSpaceIsBack) {
  TTestScanner& a = AddScanner(ALL_DB, 1);
  TTestScanner& b = AddScanner(ALL_DB, 2);
  TTestScanner& other = AddScanner(7, 1);
  a.Start();
  other.Start();
  all_db.on_scan_error = [&] { TScannerManager::Get()->PauseScannersExcept(ALL_DB, "Error -- click to try again", {3}); };
  host.free_bytes = 1 << 20;
  all_db.lost_work = all_db.lost_to_full_disk = true;
  Pass();
  ASSERT_EQ(all_db.scan_errors, std::vector<bool>{true});
  EXPECT_EQ(a.GetState().GetState(), kStatePaused);
  Pass();
  EXPECT_EQ(all_db.scan_errors.size(), 1u) << "taken once";
  host.free_bytes = 10ull << 30;
  clock->Advance(30000);
  Pass();
  EXPECT_EQ(a.GetState().GetState(), kStateScanning);
  EXPECT_EQ(a.starts, 2) << "started over";
  EXPECT_EQ(a.resumes, 0);
  EXPECT_EQ(a.completes, 1) << "the first scan ended unfinished";
  EXPECT_EQ(b.GetState().GetState(), kStateScanning) << "a scanner of the same index too";
  EXPECT_EQ(b.starts, 1);
  EXPECT_FALSE(other.RedoScan) << "another database lost nothing";
  // Work lost again, and the scanner then resumed by hand: the same.
  all_db.lost_work = all_db.lost_to_full_disk = true;
  Pass();
  EXPECT_EQ(a.GetState().GetState(), kStatePaused);
  a.Start();
  EXPECT_EQ(a.starts, 3);
  EXPECT_EQ(a.resumes, 0);
  // A pause by the user keeps what was done.
  a.Pause();
  a.Start();
  EXPECT_EQ(a.starts, 3);
  EXPECT_EQ(a.resumes, 1);
}

// A scanner that had finished when the work went (it was taking changes) is
// not paused by the error, but its lost work is done again once space is back.
TEST_F(SchedulerTest, AScannerThatHadFinishedWhenWorkWasLostScansAgainOnceSpaceIsBack) {
  TTestScanner& a = AddScanner(ALL_DB, 1);
  a.Start();
  a.Complete();
  ASSERT_EQ(a.GetState().GetState(), kStateComplete);
  all_db.on_scan_error = [&] { TScannerManager::Get()->PauseScannersExcept(ALL_DB, "Error -- click to try again", {3}); };
  // Its adds were kept in memory; the commit after the scan is what the
  // full disk refuses.
  host.free_bytes = 1 << 20;
  all_db.want_flush = true;
  all_db.lost_work = all_db.lost_to_full_disk = true;
  Pass();
  Pass();
  ASSERT_EQ(all_db.scan_errors, std::vector<bool>{true});
  EXPECT_EQ(a.GetState().GetState(), kStateComplete);
  EXPECT_EQ(a.starts, 1);
  host.free_bytes = 10ull << 30;
  clock->Advance(30000);
  Pass();
  EXPECT_EQ(a.starts, 2) << "the lost work is done again";
}

TEST_F(SchedulerTest, LowDiskWarningOncePerRun) {
  TTestScanner& a = AddScanner(ALL_DB, 1);
  a.Start();
  host.free_bytes = 1073741824;  // exactly 1 GiB: no warning
  Pass();
  EXPECT_EQ(host.CountLog("Low Disk"), 0);
  host.free_bytes = 524288000;
  host.total_bytes = 10737418240;
  Pass();  // within 10 s of the last query: not asked again
  EXPECT_EQ(host.CountLog("Low Disk"), 0);
  clock->Advance(10000);
  Pass();
  EXPECT_EQ(host.CountLog("Low Disk Warning: avail= 500M total=10240M"), 1);
  EXPECT_EQ(host.ui_procs.size(), 1u);
  clock->Advance(20000);
  Pass();
  EXPECT_EQ(host.CountLog("Low Disk"), 1);
  EXPECT_EQ(host.ui_procs.size(), 1u);
}

TEST_F(SchedulerTest, NothingRunsWhileTheAppCloses) {
  TTestScanner& a = AddScanner(ALL_DB, 1);
  a.Start();
  host.closing = true;
  EXPECT_TRUE(Pass());
  EXPECT_EQ(a.slices, 0);
}

TEST_F(SchedulerTest, ScannerCounts) {
  host.disabled_tabs = {7};
  const struct {
    int db, count;
  } cases[] = {{5, 1}, {7, 0}, {8, 1}, {9, 1}, {10, 5}, {100, 11}, {1000, 1}, {1, 0}, {4, 0}};
  for (auto c : cases) EXPECT_EQ(TScannerManager::GetScannerCount(c.db), c.count) << c.db;
  EXPECT_THROW(TScannerManager::GetScannerCount(6), EAssertionFailed);
}

TEST_F(SchedulerTest, MovesKeepRelativeOrder) {
  AddScanner(ALL_DB, 1);
  AddScanner(7, 1);
  AddScanner(ALL_DB, 2);
  AddScanner(7, 2);
  auto* m = TScannerManager::Get();
  m->MoveSourcesToFront(7, -1, -1);
  EXPECT_EQ(Order(), (std::vector<std::pair<int, int>>{{7, 1}, {7, 2}, {100, 1}, {100, 2}}));
  m->MoveBehindSiblings(scanners[1].get());  // (7,1) after (7,2)
  EXPECT_EQ(Order(), (std::vector<std::pair<int, int>>{{7, 2}, {7, 1}, {100, 1}, {100, 2}}));
  scanners[3]->Complete();  // (7,2) complete: to the end when another starts
  scanners[0]->Start();
  EXPECT_EQ(Order(), (std::vector<std::pair<int, int>>{{7, 1}, {100, 1}, {100, 2}, {7, 2}}));
}

TEST_F(SchedulerTest, HoldAfterGapDelaysFullyScannedSources) {
  TTestScanner& a = AddScanner(ALL_DB, 11, "Files", "Files");
  a.Start();
  a.Complete();
  a.Start();
  TScannerManager::Get()->HoldAfterGap();
  Pass();
  EXPECT_EQ(a.slices, 0);
  EXPECT_EQ(a.GetState().GetStatusText(), "Files: Scanning will start soon");
  clock->Advance(60001);
  Pass();
  EXPECT_EQ(a.slices, 1);
}

TEST_F(SchedulerTest, SavedStatesRoundTripThroughTheSettings) {
  TTestScanner& a = AddScanner(ALL_DB, 11, "Files", "Files");
  TTestScanner& b = AddScanner(ALL_DB, 1, "Outlook");
  a.Start();
  a.Complete();
  a.SetBuildingAll(true);
  b.Progress().SetPercent(42);
  BeUi();
  TScannerManager::Get()->SaveStates();
  TMemoryScanSettings& store = host.Store();
  EXPECT_EQ(store.ReadValue("General", "ScanState100_11", nullptr), "3");
  EXPECT_FALSE(store.ReadValue("General", "ScanState100_1", nullptr).has_value());  // idle
  EXPECT_NE(store.ReadValue("General", "LastFullFilesTime", nullptr), "");
  EXPECT_EQ(store.ReadValue("General", "LastFullOutlookTime", nullptr), "");
  EXPECT_EQ(store.ReadValue("General", "ProgressOutlook", nullptr), "42");
  EXPECT_EQ(store.ReadValue("General", "ScanBuild100", nullptr), "1");

  // A new run: the saved states come back as commands through the conduit.
  BeScanner();
  scanners.clear();
  TTestScanner& a2 = AddScanner(ALL_DB, 11, "Files", "Files");
  TTestScanner& b2 = AddScanner(ALL_DB, 1, "Outlook");
  BeUi();
  SyncScannerToUI();
  // The first run only turns the restoring on; the next restores.
  TScannerManager::Get()->RestoreScanStates();
  EXPECT_EQ(store.ReadValue("General", "RestoreScanStates", nullptr), "1");
  EXPECT_EQ(b2.Progress().GetPercent(), 0);
  TScannerManager::Get()->RestoreScanStates();
  EXPECT_EQ(b2.Progress().GetPercent(), 40);
  EXPECT_EQ(store.ReadValue("General", "ProgressOutlook", nullptr), "0");
  BeScanner();
  SyncUIToScanner();
  EXPECT_EQ(a2.GetState().GetState(), kStateComplete);
  EXPECT_EQ(b2.GetState().GetState(), kStateIdle);  // no saved key: the set-up decides
  EXPECT_GT(a2.GetState().GetLastFullTime(), 0);
  EXPECT_TRUE(a2.BuildRequest);
  EXPECT_TRUE(b2.MergeRequest);
}

// The mail scanner of a client and its calendar scanner share a Key: each
// keeps its own last full scan time.
TEST_F(SchedulerTest, ScannersSharingAKeyKeepTheirOwnLastFullScan) {
  TTestScanner& mail = AddScanner(ALL_DB, 1, "Outlook");
  TTestScanner& calendar = AddScanner(7, 1, "Outlook");
  mail.Start();
  mail.Complete();
  calendar.Complete();  // complete without a scan: no full scan time
  BeUi();
  SyncScannerToUI();
  TScannerManager::Get()->SaveStates();
  TMemoryScanSettings& store = host.Store();
  EXPECT_NE(store.ReadValue("General", "LastFullOutlookTime", nullptr), "");
  EXPECT_EQ(store.ReadValue("General", "LastFullOutlook7Time", nullptr), "");

  BeScanner();
  scanners.clear();
  TTestScanner& mail2 = AddScanner(ALL_DB, 1, "Outlook");
  TTestScanner& calendar2 = AddScanner(7, 1, "Outlook");
  BeUi();
  SyncScannerToUI();
  TScannerManager::Get()->LoadStates();
  BeScanner();
  SyncUIToScanner();
  EXPECT_GT(mail2.GetState().GetLastFullTime(), 0);
  EXPECT_EQ(calendar2.GetState().GetLastFullTime(), 0);
}

// A quick first scan can end before the start-up's restored states reach the
// scanner thread: the stored time (none here) must not wipe the fresh one,
// or the tab would say "No index" over a full index until its next scan.
TEST_F(SchedulerTest, AScanEndingBeforeTheRestoredStatesArriveKeepsItsTime) {
  TTestScanner& calendar = AddScanner(ALL_DB, 1, "Outlook");
  BeUi();
  SyncScannerToUI();
  TScannerManager::Get()->LoadStates();  // no stored time: a request of 0
  BeScanner();
  calendar.Start();
  calendar.Complete();
  const TDateTime finished = calendar.GetState().GetLastFullTime();
  ASSERT_GT(finished, 0);
  SyncUIToScanner();
  EXPECT_EQ(calendar.GetState().GetLastFullTime(), finished);
  EXPECT_EQ(calendar.GetState().GetStatusText().rfind("Last indexed today at ", 0), 0u)
      << calendar.GetState().GetStatusText();
  BeUi();
  SyncScannerToUI();
  TScannerManager::Get()->SaveStates();
  EXPECT_NE(host.Store().ReadValue("General", "LastFullOutlookTime", nullptr), "");
}

TEST_F(SchedulerTest, ChooseProgressScanner) {
  TTestScanner& a = AddScanner(ALL_DB, 1, "Outlook", "Outlook Email");
  TTestScanner& b = AddScanner(ALL_DB, 11, "Files", "Files");
  auto choose = [] {
    BeUi();
    SyncScannerToUI();
    TScanner* s = TScannerManager::Get()->ChooseProgressScanner(ALL_DB);
    BeScanner();
    return s;
  };
  EXPECT_EQ(choose(), nullptr);
  b.Complete();
  EXPECT_EQ(choose(), &b);
  a.Pause();
  EXPECT_EQ(choose(), &a);
  b.Start();
  EXPECT_EQ(choose(), &b);
  TScannerManager::Get()->SetProgressFilter(ALL_DB, "Email");
  EXPECT_EQ(choose(), &a);
}

TEST_F(SchedulerTest, DatabaseRequestsReachTheScannersOnTheScannerThread) {
  TServicesScanHost binding;
  InstallIndexBinding(binding);
  TTestScanner& a = AddScanner(ALL_DB, 1);
  TTestScanner& b = AddScanner(ALL_DB, 2);
  a.Complete();
  IScannerHooks& hooks = GetScannerHooks();
  BeUi();
  hooks.NotifyScannersOfUnload(ALL_DB);  // queued for the scanner thread
  hooks.PauseScannersExcept(ALL_DB, kStateComplete, "Error -- click to try again");
  EXPECT_EQ(a.unloads, 0);
  BeScanner();
  EXPECT_TRUE(hooks.IsScannerThread());
  SyncUIToScanner();
  EXPECT_EQ(a.unloads, 1);
  EXPECT_EQ(b.unloads, 1);
  EXPECT_TRUE(a.ApplyRequests);
  EXPECT_EQ(a.GetState().GetState(), kStateComplete);
  EXPECT_EQ(b.GetState().GetState(), kStatePaused);
  EXPECT_EQ(b.GetState().GetMessage(), "Error -- click to try again");
  EXPECT_TRUE(hooks.AnyOtherInStates(ALL_DB, {kStatePaused}, &a));
  EXPECT_FALSE(hooks.AnyOtherInStates(ALL_DB, {kStatePaused}, &b));
  hooks.StopScanners(ALL_DB);  // on the scanner thread: at once
  EXPECT_EQ(a.GetState().GetState(), kStateStopped);
  UninstallIndexBinding();
}

}  // namespace
}  // namespace j8::testing
