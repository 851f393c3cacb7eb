/*
 * Carries settings, requests, events and scan reports between the UI thread and the scanner
 * thread. Each side works on its own copy through IScannerVarConduit, and SyncVarConduits moves
 * the UI's fields one way and the scanner's reports the other. Version counters on the requests
 * show which ones the other copy has not seen, so a repeated sync does not repeat a request.
 * Toward the scanner, changes are merged under both locks, UI lock first, and are then applied to
 * the scanners without holding them, followed by the queued events. A smaller pair of copies does
 * the same for the current search.
 */
#include "scan/conduit.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "base/assert.h"
#include "base/exception.h"
#include "platform/sys/clock.h"
#include "scan/scanner.h"
#include "scan/scanner_manager.h"

namespace j8 {

// --- TVarConduitLock --------------------------------------------------------

void TVarConduitLock::Acquire() {
  // One thread may hold this several times over, for instance when a getter is called on an object
  // opened for writing. depth_ counts those holds and is touched only while the mutex is held.
  mutex_.lock();
  // Only the outermost hold is timed, and not on the UI thread. Timing stops once 100 long holds
  // have been logged, which bounds the log.
  if (depth_++ == 0 && long_holds_ < 100 && !IsUiThread()) {
    hold_start_ = plat::TickMillis();
    // Zero means "not timed" to Release, so a tick count of 0 is moved to 1.
    if (hold_start_ == 0) hold_start_ = 1;
  }
}

void TVarConduitLock::Release() {
  // Inner releases skip this and leave the start time alone. A hold of 400 ms passes silently and
  // one of 401 ms is logged.
  if (depth_ == 1 && hold_start_ != 0) {
    const uint64_t held = plat::TickMillis() - hold_start_;
    hold_start_ = 0;
    if (held > 400 && !GetScanHost().AppClosing()) {
      ++long_holds_;
      char marker[160];
      // The doubled percent signs survive as plain "%s" in the marker, which ExpandLogMarker
      // receives next.
      std::snprintf(marker, sizeof marker,
                    "[lock]Var conduit locked too long! (%llu mSec, Version: %%s Stack:%%s)",
                    static_cast<unsigned long long>(held));
      IScanHost& host = GetScanHost();
      host.WriteLogLine(host.ExpandLogMarker(marker));
    }
  }
  if (depth_ > 0) {
    // The count drops before the unlock because the mutex guards it.
    --depth_;
    mutex_.unlock();
  }
}

namespace {

// Used in exception texts. The database id is printed as unsigned, so a negative id appears as a
// large number.
std::string Ids(int db_id, int source) {
  return std::to_string(static_cast<unsigned>(db_id)) + "," + std::to_string(source);
}

// The non-empty lines of a text (LF or CR LF).
std::vector<std::string> SplitLines(const std::string& text) {
  // For example "a\r\n\r\nb" gives "a" and "b": the second line is empty once its CR is gone and
  // is skipped.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    // Without a final LF, end is the text size, so start moves past it and the loop ends.
    start = end + 1;
  }
  return lines;
}

}  // namespace

// --- TCurScanState ----------------------------------------------------------

void TCurScanState::Assign(const TCurScanState& f, bool all) {
  // With `all` the entry becomes a full duplicate, identity included. Without it only the fields
  // owned by the calling thread's side are taken, so a stale working copy written back by the UI
  // cannot overwrite newer scanner reports, or the reverse. The pending "changed" flags are not
  // copied in either case.
  if (all) {
    db_id_ = f.db_id_;
    source_ = f.source_;
  }
  if (all || IsUiThread()) {
    // Each value travels with its version. A value copied without it would look unchanged to the
    // next sync and would not be passed on.
    included_ = f.included_, included_ver_ = f.included_ver_;
    excluded_ = f.excluded_, excluded_ver_ = f.excluded_ver_;
    command_ = f.command_, command_ver_ = f.command_ver_;
    message_ = f.message_, message_ver_ = f.message_ver_;
    last_full_request_ = f.last_full_request_, last_full_ver_ = f.last_full_ver_;
    postponed_request_ = f.postponed_request_, postponed_ver_ = f.postponed_ver_;
    build_request_ = f.build_request_, build_ver_ = f.build_ver_;
    merge_request_ = f.merge_request_, merge_ver_ = f.merge_ver_;
    force_full_ = f.force_full_, force_full_ver_ = f.force_full_ver_;
    initiated_ = f.initiated_, initiated_ver_ = f.initiated_ver_;
    postpone_enabled_ = f.postpone_enabled_;
    postpone_value_ = f.postpone_value_;
    postpone_wait_ = f.postpone_wait_;
  }
  if (all || IsScannerThread()) {
    state_ = f.state_;
    status_text_ = f.status_text_;
    reported_last_full_ = f.reported_last_full_;
    disabled_ = f.disabled_;
    ini_value_ = f.ini_value_;
    ini_key_ = f.ini_key_;
    ini_ver_ = f.ini_ver_;
  }
}

