/*
 * Implements the COM-style entry to the engine: a class factory makes an engine object or a search
 * object, and each guards its own state with a mutex. The engine hands out databases that all get
 * one EngineShared, which carries the event listener and the access lock. A search must be bound
 * to a database by Reset before it can run; AddTerms then parses text into its term list, and
 * Perform passes that list to the database. Results and databases leave as references the caller
 * has to release.
 */
#include "engine/engine.h"

#include <malloc.h>

#include <mutex>

#include "engine/objects.h"
#include "platform/com/class_object.h"
#include "platform/com/wide_string.h"

namespace j8::engine {
using plat::E_FAIL;
using plat::E_INVALIDARG;
using plat::E_POINTER;
using plat::S_OK;

namespace {

// Large blocks (result lists, sort scratch, bit sets over every item) are
// mapped apart and unmapped when freed. Left to itself the allocator raises
// that threshold to the largest block freed so far, after which such blocks
// come from the heap and their pages stay with the process once free.
void KeepLargeBlocksMapped() {
  static std::once_flag once;
  // 1 << 20 is 1 MiB. Setting the threshold by hand also stops glibc from adjusting it, and it
  // applies to the whole process, so the first engine does it for later ones.
  std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 1 << 20); });
}

}  // namespace

J8Impl::J8Impl() : shared_(std::make_shared<EngineShared>()) { KeepLargeBlocksMapped(); }

J8Impl::~J8Impl() {
  // Callers may still hold references to a database, so letting go of the list would not end it:
  // each is shut down explicitly.
  for (auto& db : Snapshot()) db->Shutdown();
}

// Copies the list under mu_ so that callers can work on the databases without holding it. The
// copied references keep each database alive meanwhile; one added after the copy waits for the
// next call.
std::vector<plat::ComPtr<Database>> J8Impl::Snapshot() {
  std::lock_guard<std::mutex> g(mu_);
  return dbs_;
}

HRESULT J8Impl::LoadIdle(bool* notFinished) {
  if (!notFinished) return E_POINTER;
  *notFinished = false;
  // Every database gets one step per call, even after an earlier one has reported work left.
  for (auto& db : Snapshot())
    if (db->LoadStep()) *notFinished = true;
  return S_OK;
}

HRESULT J8Impl::Idle(bool* moreWork) {
  if (!moreWork) return E_POINTER;
  *moreWork = false;
  // The unload check asks for no follow-up call, so moreWork stays false.
  for (auto& db : Snapshot()) db->MaybeUnloadUnused();
  return S_OK;
}

HRESULT J8Impl::CreateDatabase(int32_t dbId, const std::u16string& dbName, const std::u16string& fnPrefix,
                               intptr_t cookie, const std::u16string& dataPath, const std::u16string&,
                               IJ8Database** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (dbId < 0 || fnPrefix.empty() || dataPath.empty()) return E_INVALIDARG;
  // The prefix names files: it may not leave the data folder.
  for (char16_t c : fnPrefix)
    if (c == u'/' || c == u'\\' || c == 0) return E_INVALIDARG;
  if (fnPrefix == u"." || fnPrefix == u"..") return E_INVALIDARG;
  // Held from the look-up to the insertion: otherwise two callers with the same new id could both
  // miss it and create two databases.
  std::lock_guard<std::mutex> g(mu_);
  for (auto& db : dbs_) {
    if (db->Id() == dbId) {
      // An id already in the list yields the existing database with the new cookie; the name,
      // prefix and path of this call are ignored.
      db->SetCookie(cookie);
      *out = plat::ComPtr<IJ8Database>(db.Get()).Detach();
      return S_OK;
    }
  }
  try {
    auto db = plat::MakeCom<Database>(shared_, dbId, dbName, fnPrefix, cookie, dataPath);
    // The list keeps its own reference, so the database stays open after the caller releases the
    // one put in *out.
    dbs_.push_back(db);
    *out = plat::ComPtr<IJ8Database>(db.Get()).Detach();
  } catch (const std::exception&) {
    return E_FAIL;
  }
  return S_OK;
}

HRESULT J8Impl::DbCount(int32_t* count) {
  if (!count) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *count = static_cast<int32_t>(dbs_.size());
  return S_OK;
}

HRESULT J8Impl::DbFromIndex(int32_t index, IJ8Database** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::lock_guard<std::mutex> g(mu_);
  // Databases are only ever appended, so an index is the creation order and stays valid once
  // DbCount has covered it.
  if (index < 0 || static_cast<size_t>(index) >= dbs_.size()) return E_INVALIDARG;
  *out = plat::ComPtr<IJ8Database>(dbs_[static_cast<size_t>(index)].Get()).Detach();
  return S_OK;
}

