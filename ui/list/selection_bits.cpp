/*
 * Keeps a growable set of item numbers in 64-bit words, with the capacity counted in bits and the
 * number of set bits adjusted on each change. Set grows the words through EnsureCapacity; First
 * and Next both search them through FindFrom.
 */
#include "ui/list/selection_bits.h"

#include <algorithm>
#include <bit>

namespace j8 {

bool TSelectionBits::EnsureCapacity(int32_t item) {
  if (item < 0 || item >= kMaxSelectableItem) return false;
  // Item 100 takes an empty set from 32 through 64 to 128 bits, which is two words.
  int64_t cap = capacity_ == 0 ? 32 : capacity_;
  while (item >= cap) cap = cap > 1048575 ? cap * 6 / 5 : cap * 2;
  capacity_ = static_cast<int32_t>(std::min<int64_t>(cap, INT32_MAX));
  words_.resize((static_cast<size_t>(capacity_) + 63) / 64, 0);
  return true;
}

bool TSelectionBits::Get(int32_t item) const {
  if (item < 0 || item >= capacity_) return false;
  return (words_[static_cast<size_t>(item) >> 6] >> (item & 63)) & 1u;
}

bool TSelectionBits::Set(int32_t item, bool value) {
  if (item < 0) return false;
  if (item >= capacity_) {
    if (!value) return false;
    if (!EnsureCapacity(item)) return false;
  }
  uint64_t& w = words_[static_cast<size_t>(item) >> 6];
  uint64_t mask = uint64_t{1} << (item & 63);
  // Leaving early when the bit already has this value keeps the flip and the count below right.
  if (((w & mask) != 0) == value) return false;
  w ^= mask;
  count_ += value ? 1 : -1;
  return true;
}

int32_t TSelectionBits::FindFrom(int64_t from) const {
  if (count_ == 0 || from >= capacity_) return -1;
  size_t wi = static_cast<size_t>(from) >> 6;
  // Drops the bits below `from`: 70 starts in word 1 without its lowest six bits.
  uint64_t w = words_[wi] & (~uint64_t{0} << (from & 63));
  while (true) {
    if (w != 0) {
      int64_t bit = static_cast<int64_t>(wi) * 64 + std::countr_zero(w);
      return bit < capacity_ ? static_cast<int32_t>(bit) : -1;
    }
    if (++wi >= words_.size()) return -1;
    w = words_[wi];
  }
}

int32_t TSelectionBits::First() const {
  return FindFrom(0);
}

int32_t TSelectionBits::Next(int32_t item) const {
  if (item < 0) return -1;
  return FindFrom(static_cast<int64_t>(item) + 1);
}

void TSelectionBits::ClearAll() {
  std::fill(words_.begin(), words_.end(), 0);
  count_ = 0;
}

}  // namespace j8
