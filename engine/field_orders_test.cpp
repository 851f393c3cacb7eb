#include "engine/field_orders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

}  // namespace
}  // namespace j8::engine
