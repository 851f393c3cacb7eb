#pragma once
// The conduit between the user-interface thread and the scanner thread. Each
// thread owns one copy of `TScannerVarConduit`: the shared settings, one
// `TCurScanState` per scanner (UI requests with version counters, scanner
// reports), the event queue, the content extensions and the folder rules.
// The scanner thread pulls the UI copy at the start of every loop pass
// (SyncUIToScanner); the UI thread pulls the scanner copy in its idle handler
// (SyncScannerToUI). Code reaches its own thread's copy only through
// GetScannerVarConduit.
//
// Lock order: the UI copy's lock, then the scanner copy's, then the scanner
// manager's. The index access lock is never taken while a conduit lock is held.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "index/user_search.h"
#include "scan/conduit_settings.h"
#include "scan/scanner_events.h"
#include "scan/scanner_host.h"

namespace j8 {

class TScanner;
class TScannerVarConduit;

// A re-entrant lock that logs outermost holds of more than 400 ms by threads
// other than the UI thread ("[lock]Var conduit locked too long! ..."), at most
// 100 times per lock.
class TVarConduitLock {
 public:
  void Acquire();
  void Release();
  int LongHolds() const { return long_holds_; }

 private:
  std::recursive_mutex mutex_;
  int depth_ = 0;              // guarded by mutex_
  uint64_t hold_start_ = 0;    // guarded by mutex_; 0 = not timed
  int long_holds_ = 0;         // guarded by mutex_
};

// Holds a conduit lock for a scope.
class TVarConduitLockHold {
 public:
  explicit TVarConduitLockHold(TVarConduitLock& lock) : lock_(lock) { lock_.Acquire(); }
  ~TVarConduitLockHold() { lock_.Release(); }
  TVarConduitLockHold(const TVarConduitLockHold&) = delete;
  TVarConduitLockHold& operator=(const TVarConduitLockHold&) = delete;

 private:
  TVarConduitLock& lock_;
};

// One scanner's conduit entry. UI-side values are set only on the UI thread,
// scanner-side values only on the scanner thread (each setter asserts it).
class TCurScanState {
 public:
  TCurScanState(int db_id, int source) : db_id_(db_id), source_(source) {}
  TCurScanState(const TCurScanState&) = default;  // CreateCopy: a full copy
  TCurScanState& operator=(const TCurScanState&) = delete;

  // Copies the caller's side (both with `all`, and then the ids too); the
  // changed flags are never copied.
  void Assign(const TCurScanState& from, bool all);

  int DbId() const { return db_id_; }
  int Source() const { return source_; }

  // UI side.
  void SetIncludedFolders(const std::string& text);
  void SetExcludedFolders(const std::string& text);
  void SetCommand(uint8_t command);  // 1 start, 2 pause, 3 complete
  void SetMessage(const std::string& text);
  void SetLastFullTime(TDateTime time);
  void SetPostponedSince(TDateTime time);
  void SetBuildRequest(bool value);
  void SetMergeRequest(bool value);
  void SetForceFullScan(bool value);
  void SetInitiatedByUser(bool value);
  void SetPostponeEnabled(bool value);
  void SetPostponeValue(int minutes);
  void SetPostponeWaitTime(int milliseconds);

  const std::string& IncludedFolders() const { return included_; }
  const std::string& ExcludedFolders() const { return excluded_; }
  uint8_t Command() const { return command_; }
  const std::string& Message() const { return message_; }
  TDateTime LastFullTimeRequest() const { return last_full_request_; }
  TDateTime PostponedSinceRequest() const { return postponed_request_; }
  bool BuildRequest() const { return build_request_; }
  bool MergeRequest() const { return merge_request_; }
  bool ForceFullScan() const { return force_full_; }
  bool InitiatedByUser() const { return initiated_; }
  bool PostponeEnabled() const { return postpone_enabled_; }
  int PostponeValue() const { return postpone_value_; }
  int PostponeWaitTime() const { return postpone_wait_; }

