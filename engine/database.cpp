/*
 * Holds one database of items in memory over its SQLite store and takes it through load, search,
 * change and commit. After the fields are set up, a load is asked for and then done in steps;
 * reads, adds and maintenance work on the loaded state. The field list, items, term index, sort
 * orders and phase flags are shared under mu_, and paths that close or commit the store take the
 * CommitHold first and mu_ second. Changes need the one token, go to the store before memory, and
 * become lasting in a build, merge or flush, which callers drive step by step. Load events are
 * queued under the mutex and run after it is released, so a handler may call back in.
 */
#include "engine/database.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <malloc.h>

#include "engine/objects.h"
#include "engine/words.h"
#include "platform/com/wide_string.h"
#include "platform/sys/clock.h"

namespace j8::engine {
using plat::E_FAIL;
using plat::E_INVALIDARG;
using plat::E_POINTER;
using plat::S_FALSE;
using plat::S_OK;

namespace {

// A write the store refused because the disk is full.
bool IsDiskFull(const std::exception& e) {
  // SQLite's extended result codes keep the primary code in their low byte, so the mask makes an
  // extended form of SQLITE_FULL match too. An exception of another type casts to null and answers
  // false.
  const auto* s = dynamic_cast<const StoreError*>(&e);
  return s && (s->code() & 0xff) == SQLITE_FULL;
}

// Bounds the time one step holds the mutex. With 45,000 unsaved keys and full shares written, a
// commit takes three steps: 20,000, 20,000, then the last 5,000 together with the commit itself.
constexpr size_t kKeysPerStep = 20000;
// A load that the full disk stopped is tried again after this long.
constexpr uint64_t kLoadRetryMillis = 30000;
// Compared with the store's count of commits since the last merge: seven do not start a merge, the
// eighth does.
constexpr uint32_t kMergeAfterCommits = 8;
// Removed items' texts leave the disk within this long of their removal: a
// merge starts for them once they have waited this long, however few commits
// came since the last merge.
constexpr uint64_t kPurgeAfterMillis = 120000;
// Removed items purged, and dead pages given back, per merge step.
constexpr size_t kItemsPerStep = 2000;
constexpr int kPagesPerStep = 2048;
// A merge that purged removed items rewrites a store up to this size whole,
// so no byte of their texts is left in a page's unused gap; a bigger store is
// rewritten at most once a day.
constexpr int64_t kRewriteWholeBytes = int64_t{64} << 20;
constexpr int64_t kRewriteBigEveryMillis = int64_t{24} * 3600 * 1000;
// A whole rewrite holds the database (searches, the list's rows) for as long
// as it takes, seconds for a big store: it waits until the person has left
// the machine alone this long.
constexpr uint64_t kRewriteWhenAwayMillis = 5 * 60 * 1000;

std::string Decimal(int64_t v) { return std::to_string(v); }

}  // namespace

// ---- construction, identity, schema ----

Database::Database(std::shared_ptr<EngineShared> shared, int32_t id, std::u16string name, std::u16string prefix,
                   intptr_t cookie, std::u16string dataPath)
    : shared_(std::move(shared)),
      id_(id),
      name_(std::move(name)),
      prefix_(std::move(prefix)),
      dataPath_(std::move(dataPath)),
      cookie_(cookie),
      store_(*shared_, id_, dataPath_, prefix_),
      orders_(fields_, items_, *this),
      searcher_(fields_, items_, index_, orders_, *this) {
  // The non-use time counts from here until the first call that touches the database.
  lastUse_ = plat::TickMillis();
}

// After an earlier Shutdown this does nothing, since closed_ is set; otherwise it commits the open
// work and reports urDestroy.
Database::~Database() { Shutdown(); }

// Needs no mutex: the time is only compared with the clock in MaybeUnloadUnused and orders no
// other data, so a relaxed store is enough.
void Database::Touch() { lastUse_.store(plat::TickMillis(), std::memory_order_relaxed); }

// The number, name, prefix and path are set in the constructor and written by no method here, so
// their getters read them without mu_.
HRESULT Database::DbId(int32_t* id) {
  if (!id) return E_POINTER;
  *id = id_;
  return S_OK;
}
HRESULT Database::DbName(std::u16string* name) {
  if (!name) return E_POINTER;
  *name = name_;
  return S_OK;
}
HRESULT Database::FileNamePrefix(std::u16string* prefix) {
  if (!prefix) return E_POINTER;
  *prefix = prefix_;
  return S_OK;
}
HRESULT Database::DataPath(std::u16string* path) {
  if (!path) return E_POINTER;
  *path = dataPath_;
  return S_OK;
}
HRESULT Database::Cookie(intptr_t* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = cookie_.load();
  return S_OK;
}

// Must come before SetupField and the other set-up calls, which check their index against this
// count. Both text columns are resized with the field list, so that items_.text[f] and
// items_.itext[f] exist for each field f.
HRESULT Database::SetupFieldCount(int32_t count) {
  if (count < 0 || count > 65535) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(mu_);
  // Adds share this copy of the schema; dropping it makes the next add take a new one.
  schemaCopy_.reset();
  fields_.resize(static_cast<size_t>(count));
  items_.text.resize(fields_.size());
  items_.itext.resize(fields_.size());
  orders_.Clear();
  return S_OK;
}

// The last two parameters are not used. The orders are dropped because their keys depend on the
// field's definition.
HRESULT Database::SetupField(int32_t index, const std::u16string& name, J8FieldDataType dataType,
                             J8FieldType fieldType, bool isBig, bool inCols, bool isContent, int32_t, int32_t) {
  std::lock_guard<std::mutex> g(mu_);
  if (index < 0 || static_cast<size_t>(index) >= fields_.size()) return E_INVALIDARG;
  schemaCopy_.reset();
  FieldDef& f = fields_[static_cast<size_t>(index)];
  f.name = plat::WideToUtf8(name);
  f.dataType = dataType;
  f.fieldType = fieldType;
  f.big = isBig;
  f.inCols = inCols;
  f.content = isContent;
  orders_.Clear();
  return S_OK;
}

// Makes a field whose text is the texts of other fields joined, sorted by yet another field's
// order. Neither the sort field nor a component may be the field itself. An empty component list
// is accepted and leaves a plain field.
HRESULT Database::SetupFieldComponents(int32_t index, int32_t sortField, const std::vector<int32_t>& components) {
  std::lock_guard<std::mutex> g(mu_);
  auto valid = [&](int32_t f) { return f >= 0 && static_cast<size_t>(f) < fields_.size() && f != index; };
  if (index < 0 || static_cast<size_t>(index) >= fields_.size() || !valid(sortField)) return E_INVALIDARG;
  // A component may not have components of its own at this moment. So no cycle can be closed by a
  // later call, and the recursion in StoredText ends.
  for (int32_t c : components)
    if (!valid(c) || !fields_[static_cast<size_t>(c)].components.empty()) return E_INVALIDARG;
  schemaCopy_.reset();
  fields_[static_cast<size_t>(index)].components = components;
  fields_[static_cast<size_t>(index)].sortField = sortField;
  orders_.Clear();
  return S_OK;
}

// The name is kept folded, so names that differ only in what folding removes are one column; a
// later call for the same name replaces the field.
HRESULT Database::SetupColumn(const std::u16string& columnName, int32_t fieldIndex) {
  std::lock_guard<std::mutex> g(mu_);
  if (fieldIndex < 0 || static_cast<size_t>(fieldIndex) >= fields_.size()) return E_INVALIDARG;
  std::string key = FoldWhole(std::u16string_view(columnName));
  if (key.empty()) return E_INVALIDARG;
  columns_[key] = fieldIndex;
  return S_OK;
}

// Expects the name already folded as SetupColumn folds it, and answers -1 for an unknown one.
int32_t Database::ColumnField(const std::string& foldedName) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = columns_.find(foldedName);
  return it == columns_.end() ? -1 : it->second;
}

