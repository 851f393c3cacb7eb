#include "engine/field_orders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/test_util.h"
#include "engine/words.h"
#include "testing/sandbox.h"

namespace j8::engine {
namespace {

// Numbers in ascending order: their keys never go down, equal keys of exact
// numbers mean equal numbers, and the orders by key and text agree with the
// numbers themselves, ties included.
TEST(NumberKeyTest, KeysFollowTheNumbersAndMarkInexactOnes) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, bool>> ascending = {
      {-inf, true},        {-1e300, false},  {-16777217, false}, {-2.5, true},       {-0.1, false},
      {0, true},           {1e-300, false},  {0.1, false},       {0.5, true},        {1, true},
      {36000.12345, false}, {36000.12346, false}, {16777216, true}, {16777217, false}, {99999999, false},
      {1e300, false},      {inf, true},
  };
  for (size_t i = 0; i < ascending.size(); ++i) {
    const uint32_t k = NumberKey(ascending[i].first);
    EXPECT_EQ((k & 1) == 0, ascending[i].second) << ascending[i].first;
    if (i > 0) {
      EXPECT_LE(NumberKey(ascending[i - 1].first) >> 1, k >> 1) << ascending[i].first;
    }
  }
  EXPECT_EQ(NumberKey(-0.0), NumberKey(0.0));

  // An order over stored texts: near numbers that share a key still compare
  // by their texts.
  TextColumn texts;
  const std::vector<std::string> values = {"36000.12345", "36000.12346", "36000.12345", "5", "-1e300", "x"};
  FieldOrder o;
  o.kind = FieldOrder::kNumber;
  o.base = &texts;
  for (uint32_t i = 0; i < values.size(); ++i) {
    texts.Set(i, values[i]);
    o.num.push_back(NumberKey(ParseNumber(values[i])));
  }
  const std::vector<std::tuple<uint32_t, uint32_t, int>> cases = {
      {0, 1, -1}, {1, 0, 1}, {0, 2, 0}, {3, 0, -1}, {4, 3, -1}, {5, 4, -1}, {5, 5, 0}};
  for (const auto& [a, b, want] : cases) EXPECT_EQ(o.Compare(a, b), want) << a << " vs " << b;
  EXPECT_TRUE(o.NumberAtLeast(1, 36000.12346));
  EXPECT_FALSE(o.NumberAtLeast(0, 36000.12346));
  EXPECT_TRUE(o.NumberAtLeast(3, 5));
  EXPECT_FALSE(o.NumberAtLeast(5, -1e308));
}

// Items with name, size and date texts, added, changed and removed the way
// the database does it, with orders over them.
class OrdersFixture : public TextSource {
 public:
  enum { kName, kSize, kDate };
  OrdersFixture() : orders(fields, items, *this) {
    fields.resize(3);
    fields[kSize].dataType = fdtInt64;
    fields[kDate].dataType = fdtDouble;
    items.text.resize(3);
    items.itext.resize(3);
  }
  uint32_t Add(const std::string& name, const std::string& size, const std::string& date) {
    const uint32_t n = static_cast<uint32_t>(items.state.size());
    items.Grow(n + 1);
    items.SetLive(n);
    items.text[kName].Set(n, name);
    items.text[kSize].Set(n, size);
    items.text[kDate].Set(n, date);
    orders.Added(n);
    return n;
  }
  void Change(uint32_t item, int32_t field, const std::string& text) {
    orders.BeforeTextChange(item, field);
    items.text[static_cast<size_t>(field)].Set(item, text);
  }
  std::string StoredText(uint32_t item, int32_t field) override {
    return std::string(items.text[static_cast<size_t>(field)].Get(item));
  }
  std::string IndexedText(uint32_t item, int32_t field) override { return StoredText(item, field); }

