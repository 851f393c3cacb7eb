/*
 * Checks the comparison, search, deep copy and slot rules of TSortSpec. Spec builds filled lists
 * through AddField, while the slot test uses the counting constructor to get empty slots. The
 * assertion cases rely on J8_ASSERT throwing EAssertionFailed.
 */
#include "base/sort_spec.h"

#include <gtest/gtest.h>

namespace j8 {
namespace {

TSortSpec Spec(std::initializer_list<std::pair<int, bool>> keys) {
  TSortSpec s;
  for (auto [field, backward] : keys) s.AddField(field, backward);
  return s;
}

TEST(SortSpecTest, SameAs) {
  EXPECT_TRUE(Spec({{3, false}, {5, true}}).SameAs(Spec({{3, false}, {5, true}})));
  // The same two keys in another order are another sort, since the first key decides first.
  EXPECT_FALSE(Spec({{3, false}, {5, true}}).SameAs(Spec({{5, true}, {3, false}})));
  EXPECT_FALSE(Spec({{3, false}}).SameAs(Spec({{3, true}})));
  EXPECT_FALSE(Spec({{3, false}}).SameAs(Spec({{3, false}, {4, false}})));
  EXPECT_TRUE(Spec({}).SameAs(Spec({})));
  EXPECT_FALSE(Spec({}).SameAs(Spec({{1, false}})));
}

TEST(SortSpecTest, FindAndIndexOfField) {
  const TSortSpec s = Spec({{7, false}, {2, true}, {7, true}});
  EXPECT_EQ(s.IndexOfField(7), 0);  // the first of two
  EXPECT_EQ(s.IndexOfField(2), 1);
  EXPECT_EQ(s.IndexOfField(9), -1);
  ASSERT_NE(s.FindField(7), nullptr);
  // A false direction shows that slot 0 was found and not slot 2, whose key has the same field but
  // is backward.
  EXPECT_FALSE(s.FindField(7)->Backward);
  EXPECT_EQ(s.FindField(9), nullptr);
}

TEST(SortSpecTest, CopyIsDeep) {
  TSortSpec source = Spec({{1, false}, {2, true}});
  const TSortSpec copy = TSortSpec::CreateCopy(source);
  // Emptying the source before the comparison shows that the copy holds keys of its own.
  source.Clear();
  EXPECT_EQ(source.GetCount(), 0);
  EXPECT_TRUE(copy.SameAs(Spec({{1, false}, {2, true}})));

  TFieldSortInfo key(4, false);
  key.ToggleBackward();
  EXPECT_TRUE(key.Backward);
  key.ToggleBackward();
  EXPECT_TRUE(key.SameAs(TFieldSortInfo(4, false)));
  EXPECT_TRUE(TFieldSortInfo::CreateCopy(key)->SameAs(key));
}

TEST(SortSpecTest, SlotsAndRangeErrors) {
  TSortSpec s(2);
  EXPECT_EQ(s.GetCount(), 2);
  EXPECT_EQ(s.GetItem(0), nullptr);
  s.SetItem(1, std::make_unique<TFieldSortInfo>(8, true));
  EXPECT_EQ(s.GetItem(1)->Field, 8);
  EXPECT_THROW(s.SetItem(1, std::make_unique<TFieldSortInfo>(9, true)), EAssertionFailed);
  EXPECT_THROW(TSortSpec::CreateCopy(s), EAssertionFailed);  // slot 0 is still empty
  // These are the nearest values outside the two slots, 0 and 1.
  for (int bad : {-1, 2}) {
    EXPECT_THROW(s.GetItem(bad), ERangeError);
    EXPECT_THROW(s.SetItem(bad, std::make_unique<TFieldSortInfo>(1, false)), ERangeError);
  }
}

}  // namespace
}  // namespace j8
