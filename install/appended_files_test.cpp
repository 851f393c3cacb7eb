/*
 * Builds chains in sandbox files with AppendRecord and reads them back with TAppendedFiles, so
 * writer and reader are checked against each other, and the raw bytes against the layout. Later
 * tests patch offsets, add a certificate table, vary the manifest or damage single bytes, and
 * check how much of the chain is still read or accepted.
 */
#include "install/appended_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/sandbox.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;
using j8::testing::ReadFileForTest;

class AppendedFilesTest : public j8::testing::SandboxTest {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    return sandbox_.WriteFile(name, text).string();
  }
  // A file `head` followed by the records (name, data) in order.
  std::string Chain(const std::string& head, const std::vector<std::pair<std::string, std::string>>& records) {
    // Each call uses the same file name, so a path from an earlier call then names the new chain;
    // a test must be done with one chain before it builds the next.
    const std::string path = Write("chain.bin", head);
    for (const auto& [name, data] : records)
      EXPECT_TRUE(AppendRecord(path, name, Write("data-" + std::to_string(++files_), data)));
    return path;
  }
  static void Patch(const std::string& path, uint64_t offset, const std::string& bytes) {
    // Opening with both in and out keeps the contents, so the bytes are replaced in place and no
    // offset moves.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  int files_ = 0;
  // Encodes the expected integers here, as the writer's own helper is local to its source file.
  static std::string U32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  }
};

TEST_F(AppendedFilesTest, RecordLayoutAndReadingOrder) {
  // The head does not begin with "MZ", so the chain is read from the end of the file; its length
  // puts the first record at 1000.
  const std::string head(1000, 'E');
  const std::string path = Chain(head, {{"a.txt", "xyz"}, {"translations.zip", "zip bytes"}});
  const std::string bytes = ReadFileForTest(path);
  // The first record at 1000: magic, name length, data size, name, data, back offset.
  EXPECT_EQ(bytes.substr(1000, 16), std::string(kAppendedRecordMagic.begin(), kAppendedRecordMagic.end()));
  // The lengths follow the 16 magic bytes. Name and data take 1024 to 1031, the back offset 1032
  // to 1035, and the second record starts at 1036.
  EXPECT_EQ(bytes.substr(1016, 8), U32(5) + U32(3));
  EXPECT_EQ(bytes.substr(1024, 8), "a.txtxyz");
  EXPECT_EQ(bytes.substr(1032, 4), U32(1000));

  TAppendedFiles files(path);
  ASSERT_EQ(files.Count(), 2);
  std::string name;
  uint32_t size = 0;
  ASSERT_TRUE(files.GetFile(0, name, size));
  EXPECT_EQ(name, "translations.zip");  // the last record first
  EXPECT_EQ(size, 9u);
  EXPECT_FALSE(files.GetFile(2, name, size));
  ASSERT_NE(files.FindFile("TRANSLATIONS.ZIP"), nullptr);
  EXPECT_EQ(files.FindFile("TRANSLATIONS.ZIP")->Name, "translations.zip");
  EXPECT_EQ(files.ChainStart(), 1000u);
  const std::string out = (sandbox_.Root() / "out.txt").string();
  ASSERT_TRUE(files.ExtractFile("A.TXT", out));
  EXPECT_EQ(ReadFileForTest(out), "xyz");
  EXPECT_FALSE(files.ExtractFile("missing", (sandbox_.Root() / "none").string()));
  // A failed lookup must not leave an empty destination behind.
  EXPECT_FALSE(fs::exists(sandbox_.Root() / "none"));
}

TEST_F(AppendedFilesTest, FilesWithoutRecordsAndBrokenChains) {
  // Five bytes are fewer than the 28 a record needs, and a missing file leaves no handle to read
  // from. In the third file the last four bytes read as 16843009, far beyond its 4096 bytes.
  EXPECT_EQ(TAppendedFiles(Write("hello", "hello")).Count(), 0);
  EXPECT_EQ(TAppendedFiles((sandbox_.Root() / "nothing").string()).Count(), 0);
  EXPECT_EQ(TAppendedFiles(Write("big", std::string(4096, '\x01'))).Count(), 0);

  // The middle record's back offset points one byte too far: only the last
  // record is seen.
  const std::string path = Chain("IMAGE", {{"one", "1"}, {"two", "22"}, {"three", "333"}});
  TAppendedFiles before(path);
  ASSERT_EQ(before.Count(), 3);
  // Index 1 is the middle record in either direction; the reading order is "three", "two", "one".
  const uint32_t two_start = before.Files()[1].RecordStart;
  // 28 fixed bytes, 3 of name and 2 of data make 33; the back offset is the last four of them.
  const uint32_t two_end = two_start + 28 + 3 + 2;
  Patch(path, two_end - 4, U32(two_start + 1));
  TAppendedFiles after(path);
  // One byte past the start there is no magic, so the walk stops and "one" is not reached although
  // it is intact.
  ASSERT_EQ(after.Count(), 1);
  EXPECT_EQ(after.Files()[0].Name, "three");

  // A record of no bytes extracts as an empty file.
  const std::string empty = Chain("IMAGE", {{"empty.txt", ""}, {"last", "x"}});
  const std::string out = (sandbox_.Root() / "empty-out").string();
  // The copy loop has nothing to do here, but the destination is still created.
  ASSERT_TRUE(TAppendedFiles(empty).ExtractFile("empty.txt", out));
  EXPECT_EQ(fs::file_size(out), 0u);
}