HRESULT Database::SetupLoadEvents(IJ8LoadEvents* events) {
  std::lock_guard<std::mutex> g(mu_);
  events_ = plat::ComPtr<IJ8LoadEvents>(events);
  return S_OK;
}

// A big content field of data type 1 and field type 2 adds ";1,2,bc"; a plain one made of fields 0
// and 3 adds ";1,2,+0+3". Names, inCols and sort fields are left out, so changing those gives the
// same signature.
std::string Database::SchemaSignature() const {
  // The word rules' version: an index built with other word rules is dropped
  // and rebuilt, as for a changed field schema.
  std::string s = std::string(kWordRulesVersion) + ";" + Decimal(static_cast<int64_t>(fields_.size()));
  for (const FieldDef& f : fields_) {
    s += ";" + Decimal(f.dataType) + "," + Decimal(f.fieldType) + "," + (f.big ? "b" : "") + (f.content ? "c" : "");
    for (int32_t c : f.components) s += "+" + Decimal(c);
  }
  return s;
}

// ---- callbacks ----

void Database::Fire(Callbacks& cbs, std::function<void(IJ8LoadEvents*)> f) {
  // The handler is held by the queued call itself, so an event still reaches it when events_ is
  // replaced or cleared before the queue runs. With no handler nothing is queued.
  plat::ComPtr<IJ8LoadEvents> ev = events_;
  if (ev) cbs.push_back([ev, f = std::move(f)] { f(ev.Get()); });
}

// To be called without mu_, which is not recursive: a handler that asks the database something
// would otherwise block itself. One handler's exception is logged and the remaining events still
// run.
void Database::RunCallbacks(Callbacks& cbs) {
  for (auto& cb : cbs) {
    try {
      cb();
    } catch (const std::exception& e) {
      shared_->LogException("load event handler raised", e.what(), 0);
    }
  }
  cbs.clear();
}

// ---- load state ----

HRESULT Database::LoadState(J8LoadState* state) {
  if (!state) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *state = state_;
  return S_OK;
}

// Loads nothing itself: it notes the request, and LoadStep does the work. A caller asks again
// until *loaded is true; asking also counts as use and puts off the unload.
HRESULT Database::EnsureLoaded(bool* loaded) {
  if (!loaded) return E_POINTER;
  Touch();
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) return E_FAIL;
  *loaded = state_ == lsLoaded;
  if (!*loaded) loadRequested_ = true;
  return S_OK;
}

HRESULT Database::EnsureIncrementalLoaded(bool* loaded) { return EnsureLoaded(loaded); }

// Does one time slice of a requested load and answers whether more is left. loadPhase_ goes from 0
// (open the store) through 1 (item rows) and 2 (wait for the posting rows) to 3 (finished); a
// quick load can pass all of them in one call.
bool Database::LoadStep() {
  Callbacks cbs;
  bool more = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_ || !loadRequested_ || state_ == lsLoaded) return false;
    // DeferLoad leaves loadRequested_ set, so once this time has passed the load starts again
    // without a new request.
    if (loadRetryAt_ != 0 && plat::TickMillis() < loadRetryAt_) return false;
    loadRetryAt_ = 0;
    // Read before everLoaded_ is set below, so that the start and the completion of one load
    // report the same value.
    bool initial = !everLoaded_;
    if (state_ == lsNotLoaded) {
      state_ = lsLoading;
      loadPhase_ = 0;
      Fire(cbs, [id = id_, initial](IJ8LoadEvents* e) { e->OnLoadStart(id, initial); });
    }
    // The reading of item rows and the wait for the posting thread share this one deadline.
    uint64_t until = plat::TickMillis() + kStepMillis;
    try {
      if (loadPhase_ == 0) {
        OpenStore(cbs);
        // The posting rows fill an index of their own on the store's reading
        // thread while the steps read the item rows.
        loadingIndex_ = std::make_unique<TermIndex>();
        // The reading thread writes through a raw pointer to loadingIndex_ without taking mu_, so
        // that object must live, and stay unused by others, until the read has ended. The limit is
        // taken after OpenStore, which is what makes Next() known.
        store_.StartPostingRead([index = loadingIndex_.get(), limit = store_.Next()](std::string_view key,
                                                                                    std::string_view data) {
          index->LoadRow(key, data, limit);
        });
        store_.ReadItems();
        loadPhase_ = 1;
      }
      // When the time is up before the last row, the phase stays at 1 and the next step reads on.
      if (loadPhase_ == 1 &&
          store_.ReadRows(until, [&](const Statement& row) { store_.LoadItemRow(row, items_, fields_.size()); })) {
        loadPhase_ = 2;
      }
      // The posting index is moved into place only after its thread is done; moving it earlier
      // would race with LoadRow.
      if (loadPhase_ == 2 && store_.PostingReadDone(until)) {
        index_ = std::move(*loadingIndex_);
        loadingIndex_.reset();
        store_.EndRead();
        items_.ShrinkToFit();
        index_.EndLoad();
        loadPhase_ = 3;
      }
    } catch (const std::exception& e) {
      // A full disk says nothing about the store's soundness, so the files are kept and tried
      // later. Another error is taken as damage: the files are set aside and the database starts
      // empty.
      if (IsDiskFull(e))
        DeferLoad(e.what(), cbs);
      else
        FailLoad(e.what(), cbs);
    }
    // FailLoad sets this phase too, so a database that could not be read also ends as loaded, with
    // efLoadError set.
    if (loadPhase_ == 3) {
      state_ = lsLoaded;
      loadRequested_ = false;
      everLoaded_ = true;
      Touch();
      // A caller that kept an older ModifyVersion value can tell from the difference that its
      // results may be out of date.
      modifyVersion_++;
      Fire(cbs, [id = id_, initial](IJ8LoadEvents* e) { e->OnLoadComplete(id, initial); });
    }
    more = state_ != lsLoaded;
  }
  RunCallbacks(cbs);
  return more;
}

void Database::OpenStore(Callbacks& cbs) {
  const bool crashed = store_.Open(SchemaSignature());
  // Gives each number already handed out a place in the item table before rows are read into it.
  items_.Grow(store_.Next());
  if (crashed) Fire(cbs, [id = id_](IJ8LoadEvents* e) { e->OnCrashCleanup(id); });
}

void Database::DeferLoad(const std::string& why, Callbacks& cbs) {
  // The store is sound, only the disk is full: it stays as it is (never set
  // aside as damaged) and is loaded again a while later.
  shared_->Log("Index of database " + Decimal(id_) + " cannot be loaded while the disk is full (" + why +
               "); it is loaded again later");
  CloseStore(false);
  // CloseStore sets this flag when closing fails; it is cleared here so that a full disk is not
  // reported as a commit error.
  flags_[efCommitError] = false;
  ResetMemory();
  state_ = lsNotLoaded;
  loadPhase_ = 0;
  loadRetryAt_ = plat::TickMillis() + kLoadRetryMillis;
  Fire(cbs, [id = id_](IJ8LoadEvents* e) { e->OnUnload(id, urScanError); });
}