// The version goes up even when the value stays the same, so giving the same command twice counts
// as a new request.
#define J8_UI_SETTER(Name, Type, field, ver) \
  void TCurScanState::Name(Type v) {         \
    J8_ASSERT(IsUiThread());                 \
    field = v;                               \
    ++ver;                                   \
  }
J8_UI_SETTER(SetIncludedFolders, const std::string&, included_, included_ver_)
J8_UI_SETTER(SetExcludedFolders, const std::string&, excluded_, excluded_ver_)
J8_UI_SETTER(SetCommand, uint8_t, command_, command_ver_)
J8_UI_SETTER(SetMessage, const std::string&, message_, message_ver_)
J8_UI_SETTER(SetLastFullTime, TDateTime, last_full_request_, last_full_ver_)
J8_UI_SETTER(SetPostponedSince, TDateTime, postponed_request_, postponed_ver_)
J8_UI_SETTER(SetBuildRequest, bool, build_request_, build_ver_)
J8_UI_SETTER(SetMergeRequest, bool, merge_request_, merge_ver_)
J8_UI_SETTER(SetForceFullScan, bool, force_full_, force_full_ver_)
J8_UI_SETTER(SetInitiatedByUser, bool, initiated_, initiated_ver_)
#undef J8_UI_SETTER

#define J8_SIDE_SETTER(Name, Type, field, thread_check) \
  void TCurScanState::Name(Type v) {                     \
    J8_ASSERT(thread_check());                           \
    field = v;                                           \
  }
J8_SIDE_SETTER(SetPostponeEnabled, bool, postpone_enabled_, IsUiThread)
J8_SIDE_SETTER(SetPostponeValue, int, postpone_value_, IsUiThread)
J8_SIDE_SETTER(SetPostponeWaitTime, int, postpone_wait_, IsUiThread)
J8_SIDE_SETTER(ReportState, uint8_t, state_, IsScannerThread)
J8_SIDE_SETTER(ReportStatusText, const std::string&, status_text_, IsScannerThread)
J8_SIDE_SETTER(ReportLastFullTime, TDateTime, reported_last_full_, IsScannerThread)
J8_SIDE_SETTER(ReportDisabled, bool, disabled_, IsScannerThread)
#undef J8_SIDE_SETTER

void TCurScanState::ReportIniValue(int v) {
  // The value and its key share one counter, so a change to either makes the sync carry both to
  // the UI copy.
  J8_ASSERT(IsScannerThread());
  ini_value_ = v;
  ++ini_ver_;
}
void TCurScanState::ReportIniKey(const std::string& v) {
  J8_ASSERT(IsScannerThread());
  ini_key_ = v;
  ++ini_ver_;
}

// --- TScannerVarConduit -----------------------------------------------------

int TScannerVarConduit::IndexOf(int db_id, int source) const {
  // An entry is identified by the pair of database id and source. The method takes no lock, so the
  // caller must hold the one of this copy.
  for (size_t i = 0; i < states_.size(); ++i)
    if (states_[i]->db_id_ == db_id && states_[i]->source_ == source) return static_cast<int>(i);
  return -1;
}

// --- IScannerVarConduit -----------------------------------------------------

IScannerVarConduit::IScannerVarConduit(TScannerVarConduit& copy, bool for_write)
    : copy_(copy), for_write_(for_write) {
  // Write access keeps the copy locked for the whole life of this object, so several changes
  // appear to the other thread as one. Read access locks only inside each getter.
  if (for_write_) copy_.lock_.Acquire();
}

