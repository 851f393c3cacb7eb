#include "scan/scanner_manager.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <map>
#include <set>

#include "base/assert.h"
#include "index/all_db.h"
#include "platform/sys/clock.h"
#include "scan/conduit.h"
#include "scan/connector_seams.h"
#include "scan/scanner_database.h"

namespace j8 {

namespace {

std::atomic<TScannerManager*> g_manager{nullptr};

void ResumeAfterDiskFull(TScannerManager& manager);  // with the slice below

bool InStates(uint8_t state, std::initializer_list<int> states) {
  return std::find(states.begin(), states.end(), state) != states.end();
}

std::string DbSrc(int db_id, int source) {
  return std::to_string(db_id) + "_" + std::to_string(source);
}

}  // namespace

TScannerManager* TScannerManager::Get() {
  return g_manager.load();
}

void TScannerManager::CreateIfMissing() {
  if (!g_manager.load()) g_manager = new TScannerManager;
}

void TScannerManager::FreeIfEmpty() {
  TScannerManager* manager = g_manager.load();
  if (manager && manager->Empty()) {
    g_manager = nullptr;
    delete manager;
  }
}

void TScannerManager::Add(TScanner* scanner) {
  {
    std::lock_guard lock(lock_);
    scanners_.push_back(scanner);
  }
  auto conduit = GetScannerVarConduit(true);
  conduit->AddScanState(scanner->DbId, scanner->Source, -1);
}

void TScannerManager::Remove(TScanner* scanner) {
  {
    auto conduit = GetScannerVarConduit(true);
    conduit->RemoveScanState(scanner->DbId, scanner->Source);
  }
  std::lock_guard lock(lock_);
  std::erase(scanners_, scanner);
}

bool TScannerManager::Empty() {
  std::lock_guard lock(lock_);
  return scanners_.empty();
}

TScanner* TScannerManager::LocateScanner(int db_id, int source) {
  std::lock_guard lock(lock_);
  for (TScanner* s : scanners_)
    if (s->DbId == db_id && s->Source == source) return s;
  return nullptr;
}

std::vector<TScanner*> TScannerManager::Scanners() {
  std::lock_guard lock(lock_);
  return scanners_;
}

int TScannerManager::GetScannerCount(int db_id) {
  if (db_id == 0 || db_id == 2 || db_id == 3 || db_id == 6) {
    J8_ASSERT(!"no scanners for this database id");
  }
  if (db_id == ALL_DB) return kAllDbSourceCount;
  int count = 0;
  switch (db_id) {
    case 5:
      count = 1;
      break;
    case 7:
      count = 2;
      break;
    case 8:
      count = 1;
      break;  // the Outlook notes scanner
    case 9:
      count = 1;
      break;
    case 10:
      count = 5;
      break;  // Outlook (1) and Lotus Notes (5) task scanners
    default:
      count = db_id >= 1000 ? 1 : 0;
      break;
  }
  if (count > 0 && !GetScanHost().IsTabFeatureEnabled(db_id)) return 0;
  return count;
}

namespace {

// The part of a scanner's saved-state keys that names it: its Key. The
// calendar, tasks, notes and journal scanners of a mail client share the
// Key of that client's mail scanner ("Outlook", "Lotus"); with the Key
// alone the last of them saved overwrote the others' last full scan time,
// so each started with a forced full scan. Outside the combined database
// such a Key is followed by the database id.
std::string StateKey(const TScanner& s) {
  if (s.DbId != ALL_DB)
    for (const char* key : kSourceScannerKeys)
      if (s.Key == key) return s.Key + std::to_string(s.DbId);
  return s.Key;
}

}  // namespace

void TScannerManager::LoadStates() {
  J8_ASSERT(IsUiThread());
  IScanSettings& settings = GetScanHost().Settings();
  // The UI copy before the manager's lock: the one lock order of the conduit.
  auto conduit = GetScannerVarConduit(true);
  std::lock_guard lock(lock_);
  for (TScanner* s : scanners_) {
    if (s->StateForReading().GetSnapshot().State != kStateIdle) continue;
    auto entry = conduit->CopyScanState(s->DbId, s->Source);
    if (s->DbId < 1000) {
      const std::string ds = DbSrc(s->DbId, s->Source);
      // A scanner whose state the last run did not save (it was killed
      // before its exit) is left to the start-up set-up and the timers: a
      // pause here would hold it until the user resumed it.
      const int saved = ReadSettingInt(settings, "General", "ScanState" + ds, 0);
      if (saved != 0) entry->SetCommand(saved == 1 ? 1 : saved == 3 ? 3 : 2);
      entry->SetMessage(ReadSettingString(settings, "General", "ScanStateWhy" + ds, ""));
      entry->SetLastFullTime(ReadSettingDouble(settings, "General", "LastFull" + StateKey(*s) + "Time", 0));
      entry->SetPostponedSince(0);
      entry->SetInitiatedByUser(ReadSettingBool(settings, "General", "Initiated" + StateKey(*s) + "ByUser", false));
      if (!s->ProgressLoaded.exchange(true)) {
        const double progress = ReadSettingDouble(settings, "General", "Progress" + StateKey(*s), 0);
        if (progress > 0) {
          s->Progress().SetPercent(std::max(0.0, progress - 2));
          WriteSettingInt(settings, "General", "Progress" + StateKey(*s), 0);
          settings.UpdateFile();
        }
      }
    }
    entry->SetBuildRequest(
        ReadSettingBool(settings, "General", "ScanBuild" + std::to_string(s->DbId), false));
    entry->SetMergeRequest(true);
    conduit->WriteScanState(*entry);
  }
}

void TScannerManager::RestoreScanStates() {
  J8_ASSERT(IsUiThread());
  IScanSettings& settings = GetScanHost().Settings();
  if (ReadSettingBool(settings, "General", "RestoreScanStates", false)) {
    LoadStates();
    return;
  }
  WriteSettingBool(settings, "General", "RestoreScanStates", true);
  settings.UpdateFile();
}

void TScannerManager::SaveStates() {
  J8_ASSERT(IsUiThread());
  IScanSettings& settings = GetScanHost().Settings();
  std::lock_guard lock(lock_);
  // Each scanner's persisted values come from one snapshot taken under the
  // state's own lock, so the loop may go on while they are written.
  for (TScanner* s : scanners_) {
    const TScannerState::Snapshot snap = s->StateForReading().GetSnapshot();
    const std::string ds = DbSrc(s->DbId, s->Source);
    if (snap.State >= kStateScanning && snap.State <= kStateComplete)
      WriteSettingInt(settings, "General", "ScanState" + ds, snap.State);
    settings.WriteValue("General", "ScanStateWhy" + ds, snap.Message, nullptr);
    settings.WriteValue("General", "LastFull" + StateKey(*s) + "Time",
                        snap.LastFullTime == 0 ? "" : FloatToText(snap.LastFullTime), nullptr);
    settings.WriteValue("General", "Postponed" + StateKey(*s) + "Since",
                        snap.PostponedSince == 0 ? "" : FloatToText(snap.PostponedSince), nullptr);
    WriteSettingBool(settings, "General", "Initiated" + StateKey(*s) + "ByUser", snap.InitiatedByUser);
    const double percent = s->Progress().GetPercent();
    if (s->Progress().IsShown() && percent > 0)
      WriteSettingDouble(settings, "General", "Progress" + StateKey(*s), percent);
    WriteSettingBool(settings, "General", "ScanBuild" + std::to_string(s->DbId), s->Building);
    WriteSettingBool(settings, "General", "ScanMerge" + std::to_string(s->DbId), s->Merging);
    settings.UpdateFile();
  }
}

void TScannerManager::StopScanners(int db_id) {
  J8_ASSERT(IsScannerThread());
  for (TScanner* s : Scanners())
    if (db_id == -1 || s->DbId == db_id) s->Stop();
}

namespace {
bool MergeDueNow(IScanDatabase& db);
bool HandleLostWork(IScanDatabase& db);
}  // namespace

void TScannerManager::RunIdle(bool& done) {
  J8_ASSERT(IsScannerThread());
  IScanHost& host = GetScanHost();
  if (host.AppClosing()) return;
  ResumeAfterDiskFull(*this);
  const uint64_t start = plat::TickMillis();
  auto conduit = GetScannerVarConduit(false);
  const int count = conduit->GetScanStateCount();
  for (int i = 0; i < count; ++i) {
    TScanner* s = conduit->GetScanner(i);
    if (!s) continue;
    IScanDatabase* db = host.DatabaseFromId(s->DbId);
    if (!db) continue;
    if (s->Flushing) {
      if (db->FlushIdle(done)) {
        s->SetFlushingAll(false);
        NoteCommit(*db);
      }
      if (HandleLostWork(*db)) s->SetFlushingAll(false);
      return;
    }
    if (s->GetState().GetState() == kStateScanning && !s->ShouldPostpone()) {
      // An item whose text is still arriving is not committed half-made.
      const bool due = CommitDue(*db);
      const bool texts_open = due && TextAccessIsBusy();
      TextAccessHoldNewRequests(texts_open);
      if (due && !texts_open) {
        NoteCommit(*db);
        if (db->MaybeStartFlush()) {
          s->SetFlushingAll(true);
          done = false;
          return;
        }
      }
      bool slice_done = false;
      const uint64_t slice_start = plat::TickMillis();
      s->DoIdleSlice(*db, slice_done);
      HandleLostWork(*db);
      if (plat::TickMillis() - slice_start > 10000) host.Engine().KeepDatabasesAlive(db);
      if (!slice_done) done = false;
      if (!slice_done && s->DbId >= 1000 && plat::TickMillis() - start <= 100) continue;
      return;
    }
    if (!AnyOtherInStates(db->GetDbId(), {kStateScanning}, s)) {
      // No scanner of the database scans (its scans complete, waiting or
      // paused): its merges run here, so removed items' texts are purged
      // within minutes also when nothing else happens.
      if (s->Merging) {
        if (db->MergeIdle(done)) s->SetMergingAll(false);
        if (HandleLostWork(*db)) s->SetMergingAll(false);
        return;
      }
      if (db->MaybeStartFlush()) {
        s->SetFlushingAll(true);
        done = false;
        return;
      }
      if (db->EnsureIncrementalLoaded() && db->CanModifyIndex() && MergeDueNow(*db)) {
        s->SetMergingAll(true);
        done = false;
        return;
      }
    }
  }
}

bool TScannerManager::CommitDue(IScanDatabase& db) {
  auto [it, first] = commits_.try_emplace(db.GetDbId());
  if (first) {
    // Measured from the first slice this run.
    it->second = {plat::TickMillis(), db.GetLastItemNum()};
    return false;
  }
  const TCommitMark& m = it->second;
  return db.GetLastItemNum() - m.last_item >= kCommitEveryItems ||
         plat::TickMillis() - m.tick >= kCommitEveryMillis;
}

void TScannerManager::NoteCommit(IScanDatabase& db) {
  commits_[db.GetDbId()] = {plat::TickMillis(), db.GetLastItemNum()};
}

TScanner* TScannerManager::ChooseProgressScanner(int db_id) {
  const std::string filter = GetProgressFilter();
  auto conduit = GetScannerVarConduit(false);
  const int count = conduit->GetScanStateCount();
  struct Match {
    TScanner* scanner;
    std::unique_ptr<TCurScanState> entry;
  };
  std::vector<Match> matches;
  for (int i = 0; i < count; ++i) {
    auto [id, source] = conduit->GetScanStateId(i);
    if (id != db_id) continue;
    TScanner* s = LocateScanner(id, source);
    if (!s) continue;
    if (!filter.empty() && s->SourceName.find(filter) == std::string::npos) continue;
    matches.push_back({s, conduit->CopyScanState(id, source)});
  }
  for (auto& m : matches)
    if (m.entry->State() == kStateScanning) return m.scanner;
  TScanner* paused = nullptr;
  for (auto& m : matches) {
    if (m.entry->State() != kStatePaused) continue;
    if (!paused) {
      paused = m.scanner;
    } else if (!m.entry->StatusText().empty()) {
      paused = m.scanner;
      break;
    }
  }
  if (paused) return paused;
  TScanner* latest = nullptr;
  TDateTime latest_time = 0;
  for (auto& m : matches) {
    if (m.entry->State() != kStateComplete) continue;
    if (!latest || m.entry->ReportedLastFullTime() > latest_time) {
      latest = m.scanner;
      latest_time = m.entry->ReportedLastFullTime();
    }
  }
  return latest;
}

void TScannerManager::SetProgressFilter(int, const std::string& text) {
  J8_ASSERT(IsScannerThread());
  std::lock_guard lock(lock_);
  progress_filter_ = text;
}

std::string TScannerManager::GetProgressFilter() {
  std::lock_guard lock(lock_);
  return progress_filter_;
}

void TScannerManager::MoveSourcesToFront(int db_id, int first_source, int last_source) {
  J8_ASSERT(IsScannerThread());
  auto conduit = GetScannerVarConduit(true);
  int front = 0;
  const int count = conduit->GetScanStateCount();
  for (int i = 0; i < count; ++i) {
    auto [id, source] = conduit->GetScanStateId(i);
    if (id == db_id && (first_source == -1 || (source >= first_source && source <= last_source))) {
      conduit->MoveScanState(i, front);
      ++front;
    }
  }
}

void TScannerManager::MoveBehindSiblings(TScanner* scanner) {
  J8_ASSERT(IsScannerThread());
  auto conduit = GetScannerVarConduit(true);
  const int count = conduit->GetScanStateCount();
  if (scanner) {
    const int from = conduit->IndexOfScanner(scanner);
    if (from >= count) return;
    int last = from;
    for (int i = 0; i < count; ++i)
      if (conduit->GetScanStateId(i).first == scanner->DbId) last = i;
    if (last > from) conduit->MoveScanState(from, last);
    return;
  }
  // Every complete scanner to the end, keeping the relative order.
  std::vector<std::pair<int, int>> complete;
  for (int i = 0; i < count; ++i) {
    auto id = conduit->GetScanStateId(i);
    if (conduit->CopyScanState(id.first, id.second)->State() == kStateComplete) complete.push_back(id);
  }
  for (auto& id : complete) {
    for (int i = 0; i < count; ++i) {
      if (conduit->GetScanStateId(i) == id) {
        conduit->MoveScanState(i, count - 1);
        break;
      }
    }
  }
}

void TScannerManager::HoldAfterGap() {
  J8_ASSERT(IsScannerThread());
  const TDateTime not_before = NowDateTime() + kOneMinute;
  auto conduit = GetScannerVarConduit(false);
  const int count = conduit->GetScanStateCount();
  for (int i = 0; i < count; ++i) {
    if (TScanner* s = conduit->GetScanner(i)) {
      s->GetState().SetPostponedSince(0);
      s->GetState().SetNotBefore(not_before);
    }
  }
}

bool TScannerManager::AnyOtherInStates(int db_id, std::initializer_list<int> states, const TScanner* except) {
  auto conduit = GetScannerVarConduit(false);
  const int count = conduit->GetScanStateCount();
  for (int i = 0; i < count; ++i) {
    auto [id, source] = conduit->GetScanStateId(i);
    if (id != db_id) continue;
    if (except && except->DbId == id && except->Source == source) continue;
    if (InStates(conduit->CopyScanState(id, source)->State(), states)) return true;
  }
  return false;
}

void TScannerManager::PauseScannersExcept(int db_id, const std::string& message,
                                          std::initializer_list<int> keep) {
  J8_ASSERT(IsScannerThread());
  for (TScanner* s : Scanners()) {
    if (s->DbId != db_id || InStates(s->GetState().GetState(), keep)) continue;
    s->Pause();
    s->GetState().SetMessage(message);
  }
}

void TScannerManager::NotifyFiltersArrived() {
  J8_ASSERT(IsScannerThread());
  for (TScanner* s : Scanners()) s->StellentHasArrived();
}

// --- One slice ----------------------------------------------------------------

namespace {

std::atomic<bool> g_low_disk_warned{false};
uint64_t g_low_disk_last_check = 0;  // scanner thread only
bool g_low_disk_checked = false;
// Databases whose scanners a full disk paused, and when free space was last
// looked at for them (scanner thread): indexing resumes by itself once the
// disk has room again, as a click on the paused scanner would.
std::set<int> g_disk_full_dbs;
uint64_t g_disk_full_checked = 0;
constexpr uint64_t kDiskFullRecheckMillis = 30000;
constexpr uint64_t kDiskSpaceToResume = 64ull * 1024 * 1024;
constexpr const char* kScanErrorMessage = "Error -- click to try again";

void ResumeAfterDiskFull(TScannerManager& manager) {
  if (g_disk_full_dbs.empty()) return;
  const uint64_t now = plat::TickMillis();
  if (now - g_disk_full_checked < kDiskFullRecheckMillis) return;
  g_disk_full_checked = now;
  IScanHost& host = GetScanHost();
  uint64_t avail = 0, total = 0;
  if (!host.FreeDiskSpace(host.DataPath(), avail, total) || avail < kDiskSpaceToResume) return;
  host.WriteLogLine("Disk space is available again: indexing resumes");
  // The paused scanners go on, and one that had finished when its work was
  // lost (its adds waited for a commit the disk refused) scans again.
  for (TScanner* s : manager.Scanners()) {
    if (!g_disk_full_dbs.count(s->DbId)) continue;
    const uint8_t state = s->GetState().GetState();
    if ((state == kStatePaused && s->GetState().GetMessage() == kScanErrorMessage) ||
        (state == kStateComplete && s->RedoScan))
      s->Start();
  }
  g_disk_full_dbs.clear();
}

// When each database was last asked whether a merge is due (scanner thread).
std::map<const IScanDatabase*, uint64_t> g_merge_asked;
constexpr uint64_t kMergeAskMillis = 30000;

// Every half minute a scanning database is asked whether a merge is due (one
// also purges removed items' texts once they have waited long enough).
bool MergeDueNow(IScanDatabase& db) {
  const uint64_t now = plat::TickMillis();
  auto [at, fresh] = g_merge_asked.try_emplace(&db, now);
  if (fresh || now - at->second < kMergeAskMillis) return false;
  at->second = now;
  return db.MaybeStartMerge();
}

bool IsOutOfDiskSpace(int last_error) {
  if (last_error == ENOMEM || last_error == ENOSPC || last_error == ENOBUFS || last_error == EDQUOT)
    return true;
  uint64_t avail = 0, total = 0;
  // Nearly full: less than 16 MB left on the data folder's file system.
  return GetScanHost().FreeDiskSpace(GetScanHost().DataPath(), avail, total) && avail < 16ull * 1024 * 1024;
}

// A failed slice or engine step: reported unless the disk is full, the
// database's uncommitted work dropped; a full disk is looked at again until
// space is back.
void DropWork(IScanDatabase& db, bool out_of_disk) {
  for (TScanner* s : TScannerManager::Get()->Scanners())
    if (s->DbId == db.GetDbId()) s->WorkLost();
  db.HandleScanError(out_of_disk);
  if (out_of_disk) {
    g_disk_full_dbs.insert(db.GetDbId());
    g_disk_full_checked = plat::TickMillis();
  }
}

void HandleSliceError(IScanDatabase& db, const std::exception& e) {
  const int last_error = errno;
  const bool out_of_disk = IsOutOfDiskSpace(last_error);
  if (!out_of_disk) GetScanHost().ReportException("Error during incremental scan (NON CRASH)", e.what());
  DropWork(db, out_of_disk);
}

// The engine lost the work since its last commit (its adds and commits
// say so; they do not throw, since they are called from everywhere):
// handled as a failed slice, so the scanners pause until space is back and
// the work is done again.
bool HandleLostWork(IScanDatabase& db) {
  bool disk_full = false;
  if (!db.TakeLostWork(disk_full)) return false;
  DropWork(db, disk_full || IsOutOfDiskSpace(0));
  return true;
}

}  // namespace

void ResetLowDiskCheckForTesting() {
  g_low_disk_warned = false;
  g_low_disk_checked = false;
  g_low_disk_last_check = 0;
  g_merge_asked.clear();
  g_disk_full_dbs.clear();
  g_disk_full_checked = 0;
}

void CheckLowDisk() {
  J8_ASSERT(IsScannerThread());
  if (g_low_disk_warned) return;
  const uint64_t now = plat::TickMillis();
  if (g_low_disk_checked && now - g_low_disk_last_check < 10000) return;
  g_low_disk_checked = true;
  g_low_disk_last_check = now;
  IScanHost& host = GetScanHost();
  uint64_t avail = 0, total = 0;
  const std::string drive = host.DataPath();
  if (!host.FreeDiskSpace(drive, avail, total)) return;
  if (avail >= 1073741824ull) return;
  char line[128];
  std::snprintf(line, sizeof line, "Low Disk Warning: avail=%4.0fM total=%4.0fM",
                static_cast<double>(avail) / 1048576.0, static_cast<double>(total) / 1048576.0);
  host.WriteLogLine(line);
  host.RunOnUiThread([drive] {
    IScanHost& h = GetScanHost();
    std::string text =
        h.Translate("IDS_1116", "Your disk space is getting low.  You should stop indexing") + "\n" +
        h.Translate("IDS_1117", "and go to Options to choose another drive to store your") + "\n";
    std::string last = h.Translate("IDS_1118", "index files on, or free up space on the current drive (%s).");
    if (auto pos = last.find("%s"); pos != std::string::npos) last.replace(pos, 2, drive);
    h.ShowWarning(text + last);
  });
  g_low_disk_warned = true;
}

void TScanner::DoIdleSlice(IScanDatabase& db, bool& done) {
  J8_ASSERT(IsScannerThread());
  if (!db.EnsureLoaded()) return;
  if (ApplyRequests) {
    if (BuildRequest) {
      SetBuildingAll(db.MaybeStartBuild());
      BuildRequest = false;
    } else if (MergeRequest) {
      SetMergingAll(db.MaybeStartMerge());
      MergeRequest = false;
    }
    ApplyRequests = false;
  }
  CheckLowDisk();
  try {
    if (Building) {
      if (db.BuildIdle(done)) {
        SetBuildingAll(false);
        SetMergingAll(db.MaybeStartMerge());
      } else {
        UpdateEngineProgress();
      }
    } else if (Merging) {
      if (db.MergeIdle(done))
        SetMergingAll(false);
      else
        UpdateEngineProgress();
    } else if (db.EnsureIncrementalLoaded() && db.CanModifyIndex()) {
      if (MergeDueNow(db)) {
        SetMergingAll(true);
        done = false;
        return;
      }
      OnScanIdle(done);
      NewScan = false;
      done = done || TextAccessIsBusy();
    } else if (db.IsBuilding()) {
      SetBuildingAll(true);
    }
  } catch (const std::exception& e) {
    HandleSliceError(db, e);
  }
}

}  // namespace j8