// Replaces an unreadable store by an empty one. The order matters: the reading thread is stopped
// and the files are closed before they are set aside, and the next number is noted before
// ResetMemory forgets it.
void Database::FailLoad(const std::string& why, Callbacks& cbs) {
  flags_[efLoadError] = true;
  shared_->Log("Index of database " + Decimal(id_) + " could not be loaded (" + why + "); it starts empty");
  store_.EndRead();
  CloseStore(false);
  store_.SetAsideDamaged();
  // Numbers given out before are not used again for other items. With a next number of 500 and 640
  // reserved, the new store goes on from 640.
  uint32_t keepNext = std::max(store_.Next(), store_.Reserved());
  ResetMemory();
  try {
    OpenStore(cbs);
    store_.KeepNumbersFrom(keepNext);
    items_.Grow(store_.Next());
  } catch (const std::exception& e) {
    shared_->Log("Index of database " + Decimal(id_) + " cannot be created: " + e.what());
    CloseStore(false);
  }
  // Also reached when no new store could be opened: the load then completes with no items.
  loadPhase_ = 3;
}

// Forgets what is held in memory and leaves the files alone. The caller holds mu_, closes the
// store first and sets state_ afterwards. Items, postings and orders refer to each other by item
// number, so they are cleared together.
void Database::ResetMemory() {
  // A posting read still going writes into loadingIndex_: stopped first.
  store_.EndRead();
  loadingIndex_.reset();
  items_.Clear();
  open_.clear();
  index_.Clear();
  orders_.Clear();
  store_.ForgetNumbers();
  dirty_ = false;
  // An idle call still to come for one of these phases finds it false and reports itself finished.
  building_ = merging_ = flushing_ = false;
}

// dirty_ is cleared only when Commit returned; if it throws, the work still counts as unsaved.
void Database::CommitNow() {
  store_.Commit();
  dirty_ = false;
}

// The callback lets the store write the unsaved keys of the term index before it closes; SIZE_MAX
// stands for no limit. After a failed close, or one without commit, dirty_ stays as it was.
void Database::CloseStore(bool commit) {
  const bool ok = store_.Close(commit, [this] { index_.WriteDirty(store_, SIZE_MAX); });
  if (!ok) flags_[efCommitError] = true;
  if (ok && commit) dirty_ = false;
}

void Database::MaybeUnloadUnused() {
  uint64_t now = plat::TickMillis(), last = lastUse_.load();
  // Another thread may touch the database after now was read. With now 1000 and last 1005 the
  // unsigned difference would be close to 2^64 and unload a database just used, so the first test
  // catches that.
  if (now < last || now - last < kNonUseMillis) return;
  Callbacks cbs;
  {
    // Does not wait: when the hold is taken elsewhere, the unload is left to a later call.
    EngineShared::CommitHold hold(*shared_, 0);
    if (!hold.Held()) return;
    std::lock_guard<std::mutex> g(mu_);
    // With a token out someone may be adding items, and a running phase still needs the index in
    // memory, so the unload waits for both.
    if (closed_ || state_ != lsLoaded || tokenOut_ || building_ || merging_ || flushing_) return;
    CloseStore(true);
    ResetMemory();
    state_ = lsNotLoaded;
    modifyVersion_++;
    shared_->Log("Index of database " + Decimal(id_) + " unloaded after non-use");
    Fire(cbs, [id = id_](IJ8LoadEvents* e) { e->OnUnload(id, urNonUse); });
  }
  RunCallbacks(cbs);
}

// Commits and closes for good; a second call returns at once. It waits up to two seconds for the
// hold and then goes on with or without it.
void Database::Shutdown() {
  Callbacks cbs;
  {
    EngineShared::CommitHold hold(*shared_, 2000);
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return;
    closed_ = true;
    if (store_.IsOpen()) CloseStore(true);
    state_ = lsNotLoaded;
    Fire(cbs, [id = id_](IJ8LoadEvents* e) { e->OnUnload(id, urDestroy); });
    // The urDestroy event queued above holds its own reference, so the handler can be let go here
    // and is still told.
    events_ = nullptr;
  }
  RunCallbacks(cbs);
}

// ---- reads ----

HRESULT Database::ModifyVersion(uint32_t* version) {
  if (!version) return E_POINTER;
  *version = modifyVersion_.load();
  return S_OK;
}

// Removed items keep their numbers and count here. With none handed out yet the answer is -1.
HRESULT Database::LastItemNum(int32_t* itemNum) {
  if (!itemNum) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *itemNum = static_cast<int32_t>(store_.Next()) - 1;
  return S_OK;
}

// Tells whether the number was ever handed out, so a removed item is still valid;
// IsRemovedOrInvalid tells whether it is live.
HRESULT Database::IsValid(int32_t itemNum, bool* valid) {
  if (!valid) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *valid = itemNum >= 0 && static_cast<uint32_t>(itemNum) < store_.Next();
  return S_OK;
}

HRESULT Database::IsRemovedOrInvalid(int32_t itemNum, bool* removed) {
  if (!removed) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *removed = itemNum < 0 || !items_.IsLive(static_cast<uint32_t>(itemNum));
  return S_OK;
}

HRESULT Database::WasLeftOpen(int32_t itemNum, bool* leftOpen) {
  if (!leftOpen) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *leftOpen = itemNum >= 0 && items_.leftOpen.count(static_cast<uint32_t>(itemNum)) != 0;
  return S_OK;
}

HRESULT Database::IsEmpty(bool* empty) {
  if (!empty) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *empty = items_.liveCount == 0;
  return S_OK;
}

// Needs mu_ held. Parts of a composed field are joined without a separator, "/docs/" and "a.txt"
// giving "/docs/a.txt". Big texts are read from the store, others from memory.
std::string Database::StoredText(uint32_t item, int32_t field) {
  const FieldDef& f = fields_[static_cast<size_t>(field)];
  if (!f.components.empty()) {
    std::string s;
    for (int32_t c : f.components) s += StoredText(item, c);
    return s;
  }
  if (f.fieldType == ftCols) return {};
  if (f.big) return store_.BigText(item, field, 0);
  return std::string(items_.text[static_cast<size_t>(field)].Get(item));
}

// A separate text for indexing is kept only when an item gave one, so an empty one means that the
// stored text was indexed.
std::string Database::IndexedText(uint32_t item, int32_t field) {
  const FieldDef& f = fields_[static_cast<size_t>(field)];
  if (f.big) {
    std::string s = store_.BigText(item, field, 1);
    return s.empty() ? store_.BigText(item, field, 0) : s;
  }
  std::string_view it = items_.itext[static_cast<size_t>(field)].Get(item);
  return it.empty() ? StoredText(item, field) : std::string(it);
}

HRESULT Database::GetFieldString(int32_t field, int32_t itemNum, std::u16string* text) {
  if (!text) return E_POINTER;
  text->clear();
  Touch();
  // The pair -1, -1 is accepted as a request for nothing and gives an empty text; other negative
  // values are refused below.
  if (field == -1 && itemNum == -1) return S_OK;
  std::lock_guard<std::mutex> g(mu_);
  // A removed item can still be read until its state becomes kStateNone; only numbers without an
  // item are refused.
  if (field < 0 || static_cast<size_t>(field) >= fields_.size() || itemNum < 0 ||
      static_cast<uint32_t>(itemNum) >= items_.state.size() ||
      items_.state[static_cast<uint32_t>(itemNum)] == kStateNone)
    return E_INVALIDARG;
  try {
    *text = plat::Utf8ToWide(StoredText(static_cast<uint32_t>(itemNum), field));
  } catch (const std::exception& e) {
    shared_->Log(std::string("Field read failed: ") + e.what());
    return E_FAIL;
  }
  return S_OK;
}

HRESULT Database::IsContentField(int32_t field, bool* content) {
  if (!content) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *content = field >= 0 && static_cast<size_t>(field) < fields_.size() && fields_[static_cast<size_t>(field)].content;
  return S_OK;
}

// Answers a copy, so the caller can go on using the set while items are added and removed.
Bits Database::Live() {
  std::lock_guard<std::mutex> g(mu_);
  return items_.live;
}

