/*
 * Drives a counting scanner through its life and checks three views of each step: the scanner's
 * own state, the copy in the conduit, and the virtual calls and host calls made on the way. One
 * thread plays both sides, so a test calls BeUi or BeScanner before work that belongs to the other
 * role; the fixture starts every test as the scanner. The timing tests replace the clock and the
 * user's idle time, so limits are hit exactly and without waiting.
 */
#include "scan/scanner.h"

#include <filesystem>
#include <limits>

#include "base/exception.h"

#include "scan/scanner_test_support.h"

namespace j8::testing {
namespace {

using ScannerTest = ScanFixture;

// Brings a scanner into a state through the state machine.
void Into(TTestScanner& s, uint8_t state) {
  // Paused is reached through Start, so one start call has already been made by then. Complete and
  // Stop act on the new scanner directly and reach their states without a start.
  switch (state) {
    case kStateScanning: s.Start(); break;
    case kStatePaused: s.Start(), s.Pause(); break;
    case kStateComplete: s.Complete(); break;
    case kStateStopped: s.Stop(); break;
    default: break;
  }
}

// Each row runs one operation from one state. Restarting a paused scanner costs one complete and
// one start call and leaves it paused, while a stopped one ignores Start, Pause and Restart.
TEST_F(ScannerTest, StateMachineTransitions) {
  enum Op { kStart, kPause, kComplete, kRestart, kRestartKeep, kStop };
  struct Case {
    uint8_t from;
    Op op;
    uint8_t to;
    int starts, completes;  // virtual calls made by the operation itself
  } cases[] = {
      {kStateIdle, kStart, kStateScanning, 1, 0},
      {kStateComplete, kStart, kStateScanning, 1, 0},
      {kStateStopped, kStart, kStateStopped, 0, 0},
      {kStateScanning, kStart, kStateScanning, 0, 0},
      {kStateIdle, kPause, kStatePaused, 1, 0},
      {kStateStopped, kPause, kStateStopped, 0, 0},
      {kStateIdle, kComplete, kStateComplete, 0, 0},
      {kStateScanning, kComplete, kStateComplete, 0, 1},
      {kStateStopped, kRestart, kStateStopped, 0, 0},
      {kStateComplete, kRestartKeep, kStateComplete, 0, 0},
      {kStatePaused, kRestartKeep, kStatePaused, 1, 1},
      {kStateScanning, kRestartKeep, kStateScanning, 1, 1},
      {kStateScanning, kRestart, kStateScanning, 1, 1},
      {kStatePaused, kStop, kStateStopped, 0, 1},
      {kStateIdle, kStop, kStateStopped, 0, 0},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(i));
    // Source numbers cycle through 1 to 11, so case 11 uses source 1 again. That works because the
    // scanner of the previous case is destroyed at the end of each round.
    TTestScanner& s = AddScanner(ALL_DB, 1 + (i % 11), "K" + std::to_string(i));
    ++i;
    Into(s, c.from);
    // Into may have made calls of its own, so only the difference counts: a paused scanner begins
    // at starts = 1, and Restart(true) takes it to 2, which gives the expected 1.
    const int starts = s.starts, completes = s.completes;
    switch (c.op) {
      case kStart: s.Start(); break;
      case kPause: s.Pause(); break;
      case kComplete: s.Complete(); break;
      case kRestart: s.Restart(false); break;
      case kRestartKeep: s.Restart(true); break;
      case kStop: s.Stop(); break;
    }
    EXPECT_EQ(s.GetState().GetState(), c.to);
    EXPECT_EQ(Reported(s), c.to);
    EXPECT_EQ(s.starts - starts, c.starts);
    EXPECT_EQ(s.completes - completes, c.completes);
    scanners.clear();
  }
}

// Pausing an idle scanner passes through a start, which the host hears about too, but no end is
// reported because the scan is still open.
TEST_F(ScannerTest, PauseOfIdleScannerKeepsItsMessageAndCountsTheStart) {
  TTestScanner& s = AddScanner(ALL_DB, 3);
  s.GetState().SetMessage("M");
  s.Pause();
  EXPECT_EQ(s.GetState().GetState(), kStatePaused);
  EXPECT_EQ(s.GetState().GetMessage(), "M");
  EXPECT_EQ(s.starts, 1);
  EXPECT_EQ(s.pauses, 1);
  EXPECT_EQ(host.started[3], 1);
  EXPECT_EQ(host.ended[3], 0);
}

// Without a preceding start, Complete only changes the state: no completion call is made and no
// full scan is recorded.
TEST_F(ScannerTest, CompleteOfIdleScannerLeavesNoMarker) {
  TTestScanner& s = AddScanner(ALL_DB, 11, "Files", "Files");
  s.Complete();
  EXPECT_FALSE(s.GetState().HasCompletedFullScan());
  EXPECT_EQ(s.completes, 0);
}

// Two of the three items carry "Files" in field 0, so the count must be 2 and not 3.
TEST_F(ScannerTest, FirstFullScanWritesMarkerAndReportsItemCountOnce) {
  for (int i = 0; i < 2; ++i) all_db.AddItem({{0, "Files"}});
  all_db.AddItem({{0, "Outlook Email"}});
  TTestScanner& s = AddScanner(ALL_DB, 11, "Files", "Files");
  s.Start();
  s.Complete();
  EXPECT_TRUE(std::filesystem::exists(host.data_path + "/allFiles-fullscancomplete.dat"));
  EXPECT_EQ(host.CountLog("InitiallyIndexedFiles: 2"), 1);
  EXPECT_GT(s.GetState().GetLastFullTime(), 0);

  // The count is found during the scan but reaches the settings store only when the UI side takes
  // over the scanner's data.
  BeUi();
  SyncScannerToUI();
  EXPECT_EQ(host.Store().ReadValue("General", "InitiallyIndexedFiles", nullptr), "2");
  const int writes = host.Store().Writes();
  SyncScannerToUI();
  EXPECT_EQ(host.Store().Writes(), writes);  // written exactly once

  BeScanner();
  s.Start();
  s.Complete();
  // The second full scan must add no line. The shorter text searched for here would also match a
  // count logged under another source name.
  EXPECT_EQ(host.CountLog("InitiallyIndexed"), 1);
}

// The fixture registers only ALL_DB with the host, so looking up database 7 yields null and no
// file name can be formed.
TEST_F(ScannerTest, MarkerNameNeedsTheDatabase) {
  TTestScanner& s = AddScanner(7, 1);
  EXPECT_THROW(s.GetState().GetMarkerFileName(), Exception);
}

// The texts keep %p as a placeholder for the percentage. Flushing is set while Merging is still
// on, which shows that flushing takes precedence, and a message replaces the whole text, source
// name included.
TEST_F(ScannerTest, StatusTexts) {
  TTestScanner& s = AddScanner(ALL_DB, 11, "Files", "Files");
  EXPECT_EQ(s.GetState().GetStatusText(), "");
  s.Start();
  EXPECT_EQ(s.GetState().GetStatusText(), "Files: Indexing %p complete");
  s.Merging = true;
  EXPECT_EQ(s.GetState().GetStatusText(), "Files: Optimizing index: %p complete");
  s.Flushing = true;
  EXPECT_EQ(s.GetState().GetStatusText(), "Files: Backing up index...");
  s.Flushing = s.Merging = false;
  s.Pause();
  EXPECT_EQ(s.GetState().GetStatusText(), "Files: Indexing stopped");
  s.GetState().SetMessage("Error loading index");
  EXPECT_EQ(s.GetState().GetStatusText(), "Error loading index");
}

TEST_F(ScannerTest, LastIndexedTexts) {
  // 2024-05-11 12:00 local time is TDateTime 45423.5.
  struct Case {
    // Whole days plus a fraction of a day: 45422 + (16 + 5/60)/24 is 16:05 on the day before the
    // test's noon. 45420 lies three days back and is shown by weekday, 45413 lies ten days back
    // and is shown by date.
    TDateTime last;
    const char* text;
  } cases[] = {
      {0, "No index"},
      {45423 + 9.5 / 24, "Last indexed today at 9:30 AM"},
      {45422 + (16 + 5 / 60.0) / 24, "Last indexed yesterday at 4:05 PM"},
      {45413 + 9.5 / 24, "Last indexed on 2024-05-01 9:30 AM"},
      {45420 + 0.5, "Last indexed on Wed 12:00 PM"},
      // A time read from a damaged settings file that is no date at all.
      {1e300, "No index"},
      {std::numeric_limits<double>::infinity(), "No index"},
  };
  TTestScanner& s = AddScanner(ALL_DB, 11, "Files", "Files");
  s.Complete();
  for (const Case& c : cases) {
    FakeClock clock(0);
    // With the clock at the Unix epoch, which is TDateTime 25569, whatever NowDateTime adds is the
    // local offset. One hour ahead of UTC gives 3600000 ms, and subtracting it below makes the
    // local time noon in any zone.
    const int64_t local_offset = static_cast<int64_t>((NowDateTime() - 25569.0) * 86400000.0);
    clock.SetNow(static_cast<int64_t>((45423.5 - 25569.0) * 86400000.0) - local_offset);
    s.GetState().SetLastFullTime(c.last);
    EXPECT_EQ(s.GetState().GetStatusText(), c.text);
  }
}

TEST_F(ScannerTest, PostponementRule) {
  FakeClock clock;
  TTestScanner& s = AddScanner(ALL_DB, 11, "Files", "Files");
  s.Start();
  s.Complete();  // the marker file exists from now on
  s.Start();
  EnablePostponement(ALL_DB, 11, 30, 20000);

  // 100 ms of idle time is below the 20000 ms wait time, so the scan is put off and the moment
  // this began is remembered.
  host.idle_ms = 100;  // the user is typing
  EXPECT_TRUE(s.ShouldPostpone());
  EXPECT_TRUE(s.Waiting);
  const TDateTime since = s.GetState().GetPostponedSince();
  EXPECT_GT(since, 0);
  clock.Advance(29 * 60000);
  EXPECT_TRUE(s.ShouldPostpone());
  clock.Advance(60000);  // exactly 30 minutes
  EXPECT_FALSE(s.ShouldPostpone());
  EXPECT_FALSE(s.Waiting);

  // Clearing the start of the postponement separates the two halves of the test. From here the
  // user is idle long enough, so only the earliest start time can hold the scan back, and a scan
  // started by the user overrides even that.
  s.GetState().SetPostponedSince(0);
  host.idle_ms = 60000;
  EXPECT_FALSE(s.ShouldPostpone());
  s.GetState().SetNotBefore(NowDateTime() + kOneMinute);
  EXPECT_TRUE(s.ShouldPostpone());
  EXPECT_TRUE(s.StartSoon);
  EXPECT_EQ(s.GetState().GetStatusText(), "Files: Scanning will start soon");
  s.GetState().SetInitiatedByUser(true);
  EXPECT_FALSE(s.ShouldPostpone());
  EXPECT_FALSE(s.StartSoon);
}

TEST_F(ScannerTest, UserBusyRuleComparesTheIdleTimeWithTheSourcesWaitTime) {
  FakeClock clock;
  // The scanner itself is not used; creating it makes source 11 known to the conduit.
  AddScanner(ALL_DB, 11, "Files", "Files");
  EnablePostponement(ALL_DB, 11, 30, 20000);
  TUserBusyRule busy(ALL_DB, 11);
  host.idle_ms = 100;
  EXPECT_TRUE(busy());
  // An idle time equal to the wait time already counts as not busy.
  host.idle_ms = 20000;
  EXPECT_FALSE(busy());
  // A new wait time counts once the kept one is a second old.
  EnablePostponement(ALL_DB, 11, 30, 90000);
  // 60000 ms is above the kept 20000 but below the new 90000, so the answer flips only once the
  // new value is read.
  host.idle_ms = 60000;
  EXPECT_FALSE(busy());
  clock.Advance(1000);
  EXPECT_TRUE(busy());
  // A source the conduit does not know is never busy.
  EXPECT_FALSE(TUserBusyRule(ALL_DB, 3)());
}

TEST_F(ScannerTest, ResetAfterEraseCompletesAndForgetsTheFullScan) {
  TTestScanner& s = AddScanner(ALL_DB, 11, "Files", "Files");
  s.Start();
  s.Complete();
  s.Start();
  s.Building = true;
  s.ResetAfterErase();
  EXPECT_EQ(s.GetState().GetState(), kStateComplete);
  EXPECT_FALSE(s.GetState().HasCompletedFullScan());
  EXPECT_EQ(s.GetState().GetLastFullTime(), 0);
  EXPECT_FALSE(s.Building);
  // Stops the test here if nothing was posted, since the next lines index the first element.
  ASSERT_EQ(host.posted.size(), 1u);
  EXPECT_EQ(host.posted[0].msg, kWmResetScanProgress);
  EXPECT_EQ(host.posted[0].w, ALL_DB);
  EXPECT_EQ(host.posted[0].l, 11);
}

// The scanner is created while the thread still has the scanner role. After the switch, changing
// the state, merely reading it and constructing another scanner must all fail.
TEST_F(ScannerTest, StateChangesOffTheScannerThreadFailTheirAssertion) {
  TTestScanner& s = AddScanner(ALL_DB, 1);
  BeUi();
  EXPECT_THROW(s.Start(), EAssertionFailed);
  EXPECT_THROW(s.GetState(), EAssertionFailed);
  EXPECT_THROW(TTestScanner(ALL_DB, 2), EAssertionFailed);
}

// Disabling completes the scanner at once, and a later Start must not bring it back to scanning.
TEST_F(ScannerTest, DisabledSourceIgnoresStartAndIsComplete) {
  TTestScanner& s = AddScanner(ALL_DB, 2);
  s.Disable();
  EXPECT_TRUE(s.IsDisabled());
  EXPECT_EQ(s.GetState().GetState(), kStateComplete);
  s.Start();
  EXPECT_EQ(s.GetState().GetState(), kStateComplete);
}

}  // namespace
}  // namespace j8::testing
