#pragma once
// The items of one database in memory: the field definitions, each item's
// state (never stored, live, removed), the live set, and the small field
// texts by item number. Large ("big") texts stay in the store and are read
// through a TextSource.
//
// Not thread-safe: the database's mutex guards it.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/bits.h"
#include "engine/j8lib.h"

namespace j8::engine {

struct FieldDef {
  std::string name;
  J8FieldDataType dataType = fdtString;
  J8FieldType fieldType = ftIndexed;
  bool big = false;
  bool inCols = false;
  bool content = false;
  int32_t sortField = -1;            // composite fields sort by this
  std::vector<int32_t> components;   // composite fields: stored text = concatenation
};

// Grows `v` to `n` elements (filled with `fill`), its capacity by an eighth
// at a time rather than doubled: arrays by item number stay close to size.
template <class T>
void GrowTo(std::vector<T>& v, size_t n, T fill) {
  if (n <= v.size()) return;
  if (n > v.capacity()) v.reserve(n + n / 8 + 1024);
  v.resize(n, fill);
}

bool NumericType(J8FieldDataType t);
// Whether `field` is in the word index (an indexed field of the schema).
bool IsTokenized(const std::vector<FieldDef>& fields, int32_t field);
// The field whose keys sort `field` (itself, or a composite's sort field).
int32_t SortFieldOf(const std::vector<FieldDef>& fields, int32_t field);

// Item states as the store holds them; kStateOpen (more text to come) is
// kept as live in memory.
constexpr uint8_t kStateNone = 0, kStateLive = 1, kStateRemoved = 2, kStateOpen = 3;

// Texts by item number, set in ascending item order: one arena of entries
// in item order (a header varint: 0 no text, 1 the same text as the item
// before, 2 the same text as an earlier entry, whose distance back follows
// as a varint, 3 + n for n bytes that follow), with the start of every block
// of kBlock items, so an item costs its text, one byte, and a quarter of a
// byte of block start; the items of one folder hold its path once, and a text that
// many items share here and there (a file type, a date) is held once among
// the recent ones. An item set again (or out of order) keeps its new text
// apart. A text passed in must not point into the column itself.
class TextColumn {
 public:
  static constexpr uint32_t kBlock = 16;

  TextColumn() = default;
  TextColumn(const TextColumn&) = delete;
  TextColumn& operator=(const TextColumn&) = delete;
  TextColumn(TextColumn&& o) noexcept;
  TextColumn& operator=(TextColumn&& o) noexcept;
  ~TextColumn();

  std::string_view Get(uint32_t item) const;
  // Whether the item has an entry (set, even to an empty text).
  bool Has(uint32_t item) const;
  void Set(uint32_t item, std::string_view text);
  void Clear();
  // Calls f(item, text, has) for every item that has an entry or lies below
  // the last one set, ascending, in one pass.
  template <class F>
  void ForEach(F f) const {
    std::string_view last;
    size_t pos = blocks_.empty() ? 0 : BlockStart(0);
    for (uint32_t item = 0; item < next_; ++item) {
      bool has;
      std::string_view t = Step(&pos, &last, &has);
      if (!moved_.empty()) {
        auto m = moved_.find(item);
        if (m != moved_.end()) {
          t = m->second;
          has = true;
        }
      }
      f(item, t, has);
    }
    if (!moved_.empty())
      for (const auto& [item, t] : moved_)
        if (item >= next_) f(item, std::string_view(t), true);
  }
  // Bytes held: the arena, the block starts and the texts set again.
  size_t Bytes() const;
  // Gives back the arena's spare room.
  void ShrinkToFit();

