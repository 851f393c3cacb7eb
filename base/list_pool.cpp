/*
 * Hands out ranges of slots from one shared vector and runs growable lists inside them. A list
 * stores slot numbers instead of addresses, because a Reserve for any list can reallocate the
 * vector. Insert, SetCapacity and SetCount get their room from Grow, which extends the range in
 * place or moves the list to the pool's end.
 */
#include "base/list_pool.h"

#include <cstring>
#include <limits>
#include <string>

namespace j8 {
namespace {

[[noreturn]] void ListError(const char* what, int64_t value) {
  throw EListError(std::string(what) + " out of bounds (" + std::to_string(value) + ")");
}

}  // namespace

TSFListGroup::TSFListGroup(int32_t initial_capacity)
    : capacity_(initial_capacity > 0 ? initial_capacity : 1000) {}

int32_t TSFListGroup::Reserve(int32_t count) {
  if (count < 1) ListError("SFListGroup count", count);
  if (!allocated_) {
    slots_.assign(static_cast<size_t>(capacity_), 0);
    allocated_ = true;
    used_ = 0;
  }
  // Computed in 64 bits so that growth cannot overflow before the limit check. From 10 slots, a
  // request for 100 goes 20, 40, 80, 160.
  int64_t capacity = capacity_;
  while (capacity - used_ < count) capacity = capacity < 51200 ? capacity * 2 : capacity + capacity * 3 / 10;
  // Thrown before capacity_ and used_ change, so the existing ranges stay valid.
  if (capacity > std::numeric_limits<int32_t>::max()) ListError("SFListGroup count", count);
  if (capacity != capacity_) {
    capacity_ = static_cast<int32_t>(capacity);
    slots_.resize(static_cast<size_t>(capacity_), 0);
  }
  int32_t first = used_;
  used_ += count;
  return first;
}

std::unique_ptr<TSFList> TSFListGroup::NewList() {
  return std::make_unique<TSFList>(*this);
}

// last_ lies one before first_, which makes the capacity 0. No slot is reserved, so several empty
// lists may share a start; the first to grow takes it and the others move.
TSFList::TSFList(TSFListGroup& group) : group_(group), first_(group.used_), last_(group.used_ - 1) {}

void TSFList::Grow(int32_t extra) {
  if (extra <= 0) return;
  // The range ends where the free slots begin, so the new ones join it directly.
  if (last_ + 1 == group_.used_) {
    group_.Reserve(extra);
    last_ += extra;
    return;
  }
  int32_t capacity = GetCapacity();
  int32_t first = group_.Reserve(capacity + extra);
  // Both addresses are taken after Reserve, which may have reallocated the slots.
  if (count_ > 0)
    std::memmove(group_.slots_.data() + first, group_.slots_.data() + first_,
                 static_cast<size_t>(count_) * sizeof(TSFSlot));
  first_ = first;
  last_ = first + capacity + extra - 1;
}

TSFSlot TSFList::Get(int32_t index) const {
  if (index < 0 || index >= count_) ListError("SFList index", index);
  return Items()[index];
}

void TSFList::Put(int32_t index, TSFSlot value) {
  if (index < 0 || index >= count_) ListError("SFList index", index);
  Items()[index] = value;
}

void TSFList::Insert(int32_t index, TSFSlot value) {
  if (index < 0 || index > count_) ListError("SFList index", index);
  if (count_ == GetCapacity()) Grow(1);
  // Fetched only after Grow, which can change both first_ and the vector's storage.
  TSFSlot* items = Items();
  std::memmove(items + index + 1, items + index, static_cast<size_t>(count_ - index) * sizeof(TSFSlot));
  items[index] = value;
  ++count_;
}

void TSFList::Delete(int32_t index) {
  if (index < 0 || index >= count_) ListError("SFList index", index);
  TSFSlot* items = Items();
  std::memmove(items + index, items + index + 1, static_cast<size_t>(count_ - index - 1) * sizeof(TSFSlot));
  --count_;
}

void TSFList::SetCapacity(int32_t value) {
  if (value < count_) ListError("SFList capacity", value);
  if (value > GetCapacity()) Grow(value - GetCapacity());
}

void TSFList::SetCount(int32_t value) {
  if (value < 0) ListError("SFList count", value);
  if (value > GetCapacity()) Grow(value - GetCapacity());
  // The slots may still hold values from earlier use, so they are cleared before they count as
  // items.
  if (value > count_) std::memset(Items() + count_, 0, static_cast<size_t>(value - count_) * sizeof(TSFSlot));
  count_ = value;
}

}  // namespace j8