TEST_F(AppendedFilesTest, SignedImageWithPaddingBeforeTheCertificateTable) {
  // 7 is the largest padding that the search tries, and 8 the first beyond it.
  for (int padding : {0, 3, 7, 8}) {
    SCOPED_TRACE(padding);
    // An "MZ" image whose headers at 64 name a 512-byte table at the end.
    std::string head(400, '\0');
    head[0] = 'M';
    head[1] = 'Z';
    head.replace(60, 4, U32(64));
    const std::string path = Chain(head, {{"a.txt", "abc"}, {"b.txt", "de"}});
    // The records take 36 and 35 bytes, so they end at 471; padding of 3 puts the table at 474 and
    // the end of the file at 986.
    const uint64_t records_end = fs::file_size(path);
    {
      std::ofstream f(path, std::ios::app | std::ios::binary);
      f << std::string(static_cast<size_t>(padding), '\0') << std::string(512, 'C');
    }
    const uint32_t table = static_cast<uint32_t>(records_end + static_cast<uint64_t>(padding));
    // Patched last because the table's place is known only after the records are written. Offset
    // 216 lies inside the head, so no record is changed.
    Patch(path, 64 + 152, U32(table) + U32(512));
    EXPECT_EQ(TAppendedFiles(path).Count(), padding <= 7 ? 2 : 0);
  }
}

TEST_F(AppendedFilesTest, TheManifestDecidesWhichRecordsAreUsed) {
  const std::string path = Chain("IMAGE", {{"a.txt", "abc"}, {"b.txt", "de"}});
  // The digests come from separate files with the same bytes, so they do not depend on the chain
  // being read correctly.
  const std::string da = Sha256OfFileRange(Write("da", "abc"), 0, 3);
  const std::string db = Sha256OfFileRange(Write("db", "de"), 0, 2);
  // The well-known SHA-256 value of "abc" pins both the algorithm and the lower-case spelling.
  EXPECT_EQ(da, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const TRecordManifest good = {{"a.txt", 3, da}, {"b.txt", 2, db}};
  TAppendedFiles files(path);
  EXPECT_EQ(CheckRecords(files, good), "");

  struct Case {
    const char* what;
    TRecordManifest manifest;
    const char* fault;
  };
  // Each manifest departs from the good one in one respect. In "other contents", for example, the
  // size is right and the digest is that of "de", so the check gets past the size and fails on the
  // hash.
  const std::vector<Case> cases = {
      {"no manifest", {}, "carries no list"},
      {"another size", {{"a.txt", 4, da}, {"b.txt", 2, db}}, "wrong size"},
      {"other contents", {{"a.txt", 3, db}, {"b.txt", 2, db}}, "wrong contents"},
      {"a record not listed", {{"a.txt", 3, da}}, "not one of the program's"},
      {"a listed record missing", {{"a.txt", 3, da}, {"b.txt", 2, db}, {"c.txt", 1, da}}, "is missing"},
      {"names differ in case", {{"A.TXT", 3, da}, {"b.txt", 2, db}}, "not one of the program's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(CheckRecords(files, c.manifest).find(c.fault), std::string::npos) << CheckRecords(files, c.manifest);
  }

  // Names that would leave the folder are refused before anything else.
  for (const std::string bad : {"../x", "/etc/passwd", "sub/a.txt", "a\\b", "..", "."}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IsPlainRecordName(bad));
    const std::string p = Chain("IMAGE", {{bad, "abc"}});
    TAppendedFiles f(p);
    // The reader lists such a record as it stands; refusing the name is left to CheckRecords.
    ASSERT_EQ(f.Count(), 1);
    // The manifest lists the bad name with the right size and digest, so the name rule alone can
    // refuse it.
    EXPECT_NE(CheckRecords(f, {{bad, 3, da}}).find("not a plain file name"), std::string::npos);
  }
  const std::string twice = Chain("IMAGE", {{"a.txt", "abc"}, {"a.txt", "abc"}});
  // Both copies match the one entry in size and contents, so the repeated name is the only fault.
  EXPECT_NE(CheckRecords(TAppendedFiles(twice), {{"a.txt", 3, da}}).find("comes twice"), std::string::npos);
}

TEST_F(AppendedFilesTest, DamagedChainsNeverReadOutsideTheFile) {
  // A valid chain whose bytes are changed one at a time: every walk ends,
  // and every record listed lies inside the file.
  const std::string path = Chain("IMAGE-BYTES", {{"a.txt", "abc"}, {"b.bin", std::string(40, 'x')}, {"c", ""}});
  const std::string good = ReadFileForTest(path);
  // A fixed seed makes the same 300 changes in every run, so a failure can be repeated.
  uint32_t seed = 7;
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good;
    seed = seed * 1103515245u + 12345u;
    // 11 is the length of "IMAGE-BYTES", so the changed byte falls inside the records: offsets 11
    // to 148 of 149 bytes.
    const size_t at = 11 + (seed >> 8) % (bytes.size() - 11);
    bytes[at] = static_cast<char>(seed >> 24);
    const std::string damaged = Write("damaged.bin", bytes);
    TAppendedFiles files(damaged);
    // The new byte can equal the old one, which leaves all three records readable.
    EXPECT_LE(files.Count(), 3);
    for (const TAppendedFile& f : files.Files()) {
      EXPECT_LE(static_cast<uint64_t>(f.DataOffset) + f.Size, bytes.size());
      EXPECT_LT(f.RecordStart, f.DataOffset);
    }
  }
}

}  // namespace
}  // namespace j8
