#include "engine/items.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace j8::engine {
namespace {

// Against a map: texts set in order with gaps, runs of equal texts (shared
// entries), empty texts, block boundaries, and items set again.
TEST(TextColumnTest, MatchesAMapThroughGapsRepeatsAndResets) {
  std::mt19937 rng(3);
  const std::vector<std::string> pool = {"", "/home/user/a/", "/home/user/b/", "x", std::string(300, 'q')};
  TextColumn c;
  std::map<uint32_t, std::string> want;
  uint32_t item = 0;
  for (int k = 0; k < 2000; ++k) {
    item += rng() % 4 == 0 ? 1 + rng() % 40 : 1;  // gaps of up to a few blocks
    // Mostly the text of the item before, as the files of one folder.
    const std::string& t = pool[rng() % 3 == 0 ? rng() % pool.size() : (k / 50) % pool.size()];
    c.Set(item, t);
    want[item] = t;
    if (k % 97 == 0) {  // an earlier item set again
      const uint32_t back = item - std::min<uint32_t>(item, rng() % 100);
      c.Set(back, "again " + std::to_string(k));
      want[back] = "again " + std::to_string(k);
    }
  }
  for (uint32_t i = 0; i <= item + TextColumn::kBlock; ++i) {
    auto w = want.find(i);
    ASSERT_EQ(c.Has(i), w != want.end()) << i;
    ASSERT_EQ(c.Get(i), w == want.end() ? std::string() : w->second) << i;
  }
  std::map<uint32_t, std::string> seen;
  c.ForEach([&](uint32_t i, std::string_view t, bool has) {
    if (has) seen[i] = std::string(t);
  });
  EXPECT_EQ(seen, want);
  TextColumn moved = std::move(c);
  EXPECT_EQ(moved.Get(item), want[item]);
  moved.Clear();
  EXPECT_FALSE(moved.Has(item));
}

// Texts that come back out of sequence (file types, dates) are held once:
// the later items cost a reference, whatever lies between.
TEST(TextColumnTest, TextsRepeatedOutOfSequenceAreHeldOnce) {
  const std::vector<std::string> types = {"File (Portable Document Format, .pdf)", "File (MP3 audio, .mp3)",
                                          "File (C++ source code, .cpp)"};
  TextColumn c;
  const uint32_t n = 3000;
  for (uint32_t i = 0; i < n; ++i) c.Set(i, i % 7 == 0 ? "unique " + std::to_string(i) : types[(i * 5 / 3) % 3]);
  for (uint32_t i = 0; i < n; ++i)
    ASSERT_EQ(c.Get(i), i % 7 == 0 ? "unique " + std::to_string(i) : types[(i * 5 / 3) % 3]) << i;
  EXPECT_LT(c.Bytes(), size_t{n} * 8 + 40000);  // written out, about 30 bytes an item
}

// Item states as two bits: an item made live, removed, live again (as a
// store's rows can say), removed twice, or never set; the live count and
// the items waiting to be purged follow.
TEST(ItemStatesTest, LiveRemovedAndNoneFollowEachChange) {
  ItemTable t;
  t.Grow(200);
  for (uint32_t i : {3u, 64u, 65u, 130u}) t.SetLive(i);
  t.SetLive(64);  // again: counted once
  t.SetRemoved(65);
  t.SetRemoved(65);  // again: waits for one purge
  t.SetRemoved(7);   // never live
  t.SetRemoved(130);
  t.SetLive(130);  // live again
  t.SetRemoved(500);  // past the table: left alone
  const std::vector<std::pair<uint32_t, uint8_t>> want = {
      {0, kStateNone}, {3, kStateLive}, {7, kStateRemoved}, {64, kStateLive},
      {65, kStateRemoved}, {130, kStateLive}, {199, kStateNone}};
  for (const auto& [item, st] : want) {
    EXPECT_EQ(t.state[item], st) << item;
    EXPECT_EQ(t.IsLive(item), st == kStateLive) << item;
  }
  EXPECT_EQ(t.state.size(), 200u);
  EXPECT_EQ(t.liveCount, 3u);
  EXPECT_EQ(t.live.Count(), 3u);
  EXPECT_EQ(t.unpurged, (std::vector<uint32_t>{65, 7, 130}));
  t.Grow(100);  // never shrinks
  EXPECT_EQ(t.state.size(), 200u);
  t.Clear();
  EXPECT_EQ(t.state.size(), 0u);
  EXPECT_FALSE(t.IsLive(3));
}

}  // namespace
}  // namespace j8::engine
