#pragma once
// The process-wide registry of scanners and the scheduler. Two orders exist:
// the manager order (creation order) and the conduit order (the order of the
// scan states in the scanner thread's conduit copy), which is the priority:
// each scheduler pass gives one slice to the first running, not postponed
// scanner in conduit order, or lets the engine flush a database none of whose
// scanners runs.
//
// Thread: the lock guards only the list and the progress filter and is never
// held while calling into a scanner, except in LoadStates/SaveStates (UI
// thread). RunIdle and the moves run on the scanner thread.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "scan/scanner.h"

namespace j8 {

class TScannerManager {
 public:
  // The manager in force; nullptr before the first scanner exists.
  static TScannerManager* Get();

  void Add(TScanner* scanner);
  void Remove(TScanner* scanner);
  bool Empty();
  TScanner* LocateScanner(int db_id, int source);
  // Every scanner in manager order (a copy of the list).
  std::vector<TScanner*> Scanners();
  static int GetScannerCount(int db_id);
  // Calls fn(TScanner&) for every scanner of the database (sources 1 to
  // GetScannerCount, missing ones skipped); nothing before a manager exists.
  template <class Fn>
  static void ForEachScannerOf(int db_id, Fn fn) {
    TScannerManager* manager = Get();
    if (!manager) return;
    const int count = GetScannerCount(db_id);
    for (int source = 1; source <= count; ++source)
      if (TScanner* s = manager->LocateScanner(db_id, source)) fn(*s);
  }

  // UI thread, before the scanner loop runs: saved states into the UI copy.
  void LoadStates();
  // UI thread, at exit: every scanner's state into the settings.
  void SaveStates();
  // UI thread, once at start-up before the scanner loop runs: LoadStates
  // when [General] "RestoreScanStates" is on; the first run turns it on
  // instead, so that its scanners start in state 0.
  void RestoreScanStates();
  // Scanner thread: Stop every scanner of db_id (all for -1).
  void StopScanners(int db_id);
  // Scanner thread: one scheduler pass; `done` comes in true and is cleared
  // when work was done.
  void RunIdle(bool& done);
  // The scanner whose progress the status bar shows for a database.
  TScanner* ChooseProgressScanner(int db_id);
  void SetProgressFilter(int db_id, const std::string& text);
  std::string GetProgressFilter();
  void MoveSourcesToFront(int db_id, int first_source, int last_source);
  void MoveBehindSiblings(TScanner* scanner);
  void HoldAfterGap();
  bool AnyOtherInStates(int db_id, std::initializer_list<int> states, const TScanner* except);
  void PauseScannersExcept(int db_id, const std::string& message, std::initializer_list<int> keep);
  void NotifyFiltersArrived();

 private:
  friend class TScanner;
  // Whether a scanning database should commit its work now: a long scan
  // commits at least every kCommitEveryItems items or kCommitEveryMillis,
  // so that a crash loses no more than that.
  bool CommitDue(IScanDatabase& db);
  void NoteCommit(IScanDatabase& db);
  static void CreateIfMissing();
  static void FreeIfEmpty();

  std::recursive_mutex lock_;
  std::vector<TScanner*> scanners_;
  std::string progress_filter_;
  struct TCommitMark {
    uint64_t tick = 0;
    int last_item = -1;
  };
  std::map<int, TCommitMark> commits_;  // by database id; scanner thread
};

// The bounds of the work a crash during a long scan may cost. The time bound
// also bounds the commit left for the program's end, which must stay short.
inline constexpr int kCommitEveryItems = 10000;
inline constexpr uint64_t kCommitEveryMillis = 10000;

}  // namespace j8
