#include "engine/term_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/com/wide_string.h"
#include "testing/sandbox.h"

namespace j8::engine {
namespace {

using Model = std::map<std::pair<std::string, int32_t>, std::set<uint32_t>>;

std::string KeyOf(const std::string& word, int32_t field) {
  std::string k = word;
  k.push_back('\0');
  k.push_back(static_cast<char>(field >> 8));
  k.push_back(static_cast<char>(field & 0xFF));
  return k;
}

std::string RowOf(const std::set<uint32_t>& items) {
  std::string row;
  uint32_t prev = 0;
  for (uint32_t i : items) {
    PutVarint(row, row.empty() ? i : i - prev);
    prev = i;
  }
  return row;
}

// Words of one to six letters over "abcd": thousands of keys sharing
// prefixes, enough for the dictionary to merge its side map several times.
std::string RandomWord(std::mt19937& rng) {
  std::string w;
  for (size_t len = 1 + rng() % 6; len > 0; --len) w.push_back(static_cast<char>('a' + rng() % 4));
  return w;
}

std::vector<uint32_t> Items(const HitSet& s) {
  std::vector<uint32_t> v;
  s.ForEach([&](uint32_t i) { v.push_back(i); });
  return v;
}

// Every prefix of up to three letters, in each field and in all, and every
// tenth word exactly: the index answers as the model does.
void ExpectMatches(TermIndex& index, const Model& model, uint32_t universe) {
  ASSERT_EQ(index.KeyCount(), model.size());
  std::vector<std::string> prefixes = {""};
  for (size_t i = 0; i < prefixes.size() && prefixes[i].size() < 3; ++i)
    for (char c : std::string("abcd")) prefixes.push_back(prefixes[i] + c);
  for (const std::string& p : prefixes) {
    for (int32_t field : {-1, 0, 1}) {
      std::set<uint32_t> want;
      size_t keys = 0, postings = 0;
      for (const auto& [key, items] : model) {
        if (key.first.rfind(p, 0) != 0 || (field >= 0 && key.second != field)) continue;
        want.insert(items.begin(), items.end());
        ++keys;
        postings += items.size();
      }
      ASSERT_EQ(Items(index.WordSet(p, true, field, universe)),
                std::vector<uint32_t>(want.begin(), want.end()))
          << "'" << p << "' in " << field;
      size_t gotKeys = 0, gotPostings = 0;
      index.RangeStats(p, field, &gotKeys, &gotPostings);
      ASSERT_EQ(gotKeys, keys) << p;
      ASSERT_EQ(gotPostings, postings) << p;
      for (uint32_t item = 0; item < universe; item += 97)
        ASSERT_EQ(index.HasWordPrefix(item, p, field), want.count(item) == 1) << p << " " << item;
    }
  }
  size_t n = 0;
  for (const auto& [key, items] : model) {
    if (n++ % 10) continue;
    std::set<uint32_t> want;
    for (int32_t f : {0, 1}) {
      auto it = model.find({key.first, f});
      if (it != model.end()) want.insert(it->second.begin(), it->second.end());
    }
    ASSERT_EQ(Items(index.WordSet(key.first, false, -1, universe)),
              std::vector<uint32_t>(want.begin(), want.end()))
        << key.first;
  }
}

// Loads the model's keys as the store's rows come (in key order), and
// answers the universe.
void LoadModel(TermIndex& index, const Model& model, uint32_t limit) {
  std::map<std::string, const std::set<uint32_t>*> rows;
  for (const auto& [key, items] : model) rows[KeyOf(key.first, key.second)] = &items;
  for (const auto& [key, items] : rows) index.LoadRow(key, RowOf(*items), limit);
}

// Keys loaded in order fill the dictionary's array; keys added later land
// between them in its side map until it is merged in. Searches read both.
TEST(TermIndexTest, PrefixSearchesSpanLoadedAndAddedKeys) {
  std::mt19937 rng(5);
  Model model;
  for (uint32_t item = 0; item < 1000; ++item)
    for (int k = 0; k < 3; ++k) model[{RandomWord(rng), static_cast<int32_t>(rng() % 2)}].insert(item);
  TermIndex index;
  LoadModel(index, model, 3000);
  ExpectMatches(index, model, 3000);
  for (uint32_t item = 1000; item < 3000; ++item) {
    for (int k = 0; k < 3; ++k) {
      const std::string w = RandomWord(rng);
      const int32_t field = static_cast<int32_t>(rng() % 2);
      index.Add(item, w, field);
      model[{w, field}].insert(item);
    }
    if (item == 1400) ExpectMatches(index, model, 3000);
  }
  // An item added below the ones a key holds goes in its place.
  index.Add(3, "abca", 0);
  model[{"abca", 0}].insert(3);
  ExpectMatches(index, model, 3000);
}

// Items in runs that repeat the words of the one before in their places
// (a folder's path, a type), among words of their own, while new keys merge
// the dictionary's side map again and again: every key keeps exactly its
// items.
TEST(TermIndexTest, WordsRepeatedFromTheItemBeforeKeepTheirOwnKeys) {
  std::mt19937 rng(11);
  Model model;
  TermIndex index;
  std::vector<std::string> run;
  for (uint32_t item = 0; item < 6000; ++item) {
    if (item % 25 == 0) {
      run.clear();
      for (size_t k = 1 + rng() % 4; k > 0; --k) run.push_back(RandomWord(rng));
    }
    std::vector<std::pair<std::string, int32_t>> words;
    for (const std::string& w : run) words.push_back({w, 1});
    if (item % 7 == 0) std::swap(words.front(), words.back());  // the same words in other places
    for (int k = 0; k < 3; ++k) words.push_back({RandomWord(rng), 0});
    if (item % 5 == 0) words.push_back({run.front(), 0});  // a word of the run in another field
    for (const auto& [w, field] : words) {
      index.Add(item, w, field);
      model[{w, field}].insert(item);
    }
    if (item == 2999) ExpectMatches(index, model, 6000);
  }
  ExpectMatches(index, model, 6000);
}

// Over millions of items: a key of every item (kept as a bit set), sparse
// keys read by several threads each for its own range, and sets made again
// in the room of earlier ones: every set holds exactly its items.
TEST(TermIndexTest, PrefixSetsOverManyItemsHoldExactlyTheirItems) {
  const uint32_t n = (1u << 23) + 1000;
  TermIndex index;
  for (uint32_t i = 0; i < n; ++i) {
    index.Add(i, "all", 0);
    if (i % 7 == 0) index.Add(i, "alpha", 0);
    if (i % 11 == 0) index.Add(i, "alps", 1);
  }
  auto expect = [&](const HitSet& s, auto want) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i) count += want(i);
    EXPECT_EQ(s.Count(), count);
    for (uint32_t i : {0u, 1u, 7u, 11u, 77u, n / 4 - 1, n / 4, n / 2 + 3, n - 1, n - 7})
      EXPECT_EQ(s.Get(i), want(i)) << i;
  };
  for (int round = 0; round < 2; ++round) {
    index.BeginQuery();
    expect(index.WordSet("alp", true, -1, n), [](uint32_t i) { return i % 7 == 0 || i % 11 == 0; });
    expect(index.WordSet("al", true, 0, n), [](uint32_t) { return true; });
    expect(index.WordSet("alps", false, -1, n), [](uint32_t i) { return i % 11 == 0; });
  }
}