  std::vector<FieldDef> fields;
  ItemTable items;
  FieldOrders orders;
};

// Positions in 3 bytes while the values allow, else 4: the values around
// the narrow limit, "none" (UINT32_MAX) in both widths, a push that widens
// the array keeping what it held, and the iterators a binary search walks.
TEST(PackedPositionsTest, HoldsEveryValueInEitherWidth) {
  constexpr uint32_t kLimit = PackedPositions::kNarrowLimit;
  const std::vector<uint32_t> narrow = {0, 1, 255, 256, 65536, kLimit - 1, UINT32_MAX, 7};
  const std::vector<uint32_t> wide = {0, kLimit, kLimit + 1, UINT32_MAX - 1, UINT32_MAX, 5};
  for (const auto& [values, isWide] : {std::pair(narrow, false), std::pair(wide, true)}) {
    const PackedPositions a(values);
    EXPECT_EQ(a.Wide(), isWide);
    ASSERT_EQ(a.size(), values.size());
    EXPECT_EQ(std::vector<uint32_t>(a.begin(), a.end()), values);
    PackedPositions pushed;
    for (uint32_t v : values) pushed.push_back(v);
    EXPECT_EQ(pushed.Wide(), isWide);
    EXPECT_EQ(std::vector<uint32_t>(pushed.begin(), pushed.end()), values);
    PackedPositions filled(values.size(), UINT32_MAX, isWide ? UINT32_MAX - 1 : kLimit - 1);
    for (size_t i = 0; i < values.size(); i += 2) filled.Set(i, values[i]);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(filled[i], i % 2 ? UINT32_MAX : values[i]) << i;
  }
  // 3 bytes a value, and the room of 4 once a value needs them.
  PackedPositions grow;
  grow.reserve(1000);
  for (uint32_t v = 0; v < 1000; ++v) grow.push_back(v * 3);
  EXPECT_LT(grow.Bytes(), 1000u * 4);
  grow.push_back(kLimit + 5);
  EXPECT_TRUE(grow.Wide());
  for (uint32_t v = 0; v < 1000; ++v) ASSERT_EQ(grow[v], v * 3);
  EXPECT_EQ(grow.back(), kLimit + 5);
  const auto at = std::lower_bound(grow.begin(), grow.end(), 1501u);
  EXPECT_EQ(at - grow.begin(), 501);
  EXPECT_EQ(*at, 1503u);
  // Ranges appended from an array of the same width or the other one.
  for (const auto& [values, isWide] : {std::pair(narrow, false), std::pair(wide, true)}) {
    const PackedPositions src(values);
    for (bool wideFirst : {false, true}) {
      PackedPositions a;
      std::vector<uint32_t> want;
      if (wideFirst) {
        a.push_back(kLimit + 1);
        want.push_back(kLimit + 1);
      }
      a.Append(src, 1, values.size() - 1);
      a.push_back(9);
      a.Append(src, 0, 2);
      want.insert(want.end(), values.begin() + 1, values.end() - 1);
      want.push_back(9);
      want.insert(want.end(), values.begin(), values.begin() + 2);
      EXPECT_EQ(std::vector<uint32_t>(a.begin(), a.end()), want) << isWide << wideFirst;
    }
  }
}

// A range of bits copied to any offset, across word edges, between set
// bits that must stay as they were.
TEST(BitsTest, CopyRangeWritesTheRangeAloneAtAnyOffset) {
  Bits src(300);
  for (uint32_t i = 0; i < 300; ++i)
    if ((i * 7919u) % 5 < 2) src.Set(i);
  for (auto [at, from, n] : {std::tuple{0u, 0u, 300u}, {1u, 0u, 64u}, {63u, 5u, 130u}, {64u, 63u, 65u},
                             {100u, 1u, 1u}, {7u, 200u, 100u}, {128u, 128u, 0u}}) {
    Bits dst(400);
    for (uint32_t i = 0; i < 400; i += 3) dst.Set(i);
    Bits want = dst;
    for (uint32_t i = 0; i < n; ++i) want.Put(at + i, src.Get(from + i));
    dst.CopyRange(at, src, from, n);
    EXPECT_EQ(dst, want) << at << " " << from << " " << n;
  }
}

// A list whose rows are worked out as they are read gives the whole list of
// the moment it was made, on every sort path and direction, with one key and
// three, read in steps or all at once, while items are added, changed and
// removed and the orders merged between the reads.
TEST(SortedRowsTest, ReadInStepsMatchesTheWholeListDespiteLaterChanges) {
  OrdersFixture db;
  const uint32_t n = 60000;
  // Few distinct keys, so that runs of ties are long on every key.
  auto key = [](uint32_t i) { return (i * 7919) % 40; };
  auto name = [&](uint32_t i) { return "f" + std::to_string(key(i)); };
  for (uint32_t i = 0; i < n; ++i) db.Add(name(i), std::to_string(i % 7), std::to_string(38000 + i % 5));
  auto where = [&](auto hit) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < n; ++i)
      if (hit(i)) v.push_back(i);
    return HitSet(std::move(v));
  };
  auto every = [&](uint32_t step) { return where([step](uint32_t i) { return i % step == 0; }); };
  Bits allBits(n);
  for (uint32_t i = 0; i < n; ++i) allBits.Set(i);
  // Hit sets of every path; of the larger sorted ones, some lie spread over
  // the orders and some at one end (the first names).
  const std::vector<std::pair<HitSet, SortPath>> sets = {
      {every(457), SortPath::kCompare},
      {every(16), SortPath::kRadix},
      {every(9), SortPath::kRadix},
      {where([&](uint32_t i) { return key(i) < 4; }), SortPath::kRadix},
      {HitSet(allBits), SortPath::kScan},
      {every(2), SortPath::kScan}};
  using V = std::vector<int32_t>;
  using O = OrdersFixture;
  const std::vector<std::pair<V, V>> sorts = {{{O::kName}, {0}},
                                             {{O::kName}, {1}},
                                             {{O::kDate, O::kSize, O::kName}, {1, 0, 0}},
                                             {{O::kSize, O::kName, O::kDate}, {0, 1, 1}}};
  struct Made {
    V want;
    std::shared_ptr<SortedRows> rows;
    bool whole;
  };
  std::vector<Made> made;
  for (const auto& [set, path] : sets) {
    ASSERT_EQ(ChooseSortPath(set.Count(), n), path);
    for (const auto& [fields, back] : sorts) {
      // Every third list is read whole after the changes, the others row by row.
      const bool whole = made.size() % 3 == 2;
      made.push_back({db.orders.SortedList(set, fields, back), db.orders.Rows(set, fields, back), whole});
    }
  }
  // The first page of each, then changes that move items in every order.
  for (Made& m : made) {
    ASSERT_EQ(m.rows->Count(), m.want.size());
    for (size_t i = 0; i < 60 && i < m.want.size(); ++i) ASSERT_EQ(m.rows->At(static_cast<int64_t>(i)), m.want[i]);
  }
  for (uint32_t i = 0; i < 3000; ++i) db.Add(name(i + 5), std::to_string(i % 3), std::to_string(37999 + i % 9));
  for (uint32_t i = 0; i < n; i += 5) db.Change(i, static_cast<int32_t>(i % 3), "0");
  for (uint32_t i = 1; i < n; i += 4) db.items.SetRemoved(i);
  for (const auto& [fields, back] : sorts) db.orders.SortedList(HitSet(db.items.live), fields, back);
  for (Made& m : made) {
    if (m.whole) {
      EXPECT_EQ(m.rows->All(), m.want);
      continue;
    }
    V got;
    for (int64_t i = 0; i < static_cast<int64_t>(m.want.size()); ++i) got.push_back(m.rows->At(i));
    EXPECT_EQ(got, m.want);
    EXPECT_EQ(m.rows->At(static_cast<int64_t>(m.want.size())), -1);
  }
}

