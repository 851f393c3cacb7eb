#pragma once
// The interfaces of the index engine library j8lib.so and of the callbacks
// the program implements for it. Every call answers an HRESULT; a failure
// means "no result" and leaves out parameters at their neutral values.
// Texts cross the boundary as UTF-16; item numbers are small non-negative
// integers, never reused within a database's life (until Erase). Hit
// positions are 1-based, in UTF-16 code units.
//
// Threads: the engine is safe for concurrent reads from any thread and for
// writes from the holder of a database's write token (IJ8OneUse). Callbacks
// come on the thread that drives the engine at that moment; the engine holds
// none of its own locks while it calls back.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/unknown.h"

namespace j8 {

using plat::Guid;
using plat::HRESULT;
using plat::IUnknown;

enum J8FieldDataType : int32_t {
  fdtOther = 0,
  fdtString = 1,
  fdtDate = 2,
  fdtInt64 = 3,
  fdtDouble = 4,
  fdtVernum = 5,
  fdtInt32 = 6,
};
enum J8FieldType : int32_t { ftIndexed = 0, ftExtra = 1, ftCols = 2 };
enum J8FindType : int32_t {
  ftEntirePrefix = 0,
  ftEntireExact = 1,
  ftContainsPrefix = 2,
  ftContainsExact = 3,
  ftUpperRange = 4,
};
enum J8LoadState : int32_t { lsNotLoaded = 0, lsLoading = 1, lsLoaded = 2 };
enum J8IndexAddResult : int32_t { iarKeptAll = 0, iarKeptNone = 1 };
enum J8UnloadReason : int32_t {
  urDestroy = 0,
  urErase = 1,
  urNonUse = 2,
  urBuildCommit = 3,
  urMergeCommit = 4,
  urScanError = 5,
};
// The four error flags of a database.
enum J8ErrorFlag : int32_t { efLoadError = 0, efCommitError = 1, efLargeMerge = 2, efNoIncDict = 3 };

enum J8PositionFlags : int32_t { pifFirstSubTerm = 1, pifLastSubTerm = 2 };
struct J8PositionInfo {
  int32_t start;   // 1-based, UTF-16 code units
  int32_t length;  // UTF-16 code units
  int32_t flags;   // J8PositionFlags
};
struct J8FindItemsParams {
  J8FindType findType;
  std::u16string str;
  int32_t field;
  int32_t color;
};

class IJ8ItemList;
class IJ8Database;

// ---- Callbacks the program implements ----

// The engine pulls an item's field texts through this while AddToIndex runs,
// on the calling thread; it copies everything before AddToIndex returns.
class IJ8IndexItem : public IUnknown {
 public:
  static constexpr Guid kIid{0x7a1c0001, 0x4a8e, 0x4c1b, {0x9a, 0x10, 0x3e, 0x52, 0x01, 0x00, 0x00, 0x01}};
  virtual HRESULT GetFieldTextForStorage(int32_t field, std::u16string* text) = 0;
  // *different is exactly 1 (index the text of GetFieldTextForIndexing) or 0.
  virtual HRESULT IsDifferentFieldTextForIndexing(int32_t field, int32_t* different) = 0;
  virtual HRESULT GetFieldTextForIndexing(int32_t field, std::u16string* text) = 0;
};

// An item that also answers its texts in UTF-8, each exactly the UTF-8 form
// of its UTF-16 answer: the engine, finding it by QueryInterface, spares two
// conversions a field.
class IJ8IndexItemUtf8 : public IJ8IndexItem {
 public:
  static constexpr Guid kIid{0x7a1c0004, 0x4a8e, 0x4c1b, {0x9a, 0x10, 0x3e, 0x52, 0x01, 0x00, 0x00, 0x04}};
  virtual HRESULT GetFieldTextForStorageUtf8(int32_t field, std::string* text) = 0;
  virtual HRESULT GetFieldTextForIndexingUtf8(int32_t field, std::string* text) = 0;
};

class IJ8LoadEvents : public IUnknown {
 public:
  static constexpr Guid kIid{0x7a1c0002, 0x4a8e, 0x4c1b, {0x9a, 0x10, 0x3e, 0x52, 0x01, 0x00, 0x00, 0x02}};
  virtual HRESULT OnLoadStart(int32_t dbId, bool initialLoad) = 0;
  virtual HRESULT OnLoadComplete(int32_t dbId, bool initialLoad) = 0;
  virtual HRESULT OnUnload(int32_t dbId, J8UnloadReason reason) = 0;
  // The remains of a run that did not close the database were found.
  virtual HRESULT OnCrashCleanup(int32_t dbId) = 0;
};

class IJ8EventListener : public IUnknown {
 public:
  static constexpr Guid kIid{0x7a1c0003, 0x4a8e, 0x4c1b, {0x9a, 0x10, 0x3e, 0x52, 0x01, 0x00, 0x00, 0x03}};
  // A diagnostic line. One that begins with "[lock]" reports an access lock
  // held too long and holds two "%s" for the program's version and stack.
  virtual HRESULT OnLog(const std::u16string& line) = 0;
  virtual HRESULT OnLogException(const std::u16string& msg, const std::u16string& emsg,
                                 bool outOfResources, int32_t systemError) = 0;
  virtual HRESULT OnScanYield() = 0;
  virtual HRESULT OnScanResume() = 0;
  // How long the person has left the machine alone, in milliseconds. Work
  // that holds searches up for long (rewriting a store whole) waits for it.
  virtual HRESULT UserIdleMillis(uint64_t* millis) = 0;
};

// ---- Engine objects ----

// A write token: writing to its database is allowed while it lives.
class IJ8OneUse : public IUnknown {
 public:
  static constexpr Guid kIid{0x7a1c0010, 0x4a8e, 0x4c1b, {0x9a, 0x10, 0x3e, 0x52, 0x01, 0x00, 0x00, 0x10}};
};

// A piece of text made ready for a database's index (its words split and
// folded) by PrepareText; it belongs to no database until it is added.
class IJ8PreparedText : public IUnknown {
 public:
  static constexpr Guid kIid{0x7a1c0018, 0x4a8e, 0x4c1b, {0x9a, 0x10, 0x3e, 0x52, 0x01, 0x00, 0x00, 0x18}};
};

// One (item number, database id) pair, or a bit set over item numbers.
class IJ8ItemNum : public IUnknown {
 public:
  static constexpr Guid kIid{0x7a1c0011, 0x4a8e, 0x4c1b, {0x9a, 0x10, 0x3e, 0x52, 0x01, 0x00, 0x00, 0x11}};
  virtual HRESULT SetItemNum(int32_t itemNum) = 0;
  virtual HRESULT GetItemNum(int32_t* itemNum) = 0;
  virtual HRESULT SetDbId(int32_t dbId) = 0;
  virtual HRESULT GetDbId(int32_t* dbId) = 0;
  // False beyond the size. SetBit grows the set when index >= size.
  virtual HRESULT GetBit(int32_t index, bool* value) = 0;
  virtual HRESULT SetBit(int32_t index, bool value) = 0;
  virtual HRESULT GetBitSize(int32_t* size) = 0;
  // Growing adds cleared bits; shrinking drops bits.
  virtual HRESULT SetBitSize(int32_t size) = 0;
  virtual HRESULT GetBitSetCount(int32_t* count) = 0;
};

// Hit positions of a term in one text, in text order.
class IJ8PositionResult : public IUnknown {
 public:
  static constexpr Guid kIid{0x7a1c0012, 0x4a8e, 0x4c1b, {0x9a, 0x10, 0x3e, 0x52, 0x01, 0x00, 0x00, 0x12}};
  virtual HRESULT Count(int32_t* count) = 0;
  virtual HRESULT Position(int32_t index, J8PositionInfo* info) = 0;
  // Both sets together, in text order (overlaps kept).
  virtual HRESULT Add(IJ8PositionResult* other, IJ8PositionResult** out) = 0;
};

// A sorted, immutable list of item numbers.
class IJ8ItemList : public IUnknown {
 public:
  static constexpr Guid kIid{0x7a1c0013, 0x4a8e, 0x4c1b, {0x9a, 0x10, 0x3e, 0x52, 0x01, 0x00, 0x00, 0x13}};
  virtual HRESULT Count(int32_t* count) = 0;
  // *itemNum is -1 and the answer E_INVALIDARG past the ends.
  virtual HRESULT Item(int32_t index, int32_t* itemNum) = 0;
  virtual HRESULT GetActiveTapeHead(int32_t* value) = 0;
  virtual HRESULT SetActiveTapeHead(int32_t value) = 0;
  // O(1) after the first call; -1 when absent.
  virtual HRESULT IndexOf(int32_t itemNum, int32_t* index) = 0;
  virtual HRESULT IsInList(int32_t itemNum, bool* inList) = 0;
};

// An immutable set of live items of one database.
class IJ8ItemResult : public IUnknown {
 public:
  static constexpr Guid kIid{0x7a1c0014, 0x4a8e, 0x4c1b, {0x9a, 0x10, 0x3e, 0x52, 0x01, 0x00, 0x00, 0x14}};
  // Never 0; equal for equal contents of one database, different otherwise.
  virtual HRESULT UID(uint32_t* uid) = 0;
  virtual HRESULT OpAnd(IJ8ItemResult* other, IJ8ItemResult** out) = 0;
  virtual HRESULT OpOr(IJ8ItemResult* other, IJ8ItemResult** out) = 0;
  // The live items of the database that are not in the set.
  virtual HRESULT OpNot(IJ8ItemResult** out) = 0;
  // fields and backward (1 descending, 0 ascending) have one entry per key in
  // priority order (at most 3 are used); field -1 means item-number order.
  virtual HRESULT GetItemList(const std::vector<int32_t>& fields, const std::vector<int32_t>& backward,
                              IJ8ItemList** out) = 0;
};

// A search on one database: terms in the engine's query language.
class IJ8Search : public IUnknown {
 public:
  static constexpr Guid kIid{0x7a1c0015, 0x4a8e, 0x4c1b, {0x9a, 0x10, 0x3e, 0x52, 0x01, 0x00, 0x00, 0x15}};
  // Drops every term and binds to the database (may be null: no results).
  virtual HRESULT Reset(IJ8Database* db) = 0;
  // column -1: all fields; else a field number (a column filter).
  virtual HRESULT AddTerms(const std::u16string& text, int32_t column) = 0;
  // The database id in decimal, ":", then every term with its column; adding
  // the text after the colon with column -1 gives the same search.
  virtual HRESULT SearchString(std::u16string* out) = 0;
  virtual HRESULT Perform(IJ8ItemResult** out) = 0;
  // The terms as a plain web query ("tansy"): words and phrases.
  virtual HRESULT TranslateTerms(const std::u16string& method, std::u16string* out) = 0;
  virtual HRESULT GetHighlightTermCount(int32_t* count) = 0;
  virtual HRESULT GetHighlightTerm(int32_t index, J8FindItemsParams* out) = 0;
};

class IJ8Database : public IUnknown {
 public:
  static constexpr Guid kIid{0x7a1c0016, 0x4a8e, 0x4c1b, {0x9a, 0x10, 0x3e, 0x52, 0x01, 0x00, 0x00, 0x16}};
  // Identity: what CreateDatabase got.
  virtual HRESULT DbId(int32_t* id) = 0;
  virtual HRESULT DbName(std::u16string* name) = 0;
  virtual HRESULT FileNamePrefix(std::u16string* prefix) = 0;
  virtual HRESULT DataPath(std::u16string* path) = 0;
  virtual HRESULT Cookie(intptr_t* cookie) = 0;