IScannerVarConduit::~IScannerVarConduit() {
  if (!for_write_) return;
  // The lock goes before the notification, so that this object's hold is over when the report
  // handlers run.
  copy_.lock_.Release();
  // What the scanner side writes is what the window shows.
  if (&copy_ == &ScannerVarConduit()) NotifyScannerReport();
}

void IScannerVarConduit::CheckUiWrite() const {
  J8_ASSERT(for_write_);
  J8_ASSERT(IsUiThread());
}

void IScannerVarConduit::CheckWrite() const { J8_ASSERT(for_write_); }

TConduitSettings IScannerVarConduit::GetSettings() {
  // The whole set is copied under one hold, so the values belong together. Separate getter calls
  // could have a sync between them.
  TVarConduitLockHold hold(copy_.lock_);
  return copy_.settings_;
}

// The setters rely on the lock taken by the constructor, which CheckUiWrite asserts through
// for_write_. The getters lock for themselves and so work with either kind of access.
#define J8_SETTING(Type, Name)                       \
  void IScannerVarConduit::Set##Name(Type v) {       \
    CheckUiWrite();                                  \
    copy_.settings_.Name = v;                        \
  }                                                  \
  Type IScannerVarConduit::Get##Name() {             \
    TVarConduitLockHold hold(copy_.lock_);                      \
    return copy_.settings_.Name;                     \
  }
J8_SETTING(bool, AutoScroll)
J8_SETTING(bool, HighlightRes)
J8_SETTING(bool, CarryOverSearchTerms)
J8_SETTING(int, CarryOverClickType)
J8_SETTING(bool, IndexMinimized)
J8_SETTING(bool, MinimizeToSysTray)
J8_SETTING(bool, PreserveSearch)
J8_SETTING(bool, AutoPlayMediaFiles)
J8_SETTING(bool, UseDefaultClient)
J8_SETTING(int, IndexRecycleBin)
J8_SETTING(int, MaxContentIndexSize)
J8_SETTING(bool, AppMinimized)
J8_SETTING(bool, IgnoreAppointmentsPublic)
J8_SETTING(bool, IgnoreEmailPublic)
J8_SETTING(bool, IgnoreJournalPublic)
J8_SETTING(bool, IgnoreNotesPublic)
J8_SETTING(bool, IgnoreTasksPublic)
J8_SETTING(bool, IgnoreContactsPublic)
J8_SETTING(bool, AppActive)
J8_SETTING(bool, AppActiveKnown)
J8_SETTING(bool, PoliteBackground)
#undef J8_SETTING

void IScannerVarConduit::SetEudoraFolder(const std::string& v) {
  CheckUiWrite();
  copy_.eudora_folder_ = v;
}
std::string IScannerVarConduit::GetEudoraFolder() {
  TVarConduitLockHold hold(copy_.lock_);
  return copy_.eudora_folder_;
}

void IScannerVarConduit::SetLotusDatabases(const std::string& text) {
  CheckUiWrite();
  // An empty text still sets the list, to one without lines, which differs from a list that was
  // not set at all.
  std::vector<std::string> lines = SplitLines(text);
  copy_.lotus_databases_ = std::move(lines);
}

std::string IScannerVarConduit::GetLotusDatabases() {
  TVarConduitLockHold hold(copy_.lock_);
  // Every line gets an LF, including the last, whatever line ends the text had when it was set. A
  // list that was not set gives an empty text.
  std::string out;
  if (copy_.lotus_databases_)
    for (const auto& line : *copy_.lotus_databases_) out += line + "\n";
  return out;
}

void IScannerVarConduit::SetLotusDatabasesEmpty(bool v) {
  CheckUiWrite();
  copy_.lotus_databases_empty_ = v;
}
bool IScannerVarConduit::GetLotusDatabasesEmpty() {
  TVarConduitLockHold hold(copy_.lock_);
  return copy_.lotus_databases_empty_;
}

void IScannerVarConduit::QueueEvent(TScannerThreadEventPtr event) {
  // The event only waits in this copy. It runs on the scanner side after the next sync toward it.
  CheckUiWrite();
  copy_.events_.push_back(std::move(event));
}

