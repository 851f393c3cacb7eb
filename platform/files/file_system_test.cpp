/*
 * Runs the file layer against real files, links, timestamps and a pipe, and checks both the
 * results and the thread's last error code. Most tests prepare the sandbox folder, call the layer,
 * then look at the outcome from outside. The error code is read straight after the failing call,
 * since a later failure replaces it. The errno table is tested without the sandbox, and the last
 * test swaps in another file system for one scope.
 */
#include "platform/files/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include "platform/files/win_error.h"
#include "testing/sandbox.h"

namespace j8::plat {
namespace {

using j8::testing::SandboxTest;

TEST(WinErrorTest, MapsErrnoToTheCodesCallersTest) {
  // Several errno values share one code (EACCES and EPERM both give 5). EXDEV has no case of its
  // own in the mapping, so it exercises the fallback, 31.
  const struct {
    int err;
    uint32_t code;
  } cases[] = {{0, 0},         {ENOENT, 2},    {ENOTDIR, 3},   {EACCES, 5},   {EPERM, 5},
               {ENOMEM, 8},    {EBUSY, 32},    {ETXTBSY, 32},  {EEXIST, 80},  {ENOSPC, 112},
               {EMFILE, 1450}, {ENFILE, 1450}, {EDQUOT, 1816}, {EISDIR, 267}, {EXDEV, 31}};
  for (const auto& c : cases) EXPECT_EQ(WinErrorFromErrno(c.err), c.code) << std::strerror(c.err);
}

class FileSystemTest : public SandboxTest {
 protected:
  std::string Path(const std::string& name) const { return (sandbox_.Root() / name).string(); }
  // Bound once, when the fixture is built. A test that installs another file system later has to
  // call GetFileSystem() again to reach it.
  FileSystem& fs_ = GetFileSystem();
};

TEST_F(FileSystemTest, DispositionsCreateTruncateAndRefuseAsDocumented) {
  const std::string p = Path("f.bin");
  SetLastError(0);
  EXPECT_EQ(fs_.Open(p, Access::kRead, Disposition::kOpenExisting), nullptr);
  EXPECT_EQ(LastError(), kErrorFileNotFound);

  auto f = fs_.Open(p, Access::kWrite, Disposition::kCreateNew, 0600);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Write("hello", 5), 5);
  f.reset();
  EXPECT_EQ(fs_.Open(p, Access::kWrite, Disposition::kCreateNew), nullptr);
  EXPECT_EQ(LastError(), kErrorFileExists);

  // Open-always keeps the contents; create-always truncates them.
  f = fs_.Open(p, Access::kReadWrite, Disposition::kOpenAlways);
  ASSERT_NE(f, nullptr);
  FileInfo info;
  ASSERT_TRUE(f->Stat(info));
  EXPECT_EQ(info.size, 5);
  EXPECT_EQ(info.mode & 0777, 0600u);
  ASSERT_TRUE(f->Seek(3));
  // Zero-filled, so the two bytes read from offset 3 of "hello" are followed by a NUL and compare
  // as a string.
  char buf[8] = {};
  EXPECT_EQ(f->Read(buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "lo");
  // The right-hand side runs first: the file is truncated while the earlier handle is still open,
  // and the assignment then closes that handle.
  f = fs_.Open(p, Access::kWrite, Disposition::kCreateAlways);
  ASSERT_TRUE(fs_.Stat(p, info));
  EXPECT_EQ(info.size, 0);

  // A folder is not a file.
  EXPECT_EQ(fs_.Open(sandbox_.Root().string(), Access::kRead, Disposition::kOpenExisting), nullptr);
  EXPECT_EQ(LastError(), kErrorDirectory);
}

TEST_F(FileSystemTest, ListsEntriesWithTheirTypesAndRemovesLinksNotTargets) {
  const std::string dir = Path("d");
  ASSERT_TRUE(fs_.MakeDir(dir, 0700));
  EXPECT_FALSE(fs_.MakeDir(dir));
  EXPECT_EQ(LastError(), kErrorFileExists);
  sandbox_.WriteFile("d/file", "x");
  sandbox_.WriteFile("target/kept", "x");
  ASSERT_TRUE(fs_.MakeDir(dir + "/sub"));
  ASSERT_EQ(::symlink(Path("target").c_str(), (dir + "/link").c_str()), 0);

  std::vector<DirEntry> entries;
  ASSERT_TRUE(fs_.ListDir(dir, entries));
  // A directory listing has no fixed order, so the entries are sorted before they are checked by
  // position: file, link, sub.
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "file");
  EXPECT_EQ(entries[0].type, DirEntry::kFile);
  EXPECT_EQ(entries[1].name, "link");
  EXPECT_EQ(entries[1].type, DirEntry::kSymlink);
  EXPECT_EQ(entries[2].type, DirEntry::kDir);

