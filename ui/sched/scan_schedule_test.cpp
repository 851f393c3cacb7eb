// The scan schedule on the fake clock: interval scans, daily scans (with the
// window around midnight and a missed day), never, the restart after a
// completed scan, the priority event and the start-up set-up.
#include "ui/sched/scan_schedule.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <ctime>
#include <tuple>

#include "mail/email_scanner.h"
#include "scan/scanner_test_support.h"
#include "services/identity.h"
#include "services/optional_features.h"
#include "services/settings_admin_ini.h"
#include "testing/fake_clock.h"
#include "testing/sandbox.h"
#include "ui/dialogs/file_tree_model.h"
#include "ui/model/tab_model.h"
#include "ui/sched/scan_setup.h"

namespace j8 {
namespace {

using testing::BeScanner;
using testing::BeUi;

constexpr int64_t kMinute = 60 * 1000;
// 2026-01-01 00:00:00 UTC, the fake clock's start.
constexpr int64_t kNewYear = 1767225600000;

class ScanScheduleTest : public testing::ScanFixture {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
  }
  static void TearDownTestSuite() { delete qApp; }
  void SetUp() override {
    sandbox_ = std::make_unique<testing::Sandbox>();
    sandbox_->SetEnv("TZ", "UTC");
    ::tzset();
    ScanFixture::SetUp();
    BeUi();
    AppSettings = std::make_unique<TAdminIni>(host.data_path + "/state.ini");
    ResetScanPriorityForTesting();
  }
  void TearDown() override {
    BeUi();
    AppSettings.reset();
    ScanFixture::TearDown();
    sandbox_.reset();
    ::tzset();
  }
  // A scanner of the combined database whose state the UI copy shows.
  testing::TTestScanner& Scanner(int source, uint8_t state, const std::string& name = "Test") {
    BeScanner();
    auto& s = AddScanner(ALL_DB, source, name, name);
    if (state == kStateScanning) s.Start();
    if (state == kStatePaused) {
      s.Start();
      s.Pause();
    }
    if (state == kStateComplete) s.Complete();
    BeUi();
    SyncScannerToUI();
    return s;
  }
  uint8_t Command(int source) {
    return GetScannerVarConduit(false)->CopyScanState(ALL_DB, source)->Command();
  }
  void ClearCommand(int source) {
    auto c = GetScannerVarConduit(true);
    auto e = c->CopyScanState(ALL_DB, source);
    e->SetCommand(0);
    c->WriteScanState(*e);
  }
  TScanSchedule Schedule() {
    TScanScheduleWindow w;
    w.TabIds = [] { return std::vector<int>{kTabEmail, kTabFiles, kTabWeb, kTabContact}; };
    w.CurrentTabId = [this] { return current_tab; };
    w.CurrentColumns = [this] { return columns; };
    return TScanSchedule(std::move(w));
  }

