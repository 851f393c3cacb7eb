/*
 * Drives TUserSearch against a three-item database with id 100, in which two items contain
 * "report". One TSearchLastState is passed through successive Run calls, so what each call should
 * report depends on the calls before it. Other tests copy a request from one search to another and
 * check how rows and last states are kept.
 */
#include "index/user_search.h"

#include <gtest/gtest.h>

#include "index/engine_test_support.h"

namespace j8::test {
namespace {

class UserSearchTest : public EngineTest {
 protected:
  void SetUp() override {
    // DataFolder() comes from the base fixture, so the base is set up before the database is made,
    // and TearDown releases the database before the base.
    EngineTest::SetUp();
    db = std::make_unique<TTestDatabase>(100, DataFolder());
    db->LoadNow();
    AddItems(*db, {"report one", "report two", "other"});
  }
  void TearDown() override {
    db.reset();
    EngineTest::TearDown();
  }
  // A user search on database 100 for `terms`.
  std::unique_ptr<TUserSearch> Search(const std::string& terms) {
    auto s = std::make_unique<TUserSearch>();
    // TSearchTerms::Reset drops every term when it binds a database, so the id is set before the
    // terms are added.
    s->SetDatabase(100);
    s->GetSearchTerms().AddTerms(terms, -1);
    return s;
  }
  static TSortSpec By(int field, bool backward = false) {
    TSortSpec spec;
    spec.AddField(field, backward);
    return spec;
  }
  std::unique_ptr<TTestDatabase> db;
};

TEST_F(UserSearchTest, ListOnlyWhenSomethingChangedOrForced) {
  // Declared first so that it is released last, after the lists and the search made under the lock
  // are gone.
  DBAccessLockHold hold;
  auto search = Search("report");
  TSearchLastState last;
  const TSortSpec by_name = By(0);
  bool changed = false;
  auto list = search->Run(100, &by_name, last, false, changed);
  EXPECT_TRUE(changed) << "a fresh last state always changes";
  ASSERT_TRUE(list);
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(db->GetFieldString(0, list->Item(0)), "report one");

  EXPECT_EQ(search->Run(100, &by_name, last, false, changed), nullptr);
  EXPECT_FALSE(changed);
  // The two answers are independent: forcing yields a list while `changed` stays false.
  list = search->Run(100, &by_name, last, true, changed);
  EXPECT_FALSE(changed);
  ASSERT_TRUE(list) << "a forced step fetches a list anyway";

  // The database's contents changed: a new list even for the same hits.
  AddItems(*db, {"unrelated"});
  // "unrelated" does not match "report", so the count stays 2 and the new change counter alone
  // causes the fetch.
  list = search->Run(100, &by_name, last, false, changed);
  EXPECT_TRUE(changed);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Count(), 2);

  // New terms, and a descending sort.
  search->GetSearchTerms().AddTerms("two", -1);
  // The terms add up: with "report" still held, "two" leaves just "report two".
  list = search->Run(100, &by_name, last, false, changed);
  EXPECT_TRUE(changed);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Count(), 1);
  const TSortSpec backward = By(0, true);
  // This spec differs from by_name in direction alone, which is enough to count as a change.
  EXPECT_TRUE(search->Run(100, &backward, last, false, changed));
  EXPECT_TRUE(changed);
}

TEST_F(UserSearchTest, SortChangesCountAgainstTheDefaultOrder) {
  DBAccessLockHold hold;
  auto search = Search("report");
  TSearchLastState last;
  bool changed = false;
  const TSortSpec by_size = By(2);
  search->Run(100, &by_size, last, false, changed);
  search->Run(100, nullptr, last, false, changed);
  EXPECT_TRUE(changed) << "from a sort on a field to no sort";
  search->Run(100, nullptr, last, false, changed);
  EXPECT_FALSE(changed) << "from no sort to no sort";
  const TSortSpec item_order = By(-1);
  // Puts an explicit item-order spec into the last state, so the next step compares it with
  // nullptr; the two must count as equal although one is a spec and the other is none.
  last.SetSortSpec(&item_order);
  search->Run(100, nullptr, last, false, changed);
  EXPECT_FALSE(changed) << "item order ascending is the default order";
}

TEST_F(UserSearchTest, MissingOrUnloadedDatabaseReportsChangedWithoutList) {
  auto search = Search("report");
  TSearchLastState last;
  bool changed = false;
  EXPECT_EQ(search->Run(7, nullptr, last, false, changed), nullptr);
  EXPECT_TRUE(changed);
  auto loading = std::make_unique<TTestDatabase>(8, DataFolder(), "note");  // not loaded yet
  // Reset to false so that the true expected below must come from this Run and not from the one
  // before.
  changed = false;
  EXPECT_EQ(search->Run(8, nullptr, last, false, changed), nullptr);
  EXPECT_TRUE(changed);
}

TEST_F(UserSearchTest, CopyTabQueryRebindsAndAddsTheTerms) {
  auto source = Search("report");
  const std::string text = source->GetSearchTerms().GetSearchString();
  ASSERT_EQ(text.rfind("100:", 0), 0u) << text;
  TUserSearch copy;
  copy.CopyTabQuery(*source);
  EXPECT_EQ(copy.GetSearchTerms().GetSearchString(), text);
  DBAccessLockHold hold;
  TSearchLastState last;
  bool changed = false;
  auto list = copy.Run(100, nullptr, last, false, changed);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Count(), 2);

  // A request without a database part changes nothing.
  TUserSearch empty(std::make_unique<TSearchTerms>(plat::ComPtr<IJ8Search>()));
  // The text copied earlier must survive, so the request has to be refused before the held terms
  // are dropped.
  copy.CopyTabQuery(empty);
  EXPECT_EQ(copy.GetSearchTerms().GetSearchString(), text);
}

TEST_F(UserSearchTest, RowsGrowWithNewRowsUnsetAndLastStateCopies) {
  TUserSearch search;
  EXPECT_EQ(search.Rows().size(), 30u);
  EXPECT_EQ(search.EnsureRowCapacity(40), 40);
  // Row 39 is one of the ten added by growing from 30 to 40.
  EXPECT_EQ(search.Rows().back().a, -1);
  EXPECT_EQ(search.Rows().back().c, -1);
  search.EnsureRowCapacity(5);
  EXPECT_EQ(search.Rows().size(), 40u) << "never shrinks";

  TSearchLastState a;
  a.DbId = 100;
  a.UID = 7;
  a.ModifyVersion = 9;
  a.SearchString = "100:x";
  const TSortSpec spec = By(2, true);
  a.SetSortSpec(&spec);
  TSearchLastState b;
  b.Assign(a);
  EXPECT_EQ(b.DbId, 100);
  EXPECT_EQ(b.UID, 7u);
  EXPECT_EQ(b.ModifyVersion, 9u);
  EXPECT_EQ(b.SearchString, "100:x");
  ASSERT_TRUE(b.SortSpec);
  // Each state owns its spec, so Assign must make an equal copy at another address.
  EXPECT_NE(b.SortSpec.get(), a.SortSpec.get());
  EXPECT_TRUE(b.SortSpec->SameAs(spec));
}

}  // namespace
}  // namespace j8::test
