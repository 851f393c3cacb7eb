/*
 * Wraps the engine's item, list and result objects so that callers get plain values and shared
 * pointers in place of result codes. Operations that take or give another result pass the raw
 * object from GetObject to the engine and wrap what comes back through the Make functions, which
 * turn null into nullptr. TItemNum differs: it asks the engine for its object at construction, so
 * the engine has to exist before the item number is made. TStateContainer::Run stands apart and
 * drives a job's steps to their end.
 */
#include "index/item_results.h"

#include "index/engine_binding.h"

namespace j8 {

// ---- TItemNum ----

TItemNum::TItemNum() {
  // Without an engine num_ stays null, and no method here tries again later, which is why the
  // other methods test it first.
  if (IJ8* e = GetEngine()) e->CreateItemNum(num_.Put());
}

void TItemNum::SetItem(int32_t itemNum, int32_t dbId) {
  if (!num_) return;
  num_->SetItemNum(itemNum);
  num_->SetDbId(dbId);
}

int32_t TItemNum::GetItemNum() const {
  int32_t v = -1;
  // v is set back to -1 on failure, so nothing the engine may have written before failing reaches
  // the caller.
  if (num_ && plat::Failed(num_->GetItemNum(&v))) v = -1;
  return v;
}

int32_t TItemNum::GetDbId() const {
  int32_t v = -1;
  if (num_ && plat::Failed(num_->GetDbId(&v))) v = -1;
  return v;
}

bool TItemNum::GetBit(int32_t index) const {
  bool v = false;
  // A clear bit and a failed read both answer false; the caller cannot tell them apart.
  if (!num_ || plat::Failed(num_->GetBit(index, &v))) return false;
  return v;
}

// The object holds one database number for the whole bit set, so the dbId of the last call applies
// to bits set earlier too.
void TItemNum::SetBit(int32_t index, bool value, int32_t dbId) {
  if (!num_) return;
  num_->SetBit(index, value);
  num_->SetDbId(dbId);
}

int32_t TItemNum::GetBitSize() const {
  int32_t v = 0;
  if (!num_ || plat::Failed(num_->GetBitSize(&v))) return 0;
  return v;
}

void TItemNum::SetBitSize(int32_t size) {
  if (num_) num_->SetBitSize(size);
}

int32_t TItemNum::GetBitSetCount() const {
  int32_t v = 0;
  if (!num_ || plat::Failed(num_->GetBitSetCount(&v))) return 0;
  return v;
}

// ---- result wrappers ----

namespace {

// Built through MakeItemList, which turns null away, so the methods use obj_ without testing it.
class TItemList final : public IItemList {
 public:
  explicit TItemList(IJ8ItemList* obj) : obj_(obj) {}
  int32_t Count() override {
    int32_t n = 0;
    return plat::Succeeded(obj_->Count(&n)) ? n : 0;
  }
  int32_t Item(int32_t index) override {
    int32_t n = -1;
    return plat::Succeeded(obj_->Item(index, &n)) ? n : -1;
  }
  int32_t GetActiveTapeHead() override {
    int32_t v = 0;
    return plat::Succeeded(obj_->GetActiveTapeHead(&v)) ? v : 0;
  }
  void SetActiveTapeHead(int32_t value) override { obj_->SetActiveTapeHead(value); }
  int32_t IndexOf(int32_t itemNum) override {
    int32_t i = -1;
    return plat::Succeeded(obj_->IndexOf(itemNum, &i)) ? i : -1;
  }
  bool IsInList(int32_t itemNum) override {
    bool in = false;
    return plat::Succeeded(obj_->IsInList(itemNum, &in)) && in;
  }
  IJ8ItemList* GetObject() override { return obj_.Get(); }

