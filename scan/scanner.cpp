/*
 * Drives a scanner through its states idle, scanning, paused, complete and stopped, and publishes
 * them. TScanner's methods decide the transitions and call the On... hooks of derived scanners,
 * while TScannerState stores the values under a mutex and reports state, status text and last full
 * scan time to the conduit. A marker file on disk records that a full scan was completed, and
 * ShouldPostpone relies on it to let a first scan run without waiting. The state changes belong to
 * the scanner thread, which the methods assert.
 */
#include "scan/scanner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "base/assert.h"
#include "base/date_utils.h"
#include "base/exception.h"
#include "base/safe_file.h"
#include "platform/sys/clock.h"
#include "scan/conduit.h"
#include "scan/scanner_database.h"
#include "scan/scanner_manager.h"

namespace j8 {

namespace {

// Hours 0 and 12 both show as 12, so 0:05 gives " 12:05 AM" and 13:05 gives " 1:05 PM". The
// leading space separates it from the text it is appended to.
std::string FormatTimeAmPm(const TDateTimeParts& p) {
  const int h12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
  char buf[32];
  std::snprintf(buf, sizeof buf, " %d:%02d %s", h12, p.minute, p.hour < 12 ? "AM" : "PM");
  return buf;
}

std::string FormatDate(const TDateTimeParts& p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
  return buf;
}

// Reports to the scanner's entry in the calling thread's conduit copy.
template <class Fn>
void ReportToConduit(const TScanner& s, Fn fn) {
  // The entry is changed as a copy, so what fn reports takes effect only with WriteScanState.
  auto conduit = GetScannerVarConduit(true);
  auto copy = conduit->CopyScanState(s.DbId, s.Source);
  fn(*copy);
  conduit->WriteScanState(*copy);
}

IScanDatabase* DatabaseOf(const TScanner& s) { return GetScanHost().DatabaseFromId(s.DbId); }

}  // namespace

// --- TScannerState ----------------------------------------------------------

TScannerState::Snapshot TScannerState::GetSnapshot() const {
  // One lock covers all five values, but each setter locks by itself. A snapshot taken between
  // SetState and SetMessage can therefore pair the new state with the old message.
  std::lock_guard lock(mutex_);
  return {state_, message_, last_full_, postponed_since_, initiated_};
}

// The first match wins: an explicit message, then flushing, then the state. Idle and stopped give
// an empty text, and a complete scanner returns early, without the source name in front.
std::string TScannerState::GetStatusText() {
  if (!message_.empty()) return message_;
  IScanHost& host = GetScanHost();
  std::string text;
  if (scanner_->Flushing) {
    text = host.Translate("IDS_20001", "Backing up index...");
  } else {
    switch (state_) {
      // ShouldPostpone sets Waiting as well when a scan is held back by its start time, so
      // StartSoon is tested first to show the more precise reason.
      case kStateScanning:
        if (scanner_->StartSoon)
          text = "Scanning will start soon";
        else if (scanner_->Waiting)
          text = "Waiting, computer is in use";
        else if (scanner_->Building)
          text = host.Translate("IDS_20005", "Compressing index: %p complete");
        else if (scanner_->Merging)
          text = host.Translate("IDS_20004", "Optimizing index: %p complete");
        else
          text = host.Translate("IDS_20002", "Indexing %p complete");
        break;
      case kStatePaused:
        text = host.Translate("IDS_20000", "Indexing stopped");
        break;
      case kStateComplete:
        return LastIndexedText();
      default:
        return {};
    }
  }
  if ((state_ == kStateScanning || state_ == kStatePaused) && !scanner_->SourceName.empty())
    text = host.Translate(scanner_->SourceName, scanner_->SourceName) + ": " + text;
  return text;
}

// Takes the time from the conduit rather than from last_full_. The negated comparison below also
// rejects a NaN, which would pass a plain "last <= 0" test.
std::string TScannerState::LastIndexedText() {
  IScanHost& host = GetScanHost();
  TDateTime last = 0;
  {
    auto conduit = GetScannerVarConduit(false);
    auto copy = conduit->CopyScanState(scanner_->DbId, scanner_->Source);
    last = copy->ReportedLastFullTime();
  }
  // A time that is no date (a damaged settings value) counts as no index.
  TDateTimeParts p;
  if (!(last > 0) || !DecodeDateTime(last, p)) return host.Translate("IDS_20010", "No index");
  // The whole part of a date is its day, so calendar days are compared, not spans of 24 hours. A
  // scan at 23:50 seen at 00:10 gives d = 1, "yesterday at 11:50 PM". Differences of 2 to 5 show a
  // weekday, and from 6 on the date.
  const int64_t day = static_cast<int64_t>(std::floor(last));
  const int64_t d = static_cast<int64_t>(std::floor(NowDateTime())) - day;
  const std::string at = host.Translate("IDS_20008", "at");
  const std::string on = host.Translate("IDS_20009", "on");
  std::string part;
  if (d == 0) {
    part = host.Translate("IDS_20006", "today") + " " + at;
  } else if (d == 1) {
    part = host.Translate("IDS_20007", "yesterday") + " " + at;
  } else if (d >= 6) {
    part = on + " " + FormatDate(p);
  } else {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    part = on + " " + kDays[(day + 6) % 7];  // day 0, 1899-12-30, was a Saturday
  }
  return host.Translate("IDS_20003", "Last indexed ") + part + FormatTimeAmPm(p);
}

void TScannerState::SetMessage(const std::string& text) {
  J8_ASSERT(IsScannerThread());
  {
    std::lock_guard lock(mutex_);
    message_ = text;
  }
  // The text is built before ReportToConduit opens the conduit, because for a complete scanner
  // GetStatusText reads the conduit itself.
  const std::string status = GetStatusText();
  ReportToConduit(*scanner_, [&](TCurScanState& e) { e.ReportStatusText(status); });
}

// Reports the state only, not the status text; Start follows it with SetMessage("") so that the
// text is built anew from the new state.
void TScannerState::SetState(uint8_t state) {
  J8_ASSERT(IsScannerThread());
  {
    std::lock_guard lock(mutex_);
    state_ = state;
  }
  ReportToConduit(*scanner_, [&](TCurScanState& e) { e.ReportState(state); });
}

std::string TScannerState::GetMarkerFileName() {
  // Cached after the first success. While the database does not exist the name stays empty, so a
  // later call tries again.
  if (marker_file_.empty()) {
    IScanDatabase* db = DatabaseOf(*scanner_);
    if (!db) throw Exception("TScannerState: Database not created yet");
    marker_file_ = GetScanHost().DataPath() + "/" + db->GetFileNamePrefix() + scanner_->Key +
                   "-fullscancomplete.dat";
  }
  return marker_file_;
}

bool TScannerState::HasCompletedFullScan() {
  // With the error code a failed file check counts as "not completed" instead of throwing;
  // building the name can still throw.
  std::error_code ec;
  return std::filesystem::exists(GetMarkerFileName(), ec);
}

// Completing writes the marker and the time of the scan. Passing false takes back both, so the
// next scan counts as a first one.
void TScannerState::MarkFullScanComplete(bool complete) {
  J8_ASSERT(IsScannerThread());
  const std::string marker = GetMarkerFileName();
  std::error_code ec;
  if (!complete) {
    std::filesystem::remove(marker, ec);
    SetLastFullTime(0);
    SetInitiatedByUser(false);
    return;
  }
  // The item count is reported only while there is no marker, so later full scans do not replace
  // the figure of the initial one.
  if (!std::filesystem::exists(marker, ec)) {
    IScanDatabase* db = DatabaseOf(*scanner_);
    if (db && db->IsLoaded()) {
      // ALL_DB holds items of several sources, so only those of this scanner's source are counted
      // there.
      const int count = scanner_->DbId == ALL_DB
                            ? db->CountItemsExact({{scanner_->SourceField, scanner_->SourceName}})
                            : db->CountItemsExact({{-1, ""}});
      ReportToConduit(*scanner_, [&](TCurScanState& e) {
        e.ReportIniKey("InitiallyIndexed" + scanner_->Key);
        e.ReportIniValue(count);
      });
      GetScanHost().WriteLogLine("InitiallyIndexed" + scanner_->Key + ": " + std::to_string(count));
    }
    std::filesystem::create_directories(std::filesystem::path(marker).parent_path(), ec);
    try {
      CreateEmptyFileRetry(marker);
    } catch (const std::exception&) {
      // The next start counts the scan as not yet complete.
    }
  }
  // Both values apply to the scan that just ended. A flag left set would exempt the next scan from
  // postponing, and an old start of postponement would look expired at once.
  SetInitiatedByUser(false);
  SetPostponedSince(0);
  SetLastFullTime(NowDateTime());
}

void TScannerState::SetLastFullTime(TDateTime time) {
  J8_ASSERT(IsScannerThread());
  {
    std::lock_guard lock(mutex_);
    last_full_ = time;
  }
  ReportToConduit(*scanner_, [&](TCurScanState& e) { e.ReportLastFullTime(time); });
}

void TScannerState::SetPostponedSince(TDateTime time) {
  J8_ASSERT(IsScannerThread());
  std::lock_guard lock(mutex_);
  postponed_since_ = time;
}

void TScannerState::SetInitiatedByUser(bool value) {
  J8_ASSERT(IsScannerThread());
  std::lock_guard lock(mutex_);
  initiated_ = value;
}

void TScannerState::SetNotBefore(TDateTime time) {
  J8_ASSERT(IsScannerThread());
  std::lock_guard lock(mutex_);
  not_before_ = time;
}

// --- TScanner ---------------------------------------------------------------

TScanner::TScanner(int db_id, int source, int source_field, std::string source_name,
                   std::string name, std::string key)
    : DbId(db_id),
      Source(source),
      SourceField(source_field),
      SourceName(std::move(source_name)),
      Name(std::move(name)),
      Key(std::move(key)),
      state_(std::make_unique<TScannerState>(this)) {
  // The manager gets the pointer while only the base part exists; the derived constructor has not
  // run yet.
  J8_ASSERT(IsScannerThread());
  TScannerManager::CreateIfMissing();
  TScannerManager::Get()->Add(this);
}

TScanner::~TScanner() {
  J8_ASSERT(IsScannerThread());
  // The counterpart of CreateIfMissing: after removing this scanner the manager is freed if no
  // other is left. It may already be gone, hence the test.
  if (TScannerManager* manager = TScannerManager::Get()) {
    manager->Remove(this);
    TScannerManager::FreeIfEmpty();
  }
}

TScannerState& TScanner::GetState() {
  J8_ASSERT(IsScannerThread());
  return *state_;
}

// Begins a new scan from idle or complete, and resumes a paused one. A scanner that is already
// scanning stays as it is, and a stopped one cannot be started again.
void TScanner::Start() {
  J8_ASSERT(IsScannerThread());
  if (IsDisabled()) return;
  const uint8_t state = state_->GetState();
  TScannerManager* manager = TScannerManager::Get();
  if (state == kStateIdle || state == kStateComplete) {
    RedoScan = false;  // a new scan does everything anyway
    state_->SetState(kStateScanning);
    manager->MoveBehindSiblings(nullptr);
    state_->SetMessage("");
    OnScanStart();
    GetScanHost().NoteScanStarted(Source);
    // Set after OnScanStart, so the hook still sees the previous values.
    NewScan = true;
    ApplyRequests = true;
  } else if (state == kStatePaused && RedoScan) {
    // Work was lost while the scan was open, so resuming would leave gaps. The old scan is closed
    // without a completion marker, and from idle the nested Start takes the first branch.
    RedoScan = false;
    NotifyComplete();
    state_->SetState(kStateIdle);
    Start();
  } else if (state == kStatePaused) {
    state_->SetState(kStateScanning);
    manager->MoveBehindSiblings(nullptr);
    state_->SetMessage("");
    OnScanResume();
  }
}

void TScanner::Pause() {
  J8_ASSERT(IsScannerThread());
  if (IsDisabled()) return;
  uint8_t state = state_->GetState();
  // A scanner without an open scan is started first, so that a later Start has something to
  // resume. Start clears the message, so the earlier one is put back unless the start hook set its
  // own.
  if (state == kStateIdle || state == kStateComplete) {
    const std::string before = state_->GetMessage();
    Start();
    if (state_->GetMessage().empty() && !before.empty()) state_->SetMessage(before);
    // Read again because OnScanStart may have moved the scanner on, for example by completing it;
    // then there is nothing to pause.
    state = state_->GetState();
  }
  if (state == kStateScanning) {
    Waiting = false;
    StartSoon = false;
    state_->SetState(kStatePaused);
    OnScanPause();
  }
}

void TScanner::Complete() {
  J8_ASSERT(IsScannerThread());
  const uint8_t state = state_->GetState();
  // No scan was open, so only the state changes: no marker, no last scan time and no completion
  // hook.
  if (state == kStateIdle) {
    state_->SetState(kStateComplete);
  } else if (state == kStateScanning || state == kStatePaused) {
    state_->SetState(kStateComplete);
    state_->MarkFullScanComplete(true);
    TScannerManager::Get()->MoveBehindSiblings(this);
    NotifyComplete();
  }
}

void TScanner::NotifyComplete() {
  J8_ASSERT(IsScannerThread());
  GetScanHost().NoteScanCompleted(Source);
  OnScanComplete();
}

// With keep_completed a complete scanner is left alone, and an idle or paused one starts over but
// ends up paused. A scanning one starts over and keeps running. Without it all of these begin a
// new scan.
void TScanner::Restart(bool keep_completed) {
  J8_ASSERT(IsScannerThread());
  if (IsDisabled()) return;
  const uint8_t before = state_->GetState();
  if (before == kStateStopped) return;
  if (keep_completed && before == kStateComplete) return;
  if (before == kStateScanning || before == kStatePaused) {
    // Closes the open scan for the host and the hook but skips MarkFullScanComplete, as the scan
    // did not reach its end.
    NotifyComplete();
    state_->SetState(kStateIdle);
  }
  Start();
  if (keep_completed && (before == kStateIdle || before == kStatePaused)) Pause();
}

// An open scan gets its completion hook before OnScanStop, but no marker, so it does not count as
// a full scan.
void TScanner::Stop() {
  J8_ASSERT(IsScannerThread());
  const uint8_t state = state_->GetState();
  if (state == kStateStopped) return;
  if (state == kStateScanning || state == kStatePaused) NotifyComplete();
  state_->SetState(kStateStopped);
  OnScanStop();
}

void TScanner::Disable() {
  J8_ASSERT(IsScannerThread());
  // Start, Pause and Restart return early for a disabled scanner. Complete does not test the flag,
  // so it can still close the open scan.
  ReportToConduit(*this, [](TCurScanState& e) { e.ReportDisabled(true); });
  Complete();
}

bool TScanner::IsDisabled() {
  auto conduit = GetScannerVarConduit(false);
  return conduit->CopyScanState(DbId, Source)->Disabled();
}

// Building, like merging and flushing, concerns the whole index, so the flag goes to the scanners
// that share this database.
void TScanner::SetBuildingAll(bool value) {
  TScannerManager::ForEachScannerOf(DbId, [value](TScanner& s) {
    s.Building = value;
    s.progress_.SetBuilding(value);
  });
}

void TScanner::SetMergingAll(bool value) {
  TScannerManager::ForEachScannerOf(DbId, [value](TScanner& s) {
    s.Merging = value;
    s.progress_.SetMerging(value);
  });
}

void TScanner::SetFlushingAll(bool value) {
  TScannerManager::ForEachScannerOf(DbId, [value](TScanner& s) { s.Flushing = value; });
}

void TScanner::UpdateEngineProgress() {
  if (!Building && !Merging) return;
  IScanDatabase* db = DatabaseOf(*this);
  if (!db) return;
  int current = 0, total = 0;
  // Building takes precedence when both flags are set, as it does in the status text. The figures
  // are read once and given to all scanners of the database.
  if (Building)
    db->GetBuildProgress(current, total);
  else
    db->GetMergeProgress(current, total);
  TScannerManager::ForEachScannerOf(DbId, [&](TScanner& s) {
    s.progress_.SetTotal(total);
    s.progress_.SetPosition(current);
  });
}

// Decides whether the scan has to wait, and leaves the reason in Waiting and StartSoon for the
// status text. Scans of another database, those started by the user and those without an earlier
// full scan never wait.
bool TScanner::ShouldPostpone() {
  bool start_soon = false;
  auto finish = [&](bool result) {
    Waiting = result;
    StartSoon = start_soon;
    return result;
  };
  if (DbId != ALL_DB || state_->GetInitiatedByUser() || !state_->HasCompletedFullScan())
    return finish(false);
  bool enabled;
  int value_minutes, wait_ms;
  {
    auto conduit = GetScannerVarConduit(false);
    auto entry = conduit->CopyScanState(DbId, Source);
    enabled = entry->PostponeEnabled();
    value_minutes = entry->PostponeValue();
    wait_ms = entry->PostponeWaitTime();
  }
  const TDateTime now = NowDateTime();
  start_soon = state_->GetNotBefore() > now;
  const TDateTime since = state_->GetPostponedSince();
  // A postponement that has lasted its full PostponeValue lets the scan run
  // (at exactly PostponeValue minutes too); a small tolerance absorbs the
  // rounding of minutes stored as fractions of a day.
  if (since > 0 && now - since >= value_minutes / 1440.0 - 1e-9) return finish(false);
  if (!enabled && !start_soon) return finish(false);
  // A negative wait time is raised to 0 before the cast; -1 would otherwise become about 4.29
  // billion milliseconds and keep the scan waiting.
  const bool postponed =
      start_soon || GetScanHost().UserIdleMillis() < static_cast<uint32_t>(std::max(wait_ms, 0));
  // Noted at the first postponement only, so repeated calls do not push the limit out. First
  // postponed at 9:00 with a value of 30, the scan runs from 9:30 even if the user is still busy.
  if (postponed && since == 0) state_->SetPostponedSince(now);
  return finish(postponed);
}

bool TUserBusyRule::operator()() {
  const uint64_t now = plat::TickMillis();
  // The wait time is read again at most once a second, while the idle time is asked for on each
  // call. Read at tick 5000, it is reused at 5999 and read anew at 6000.
  if (!known_ || now - read_at_ >= 1000) {
    try {
      const int wait = GetScannerVarConduit(false)->CopyScanState(db_id_, source_)->PostponeWaitTime();
      wait_ms_ = static_cast<uint32_t>(std::max(wait, 0));
      known_ = true;
      read_at_ = now;
    } catch (const std::exception&) {
      return false;  // no such scanner in this run
    }
  }
  return GetScanHost().UserIdleMillis() < wait_ms_;
}

void TScanner::ResetAfterErase() {
  J8_ASSERT(IsScannerThread());
  // Complete must come first: for an open scan it writes the marker and the scan time, which the
  // next call then removes. In the other order an erased index would count as fully scanned.
  Complete();
  state_->MarkFullScanComplete(false);
  SetBuildingAll(false);
  SetMergingAll(false);
  SetFlushingAll(false);
  GetScanHost().PostToMainForm(kWmResetScanProgress, static_cast<uintptr_t>(DbId), Source);
  OnDatabaseErased();
}

void TScanner::NotifyDatabaseUnloaded() {
  J8_ASSERT(IsScannerThread());
  ApplyRequests = true;
  OnDatabaseUnloaded();
}

void TScanner::WorkLost() {
  J8_ASSERT(IsScannerThread());
  // Takes effect when a paused scan is started: Start then begins anew instead of resuming. A new
  // scan from idle or complete clears the flag, as it covers everything anyway.
  RedoScan = true;
  OnWorkLost();
}

void TScanner::ClearSavedProgress() {
  // Belongs to the UI thread, unlike the state changes above, and touches only the settings, not
  // the running scanner.
  J8_ASSERT(IsUiThread());
  IScanSettings& settings = GetScanHost().Settings();
  WriteSettingInt(settings, "General", "Progress" + Key, 0);
  settings.UpdateFile();
}

}  // namespace j8
