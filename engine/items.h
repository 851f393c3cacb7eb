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

// Texts by item number, in one arena of length-prefixed entries with a
// 4-byte offset per item (8 once the arena outgrows 4 GiB). A text equal to
// the one set just before shares its entry, so the items of one folder hold
// its path once. Setting an item again appends a new entry.
class TextColumn {
 public:
  TextColumn() = default;
  TextColumn(const TextColumn&) = delete;
  TextColumn& operator=(const TextColumn&) = delete;
  TextColumn(TextColumn&& o) noexcept;
  TextColumn& operator=(TextColumn&& o) noexcept;
  ~TextColumn();

  std::string_view Get(uint32_t item) const;
  // Whether the item has an entry (set, even to an empty text).
  bool Has(uint32_t item) const { return Offset(item) != 0; }
  void Set(uint32_t item, std::string_view text);
  void Clear();
  // Bytes held: the arena and the offsets.
  size_t Bytes() const { return cap_ + off32_.capacity() * 4 + off64_.capacity() * 8; }

 private:
  uint64_t Offset(uint32_t item) const {
    if (wide_) return item < off64_.size() ? off64_[item] : 0;
    return item < off32_.size() ? off32_[item] : 0;
  }
  void Reserve(size_t bytes);
  std::string_view At(uint64_t off) const;

  char* arena_ = nullptr;  // entry 0 is a placeholder: offset 0 means none
  size_t size_ = 0, cap_ = 0;
  uint64_t lastOff_ = 0;
  bool wide_ = false;
  std::vector<uint32_t> off32_;
  std::vector<uint64_t> off64_;
};

struct ItemTable {
  std::vector<uint8_t> state;  // by item number
  Bits live;
  uint32_t liveCount = 0;
  std::vector<TextColumn> text, itext;  // by field: stored texts, and indexing texts of their own

  // Bytes held by the states, the live set and the texts.
  size_t Bytes() const;
  bool IsLive(uint32_t item) const { return item < state.size() && state[item] == kStateLive; }
  // Grows the state and the live set to `limit` item numbers.
  void Grow(uint32_t limit) {
    GrowTo(state, limit, kStateNone);
    live.Resize(limit);
  }
  void SetLive(uint32_t item) {
    state[item] = kStateLive;
    live.Set(item);
    ++liveCount;
  }
  void SetRemoved(uint32_t item) {
    if (state[item] == kStateLive) {
      live.Clear(item);
      --liveCount;
    }
    state[item] = kStateRemoved;
  }
  void Clear();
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