// The span of item numbers the live set covers, not how many items are live; it spares a caller
// the copy that Live makes.
uint32_t Database::LiveSize() {
  std::lock_guard<std::mutex> g(mu_);
  return items_.live.Size();
}

Database::MemoryUse Database::Memory() {
  std::lock_guard<std::mutex> g(mu_);
  MemoryUse m;
  const TermIndex::MemoryUse t = index_.Memory();
  m.dictionary = t.dictionary;
  m.postings = t.postings;
  m.postingCount = t.postingCount;
  m.prefixCache = t.prefixCache;
  const FieldOrders::MemoryUse o = orders_.Memory();
  m.sortOrders = o.orders + o.keys;
  for (const auto& c : items_.text) m.fieldTexts += c.Bytes();
  for (const auto& c : items_.itext) m.fieldTexts += c.Bytes();
  // The field texts are part of items_.Bytes() and are subtracted so as not to be counted twice.
  // An open item is counted as a flat 48 bytes.
  m.items = items_.Bytes() - m.fieldTexts + open_.size() * 48;
  return m;
}

// ---- searching ----

HitSet Database::Search(const std::vector<QueryTerm>& terms) {
  Touch();
  std::lock_guard<std::mutex> g(mu_);
  return searcher_.Search(terms);
}

HRESULT Database::FindItems(J8FindType findType, const std::u16string& term, int32_t field, IJ8ItemResult** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Touch();
  HitSet result;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (state_ != lsLoaded) return E_FAIL;
    // A field of -1 is let through to the searcher; anything lower, or past the last field, is
    // refused.
    if (field < -1 || (field >= 0 && static_cast<size_t>(field) >= fields_.size())) return E_INVALIDARG;
    try {
      switch (findType) {
        case ftContainsPrefix:
        case ftContainsExact: {
          QueryTerm q;
          q.words = FoldedWords(term);
          q.phrase = findType == ftContainsExact;
          q.field = field;
          // A term without any word, such as an empty one, finds all live items.
          result = q.words.empty() ? HitSet(items_.live) : searcher_.TermSet(q);
          break;
        }
        case ftEntireExact:
        case ftEntirePrefix:
        case ftUpperRange:
          // The whole-value searches compare folded values, so the term is folded as one piece and
          // not split into words.
          result = searcher_.EntireHits(findType, FoldWhole(std::u16string_view(term)), field);
          break;
        default:
          return E_INVALIDARG;
      }
    } catch (const std::exception& e) {
      shared_->Log(std::string("Find failed: ") + e.what());
      return E_FAIL;
    }
    // RemoveFromIndex leaves an item's postings in the term index, so the hits may still name
    // removed items until this drops them.
    searcher_.KeepLive(result);
  }
  plat::ComPtr<ItemResultImpl> r = plat::MakeCom<ItemResultImpl>(this, std::move(result));
  *out = r.Detach();
  return S_OK;
}

std::shared_ptr<SortedRows> Database::SortedList(const HitSet& hits, const std::vector<int32_t>& fields,
                                                 const std::vector<int32_t>& backward) {
  Touch();
  std::lock_guard<std::mutex> g(mu_);
  // Items may have been removed since the search that made these hits, so a copy is filtered
  // again; the caller's set stays unchanged.
  HitSet h = hits;
  searcher_.KeepLive(h);
  return orders_.Rows(std::move(h), fields, backward);
}

// Builds the sort orders of the given fields ahead of the first sort. The list of orders is
// settled under one lock, then each order is gathered, sorted and installed in turn. The second
// parameter is not used.
HRESULT Database::Presort(const std::vector<int32_t>& fields, const std::vector<int32_t>&) {
  Touch();
  std::vector<std::pair<int32_t, int>> wanted;  // field, key kind
  {
    std::lock_guard<std::mutex> g(mu_);
    if (state_ != lsLoaded) return E_FAIL;
    for (int32_t f : fields) {
      if (f < 0 || static_cast<size_t>(f) >= fields_.size()) return E_INVALIDARG;
      // A composed field sorts by its sort field. If field 2 sorts by field 5, the wanted orders
      // are field 5 with its own kind of key and, unless field 2 is big, field 2 by whole text.
      int32_t s = SortFieldOf(fields_, f);
      wanted.emplace_back(s, orders_.KindOf(s));
      // The whole-text order of a field sorted by numbers or versions serves
      // only whole-value look-ups: it is built when one first asks.
      const bool ownKeys = s == f && orders_.KindOf(s) != FieldOrder::kText;
      if (!fields_[static_cast<size_t>(f)].big && !ownKeys) wanted.emplace_back(f, FieldOrder::kText);
    }
  }
  // Each order is read in slices of items under the mutex and sorted without
  // it, so that a search meanwhile waits for one slice at most.
  constexpr uint32_t kSliceItems = 8192;
  for (auto [field, kind] : wanted) {
    std::shared_ptr<FieldOrders::Build> b;
    try {
      {
        std::lock_guard<std::mutex> g(mu_);
        // The mutex was free since the last order, so the database may have been unloaded
        // meanwhile.
        if (state_ != lsLoaded) return E_FAIL;
        b = orders_.StartBuild(field, kind);
        // No separate build is started for this order, so it is asked for directly, under the
        // mutex.
        if (!b) {
          orders_.For(field, kind, true);
          continue;
        }
      }
      // The lock is taken anew in each round, which lets waiting searches in between. At 8192
      // items a slice, 1,000,000 items take 123 rounds.
      for (bool done = false; !done;) {
        std::lock_guard<std::mutex> g(mu_);
        done = orders_.GatherStep(*b, kSliceItems);
      }
      orders_.SortBuild(*b);
      std::lock_guard<std::mutex> g(mu_);
      orders_.InstallBuild(*b);
    } catch (const std::exception& e) {
      // The locks taken inside the try block were released as the exception left it, so mu_ can be
      // taken again. EndBuild closes the unfinished build.
      std::lock_guard<std::mutex> g(mu_);
      if (b) orders_.EndBuild(*b);
      return Failed("could not presort", e);
    }
  }
  // The other orders built so far (those of whole-value look-ups) take in
  // their pending items too, one order at a time: after a scan they hold an
  // entry for each item it added, and look-ups read them one by one.
  try {
    // Ends when no order had anything to merge, or when the database is no longer loaded.
    for (bool merged = true; merged;) {
      std::lock_guard<std::mutex> g(mu_);
      merged = state_ == lsLoaded && orders_.MergeSomePending();
    }
  } catch (const std::exception& e) {
    return Failed("could not presort", e);
  }
  return S_OK;
}

HRESULT Database::FindPositions(J8FindType findType, const std::u16string& term, int32_t,
                                const std::u16string& text, IJ8PositionResult** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::vector<J8PositionInfo> pos;
  // Works on the given text alone, so neither mu_ nor a loaded index is needed. The qualifier
  // picks the free function; without it the method would be found instead.
  if (!engine::FindPositions(findType, term, text, &pos)) return E_INVALIDARG;
  *out = plat::MakeCom<PositionResultImpl>(std::move(pos)).Detach();
  return S_OK;
}

// ---- writes ----

bool Database::TokenOk(IJ8OneUse* token) const {
  // A null token, one of another class or one made for another database is refused, as is any
  // token while none is out.
  auto* t = dynamic_cast<OneUseImpl*>(token);
  return t != nullptr && t->Db() == this && tokenOut_.load();
}

// A token held by the calling thread does not block: that thread would otherwise wait for itself
// to give it back.
bool Database::TokenBlocksCommit() const {
  return tokenOut_.load() && tokenThread_.load() != std::this_thread::get_id();
}

void Database::ReleaseToken() { tokenOut_.store(false); }

