/*
 * Runs CompareVersions over a table of pairs, each in both orders, so that an answer which fails
 * to change sign on swapping shows up.
 */
#include "base/version.h"

#include <gtest/gtest.h>

namespace j8 {
namespace {

// Reduces a result to -1, 0 or 1, since the header promises a sign and no size.
int Sign(int v) {
  return (v > 0) - (v < 0);
}

TEST(CompareVersionsTest, NumberThenFoldedSuffix) {
  const struct {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"1500a", "1500a", 0},
      {"1409", "1500s", -1},
      {"1500a", "1500b", -1},
      {"999zz", "1000", -1},
      {"1500A", "1500a", 0},
      {"1500é", "1500E", 0},
      {"306", "245", 1},
      {"", "0", 0},
      {"abc", "1", -1},
      {"0099", "99", 0},
      {"123456789012345678901", "123456789012345678900", 1},
      {"1500", "1500a", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(CompareVersions(c.a, c.b)), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ(Sign(CompareVersions(c.b, c.a)), -c.sign) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace j8
