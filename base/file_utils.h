#pragma once
// Small questions about files and free space, and the capacity rule of
// growable arrays. None of these raises: a missing file answers 0, zeros or
// false. Safe from any thread.
#include <cstdint>
#include <set>
#include <string>
#include <utility>

namespace j8 {

// A calendar time split into its fields (month 1-12, day of week 0 = Sunday).
struct TSystemTime {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
};

// Equal year, month, day, hour, minute and second (day of week and
// milliseconds are not compared).
bool SameSystemTime(const TSystemTime& a, const TSystemTime& b);

// The whole content of a regular file, byte for byte (a FIFO, socket or
// device is refused without blocking). False when it cannot be opened or a
// read fails; `out` then holds what was read before the failure.
bool ReadWholeFile(const std::string& path, std::string& out);

// The first `max_bytes` bytes of a file (all of a shorter one). Like
// ReadWholeFile, only a regular file is read (a FIFO, socket or device is
// refused without blocking), so it suits files of a person's folders. False
// when it cannot be opened or a read fails.
bool ReadFileHead(const std::string& path, size_t max_bytes, std::string& out);

// The folders a walk has entered, by device and inode, so that a walk never
// enters a folder twice however many links lead to it (a link to "." or to a
// folder above would otherwise loop, or branch without end).
class TVisitedFolders {
 public:
  // True the first time the folder at `path` (links followed) is seen; false
  // when it was seen before or cannot be inspected.
  bool FirstVisit(const std::string& path);

 private:
  std::set<std::pair<uint64_t, uint64_t>> seen_;
};

// The file's size; 0 when it is not found.
int64_t GetFileSize64(const std::string& file_name);

// The last write time of a file or folder in local time (one trailing "/" is
// removed first); all fields 0 when it is not found.
TSystemTime GetFileLocalTime(const std::string& file_name);

// Deletes the entries of `folder` that are not folders (links themselves,
// never their targets), also those whose names begin with "." unless
// `skip_dot_names`, stopping after `max_count` deletions (failed ones count)
// unless it is -1.
void DeleteFolderEntries(const std::string& folder, bool skip_dot_names, int32_t max_count);

// Deletes every entry of `folder` that is not a folder and whose name does not
// begin with ".", stopping after `max_count` deletions (failed ones count)
// unless it is -1; then removes the folder, which fails quietly when
// something is left.
void DeleteFolderFiles(const std::string& folder, int32_t max_count);

// True when less than 16 MB are free to this user on the file system holding
// `file_name`, or when `last_error` is 112 (disk full). `last_error` is the
// thread's last error code as it stood on entry (the caller's failed
// operation); `drive_root` the mount point, ending in "/". Free space that
// cannot be read counts as not full.
bool IsDiskNearlyFull(const std::string& file_name, std::string& drive_root, uint32_t& last_error);

// The new capacity of a growable array that must hold `needed` items.
int32_t GrowCapacity(int32_t current, int32_t needed);

}  // namespace j8
