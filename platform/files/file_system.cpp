/*
 * Implements the file interface on POSIX calls and keeps one process-wide instance behind a
 * replaceable seam. Callers reach it through GetFileSystem(), open a File, and may hand that file
 * back to be mapped. Failures in the class go through the thread's last error, whereas the two
 * descriptor writers at the end bypass the seam and return errno values directly. MountRoot and
 * PathExists are built on the seam, so a test's file system affects them too.
 */
#include "platform/files/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/win_error.h"
#include "platform/sys/clock.h"
#include "platform/sys/seam.h"

namespace j8::plat {

bool FileInfo::IsDir() const {
  return S_ISDIR(mode);
}
bool FileInfo::IsRegular() const {
  return S_ISREG(mode);
}
bool FileInfo::IsSymlink() const {
  return S_ISLNK(mode);
}

namespace {

// Must run straight after the failed call, before anything else can change errno. Returning false
// lets callers write "call succeeded || Fail()".
bool Fail() {
  SetLastErrorFromErrno(errno);
  return false;
}

void FillInfo(const struct stat& st, FileInfo& info) {
  info.size = st.st_size;
  info.mtime_unix_ns = TimespecNanos(st.st_mtim);
  info.dev = st.st_dev;
  info.ino = st.st_ino;
  info.nlink = st.st_nlink;
  info.mode = st.st_mode;
  info.uid = st.st_uid;
}

// Owns the descriptor from construction and closes it exactly once, on destruction.
class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  int64_t Read(void* buf, size_t n) override {
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::read(fd_, static_cast<char*>(buf) + done, n - done);
      if (r < 0) {
        // A signal that interrupts the call before any data moved is no failure, so the read is
        // tried again.
        if (errno == EINTR) continue;
        Fail();
        return done > 0 ? static_cast<int64_t>(done) : -1;
      }
      // Zero bytes means the end of the file, which gives a short count rather than an error.
      if (r == 0) break;
      done += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(done);
  }

  int64_t Write(const void* buf, size_t n) override {
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::write(fd_, static_cast<const char*>(buf) + done, n - done);
      if (r < 0) {
        if (errno == EINTR) continue;
        Fail();
        // When part of the data went out, the count tells the caller how far the file pointer
        // moved; the last error holds the reason. Only a failure before the first byte gives -1.
        return done > 0 ? static_cast<int64_t>(done) : -1;
      }
      done += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(done);
  }

  bool Seek(int64_t pos) override { return ::lseek(fd_, pos, SEEK_SET) == pos || Fail(); }

  bool Stat(FileInfo& info) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Fail();
    FillInfo(st, info);
    return true;
  }

  bool Sync() override { return ::fsync(fd_) == 0 || Fail(); }

  int fd() const { return fd_; }

 private:
  int fd_;
};

// Takes over a mapping made by MapReadOnly. The mapping does not depend on the descriptor, so it
// stays valid after the File is destroyed.
class PosixRegion final : public MappedRegion {
 public:
  PosixRegion(void* data, size_t size) : data_(data), size_(size) {}
  ~PosixRegion() override { ::munmap(data_, size_); }
  const uint8_t* Data() const override { return static_cast<const uint8_t*>(data_); }
  size_t Size() const override { return size_; }

 private:
  void* data_;
  size_t size_;
};

