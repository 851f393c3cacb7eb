/*
 * Answers questions about files and free space through the file system that plat::GetFileSystem
 * returns at each call, and works out array capacities. ReadWholeFile is ReadFileHead with no
 * practical bound, and DeleteFolderFiles is DeleteFolderEntries followed by an attempt to remove
 * the folder. Only TVisitedFolders keeps state between calls: a set that gains one entry for each
 * new folder.
 */
#include "base/file_utils.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "base/str_utils.h"
#include "platform/files/file_system.h"
#include "platform/files/win_error.h"

namespace j8 {

bool SameSystemTime(const TSystemTime& a, const TSystemTime& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
         a.wMinute == b.wMinute && a.wSecond == b.wSecond;
}

bool ReadFileHead(const std::string& path, size_t max_bytes, std::string& out) {
  out.clear();
  std::unique_ptr<plat::File> file =
      plat::GetFileSystem().Open(path, plat::Access::kRead, plat::Disposition::kOpenExisting);
  if (!file) return false;
  char buf[65536];
  while (out.size() < max_bytes) {
    // The loop copes with short reads, and each request shrinks to what is left: with a bound of
    // 100000, a full 65536 is followed by a request for at most 34464.
    const int64_t n = file->Read(buf, std::min(sizeof buf, max_bytes - out.size()));
    if (n < 0) return false;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  return ReadFileHead(path, SIZE_MAX, out);
}

bool TVisitedFolders::FirstVisit(const std::string& path) {
  plat::FileInfo info;
  if (!plat::GetFileSystem().Stat(path, info)) return false;
  // Inode numbers are unique only within one device, hence the pair. emplace gives false in
  // `second` when the pair is already in the set.
  return seen_.emplace(static_cast<uint64_t>(info.dev), static_cast<uint64_t>(info.ino)).second;
}

int64_t GetFileSize64(const std::string& file_name) {
  plat::FileInfo info;
  return plat::GetFileSystem().Stat(file_name, info) ? info.size : 0;
}

TSystemTime GetFileLocalTime(const std::string& file_name) {
  const std::string path = WithoutTrailingSlash(file_name, TRootSlash::kKeep);
  TSystemTime result;
  plat::FileInfo info;
  if (!plat::GetFileSystem().Stat(path, info)) return result;
  time_t seconds = static_cast<time_t>(info.mtime_unix_ns / 1000000000);
  struct tm tm {};
  if (!localtime_r(&seconds, &tm)) return result;
  result.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
  result.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
  result.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  result.wDay = static_cast<uint16_t>(tm.tm_mday);
  result.wHour = static_cast<uint16_t>(tm.tm_hour);
  result.wMinute = static_cast<uint16_t>(tm.tm_min);
  result.wSecond = static_cast<uint16_t>(tm.tm_sec);
  // The remainder by 1000 drops the whole seconds: a time ending in .25 s gives 250.
  result.wMilliseconds = static_cast<uint16_t>(info.mtime_unix_ns / 1000000 % 1000);
  return result;
}

void DeleteFolderEntries(const std::string& folder, bool skip_dot_names, int32_t max_count) {
  plat::FileSystem& fs = plat::GetFileSystem();
  const std::string dir = WithoutTrailingSlash(folder, TRootSlash::kKeep);
  std::vector<plat::DirEntry> entries;
  // The listing is complete before the first removal, so deleting cannot disturb the walk.
  if (!fs.ListDir(dir, entries)) return;
  int32_t deleted = 0;
  for (const plat::DirEntry& e : entries) {
    if (max_count != -1 && deleted >= max_count) break;
    if (e.type == plat::DirEntry::kDir || (skip_dot_names && e.name[0] == '.')) continue;
    fs.Remove(dir + "/" + e.name);
    ++deleted;
  }
}

void DeleteFolderFiles(const std::string& folder, int32_t max_count) {
  DeleteFolderEntries(folder, true, max_count);
  plat::GetFileSystem().RemoveDir(WithoutTrailingSlash(folder, TRootSlash::kKeep));
}

bool IsDiskNearlyFull(const std::string& file_name, std::string& drive_root, uint32_t& last_error) {
  // Read before the calls below, which may change the thread's error code.
  last_error = plat::LastError();
  drive_root = plat::MountRoot(file_name);
  uint64_t free_bytes = 0;
  // The && keeps the initial 0 of free_bytes from counting as a full disk when the query fails.
  bool low = plat::GetFileSystem().FreeSpace(drive_root, free_bytes) && free_bytes < 16777216;
  return low || last_error == plat::kErrorDiskFull;
}

int32_t GrowCapacity(int32_t current, int32_t needed) {
  if (needed <= current) return current;
  int64_t grown = current == 0      ? 1024
                  : current < 51200 ? int64_t{current} * 2
                                    : current + int64_t{current} * 3 / 10;
  // Doubling 100 gives 200, too little for 5000, so the result becomes 5000 plus a tenth, 5500.
  if (grown < needed) grown = needed + int64_t{needed} / 10;
  // The sums are in 64 bits, so they cannot overflow before this cap, which is never below
  // `needed`.
  return grown > INT32_MAX ? INT32_MAX : static_cast<int32_t>(grown);
}

}  // namespace j8
