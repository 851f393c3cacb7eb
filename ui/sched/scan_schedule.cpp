/*
 * Decides when the scanners run and passes each decision to the scanner thread through the
 * conduit. EnableScanTimers fills plain timer records that are measured on the process clock;
 * ArmTick sets one Qt timer to the nearest due time, and Tick runs what is due, follows completed
 * scans and file changes, and arms again. A start is a command written into a scanner's conduit
 * entry followed by a wake, while the priority travels as a queued event that runs
 * ApplyScanPriority on the scanner thread. Only the window with index 0 runs timers and registers
 * itself as the schedule in force. In the other direction, HandleScanScheduleMessage applies
 * posted messages to the settings, the timers and the saved progress.
 */
#include "ui/sched/scan_schedule.h"

#include <algorithm>
#include <cmath>

#include "index/all_db.h"
#include "mail/email_scanner.h"
#include "platform/sys/clock.h"
#include "scan/conduit.h"
#include "scan/file_scanner.h"
#include "scan/scanner.h"
#include "scan/scanner_events.h"
#include "scan/scanner_manager.h"
#include "scan/scanner_thread.h"
#include "services/optional_features.h"
#include "services/settings_admin_ini.h"
#include "ui/model/tab_model.h"
#include "ui/sched/scan_setup.h"