  // Scanner side.
  void ReportState(uint8_t state);
  void ReportStatusText(const std::string& text);
  void ReportLastFullTime(TDateTime time);
  void ReportDisabled(bool value);
  void ReportIniValue(int value);
  void ReportIniKey(const std::string& key);

  uint8_t State() const { return state_; }
  const std::string& StatusText() const { return status_text_; }
  TDateTime ReportedLastFullTime() const { return reported_last_full_; }
  bool Disabled() const { return disabled_; }
  int IniValue() const { return ini_value_; }
  const std::string& IniKey() const { return ini_key_; }

 private:
  friend bool SyncVarConduits(TScannerVarConduit& dest, TScannerVarConduit& source);
  friend class TScannerVarConduit;

  int db_id_, source_;
  // UI side, with versions; the changed flags live in the scanner copy only.
  std::string included_;
  int included_ver_ = 0;
  std::string excluded_;
  int excluded_ver_ = 0;
  uint8_t command_ = 0;
  int command_ver_ = 0;
  std::string message_;
  int message_ver_ = 0;
  TDateTime last_full_request_ = 0;
  int last_full_ver_ = 0;
  TDateTime postponed_request_ = 0;
  int postponed_ver_ = 0;
  bool build_request_ = false;
  int build_ver_ = 0;
  bool merge_request_ = false;
  int merge_ver_ = 0;
  bool force_full_ = false;
  int force_full_ver_ = 0;
  bool initiated_ = false;
  int initiated_ver_ = 0;
  bool postpone_enabled_ = false;
  int postpone_value_ = 0;
  int postpone_wait_ = 0;
  // Changed flags.
  bool command_changed_ = false, message_changed_ = false, last_full_changed_ = false,
       postponed_changed_ = false, build_changed_ = false, merge_changed_ = false,
       force_full_changed_ = false, initiated_changed_ = false;
  // Scanner side.
  uint8_t state_ = 0;
  std::string status_text_;
  TDateTime reported_last_full_ = 0;
  bool disabled_ = false;
  int ini_value_ = 0;
  std::string ini_key_;
  int ini_ver_ = 0;
};

// One folder rule: a folder path and its rule kind.
struct TFolderRule {
  std::string Path;
  int Kind = 0;
};

// One thread's copy of the conduit. Reached through GetScannerVarConduit;
// SyncVarConduits touches both copies under both locks.
class TScannerVarConduit {
 public:
  TScannerVarConduit() = default;
  TScannerVarConduit(const TScannerVarConduit&) = delete;
  TScannerVarConduit& operator=(const TScannerVarConduit&) = delete;

  TVarConduitLock& Lock() { return lock_; }

 private:
  friend class IScannerVarConduit;
  friend bool SyncVarConduits(TScannerVarConduit& dest, TScannerVarConduit& source);
  friend void QueueScannerThreadEvent(TScannerThreadEventPtr event);

  int IndexOf(int db_id, int source) const;

  TVarConduitLock lock_;
  std::vector<std::unique_ptr<TCurScanState>> states_;
  int list_version_ = 0;
  std::vector<TScannerThreadEventPtr> events_;
  TConduitSettings settings_;
  std::string eudora_folder_;
  std::optional<std::vector<std::string>> lotus_databases_;
  bool lotus_databases_empty_ = false;
  std::string extensions_text_;
  int extensions_version_ = 0;
  std::optional<std::vector<TFolderRule>> folder_rules_;
  int folder_rules_version_ = 0;
};

// The handle on one thread's copy. Taken for writing it holds the copy's lock
// for its whole life; in read mode each operation takes the lock only for
// itself, so a reader never sees a value half copied and never blocks the
// other thread's synchronisation for long. Set operations assert the UI thread
// and write mode where the table of operations says so.
class IScannerVarConduit {
 public:
  IScannerVarConduit(TScannerVarConduit& copy, bool for_write);
  ~IScannerVarConduit();
  IScannerVarConduit(const IScannerVarConduit&) = delete;
  IScannerVarConduit& operator=(const IScannerVarConduit&) = delete;

  bool ForWrite() const { return for_write_; }

