/*
 * Exercises a database against a running engine: items go in through AddItems, and the tests then
 * search, remove, rescan, unload or idle and check what is left. Most tests start from the
 * fixture's Open, which returns a loaded database, and use hooks_ to stand in for the scanners and
 * record what they are told. Unload reasons and error flags are raised by hand, so each reaction
 * can be checked alone. Two groups need no database: sort key conversion, and the item adapter
 * that hands texts to the engine.
 */
#include "index/database.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/exception.h"
#include "index/engine_test_support.h"
#include "platform/com/wide_string.h"
#include "platform/registry/atomic_file.h"
#include "services/identity.h"

namespace j8::test {
namespace {
namespace fs = std::filesystem;

class DatabaseTest : public EngineTest {
 protected:
  // Loads at once, so load events have already gone by when this returns; a test that wants to see
  // them must build the database itself.
  std::unique_ptr<TTestDatabase> Open(int32_t id = 100) {
    auto db = std::make_unique<TTestDatabase>(id, DataFolder());
    db->LoadNow();
    EXPECT_TRUE(db->IsLoadState(lsLoaded));
    return db;
  }
  // Matches the path the database derives from its prefix, so it holds only for databases left on
  // the default prefix "all".
  std::string DeleteLaterFile() { return DataFolder() + "/alldeletelater.txt"; }
};

TEST_F(DatabaseTest, RegistryFindsDatabasesByIdAndIndex) {
  fs::create_directories(DataFolder());
  auto db = Open();
  auto notes = std::make_unique<TTestDatabase>(8, DataFolder(), "note");
  EXPECT_EQ(DatabaseCount(), 2);
  EXPECT_EQ(DatabaseFromId(100), db.get());
  // Index follows engine order, so the database created second is at 1.
  EXPECT_EQ(DatabaseFromIndex(1), notes.get());
  EXPECT_EQ(DatabaseFromId(5), nullptr);
  EXPECT_EQ(db->GetFileNamePrefix(), "all");
  EXPECT_EQ(db->GetDataPath(), DataFolder());
  notes.reset();
  EXPECT_EQ(DatabaseFromId(8), nullptr) << "a freed database is not handed out";
}

TEST_F(DatabaseTest, CreateFailureRaisesItsMessage) {
  try {
    // The third argument is the file name prefix; one that climbs out of the data folder makes the
    // engine refuse, and the constructor turns that into an exception carrying the id.
    TTestDatabase bad(7, DataFolder(), "../outside");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Could not create database 7");
  }
}

TEST_F(DatabaseTest, AddFindSortAndRemove) {
  auto db = Open();
  auto nums = AddItems(*db, {"beta", "Alpha", "gamma delta"});
  ASSERT_EQ(nums, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(db->GetFieldString(0, 1), "Alpha");
  auto r = db->FindItems(ftContainsPrefix, "", -1);
  ASSERT_TRUE(r);
  TSortSpec spec;
  // Ascending on field 0 gives Alpha (1), beta (0), gamma delta (2), so position 0 holds item 1
  // and item 0 is found at position 1. Position 3 is past the end and answers -1.
  spec.AddField(0, false);
  auto list = r->GetItemList(&spec);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Count(), 3);
  EXPECT_EQ(list->Item(0), 1);
  EXPECT_EQ(list->Item(3), -1);
  EXPECT_EQ(list->IndexOf(0), 1);
  EXPECT_FALSE(list->IsInList(9));
  auto delta = db->FindItems(ftContainsPrefix, "del", -1);
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->GetItemList(nullptr)->Count(), 1);
  EXPECT_NE(delta->UID(), r->UID());
  // The left side matches all three items, so the intersection is just delta's single item, and
  // the result carries delta's UID.
  auto both = r->OpAnd(*delta);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->UID(), delta->UID());
  auto pos = db->FindPositions(ftContainsPrefix, u"del", -1, u"gamma delta");
  ASSERT_TRUE(pos);
  J8PositionInfo info{};
  EXPECT_EQ(pos->Position(0, info), plat::S_OK);
  // Positions count from 1: "gamma " takes six characters, so "delta" starts at 7.
  EXPECT_EQ(info.start, 7);
  EXPECT_NE(pos->Position(5, info), plat::S_OK);
  // A failed lookup overwrites the 7 left by the previous call, so callers never see a stale
  // position.
  EXPECT_EQ(info.start, -1);
  EXPECT_EQ(info.length, -1);
  plat::ComPtr<IJ8OneUse> token;
  ASSERT_TRUE(db->CanModifyIndex(token));
  db->RemoveFromIndex(token.Get(), 0);
  EXPECT_TRUE(db->IsRemovedOrInvalid(0));
  // A removed item keeps its number: IsValid still accepts it, and only IsRemovedOrInvalid tells
  // that it is gone.
  EXPECT_TRUE(db->IsValid(0));
}