// An order built in steps, with items added, changed and removed between the
// steps, lists as an order built at once over the texts the items had when
// their slices were read, also after later items are merged into it.
TEST(OrderBuildTest, StepsListAsTheTextsTheyRead) {
  OrdersFixture db, twin;  // twin: the texts as the build reads them
  using O = OrdersFixture;
  auto add = [&](uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t i = static_cast<uint32_t>(db.items.state.size());
      const std::string name = "f" + std::to_string((i * 7919) % 40), size = std::to_string(i % 7);
      db.Add(name, size, "1");
      twin.Add(name, size, "1");
    }
  };
  auto both = [&](auto f) {
    f(db);
    f(twin);
  };
  add(3000);
  auto b = db.orders.StartBuild(O::kName, FieldOrder::kText);
  ASSERT_TRUE(b);
  ASSERT_FALSE(db.orders.GatherStep(*b, 1000));
  // Read already: the build keeps the texts it read.
  for (uint32_t i = 0; i < 1000; i += 7) db.Change(i, O::kName, "a" + std::to_string(3000 - i));
  // Not read yet: the build reads the new texts.
  for (uint32_t i = 2000; i < 3000; i += 7)
    both([&](O& o) { o.Change(i, O::kName, "a" + std::to_string(3000 - i)); });
  for (uint32_t i = 3; i < 3000; i += 11) both([&](O& o) { o.items.SetRemoved(i); });
  while (!db.orders.GatherStep(*b, 1000)) {
  }
  add(200);
  db.orders.SortBuild(*b);
  for (uint32_t i = 1000; i < 1100; ++i) db.Change(i, O::kName, "zz");
  db.orders.InstallBuild(*b);
  add(300);
  using V = std::vector<int32_t>;
  const std::vector<std::pair<V, V>> sorts = {
      {{O::kName}, {0}}, {{O::kName, O::kSize}, {0, 1}}, {{O::kName, O::kSize}, {1, 0}}};
  for (const auto& [fields, back] : sorts)
    EXPECT_EQ(db.orders.SortedList(HitSet(db.items.live), fields, back),
              twin.orders.SortedList(HitSet(twin.items.live), fields, back))
        << fields.size() << back[0];
  // The order is built now: a second build has nothing to do.
  EXPECT_FALSE(db.orders.StartBuild(O::kName, FieldOrder::kText));
}

