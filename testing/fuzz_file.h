#pragma once
// For fuzz targets whose reader takes a file name: the input as a regular
// file of its own (an anonymous memory file, reached through /proc), so no
// folder is written and nothing is left behind.
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace j8::testing {

class TFuzzFile {
 public:
  TFuzzFile(const uint8_t* data, size_t size) : fd_(::memfd_create("fuzz", MFD_CLOEXEC)) {
    for (size_t done = 0; fd_ >= 0 && done < size;) {
      const ssize_t n = ::write(fd_, data + done, size - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  ~TFuzzFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFuzzFile(const TFuzzFile&) = delete;
  TFuzzFile& operator=(const TFuzzFile&) = delete;
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

// A private folder of this process under `base` (TMPDIR, else /tmp, when
// empty), removed when the process ends normally (a crash leaves it, with
// what it holds); empty when it cannot be made.
inline std::string FuzzTempFolder(std::string base = {}) {
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp && *tmp ? tmp : "/tmp";
  }
  static std::string folder;
  if (!folder.empty()) return folder;
  std::string pattern = base + "/j8-fuzz-XXXXXX";
  if (!::mkdtemp(pattern.data())) return {};
  folder = pattern;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  });
  return folder;
}

}  // namespace j8::testing
