// PDF through poppler.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <unicode/uchar.h>

#include <memory>
#include <string_view>

#include "base/text_utils.h"
#include "extractor/formats.h"
#include "extractor/protocol.h"

namespace j8::extract {
namespace {

void QuietPoppler(const std::string&, void*) {}

// Whether the UTF-8 text at `pos` begins with a lower-case letter.
bool StartsLowerCase(std::string_view text, size_t pos) {
  if (pos >= text.size()) return false;
  const char32_t c = DecodeUtf8Char(text, pos);
  return u_islower(static_cast<UChar32>(c)) != 0;
}

// Whether the UTF-8 text before `end` ends in a letter and a hyphen (ASCII,
// U+2010 or a soft hyphen); `hyphen` gets the hyphen's length in bytes.
bool EndsInHyphenatedLetter(std::string_view text, size_t end, size_t& hyphen) {
  for (std::string_view h : {std::string_view("-"), std::string_view("\u2010"), std::string_view("\u00AD")}) {
    if (end < h.size() + 1 || text.substr(end - h.size(), h.size()) != h) continue;
    size_t start = end - h.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t pos = start;
    if (u_isalpha(static_cast<UChar32>(DecodeUtf8Char(text, pos))) == 0) return false;
    hyphen = h.size();
    return true;
  }
  return false;
}

}  // namespace

std::string JoinHyphenatedLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t line = 0;
  while (line < text.size()) {
    size_t end = text.find('\n', line);
    if (end == std::string_view::npos) end = text.size();
    // Blanks at the line's end do not count.
    size_t last = end;
    while (last > line && (text[last - 1] == ' ' || text[last - 1] == '\r')) --last;
    size_t next = end + 1;
    while (next < text.size() && text[next] == ' ') ++next;
    size_t hyphen = 0;
    if (end < text.size() && EndsInHyphenatedLetter(text.substr(0, last), last, hyphen) &&
        last - hyphen > line && StartsLowerCase(text, next)) {
      out.append(text, line, last - hyphen - line);
      line = next;
      continue;
    }
    out.append(text, line, end - line);
    if (end < text.size()) out.push_back('\n');
    line = end + 1;
  }
  return out;
}

TExtractResult ExtractPdf(const std::string& bytes) {
  // Damaged files make poppler talk on stderr; the error code says enough.
  poppler::set_debug_error_function(QuietPoppler, nullptr);
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) {
    // Poppler refuses an encrypted file it cannot open without a password
    // at load time; tell that apart from damage by its trailer.
    if (bytes.find("/Encrypt") != std::string::npos) return {kErrEncrypted, {}};
    return {kErrCorrupt, {}};
  }
  if (doc->is_locked()) return {kErrEncrypted, {}};
  TExtractResult result;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    // Reading order: the columns of a page one after the other.
    const poppler::byte_array utf8 =
        page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    result.text += JoinHyphenatedLines(std::string_view(utf8.data(), utf8.size()));
    result.text.push_back('\n');
  }
  return result;
}

}  // namespace j8::extract
