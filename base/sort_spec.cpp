/*
 * Keeps sort keys in a vector of owning pointers. A slot may be null between the counting
 * constructor and SetItem, so comparison and search cope with empty slots, while CreateCopy
 * asserts that there are none. Pointers from GetItem and FindField stay owned by the list: they
 * survive AddField, which at most moves the owning pointers, but not Clear.
 */
#include "base/sort_spec.h"

#include <string>

#include "base/assert.h"

namespace j8 {

TSortSpec::TSortSpec(int count) {
  // Asserted before the cast, which would turn a negative count into a huge size.
  J8_ASSERT(count >= 0);
  items_.resize(static_cast<size_t>(count));
}

TSortSpec TSortSpec::CreateCopy(const TSortSpec& source) {
  TSortSpec copy;
  copy.items_.reserve(source.items_.size());
  for (const auto& item : source.items_) {
    J8_ASSERT(item != nullptr);
    copy.items_.push_back(TFieldSortInfo::CreateCopy(*item));
  }
  return copy;
}

void TSortSpec::CheckIndex(int index) const {
  if (index < 0 || index >= GetCount())
    throw ERangeError("Sort key index out of range: " + std::to_string(index));
}

TFieldSortInfo* TSortSpec::GetItem(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].get();
}

void TSortSpec::SetItem(int index, std::unique_ptr<TFieldSortInfo> info) {
  CheckIndex(index);
  auto& slot = items_[static_cast<size_t>(index)];
  // Callers fill empty slots only; replacing a key another holder may still
  // point at would leave that pointer dangling.
  J8_ASSERT(slot == nullptr);
  slot = std::move(info);
}

bool TSortSpec::SameAs(const TSortSpec& other) const {
  if (items_.size() != other.items_.size()) return false;
  for (size_t i = 0; i < items_.size(); ++i) {
    const TFieldSortInfo* a = items_[i].get();
    const TFieldSortInfo* b = other.items_[i].get();
    // Two empty slots match, an empty one and a key do not. With at least one side null, a != b
    // means that the other holds a key.
    if (a == nullptr || b == nullptr) {
      if (a != b) return false;
    } else if (!a->SameAs(*b)) {
      return false;
    }
  }
  return true;
}

void TSortSpec::AddField(int field, bool backward) {
  items_.push_back(std::make_unique<TFieldSortInfo>(field, backward));
}

TFieldSortInfo* TSortSpec::FindField(int field) const {
  const int i = IndexOfField(field);
  return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

int TSortSpec::IndexOfField(int field) const {
  // The null test comes first, so empty slots are passed over before Field is read.
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i] && items_[i]->Field == field) return static_cast<int>(i);
  return -1;
}

}  // namespace j8