TEST(SortArrays, KeysBecomeFieldAndDirectionArrays) {
  TSortSpec two;
  two.AddField(3, false);
  two.AddField(5, true);
  const std::vector<std::tuple<const TSortSpec*, std::vector<int32_t>, std::vector<int32_t>>> cases = {
      {&two, {3, 5}, {0, 1}},
      {nullptr, {-1}, {0}},
  };
  for (auto& [spec, fields, back] : cases) {
    std::vector<int32_t> f, b;
    SortArrays(spec, f, b);
    EXPECT_EQ(f, fields);
    EXPECT_EQ(b, back);
  }
}

TEST(IndexItem, DifferentIsExactlyOneOrZero) {
  struct Item : TIndexItem {
    void GetFieldTextForStorage(int f, std::string& t) override { t = "stored" + std::to_string(f); }
    bool IsDifferentFieldTextForIndexing(int f) override { return f == 2; }
    void GetFieldTextForIndexing(int, std::string& t) override { t = "Ünïcode"; }
  } item;
  for (int f = 0; f < 4; ++f) {
    // Starts at 7 so that an answer that was never written, or is merely nonzero, fails the check.
    int32_t d = 7;
    item.EngineItem()->IsDifferentFieldTextForIndexing(f, &d);
    EXPECT_EQ(d, f == 2 ? 1 : 0);
  }
  std::u16string text;
  item.EngineItem()->GetFieldTextForIndexing(2, &text);
  EXPECT_EQ(text, u"Ünïcode");
}

// The engine takes an item's texts in UTF-8 when it can: each must be what
// the UTF-16 answer brings back, broken bytes included.
TEST(IndexItem, Utf8AnswersAreTheUtf16AnswersInUtf8) {
  struct Item : TIndexItem {
    std::string text;
    void GetFieldTextForStorage(int, std::string& t) override { t = text; }
    bool IsDifferentFieldTextForIndexing(int) override { return true; }
    // The brackets make the indexing text differ from the stored one, so an adapter that mixed up
    // the two calls would be caught.
    void GetFieldTextForIndexing(int, std::string& t) override { t = "[" + text + "]"; }
  } item;
  void* q = nullptr;
  ASSERT_EQ(item.EngineItem()->QueryInterface(IJ8IndexItemUtf8::kIid, &q), plat::S_OK);
  // QueryInterface already counted a reference for the caller; Adopt takes it over without adding
  // a second.
  auto utf8 = plat::ComPtr<IJ8IndexItemUtf8>::Adopt(static_cast<IJ8IndexItemUtf8*>(q));
  plat::ComPtr<IJ8IndexItem> back;
  ASSERT_EQ(utf8->QueryInterface(IJ8IndexItem::kIid, back.PutVoid()), plat::S_OK);
  // Both interfaces belong to one object, so asking back must give the same pointer.
  EXPECT_EQ(back.Get(), item.EngineItem());
  for (const char* text : {"", "plain name.txt", "Ünïcode 日本 \xF0\x9F\x98\x80", "caf\xE9 latin-1", "\xFF\xFE",
                           "cut \xE2\x82", "\xED\xA0\x80 surrogate", "\xC0\xAF overlong"}) {
    item.text = text;
    std::u16string wide;
    // Filled beforehand to prove that the call replaces the string, which matters most for the
    // empty text.
    std::string narrow = "left over";
    utf8->GetFieldTextForStorage(0, &wide);
    utf8->GetFieldTextForStorageUtf8(0, &narrow);
    // Broken bytes must not pass through raw: they have to come out as the round trip through
    // UTF-16 leaves them, so both routes store the same text.
    EXPECT_EQ(narrow, plat::WideToUtf8(wide)) << text;
    narrow = "left over";
    utf8->GetFieldTextForIndexing(0, &wide);
    utf8->GetFieldTextForIndexingUtf8(0, &narrow);
    EXPECT_EQ(narrow, plat::WideToUtf8(wide)) << text;
  }
}