void IScannerVarConduit::AddScanState(int db_id, int source, int index) {
  CheckWrite();
  // Adding a known pair again changes nothing, not even its position. An index outside the list,
  // such as -1, means the end.
  if (copy_.IndexOf(db_id, source) >= 0) return;
  auto entry = std::make_unique<TCurScanState>(db_id, source);
  if (index < 0 || index >= static_cast<int>(copy_.states_.size()))
    copy_.states_.push_back(std::move(entry));
  else
    copy_.states_.insert(copy_.states_.begin() + index, std::move(entry));
}

void IScannerVarConduit::RemoveScanState(int db_id, int source) {
  CheckWrite();
  const int i = copy_.IndexOf(db_id, source);
  if (i < 0) return;
  copy_.states_.erase(copy_.states_.begin() + i);
  // The sync toward the UI looks for removed entries only when this number differs, so every
  // removal has to raise it. Additions need no such mark, because that sync inserts what it
  // misses.
  ++copy_.list_version_;
}

std::unique_ptr<TCurScanState> IScannerVarConduit::CopyScanState(int db_id, int source) {
  TVarConduitLockHold hold(copy_.lock_);
  const int i = copy_.IndexOf(db_id, source);
  // Unlike the lookups by index, which answer a marker value, an unknown pair is an error here.
  if (i < 0) throw Exception("Could not find cur scan state to copy: " + Ids(db_id, source));
  return std::make_unique<TCurScanState>(*copy_.states_[i]);
}

void IScannerVarConduit::WriteScanState(const TCurScanState& state) {
  CheckWrite();
  const int i = copy_.IndexOf(state.DbId(), state.Source());
  if (i < 0)
    throw Exception("Could not find cur scan state to write: " + Ids(state.DbId(), state.Source()));
  // Only the fields of the calling thread's side are written. The rest of the stored entry keeps
  // its newer values.
  copy_.states_[i]->Assign(state, false);
}

std::vector<std::string> IScannerVarConduit::GetFolderList(bool include, int db_id, int source) {
  TVarConduitLockHold hold(copy_.lock_);
  const int i = copy_.IndexOf(db_id, source);
  if (i < 0)
    throw Exception("Could not find cur scan state for folders list: " + Ids(db_id, source));
  // This refers to text inside the stored entry, so the lock must stay held until the lines have
  // been split off.
  const std::string& text =
      include ? copy_.states_[i]->IncludedFolders() : copy_.states_[i]->ExcludedFolders();
  std::vector<std::string> out = SplitLines(text);
  std::sort(out.begin(), out.end());
  return out;
}

int IScannerVarConduit::GetScanStateCount() {
  TVarConduitLockHold hold(copy_.lock_);
  return static_cast<int>(copy_.states_.size());
}

std::pair<int, int> IScannerVarConduit::GetScanStateId(int index) {
  TVarConduitLockHold hold(copy_.lock_);
  // A negative id tells the caller that the index is out of range. GetScanner relies on it.
  if (index < 0 || index >= static_cast<int>(copy_.states_.size())) return {-1, -1};
  return {copy_.states_[index]->DbId(), copy_.states_[index]->Source()};
}

TScanner* IScannerVarConduit::GetScanner(int index) {
  auto [db_id, source] = GetScanStateId(index);
  TScannerManager* manager = TScannerManager::Get();
  if (db_id < 0 || !manager) return nullptr;
  return manager->LocateScanner(db_id, source);
}

int IScannerVarConduit::IndexOfScanner(const TScanner* scanner) {
  TVarConduitLockHold hold(copy_.lock_);
  const int i = copy_.IndexOf(scanner->DbId, scanner->Source);
  // An unknown scanner gets the position just after the last entry, so it sorts behind the known
  // ones.
  return i < 0 ? static_cast<int>(copy_.states_.size()) : i;
}

void IScannerVarConduit::MoveScanState(int from, int to) {
  CheckWrite();
  const int n = static_cast<int>(copy_.states_.size());
  if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
  // `to` is the final position, counted after the entry has been taken out. Moving 0 to 2 in A B C
  // D leaves B C D, then gives B C A D.
  auto entry = std::move(copy_.states_[from]);
  copy_.states_.erase(copy_.states_.begin() + from);
  copy_.states_.insert(copy_.states_.begin() + to, std::move(entry));
}

