// Random and damaged input for the readers of outside files: the line sources
// and the word-list loader. Fixed seeds and bounded rounds, so every run is
// the same; the sanitizer builds turn any read out of bounds into a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "base/buffered_file.h"
#include "base/word_list.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

using j8::testing::SandboxTest;

// Bytes with many line ends and NULs among them.
std::string RandomBytes(std::mt19937& rng, size_t max_size) {
  static const char kSpecial[] = {'\r', '\n', '\0', '\r', '\n'};
  std::string s(rng() % (max_size + 1), '\0');
  for (char& c : s) c = rng() % 4 == 0 ? kSpecial[rng() % sizeof kSpecial] : static_cast<char>(rng());
  return s;
}

uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

class FileFuzzTest : public SandboxTest {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    return sandbox_.WriteFile(name, bytes).string();
  }
};

TEST_F(FileFuzzTest, LineSourcesReadRandomFilesToTheirEnd) {
  std::mt19937 rng(20260101);
  for (int round = 0; round < 150; ++round) {
    const std::string bytes = RandomBytes(rng, round % 10 == 0 ? 70000 : 2000);
    const std::string path = Write("lines.txt", bytes);

    TBufferedDataFile source(path);
    uint8_t status;
    std::string line;
    size_t taken = 0, lines = 0;
    while (source.HasMore()) {
      source.ReadLine(status, line);
      taken += line.size();
      ASSERT_LE(++lines, bytes.size()) << "round " << round;
      ASSERT_EQ(line.find_first_of("\r\n"), std::string::npos);
    }
    EXPECT_LE(taken, bytes.size());
    EXPECT_EQ(static_cast<size_t>(source.GetPosition()), bytes.size());

    // Random positions and counts inside the file read exactly its bytes;
    // a position past the end raises instead of reading outside the buffer.
    TBufferedFile file(path, fmOpenRead);
    for (int step = 0; step < 40; ++step) {
      int64_t pos = static_cast<int64_t>(rng() % (bytes.size() + 1));
      int64_t count = static_cast<int64_t>(rng() % (step % 8 == 0 ? 40000 : 600));
      file.SetPosition(pos);
      std::string buf(static_cast<size_t>(count), '\0');
      int64_t got = file.Read(buf.data(), count);
      ASSERT_EQ(got, std::min<int64_t>(count, static_cast<int64_t>(bytes.size()) - pos));
      ASSERT_EQ(buf.substr(0, static_cast<size_t>(got)),
                bytes.substr(static_cast<size_t>(pos), static_cast<size_t>(got)));
    }
    file.SetPosition(static_cast<int64_t>(bytes.size() + 1 + rng() % 50000));
    char c;
    EXPECT_THROW(file.Read(&c, 1), ERangeError);
  }
}

// Saves a list of random words and gives the pair's bytes.
void MakePair(std::mt19937& rng, const std::string& words, const std::string& index, std::string& words_bytes,
              std::string& index_bytes) {
  TSFWordList list;
  int count = static_cast<int>(rng() % 40);
  for (int i = 0; i < count; ++i) {
    std::string w = RandomBytes(rng, 30);
    w.erase(std::remove(w.begin(), w.end(), '\0'), w.end());
    list.Add(w.c_str());
    list.SetData(i, static_cast<uint32_t>(rng()));
  }
  list.SaveToFiles(words, index);
  words_bytes = testing::ReadFileForTest(words);
  index_bytes = testing::ReadFileForTest(index);
}

void Damage(std::mt19937& rng, std::string& bytes) {
  switch (rng() % 4) {
    case 0:
      bytes.resize(bytes.empty() ? 0 : rng() % bytes.size());
      break;
    case 1:
      for (int i = 0; i < 3 && !bytes.empty(); ++i) bytes[rng() % bytes.size()] = static_cast<char>(rng());
      break;
    case 2:
      bytes = RandomBytes(rng, 64);
      break;
    default:
      break;
  }
}

TEST_F(FileFuzzTest, TheWordListLoaderTakesOnlyPairsThatHoldTogether) {
  std::mt19937 rng(7);
  const std::string words = (sandbox_.Root() / "f.words").string();
  const std::string index = (sandbox_.Root() / "f.index").string();
  int loaded = 0, rejected = 0;
  for (int round = 0; round < 300; ++round) {
    std::string words_bytes, index_bytes;
    MakePair(rng, words, index, words_bytes, index_bytes);
    Damage(rng, words_bytes);
    Damage(rng, index_bytes);
    Write("f.words", words_bytes);
    Write("f.index", index_bytes);

    TSFWordList list;
    list.SetBulkSize(rng() % 2 ? 1048576 : 24);
    try {
      list.LoadFromFiles(words, index);
    } catch (const EWordListFileError&) {
      ++rejected;
      continue;
    }
    ++loaded;
    // Every entry is the record its offset names.
    ASSERT_EQ(static_cast<size_t>(list.GetCount()), index_bytes.size() / 4);
    for (int32_t n = 0; n < list.GetCount(); ++n) {
      uint32_t offset = Le32(index_bytes, 4 * static_cast<size_t>(n));
      ASSERT_EQ(list.GetData(n), Le32(words_bytes, offset));
      ASSERT_STREQ(list.GetWord(n), words_bytes.c_str() + offset + 4);
    }
  }
  EXPECT_GT(loaded, 20);
  EXPECT_GT(rejected, 20);
}

}  // namespace
}  // namespace j8
