#pragma once
// TDatabase: the program-side object of one engine database and the base of
// every item database. It creates the engine database and declares its
// fields, answers reads, writes with the engine's write token, queues the
// removals that cannot be done at once (kept across runs in
// <prefix>deletelater.txt), keeps the "seen" set with which a rescan finds
// vanished items, and receives the engine's load events through TLoadEvents.
//
// Reads answer neutral values (empty, -1, 0, false, nullptr) when the
// engine call fails; only the constructor raises.
//
// Threads: reads from any thread; writes with a token from CanModifyIndex;
// Erase on the scanner thread. The delete-later queue has its own lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/j8lib.h"
#include "index/index_item.h"
#include "index/item_results.h"
#include "platform/com/com_ptr.h"

namespace j8 {

class TDatabase;
class TScanner;

// The database's load events; subclasses act on them. Slots are empty here.
class TLoadEvents {
 public:
  TLoadEvents();
  virtual ~TLoadEvents();
  virtual void OnLoadStart(int32_t dbId, bool initialLoad);
  virtual void OnLoadComplete(int32_t dbId, bool initialLoad);
  virtual void OnUnload(int32_t dbId, bool saveSideFiles, bool releaseState);

  TDatabase* Database() const { return database_; }
  const std::string& DeleteLaterFile() const { return deleteLaterFile_; }
  IJ8LoadEvents* EngineEvents() const { return engineEvents_.Get(); }

 private:
  friend class TDatabase;
  plat::ComPtr<IJ8LoadEvents> engineEvents_;
  TDatabase* database_ = nullptr;
  std::string deleteLaterFile_;
};

// The engine's view of a TLoadEvents; keeps a plain pointer back.
class TLoadEventsImplementation : public plat::ComObject<IJ8LoadEvents> {
 public:
  explicit TLoadEventsImplementation(TLoadEvents* events) : events_(events) {}
  HRESULT OnLoadStart(int32_t dbId, bool initialLoad) override;
  HRESULT OnLoadComplete(int32_t dbId, bool initialLoad) override;
  HRESULT OnUnload(int32_t dbId, J8UnloadReason reason) override;
  HRESULT OnCrashCleanup(int32_t dbId) override;

 private:
  TLoadEvents* events_;
};

class TDatabase {
 public:
  // Creates the engine database (publisher "lookwise", this object as its
  // cookie) and loads the delete-later queue from its file. Raises
  // "Could not create database <id>" when the engine refuses.
  TDatabase(int32_t dbId, const std::string& dbName, const std::string& fnPrefix, const std::string& dataPath);
  virtual ~TDatabase();
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  // ---- virtual slots ----
  virtual std::string GetPreviewHtml(int32_t itemNum, int kind);
  virtual bool BeginSourceRescan(TScanner* scanner, const std::string& sourceValue, int32_t field);
  virtual bool ClearSeenBits(TScanner* scanner, const std::vector<int32_t>* items);
  virtual int EndSourceRescan(TScanner* scanner, const std::string& sourceValue, int32_t field);
  virtual int RemoveUnseenItems(TScanner* scanner, const std::vector<int32_t>* items);
  virtual void RemoveItems(IItemList* list);
  virtual bool EnsureLoaded();
  virtual void DeleteSideFiles() {}

  // ---- set-up ----
  void SetLoadEvents(std::unique_ptr<TLoadEvents> events);
  TLoadEvents* Events() const { return events_.get(); }
  void SetupFieldCount(int32_t count);
  void SetupField(int32_t index, const std::string& name, J8FieldDataType dataType, J8FieldType fieldType,
                  bool isBig, bool inCols, bool isContent);
  void SetupFieldComponents(int32_t index, int32_t sortField, const std::vector<int32_t>& components);
  void SetupColumn(const std::string& columnName, int32_t fieldIndex);

  // ---- reads ----
  int32_t GetDbId();
  std::string GetDbName();
  std::string GetFileNamePrefix();
  std::string GetDataPath();
  uint32_t GetModifyVersion();
  int32_t GetLastItemNum();
  bool IsContentField(int32_t field);
  bool IsValid(int32_t itemNum);
  bool IsRemovedOrInvalid(int32_t itemNum);
  // A live item an earlier run left with its text incomplete (see the engine).
  bool WasLeftOpen(int32_t itemNum);
  bool IsEmpty();
  bool IsLoadState(J8LoadState state);
  std::string GetFieldString(int32_t field, int32_t itemNum);
  std::shared_ptr<IItemResults> FindItems(J8FindType findType, const std::string& term, int32_t field);
  std::shared_ptr<IPositionResults> FindPositions(J8FindType findType, const std::u16string& term, int32_t field,
                                                  const std::u16string& text);
  void Presort(int32_t field);