// --- Process-wide copies and synchronisation -----------------------------------

namespace {

// Keeping the four copies in one object means that they are created together and replaced
// together.
struct Conduits {
  TScannerVarConduit ui;
  TScannerVarConduit scanner;
  TSearchVarConduit search_ui;
  TSearchVarConduit search_scanner;
};

std::unique_ptr<Conduits> g_conduits;
std::once_flag g_once;
std::function<void()> g_folder_rules_changed;

Conduits& All() {
  // Whichever thread comes first creates the copies, and others calling at that moment wait until
  // they exist.
  std::call_once(g_once, [] {
    if (!g_conduits) g_conduits = std::make_unique<Conduits>();
  });
  return *g_conduits;
}

}  // namespace

void CreateVarConduits() { All(); }

void ResetVarConduitsForTesting() {
  All();
  // References obtained before this call point into the old object and end with it.
  g_conduits = std::make_unique<Conduits>();
}

TScannerVarConduit& UiVarConduit() { return All().ui; }
TScannerVarConduit& ScannerVarConduit() { return All().scanner; }

ScannerVarConduitPtr GetScannerVarConduit(bool for_write) {
  // Until a UI thread is known, every caller is treated as the UI. After that, every other thread
  // gets the scanner copy.
  const bool ui = IsUiThread() || !IsUiThreadKnown();
  return std::make_unique<IScannerVarConduit>(ui ? All().ui : All().scanner, for_write);
}

namespace {

// `pending` is raised by a notification and lowered by TakeScannerReport. While it is raised the
// handler is not called again, so a burst of reports costs one call.
struct TReportHandler {
  int id;
  std::function<void()> fn;
  std::shared_ptr<std::atomic<bool>> pending;
};
std::mutex g_report_mutex;
std::vector<TReportHandler> g_report_handlers;  // guarded by g_report_mutex
int g_next_report_id = 1;                       // guarded by g_report_mutex

}  // namespace

int AddScannerReportHandler(std::function<void()> handler) {
  std::lock_guard lock(g_report_mutex);
  const int id = g_next_report_id++;
  g_report_handlers.push_back({id, std::move(handler), std::make_shared<std::atomic<bool>>(false)});
  return id;
}

void RemoveScannerReportHandler(int id) {
  std::lock_guard lock(g_report_mutex);
  // Notifications run under the same mutex, so once this returns the handler is not running and
  // will not be called again.
  std::erase_if(g_report_handlers, [id](const TReportHandler& h) { return h.id == id; });
}

void NotifyScannerReport() {
  // The handlers run with this mutex held. They must be short and must not add, remove or take
  // reports themselves, since the mutex cannot be locked twice by one thread.
  std::lock_guard lock(g_report_mutex);
  for (TReportHandler& h : g_report_handlers)
    if (!h.pending->exchange(true) && h.fn) h.fn();
}

bool TakeScannerReport(int id) {
  std::lock_guard lock(g_report_mutex);
  // Lowering the flag lets the next report call the handler again. Take the report before reading
  // the data, so that a change made during the reading raises a new one.
  for (TReportHandler& h : g_report_handlers)
    if (h.id == id) return h.pending->exchange(false);
  return false;
}

void SetFolderRulesChangedHandler(std::function<void()> handler) {
  // Set without a lock, so it has to be in place before the syncs that may call it.
  g_folder_rules_changed = std::move(handler);
}