TEST_F(DatabaseTest, DeleteLaterFileLoadsAndDrainsNewestFirst) {
  fs::create_directories(DataFolder());
  {
    auto db = Open();
    std::vector<std::string> names(1500, "x");
    AddItems(*db, names);
  }
  std::string text;
  for (int i = 0; i < 1500; ++i) text += std::to_string(i) + "\r\n";
  text += "not a number\r\n";
  // Written after the first database is gone and before the second opens, because the queue is
  // read in the constructor.
  std::ofstream(DeleteLaterFile(), std::ios::binary) << text;
  auto db = Open();
  EXPECT_EQ(db->DeleteLaterCount(), 1500) << "the bad line is skipped";
  // Each idle pass removes one entry from the end of the queue: first 1499, then 1498, leaving
  // 1498 of 1500. Done is cleared because entries remain.
  for (int32_t expect : {1499, 1498}) {
    bool done = true;
    EngineIdle(done);
    EXPECT_FALSE(done);
    EXPECT_TRUE(db->IsRemovedOrInvalid(expect));
    EXPECT_FALSE(db->IsRemovedOrInvalid(expect - 1));
  }
  EXPECT_EQ(db->DeleteLaterCount(), 1498);
}

TEST_F(DatabaseTest, AFailedSaveOfTheDeleteLaterFileKeepsTheOldOne) {
  auto db = Open();
  AddItems(*db, {"a", "b", "c"});
  db->DeleteLater(1);
  db->HandleUnload(100, urBuildCommit);
  db->DeleteLater(2);
  // Only the second save fails, at its fsync step. The file therefore still lists item 1 alone,
  // while the queue in memory holds both items.
  plat::SetAtomicWriteFaultForTesting([](std::string_view step) { return step == "fsync" ? EIO : 0; });
  db->HandleUnload(100, urBuildCommit);
  plat::SetAtomicWriteFaultForTesting({});
  EXPECT_EQ(testing::ReadFileForTest(DeleteLaterFile()), "1\r\n");
  EXPECT_EQ(db->DeleteLaterCount(), 2) << "the queue itself is kept";
}

