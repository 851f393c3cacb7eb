#pragma once
// Binds the scanner framework to the index layer: each TDatabase seen through
// IScanDatabase, the engine's loop steps through IScanEngine, and the
// databases' requests of the scanners (index/scanner_hooks.h) answered by the
// scanner manager. InstallIndexBinding wires all three into a services host
// at start-up, before the scanner thread starts.
#include <map>
#include <memory>
#include <mutex>

#include "scan/scanner_database.h"

namespace j8 {

class TDatabase;
class TServicesScanHost;

class IItemList;

// The item numbers of a list the engine made, read in list order. The list is
// a snapshot: it is read without the access lock, which is held only while
// the list is made, so a search on the window's thread never waits for a
// long list to be copied.
std::vector<int> ListedItems(IItemList* list);

class TScanDatabaseAdapter : public IScanDatabase {
 public:
  explicit TScanDatabaseAdapter(TDatabase& db) : db_(db) {}
  TDatabase& Database() { return db_; }

  int GetDbId() override;
  std::string GetFileNamePrefix() override;
  bool IsLoaded() override;
  bool EnsureLoaded() override;
  bool EnsureIncrementalLoaded() override;
  bool CanModifyIndex() override;
  bool MaybeStartBuild() override;
  bool MaybeStartMerge() override;
  bool MaybeStartFlush() override;
  int GetLastItemNum() override;
  bool IsBuilding() override;
  bool BuildIdle(bool& done) override;
  bool MergeIdle(bool& done) override;
  bool FlushIdle(bool& done) override;
  void GetBuildProgress(int& current, int& total) override;
  void GetMergeProgress(int& current, int& total) override;
  void HandleScanError(bool out_of_disk_space) override;
  bool TakeLostWork(bool& disk_full) override;
  void KeepAlive() override;
  void Presort(int field) override;
  std::vector<int> FindItemsExact(const std::vector<std::pair<int, std::string>>& terms) override;
  int CountItemsExact(const std::vector<std::pair<int, std::string>>& terms) override;
  std::string GetFieldString(int field, int item_num) override;
  bool IsRemovedOrInvalid(int item_num) override;
  std::unique_ptr<IItemNumHolder> HoldItemNum(int item_num) override;
  bool RemoveFromIndex(int item_num) override;
  void DeleteLater(int item_num) override;
  void RemoveItemsExact(const std::vector<std::pair<int, std::string>>& terms) override;
  bool BeginSourceRescan(TScanner* scanner, const std::string& value, int field) override;
  int EndSourceRescan(TScanner* scanner, const std::string& value, int field) override;

 private:
  TDatabase& db_;
};

// The engine's loop steps of the index layer.
class TIndexScanEngine : public IScanEngine {
 public:
  void EngineLoadIdle(bool& loaded) override;
  void EngineIdle(bool& done) override;
  bool CanBeginIncrementalScan() override;
  void EndIncrementalScan(bool load_in_progress, bool app_active, bool polite) override;
  void KeepDatabasesAlive(IScanDatabase* db) override;
};

// The adapter of a database id (DatabaseFromId), made once per database and
// kept; nullptr when the engine has no such database. Any thread.
IScanDatabase* ScanDatabaseFromId(int db_id);

// Gives `host` the database resolver and the engine, and installs the
// scanner hooks the databases call.
void InstallIndexBinding(TServicesScanHost& host);
// Removes the scanner hooks again (shutdown, tests).
void UninstallIndexBinding();

// Start-up, on the UI thread before StartWorkerThreads: the program's scanner
// host (services and index binding) for the rest of the run. Returns it so the
// main window can hand in its mailbox (RunOnUi, PostToMain).
TServicesScanHost& InstallProgramScanHost();

}  // namespace j8
