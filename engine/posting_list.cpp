#include "engine/posting_list.h"

#include <algorithm>
#include <bit>
#include <new>

namespace j8::engine {

namespace {

// Lists shorter than this stay gaps.
constexpr uint32_t kDenseMin = 1024;

uint32_t GapSize(uint32_t v) {
  uint32_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

uint32_t BytesAsGaps(const std::vector<uint32_t>& items) {
  uint32_t bytes = 0, prev = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    bytes += GapSize(i == 0 ? items[i] : items[i] - prev);
    prev = items[i];
  }
  return bytes;
}

}  // namespace

void PostingList::Reserve(uint32_t bytes, bool exact) {
  if (bytes <= cap_) return;
  // Growing by an eighth keeps the spare room small; large runs are
  // reallocated by remapping, not copying.
  const uint32_t want = exact ? bytes : std::max(bytes, cap_ + cap_ / 8 + 16);
  uint8_t* heap;
  if (cap_ <= kInline) {
    heap = static_cast<uint8_t*>(std::malloc(want));
    if (!heap) throw std::bad_alloc();
    std::memcpy(heap, inline_, size_);
  } else {
    heap = static_cast<uint8_t*>(std::realloc(heap_, want));
    if (!heap) throw std::bad_alloc();
  }
  heap_ = heap;
  cap_ = want;
}

void PostingList::PutGap(uint32_t gap) {
  uint8_t* p = Data();
  while (gap >= 0x80) {
    p[size_++] = static_cast<uint8_t>((gap & 0x7F) | 0x80);
    gap >>= 7;
  }
  p[size_++] = static_cast<uint8_t>(gap);
}

void PostingList::GrowWords(uint32_t item) {
  const uint32_t need = (item / 64 + 1) * 8;
  if (need <= size_) return;
  // Fewer than one number in 32 present: gaps take far less room.
  if (need > 4 * (uint64_t{count_} + 16)) {
    ToGaps();
    return;
  }
  if (need > cap_) {
    const uint32_t want = std::max(need, cap_ + cap_ / 8);
    auto* heap = static_cast<uint8_t*>(std::realloc(heap_, want));
    if (!heap) throw std::bad_alloc();
    heap_ = heap;
    cap_ = want;
  }
  std::memset(heap_ + size_, 0, need - size_);
  size_ = need;
}

void PostingList::MaybeDense() {
  if (!dense_ && count_ >= kDenseMin && size_ >= (last_ / 64 + 1) * 8) ToDense();
}

void PostingList::ToDense() {
  const uint32_t bytes = (last_ / 64 + 1) * 8;
  auto* words = static_cast<uint64_t*>(std::calloc(bytes / 8, 8));
  if (!words) throw std::bad_alloc();
  ForEach([words](uint32_t item) { words[item / 64] |= uint64_t{1} << (item % 64); });
  const uint32_t count = count_, last = last_;
  Free();
  std::vector<Skip>().swap(skips_);
  heap_ = reinterpret_cast<uint8_t*>(words);
  cap_ = size_ = bytes;
  count_ = count;
  last_ = last;
  dense_ = true;
}

void PostingList::ToGaps() {
  std::vector<uint32_t> items;
  items.reserve(count_);
  ForEach([&items](uint32_t item) { items.push_back(item); });
  FillGaps(items, BytesAsGaps(items));
}

// Writes the gaps straight, never turning dense part way: a caller that
// asked for gaps (a number far past a bit set's end) must get them.
void PostingList::FillGaps(const std::vector<uint32_t>& items, uint32_t bytes) {
  Free();
  skips_.clear();
  Reserve(bytes, true);
  skips_.reserve(items.empty() ? 0 : (items.size() - 1) / kBlock);
  for (uint32_t item : items) {
    if (count_ > 0 && count_ % kBlock == 0) skips_.push_back({last_, size_});
    PutGap(count_ == 0 ? item : item - last_);
    ++count_;
    last_ = item;
  }
}

void PostingList::Append(uint32_t item) {
  if (dense_) {
    GrowWords(item);
    if (dense_) {
      reinterpret_cast<uint64_t*>(heap_)[item / 64] |= uint64_t{1} << (item % 64);
      ++count_;
      last_ = item;
      return;
    }
  }
  const uint32_t gap = count_ == 0 ? item : item - last_;
  if (count_ > 0 && count_ % kBlock == 0) skips_.push_back({last_, size_});
  Reserve(size_ + GapSize(gap));
  PutGap(gap);
  ++count_;
  last_ = item;
  if (count_ % 64 == 0) MaybeDense();
}

void PostingList::Assign(const std::vector<uint32_t>& items) {
  Free();
  skips_.clear();
  const uint32_t bytes = BytesAsGaps(items);
  if (items.size() >= kDenseMin && bytes >= (items.back() / 64 + 1) * 8) {
    const uint32_t wordBytes = (items.back() / 64 + 1) * 8;
    auto* words = static_cast<uint64_t*>(std::calloc(wordBytes / 8, 8));
    if (!words) throw std::bad_alloc();
    for (uint32_t item : items) words[item / 64] |= uint64_t{1} << (item % 64);
    heap_ = reinterpret_cast<uint8_t*>(words);
    cap_ = size_ = wordBytes;
    count_ = static_cast<uint32_t>(items.size());
    last_ = items.back();
    dense_ = true;
    std::vector<Skip>().swap(skips_);
    return;
  }
  FillGaps(items, bytes);
}

bool PostingList::AppendEncoded(std::string_view run, uint32_t limit) {
  if (dense_) {
    // Read whole and checked first, then set.
    std::vector<uint32_t> items;
    uint64_t v = 0;
    for (size_t pos = 0; pos < run.size();) {
      uint64_t x = 0;
      for (int shift = 0;; shift += 7) {
        if (pos >= run.size() || shift > 28) return false;
        const uint8_t b = static_cast<uint8_t>(run[pos++]);
        x |= uint64_t{b & 0x7Fu} << shift;
        if (!(b & 0x80)) break;
      }
      v = items.empty() ? x : v + x;
      if (v >= limit || (items.empty() ? count_ > 0 && v <= last_ : v <= items.back())) return false;
      items.push_back(static_cast<uint32_t>(v));
    }
    if (items.empty()) return true;
    GrowWords(items.back());
    if (!dense_) {
      for (uint32_t item : items) Append(item);
      return true;
    }
    auto* w = reinterpret_cast<uint64_t*>(heap_);
    for (uint32_t item : items) w[item / 64] |= uint64_t{1} << (item % 64);
    count_ += static_cast<uint32_t>(items.size());
    last_ = items.back();
    return true;
  }
  const uint32_t size0 = size_, count0 = count_, last0 = last_;
  const size_t skips0 = skips_.size();
  // The gaps are copied as they are; only the first number, whole in the
  // run, becomes a gap here, and no longer. A first run is sized to fit.
  Reserve(size_ + static_cast<uint32_t>(run.size()), count_ == 0);
  const auto* in = reinterpret_cast<const uint8_t*>(run.data());
  uint8_t* out = Data();
  for (size_t pos = 0; pos < run.size();) {
    const uint32_t at = size_;
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      if (pos >= run.size() || shift > 28) goto undo;
      const uint8_t b = in[pos++];
      out[size_++] = b;
      v |= uint64_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) break;
    }
    const bool whole = at == size0;
    const uint64_t item = whole ? v : uint64_t{last_} + v;
    if (item >= limit || (count_ > 0 && item <= last_)) goto undo;
    if (count_ > 0 && count_ % kBlock == 0) skips_.push_back({last_, at});
    if (whole && count_ > 0) {
      size_ = at;
      PutGap(static_cast<uint32_t>(item) - last_);
    }
    ++count_;
    last_ = static_cast<uint32_t>(item);
  }
  MaybeDense();
  return true;
