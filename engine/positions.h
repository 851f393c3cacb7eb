#pragma once
// An array of item numbers or positions in 3 bytes each while every value
// is below 2^24 - 1 (a database of under 16.7 million items), else in 4: the
// sort orders and their ranks hold one per item, and the 4th byte would be
// a quarter of their room. UINT32_MAX (no value) is kept in either width.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

namespace j8::engine {

// Values are read and written as little-endian words.
static_assert(std::endian::native == std::endian::little);

class PackedPositions {
 public:
  // Values at or above this take 4 bytes (UINT32_MAX aside).
  static constexpr uint32_t kNarrowLimit = (1u << 24) - 1;

  PackedPositions() = default;
  // `n` values of `fill`; every value set later is below `limit` (or
  // UINT32_MAX).
  PackedPositions(size_t n, uint32_t fill, uint32_t limit) : wide_(limit > kNarrowLimit) {
    // "None" is all ones in either width.
    bytes_.assign(n * Width() + kPad, fill == UINT32_MAX ? 0xFF : 0);
    size_ = n;
    if (fill != UINT32_MAX && fill != 0)
      for (size_t i = 0; i < n; ++i) Set(i, fill);
  }
  explicit PackedPositions(const std::vector<uint32_t>& v) {
    for (uint32_t x : v)
      if (x >= kNarrowLimit && x != UINT32_MAX) wide_ = true;
    bytes_.resize(v.size() * Width() + kPad);
    size_ = v.size();
    for (size_t i = 0; i < v.size(); ++i) Set(i, v[i]);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Bytes held.
  size_t Bytes() const { return bytes_.capacity(); }
  bool Wide() const { return wide_; }

  uint32_t back() const { return (*this)[size_ - 1]; }
  uint32_t operator[](size_t i) const {
    uint32_t v;
    if (wide_) {
      std::memcpy(&v, bytes_.data() + i * 4, 4);
      return v;
    }
    // The 4th byte read is the next value's (or the padding).
    std::memcpy(&v, bytes_.data() + i * 3, 4);
    v &= 0xFFFFFFu;
    return v == kNarrowLimit ? UINT32_MAX : v;
  }
  // Writes bytes of value i alone: threads may set different values at once.
  void Set(size_t i, uint32_t v) {
    uint8_t* p = bytes_.data() + i * Width();
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    if (wide_) p[3] = static_cast<uint8_t>(v >> 24);
  }
  void reserve(size_t n) { bytes_.reserve(n * Width() + kPad); }
  // Goes to 4 bytes a value when `v` needs them.
  void push_back(uint32_t v) {
    if (!wide_ && v >= kNarrowLimit && v != UINT32_MAX) Widen();
    // The bytes are sized up to their whole room at once, not value by value.
    const size_t need = (size_ + 1) * Width() + kPad;
    if (need > bytes_.size()) bytes_.resize(std::max(need, bytes_.capacity()));
    // 4 bytes at once: a narrow value's 4th lands where the next one goes.
    std::memcpy(bytes_.data() + size_++ * Width(), &v, 4);
  }

  // Appends values [from, to) of `src`.
  void Append(const PackedPositions& src, size_t from, size_t to) {
    if (src.wide_ != wide_) {
      for (size_t i = from; i < to; ++i) push_back(src[i]);
      return;
    }
    const size_t need = (size_ + to - from) * Width() + kPad;
    if (need > bytes_.size()) bytes_.resize(std::max(need, bytes_.capacity()));
    std::memcpy(bytes_.data() + size_ * Width(), src.bytes_.data() + from * Width(), (to - from) * Width());
    size_ += to - from;
  }

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = uint32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = uint32_t;
    const_iterator() = default;
    const_iterator(const PackedPositions* a, size_t i) : a_(a), i_(i) {}
    uint32_t operator*() const { return (*a_)[i_]; }
    uint32_t operator[](difference_type d) const { return (*a_)[i_ + static_cast<size_t>(d)]; }
    const_iterator& operator++() { ++i_; return *this; }
    const_iterator operator++(int) { auto t = *this; ++i_; return t; }
    const_iterator& operator--() { --i_; return *this; }
    const_iterator operator--(int) { auto t = *this; --i_; return t; }
    const_iterator& operator+=(difference_type d) { i_ += static_cast<size_t>(d); return *this; }
    const_iterator& operator-=(difference_type d) { i_ -= static_cast<size_t>(d); return *this; }
    friend const_iterator operator+(const_iterator it, difference_type d) { return it += d; }
    friend const_iterator operator+(difference_type d, const_iterator it) { return it += d; }
    friend const_iterator operator-(const_iterator it, difference_type d) { return it -= d; }
    friend difference_type operator-(const_iterator a, const_iterator b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const_iterator a, const_iterator b) { return a.i_ == b.i_; }
    friend auto operator<=>(const_iterator a, const_iterator b) { return a.i_ <=> b.i_; }

   private:
    const PackedPositions* a_ = nullptr;
    size_t i_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

 private:
  // A narrow value is read as 4 bytes: one byte past the last.
  static constexpr size_t kPad = 1;
  size_t Width() const { return wide_ ? 4 : 3; }
  void Widen() {
    PackedPositions w;
    w.wide_ = true;
    w.bytes_.reserve(bytes_.capacity() / 3 * 4 + kPad);
    w.bytes_.resize(size_ * 4 + kPad);
    w.size_ = size_;
    for (size_t i = 0; i < size_; ++i) w.Set(i, (*this)[i]);
    *this = std::move(w);
  }

  std::vector<uint8_t> bytes_;
  size_t size_ = 0;
  bool wide_ = false;
};

}  // namespace j8::engine