 private:
  plat::ComPtr<IJ8ItemList> obj_;
};

class TItemResults final : public IItemResults {
 public:
  explicit TItemResults(IJ8ItemResult* obj) : obj_(obj) {}
  uint32_t UID() override {
    uint32_t u = 0;
    return plat::Succeeded(obj_->UID(&u)) ? u : 0;
  }
  std::shared_ptr<IItemResults> OpAnd(IItemResults& other) override {
    plat::ComPtr<IJ8ItemResult> r;
    // A failed call answers nullptr here, and a success that leaves r null does so in
    // MakeItemResults, so test the result before chaining another operation on it.
    if (plat::Failed(obj_->OpAnd(other.GetObject(), r.Put()))) return nullptr;
    return MakeItemResults(r.Get());
  }
  std::shared_ptr<IItemResults> OpOr(IItemResults& other) override {
    plat::ComPtr<IJ8ItemResult> r;
    if (plat::Failed(obj_->OpOr(other.GetObject(), r.Put()))) return nullptr;
    return MakeItemResults(r.Get());
  }
  std::shared_ptr<IItemResults> OpNot() override {
    plat::ComPtr<IJ8ItemResult> r;
    if (plat::Failed(obj_->OpNot(r.Put()))) return nullptr;
    return MakeItemResults(r.Get());
  }
  std::shared_ptr<IItemList> GetItemList(const TSortSpec* sortSpec) override {
    std::vector<int32_t> fields, backward;
    SortArrays(sortSpec, fields, backward);
    plat::ComPtr<IJ8ItemList> l;
    if (plat::Failed(obj_->GetItemList(fields, backward, l.Put()))) return nullptr;
    return MakeItemList(l.Get());
  }
  IJ8ItemResult* GetObject() override { return obj_.Get(); }

 private:
  plat::ComPtr<IJ8ItemResult> obj_;
};

class TPositionResults final : public IPositionResults {
 public:
  explicit TPositionResults(IJ8PositionResult* obj) : obj_(obj) {}
  int32_t Count() override {
    int32_t n = 0;
    return plat::Succeeded(obj_->Count(&n)) ? n : 0;
  }
  HRESULT Position(int32_t index, J8PositionInfo& info) override {
    HRESULT hr = obj_->Position(index, &info);
    // The test is against S_OK and not Failed, so a success code such as S_FALSE also sets start
    // and length to -1, while the caller still gets the code itself.
    if (hr != plat::S_OK) info.start = info.length = -1;
    return hr;
  }
  std::shared_ptr<IPositionResults> Add(IPositionResults& other) override {
    plat::ComPtr<IJ8PositionResult> r;
    if (plat::Failed(obj_->Add(other.GetObject(), r.Put()))) return nullptr;
    return MakePositionResults(r.Get());
  }
  IJ8PositionResult* GetObject() override { return obj_.Get(); }

 private:
  plat::ComPtr<IJ8PositionResult> obj_;
};

}  // namespace

std::shared_ptr<IItemResults> MakeItemResults(IJ8ItemResult* obj) {
  return obj ? std::make_shared<TItemResults>(obj) : nullptr;
}
std::shared_ptr<IItemList> MakeItemList(IJ8ItemList* obj) {
  return obj ? std::make_shared<TItemList>(obj) : nullptr;
}
std::shared_ptr<IPositionResults> MakePositionResults(IJ8PositionResult* obj) {
  return obj ? std::make_shared<TPositionResults>(obj) : nullptr;
}

// Builds two parallel arrays: entry i of both describes the same key. Keys on field 3 forward and
// field 5 backward give {3, 5} and {0, 1}.
void SortArrays(const TSortSpec* sortSpec, std::vector<int32_t>& fields, std::vector<int32_t>& backward) {
  fields.clear();
  backward.clear();
  if (sortSpec) {
    for (int i = 0; i < sortSpec->GetCount(); ++i) {
      const TFieldSortInfo* key = sortSpec->GetItem(i);
      // A null key is left out of both arrays, which keeps them the same length.
      if (!key) continue;
      fields.push_back(key->Field);
      backward.push_back(key->Backward ? 1 : 0);
    }
  }
  // Also reached when a spec has no keys or just null ones, so the engine never gets empty arrays.
  if (fields.empty()) {
    fields.push_back(-1);
    backward.push_back(0);
  }
}

TStateContainer* TStateContainer::Run() {
  // Step runs at least once, and the loop has no other exit, so a Step that never answers true
  // keeps the caller here.
  while (!Step()) {
  }
  return this;
}

}  // namespace j8
