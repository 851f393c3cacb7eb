#pragma once
// The one narrow interface of the program to the file system: files with
// 64-bit positions, file facts, read-only mappings, folders and free space.
// The POSIX implementation is in force unless a test installs another one
// (usually a ForwardingFileSystem that fails one call, e.g. a full disk).
//
// Every call that fails returns false, -1 or nullptr and sets the calling
// thread's LastError() (platform/files/win_error.h); none throws.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace j8::plat {

struct FileInfo {
  int64_t size = 0;
  int64_t mtime_unix_ns = 0;  // last write, UTC
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint64_t nlink = 0;
  uint32_t mode = 0;  // st_mode: type and permission bits
  uint32_t uid = 0;
  bool IsDir() const;
  bool IsRegular() const;
  bool IsSymlink() const;
};

enum class Access { kRead, kWrite, kReadWrite };

enum class Disposition {
  kOpenExisting,  // fails when missing
  kOpenAlways,    // creates when missing, keeps the contents
  kCreateAlways,  // creates, or truncates an existing file
  kCreateNew,     // creates; fails when the name exists (no symlink followed)
};

// An open file. Not thread-safe; one owner at a time. Other openers may read
// and write the same file meanwhile (no mandatory locks).
class File {
 public:
  virtual ~File() = default;
  // Reads up to `n` bytes at the file pointer and advances it. Returns the
  // bytes read (fewer than `n` only at the end of the file), or -1.
  virtual int64_t Read(void* buf, size_t n) = 0;
  // Writes `n` bytes at the file pointer and advances it. Returns the bytes
  // written: `n`, or fewer (or -1) on failure.
  virtual int64_t Write(const void* buf, size_t n) = 0;
  // Moves the file pointer to the absolute position `pos`.
  virtual bool Seek(int64_t pos) = 0;
  // Facts of the open file.
  virtual bool Stat(FileInfo& info) = 0;
  // Writes the file's data to the disk.
  virtual bool Sync() = 0;
};

// A read-only view of a whole file; unmapped on destruction.
class MappedRegion {
 public:
  virtual ~MappedRegion() = default;
  virtual const uint8_t* Data() const = 0;
  virtual size_t Size() const = 0;
};

struct DirEntry {
  enum Type { kFile, kDir, kSymlink, kOther };
  std::string name;
  Type type = kOther;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens `path`. `perms` applies to a created file (less the umask).
  virtual std::unique_ptr<File> Open(const std::string& path, Access access, Disposition disposition,
                                     uint32_t perms = 0666) = 0;
  // Facts of `path`; with `follow` false a symbolic link is described itself.
  virtual bool Stat(const std::string& path, FileInfo& info, bool follow = true) = 0;
  // Removes a file (or a symbolic link itself); not a folder.
  virtual bool Remove(const std::string& path) = 0;
  // Removes an empty folder.
  virtual bool RemoveDir(const std::string& path) = 0;
  // Creates one folder level; fails with kErrorFileExists when it exists.
  virtual bool MakeDir(const std::string& path, uint32_t perms = 0777) = 0;
  // The entries of a folder, without "." and "..", in no set order.
  virtual bool ListDir(const std::string& path, std::vector<DirEntry>& entries) = 0;
  // Bytes available to this user on the file system holding `path`.
  virtual bool FreeSpace(const std::string& path, uint64_t& bytes) = 0;
  // Maps the first `size` bytes of `file` (size > 0) read-only.
  virtual std::unique_ptr<MappedRegion> MapReadOnly(File& file, size_t size) = 0;
};

// The file system in force (the POSIX one unless a test set another).
FileSystem& GetFileSystem();
// The POSIX implementation itself.
FileSystem& PosixFileSystem();
// Installs `fs` (not owned) for the whole process; nullptr restores POSIX.
// Returns the one that was in force. For tests, set before other threads use it.
FileSystem* SetFileSystemForTesting(FileSystem* fs);

// Passes every call to another file system; tests override single calls.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& target) : target_(target) {}
  std::unique_ptr<File> Open(const std::string& path, Access access, Disposition disposition,
                             uint32_t perms) override {
    return target_.Open(path, access, disposition, perms);
  }
  bool Stat(const std::string& path, FileInfo& info, bool follow) override {
    return target_.Stat(path, info, follow);
  }
  bool Remove(const std::string& path) override { return target_.Remove(path); }
  bool RemoveDir(const std::string& path) override { return target_.RemoveDir(path); }
  bool MakeDir(const std::string& path, uint32_t perms) override { return target_.MakeDir(path, perms); }
  bool ListDir(const std::string& path, std::vector<DirEntry>& entries) override {
    return target_.ListDir(path, entries);
  }
  bool FreeSpace(const std::string& path, uint64_t& bytes) override { return target_.FreeSpace(path, bytes); }
  std::unique_ptr<MappedRegion> MapReadOnly(File& file, size_t size) override {
    return target_.MapReadOnly(file, size);
  }

 protected:
  FileSystem& target_;
};

// Installs a file system for the life of the object (tests).
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& fs) : previous_(SetFileSystemForTesting(&fs)) {}
  ~ScopedFileSystem() { SetFileSystemForTesting(previous_); }
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

// The mount point of the file system that holds `path` (or its nearest
// existing folder), ending in "/"; "/" when nothing can be found.
std::string MountRoot(const std::string& path);

// True when something (a file, folder or link) exists at `path`; links are
// not followed.
bool PathExists(const std::string& path);

// Writes all of `data` to the descriptor `fd`, going on after short writes
// and interruptions. Returns 0, or the errno that stopped it (EIO when the
// system took nothing). Only calls write(2): safe in a signal handler.
int WriteFully(int fd, std::string_view data);

// Appends `data` (whole lines) to the file open at `fd` (O_APPEND), all of it
// or none: when the disk fills part way, the file is cut back to where it
// ended, so no line is left half written. Returns 0 or the errno.
int AppendAllOrNothing(int fd, std::string_view data);

}  // namespace j8::plat
