#pragma once
// The engine's small value objects: item numbers and bit sets, hit
// positions, sorted item lists and write tokens. Each is immutable after
// creation except IJ8ItemNum, which its single user owns.
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/bits.h"
#include "engine/field_orders.h"
#include "engine/hit_set.h"
#include "engine/j8lib.h"
#include "platform/com/com_ptr.h"

namespace j8::engine {

class ItemNumImpl : public plat::ComObject<IJ8ItemNum> {
 public:
  HRESULT SetItemNum(int32_t v) override;
  HRESULT GetItemNum(int32_t* v) override;
  HRESULT SetDbId(int32_t v) override;
  HRESULT GetDbId(int32_t* v) override;
  HRESULT GetBit(int32_t index, bool* value) override;
  HRESULT SetBit(int32_t index, bool value) override;
  HRESULT GetBitSize(int32_t* size) override;
  HRESULT SetBitSize(int32_t size) override;
  HRESULT GetBitSetCount(int32_t* count) override;

 private:
  int32_t item_ = -1;
  int32_t db_ = -1;
  Bits bits_;
};

class PositionResultImpl : public plat::ComObject<IJ8PositionResult> {
 public:
  explicit PositionResultImpl(std::vector<J8PositionInfo> p) : positions_(std::move(p)) {}
  HRESULT Count(int32_t* count) override;
  HRESULT Position(int32_t index, J8PositionInfo* info) override;
  HRESULT Add(IJ8PositionResult* other, IJ8PositionResult** out) override;
  const std::vector<J8PositionInfo>& Positions() const { return positions_; }

 private:
  std::vector<J8PositionInfo> positions_;
};

// A sorted list over rows worked out as they are read: Count and Item cost
// only the rows read so far; IndexOf reads the whole list once.
class ItemListImpl : public plat::ComObject<IJ8ItemList> {
 public:
  explicit ItemListImpl(std::shared_ptr<SortedRows> rows) : rows_(std::move(rows)) {}
  HRESULT Count(int32_t* count) override;
  HRESULT Item(int32_t index, int32_t* itemNum) override;
  HRESULT GetActiveTapeHead(int32_t* value) override;
  HRESULT SetActiveTapeHead(int32_t value) override;
  HRESULT IndexOf(int32_t itemNum, int32_t* index) override;
  HRESULT IsInList(int32_t itemNum, bool* inList) override;

 private:
  int32_t Find(int32_t itemNum);
  static constexpr size_t kNearRows = 1024;
  const std::shared_ptr<SortedRows> rows_;
  std::atomic<int32_t> tapeHead_{0};
  std::once_flag inverseOnce_;
  std::vector<int32_t> dense_;                     // item -> position + 1, for big lists
  std::unordered_map<int32_t, int32_t> sparse_;    // for small lists
};

class Database;

// A write token of one database; the database allows writes while it lives.
class OneUseImpl : public plat::ComObject<IJ8OneUse> {
 public:
  explicit OneUseImpl(Database* db);
  ~OneUseImpl() override;
  Database* Db() const { return db_.Get(); }

 private:
  plat::ComPtr<Database> db_;
};

class ItemResultImpl : public plat::ComObject<IJ8ItemResult> {
 public:
  ItemResultImpl(Database* db, HitSet hits);
  ~ItemResultImpl() override;
  HRESULT UID(uint32_t* uid) override;
  HRESULT OpAnd(IJ8ItemResult* other, IJ8ItemResult** out) override;
  HRESULT OpOr(IJ8ItemResult* other, IJ8ItemResult** out) override;
  HRESULT OpNot(IJ8ItemResult** out) override;
  HRESULT GetItemList(const std::vector<int32_t>& fields, const std::vector<int32_t>& backward,
                      IJ8ItemList** out) override;
  const HitSet& Set() const { return hits_; }

 private:
  plat::ComPtr<Database> db_;
  const HitSet hits_;
  uint32_t uid_;
};

}  // namespace j8::engine
