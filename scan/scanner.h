#pragma once
// The scanner base class and its state. One scanner reads one source of one
// item database; it lives on the scanner thread from start-up to shutdown and
// is driven by the scheduler (scan/scanner_manager.h) through a small state
// machine (0 idle, 1 scanning, 2 paused, 3 complete, 4 stopped) and the
// virtual operations below. Every state change is reported to the conduit so
// the user interface sees it after its next synchronisation.
//
// Thread: every operation that changes state runs on the scanner thread and
// asserts it. TScannerState::GetSnapshot and the atomic flags may be read
// from any thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "index/all_db.h"
#include "scan/scanner_host.h"
#include "scan/scanner_progress.h"

namespace j8 {

class TScanner;
class IScanDatabase;
class IFolderSelection;

enum : uint8_t {
  kStateIdle = 0,
  kStateScanning = 1,
  kStatePaused = 2,
  kStateComplete = 3,
  kStateStopped = 4,
};


// WM_RESET_SCAN_PROGRESS (WM_USER + 503) to the main window: wParam DbId,
// lParam Source.
constexpr uint32_t kWmResetScanProgress = 0x0400 + 503;

class TScannerState {
 public:
  explicit TScannerState(TScanner* scanner) : scanner_(scanner) {}

  struct Snapshot {
    uint8_t State = 0;
    std::string Message;
    TDateTime LastFullTime = 0;
    TDateTime PostponedSince = 0;
    bool InitiatedByUser = false;
  };
  // A consistent copy of the persisted values; any thread.
  Snapshot GetSnapshot() const;

  // The status line: the Message, or the text computed from the state.
  std::string GetStatusText();
  // Sets the Message and publishes the new status text to the conduit.
  void SetMessage(const std::string& text);
  const std::string& GetMessage() const { return message_; }
  // Sets the state and reports it to the conduit.
  void SetState(uint8_t state);
  uint8_t GetState() const { return state_; }

  // The marker file exists. Throws when the database does not exist.
  bool HasCompletedFullScan();
  // "<data>/<prefix><Key>-fullscancomplete.dat", built once. Throws
  // "TScannerState: Database not created yet" when the database is missing.
  std::string GetMarkerFileName();
  void MarkFullScanComplete(bool complete);

  TDateTime GetLastFullTime() const { return last_full_; }
  void SetLastFullTime(TDateTime time);  // also reported to the conduit
  TDateTime GetPostponedSince() const { return postponed_since_; }
  void SetPostponedSince(TDateTime time);
  bool GetInitiatedByUser() const { return initiated_; }
  void SetInitiatedByUser(bool value);
  TDateTime GetNotBefore() const { return not_before_; }
  void SetNotBefore(TDateTime time);

 private:
  std::string LastIndexedText();

  TScanner* scanner_;
  mutable std::mutex mutex_;  // guards writes, and reads from other threads
  uint8_t state_ = 0;
  std::string message_;
  TDateTime last_full_ = 0;
  TDateTime postponed_since_ = 0;
  TDateTime not_before_ = 0;
  bool initiated_ = false;
  std::string marker_file_;
};

// The user-busy rule of one source: the time since the person's last input
// (the scan host's UserIdleMillis) is below the source's postponement wait
// time (PostponeWaitTime of its entry in the calling thread's conduit copy,
// read again at most once a second). False when the conduit has no such
// entry.
class TUserBusyRule {
 public:
  TUserBusyRule(int db_id, int source) : db_id_(db_id), source_(source) {}
  bool operator()();

 private:
  int db_id_, source_;
  bool known_ = false;
  uint64_t read_at_ = 0;
  uint32_t wait_ms_ = 0;
};

class TScanner {
 public:
  // Scanner thread: registers with the scanner manager (created on demand),
  // which appends the scanner's entry to the conduit order.
  TScanner(int db_id, int source, int source_field, std::string source_name, std::string name,
           std::string key);
  // Scanner thread: unregisters; frees the manager when it became empty.
  virtual ~TScanner();
  TScanner(const TScanner&) = delete;
  TScanner& operator=(const TScanner&) = delete;

  const int DbId;
  const int Source;
  const int SourceField;
  const std::string SourceName;
  const std::string Name;
  const std::string Key;

  TScannerState& GetState();
  TScannerState& StateForReading() { return *state_; }
  TScanProgress& Progress() { return progress_; }

  // The state machine.
  void Start();
  void Pause();
  void Complete();
  void Restart(bool keep_completed);
  void Stop();
  void NotifyComplete();
  // Reports the source disabled, then Complete.
  void Disable();
  // The Disabled flag in the calling thread's conduit copy; any thread.
  bool IsDisabled();

  void SetBuildingAll(bool value);
  void SetMergingAll(bool value);
  void SetFlushingAll(bool value);
  void UpdateEngineProgress();
  // The postponement rule; sets Waiting and StartSoon.
  bool ShouldPostpone();
  // One slice of work (scan/scanner_manager.cpp).
  void DoIdleSlice(IScanDatabase& db, bool& done);
  void ResetAfterErase();
  void NotifyDatabaseUnloaded();
  // The database dropped the work since its last commit (a full disk, a
  // failed commit): what the scan did since then may be lost, so when it
  // resumes it starts over, and OnWorkLost lets the scanner stop trusting
  // what it kept of that work.
  void WorkLost();
  // UI thread: [General] "Progress" + Key := 0.
  void ClearSavedProgress();

  // Flags. Building, Merging and Flushing are read by the UI at exit.
  std::atomic<bool> Building{false};
  std::atomic<bool> Merging{false};
  std::atomic<bool> Flushing{false};
  std::atomic<bool> ProgressLoaded{false};
  bool Waiting = false;
  bool StartSoon = false;
  bool BuildRequest = false;
  bool MergeRequest = false;
  bool ForceFullScan = false;
  bool NewScan = true;
  bool ApplyRequests = true;
  bool RedoScan = false;

  // The virtual operations, in slot order; empty here.
  // On the user-interface thread: the source's folders into the Folder
  // Selection tree (scan/folder_selection.h).
  virtual void FillFolderSelection(IFolderSelection& form) { (void)form; }
  virtual void OnScanStart() {}
  virtual void OnScanResume() {}
  virtual void OnScanIdle(bool& done) { (void)done; }
  virtual void OnScanPause() {}
  virtual void OnScanComplete() {}
  virtual void OnDatabaseErased() {}
  virtual void OnDatabaseUnloaded() {}
  virtual void OnScanStop() {}
  virtual void StellentHasArrived() {}
  virtual void OnWorkLost() {}
  // Scanner thread, at every pass of its loop before the slices: a scanner
  // that watches its source may start a scan of what changed.
  virtual void PollChanges() {}

 private:
  std::unique_ptr<TScannerState> state_;
  TScanProgress progress_;
};

// Does the low-disk check at most every 10 s until it warned once (scanner
// thread). ResetLowDiskCheckForTesting forgets the warning and the timer (and
// when each database was last asked for a merge).
void CheckLowDisk();
void ResetLowDiskCheckForTesting();

}  // namespace j8
