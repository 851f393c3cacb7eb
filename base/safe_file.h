#pragma once
// Opening files that another program may hold for a moment (a virus scanner,
// an indexer): file streams, retried by TFileCreator.
#include <cstdint>
#include <memory>
#include <string>

#include "base/exception.h"
#include "base/file_mode.h"
#include "base/retry.h"
#include "platform/files/file_system.h"

namespace j8 {

class EFOpenError : public Exception {
 public:
  using Exception::Exception;
};

class EFCreateError : public Exception {
 public:
  using Exception::Exception;
};

// A file stream: fmCreate creates the file anew (or truncates it) for reading
// and writing; otherwise the lowest two bits choose fmOpenRead, fmOpenWrite
// or fmOpenReadWrite of an existing file. Throws EFCreateError
// "Cannot create file "<name>". <reason>" or EFOpenError
// "Cannot open file "<name>". <reason>", with the thread's LastError() set.
// `perms` applies to a file that fmCreate makes (less the umask).
std::unique_ptr<plat::File> OpenFileStream(const std::string& file_name, uint16_t mode, uint32_t perms = 0666);

// Opens a file stream, retrying with both budgets at 10,000 ms.
class TFileCreator : public TTryTryAgain {
 public:
  TFileCreator(std::string file_name, uint16_t mode, uint32_t perms = 0666);
  // The stream of the successful attempt (nullptr when the open failed
  // without a system error code); the caller owns it.
  std::unique_ptr<plat::File> TakeStream() { return std::move(stream_); }

 protected:
  // Opens with `mode` and share-deny-none; a failure with a system error
  // code raises (and is retried), one without is swallowed.
  void Attempt() override;

 private:
  std::string file_name_;
  uint16_t mode_;
  uint32_t perms_;
  std::unique_ptr<plat::File> stream_;
};

// Opens `file_name` through a TFileCreator: raises when the budgets are
// spent; may return nullptr (see TFileCreator), which callers test.
std::unique_ptr<plat::File> CreateFileStreamRetry(const std::string& file_name, uint16_t mode,
                                                  uint32_t perms = 0666);

// Creates `file_name` empty (or truncates it) through CreateFileStreamRetry,
// and closes it.
void CreateEmptyFileRetry(const std::string& file_name);

}  // namespace j8
