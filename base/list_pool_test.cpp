/*
 * Checks the pool's growth steps, the moving of lists within a pool, and the text of each error.
 * The pool in the moving test starts with only 4 slots, so that lists soon compete for its end and
 * the storage has to grow while they hold values.
 */
#include "base/list_pool.h"

#include <gtest/gtest.h>

#include <functional>

namespace j8 {
namespace {

TEST(ListPoolTest, ThePoolDoublesBelow51200SlotsAndThenGrowsByThirtyPercent) {
  const struct {
    // The row with 51200 sits on the limit and grows by 30 percent to 66560; an initial 0 stands
    // for 1000.
    int32_t initial, reserve, capacity;
  } cases[] = {{1000, 1000, 1000}, {1000, 1001, 2000}, {51200, 51201, 66560}, {0, 1, 1000}, {10, 100, 160}};
  for (const auto& c : cases) {
    TSFListGroup group(c.initial);
    EXPECT_EQ(group.Reserve(c.reserve), 0);
    EXPECT_EQ(group.GetCapacity(), c.capacity) << c.initial << " + " << c.reserve;
    EXPECT_EQ(group.GetUseCount(), c.reserve);
  }
}

TEST(ListPoolTest, AListThatMustGrowMovesAwayAndTheNextKeepsItsSlots) {
  TSFListGroup group(4);
  auto first = group.NewList();
  for (TSFSlot v : {1, 2, 3}) first->Insert(first->GetCount(), v);
  EXPECT_EQ(first->GetCapacity(), 3);  // grew in place, one slot at a time
  auto second = group.NewList();
  // This takes the slot right behind the first list, which from now on cannot grow in place.
  second->Insert(0, 100);
  first->Insert(0, 0);  // full, not at the pool's end: moves
  EXPECT_EQ(first->GetCapacity(), 4);
  // The 3 slots the first list left behind still count as used, next to 1 for the second list and
  // 4 for the new range.
  EXPECT_EQ(group.GetUseCount(), 3 + 1 + 4);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(first->Get(i), static_cast<TSFSlot>(i));
  EXPECT_EQ(second->Get(0), 100u);

  first->Delete(1);
  EXPECT_EQ(first->GetCount(), 3);
  EXPECT_EQ(first->Get(1), 2u);
  // The first list now ends the pool, so it grows from 4 to 5 slots where it is.
  first->SetCount(5);
  EXPECT_EQ(first->Get(4), 0u);
  first->SetCount(2);
  EXPECT_EQ(first->GetCount(), 2);
  first->SetCapacity(10);
  EXPECT_EQ(first->GetCapacity(), 10);
  EXPECT_EQ(first->Get(1), 2u);
}

TEST(ListPoolTest, BadIndexesAndCountsRaiseListErrors) {
  TSFListGroup group;
  auto list = group.NewList();
  list->SetCount(2);
  const struct {
    std::function<void()> call;
    const char* text;
  } cases[] = {
      {[&] { list->Get(2); }, "SFList index out of bounds (2)"},
      {[&] { list->Put(-1, 0); }, "SFList index out of bounds (-1)"},
      {[&] { list->Insert(3, 0); }, "SFList index out of bounds (3)"},
      {[&] { list->Delete(2); }, "SFList index out of bounds (2)"},
      {[&] { list->SetCount(-1); }, "SFList count out of bounds (-1)"},
      {[&] { list->SetCapacity(1); }, "SFList capacity out of bounds (1)"},
      {[&] { group.Reserve(0); }, "SFListGroup count out of bounds (0)"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      // Reached only when the call did not throw; it records the failure and the loop goes on with
      // the next row.
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const EListError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

}  // namespace
}  // namespace j8
