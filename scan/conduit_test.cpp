/*
 * Tests how settings, scan states, events, folder rules and search requests travel between the UI
 * thread's copy and the scanner thread's copy. A test takes a role with BeUi or BeScanner, changes
 * its side through GetScannerVarConduit(true), and then lets SyncUIToScanner or SyncScannerToUI
 * carry the change over. Where one thread is enough it plays both roles in turn; real threads are
 * started for the event order and the lock timing. Some tests work on one copy only, such as those
 * for errors, rule files and the settings store.
 */
#include "scan/conduit.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/exception.h"
#include "scan/connector_seams.h"
#include "scan/scanner_test_support.h"

namespace j8::testing {
namespace {

using ConduitTest = ScanFixture;

// The entry is edited as a separate copy, so the command counts only once WriteScanState has put
// it back.
void SetCommandOnUi(int db, int src, uint8_t command) {
  BeUi();
  auto c = GetScannerVarConduit(true);
  auto e = c->CopyScanState(db, src);
  e->SetCommand(command);
  c->WriteScanState(*e);
}

// Command 2 replaces command 1 in the UI copy before the sync, so the scanner sees a single pause
// and ends up paused.
TEST_F(ConduitTest, OnlyTheLastCommandBeforeAPassReachesTheScanner) {
  TTestScanner& s = AddScanner(ALL_DB, 1);
  BeUi();
  SyncScannerToUI();  // the UI copy learns the entry
  SetCommandOnUi(ALL_DB, 1, 1);
  SetCommandOnUi(ALL_DB, 1, 2);
  BeScanner();
  SyncUIToScanner();
  EXPECT_EQ(s.GetState().GetState(), kStatePaused);
  EXPECT_EQ(s.pauses, 1);
  SyncUIToScanner();  // applied once only
  EXPECT_EQ(s.pauses, 1);
}

// The UI holds an entry copied before the scanner completed. Writing it back must deliver the UI's
// message without putting the old state over the newer report.
TEST_F(ConduitTest, StaleCopyWrittenBackKeepsTheOtherSidesReport) {
  TTestScanner& s = AddScanner(ALL_DB, 1);
  BeUi();
  SyncScannerToUI();
  auto stale = GetScannerVarConduit(false)->CopyScanState(ALL_DB, 1);
  BeScanner();
  s.Complete();
  BeUi();
  SyncScannerToUI();
  stale->SetMessage("x");
  GetScannerVarConduit(true)->WriteScanState(*stale);
  EXPECT_EQ(Reported(s), kStateComplete);
  EXPECT_EQ(GetScannerVarConduit(false)->CopyScanState(ALL_DB, 1)->Message(), "x");
}

// Starting from sources 1, 2 and 3, the removal leaves 2 and 3, and moving position 1 to 0 gives 3
// and 2. The UI copy, which still has all three, must end up with the same entries in the same
// order.
TEST_F(ConduitTest, UiCopyFollowsRemovalsAndMovesOfTheScannerCopy) {
  AddScanner(ALL_DB, 1);
  AddScanner(ALL_DB, 2);
  TTestScanner& third = AddScanner(ALL_DB, 3);
  BeUi();
  SyncScannerToUI();
  BeScanner();
  scanners.erase(scanners.begin());  // source 1 goes away
  GetScannerVarConduit(true)->MoveScanState(1, 0);
  (void)third;
  BeUi();
  SyncScannerToUI();
  EXPECT_EQ(Order(), (std::vector<std::pair<int, int>>{{ALL_DB, 3}, {ALL_DB, 2}}));
}

// Position -1 appends, as the order 5, 6 shows. Copying, writing or asking for the folders of an
// unknown entry throws.
TEST_F(ConduitTest, EntryOperationsAndTheirErrors) {
  auto c = GetScannerVarConduit(true);
  c->AddScanState(ALL_DB, 5, -1);
  c->AddScanState(ALL_DB, 6, -1);
  c->AddScanState(ALL_DB, 6, 0);  // exists: nothing changes, not even the position
  EXPECT_EQ(Order(), (std::vector<std::pair<int, int>>{{ALL_DB, 5}, {ALL_DB, 6}}));
  try {
    c->CopyScanState(ALL_DB, 12);
    FAIL();
  } catch (const Exception& e) {
    // The message names the database and the source; ALL_DB is 100.
    EXPECT_STREQ(e.what(), "Could not find cur scan state to copy: 100,12");
  }
  TCurScanState missing(ALL_DB, 12);
  EXPECT_THROW(c->WriteScanState(missing), Exception);
  EXPECT_THROW(c->GetFolderList(true, 9, 9), Exception);
  auto reader = GetScannerVarConduit(false);
  // A conduit taken for reading turns down changes even on a thread that may write.
  EXPECT_THROW(reader->AddScanState(1, 1, -1), EAssertionFailed);
}

TEST_F(ConduitTest, SetterSidesAreAssertedByThread) {
  TCurScanState e(ALL_DB, 1);
  BeScanner();
  EXPECT_THROW(e.SetCommand(1), EAssertionFailed);
  EXPECT_NO_THROW(e.ReportState(1));
  BeUi();
  EXPECT_THROW(e.ReportState(1), EAssertionFailed);
  // The thread is the right one here, so it is the missing write access that fails.
  EXPECT_THROW(GetScannerVarConduit(false)->SetAutoScroll(false), EAssertionFailed);
}

// Queues three events, each under its own hold of the conduit, and checks their order and their
// thread.
TEST_F(ConduitTest, EventsQueuedOnTheUiRunOnTheScannerThreadInOrder) {
  BeUi();
  CreateVarConduits();
  std::vector<int> ran;
  std::atomic<bool> on_scanner{true};
  for (int i = 0; i < 3; ++i) {
    auto c = GetScannerVarConduit(true);
    c->QueueEvent(std::make_unique<TScannerThreadEvent>([&ran, &on_scanner, i] {
      // Stays false once a single event has run on another thread.
      on_scanner = on_scanner && IsScannerThread();
      ran.push_back(i);
    }));
  }
  // The second sync shows that an event is not run again.
  std::thread scanner([] {
    MarkCurrentThread(ThreadRole::Scanner);
    SyncUIToScanner();
    SyncUIToScanner();
  });
  // The join makes it safe to read `ran` here, as the events fill it on the other thread.
  scanner.join();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(on_scanner);
}

// The event takes the conduit for writing while SyncUIToScanner is running it, and its change must
// arrive.
TEST_F(ConduitTest, EventsMayTakeTheConduitAgain) {
  BeUi();
  GetScannerVarConduit(true)->QueueEvent(std::make_unique<TScannerThreadEvent>(
      [] { GetScannerVarConduit(true)->AddScanState(9, 1, -1); }));
  BeScanner();
  SyncUIToScanner();
  EXPECT_EQ(GetScannerVarConduit(false)->GetScanStateCount(), 1);
}

// Runs 101 long holds against a limit of 100 log entries. The fake clock supplies the time, so
// nothing really waits.
TEST_F(ConduitTest, LongHoldsByWorkersAreLoggedAtMostAHundredTimes) {
  FakeClock clock;
  TVarConduitLock lock;
  std::thread worker([&] {
    for (int i = 0; i < 101; ++i) {
      lock.Acquire();
      lock.Acquire();  // nested holds are timed as one
      clock.Advance(450);
      lock.Release();
      lock.Release();
    }
  });
  worker.join();
  EXPECT_EQ(host.CountLog("[lock]Var conduit locked too long! (450 mSec, Version: <ver> Stack:<stack>)"),
            100);
  // Short holds and holds by the UI thread are not logged.
  TVarConduitLock other;
  // A hold of 400 ms is not counted while one of 450 ms was, so the limit lies between them. The
  // UI thread's 5000 ms are not counted at all.
  std::thread([&] {
    other.Acquire();
    clock.Advance(400);
    other.Release();
  }).join();
  BeUi();
  other.Acquire();
  clock.Advance(5000);
  other.Release();
  EXPECT_EQ(other.LongHolds(), 0);
}

TEST_F(ConduitTest, SettingsAndRulesCrossToTheScannerCopy) {
  BeUi();
  {
    // The inner block ends this hold before the thread changes its role.
    auto c = GetScannerVarConduit(true);
    c->SetIndexMinimized(false);
    std::vector<std::string> ext{"DOC", "Txt", "\xC3\x84Z"};  // A-umlaut Z: only ASCII lowers
    c->SetExtensions(&ext);
    c->CreateFolderRules();
    c->AddFolderRule("/home/u/b", 1);
    c->AddFolderRule("/home/u/a", 3);
    c->SortFolderRules();
  }
  // Two syncs follow but one call is expected, because the rules did not change between them.
  int changed = 0;
  SetFolderRulesChangedHandler([&] { ++changed; });
  BeScanner();
  SyncUIToScanner();
  SyncUIToScanner();
  SetFolderRulesChangedHandler(nullptr);
  auto c = GetScannerVarConduit(false);
  EXPECT_FALSE(c->GetIndexMinimized());
  EXPECT_EQ(c->GetExtensions(), "doc|txt|\xC3\x84z|");
  ASSERT_EQ(c->FolderRuleCount(), 2);
  EXPECT_EQ(c->GetFolderRule(0), "/home/u/a");
  EXPECT_EQ(c->GetFolderRuleKind(0), 3);
  EXPECT_EQ(changed, 1);
  int index = -1;
  EXPECT_TRUE(c->LocateFolderRule("/home/u/b", index));
  EXPECT_EQ(index, 1);
  // "aa" sorts between "a" and "b", so the index is the insertion point 1. It equals the index
  // found for "b" above, but the answer is false.
  EXPECT_FALSE(c->LocateFolderRule("/home/u/aa", index));
  EXPECT_EQ(index, 1);
}

// A rules file that cannot be read (here a folder) answers false and leaves
// the rules held before.
TEST_F(ConduitTest, UnreadableFolderRulesFileKeepsTheRules) {
  BeUi();
  auto c = GetScannerVarConduit(true);
  c->CreateFolderRules();
  c->AddFolderRule("/home/u/a", 1);
  // The version must stay the same too, or a failed load would look like a change of the rules.
  const int version = c->GetFolderRulesVersion();
  for (const std::string& file : {std::string(std::getenv("HOME")), std::string("/no/such/rules")}) {
    SCOPED_TRACE(file);
    EXPECT_FALSE(c->LoadFolderRules(file));
    ASSERT_EQ(c->FolderRuleCount(), 1);
    EXPECT_EQ(c->GetFolderRule(0), "/home/u/a");
    EXPECT_EQ(c->GetFolderRulesVersion(), version);
  }
}

TEST_F(ConduitTest, FolderRulesFileWithAKindOutOfRangeStillLoads) {
  const std::string file = std::string(std::getenv("HOME")) + "/rules.txt";
  // The four lines cover a valid kind with a CR LF end, a number too large for an int, a negative
  // number and a path without a kind. The second and third keep their bar as part of the path.
  std::ofstream(file) << "/home/u/a|3\r\n/home/u/b|99999999999\n/home/u/c|-1\n/home/u/d\n";
  BeUi();
  auto c = GetScannerVarConduit(true);
  c->CreateFolderRules();
  ASSERT_TRUE(c->LoadFolderRules(file));
  ASSERT_EQ(c->FolderRuleCount(), 4);
  const std::pair<std::string, int> expected[] = {
      {"/home/u/a", 3}, {"/home/u/b|99999999999", 0}, {"/home/u/c|-1", 0}, {"/home/u/d", 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(c->GetFolderRule(i), expected[i].first);
    EXPECT_EQ(c->GetFolderRuleKind(i), expected[i].second);
  }
}

// Each stored value aims at one rule of LoadSettings, and the save at the end checks the way back.
TEST_F(ConduitTest, LoadSettingsDefaultsAndOverrides) {
  AddScanner(ALL_DB, 7, "ContactsOE");
  AddScanner(ALL_DB, 11, "Files");
  AddScanner(ALL_DB, 1, "Outlook");
  BeUi();
  SyncScannerToUI();
  TMemoryScanSettings& store = host.Store();
  // Above the cap and under the older key, so 31457280 is expected.
  store.WriteValue("DiskView", "MaxContentIndexSize", "52428800", nullptr);
  // The 0 must turn into the default of source 7, which is 120.
  store.WriteValue("General", "IncrementalAllContactsOEPostponeValue", "0", nullptr);
  // Source 1 would default to 30, so 45 can only come from the admin value.
  store.SetAdminValue("GeneralAllOutlookIndexingOptions", "IncrementalPostponeValue", "45");
  store.WriteValue("DiskView", "m_indexRecycleBin", "4", nullptr);
  // Selected public folders turn the ignore flag off for email. Contacts have no answer and keep
  // true.
  ConnectorSeams().HasSelectedEmailPublicFolders = [] { return true; };
  {
    auto c = GetScannerVarConduit(true);
    c->LoadSettings();
  }
  // The hooks are one set for the whole process, so this one would otherwise act in later tests.
  ConnectorSeams().HasSelectedEmailPublicFolders = nullptr;
  auto c = GetScannerVarConduit(false);
  EXPECT_EQ(c->GetMaxContentIndexSize(), 31457280);
  EXPECT_FALSE(c->GetIgnoreEmailPublic());
  EXPECT_TRUE(c->GetIgnoreContactsPublic());
  EXPECT_EQ(c->GetIndexRecycleBin(), 5);
  EXPECT_EQ(c->CopyScanState(ALL_DB, 7)->PostponeValue(), 120);
  EXPECT_EQ(c->CopyScanState(ALL_DB, 11)->PostponeValue(), 60);
  EXPECT_EQ(c->CopyScanState(ALL_DB, 1)->PostponeValue(), 45);
  EXPECT_EQ(c->CopyScanState(ALL_DB, 1)->PostponeWaitTime(), 20000);
  EXPECT_TRUE(c->CopyScanState(ALL_DB, 1)->PostponeEnabled());

  c->SaveSettings();
  // The 5 held in memory goes back to the store as 4.
  EXPECT_EQ(store.ReadValue("DiskView", "m_indexRecycleBin", nullptr), "4");
  EXPECT_EQ(store.ReadValue("DiskView", "MaxContentIndexSizeA", nullptr), "31457280");
  EXPECT_EQ(store.ReadValue("General", "IncrementalAllFilesPostponeValue", nullptr), "60");
}

TEST_F(ConduitTest, SearchRequestCrossesToTheScannerSide) {
  BeUi();
  TSearchVarConduit& ui = GetSearchVarConduit();
  ui.DbId = 7;
  ui.SearchAgain = true;  // same version: the user searches (engine objects) are not touched
  ui.LastState.SearchString = "report";
  SyncSearchConduit();
  BeScanner();
  TSearchVarConduit& scanner = GetSearchVarConduit();
  // Each thread role has its own object, so the values below can only have arrived through
  // SyncSearchConduit.
  EXPECT_NE(&scanner, &ui);
  EXPECT_EQ(scanner.DbId, 7);
  EXPECT_TRUE(scanner.SearchAgain);
  EXPECT_EQ(scanner.LastState.SearchString, "report");
}

}  // namespace
}  // namespace j8::testing