  // Schema, declared before the first load (a changed schema erases the
  // stored items at the next load).
  virtual HRESULT SetupFieldCount(int32_t count) = 0;
  virtual HRESULT SetupField(int32_t index, const std::u16string& name, J8FieldDataType dataType,
                             J8FieldType fieldType, bool isBig, bool inCols, bool isContent,
                             int32_t secondarySort, int32_t tertiarySort) = 0;
  // The field's stored text is the concatenation of the components; it sorts
  // by sortField.
  virtual HRESULT SetupFieldComponents(int32_t index, int32_t sortField,
                                       const std::vector<int32_t>& components) = 0;
  // A column name usable as "Name:term" in searches.
  virtual HRESULT SetupColumn(const std::u16string& columnName, int32_t fieldIndex) = 0;
  virtual HRESULT SetupLoadEvents(IJ8LoadEvents* events) = 0;

  // Load state. EnsureLoaded is cheap: it answers whether the database is
  // loaded and, when not, asks LoadIdle to load it.
  virtual HRESULT LoadState(J8LoadState* state) = 0;
  virtual HRESULT EnsureLoaded(bool* loaded) = 0;
  virtual HRESULT EnsureIncrementalLoaded(bool* loaded) = 0;

  // Reads (no token or lock needed for single reads).
  virtual HRESULT ModifyVersion(uint32_t* version) = 0;
  virtual HRESULT LastItemNum(int32_t* itemNum) = 0;
  // True for every number handed out, removed or not.
  virtual HRESULT IsValid(int32_t itemNum, bool* valid) = 0;
  virtual HRESULT IsRemovedOrInvalid(int32_t itemNum, bool* removed) = 0;
  virtual HRESULT IsEmpty(bool* empty) = 0;
  // Field -1 of item -1 answers empty (a touch that keeps the database in use).
  virtual HRESULT GetFieldString(int32_t field, int32_t itemNum, std::u16string* text) = 0;
  virtual HRESULT IsContentField(int32_t field, bool* content) = 0;
  virtual HRESULT FindItems(J8FindType findType, const std::u16string& term, int32_t field,
                            IJ8ItemResult** out) = 0;
  virtual HRESULT FindPositions(J8FindType findType, const std::u16string& term, int32_t field,
                                const std::u16string& text, IJ8PositionResult** out) = 0;
  // A hint that look-ups or sorts on these fields follow.
  virtual HRESULT Presort(const std::vector<int32_t>& fields, const std::vector<int32_t>& backward) = 0;

