#pragma once
// One engine database: the items of one kind, their field texts and the
// full-text index over them, behind the engine's database interface. It
// composes the units that do the work and owns their life cycle (load,
// unload, build, merge, flush, discard):
//   items.h         the schema, item states and small field texts in memory
//   store.h         durable SQLite store, load rows, commits, item numbers
//   term_index.h    dictionary, postings and the prefix cache
//   field_orders.h  sort keys, ranks and the sort paths
//   search.h        query terms to hit sets, phrases, positions
// Writes go into the store's open transaction that build, merge and flush
// commit; a crash loses at most the work since the last commit.
//
// Threads: every call is safe from any thread; one internal mutex guards the
// state and is never held while the program is called back.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/bits.h"
#include "engine/field_orders.h"
#include "engine/hit_set.h"
#include "engine/items.h"
#include "engine/j8lib.h"
#include "engine/query.h"
#include "engine/search.h"
#include "engine/shared.h"
#include "engine/store.h"
#include "engine/term_index.h"
#include "platform/com/com_ptr.h"

namespace j8::engine {

class Database : public plat::ComObject<IJ8Database>, private TextSource {
 public:
  Database(std::shared_ptr<EngineShared> shared, int32_t id, std::u16string name, std::u16string prefix,
           intptr_t cookie, std::u16string dataPath);
  ~Database() override;

  // IJ8Database
  HRESULT DbId(int32_t* id) override;
  HRESULT DbName(std::u16string* name) override;
  HRESULT FileNamePrefix(std::u16string* prefix) override;
  HRESULT DataPath(std::u16string* path) override;
  HRESULT Cookie(intptr_t* cookie) override;
  HRESULT SetupFieldCount(int32_t count) override;
  HRESULT SetupField(int32_t index, const std::u16string& name, J8FieldDataType dataType, J8FieldType fieldType,
                     bool isBig, bool inCols, bool isContent, int32_t secondarySort, int32_t tertiarySort) override;
  HRESULT SetupFieldComponents(int32_t index, int32_t sortField, const std::vector<int32_t>& components) override;
  HRESULT SetupColumn(const std::u16string& columnName, int32_t fieldIndex) override;
  HRESULT SetupLoadEvents(IJ8LoadEvents* events) override;
  HRESULT LoadState(J8LoadState* state) override;
  HRESULT EnsureLoaded(bool* loaded) override;
  HRESULT EnsureIncrementalLoaded(bool* loaded) override;
  HRESULT ModifyVersion(uint32_t* version) override;
  HRESULT LastItemNum(int32_t* itemNum) override;
  HRESULT IsValid(int32_t itemNum, bool* valid) override;
  HRESULT IsRemovedOrInvalid(int32_t itemNum, bool* removed) override;
  HRESULT WasLeftOpen(int32_t itemNum, bool* leftOpen) override;
  HRESULT IsEmpty(bool* empty) override;
  HRESULT GetFieldString(int32_t field, int32_t itemNum, std::u16string* text) override;
  HRESULT IsContentField(int32_t field, bool* content) override;
  HRESULT FindItems(J8FindType findType, const std::u16string& term, int32_t field, IJ8ItemResult** out) override;
  HRESULT FindPositions(J8FindType findType, const std::u16string& term, int32_t field, const std::u16string& text,
                        IJ8PositionResult** out) override;
  HRESULT Presort(const std::vector<int32_t>& fields, const std::vector<int32_t>& backward) override;
  HRESULT CanModifyIndex(IJ8OneUse** token) override;
  HRESULT AddToIndex(IJ8OneUse* token, IJ8IndexItem* item, bool willAddMore, J8IndexAddResult* result) override;
  HRESULT AddMoreToIndexByRef(IJ8OneUse* token, int32_t itemNum, const char16_t* text, int32_t field, bool finalAdd,
                              J8IndexAddResult* result) override;
  HRESULT PrepareText(const char16_t* text, IJ8PreparedText** out) override;
  HRESULT AddPreparedToIndex(IJ8OneUse* token, int32_t itemNum, IJ8PreparedText* text, int32_t field,
                             bool finalAdd, J8IndexAddResult* result) override;
  HRESULT RemoveFromIndex(IJ8OneUse* token, int32_t itemNum) override;
  HRESULT Erase() override;
  HRESULT HandleScanError(bool outOfDiskSpace) override;
  HRESULT MaybeStartBuild(bool* started) override;
  HRESULT IsBuilding(bool* building) override;
  HRESULT BuildIdle(bool* done, bool* finished) override;
  HRESULT MaybeStartMerge(bool* started) override;
  HRESULT MergeIdle(bool* done, bool* finished) override;
  HRESULT GetMergeProgress(int32_t* current, int32_t* total) override;
  HRESULT MaybeStartFlush(bool* started) override;
  HRESULT FlushIdle(bool* done, bool* finished) override;
  HRESULT GetErrorFlag(J8ErrorFlag flag, bool* set) override;
  HRESULT SetErrorFlag(J8ErrorFlag flag, bool set) override;

