/*
 * Checks the file helpers against real files in a sandbox folder, and the pure functions against
 * tables of numbers. The free space tests swap in a file system that reports a chosen amount,
 * because a real disk cannot be put into each state. Expected local times are computed by
 * localtime_r in the test itself, so they hold in whatever time zone the test runs.
 */
#include "base/file_utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "platform/files/file_system.h"
#include "platform/files/win_error.h"
#include "testing/fifo.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

using j8::testing::SandboxTest;

TEST(FileUtilsTest, GrowCapacityDoublesThenGrowsByThirtyPercent) {
  // At 51200 the 30 percent rule already applies: 51200 + 15360 = 66560. From 0 the first step is
  // 1024, still short of 5000, so that case ends at 5000 + 500.
  const struct {
    int32_t current, needed, result;
  } cases[] = {{0, 10, 1024},   {1024, 1025, 2048}, {60000, 60001, 78000}, {100, 5000, 5500},
               {500, 400, 500}, {500, 500, 500},    {0, 5000, 5500},       {51200, 51201, 66560}};
  for (const auto& c : cases)
    EXPECT_EQ(GrowCapacity(c.current, c.needed), c.result) << c.current << "," << c.needed;
}

TEST(FileUtilsTest, SameSystemTimeIgnoresDayOfWeekAndMilliseconds) {
  TSystemTime a{2005, 3, 1, 7, 14, 5, 9, 42};
  TSystemTime b = a;
  b.wDayOfWeek = 5;
  b.wMilliseconds = 999;
  EXPECT_TRUE(SameSystemTime(a, b));
  // One field that does count is changed, to show that the equality above was not true for just
  // any pair.
  b.wSecond = 10;
  EXPECT_FALSE(SameSystemTime(a, b));
}

class FileHelpersTest : public SandboxTest {};

