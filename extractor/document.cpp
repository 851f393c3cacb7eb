/*
 * Finds a document's kind from its name or first bytes, reads its file into memory and hands the
 * bytes to the reader of that kind for UTF-8 text. There are two ways in: ExtractDocument converts
 * the whole document at once, while OpenTextSource streams a PDF through its own page reader and
 * wraps what ExtractDocument gives for another kind in a source of one stretch. What the readers
 * throw is turned into an error code here, with 0 for success. No state is kept between calls.
 */
#include "extractor/document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>
#include <vector>

#include "extractor/formats.h"
#include "extractor/protocol.h"

namespace j8::extract {

namespace {

struct TByExt {
  const char* ext;
  TDocKind kind;
};
// Extensions stand in lower case and without their dot, because DetectKind compares them with a
// lower-cased name. ReadableExtensions lists this same table, so a row added here changes both
// answers.
constexpr TByExt kByExt[] = {
    {"txt", TDocKind::Plain},        {"text", TDocKind::Plain},       {"log", TDocKind::Plain},
    {"csv", TDocKind::Plain},        {"ini", TDocKind::Plain},        {"md", TDocKind::Plain},
    {"xml", TDocKind::Plain},        {"htm", TDocKind::Html},         {"html", TDocKind::Html},
    {"xhtml", TDocKind::Html},       {"pdf", TDocKind::Pdf},          {"docx", TDocKind::Docx},
    {"docm", TDocKind::Docx},        {"xlsx", TDocKind::Xlsx},        {"xlsm", TDocKind::Xlsx},
    {"pptx", TDocKind::Pptx},        {"pptm", TDocKind::Pptx},        {"odt", TDocKind::OpenDocument},
    {"ods", TDocKind::OpenDocument}, {"odp", TDocKind::OpenDocument}, {"odg", TDocKind::OpenDocument},
    // Templates are packages of the same kind as their documents.
    {"ott", TDocKind::OpenDocument}, {"ots", TDocKind::OpenDocument}, {"otp", TDocKind::OpenDocument},
    {"otg", TDocKind::OpenDocument}, {"dotx", TDocKind::Docx},       {"dotm", TDocKind::Docx},
    {"xltx", TDocKind::Xlsx},        {"xltm", TDocKind::Xlsx},        {"potx", TDocKind::Pptx},
    {"potm", TDocKind::Pptx},        {"ppsx", TDocKind::Pptx},
    {"doc", TDocKind::Doc},          {"dot", TDocKind::Doc},          {"xls", TDocKind::Xls},
    {"ppt", TDocKind::Ppt},          {"pps", TDocKind::Ppt},          {"rtf", TDocKind::Rtf},
    {"zip", TDocKind::Archive},      {"jar", TDocKind::Archive},      {"pk4", TDocKind::Archive},
    {"tar", TDocKind::Archive},      {"gz", TDocKind::Archive},       {"tgz", TDocKind::Archive},
    {"bz2", TDocKind::Archive},      {"xz", TDocKind::Archive},       {"lzh", TDocKind::Archive},
    {"lha", TDocKind::Archive},      {"lza", TDocKind::Archive},      {"z", TDocKind::Archive},
};

}  // namespace

std::vector<std::string> ReadableExtensions() {
  std::vector<std::string> out;
  for (const TByExt& e : kByExt) out.push_back(std::string(".") + e.ext);
  return out;
}

// The name wins over the content: "x.txt" starting with "%PDF-1.4" is Plain. The first bytes count
// only when the extension is missing or not in the table.
TDocKind DetectKind(std::string_view name, std::string_view head) {
  const std::string dotted = LowerExtension(name);
  // LowerExtension gives the extension with its dot. The empty case is kept apart because
  // substr(1) throws on an empty string.
  const std::string ext = dotted.empty() ? dotted : dotted.substr(1);
  for (const TByExt& e : kByExt)
    if (ext == e.ext) return e.kind;

  if (head.starts_with("%PDF-")) return TDocKind::Pdf;
  if (head.starts_with("{\\rtf")) return TDocKind::Rtf;
  // "BZh" is ordinary text too, so a digit 1 to 9 must follow: "BZh91AY" is an archive, "BZh is a
  // word" is not. The last literal is split because "\xFD7" would be read as one longer hex
  // escape.
  if (head.starts_with("PK\x03\x04") || head.starts_with("\x1F\x8B") ||
      (head.starts_with("BZh") && head.size() > 3 && head[3] >= '1' && head[3] <= '9') ||
      head.starts_with("\xFD"
                       "7zXZ"))
    return TDocKind::Archive;
  // A tar carries its mark at offset 257, so 257 + 5 = 262 bytes are needed; a shorter head could
  // also make substr throw.
  if (head.size() >= 262 && head.substr(257, 5) == "ustar") return TDocKind::Archive;
  // The older Word, Excel and PowerPoint files share this container signature, so without a known
  // extension any of them is taken for Doc.
  if (head.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return TDocKind::Doc;
  if (head.starts_with("<!DOCTYPE html") || head.starts_with("<html") || head.starts_with("<HTML"))
    return TDocKind::Html;
  return TDocKind::Unknown;
}

// A file of exactly `max_bytes` is accepted. After a failure in the read loop `bytes` may hold the
// part read so far, so go by the returned code.
uint32_t ReadDocumentFile(const std::string& path, bool inverted, size_t max_bytes, std::string& bytes) {
  bytes.clear();
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, and O_CLOEXEC keeps the
  // descriptor out of programs started meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return kErrOpen;
  struct stat st {};
  // The check asks the open descriptor, not the path, so it concerns the very file that is read
  // below.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kErrOpen;
  }
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return kErrCorrupt;
  }
  try {
    bytes.reserve(static_cast<size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return kErrNoMemory;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return kErrOpen;
    }
    if (n == 0) break;
    // Checked again while reading, since the file may have grown after fstat gave its size.
    if (bytes.size() + static_cast<size_t>(n) > max_bytes) {
      ::close(fd);
      return kErrCorrupt;
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Complementing is its own inverse: 0x25 becomes 0xDA and 0xDA becomes 0x25 again.
  if (inverted)
    for (char& c : bytes) c = static_cast<char>(~static_cast<unsigned char>(c));
  return 0;
}

namespace {

// Gives its text on the first Next and false from then on. An empty text still counts as one
// stretch, so the first call answers true.
class TWholeText final : public TTextSource {
 public:
  explicit TWholeText(std::string text) : text_(std::move(text)) {}
  bool Next(std::string& out) override {
    if (given_) return false;
    given_ = true;
    if (out.empty())
      out = std::move(text_);
    else
      out += text_;
    text_.clear();
    return true;
  }

 private:
  std::string text_;
  bool given_ = false;
};

}  // namespace

std::unique_ptr<TTextSource> WholeTextSource(std::string text) {
  return std::make_unique<TWholeText>(std::move(text));
}

std::unique_ptr<TTextSource> OpenTextSource(TDocKind kind, std::string bytes, uint32_t& error) {
  error = 0;
  try {
    // `bytes` is moved away only for a PDF; the other kinds still find it whole below.
    if (kind == TDocKind::Pdf) return OpenPdfText(std::move(bytes), error);
  } catch (const std::bad_alloc&) {
    error = kErrNoMemory;
    return nullptr;
  } catch (...) {
    error = kErrCorrupt;
    return nullptr;
  }
  TExtractResult r = ExtractDocument(kind, bytes);
  error = r.error;
  if (error) return nullptr;
  return WholeTextSource(std::move(r.text));
}

TExtractResult ExtractDocument(TDocKind kind, const std::string& bytes) {
  try {
    switch (kind) {
      case TDocKind::Plain:
        return {0, DecodeToUtf8(bytes)};
      case TDocKind::Html:
        return {0, HtmlToText(bytes)};
      case TDocKind::Pdf:
        return ExtractPdf(bytes);
      case TDocKind::Docx:
      case TDocKind::Xlsx:
      case TDocKind::Pptx:
      case TDocKind::OpenDocument:
        return ExtractOfficeXml(kind, bytes);
      case TDocKind::Doc:
      case TDocKind::Xls:
      case TDocKind::Ppt:
      case TDocKind::Rtf:
        return ExtractWithHelper(kind, bytes);
      // Named instead of left to a default, so that a compiler can warn when a new kind is missing
      // from the switch.
      case TDocKind::Archive:
      case TDocKind::Unknown:
        break;
    }
  } catch (const std::bad_alloc&) {
    return {kErrNoMemory, {}};
  } catch (...) {
    return {kErrCorrupt, {}};
  }
  return {kErrUnsupported, {}};
}

}  // namespace j8::extract
