/*
 * Packs a field's texts into one growing byte arena and reads them back by item number. Set sends
 * an item beyond the sequence to Append, which writes an entry for it, and puts an item already in
 * the sequence into a side map that reads consult first. Get and Has reach an arena entry through
 * Walk, which decodes forward from the start of the item's block. Views into the arena last only
 * until it is reallocated. The rest answers questions about field definitions and totals, trims or
 * empties an ItemTable.
 */
#include "engine/items.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace j8::engine {

bool NumericType(J8FieldDataType t) {
  return t == fdtDate || t == fdtInt64 || t == fdtDouble || t == fdtInt32;
}

bool IsTokenized(const std::vector<FieldDef>& fields, int32_t field) {
  if (field < 0 || static_cast<size_t>(field) >= fields.size()) return false;
  return fields[static_cast<size_t>(field)].fieldType == ftIndexed;
}

// The field number is not range-checked here, so the caller must pass a valid one.
int32_t SortFieldOf(const std::vector<FieldDef>& fields, int32_t field) {
  const FieldDef& f = fields[static_cast<size_t>(field)];
  return f.components.empty() ? field : f.sortField;
}

// The member initializers have already set arena_ to null, so the assignment has nothing to free.
TextColumn::TextColumn(TextColumn&& o) noexcept { *this = std::move(o); }

TextColumn& TextColumn::operator=(TextColumn&& o) noexcept {
  if (this == &o) return *this;
  std::free(arena_);
  arena_ = std::exchange(o.arena_, nullptr);
  size_ = std::exchange(o.size_, 0);
  cap_ = std::exchange(o.cap_, 0);
  next_ = std::exchange(o.next_, 0);
  blocks_ = std::exchange(o.blocks_, {});
  // last_ can be taken over as it is, because the arena it points into changes owner without
  // moving.
  highFrom_ = std::exchange(o.highFrom_, {});
  last_ = std::exchange(o.last_, {});
  lastHas_ = std::exchange(o.lastHas_, false);
  moved_ = std::exchange(o.moved_, {});
  recent_ = std::exchange(o.recent_, {});
  return *this;
}

TextColumn::~TextColumn() { std::free(arena_); }

void TextColumn::Clear() { *this = TextColumn(); }

void TextColumn::Reserve(size_t bytes) {
  if (bytes <= cap_) return;
  // Large arenas grow by remapping, so a modest step costs no copies.
  const size_t want = std::max(bytes, cap_ + cap_ / 8 + 4096);
  // realloc may move the arena, so last_ is kept as an offset and rebuilt afterwards; -1 stands
  // for no last text.
  const ptrdiff_t lastAt = last_.data() ? last_.data() - arena_ : -1;
  char* p = static_cast<char*>(std::realloc(arena_, want));
  if (!p) throw std::bad_alloc();
  arena_ = p;
  cap_ = want;
  if (lastAt >= 0) last_ = std::string_view(arena_ + lastAt, last_.size());
}

// Writes seven bits a byte, lowest first, with the top bit set on all but the last: 303, the
// header of a 300-byte text, becomes AF 02. The caller must have reserved the room.
void TextColumn::PutHeader(uint64_t h) {
  while (h >= 0x80) {
    arena_[size_++] = static_cast<char>((h & 0x7F) | 0x80);
    h >>= 7;
  }
  arena_[size_++] = static_cast<char>(h);
}

