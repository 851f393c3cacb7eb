// The older binary Office formats and RTF through Debian's helper programs
// (catdoc, xls2csv, catppt, antiword, unrtf), each started with an argument
// vector on a private temporary copy of the document (see helper_launcher.h
// for how they are started).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/temp_file.h"
#include "extractor/formats.h"
#include "extractor/protocol.h"
#include "platform/files/file_system.h"
#include "extractor/helper_launcher.h"
#include "platform/process/process.h"

namespace j8::extract {
namespace {

// A private temporary file that is removed when it goes out of scope.
class TPrivateCopy {
 public:
  explicit TPrivateCopy(const std::string& bytes, const char* suffix) {
    std::string pattern = HelperCopyFolder() + "j8x-XXXXXX" + suffix;
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkstemps(buf.data(), static_cast<int>(std::string(suffix).size()));
    if (fd < 0) return;
    path_ = buf.data();
    ok_ = plat::WriteFully(fd, bytes) == 0;
    ::close(fd);
  }
  ~TPrivateCopy() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

}  // namespace

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') {
      const std::string full = dir + "/" + name;
      struct stat st {};
      if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0)
        return full;
    }
    start = end + 1;
  }
  return {};
}

const std::vector<THelperProgram>& HelperPrograms() {
  static const std::vector<THelperProgram> kPrograms = {
      {"catdoc", {"-d", "utf-8", "-w"}, ".doc"}, {"antiword", {"-m", "UTF-8.txt"}, ".doc"},
      {"xls2csv", {"-d", "utf-8"}, ".xls"},      {"catppt", {"-d", "utf-8"}, ".ppt"},
      {"unrtf", {"--html"}, ".rtf"},
  };
  return kPrograms;
}

TExtractResult ExtractWithHelper(TDocKind kind, const std::string& bytes, uint32_t timeout_ms) {
  // Numbers in HelperPrograms(), first installed wins.
  std::vector<size_t> helpers;
  switch (kind) {
    case TDocKind::Doc:
      helpers = {0, 1};
      break;
    case TDocKind::Xls:
      helpers = {2};
      break;
    case TDocKind::Ppt:
      helpers = {3};
      break;
    case TDocKind::Rtf:
      helpers = {4};
      break;
    default:
      return {kErrUnsupported, {}};
  }
  for (const size_t h : helpers) {
    TPrivateCopy copy(bytes, HelperPrograms()[h].suffix);
    if (!copy.ok()) return {kErrOpen, {}};
    std::string out;
    const int status = RunHelperProgram(h, copy.path(), timeout_ms, out);
    if (status == -2) continue;
    if (status != 0) return {kErrCorrupt, {}};
    if (kind == TDocKind::Rtf) return {0, HtmlToText(out)};
    return {0, DecodeToUtf8(out)};
  }
  return {kErrUnsupported, {}};
}

}  // namespace j8::extract
