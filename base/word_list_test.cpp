/*
 * Checks the word list's ordering, error messages, block storage, text splitting and two-file form
 * through positions, counts and exact strings. Several tests fill a list, copy it into a vector
 * with the shared helper and compare it whole, so that order and content are tested together. The
 * storage tests also read the block number and fill position. Their numbers rest on one sum: an
 * entry takes its text plus 5 bytes, four for the data word and one for the NUL. The file tests
 * share two paths inside a sandbox folder.
 */
#include "base/word_list.h"

#include <gtest/gtest.h>

#include <functional>

#include "testing/sandbox.h"

namespace j8 {
namespace {

using j8::testing::ReadFileForTest;
using j8::testing::SandboxTest;

std::vector<std::string> Words(const TSFWordListBase& list) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < list.GetCount(); ++i) out.emplace_back(list.GetWord(i));
  return out;
}

TEST(WordListTest, SortedFindGivesTheFirstPositionNotBelowTheWord) {
  TSFWordList list;
  list.Sorted = true;
  // Starts at a value this list cannot give, so the 0 below proves that Find writes the position
  // even for an empty list.
  int32_t index = 99;
  EXPECT_FALSE(list.Find("a", index));
  EXPECT_EQ(index, 0);
  for (const char* w : {"c", "b", "a", "b"}) list.Add(w);
  EXPECT_EQ(Words(list), (std::vector<std::string>{"a", "b", "b", "c"}));

  // The list is a, b, b, c. "b" must give the first of the two equals, "bb" falls after both and
  // before "c", so 3, and "z" gives 4, the count, which is where an add would put it.
  const struct {
    const char* word;
    bool found;
    int32_t index;
  } cases[] = {{"b", true, 1}, {"0", false, 0}, {"z", false, 4}, {"bb", false, 3}, {"c", true, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(list.Find(c.word, index), c.found) << c.word;
    EXPECT_EQ(index, c.index) << c.word;
  }
  // Marks the old first "b" with 7. After the add the mark must be at position 2 and the new entry
  // at 1 must carry 0, which tells the two equal words apart.
  list.SetData(1, 7);
  EXPECT_EQ(list.Add("b"), 1);  // before its equals
  EXPECT_EQ(list.GetData(1), 0u);
  EXPECT_EQ(list.GetData(2), 7u);

  // An abort at the first step: not found, index -1, list unchanged.
  EXPECT_FALSE(list.FindEx("b", index, [] { return true; }));
  EXPECT_EQ(index, -1);
  EXPECT_EQ(list.GetCount(), 5);
  EXPECT_TRUE(list.Find("b", index));  // the callback is gone again
}

TEST(WordListTest, UnsortedAddInsertDeleteAndIndexErrors) {
  TSFWordList list;
  EXPECT_EQ(list.Add("x"), 0);
  EXPECT_EQ(list.Add("a"), 1);
  list.Insert(0, "first");
  // The list is first, x, a at this point, so position 1 is "x".
  list.Delete(1);
  EXPECT_EQ(Words(list), (std::vector<std::string>{"first", "a"}));
  // GetEntry points at the start of the stored entry. The four data bytes come first, so the text
  // begins at offset 4.
  EXPECT_EQ(list.GetEntry(1)[4], 'a');

  TSFWordList empty;
  const struct {
    std::function<void()> call;
    const char* text;
  } cases[] = {
      {[&] { list.GetWord(2); }, "SFList index out of bounds (2)"},
      {[&] { list.SetData(-1, 0); }, "SFList index out of bounds (-1)"},
      {[&] { list.Insert(3, "z"); }, "SFList index out of bounds (3)"},
      {[&] { empty.GetData(0); }, "SFList index out of bounds (0)"},
      {[&] { empty.Delete(0); }, "SFList index out of bounds (0)"},
  };
  // The list holds two entries, so 2 is the first bad position for a read. Insert also takes the
  // count itself as a position, which is why its bad case is 3.
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.text;
    } catch (const EListError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  EXPECT_EQ(list.GetCount(), 2);
}

TEST(WordListTest, StackUseIsCheckedAndPopGivesBytesBack) {
  // The second row sets both flags: a sorted list refuses stack calls even when it is marked as a
  // stack, because its order comes from the words and not from the pushes.
  const struct {
    bool stack, sorted;
    const char *push, *pop, *peek;
  } cases[] = {
      {false, false, "Can only Push onto a stack", "Can only Pop from a stack", "Can only Peek from a stack"},
      {true, true, "Can't Push onto a sorted list", "Can't Pop from a sorted list",
       "Can't Peek from a sorted list"},
  };
  for (const auto& c : cases) {
    TSFWordList list;
    list.Stack = c.stack;
    list.Sorted = c.sorted;
    auto expect_message = [](const std::function<void()>& call, const char* text) {
      try {
        call();
        ADD_FAILURE() << text;
      } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), text);
      }
    };
    expect_message([&] { list.Push("a"); }, c.push);
    expect_message([&] { list.Pop(); }, c.pop);
    expect_message([&] { list.Peek(); }, c.peek);
  }

  TSFWordList stack;
  stack.Stack = true;
  EXPECT_THROW(stack.Pop(), EListError);
  EXPECT_THROW(stack.Peek(), EListError);
  // With 22 bytes to a block, "aaaa" and "bbb" fill 17. "cc" needs 7 more, and 24 does not fit, so
  // it goes to a new block instead of being split.
  stack.SetBulkSize(22);
  stack.Push("aaaa");  // 9 bytes
  stack.Push("bbb");   // 8 bytes: 17 in block 0
  stack.Push("cc");    // 7 bytes: opens block 1
  EXPECT_EQ(stack.GetCurrentBlock(), 1);
  EXPECT_STREQ(stack.Peek(), "cc");
  EXPECT_EQ(stack.Pop(), "cc");
  EXPECT_EQ(stack.GetCurrentBlock(), 0);
  // Popping the sole entry of block 1 steps back to block 0 at the fill it had before, 17, so the
  // bytes left there can be used again.
  EXPECT_EQ(stack.GetFillPosition(), 17);
  stack.Push("");  // 5 bytes: continues block 0 after "bbb"
  EXPECT_EQ(stack.GetCurrentBlock(), 0);
  // 17 + 5 is exactly 22: an entry may end on the last byte of its block.
  EXPECT_EQ(stack.GetFillPosition(), 22);
  for (const char* w : {"", "bbb", "aaaa"}) EXPECT_EQ(stack.Pop(), w);
  // An emptied stack has no current block, hence -1 twice, yet both blocks stay allocated for
  // later pushes.
  EXPECT_EQ(stack.GetCurrentBlock(), -1);
  EXPECT_EQ(stack.GetFillPosition(), -1);
  EXPECT_EQ(stack.GetBulkCount(), 2);
}

