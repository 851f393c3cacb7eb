/*
 * Opens file streams through the current plat::FileSystem and turns a null result into an
 * exception whose text comes from the thread's last error. TFileCreator::Attempt wraps
 * OpenFileStream, and TTryTryAgain::Run repeats it while it raises. The last error links the two:
 * OpenFileStream clears it before opening, and Attempt tests it afterwards to choose between a
 * retry and a quiet end without a stream.
 */
#include "base/safe_file.h"

#include "platform/files/win_error.h"

namespace j8 {
namespace {

std::string ReasonText(uint32_t code) {
  switch (code) {
    case plat::kErrorFileNotFound:
      return "The system cannot find the file specified";
    case plat::kErrorPathNotFound:
      return "The system cannot find the path specified";
    case plat::kErrorAccessDenied:
      return "Access is denied";
    case plat::kErrorSharingViolation:
      return "The file is in use by another process";
    case plat::kErrorDiskFull:
      return "There is not enough space on the disk";
    default:
      return "System error " + std::to_string(code);
  }
}

}  // namespace

std::unique_ptr<plat::File> OpenFileStream(const std::string& file_name, uint16_t mode, uint32_t perms) {
  plat::FileSystem& fs = plat::GetFileSystem();
  plat::SetLastError(plat::kErrorSuccess);
  // The whole value is compared, so the `mode_ | fmShareDenyNone` that Attempt passes must still
  // equal fmCreate when a file is to be created.
  if (mode == fmCreate) {
    auto file = fs.Open(file_name, plat::Access::kReadWrite, plat::Disposition::kCreateAlways, perms);
    if (!file)
      throw EFCreateError("Cannot create file \"" + file_name + "\". " + ReasonText(plat::LastError()));
    return file;
  }
  // Low bits that match neither writing mode give read access.
  plat::Access access = (mode & 3) == fmOpenWrite       ? plat::Access::kWrite
                        : (mode & 3) == fmOpenReadWrite ? plat::Access::kReadWrite
                                                        : plat::Access::kRead;
  auto file = fs.Open(file_name, access, plat::Disposition::kOpenExisting);
  if (!file) throw EFOpenError("Cannot open file \"" + file_name + "\". " + ReasonText(plat::LastError()));
  return file;
}

TFileCreator::TFileCreator(std::string file_name, uint16_t mode, uint32_t perms)
    : TTryTryAgain(10000, 10000), file_name_(std::move(file_name)), mode_(mode), perms_(perms) {}

void TFileCreator::Attempt() {
  try {
    stream_ = OpenFileStream(file_name_, mode_ | fmShareDenyNone, perms_);
  } catch (const Exception&) {
    // With no code the exception is dropped: Run takes the attempt for a success and stops, while
    // stream_ is still null.
    if (plat::LastError() != plat::kErrorSuccess) throw;
  }
}

std::unique_ptr<plat::File> CreateFileStreamRetry(const std::string& file_name, uint16_t mode, uint32_t perms) {
  TFileCreator creator(file_name, mode, perms);
  creator.Run();
  return creator.TakeStream();
}

void CreateEmptyFileRetry(const std::string& file_name) {
  CreateFileStreamRetry(file_name, fmCreate);
}

}  // namespace j8
