#pragma once
// A set of item numbers in the form that suits its size: a sorted list while
// it is small (costs follow the hits, not the database), a bit set once it is
// large (word-parallel operations). Operations pick the cheaper path.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/bits.h"

namespace j8::engine {

class HitSet {
 public:
  HitSet() = default;
  explicit HitSet(Bits b) : dense_(true), bits_(std::move(b)) {}
  // `sorted`: ascending, without duplicates.
  explicit HitSet(std::vector<uint32_t> sorted) : list_(std::move(sorted)) {}

  bool IsDense() const { return dense_; }
  uint32_t Count() const { return dense_ ? bits_.Count() : static_cast<uint32_t>(list_.size()); }
  bool Get(uint32_t i) const {
    return dense_ ? bits_.Get(i) : std::binary_search(list_.begin(), list_.end(), i);
  }
  template <class F>
  void ForEach(F f) const {
    if (dense_) {
      bits_.ForEach(f);
    } else {
      for (uint32_t i : list_) f(i);
    }
  }
  const Bits& DenseBits() const { return bits_; }

  // this := this AND o.
  void And(const HitSet& o) {
    if (!dense_) {
      if (o.dense_) {
        std::erase_if(list_, [&](uint32_t i) { return !o.bits_.Get(i); });
      } else {
        std::vector<uint32_t> r;
        std::set_intersection(list_.begin(), list_.end(), o.list_.begin(), o.list_.end(), std::back_inserter(r));
        list_.swap(r);
      }
    } else if (o.dense_) {
      bits_.And(o.bits_);
    } else {
      std::vector<uint32_t> r;
      for (uint32_t i : o.list_)
        if (bits_.Get(i)) r.push_back(i);
      *this = HitSet(std::move(r));
    }
  }
  // this := this AND b (without a copy of b).
  void And(const Bits& b) {
    if (dense_)
      bits_.And(b);
    else
      std::erase_if(list_, [&](uint32_t i) { return !b.Get(i); });
  }
  // this := this AND NOT o.
  void AndNot(const HitSet& o) {
    if (!dense_) {
      std::erase_if(list_, [&](uint32_t i) { return o.Get(i); });
    } else if (o.dense_) {
      bits_.AndNot(o.bits_);
    } else {
      for (uint32_t i : o.list_) bits_.Clear(i);
    }
  }
  // this := this OR o; `universe` is the item-number limit.
  void Or(const HitSet& o, uint32_t universe) {
    if (!dense_ && !o.dense_ && (list_.size() + o.list_.size()) * 16 < universe) {
      std::vector<uint32_t> r;
      std::set_union(list_.begin(), list_.end(), o.list_.begin(), o.list_.end(), std::back_inserter(r));
      list_.swap(r);
      return;
    }
    MakeDense(universe);
    if (o.dense_) {
      bits_.Or(o.bits_);
    } else {
      for (uint32_t i : o.list_) bits_.Set(i);
    }
  }
  void MakeDense(uint32_t universe) {
    if (dense_) return;
    Bits b(universe);
    for (uint32_t i : list_) b.Set(i);
    *this = HitSet(std::move(b));
  }
  // Equal for equal contents, whatever the form: a hash of the non-zero
  // 64-bit words of the set's bit form, with their positions.
  uint32_t Hash(uint32_t seed) const {
    uint64_t h = 1469598103934665603ull ^ seed;
    auto mix = [&h](uint64_t index, uint64_t word) {
      h ^= index;
      h *= 1099511628211ull;
      h ^= word;
      h *= 1099511628211ull;
      h ^= h >> 29;
    };
    if (dense_) {
      const auto& w = bits_.Words();
      for (size_t i = 0; i < w.size(); ++i)
        if (w[i]) mix(i, w[i]);
    } else {
      for (size_t k = 0; k < list_.size();) {
        uint64_t index = list_[k] >> 6, word = 0;
        for (; k < list_.size() && (list_[k] >> 6) == index; ++k) word |= uint64_t{1} << (list_[k] & 63);
        mix(index, word);
      }
    }
    uint32_t r = static_cast<uint32_t>(h ^ (h >> 32));
    return r == 0 ? 1 : r;
  }

 private:
  bool dense_ = false;
  Bits bits_;
  std::vector<uint32_t> list_;
};

}  // namespace j8::engine