  // Settings (UI thread and write mode for every Set).
  TConduitSettings GetSettings();
  void SetAutoScroll(bool v);
  bool GetAutoScroll();
  void SetHighlightRes(bool v);
  bool GetHighlightRes();
  void SetCarryOverSearchTerms(bool v);
  bool GetCarryOverSearchTerms();
  void SetCarryOverClickType(int v);
  int GetCarryOverClickType();
  void SetIndexMinimized(bool v);
  bool GetIndexMinimized();
  void SetMinimizeToSysTray(bool v);
  bool GetMinimizeToSysTray();
  void SetPreserveSearch(bool v);
  bool GetPreserveSearch();
  void SetAutoPlayMediaFiles(bool v);
  bool GetAutoPlayMediaFiles();
  void SetUseDefaultClient(bool v);
  bool GetUseDefaultClient();
  void SetIndexRecycleBin(int v);
  int GetIndexRecycleBin();
  void SetMaxContentIndexSize(int v);
  int GetMaxContentIndexSize();
  void SetAppMinimized(bool v);
  bool GetAppMinimized();
  void SetIgnoreAppointmentsPublic(bool v);
  bool GetIgnoreAppointmentsPublic();
  void SetIgnoreEmailPublic(bool v);
  bool GetIgnoreEmailPublic();
  void SetIgnoreJournalPublic(bool v);
  bool GetIgnoreJournalPublic();
  void SetIgnoreNotesPublic(bool v);
  bool GetIgnoreNotesPublic();
  void SetIgnoreTasksPublic(bool v);
  bool GetIgnoreTasksPublic();
  void SetIgnoreContactsPublic(bool v);
  bool GetIgnoreContactsPublic();
  void SetAppActive(bool v);
  bool GetAppActive();
  void SetAppActiveKnown(bool v);
  bool GetAppActiveKnown();
  void SetPoliteBackground(bool v);
  bool GetPoliteBackground();
  void SetEudoraFolder(const std::string& v);
  std::string GetEudoraFolder();
  // The text is split into lines; the list exists from the first set.
  void SetLotusDatabases(const std::string& text);
  std::string GetLotusDatabases();
  void SetLotusDatabasesEmpty(bool v);
  bool GetLotusDatabasesEmpty();

  // Settings store (scan/conduit_settings.cpp). LoadSettings: UI + write;
  // SaveSettings: UI.
  void LoadSettings();
  void SaveSettings();

  // UI + write: appends the event to this copy's queue.
  void QueueEvent(TScannerThreadEventPtr event);

  // Scan states. Add/Remove/Write/Move need write mode.
  void AddScanState(int db_id, int source, int index);
  void RemoveScanState(int db_id, int source);
  // A full private copy; throws "Could not find cur scan state to copy: ...".
  std::unique_ptr<TCurScanState> CopyScanState(int db_id, int source);
  // Copies the caller's side back; throws "... to write: ...".
  void WriteScanState(const TCurScanState& state);
  // A sorted list of IncludedFolders (include) or ExcludedFolders; throws
  // "Could not find cur scan state for folders list: ...".
  std::vector<std::string> GetFolderList(bool include, int db_id, int source);
  int GetScanStateCount();
  // The scanner of the index-th entry (nil when none is registered).
  TScanner* GetScanner(int index);
  // (DbId, Source) of the index-th entry.
  std::pair<int, int> GetScanStateId(int index);
  // Position of the scanner's entry; the entry count when absent.
  int IndexOfScanner(const TScanner* scanner);
  void MoveScanState(int from, int to);

  // Content extensions: each entry, its ASCII letters lower-cased, followed by "|".
  std::string GetExtensions();
  void SetExtensions(const std::vector<std::string>* list);
  int GetExtensionsVersion();

