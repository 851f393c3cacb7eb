/*
 * Maps a whole file read-only through the current plat::FileSystem. Open drops any earlier
 * mapping, then opens the file, checks its size and maps it; a step that fails leaves its name in
 * `step` and its error in `code`. Both feed the one throwing tail, which runs after Close, so a
 * failed Open leaves an empty map behind.
 */
#include "base/mem_map.h"

#include "platform/files/win_error.h"

namespace j8 {

bool TSFMemMap::Open(const std::string& file_name) {
  Close();
  plat::FileSystem& fs = plat::GetFileSystem();
  std::string step = "open";
  uint32_t code = 0;
  file_ = fs.Open(file_name, plat::Access::kRead, plat::Disposition::kOpenExisting);
  if (!file_) {
    code = plat::LastError();
    if (code == plat::kErrorFileNotFound || code == plat::kErrorPathNotFound) {
      Close();
      return true;
    }
  } else {
    plat::FileInfo info;
    if (!file_->Stat(info)) {
      code = plat::LastError();
      step = "GetFileSize(-1,-1)";
    } else if (info.size > 0x7FFFFFFF) {
      // The size itself is the reason here, so there is no system error to tell: a file of
      // 4294967297 bytes, 2^32 + 1, is reported as "GetFileSize(1,1)=0".
      code = 0;
      step = "GetFileSize(" + std::to_string(static_cast<uint64_t>(info.size) >> 32) + "," +
             std::to_string(static_cast<uint64_t>(info.size) & 0xFFFFFFFFu) + ")";
    } else if (info.size == 0) {
      Close();
      return true;
    } else {
      step = "mmap";
      region_ = fs.MapReadOnly(*file_, static_cast<size_t>(info.size));
      if (region_) {
        size_ = static_cast<uint32_t>(info.size);
        return true;
      }
      code = plat::LastError();
    }
  }
  Close();
  std::string detail = "(" + step + "=" + std::to_string(code) + "): " + file_name;
  if (code == plat::kErrorNotEnoughMemory || code == plat::kErrorDiskFull ||
      code == plat::kErrorNoSystemResources || code == plat::kErrorNotEnoughQuota)
    throw EMemMapUserError("Out of resources " + detail);
  throw EMemMapOpenException("Could not open memmap " + detail);
}

void TSFMemMap::Close() {
  region_.reset();
  file_.reset();
  size_ = 0;
}

}  // namespace j8