// Names whose folded keys differ from their texts: a few that most items
// share (kept once, in little room) and more distinct ones than are shared.
// Built at once or in steps, with items added after, the order lists by the
// folded keys, then by item number.
TEST(SharedKeysTest, FoldedKeysSharedByManyItemsSortAsTheirTextsAndTakeLittleRoom) {
  using O = OrdersFixture;
  const std::vector<std::string> common = {"Text Document", "PDF File", "Ärger File", "pdf FILE"};
  auto name = [&](uint32_t i) {
    return i % 32 ? common[i % common.size()] : "Item " + std::to_string((i * 7919) % 30011);
  };
  const uint32_t distinct = static_cast<uint32_t>(FieldOrder::kMaxSharedKeys) * 3 / 2;
  for (bool steps : {false, true}) {
    OrdersFixture db;
    std::vector<std::string> names;
    auto add = [&](uint32_t count) {
      for (uint32_t k = 0; k < count; ++k) {
        names.push_back(name(static_cast<uint32_t>(names.size())));
        db.Add(names.back(), "1", "1");
      }
    };
    add(distinct * 32);
    if (steps) {
      auto b = db.orders.StartBuild(O::kName, FieldOrder::kText);
      ASSERT_TRUE(b);
      while (!db.orders.GatherStep(*b, 5000)) {
      }
      db.orders.SortBuild(*b);
      db.orders.InstallBuild(*b);
    } else {
      db.orders.SortedList(HitSet(db.items.live), {O::kName}, {0});
    }
    add(500);
    for (uint32_t i = 2; i < names.size(); i += 9) db.items.SetRemoved(i);
    std::vector<int32_t> want;
    db.items.live.ForEach([&](uint32_t i) { want.push_back(static_cast<int32_t>(i)); });
    std::stable_sort(want.begin(), want.end(),
                     [&](int32_t a, int32_t b) { return FoldWhole(std::string_view(names[a])) < FoldWhole(std::string_view(names[b])); });
    EXPECT_EQ(db.orders.SortedList(HitSet(db.items.live), {O::kName}, {0}), want) << steps;
    // A key of its own would take ten bytes or more for nearly every item.
    EXPECT_LT(db.orders.Memory().keys, names.size() * 6) << steps;
  }
}