namespace j8 {

namespace {

// Ten seconds is far shorter than the ten-minute start window below (1/144 of a day), so many
// checks fall inside the window while the timer runs.
constexpr int kDailyCheckMs = 10000;
constexpr int kPriorityMs = 1000;
// After a change the scanners' priority is applied this many times, a
// second apart (the fourth renews the order on an unchanged tab); then the
// priority waits for the next change.
constexpr int kPriorityRounds = 4;
// The longest single wait of the tick (a longer one is taken in steps).
constexpr int64_t kLongestTickMs = 3600 * 1000;
// A daily scan starts within this window after its time, and not again
// within it.
constexpr TDateTime kDailyWindow = 1.0 / 144.0;
// A change scan the scanner has not taken yet is not asked for again sooner.
constexpr uint64_t kChangeRepeatMs = 300;

// Not owned: set by the constructor for window index 0 and cleared by that object's destructor.
TScanSchedule* g_schedule = nullptr;

}  // namespace

// Any number outside 1 to 10 ends at the files tab, not only 11.
int ScheduleTabOfAllSource(int source) {
  if (source >= 1 && source <= 5) return kTabEmail;
  if (source >= 6 && source <= 10) return kTabContact;
  return kTabFiles;
}

// True means that the command was written, not that the scan has begun: the scanner thread still
// has to take it. The inner block lets go of the conduit before the wake.
bool StartScanFromUi(int db_id, int source) {
  bool started = false;
  {
    auto conduit = GetScannerVarConduit(true);
    std::unique_ptr<TCurScanState> entry;
    try {
      // This is a copy of the entry, so the changes below count only once WriteScanState puts them
      // back.
      entry = conduit->CopyScanState(db_id, source);
    } catch (const std::exception&) {
      return false;  // no scanner of that source
    }
    if (!entry || entry->State() == kStateScanning || entry->State() == kStatePaused) return false;
    // A scheduled scan is not the user's own request, unlike the one in CheckFileChanges, which
    // sets this to true so that it is not postponed.
    entry->SetInitiatedByUser(false);
    entry->SetCommand(1);
    conduit->WriteScanState(*entry);
    started = true;
  }
  WakeScannerThread();
  return started;
}

// ---- priority (scanner thread) ----

namespace {
// Apart from the test reset only ApplyScanPriority touches these two, and it runs on the scanner
// thread, so no lock guards them.
int g_last_priority_tab = 0;
int g_priority_count = 0;
}  // namespace

void ResetScanPriorityForTesting() {
  g_last_priority_tab = 0;
  g_priority_count = 0;
}

// Works in two steps: the tab's database goes to the front as a whole, then on the combined
// database the kind that matches the filter goes ahead of the rest. Without a scanner manager
// nothing is done and the call is not counted.
void ApplyScanPriority(const TScanPriorityStruct& s) {
  TScannerManager* manager = TScannerManager::Get();
  if (!manager) return;
  // A renewing call leaves the count at 1, three more raise it to 4, and the next one passes the >
  // 3 test, so on an unchanged tab renewals are four calls apart.
  if (s.ForceNow || s.TabId != g_last_priority_tab || g_priority_count > 3) {
    g_last_priority_tab = s.TabId;
    g_priority_count = 0;
    manager->MoveSourcesToFront(s.DbId, -1, -1);
    // The empty filter remains in force when no source in the loop below matches.
    manager->SetProgressFilter(s.DbId, "");
    if (s.DbId == ALL_DB) {
      std::string filter;
      for (size_t i = 0; i < s.ColumnNames.size() && i < s.ColumnFilters.size(); ++i)
        if (s.ColumnNames[i] == "Source") filter = s.ColumnFilters[i];
      // Six characters are replaced by five and the search goes on five further, just past the
      // inserted word: "-files" becomes "email".
      for (size_t pos = 0; (pos = filter.find("-files", pos)) != std::string::npos; pos += 5)
        filter.replace(pos, 6, "email");
      // An empty filter would match every scanner and put the mail first on
      // every tab: then the tab itself says whose progress is shown.
      int first = 1, last = 11;
      // Files gives the range 11 to 11, contacts 6 to 10, e-mail and attachments 1 to 5; another
      // tab keeps 1 to 11. As an empty filter matches any name, the first scanner found in the
      // range decides.
      if (filter.empty()) {
        first = last = s.TabId == kTabFiles ? 11 : s.TabId == kTabContact ? 6 : 1;
        if (s.TabId == kTabEmail || s.TabId == kTabAttachment) last = 5;
        if (s.TabId == kTabContact) last = 10;
      }
      for (int source = first; source <= last; ++source) {
        TScanner* scanner = manager->LocateScanner(ALL_DB, source);
        if (!scanner) continue;
        std::string key = scanner->SourceName;
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        key += "=";
        // Only the part after the first blank is compared: a name "Foo Bar" gives "bar=". The
        // added "=" lets a filter that ends in "=" match at the end of the name.
        if (size_t blank = key.find(' '); blank != std::string::npos) key = key.substr(blank + 1);
        if (key.find(filter) == std::string::npos) continue;
        // The first match moves its whole kind, not just the one scanner, and the loop then stops
        // so that a later source cannot displace it.
        if (source <= 5) {
          manager->MoveSourcesToFront(s.DbId, 1, 5);
          manager->SetProgressFilter(s.DbId, "Email");
        } else if (source <= 10) {
          manager->MoveSourcesToFront(s.DbId, 6, 10);
          manager->SetProgressFilter(s.DbId, "Contacts");
        } else {
          manager->MoveSourcesToFront(s.DbId, 11, 11);
          manager->SetProgressFilter(s.DbId, "Files");
        }
        break;
      }
    }
  }
  ++g_priority_count;
}

// ---- TScanSchedule ----

TScanSchedule::TScanSchedule(TScanScheduleWindow window) : window_(std::move(window)) {
  // The handler, g_schedule and the timer's lambda all keep this object's address, so it must stay
  // where it was built.
  if (window_.WindowIndex == 0) {
    g_schedule = this;
    // The options dialog's Apply restarts the timers of changed schedules.
    SetScanTimerHandler([this](bool enable, int tab_id, int source) { SetScanTimerEnabled(enable, tab_id, source); });
  }
  tick_ = std::make_unique<QTimer>();
  // Each firing is a single one: Tick ends with ArmTick, which works out the next wait afresh.
  tick_->setSingleShot(true);
  QObject::connect(tick_.get(), &QTimer::timeout, [this] { Tick(); });
}

TScanSchedule::~TScanSchedule() {
  // A schedule of another window, or one that a later schedule has replaced, must not take away
  // the registration of the one in force.
  if (g_schedule != this) return;
  g_schedule = nullptr;
  SetScanTimerHandler(nullptr);
}

TScanSchedule* TScanSchedule::Get() {
  return g_schedule;
}

// On a timer that already runs this begins the countdown again from now.
void TScanSchedule::StartTimer(TTimer& t, int interval) {
  t.enabled = true;
  t.interval = interval;
  t.started = plat::TickMillis();
}

void TScanSchedule::SetScanTimerEnabled(bool enable, int tab_id, int source) {
  // The key packs both numbers: tab 2 with source 4 is 2 × 65536 + 4 = 131076, which
  // IncrementalScanTimerTimer splits again. Looking it up creates a missing record, so stopping an
  // unknown timer leaves a disabled one.
  TTimer& t = interval_timers_[tab_id * 65536 + source];
  if (enable) {
    StartTimer(t, GetIncrementalInterval(tab_id, source));
    // The countdown itself uses the process clock; this stored start is the date and time, and 0
    // stands for a stopped timer.
    SetIntervalStart(tab_id, source, NowDateTime());
  } else {
    t.enabled = false;
    SetIntervalStart(tab_id, source, 0);
  }
  // While EnableScanTimers first fills the timers enabled_ is still false, so the Qt timer is
  // armed once at the end and not for each scanner.
  if (enabled_) ArmTick();
}

bool TScanSchedule::ScanTimerEnabled(int tab_id, int source) const {
  auto it = interval_timers_.find(tab_id * 65536 + source);
  return it != interval_timers_.end() && it->second.enabled;
}

int TScanSchedule::ScanTimerInterval(int tab_id, int source) const {
  auto it = interval_timers_.find(tab_id * 65536 + source);
  return it == interval_timers_.end() ? 0 : it->second.interval;
}

void TScanSchedule::EnableScanTimers(bool enable) {
  // For a window other than 0 a request to enable is carried out as a stop.
  const bool e = enable && window_.WindowIndex == 0;
  for (int source = 1; source <= 5; ++source) SetScanTimerEnabled(e, kTabEmail, source);
  for (int source = 6; source <= 10; ++source) SetScanTimerEnabled(e, kTabContact, source);
  SetScanTimerEnabled(e, kTabFiles, 11);
  for (int tab = kTabCalendar; tab <= kTabOTasks; ++tab) {
    // The number of scanners decides which timers exist: a calendar with 2 gets sources 1 and 2,
    // while another of these tabs needs 5 before its source 5 gets one.
    const int count = TScannerManager::GetScannerCount(ScheduleDbOfTab(tab));
    if (count >= 1) SetScanTimerEnabled(e, tab, 1);
    // The calendar's Lotus Notes scanner is its source 2, the others' 5.
    const int lotus = tab == kTabCalendar ? 2 : 5;
    if (count >= lotus) SetScanTimerEnabled(e, tab, lotus);
  }
  enabled_ = e;
  if (e) {
    StartTimer(daily_, kDailyCheckMs);
    StartTimer(priority_, kPriorityMs);
    priority_rounds_ = kPriorityRounds;
  } else {
    daily_.enabled = priority_.enabled = false;
  }
  ArmTick();
}

void TScanSchedule::ScannerViewChanged() {
  if (!enabled_) return;
  RestartTimersOfCompletedScans();
  CheckFileChanges();
  // A priority timer that already runs keeps its countdown, so frequent changes cannot keep
  // pushing the next round away; only the number of rounds is renewed.
  if (!priority_.enabled) StartTimer(priority_, kPriorityMs);
  priority_rounds_ = kPriorityRounds;
  ArmTick();
}

bool TScanSchedule::AnyDailyScan() const {
  if (!window_.TabIds) return false;
  for (int tab : window_.TabIds()) {
    const int db = ScheduleDbOfTab(tab);
    const int count = TScannerManager::GetScannerCount(db);
    for (int source = 1; source <= count; ++source)
      if (GetIncrementalScanType(db, source) == kScanTypeDaily) return true;
  }
  return false;
}

int64_t TScanSchedule::NextTickWait() const {
  if (!enabled_) return -1;
  const uint64_t now = plat::TickMillis();
  int64_t wait = -1;
  auto due_at = [&](uint64_t due) {
    // The ticks are unsigned, so a due time in the past must become 0 here instead of wrapping
    // round to a huge wait.
    const int64_t w = due > now ? static_cast<int64_t>(due - now) : 0;
    if (wait < 0 || w < wait) wait = w;
  };
  auto consider = [&](const TTimer& t) {
    // An interval below 1 counts as 1 ms, here and in Tick alike, so both agree on when a timer is
    // due.
    if (t.enabled) due_at(t.started + static_cast<uint64_t>(std::max(1, t.interval)));
  };
  for (const auto& [tag, t] : interval_timers_) consider(t);
  consider(priority_);
  // The daily check looks at the time of day: it runs only while a scanner
  // has a daily scan.
  if (daily_.enabled && AnyDailyScan()) consider(daily_);
  // A change request the scanner has not taken yet is repeated after its
  // wait; a scan that is not complete reports when it is.
  if (last_change_request_ != 0 && now - last_change_request_ < kChangeRepeatMs && TFileScanner::ChangesWaiting())
    due_at(last_change_request_ + kChangeRepeatMs);
  // A longer wait is cut to one hour; the Tick then finds nothing due and arms the rest, so a
  // six-hour interval takes several wakes.
  return wait < 0 ? -1 : std::min(wait, kLongestTickMs);
}

void TScanSchedule::ArmTick() {
  const int64_t wait = NextTickWait();
  if (wait < 0)
    tick_->stop();
  else
    tick_->start(static_cast<int>(wait));
}

void TScanSchedule::Tick() {
  const uint64_t now = plat::TickMillis();
  // A timer that fell behind fires once, not once per missed period.
  std::vector<int> due;
  for (auto& [tag, t] : interval_timers_) {
    if (t.enabled && now - t.started >= static_cast<uint64_t>(std::max(1, t.interval))) {
      // The new period counts from this check, not from the missed due time: a 15-minute timer
      // first checked after 47 minutes fires once and is next due at 62.
      t.started = now;
      due.push_back(tag);
    }
  }
  for (int tag : due) IncrementalScanTimerTimer(tag);
  if (daily_.enabled && now - daily_.started >= static_cast<uint64_t>(daily_.interval)) {
    daily_.started = now;
    DailyScanTimerTimer();
  }
  if (priority_.enabled && now - priority_.started >= static_cast<uint64_t>(priority_.interval)) {
    priority_.started = now;
    // The last round switches the timer off but still queues its event: four rounds count 3, 2, 1,
    // 0 and give four events.
    if (--priority_rounds_ <= 0) priority_.enabled = false;
    ScanPriorityTimerTimer(false);
  }
  if (enabled_) {
    RestartTimersOfCompletedScans();
    CheckFileChanges();
    UpdateAppMinimized();
  }
  // Also needed when the timers are off: NextTickWait then gives -1 and the Qt timer is stopped.
  ArmTick();
}

void TScanSchedule::IncrementalScanTimerTimer(int tag) {
  const int tab = tag / 65536;
  const int source = tag % 65536;
  SetIntervalStart(tab, source, NowDateTime());
  const int db = ScheduleDbOfTab(tab);
  // The timer runs whatever the scan type is; the type is read only now, so a changed setting
  // holds at the next firing without a restart of the timer.
  if (GetIncrementalScanType(db, source) == kScanTypeInterval) StartScanFromUi(db, source);
}

void TScanSchedule::DailyScanTimerTimer() {
  if (!window_.TabIds) return;
  for (int tab : window_.TabIds()) {
    const int db = ScheduleDbOfTab(tab);
    const int count = TScannerManager::GetScannerCount(db);
    for (int source = 1; source <= count; ++source) CheckDailyScan(tab, source);
  }
}

// Dates count in days, with the time of day as the fraction. A scan due at 23:55 and checked at
// 00:03 gives a negative difference, which one added day turns into 8 minutes; that lies inside
// the ten-minute window, so it starts.
bool TScanSchedule::CheckDailyScan(int tab_id, int source) {
  const int db = ScheduleDbOfTab(tab_id);
  if (GetIncrementalScanType(db, source) != kScanTypeDaily) return false;
  const TDateTime now = NowDateTime();
  const TDateTime last = GetLastDailyScan(tab_id, source);
  if (now - last <= kDailyWindow) return false;
  const TDateTime time = GetDailyScanTime(tab_id, source);
  TDateTime diff = (now - std::floor(now)) - time;
  if (diff < 0) diff += 1;
  // The latest time the scan was due; when the program did not run then
  // (the machine was off at night), the missed scan runs now.
  const TDateTime due = now - diff;
  // With the last scan on the 1st at 02:01 and a daily time of 02:00, a check on the 3rd at 10:00
  // finds the due time on the 3rd at 02:00, well after the last scan, so it runs late. A last date
  // of 0 means it never ran, and it waits for its time.
  const bool missed = last > 0 && due > last + kDailyWindow;
  if (diff >= kDailyWindow && !missed) return false;
  const bool started = StartScanFromUi(db, source);
  // Stored even when the start was refused, for instance because the scan runs already, so the
  // ten-second check does not ask again for the same due time.
  SetLastDailyScan(tab_id, source, now);
  return started;
}

void TScanSchedule::ScanPriorityTimerTimer(bool force_now) {
  if (!window_.CurrentTabId) return;
  // Everything the event needs is copied here on the user-interface thread, so the scanner thread
  // never calls the window's functions. The shared pointer keeps the copy alive until the event
  // has run.
  auto s = std::make_shared<TScanPriorityStruct>();
  s->ForceNow = force_now;
  s->TabId = window_.CurrentTabId();
  // The attachments follow the e-mail scanners.
  s->DbId = ScheduleDbOfTab(s->TabId);
  if (window_.CurrentColumns) {
    for (auto& [name, filter] : window_.CurrentColumns()) {
      s->ColumnNames.push_back(name);
      // ApplyScanPriority compares with names in lower case, so the filter must be in lower case
      // too.
      std::string lower = filter;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      s->ColumnFilters.push_back(lower);
    }
  }
  GetScannerVarConduit(true)->QueueEvent(std::make_unique<TScannerThreadEvent>([s] { ApplyScanPriority(*s); }));
}

void TScanSchedule::RestartTimersOfCompletedScans() {
  if (window_.WindowIndex != 0) return;
  std::vector<int> restart;
  {
    auto conduit = GetScannerVarConduit(false);
    for (int source = 1; source <= 11; ++source) {
      std::unique_ptr<TCurScanState> entry;
      try {
        entry = conduit->CopyScanState(ALL_DB, source);
      } catch (const std::exception&) {
        continue;
      }
      if (!entry) continue;
      const uint8_t state = entry->State();
      // Only the change to complete counts, not the state itself; otherwise each pass would
      // restart the countdown and the interval would never run out. At the first call a scan that
      // is already complete counts as a change.
      if (state == kStateComplete && last_seen_[source] != kStateComplete) restart.push_back(source);
      last_seen_[source] = state;
    }
  }
  // The timers are restarted after the block, when the conduit is no longer held.
  for (int source : restart)
    if (GetIncrementalScanType(ALL_DB, source) == kScanTypeInterval)
      SetScanTimerEnabled(true, ScheduleTabOfAllSource(source), source);
}

void TScanSchedule::CheckFileChanges() {
  if (!TFileScanner::ChangesWaiting()) return;
  const uint64_t now = plat::TickMillis();
  // 0 means that nothing has been requested yet. The time is stored only after a command was
  // written, so an attempt that returns early does not delay the next one.
  if (last_change_request_ != 0 && now - last_change_request_ < kChangeRepeatMs) return;
  {
    auto conduit = GetScannerVarConduit(true);
    std::unique_ptr<TCurScanState> entry;
    try {
      entry = conduit->CopyScanState(ALL_DB, kFilesSource);
    } catch (const std::exception&) {
      return;
    }
    if (!entry || entry->State() != kStateComplete) return;
    // The user's own changes: not postponed while the user works.
    entry->SetInitiatedByUser(true);
    entry->SetCommand(1);
    conduit->WriteScanState(*entry);
  }
  last_change_request_ = now;
  WakeScannerThread();
}

void TScanSchedule::UpdateAppActive() {
  auto conduit = GetScannerVarConduit(true);
  // Only the first call sets the value; once it is known, later calls leave it alone.
  if (conduit->GetAppActiveKnown()) return;
  conduit->SetAppActive(window_.AppActive && window_.AppActive());
  conduit->SetAppActiveKnown(true);
}

void TScanSchedule::UpdateAppMinimized() {
  const bool minimized = window_.AppMinimized && window_.AppMinimized();
  auto conduit = GetScannerVarConduit(true);
  // Written only on a difference, as Tick calls this on each pass while the timers are enabled.
  if (conduit->GetAppMinimized() != minimized) conduit->SetAppMinimized(minimized);
}

void TScanSchedule::LoadPoliteBackground() {
  // Polite is the default, both for a missing setting and when there are no settings at all.
  const bool polite = AppSettings ? AppSettings->ReadBool("General", "PoliteBackground", true) : true;
  GetScannerVarConduit(true)->SetPoliteBackground(polite);
}

bool HandleScanScheduleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  // The scanner host posts WM_USER + n as n.
  if (msg < 0x0400) msg += 0x0400;
  if (msg == WM_SET_SCAN_TYPE) {
    // The scan type sits above the low 16 bits: 4 + 65536 gives type 1 for source 4. The arguments
    // are in the order database, type, source.
    SetIncrementalScanType(static_cast<int>(wparam), static_cast<int>(lparam / 65536),
                           static_cast<int>(lparam % 65536));
    return true;
  }
  if (msg == WM_RESTART_SCAN_TIMER) {
    // Without a schedule in force nothing is restarted, yet the message still counts as handled.
    if (TScanSchedule* s = TScanSchedule::Get())
      s->SetScanTimerEnabled(true, static_cast<int>(wparam), static_cast<int>(lparam));
    return true;
  }
  if (msg == WM_MARK_SCANNED_VERSION) {
    SetScannedAtCurrentVersion(static_cast<int>(lparam));
    return true;
  }
  if (msg == kWmEmailClientUseCheck) {
    HandleEmailClientUseCheck(static_cast<int>(wparam), static_cast<int>(lparam));
    return true;
  }
  if (msg == kWmResetScanProgress) {
    // After an erase the scanner's saved progress starts again at 0.
    if (TScannerManager* m = TScannerManager::Get())
      if (TScanner* s = m->LocateScanner(static_cast<int>(wparam), static_cast<int>(lparam))) s->ClearSavedProgress();
    return true;
  }
  return msg == WM_PLACE_ATTACHMENT_TAB;  // the tab strip's order is the tab model's
}

}  // namespace j8
