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

int32_t SortFieldOf(const std::vector<FieldDef>& fields, int32_t field) {
  const FieldDef& f = fields[static_cast<size_t>(field)];
  return f.components.empty() ? field : f.sortField;
}

TextColumn::TextColumn(TextColumn&& o) noexcept { *this = std::move(o); }

TextColumn& TextColumn::operator=(TextColumn&& o) noexcept {
  if (this == &o) return *this;
  std::free(arena_);
  arena_ = std::exchange(o.arena_, nullptr);
  size_ = std::exchange(o.size_, 0);
  cap_ = std::exchange(o.cap_, 0);
  lastOff_ = std::exchange(o.lastOff_, 0);
  wide_ = std::exchange(o.wide_, false);
  off32_ = std::move(o.off32_);
  off64_ = std::move(o.off64_);
  o.off32_.clear();
  o.off64_.clear();
  return *this;
}

TextColumn::~TextColumn() { std::free(arena_); }

void TextColumn::Clear() { *this = TextColumn(); }

void TextColumn::Reserve(size_t bytes) {
  if (bytes <= cap_) return;
  // Large arenas grow by remapping, so a modest step costs no copies.
  const size_t want = std::max(bytes, cap_ + cap_ / 8 + 4096);
  char* p = static_cast<char*>(std::realloc(arena_, want));
  if (!p) throw std::bad_alloc();
  arena_ = p;
  cap_ = want;
}

std::string_view TextColumn::At(uint64_t off) const {
  size_t pos = off;
  uint64_t len = 0;
  for (int shift = 0;; shift += 7) {
    uint8_t b = static_cast<uint8_t>(arena_[pos++]);
    len |= uint64_t{b & 0x7Fu} << shift;
    if (!(b & 0x80)) break;
  }
  return std::string_view(arena_ + pos, static_cast<size_t>(len));
}

std::string_view TextColumn::Get(uint32_t item) const {
  uint64_t off = Offset(item);
  return off == 0 ? std::string_view() : At(off);
}

void TextColumn::Set(uint32_t item, std::string_view text) {
  uint64_t off;
  if (lastOff_ != 0 && At(lastOff_) == text) {
    off = lastOff_;
  } else {
    if (size_ == 0) {
      Reserve(1);
      arena_[size_++] = 0;
    }
    Reserve(size_ + text.size() + 10);
    off = size_;
    uint64_t v = text.size();
    while (v >= 0x80) {
      arena_[size_++] = static_cast<char>((v & 0x7F) | 0x80);
      v >>= 7;
    }
    arena_[size_++] = static_cast<char>(v);
    if (!text.empty()) std::memcpy(arena_ + size_, text.data(), text.size());
    size_ += text.size();
    lastOff_ = off;
  }
  if (!wide_ && off > UINT32_MAX) {
    off64_.assign(off32_.begin(), off32_.end());
    off32_ = std::vector<uint32_t>();
    wide_ = true;
  }
  if (wide_) {
    GrowTo<uint64_t>(off64_, size_t{item} + 1, 0);
    off64_[item] = off;
  } else {
    GrowTo<uint32_t>(off32_, size_t{item} + 1, 0);
    off32_[item] = static_cast<uint32_t>(off);
  }
}

size_t ItemTable::Bytes() const {
  size_t n = state.capacity() + live.Words().capacity() * 8;
  for (const auto& t : text) n += t.Bytes();
  for (const auto& t : itext) n += t.Bytes();
  return n;
}

void ItemTable::Clear() {
  state.clear();
  live = Bits();
  liveCount = 0;
  for (auto& t : text) t.Clear();
  for (auto& t : itext) t.Clear();
}

}  // namespace j8::engine
