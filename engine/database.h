#pragma once
// One engine database: the items of one kind, their field texts and the
// full-text index over them.
//
// Durable: a SQLite database (WAL) in the data folder, "<prefix>j8.db",
// holds the items with their texts and the posting lists. Writes go into an
// open transaction that build, merge and flush commit; a crash loses at most
// the work since the last commit. Item numbers are reserved ahead in
// "<prefix>j8.next", so a number handed out is never handed out again, even
// after a crash. "<prefix>j8.open" marks a database that was not closed.
//
// Fast: searches run on memory: a sorted dictionary of folded words with
// posting lists, result sets as bit sets, a cache of the sets of short
// prefixes, and per sorted field an order kept current as items come.
//
// Threads: every call is safe from any thread; one internal mutex guards the
// state and is never held while the program is called back.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/bits.h"
#include "engine/hit_set.h"
#include "engine/j8lib.h"
#include "engine/query.h"
#include "engine/shared.h"
#include "engine/sqlite.h"
#include "platform/com/com_ptr.h"

namespace j8::engine {

struct FieldDef {
  std::string name;
  J8FieldDataType dataType = fdtString;
  J8FieldType fieldType = ftIndexed;
  bool big = false;
  bool inCols = false;
  bool content = false;
  int32_t sortField = -1;            // composite fields sort by this
  std::vector<int32_t> components;   // composite fields: stored text = concatenation
};

// Append-only texts by item number.
class TextColumn {
 public:
  std::string_view Get(uint32_t item) const {
    if (item >= off_.size() || len_[item] == 0) return {};
    return std::string_view(arena_).substr(off_[item], len_[item]);
  }
  void Set(uint32_t item, std::string_view text);
  void Clear() { *this = TextColumn(); }

 private:
  std::string arena_;
  std::vector<uint64_t> off_;
  std::vector<uint32_t> len_;
};

// Items of one field in key order, with the items added since the last merge
// kept apart until the order is next needed whole.
struct FieldOrder {
  enum Kind { kText = 0, kNumber = 1, kVersion = 2 };
  int kind = kText;
  std::vector<double> num;     // numeric keys by item
  TextColumn text;             // text keys by item (folded, or encoded versions)
  std::vector<uint32_t> order;
  std::vector<uint32_t> pending;
  // After a merge: rank[item] = position in order; group[position] = the
  // first position of the run of equal keys.
  std::vector<uint32_t> rank, group;
  bool ranksValid = false;
  int Compare(uint32_t a, uint32_t b) const;
  void EnsureRanks(uint32_t itemLimit);
};

// How a sorted list is read from `hits` items of an order `orderSize` long:
// by sorting the hits' positions in the order (comparing when they are very
// few, by radix passes when fewer than one in kRadixTouchesPerHit), or by one
// pass over the whole order. Every path gives the same list.
enum class SortPath { kCompare, kRadix, kScan };
constexpr size_t kRadixTouchesPerHit = 8;
SortPath ChooseSortPath(size_t hits, size_t orderSize);
// Sorts values below `limit` ascending, 11 bits a pass.
void RadixSort(std::vector<uint32_t>& v, uint32_t limit);

struct Posting {
  std::vector<uint32_t> items;  // ascending
  uint32_t flushed = 0;         // items[0, flushed) are in the store
  uint32_t rows = 0;            // store rows holding this key
  bool rewrite = false;         // out-of-order insert: the store's rows are rewritten whole
  bool dirty = false;
};
using Dict = std::map<std::string, Posting, std::less<>>;

class Database : public plat::ComObject<IJ8Database> {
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
  std::vector<int32_t> SortedList(const HitSet& hits, const std::vector<int32_t>& fields,
                                  const std::vector<int32_t>& backward);
  int32_t ColumnField(const std::string& foldedName);
  void ReleaseToken();

  static constexpr uint64_t kNonUseMillis = 10 * 60 * 1000;
  static constexpr uint64_t kStepMillis = 40;

