#pragma once
// A bit set over item numbers, with word-parallel set operations.
#include <bit>
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace j8::engine {

class Bits {
 public:
  Bits() = default;
  explicit Bits(uint32_t size) { Resize(size); }
  Bits(const Bits& o) : size_(o.size_) {
    words_ = Take(o.words_.size());
    std::copy(o.words_.begin(), o.words_.end(), words_.begin());
  }
  Bits(Bits&& o) noexcept : words_(std::move(o.words_)), size_(o.size_) { o.size_ = 0; }
  Bits& operator=(const Bits& o) {
    if (this != &o) *this = Bits(o);
    return *this;
  }
  Bits& operator=(Bits&& o) noexcept {
    if (this != &o) {
      Give(std::move(words_));
      words_ = std::move(o.words_);
      size_ = o.size_;
      o.size_ = 0;
    }
    return *this;
  }
  ~Bits() { Give(std::move(words_)); }

  uint32_t Size() const { return size_; }
  void Resize(uint32_t size) {
    if (words_.empty()) words_ = Take((size + 63) / 64);
    words_.resize((size + 63) / 64, 0);
    size_ = size;
    ClearTail();
  }
  bool Get(uint32_t i) const { return i < size_ && ((words_[i >> 6] >> (i & 63)) & 1); }
  void Set(uint32_t i) {
    if (i >= size_) Resize(i + 1);
    words_[i >> 6] |= uint64_t{1} << (i & 63);
  }
  void Clear(uint32_t i) {
    if (i < size_) words_[i >> 6] &= ~(uint64_t{1} << (i & 63));
  }
  void Put(uint32_t i, bool v) { v ? Set(i) : Clear(i); }
  uint32_t Count() const {
    uint32_t n = 0;
    for (uint64_t w : words_) n += static_cast<uint32_t>(std::popcount(w));
    return n;
  }
  bool Any() const {
    for (uint64_t w : words_)
      if (w) return true;
    return false;
  }
  // Operations against a set of any size: missing bits count as clear.
  void And(const Bits& o) {
    for (size_t i = 0; i < words_.size(); ++i) words_[i] &= i < o.words_.size() ? o.words_[i] : 0;
  }
  void AndNot(const Bits& o) {
    for (size_t i = 0; i < words_.size() && i < o.words_.size(); ++i) words_[i] &= ~o.words_[i];
  }
  void Or(const Bits& o) {
    if (o.size_ > size_) Resize(o.size_);
    for (size_t i = 0; i < o.words_.size(); ++i) words_[i] |= o.words_[i];
  }
  // this := this OR the `n` words at `w` (bit i of them for number i).
  void OrWords(const uint64_t* w, size_t n) {
    if (n > words_.size()) Resize(static_cast<uint32_t>(n * 64));
    for (size_t i = 0; i < n; ++i) words_[i] |= w[i];
  }
  // Bits [from, from + n) of `src` are written to [at, at + n) of this set,
  // which holds them already.
  void CopyRange(uint32_t at, const Bits& src, uint32_t from, uint32_t n) {
    const uint64_t* in = src.words_.data();
    while (n > 0) {
      // Up to the end of the word written to.
      const uint32_t k = std::min<uint32_t>(n, 64 - (at & 63));
      const uint32_t f = from & 63;
      uint64_t v = in[from >> 6] >> f;
      if (f + k > 64) v |= in[(from >> 6) + 1] << (64 - f);
      const uint64_t mask = (k == 64 ? ~uint64_t{0} : (uint64_t{1} << k) - 1) << (at & 63);
      uint64_t& w = words_[at >> 6];
      w = (w & ~mask) | ((v << (at & 63)) & mask);
      at += k;
      from += k;
      n -= k;
    }
  }
  const std::vector<uint64_t>& Words() const { return words_; }
  // The words to write bits into directly (bits past Size() must stay clear).
  uint64_t* Data() { return words_.data(); }
  // Calls f(i) for every set bit, ascending.
  template <class F>
  void ForEach(F f) const {
    for (size_t w = 0; w < words_.size(); ++w) {
      uint64_t x = words_[w];
      while (x) {
        f(static_cast<uint32_t>(w * 64 + static_cast<size_t>(std::countr_zero(x))));
        x &= x - 1;
      }
    }
  }
  friend bool operator==(const Bits& a, const Bits& b) { return a.size_ == b.size_ && a.words_ == b.words_; }

 private:
  // Sets over many items (a megabyte and more) are mapped apart by the
  // allocator, and each new one costs a page fault per page: a few freed
  // ones are kept for the next searches instead.
  static constexpr size_t kKeptWords = size_t{1} << 17;
  static constexpr size_t kKeptSets = 4;
  struct Kept {
    std::mutex mu;
    std::vector<std::vector<uint64_t>> sets;
  };
  static Kept& KeptSets() {
    static Kept* kept = new Kept;  // never destroyed: sets freed at exit still find it
    return *kept;
  }
  // `n` clear words, from a kept set when one is large enough.
  static std::vector<uint64_t> Take(size_t n) {
    std::vector<uint64_t> v;
    if (n >= kKeptWords) {
      Kept& k = KeptSets();
      std::lock_guard<std::mutex> g(k.mu);
      for (auto& s : k.sets)
        if (s.capacity() >= n && s.capacity() <= n + n / 4) {
          v.swap(s);
          if (&s != &k.sets.back()) s = std::move(k.sets.back());
          k.sets.pop_back();
          break;
        }
    }
    v.assign(n, 0);
    return v;
  }
  static void Give(std::vector<uint64_t>&& v) {
    if (v.capacity() < kKeptWords) return;
    Kept& k = KeptSets();
    std::lock_guard<std::mutex> g(k.mu);
    if (k.sets.size() < kKeptSets) k.sets.push_back(std::move(v));
  }
  void ClearTail() {
    if (size_ % 64 && !words_.empty()) words_.back() &= (uint64_t{1} << (size_ % 64)) - 1;
  }
  std::vector<uint64_t> words_;
  uint32_t size_ = 0;
};

}  // namespace j8::engine
