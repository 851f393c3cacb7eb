#pragma once
// Sort specifications: how a result list is ordered, as an ordered list of
// keys (a field number and a direction), the first key deciding first.
// Plain values owned by one thread at a time.
#include <memory>
#include <vector>

#include "base/exception.h"

namespace j8 {

// One key: a field (or column) number of the database's schema and whether
// the order is descending.
class TFieldSortInfo {
 public:
  TFieldSortInfo(int field, bool backward) : Field(field), Backward(backward) {}
  static std::unique_ptr<TFieldSortInfo> CreateCopy(const TFieldSortInfo& source) {
    return std::make_unique<TFieldSortInfo>(source.Field, source.Backward);
  }

  // Same field and direction.
  bool SameAs(const TFieldSortInfo& other) const {
    return Field == other.Field && Backward == other.Backward;
  }
  void ToggleBackward() { Backward = !Backward; }

  int Field;
  bool Backward;
};

// The keys in priority order (slot 0 is the primary key). A sort specification owns its
// keys. Slots made by the counting constructor stay empty (null) until
// `SetItem` fills them.
class TSortSpec {
 public:
  explicit TSortSpec(int count = 0);
  TSortSpec(TSortSpec&&) = default;
  TSortSpec& operator=(TSortSpec&&) = default;

  // A deep copy: one new key per key of source, in the same order. Every
  // slot of source must hold a key.
  static TSortSpec CreateCopy(const TSortSpec& source);

  int GetCount() const { return static_cast<int>(items_.size()); }
  // The key in slot index (null for an empty slot). Throws ERangeError for an
  // index outside 0 .. count - 1.
  TFieldSortInfo* GetItem(int index) const;
  // Puts info into the empty slot index, taking ownership. Throws ERangeError
  // for an index out of range; asserts that the slot is empty.
  void SetItem(int index, std::unique_ptr<TFieldSortInfo> info);

  // Same count, and pairwise the same keys in the same order.
  bool SameAs(const TSortSpec& other) const;
  // Appends a key as the last (least significant) one.
  void AddField(int field, bool backward);
  // Frees every key; the count becomes 0.
  void Clear() { items_.clear(); }
  // The first key of that field, or null; its slot, or -1.
  TFieldSortInfo* FindField(int field) const;
  int IndexOfField(int field) const;

 private:
  void CheckIndex(int index) const;

  std::vector<std::unique_ptr<TFieldSortInfo>> items_;
};

}  // namespace j8