// The words of a text piece added together: as one by one, for texts of
// several items at once, through the dictionary's merges (which empty the
// cache of recent keys while a list is being added).
TEST(TermIndexTest, WordsOfAPieceAddedTogetherAreAddedAsOneByOne) {
  std::mt19937 rng(7);
  TermIndex together, single;
  Model model;
  const uint32_t items = 400;
  for (int piece = 0; piece < 3000; ++piece) {
    const uint32_t item = static_cast<uint32_t>(rng() % items);
    const int32_t field = static_cast<int32_t>(rng() % 2);
    std::set<std::string> distinct;
    for (size_t k = 1 + rng() % 40; k > 0; --k) distinct.insert(RandomWord(rng));
    const std::vector<std::string> words(distinct.begin(), distinct.end());
    together.AddWords(item, words, field);
    for (const std::string& w : words) {
      single.Add(item, w, field);
      model[{w, field}].insert(item);
    }
  }
  together.AddWords(3, {}, 0);
  ExpectMatches(together, model, items);
  ExpectMatches(single, model, items);
}

// A merge walks the keys in order from its cursor; keys added before the
// cursor meanwhile, and merged into the array under it, do not make it
// visit a key twice or miss one.
TEST(TermIndexTest, MergeCursorCarriesOnAcrossADictionaryMerge) {
  TermIndex index;
  ItemTable items;
  items.Grow(10);
  for (uint32_t i = 0; i < 10; ++i) items.SetLive(i);
  char word[16];
  for (int k = 0; k < 2000; ++k) {
    std::snprintf(word, sizeof word, "k%04d", k);
    index.Add(1, word, 0);
    index.Add(2, word, 0);
  }
  items.SetRemoved(1);
  std::string cursor;
  int32_t done = 0;
  bool atEnd = index.MergeStep(&cursor, 100, items, &done);
  ASSERT_FALSE(atEnd);
  EXPECT_EQ(cursor, KeyOf("k0100", 0));
  for (int k = 0; k < 1500; ++k) {
    std::snprintf(word, sizeof word, "a%04d", k);
    index.Add(3, word, 0);
  }
  while (!atEnd) atEnd = index.MergeStep(&cursor, 100, items, &done);
  EXPECT_EQ(done, 2000);
  EXPECT_TRUE(cursor.empty());
  EXPECT_EQ(Items(index.WordSet("k", true, -1, 10)), std::vector<uint32_t>{2});
  EXPECT_EQ(Items(index.WordSet("a", true, 0, 10)), std::vector<uint32_t>{3});
}