 private:
  using Callbacks = std::vector<std::function<void()>>;
  struct Pulled;

  std::string FilePath(const char* suffix) const;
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

  // Store (callers hold mu_).
  void OpenStore(Callbacks& cbs);
  void ResetMemory();
  void FailLoad(const std::string& why, Callbacks& cbs);
  bool LoadChunk(uint64_t until);
  void EnsureTxn();
  void WriteDirtyKeys(size_t maxKeys);
  void CommitNow();
  void ReserveNumbers(uint32_t upTo);
  std::string SchemaSignature() const;
  void CloseStore(bool commit);
  void RemoveStoreFiles();

  // Index (callers hold mu_).
  void AddWord(uint32_t item, const std::string& word, int32_t field);
  std::string StoredText(uint32_t item, int32_t field);
  std::string IndexedText(uint32_t item, int32_t field);
  std::string BigText(uint32_t item, int32_t field, int kind);
  HitSet WordSet(const std::string& word, bool prefix, int32_t field);
  HitSet TermSet(const QueryTerm& term);
  void KeepLive(HitSet& set);
  bool IsSimpleWord(const QueryTerm& t) const;
  void RangeStats(const std::string& word, int32_t field, size_t* keys, size_t* postings) const;
  bool HasWordPrefix(uint32_t item, const std::string& word, int32_t field) const;
  bool PhraseIn(uint32_t item, const std::vector<std::string>& words, int32_t field);
  Bits EntireSet(J8FindType type, const std::string& folded, int32_t field);
  FieldOrder& OrderFor(int32_t field, int kind, bool mergeAll);
  int SortKindOf(int32_t field) const;
  void KeyInto(FieldOrder& o, int32_t field, uint32_t item);
  void MergePending(FieldOrder& o);
  bool IsTokenized(int32_t field) const;
  int32_t SortFieldOf(int32_t field) const;
  bool StepCommit(bool* done, Callbacks& cbs, J8UnloadReason reason, bool events);

  const std::shared_ptr<EngineShared> shared_;
  const int32_t id_;
  const std::u16string name_, prefix_, dataPath_;
  std::atomic<intptr_t> cookie_;

  mutable std::mutex mu_;
  std::vector<FieldDef> fields_;
  std::map<std::string, int32_t, std::less<>> columns_;
  plat::ComPtr<IJ8LoadEvents> events_;
  J8LoadState state_ = lsNotLoaded;
  bool loadRequested_ = false;
  bool everLoaded_ = false;
  bool closed_ = false;
  int loadPhase_ = 0;
  bool crashed_ = false;
  Statement loadStmt_;

  Connection conn_;
  bool inTxn_ = false;
  Statement insItem_, insBig_, setState_, setCols_, insPost_, delPost_, setMeta_, getBig_;
  uint32_t next_ = 0;
  uint32_t reserved_ = 0;
  uint32_t flushSeq_ = 0;
  uint32_t segsSinceMerge_ = 0;
  bool dirty_ = false;

  std::vector<uint8_t> itemState_;  // 0 never stored, 1 live, 2 removed
  Bits live_;
  uint32_t liveCount_ = 0;
  std::map<uint32_t, uint32_t> open_;  // open item -> next big-text sequence
  std::vector<TextColumn> text_, itext_;
  Dict dict_;
  std::vector<Dict::iterator> dirtyKeys_;
  std::unordered_map<std::string, Bits> prefixCache_;
  std::map<int32_t, FieldOrder> orders_;  // key: field * 2 + numeric
  std::atomic<uint32_t> modifyVersion_{1};
  std::atomic<uint64_t> lastUse_{0};
  bool flags_[4] = {false, false, false, false};

  std::atomic<bool> tokenOut_{false};
  std::atomic<std::thread::id> tokenThread_{};
  bool building_ = false, merging_ = false, flushing_ = false;
  std::string mergeCursor_;
  int32_t mergeDone_ = 0, mergeTotal_ = 0;
};

}  // namespace j8::engine