undo:
  size_ = size0;
  count_ = count0;
  last_ = last0;
  skips_.resize(skips0);
  return false;
}

int64_t PostingList::Add(uint32_t item) {
  if (count_ == 0 || item > last_) {
    Append(item);
    return count_ - 1;
  }
  if (item == last_) return -1;
  if (dense_) {
    if (Contains(item)) return -1;
    // The item's index counts the numbers before it: from the nearer end,
    // so that a number a little below the last (texts of several items
    // arriving together) reads a few words, not the whole set.
    auto* w = reinterpret_cast<uint64_t*>(heap_);
    const uint32_t word = item / 64, words = size_ / 8;
    const uint64_t below = (uint64_t{1} << (item % 64)) - 1;
    int64_t index;
    if (word >= words / 2) {
      int64_t above = std::popcount(w[word] & ~below);
      for (uint32_t i = word + 1; i < words; ++i) above += std::popcount(w[i]);
      index = int64_t{count_} - above;
    } else {
      index = std::popcount(w[word] & below);
      for (uint32_t i = 0; i < word; ++i) index += std::popcount(w[i]);
    }
    w[word] |= uint64_t{1} << (item % 64);
    ++count_;
    return index;
  }
  // Only the numbers from the block that takes `item` on are written again:
  // a number a little below the last (texts of several items arriving
  // together) costs a block, not the whole list.
  const size_t block = static_cast<size_t>(
      std::lower_bound(skips_.begin(), skips_.end(), item, [](const Skip& s, uint32_t x) { return s.prev < x; }) -
      skips_.begin());
  const uint32_t first = static_cast<uint32_t>(block * kBlock);
  const uint32_t start = block ? skips_[block - 1].offset : 0;
  uint32_t v = block ? skips_[block - 1].prev : 0;
  size_t pos = start;
  // The numbers from the block on, read into a buffer kept between calls,
  // with `item` in its place; a number already there changes nothing.
  static thread_local std::vector<uint32_t> tail;
  tail.clear();
  const uint8_t* p = Data();
  uint32_t index = first;
  for (; index < count_; ++index) {
    v += ReadGap(p, &pos);
    if (v >= item) break;
    tail.push_back(v);
  }
  if (index < count_ && v == item) return -1;
  const int64_t at = index;
  tail.push_back(item);
  if (index < count_) {
    tail.push_back(v);
    for (++index; index < count_; ++index) tail.push_back(v += ReadGap(p, &pos));
  }
  // Written again from the block's start: its gaps and skip points.
  const uint32_t prev = block ? skips_[block - 1].prev : 0;
  skips_.resize(block ? block - 1 : 0);
  size_ = start;
  last_ = prev;
  count_ = first;
  // Splitting one gap in two adds at most a number's bytes.
  Reserve(static_cast<uint32_t>(pos) + 5);
  for (uint32_t x : tail) {
    if (count_ > 0 && count_ % kBlock == 0) skips_.push_back({last_, size_});
    PutGap(count_ == 0 ? x : x - last_);
    ++count_;
    last_ = x;
  }
  // A long tail (a number far below the last of a long list) gives its
  // room back.
  if (tail.capacity() > 65536) std::vector<uint32_t>().swap(tail);
  MaybeDense();
  return at;
}

