/*
 * Passes the scanner framework's calls down to the index layer and the databases' requests back up
 * to the scanners. On the way down, ScanDatabaseFromId finds or makes the adapter of a database,
 * which forwards to its TDatabase and adds the write token or access lock where a call needs one.
 * On the way up, the hooks object hands requests to the scanner manager, and those that change
 * scanners run on the scanner thread, at once or queued. Adapters live in one mutex-guarded map
 * until UninstallIndexBinding clears it.
 */
#include "scan/scanner_database_adapter.h"

#include <algorithm>

#include "index/database.h"
#include "index/engine_binding.h"
#include "index/scanner_hooks.h"
#include "scan/conduit.h"
#include "scan/scanner_host_services.h"
#include "scan/scanner_manager.h"

namespace j8 {

namespace {

// The result of the AND of exact matches (every item for no term); callers
// hold the access lock while it is made.
std::shared_ptr<IItemList> ExactList(TDatabase& db, const std::vector<std::pair<int, std::string>>& terms) {
  // Null means that no term has been applied yet, so the first usable term becomes the result and
  // later ones narrow it: field 0 "alpha" and then field 1 "two" leaves the items matching both.
  std::shared_ptr<IItemResults> result;
  for (const auto& [field, text] : terms) {
    if (field < 0) continue;
    auto one = db.FindItems(ftEntireExact, text, field);
    // A failed find gives up the whole list. Skipping the term would widen the result, and
    // RemoveItemsExact would then remove items that do not match.
    if (!one) return nullptr;
    result = result ? result->OpAnd(*one) : one;
    // A null left by a failed AND would look like "no term yet" and end up as every item below.
    if (!result) return nullptr;
  }
  // Reached with null only when no term had a field of 0 or more, as for the single term {-1, ""}
  // or an empty vector.
  if (!result) result = db.FindItems(ftContainsPrefix, "", -1);
  return result ? result->GetItemList(nullptr) : nullptr;
}

class TItemNumHolder : public IItemNumHolder {
 public:
  TItemNumHolder(int item, int db_id) { num_.SetItem(item, db_id); }
  int Current() override { return num_.GetItemNum(); }

 private:
  TItemNum num_;
};

}  // namespace

int TScanDatabaseAdapter::GetDbId() {
  return db_.GetDbId();
}
std::string TScanDatabaseAdapter::GetFileNamePrefix() {
  return db_.GetFileNamePrefix();
}
bool TScanDatabaseAdapter::IsLoaded() {
  return db_.IsLoadState(lsLoaded);
}
bool TScanDatabaseAdapter::EnsureLoaded() {
  return db_.EnsureLoaded();
}
bool TScanDatabaseAdapter::EnsureIncrementalLoaded() {
  return db_.EnsureIncrementalLoaded();
}

// True holds only for the moment of the call, so a change must still get a token of its own, as
// RemoveFromIndex does.
bool TScanDatabaseAdapter::CanModifyIndex() {
  plat::ComPtr<IJ8OneUse> token;
  return db_.CanModifyIndex(token);  // released at once
}

bool TScanDatabaseAdapter::MaybeStartBuild() {
  return db_.MaybeStartBuild();
}
bool TScanDatabaseAdapter::MaybeStartMerge() {
  return db_.MaybeStartMerge();
}
bool TScanDatabaseAdapter::MaybeStartFlush() {
  return db_.MaybeStartFlush();
}
int TScanDatabaseAdapter::GetLastItemNum() {
  return db_.GetLastItemNum();
}
bool TScanDatabaseAdapter::IsBuilding() {
  return db_.IsBuilding();
}
bool TScanDatabaseAdapter::BuildIdle(bool& done) {
  return db_.BuildIdle(done);
}
bool TScanDatabaseAdapter::MergeIdle(bool& done) {
  return db_.MergeIdle(done);
}
bool TScanDatabaseAdapter::FlushIdle(bool& done) {
  return db_.FlushIdle(done);
}

void TScanDatabaseAdapter::GetBuildProgress(int& current, int& total) {
  // Starting from 0 makes the answer 0 of 0 if the engine sets nothing.
  int32_t c = 0, t = 0;
  db_.GetBuildProgress(c, t);
  current = c, total = t;
}

void TScanDatabaseAdapter::GetMergeProgress(int& current, int& total) {
  int32_t c = 0, t = 0;
  db_.GetMergeProgress(c, t);
  current = c, total = t;
}

bool TScanDatabaseAdapter::TakeLostWork(bool& disk_full) { return db_.TakeLostWork(disk_full); }

void TScanDatabaseAdapter::HandleScanError(bool out_of_disk_space) {
  db_.HandleScanError(out_of_disk_space);
}
void TScanDatabaseAdapter::KeepAlive() {
  db_.KeepAlive();
}
void TScanDatabaseAdapter::Presort(int field) {
  db_.Presort(field);
}

std::vector<int> ListedItems(IItemList* list) {
  std::vector<int> out;
  if (!list) return out;
  const int32_t count = list->Count();
  // A negative count would turn into a huge size_t, so it is raised to 0; the loop then adds
  // nothing.
  out.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i) out.push_back(list->Item(i));
  return out;
}