// Items must come in sequence without gaps, since an entry does not hold its item number.
void TextColumn::Append(uint32_t item, std::string_view text, bool has) {
  const bool blockStart = item % kBlock == 0;
  // A block starts with a full entry, so that it reads on its own.
  const bool same = has && lastHas_ && !blockStart && text == last_;
  // 20 bytes cover the longest header, or a reference's header and distance.
  Reserve(size_ + 20 + (same || !has ? 0 : text.size()));
  if (blockStart) {
    const size_t first = blocks_.size();
    GrowTo<uint32_t>(blocks_, item / kBlock + 1, static_cast<uint32_t>(size_));
    while ((uint64_t{size_} >> 32) > highFrom_.size()) highFrom_.push_back(static_cast<uint32_t>(first));
  }
  if (!has) {
    PutHeader(0);
  } else if (same) {
    PutHeader(1);
  } else {
    uint64_t* slot = nullptr;
    uint64_t tag = 0;
    bool referenced = false;
    if (text.size() >= kMinShared) {
      if (recent_.empty()) recent_.assign(kRecentSlots, 0);
      const uint64_t hash = std::hash<std::string_view>()(text);
      slot = &recent_[hash % kRecentSlots];
      // A slot holds the entry's offset plus one in its low bits and more of
      // the hash above, so that another text is told apart without reading
      // the arena.
      tag = (hash >> 40) << kOffsetBits;
      if (*slot && (*slot & ~kOffsetMask) == tag) {
        // The slot's entry holds the same text, or another of the same hash.
        const size_t entry = static_cast<size_t>((*slot & kOffsetMask) - 1);
        size_t pos = entry;
        // Slots record literal entries only, so this header is at least kLiteral.
        const uint64_t n = ReadVarint(&pos) - kLiteral;
        const std::string_view earlier(arena_ + pos, static_cast<size_t>(n));
        if (earlier == text) {
          // Step measures the distance from the reference's own first byte, so the position is
          // taken before the header advances size_.
          const size_t at = size_;
          PutHeader(2);
          PutHeader(at - entry);
          // Points at the arena's copy, as the caller's text may not outlive the call.
          last_ = earlier;
          referenced = true;
        }
      }
    }
    if (!referenced) {
      // Must precede PutHeader, while size_ is still the entry's start.
      if (slot && size_ + 1 <= kOffsetMask) *slot = tag | (size_ + 1);
      PutHeader(kLiteral + uint64_t{text.size()});
      if (!text.empty()) std::memcpy(arena_ + size_, text.data(), text.size());
      last_ = std::string_view(arena_ + size_, text.size());
      size_ += text.size();
    }
  }
  if (!has) last_ = {};
  lastHas_ = has;
  next_ = item + 1;
}

void TextColumn::Set(uint32_t item, std::string_view text) {
  if (item < next_ || !moved_.empty()) {
    auto m = moved_.find(item);
    if (item < next_ || m != moved_.end()) {
      if (m != moved_.end())
        m->second.assign(text);
      else
        moved_.emplace(item, std::string(text));
      return;
    }
  }
  while (next_ < item) Append(next_, {}, false);
  Append(item, text, true);
}

std::string_view TextColumn::Walk(uint32_t item, bool* has) const {
  std::string_view last;
  size_t pos = BlockStart(item / kBlock);
  std::string_view t;
  // Item 37 is reached in six steps, from 32 on.
  for (uint32_t i = item - item % kBlock; i <= item; ++i) t = Step(&pos, &last, has);
  return t;
}

std::string_view TextColumn::Get(uint32_t item) const {
  if (!moved_.empty()) {
    auto m = moved_.find(item);
    if (m != moved_.end()) return m->second;
  }
  if (item >= next_) return {};
  bool has;
  return Walk(item, &has);
}

bool TextColumn::Has(uint32_t item) const {
  if (!moved_.empty() && moved_.count(item)) return true;
  if (item >= next_) return false;
  bool has;
  Walk(item, &has);
  return has;
}

void TextColumn::ShrinkToFit() {
  blocks_.shrink_to_fit();
  // An empty arena is left alone, as realloc to zero bytes may free it.
  if (cap_ <= size_ || size_ == 0) return;
  const ptrdiff_t lastAt = last_.data() ? last_.data() - arena_ : -1;
  if (char* p = static_cast<char*>(std::realloc(arena_, size_))) {
    arena_ = p;
    cap_ = size_;
    if (lastAt >= 0) last_ = std::string_view(arena_ + lastAt, last_.size());
  }
}

size_t TextColumn::Bytes() const {
  size_t n = cap_ + (blocks_.capacity() + highFrom_.capacity()) * 4 + recent_.capacity() * 8;
  for (const auto& [item, t] : moved_) n += 64 + t.capacity();
  return n;
}

size_t ItemTable::Bytes() const {
  size_t n = (live.Words().capacity() + state.removed.Words().capacity()) * 8;
  for (const auto& t : text) n += t.Bytes();
  for (const auto& t : itext) n += t.Bytes();
  return n;
}

void ItemTable::ShrinkToFit() {
  for (auto& t : text) t.ShrinkToFit();
  for (auto& t : itext) t.ShrinkToFit();
}

// The text vectors keep one column per field, and removals keeps counting; Grow must run before
// items are set again.
void ItemTable::Clear() {
  state = ItemStates();
  unpurged.clear();
  leftOpen.clear();
  liveCount = 0;
  for (auto& t : text) t.Clear();
  for (auto& t : itext) t.Clear();
}

}  // namespace j8::engine