TEST_F(DatabaseTest, UnloadReasonsDriveTheDeleteLaterFileAndEvents) {
  auto db = Open();
  // The database owns the events object; the raw pointer is good only while the database keeps it.
  // Each record reads: id, save side files, release state.
  auto* ev = new TRecordingEvents;
  db->SetLoadEvents(std::unique_ptr<TLoadEvents>(ev));
  AddItems(*db, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
  db->DeleteLater(5);
  db->DeleteLater(9);
  // Drops the calls recorded during set-up, so the next Take shows only what the unload caused.
  hooks_.Take();
  db->HandleUnload(100, urBuildCommit);
  EXPECT_EQ(testing::ReadFileForTest(DeleteLaterFile()), "5\r\n9\r\n");
  EXPECT_EQ(db->DeleteLaterCount(), 2);
  EXPECT_TRUE(hooks_.Take().empty()) << "a build commit does not notify the scanners";
  EXPECT_EQ(ev->seen.back(), "unload 100 0 0");

  // Erase empties the queue but does not touch the file; the later destroy finds the queue empty
  // and deletes it.
  db->HandleUnload(100, urErase);
  EXPECT_EQ(db->DeleteLaterCount(), 0);
  EXPECT_EQ(testing::ReadFileForTest(DeleteLaterFile()), "5\r\n9\r\n") << "erase leaves the file";
  EXPECT_EQ(hooks_.Take(), (std::vector<std::string>{"notify 100"}));
  EXPECT_EQ(ev->seen.back(), "unload 100 0 1");

  db->HandleUnload(100, urDestroy);
  EXPECT_FALSE(fs::exists(DeleteLaterFile())) << "an empty queue deletes the file";
  EXPECT_EQ(ev->seen.back(), "unload 100 1 1");

  hooks_.otherScanning = true;
  db->HandleUnload(100, urNonUse);
  EXPECT_EQ(ev->seen.back(), "unload 100 1 0");
  db->HandleUnload(100, urMergeCommit);
  EXPECT_EQ(ev->seen.back(), "unload 100 1 0");
  db->DeleteLater(3);
  db->HandleUnload(100, urScanError);
  EXPECT_EQ(db->DeleteLaterCount(), 0);
  EXPECT_EQ(ev->seen.back(), "unload 100 0 1") << "the side state goes with the dropped work";
  // A reason outside the enum raises instead of being ignored.
  EXPECT_THROW(db->HandleUnload(100, static_cast<J8UnloadReason>(9)), EAssertionFailed);
}

TEST_F(DatabaseTest, EngineEventsReachTheLoadEvents) {
  fs::create_directories(DataFolder());
  auto db = std::make_unique<TTestDatabase>(100, DataFolder());
  auto* ev = new TRecordingEvents;
  // Attached before LoadNow, since the initial load is what fires the start and complete events.
  db->SetLoadEvents(std::unique_ptr<TLoadEvents>(ev));
  db->LoadNow();
  EXPECT_EQ(ev->seen, (std::vector<std::string>{"start 100 1", "complete 100 1"}));
  EXPECT_EQ(ev->DeleteLaterFile(), DeleteLaterFile());
}

TEST_F(DatabaseTest, DeleteLaterOfARemovedItemChangesNothing) {
  auto db = Open();
  auto nums = AddItems(*db, {"a", "b"});
  {
    plat::ComPtr<IJ8OneUse> token;
    ASSERT_TRUE(db->CanModifyIndex(token));
    db->RemoveFromIndex(token.Get(), nums[0]);
  }
  db->DeleteLater(nums[0]);
  EXPECT_EQ(db->DeleteLaterCount(), 0);
  db->DeleteLater(nums[1]);
  EXPECT_EQ(db->DeleteLaterCount(), 1);
}

TEST_F(DatabaseTest, SeenSetAndRescans) {
  auto db = Open();
  std::vector<std::string> ten(10, "file");
  AddItems(*db, ten, "Files");
  ASSERT_TRUE(db->ClearSeenBits(nullptr, nullptr));
  EXPECT_EQ(db->SeenSet().GetBitSize(), 10);
  // Answers whether the item was already seen. A number beyond the set, here 12 of 10, counts as
  // seen and does not grow it, while item 3 is new once and then known.
  EXPECT_TRUE(db->MarkSeen(12));
  EXPECT_EQ(db->SeenSet().GetBitSize(), 10);
  EXPECT_FALSE(db->MarkSeen(3));
  EXPECT_TRUE(db->MarkSeen(3));
  // While another scanner is paused, items added meanwhile count as seen.
  AddItems(*db, std::vector<std::string>(5, "new"), "Files");
  hooks_.otherScanning = true;
  // Clearing resizes the set to the 15 items now present. The five added since the last clear, 10
  // to 14, start as seen so they are not taken for vanished ones; older bits such as 3 are reset.
  db->ClearSeenBits(nullptr, nullptr);
  EXPECT_EQ(db->SeenSet().GetBitSize(), 15);
  for (int i = 10; i < 15; ++i) EXPECT_TRUE(db->SeenSet().GetBit(i)) << i;
  EXPECT_FALSE(db->SeenSet().GetBit(3));
  hooks_.otherScanning = false;

  // A rescan of source "Files" that meets items 0 and 1 removes the others.
  AddItems(*db, {"mail"}, "OE Email");
  ASSERT_TRUE(db->BeginSourceRescan(nullptr, "Files", 1));
  db->MarkSeen(0);
  db->MarkSeen(1);
  // Fifteen items have source "Files" and two were met, so 13 go. Item 15 was not met either but
  // has another source, and the set is emptied afterwards.
  EXPECT_EQ(db->EndSourceRescan(nullptr, "Files", 1), 13);
  EXPECT_FALSE(db->IsRemovedOrInvalid(0));
  EXPECT_TRUE(db->IsRemovedOrInvalid(2));
  EXPECT_FALSE(db->IsRemovedOrInvalid(15)) << "other sources are kept";
  EXPECT_EQ(db->SeenSet().GetBitSize(), 0);
}

TEST_F(DatabaseTest, EngineIdleHandlesOneFlagPerPass) {
  auto db = Open();
  AddItems(*db, {"kept until erased"});
  std::vector<std::pair<TEngineCondition, std::string>> posted;
  SetEngineConditionPoster([&](TEngineCondition c, const std::string& arg, bool) { posted.push_back({c, arg}); });
  db->EngineDatabase()->SetErrorFlag(efLoadError, true);
  db->EngineDatabase()->SetErrorFlag(efCommitError, true);
  bool done = true;
  // Two flags are set but one pass handles just one: the load error is posted and the items stay.
  EngineIdle(done);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].first, TEngineCondition::LoadError);
  EXPECT_FALSE(db->IsEmpty());
  EngineIdle(done);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1].first, TEngineCondition::CommitError);
  db->LoadNow();
  EXPECT_TRUE(db->IsEmpty()) << "a commit error erases the database";
  EXPECT_EQ(hooks_.Take(), (std::vector<std::string>{"reset 100"}));
  db->EngineDatabase()->SetErrorFlag(efNoIncDict, true);
  db->EngineDatabase()->SetErrorFlag(efLargeMerge, true);
  // The large merge is handled first although its flag was set second, so the order is not that of
  // setting. The next pass takes the other flag, which pauses the scanners.
  EngineIdle(done);
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[2], std::make_pair(TEngineCondition::LargeMerge, std::string("All")));
  EngineIdle(done);
  EXPECT_EQ(hooks_.Take(), (std::vector<std::string>{"pause 100 3 Error after index commit"}));
  // The poster captures a local vector by reference, so it must be gone before the test returns.
  SetEngineConditionPoster(nullptr);
}