  // Folder rules (every operation but Create/Missing needs a rule list).
  void CreateFolderRules();
  bool FolderRulesMissing();
  int FolderRuleCount();
  std::string GetFolderRule(int index);
  int GetFolderRuleKind(int index);
  void SetFolderRuleKind(int index, int kind);
  void DeleteFolderRule(int index);
  void ClearFolderRules();
  void SortFolderRules();
  // Lines "path" or "path|kind" (kind 0 when missing); false, with the rules
  // left as they were, when the file cannot be opened or read.
  bool LoadFolderRules(const std::string& file_name);
  void AddFolderRule(const std::string& path, int kind);
  void AddFolderRules(const std::vector<TFolderRule>& rules);
  // Halving search of the sorted list; index = found or insertion position.
  bool LocateFolderRule(const std::string& path, int& index);
  std::vector<TFolderRule> GetFolderRules();
  int GetFolderRulesVersion();

 private:
  class Guard;
  void CheckUiWrite() const;
  void CheckWrite() const;

  TScannerVarConduit& copy_;
  bool for_write_;
};

using ScannerVarConduitPtr = std::unique_ptr<IScannerVarConduit>;

// Creates the two conduit copies and the two search conduits (idempotent).
void CreateVarConduits();
// Tests: frees and recreates all four.
void ResetVarConduitsForTesting();
// The calling thread's copy: the UI copy on the UI thread (and on any thread
// before a UI thread is known), the scanner copy on every other thread.
ScannerVarConduitPtr GetScannerVarConduit(bool for_write);
// The two copies themselves (tests and the synchronisation).
TScannerVarConduit& UiVarConduit();
TScannerVarConduit& ScannerVarConduit();

// Synchronises `dest` from `source`, one of the two directions. Toward the
// UI copy, answers whether it took a report it did not have (a state, a
// status text, a scanner added or removed); toward the scanner, false.
bool SyncVarConduits(TScannerVarConduit& dest, TScannerVarConduit& source);
// Scanner thread, at the start of every loop pass.
void SyncUIToScanner();
// UI thread, in its idle handler and once at start-up; answers whether the
// UI copy took a new report.
bool SyncScannerToUI();

// The window's wake-up. A scanner-side change the window shows (a report
// written into the scanner copy, a status text that changed, a pass that
// worked on the index) calls every installed handler whose earlier call the
// UI thread has not taken yet (TakeScannerReport), so a burst of changes
// wakes the window once. Handlers run on the notifying thread and must only
// post to the UI thread; they are called under a lock, so removing one waits
// for a call in progress.
int AddScannerReportHandler(std::function<void()> handler);
void RemoveScannerReportHandler(int id);
// Any thread: the scanner side has something for the window.
void NotifyScannerReport();
// UI thread: clears the handler's pending call; answers whether one was
// pending.
bool TakeScannerReport(int id);

// Queues work for the scanner thread from any thread: on the UI thread into
// the UI copy (QueueEvent), on other threads into the scanner copy; it runs
// at the scanner thread's next synchronisation. On the scanner thread itself
// it also waits for that synchronisation.
void QueueScannerThreadEvent(TScannerThreadEventPtr event);

// Called on the scanner thread when the folder rules changed in a sync (the
// file scanner installs it).
void SetFolderRulesChangedHandler(std::function<void()> handler);

// The search request carried between the threads: what the last search
// delivered, the user's search (created on first use) and the request's
// version and timing.
class TSearchVarConduit {
 public:
  // Copies from `source` under its lock; the user search takes the source's
  // tab query when the versions differ.
  void CopyFrom(TSearchVarConduit& source);
  TUserSearch& GetUserSearch();
  // Frees the user search (it holds the engine's search object); the next
  // GetUserSearch makes a new one.
  void ReleaseUserSearch();
  TVarConduitLock& Lock() { return lock_; }

  TSearchLastState LastState;
  int SearchVersion = 0;
  int DbId = -1;
  int PollInterval = 0;
  int LastStepTick = 0;
  bool SearchAgain = false;

 private:
  TVarConduitLock lock_;
  std::unique_ptr<TUserSearch> user_search_;
};

// The scanner thread's search conduit on the scanner thread, the UI one on
// every other thread.
TSearchVarConduit& GetSearchVarConduit();
// The scanner thread's search conduit takes the UI one (CopyFrom).
void SyncSearchConduit();
// Frees the user searches of both search conduits: after the scanner thread
// ended and before the engine is released.
void ReleaseSearchConduits();

}  // namespace j8