// S_FALSE with a null token means "not now": the database is not loaded or the token is out. A
// caller can try again later.
HRESULT Database::CanModifyIndex(IJ8OneUse** token) {
  if (!token) return E_POINTER;
  *token = nullptr;
  Touch();
  std::lock_guard<std::mutex> g(mu_);
  if (closed_ || state_ != lsLoaded) return S_FALSE;
  bool expected = false;
  // ReleaseToken clears the flag without mu_, so the test and the setting must be one atomic
  // operation.
  if (!tokenOut_.compare_exchange_strong(expected, true)) return S_FALSE;
  tokenThread_.store(std::this_thread::get_id());
  *token = plat::MakeCom<OneUseImpl>(this).Detach();
  return S_OK;
}

// What one field of the item gave. The words are the half-open range from wordsFrom to wordsTo,
// empty when the field has nothing to index.
struct Database::Pulled {
  std::string stored;
  std::string indexed;  // set when different
  bool different = false;
  size_t wordsFrom = 0, wordsTo = 0;  // its words in AddScratch::words
};

// Buffers that live from one add to the next, so that adding many small items does not allocate
// each text anew.
struct Database::AddScratch {
  std::vector<Pulled> pulled;
  std::vector<std::string> words;  // every field's folded words in turn
  std::u16string stored16, indexed16;
  std::string joined;
  // Texts beyond this size give their room back after the add.
  static constexpr size_t kKeptBytes = 16 * 1024;
  // Swapping with an empty object is what frees the room; clear() would keep the capacity. For
  // words the limit counts strings, and for the two UTF-16 buffers it counts characters of two
  // bytes.
  void Trim() {
    for (Pulled& p : pulled) {
      if (p.stored.capacity() > kKeptBytes) std::string().swap(p.stored);
      if (p.indexed.capacity() > kKeptBytes) std::string().swap(p.indexed);
    }
    if (words.capacity() > kKeptBytes) std::vector<std::string>().swap(words);
    if (stored16.capacity() > kKeptBytes) std::u16string().swap(stored16);
    if (indexed16.capacity() > kKeptBytes) std::u16string().swap(indexed16);
    if (joined.capacity() > kKeptBytes) std::string().swap(joined);
  }
};

// Called from exception handlers, so it must not throw: building or writing the log line can
// itself fail when memory is short, and that is swallowed.
HRESULT Database::Failed(const char* what, const std::exception& e) {
  try {
    shared_->Log("Index of database " + Decimal(id_) + " " + what + ": " + e.what());
  } catch (const std::exception&) {
  }
  return dynamic_cast<const std::bad_alloc*>(&e) ? plat::E_OUTOFMEMORY : E_FAIL;
}

// Turns what AddItem throws into a result code, so that no standard exception crosses the
// interface.
HRESULT Database::AddToIndex(IJ8OneUse* token, IJ8IndexItem* item, bool willAddMore, J8IndexAddResult* result) {
  try {
    return AddItem(token, item, willAddMore, result);
  } catch (const std::exception& e) {
    return Failed("could not add an item", e);
  }
}

// Pulls the item's texts without the mutex, then writes the store, and last the memory. A write
// the store refuses therefore leaves no searchable item behind.
HRESULT Database::AddItem(IJ8OneUse* token, IJ8IndexItem* item, bool willAddMore, J8IndexAddResult* result) {
  if (!result) return E_POINTER;
  *result = iarKeptNone;
  if (!item) return E_POINTER;
  if (!TokenOk(token)) return E_FAIL;
  Touch();
  // The schema changes only while the database is set up: adds share one
  // copy of it instead of copying every field definition each time.
  std::shared_ptr<const std::vector<FieldDef>> schemaCopy;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_ || state_ != lsLoaded) return E_FAIL;
    if (!schemaCopy_) schemaCopy_ = std::make_shared<const std::vector<FieldDef>>(fields_);
    schemaCopy = schemaCopy_;
  }
  const std::vector<FieldDef>& schema = *schemaCopy;
  // The add's buffers: the database's own, unless a nested add holds them.
  std::unique_ptr<AddScratch> ownScratch;
  // The exchange answers the old value: false means the shared buffers were free and are now ours,
  // true that another add is using them and this one makes its own.
  const bool shared = !addScratchTaken_.exchange(true);
  struct Giveback {
    std::atomic<bool>* taken;
    ~Giveback() {
      if (taken) taken->store(false);
    }
  } giveback{shared ? &addScratchTaken_ : nullptr};
  // Only the add that took the flag reaches this pointer, so it can be created without mu_.
  if (shared && !addScratch_) addScratch_ = std::make_unique<AddScratch>();
  if (!shared) ownScratch = std::make_unique<AddScratch>();
  AddScratch& scratch = shared ? *addScratch_ : *ownScratch;
  // Declared after giveback and so destroyed before it: the buffers are trimmed while they are
  // still marked as taken.
  struct Trimmer {
    AddScratch& s;
    ~Trimmer() { s.Trim(); }
  } trimmer{scratch};
  // An item that answers in UTF-8 spares the conversions.
  plat::ComPtr<IJ8IndexItemUtf8> utf8;
  {
    void* q = nullptr;
    // QueryInterface hands out a counted reference, and Adopt takes it over without counting it
    // again.
    if (item->QueryInterface(IJ8IndexItemUtf8::kIid, &q) == S_OK && q)
      utf8 = plat::ComPtr<IJ8IndexItemUtf8>::Adopt(static_cast<IJ8IndexItemUtf8*>(q));
  }
  // Pull every text before taking the lock: the item's callbacks may call us.
  std::vector<Pulled>& pulled = scratch.pulled;
  pulled.resize(schema.size());
  std::vector<std::string>& words = scratch.words;
  words.clear();
  for (size_t f = 0; f < schema.size(); ++f) {
    Pulled& p = pulled[f];
    // The shared buffers still hold the previous item's texts, so each field is emptied first,
    // also those skipped below.
    p.stored.clear();
    p.indexed.clear();
    p.different = false;
    p.wordsFrom = p.wordsTo = words.size();
    if (schema[f].fieldType == ftCols) continue;
    const auto field = static_cast<int32_t>(f);
    int32_t diff = 0;
    // A composed field is left for the second pass, since its words come from components that may
    // not be pulled yet.
    const bool folds = schema[f].fieldType == ftIndexed && schema[f].components.empty();
    if (utf8) {
      // A text the item fails to give counts as empty; the item is still added with its other
      // fields.
      if (plat::Failed(utf8->GetFieldTextForStorageUtf8(field, &p.stored))) p.stored.clear();
      if (plat::Failed(item->IsDifferentFieldTextForIndexing(field, &diff))) diff = 0;
      p.different = diff != 0;
      if (p.different && plat::Failed(utf8->GetFieldTextForIndexingUtf8(field, &p.indexed))) p.indexed.clear();
      if (folds) AppendFoldedWords(std::string_view(p.different ? p.indexed : p.stored), words);
      // A composed field's own text is not kept: StoredText joins it from the components when it
      // is read.
      if (!schema[f].components.empty()) p.stored.clear();
    } else {
      std::u16string& stored = scratch.stored16;
      std::u16string& indexed = scratch.indexed16;
      stored.clear();
      indexed.clear();
      if (plat::Failed(item->GetFieldTextForStorage(field, &stored))) stored.clear();
      if (plat::Failed(item->IsDifferentFieldTextForIndexing(field, &diff))) diff = 0;
      p.different = diff != 0;
      if (p.different) {
        if (plat::Failed(item->GetFieldTextForIndexing(field, &indexed))) indexed.clear();
        p.indexed = plat::WideToUtf8(indexed);
      }
      if (schema[f].components.empty()) p.stored = plat::WideToUtf8(stored);
      if (folds) AppendFoldedWords(p.different ? std::u16string_view(indexed) : std::u16string_view(stored), words);
    }
    p.wordsTo = words.size();
  }
  // Runs once all fields are pulled, since a component may have a higher number than the field it
  // belongs to. These words go to the end of the list, so the ranges noted before stay right.
  for (size_t f = 0; f < schema.size(); ++f) {
    if (schema[f].components.empty() || schema[f].fieldType != ftIndexed) continue;
    std::string& joined = scratch.joined;
    joined.clear();
    for (int32_t c : schema[f].components) joined += pulled[static_cast<size_t>(c)].stored;
    pulled[f].wordsFrom = words.size();
    AppendFoldedWords(std::string_view(pulled[f].different ? pulled[f].indexed : joined), words);
    pulled[f].wordsTo = words.size();
  }
  std::lock_guard<std::mutex> g(mu_);
  // The mutex was free while the item was asked for its texts, so the database may have been
  // closed, unloaded or given another field count.
  if (closed_ || state_ != lsLoaded || fields_.size() != schema.size()) return E_FAIL;
  const uint32_t n = store_.Next();
  try {
    store_.NewNumber();
    items_.Grow(store_.Next());
    std::string cols;
    for (size_t f = 0; f < schema.size(); ++f) {
      const Pulled& p = pulled[f];
      if (schema[f].big) continue;
      // Stored text goes under twice the field number and indexing text under the next one, so
      // field 3 uses 6 and 7.
      if (!p.stored.empty()) PutText(cols, f * 2, p.stored);
      if (p.different && !p.indexed.empty()) PutText(cols, f * 2 + 1, p.indexed);
    }
    // An item that expects more text is stored as open; the final AddMoreText turns it into a live
    // one.
    store_.PutItem(n, willAddMore ? kStateOpen : kStateLive, cols);
    for (size_t f = 0; f < schema.size(); ++f) {
      const Pulled& p = pulled[f];
      if (!schema[f].big) continue;
      // The third argument tells stored text (0) from indexing text (1), and the fourth is the
      // piece number, which starts at 0.
      if (!p.stored.empty()) store_.PutBig(n, static_cast<int32_t>(f), 0, 0, p.stored);
      if (p.different && !p.indexed.empty()) store_.PutBig(n, static_cast<int32_t>(f), 1, 0, p.indexed);
    }
  } catch (const std::exception& e) {
    // True once NewNumber has gone through: the number is used up and its place is marked removed.
    // If NewNumber itself failed, there is nothing to mark.
    if (store_.Next() > n) {
      items_.SetRemoved(n);
      // The item's row may already be in the open transaction: mark it
      // removed there too, so the next load does not bring it back.
      try {
        if (store_.InTxn()) store_.SetState(n, kStateRemoved);
      } catch (const std::exception&) {
      }
    }
    shared_->Log("Index of database " + Decimal(id_) + " refused an item: " + e.what());
    // A full disk, or a transaction gone with this write, loses the work
    // since the last commit: the caller must hear of it.
    if (IsDiskFull(e)) return plat::STG_E_MEDIUMFULL;
    // S_OK comes with iarKeptNone here: this one item was refused, the earlier uncommitted ones
    // are still there, and the caller can go on.
    return store_.TxnRolledBack() ? plat::E_ABORT : S_OK;
  }
  items_.SetLive(n);
  for (size_t f = 0; f < schema.size(); ++f) {
    Pulled& p = pulled[f];
    if (!schema[f].big) {
      if (!p.stored.empty()) items_.text[f].Set(n, p.stored);
      if (p.different && !p.indexed.empty()) items_.itext[f].Set(n, p.indexed);
    }
    for (size_t w = p.wordsFrom; w < p.wordsTo; ++w) index_.Add(n, words[w], static_cast<int32_t>(f));
  }
  orders_.Added(n);
  // The value is the number of the next big-text piece; piece 0 was written above.
  if (willAddMore) open_[n] = 1;
  modifyVersion_++;
  dirty_ = true;
  *result = iarKeptAll;
  return S_OK;
}

