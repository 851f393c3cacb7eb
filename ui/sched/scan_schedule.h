#pragma once
// When the scanners run, by their schedule settings (an interval scan, a
// daily scan at a set time, or none): one interval timer per scanner, the
// daily check every ten seconds, the restart of an interval timer when its
// scan completes, the once-a-second move of the current tab's scanners to the
// front of the scheduling order, and the change scan of the file index when
// its change notices hold changes. Every request reaches the scanners through
// the user-interface copy of the conduit: a start command on the scanner's
// entry, or a queued scanner-thread event.
//
// The timers are kept on the process clock (plat::GetClock) and checked by
// one Qt timer, so a test drives them with the fake clock and Tick().
//
// Thread: the user-interface thread, except ApplyScanPriority (scanner
// thread, as a queued event).
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scan/scanner_host.h"
#include "ui/model/scan_schedule_settings.h"

namespace j8 {

// Scan types.
enum : int { kScanTypeNone = 0, kScanTypeInterval = 1, kScanTypeDaily = 2 };

// The tab whose timer a source of the combined database uses: 2 for the mail
// sources 1 to 5, 6 for the contacts 6 to 10, 0 for the files (11).
int ScheduleTabOfAllSource(int source);

// Starts a scanner's scan unless it runs or is paused: its entry in the
// user-interface copy of the conduit gets the start command (not started by
// the user). False when it was not started (no such scanner, or it runs or
// is paused).
bool StartScanFromUi(int db_id, int source);

// The argument of the priority event: the window's current tab and its
// columns' names with their filter texts (lower case).
struct TScanPriorityStruct {
  bool ForceNow = false;
  int TabId = 0;
  int DbId = 0;
  std::vector<std::string> ColumnNames;
  std::vector<std::string> ColumnFilters;
};
// Scanner thread: moves the scanners of the tab in view to the front of the
// scheduling order (on the combined database, those of the kind its "Source"
// filter names) and sets the progress filter; on an unchanged tab the order
// is renewed every fourth call.
void ApplyScanPriority(const TScanPriorityStruct& s);
// Tests: forgets the remembered tab and count.
void ResetScanPriorityForTesting();

// What the schedule knows of the window.
struct TScanScheduleWindow {
  // 0 the desktop window; timers run only there.
  int WindowIndex = 0;
  // The ids of the window's tabs, in order.
  std::function<std::vector<int>()> TabIds;
  // The current tab: its id and its columns (name, filter text).
  std::function<int()> CurrentTabId;
  std::function<std::vector<std::pair<std::string, std::string>>()> CurrentColumns;
  // Whether the application is active / minimized (conduit values).
  std::function<bool()> AppActive;
  std::function<bool()> AppMinimized;
};

class TScanSchedule {
 public:
  explicit TScanSchedule(TScanScheduleWindow window);
  ~TScanSchedule();
  TScanSchedule(const TScanSchedule&) = delete;
  TScanSchedule& operator=(const TScanSchedule&) = delete;

  // The schedule in force (the desktop window's); nullptr when none.
  static TScanSchedule* Get();

  // Starts (true) or stops every timer of the window: the interval timers of
  // the mail, contacts and files sources and of the other tabs' scanners, the
  // daily check and the priority tick.
  void EnableScanTimers(bool enable);
  // Restarts a scanner's interval timer with its interval (its countdown
  // begins now, and the interval start is stored), or stops it.
  void SetScanTimerEnabled(bool enable, int tab_id, int source);
  // Whether the interval timer runs, and its interval (tests and the options
  // dialog).
  bool ScanTimerEnabled(int tab_id, int source) const;
  int ScanTimerInterval(int tab_id, int source) const;

  // One check of every timer: what is due runs now. The Qt timer calls it
  // when the next timer is due (NextTickWait); tests call it after moving
  // the fake clock.
  void Tick();
  // Milliseconds until the next timer is due (0: now; -1: none runs). The
  // interval timers and a repeated change request count always; the
  // priority only for a few rounds after a change (ScannerViewChanged); the
  // daily check only while a scanner has a daily scan.
  int64_t NextTickWait() const;
  // Arms the Qt timer for the next due timer, or stops it.
  void ArmTick();
  // The window took over the scanners' reports or switched tabs: completed
  // scans restart their interval timers, waiting file changes are asked
  // for, and the priority follows for a few rounds.
  void ScannerViewChanged();

  // The interval timer of tab_id × 65536 + source fired.
  void IncrementalScanTimerTimer(int tag);
  // Every 10 s: the daily scans that are due start.
  void DailyScanTimerTimer();
  // True when the daily scan of the scanner was started now.
  bool CheckDailyScan(int tab_id, int source);
  // Every second for a few rounds after a change (ScannerViewChanged):
  // queues ApplyScanPriority for the current tab (ForceNow:
  // at once, on a tab switch).
  void ScanPriorityTimerTimer(bool force_now);
  // In every pass of the window's idle work: a scan that completed since the
  // last call restarts its interval timer, so the next interval scan is due
  // one interval after it completed.
  void RestartTimersOfCompletedScans();
  // The file index's change scan: when its scan is complete and the change
  // notices hold changes, it starts again at once (only the changed paths
  // are visited; a user's change is brought in without postponement).
  void CheckFileChanges();

  // The application's state for the scanners (conduit values).
  void UpdateAppActive();
  void UpdateAppMinimized();
  void LoadPoliteBackground();

 private:
  struct TTimer {
    bool enabled = false;
    int interval = 0;
    uint64_t started = 0;  // tick of the last (re)start
  };
  void StartTimer(TTimer& t, int interval);
  bool AnyDailyScan() const;

  TScanScheduleWindow window_;
  std::map<int, TTimer> interval_timers_;  // by tab × 65536 + source
  TTimer daily_;
  TTimer priority_;
  int priority_rounds_ = 0;  // priority checks left before it waits for a change
  bool enabled_ = false;
  uint8_t last_seen_[12] = {};  // states of the sources 1 to 11 of the combined database
  uint64_t last_change_request_ = 0;
  std::unique_ptr<QTimer> tick_;
};

// The schedule's window messages (from the scanner thread's set-up).
inline constexpr uint32_t WM_SET_SCAN_TYPE = 0x0400 + 508;
inline constexpr uint32_t WM_RESTART_SCAN_TIMER = 0x0400 + 509;
inline constexpr uint32_t WM_PLACE_ATTACHMENT_TAB = 0x0400 + 510;
inline constexpr uint32_t WM_MARK_SCANNED_VERSION = 0x0400 + 512;
// The main window's handling of them: WM_SET_SCAN_TYPE (database id; source
// + 65536 × scan type) stores the scan type, WM_RESTART_SCAN_TIMER (tab,
// source) restarts the interval timer, WM_MARK_SCANNED_VERSION (0, tab)
// stores the tab's version mark, WM_EMAIL_CLIENT_USE_CHECK (db, source) runs
// that mail scanner's unused check, WM_RESET_SCAN_PROGRESS (db, source) clears
// that scanner's saved progress. True when `msg` was one of them.
bool HandleScanScheduleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam);

}  // namespace j8
