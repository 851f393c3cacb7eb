#pragma once
// The ascending item numbers of one dictionary key, compressed: the gaps
// between neighbours as varints in one byte run (short runs inline, longer
// ones on the heap grown by an eighth at a time), with a skip point every
// kBlock numbers so that a look-up decodes one block only. Appending a
// larger number is the common, cheap case; an insert elsewhere rebuilds.
// A list that holds most numbers below its last (a word of every path) is
// kept as a bit set instead, once that takes less room: it is read a word of
// 64 numbers at a time.
//
// Not thread-safe; copying is not needed and not allowed.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace j8::engine {

class PostingList {
 public:
  static constexpr uint32_t kBlock = 64;

  PostingList() = default;
  PostingList(const PostingList&) = delete;
  PostingList& operator=(const PostingList&) = delete;
  PostingList(PostingList&& o) noexcept { MoveFrom(o); }
  PostingList& operator=(PostingList&& o) noexcept {
    if (this != &o) {
      Free();
      MoveFrom(o);
    }
    return *this;
  }
  ~PostingList() { Free(); }

  uint32_t Count() const { return count_; }
  // Whether the list is a bit set (DenseWords: its words, bit i for number i).
  bool IsDense() const { return dense_; }
  const uint64_t* DenseWords(size_t* words) const {
    *words = size_ / 8;
    return reinterpret_cast<const uint64_t*>(heap_);
  }
  bool Empty() const { return count_ == 0; }
  uint32_t Last() const { return last_; }
  // Adds `item`; answers its index, or -1 when it was there already.
  int64_t Add(uint32_t item);
  // Appends numbers given in this list's own form, as varint gaps with the
  // first number whole (the store's rows hold them so): ascending, the first
  // above Last(), all below `limit`. Answers false, the list unchanged, when
  // they are not so or a number is cut short.
  bool AppendEncoded(std::string_view run, uint32_t limit);
  bool Contains(uint32_t item) const;
  // Keeps the numbers for which `drop` is false.
  template <class P>
  void EraseIf(P drop) {
    std::vector<uint32_t> kept;
    kept.reserve(count_);
    ForEach([&](uint32_t i) {
      if (!drop(i)) kept.push_back(i);
    });
    Assign(kept);
  }
  // Calls f(item) ascending, for every number from index `from` on.
  template <class F>
  void ForEach(F f, uint32_t from = 0) const {
    if (from >= count_) return;
    if (dense_) {
      const uint64_t* w = reinterpret_cast<const uint64_t*>(heap_);
      uint32_t index = 0;
      for (size_t i = 0; i < size_ / 8; ++i) {
        uint64_t x = w[i];
        const uint32_t n = static_cast<uint32_t>(std::popcount(x));
        if (index + n <= from) {
          index += n;
          continue;
        }
        for (; x; x &= x - 1, ++index)
          if (index >= from) f(static_cast<uint32_t>(i * 64 + static_cast<size_t>(std::countr_zero(x))));
      }
      return;
    }
    const uint8_t* p = Data();
    uint32_t index = 0, v = 0;
    size_t pos = 0;
    if (from >= kBlock) {
      const Skip& s = skips_[from / kBlock - 1];
      index = (from / kBlock) * kBlock;
      v = s.prev;
      pos = s.offset;
    }
    for (; index < count_; ++index) {
      v += ReadGap(p, &pos);
      if (index >= from) f(v);
    }
  }
  // Calls f(item) ascending, for every number in [lo, hi): a gap list is
  // read from the block before lo.
  template <class F>
  void ForEachIn(uint32_t lo, uint32_t hi, F f) const {
    if (count_ == 0 || lo > last_ || lo >= hi) return;
    if (dense_) {
      ForEach([&](uint32_t item) {
        if (item >= lo && item < hi) f(item);
      });
      return;
    }
    // The first block whose numbers may reach lo: after the last skip point
    // whose number before is below lo.
    const size_t k = static_cast<size_t>(
        std::lower_bound(skips_.begin(), skips_.end(), lo, [](const Skip& s, uint32_t x) { return s.prev < x; }) -
        skips_.begin());
    uint32_t index = k ? static_cast<uint32_t>(k * kBlock) : 0, v = k ? skips_[k - 1].prev : 0;
    size_t pos = k ? skips_[k - 1].offset : 0;
    const uint8_t* p = Data();
    for (; index < count_; ++index) {
      v += ReadGap(p, &pos);
      if (v >= hi) return;
      if (v >= lo) f(v);
    }
  }
  // Bytes of the gaps with their spare room and skip points (inline gaps
  // counted too).
  size_t Bytes() const { return (cap_ > kInline ? cap_ : size_) + skips_.capacity() * sizeof(Skip); }
  // Bytes of the gaps alone.
  size_t GapBytes() const { return size_; }
  // Gives back spare capacity.
  void ShrinkToFit();

 private:
  struct Skip {
    uint32_t prev;    // the number before the block
    uint32_t offset;  // byte offset of the block's first gap
  };
  static constexpr uint32_t kInline = 12;

  static uint32_t ReadGap(const uint8_t* p, size_t* pos) {
    uint32_t v = 0;
    for (int shift = 0;; shift += 7) {
      uint8_t b = p[(*pos)++];
      v |= uint32_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) return v;
    }
  }
  const uint8_t* Data() const { return cap_ > kInline ? heap_ : inline_; }
  uint8_t* Data() { return cap_ > kInline ? heap_ : inline_; }
  void Append(uint32_t item);
  // The bit set form, once it takes no more room than the gaps; back to
  // gaps when a number far past the last would make it much larger.
  void MaybeDense();
  void ToDense();
  void ToGaps();
  // Dense: room for the words up to number `item`, the new ones clear.
  void GrowWords(uint32_t item);
  // Writes one gap at the end (the room is there).
  void PutGap(uint32_t gap);
  void Assign(const std::vector<uint32_t>& items);
  void FillGaps(const std::vector<uint32_t>& items, uint32_t bytes);
  void Reserve(uint32_t bytes, bool exact = false);
  void Free() {
    if (cap_ > kInline) std::free(heap_);
    cap_ = kInline;
    size_ = count_ = last_ = 0;
    dense_ = false;
  }
  void MoveFrom(PostingList& o) {
    size_ = o.size_;
    cap_ = o.cap_;
    count_ = o.count_;
    last_ = o.last_;
    dense_ = o.dense_;
    std::memcpy(inline_, o.inline_, kInline);
    skips_ = std::move(o.skips_);
    o.cap_ = kInline;
    o.size_ = o.count_ = o.last_ = 0;
    o.dense_ = false;
  }

  uint32_t size_ = 0;       // bytes used (dense: of whole words)
  uint32_t cap_ = kInline;  // bytes held (inline while kInline)
  union {
    uint8_t inline_[kInline] = {};
    uint8_t* heap_;
  };
  uint32_t count_ = 0;
  uint32_t last_ = 0;
  bool dense_ = false;       // heap_ holds words of bits, not gaps
  std::vector<Skip> skips_;  // skips_[k]: the start of block k + 1
};

}  // namespace j8::engine