bool PostingList::Contains(uint32_t item) const {
  if (count_ == 0 || item > last_) return false;
  if (dense_) return (reinterpret_cast<const uint64_t*>(heap_)[item / 64] >> (item % 64)) & 1;
  // The block holding `item`: past every skip whose number before is smaller.
  const size_t block = static_cast<size_t>(
      std::lower_bound(skips_.begin(), skips_.end(), item, [](const Skip& s, uint32_t x) { return s.prev < x; }) -
      skips_.begin());
  const uint8_t* p = Data();
  uint32_t v = block ? skips_[block - 1].prev : 0;
  size_t pos = block ? skips_[block - 1].offset : 0;
  const uint32_t end = std::min<uint32_t>(count_, static_cast<uint32_t>((block + 1) * kBlock));
  for (uint32_t index = static_cast<uint32_t>(block * kBlock); index < end; ++index) {
    v += ReadGap(p, &pos);
    if (v >= item) return v == item;
  }
  return false;
}

void PostingList::ShrinkToFit() {
  skips_.shrink_to_fit();
  if (dense_) {
    if (cap_ > size_ && size_ > kInline)
      if (auto* heap = static_cast<uint8_t*>(std::realloc(heap_, size_))) {
        heap_ = heap;
        cap_ = size_;
      }
    return;
  }
  if (cap_ <= kInline || cap_ == size_) return;
  if (size_ <= kInline) {
    uint8_t* heap = heap_;
    std::memcpy(inline_, heap, size_);
    std::free(heap);
    cap_ = kInline;
    return;
  }
  if (auto* heap = static_cast<uint8_t*>(std::realloc(heap_, size_))) {
    heap_ = heap;
    cap_ = size_;
  }
}

}  // namespace j8::engine
