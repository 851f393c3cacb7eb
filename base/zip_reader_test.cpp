// The zip reader: entry names reduced to their last component, stored and
// deflated entries alike, complemented archives giving complemented output,
// and the search inside nested archives.
#include "base/zip_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/temp_file.h"
#include "extractor/test_documents.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;
namespace ex = j8::extract::test;

// A file that cannot be opened gives an empty string, so tests compare with text that is not empty
// or check the path first.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Complemented(std::string s) {
  ComplementBytes(s.data(), s.size());
  return s;
}

// A zip of one stored (method 0) entry.
std::string StoredZip(const std::string& name, const std::string& data) {
  // Zip headers store numbers low byte first. The cast to char keeps the low 8 bits of what is
  // left after the shift.
  auto put16 = [](std::string& s, uint32_t v) { s += static_cast<char>(v & 0xFF), s += static_cast<char>(v >> 8); };
  auto put32 = [&](std::string& s, uint32_t v) { put16(s, v & 0xFFFF), put16(s, v >> 16); };
  std::string z;
  put32(z, kZipLocalSignature);
  // Version 10, no flags, method 0, then time and date. 0x21 is the packed date with month 1 and
  // day 1, as a zero month or day would be no date.
  put16(z, 10), put16(z, 0), put16(z, 0), put16(z, 0), put16(z, 0x21);
  put32(z, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))));
  // The packed and unpacked sizes are equal because the data is stored as it is.
  put32(z, static_cast<uint32_t>(data.size()));
  put32(z, static_cast<uint32_t>(data.size()));
  put16(z, static_cast<uint32_t>(name.size())), put16(z, 0);
  // Ends after the data, with no central directory. That is enough for a reader that goes from one
  // local header to the next.
  return z + name + data;
}

class ZipReaderTest : public j8::testing::SandboxTest {
 protected:
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = (sandbox_.Root() / name).string();
    ex::WriteFile(path, bytes);
    return path;
  }
};

TEST_F(ZipReaderTest, EveryEntryGoesIntoTheFolderUnderItsLastName) {
  // The names cover a "/" path, a "\" path, a folder and a plain name. The folder must leave
  // nothing behind, as nothing follows its last "/".
  const std::string archive =
      ex::MakeArchive({{"docs/sub/a.txt", "alpha"}, {"docs\\b.txt", "beta"}, {"empty/", ""}, {"c.txt", "gamma"}});
  for (bool inverted : {false, true}) {
    const std::string folder = (sandbox_.Root() / (inverted ? "inv" : "plain")).string();
    fs::create_directories(folder);
    const std::string zip = File(inverted ? "i.zip" : "p.zip", inverted ? Complemented(archive) : archive);
    EXPECT_EQ(IsInvertedZipFile(zip), inverted);
    std::string out;
    UnzipFile(zip, folder, false, true, out);
    // With all entries written, the path reported is that of the last one, so it depends on the
    // order in the archive.
    EXPECT_EQ(out, folder + "/c.txt");
    // Undoes the complement that the reader leaves on output from a complemented archive, so one
    // set of expected texts serves both rounds.
    auto text = [&](const char* n) { return inverted ? Complemented(Read(folder + "/" + n)) : Read(folder + "/" + n); };
    EXPECT_EQ(text("a.txt"), "alpha");
    EXPECT_EQ(text("b.txt"), "beta");
    EXPECT_EQ(text("c.txt"), "gamma");
    EXPECT_FALSE(fs::exists(folder + "/empty"));
  }
}

TEST_F(ZipReaderTest, OneEntryByNameStoredOrDeflated) {
  // The first archive has the entry alone, the second has another one in front of it that must be
  // passed over.
  for (const std::string& archive : {StoredZip("dir/Report.TXT", "same bytes"),
                                     ex::MakeArchive({{"x.txt", "other"}, {"dir/Report.TXT", "same bytes"}})}) {
    std::string out;
    UnzipFile(File("one.zip", archive), "report.txt", false, false, out);
    ASSERT_FALSE(out.empty());
    // Searching backwards from position 0 can match only at the start, so this tests that the path
    // begins with the temp folder.
    EXPECT_EQ(out.rfind(GetTempFolder(), 0), 0u) << out;
    EXPECT_EQ(Read(out), "same bytes");
    // The extracted file belongs to the caller, who has to delete it.
    fs::remove(out);
    // The variable still holds the path from the first call, so an empty result proves that a
    // failed search clears it.
    UnzipFile(File("one.zip", archive), "missing.txt", false, false, out);
    EXPECT_EQ(out, "");
  }
  std::string out;
  UnzipFile((sandbox_.Root() / "no-such.zip").string(), "a", false, false, out);
  EXPECT_EQ(out, "");
  UnzipFile(File("junk.zip", "not a zip at all"), "a", false, false, out);
  EXPECT_EQ(out, "");
}

TEST_F(ZipReaderTest, NestedArchivesAreSearchedAndTheirCopiesRemoved) {
  const std::string inner = ex::MakeArchive({{"deep/a.txt", "found inside"}});
  // The outer archive has no "a.txt" of its own, so a hit must come from the nested one.
  const std::string zip = File("outer.zip", ex::MakeArchive({{"b.txt", "b"}, {"inner.zip", inner}}));
  std::string out;
  UnzipFile(zip, "a.txt", false, false, out);
  EXPECT_EQ(out, "") << "without recursion the inner archive is not searched";
  UnzipFile(zip, "a.txt", true, false, out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(Read(out), "found inside");
  fs::remove(out);
  // The temp copy of the nested archive must be gone although the search succeeded inside it.
  EXPECT_FALSE(fs::exists(GetTempFolder() + "inner.zip"));
}

}  // namespace
}  // namespace j8