// A piece's UTF-8 form and its distinct folded words (an item holds a word
// once, however often its text repeats it).
struct Database::PreparedText : plat::ComObject<IJ8PreparedText> {
  // A null text counts as empty. For "a b a" the folded words are a, b, a, the kept positions 0
  // and 1, and the result a, b.
  explicit PreparedText(const char16_t* text) {
    std::u16string_view piece = text ? std::u16string_view(text) : std::u16string_view();
    empty = piece.empty();
    std::vector<std::string> all = FoldedWords(piece);
    // Positions are gathered first and the strings moved afterwards: the set holds views into
    // these strings, and moving a short one would change the text under a view still in use.
    std::vector<size_t> first;
    {
      std::unordered_set<std::string_view> seen;
      seen.reserve(all.size());
      for (size_t i = 0; i < all.size(); ++i)
        if (seen.insert(all[i]).second) first.push_back(i);
    }
    words.reserve(first.size());
    for (size_t i : first) words.push_back(std::move(all[i]));
    utf8 = plat::WideToUtf8(piece);
  }
  bool empty;
  std::vector<std::string> words;
  std::string utf8;
};

HRESULT Database::AddMoreToIndexByRef(IJ8OneUse* token, int32_t itemNum, const char16_t* text, int32_t field,
                                      bool finalAdd, J8IndexAddResult* result) {
  try {
    if (!result) return E_POINTER;
    *result = iarKeptNone;
    if (!TokenOk(token)) return E_FAIL;
    // The folding is done before AddMoreText takes mu_, so a long text does not hold up searches.
    const plat::ComPtr<PreparedText> prepared(new PreparedText(text));
    return AddMoreText(token, itemNum, *prepared.Get(), field, finalAdd, result);
  } catch (const std::exception& e) {
    return Failed("could not add more text", e);
  }
}

// Needs no token and no loaded index, so a caller can prepare a text before it is allowed to
// change anything.
HRESULT Database::PrepareText(const char16_t* text, IJ8PreparedText** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  try {
    plat::ComPtr<PreparedText> prepared(new PreparedText(text));
    *out = prepared.Detach();
    return S_OK;
  } catch (const std::exception& e) {
    return Failed("could not prepare text", e);
  }
}

HRESULT Database::AddPreparedToIndex(IJ8OneUse* token, int32_t itemNum, IJ8PreparedText* text, int32_t field,
                                     bool finalAdd, J8IndexAddResult* result) {
  try {
    if (!result) return E_POINTER;
    *result = iarKeptNone;
    // Only what PrepareText made (the library's own objects).
    const auto* prepared = dynamic_cast<const PreparedText*>(text);
    // A null pointer ends up here too, since the cast answers null for it.
    if (!prepared) return E_INVALIDARG;
    return AddMoreText(token, itemNum, *prepared, field, finalAdd, result);
  } catch (const std::exception& e) {
    return Failed("could not add more text", e);
  }
}

