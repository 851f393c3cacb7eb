// PDF through poppler.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <memory>

#include "extractor/formats.h"
#include "extractor/protocol.h"

namespace j8::extract {
namespace {

void QuietPoppler(const std::string&, void*) {}

}  // namespace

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
    const poppler::byte_array utf8 = page->text().to_utf8();
    result.text.append(utf8.data(), utf8.size());
    result.text.push_back('\n');
  }
  return result;
}

}  // namespace j8::extract