class Posix final : public FileSystem {
 public:
  std::unique_ptr<File> Open(const std::string& path, Access access, Disposition disposition,
                             uint32_t perms) override {
    // Never blocks in open (a FIFO or a device in a person's folders would
    // hold the thread for good); only regular files are kept, checked on the
    // open descriptor so a swapped name cannot slip past.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    switch (access) {
      case Access::kRead:
        flags |= O_RDONLY;
        break;
      case Access::kWrite:
        flags |= O_WRONLY;
        break;
      case Access::kReadWrite:
        flags |= O_RDWR;
        break;
    }
    switch (disposition) {
      case Disposition::kOpenExisting:
        break;
      case Disposition::kOpenAlways:
        flags |= O_CREAT;
        break;
      case Disposition::kCreateAlways:
        flags |= O_CREAT | O_TRUNC;
        break;
      case Disposition::kCreateNew:
        // O_EXCL makes the existence check and the creation one atomic step, so two openers cannot
        // both create the name.
        flags |= O_CREAT | O_EXCL;
        break;
    }
    int fd;
    do {
      fd = ::open(path.c_str(), flags, static_cast<mode_t>(perms));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      Fail();
      return nullptr;
    }
    // A folder opens for reading on Linux; it is not a file to the program,
    // and neither is a FIFO, socket or device.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      ::close(fd);
      SetLastErrorFromErrno(err);
      return nullptr;
    }
    // O_NONBLOCK was needed only for the open itself; it is cleared so that later reads and writes
    // use ordinary blocking mode.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return std::make_unique<PosixFile>(fd);
  }

  bool Stat(const std::string& path, FileInfo& info, bool follow) override {
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return Fail();
    FillInfo(st, info);
    return true;
  }

  bool Remove(const std::string& path) override { return ::unlink(path.c_str()) == 0 || Fail(); }
  bool RemoveDir(const std::string& path) override { return ::rmdir(path.c_str()) == 0 || Fail(); }
  bool MakeDir(const std::string& path, uint32_t perms) override {
    return ::mkdir(path.c_str(), static_cast<mode_t>(perms)) == 0 || Fail();
  }

  bool ListDir(const std::string& path, std::vector<DirEntry>& entries) override {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return Fail();
    // Cleared only once the folder is open, so a failed open leaves the caller's list as it was.
    entries.clear();
    // readdir returns null both at the end and on an error; only errno tells them apart, so it has
    // to be zero before the call.
    errno = 0;
    while (struct dirent* d = ::readdir(dir)) {
      if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
      DirEntry e;
      e.name = d->d_name;
      unsigned char type = d->d_type;
      // Some file systems do not fill in the entry type, so it is looked up, without following
      // links. If the lookup fails too, the entry is still listed, as kOther.
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
          type = S_ISDIR(st.st_mode)   ? DT_DIR
                 : S_ISLNK(st.st_mode) ? DT_LNK
                 : S_ISREG(st.st_mode) ? DT_REG
                                       : 0;
      }
      e.type = type == DT_REG   ? DirEntry::kFile
               : type == DT_DIR ? DirEntry::kDir
               : type == DT_LNK ? DirEntry::kSymlink
                                : DirEntry::kOther;
      entries.push_back(std::move(e));
      // The lookup above may have left an errno behind, which would make the end of the folder
      // look like a failure.
      errno = 0;
    }
    // Saved before closedir, which may change errno.
    int err = errno;
    ::closedir(dir);
    if (err != 0) {
      SetLastErrorFromErrno(err);
      return false;
    }
    return true;
  }

  bool FreeSpace(const std::string& path, uint64_t& bytes) override {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return Fail();
    // f_bavail leaves out blocks reserved for privileged users and is counted in units of
    // f_frsize: 1000 blocks of 4096 bytes give 4096000. The cast keeps the product in 64 bits.
    bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return true;
  }

  std::unique_ptr<MappedRegion> MapReadOnly(File& file, size_t size) override {
    // Only a file opened by this implementation has a descriptor to map; one from a test's file
    // system is refused with EINVAL, as is a zero size, which mmap does not accept.
    auto* posix = dynamic_cast<PosixFile*>(&file);
    if (!posix || size == 0) {
      SetLastErrorFromErrno(EINVAL);
      return nullptr;
    }
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, posix->fd(), 0);
    if (data == MAP_FAILED) {
      Fail();
      return nullptr;
    }
    return std::make_unique<PosixRegion>(data, size);
  }
};

Posix g_posix;
// constinit sets the seam up before any dynamic initializer runs, so start-up code in other files
// can already use it.
constinit Seam<FileSystem> g_fs(g_posix);

}  // namespace

FileSystem& PosixFileSystem() {
  return g_posix;
}

FileSystem& GetFileSystem() {
  return g_fs.Get();
}

FileSystem* SetFileSystemForTesting(FileSystem* fs) {
  return g_fs.Install(fs);
}

// With /home as a mount and "/home/u/new/x" where "new" is missing, the first loop climbs to
// "/home/u". The second accepts "/home" as the same device, stops because "/" is on another one,
// and the result is "/home/".
std::string MountRoot(const std::string& path) {
  FileSystem& fs = GetFileSystem();
  std::string cur = path;
  while (cur.size() > 1 && cur.back() == '/') cur.pop_back();
  FileInfo info;
  // Start at the nearest existing folder of the path.
  while (!fs.Stat(cur, info) || !info.IsDir()) {
    size_t slash = cur.find_last_of('/');
    // The test for "/" ends the climb when even the root cannot be read; otherwise the same path
    // would be tried for ever.
    if (slash == std::string::npos || cur == "/") return "/";
    cur = slash == 0 ? "/" : cur.substr(0, slash);
  }
  // Walk up while the parent lies on the same device.
  while (cur != "/") {
    size_t slash = cur.find_last_of('/');
    if (slash == std::string::npos) break;
    std::string parent = slash == 0 ? "/" : cur.substr(0, slash);
    FileInfo up;
    // info still describes the starting folder, whose device number every accepted parent shares,
    // so it needs no update.
    if (!fs.Stat(parent, up) || up.dev != info.dev) break;
    cur = parent;
  }
  return cur == "/" ? cur : cur + "/";
}

int WriteFully(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write that takes nothing and reports no error would otherwise repeat without end.
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int AppendAllOrNothing(int fd, std::string_view data) {
  struct stat st {};
  // The size has to be taken before writing, as it is the point to cut back to. If it cannot be
  // read, no cut is made.
  const bool sized = ::fstat(fd, &st) == 0;
  const int err = WriteFully(fd, data);
  if (err != 0 && sized) {
    int r;
    do {
      // If 30 bytes of an 80-byte line reach a 1000-byte file before the disk fills, the file goes
      // back to 1000 bytes. The caller still gets the write's error, not the outcome of the cut.
      r = ::ftruncate(fd, st.st_size);
    } while (r != 0 && errno == EINTR);
  }
  return err;
}

bool PathExists(const std::string& path) {
  FileInfo info;
  // Links are not followed, so a link whose target is gone still counts as existing. Any failed
  // Stat reads as false, not just a missing name.
  return GetFileSystem().Stat(path, info, false);
}

}  // namespace j8::plat
