#pragma once
// System error codes as the program tests them (the numbering callers compare
// against: 2 file not found, 112 disk full, ...), mapped from errno, and the
// thread's last error code that the file layer sets on every failure.
#include <cstdint>

namespace j8::plat {

constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorDirNotEmpty = 145;
constexpr uint32_t kErrorFilenameTooLong = 206;
constexpr uint32_t kErrorDirectory = 267;
constexpr uint32_t kErrorNoSystemResources = 1450;
constexpr uint32_t kErrorNotEnoughQuota = 1816;
constexpr uint32_t kErrorGenFailure = 31;  // any errno without a closer code

// The code for an errno value: ENOENT 2, ENOTDIR 3, EACCES/EPERM/EROFS 5,
// EBADF 6, ENOMEM 8, EBUSY/ETXTBSY 32, EEXIST 80, EINVAL 87, ENOSPC 112,
// ENOTEMPTY 145, ENAMETOOLONG 206, EISDIR 267, EMFILE/ENFILE 1450,
// EDQUOT 1816; 0 for 0; 31 for anything else.
uint32_t WinErrorFromErrno(int err);

// The calling thread's last error code (0 until a failure sets it).
uint32_t LastError();
void SetLastError(uint32_t code);
// SetLastError(WinErrorFromErrno(err)); returns the code.
uint32_t SetLastErrorFromErrno(int err);

}  // namespace j8::plat