TEST_F(FileHelpersTest, ReadWholeFileTellsMissingAndUnreadableFromEmpty) {
  // The length is given because the text holds a zero byte, at which the constructor for plain C
  // strings would stop.
  const std::string bytes("a\0b\r\n", 5);
  const std::string full = sandbox_.WriteFile("full.bin", bytes).string();
  const std::string empty = sandbox_.WriteFile("empty.txt", "").string();
  std::string out = "old";
  EXPECT_TRUE(ReadWholeFile(full, out));
  EXPECT_EQ(out, bytes);
  // `out` still holds the five bytes here, so an empty result shows that old content is cleared.
  EXPECT_TRUE(ReadWholeFile(empty, out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(ReadWholeFile(full + ".missing", out));
  EXPECT_FALSE(ReadWholeFile(sandbox_.Root().string(), out));  // a folder opens but does not read
  EXPECT_EQ(out, "");
}

TEST_F(FileHelpersTest, SpecialFilesAreRefusedWithoutBlockingAndHeadsAreBounded) {
  const std::string fifo = (sandbox_.Root() / "pipe").string();
  ASSERT_TRUE(j8::testing::MakeFifo(fifo));
  std::string out = "old";
  // Both start as true, so the checks for false below also fail if the callback never ran.
  bool whole = true, head = true;
  EXPECT_TRUE(j8::testing::FinishesBeside(fifo, [&] {
    whole = ReadWholeFile(fifo, out);
    head = ReadFileHead(fifo, 5, out);
  }));
  EXPECT_FALSE(whole);
  EXPECT_FALSE(head);
  EXPECT_FALSE(ReadWholeFile("/dev/zero", out));  // a device never ends: refused, not read
  const std::string file = sandbox_.WriteFile("ten.txt", "0123456789").string();
  EXPECT_TRUE(ReadFileHead(file, 4, out));
  EXPECT_EQ(out, "0123");
  // A bound beyond the end is no error: 40 bytes are asked for and the 10 that exist come back.
  EXPECT_TRUE(ReadFileHead(file, 40, out));
  EXPECT_EQ(out, "0123456789");
}

TEST_F(FileHelpersTest, SizeAndLocalTimeOfAFileOrFolder) {
  const std::string path = sandbox_.WriteFile("dir/f.txt", "12345").string();
  EXPECT_EQ(GetFileSize64(path), 5);
  EXPECT_EQ(GetFileSize64(path + ".missing"), 0);

  const time_t when = 1110204305;  // a fixed moment, read back in local time
  // The first entry is the access time and the second the write time; 250000000 ns are the 250 ms
  // expected below.
  struct timespec times[2] = {{when, 250000000}, {when, 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct tm tm {};
  localtime_r(&when, &tm);
  TSystemTime t = GetFileLocalTime(path);
  EXPECT_EQ(t.wYear, tm.tm_year + 1900);
  EXPECT_EQ(t.wMonth, tm.tm_mon + 1);
  EXPECT_EQ(t.wDay, tm.tm_mday);
  EXPECT_EQ(t.wHour, tm.tm_hour);
  EXPECT_EQ(t.wMinute, tm.tm_min);
  EXPECT_EQ(t.wSecond, tm.tm_sec);
  EXPECT_EQ(t.wMilliseconds, 250);

  // Creating f.txt changed the folder's own write time, so it is set to the same moment and can be
  // compared with `t`.
  ASSERT_EQ(::utimensat(AT_FDCWD, (sandbox_.Root() / "dir").c_str(), times, 0), 0);
  EXPECT_TRUE(SameSystemTime(GetFileLocalTime((sandbox_.Root() / "dir/").string()), t));
  TSystemTime none = GetFileLocalTime(path + ".missing");
  EXPECT_EQ(none.wYear, 0);
  EXPECT_EQ(none.wMonth, 0);
}

TEST_F(FileHelpersTest, DeleteFolderFilesStopsAtTheCountAndSparesDotNamesAndFolders) {
  for (int i = 0; i < 5; ++i) sandbox_.WriteFile("five/f" + std::to_string(i), "x");
  const std::string five = (sandbox_.Root() / "five/").string();
  // Two of the five files go; the three left keep the folder from being removed.
  DeleteFolderFiles(five, 2);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(five), {}), 3);

  sandbox_.WriteFile("all/a", "x");
  sandbox_.WriteFile("all/.hidden", "x");
  sandbox_.WriteFile("all/sub/b", "x");
  // With no limit only "a" is deleted: ".hidden" is spared by its name and "sub" by its type, and
  // these two keep "all" in place.
  DeleteFolderFiles((sandbox_.Root() / "all").string(), -1);
  EXPECT_FALSE(std::filesystem::exists(sandbox_.Root() / "all/a"));
  EXPECT_TRUE(std::filesystem::exists(sandbox_.Root() / "all/.hidden"));
  EXPECT_TRUE(std::filesystem::exists(sandbox_.Root() / "all/sub/b"));

  sandbox_.WriteFile("gone/a", "x");
  // Nothing is left after the deletion, so this time the folder goes too.
  DeleteFolderFiles((sandbox_.Root() / "gone").string(), -1);
  EXPECT_FALSE(std::filesystem::exists(sandbox_.Root() / "gone"));
}

// Reports a chosen amount of free space, or none at all.
class FreeSpaceFileSystem : public plat::ForwardingFileSystem {
 public:
  FreeSpaceFileSystem() : ForwardingFileSystem(plat::PosixFileSystem()) {}
  bool FreeSpace(const std::string& path, uint64_t& bytes) override {
    asked = path;
    // `bytes` is left untouched on failure, so the caller sees only its own initial value.
    if (!answer) return false;
    bytes = free_bytes;
    return true;
  }
  bool answer = true;
  uint64_t free_bytes = 0;
  std::string asked;
};

TEST_F(FileHelpersTest, IsDiskNearlyFullBelowSixteenMegabytesOrAfterADiskFullError) {
  const std::string file = (sandbox_.Root() / "new.bin").string();
  const struct {
    bool answer;
    uint64_t free_bytes;
    uint32_t last_error;
    bool full;
  } cases[] = {
      {true, 10u << 20, 0, true},
      {true, 16u << 20, 0, false},
      {true, 1u << 30, plat::kErrorDiskFull, true},
      {false, 0, plat::kErrorAccessDenied, false},
      {false, 0, plat::kErrorDiskFull, true},
  };
  for (const auto& c : cases) {
    FreeSpaceFileSystem fs;
    fs.answer = c.answer;
    fs.free_bytes = c.free_bytes;
    // Declared after `fs`, so it is destroyed before the file system it refers to.
    plat::ScopedFileSystem scope(fs);
    plat::SetLastError(c.last_error);
    std::string root;
    // A value that no row uses, so the check below proves that the call overwrote it.
    uint32_t last_error = 99;
    EXPECT_EQ(IsDiskNearlyFull(file, root, last_error), c.full) << c.free_bytes << " " << c.last_error;
    EXPECT_EQ(last_error, c.last_error);
    EXPECT_EQ(root, plat::MountRoot(file));
    EXPECT_EQ(fs.asked, root);
  }
}

}  // namespace
}  // namespace j8
