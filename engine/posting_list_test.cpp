#include "engine/posting_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace j8::engine {
namespace {

std::vector<uint32_t> All(const PostingList& p, uint32_t from = 0) {
  std::vector<uint32_t> out;
  p.ForEach([&](uint32_t i) { out.push_back(i); }, from);
  return out;
}

// Against a plain set: appends, inserts before flushed items, duplicates,
// numbers of every gap size, across many blocks, and erasures.
TEST(PostingListTest, MatchesASortedSetThroughAddsLookUpsAndErasures) {
  // Spread 0: runs of close numbers and far jumps by turns, so a list goes
  // from a bit set to gaps and back.
  for (uint32_t mode : {1u, 3u, 200u, 70000u, 40000000u, 0u}) {
    std::mt19937 rng(mode);
    auto spread = [mode](int k) { return mode ? mode : (k / 1500) % 2 ? 400000u : 1u; };
    PostingList p;
    std::set<uint32_t> want;
    for (int k = 0; k < (mode ? 3000 : 9000); ++k) {
      // Mostly ascending, sometimes anywhere below the last or just below
      // it (texts of several items at once), and repeats.
      const uint32_t last = want.empty() ? 0 : *want.rbegin();
      uint32_t item = (k % 7 == 6 && !want.empty()) ? static_cast<uint32_t>(rng() % (last + 1))
                      : (k % 7 == 3 && last > 4) ? last - 1 - rng() % 4
                                                 : last + 1 + rng() % spread(k);
      const bool fresh = want.insert(item).second;
      const int64_t index = p.Add(item);
      ASSERT_EQ(index < 0, !fresh) << item;
      if (fresh) {
        ASSERT_EQ(index, std::distance(want.begin(), want.find(item)));
      }
    }
    const std::vector<uint32_t> sorted(want.begin(), want.end());
    // Numbers close together are kept as a bit set, far apart as gaps.
    if (mode) EXPECT_EQ(p.IsDense(), mode <= 3) << "spread " << mode;
    ASSERT_EQ(All(p), sorted) << "spread " << mode;
    ASSERT_EQ(p.Count(), sorted.size());
    for (uint32_t from : {0u, 1u, 127u, 128u, 129u, 1000u, static_cast<uint32_t>(sorted.size())})
      EXPECT_EQ(All(p, from), std::vector<uint32_t>(sorted.begin() + std::min<size_t>(from, sorted.size()), sorted.end()));
    // Ranges of numbers, from inside a block, at block edges, and past the end.
    for (uint32_t at : {0u, 1u, 63u, 64u, 65u, 1000u, 2999u}) {
      const uint32_t lo = sorted[std::min<size_t>(at, sorted.size() - 1)] + at % 2;
      for (uint32_t hi : {lo, lo + 1, lo + 5000, UINT32_MAX}) {
        std::vector<uint32_t> in, want_in;
        p.ForEachIn(lo, hi, [&](uint32_t i) { in.push_back(i); });
        std::copy_if(sorted.begin(), sorted.end(), std::back_inserter(want_in),
                     [&](uint32_t i) { return i >= lo && i < hi; });
        ASSERT_EQ(in, want_in) << lo << " " << hi;
      }
    }
    for (int k = 0; k < 2000; ++k) {
      uint32_t probe = static_cast<uint32_t>(rng() % (sorted.back() + 2));
      ASSERT_EQ(p.Contains(probe), want.count(probe) == 1) << probe;
    }
    for (uint32_t item : sorted) ASSERT_TRUE(p.Contains(item));
    p.EraseIf([](uint32_t i) { return i % 2 == 0; });
    std::vector<uint32_t> odd;
    std::copy_if(sorted.begin(), sorted.end(), std::back_inserter(odd), [](uint32_t i) { return i % 2 == 1; });
    EXPECT_EQ(All(p), odd);
    for (uint32_t item : sorted) ASSERT_EQ(p.Contains(item), item % 2 == 1);
    PostingList moved = std::move(p);
    moved.ShrinkToFit();
    EXPECT_EQ(All(moved), odd);
    EXPECT_TRUE(p.Empty());
  }
}

// Runs in the store's form (varint gaps, the first number whole) append as
// the numbers one by one would, across skip points; a run out of order,
// reaching the limit or cut short leaves the list as it was; in both forms
// (gaps, and a bit set for numbers close together).
TEST(PostingListTest, EncodedRunsAppendOrLeaveTheListAlone) {
  for (uint64_t step : {300u, 1u}) {
  auto run = [](std::vector<uint64_t> numbers) {
    std::string out;
    for (size_t i = 0; i < numbers.size(); ++i) {
      uint64_t v = i ? numbers[i] - numbers[i - 1] : numbers[i];
      for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>((v & 0x7F) | 0x80));
      out.push_back(static_cast<char>(v));
    }
    return out;
  };
  PostingList p, want;
  std::vector<uint64_t> numbers;
  uint64_t item = 5;
  for (int r = 0; r < 40; ++r) {
    numbers.clear();
    for (int k = 0; k < 1 + r * 7; ++k, item += 1 + (k * 37) % step) numbers.push_back(item);
    ASSERT_TRUE(p.AppendEncoded(run(numbers), 1u << 30));
    for (uint64_t n : numbers) want.Add(static_cast<uint32_t>(n));
  }
  ASSERT_EQ(All(p), All(want));
  EXPECT_EQ(p.IsDense(), step == 1);
  for (uint32_t probe = 0; probe <= want.Last() + 1; probe += 13)
    ASSERT_EQ(p.Contains(probe), want.Contains(probe));
  EXPECT_TRUE(p.AppendEncoded("", 1u << 30));
  const uint64_t last = p.Last();
  const std::string bad[] = {
      run({last}),                          // not above the last
      run({last + 1, last + 9, last + 9}),  // a repeat inside the run
      run({last + 1, last + 2, 1u << 30}),  // reaches the limit
      run({last + 1, last + 300}).substr(0, run({last + 1, last + 300}).size() - 1),  // cut short
      std::string("\xff\xff\xff\xff\xff\x01", 6),                                     // longer than a number
  };
  for (const std::string& b : bad) {
    EXPECT_FALSE(p.AppendEncoded(b, 1u << 30));
    ASSERT_EQ(All(p), All(want));
  }
  ASSERT_TRUE(p.AppendEncoded(run({last + 1}), 1u << 30));
  EXPECT_EQ(p.Last(), last + 1);
  EXPECT_EQ(p.Count(), want.Count() + 1);
  }
}

