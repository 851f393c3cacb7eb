// Fuzz target: hits marked in a page. The first bytes of the input choose
// the hits (words found in the page text, and positions as they come, which
// may lie anywhere); the rest is the page. Also the page's cut point and
// its text conversion.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/str_utils.h"
#include "preview/hit_marks.h"

namespace {

constexpr size_t kHead = 24;

int32_t At(const uint8_t* head, size_t i) {
  return static_cast<int32_t>(head[i] | (head[i + 1] << 8)) - 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHead) return 0;
  const uint8_t* head = data;
  const std::string html(reinterpret_cast<const char*>(data + kHead), size - kHead);
  // A word of the page text (two bytes of the head, as letters), found
  // wherever it occurs, and raw positions from the rest of the head.
  const std::u16string word = {static_cast<char16_t>('a' + head[0] % 26), static_cast<char16_t>('a' + head[1] % 26)};
  const auto find = [&](const std::u16string& text) {
    std::vector<j8::TTermHits> terms(2);
    terms[0].color = head[2] % 8;
    for (size_t at = text.find(word); at != std::u16string::npos && terms[0].positions.size() < 10000;
         at = text.find(word, at + 1))
      terms[0].positions.push_back({static_cast<int32_t>(at + 1), 2, j8::pifFirstSubTerm | j8::pifLastSubTerm});
    terms[1].color = head[3] % 8;
    for (size_t i = 4; i + 5 < kHead; i += 5)
      terms[1].positions.push_back({At(head, i), At(head, i + 2), head[i + 4] % 4});
    return terms;
  };
  const j8::TMarkedHtml marked = j8::MarkHitsInHtml(html, find, j8::HighlightCss);
  (void)j8::HtmlCutPoint(html, head[5] * 16u);
  (void)j8::HtmlCutPoint(marked.html, html.size() / 2);
  (void)j8::HitRanges(html.size(), find(std::u16string(html.begin(), html.end())));
  (void)j8::HtmlToText(html);
  return 0;
}
