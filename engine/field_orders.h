#pragma once
// The sort orders of one database: per sorted field and key kind, the live
// items in key order (ties by item number), built on first use and kept
// current as items come: new items wait apart ("pending") until the order is
// next needed whole, or until they are many. After a merge each order knows
// every item's rank and the runs of equal keys, from which a hit set's
// sorted list is read. The arrays a sorted list reads (the order, the ranks
// and the run starts) are replaced, never changed, once installed: a list
// that holds them keeps reading the ones it was made from.
//
// Not thread-safe: the database's mutex guards it (SortedRows aside).
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/bits.h"
#include "engine/hit_set.h"
#include "engine/items.h"
#include "engine/positions.h"

namespace j8::engine {

// A field's text as a number key (unreadable: lowest) and as a version key
// ("1.10.2": big-endian 64-bit components, so byte order is version order).
double ParseNumber(std::string_view s);
std::string VersionKey(std::string_view s);

// A number's sort key in 32 bits, in the numbers' order (ties allowed): the
// float nearest to it (one bit shorter), and as its lowest bit whether that
// float is not the number itself. Equal keys of exact numbers are equal
// numbers; other ties need the number.
uint32_t NumberKey(double v);

// Items of one field in key order, with the items added since the last merge
// kept apart until the order is next needed whole.
struct FieldOrder {
  enum Kind { kText = 0, kNumber = 1, kVersion = 2 };
  int kind = kText;
  // Numeric keys by item in 4 bytes (NumberKey) where the order has no
  // stored texts to read them from (else they are read from the texts when
  // needed); ties of inexact keys are settled by the stored text.
  std::vector<uint32_t> num;
  TextColumn text;             // text keys by item (folded, or encoded versions)
  // The field's stored texts, where a folded key equal to its text is not
  // kept twice (no own entry in `text`: the key is the stored text).
  const TextColumn* base = nullptr;
  // Folded keys that many items share (a type, a folder) are kept once: the
  // first kMaxSharedKeys distinct ones; an item's key is
  // sharedKeys[sharedId[item] - 1] when its id is not 0.
  static constexpr size_t kMaxSharedKeys = 4096;
  std::vector<uint16_t> sharedId;
  std::deque<std::string> sharedKeys;  // stable, for the views below
  std::unordered_map<std::string_view, uint16_t> sharedIndex;
  using Positions = PackedPositions;
  std::shared_ptr<const Positions> order = std::make_shared<const Positions>();
  std::vector<uint32_t> pending;
  // Pending items read by look-ups since the last merge.
  uint64_t pendingReads = 0;
  // After a merge: rank[item] = the first position in `order` of the run of
  // keys equal to the item's (items outside the order: UINT32_MAX). Built
  // from the order and its runs when a list first needs it (a few hits, or
  // a later sort key): a list of many hits reads the order alone, and an
  // order nothing has needed the ranks of holds none.
  std::shared_ptr<const Positions> rank = std::make_shared<const Positions>();
  // By position: the first of a run of equal keys.
  std::shared_ptr<const Bits> runStarts = std::make_shared<const Bits>();
  bool runsValid = false, ranksValid = false;
  // The item table's removals when every item of `order` was last known
  // live (UINT64_MAX: not known); while they are the same, a merge copies
  // the order in ranges without testing each item.
  uint64_t liveAsOf = UINT64_MAX;
  std::string_view Key(uint32_t item) const {
    if (item < sharedId.size() && sharedId[item]) return sharedKeys[sharedId[item] - 1u];
    return base && !text.Has(item) ? base->Get(item) : text.Get(item);
  }
  // Whether the item has a key of its own (not its stored text).
  bool OwnKey(uint32_t item) const { return (item < sharedId.size() && sharedId[item]) || text.Has(item); }
  // Sets a folded text key.
  void SetFoldedKey(uint32_t item, std::string_view key);
  int Compare(uint32_t a, uint32_t b) const;
  // The number key of an item of a numeric order.
  uint32_t NumKey(uint32_t item) const;
  // Whether the item's number is at least `v`.
  bool NumberAtLeast(uint32_t item, double v) const;
  // The runs of equal keys, then also the ranks, of the merged order.
  void EnsureRuns(uint32_t itemLimit);
  void EnsureRanks(uint32_t itemLimit);
  // The ranks no longer hold (lists made from them keep theirs).
  void DropRanks() {
    ranksValid = false;
    if (!rank->empty()) rank = std::make_shared<const Positions>();
  }
};

// How a sorted list is read from `hits` items of an order `orderSize` long:
// by sorting the hits' positions in the order (comparing when they are very
// few, by radix passes when fewer than one in kRadixTouchesPerHit), or by one
// pass over the whole order. Every path gives the same list.
enum class SortPath { kCompare, kRadix, kScan };
constexpr size_t kRadixTouchesPerHit = 8;
SortPath ChooseSortPath(size_t hits, size_t orderSize);
// Sorts values below `limit` ascending, 11 bits a pass.
void RadixSort(std::vector<uint32_t>& v, uint32_t limit);
// Sorts by the high 32 bits (below `limit`), stably.
void RadixSortHigh(std::vector<uint64_t>& v, uint32_t limit);

// A hit set's sorted list whose length is known at once and whose rows are
// worked out when first read, only as far as asked, and kept. It holds its
// own copy of the hits and the arrays of the orders it reads, so it stays
// the list of the moment it was made whatever the database does after.
// Thread-safe.
class SortedRows {
 public:
  // One sort key: the arrays of its order (`order` and `runStarts` are read
  // for the first key only), and its direction.
  struct Key {
    std::shared_ptr<const FieldOrder::Positions> order, rank;
    std::shared_ptr<const Bits> runStarts;
    bool back = false;
  };
  // A list already whole; `hits` are its items.
  SortedRows(HitSet hits, std::vector<int32_t> whole);
  // `hits` (each in the first key's order) sorted by `keys`, the first key
  // first; `limit` is the item-number limit.
  SortedRows(HitSet hits, std::vector<Key> keys, uint32_t limit);