  // Writes. CanModifyIndex never blocks: S_OK with a token, or S_FALSE and
  // null when writing is not allowed now (not loaded, a commit running, or
  // another holder).
  virtual HRESULT CanModifyIndex(IJ8OneUse** token) = 0;
  virtual HRESULT AddToIndex(IJ8OneUse* token, IJ8IndexItem* item, bool willAddMore,
                             J8IndexAddResult* result) = 0;
  // Appends zero-terminated text to a field of an item added with
  // willAddMore; finalAdd closes the item (field -1 and no text just closes).
  virtual HRESULT AddMoreToIndexByRef(IJ8OneUse* token, int32_t itemNum, const char16_t* text,
                                      int32_t field, bool finalAdd, J8IndexAddResult* result) = 0;
  // The work of AddMoreToIndexByRef in two halves: PrepareText splits and
  // folds the text's words, from any thread, without a token, while the
  // token's holder goes on; AddPreparedToIndex then adds them as
  // AddMoreToIndexByRef adds the text.
  virtual HRESULT PrepareText(const char16_t* text, IJ8PreparedText** out) = 0;
  virtual HRESULT AddPreparedToIndex(IJ8OneUse* token, int32_t itemNum, IJ8PreparedText* text, int32_t field,
                                     bool finalAdd, J8IndexAddResult* result) = 0;
  virtual HRESULT RemoveFromIndex(IJ8OneUse* token, int32_t itemNum) = 0;
  // Deletes every item (OnUnload urErase), then loads empty.
  virtual HRESULT Erase() = 0;
  // Discards the work since the last commit (OnUnload urScanError).
  virtual HRESULT HandleScanError(bool outOfDiskSpace) = 0;

