#pragma once
// The result list's selection: a bit set indexed by item number, so a test
// of membership costs the same whatever the list's order or length. Bits at
// or beyond the capacity read as clear; setting one grows the capacity by
// the list pane's rule (32 bits to start, doubling up to 1,048,575 bits,
// then by a fifth), never beyond kMaxSelectableItem.
//
// Thread: the user-interface thread (owned by one list pane).
#include <cstdint>
#include <vector>

namespace j8 {

class TSelectionBits {
 public:
  // Item numbers from this one up are refused (SetBit answers false): one
  // bit per item number, so a corrupt or hostile item number cannot make the
  // set allocate without bound.
  static constexpr int32_t kMaxSelectableItem = 1 << 30;

  int32_t Capacity() const { return capacity_; }
  // Grows the capacity until it covers `item`: 0 becomes 32; then while the
  // item is at or beyond it, x 6 div 5 above 1,048,575 bits, else x 2.
  // False (nothing grown) for a negative item or one at the limit.
  bool EnsureCapacity(int32_t item);
  // False for a negative item or one beyond the capacity.
  bool Get(int32_t item) const;
  // Sets or clears one bit, growing the capacity to cover it; answers
  // whether the bit changed. Negative or over-limit items change nothing.
  bool Set(int32_t item, bool value);
  // Number of set bits (kept, not counted).
  int32_t Count() const { return count_; }
  // Lowest set item number, -1 when none.
  int32_t First() const;
  // Next higher set item number after `item`, -1 when none or item < 0.
  int32_t Next(int32_t item) const;
  // Clears every bit within the capacity (the capacity stays).
  void ClearAll();

 private:
  int32_t FindFrom(int64_t from) const;

  std::vector<uint64_t> words_;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
};

}  // namespace j8