  uint32_t Count() const { return count_; }
  // The item at `index`; -1 past the ends.
  int32_t At(int64_t index);
  // The whole list (worked out in full on the first call).
  const std::vector<int32_t>& All();
  bool Contains(int32_t item) const { return item >= 0 && hits_.Get(static_cast<uint32_t>(item)); }
  // The index of `item` among the first `n` rows (worked out up to there),
  // or -1.
  int64_t FindInFirst(int32_t item, size_t n);

 private:
  // Callers hold mu_. Lists at least the first `n` rows.
  void ProduceTo(size_t n);
  // Reads the first key's order on from where it stopped; false when
  // `budget` positions were read before the rows.
  bool Scan(size_t n, uint64_t budget);
  // Fewer hits: picks the hits of the next rows by their run in the first
  // key's order and sorts those alone.
  void Select(size_t n);
  // Sorts each run of equal first keys of the rows from `from` on (`runs`:
  // a run id per row) by the other keys, then by item number.
  void SortRuns(size_t from, const std::vector<uint32_t>& runs);

  HitSet hits_;
  const std::vector<Key> keys_;
  const uint32_t count_;
  const SortPath path_;
  // Hit sets this large try a scan for their first rows whatever the path.
  static constexpr uint32_t kTryScanHits = 4096;
  bool scanning_;  // rows come from a scan of the first key's order
  std::mutex mu_;
  std::vector<int32_t> rows_;
  uint32_t scanned_ = 0;        // positions of the order read so far
  bool keyed_ = false;          // rest_ holds the hits not listed yet
  std::vector<uint64_t> rest_;  // as (run in list direction) << 32 | item in list direction
};

class FieldOrders {
 public:
  // The orders read the schema, the items and their texts of the database.
  FieldOrders(const std::vector<FieldDef>& fields, const ItemTable& items, TextSource& texts)
      : fields_(fields), items_(items), texts_(texts) {}

  void Clear() {
    orders_.clear();
    ++generation_;
  }
  // The key kind that sorts `field`.
  int KindOf(int32_t field) const;
  // The order of `field` by keys of `kind`; its pending items are merged
  // when `mergeAll` or when more than a few wait.
  FieldOrder& For(int32_t field, int kind, bool mergeAll);
  // Merges the pending items of one built order that has any (the one with
  // the most); answers whether there was one.
  bool MergeSomePending();
  // A new live item: its keys join every order built so far, pending.
  void Added(uint32_t item);
  // Before the stored text of `field` changes: orders sharing it keep the
  // item's key as it was.
  void BeforeTextChange(uint32_t item, int32_t field);
  struct MemoryUse {
    size_t orders = 0, keys = 0;
  };
  MemoryUse Memory() const;
  // The items of `hits` (live items only) sorted by up to three `fields`
  // (each `backward` when non-zero); a field out of range ends the keys, and
  // without keys the list is by item number (backward as asked).
  std::vector<int32_t> SortedList(HitSet hits, const std::vector<int32_t>& fields,
                                  const std::vector<int32_t>& backward);
  // The same list, its rows worked out as they are read.
  std::shared_ptr<SortedRows> Rows(HitSet hits, const std::vector<int32_t>& fields,
                                   const std::vector<int32_t>& backward);

  // An order built in steps, for a caller that holds the database's mutex
  // only for short steps: StartBuild, then GatherStep until it answers true
  // (each reads the keys of a slice of items), SortBuild without the mutex,
  // then InstallBuild. Items added meanwhile join the order pending; an item
  // whose text changes after its slice was read keeps the key read (as in a
  // built order); a Clear meanwhile voids the build, and an order built
  // meanwhile by other means is kept instead. EndBuild ends a build that is
  // not installed.
  struct Build;
  // Null when the order is built already.
  std::shared_ptr<Build> StartBuild(int32_t field, int kind);
  bool GatherStep(Build& b, uint32_t items);
  // Reads only the build.
  void SortBuild(Build& b) const;
  void InstallBuild(Build& b);
  void EndBuild(Build& b);

 private:
  struct SortKey {
    FieldOrder* order;
    bool back;
  };
  // The merged orders of the sort keys, with the ranks a list of `hits`
  // items reads; `itemBack` tells the direction of a list by item number
  // (no keys).
  std::vector<SortKey> KeysOf(const std::vector<int32_t>& fields, const std::vector<int32_t>& backward,
                              bool* itemBack, size_t hits);
  void KeyInto(FieldOrder& o, int32_t field, uint32_t item);
  static void KeyFromText(FieldOrder& o, uint32_t item, std::string_view text);
  // Whether the field's keys come from its stored texts in memory.
  bool Plain(int32_t field) const;
  // Sorts `items` by the order's keys (of items below `limit`), then by
  // item number.
  static void SortByKey(const FieldOrder& o, std::vector<uint32_t>& items, uint32_t limit);
  void MergePending(FieldOrder& o);

  const std::vector<FieldDef>& fields_;
  const ItemTable& items_;
  TextSource& texts_;
  std::map<int32_t, FieldOrder> orders_;  // key: field * 4 + kind
  uint64_t generation_ = 0;               // counts the Clears
  std::vector<Build*> builds_;            // started, not ended
};

}  // namespace j8::engine