TEST_F(DatabaseTest, EraseOnlyOnTheScannerThread) {
  auto db = Open();
  hooks_.scannerThread = false;
  EXPECT_THROW(db->Erase("test"), EAssertionFailed);
}

TEST_F(DatabaseTest, StepsReportDoneAndFinished) {
  auto db = Open();
  AddItems(*db, {"x"});
  ASSERT_TRUE(db->MaybeStartFlush());
  bool done = true;
  EXPECT_TRUE(db->FlushIdle(done));
  EXPECT_FALSE(done);
  EXPECT_FALSE(db->MaybeStartBuild()) << "nothing left to build";
  // Set again because the flush cleared it; a step with no work to do must leave it alone.
  done = true;
  EXPECT_TRUE(db->BuildIdle(done)) << "no build running: finished at once";
  EXPECT_TRUE(done);
  int32_t cur = 0, total = 0;
  db->GetBuildProgress(cur, total);
  EXPECT_EQ(cur, 100);
  EXPECT_EQ(total, 100);
}

TEST_F(DatabaseTest, EnsureLoadedAnswersFalseWhileClosing) {
  auto db = Open();
  // A global flag, which refuses even a database that is already loaded. It is put back so that
  // later tests can load.
  AppClosing = true;
  EXPECT_FALSE(db->EnsureLoaded());
  AppClosing = false;
  EXPECT_TRUE(db->EnsureLoaded());
}

}  // namespace
}  // namespace j8::test
