#pragma once
// The per-format readers behind ExtractDocument. Each takes the document's
// bytes, never raises, and answers an error code of extractor/protocol.h.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/document.h"

namespace j8::extract {

TExtractResult ExtractPdf(const std::string& bytes);
// A PDF's text page by page (see TTextSource). Pages ahead of the one asked
// for are converted on up to `threads` threads of their own (each with its
// own copy of the parsed document), at most a few dozen pages ahead; 0
// converts each page on the caller's thread when it is asked for, -1
// chooses by the machine's processors and the document's pages. Null with
// `error` set when the document is damaged or protected.
std::unique_ptr<TTextSource> OpenPdfText(std::string bytes, uint32_t& error, int threads = -1);
// Joins a word hyphenated at a line's end with its rest on the next line,
// when that line begins with a lower-case letter ("ret-" "rospective").
std::string JoinHyphenatedLines(std::string_view text);
// Office Open XML (.docx, .xlsx, .pptx) and OpenDocument, both zip packages.
TExtractResult ExtractOfficeXml(TDocKind kind, const std::string& bytes);
// The older binary Office formats and RTF, through an installed helper
// program run with an argument vector on a private temporary copy. A helper
// still running after `timeout_ms` is looked at: one asleep is hung and
// ended; one at work (or waiting for a busy processor) runs on until it has
// used kHelperCpuSeconds of processor time. An ended helper's document
// counts as damaged. The limit lies below the client's reply time-out, so
// that a helper that hangs is ended here rather than outliving the process
// the client ends.
constexpr uint32_t kHelperTimeoutMs = 15000;
TExtractResult ExtractWithHelper(TDocKind kind, const std::string& bytes,
                                 uint32_t timeout_ms = kHelperTimeoutMs);

// The full path of an installed program found on PATH; empty when absent.
std::string FindProgram(const std::string& name);

// The helper programs the extractor may run, each with its options before the
// document's file and the suffix of the document's copy.
struct THelperProgram {
  const char* name;
  std::vector<std::string> options;
  const char* suffix;
};
const std::vector<THelperProgram>& HelperPrograms();

// Largest output kept from a helper program.
constexpr size_t kMaxHelperOutput = 64u << 20;

}  // namespace j8::extract
