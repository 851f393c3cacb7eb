/*
 * Implements the small objects the engine hands out; a method given a null out pointer returns
 * E_POINTER before doing anything else. ItemResultImpl holds a set of hits, and its set operations
 * build new results, leaving their operands as they were. GetItemList turns such a set into an
 * ItemListImpl, which reads rows through SortedRows and builds an item-to-position inverse late
 * and once. Results and write tokens keep a reference to their Database.
 */
#include "engine/objects.h"

#include <algorithm>

#include "engine/database.h"

namespace j8::engine {
using plat::E_FAIL;
using plat::E_INVALIDARG;
using plat::E_POINTER;
using plat::S_OK;

// ---- ItemNumImpl ----

HRESULT ItemNumImpl::SetItemNum(int32_t v) {
  item_ = v;
  return S_OK;
}
HRESULT ItemNumImpl::GetItemNum(int32_t* v) {
  if (!v) return E_POINTER;
  *v = item_;
  return S_OK;
}
HRESULT ItemNumImpl::SetDbId(int32_t v) {
  db_ = v;
  return S_OK;
}
HRESULT ItemNumImpl::GetDbId(int32_t* v) {
  if (!v) return E_POINTER;
  *v = db_;
  return S_OK;
}
// A negative index reads as false with S_OK, while SetBit refuses it with E_INVALIDARG.
HRESULT ItemNumImpl::GetBit(int32_t index, bool* value) {
  if (!value) return E_POINTER;
  *value = index >= 0 && bits_.Get(static_cast<uint32_t>(index));
  return S_OK;
}
HRESULT ItemNumImpl::SetBit(int32_t index, bool value) {
  if (index < 0) return E_INVALIDARG;
  // Clearing a bit past the end is skipped but still succeeds: with size 10, clearing bit 20
  // leaves the size at 10.
  if (value || static_cast<uint32_t>(index) < bits_.Size()) bits_.Put(static_cast<uint32_t>(index), value);
  return S_OK;
}
HRESULT ItemNumImpl::GetBitSize(int32_t* size) {
  if (!size) return E_POINTER;
  *size = static_cast<int32_t>(bits_.Size());
  return S_OK;
}
HRESULT ItemNumImpl::SetBitSize(int32_t size) {
  if (size < 0) return E_INVALIDARG;
  bits_.Resize(static_cast<uint32_t>(size));
  return S_OK;
}
HRESULT ItemNumImpl::GetBitSetCount(int32_t* count) {
  if (!count) return E_POINTER;
  *count = static_cast<int32_t>(bits_.Count());
  return S_OK;
}

// ---- PositionResultImpl ----

HRESULT PositionResultImpl::Count(int32_t* count) {
  if (!count) return E_POINTER;
  *count = static_cast<int32_t>(positions_.size());
  return S_OK;
}
HRESULT PositionResultImpl::Position(int32_t index, J8PositionInfo* info) {
  if (!info) return E_POINTER;
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (index < 0 || static_cast<size_t>(index) >= positions_.size()) {
    *info = {-1, -1, 0};
    return E_INVALIDARG;
  }
  *info = positions_[static_cast<size_t>(index)];
  return S_OK;
}
// Merges both hit lists by start into a new object, keeping duplicates. The sort is stable, so on
// equal starts this object's hits come first: starts 5, 9 and 5, 7 give 5 (this), 5 (other), 7, 9.
// The cast also refuses a null `other`.
HRESULT PositionResultImpl::Add(IJ8PositionResult* other, IJ8PositionResult** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* o = dynamic_cast<PositionResultImpl*>(other);
  if (!o) return E_INVALIDARG;
  std::vector<J8PositionInfo> all = positions_;
  all.insert(all.end(), o->positions_.begin(), o->positions_.end());
  std::stable_sort(all.begin(), all.end(),
                   [](const J8PositionInfo& a, const J8PositionInfo& b) { return a.start < b.start; });
  *out = plat::MakeCom<PositionResultImpl>(std::move(all)).Detach();
  return S_OK;
}

// ---- ItemListImpl ----

HRESULT ItemListImpl::Count(int32_t* count) {
  if (!count) return E_POINTER;
  *count = static_cast<int32_t>(rows_->Count());
  return S_OK;
}
HRESULT ItemListImpl::Item(int32_t index, int32_t* itemNum) {
  if (!itemNum) return E_POINTER;
  *itemNum = rows_->At(index);
  // A negative number from At stands for no such row; it is still written to the caller's
  // variable.
  return *itemNum < 0 ? E_INVALIDARG : S_OK;
}
HRESULT ItemListImpl::GetActiveTapeHead(int32_t* value) {
  if (!value) return E_POINTER;
  *value = tapeHead_.load();
  return S_OK;
}
HRESULT ItemListImpl::SetActiveTapeHead(int32_t value) {
  tapeHead_.store(value);
  return S_OK;
}

int32_t ItemListImpl::Find(int32_t itemNum) {
  if (!rows_->Contains(itemNum)) return -1;
  // An item near the top (the one the window keeps focused, most often) is
  // found among the rows worked out already: the whole list and its
  // inverse (8 bytes an item) are made only for one further down.
  if (const int64_t near = rows_->FindInFirst(itemNum, kNearRows); near >= 0) return static_cast<int32_t>(near);
  // Concurrent callers wait here for one build, after which the maps no longer change and are read
  // without a lock. If the build throws, the next call tries again.
  std::call_once(inverseOnce_, [this] {
    const std::vector<int32_t>& items = rows_->All();
    int32_t maxItem = -1;
    for (int32_t i : items) maxItem = std::max(maxItem, i);
    // The array is used while it has at most 16 slots an item: 5000 items with a highest number of
    // 70000 pass (under 80000), but 90000 goes to the hash map.
    if (items.size() > 4096 && static_cast<size_t>(maxItem) < items.size() * 16) {
      dense_.assign(static_cast<size_t>(maxItem) + 1, 0);
      // Stored plus one so that a slot left at 0 means absent and becomes -1 when Find subtracts
      // one.
      for (size_t p = 0; p < items.size(); ++p) dense_[static_cast<size_t>(items[p])] = static_cast<int32_t>(p) + 1;
    } else {
      sparse_.reserve(items.size());
      for (size_t p = 0; p < items.size(); ++p) sparse_.emplace(items[p], static_cast<int32_t>(p));
    }
  });
  if (itemNum < 0) return -1;
  // An empty list fills neither map and ends here, where the zero size gives -1.
  if (!dense_.empty() || sparse_.empty()) {
    return static_cast<size_t>(itemNum) < dense_.size() ? dense_[static_cast<size_t>(itemNum)] - 1 : -1;
  }
  auto it = sparse_.find(itemNum);
  return it == sparse_.end() ? -1 : it->second;
}

// An absent item is no error: the index is -1 with S_OK.
HRESULT ItemListImpl::IndexOf(int32_t itemNum, int32_t* index) {
  if (!index) return E_POINTER;
  *index = Find(itemNum);
  return S_OK;
}
HRESULT ItemListImpl::IsInList(int32_t itemNum, bool* inList) {
  if (!inList) return E_POINTER;
  *inList = rows_->Contains(itemNum);
  return S_OK;
}

// ---- OneUseImpl ----

OneUseImpl::OneUseImpl(Database* db) : db_(db) {}
// The body runs before db_ is destroyed, so the database is still referenced during ReleaseToken.
OneUseImpl::~OneUseImpl() { db_->ReleaseToken(); }

// ---- ItemResultImpl ----

ItemResultImpl::ItemResultImpl(Database* db, HitSet hits)
    : db_(db), hits_(std::move(hits)), uid_(hits_.Hash(static_cast<uint32_t>(db->Id()))) {}
ItemResultImpl::~ItemResultImpl() = default;

// Hashed once in the constructor from the hits and the database id; hits_ is const, so the value
// cannot go stale.
HRESULT ItemResultImpl::UID(uint32_t* uid) {
  if (!uid) return E_POINTER;
  *uid = uid_;
  return S_OK;
}

// Both results must come from the same Database object. The work is done on a copy, as hits_ is
// const.
HRESULT ItemResultImpl::OpAnd(IJ8ItemResult* other, IJ8ItemResult** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* o = dynamic_cast<ItemResultImpl*>(other);
  if (!o || o->db_.Get() != db_.Get()) return E_INVALIDARG;
  HitSet b = hits_;
  b.And(o->hits_);
  *out = plat::MakeCom<ItemResultImpl>(db_.Get(), std::move(b)).Detach();
  return S_OK;
}

HRESULT ItemResultImpl::OpOr(IJ8ItemResult* other, IJ8ItemResult** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* o = dynamic_cast<ItemResultImpl*>(other);
  if (!o || o->db_.Get() != db_.Get()) return E_INVALIDARG;
  HitSet b = hits_;
  // The size passed is at least 1, even when LiveSize is 0.
  b.Or(o->hits_, std::max(db_->LiveSize(), 1u));
  *out = plat::MakeCom<ItemResultImpl>(db_.Get(), std::move(b)).Detach();
  return S_OK;
}

// The complement is taken against the live set at the time of this call, not at the time of the
// search.
HRESULT ItemResultImpl::OpNot(IJ8ItemResult** out) {
  if (!out) return E_POINTER;
  HitSet b{db_->Live()};
  b.AndNot(hits_);
  *out = plat::MakeCom<ItemResultImpl>(db_.Get(), std::move(b)).Detach();
  return S_OK;
}

HRESULT ItemResultImpl::GetItemList(const std::vector<int32_t>& fields, const std::vector<int32_t>& backward,
                                    IJ8ItemList** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  try {
    *out = plat::MakeCom<ItemListImpl>(db_->SortedList(hits_, fields, backward)).Detach();
  } catch (const std::exception&) {
    // `*out` is still null here, as it is assigned after the list is made.
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace j8::engine
