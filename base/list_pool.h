#pragma once
// TSFListGroup: a pool of slots handed out in ranges at its end, growing
// geometrically; TSFList: a growable list that lives in a range of its pool.
// A list that owns the end of its pool grows in place; any other list moves
// to the pool's end when it must grow (its old range is reclaimed only by
// Reset). No locks: each pool and its lists belong to one thread.
#include <cstdint>
#include <memory>
#include <vector>

#include "base/exception.h"

namespace j8 {

// A bad index or count given to a list.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// One slot: wide enough for an address, so that lists can hold pointers.
using TSFSlot = uintptr_t;

class TSFList;

class TSFListGroup {
 public:
  // `initial_capacity` slots are allocated at the first Reserve (0 or less
  // gives 1000).
  explicit TSFListGroup(int32_t initial_capacity = 1000);

  // The first of `count` new slots at the pool's end. Throws EListError
  // "SFListGroup count out of bounds (%d)" for count < 1.
  int32_t Reserve(int32_t count);
  // A new, empty list in this pool.
  std::unique_ptr<TSFList> NewList();
  // Hands every slot back (the storage stays). Every list of the pool must
  // be emptied or freed first.
  void Reset() { used_ = 0; }

  int32_t GetCapacity() const { return capacity_; }
  int32_t GetUseCount() const { return used_; }

 private:
  friend class TSFList;
  std::vector<TSFSlot> slots_;
  int32_t capacity_;
  int32_t used_ = 0;
  bool allocated_ = false;
};

class TSFList {
 public:
  explicit TSFList(TSFListGroup& group);

  int32_t GetCount() const { return count_; }
  int32_t GetCapacity() const { return last_ - first_ + 1; }

  // Index checks throw EListError "SFList index out of bounds (%d)".
  TSFSlot Get(int32_t index) const;
  void Put(int32_t index, TSFSlot value);
  // 0 <= index <= count; later items move up by one.
  void Insert(int32_t index, TSFSlot value);
  // 0 <= index < count; later items move down by one.
  void Delete(int32_t index);
  // Throws "SFList capacity out of bounds (%d)" below the count.
  void SetCapacity(int32_t value);
  // Throws "SFList count out of bounds (%d)" when negative; new items are 0.
  void SetCount(int32_t value);

 private:
  void Grow(int32_t extra);
  TSFSlot* Items() { return group_.slots_.data() + first_; }
  const TSFSlot* Items() const { return group_.slots_.data() + first_; }

  TSFListGroup& group_;
  int32_t first_;
  int32_t last_;
  int32_t count_ = 0;
};

}  // namespace j8
