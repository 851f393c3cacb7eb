#pragma once
// Turning one document into UTF-8 text, by kind: plain text in any common
// encoding, HTML, PDF, OpenDocument and Office Open XML, the older binary
// Office formats and RTF (through helper programs, when installed). Archives
// are walked member by member (see archive_members.h).
//
// Every function here takes untrusted bytes: it never raises for bad input,
// answers an error code of extractor/protocol.h instead, and reads nothing
// outside what it was given. Thread: any (no shared state).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace j8::extract {

enum class TDocKind {
  Plain,
  Html,
  Pdf,
  Docx,
  Xlsx,
  Pptx,
  OpenDocument,
  Doc,
  Xls,
  Ppt,
  Rtf,
  Archive,
  Unknown,
};

// The extensions (lower case, with their dots) whose files the extraction
// reads by their name.
std::vector<std::string> ReadableExtensions();

// The kind of a document from its name's extension, then from its first
// bytes when the extension says nothing.
TDocKind DetectKind(std::string_view name, std::string_view head);

struct TExtractResult {
  uint32_t error = 0;  // 0: success
  std::string text;    // UTF-8
};

// The text of a document of `kind` (not an archive) held in `bytes`.
TExtractResult ExtractDocument(TDocKind kind, const std::string& bytes);

// A document's text read a stretch at a time: a PDF page by page, so that
// its first text is ready long before a big document is read whole; any
// other kind all at once. Thread: the owner's (a PDF reader may convert the
// next pages on threads of its own meanwhile).
class TTextSource {
 public:
  virtual ~TTextSource() = default;
  // Appends the next stretch of text to `out`; false when none is left.
  virtual bool Next(std::string& out) = 0;
};

// A source that gives `text` in one stretch.
std::unique_ptr<TTextSource> WholeTextSource(std::string text);

// Opens the text of a document of `kind` (not an archive). Null with `error`
// set when it cannot be read.
std::unique_ptr<TTextSource> OpenTextSource(TDocKind kind, std::string bytes, uint32_t& error);

// Plain text in whatever encoding it was written (byte-order marks, UTF-16
// without one, UTF-8 and the 7-bit escape encodings, otherwise detected,
// trying the multi-byte encodings before the single-byte one) as UTF-8.
std::string DecodeToUtf8(std::string_view bytes);
// Whether the bytes look like UTF-16 without a byte-order mark.
bool LooksLikeUtf16(std::string_view bytes);

// The readable text of an HTML document: tags dropped, script and style
// content skipped, character references decoded, block ends as line breaks.
std::string HtmlToText(std::string_view html);

// Reads a whole file (at most `max_bytes`), complementing every byte when
// `inverted`. The program names only files it saw as regular files, so a
// final symbolic link (a file swapped for a link since) is not followed.
// 0, or kErrOpen / kErrCorrupt (too large).
uint32_t ReadDocumentFile(const std::string& path, bool inverted, size_t max_bytes, std::string& bytes);

// Largest file the process reads.
constexpr size_t kMaxDocumentBytes = 256u << 20;

}  // namespace j8::extract