  // For the engine object and the value objects.
  int32_t Id() const { return id_; }
  void SetCookie(intptr_t cookie) { cookie_.store(cookie); }
  // One bounded load step when a load is pending; answers whether loading
  // remains to be done.
  bool LoadStep();
  // Unloads when unused for longer than the non-use time.
  void MaybeUnloadUnused();
  // Commits and closes for good (urDestroy). Idempotent.
  void Shutdown();
  Bits Live();
  // The item-number limit of the live set, without copying it.
  uint32_t LiveSize();
  HitSet Search(const std::vector<QueryTerm>& terms);
  // The live items of `hits` sorted, as a list whose rows are worked out as
  // they are read; it stays the same list whatever the database does after.
  std::shared_ptr<SortedRows> SortedList(const HitSet& hits, const std::vector<int32_t>& fields,
                                         const std::vector<int32_t>& backward);
  int32_t ColumnField(const std::string& foldedName);
  // Bytes held in memory by structure (the benchmarks report them).
  struct MemoryUse {
    size_t dictionary = 0, postings = 0, fieldTexts = 0, sortOrders = 0, prefixCache = 0, items = 0;
    uint64_t postingCount = 0;
  };
  MemoryUse Memory();
  void ReleaseToken();

  static constexpr uint64_t kNonUseMillis = 10 * 60 * 1000;
  static constexpr uint64_t kStepMillis = 40;

 private:
  using Callbacks = std::vector<std::function<void()>>;
  struct Pulled;
  struct AddScratch;

  void Touch();
  bool TokenOk(IJ8OneUse* token) const;
  bool TokenBlocksCommit() const;
  void RunCallbacks(Callbacks& cbs);
  void Fire(Callbacks& cbs, std::function<void(IJ8LoadEvents*)> f);
  // Erase and HandleScanError: drops the memory and the uncommitted work (and
  // with `removeFiles` the store); a loaded database loads again when asked.
  HRESULT Discard(J8UnloadReason reason, bool removeFiles, const std::string& logLine);
  // One idle step of a build or a flush; `phase` is building_ or flushing_.
  HRESULT CommitIdle(bool& phase, J8UnloadReason reason, bool events, bool* done, bool* finished);

  // Callers hold mu_.
  void OpenStore(Callbacks& cbs);
  void ResetMemory();
  // The add paths; their callers turn what they throw into error results.
  HRESULT AddItem(IJ8OneUse* token, IJ8IndexItem* item, bool willAddMore, J8IndexAddResult* result);
  struct PreparedText;
  HRESULT AddMoreText(IJ8OneUse* token, int32_t itemNum, const PreparedText& text, int32_t field, bool finalAdd,
                      J8IndexAddResult* result);
  // An engine call that failed on an exception: logged, as an error result.
  HRESULT Failed(const char* what, const std::exception& e);
  void DeferLoad(const std::string& why, Callbacks& cbs);
  void FailLoad(const std::string& why, Callbacks& cbs);
  void CommitNow();
  void CloseStore(bool commit);
  std::string SchemaSignature() const;
  bool StepCommit(bool* done, Callbacks& cbs, J8UnloadReason reason, bool events);
  // How the last commit lost its work (cleared by asking): STG_E_MEDIUMFULL
  // for a full disk, E_ABORT for a transaction SQLite had already rolled
  // back; S_OK when it did not.
  HRESULT TakeCommitLost();
  static void GiveBackFreeMemory();
  // TextSource
  std::string StoredText(uint32_t item, int32_t field) override;
  std::string IndexedText(uint32_t item, int32_t field) override;

  const std::shared_ptr<EngineShared> shared_;
  const int32_t id_;
  const std::u16string name_, prefix_, dataPath_;
  std::atomic<intptr_t> cookie_;

  mutable std::mutex mu_;
  std::vector<FieldDef> fields_;
  // A copy of fields_ for the adds, made again after a schema change.
  std::shared_ptr<const std::vector<FieldDef>> schemaCopy_;
  // The buffers of the adds, kept from one add to the next (taken by one add
  // at a time; a nested add makes its own).
  std::unique_ptr<AddScratch> addScratch_;
  std::atomic<bool> addScratchTaken_{false};
  std::map<std::string, int32_t, std::less<>> columns_;
  plat::ComPtr<IJ8LoadEvents> events_;
  J8LoadState state_ = lsNotLoaded;
  bool loadRequested_ = false;
  bool everLoaded_ = false;
  bool closed_ = false;
  int loadPhase_ = 0;
  bool dirty_ = false;

  Store store_;
  ItemTable items_;
  std::map<uint32_t, uint32_t> open_;  // open item -> next big-text sequence
  TermIndex index_;
  std::unique_ptr<TermIndex> loadingIndex_;  // filled by the store's posting read during a load
  FieldOrders orders_;
  Searcher searcher_;
  std::atomic<uint32_t> modifyVersion_{1};
  std::atomic<uint64_t> lastUse_{0};
  bool flags_[4] = {false, false, false, false};
  HRESULT commitLost_ = 0;
  uint64_t loadRetryAt_ = 0;  // tick of the next load after one the full disk stopped

  std::atomic<bool> tokenOut_{false};
  std::atomic<std::thread::id> tokenThread_{};
  bool building_ = false, merging_ = false, flushing_ = false;
  std::string mergeCursor_;
  // Merge phases after the keys: the rows of removed items are purged, then
  // (after the commit) dead pages are given back.
  bool mergeKeysDone_ = false, mergeCompacting_ = false, mergeRewrite_ = false;
  int32_t mergeDone_ = 0, mergeTotal_ = 0;
  // When removed items were first seen waiting for their purge (0: none wait).
  uint64_t purgeWaitSince_ = 0;
};

}  // namespace j8::engine