HRESULT J8Impl::DbFromId(int32_t dbId, IJ8Database** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::lock_guard<std::mutex> g(mu_);
  for (auto& db : dbs_) {
    if (db->Id() == dbId) {
      *out = plat::ComPtr<IJ8Database>(db.Get()).Detach();
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

HRESULT J8Impl::CanBeginIncrementalScan(double, bool* canBegin) {
  if (!canBegin) return E_POINTER;
  *canBegin = true;
  return S_OK;
}

HRESULT J8Impl::EndIncrementalScan(bool, bool, bool) { return S_OK; }

HRESULT J8Impl::SetupEvents(IJ8EventListener* listener) {
  shared_->SetListener(listener);
  return S_OK;
}

HRESULT J8Impl::EnableDiskIOBasedPerformanceMonitoring() { return S_OK; }

HRESULT J8Impl::CreateItemNum(IJ8ItemNum** out) {
  if (!out) return E_POINTER;
  *out = plat::MakeCom<ItemNumImpl>().Detach();
  return S_OK;
}

HRESULT J8Impl::AccessLock(bool acquire) {
  if (acquire) {
    shared_->Lock().Acquire();
    return S_OK;
  }
  uint64_t held = 0;
  if (!shared_->Lock().Release(&held)) return E_FAIL;
  // The lock is already released here, so writing the message does not lengthen the hold.
  if (held > AccessLockImpl::kLongHoldMillis)
    shared_->Log("[lock] Access lock held for " + std::to_string(held) + " ms (version %s)\n%s");
  return S_OK;
}

// ---- SearchImpl ----

HRESULT SearchImpl::Reset(IJ8Database* db) {
  Database* d = nullptr;
  // Only this engine's own Database class will do, and another implementation is refused before
  // anything changes. Null is accepted and unbinds the search: SearchString and Perform then
  // return E_FAIL.
  if (db != nullptr && (d = dynamic_cast<Database*>(db)) == nullptr) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(mu_);
  db_ = plat::ComPtr<Database>(d);
  terms_.clear();
  return S_OK;
}

HRESULT SearchImpl::AddTerms(const std::u16string& text, int32_t column) {
  if (column < -1) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(mu_);
  Database* db = db_.Get();
  ColumnLookup lookup;
  // The raw pointer is good for the whole parse because db_ holds a reference and mu_ keeps Reset
  // out. Without a database the look-up stays empty.
  if (db) lookup = [db](const std::string& name) { return db->ColumnField(name); };
  ParseTerms(text, column, lookup, &terms_);
  return S_OK;
}

HRESULT SearchImpl::SearchString(std::u16string* out) {
  if (!out) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  // The text starts with the database id: for id 7 it is "7:" followed by the serialized terms.
  if (!db_) return E_FAIL;
  *out = plat::Utf8ToWide(std::to_string(db_->Id()) + ":") + SerializeTerms(terms_);
  return S_OK;
}

HRESULT SearchImpl::Perform(IJ8ItemResult** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::lock_guard<std::mutex> g(mu_);
  if (!db_) return E_FAIL;
  try {
    *out = plat::MakeCom<ItemResultImpl>(db_.Get(), db_->Search(terms_)).Detach();
  } catch (const std::exception&) {
    return E_FAIL;
  }
  return S_OK;
}

HRESULT SearchImpl::TranslateTerms(const std::u16string& method, std::u16string* out) {
  if (!out) return E_POINTER;
  out->clear();
  if (method != u"tansy") return E_INVALIDARG;
  std::lock_guard<std::mutex> g(mu_);
  std::vector<QueryTerm> plain;
  for (const QueryTerm& q : terms_) {
    // Terms bound to a column are dropped; only those with a negative field are kept.
    if (q.field >= 0) continue;
    plain.push_back(q);
    // The term it was joined to by OR may have been dropped, so the first kept term must not refer
    // back.
    if (plain.size() == 1) plain.back().orWithPrev = false;
  }
  *out = SerializeTerms(plain);
  return S_OK;
}

// Takes no lock: callers hold mu_ already, and locking it twice would deadlock. The pointers lead
// into terms_ and are good only until that changes.
std::vector<const QueryTerm*> SearchImpl::Positive() const {
  std::vector<const QueryTerm*> r;
  for (const QueryTerm& q : terms_)
    if (!q.negate) r.push_back(&q);
  return r;
}

HRESULT SearchImpl::GetHighlightTermCount(int32_t* count) {
  if (!count) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  *count = static_cast<int32_t>(Positive().size());
  return S_OK;
}

HRESULT SearchImpl::GetHighlightTerm(int32_t index, J8FindItemsParams* out) {
  if (!out) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  auto pos = Positive();
  if (index < 0 || static_cast<size_t>(index) >= pos.size()) return E_INVALIDARG;
  const QueryTerm& q = *pos[static_cast<size_t>(index)];
  out->findType = q.phrase ? ftContainsExact : ftContainsPrefix;
  // A phrase is matched exactly and gets its quotes back, so red car becomes "red car"; other
  // terms match as prefixes.
  out->str = q.phrase ? u"\"" + q.raw + u"\"" : q.raw;
  out->field = q.field;
  out->color = index;
  return S_OK;
}

// ---- class objects ----

HRESULT GetClassObject(const Guid* clsid, const Guid* iid, void** out) {
  if (!clsid || !iid || !out) return E_POINTER;
  *out = nullptr;
  plat::ComPtr<plat::IClassFactory> factory;
  try {
    if (*clsid == CLSID_J8)
      factory = plat::ComPtr<plat::IClassFactory>(new plat::SimpleClassFactory<J8Impl>());
    else if (*clsid == CLSID_J8Search)
      factory = plat::ComPtr<plat::IClassFactory>(new plat::SimpleClassFactory<SearchImpl>());
    else
      return plat::CLASS_E_CLASSNOTAVAILABLE;
  } catch (const std::exception&) {
    return plat::E_OUTOFMEMORY;
  }
  // The local reference goes on return, so a factory that does not support iid is freed here.
  return factory->QueryInterface(*iid, out);
}

}  // namespace j8::engine