// After a scan, every built order takes in its pending items one at a time
// (the largest first), gives back their room, and lists as before.
TEST(MergeSomePendingTest, MergesEachBuiltOrderOnceAndKeepsItsList) {
  using O = OrdersFixture;
  OrdersFixture db;
  for (uint32_t i = 0; i < 500; ++i) db.Add("n" + std::to_string((i * 37) % 501), std::to_string(i % 11), "1");
  db.orders.SortedList(HitSet(db.items.live), {O::kName}, {0});
  db.orders.SortedList(HitSet(db.items.live), {O::kSize}, {0});
  for (uint32_t i = 500; i < 3000; ++i) db.Add("n" + std::to_string((i * 37) % 3001), std::to_string(i % 11), "1");
  for (uint32_t i = 3; i < 3000; i += 7) db.items.SetRemoved(i);
  int merges = 0;
  while (db.orders.MergeSomePending()) ++merges;
  EXPECT_EQ(merges, 2);
  for (auto [field, kind] : {std::pair{O::kName, FieldOrder::kText}, {O::kSize, FieldOrder::kNumber}}) {
    const FieldOrder& o = db.orders.For(field, kind, false);
    EXPECT_EQ(o.pending.capacity(), 0u) << field;
    EXPECT_EQ(o.order->size(), db.items.liveCount) << field;
  }
  std::vector<int32_t> want;
  db.items.live.ForEach([&](uint32_t i) { want.push_back(static_cast<int32_t>(i)); });
  std::stable_sort(want.begin(), want.end(), [&](int32_t a, int32_t b) {
    return db.items.text[O::kName].Get(static_cast<uint32_t>(a)) < db.items.text[O::kName].Get(static_cast<uint32_t>(b));
  });
  EXPECT_EQ(db.orders.SortedList(HitSet(db.items.live), {O::kName}, {0}), want);
}