 private:
  // Reads the entry at *pos, moving on; `last` tracks the last text.
  std::string_view Step(size_t* pos, std::string_view* last, bool* has) const {
    const size_t at = *pos;
    uint64_t h = ReadVarint(pos);
    *has = h != 0;
    if (h < 2) return h == 1 ? *last : std::string_view();
    if (h == 2) {
      // The earlier entry is a literal one.
      size_t from = at - static_cast<size_t>(ReadVarint(pos));
      const uint64_t n = ReadVarint(&from) - kLiteral;
      *last = std::string_view(arena_ + from, static_cast<size_t>(n));
      return *last;
    }
    *last = std::string_view(arena_ + *pos, static_cast<size_t>(h - kLiteral));
    *pos += static_cast<size_t>(h - kLiteral);
    return *last;
  }
  uint64_t ReadVarint(size_t* pos) const {
    uint64_t h = 0;
    for (int shift = 0;; shift += 7) {
      uint8_t b = static_cast<uint8_t>(arena_[(*pos)++]);
      h |= uint64_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) return h;
    }
  }
  static constexpr uint64_t kLiteral = 3;
  // Recent literal entries by the hash of their text (the arena offset of
  // the entry plus one; 0: none), for texts repeated out of sequence.
  static constexpr size_t kRecentSlots = 4096;
  static constexpr size_t kMinShared = 4;  // shorter texts are written again
  static constexpr int kOffsetBits = 40;
  static constexpr uint64_t kOffsetMask = (uint64_t{1} << kOffsetBits) - 1;
  void Reserve(size_t bytes);
  void PutHeader(uint64_t h);
  void Append(uint32_t item, std::string_view text, bool has);
  // The entry of an item below next_ in the sequence.
  std::string_view Walk(uint32_t item, bool* has) const;

  char* arena_ = nullptr;
  size_t size_ = 0, cap_ = 0;
  uint32_t next_ = 0;               // items [0, next_) have entries in sequence
  // The arena offset of each block's first entry: its low 32 bits, and the
  // first block past each further 4 GiB of the arena (mostly none).
  size_t BlockStart(size_t block) const {
    size_t high = 0;
    while (high < highFrom_.size() && highFrom_[high] <= block) ++high;
    return high << 32 | blocks_[block];
  }
  std::vector<uint32_t> blocks_, highFrom_;
  std::string_view last_;           // the text of the last entry (for "the same")
  bool lastHas_ = false;
  std::unordered_map<uint32_t, std::string> moved_;  // items set again or out of order
  std::vector<uint64_t> recent_;
};

// Each item's state by item number in two bits: live, or else removed, or
// else none (a byte each would be most of what an item costs beside its
// texts and postings).
class ItemStates {
 public:
  Bits live, removed;
  size_t size() const { return live.Size(); }
  uint8_t operator[](uint32_t item) const {
    return live.Get(item) ? kStateLive : removed.Get(item) ? kStateRemoved : kStateNone;
  }
};

struct ItemTable {
  ItemTable() = default;
  ItemTable(const ItemTable&) = delete;
  ItemTable& operator=(const ItemTable&) = delete;
  ItemStates state;
  Bits& live = state.live;
  uint32_t liveCount = 0;
  // Live items removed so far (never reset): an order merged while this was
  // N holds live items only as long as it still is.
  uint64_t removals = 0;
  std::vector<TextColumn> text, itext;  // by field: stored texts, and indexing texts of their own
  // Removed items whose rows the store still holds (the next merge purges them).
  std::vector<uint32_t> unpurged;
  // Live items the store holds as still open: an earlier run ended before
  // their text was complete.
  std::unordered_set<uint32_t> leftOpen;

  // Bytes held by the states, the live set and the texts.
  size_t Bytes() const;
  bool IsLive(uint32_t item) const { return live.Get(item); }
  // Grows the states to `limit` item numbers.
  void Grow(uint32_t limit) {
    if (limit <= state.size()) return;
    live.Resize(limit);
    state.removed.Resize(limit);
  }
  void SetLive(uint32_t item) {
    if (live.Get(item)) return;
    state.removed.Clear(item);
    live.Set(item);
    ++liveCount;
  }
  // An item number past the table (a failed Grow) is left alone.
  void SetRemoved(uint32_t item) {
    if (item >= state.size()) return;
    if (live.Get(item)) {
      live.Clear(item);
      --liveCount;
      ++removals;
    }
    if (!state.removed.Get(item)) unpurged.push_back(item);
    state.removed.Set(item);
    leftOpen.erase(item);
  }
  void Clear();
  // Gives back the spare room of the texts (after a load).
  void ShrinkToFit();
};

// The full texts of an item's field, wherever they are kept.
class TextSource {
 public:
  virtual ~TextSource() = default;
  // The text as stored (a composite field's is the concatenation of its parts).
  virtual std::string StoredText(uint32_t item, int32_t field) = 0;
  // The text that was indexed: its own indexing text, else the stored one.
  virtual std::string IndexedText(uint32_t item, int32_t field) = 0;
};

}  // namespace j8::engine