std::vector<int> TScanDatabaseAdapter::FindItemsExact(const std::vector<std::pair<int, std::string>>& terms) {
  std::shared_ptr<IItemList> list;
  {
    // The braces end the hold before the numbers are copied; the shared pointer declared outside
    // them keeps the list alive.
    DBAccessLockHold hold;
    list = ExactList(db_, terms);
  }
  return ListedItems(list.get());
}

int TScanDatabaseAdapter::CountItemsExact(const std::vector<std::pair<int, std::string>>& terms) {
  DBAccessLockHold hold;
  auto list = ExactList(db_, terms);
  // A failed find counts as 0, matching the empty vector FindItemsExact gives.
  return list ? list->Count() : 0;
}

std::string TScanDatabaseAdapter::GetFieldString(int field, int item_num) {
  return db_.GetFieldString(field, item_num);
}

bool TScanDatabaseAdapter::IsRemovedOrInvalid(int item_num) {
  return db_.IsRemovedOrInvalid(item_num);
}

std::unique_ptr<IItemNumHolder> TScanDatabaseAdapter::HoldItemNum(int item_num) {
  return std::make_unique<TItemNumHolder>(item_num, db_.GetDbId());
}

bool TScanDatabaseAdapter::RemoveFromIndex(int item_num) {
  plat::ComPtr<IJ8OneUse> token;
  // False means nothing was removed. Otherwise the token stays held until the function returns,
  // after the removal.
  if (!db_.CanModifyIndex(token)) return false;
  db_.RemoveFromIndex(token.Get(), item_num);
  return true;
}

void TScanDatabaseAdapter::DeleteLater(int item_num) {
  db_.DeleteLater(item_num);
}

void TScanDatabaseAdapter::RemoveItemsExact(const std::vector<std::pair<int, std::string>>& terms) {
  // Held over both the find and the removal, so the list is used under the same lock it was made
  // under.
  DBAccessLockHold hold;
  if (auto list = ExactList(db_, terms)) db_.RemoveItems(list.get());
}

bool TScanDatabaseAdapter::BeginSourceRescan(TScanner* scanner, const std::string& value, int field) {
  return db_.BeginSourceRescan(scanner, value, field);
}

int TScanDatabaseAdapter::EndSourceRescan(TScanner* scanner, const std::string& value, int field) {
  return db_.EndSourceRescan(scanner, value, field);
}

// --- Engine ---------------------------------------------------------------------

void TIndexScanEngine::EngineLoadIdle(bool& loaded) {
  // The j8:: is needed: the bare name would find this member and call itself without end.
  j8::EngineLoadIdle(loaded);
}
void TIndexScanEngine::EngineIdle(bool& done) {
  j8::EngineIdle(done);
}
bool TIndexScanEngine::CanBeginIncrementalScan() {
  return j8::CanBeginIncrementalScan(NowDateTime());
}
void TIndexScanEngine::EndIncrementalScan(bool load_in_progress, bool app_active, bool polite) {
  j8::EndIncrementalScan(load_in_progress, app_active, polite);
}
void TIndexScanEngine::KeepDatabasesAlive(IScanDatabase* db) {
  // Null stays null, and an IScanDatabase of another class also becomes null, which asks for every
  // database.
  auto* adapter = dynamic_cast<TScanDatabaseAdapter*>(db);
  j8::KeepDatabasesAlive(adapter ? &adapter->Database() : nullptr);
}

