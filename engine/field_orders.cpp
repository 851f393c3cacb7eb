#include "engine/field_orders.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <thread>

#include <malloc.h>

#include "engine/words.h"

namespace j8::engine {

double ParseNumber(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || std::isnan(v)) return -std::numeric_limits<double>::infinity();
  return v;
}

std::string VersionKey(std::string_view s) {
  std::string out;
  uint64_t cur = 0;
  auto flush = [&] {
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((cur >> (i * 8)) & 0xFF));
    cur = 0;
  };
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      cur = cur * 10 + static_cast<uint64_t>(c - '0');
    } else if (c == '.') {
      flush();
    }
  }
  if (!s.empty()) flush();
  return out;
}

namespace {

constexpr double kNoNumber = -std::numeric_limits<double>::infinity();

// Building or merging an order over many items leaves large free blocks (the
// keys read for sorting): they go back to the system.
void GiveBackAfterBuild(size_t items) {
  if (items >= (1u << 16)) malloc_trim(0);
}

uint32_t OrderedBits(float f) {
  const uint32_t bits = std::bit_cast<uint32_t>(f);
  return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

}  // namespace

uint32_t NumberKey(double v) {
  if (v == 0) v = 0;  // -0 sorts as 0
  // The nearest float with its last mantissa bit cleared (toward zero): as
  // ordered bits, the lowest bit is then the same for every number of a
  // sign, and carries the inexact mark instead.
  const float q = std::bit_cast<float>(std::bit_cast<uint32_t>(static_cast<float>(v)) & ~1u);
  return (OrderedBits(q) & ~1u) | (static_cast<double>(q) == v ? 0u : 1u);
}

namespace {

// The exact number of an item of a numeric order.
double ExactNumber(const FieldOrder& o, uint32_t item) {
  if (!o.base) return kNoNumber;
  return ParseNumber(o.Key(item));
}

}  // namespace

void FieldOrder::SetFoldedKey(uint32_t item, std::string_view key) {
  auto it = sharedIndex.find(key);
  if (it == sharedIndex.end() && sharedKeys.size() < kMaxSharedKeys) {
    sharedKeys.emplace_back(key);
    it = sharedIndex.emplace(sharedKeys.back(), static_cast<uint16_t>(sharedKeys.size())).first;
  }
  if (it == sharedIndex.end()) {
    text.Set(item, key);
    return;
  }
  GrowTo(sharedId, size_t{item} + 1, uint16_t{0});
  sharedId[item] = it->second;
}

uint32_t FieldOrder::NumKey(uint32_t item) const {
  static const uint32_t kNone = NumberKey(kNoNumber);
  if (base) return NumberKey(ParseNumber(Key(item)));
  return item < num.size() ? num[item] : kNone;
}

int FieldOrder::Compare(uint32_t a, uint32_t b) const {
  if (kind == kNumber) {
    const uint32_t ka = NumKey(a), kb = NumKey(b);
    if ((ka >> 1) != (kb >> 1)) return ka < kb ? -1 : 1;
    if (!((ka | kb) & 1)) return 0;
    const double x = ExactNumber(*this, a), y = ExactNumber(*this, b);
    return x < y ? -1 : y < x ? 1 : 0;
  }
  int c = Key(a).compare(Key(b));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool FieldOrder::NumberAtLeast(uint32_t item, double v) const {
  const uint32_t k = NumKey(item), kv = NumberKey(v);
  if ((k >> 1) != (kv >> 1)) return k > kv;
  if (!((k | kv) & 1)) return true;
  return ExactNumber(*this, item) >= v;
}

namespace {

// Compares the items of an order by key, for passes over many items: the
// keys (texts, or the number keys of texts) are read once, in one pass,
// instead of item by item.
class KeyCompare {
 public:
  KeyCompare(const FieldOrder& o, uint32_t limit) : o_(o), views_(o.kind != FieldOrder::kNumber) {
    if (!views_ && !o.base) return;
    keys_.assign(limit, std::string_view());
    if (o.base) o.base->ForEach([&](uint32_t item, std::string_view t, bool) {
        if (item < limit) keys_[item] = t;
      });
    o.text.ForEach([&](uint32_t item, std::string_view t, bool has) {
      if (has && item < limit) keys_[item] = t;
    });
    for (uint32_t item = 0; item < o.sharedId.size() && item < limit; ++item)
      if (o.sharedId[item]) keys_[item] = o.sharedKeys[o.sharedId[item] - 1u];
    if (views_) return;
    // Each text is read as a number once: ties of inexact keys compare the
    // numbers kept here.
    nums_.resize(limit);
    exact_.resize(limit);
    for (uint32_t item = 0; item < limit; ++item) {
      exact_[item] = ParseNumber(keys_[item]);
      nums_[item] = NumberKey(exact_[item]);
    }
    std::vector<std::string_view>().swap(keys_);
  }
  int operator()(uint32_t a, uint32_t b) const {
    if (!views_) {
      if (nums_.empty()) return o_.Compare(a, b);
      const uint32_t ka = nums_[a], kb = nums_[b];
      if ((ka >> 1) != (kb >> 1)) return ka < kb ? -1 : 1;
      if (!((ka | kb) & 1)) return 0;
      return exact_[a] < exact_[b] ? -1 : exact_[b] < exact_[a] ? 1 : 0;
    }
    int c = keys_[a].compare(keys_[b]);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  // The key of a text order.
  std::string_view View(uint32_t item) const { return keys_[item]; }
  // The number key of a numeric order.
  uint32_t NumKey(uint32_t item) const { return nums_.empty() ? o_.NumKey(item) : nums_[item]; }
  // Key order, then item number.
  bool Less(uint32_t a, uint32_t b) const {
    int c = (*this)(a, b);
    return c < 0 || (c == 0 && a < b);
  }

 private:
  const FieldOrder& o_;
  const bool views_;
  std::vector<std::string_view> keys_;
  std::vector<uint32_t> nums_;
  std::vector<double> exact_;
};

}  // namespace

void FieldOrder::EnsureRuns(uint32_t itemLimit) {
  if (runsValid) return;
  const KeyCompare cmp(*this, itemLimit);
  const Positions& o = *order;
  auto starts = std::make_shared<Bits>(static_cast<uint32_t>(o.size()));
  for (uint32_t p = 0; p < o.size(); ++p)
    if (p == 0 || cmp(o[p - 1], o[p]) != 0) starts->Set(p);
  runStarts = std::move(starts);
  runsValid = true;
  DropRanks();
  GiveBackAfterBuild(o.size());
}

void FieldOrder::EnsureRanks(uint32_t itemLimit) {
  EnsureRuns(itemLimit);
  if (ranksValid) return;
  const Positions& o = *order;
  const Bits& starts = *runStarts;
  auto r = std::make_shared<Positions>(itemLimit, UINT32_MAX, static_cast<uint32_t>(o.size()));
  // Each item is at one position: slices of the order write apart, so a
  // long order is shared out among a few threads (each finds the run its
  // slice starts in).
  auto fill = [&o, &starts, &r, itemLimit](uint32_t from, uint32_t to) {
    uint32_t run = from;
    while (run > 0 && !starts.Get(run)) --run;
    for (uint32_t p = from; p < to; ++p) {
      if (starts.Get(p)) run = p;
      if (const uint32_t item = o[p]; item < itemLimit) r->Set(item, run);
    }
  };
  const uint32_t size = static_cast<uint32_t>(o.size());
  const uint32_t workers = std::min<uint32_t>(
      {4, size / (1u << 16) + 1, std::max<uint32_t>(1, std::thread::hardware_concurrency() / 2)});
  std::vector<std::thread> threads;
  for (uint32_t w = 1; w < workers; ++w)
    threads.emplace_back(fill, static_cast<uint32_t>(uint64_t{size} * w / workers),
                         static_cast<uint32_t>(uint64_t{size} * (w + 1) / workers));
  fill(0, static_cast<uint32_t>(uint64_t{size} / workers));
  for (std::thread& t : threads) t.join();
  rank = std::move(r);
  ranksValid = true;
}

SortPath ChooseSortPath(size_t hits, size_t orderSize) {
  // Costs in rough memory touches: a scan tests one bit per position of the
  // order; sorting positions reads each hit's rank at random, then moves it
  // once per radix pass (or log2(hits) times when comparing).
  if (hits <= 256) return hits * 16 < orderSize ? SortPath::kCompare : SortPath::kScan;
  return hits * kRadixTouchesPerHit < orderSize ? SortPath::kRadix : SortPath::kScan;
}

namespace {

// LSD radix passes of 11 bits over the key bits [low, low + bits of limit).
template <class T>
void RadixPasses(std::vector<T>& v, uint32_t limit, int low) {
  constexpr int kBits = 11;
  constexpr uint32_t kBuckets = 1u << kBits;
  std::vector<T> tmp(v.size());
  for (int shift = 0; shift < 32 && (limit - 1) >> shift; shift += kBits) {
    const int at = low + shift;
    uint32_t count[kBuckets + 1] = {};
    for (T x : v) ++count[((x >> at) & (kBuckets - 1)) + 1];
    for (uint32_t b = 1; b <= kBuckets; ++b) count[b] += count[b - 1];
    for (T x : v) tmp[count[(x >> at) & (kBuckets - 1)]++] = x;
    v.swap(tmp);
  }
}

}  // namespace

void RadixSort(std::vector<uint32_t>& v, uint32_t limit) { RadixPasses(v, limit, 0); }

void RadixSortHigh(std::vector<uint64_t>& v, uint32_t limit) { RadixPasses(v, limit, 32); }

int FieldOrders::KindOf(int32_t field) const {
  J8FieldDataType t = fields_[static_cast<size_t>(field)].dataType;
  return NumericType(t) ? FieldOrder::kNumber : t == fdtVernum ? FieldOrder::kVersion : FieldOrder::kText;
}

void FieldOrders::KeyInto(FieldOrder& o, int32_t field, uint32_t item) {
  if (o.kind == FieldOrder::kNumber && o.base) return;  // read from the stored text
  const FieldDef& f = fields_[static_cast<size_t>(field)];
  KeyFromText(o, item, f.big ? std::string() : texts_.StoredText(item, field));
}

void FieldOrders::KeyFromText(FieldOrder& o, uint32_t item, std::string_view text) {
  if (o.kind == FieldOrder::kNumber) {
    if (o.base) return;
    GrowTo(o.num, size_t{item} + 1, NumberKey(kNoNumber));
    o.num[item] = NumberKey(ParseNumber(text));
  } else if (o.kind == FieldOrder::kVersion) {
    o.text.Set(item, VersionKey(text));
  } else {
    std::string folded = FoldWhole(text);
    if (!o.base || folded != text) o.SetFoldedKey(item, folded);
  }
}

namespace {

// The first eight bytes of a key as a number in the keys' byte order (short
// keys padded with zeros, so equal prefixes still need the whole keys).
uint64_t KeyPrefix(std::string_view k) {
  uint64_t p = 0;
  for (size_t i = 0; i < 8; ++i) p = p << 8 | (i < k.size() ? static_cast<uint8_t>(k[i]) : 0u);
  return p;
}

}  // namespace

void FieldOrders::SortByKey(const FieldOrder& o, std::vector<uint32_t>& items, uint32_t limit) {
  const KeyCompare cmp(o, static_cast<uint32_t>(std::max<size_t>(limit, o.num.size())));
  auto less = [&cmp](uint32_t a, uint32_t b) { return cmp.Less(a, b); };
  if (items.size() < 64) {
    std::sort(items.begin(), items.end(), less);
    return;
  }
  // Sorted by a number that orders most keys (the text's first bytes, or the
  // number key without its exactness bit), then by item number; runs of
  // equal numbers whose keys may still differ are sorted whole.
  struct Keyed {
    uint64_t group;
    uint32_t item;
    bool operator<(const Keyed& b) const { return group != b.group ? group < b.group : item < b.item; }
  };
  std::vector<Keyed> keyed;
  keyed.reserve(items.size());
  const bool number = o.kind == FieldOrder::kNumber;
  for (uint32_t item : items) keyed.push_back({number ? cmp.NumKey(item) >> 1 : KeyPrefix(cmp.View(item)), item});
  std::sort(keyed.begin(), keyed.end());
  for (size_t i = 0; i < keyed.size(); ++i) items[i] = keyed[i].item;
  for (size_t start = 0; start < keyed.size();) {
    size_t end = start + 1;
    while (end < keyed.size() && keyed[end].group == keyed[start].group) ++end;
    // A run of equal keys is in item order already (equal exact number
    // keys are equal numbers).
    bool settled = true;
    for (size_t i = start + 1; i < end && settled; ++i)
      settled = number ? !(cmp.NumKey(items[i]) & 1) && !(cmp.NumKey(items[start]) & 1)
                       : cmp.View(items[i]) == cmp.View(items[start]);
    if (!settled)
      std::sort(items.begin() + static_cast<std::ptrdiff_t>(start), items.begin() + static_cast<std::ptrdiff_t>(end),
                less);
    start = end;
  }
}

struct FieldOrders::Build {
  int32_t field = 0;
  int kind = 0;
  uint64_t generation = 0;
  bool plain = false;     // keys from the stored texts, copied into `copy`
  uint32_t end = 0;       // the item-number limit when the build started
  uint32_t next = 0;      // the first item not read yet
  TextColumn copy;        // the stored texts as read
  FieldOrder order;       // the keys, then the order and its ranks
  std::vector<uint32_t> items;    // the live items read, ascending
  std::vector<uint32_t> changed;  // items whose stored text changed meanwhile
};

bool FieldOrders::Plain(int32_t field) const {
  const FieldDef& f = fields_[static_cast<size_t>(field)];
  return f.components.empty() && !f.big && f.fieldType != ftCols;
}

void FieldOrders::BeforeTextChange(uint32_t item, int32_t field) {
  for (auto& [key, o] : orders_)
    if (key / 4 == field && o.base && !o.OwnKey(item)) o.text.Set(item, std::string(o.base->Get(item)));
  for (Build* b : builds_)
    if (b->field == field) b->changed.push_back(item);
}

FieldOrders::MemoryUse FieldOrders::Memory() const {
  MemoryUse m;
  for (const auto& [key, o] : orders_) {
    m.orders += o.order->Bytes() + o.pending.capacity() * 4 + o.rank->Bytes() +
                o.runStarts->Words().capacity() * 8;
    m.keys += o.num.capacity() * 4 + o.text.Bytes() + o.sharedId.capacity() * 2;
    for (const std::string& k : o.sharedKeys) m.keys += 48 + k.capacity();
  }
  return m;
}

FieldOrder& FieldOrders::For(int32_t field, int kind, bool mergeAll) {
  int32_t key = field * 4 + kind;
  auto [it, inserted] = orders_.try_emplace(key);
  FieldOrder& o = it->second;
  if (inserted) {
    o.kind = kind;
    if (kind != FieldOrder::kVersion && Plain(field)) o.base = &items_.text[static_cast<size_t>(field)];
    std::vector<uint32_t> order;
    order.reserve(items_.liveCount);
    if (kind == FieldOrder::kNumber && !o.base) o.num.reserve(items_.state.size());
    const uint32_t limit = static_cast<uint32_t>(items_.state.size());
    if (Plain(field)) {
      // The stored texts are read in one pass (item by item each read would
      // decode its block again); items past the last text have none.
      if (kind != FieldOrder::kNumber || !o.base)
        items_.text[static_cast<size_t>(field)].ForEach([&](uint32_t item, std::string_view t, bool) {
          if (item < limit && items_.IsLive(item)) KeyFromText(o, item, t);
        });
      for (uint32_t item = 0; item < limit; ++item)
        if (items_.IsLive(item)) order.push_back(item);
    } else {
      for (uint32_t item = 0; item < limit; ++item) {
        if (!items_.IsLive(item)) continue;
        KeyInto(o, field, item);
        order.push_back(item);
      }
    }
    SortByKey(o, order, limit);
    o.order = std::make_shared<const FieldOrder::Positions>(order);
    o.liveAsOf = items_.removals;
    o.runsValid = false;
    o.DropRanks();
    GiveBackAfterBuild(o.order->size());
    return o;
  }
  if (o.pending.empty()) return o;
  // Look-ups read the pending items one by one; a merge copies the whole
  // order. The pending items are merged once the look-ups since the last
  // merge have read about as many of them as a copy costs (reading one costs
  // about as much as copying 32 of the order), so neither cost outweighs
  // the other however often look-ups come between adds.
  if (!mergeAll) {
    o.pendingReads += o.pending.size();
    if (o.pendingReads < 32 + o.order->size() / 32) return o;
  }
  MergePending(o);
  return o;
}

std::shared_ptr<FieldOrders::Build> FieldOrders::StartBuild(int32_t field, int kind) {
  if (orders_.count(field * 4 + kind)) return nullptr;
  auto b = std::make_shared<Build>();
  b->field = field;
  b->kind = kind;
  b->generation = generation_;
  b->plain = Plain(field);
  b->end = static_cast<uint32_t>(items_.state.size());
  b->order.kind = kind;
  b->items.reserve(items_.liveCount);
  builds_.push_back(b.get());
  return b;
}

bool FieldOrders::GatherStep(Build& b, uint32_t count) {
  if (b.generation != generation_) return true;
  const uint32_t to = b.end - b.next > count ? b.next + count : b.end;
  const TextColumn& texts = items_.text[static_cast<size_t>(b.field)];
  for (uint32_t item = b.next; item < to; ++item) {
    if (!items_.IsLive(item)) continue;
    b.items.push_back(item);
    if (b.plain)
      b.copy.Set(item, texts.Get(item));
    else
      KeyInto(b.order, b.field, item);
  }
  b.next = to;
  return to == b.end;
}

void FieldOrders::SortBuild(Build& b) const {
  FieldOrder& o = b.order;
  if (b.plain && o.kind != FieldOrder::kVersion) o.base = &b.copy;
  if (b.plain && (o.kind != FieldOrder::kNumber || !o.base)) {
    size_t k = 0;
    b.copy.ForEach([&](uint32_t item, std::string_view t, bool) {
      while (k < b.items.size() && b.items[k] < item) ++k;
      if (k < b.items.size() && b.items[k] == item) KeyFromText(o, item, t);
    });
  }
  std::vector<uint32_t> order = b.items;
  SortByKey(o, order, b.end);
  o.order = std::make_shared<const FieldOrder::Positions>(order);
  o.EnsureRuns(b.end);
}

void FieldOrders::InstallBuild(Build& b) {
  EndBuild(b);
  if (b.generation != generation_) return;
  auto [it, inserted] = orders_.try_emplace(b.field * 4 + b.kind);
  if (!inserted) return;
  FieldOrder& o = it->second;
  o.kind = b.kind;
  o.base = b.order.base ? &items_.text[static_cast<size_t>(b.field)] : nullptr;
  o.num = std::move(b.order.num);
  o.text = std::move(b.order.text);
  o.sharedId = std::move(b.order.sharedId);
  o.sharedKeys = std::move(b.order.sharedKeys);
  o.sharedIndex = std::move(b.order.sharedIndex);
  o.order = b.order.order;
  o.rank = b.order.rank;
  o.runStarts = b.order.runStarts;
  // Keys read from the stored texts keep the text as it was read.
  if (o.base)
    for (uint32_t item : b.changed)
      if (std::binary_search(b.items.begin(), b.items.end(), item) && !o.OwnKey(item))
        o.text.Set(item, std::string(b.copy.Get(item)));
  const uint32_t limit = static_cast<uint32_t>(items_.state.size());
  for (uint32_t item = b.end; item < limit; ++item) {
    if (!items_.IsLive(item)) continue;
    KeyInto(o, b.field, item);
    o.pending.push_back(item);
  }
  o.runsValid = limit == b.end;
  o.DropRanks();
}

void FieldOrders::EndBuild(Build& b) { std::erase(builds_, &b); }

void FieldOrders::Added(uint32_t item) {
  for (auto& [key, o] : orders_) {
    KeyInto(o, key / 4, item);
    o.pending.push_back(item);
  }
}

bool FieldOrders::MergeSomePending() {
  FieldOrder* most = nullptr;
  for (auto& [key, o] : orders_)
    if (!o.pending.empty() && (!most || o.pending.size() > most->pending.size())) most = &o;
  if (!most) return false;
  MergePending(*most);
  return true;
}

void FieldOrders::MergePending(FieldOrder& o) {
  const FieldOrder::Positions& order = *o.order;
  FieldOrder::Positions merged;
  merged.reserve(order.size() + o.pending.size());
  const bool few = o.pending.size() * 64 < order.size();
  const bool keepRuns = o.runsValid;
  std::shared_ptr<const Bits> keptRuns;
  if (few) {
    // Few new items: each finds its place by a binary search of the order
    // (reading keys item by item), and one pass copies the live items.
    auto less = [&o](uint32_t a, uint32_t b) {
      const int c = o.Compare(a, b);
      return c < 0 || (c == 0 && a < b);
    };
    std::sort(o.pending.begin(), o.pending.end(), less);
    // Built runs are carried over: an old item right after its old
    // neighbour keeps its run start, any other pair of neighbours is
    // compared. Rebuilding them would read every key of the order, and a
    // growing result sorted again and again during a scan pays that on each
    // search.
    Bits starts(keepRuns ? static_cast<uint32_t>(order.size() + o.pending.size()) : 0);
    constexpr size_t kNew = SIZE_MAX;
    size_t prevOld = kNew;
    auto push = [&](uint32_t item, size_t oldPos) {
      if (keepRuns) {
        bool start;
        if (merged.empty())
          start = true;
        else if (oldPos != kNew && prevOld != kNew && oldPos == prevOld + 1)
          start = o.runStarts->Get(static_cast<uint32_t>(oldPos));
        else
          start = o.Compare(merged.back(), item) != 0;
        if (start) starts.Set(static_cast<uint32_t>(merged.size()));
      }
      merged.push_back(item);
      prevOld = oldPos;
    };
    auto from = order.begin();
    auto pos = [&order](FieldOrder::Positions::const_iterator it) {
      return static_cast<size_t>(it - order.begin());
    };
    // With no item removed since the order was known live, the old items
    // between two new ones are copied as one range, with their run starts
    // (each follows its old neighbour) but the first's.
    const bool allLive = o.liveAsOf == items_.removals;
    auto copyOld = [&](FieldOrder::Positions::const_iterator to) {
      if (!allLive) {
        for (; from != to; ++from)
          if (items_.IsLive(*from)) push(*from, pos(from));
        return;
      }
      if (from == to) return;
      push(*from, pos(from));
      const size_t p0 = pos(from) + 1, p1 = pos(to);
      if (p1 > p0) {
        if (keepRuns)
          starts.CopyRange(static_cast<uint32_t>(merged.size()), *o.runStarts, static_cast<uint32_t>(p0),
                           static_cast<uint32_t>(p1 - p0));
        merged.Append(order, p0, p1);
        prevOld = p1 - 1;
      }
      from = to;
    };
    for (uint32_t x : o.pending) {
      copyOld(std::lower_bound(from, order.end(), x, less));
      if (items_.IsLive(x)) push(x, kNew);
    }
    copyOld(order.end());
    if (keepRuns) {
      starts.Resize(static_cast<uint32_t>(merged.size()));
      keptRuns = std::make_shared<const Bits>(std::move(starts));
    }
  } else {
    SortByKey(o, o.pending, static_cast<uint32_t>(items_.state.size()));
    const KeyCompare keys(o, static_cast<uint32_t>(items_.state.size()));
    auto cmp = [&keys](uint32_t a, uint32_t b) { return keys.Less(a, b); };
    size_t i = 0, j = 0;
    while (i < order.size() || j < o.pending.size()) {
      uint32_t x;
      if (j >= o.pending.size() || (i < order.size() && cmp(order[i], o.pending[j])))
        x = order[i++];
      else
        x = o.pending[j++];
      if (items_.IsLive(x)) merged.push_back(x);
    }
    // The keys read for the merge give the runs too.
    if (keepRuns) {
      auto starts = std::make_shared<Bits>(static_cast<uint32_t>(merged.size()));
      for (size_t p = 0; p < merged.size(); ++p)
        if (p == 0 || keys(merged[p - 1], merged[p]) != 0) starts->Set(static_cast<uint32_t>(p));
      keptRuns = std::move(starts);
    }
  }
  o.order = std::make_shared<const FieldOrder::Positions>(std::move(merged));
  o.liveAsOf = items_.removals;
  // The room the pending items took goes back: a scan leaves them as many
  // as the items it added.
  std::vector<uint32_t>().swap(o.pending);
  o.pendingReads = 0;
  o.runsValid = keptRuns != nullptr;
  if (keptRuns) o.runStarts = std::move(keptRuns);
  o.DropRanks();
  if (!few) GiveBackAfterBuild(o.order->size());
}

std::vector<FieldOrders::SortKey> FieldOrders::KeysOf(const std::vector<int32_t>& fields,
                                                     const std::vector<int32_t>& backward, bool* itemBack,
                                                     size_t hits) {
  const uint32_t limit = static_cast<uint32_t>(items_.state.size());
  std::vector<SortKey> keys;
  *itemBack = false;
  for (size_t i = 0; i < fields.size() && i < 3; ++i) {
    bool back = i < backward.size() && backward[i] != 0;
    int32_t f = fields[i];
    if (f < 0 || static_cast<size_t>(f) >= fields_.size()) {
      if (keys.empty()) *itemBack = back;
      break;
    }
    int32_t s = SortFieldOf(fields_, f);
    keys.push_back({&For(s, KindOf(s), true), back});
  }
  // Every order is merged now: an item's rank is its position, and equal keys
  // share a group (the position of the first of them). The first key's ranks
  // are read only by the paths for fewer hits than a scan of its order;
  // later keys' ranks sort the runs of the first. An empty list reads no
  // ranks: it gets the first key's runs alone (as a presort asks), since
  // ranks kept for every sorted column would take 4 bytes per item each.
  for (size_t i = 0; i < keys.size(); ++i)
    if (hits == 0 && i > 0)
      break;
    else if (hits > 0 && (i > 0 || ChooseSortPath(hits, keys[i].order->order->size()) != SortPath::kScan))
      keys[i].order->EnsureRanks(limit);
    else
      keys[i].order->EnsureRuns(limit);
  return keys;
}

namespace {

std::vector<int32_t> ByItemNumber(const HitSet& h, bool back) {
  std::vector<int32_t> out;
  out.reserve(h.Count());
  h.ForEach([&](uint32_t item) { out.push_back(static_cast<int32_t>(item)); });
  if (back) std::reverse(out.begin(), out.end());
  return out;
}

// Order within a run of equal first keys: the other keys, then the item
// number in the first key's direction (as its order has it).
template <class KeyList, class RankOf>
auto LessInRun(const KeyList& keys, RankOf rankOf) {
  return [&keys, rankOf](int32_t a, int32_t b) {
    for (size_t k = 1; k < keys.size(); ++k) {
      const uint32_t ga = rankOf(keys[k])[static_cast<uint32_t>(a)], gb = rankOf(keys[k])[static_cast<uint32_t>(b)];
      if (ga != gb) return keys[k].back ? ga > gb : ga < gb;
    }
    return keys[0].back ? a > b : a < b;
  };
}

// Sorts each run of equal ids in rows [from, end) with `less`.
template <class Less>
void SortEachRun(std::vector<int32_t>& rows, size_t from, const std::vector<uint32_t>& runs, Less less) {
  size_t runStart = from;
  for (size_t i = from + 1; i <= rows.size(); ++i) {
    if (i < rows.size() && runs[i - 1 - from] == runs[i - from]) continue;
    if (i - runStart > 1)
      std::sort(rows.begin() + static_cast<std::ptrdiff_t>(runStart), rows.begin() + static_cast<std::ptrdiff_t>(i),
                less);
    runStart = i;
  }
}

}  // namespace

std::vector<int32_t> FieldOrders::SortedList(HitSet h, const std::vector<int32_t>& fields,
                                             const std::vector<int32_t>& backward) {
  const uint32_t limit = static_cast<uint32_t>(items_.state.size());
  bool itemBack = false;
  const std::vector<SortKey> keys = KeysOf(fields, backward, &itemBack, h.Count());
  if (keys.empty()) return ByItemNumber(h, itemBack);
  std::vector<int32_t> out;
  out.reserve(h.Count());
  const bool primaryBack = keys[0].back;
  const FieldOrder& primary = *keys[0].order;
  const FieldOrder::Positions& order = *primary.order;
  const FieldOrder::Positions& primaryRank = *primary.rank;
  const size_t k = h.Count();
  // The group (run of equal primary keys) of each listed item.
  std::vector<uint32_t> groups;
  groups.reserve(k);
  const SortPath path = ChooseSortPath(k, order.size());
  if (path != SortPath::kScan) {
    // Fewer hits than the order is long: sort the hits by their run in the
    // primary order, then by item number (the order's own tie-break).
    std::vector<uint64_t> ranked;
    ranked.reserve(k);
    const uint32_t size = static_cast<uint32_t>(order.size());
    h.ForEach([&](uint32_t item) {
      // Only items in the order are listed, as by the scan.
      if (item < primaryRank.size() && primaryRank[item] < size)
        ranked.push_back(uint64_t{primaryRank[item]} << 32 | item);
    });
    // The hits come ascending, so a stable sort by run keeps item order.
    if (path == SortPath::kCompare)
      std::sort(ranked.begin(), ranked.end());
    else
      RadixSortHigh(ranked, size);
    if (primaryBack) std::reverse(ranked.begin(), ranked.end());
    for (uint64_t r : ranked) {
      out.push_back(static_cast<int32_t>(static_cast<uint32_t>(r)));
      groups.push_back(static_cast<uint32_t>(r >> 32));
    }
  } else {
    // Many hits: one pass over the primary order.
    h.MakeDense(limit);
    const Bits& bits = h.DenseBits();
    const Bits& runStarts = *primary.runStarts;
    const uint32_t size = static_cast<uint32_t>(order.size());
    // Runs of equal keys are told apart by the run starts, read in order
    // (the items' ranks would be read at random): a run's id is its first
    // position going forward, its last going backward.
    const bool needRuns = keys.size() > 1;
    uint32_t run = primaryBack ? size - 1 : 0;
    // Every position is written and the end moves on only for a hit: about
    // half the positions hit, at random, which a branch would guess wrong.
    const uint64_t* words = bits.Words().data();
    const uint32_t bitCount = bits.Size();
    out.resize(k + 1);
    if (needRuns) groups.resize(k + 1);
    size_t w = 0;
    for (uint32_t i = 0; i < size && w < k + 1; ++i) {
      uint32_t p = primaryBack ? size - 1 - i : i;
      if (needRuns) {
        if (!primaryBack && runStarts.Get(p)) run = p;
        if (primaryBack && p + 1 < size && runStarts.Get(p + 1)) run = p;
        groups[w] = run;
      }
      const uint32_t item = order[p];
      out[w] = static_cast<int32_t>(item);
      w += item < bitCount && ((words[item >> 6] >> (item & 63)) & 1);
    }
    out.resize(w);
    if (needRuns) groups.resize(w);
  }
  if (keys.size() > 1)
    SortEachRun(out, 0, groups, LessInRun(keys, [](const SortKey& s) -> const FieldOrder::Positions& {
                  return *s.order->rank;
                }));
  return out;
}

std::shared_ptr<SortedRows> FieldOrders::Rows(HitSet h, const std::vector<int32_t>& fields,
                                              const std::vector<int32_t>& backward) {
  bool itemBack = false;
  const std::vector<SortKey> keys = KeysOf(fields, backward, &itemBack, h.Count());
  if (keys.empty()) {
    std::vector<int32_t> whole = ByItemNumber(h, itemBack);
    return std::make_shared<SortedRows>(std::move(h), std::move(whole));
  }
  std::vector<SortedRows::Key> held;
  for (const SortKey& k : keys) held.push_back({k.order->order, k.order->rank, k.order->runStarts, k.back});
  return std::make_shared<SortedRows>(std::move(h), std::move(held), static_cast<uint32_t>(items_.state.size()));
}

// ---- SortedRows ----

SortedRows::SortedRows(HitSet hits, std::vector<int32_t> whole)
    : hits_(std::move(hits)),
      count_(static_cast<uint32_t>(whole.size())),
      path_(SortPath::kCompare),
      rows_(std::move(whole)) {}

SortedRows::SortedRows(HitSet hits, std::vector<Key> keys, uint32_t limit)
    : hits_(std::move(hits)),
      keys_(std::move(keys)),
      // Every live item is in a merged order, and the hits are live.
      count_(hits_.Count()),
      path_(ChooseSortPath(count_, keys_[0].order->size())),
      scanning_(path_ == SortPath::kScan || count_ > kTryScanHits) {
  // The scan tests a bit per position (a list as long as the bits costs no
  // less room).
  if (scanning_ && (path_ == SortPath::kScan || uint64_t{count_} * 32 >= limit)) hits_.MakeDense(limit);
}

int32_t SortedRows::At(int64_t index) {
  if (index < 0 || index >= count_) return -1;
  std::lock_guard<std::mutex> g(mu_);
  ProduceTo(static_cast<size_t>(index) + 1);
  return static_cast<size_t>(index) < rows_.size() ? rows_[static_cast<size_t>(index)] : -1;
}

const std::vector<int32_t>& SortedRows::All() {
  std::lock_guard<std::mutex> g(mu_);
  ProduceTo(count_);
  return rows_;
}

int64_t SortedRows::FindInFirst(int32_t item, size_t n) {
  std::lock_guard<std::mutex> g(mu_);
  ProduceTo(std::min<size_t>(n, count_));
  const auto end = rows_.begin() + static_cast<std::ptrdiff_t>(std::min(n, rows_.size()));
  const auto at = std::find(rows_.begin(), end, item);
  return at == end ? -1 : at - rows_.begin();
}

void SortedRows::ProduceTo(size_t n) {
  if (rows_.size() >= n || keys_.empty()) return;
  // Rows are read a page at a time, and on: work out a few pages ahead, more
  // the further the list is read.
  n = std::min<size_t>(count_, std::max({n, rows_.size() * 2, size_t{256}}));
  if (path_ != SortPath::kScan && scanning_ && rows_.empty()) {
    // Fewer hits than a whole scan pays for, yet enough that the first rows
    // are usually near the start of the order: scan for them, within a few
    // times the positions their share of the order takes, else sort.
    const uint64_t size = keys_[0].order->size();
    // The positions a scan reads for the rows, when the hits are spread
    // evenly; a selection reads about a rank per hit. Hits bunched in the
    // order (a word at the start of names sorted by name) make a scan read
    // far more: it stops at a few times its share.
    const uint64_t share = n * size / std::max<uint32_t>(count_, 1);
    if (share <= uint64_t{count_} * kRadixTouchesPerHit && Scan(n, 4 * share + 4096)) return;
    rows_.clear();
    scanned_ = 0;
    scanning_ = false;
  }
  if (scanning_)
    Scan(n, UINT64_MAX);
  else
    Select(n);
}

bool SortedRows::Scan(size_t n, uint64_t budget) {
  const Key& first = keys_[0];
  const FieldOrder::Positions& order = *first.order;
  const Bits& starts = *first.runStarts;
  const uint32_t size = static_cast<uint32_t>(order.size());
  const bool runs = keys_.size() > 1;
  const size_t from = rows_.size();
  std::vector<uint32_t> runOf;
  uint32_t run = 0;
  // Every call starts and, with more keys, stops at the edge of a run, so
  // that each run is sorted whole.
  for (uint64_t read = 0; scanned_ < size && rows_.size() < count_; ++read) {
    if (read >= budget) return false;
    const uint32_t p = first.back ? size - 1 - scanned_ : scanned_;
    ++scanned_;
    const uint32_t item = order[p];
    if (hits_.IsDense() ? hits_.DenseBits().Get(item) : hits_.Get(item)) {
      rows_.push_back(static_cast<int32_t>(item));
      if (runs) runOf.push_back(run);
    }
    const bool runEnds = first.back ? starts.Get(p) : p + 1 == size || starts.Get(p + 1);
    run += runEnds;
    if (rows_.size() >= n && (!runs || runEnds)) break;
  }
  if (runs) SortRuns(from, runOf);
  return true;
}

void SortedRows::Select(size_t n) {
  const Key& first = keys_[0];
  const uint32_t size = static_cast<uint32_t>(first.order->size());
  if (!keyed_) {
    // Keys that sort ascending in list order: the run going the list's way,
    // then the item number going the same way.
    const FieldOrder::Positions& rank = *first.rank;
    rest_.reserve(count_);
    hits_.ForEach([&](uint32_t item) {
      if (item >= rank.size() || rank[item] >= size) return;
      const uint32_t r = rank[item];
      rest_.push_back(first.back ? uint64_t{size - 1 - r} << 32 | ~item : uint64_t{r} << 32 | item);
    });
    // In ascending key order within a run, as the stable sorts below need.
    if (first.back) std::reverse(rest_.begin(), rest_.end());
    keyed_ = true;
  }
  const size_t want = n - rows_.size();
  std::vector<uint64_t> next;
  if (want * 4 >= rest_.size()) {
    next.swap(rest_);
  } else {
    // The runs of the next rows: the first buckets of runs (a run falls in
    // one bucket, so each is taken whole) that hold `want` hits.
    constexpr uint32_t kBuckets = 2048;
    int shift = 0;
    while (((size - 1) >> shift) >= kBuckets) ++shift;
    std::vector<uint32_t> count(kBuckets, 0);
    for (uint64_t k : rest_) ++count[(k >> 32) >> shift];
    uint32_t last = 0;
    for (size_t sum = 0; sum + count[last] < want; ++last) sum += count[last];
    std::vector<uint64_t> keep;
    keep.reserve(rest_.size());
    for (uint64_t k : rest_) (((k >> 32) >> shift) <= last ? next : keep).push_back(k);
    rest_.swap(keep);
  }
  if (next.size() < 256)
    std::sort(next.begin(), next.end());
  else
    RadixSortHigh(next, size);
  const size_t from = rows_.size();
  std::vector<uint32_t> runOf;
  const bool runs = keys_.size() > 1;
  for (uint64_t k : next) {
    const uint32_t low = static_cast<uint32_t>(k);
    rows_.push_back(static_cast<int32_t>(first.back ? ~low : low));
    if (runs) runOf.push_back(static_cast<uint32_t>(k >> 32));
  }
  if (runs) SortRuns(from, runOf);
}

void SortedRows::SortRuns(size_t from, const std::vector<uint32_t>& runs) {
  SortEachRun(rows_, from, runs, LessInRun(keys_, [](const Key& k) -> const FieldOrder::Positions& {
                return *k.rank;
              }));
}

}  // namespace j8::engine
