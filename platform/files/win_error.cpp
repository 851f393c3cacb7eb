/*
 * Turns errno values into the error numbers callers compare against and keeps the latest one for
 * each thread. The mapping is many-to-one, so the errno cannot be recovered from a code.
 */
#include "platform/files/win_error.h"

#include <cerrno>

namespace j8::plat {
namespace {
// One copy per thread: a failure elsewhere cannot replace the code this thread is about to read.
thread_local uint32_t t_last_error = kErrorSuccess;
}  // namespace

uint32_t WinErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EBUSY:
    case ETXTBSY:
      return kErrorSharingViolation;
    case EEXIST:
      return kErrorFileExists;
    case EINVAL:
      return kErrorInvalidParameter;
    case ENOSPC:
      return kErrorDiskFull;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case ENAMETOOLONG:
      return kErrorFilenameTooLong;
    case EISDIR:
      return kErrorDirectory;
    case EMFILE:
    case ENFILE:
      return kErrorNoSystemResources;
    case EDQUOT:
      return kErrorNotEnoughQuota;
    default:
      return kErrorGenFailure;
  }
}

uint32_t LastError() {
  return t_last_error;
}

void SetLastError(uint32_t code) {
  t_last_error = code;
}

// An err of 0 stores 0 and so clears an earlier failure.
uint32_t SetLastErrorFromErrno(int err) {
  t_last_error = WinErrorFromErrno(err);
  return t_last_error;
}

}  // namespace j8::plat