bool SyncVarConduits(TScannerVarConduit& dest, TScannerVarConduit& source) {
  TScannerVarConduit& ui = All().ui;
  TScannerVarConduit& sc = All().scanner;
  // The direction follows from which copy is the source. Both arguments must be the process-wide
  // copies, since those are the ones locked below.
  const bool to_scanner = &source == &ui;
  std::vector<TScannerThreadEventPtr> events;
  bool rules_changed = false;
  bool status_changed = false;
  bool reports_changed = false;  // toward the UI: a report the UI copy did not have
  {
    // Both directions lock the UI copy first. With opposite orders the two threads could each hold
    // one lock and wait for the other.
    TVarConduitLockHold hold_ui(ui.lock_);
    TVarConduitLockHold hold_scanner(sc.lock_);
    if (to_scanner) {
      // New events go behind those already waiting, which keeps the order of queueing.
      for (auto& e : source.events_) dest.events_.push_back(std::move(e));
      source.events_.clear();
      if (dest.extensions_version_ != source.extensions_version_) {
        dest.extensions_text_ = source.extensions_text_;
        dest.extensions_version_ = source.extensions_version_;
      }
      dest.settings_ = source.settings_;
      dest.eudora_folder_ = source.eudora_folder_;
      dest.lotus_databases_empty_ = source.lotus_databases_empty_;
      dest.lotus_databases_ = source.lotus_databases_;
      if (dest.folder_rules_version_ != source.folder_rules_version_) {
        dest.folder_rules_ = source.folder_rules_;
        dest.folder_rules_version_ = source.folder_rules_version_;
        rules_changed = true;
      }
      TScannerManager* manager = TScannerManager::Get();
      for (auto& from : source.states_) {
        const int i = dest.IndexOf(from->db_id_, from->source_);
        // Entries are not created in this direction. The scanner side owns the list, and the UI
        // copy follows it.
        if (i < 0) continue;
        TCurScanState& to = *dest.states_[i];
// For values that are only stored. Versions are compared for difference, not for order.
#define J8_COPY(field, ver)  \
  if (to.ver != from->ver) { \
    to.field = from->field;  \
    to.ver = from->ver;      \
  }
// For requests that must also be acted on: the flag tells the second half of this function to do
// so. Two commands given between syncs move the version by two but arrive as one request holding
// the later value.
#define J8_COPY_FLAG(field, ver, flag) \
  if (to.ver != from->ver) {           \
    to.field = from->field;            \
    to.ver = from->ver;                \
    to.flag = true;                    \
  }
        J8_COPY(included_, included_ver_)
        J8_COPY(excluded_, excluded_ver_)
        J8_COPY_FLAG(command_, command_ver_, command_changed_)
        J8_COPY_FLAG(message_, message_ver_, message_changed_)
        J8_COPY_FLAG(last_full_request_, last_full_ver_, last_full_changed_)
        J8_COPY_FLAG(postponed_request_, postponed_ver_, postponed_changed_)
        J8_COPY_FLAG(initiated_, initiated_ver_, initiated_changed_)
        J8_COPY_FLAG(build_request_, build_ver_, build_changed_)
        J8_COPY_FLAG(merge_request_, merge_ver_, merge_changed_)
        J8_COPY_FLAG(force_full_, force_full_ver_, force_full_changed_)
#undef J8_COPY
#undef J8_COPY_FLAG
        to.postpone_enabled_ = from->postpone_enabled_;
        // These have no version and are copied on every sync.
        to.postpone_value_ = from->postpone_value_;
        to.postpone_wait_ = from->postpone_wait_;
        if (manager)
          if (TScanner* s = manager->LocateScanner(to.db_id_, to.source_)) {
            // The text is fetched from the live scanner here, so it reaches the window even when
            // the scanner side has written nothing to the conduit.
            std::string text = s->GetState().GetStatusText();
            if (text != to.status_text_) status_changed = true;
            to.status_text_ = std::move(text);
          }
      }
    } else {
      if (dest.list_version_ != source.list_version_) {
        reports_changed = true;
        // Going backwards keeps the positions still to be visited valid while entries are erased.
        for (int i = static_cast<int>(dest.states_.size()) - 1; i >= 0; --i)
          if (source.IndexOf(dest.states_[i]->db_id_, dest.states_[i]->source_) < 0)
            dest.states_.erase(dest.states_.begin() + i);
        dest.list_version_ = source.list_version_;
      }
      IScanSettings& settings = GetScanHost().Settings();
      // After step i the first i + 1 entries of both lists match. With A C B here and A B C in the
      // source, step 1 finds B at position 2 and moves it to 1.
      for (size_t i = 0; i < source.states_.size(); ++i) {
        const TCurScanState& from = *source.states_[i];
        int at = dest.IndexOf(from.db_id_, from.source_);
        if (at < 0) {
          reports_changed = true;
          dest.states_.insert(dest.states_.begin() + std::min(i, dest.states_.size()),
                              std::make_unique<TCurScanState>(from.db_id_, from.source_));
        } else if (static_cast<size_t>(at) != i) {
          auto entry = std::move(dest.states_[at]);
          dest.states_.erase(dest.states_.begin() + at);
          dest.states_.insert(dest.states_.begin() + std::min(i, dest.states_.size()),
                              std::move(entry));
        }
        // Looked up again because the entry may just have been inserted or moved.
        TCurScanState& to = *dest.states_[dest.IndexOf(from.db_id_, from.source_)];
        // This comparison has to come before the assignments below, which make both sides equal.
        if (to.state_ != from.state_ || to.status_text_ != from.status_text_ ||
            to.reported_last_full_ != from.reported_last_full_ || to.disabled_ != from.disabled_ ||
            to.ini_ver_ != from.ini_ver_)
          reports_changed = true;
        to.state_ = from.state_;
        to.status_text_ = from.status_text_;
        to.reported_last_full_ = from.reported_last_full_;
        to.disabled_ = from.disabled_;
        if (to.ini_ver_ != from.ini_ver_) {
          to.ini_value_ = from.ini_value_;
          to.ini_key_ = from.ini_key_;
          to.ini_ver_ = from.ini_ver_;
          // The version was taken over just above, so each report is stored once. Without a key
          // there is no setting to write.
          if (!to.ini_key_.empty()) {
            WriteSettingInt(settings, "General", to.ini_key_, to.ini_value_);
            settings.UpdateFile();
          }
        }
      }
    }
  }
  // Toward the UI the work ends here. What follows acts on scanners and is for the other direction
  // only.
  if (!to_scanner) return reports_changed;
  // Both handlers are called after the locks are gone, so they can read the conduit without
  // holding up the other thread.
  if (status_changed) NotifyScannerReport();
  if (rules_changed && g_folder_rules_changed) g_folder_rules_changed();
  // Apply the requests that arrived, in conduit order, outside the locks.
  TScannerManager* manager = TScannerManager::Get();
  const int count = [&] {
    TVarConduitLockHold hold(sc.lock_);
    return static_cast<int>(sc.states_.size());
  }();
  for (int i = 0; i < count; ++i) {
    // Take the entry's flags under the lock, then act without it.
    int db_id, src;
    TCurScanState requests(0, 0);
    {
      TVarConduitLockHold hold(sc.lock_);
      // The count was taken under an earlier hold, and the list may have become shorter since
      // then.
      if (i >= static_cast<int>(sc.states_.size())) break;
      TCurScanState& e = *sc.states_[i];
      db_id = e.db_id_, src = e.source_;
      // Reading and clearing the flag under one hold makes each request take effect at most once.
      requests.message_changed_ = std::exchange(e.message_changed_, false);
      requests.last_full_changed_ = std::exchange(e.last_full_changed_, false);
      requests.postponed_changed_ = std::exchange(e.postponed_changed_, false);
      requests.initiated_changed_ = std::exchange(e.initiated_changed_, false);
      requests.build_changed_ = std::exchange(e.build_changed_, false);
      requests.merge_changed_ = std::exchange(e.merge_changed_, false);
      requests.force_full_changed_ = std::exchange(e.force_full_changed_, false);
      requests.command_changed_ = std::exchange(e.command_changed_, false);
      requests.message_ = e.message_;
      requests.last_full_request_ = e.last_full_request_;
      requests.postponed_request_ = e.postponed_request_;
      requests.initiated_ = e.initiated_;
      requests.build_request_ = e.build_request_;
      requests.merge_request_ = e.merge_request_;
      requests.force_full_ = e.force_full_;
      requests.command_ = e.command_;
    }
    TScanner* s = manager ? manager->LocateScanner(db_id, src) : nullptr;
    // The flags are already cleared, so requests for an entry without a scanner are dropped here.
    if (!s) continue;
    TScannerState& st = s->GetState();
    if (requests.message_changed_) st.SetMessage(requests.message_);
    // The window asks for a time only to restore the stored one at start-up;
    // a scan that ended before the request arrived has the newer time, which
    // stays (a stored time of none would make its tab say "No index").
    if (requests.last_full_changed_ && requests.last_full_request_ >= st.GetLastFullTime())
      st.SetLastFullTime(requests.last_full_request_);
    if (requests.postponed_changed_) st.SetPostponedSince(requests.postponed_request_);
    if (requests.initiated_changed_) st.SetInitiatedByUser(requests.initiated_);
    if (requests.build_changed_) s->BuildRequest = requests.build_request_;
    if (requests.merge_changed_) s->MergeRequest = requests.merge_request_;
    if (requests.force_full_changed_) s->ForceFullScan = requests.force_full_;
    // The command comes last, so a scanner started here already has the build, merge and full-scan
    // requests that arrived with it. Values other than 1 to 3 do nothing.
    if (requests.command_changed_) {
      switch (requests.command_) {
        case 1: s->Start(); break;
        case 2: s->Pause(); break;
        case 3: s->Complete(); break;
        default: break;
      }
    }
  }
  // Run the queued events; the queue is taken out under the lock first, so a
  // thread queueing meanwhile never races with the run.
  {
    TVarConduitLockHold hold(sc.lock_);
    events.swap(sc.events_);
  }
  // The events see the scanners with all requests applied. An event queued by a running one lands
  // in the emptied queue and waits for the next sync.
  for (auto& e : events) e->Run();
  return false;
}