  // Whether the engine lost the work since the last commit (a full disk, or
  // a transaction the store rolled back) since this was last asked; the
  // scanners then drop that work and pause (scanner thread). Cleared by
  // asking.
  bool TakeLostWork(bool& diskFull);
  void NoteLostWork(HRESULT hr);

  // ---- writes ----
  bool CanModifyIndex(plat::ComPtr<IJ8OneUse>& oneUse);
  J8IndexAddResult AddToIndex(IJ8OneUse* oneUse, TIndexItem& item, bool willAddMore);
  J8IndexAddResult AddMoreToIndex(IJ8OneUse* oneUse, int32_t itemNum, const char16_t* text, int32_t field,
                                  bool finalAdd);
  // AddMoreToIndex in two halves: the text made ready (its words split and
  // folded) on any thread, then added by the token's holder. Null when the
  // engine could not.
  plat::ComPtr<IJ8PreparedText> PrepareText(const char16_t* text);
  J8IndexAddResult AddPreparedToIndex(IJ8OneUse* oneUse, int32_t itemNum, IJ8PreparedText* text, int32_t field,
                                      bool finalAdd);
  void RemoveFromIndex(IJ8OneUse* oneUse, int32_t itemNum);
  // Queues a removal for later (nothing when loaded and already removed).
  void DeleteLater(int32_t itemNum);
  int DeleteLaterCount();
  // Scanner thread only: logs, resets the scanners, erases the engine data.
  void Erase(const std::string& reason);

  // ---- load state, errors and maintenance steps ----
  void LoadNow();
  bool EnsureIncrementalLoaded();
  void HandleScanError(bool outOfDiskSpace);
  bool MaybeStartBuild();
  bool IsBuilding();
  bool MaybeStartMerge();
  bool MaybeStartFlush();
  // Each answers "finished"; Done is cleared when the engine did work.
  bool BuildIdle(bool& done);
  bool MergeIdle(bool& done);
  bool FlushIdle(bool& done);
  void GetBuildProgress(int32_t& current, int32_t& total);
  void GetMergeProgress(int32_t& current, int32_t& total);
  void KeepAlive();
  bool GetErrorFlag(J8ErrorFlag flag);
  void ClearErrorFlag(J8ErrorFlag flag);

  // ---- seen set ----
  int32_t GetItemNumLimit();
  bool MarkSeen(int32_t itemNum);
  bool MarkAllSeen();
  const TItemNum& SeenSet() const { return seen_; }

  // ---- the engine's side ----
  IJ8Database* EngineDatabase() const { return db_.Get(); }
  // The unload steps for one reason (from the engine's OnUnload).
  void HandleUnload(int32_t dbId, J8UnloadReason reason);
  // One queued removal, newest first, when a token is free; answers whether
  // entries remain.
  bool ProcessOneDeleteLater();

 private:
  static constexpr int kNoLostWork = 0, kLostToFullDisk = 1, kLostOtherwise = 2;
  std::atomic<int> lostWork_{kNoLostWork};
  void Touch();
  std::string DeleteLaterPath();
  void LoadDeleteLaterFile();
  void SaveDeleteLaterFile();
  int RemoveNow(const std::vector<int32_t>& items);
  std::vector<int32_t> SelectSource(const std::string& sourceValue, int32_t field);

  plat::ComPtr<IJ8Database> db_;
  std::unique_ptr<TLoadEvents> events_;
  std::mutex queueMu_;
  std::vector<std::unique_ptr<TItemNum>> queue_;
  int queueCount_ = 0;
  TItemNum seen_;
};

int DatabaseCount();
TDatabase* DatabaseFromIndex(int index);
TDatabase* DatabaseFromId(int32_t dbId);

// For every database in engine order: one queued removal when a token is
// free. Clears Done when a queue is still not empty.
void ProcessDeleteLater(bool& done);

}  // namespace j8
