/*
 * Exercises the engine through its public interfaces: a test opens a database in its sandbox
 * folder, takes the write token, adds items and compares searches, sorts, positions or load events
 * with expected answers. Item numbers count up from 0 in the order of adding, so expected lists
 * can be read off the order of the Add calls. The query tests share a fixture of five items, while
 * the others build their own data. Tests that flush or merge let the token go out of scope first,
 * and tests that watch a later load, build or merge first empty the recorded events, so that only
 * those of the step under test remain.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "engine/field_orders.h"
#include "engine/test_util.h"
#include "engine/words.h"
#include "testing/sandbox.h"

namespace j8::engine::test {
namespace {

class EngineDbTest : public j8::testing::SandboxTest {
 protected:
  // The path stays the same for the whole of a test, so a second Opened on it loads what the first
  // one left on disk; the merge test depends on this.
  std::string Folder() { return (sandbox_.Root() / "data").string(); }
};

// Pins the numeric values that callers of the interface see, so reordering an enumeration or
// inserting into its middle fails here.
TEST(EngineInterface, EnumerationValues) {
  // The enumerators convert to int, which lets several enumerations share one table; values repeat
  // because most of the enumerations start again at 0.
  const std::vector<std::pair<int, int>> cases = {
      {fdtOther, 0},      {fdtString, 1},       {fdtDate, 2},          {fdtInt64, 3},        {fdtDouble, 4},
      {fdtVernum, 5},     {fdtInt32, 6},        {ftIndexed, 0},        {ftExtra, 1},         {ftCols, 2},
      {ftEntirePrefix, 0}, {ftEntireExact, 1},  {ftContainsPrefix, 2}, {ftContainsExact, 3}, {ftUpperRange, 4},
      {lsNotLoaded, 0},   {lsLoading, 1},       {lsLoaded, 2},         {iarKeptAll, 0},      {iarKeptNone, 1},
      {urDestroy, 0},     {urErase, 1},         {urNonUse, 2},         {urBuildCommit, 3},   {urMergeCommit, 4},
      {urScanError, 5},   {pifFirstSubTerm, 1}, {pifLastSubTerm, 2},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
}

TEST_F(EngineDbTest, IdentityCookieAndFirstLoadEvents) {
  // The helper creates the database with id 100 and cookie 4242 and has it loaded on return; the
  // checks below rely on those values.
  Opened o(Folder());
  int32_t count = 0;
  o.engine->DbCount(&count);
  EXPECT_EQ(count, 1);
  ComPtr<IJ8Database> byId, byIndex, again, none;
  ASSERT_EQ(o.engine->DbFromId(100, byId.Put()), plat::S_OK);
  ASSERT_EQ(o.engine->DbFromIndex(0, byIndex.Put()), plat::S_OK);
  // An unknown id has to be an error and not a success with an empty pointer.
  EXPECT_TRUE(plat::Failed(o.engine->DbFromId(7, none.Put())));
  intptr_t cookie = 0;
  byIndex->Cookie(&cookie);
  EXPECT_EQ(cookie, 4242);
  std::u16string prefix, path;
  byId->FileNamePrefix(&prefix);
  byId->DataPath(&path);
  EXPECT_EQ(prefix, u"all");
  EXPECT_EQ(WideToUtf8(path), Folder());
  // Creating the same id again answers the same database, with the new cookie.
  o.engine->CreateDatabase(100, u"All", u"all", 1, Utf8ToWide(Folder()), u"lookwise", again.Put());
  // Comparing pointers shows that no second object was made over the same files, which would give
  // one store two owners.
  EXPECT_EQ(again.Get(), o.db.Get());
  again->Cookie(&cookie);
  EXPECT_EQ(cookie, 1);
  // One pair of events although CreateDatabase ran twice: the repeated call did not load again.
  // The argument is 1 for the first load and 0 for the later ones, as the build and erase tests
  // show.
  EXPECT_EQ(o.events->Names(), (std::vector<std::string>{"start(1)", "complete(1)"}));
  // A prefix that would leave the data folder is refused.
  EXPECT_TRUE(plat::Failed(o.engine->CreateDatabase(5, u"x", u"../x", 1, Utf8ToWide(Folder()), u"", none.Put())));
}

TEST_F(EngineDbTest, AddReadRemoveAndNumbersNeverReused) {
  Opened o(Folder());
  auto t = o.Token();
  int32_t a = o.Add(t.Get(), {{kName, u"Budget.xls"}, {kUid, u"2508629109"}, {kPrefix, u"RE: "}, {kSubject, u"Budget"}});
  EXPECT_EQ(a, 0);
  EXPECT_EQ(o.Field(kName, a), u"Budget.xls");
  // The title was never added. It is a composite field put together from its components when read:
  // "RE: " and "Budget" give "RE: Budget".
  EXPECT_EQ(o.Field(kTitle, a), u"RE: Budget");
  EXPECT_EQ(o.Find(ftEntireExact, u"2508629109", kUid), (std::vector<int32_t>{a}));
  // Ids stay out of the free-text search.
  EXPECT_TRUE(o.Query(u"2508629109").empty());
  uint32_t v1 = 0, v2 = 0;
  o.db->ModifyVersion(&v1);
  ASSERT_EQ(o.db->RemoveFromIndex(t.Get(), a), plat::S_OK);
  // Removing an item a second time is a success without effect, so callers need not check first.
  EXPECT_EQ(o.db->RemoveFromIndex(t.Get(), a), plat::S_OK);
  o.db->ModifyVersion(&v2);
  // The version must move on a removal as well as on an add, since a caller comparing versions
  // would otherwise keep showing the removed item.
  EXPECT_NE(v1, v2);
  EXPECT_TRUE(o.Find(ftEntireExact, u"2508629109", kUid).empty());
  bool valid = false, removed = false, empty = false;
  o.db->IsValid(a, &valid);
  o.db->IsRemovedOrInvalid(a, &removed);
  o.db->IsEmpty(&empty);
  // Valid means that the number was handed out, so a removed item is still valid. IsEmpty looks
  // only at live items and is true here although one number is in use.
  EXPECT_TRUE(valid && removed && empty);
  EXPECT_EQ(o.Field(kName, a), u"Budget.xls") << "removed items keep their texts";
  int32_t last = -1;
  o.db->LastItemNum(&last);
  EXPECT_EQ(last, a);
  // The number of the removed item stays taken: the next add gets 1, not 0 again.
  EXPECT_EQ(o.Add(t.Get(), {{kName, u"next"}}), a + 1);
  // Only 0 and 1 exist by now, so 2 is out of range. The flag still holds true from the call
  // above, so the call has to write its answer.
  o.db->IsValid(a + 2, &valid);
  EXPECT_FALSE(valid);
  // The touch call answers empty without failing.
  std::u16string s = u"x";
  EXPECT_EQ(o.db->GetFieldString(-1, -1, &s), plat::S_OK);
  EXPECT_TRUE(s.empty());
}

TEST_F(EngineDbTest, WriteTokenIsExclusiveAndRequired) {
  Opened o(Folder());
  auto t = o.Token();
  ComPtr<IJ8OneUse> second;
  // S_FALSE counts as a success code, so a caller has to compare with S_OK or look at the pointer;
  // a test for failure alone would miss the refusal.
  EXPECT_EQ(o.db->CanModifyIndex(second.Put()), plat::S_FALSE);
  EXPECT_FALSE(second);
  // Dropping the last reference gives the token back; there is no separate release call in the
  // interface.
  t = nullptr;
  // The helper answers -1 when the add is refused, here for want of a token. The refusal must
  // leave the token free, which the next line checks.
  EXPECT_EQ(o.Add(nullptr, {{kName, u"x"}}), -1);
  EXPECT_TRUE(o.Token());
}

TEST_F(EngineDbTest, OpenItemTakesTextInPieces) {
  Opened o(Folder());
  auto t = o.Token();
  // The final true leaves the item open for more text after its first add.
  int32_t n = o.Add(t.Get(), {{kName, u"doc.txt"}}, {}, true);
  // Two items added in between make sure that text goes to the open item by its number and not
  // simply to the last item added.
  o.Add(t.Get(), {{kName, u"other one"}});
  o.Add(t.Get(), {{kName, u"other two"}});
  uint32_t before = 0, after = 0;
  o.db->ModifyVersion(&before);
  J8IndexAddResult r = iarKeptNone;
  // The cut falls inside "beta". Each piece is split into words by itself, so "be" and "ta" are
  // indexed and "beta" is not, while the stored text is joined without a gap. Callers who want
  // whole words found must cut between words.
  EXPECT_EQ(o.db->AddMoreToIndexByRef(t.Get(), n, u"alpha be", kContent, false, &r), plat::S_OK);
  EXPECT_EQ(r, iarKeptAll);
  o.db->AddMoreToIndexByRef(t.Get(), n, u"ta gamma", kContent, true, &r);
  EXPECT_EQ(r, iarKeptAll);
  o.db->ModifyVersion(&after);
  EXPECT_NE(before, after);
  const std::vector<std::pair<std::u16string, bool>> cases = {
      {u"gamma", true}, {u"alpha", true}, {u"be", true}, {u"ta", true}, {u"beta", false}};
  // For the words expected to be found the result must be exactly this item; "beta" has to give
  // anything but that.
  for (auto& [q, found] : cases)
    EXPECT_EQ(o.Query(q) == std::vector<int32_t>{n}, found) << WideToUtf8(q);
  EXPECT_EQ(o.Field(kContent, n), u"alpha beta gamma");
  // A closed item takes no more text; an item may be removed while open.
  o.db->AddMoreToIndexByRef(t.Get(), n, u"late", kContent, true, &r);
  EXPECT_EQ(r, iarKeptNone);
  // This item is still open when it is removed. The removal also closes it, so text arriving later
  // is answered with iarKeptNone and not with an error.
  int32_t m = o.Add(t.Get(), {{kName, u"never finished"}}, {}, true);
  EXPECT_EQ(o.db->RemoveFromIndex(t.Get(), m), plat::S_OK);
  o.db->AddMoreToIndexByRef(t.Get(), m, u"x", kContent, true, &r);
  EXPECT_EQ(r, iarKeptNone);
}

// Text made ready on another thread is added as the same text given whole
// would be: the same words found, the same stored text, repeats and all.
TEST_F(EngineDbTest, PreparedTextIsAddedAsTheTextItself) {
  Opened o(Folder());
  auto t = o.Token();
  const int32_t direct = o.Add(t.Get(), {{kName, u"direct.txt"}}, {}, true);
  const int32_t prepared = o.Add(t.Get(), {{kName, u"prepared.txt"}}, {}, true);
  // The pieces cover a repeat within a piece, a repeat across pieces in another case, an accented
  // letter and an empty last piece, which closes the item without adding text.
  const std::vector<const char16_t*> pieces = {u"Alpha beta alpha ", u"gamma Beta\u00e9 zeta zeta", u""};
  std::vector<plat::ComPtr<IJ8PreparedText>> ready(pieces.size());
  // The join comes before the first use of the prepared texts, so the slots need no lock. A failed
  // ASSERT leaves only the lambda, not the test, and the slots after it stay null.
  std::thread([&] {
    for (size_t i = 0; i < pieces.size(); ++i) ASSERT_EQ(o.db->PrepareText(pieces[i], ready[i].Put()), plat::S_OK);
  }).join();
  for (size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    J8IndexAddResult a = iarKeptNone, b = iarKeptNone;
    ASSERT_EQ(o.db->AddMoreToIndexByRef(t.Get(), direct, pieces[i], kContent, last, &a), plat::S_OK);
    ASSERT_EQ(o.db->AddPreparedToIndex(t.Get(), prepared, ready[i].Get(), kContent, last, &b), plat::S_OK);
    EXPECT_EQ(a, iarKeptAll);
    EXPECT_EQ(b, iarKeptAll);
  }
  // Comparing with the direct item instead of a literal keeps the two add paths tied together,
  // whatever the stored form is.
  EXPECT_EQ(o.Field(kContent, prepared), o.Field(kContent, direct));
  for (const char16_t* q : {u"alpha", u"beta", u"betae", u"gam", u"zeta"})
    EXPECT_EQ(o.Query(q), (std::vector<int32_t>{direct, prepared})) << WideToUtf8(q);
  // A closed item takes none; only the library's own prepared texts are taken.
  J8IndexAddResult r = iarKeptAll;
  EXPECT_EQ(o.db->AddPreparedToIndex(t.Get(), prepared, ready[0].Get(), kContent, true, &r), plat::S_OK);
  EXPECT_EQ(r, iarKeptNone);
  // The direct item is closed too, yet the answer is an error and not iarKeptNone: the text
  // argument is checked before the state of the item.
  EXPECT_EQ(o.db->AddPreparedToIndex(t.Get(), direct, nullptr, kContent, true, &r), plat::E_INVALIDARG);
}

class QueryTest : public EngineDbTest {
 protected:
  void SetUp() override {
    // The token below lives only until SetUp returns, so the tests start with the five items added
    // and the token free. Nothing is flushed: searches must see uncommitted items.
    o_ = std::make_unique<Opened>(Folder());
    auto t = o_->Token();
    // 0..4
    o_->Add(t.Get(), {{kName, u"Budget Report.xls"}, {kPath, u"/home/ann/work"}, {kSubject, u"smith"}});
    o_->Add(t.Get(), {{kName, u"big red dog.txt"}, {kPath, u"/home/ann/pets"}});
    o_->Add(t.Get(), {{kName, u"red big dog.txt"}, {kPath, u"/home/bob/pets"}, {kSubject, u"budget"}});
    o_->Add(t.Get(), {{kName, u"Café crème.doc"}, {kPath, u"/home/bob"}, {kContent, u"Straße and naïve"}});
    // The second list gives the text to index where it differs from the stored one. Word searches
    // see "2004-01-14 12:00 PM", while ranges and sorts work on the stored 38000.5.
    o_->Add(t.Get(), {{kName, u"summary"}, {kDate, u"38000.5"}}, {{kDate, u"2004-01-14 12:00 PM"}});
  }
  std::unique_ptr<Opened> o_;
};

TEST_F(QueryTest, QueryForms) {
  using V = std::vector<int32_t>;
  // Query, field (-1 for all) and the expected items in number order. For "dog -ann", "dog" finds
  // 1 and 2, the path of 1 contains "ann", and 2 remains. The phrase "big dog" leaves out item 1,
  // where "red" stands between the two words.
  const std::vector<std::tuple<std::u16string, int32_t, V>> cases = {
      {u"bud", -1, {0, 2}},                    // prefix, all fields
      {u"BUDGET rep", -1, {0}},               // words AND-ed, case folded
      {u"\"big red\"", -1, {1}},              // phrase in order
      {u"\"red big dog\"", -1, {2}},
      {u"\"big dog\"", -1, {2}},
      {u"dog -pets", -1, {}},                 // exclude
      {u"dog -ann", -1, {2}},
      {u"report OR summary", -1, {0, 4}},     // OR
      {u"cafe creme", -1, {3}},               // diacritics folded
      {u"strase naive", -1, {3}},             // content field
      {u"Straße naïve", -1, {3}},             // typed with diacritics
      {u"cafe\u0301", -1, {3}},               // typed with a combining accent
      {u"2004-01", -1, {4}},                  // indexed text of a date
      {u"38000", -1, {}},                     // the stored number is not indexed
      {u"Subject:smith", -1, {0}},            // column filter by name
      {u"#8:budget", -1, {2}},                // column filter by field number
      {u"budget", kSubject, {2}},             // column argument
      {u"pets", kName, {}},
      {u"", -1, {0, 1, 2, 3, 4}},             // no terms: every item
      {u"nothing-here", -1, {}},
      {u"x'); DROP TABLE items;--", -1, {}},  // SQL is data
  };
  for (auto& [q, column, want] : cases) EXPECT_EQ(o_->Query(q, column), want) << WideToUtf8(q);
}

TEST_F(QueryTest, FindTypes) {
  using V = std::vector<int32_t>;
  // The entire types compare the folded field text as a whole, the contains types compare single
  // words: "pe" starts the word "pets" but is no word itself. An upper range keeps values at or
  // above the term, so 38000.5 passes 37000 and fails 39000; items without a date do not match
  // these bounds.
  const std::vector<std::tuple<J8FindType, std::u16string, int32_t, V>> cases = {
      {ftEntireExact, u"/home/bob", kPath, {3}},
      {ftEntireExact, u"/HOME/BOB", kPath, {3}},
      {ftEntirePrefix, u"/home/ann", kPath, {0, 1}},
      {ftEntirePrefix, u"/home/", kPath, {0, 1, 2, 3}},
      {ftEntireExact, u"cafe CREME.doc", kName, {3}},
      {ftContainsPrefix, u"pe", kPath, {1, 2}},
      {ftContainsExact, u"pe", kPath, {}},
      {ftContainsExact, u"pets", kPath, {1, 2}},
      {ftContainsPrefix, u"", -1, {0, 1, 2, 3, 4}},
      {ftUpperRange, u"37000", kDate, {4}},
      {ftUpperRange, u"39000", kDate, {}},
  };
  for (auto& [type, term, field, want] : cases)
    EXPECT_EQ(o_->Find(type, term, field), want) << type << " " << WideToUtf8(term);
}

TEST_F(QueryTest, SearchStringRoundTripsAndUidFollowsContents) {
  auto s = NewSearch(o_->db.Get());
  s->AddTerms(u"budget -\"red dog\" a OR b", -1);
  s->AddTerms(u"smith", kSubject);
  std::u16string str;
  ASSERT_EQ(s->SearchString(&str), plat::S_OK);
  // The string starts with the database id, and a term bound to a field carries that field's
  // number, so text alone is enough to rebuild the search.
  EXPECT_EQ(str, u"100:budget -\"red dog\" a OR b #8:smith");
  auto s2 = NewSearch(o_->db.Get());
  // Drops the four characters "100:". The rest goes in as one text for all fields, so "#8:smith"
  // has to be parsed back into a term on the subject.
  s2->AddTerms(str.substr(4), -1);
  std::u16string str2;
  s2->SearchString(&str2);
  EXPECT_EQ(str2, str);
  ComPtr<IJ8ItemResult> r1, r2, r3;
  s->Perform(r1.Put());
  s2->Perform(r2.Put());
  uint32_t u1 = 0, u2 = 0, u3 = 0;
  r1->UID(&u1);
  r2->UID(&u2);
  // The UID depends on what was found, not on the result object, so two separate searches with the
  // same hits agree.
  EXPECT_EQ(u1, u2);
  EXPECT_NE(u1, 0u);
  auto s3 = NewSearch(o_->db.Get());
  s3->AddTerms(u"dog", -1);
  s3->Perform(r3.Put());
  r3->UID(&u3);
  EXPECT_NE(u1, u3);
  std::u16string web;
  s->TranslateTerms(u"tansy", &web);
  // The web form keeps the operators but leaves out the term that is bound to a field.
  EXPECT_EQ(web, u"budget -\"red dog\" a OR b");
  int32_t count = 0;
  s->GetHighlightTermCount(&count);
  // The four are budget, a, b and smith. The excluded phrase is not counted, since no hit contains
  // it.
  ASSERT_EQ(count, 4);
  J8FindItemsParams p{};
  s->GetHighlightTerm(3, &p);
  EXPECT_EQ(p.str, u"smith");
  EXPECT_EQ(p.field, kSubject);
  EXPECT_EQ(p.findType, ftContainsPrefix);
  // The colour equals the term's index among the highlighted terms, so it skips excluded terms as
  // well.
  EXPECT_EQ(p.color, 3);
}

TEST_F(QueryTest, SetOperations) {
  ComPtr<IJ8ItemResult> dog, ann, both, either, notDog;
  // "dog" finds 1 and 2 by name, "ann" finds 0 and 1 by path. That gives 1 for the intersection
  // and 0, 1, 2 for the union.
  o_->db->FindItems(ftContainsPrefix, u"dog", -1, dog.Put());
  o_->db->FindItems(ftContainsPrefix, u"ann", -1, ann.Put());
  dog->OpAnd(ann.Get(), both.Put());
  dog->OpOr(ann.Get(), either.Put());
  // The complement is taken within the live items: of 0 to 4 without 1 and 2, there remain 0, 3
  // and 4.
  dog->OpNot(notDog.Put());
  EXPECT_EQ(o_->List(both.Get()), (std::vector<int32_t>{1}));
  EXPECT_EQ(o_->List(either.Get()), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(o_->List(notDog.Get()), (std::vector<int32_t>{0, 3, 4}));
}

TEST_F(QueryTest, HitPositionsInUtf16Units) {
  struct Case {
    J8FindType type;
    std::u16string term, text;
    // Start, length and flags. Starts count from 1. The flags add up pifFirstSubTerm (1) and
    // pifLastSubTerm (2), so a single word has 3, while the two words of a phrase have 1 and 2.
    std::vector<std::array<int32_t, 3>> want;
  };
  // Positions refer to the text as passed in, not to its folded form: "cafe" with a combining
  // accent has length 5. A contains-prefix hit covers the whole word, so "bud" marks the 6 units
  // of "Budget". An entire-prefix hit covers only the matched part: the first letter's 2 units, a
  // space and "na" make 5.
  const std::vector<Case> cases = {
      {ftContainsPrefix, u"\"big red\"", u"a big red dog", {{3, 3, 1}, {7, 3, 2}}},
      {ftContainsPrefix, u"bud", u"Budget, budgeted", {{1, 6, 3}, {9, 8, 3}}},
      {ftContainsExact, u"bud", u"Budget, bud", {{9, 3, 3}}},
      // A character outside the basic plane counts two units.
      {ftContainsPrefix, u"cafe", u"\U0001D4B3 naïve Café", {{10, 4, 3}}},
      {ftContainsPrefix, u"strase", u"Große Straße", {{7, 6, 3}}},
      {ftContainsPrefix, u"straße", u"Große Straße", {{7, 6, 3}}},
      {ftContainsPrefix, u"ath", u"Die Æther", {{5, 5, 3}}},
      {ftContainsPrefix, u"æth", u"Die Æther", {{5, 5, 3}}},
      // An accent written as its own character stays inside the word.
      {ftContainsPrefix, u"cafe", u"un cafe\u0301 noir", {{4, 5, 3}}},
      {ftContainsPrefix, u"noir", u"un cafe\u0301 noir", {{10, 4, 3}}},
      {ftContainsPrefix, u"xy", u"\U0001F600 x\u0301y", {{4, 3, 3}}},
      {ftContainsPrefix, u"ελληνικα", u"Το ΕΛΛΗΝΙΚΆ", {{4, 8, 3}}},
      {ftContainsPrefix, u"東京", u"東京タワー、東京", {{1, 5, 3}, {7, 2, 3}}},
      {ftEntirePrefix, u"cafe", u"Cafe\u0301 noir", {{1, 5, 3}}},
      {ftEntirePrefix, u"\U0001D4B3 na", u"\U0001D4B3 naïve", {{1, 5, 3}}},
      {ftEntireExact, u"/Home/Bob", u"/home/bob", {{1, 9, 3}}},
      {ftContainsPrefix, u"dog", u"hotdog", {}},
  };
  for (const Case& c : cases) {
    // The text to mark is an argument, so the stored items of the fixture play no part in the
    // answer.
    ComPtr<IJ8PositionResult> r;
    ASSERT_EQ(o_->db->FindPositions(c.type, c.term, -1, c.text, r.Put()), plat::S_OK);
    int32_t n = 0;
    r->Count(&n);
    std::vector<std::array<int32_t, 3>> got;
    for (int32_t i = 0; i < n; ++i) {
      J8PositionInfo p{};
      r->Position(i, &p);
      got.push_back({p.start, p.length, p.flags});
    }
    // Comparing whole lists checks the order and the number of hits too, including the case that
    // must find none.
    EXPECT_EQ(got, c.want) << WideToUtf8(c.term) << " in " << WideToUtf8(c.text);
  }
}

TEST_F(EngineDbTest, IndexAndQueryFoldAlike) {
  Opened o(Folder());
  auto t = o.Token();
  o.Add(t.Get(), {{kName, u"Cafe\u0301 noir"}});           // 0: accent as its own character
  o.Add(t.Get(), {{kName, u"ΕΛΛΗΝΙΚΆ νέα"}});              // 1
  o.Add(t.Get(), {{kName, u"Æther Straße"}});              // 2
  o.Add(t.Get(), {{kName, u"東京タワー"}});                 // 3
  o.Add(t.Get(), {{kContent, u"\U0001D4B3 Ḿötley"}});     // 4: big text, outside the basic plane first
  using V = std::vector<int32_t>;
  // Text and query have to fold to the same form from either side, so each spelling is asked with
  // and without its marks. "タワー" finds nothing because "東京タワー" is kept as one word and a search
  // matches only from the start of a word.
  const std::vector<std::pair<std::u16string, V>> cases = {
      {u"café", {0}},     {u"cafe", {0}},      {u"CAFE\u0301", {0}}, {u"ελληνικα", {1}}, {u"ΕΛΛΗΝΙΚΆ", {1}},
      {u"νεα", {1}},      {u"æther", {2}},     {u"ather", {2}},      {u"straße", {2}},   {u"STRASE", {2}},
      {u"東京", {3}},     {u"タワー", {}},     {u"motley", {4}},     {u"mötley", {4}},
  };
  for (auto& [q, want] : cases) EXPECT_EQ(o.Query(q), want) << WideToUtf8(q);
}

// The same item answering in UTF-8: the same stored texts and the same
// words, one add after another (an add keeps no text of the one before).
class Utf8Item : public plat::ComObject<IJ8IndexItemUtf8> {
 public:
  std::map<int32_t, std::u16string> stored, indexed;
  // Both UTF-16 getters fail on purpose: if the engine asked them instead of the UTF-8 ones, the
  // add would not pass unnoticed.
  HRESULT GetFieldTextForStorage(int32_t, std::u16string*) override { return plat::E_FAIL; }
  // Answers 1 only for fields with an indexing text of their own; for the others the stored text
  // is the one to be indexed.
  HRESULT IsDifferentFieldTextForIndexing(int32_t f, int32_t* d) override {
    *d = indexed.count(f) ? 1 : 0;
    return plat::S_OK;
  }
  HRESULT GetFieldTextForIndexing(int32_t, std::u16string*) override { return plat::E_FAIL; }
  // A field without text must still be answered by writing an empty string, since the caller's
  // string may hold the text of an earlier field or item.
  HRESULT GetFieldTextForStorageUtf8(int32_t f, std::string* t) override {
    auto it = stored.find(f);
    *t = it == stored.end() ? std::string() : WideToUtf8(it->second);
    return plat::S_OK;
  }
  // Meant for fields that were answered with 1 above. The lookup by brackets would insert an empty
  // entry for another field, which would then count as having its own indexing text.
  HRESULT GetFieldTextForIndexingUtf8(int32_t f, std::string* t) override {
    *t = WideToUtf8(indexed[f]);
    return plat::S_OK;
  }
};

TEST_F(EngineDbTest, AnItemAnsweringInUtf8IsKeptAsInUtf16) {
  Opened o(Folder());
  auto t = o.Token();
  using Texts = std::map<int32_t, std::u16string>;
  // A word of 20000 letters with "tail" behind it: both the stored text and the words after the
  // long one have to survive whole.
  const std::u16string longName(20000, u'w');
  struct Case {
    Texts stored, indexed;
  };
  // Full, nearly empty, very long and indexed-only items follow one another, so text left over
  // from one add would show in the next.
  const std::vector<Case> cases = {
      {{{kName, u"Budget Report.DOC"}, {kPath, u"/home/ann/Ünïcode/日本語の文書"}, {kDate, u"45000"},
        {kPrefix, u"RE: "}, {kSubject, u"Grüße 😀 aus Köln"}, {kContent, u"große Inhalte"}},
       {{kDate, u"2023-03-15 lunes"}}},
      {{{kName, u"x"}}, {}},
      {{{kName, longName + u" tail"}, {kSubject, u"ΕΛΛΗΝΙΚΆ"}}, {}},
      {{{kPath, u"/only/a/path"}}, {{kName, u"indexed only"}}},
  };
  // Words of every case, each to be found in exactly the items that hold it.
  const std::vector<std::pair<std::u16string, int32_t>> words = {
      {u"budget", kName}, {u"日本語", kPath}, {u"unicode", kPath}, {u"lunes", kDate}, {u"gruse", kSubject},
      {u"koln", kTitle},  {u"re", kTitle},    {u"grose", kContent}, {u"x", kName}, {u"tail", kName},
      {u"ελληνικα", kSubject}, {u"indexed", kName}, {u"path", kPath}};
  std::vector<std::pair<int32_t, int32_t>> twins;  // (UTF-16 add, UTF-8 add)
  for (const Case& c : cases) {
    // Each case goes in twice, first through the UTF-16 item of the helper and then through the
    // UTF-8 item, which makes the first the reference for the second.
    const int32_t a = o.Add(t.Get(), c.stored, c.indexed);
    auto item = plat::MakeCom<Utf8Item>();
    item->stored = c.stored;
    item->indexed = c.indexed;
    J8IndexAddResult r = iarKeptNone;
    ASSERT_EQ(o.db->AddToIndex(t.Get(), item.Get(), false, &r), plat::S_OK);
    ASSERT_EQ(r, iarKeptAll);
    // AddToIndex reports only what was kept, not the number given, so the number is read back as
    // the last one.
    int32_t b = -1;
    o.db->LastItemNum(&b);
    ASSERT_GE(a, 0);
    ASSERT_GT(b, a);
    twins.push_back({a, b});
    for (int32_t f = 0; f < kCols; ++f) EXPECT_EQ(o.Field(f, b), o.Field(f, a)) << "field " << f << " of " << a;
  }
  EXPECT_EQ(o.Field(kName, twins[2].second), longName + u" tail");
  // The second case has no path while the first has a long one; a text buffer not cleared between
  // adds would show here.
  EXPECT_EQ(o.Field(kPath, twins[1].second), u"");
  for (auto& [word, field] : words) {
    const std::vector<int32_t> found = o.Find(ftContainsExact, word, field);
    // Without this check a word missing from both twins would count as agreement.
    EXPECT_FALSE(found.empty()) << WideToUtf8(word);
    for (auto [a, b] : twins) {
      const bool inA = std::count(found.begin(), found.end(), a) > 0;
      const bool inB = std::count(found.begin(), found.end(), b) > 0;
      EXPECT_EQ(inA, inB) << WideToUtf8(word) << " in " << a << " and " << b;
    }
  }
}

TEST_F(EngineDbTest, SortsByEachDataTypeAndDirection) {
  Opened o(Folder());
  auto t = o.Token();
  // name, size, date, version, ratio, prefix, subject
  o.Add(t.Get(), {{kName, u"beta"}, {kSize, u"10"}, {kDate, u"38000.5"}, {kVersion, u"1.10.2"}, {kRatio, u"0.5"},
                  {kPrefix, u"RE: "}, {kSubject, u"Budget"}});
  o.Add(t.Get(), {{kName, u"Alpha"}, {kSize, u"9"}, {kDate, u"37000"}, {kVersion, u"1.9"}, {kRatio, u"-2"},
                  {kSubject, u"Apple"}});
  o.Add(t.Get(), {{kName, u"élan"}, {kSize, u""}, {kDate, u"39000.25"}, {kVersion, u"2.0"}, {kRatio, u"1e3"},
                  {kSubject, u"Cherry"}});
  o.Add(t.Get(), {{kName, u"alpha"}, {kSize, u"100"}, {kDate, u"38000.4"}, {kVersion, u"1.10.10"}, {kRatio, u"0.25"},
                  {kSubject, u"budget"}});
  ComPtr<IJ8ItemResult> all;
  o.db->FindItems(ftContainsPrefix, u"", -1, all.Put());
  using V = std::vector<int32_t>;
  // Sort fields, a backward flag for each, and the expected items. Going backward also turns ties
  // around: the two "alpha" items are 1, 3 forward and 3, 1 backward. With size as a backward
  // second key, 100 comes before 9, giving 3, 1. Field -1 sorts by item number.
  const std::vector<std::tuple<V, V, V>> cases = {
      {{kName}, {0}, {1, 3, 0, 2}},          // folded text; ties by item number
      {{kName}, {1}, {2, 0, 3, 1}},
      {{kSize}, {0}, {2, 1, 0, 3}},          // numbers; empty sorts lowest
      {{kSize}, {1}, {3, 0, 1, 2}},
      {{kDate}, {0}, {1, 3, 0, 2}},
      {{kVersion}, {0}, {1, 0, 3, 2}},       // 1.9 < 1.10.2 < 1.10.10 < 2.0
      {{kRatio}, {1}, {2, 0, 3, 1}},
      {{kTitle}, {0}, {1, 0, 3, 2}},         // composite sorts by the subject
      {{kName, kSize}, {0, 1}, {3, 1, 0, 2}},
      {{-1}, {1}, {3, 2, 1, 0}},
  };
  for (auto& [fields, back, want] : cases) EXPECT_EQ(o.List(all.Get(), fields, back), want) << fields[0];
}

TEST_F(EngineDbTest, LargeAndSmallSortsAgreeAndListsFindItems) {
  Opened o(Folder());
  auto t = o.Token();
  const int n = 3000;
  for (int i = 0; i < n; ++i) {
    // 7919 shares no factor with 1000, so each of the 1000 names occurs exactly three times, in
    // scattered order. Items 0, 1000 and 2000, for instance, have the same name.
    std::u16string name = Utf8ToWide("file" + std::to_string((i * 7919) % 1000));
    o.Add(t.Get(), {{kName, name}, {kSize, Utf8ToWide(std::to_string(i % 17))}, {kPath, i % 500 ? u"common" : u"rare"}});
  }
  ComPtr<IJ8ItemResult> all, rare;
  o.db->FindItems(ftContainsPrefix, u"", -1, all.Put());
  o.db->FindItems(ftContainsPrefix, u"rare", -1, rare.Put());
  for (int back = 0; back < 2; ++back) {
    std::vector<int32_t> big = o.List(all.Get(), {kSize, kName}, {back, 0});
    // The path is "rare" for every 500th item only, which makes 6 of the 3000 and gives a sort of
    // few hits beside one of all.
    std::vector<int32_t> small = o.List(rare.Get(), {kSize, kName}, {back, 0});
    ASSERT_EQ(big.size(), static_cast<size_t>(n));
    // The few hits sorted alone come in the same order as within all hits.
    std::vector<int32_t> filtered;
    for (int32_t i : big)
      if (i % 500 == 0) filtered.push_back(i);
    EXPECT_EQ(small, filtered);
  }
  ComPtr<IJ8ItemList> list;
  all->GetItemList({kName}, {0}, list.Put());
  int32_t at = -1, item = 0;
  // Rows near the top (found among the rows worked out) and further down.
  for (int32_t row : {0, 5, 1023, 1024, 1234, n - 1}) {
    // IndexOf has to be the inverse of Item for the same list, on both sides of the boundary at
    // row 1024.
    list->Item(row, &item);
    list->IndexOf(item, &at);
    EXPECT_EQ(at, row);
  }
  // Neither an unknown item nor a row past the end is an error; both are answered with -1.
  list->IndexOf(n + 5, &at);
  EXPECT_EQ(at, -1);
  list->Item(n, &item);
  EXPECT_EQ(item, -1);
  bool in = true;
  list->IsInList(n + 5, &in);
  EXPECT_FALSE(in);
  list->SetActiveTapeHead(77);
  list->GetActiveTapeHead(&at);
  EXPECT_EQ(at, 77);
}

TEST_F(EngineDbTest, EverySortPathGivesTheSameList) {
  Opened o(Folder());
  auto t = o.Token();
  const int n = 6000;
  // Few distinct keys, so that runs of ties are long on every key.
  for (int i = 0; i < n; ++i) {
    std::u16string tags = u"all";
    if (i % 97 == 0) tags += u" tiny";
    if (i % 10 == 3) tags += u" mid";
    // The keys repeat with periods 50, 3 and 4, together 300, so 20 items agree on all three and
    // only the tie rule can order them.
    o.Add(t.Get(), {{kName, Utf8ToWide("f" + std::to_string((i * 7919) % 50))},
                    {kSize, Utf8ToWide(std::to_string(i % 3))},
                    {kDate, Utf8ToWide(std::to_string(38000 + i % 4))},
                    {kPath, tags}});
  }
  ComPtr<IJ8ItemResult> all, mid, tiny;
  o.db->FindItems(ftContainsPrefix, u"all", -1, all.Put());
  o.db->FindItems(ftContainsPrefix, u"mid", -1, mid.Put());
  o.db->FindItems(ftContainsPrefix, u"tiny", -1, tiny.Put());
  // The hits are 6000, 600 and 62 of 6000 items. The number in the middle is the remainder that
  // picks the "mid" items.
  const std::vector<std::tuple<IJ8ItemResult*, int, SortPath>> sets = {
      {all.Get(), 0, SortPath::kScan}, {mid.Get(), 3, SortPath::kRadix}, {tiny.Get(), 0, SortPath::kCompare}};
  // Checked before sorting: if the thresholds of ChooseSortPath change, this fails instead of
  // letting the test run without covering the three paths.
  for (auto& [set, rest, path] : sets)
    ASSERT_EQ(ChooseSortPath(o.List(set).size(), n), path);
  using V = std::vector<int32_t>;
  const std::vector<std::pair<V, V>> sorts = {
      {{kDate, kSize, kName}, {1, 0, 0}}, {{kDate, kSize, kName}, {0, 1, 1}},
      {{kName, kDate, kSize}, {1, 1, 0}}, {{kSize}, {1}}, {{kName}, {0}}};
  for (auto& [fields, back] : sorts) {
    // The list over all items serves as the reference; a subset has to come out as this list with
    // the other items struck out, ties included.
    const V whole = o.List(all.Get(), fields, back);
    ASSERT_EQ(whole.size(), static_cast<size_t>(n));
    for (auto& [set, rest, path] : sets) {
      V filtered;
      for (int32_t i : whole)
        if (set == all.Get() || (set == mid.Get() ? i % 10 == rest : i % 97 == 0)) filtered.push_back(i);
      EXPECT_EQ(o.List(set, fields, back), filtered) << static_cast<int>(path) << " " << fields[0] << back[0];
    }
  }
}

// Orders built over many items, and items merged into them later (a few,
// then many), list and bound exactly as the keys compare: texts sharing
// their first bytes, texts that differ only past a NUL, and numbers whose
// keys tie.
TEST_F(EngineDbTest, BuiltAndMergedOrdersFollowTheKeys) {
  Opened o(Folder());
  auto t = o.Token();
  // The string with the NUL is built with its length, since a plain literal would end at "ab" and
  // equal the entry after it.
  const std::vector<std::u16string> names = {u"Longprefix_b", u"longprefix_a", u"longpref", u"x", u"",
                                             u"\u00e9clair", std::u16string(u"ab\0c", 4), u"ab", u"Longprefix_b"};
  // Close neighbours such as 16777216 and 16777217 are the same number as 32-bit floats, so an
  // order built on a shortened key alone would list them wrongly.
  const std::vector<std::u16string> sizes = {u"36000.12346", u"36000.12345", u"16777217", u"16777216", u"-1",
                                             u"", u"x", u"0.1", u"16777218"};
  std::vector<std::pair<std::string, double>> keys;
  auto add = [&](int count) {
    for (int k = 0; k < count; ++k) {
      // The size of the key list is also the next item number, so later calls go on where the
      // earlier ones stopped. The steps 5 and 7 share no factor with 9, so nine adds in a row use
      // each table entry once.
      const size_t i = keys.size();
      const std::u16string& name = names[(i * 5) % names.size()];
      const std::u16string& size = sizes[(i * 7) % sizes.size()];
      ASSERT_EQ(o.Add(t.Get(), {{kName, name}, {kSize, size}}), static_cast<int32_t>(i));
      // The expected keys come from the engine's own folding and number parsing: the test checks
      // the ordering, not the conversion.
      keys.emplace_back(FoldWhole(std::u16string_view(name)), ParseNumber(WideToUtf8(size)));
    }
  };
  auto expected = [&](bool byName) {
    std::vector<int32_t> v(keys.size());
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int32_t>(i);
    // The stable sort leaves equal keys in item order, which is the tie rule expected of the
    // engine.
    std::stable_sort(v.begin(), v.end(), [&](int32_t a, int32_t b) {
      return byName ? keys[a].first < keys[b].first : keys[a].second < keys[b].second;
    });
    return v;
  };
  // The lists are read after each round, so the first order is built over 700 items, and then 5
  // and 900 more have to be worked into it, for 705 and 1605.
  for (int more : {700, 5, 900}) {
    add(more);
    ComPtr<IJ8ItemResult> all;
    o.db->FindItems(ftContainsPrefix, u"", -1, all.Put());
    EXPECT_EQ(o.List(all.Get(), {kName}, {0}), expected(true)) << keys.size();
    EXPECT_EQ(o.List(all.Get(), {kSize}, {0}), expected(false)) << keys.size();
    // Lower bounds on the number, between and on keys that tie.
    for (const char16_t* bound : {u"36000.12346", u"36000.123455", u"16777217", u"-5", u"1e9"}) {
      // The bound 36000.123455 lies between two stored sizes and must take in 36000.12346 but not
      // 36000.12345.
      const double v = ParseNumber(WideToUtf8(bound));
      std::vector<int32_t> want;
      for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i].second >= v) want.push_back(static_cast<int32_t>(i));
      ComPtr<IJ8ItemResult> atLeast;
      o.db->FindItems(ftUpperRange, bound, kSize, atLeast.Put());
      // Listed without sort fields, the hits come in item order, the order in which the expected
      // list was filled.
      EXPECT_EQ(o.List(atLeast.Get()), want) << WideToUtf8(bound) << " " << keys.size();
    }
  }
}

TEST(RadixSortTest, SortsEveryWidth) {
  // The limit tells the sort how large the values can be. The limits lie at and just past powers
  // of two (2048 is 2^11, the fifth is one past 2^22), where the number of digits needed can
  // change; limit 1 makes all values 0.
  for (uint32_t limit : {1u, 2u, 2048u, 2049u, (1u << 22) + 1, UINT32_MAX}) {
    std::vector<uint32_t> v;
    uint32_t x = 12345;
    for (int i = 0; i < 5000; ++i) {
      // A fixed start and unsigned wraparound give the same values on every run, so a failure can
      // be repeated.
      x = x * 1103515245u + 12345u;
      v.push_back(limit == UINT32_MAX ? x : x % limit);
    }
    std::vector<uint32_t> want = v;
    std::sort(want.begin(), want.end());
    RadixSort(v, limit);
    EXPECT_EQ(v, want) << limit;
  }
}

TEST_F(EngineDbTest, SmallAndLargeSetsCombineAlike) {
  Opened o(Folder());
  auto t = o.Token();
  const int n = 21000;
  int rare = 0;
  for (int i = 0; i < n; ++i) {
    // Every 700th of 21000 items is rare, which makes 30. As 700 is even, the rare items are all
    // on the "even" side.
    bool r = i % 700 == 0;
    rare += r;
    o.Add(t.Get(), {{kName, r ? u"common rare" : u"common"}, {kPath, i % 2 ? u"odd" : u"even"}});
  }
  // Odd items number 10500, so "rare OR odd" has to give 10530 and "common even -rare" 10470.
  const size_t all = n, odd = n / 2;
  const std::vector<std::pair<std::u16string, size_t>> cases = {
      {u"c", all},  // large: kept as a bit set and cached
      {u"rare c", static_cast<size_t>(rare)},
      {u"c rare", static_cast<size_t>(rare)},
      {u"rare co", static_cast<size_t>(rare)},
      {u"rare even", static_cast<size_t>(rare)},  // every rare item is even
      {u"rare odd", 0},
      {u"c -rare", all - static_cast<size_t>(rare)},
      {u"rare OR odd", odd + static_cast<size_t>(rare)},
      {u"common even -rare", odd - static_cast<size_t>(rare)},
  };
  for (auto& [q, want] : cases) EXPECT_EQ(o.Query(q).size(), want) << WideToUtf8(q);
  // The same set found two ways has one UID.
  auto a = NewSearch(o.db.Get()), b = NewSearch(o.db.Get());
  // Since every item has the word "common", adding "c" does not narrow "rare"; the two searches
  // reach the same 30 items by different set operations.
  a->AddTerms(u"rare c", -1);
  b->AddTerms(u"rare", -1);
  ComPtr<IJ8ItemResult> ra, rb;
  a->Perform(ra.Put());
  b->Perform(rb.Put());
  uint32_t ua = 0, ub = 0;
  ra->UID(&ua);
  rb->UID(&ub);
  EXPECT_EQ(ua, ub);
}

TEST(EngineItemNum, BitSetGrowsCleared) {
  auto e = NewEngine();
  ComPtr<IJ8ItemNum> b;
  ASSERT_EQ(e->CreateItemNum(b.Put()), plat::S_OK);
  for (int i = 0; i < 5; ++i) b->SetBit(i, true);
  // Growing twice, from 5 to 10 to 20, checks that the added bits start cleared and that the count
  // stays at 5.
  b->SetBitSize(10);
  b->SetBitSize(20);
  bool bit = true;
  int32_t count = 0, size = 0;
  b->GetBit(15, &bit);
  b->GetBitSetCount(&count);
  b->GetBitSize(&size);
  EXPECT_FALSE(bit);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(size, 20);
  // Bits 3 and 4 are cut off here. Growing back to 5 must not bring them back, though they were
  // set before.
  b->SetBitSize(3);
  b->SetBitSize(5);
  b->GetBit(4, &bit);
  EXPECT_FALSE(bit) << "shrinking drops bits";
  // The same object also carries an item number and a database id, kept apart from each other.
  b->SetItemNum(7);
  b->SetDbId(100);
  int32_t item = 0, db = 0;
  b->GetItemNum(&item);
  b->GetDbId(&db);
  EXPECT_EQ(item, 7);
  EXPECT_EQ(db, 100);
}

TEST_F(EngineDbTest, AccessLockIsReentrantAndBlocksCommitsOfOtherThreads) {
  Opened o(Folder());
  ASSERT_EQ(o.engine->AccessLock(true), plat::S_OK);
  ASSERT_EQ(o.engine->AccessLock(true), plat::S_OK);  // the same thread again
  EXPECT_EQ(o.engine->AccessLock(false), plat::S_OK);
  EXPECT_EQ(o.engine->AccessLock(false), plat::S_OK);
  // Two locks were matched by two unlocks, so the third finds nothing held by this thread and
  // fails.
  EXPECT_EQ(o.engine->AccessLock(false), plat::E_FAIL);  // not held

  // A reader holds the lock while the writer holds a token and builds.
  std::atomic<int> stage{0};
  std::thread::id writerId;
  // Both flags start with the wrong answer, so the test passes only if the steps below really set
  // them.
  bool readerGotToken = true;
  bool finishedWhileHeld = true;
  // The stages hand control back and forth: 1 the item is added and the writer holds its token, 2
  // this thread holds the access lock, 3 the writer has tried a build step, 4 the lock is
  // released. The result variables are read only after the join.
  std::thread writer([&] {
    writerId = std::this_thread::get_id();
    auto t = o.Token();
    o.Add(t.Get(), {{kName, u"written"}});
    stage = 1;
    while (stage != 2) std::this_thread::yield();
    bool started = false, finished = false, done = true;
    o.db->MaybeStartBuild(&started);
    ASSERT_TRUE(started);
    // With the lock held by the other thread, this step must return without finishing and without
    // waiting; if it waited, stage 3 would never be reached.
    o.db->BuildIdle(&done, &finished);
    finishedWhileHeld = finished;
    stage = 3;
    while (stage != 4) std::this_thread::yield();
    // The number of steps is bounded, so a build that does not finish fails the test instead of
    // hanging it. The writer's own token is still held and must not stop its commit.
    for (int i = 0; i < 100 && !finished; ++i) o.db->BuildIdle(&done, &finished);
    EXPECT_TRUE(finished);
  });
  while (stage != 1) std::this_thread::yield();
  // Empties the events of the first load, so the three counted below belong to the build alone.
  o.events->Take();
  o.engine->AccessLock(true);
  ComPtr<IJ8OneUse> t;
  readerGotToken = o.db->CanModifyIndex(t.Put()) == plat::S_OK;
  stage = 2;
  while (stage != 3) std::this_thread::yield();
  o.engine->AccessLock(false);
  stage = 4;
  writer.join();
  EXPECT_FALSE(readerGotToken);
  EXPECT_FALSE(finishedWhileHeld);
  auto events = o.events->Take();
  // A build commit unloads the database and loads it again: an unload with urBuildCommit first and
  // a completed load with argument 0 last.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].what + std::to_string(events[0].arg), "unload" + std::to_string(urBuildCommit));
  EXPECT_EQ(events[2].what + std::to_string(events[2].arg), "complete0");
  // The callbacks run on the thread that drives the build, not on the one that had held the lock.
  for (auto& e : events) EXPECT_EQ(e.thread, writerId);
}

TEST_F(EngineDbTest, EraseAndScanErrorEvents) {
  Opened o(Folder());
  {
    auto t = o.Token();
    o.Add(t.Get(), {{kName, u"kept"}});
  }
  // Only "kept" is committed here; "dropped" is added afterwards and stays in the open
  // transaction, which is what the scan error throws away.
  o.Flush();
  {
    auto t = o.Token();
    o.Add(t.Get(), {{kName, u"dropped"}});
  }
  o.events->Take();
  ASSERT_EQ(o.db->HandleScanError(true), plat::S_OK);
  // Discarding leaves the database unloaded, so a load has to be driven before it can be asked
  // anything.
  o.Load();
  EXPECT_EQ(o.events->Names(), (std::vector<std::string>{"unload(5)", "start(0)", "complete(0)"}));
  EXPECT_EQ(o.Query(u"kept").size(), 1u);
  EXPECT_TRUE(o.Query(u"dropped").empty());
  int32_t last = -1;
  ASSERT_EQ(o.db->Erase(), plat::S_OK);
  o.Load();
  // Only the events since the last reading are listed: the three of the scan error do not appear
  // again.
  EXPECT_EQ(o.events->Names(), (std::vector<std::string>{"unload(1)", "start(0)", "complete(0)"}));
  bool empty = false;
  o.db->IsEmpty(&empty);
  o.db->LastItemNum(&last);
  EXPECT_TRUE(empty);
  // Erasing resets the numbering, unlike removing items, after which the last number stays.
  EXPECT_EQ(last, -1);
}

TEST_F(EngineDbTest, ErrorFlagsAreSetAndCleared) {
  Opened o(Folder());
  for (J8ErrorFlag f : {efLoadError, efCommitError, efLargeMerge, efNoIncDict}) {
    // Starts as true, so the call has to write false. For the later flags this also shows that
    // setting an earlier one left them alone.
    bool set = true;
    o.db->GetErrorFlag(f, &set);
    EXPECT_FALSE(set);
    o.db->SetErrorFlag(f, true);
    o.db->GetErrorFlag(f, &set);
    EXPECT_TRUE(set);
    o.db->SetErrorFlag(f, false);
  }
}

TEST_F(EngineDbTest, MergeCompactsAndKeepsEveryItem) {
  {
    Opened o(Folder());
    // Nine flushed rounds of five items make 45, and rounds 0, 3 and 6 each remove their last one,
    // which leaves 42. The repeated flushes give the merge something to do.
    for (int round = 0; round < 9; ++round) {
      {
        // The token is released at the end of this block, before the flush.
        auto t = o.Token();
        for (int i = 0; i < 5; ++i) o.Add(t.Get(), {{kName, Utf8ToWide("shared r" + std::to_string(round))}});
        int32_t last = -1;
        o.db->LastItemNum(&last);
        if (round % 3 == 0) o.db->RemoveFromIndex(t.Get(), last);
      }
      o.Flush();
    }
    bool started = false, finished = false;
    o.db->MaybeStartMerge(&started);
    ASSERT_TRUE(started);
    o.events->Take();
    for (int i = 0; i < 100 && !finished; ++i) {
      bool done = true;
      o.db->MergeIdle(&done, &finished);
    }
    EXPECT_TRUE(finished);
    // A merge reports a single unload and no new load, unlike a build.
    EXPECT_EQ(o.events->Names(), (std::vector<std::string>{"unload(4)"}));
    int32_t cur = 0, total = 0;
    o.db->GetMergeProgress(&cur, &total);
    EXPECT_EQ(cur, total);
  }
  // The first instance is gone by now, so this one reads the merged index from disk; the 42 hits
  // show that neither a live item was lost nor a removed one came back.
  Opened again(Folder());
  EXPECT_EQ(again.Query(u"shared").size(), 42u);
}

}  // namespace
}  // namespace j8::engine::test