  // Maintenance in bounded steps. The step calls take the caller's done flag
  // (set False when work was done) and answer *finished.
  virtual HRESULT MaybeStartBuild(bool* started) = 0;
  virtual HRESULT IsBuilding(bool* building) = 0;
  virtual HRESULT BuildIdle(bool* done, bool* finished) = 0;
  virtual HRESULT MaybeStartMerge(bool* started) = 0;
  virtual HRESULT MergeIdle(bool* done, bool* finished) = 0;
  virtual HRESULT GetMergeProgress(int32_t* current, int32_t* total) = 0;
  virtual HRESULT MaybeStartFlush(bool* started) = 0;
  virtual HRESULT FlushIdle(bool* done, bool* finished) = 0;

  virtual HRESULT GetErrorFlag(J8ErrorFlag flag, bool* set) = 0;
  // Sets or clears a flag (the program clears; tests set).
  virtual HRESULT SetErrorFlag(J8ErrorFlag flag, bool set) = 0;

  // True for a live item that an earlier run added with more text to come and
  // never finished (the program ended first): its text is incomplete, so its
  // source indexes it again. Cleared when the item is removed.
  virtual HRESULT WasLeftOpen(int32_t itemNum, bool* leftOpen) = 0;
};

class IJ8 : public IUnknown {
 public:
  static constexpr Guid kIid{0x7a1c0017, 0x4a8e, 0x4c1b, {0x9a, 0x10, 0x3e, 0x52, 0x01, 0x00, 0x00, 0x17}};
  // One bounded step of pending loads; *notFinished while more remain.
  virtual HRESULT LoadIdle(bool* notFinished) = 0;
  // One bounded step of housekeeping; *moreWork when more remains.
  virtual HRESULT Idle(bool* moreWork) = 0;
  // Creates, or answers the existing, database with this id (which then
  // takes the new cookie). Its files live in dataPath under names beginning
  // with fnPrefix + "j8.".
  virtual HRESULT CreateDatabase(int32_t dbId, const std::u16string& dbName, const std::u16string& fnPrefix,
                                 intptr_t cookie, const std::u16string& dataPath,
                                 const std::u16string& publisher, IJ8Database** out) = 0;
  virtual HRESULT DbCount(int32_t* count) = 0;
  // In creation order.
  virtual HRESULT DbFromIndex(int32_t index, IJ8Database** out) = 0;
  virtual HRESULT DbFromId(int32_t dbId, IJ8Database** out) = 0;
  // now: local time as days since 1899-12-30.
  virtual HRESULT CanBeginIncrementalScan(double now, bool* canBegin) = 0;
  virtual HRESULT EndIncrementalScan(bool loadInProgress, bool inForeground, bool politeBackground) = 0;
  virtual HRESULT SetupEvents(IJ8EventListener* listener) = 0;
  virtual HRESULT EnableDiskIOBasedPerformanceMonitoring() = 0;
  virtual HRESULT CreateItemNum(IJ8ItemNum** out) = 0;
  // The engine-wide reader lock, re-entrant for the thread that holds it.
  virtual HRESULT AccessLock(bool acquire) = 0;
};

// Class ids served by the library's class-object entry.
inline constexpr Guid CLSID_J8{0x7a1c1000, 0x4a8e, 0x4c1b, {0x9a, 0x10, 0x3e, 0x52, 0x01, 0x00, 0x10, 0x00}};
inline constexpr Guid CLSID_J8Search{0x7a1c1001, 0x4a8e, 0x4c1b, {0x9a, 0x10, 0x3e, 0x52, 0x01, 0x00, 0x10, 0x01}};

// The library's file name in the program folder.
inline constexpr const char* kEngineLibraryName = "j8lib.so";

}  // namespace j8
