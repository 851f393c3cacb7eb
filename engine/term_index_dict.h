#pragma once
// The dictionary of the word index: keys in byte order, each with its
// Posting. Most keys sit in one sorted array, front-coded in blocks of
// kBlock keys (each key as the length it shares with the key before, 0 for a
// block's first, and the bytes that follow), their postings in a parallel
// array by key index. Keys added since the last compaction wait in a small
// sorted side map; Compact merges them into the array in one pass. Ordered
// walks read both in step.
//
// A Ref names one key until the next Compact or Clear. Not thread-safe.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/posting_list.h"

namespace j8::engine {

struct Posting {
  PostingList items;
  uint32_t flushed = 0;  // the first `flushed` items are in the store
  uint32_t rows = 0;     // store rows holding this key
  bool rewrite = false;  // out-of-order insert: the store's rows are rewritten whole
  bool dirty = false;
};

class TermDict {
 public:
  static constexpr uint32_t kBlock = 16;
  using Ref = uint32_t;

 private:
  struct SideEntry {
    Ref ref;
    Posting posting;
  };
  using SideMap = std::map<std::string, SideEntry, std::less<>>;

 public:
  TermDict() = default;
  TermDict(const TermDict&) = delete;
  TermDict& operator=(const TermDict&) = delete;
  TermDict(TermDict&&) = default;
  TermDict& operator=(TermDict&&) = default;

  void Clear();
  size_t Size() const { return keys_.count + side_.size(); }
  size_t SideSize() const { return side_.size(); }
  // Whether the side map has grown enough to be merged into the array.
  bool SideFull() const;

  // The key's ref, or kNone.
  static constexpr Ref kNone = UINT32_MAX;
  Ref Find(std::string_view key) const;
  // Finds `key`, adding it when missing: at the end of the array when it is
  // larger than every key held (so keys added in order, as the load adds the
  // store's, skip the side map), else to the side map.
  Ref FindOrAdd(std::string_view key);

  Posting& At(Ref r) { return r & kSideBit ? sideRefs_[r & ~kSideBit]->second.posting : postings_[r]; }
  const Posting& At(Ref r) const {
    return r & kSideBit ? sideRefs_[r & ~kSideBit]->second.posting : postings_[r];
  }
  std::string KeyOf(Ref r) const;
  // The posting of `r` when it is a key of the array, else null (a side
  // key, or a ref a compaction has made void); only a hint.
  const Posting* PeekArray(Ref r) const {
    return (r & kSideBit) || r >= postings_.size() ? nullptr : &postings_[r];
  }
  // Calls f(ref) for every key, in no set order.
  template <class F>
  void ForEachRef(F f) const {
    for (Ref r = 0; r < keys_.count; ++r) f(r);
    for (Ref r = 0; r < sideRefs_.size(); ++r) f(r | kSideBit);
  }

  // Merges the side map into the array; every Ref held before is void.
  void Compact();
  // Gives back the spare room of the arrays and the posting runs (after a
  // load).
  void ShrinkToFit();

  // The keys from a given one on, ascending, over the array and the side map.
  class Cursor {
   public:
    bool AtEnd() const { return !onSide_ && index_ >= dict_->keys_.count; }
    std::string_view Key() const { return onSide_ ? std::string_view(side_->first) : std::string_view(key_); }
    Ref Get() const { return onSide_ ? side_->second.ref : static_cast<Ref>(index_); }
    void Next();

   private:
    friend class TermDict;
    explicit Cursor(const TermDict* d) : dict_(d) {}
    void Pick();  // makes the smaller of the two current keys current

    const TermDict* dict_;
    size_t index_ = 0;  // the array key in key_ (the key count at the end)
    size_t pos_ = 0;    // the blob offset of the array key after it
    std::string key_;
    SideMap::const_iterator side_;
    bool onSide_ = false;
  };
  // The first key not below `key`.
  Cursor LowerBound(std::string_view key) const;

  // Bytes held: the key blocks, the block starts, the fixed parts of the
  // postings and the side map (posting runs not included).
  size_t Bytes() const;

 private:
  static constexpr Ref kSideBit = 0x80000000u;

  // Keys in order, front-coded.
  struct KeyArray {
    std::string blob;
    std::vector<uint64_t> starts;  // the blob offset of each block
    uint32_t count = 0;
    std::string last;
    // Adds `key`, larger than every key held, at the end.
    void Append(std::string_view key);
    std::string_view First(size_t block) const;
    // Decodes the key at *pos over the key before it in *key, moving on.
    void Decode(size_t* pos, std::string* key) const;
    // The index of the first key not below `key`, with the offset after it
    // and the key itself.
    size_t LowerBound(std::string_view key, size_t* pos, std::string* found) const;
    size_t Bytes() const { return blob.capacity() + starts.capacity() * sizeof(uint64_t) + last.capacity(); }
  };

  KeyArray keys_;
  std::vector<Posting> postings_;  // by array index
  // Side map, with each entry's ref; sideRefs_[i] is side ref i's entry.
  SideMap side_;
  std::vector<SideMap::iterator> sideRefs_;
};

}  // namespace j8::engine