void QueueScannerThreadEvent(TScannerThreadEventPtr event) {
  // From the UI the event travels with the next sync, together with the changes made before it.
  // Other threads put it straight into the scanner copy, because QueueEvent accepts only the UI
  // thread.
  if (IsUiThread()) {
    GetScannerVarConduit(true)->QueueEvent(std::move(event));
    return;
  }
  TScannerVarConduit& sc = All().scanner;
  TVarConduitLockHold hold(sc.lock_);
  sc.events_.push_back(std::move(event));
}

void SyncUIToScanner() {
  // Each thread pulls what it needs: the scanner thread calls this one and the UI thread calls
  // SyncScannerToUI.
  J8_ASSERT(IsScannerThread());
  SyncVarConduits(All().scanner, All().ui);
}

bool SyncScannerToUI() {
  J8_ASSERT(IsUiThread());
  // True when the UI copy received something new, so the caller can skip a redraw otherwise.
  return SyncVarConduits(All().ui, All().scanner);
}

// --- Search conduit -----------------------------------------------------------

TUserSearch& TSearchVarConduit::GetUserSearch() {
  // Created on first use and again after ReleaseUserSearch, which ends the references handed out
  // before.
  if (!user_search_) user_search_ = std::make_unique<TUserSearch>();
  return *user_search_;
}