  std::unique_ptr<testing::Sandbox> sandbox_;
  testing::FakeClock clock{kNewYear};
  int current_tab = kTabFiles;
  std::vector<std::pair<std::string, std::string>> columns;
};

// A scope changed in the options (a folder added) starts the file scan at
// once when the file scanner is complete, as the user's own request: no
// wait for the interval, the start hold or an idle computer.
TEST_F(ScanScheduleTest, AChangedFileScopeStartsTheFileScanAtOnce) {
  testing::TTestScanner& files = Scanner(11, kStateComplete, "Files");
  BeScanner();
  TScannerManager::Get()->HoldAfterGap();
  BeUi();
  GetScannerVarConduit(true)->CreateFolderRules();
  TFileScope scope;
  scope.Rules = {{sandbox_->Home().string() + "/", 1}, {sandbox_->Home().string() + "/added/", 1}};
  ApplyFileScope(scope);
  BeScanner();
  SyncUIToScanner();
  EXPECT_EQ(files.GetState().GetState(), kStateScanning);
  EXPECT_TRUE(files.GetState().GetInitiatedByUser());
  EXPECT_FALSE(files.ShouldPostpone());
}

TEST_F(ScanScheduleTest, SettingsDefaults) {
  EXPECT_EQ(GetIncrementalScanType(ALL_DB, 11), kScanTypeInterval);
  AppSettings->WriteInteger("General", "IncrementalAllFilesScanType", -1);
  EXPECT_EQ(GetIncrementalScanType(ALL_DB, 11), kScanTypeInterval);
  SetIncrementalScanType(ALL_DB, kScanTypeDaily, 11);
  EXPECT_EQ(GetIncrementalScanType(ALL_DB, 11), kScanTypeDaily);
  // Lotus Notes sources have no schedule while the feature is off.
  SetIncrementalScanType(ALL_DB, kScanTypeInterval, 5);
  EXPECT_EQ(GetIncrementalScanType(ALL_DB, 5), kScanTypeNone);
  EXPECT_EQ(GetIncrementalScanType(ALL_DB, 10), kScanTypeNone);

  const std::pair<int, int> intervals[] = {{kTabFiles, 1800000}, {kTabEmail, 900000}, {kTabCalendar, 3600000}};
  for (auto [tab, ms] : intervals) EXPECT_EQ(GetIncrementalInterval(tab, 1), ms) << tab;
  SetIncrementalInterval(kTabEmail, 0, 4);
  EXPECT_EQ(GetIncrementalInterval(kTabEmail, 4), 900000);
  SetIncrementalInterval(kTabEmail, 5 * kMinute, 4);
  EXPECT_EQ(GetIncrementalInterval(kTabEmail, 4), 5 * kMinute);

  EXPECT_DOUBLE_EQ(GetDailyScanTime(kTabFiles, 11), 2.0 / 24);
  EXPECT_DOUBLE_EQ(GetDailyScanTime(kTabEmail, 1), 0);
  SetDailyScanTime(kTabFiles, 11, 45000.75);  // only the time of day is kept
  EXPECT_DOUBLE_EQ(GetDailyScanTime(kTabFiles, 11), 0.75);

  AppSettings.reset();
  EXPECT_EQ(GetIncrementalScanType(ALL_DB, 11), kScanTypeInterval);
  EXPECT_FALSE(IsScannerScheduleReadOnly(ALL_DB, 11));
}

TEST_F(ScanScheduleTest, IntervalScanStartsEveryNMinutesAndNeverWhenOff) {
  Scanner(11, kStateComplete, "Files");
  Scanner(4, kStateComplete, "Mozilla");
  SetIncrementalInterval(kTabEmail, 5 * kMinute, 4);
  SetIncrementalScanType(ALL_DB, kScanTypeNone, 11);
  TScanSchedule s = Schedule();
  s.EnableScanTimers(true);
  s.RestartTimersOfCompletedScans();  // the scans complete at the start count from now
  EXPECT_TRUE(s.ScanTimerEnabled(kTabFiles, 11));
  EXPECT_EQ(s.ScanTimerInterval(kTabEmail, 4), 5 * kMinute);
  EXPECT_GT(GetIntervalStart(kTabEmail, 4), 0);

  clock.Advance(5 * kMinute - 1000);
  s.Tick();
  EXPECT_EQ(Command(4), 0);
  clock.Advance(1000);
  s.Tick();
  EXPECT_EQ(Command(4), 1);
  ClearCommand(4);
  clock.Advance(5 * kMinute);
  s.Tick();
  EXPECT_EQ(Command(4), 1) << "again one interval later";

  // The file scanner's type is "never": its timer fires and starts nothing.
  clock.Advance(30 * kMinute);
  s.Tick();
  EXPECT_EQ(Command(11), 0);

  // The options dialog's Apply reaches the window's timers.
  j8::SetScanTimerEnabled(false, kTabEmail, 4);
  EXPECT_FALSE(s.ScanTimerEnabled(kTabEmail, 4));
  j8::SetScanTimerEnabled(true, kTabEmail, 4);
  EXPECT_TRUE(s.ScanTimerEnabled(kTabEmail, 4));

  s.EnableScanTimers(false);
  EXPECT_FALSE(s.ScanTimerEnabled(kTabEmail, 4));
  EXPECT_EQ(GetIntervalStart(kTabEmail, 4), 0);
}

TEST_F(ScanScheduleTest, TimersDoNotRestartARunningOrPausedScan) {
  Scanner(3, kStatePaused, "Eudora");
  Scanner(4, kStateScanning, "Mozilla");
  TScanSchedule s = Schedule();
  s.EnableScanTimers(true);
  SetIncrementalScanType(ALL_DB, kScanTypeDaily, 3);
  SetDailyScanTime(kTabEmail, 3, 0);
  clock.Advance(16 * kMinute);
  s.Tick();
  EXPECT_EQ(Command(3), 0);
  EXPECT_EQ(Command(4), 0);
  EXPECT_FALSE(StartScanFromUi(ALL_DB, 3));
  EXPECT_FALSE(StartScanFromUi(ALL_DB, 7)) << "no scanner: nothing";
}

TEST_F(ScanScheduleTest, DailyScanAroundMidnightStartsOnce) {
  Scanner(11, kStateComplete, "Files");
  SetIncrementalScanType(ALL_DB, kScanTypeDaily, 11);
  SetDailyScanTime(kTabFiles, 11, 23.0 / 24 + 55.0 / 1440);  // 23:55
  TScanSchedule s = Schedule();
  // 23:50 of the day before is too early; 00:03 is 8 minutes late: it starts.
  clock.SetNow(kNewYear - 10 * kMinute);
  EXPECT_FALSE(s.CheckDailyScan(kTabFiles, 11));
  clock.SetNow(kNewYear + 3 * kMinute);
  EXPECT_TRUE(s.CheckDailyScan(kTabFiles, 11));
  EXPECT_EQ(Command(11), 1);
  ClearCommand(11);
  // A second check within ten minutes does not start it again.
  clock.SetNow(kNewYear + 4 * kMinute);
  EXPECT_FALSE(s.CheckDailyScan(kTabFiles, 11));
  EXPECT_EQ(Command(11), 0);
  // The 10-second timer walks the window's tabs: 23:58 starts the day's scan.
  clock.SetNow(kNewYear + 24 * 60 * kMinute - 2 * kMinute);
  s.DailyScanTimerTimer();
  EXPECT_EQ(Command(11), 1);
  ClearCommand(11);
  // 00:06 the next day: outside the window, and that day's scan ran.
  clock.SetNow(kNewYear + 24 * 60 * kMinute + 6 * kMinute);
  EXPECT_FALSE(s.CheckDailyScan(kTabFiles, 11));
}

TEST_F(ScanScheduleTest, AMissedDailyScanRunsWhenTheProgramNextRuns) {
  Scanner(11, kStateComplete, "Files");
  SetIncrementalScanType(ALL_DB, kScanTypeDaily, 11);
  TScanSchedule s = Schedule();
  // The last daily scan at 02:01 on 1 January; the program was not running
  // at 02:00 on the 2nd and starts again at 10:00 on the 3rd.
  clock.SetNow(kNewYear + 121 * kMinute);
  SetLastDailyScan(kTabFiles, 11, NowDateTime());
  clock.SetNow(kNewYear + 24 * 60 * kMinute + 60 * kMinute);  // 2 Jan 01:00: nothing due yet
  EXPECT_FALSE(s.CheckDailyScan(kTabFiles, 11));
  clock.SetNow(kNewYear + 2 * 24 * 60 * kMinute + 600 * kMinute);
  EXPECT_TRUE(s.CheckDailyScan(kTabFiles, 11));
  ClearCommand(11);
  clock.Advance(30 * kMinute);
  EXPECT_FALSE(s.CheckDailyScan(kTabFiles, 11)) << "caught up once";
  // A schedule that never ran waits for its time.
  AppSettings->WriteDateTime("General", "LastDailyAllFilesScan", 0);
  EXPECT_FALSE(s.CheckDailyScan(kTabFiles, 11));
}

// The tick sleeps until a timer is due: after a few priority rounds only
// the interval scans wake it, and the daily check while a daily scan is set;
// a change in what the window shows brings the priority rounds back.
TEST_F(ScanScheduleTest, TheTickSleepsUntilATimerIsDue) {
  Scanner(11, kStateComplete, "Files");
  TScanSchedule s = Schedule();
  EXPECT_EQ(s.NextTickWait(), -1);
  s.EnableScanTimers(true);
  EXPECT_EQ(s.NextTickWait(), 1000);
  auto rounds = [&] {
    for (int i = 0; i < 4; ++i) {
      clock.Advance(s.NextTickWait());
      s.Tick();
    }
  };
  rounds();
  EXPECT_GT(s.NextTickWait(), 10 * kMinute) << "only the interval scans are left";
  s.ScannerViewChanged();
  EXPECT_EQ(s.NextTickWait(), 1000);
  rounds();
  SetIncrementalScanType(ALL_DB, kScanTypeDaily, 11);
  EXPECT_LE(s.NextTickWait(), 10000) << "the daily check";
  s.EnableScanTimers(false);
  EXPECT_EQ(s.NextTickWait(), -1);
}

TEST_F(ScanScheduleTest, ACompletedScanRestartsItsIntervalTimer) {
  auto& files = Scanner(11, kStateScanning, "Files");
  TScanSchedule s = Schedule();
  s.EnableScanTimers(true);
  s.RestartTimersOfCompletedScans();
  clock.Advance(20 * kMinute);
  BeScanner();
  files.Complete();
  BeUi();
  SyncScannerToUI();
  s.RestartTimersOfCompletedScans();
  // Due 30 minutes after the completion, not after the window's start.
  clock.Advance(15 * kMinute);
  s.Tick();
  EXPECT_EQ(Command(11), 0);
  clock.Advance(15 * kMinute);
  s.Tick();
  EXPECT_EQ(Command(11), 1);
}

TEST_F(ScanScheduleTest, PriorityMovesTheTabsScannersToTheFront) {
  Scanner(11, kStateScanning, "Files");
  Scanner(4, kStateScanning, "Mozilla");
  Scanner(6, kStateScanning, "Contacts");
  BeScanner();
  TScanPriorityStruct p;
  p.TabId = kTabEmail;
  p.DbId = ALL_DB;
  p.ColumnNames = {"Name", "Source"};
  p.ColumnFilters = {"", "mozilla"};
  ApplyScanPriority(p);
  EXPECT_EQ(Order().front(), std::make_pair(ALL_DB, 4));
  EXPECT_EQ(TScannerManager::Get()->GetProgressFilter(), "Email");
  // On the same tab the order is renewed only every fourth call.
  p.ColumnFilters = {"", "files"};
  ApplyScanPriority(p);
  EXPECT_EQ(TScannerManager::Get()->GetProgressFilter(), "Email");
  p.ForceNow = true;
  ApplyScanPriority(p);
  EXPECT_EQ(Order().front(), std::make_pair(ALL_DB, 11));
  EXPECT_EQ(TScannerManager::Get()->GetProgressFilter(), "Files");
  // Without a filter the tab decides: the files tab shows the file scan,
  // the attachments tab the mail.
  p.ColumnFilters = {"", ""};
  for (auto [tab, front, filter] : {std::tuple{kTabAttachment, 4, "Email"}, {kTabFiles, 11, "Files"}}) {
    p.TabId = tab;
    ApplyScanPriority(p);
    EXPECT_EQ(Order().front(), std::make_pair(ALL_DB, front)) << tab;
    EXPECT_EQ(TScannerManager::Get()->GetProgressFilter(), filter) << tab;
  }
}

TEST_F(ScanScheduleTest, SetupErasesWhatMustBeRebuiltAndCompletesMissingClients) {
  Scanner(11, kStateIdle, "Files");
  Scanner(3, kStateIdle, "Eudora");
  auto& moz = Scanner(4, kStateIdle, "Mozilla");
  std::vector<int> erased;
  int messages = 0;
  TScanSetupEnv& env = ScanSetupEnv();
  TScanSetupEnv saved = env;
  env.IsEmpty = [](int) { return false; };
  env.Erase = [&](int db, const std::string& reason) {
    erased.push_back(db);
    EXPECT_EQ(reason, "Startup");
  };
  env.ShowRescanMessage = [&] { ++messages; };
  TSetupScannersStruct st;
  st.firstTimeInstall = true;
  st.shouldRescanFiles = true;
  st.EmailClients[3] = true;  // Mozilla found, Eudora not
  BeScanner();
  SetupScanners(st);
  env = saved;

  EXPECT_EQ(erased, std::vector<int>{ALL_DB});
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(host.CountLog("Erasing DB (0,Startup)"), 1);
  EXPECT_EQ(host.CountLog("shouldRescanFiles=1"), 1);
  EXPECT_EQ(host.CountLog("forceScanFiles=0"), 1);
  auto posted = [&](uint32_t msg, int64_t w, int64_t l) {
    for (auto& p : host.posted)
      if (p.msg + 0x0400 == msg && p.w == w && p.l == l) return true;
    return false;
  };
  EXPECT_TRUE(posted(WM_SET_SCAN_TYPE, ALL_DB, 3)) << "Eudora: scan type 0";
  EXPECT_TRUE(posted(WM_SET_SCAN_TYPE, ALL_DB, 4 + 65536)) << "Mozilla: scan type 1";
  EXPECT_TRUE(posted(WM_RESTART_SCAN_TIMER, kTabEmail, 4));
  EXPECT_TRUE(posted(WM_MARK_SCANNED_VERSION, 0, kTabFiles));
  EXPECT_EQ(Reported(*TScannerManager::Get()->LocateScanner(ALL_DB, 3)), kStateComplete);
  // The erased combined database starts its file scan and the found client.
  EXPECT_EQ(Reported(*TScannerManager::Get()->LocateScanner(ALL_DB, 11)), kStateScanning);
  EXPECT_EQ(Reported(moz), kStateScanning);
  EXPECT_EQ(Order().front(), std::make_pair(ALL_DB, 11)) << "the file scanner leads";

  // The posted messages reach the schedule settings.
  BeUi();
  EXPECT_TRUE(HandleScanScheduleMessage(WM_SET_SCAN_TYPE - 0x0400, ALL_DB, 3));
  EXPECT_EQ(GetIncrementalScanType(ALL_DB, 3), kScanTypeNone);
}

TEST_F(ScanScheduleTest, ResetProgressMessageClearsThatScannersSavedProgress) {
  Scanner(11, kStateIdle, "Files");
  Scanner(4, kStateIdle, "Mozilla");
  BeUi();
  IScanSettings& settings = GetScanHost().Settings();
  // The scanner posts it as WM_USER + 503, the mail scanner's kind as 503:
  // both reach the scanner named by (database, source) and no other.
  for (uint32_t msg : {kWmResetScanProgress, kWmResetScanProgress - 0x0400}) {
    WriteSettingInt(settings, "General", "ProgressFiles", 40);
    WriteSettingInt(settings, "General", "ProgressMozilla", 70);
    EXPECT_TRUE(HandleScanScheduleMessage(msg, ALL_DB, 11));
    EXPECT_EQ(ReadSettingInt(settings, "General", "ProgressFiles", -1), 0) << msg;
    EXPECT_EQ(ReadSettingInt(settings, "General", "ProgressMozilla", -1), 70) << msg;
  }
  EXPECT_TRUE(HandleScanScheduleMessage(kWmResetScanProgress, ALL_DB, 9)) << "no such scanner: nothing happens";
  EXPECT_TRUE(HandleScanScheduleMessage(kWmEmailClientUseCheck - 0x0400, ALL_DB, 4))
      << "a source without a mail scanner is passed over";
}

TEST_F(ScanScheduleTest, VersionMarksSayWhichIndexesToRebuild) {
  EXPECT_TRUE(IsRescanNeeded(kTabFiles));
  EXPECT_FALSE(IsRescanNeeded(kTabWeb));
  SetScannedAtCurrentVersion(kTabFiles);
  EXPECT_FALSE(IsRescanNeeded(kTabFiles));
  // The attachments are rebuilt with the e-mail: their test reads its mark.
  EXPECT_TRUE(IsRescanNeeded(kTabAttachment));
  SetScannedAtCurrentVersion(kTabEmail);
  EXPECT_FALSE(IsRescanNeeded(kTabAttachment));
  SetScannedAtCurrentVersion(kTabFavorite);
  EXPECT_FALSE(IsRescanNeeded(kTabFavorite)) << "not erased again at the next start";
}

}  // namespace
}  // namespace j8
