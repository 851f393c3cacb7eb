#pragma once
// The scanner framework's view of one item database and of the engine's
// loop-level maintenance: exactly the calls the scheduler, the scanners and
// the progress scanner make. The program's `TDatabase` is bound to it by an
// adapter; tests use scripted fakes. Every call answers a neutral value when
// the engine fails, as the database object does.
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace j8 {

class TScanner;

// Follows one item number while the engine may renumber items (a merge with
// deletions); Current() is the number the item has now.
class IItemNumHolder {
 public:
  virtual ~IItemNumHolder() = default;
  virtual int Current() = 0;
};

class IScanDatabase {
 public:
  virtual ~IScanDatabase() = default;

  virtual int GetDbId() = 0;
  virtual std::string GetFileNamePrefix() = 0;
  // IsLoadState(lsLoaded).
  virtual bool IsLoaded() = 0;
  virtual bool EnsureLoaded() = 0;
  virtual bool EnsureIncrementalLoaded() = 0;
  // True when the engine hands out a write token now (released at once).
  virtual bool CanModifyIndex() = 0;
  // The number given to the last item added (numbers only grow), -1 when
  // none; the scheduler measures the work since the last commit by it.
  virtual int GetLastItemNum() { return -1; }

  // Index maintenance between slices.
  virtual bool MaybeStartBuild() = 0;
  virtual bool MaybeStartMerge() = 0;
  virtual bool MaybeStartFlush() = 0;
  virtual bool IsBuilding() = 0;
  // One step; answers true when finished; clears `done` when work remains.
  virtual bool BuildIdle(bool& done) = 0;
  virtual bool MergeIdle(bool& done) = 0;
  virtual bool FlushIdle(bool& done) = 0;
  virtual void GetBuildProgress(int& current, int& total) = 0;
  virtual void GetMergeProgress(int& current, int& total) = 0;
  // Tells the engine about a failed slice; pauses the database's scanners.
  virtual void HandleScanError(bool out_of_disk_space) = 0;
  // Whether the database lost its uncommitted work since asked last (a full
  // disk, or a transaction the store rolled back); cleared by asking.
  virtual bool TakeLostWork(bool& disk_full) {
    disk_full = false;
    return false;
  }
  virtual void KeepAlive() = 0;

  // Reads and finds.
  virtual void Presort(int field) = 0;
  // The items whose fields equal the texts exactly (all pairs AND-ed), in
  // item order; field -1 with any text stands for every item.
  virtual std::vector<int> FindItemsExact(const std::vector<std::pair<int, std::string>>& terms) = 0;
  // How many items FindItemsExact(terms) gives, without listing them.
  virtual int CountItemsExact(const std::vector<std::pair<int, std::string>>& terms) {
    return static_cast<int>(FindItemsExact(terms).size());
  }
  virtual std::string GetFieldString(int field, int item_num) = 0;
  virtual bool IsRemovedOrInvalid(int item_num) = 0;
  virtual std::unique_ptr<IItemNumHolder> HoldItemNum(int item_num) = 0;

  // Changes. RemoveFromIndex takes a write token and answers false when none
  // is free; DeleteLater queues the removal; RemoveItemsExact removes or
  // queues every item FindItemsExact(terms) gives.
  virtual bool RemoveFromIndex(int item_num) = 0;
  virtual void DeleteLater(int item_num) = 0;
  virtual void RemoveItemsExact(const std::vector<std::pair<int, std::string>>& terms) = 0;
  virtual bool BeginSourceRescan(TScanner* scanner, const std::string& value, int field) = 0;
  virtual int EndSourceRescan(TScanner* scanner, const std::string& value, int field) = 0;
};

// The engine's work in the scanner loop; the default does nothing and lets
// every pass go on.
class IScanEngine {
 public:
  virtual ~IScanEngine() = default;
  // One load step; clears `loaded` while an index is still loading.
  virtual void EngineLoadIdle(bool& loaded) { (void)loaded; }
  // Delete-later processing and the engine's own idle work.
  virtual void EngineIdle(bool& done) { (void)done; }
  virtual bool CanBeginIncrementalScan() { return true; }
  virtual void EndIncrementalScan(bool load_in_progress, bool app_active, bool polite) {
    (void)load_in_progress, (void)app_active, (void)polite;
  }
  // EnsureLoaded of `db`, or of every database for nullptr.
  virtual void KeepDatabasesAlive(IScanDatabase* db) { (void)db; }
};

}  // namespace j8
