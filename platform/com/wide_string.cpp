/*
 * Converts text between UTF-8 and UTF-16, writing U+FFFD wherever the input is not well formed.
 * Both converters alternate between two steps: copy a run of ASCII in bulk, then decode one other
 * character. Utf8ToWide does its own validity checks, while WideToUtf8 joins surrogate pairs and
 * leaves the encoding to AppendUtf8. No state survives a call, so a character split over two calls
 * is not joined again.
 */
#include "platform/com/wide_string.h"

#include <cstdint>

namespace j8::plat {

std::u16string Utf8ToWide(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // Runs of ASCII, the common case, are widened in one go.
    size_t j = i;
    while (j < n && static_cast<unsigned char>(s[j]) < 0x80) ++j;
    if (j > i) {
      const size_t at = out.size();
      out.resize(at + (j - i));
      char16_t* d = out.data() + at;
      for (; i < j; ++i) *d++ = static_cast<unsigned char>(s[i]);
      if (i == n) break;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    // 0 marks a byte that cannot start a sequence: a continuation byte, or C0 and C1, which could
    // only begin overlong forms.
    int len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // F5 to FF also pass the three-byte test above, so they are turned back here.
    if (c >= 0xF5) len = 0;
    char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = len != 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past the Unicode range. E0 80 AF, for example,
    // decodes to 0x2F, which is below 0x800.
    if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) ||
               (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    if (!ok) {
      out.push_back(0xFFFD);
      // Skips a single byte, so the bytes after a bad lead are examined again and valid text among
      // them is kept.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1D4B3 leaves 0xD4B3 here; its upper bits 0x35 give D835 and its lower ten bits 0xB3 give
      // DCB3.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string WideToUtf8(std::u16string_view w) {
  std::string out;
  out.reserve(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    // Runs of ASCII, the common case, are narrowed in one go.
    size_t j = i;
    while (j < w.size() && w[j] < 0x80) ++j;
    if (j > i) {
      const size_t at = out.size();
      out.resize(at + (j - i));
      char* d = out.data() + at;
      for (; i < j; ++i) *d++ = static_cast<char>(w[i]);
      if (i == w.size()) break;
    }
    char32_t cp = w[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

}  // namespace j8::plat