TEST(WordListTest, PopOfAnEntryInsertedElsewhereLeavesLiveEntriesIntact) {
  TSFWordList stack;
  stack.Stack = true;
  stack.Push("keep");
  stack.Insert(1, "x");
  stack.Insert(1, "moved");  // stored after "x" but listed before it
  // In memory the order is keep, x, moved, but the list ends with "x". If Pop set the fill
  // position back to the start of "x", the next push would write over "moved", which is still
  // listed.
  EXPECT_EQ(stack.Pop(), "x");
  stack.Push("new entry");
  EXPECT_EQ(Words(stack), (std::vector<std::string>{"keep", "moved", "new entry"}));
}

TEST(WordListTest, BlockSizesLimitEntriesAndClearReusesTheBlocks) {
  TSFWordList list;
  // 1048571 characters plus 5 make 1048576, a whole block of the default size. One character more
  // gives the 1048577 that opens the error text below.
  const std::string fits(1048571, 'w');
  list.Add(fits.c_str());
  EXPECT_EQ(list.GetFillPosition(), 1048576);
  const std::string too_long(1048572, 'w');
  try {
    list.Add(too_long.c_str());
    ADD_FAILURE() << "no error";
  } catch (const EBulkSizeException& e) {
    EXPECT_STREQ(e.what(), "BUG: Size too big or bulk too small: 1048577,1048576,1048576,0,1048576,1");
  }
  EXPECT_EQ(list.GetCount(), 1);

  list.Add("second");  // opens block 1
  EXPECT_EQ(list.GetBulkCount(), 2);
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  // A thousand entries of 10 bytes take 10000 bytes, so they fit in block 0. A count still at 2
  // shows that Clear kept the blocks and that filling restarted at the first.
  for (int i = 0; i < 1000; ++i) list.Add("again");
  EXPECT_EQ(list.GetBulkCount(), 2);
  EXPECT_EQ(list.GetCurrentBlock(), 0);

  // A block kept from a smaller block size is not overrun by a larger entry.
  TSFWordList grown;
  grown.SetBulkSize(16);
  grown.Add("a");
  grown.Add("0123456789");  // block 1
  grown.Clear();
  grown.SetBulkSize(64);
  grown.Add("b");
  // This entry takes 45 bytes and "b" took 6. The 51 are within the new size of 64 but not within
  // a block allocated at 16, so the room must be judged by the block itself.
  grown.Add(std::string(40, 'x').c_str());
  EXPECT_EQ(Words(grown), (std::vector<std::string>{"b", std::string(40, 'x')}));
}

