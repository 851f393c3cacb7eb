// The older binary Office formats and RTF through Debian's helper programs
// (catdoc, xls2csv, catppt, antiword, unrtf), each started with an argument
// vector on a private temporary copy of the document.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/temp_file.h"
#include "extractor/formats.h"
#include "extractor/protocol.h"
#include "platform/files/file_system.h"
#include "platform/process/process.h"

namespace j8::extract {
namespace {

constexpr size_t kMaxHelperOutput = 64u << 20;

// A private temporary file that is removed when it goes out of scope.
class TPrivateCopy {
 public:
  explicit TPrivateCopy(const std::string& bytes, const char* suffix) {
    // The user's private temporary folder (mode 0700, owner checked).
    std::string pattern = GetSystemTempFolder() + "j8x-XXXXXX" + suffix;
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

// Runs argv and collects its standard output; answers its exit status (-1
// when it could not run, wrote too much, ran out of time or was ended by a
// signal).
int RunHelper(const std::vector<std::string>& args, uint32_t timeout_ms, std::string& out) {
  return plat::RunCapturingOutput(args, out, {kMaxHelperOutput, true, timeout_ms}).value_or(-1);
}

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

TExtractResult ExtractWithHelper(TDocKind kind, const std::string& bytes, uint32_t timeout_ms) {
  // (program, its arguments before the file, the copy's suffix), first found wins.
  struct THelper {
    const char* program;
    std::vector<std::string> options;
    const char* suffix;
  };
  std::vector<THelper> helpers;
  switch (kind) {
    case TDocKind::Doc:
      helpers = {{"catdoc", {"-d", "utf-8", "-w"}, ".doc"}, {"antiword", {"-m", "UTF-8.txt"}, ".doc"}};
      break;
    case TDocKind::Xls:
      helpers = {{"xls2csv", {"-d", "utf-8"}, ".xls"}};
      break;
    case TDocKind::Ppt:
      helpers = {{"catppt", {"-d", "utf-8"}, ".ppt"}};
      break;
    case TDocKind::Rtf:
      helpers = {{"unrtf", {"--html"}, ".rtf"}};
      break;
    default:
      return {kErrUnsupported, {}};
  }
  for (const THelper& h : helpers) {
    const std::string program = FindProgram(h.program);
    if (program.empty()) continue;
    TPrivateCopy copy(bytes, h.suffix);
    if (!copy.ok()) return {kErrOpen, {}};
    std::vector<std::string> args{program};
    args.insert(args.end(), h.options.begin(), h.options.end());
    args.push_back(copy.path());
    std::string out;
    const int status = RunHelper(args, timeout_ms, out);
    if (status != 0) return {kErrCorrupt, {}};
    if (kind == TDocKind::Rtf) return {0, HtmlToText(out)};
    return {0, DecodeToUtf8(out)};
  }
  return {kErrUnsupported, {}};
}

}  // namespace j8::extract