// --- Registry of adapters ----------------------------------------------------------

namespace {

std::mutex g_adapters_mutex;
std::map<TDatabase*, std::unique_ptr<TScanDatabaseAdapter>> g_adapters;

// Runs `work` on the scanner thread: now when called there, else at the
// scanner thread's next synchronisation.
void OnScannerThread(std::function<void()> work) {
  // Called from another thread, this returns before the work has run, so the work must own copies
  // of what it uses.
  if (IsScannerThread())
    work();
  else
    QueueScannerThreadEvent(std::make_unique<TScannerThreadEvent>(std::move(work)));
}

class TManagerHooks : public IScannerHooks {
 public:
  void StopScanners(int32_t db_id) override {
    // The manager is looked up when the work runs, not when it is queued, since it may be gone by
    // then.
    OnScannerThread([db_id] {
      if (TScannerManager* m = TScannerManager::Get()) m->StopScanners(db_id);
    });
  }
  void NotifyScannersOfUnload(int32_t db_id) override {
    OnScannerThread([db_id] {
      TScannerManager::ForEachScannerOf(db_id, [](TScanner& s) { s.NotifyDatabaseUnloaded(); });
    });
  }
  // Answers directly on the calling thread because the caller needs the result; false when there
  // is no manager.
  bool AnyOtherInStates(int32_t db_id, std::initializer_list<int> states, const TScanner* except) override {
    TScannerManager* m = TScannerManager::Get();
    return m && m->AnyOtherInStates(db_id, states, except);
  }
  void PauseScannersExcept(int32_t db_id, int keep, const std::string& message) override {
    // The message is captured by value, as the caller's string may be gone when queued work runs.
    OnScannerThread([db_id, keep, message] {
      if (TScannerManager* m = TScannerManager::Get()) m->PauseScannersExcept(db_id, message, {keep});
    });
  }
  void ResetAfterErase(int32_t db_id) override {
    OnScannerThread(
        [db_id] { TScannerManager::ForEachScannerOf(db_id, [](TScanner& s) { s.ResetAfterErase(); }); });
  }
  bool IsScannerThread() override { return j8::IsScannerThread(); }
};

// Static objects, so the addresses InstallIndexBinding hands out outlast the call.
TManagerHooks g_hooks;
TIndexScanEngine g_engine;

}  // namespace

IScanDatabase* ScanDatabaseFromId(int db_id) {
  TDatabase* db = DatabaseFromId(db_id);
  if (!db) return nullptr;
  std::lock_guard lock(g_adapters_mutex);
  // A new database gets an empty slot here, filled under the same lock, so two threads asking
  // together receive one adapter.
  auto& adapter = g_adapters[db];
  if (!adapter) adapter = std::make_unique<TScanDatabaseAdapter>(*db);
  return adapter.get();
}

void InstallIndexBinding(TServicesScanHost& host) {
  host.DatabaseResolver = ScanDatabaseFromId;
  host.EngineLink = &g_engine;
  SetScannerHooks(&g_hooks);
}

TServicesScanHost& InstallProgramScanHost() {
  static TServicesScanHost host;
  InstallIndexBinding(host);
  // Set only after the binding, so the host already has its resolver and engine when others can
  // reach it.
  SetScanHost(&host);
  return host;
}

void UninstallIndexBinding() {
  // The hooks go before the adapters. Pointers from ScanDatabaseFromId end with the clear, so
  // nothing may use one afterwards.
  SetScannerHooks(nullptr);
  std::lock_guard lock(g_adapters_mutex);
  g_adapters.clear();
}

}  // namespace j8