HRESULT Database::AddMoreText(IJ8OneUse* token, int32_t itemNum, const PreparedText& text, int32_t field,
                              bool finalAdd, J8IndexAddResult* result) {
  *result = iarKeptNone;
  if (!TokenOk(token)) return E_FAIL;
  Touch();
  const std::string& utf8 = text.utf8;
  const std::vector<std::string>& words = text.words;
  std::lock_guard<std::mutex> g(mu_);
  if (closed_ || state_ != lsLoaded || itemNum < 0) return E_FAIL;
  auto open = open_.find(static_cast<uint32_t>(itemNum));
  // An item that is finished, removed or was added without willAddMore takes no more text; the
  // caller sees S_OK with iarKeptNone.
  if (open == open_.end()) return S_OK;
  const uint32_t n = static_cast<uint32_t>(itemNum);
  // An empty text or a field out of range adds nothing, but with finalAdd the item is still
  // closed, so a caller can end it without a last piece.
  bool hasField = field >= 0 && static_cast<size_t>(field) < fields_.size() && !text.empty;
  try {
    store_.EnsureTxn();
    if (hasField) {
      const FieldDef& f = fields_[static_cast<size_t>(field)];
      if (f.big) {
        // The first text added this way is piece 1, the next piece 2, after the piece 0 that
        // AddItem wrote.
        store_.PutBig(n, field, 0, open->second++, utf8);
      } else {
        // Must come before the column changes, while the item's old text can still be read.
        orders_.BeforeTextChange(n, field);
        TextColumn& column = items_.text[static_cast<size_t>(field)];
        column.Set(n, std::string(column.Get(n)) + utf8);
        // The small texts of an item share one stored value, so a change to one field means
        // writing all of them again, under the same keys as in AddItem.
        std::string cols;
        for (size_t k = 0; k < fields_.size(); ++k) {
          for (int kind = 0; kind < 2; ++kind) {
            std::string_view t = (kind ? items_.itext : items_.text)[k].Get(n);
            if (!t.empty() && !fields_[k].big) PutText(cols, k * 2 + static_cast<size_t>(kind), t);
          }
        }
        store_.SetCols(n, cols);
      }
    }
    if (finalAdd) store_.SetState(n, items_.IsLive(n) ? kStateLive : kStateRemoved);
  } catch (const std::exception& e) {
    shared_->Log("Index of database " + Decimal(id_) + " refused more text: " + e.what());
    if (IsDiskFull(e)) return plat::STG_E_MEDIUMFULL;
    return store_.TxnRolledBack() ? plat::E_ABORT : S_OK;
  }
  // Words are folded piece by piece: "repo" followed by "rt" is indexed as two words, although the
  // stored text joins them.
  if (hasField && fields_[static_cast<size_t>(field)].fieldType == ftIndexed)
    index_.AddWords(n, words, field);
  if (finalAdd) open_.erase(open);
  modifyVersion_++;
  dirty_ = true;
  *result = iarKeptAll;
  return S_OK;
}

HRESULT Database::RemoveFromIndex(IJ8OneUse* token, int32_t itemNum) {
  if (!TokenOk(token)) return E_FAIL;
  Touch();
  std::lock_guard<std::mutex> g(mu_);
  if (closed_ || state_ != lsLoaded) return E_FAIL;
  if (itemNum < 0 || static_cast<uint32_t>(itemNum) >= items_.state.size()) return E_INVALIDARG;
  const uint32_t n = static_cast<uint32_t>(itemNum);
  // Done even when the item is already removed, so no later piece can reach it.
  open_.erase(n);
  // Removing an item twice is no error and changes nothing.
  if (!items_.IsLive(n)) return S_OK;
  try {
    store_.SetState(n, kStateRemoved);
  } catch (const std::exception& e) {
    shared_->Log("Index of database " + Decimal(id_) + " could not remove an item: " + e.what());
    return E_FAIL;
  }
  // Comes after the store accepted the change, so a failed write leaves the item live in both. Its
  // postings stay in the index until a merge.
  items_.SetRemoved(n);
  modifyVersion_++;
  dirty_ = true;
  return S_OK;
}

// Drops memory and uncommitted work, and with removeFiles the stored index too. It waits up to a
// minute for the hold.
HRESULT Database::Discard(J8UnloadReason reason, bool removeFiles, const std::string& logLine) {
  Callbacks cbs;
  {
    EngineShared::CommitHold hold(*shared_, 60000);
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return E_FAIL;
    shared_->Log(logLine);
    CloseStore(false);
    if (removeFiles) {
      store_.RemoveFiles();
      store_.ForgetSegments();
    }
    ResetMemory();
    // Must run before state_ is overwritten: a database that was loaded or loading is asked for
    // again, so LoadStep brings back the last commit or, after Erase, an empty index.
    loadRequested_ = loadRequested_ || state_ != lsNotLoaded;
    state_ = lsNotLoaded;
    modifyVersion_++;
    Fire(cbs, [id = id_, reason](IJ8LoadEvents* e) { e->OnUnload(id, reason); });
  }
  RunCallbacks(cbs);
  return S_OK;
}

HRESULT Database::Erase() { return Discard(urErase, true, "Index of database " + Decimal(id_) + " erased"); }

// The files stay, so the next load returns to the last commit.
HRESULT Database::HandleScanError(bool outOfDiskSpace) {
  return Discard(urScanError, false,
                 "Index of database " + Decimal(id_) + " drops its uncommitted work after a scan error" +
                     (outOfDiskSpace ? " (disk full)" : ""));
}

// ---- maintenance ----

void Database::GiveBackFreeMemory() {
  // A commit ends a burst of adds whose growth left free blocks behind (and
  // the commit's own buffers): give the free pages back to the system.
  malloc_trim(0);
}

// Build, merge and flush exclude one another, and a build starts only when there is unsaved work.
// The caller then calls BuildIdle until it reports finished.
HRESULT Database::MaybeStartBuild(bool* started) {
  if (!started) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *started = false;
  if (closed_ || state_ != lsLoaded || building_ || merging_ || flushing_ || !dirty_) return S_OK;
  building_ = *started = true;
  return S_OK;
}

HRESULT Database::IsBuilding(bool* building) {
  if (!building) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *building = building_;
  return S_OK;
}

// Writes one share of unsaved keys, or the rest and the commit. True means the commit is over,
// whether it worked or failed; a failure is left in commitLost_ or in the error flag.
bool Database::StepCommit(bool* done, Callbacks& cbs, J8UnloadReason reason, bool events) {
  // Callers hold the access lock and mu_.
  try {
    if (index_.DirtyCount() > kKeysPerStep) {
      index_.WriteDirty(store_, kKeysPerStep);
      *done = false;
      return false;
    }
    index_.WriteDirty(store_, SIZE_MAX);
    store_.CountSegment();
    CommitNow();
  } catch (const std::exception& e) {
    shared_->Log("Index of database " + Decimal(id_) + " could not commit: " + e.what());
    // A full disk costs the work since the last commit, not the index: the
    // caller hears of it (as from an add) and drops the work. So does a
    // transaction the full disk had rolled back before this commit.
    if (IsDiskFull(e))
      commitLost_ = plat::STG_E_MEDIUMFULL;
    else if (store_.TxnRolledBack())
      commitLost_ = plat::E_ABORT;
    else
      flags_[efCommitError] = true;
    store_.Rollback();
  }
  *done = false;
  // A build commit is announced as an unload followed by a load, though the memory stays loaded; a
  // merge commit is announced as the unload alone.
  if (events) {
    Fire(cbs, [id = id_, reason](IJ8LoadEvents* e) { e->OnUnload(id, reason); });
    if (reason == urBuildCommit) {
      Fire(cbs, [id = id_](IJ8LoadEvents* e) { e->OnLoadStart(id, false); });
      Fire(cbs, [id = id_](IJ8LoadEvents* e) { e->OnLoadComplete(id, false); });
    }
  }
  return true;
}

// One step shared by build and flush; phase refers to building_ or flushing_ and is cleared when
// the step ends it. The caller repeats the call while *finished is false.
HRESULT Database::CommitIdle(bool& phase, J8UnloadReason reason, bool events, bool* done, bool* finished) {
  if (!done || !finished) return E_POINTER;
  *finished = true;
  Callbacks cbs;
  {
    EngineShared::CommitHold hold(*shared_, 20);
    std::lock_guard<std::mutex> g(mu_);
    if (!phase) return S_OK;
    if (closed_ || state_ != lsLoaded) {
      phase = false;
      return S_OK;
    }
    // With the hold taken or another thread adding, nothing is committed and the phase stays on
    // for the next call. Waiting at most 20 ms keeps the idle caller responsive.
    if (!hold.Held() || TokenBlocksCommit()) {
      *done = false;
      *finished = false;
      return S_OK;
    }
    *finished = StepCommit(done, cbs, reason, events);
    if (*finished) phase = false;
  }
  RunCallbacks(cbs);
  if (*finished) GiveBackFreeMemory();
  return TakeCommitLost();
}