// Asked item after item with one word, the index keeps that word's keys:
// a key added to the range since, or the dictionary merged under it, counts.
TEST(TermIndexTest, WordPrefixChecksSeeKeysAddedSinceTheLastCheck) {
  TermIndex index;
  index.Add(1, "abc", 0);
  index.Add(1, "zzz", 0);
  EXPECT_TRUE(index.HasWordPrefix(1, "ab", 0));
  EXPECT_FALSE(index.HasWordPrefix(2, "ab", 0));
  index.Add(2, "abd", 0);  // a new key before the last: into the side map
  EXPECT_TRUE(index.HasWordPrefix(2, "ab", 0));
  EXPECT_FALSE(index.HasWordPrefix(3, "ab", 0));
  char word[16];
  for (int k = 0; k < 1500; ++k) {
    std::snprintf(word, sizeof word, "m%04d", 1500 - k);
    index.Add(4, word, 0);
  }
  index.Add(3, "abc", 0);
  EXPECT_TRUE(index.HasWordPrefix(3, "ab", 0));
  EXPECT_FALSE(index.HasWordPrefix(3, "ab", 1));
}

class TermIndexStoreTest : public j8::testing::SandboxTest {};

// Keys written a few at a time while later adds merge the dictionary's side
// map: every posting reaches the store, and loads back the same.
TEST_F(TermIndexStoreTest, FlushesAcrossDictionaryMergesLoadBackWhole) {
  EngineShared shared;
  Store store(shared, 1, plat::Utf8ToWide(sandbox_.Root().string()), u"t");
  store.Open("schema");
  std::mt19937 rng(9);
  Model model;
  TermIndex index;
  for (uint32_t item = 0; item < 3000; ++item) {
    for (int k = 0; k < 3; ++k) {
      // Now and then an item below the last, so that rows are rewritten.
      const uint32_t at = item % 50 == 49 ? item / 2 : item;
      const std::string w = RandomWord(rng);
      index.Add(at, w, 0);
      model[{w, 0}].insert(at);
    }
    if (item % 100 == 0) index.WriteDirty(store, 40);
  }
  index.WriteDirty(store, SIZE_MAX);
  EXPECT_EQ(index.DirtyCount(), 0u);
  store.Commit();
  TermIndex loaded;
  store.StartPostingRead(
      [&](std::string_view key, std::string_view data) { loaded.LoadRow(key, data, 3000); });
  ASSERT_TRUE(store.PostingReadDone(UINT64_MAX));
  store.EndRead();
  ExpectMatches(loaded, model, 3000);
  store.Close(false, [] {});
}

// The posting read runs on its own thread: a damaged row there reaches the
// caller as the error it raised, and a read given up early ends at once.
TEST_F(TermIndexStoreTest, PostingReadReportsDamageAndStopsEarly) {
  EngineShared shared;
  Store store(shared, 1, plat::Utf8ToWide(sandbox_.Root().string()), u"t");
  store.Open("schema");
  for (int k = 0; k < 5000; ++k) store.AppendPostings(KeyOf("w" + std::to_string(k), 0), RowOf({1, 2}));
  store.AppendPostings(KeyOf("zz", 0), "\x80");  // a number cut short
  store.Commit();
  TermIndex loaded;
  store.StartPostingRead([&](std::string_view key, std::string_view data) { loaded.LoadRow(key, data, 10); });
  EXPECT_THROW(
      {
        while (!store.PostingReadDone(UINT64_MAX)) {
        }
      },
      CorruptError);
  store.StartPostingRead([](std::string_view, std::string_view) {});
  store.EndRead();
  EXPECT_TRUE(store.PostingReadDone(0));
  store.Close(false, [] {});
}

}  // namespace
}  // namespace j8::engine