  // The link points to a folder with a file in it; the file surviving shows that only the link
  // went. "file" and "sub" are still in the folder, which is why RemoveDir must then fail as not
  // empty.
  ASSERT_TRUE(fs_.Remove(dir + "/link"));
  EXPECT_TRUE(PathExists(Path("target/kept")));
  EXPECT_FALSE(fs_.RemoveDir(dir));
  EXPECT_EQ(LastError(), kErrorDirNotEmpty);
  EXPECT_FALSE(fs_.ListDir(Path("missing"), entries));
  EXPECT_EQ(LastError(), kErrorFileNotFound);
}

// A file dated in the year 2400 (or 3004, or 1001, where the file system holds
// such times) is held at the end of what nanoseconds since 1970 hold, not
// wrapped into another century.
TEST_F(FileSystemTest, FileTimesPastTheNanosecondRangeAreHeldNotWrapped) {
  const std::string path = sandbox_.WriteFile("far.txt", "x").string();
  // An int64_t of nanoseconds ends near 9223372036 seconds, in the year 2262. 13569465600 seconds
  // lies past that and must give the maximum, -30610000000 the minimum; 1073296800 fits and must
  // keep its 5 nanoseconds.
  struct Case {
    time_t seconds;
    int64_t want;
  } cases[] = {{static_cast<time_t>(13569465600LL), std::numeric_limits<int64_t>::max()},
               {static_cast<time_t>(32635000000LL), std::numeric_limits<int64_t>::max()},
               {static_cast<time_t>(-30610000000LL), std::numeric_limits<int64_t>::min()},
               {static_cast<time_t>(1073296800), 1073296800LL * 1000000000 + 5}};
  for (const Case& c : cases) {
    const struct timespec times[2] = {{c.seconds, 5}, {c.seconds, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    if (st.st_mtim.tv_sec != c.seconds) continue;  // this file system does not hold the time
    FileInfo info;
    ASSERT_TRUE(GetFileSystem().Stat(path, info));
    EXPECT_EQ(info.mtime_unix_ns, c.want) << c.seconds;
  }
}

TEST_F(FileSystemTest, MapsAFileReadOnly) {
  sandbox_.WriteFile("m.bin", "mapped bytes");
  auto f = fs_.Open(Path("m.bin"), Access::kRead, Disposition::kOpenExisting);
  ASSERT_NE(f, nullptr);
  auto region = fs_.MapReadOnly(*f, 12);
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(region->Data()), region->Size()), "mapped bytes");
  EXPECT_EQ(fs_.MapReadOnly(*f, 0), nullptr);
  EXPECT_EQ(LastError(), kErrorInvalidParameter);
}

TEST_F(FileSystemTest, WritesEverythingOrNamesTheError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string big(200000, 'x');  // more than a pipe takes at once: short writes
  std::string got;
  // Has to drain the pipe while WriteFully runs, or the write would block once the pipe is full.
  // The loop ends when read returns 0, after the write end is closed.
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  });
  // EXPECT rather than ASSERT up to the join: an early return would destroy a thread that is still
  // joinable, which terminates the program.
  EXPECT_EQ(WriteFully(fds[1], big), 0);
  EXPECT_EQ(WriteFully(fds[1], ""), 0);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got, big);
  EXPECT_EQ(WriteFully(fds[1], "a"), EBADF) << "closed";
}

TEST_F(FileSystemTest, MountRootAndFreeSpaceOfAPathThatDoesNotExistYet) {
  const std::string root = MountRoot(Path("not/yet/there.txt"));
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(root.back(), '/');
  // The sandbox lies below its mount point, on the same device.
  EXPECT_TRUE(Path("x").starts_with(root));
  FileInfo mount, sandbox;
  ASSERT_TRUE(fs_.Stat(root, mount));
  ASSERT_TRUE(fs_.Stat(sandbox_.Root().string(), sandbox));
  EXPECT_EQ(mount.dev, sandbox.dev);
  uint64_t free_bytes = 0;
  EXPECT_TRUE(fs_.FreeSpace(root, free_bytes));
  EXPECT_GT(free_bytes, 0u);
  EXPECT_EQ(MountRoot("/"), "/");
}

TEST_F(FileSystemTest, AnInstalledFileSystemIsUsedUntilTheScopeEnds) {
  // Overrides one call and forwards the rest to the POSIX file system. It is declared outside the
  // inner block so that it outlives the scope that installs it.
  struct NoSpace : ForwardingFileSystem {
    NoSpace() : ForwardingFileSystem(PosixFileSystem()) {}
    bool FreeSpace(const std::string&, uint64_t& bytes) override {
      bytes = 1;
      return true;
    }
  } fake;
  uint64_t bytes = 0;
  {
    ScopedFileSystem scope(fake);
    ASSERT_TRUE(GetFileSystem().FreeSpace("/", bytes));
    EXPECT_EQ(bytes, 1u);
  }
  EXPECT_EQ(&GetFileSystem(), &PosixFileSystem());
}

}  // namespace
}  // namespace j8::plat