// Reads and clears in one go, so a lost commit is reported to one caller once.
HRESULT Database::TakeCommitLost() {
  std::lock_guard<std::mutex> g(mu_);
  return std::exchange(commitLost_, S_OK);
}

HRESULT Database::BuildIdle(bool* done, bool* finished) {
  return CommitIdle(building_, urBuildCommit, true, done, finished);
}

HRESULT Database::MaybeStartMerge(bool* started) {
  if (!started) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *started = false;
  if (closed_ || state_ != lsLoaded || building_ || merging_ || flushing_) return S_OK;
  const uint64_t now = plat::TickMillis();
  // Zero means that no removed item is waiting. If the first is seen at 1,000,000 ms, the purge is
  // due from 1,120,000 ms, even after a single commit.
  if (items_.unpurged.empty())
    purgeWaitSince_ = 0;
  else if (purgeWaitSince_ == 0)
    purgeWaitSince_ = now;
  const bool purgeDue = purgeWaitSince_ != 0 && now - purgeWaitSince_ >= kPurgeAfterMillis;
  if (store_.SegmentsSinceMerge() < kMergeAfterCommits && !purgeDue) return S_OK;
  purgeWaitSince_ = 0;
  merging_ = *started = true;
  mergeKeysDone_ = mergeCompacting_ = false;
  try {
    // A whole rewrite needs removed items to purge, a store whose size or last rewrite allows it,
    // and nobody at the machine. Otherwise, or when asking fails, the merge gives pages back in
    // small steps.
    mergeRewrite_ = !items_.unpurged.empty() && store_.RewriteDue(kRewriteWholeBytes, kRewriteBigEveryMillis) &&
                    shared_->PersonAwayFor(kRewriteWhenAwayMillis);
  } catch (const std::exception&) {
    mergeRewrite_ = false;
  }
  mergeCursor_.clear();
  mergeDone_ = 0;
  // Progress is reported in 32 bits, so a larger key count is capped.
  mergeTotal_ = static_cast<int32_t>(std::min<size_t>(index_.KeyCount(), INT32_MAX));
  return S_OK;
}

// Goes through four stages over many calls: merge the keys, purge removed items, commit, then
// compact. mergeKeysDone_ and mergeCompacting_ remember the stage, so a call that had to stop goes
// on at the same place.
HRESULT Database::MergeIdle(bool* done, bool* finished) {
  if (!done || !finished) return E_POINTER;
  *finished = true;
  Callbacks cbs;
  {
    EngineShared::CommitHold hold(*shared_, 20);
    std::lock_guard<std::mutex> g(mu_);
    if (!merging_) return S_OK;
    if (closed_ || state_ != lsLoaded) {
      merging_ = false;
      return S_OK;
    }
    if (mergeCompacting_) {
      try {
        // The flag is cleared before the attempt, so a rewrite that fails is not repeated in this
        // merge.
        if (std::exchange(mergeRewrite_, false)) {
          store_.Rewrite();
          shared_->Log("Index of database " + Decimal(id_) + " rewritten whole");
        } else if (!store_.CompactStep(kPagesPerStep)) {
          *done = false;
          *finished = false;
          return S_OK;
        }
        store_.TruncateLog();
      } catch (const std::exception& e) {
        // The merged keys are already committed at this point, so a failed compaction is only
        // logged and the merge ends normally.
        shared_->Log("Index of database " + Decimal(id_) + " could not compact: " + e.what());
      }
      merging_ = mergeCompacting_ = false;
      mergeDone_ = mergeTotal_;
      return S_OK;
    }
    try {
      if (!mergeKeysDone_) {
        // The cursor keeps the place between calls. Changed keys are written out in the same step,
        // so they do not pile up until the commit.
        const bool atEnd = index_.MergeStep(&mergeCursor_, kKeysPerStep, items_, &mergeDone_);
        index_.WriteDirty(store_, kKeysPerStep);
        if (!atEnd) {
          *done = false;
          *finished = false;
          return S_OK;
        }
        mergeKeysDone_ = true;
      }
      // The rows and big texts of removed items go, a bounded number a step.
      for (size_t n = 0; n < kItemsPerStep && !items_.unpurged.empty(); ++n) {
        // The item leaves the list only after its purge returned, so an exception keeps it there
        // for a later merge.
        store_.PurgeItem(items_.unpurged.back());
        items_.unpurged.pop_back();
      }
      if (!items_.unpurged.empty()) {
        *done = false;
        *finished = false;
        return S_OK;
      }
    } catch (const std::exception& e) {
      shared_->Log("Index of database " + Decimal(id_) + " could not merge: " + e.what());
      merging_ = false;
      if (IsDiskFull(e)) return plat::STG_E_MEDIUMFULL;
      if (store_.TxnRolledBack()) return plat::E_ABORT;
      flags_[efCommitError] = true;
      return S_OK;
    }
    // The keys and removed items are done by now, so the repeated call comes straight back here
    // and tries the commit.
    if (!hold.Held() || TokenBlocksCommit()) {
      *done = false;
      *finished = false;
      return S_OK;
    }
    if (StepCommit(done, cbs, urMergeCommit, true)) {
      store_.Merged();
      mergeCompacting_ = true;
    }
    *finished = false;
  }
  RunCallbacks(cbs);
  if (*finished) GiveBackFreeMemory();
  const HRESULT lost = TakeCommitLost();
  // A lost commit means the caller drops the uncommitted work, so the merge must not go on to
  // compact.
  if (lost != S_OK) {
    std::lock_guard<std::mutex> g(mu_);
    merging_ = mergeCompacting_ = false;
  }
  return lost;
}

HRESULT Database::GetMergeProgress(int32_t* current, int32_t* total) {
  // The total is at least 1, so a caller can divide by it. Without a running merge both values are
  // equal, which reads as complete; the current value is capped because more keys may be merged
  // than were counted at the start.
  if (!current || !total) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *total = std::max(mergeTotal_, 1);
  *current = merging_ ? std::min(mergeDone_, *total) : *total;
  return S_OK;
}

// Starts under the same conditions as a build, but its commit sends no events.
HRESULT Database::MaybeStartFlush(bool* started) {
  if (!started) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *started = false;
  if (closed_ || state_ != lsLoaded || building_ || merging_ || flushing_ || !dirty_) return S_OK;
  flushing_ = *started = true;
  return S_OK;
}

HRESULT Database::FlushIdle(bool* done, bool* finished) {
  // The reason is not sent, since events is false.
  return CommitIdle(flushing_, urNonUse, false, done, finished);
}

HRESULT Database::GetErrorFlag(J8ErrorFlag flag, bool* set) {
  if (!set) return E_POINTER;
  // The flag is used as an index into flags_, so a value outside the enumeration's range must be
  // refused first.
  if (flag < efLoadError || flag > efNoIncDict) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(mu_);
  *set = flags_[flag];
  return S_OK;
}

// Nothing here clears efLoadError by itself, so a caller that has dealt with it resets it through
// this.
HRESULT Database::SetErrorFlag(J8ErrorFlag flag, bool set) {
  if (flag < efLoadError || flag > efNoIncDict) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(mu_);
  flags_[flag] = set;
  return S_OK;
}

}  // namespace j8::engine
