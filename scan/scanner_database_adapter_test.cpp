#include "scan/scanner_database_adapter.h"

#include <gtest/gtest.h>

#include "index/engine_test_support.h"

namespace j8 {
namespace {

using Terms = std::vector<std::pair<int, std::string>>;

class ScanDatabaseAdapterTest : public test::EngineTest {};

// The listing is read after the access lock is given back, and the count
// never lists: both must still answer exactly the AND of the terms.
TEST_F(ScanDatabaseAdapterTest, ExactFindsListAndCountTheSameItems) {
  test::TTestDatabase db(100, DataFolder());
  db.LoadNow();
  ASSERT_TRUE(db.IsLoadState(lsLoaded));
  const auto a = test::AddItems(db, {"alpha", "beta", "alpha"}, "one");
  const auto b = test::AddItems(db, {"alpha", "gamma"}, "two");
  TScanDatabaseAdapter adapter(db);

  const struct {
    Terms terms;
    std::vector<int> items;
  } cases[] = {
      {{{0, "alpha"}}, {a[0], a[2], b[0]}},
      {{{0, "alpha"}, {1, "two"}}, {b[0]}},
      {{{1, "one"}}, {a[0], a[1], a[2]}},
      {{{-1, ""}}, {a[0], a[1], a[2], b[0], b[1]}},
      {{{0, "alp"}}, {}},
      {{{0, "gamma"}, {1, "one"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.terms.front().second + " and " + std::to_string(c.terms.size() - 1) + " more");
    EXPECT_EQ(adapter.FindItemsExact(c.terms), c.items);
    EXPECT_EQ(adapter.CountItemsExact(c.terms), static_cast<int>(c.items.size()));
  }
}

}  // namespace
}  // namespace j8