// A merge of pending items keeps the runs of equal keys an order had, for
// few new items (placed one by one) and for many (merged in one pass), with
// removed items among them: the runs are those of the merged order's keys.
TEST(MergePendingTest, BuiltRunsStayTheRunsOfTheMergedOrder) {
  using O = OrdersFixture;
  // Few added (each placed apart) or many; items removed meanwhile, or none
  // (the old items are then copied in ranges); merged twice over.
  for (auto [added, removing] : {std::pair{40u, true}, {6000u, true}, {40u, false}, {250u, false}}) {
    const std::string c = std::to_string(added) + (removing ? " added, some removed" : " added");
    OrdersFixture db;
    auto add = [&db](uint32_t i) { db.Add("n" + std::to_string((i * 37) % 97), std::to_string(i % 11), "1"); };
    for (uint32_t i = 0; i < 20000; ++i) add(i);
    for (auto [field, kind] : {std::pair{O::kName, FieldOrder::kText}, {O::kSize, FieldOrder::kNumber}})
      db.orders.For(field, kind, true).EnsureRuns(static_cast<uint32_t>(db.items.state.size()));
    uint32_t next = 20000;
    for (int round = 0; round < 2; ++round) {
      for (uint32_t end = next + added; next < end; ++next) add(next);
      if (removing)
        for (uint32_t i = 5 + static_cast<uint32_t>(round); i < next; i += 13) db.items.SetRemoved(i);
      for (auto [field, kind] : {std::pair{O::kName, FieldOrder::kText}, {O::kSize, FieldOrder::kNumber}}) {
        const FieldOrder& o = db.orders.For(field, kind, true);
        ASSERT_TRUE(o.pending.empty()) << c;
        ASSERT_TRUE(o.runsValid) << c;
        const FieldOrder::Positions& order = *o.order;
        ASSERT_EQ(order.size(), db.items.liveCount) << c;
        ASSERT_EQ(o.runStarts->Size(), order.size());
        size_t wrong = 0, unordered = 0;
        for (size_t p = 0; p < order.size(); ++p) {
          if (o.runStarts->Get(static_cast<uint32_t>(p)) != (p == 0 || o.Compare(order[p - 1], order[p]) != 0))
            ++wrong;
          if (p > 0 && (o.Compare(order[p - 1], order[p]) > 0 ||
                        (o.Compare(order[p - 1], order[p]) == 0 && order[p - 1] > order[p])))
            ++unordered;
          if (!db.items.IsLive(order[p])) ++unordered;
        }
        EXPECT_EQ(wrong, 0u) << "field " << field << ", " << c;
        EXPECT_EQ(unordered, 0u) << "field " << field << ", " << c;
      }
    }
    // The list by size, then name, reads those runs.
    std::vector<int32_t> want;
    db.items.live.ForEach([&](uint32_t i) { want.push_back(static_cast<int32_t>(i)); });
    auto text = [&db](int32_t i, int32_t f) { return std::string(db.items.text[f].Get(static_cast<uint32_t>(i))); };
    std::stable_sort(want.begin(), want.end(), [&](int32_t a, int32_t b) {
      const int sa = std::stoi(text(a, O::kSize)), sb = std::stoi(text(b, O::kSize));
      return sa != sb ? sa < sb : text(a, O::kName) < text(b, O::kName);
    });
    EXPECT_EQ(db.orders.SortedList(HitSet(db.items.live), {O::kSize, O::kName}, {0, 0}), want) << c;
  }
}

// An order's ranks are built only once a list reads them (few hits, or a
// later key), and dropped with the merge that voids them; every list is
// the sort of the texts either way.
TEST(LazyRanksTest, OnlyListsThatReadRanksBuildThem) {
  using O = OrdersFixture;
  OrdersFixture db;
  // Long enough that the ranks are built by several threads.
  const uint32_t n = 200000;
  // Ten items to a name: runs of equal keys cross the threads' slices.
  auto name = [](uint32_t i) { return "n" + std::to_string((uint64_t{i} * 7919) % 20011); };
  for (uint32_t i = 0; i < n; ++i) db.Add(name(i), std::to_string(i % 5), "1");
  auto sorted = [&](std::vector<uint32_t> items) {
    std::vector<int32_t> v(items.begin(), items.end());
    std::stable_sort(v.begin(), v.end(), [&](int32_t a, int32_t b) { return name(a) < name(b); });
    return v;
  };
  std::vector<uint32_t> all, few;
  db.items.live.ForEach([&](uint32_t i) { all.push_back(i); });
  for (uint32_t i = 3; i < n; i += 997) few.push_back(i);
  const FieldOrder& o = db.orders.For(O::kName, FieldOrder::kText, true);
  // An empty list (what a presort asks) builds the runs and no ranks, of
  // the first key or a later one.
  EXPECT_TRUE(db.orders.SortedList(HitSet(std::vector<uint32_t>{}), {O::kName, O::kSize}, {0, 0}).empty());
  EXPECT_TRUE(db.orders.Rows(HitSet(std::vector<uint32_t>{}), {O::kName, O::kSize}, {0, 0})->All().empty());
  EXPECT_TRUE(o.rank->empty());
  EXPECT_TRUE(db.orders.For(O::kSize, FieldOrder::kNumber, true).rank->empty());
  EXPECT_TRUE(o.runsValid);
  EXPECT_EQ(db.orders.SortedList(HitSet(db.items.live), {O::kName}, {0}), sorted(all));
  EXPECT_TRUE(o.rank->empty());
  EXPECT_EQ(db.orders.SortedList(HitSet(few), {O::kName}, {0}), sorted(few));
  EXPECT_EQ(o.rank->size(), db.items.state.size());
  // A later key's ranks sort the runs of the first; equal sizes (runs of
  // the size order that cross the threads' slices) go by name.
  EXPECT_TRUE(db.orders.For(O::kSize, FieldOrder::kNumber, true).rank->empty());
  std::vector<int32_t> bySize(few.begin(), few.end());
  std::stable_sort(bySize.begin(), bySize.end(), [&](int32_t a, int32_t b) {
    return std::pair(a % 5, name(a)) < std::pair(b % 5, name(b));
  });
  EXPECT_EQ(db.orders.SortedList(HitSet(few), {O::kSize, O::kName}, {0, 0}), bySize);
  EXPECT_FALSE(o.rank->empty());
  db.Add("a first name", "1", "1");
  const auto withNew = db.orders.SortedList(HitSet(db.items.live), {O::kName}, {0});
  EXPECT_EQ(withNew.front(), static_cast<int32_t>(n));
  EXPECT_TRUE(o.rank->empty());
}

