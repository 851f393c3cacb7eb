#include "engine/term_index.h"

#include <algorithm>
#include <thread>

namespace j8::engine {

namespace {

constexpr size_t kCacheMinPostings = 20000;
// A word set of more postings than this many a thread is read by several.
constexpr size_t kPostingsPerWorker = 400000;
constexpr size_t kMaxWorkers = 4;
// The cache holds at most this many bit sets over the whole item range (4
// bytes an item) and never more than kCacheEntries sets.
constexpr size_t kCacheBudgetSets = 32;
constexpr size_t kCacheEntries = 256;

// The items from index `from` on: the first whole, then the gaps.
std::string EncodePostings(const PostingList& items, uint32_t from) {
  std::string out;
  uint32_t prev = 0;
  bool first = true;
  items.ForEach(
      [&](uint32_t item) {
        PutVarint(out, first ? item : item - prev);
        prev = item;
        first = false;
      },
      from);
  return out;
}

// The key of `word` in `field`, into `k` (its room kept).
void SetKey(std::string& k, const std::string& word, int32_t field) {
  k.assign(word);
  k.push_back('\0');
  k.push_back(static_cast<char>((field >> 8) & 0xFF));
  k.push_back(static_cast<char>(field & 0xFF));
}

int32_t KeyField(std::string_view k) {
  return (static_cast<uint8_t>(k[k.size() - 2]) << 8) | static_cast<uint8_t>(k[k.size() - 1]);
}

}  // namespace

void TermIndex::Clear() {
  addSlots_.clear();
  recent_.clear();
  dirtyKeys_.clear();
  dict_.Clear();
  range_.valid = false;
  prefixCache_.clear();
  cacheBytes_ = 0;
}

void TermIndex::MarkDirty(Ref r) {
  Posting& p = dict_.At(r);
  if (!p.dirty) {
    p.dirty = true;
    dirtyKeys_.push_back(r);
  }
}

void TermIndex::Compact() {
  dict_.Compact();
  range_.valid = false;
  for (Slot& s : addSlots_) s = Slot();
  recent_.clear();
  dirtyKeys_.clear();
  dict_.ForEachRef([&](Ref r) {
    if (dict_.At(r).dirty) dirtyKeys_.push_back(r);
  });
}

TermIndex::Ref TermIndex::LookUp(const std::string& word, int32_t field) {
  SetKey(addKey_, word, field);
  if (addSlots_.empty()) addSlots_.resize(kAddSlots);
  return LookUpKeyed(std::hash<std::string>()(addKey_) % kAddSlots);
}

TermIndex::Ref TermIndex::LookUpKeyed(size_t slotNum) {
  const std::string& key = addKey_;
  Slot* slot = &addSlots_[slotNum];
  if (slot->ref == TermDict::kNone || slot->key != key) {
    if (dict_.SideFull()) {
      Compact();
    }
    slot->key = key;
    slot->ref = dict_.FindOrAdd(key);
  }
  return slot->ref;
}

void TermIndex::Add(uint32_t item, const std::string& word, int32_t field) {
  Ref r = TermDict::kNone;
  if (field >= 0 && field < 0x10000) {
    if (recent_.size() <= static_cast<size_t>(field)) recent_.resize(static_cast<size_t>(field) + 1);
    FieldRecent* fr = &recent_[static_cast<size_t>(field)];
    if (fr->item != item) {
      fr->before.swap(fr->now);
      fr->now.clear();
      fr->item = item;
    }
    const size_t at = fr->now.size();
    if (at < fr->before.size() && fr->before[at].word == word) {
      r = fr->before[at].ref;
    } else {
      r = LookUp(word, field);
      // A compaction on the way empties them.
      if (recent_.size() <= static_cast<size_t>(field)) recent_.resize(static_cast<size_t>(field) + 1);
      fr = &recent_[static_cast<size_t>(field)];
      fr->item = item;
    }
    if (fr->now.size() < kRecentWords) fr->now.push_back({word, r});
  } else {
    r = LookUp(word, field);
  }
  AddToPosting(item, r, word);
}

void TermIndex::AddWords(uint32_t item, const std::vector<std::string>& words, int32_t field) {
  // Most of an add's time is waiting for memory: a word's slot and its
  // posting lie anywhere. Asked for early, they arrive while the words
  // before are added.
  constexpr size_t kSlotAhead = 8, kPostingAhead = 4;
  if (addSlots_.empty()) addSlots_.resize(kAddSlots);
  std::vector<size_t>& slots = aheadSlots_;
  slots.resize(words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    SetKey(addKey_, words[i], field);
    slots[i] = std::hash<std::string>()(addKey_) % kAddSlots;
  }
  for (size_t i = 0; i < words.size(); ++i) {
    if (i + kSlotAhead < words.size()) __builtin_prefetch(&addSlots_[slots[i + kSlotAhead]]);
    if (i + kPostingAhead < words.size())
      if (const Posting* p = dict_.PeekArray(addSlots_[slots[i + kPostingAhead]].ref)) __builtin_prefetch(p);
    SetKey(addKey_, words[i], field);
    AddToPosting(item, LookUpKeyed(slots[i]), words[i]);
  }
}

void TermIndex::AddToPosting(uint32_t item, Ref r, const std::string& word) {
  Posting& p = dict_.At(r);
  const int64_t index = p.items.Add(item);
  if (index < 0) return;
  if (index < p.flushed) p.rewrite = true;
  MarkDirty(r);
  if (!prefixCache_.empty()) {
    for (size_t len = 1; len <= kCachePrefixMax && len <= word.size(); ++len) {
      auto c = prefixCache_.find(word.substr(0, len));
      if (c != prefixCache_.end()) c->second.bits.Set(item);
    }
  }
}

void TermIndex::LoadRow(std::string_view key, std::string_view data, uint32_t limit) {
  if (key.size() < 3 || key[key.size() - 3] != '\0') throw CorruptError("bad index key");
  if (dict_.SideFull()) Compact();
  Posting& p = dict_.At(dict_.FindOrAdd(key));
  // Rows come in order: each one's items follow the ones before, and are
  // taken as they are stored.
  if (!p.items.AppendEncoded(data, limit)) {
    // A damaged row, or rows out of order (written before a merge): read
    // with checks and merged whole.
    std::vector<uint32_t> row;
    uint64_t prev = 0;
    for (size_t pos = 0; pos < data.size();) {
      uint64_t v = GetVarint(data, &pos);
      uint64_t item = row.empty() ? v : prev + v;
      if (item >= limit) throw CorruptError("bad index entry");
      row.push_back(static_cast<uint32_t>(item));
      prev = item;
    }
    p.items.ForEach([&](uint32_t item) { row.push_back(item); });
    std::sort(row.begin(), row.end());
    row.erase(std::unique(row.begin(), row.end()), row.end());
    p.items = PostingList();
    for (uint32_t item : row) p.items.Add(item);
  }
  p.flushed = p.items.Count();
  ++p.rows;
}

HitSet TermIndex::WordSet(const std::string& word, bool prefix, int32_t field, uint32_t universe) {
  const bool cacheable = prefix && field < 0 && word.size() <= kCachePrefixMax;
  if (cacheable) {
    auto c = prefixCache_.find(word);
    if (c != prefixCache_.end()) {
      c->second.used = query_;
      return HitSet(c->second.bits);
    }
  }
  // The keys the word starts (or the word's key).
  std::vector<Ref> refs;
  size_t visited = 0;
  std::string start = prefix ? word : word + '\0';
  for (auto c = dict_.LowerBound(start); !c.AtEnd(); c.Next()) {
    const std::string_view k = c.Key();
    if (!k.starts_with(start)) break;
    if (field >= 0 && KeyField(k) != field) continue;
    refs.push_back(c.Get());
    visited += dict_.At(c.Get()).items.Count();
  }
  // A list while the postings are few, a bit set beyond (sorting a long list
  // gathered from many words costs more than a pass over the set's words).
  const size_t listLimit = std::max<size_t>(256, std::min<size_t>(universe / 32, 4096));
  if (visited <= listLimit) {
    std::vector<uint32_t> list;
    list.reserve(visited);
    bool sorted = true;
    for (Ref r : refs)
      dict_.At(r).items.ForEach([&](uint32_t item) {
        if (!list.empty() && item <= list.back()) sorted = false;
        list.push_back(item);
      });
    if (!sorted) {
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return HitSet(std::move(list));
  }
  Bits b(universe);
  uint64_t* words = b.Data();
  const size_t wordCount = b.Words().size();
  // The items of [lo, hi) of every key (lo a multiple of 64: its own words).
  auto fill = [&](uint32_t lo, uint32_t hi) {
    for (Ref r : refs) {
      const PostingList& items = dict_.At(r).items;
      if (items.IsDense()) {
        size_t n = 0;
        const uint64_t* w = items.DenseWords(&n);
        for (size_t i = lo / 64, end = std::min<size_t>({n, wordCount, (size_t{hi} + 63) / 64}); i < end; ++i)
          words[i] |= w[i];
      } else {
        items.ForEachIn(lo, hi, [words](uint32_t item) { words[item / 64] |= uint64_t{1} << (item % 64); });
      }
    }
  };
  // Many postings (a short prefix no search has asked for yet) are read by
  // a few threads, each for its own range of items, into the one set.
  const size_t workers = std::min<size_t>({kMaxWorkers, visited / kPostingsPerWorker,
                                           std::max<unsigned>(1, std::thread::hardware_concurrency() / 2)});
  if (workers <= 1) {
    fill(0, universe);
  } else {
    // Ranges of whole cache lines of the set.
    const uint32_t step = static_cast<uint32_t>((universe / workers + 511) / 512 * 512);
    std::vector<std::thread> threads;
    for (size_t w = 1; w < workers && step * w < universe; ++w)
      threads.emplace_back(fill, static_cast<uint32_t>(step * w),
                           static_cast<uint32_t>(std::min<uint64_t>(universe, uint64_t{step} * (w + 1))));
    fill(0, std::min(step, universe));
    for (std::thread& t : threads) t.join();
  }
  if (cacheable && visited >= kCacheMinPostings) {
    const size_t setBytes = b.Words().size() * 8, budget = kCacheBudgetSets * (universe / 8 + 8);
    // Room is made from the sets used longest ago, never from one this query
    // holds.
    while (cacheBytes_ + setBytes > budget || prefixCache_.size() >= kCacheEntries) {
      auto oldest = prefixCache_.end();
      for (auto c = prefixCache_.begin(); c != prefixCache_.end(); ++c)
        if (c->second.used < query_ && (oldest == prefixCache_.end() || c->second.used < oldest->second.used))
          oldest = c;
      if (oldest == prefixCache_.end()) break;
      cacheBytes_ -= std::min(cacheBytes_, oldest->second.bits.Words().size() * 8);
      prefixCache_.erase(oldest);
    }
    if (cacheBytes_ + setBytes <= budget && prefixCache_.size() < kCacheEntries) {
      cacheBytes_ += setBytes;
      prefixCache_[word] = Cached{b, query_};
    }
  }
  return HitSet(std::move(b));
}

const Bits* TermIndex::CachedPrefix(const std::string& word) {
  if (word.size() > kCachePrefixMax) return nullptr;
  auto c = prefixCache_.find(word);
  if (c == prefixCache_.end()) return nullptr;
  c->second.used = query_;
  return &c->second.bits;
}

void TermIndex::RangeStats(const std::string& word, int32_t field, size_t* keys, size_t* postings) const {
  *keys = *postings = 0;
  for (auto c = dict_.LowerBound(word); !c.AtEnd() && c.Key().starts_with(word); c.Next()) {
    if (field >= 0 && KeyField(c.Key()) != field) continue;
    ++*keys;
    *postings += dict_.At(c.Get()).items.Count();
  }
}

bool TermIndex::HasWordPrefix(uint32_t item, const std::string& word, int32_t field) const {
  // Asked for many items in a row with one word: the keys of its range are
  // found once, and kept while the dictionary keeps its keys.
  if (!range_.valid || range_.field != field || range_.keys != dict_.Size() || range_.word != word) {
    range_.refs.clear();
    for (auto c = dict_.LowerBound(word); !c.AtEnd() && c.Key().starts_with(word); c.Next())
      if (field < 0 || KeyField(c.Key()) == field) range_.refs.push_back(c.Get());
    range_.word = word;
    range_.field = field;
    range_.keys = dict_.Size();
    range_.valid = true;
  }
  for (Ref r : range_.refs)
    if (dict_.At(r).items.Contains(item)) return true;
  return false;
}

void TermIndex::WriteDirty(Store& store, size_t maxKeys) {
  if (dirtyKeys_.empty()) return;
  store.EnsureTxn();
  for (size_t n = 0; n < maxKeys && !dirtyKeys_.empty(); ++n) {
    const Ref r = dirtyKeys_.back();
    Posting& p = dict_.At(r);
    const std::string key = dict_.KeyOf(r);
    if (p.rewrite) {
      store.DeletePostings(key);
      p.rows = 0;
      p.flushed = 0;
    }
    if (p.flushed < p.items.Count()) {
      store.AppendPostings(key, EncodePostings(p.items, p.flushed));
      ++p.rows;
    }
    p.flushed = p.items.Count();
    p.rewrite = false;
    p.dirty = false;
    dirtyKeys_.pop_back();
  }
  // The add cache lives from one commit to the next: an index at rest keeps
  // none of it.
  if (dirtyKeys_.empty()) std::vector<Slot>().swap(addSlots_);
}

bool TermIndex::MergeStep(std::string* cursor, size_t maxKeys, const ItemTable& items, int32_t* done) {
  auto c = dict_.LowerBound(*cursor);
  for (size_t n = 0; !c.AtEnd() && n < maxKeys; c.Next(), ++n, ++*done) {
    Posting& p = dict_.At(c.Get());
    const uint32_t before = p.items.Count();
    p.items.EraseIf([&](uint32_t item) { return item < items.state.size() && items.state[item] == kStateRemoved; });
    if (p.items.Count() == before && p.rows <= 1 && !p.rewrite) continue;
    p.rewrite = true;
    p.flushed = 0;
    MarkDirty(c.Get());
  }
  *cursor = c.AtEnd() ? std::string() : std::string(c.Key());
  return c.AtEnd();
}

TermIndex::MemoryUse TermIndex::Memory() const {
  MemoryUse m;
  dict_.ForEachRef([&](Ref r) {
    const Posting& p = dict_.At(r);
    m.postings += p.items.Bytes();
    m.postingCount += p.items.Count();
  });
  m.dictionary = dict_.Bytes() + dirtyKeys_.capacity() * sizeof(Ref) + addSlots_.capacity() * sizeof(Slot) +
                 range_.refs.capacity() * sizeof(Ref);
  for (const Slot& s : addSlots_)
    if (s.key.capacity() > 15) m.dictionary += s.key.capacity() + 1;
  for (const auto& [prefix, c] : prefixCache_) m.prefixCache += c.bits.Words().capacity() * 8 + 64;
  return m;
}

}  // namespace j8::engine