TEST(WordListTest, TrimBulkFreesBlocksOfAnEmptyListOnly) {
  TSFWordList list;
  list.SetBulkSize(16);
  // Each word takes 12 bytes, so two never share a block of 16 and three blocks result.
  for (const char* w : {"aaaaaaa", "bbbbbbb", "ccccccc"}) list.Add(w);
  EXPECT_EQ(list.GetBulkCount(), 3);
  EXPECT_THROW(list.TrimBulk(1), Exception);
  EXPECT_EQ(list.GetBulkCount(), 3);
  list.Clear();
  // Empties the list a second way, by deleting its last entry, since trimming depends on the list
  // being empty and not on Clear having run.
  list.Add("x");
  list.Delete(0);
  list.TrimBulk(1);
  EXPECT_EQ(list.GetBulkCount(), 1);
  list.TrimBulk(0);
  EXPECT_EQ(list.GetBulkCount(), 0);
  EXPECT_EQ(list.GetCurrentBlock(), -1);
  list.Add("fresh");
  EXPECT_EQ(list.GetBulkCount(), 1);
}

TEST(WordListTest, SetTextSplitsOnEveryLineEnd) {
  const struct {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"x\r\ny\rz\n", {"x", "y", "z"}},   {"\r\n\r\n", {"", ""}}, {"", {}}, {"a\n\nb", {"a", "", "b"}},
      {"one\n\rtwo", {"one", "", "two"}},
  };
  // One list serves all the cases, so each SetText must also drop the words of the case before.
  // "\r\n" counts as one line end but "\n\r" as two, and a line end at the close of the text adds
  // no empty word.
  TSFWordList list;
  for (const auto& c : cases) {
    list.SetText(c.text);
    EXPECT_EQ(Words(list), c.words) << c.text;
  }
  // The text ends at its first NUL, so "here" is not read.
  list.SetTextBuf("stop\0here");
  EXPECT_EQ(Words(list), (std::vector<std::string>{"stop"}));
}

