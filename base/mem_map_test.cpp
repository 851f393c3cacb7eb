/*
 * Checks TSFMemMap against real files in a sandbox and against a file system that fails on demand.
 * The first test takes one map object through a filled file, missing paths and an empty file, so
 * it also shows that a new Open replaces the old mapping. The second installs FailingFileSystem
 * with ScopedFileSystem, and TSFMemMap reaches it through plat::GetFileSystem.
 */
#include "base/mem_map.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/files/win_error.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

using j8::testing::SandboxTest;

class MemMapTest : public SandboxTest {};

TEST_F(MemMapTest, MapsAFileAndTakesMissingOrEmptyFilesAsEmpty) {
  TSFMemMap map;
  // The explicit length 10 keeps the zero bytes that would end a C string. Ten bytes hold 10 / 4 =
  // 2 whole words; the "xy" after them is reached by byte offset.
  ASSERT_TRUE(
      map.Open(sandbox_.WriteFile("w.bin", std::string("\x01\x00\x00\x00\x02\x00\x00\x00xy", 10)).string()));
  EXPECT_EQ(map.GetSize(), 10u);
  EXPECT_EQ(map.GetCount(), 2u);
  // Dereferencing reads one byte, the lowest of the second word, at offset 4.
  EXPECT_EQ(*map.GetWordPtr(1), 2);
  EXPECT_EQ(*map.GetPtr(9), 'y');

  for (const char* name : {"missing.bin", "missing/folder.bin"}) {
    EXPECT_TRUE(map.Open((sandbox_.Root() / name).string()));
    EXPECT_EQ(map.GetCount(), 0u);
  }
  EXPECT_TRUE(map.Open(sandbox_.WriteFile("empty.bin", "").string()));
  EXPECT_EQ(map.GetSize(), 0u);
}

// Fails opening or mapping with a chosen errno.
class FailingFileSystem : public plat::ForwardingFileSystem {
 public:
  FailingFileSystem() : ForwardingFileSystem(plat::PosixFileSystem()) {}
  std::unique_ptr<plat::File> Open(const std::string& path, plat::Access access,
                                   plat::Disposition disposition, uint32_t perms) override {
    // An errno of 0 passes the call on to the real file system, so a case can fail at one step
    // alone.
    if (open_errno) {
      plat::SetLastErrorFromErrno(open_errno);
      return nullptr;
    }
    return target_.Open(path, access, disposition, perms);
  }
  std::unique_ptr<plat::MappedRegion> MapReadOnly(plat::File& file, size_t size) override {
    if (map_errno) {
      plat::SetLastErrorFromErrno(map_errno);
      return nullptr;
    }
    return target_.MapReadOnly(file, size);
  }
  int open_errno = 0;
  int map_errno = 0;
};

TEST_F(MemMapTest, FailuresNameTheStepAndTellResourcesFromOtherErrors) {
  const std::string path = sandbox_.WriteFile("w.bin", "abcd").string();
  const struct {
    int open_errno, map_errno;
    bool user_error;
    std::string text;
  } cases[] = {
      {EACCES, 0, false, "Could not open memmap (open=5): " + path},
      {EMFILE, 0, true, "Out of resources (open=1450): " + path},
      {0, ENOMEM, true, "Out of resources (mmap=8): " + path},
      {0, ENODEV, false, "Could not open memmap (mmap=31): " + path},
  };
  for (const auto& c : cases) {
    FailingFileSystem fs;
    fs.open_errno = c.open_errno;
    fs.map_errno = c.map_errno;
    // Declared after fs, so it is destroyed before the file system it refers to.
    plat::ScopedFileSystem scope(fs);
    TSFMemMap map;
    try {
      map.Open(path);
      ADD_FAILURE() << c.text;
    } catch (const EMemMapUserError& e) {
      EXPECT_TRUE(c.user_error);
      EXPECT_EQ(e.what(), c.text);
    } catch (const EMemMapOpenException& e) {
      EXPECT_FALSE(c.user_error);
      EXPECT_EQ(e.what(), c.text);
    }
    EXPECT_EQ(map.GetSize(), 0u);
  }
}

}  // namespace
}  // namespace j8