void TSearchVarConduit::CopyFrom(TSearchVarConduit& source) {
  // Only the source is locked while its values are read. The receiving copy gets no lock here.
  TVarConduitLockHold hold(source.lock_);
  LastState.Assign(source.LastState);
  // The query is copied only when its version differs, while the small values below are taken each
  // time.
  if (SearchVersion != source.SearchVersion) {
    GetUserSearch().CopyTabQuery(source.GetUserSearch());
    SearchVersion = source.SearchVersion;
  }
  DbId = source.DbId;
  PollInterval = source.PollInterval;
  LastStepTick = source.LastStepTick;
  SearchAgain = source.SearchAgain;
}

void SyncSearchConduit() { All().search_scanner.CopyFrom(All().search_ui); }

void TSearchVarConduit::ReleaseUserSearch() {
  TVarConduitLockHold hold(lock_);
  user_search_.reset();
  // The scanner copy takes the terms again when a new search is made.
  ++SearchVersion;
}

void ReleaseSearchConduits() {
  // Each call locks just its own copy, so the two locks are not held together here.
  All().search_scanner.ReleaseUserSearch();
  All().search_ui.ReleaseUserSearch();
}

TSearchVarConduit& GetSearchVarConduit() {
  // Here every thread except the scanner gets the UI copy, while GetScannerVarConduit gives the
  // scanner copy to every thread except the UI.
  return IsScannerThread() ? All().search_scanner : All().search_ui;
}

}  // namespace j8