// A number far past a bit set's end turns the set back into gaps and is
// kept, whether it comes alone or in a stored run; the numbers before it
// stay. (The set used to be rebuilt as a bit set of its old size, and the
// new number written past its end.)
TEST(PostingListTest, ANumberFarPastABitSetTurnsItIntoGaps) {
  for (bool encoded : {false, true}) {
    PostingList p;
    std::vector<uint32_t> want;
    for (uint32_t i = 0; i < 2048; ++i) {
      p.Add(i);
      want.push_back(i);
    }
    ASSERT_TRUE(p.IsDense());
    for (uint32_t far : {5'000'000u, 5'000'001u, 9'000'000u}) {
      if (encoded) {
        // A run's first number is stored whole.
        std::string run;
        uint32_t v = far;
        for (; v >= 0x80; v >>= 7) run.push_back(static_cast<char>((v & 0x7F) | 0x80));
        run.push_back(static_cast<char>(v));
        ASSERT_TRUE(p.AppendEncoded(run, 1u << 30));
      } else {
        ASSERT_EQ(p.Add(far), static_cast<int64_t>(want.size()));
      }
      want.push_back(far);
    }
    EXPECT_FALSE(p.IsDense());
    EXPECT_EQ(All(p), want);
    EXPECT_TRUE(p.Contains(9'000'000u));
    EXPECT_EQ(p.Add(2047), -1);
    EXPECT_EQ(p.Add(6'000'000u), static_cast<int64_t>(want.size()) - 1);
  }
}

}  // namespace
}  // namespace j8::engine
