#include "engine/term_index_dict.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace j8::engine {
namespace {

// Keys over a few bytes (NUL and 0xFF among them, so the order is the
// bytes' unsigned order) that share long prefixes, some longer than a
// one-byte length.
std::vector<std::string> Keys(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  const std::string stems[] = {"", "a", std::string(200, 'p'), "pre", std::string("\0\xff", 2)};
  const char bytes[] = {'\0', 'a', 'b', '\x7f', '\x80', '\xff'};
  std::vector<std::string> keys;
  for (size_t i = 0; i < n; ++i) {
    std::string k = stems[rng() % std::size(stems)];
    for (size_t len = 1 + rng() % 6; len > 0; --len) k.push_back(bytes[rng() % std::size(bytes)]);
    keys.push_back(k);
  }
  return keys;
}

// Each key's posting holds one number, the key's rank in `want`, so a
// posting tied to the wrong key shows.
void ExpectSame(const TermDict& d, const std::map<std::string, uint32_t>& want) {
  ASSERT_EQ(d.Size(), want.size());
  std::vector<std::string> walked;
  for (auto c = d.LowerBound({}); !c.AtEnd(); c.Next()) {
    walked.emplace_back(c.Key());
    ASSERT_EQ(d.At(c.Get()).items.Last(), want.at(walked.back()));
    ASSERT_EQ(d.KeyOf(c.Get()), walked.back());
  }
  std::vector<std::string> keys;
  for (const auto& [k, v] : want) keys.push_back(k);
  ASSERT_EQ(walked, keys);
  // Lower bounds from each key, from just below and above it, and from its
  // prefixes: the next few keys are the map's.
  for (const auto& [k, v] : want) {
    for (const std::string& probe :
         {k, k.substr(0, k.size() - 1), k + std::string(1, '\0'), k.substr(0, 2)}) {
      auto it = want.lower_bound(probe);
      auto c = d.LowerBound(probe);
      for (int n = 0; n < 3 && it != want.end(); ++n, ++it, c.Next()) {
        ASSERT_FALSE(c.AtEnd()) << probe;
        ASSERT_EQ(std::string(c.Key()), it->first);
      }
      if (it == want.end()) {
        ASSERT_TRUE(c.AtEnd());
      }
    }
    ASSERT_EQ(d.Find(k), d.LowerBound(k).Get());
    ASSERT_EQ(d.Find(k + "~"), TermDict::kNone);
  }
  EXPECT_TRUE(d.LowerBound(std::string(300, '\xff')).AtEnd());
}

TEST(TermDictTest, MatchesAnOrderedMapAcrossBlockBordersAndCompactions) {
  // Key counts around the block size, and keys added in order (all into the
  // array), at random (mostly into the side map) and in order after a random
  // start.
  for (size_t n : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{33}, size_t{3000}}) {
    for (int order = 0; order < 3; ++order) {
      SCOPED_TRACE("n " + std::to_string(n) + " order " + std::to_string(order));
      std::vector<std::string> keys = Keys(n, static_cast<uint32_t>(n + order));
      std::map<std::string, uint32_t> want;
      for (const std::string& k : keys) want.emplace(k, 0);
      uint32_t rank = 0;
      for (auto& [k, v] : want) v = rank++;
      if (order == 0) std::sort(keys.begin(), keys.end());
      if (order == 2) std::sort(keys.begin() + static_cast<std::ptrdiff_t>(keys.size() / 2), keys.end());
      TermDict d;
      for (size_t i = 0; i < keys.size(); ++i) {
        if (d.SideFull()) d.Compact();
        TermDict::Ref r = d.FindOrAdd(keys[i]);
        ASSERT_EQ(d.FindOrAdd(keys[i]), r);
        d.At(r).items.Add(want.at(keys[i]));
        if (i == keys.size() / 3) {
          std::map<std::string, uint32_t> part;
          for (size_t j = 0; j <= i; ++j) part.emplace(keys[j], want.at(keys[j]));
          ExpectSame(d, part);
        }
      }
      if (order == 0) {
        EXPECT_EQ(d.SideSize(), 0u);
      }
      ExpectSame(d, want);
      d.Compact();
      EXPECT_EQ(d.SideSize(), 0u);
      ExpectSame(d, want);
    }
  }
}

}  // namespace
}  // namespace j8::engine
