#include "engine/term_index.h"

#include <algorithm>

namespace j8::engine {

namespace {

constexpr size_t kCacheMinPostings = 20000;
constexpr size_t kCacheEntries = 256;

std::string EncodePostings(const uint32_t* begin, const uint32_t* end) {
  std::string out;
  uint32_t prev = 0;
  bool first = true;
  for (const uint32_t* p = begin; p != end; ++p) {
    PutVarint(out, first ? *p : *p - prev);
    prev = *p;
    first = false;
  }
  return out;
}

std::string Key(const std::string& word, int32_t field) {
  std::string k = word;
  k.push_back('\0');
  k.push_back(static_cast<char>((field >> 8) & 0xFF));
  k.push_back(static_cast<char>(field & 0xFF));
  return k;
}

int32_t KeyField(std::string_view k) {
  return (static_cast<uint8_t>(k[k.size() - 2]) << 8) | static_cast<uint8_t>(k[k.size() - 1]);
}

}  // namespace

void TermIndex::Clear() {
  dirtyKeys_.clear();
  dict_.clear();
  prefixCache_.clear();
}

void TermIndex::MarkDirty(Dict::iterator it) {
  if (!it->second.dirty) {
    it->second.dirty = true;
    dirtyKeys_.push_back(it);
  }
}

void TermIndex::Add(uint32_t item, const std::string& word, int32_t field) {
  auto it = dict_.try_emplace(Key(word, field)).first;
  Posting& p = it->second;
  if (p.items.empty() || p.items.back() < item) {
    p.items.push_back(item);
  } else {
    auto pos = std::lower_bound(p.items.begin(), p.items.end(), item);
    if (*pos == item) return;
    if (static_cast<uint32_t>(pos - p.items.begin()) < p.flushed) p.rewrite = true;
    p.items.insert(pos, item);
  }
  MarkDirty(it);
  if (!prefixCache_.empty()) {
    for (size_t len = 1; len <= kCachePrefixMax && len <= word.size(); ++len) {
      auto c = prefixCache_.find(word.substr(0, len));
      if (c != prefixCache_.end()) c->second.Set(item);
    }
  }
}

void TermIndex::LoadRow(std::string_view key, std::string_view data, uint32_t limit) {
  if (key.size() < 3 || key[key.size() - 3] != '\0') throw CorruptError("bad index key");
  auto it = dict_.lower_bound(key);
  if (it == dict_.end() || it->first != key) it = dict_.emplace_hint(it, std::string(key), Posting());
  Posting& p = it->second;
  bool sorted = true, firstInRow = true;
  uint64_t prev = 0;
  for (size_t pos = 0; pos < data.size();) {
    uint64_t v = GetVarint(data, &pos);
    uint64_t item = firstInRow ? v : prev + v;
    firstInRow = false;
    if (item >= limit) throw CorruptError("bad index entry");
    if (!p.items.empty() && item <= p.items.back()) sorted = false;
    p.items.push_back(static_cast<uint32_t>(item));
    prev = item;
  }
  if (!sorted) {
    std::sort(p.items.begin(), p.items.end());
    p.items.erase(std::unique(p.items.begin(), p.items.end()), p.items.end());
  }
  p.flushed = static_cast<uint32_t>(p.items.size());
  ++p.rows;
}

HitSet TermIndex::WordSet(const std::string& word, bool prefix, int32_t field, uint32_t universe) {
  const bool cacheable = prefix && field < 0 && word.size() <= kCachePrefixMax;
  if (cacheable) {
    auto c = prefixCache_.find(word);
    if (c != prefixCache_.end()) return HitSet(c->second);
  }
  // A list while the postings are few, a bit set beyond (sorting a long list
  // gathered from many words costs more than a pass over the set's words).
  const size_t listLimit = std::max<size_t>(256, std::min<size_t>(universe / 32, 4096));
  std::vector<uint32_t> list;
  Bits b;
  bool dense = false, sorted = true;
  size_t visited = 0;
  std::string start = prefix ? word : word + '\0';
  for (auto it = dict_.lower_bound(start); it != dict_.end(); ++it) {
    const std::string& k = it->first;
    if (k.compare(0, start.size(), start) != 0) break;
    if (field >= 0 && KeyField(k) != field) continue;
    const std::vector<uint32_t>& items = it->second.items;
    visited += items.size();
    if (!dense && list.size() + items.size() > listLimit) {
      dense = true;
      b.Resize(universe);
      for (uint32_t i : list) b.Set(i);
    }
    if (dense) {
      for (uint32_t item : items) b.Set(item);
    } else {
      if (!list.empty() && !items.empty() && items.front() <= list.back()) sorted = false;
      list.insert(list.end(), items.begin(), items.end());
    }
  }
  if (!dense) {
    if (!sorted) {
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return HitSet(std::move(list));
  }
  if (cacheable && visited >= kCacheMinPostings && prefixCache_.size() < kCacheEntries) prefixCache_[word] = b;
  return HitSet(std::move(b));
}

const Bits* TermIndex::CachedPrefix(const std::string& word) const {
  if (word.size() > kCachePrefixMax) return nullptr;
  auto c = prefixCache_.find(word);
  return c == prefixCache_.end() ? nullptr : &c->second;
}

void TermIndex::RangeStats(const std::string& word, int32_t field, size_t* keys, size_t* postings) const {
  *keys = *postings = 0;
  for (auto it = dict_.lower_bound(word); it != dict_.end() && it->first.compare(0, word.size(), word) == 0; ++it) {
    if (field >= 0 && KeyField(it->first) != field) continue;
    ++*keys;
    *postings += it->second.items.size();
  }
}

bool TermIndex::HasWordPrefix(uint32_t item, const std::string& word, int32_t field) const {
  for (auto it = dict_.lower_bound(word); it != dict_.end() && it->first.compare(0, word.size(), word) == 0; ++it) {
    if (field >= 0 && KeyField(it->first) != field) continue;
    const std::vector<uint32_t>& items = it->second.items;
    if (std::binary_search(items.begin(), items.end(), item)) return true;
  }
  return false;
}

void TermIndex::WriteDirty(Store& store, size_t maxKeys) {
  if (dirtyKeys_.empty()) return;
  store.EnsureTxn();
  for (size_t n = 0; n < maxKeys && !dirtyKeys_.empty(); ++n) {
    Dict::iterator it = dirtyKeys_.back();
    Posting& p = it->second;
    std::string_view key(it->first);
    if (p.rewrite) {
      store.DeletePostings(key);
      p.rows = 0;
      p.flushed = 0;
    }
    if (p.flushed < p.items.size()) {
      store.AppendPostings(key, EncodePostings(p.items.data() + p.flushed, p.items.data() + p.items.size()));
      ++p.rows;
    }
    p.flushed = static_cast<uint32_t>(p.items.size());
    p.rewrite = false;
    p.dirty = false;
    dirtyKeys_.pop_back();
  }
}

bool TermIndex::MergeStep(std::string* cursor, size_t maxKeys, const ItemTable& items, int32_t* done) {
  auto it = dict_.lower_bound(*cursor);
  for (size_t n = 0; it != dict_.end() && n < maxKeys; ++it, ++n, ++*done) {
    Posting& p = it->second;
    if (p.rows <= 1 && !p.rewrite) continue;
    std::erase_if(p.items, [&](uint32_t item) { return items.state[item] == kStateRemoved; });
    p.rewrite = true;
    p.flushed = 0;
    MarkDirty(it);
  }
  *cursor = it == dict_.end() ? std::string() : it->first;
  return it == dict_.end();
}

}  // namespace j8::engine