class PresortTest : public j8::testing::SandboxTest {};

// Presort builds on one thread while another adds items and appends to the
// names of open items; the lists are then those of a sort over the final
// texts (each name grows by a suffix that keeps its place).
TEST_F(PresortTest, BuildsWhileItemsComeAndListsAsASortOfTheFinalTexts) {
  using namespace test;
  Opened o((sandbox_.Root() / "data").string());
  std::vector<std::string> names;  // by item number
  auto numbered = [](char letter, int number) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%06d", letter, number);
    return std::string(buf);
  };
  auto add = [&](IJ8OneUse* t, const std::string& name, bool open) {
    const int32_t n = o.Add(t, {{kName, Utf8ToWide(name)}, {kSize, Utf8ToWide(std::to_string(names.size() % 13))}},
                            {}, open);
    ASSERT_EQ(n, static_cast<int32_t>(names.size()));
    names.push_back(name);
  };
  const int initial = 40000;
  {
    auto t = o.Token();
    for (int i = 0; i < initial; ++i) add(t.Get(), numbered('n', (i * 7919) % 100003), i % 10 == 0);
  }
  std::atomic<bool> presorted{false};
  std::thread sorter([&] {
    EXPECT_EQ(o.db->Presort({kName, kSize}, {0, 0}), plat::S_OK);
    presorted = true;
  });
  {
    auto t = o.Token();
    int open = 0, more = 0;
    while (!presorted || open < initial) {
      if (open < initial) {
        J8IndexAddResult r;
        ASSERT_EQ(o.db->AddMoreToIndexByRef(t.Get(), open, u"x", kName, true, &r), plat::S_OK);
        names[static_cast<size_t>(open)] += "x";
        open += 10;
      }
      add(t.Get(), numbered('p', more++), false);
    }
  }
  sorter.join();
  std::vector<int32_t> byName(names.size());
  for (size_t i = 0; i < byName.size(); ++i) byName[i] = static_cast<int32_t>(i);
  std::sort(byName.begin(), byName.end(), [&](int32_t a, int32_t b) { return names[a] < names[b]; });
  std::vector<int32_t> bySize = byName;
  std::stable_sort(bySize.begin(), bySize.end(), [](int32_t a, int32_t b) { return a % 13 > b % 13; });
  ComPtr<IJ8ItemResult> all;
  o.db->FindItems(ftContainsPrefix, u"", -1, all.Put());
  EXPECT_EQ(o.List(all.Get(), {kName}, {0}), byName);
  EXPECT_EQ(o.List(all.Get(), {kSize, kName}, {1, 0}), bySize);
}

}  // namespace
}  // namespace j8::engine