TEST(WordListTest, TheCaseInsensitiveListFoldsCaseAndDiacritics) {
  TSFWordListCaseIns list;
  list.Sorted = true;
  list.Add("readme.txt");
  list.Add("Zeta");
  list.Add("ärger");
  int32_t index;
  EXPECT_TRUE(list.Find("README.TXT", index));
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(list.Find("Arger", index));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(list.Find("zeta", index));

  // The lone byte 0xff is not valid UTF-8 and must still compare equal to itself. "é" sorts before
  // "f" because it folds to "e".
  const struct {
    const char *a, *b;
    int sign;
  } cases[] = {{"B", "b", 0},       {"Ärger", "arger", 0}, {"été", "ETE", 0}, {"é", "f", -1},
               {"\xff", "\xff", 0}, {"ab", "abc", -1},     {"b", "A", 1},     {"", "", 0}};
  for (const auto& c : cases) {
    int r = CompareWordsFolded(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since its size carries no meaning here.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
  }
}

class WordListFileTest : public SandboxTest {
 protected:
  std::string words_ = (sandbox_.Root() / "keys.words").string();
  std::string index_ = (sandbox_.Root() / "keys.index").string();
};

TEST_F(WordListFileTest, SavesAndLoadsTheTwoFileForm) {
  TSFWordList list;
  list.Add("b");
  list.SetData(0, 7);
  list.Add("a");
  list.SetData(1, 9);
  list.SaveToFiles(words_, index_);
  // A record is the data word, low byte first, then the text and its NUL. Both records take 6
  // bytes, so the index holds the offsets 0 and 6. The explicit lengths keep the NULs in the
  // expected strings.
  EXPECT_EQ(ReadFileForTest(words_), std::string("\x07\0\0\0b\0\x09\0\0\0a\0", 12));
  EXPECT_EQ(ReadFileForTest(index_), std::string("\0\0\0\0\x06\0\0\0", 8));

  TSFWordList loaded;
  loaded.Add("old");
  loaded.LoadFromFiles(words_, index_);
  EXPECT_EQ(Words(loaded), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(loaded.GetData(0), 7u);
  EXPECT_EQ(loaded.GetData(1), 9u);

  // A missing or empty index file gives an empty list.
  sandbox_.WriteFile("keys.index", "");
  loaded.LoadFromFiles(words_, index_);
  EXPECT_EQ(loaded.GetCount(), 0);
  // Puts an entry back first, so that the 0 below shows the load emptied the list.
  loaded.Add("x");
  loaded.LoadFromFiles(words_, (sandbox_.Root() / "none.index").string());
  EXPECT_EQ(loaded.GetCount(), 0);
}

TEST_F(WordListFileTest, APairThatDoesNotHoldTogetherIsRejectedAndTheListKept) {
  const std::string good_words("\x07\0\0\0b\0\x09\0\0\0a\0", 12);
  // The good words file has 12 bytes, so offset 12 (0x0c) is the first one outside it. Cut to 9
  // bytes, it leaves the record at offset 6 with 3 bytes, less than its data word.
  const struct {
    const char* what;
    std::string words, index;
    bool missing_words;
  } cases[] = {
      {"offset beyond the words file", good_words, std::string("\0\0\0\0\x0c\0\0\0", 8), false},
      {"offset far outside", good_words, std::string("\xff\xff\xff\xff", 4), false},
      {"record without its NUL", std::string("\x07\0\0\0bcd", 7), std::string("\0\0\0\0", 4), false},
      {"words file truncated inside a record", good_words.substr(0, 9), std::string("\0\0\0\0\x06\0\0\0", 8),
       false},
      {"words file shorter than a data word", std::string("\0\0", 2), std::string("\0\0\0\0", 4), false},
      {"index file cut inside an offset", good_words, std::string("\0\0\0\0\x06\0", 6), false},
      {"words file missing", "", std::string("\0\0\0\0", 4), true},
  };
  for (const auto& c : cases) {
    if (c.missing_words)
      std::filesystem::remove(words_);
    else
      sandbox_.WriteFile("keys.words", c.words);
    sandbox_.WriteFile("keys.index", c.index);
    TSFWordList list;
    // This entry must survive the failed load, so the files have to be checked before the list is
    // changed.
    list.Add("kept");
    EXPECT_THROW(list.LoadFromFiles(words_, index_), EWordListFileError) << c.what;
    EXPECT_EQ(Words(list), (std::vector<std::string>{"kept"})) << c.what;
  }

  // A record longer than the list's blocks cannot be loaded either.
  sandbox_.WriteFile("keys.words", std::string("\0\0\0\0", 4) + std::string(100, 'k') + std::string(1, '\0'));
  sandbox_.WriteFile("keys.index", std::string("\0\0\0\0", 4));
  TSFWordList small;
  // The record takes 4 + 100 + 1 = 105 bytes and cannot fit a block of 64.
  small.SetBulkSize(64);
  EXPECT_THROW(small.LoadFromFiles(words_, index_), EWordListFileError);
}

TEST_F(WordListFileTest, ASortedCaseInsensitiveListComesBackSorted) {
  TSFWordListCaseIns list;
  list.Sorted = true;
  list.SetIndexCapacity(64);
  list.SetBulkSize(65536);
  // 7919 shares no factor with 1000, so the 500 keys are distinct and arrive out of order. The
  // second one, i = 1, is Key919, which is looked up below.
  for (int i = 0; i < 500; ++i) list.Add(("Key" + std::to_string((i * 7919) % 1000)).c_str());
  list.SaveToFiles(words_, index_);
  TSFWordListCaseIns loaded;
  loaded.Sorted = true;
  loaded.LoadFromFiles(words_, index_);
  EXPECT_EQ(Words(loaded), Words(list));
  int32_t index;
  EXPECT_TRUE(loaded.Find("KEY919", index));
  EXPECT_STREQ(loaded.GetWord(index), "Key919");
}

}  // namespace
}  // namespace j8
