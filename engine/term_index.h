#pragma once
// The word index of one database: a sorted dictionary of keys (folded word,
// NUL, field as two bytes; see term_index_dict.h) with the ascending item
// numbers of each, and a
// cache of the item sets of short prefixes that many items share, within a
// budget of a few bytes an item (the sets used longest ago give way).
//
// In memory each key's items are a compressed PostingList. Postings reach
// the store as rows of delta-coded varints: each flush
// appends the items added since, a key whose earlier items changed (an
// out-of-order add, a merge) is rewritten whole. Item numbers are never
// removed here but by a merge; searches keep only live items.
//
// Not thread-safe: the database's mutex guards it.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/bits.h"
#include "engine/hit_set.h"
#include "engine/items.h"
#include "engine/posting_list.h"
#include "engine/store.h"
#include "engine/term_index_dict.h"

namespace j8::engine {

class TermIndex {
 public:
  // Prefixes up to this many bytes, searched over every field, are cached.
  static constexpr size_t kCachePrefixMax = 3;

  void Clear();
  // `item` holds `word` (folded) in `field`.
  void Add(uint32_t item, const std::string& word, int32_t field);
  // Adds each of `words` (distinct) as Add does, with the cache slots and
  // postings of the words a few places ahead fetched from memory meanwhile.
  void AddWords(uint32_t item, const std::vector<std::string>& words, int32_t field);
  // One posting row of the store, for items below `limit`; throws
  // CorruptError on a damaged row.
  void LoadRow(std::string_view key, std::string_view data, uint32_t limit);

  // The items holding `word` (every word it starts, with `prefix`) in
  // `field` (-1: any); `universe` is the item-number limit. Removed items
  // are included.
  HitSet WordSet(const std::string& word, bool prefix, int32_t field, uint32_t universe);
  // A new query begins: sets it uses stay cached until it ends (the cache
  // gives up the sets used longest ago to make room).
  void BeginQuery() { ++query_; }
  // The cached set of a short prefix over every field, or null.
  const Bits* CachedPrefix(const std::string& word);
  // How many keys start with `word` in `field`, and their postings.
  void RangeStats(const std::string& word, int32_t field, size_t* keys, size_t* postings) const;
  // Whether `item` holds a word starting with `word` in `field`.
  bool HasWordPrefix(uint32_t item, const std::string& word, int32_t field) const;

  // Keys with postings not yet in the store, and writing up to `maxKeys`.
  size_t DirtyCount() const { return dirtyKeys_.size(); }
  void WriteDirty(Store& store, size_t maxKeys);
  size_t KeyCount() const { return dict_.Size(); }
  // Gives back spare room once a load has read every row.
  void EndLoad() { dict_.ShrinkToFit(); }
  // One merge step over up to `maxKeys` keys from `*cursor`: every key loses
  // its removed items, and one that lost any or lies in many rows is marked
  // for a whole rewrite (a key left with no items loses its rows).
  // Moves the cursor on (empty at the end) and counts the keys in `*done`;
  // answers whether the merge reached the end.
  bool MergeStep(std::string* cursor, size_t maxKeys, const ItemTable& items, int32_t* done);

  struct MemoryUse {
    size_t dictionary = 0, postings = 0, prefixCache = 0;
    uint64_t postingCount = 0;
  };
  MemoryUse Memory() const;

 private:
  using Ref = TermDict::Ref;
  void MarkDirty(Ref r);
  // Merges the dictionary's side map; the refs held here are found again.
  void Compact();

  TermDict dict_;
  // Recent keys of Add by their hash, in front of the dictionary: the words
  // of consecutive items repeat, and most adds then skip the look-up. A slot
  // is checked against the key it holds; a compaction empties them all. Room
  // for the words of many texts at once (a piece of text brings hundreds of
  // different ones).
  static constexpr size_t kAddSlots = 65536;
  struct Slot {
    std::string key;
    Ref ref = TermDict::kNone;
  };
  std::vector<Slot> addSlots_;
  std::string addKey_;  // Add's key, its room kept
  // The first words of each field of the last two items added, in order,
  // with their keys: an item's words mostly repeat those of the item before
  // in the same place (its folder, its type, its source), and those skip the
  // look-up. A compaction empties them.
  static constexpr size_t kRecentWords = 64;
  struct Recent {
    std::string word;
    Ref ref;
  };
  struct FieldRecent {
    uint32_t item = UINT32_MAX;
    std::vector<Recent> before, now;
  };
  std::vector<FieldRecent> recent_;
  // The key of `word` in `field` from the slots or the dictionary.
  Ref LookUp(const std::string& word, int32_t field);
  // LookUp of the key set in addKey_, whose slot is `slotNum`.
  Ref LookUpKeyed(size_t slotNum);
  // Adds `item` to the posting of `r`, the key of `word`.
  void AddToPosting(uint32_t item, Ref r, const std::string& word);
  std::vector<size_t> aheadSlots_;  // AddWords' slot numbers, their room kept
  std::vector<Ref> dirtyKeys_;
  // The keys of the last range HasWordPrefix looked in; void once the
  // dictionary gains a key or is compacted.
  struct Range {
    bool valid = false;
    std::string word;
    int32_t field = -1;
    size_t keys = 0;  // the dictionary's size then
    std::vector<Ref> refs;
  };
  mutable Range range_;
  struct Cached {
    Bits bits;
    uint64_t used = 0;  // the query that used it last
  };
  std::unordered_map<std::string, Cached> prefixCache_;
  size_t cacheBytes_ = 0;
  uint64_t query_ = 0;
};

}  // namespace j8::engine
