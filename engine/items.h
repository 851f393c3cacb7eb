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

bool NumericType(J8FieldDataType t);
// Whether `field` is in the word index (an indexed field of the schema).
bool IsTokenized(const std::vector<FieldDef>& fields, int32_t field);
// The field whose keys sort `field` (itself, or a composite's sort field).
int32_t SortFieldOf(const std::vector<FieldDef>& fields, int32_t field);

// Item states as the store holds them; kStateOpen (more text to come) is
// kept as live in memory.
constexpr uint8_t kStateNone = 0, kStateLive = 1, kStateRemoved = 2, kStateOpen = 3;

// Append-only texts by item number.
class TextColumn {
 public:
  std::string_view Get(uint32_t item) const {
    if (item >= off_.size() || len_[item] == 0) return {};
    return std::string_view(arena_).substr(off_[item], len_[item]);
  }
  void Set(uint32_t item, std::string_view text);
  void Clear() { *this = TextColumn(); }

 private:
  std::string arena_;
  std::vector<uint64_t> off_;
  std::vector<uint32_t> len_;
};

struct ItemTable {
  std::vector<uint8_t> state;  // by item number
  Bits live;
  uint32_t liveCount = 0;
  std::vector<TextColumn> text, itext;  // by field: stored texts, and indexing texts of their own

  bool IsLive(uint32_t item) const { return item < state.size() && state[item] == kStateLive; }
  // Grows the state and the live set to `limit` item numbers.
  void Grow(uint32_t limit) {
    state.resize(limit, kStateNone);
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
