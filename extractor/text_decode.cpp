// Plain text decoding and HTML to text.
#include <uchardet/uchardet.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "base/html_scanner.h"
#include "base/str_utils.h"
#include "base/text_utils.h"
#include "extractor/document.h"
#include "platform/com/wide_string.h"

namespace j8::extract {
namespace {

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    if (c < 0x80)
      len = 1;
    else if (c >= 0xC2 && c <= 0xDF)
      len = 2;
    else if (c >= 0xE0 && c <= 0xEF)
      len = 3;
    else if (c >= 0xF0 && c <= 0xF4)
      len = 4;
    else
      return false;
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// Converts to UTF-8 (cp1252 when `from` is unknown); a byte that does not
// convert is skipped.
std::string Convert(std::string_view bytes, const char* from) {
  const TCharsetFailure skip = [](std::string&, size_t pos) { return pos + 1; };
  if (auto out = ConvertCharset(bytes, "UTF-8", from, skip)) return *out;
  if (auto out = ConvertCharset(bytes, "UTF-8", "WINDOWS-1252", skip)) return *out;
  return std::string(bytes);
}

// Converts to UTF-8 only when every byte converts.
std::optional<std::string> ConvertStrictly(std::string_view bytes, const char* from) {
  bool failed = false;
  auto out = ConvertCharset(bytes, "UTF-8", from, [&](std::string&, size_t) {
    failed = true;
    return bytes.size();
  });
  if (failed) return std::nullopt;
  return out;
}

// HZ (7-bit GB2312 between "~{" and "~}") as GB2312's 8-bit form.
std::string HzToGb(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool gb = false;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    const char next = i + 1 < s.size() ? s[i + 1] : '\0';
    if (c == '~' && (next == '{' || next == '}')) {
      gb = next == '{';
      i += 2;
    } else if (c == '~' && !gb && (next == '~' || next == '\n')) {
      if (next == '~') out.push_back('~');
      i += 2;
    } else if (gb && c != '\n' && c != '\r' && i + 1 < s.size()) {
      out.push_back(static_cast<char>(c | 0x80));
      out.push_back(static_cast<char>(next | 0x80));
      i += 2;
    } else {
      if (c == '\n') gb = false;
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

std::string DetectCharset(std::string_view bytes) {
  std::string charset;
  if (uchardet_t ud = uchardet_new()) {
    if (uchardet_handle_data(ud, bytes.data(), bytes.size()) == 0) {
      uchardet_data_end(ud);
      if (const char* cs = uchardet_get_charset(ud)) charset = cs;
    }
    uchardet_delete(ud);
  }
  return charset;
}

// UTF-16 without a byte-order mark: text mostly of Latin letters, digits and
// punctuation has a NUL in every other byte. 0: not UTF-16, 1 little-endian,
// 2 big-endian.
int Utf16Order(std::string_view b) {
  const size_t n = std::min<size_t>(b.size(), 8192) & ~size_t{1};
  if (n < 8) return 0;
  // Per order: units whose high byte is 0, and of those the ones that are
  // control characters (binary data, not text).
  size_t zero[2] = {0, 0}, control[2] = {0, 0};
  for (size_t i = 0; i < n; i += 2) {
    for (int order = 0; order < 2; ++order) {
      const unsigned char high = static_cast<unsigned char>(b[i + (order == 0 ? 1 : 0)]);
      const unsigned char low = static_cast<unsigned char>(b[i + (order == 0 ? 0 : 1)]);
      if (high != 0) continue;
      ++zero[order];
      control[order] += low < 0x20 && low != '\t' && low != '\n' && low != '\r';
    }
  }
  const size_t units = n / 2;
  for (int order = 0; order < 2; ++order)
    if (zero[order] * 10 >= units * 3 && zero[1 - order] * 20 <= units && control[order] * 20 <= zero[order])
      return order + 1;
  return 0;
}

// Whether decoded text is written in the script its encoding serves: most of
// its characters beyond ASCII fall in the ranges of that script.
bool InScript(std::string_view utf8, bool (*in)(char32_t)) {
  size_t pos = 0, other = 0, inside = 0;
  while (pos < utf8.size()) {
    const char32_t c = DecodeUtf8Char(utf8, pos);
    if (c < 0x80) continue;
    (in(c) ? inside : other)++;
  }
  return inside >= 2 && other * 10 <= inside;
}

// CJK punctuation and the full-width forms (not the half-width ones, which
// Western letters misread as Shift_JIS become).
bool IsCjkPunctuation(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFEF);
}
bool IsHangul(char32_t c) {
  return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) ||
         IsCjkPunctuation(c);
}
bool IsHan(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || IsCjkPunctuation(c);
}
bool IsJapanese(char32_t c) {
  return IsHan(c) || (c >= 0x3040 && c <= 0x30FF);
}

// Multi-byte encodings the detector may leave unnamed or take for a
// single-byte one, most likely first: the text must be dense in bytes above
// ASCII (as text of these scripts is, and Western text is not), convert
// whole and come out in the script of the encoding.
std::optional<std::string> MultiByteFallback(std::string_view bytes) {
  const size_t high =
      static_cast<size_t>(std::count_if(bytes.begin(), bytes.end(), [](char c) { return c & 0x80; }));
  if (high * 4 < bytes.size()) return std::nullopt;
  struct TCandidate {
    const char* charset;
    bool (*script)(char32_t);
  };
  static const TCandidate kCandidates[] = {
      {"UHC", IsHangul},      {"JOHAB", IsHangul}, {"SHIFT_JIS", IsJapanese},
      {"EUC-JP", IsJapanese}, {"BIG5", IsHan},     {"GB18030", IsHan},
  };
  for (const TCandidate& c : kCandidates)
    if (auto out = ConvertStrictly(bytes, c.charset); out && InScript(*out, c.script)) return out;
  return std::nullopt;
}

// Whether 7-bit text may be in an escape encoding: it holds ESC (ISO-2022)
// or "~{" (HZ). The scan is the library's, fast on long text.
bool HasEscapes(std::string_view s) {
  if (std::memchr(s.data(), '\x1B', s.size())) return true;
  for (const char* p = s.data();
       (p = static_cast<const char*>(std::memchr(p, '~', s.data() + s.size() - p)));) {
    if (++p < s.data() + s.size() && *p == '{') return true;
  }
  return false;
}

}  // namespace

std::string DecodeToUtf8(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF"))
    bytes.remove_prefix(3);
  else if (bytes.starts_with("\xFF\xFE"))
    return Convert(bytes.substr(2), "UTF-16LE");
  else if (bytes.starts_with("\xFE\xFF"))
    return Convert(bytes.substr(2), "UTF-16BE");
  if (const int order = Utf16Order(bytes)) return Convert(bytes, order == 1 ? "UTF-16LE" : "UTF-16BE");
  if (IsValidUtf8(bytes)) {
    // 7-bit text may still be in an escape encoding.
    if (!HasEscapes(bytes)) return std::string(bytes);
    const std::string charset = DetectCharset(bytes);
    if (charset == "HZ-GB-2312") return Convert(HzToGb(bytes), "GB18030");
    if (charset.starts_with("ISO-2022-")) return Convert(bytes, charset.c_str());
    return std::string(bytes);
  }

  std::string charset = DetectCharset(bytes);
  // Short Western texts are often guessed as ASCII or left open: cp1252
  // covers ISO-8859-1 too. Before that, the multi-byte encodings the
  // detector does not name.
  if (charset.empty() || charset == "ASCII" || charset == "ISO-8859-1" || charset == "WINDOWS-1252") {
    if (auto out = MultiByteFallback(bytes)) return *out;
    charset = "WINDOWS-1252";
  }
  if (charset == "HZ-GB-2312") return Convert(HzToGb(bytes), "GB18030");
  return Convert(bytes, charset.c_str());
}

bool LooksLikeUtf16(std::string_view bytes) {
  return Utf16Order(bytes) != 0;
}

// --- HTML ----------------------------------------------------------------------

namespace {

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

void AppendCodePoint(std::string& out, uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  plat::AppendUtf8(out, cp);
}

struct TEntity {
  const char* name;
  uint32_t cp;
};
constexpr TEntity kEntities[] = {
    {"amp", '&'},     {"lt", '<'},       {"gt", '>'},       {"quot", '"'},      {"apos", '\''},
    {"nbsp", 0xA0},   {"copy", 0xA9},    {"reg", 0xAE},     {"eacute", 0xE9},   {"egrave", 0xE8},
    {"agrave", 0xE0}, {"auml", 0xE4},    {"ouml", 0xF6},    {"uuml", 0xFC},     {"szlig", 0xDF},
    {"ccedil", 0xE7}, {"ndash", 0x2013}, {"mdash", 0x2014}, {"hellip", 0x2026}, {"euro", 0x20AC},
};

// Decodes character references in a text chunk.
void AppendDecoded(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      // The text up to the next reference, at once.
      const size_t amp = std::min(s.find('&', i), s.size());
      out.append(s, i, amp - i);
      i = amp;
      continue;
    }
    const size_t semi = s.find(';', i + 1);
    if (semi == std::string_view::npos || semi - i > 12) {
      out.push_back(s[i++]);
      continue;
    }
    const std::string_view ref = s.substr(i + 1, semi - i - 1);
    bool done = false;
    if (!ref.empty() && ref[0] == '#') {
      uint32_t cp = 0;
      const bool hex = ref.size() > 1 && (ref[1] == 'x' || ref[1] == 'X');
      const std::string_view digits = ref.substr(hex ? 2 : 1);
      bool ok = !digits.empty();
      for (char c : digits) {
        int v;
        if (c >= '0' && c <= '9')
          v = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
          v = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
          v = c - 'A' + 10;
        else {
          ok = false;
          break;
        }
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
        if (cp > 0x10FFFF) {
          ok = false;
          break;
        }
      }
      if (ok) {
        AppendCodePoint(out, cp);
        done = true;
      }
    } else {
      for (const TEntity& e : kEntities)
        if (ref == e.name) {
          AppendCodePoint(out, e.cp);
          done = true;
          break;
        }
    }
    if (done) {
      i = semi + 1;
    } else {
      out.push_back(s[i++]);
    }
  }
}

bool IsBlockTag(std::string_view name) {
  static const char* kBlocks[] = {"p",  "br", "div", "li",    "tr",    "td", "th", "h1",  "h2",         "h3",
                                  "h4", "h5", "h6",  "title", "table", "ul", "ol", "pre", "blockquote", "hr"};
  for (const char* b : kBlocks)
    if (name == b) return true;
  return false;
}

}  // namespace

std::string HtmlToText(std::string_view html_bytes) {
  const std::string html = DecodeToUtf8(html_bytes);
  std::string out;
  // Text before the first tag (a fragment without markup) counts too.
  const size_t first = html.find('<');
  AppendDecoded(out, std::string_view(html).substr(0, first));
  THtmlScanner scanner(html);
  std::string_view chunk;
  bool is_tag = false;
  size_t offset = 0;
  bool skipping = false;  // inside script or style
  while (scanner.Next(chunk, is_tag, offset)) {
    if (!is_tag) {
      if (!skipping) AppendDecoded(out, chunk);
      continue;
    }
    THtmlTag tag;
    std::string_view name;
    if (!tag.Parse(chunk) || !tag.GetName(name)) continue;
    const std::string lower = Lower(name);
    const bool end = !lower.empty() && lower[0] == '/';
    const std::string bare = end ? lower.substr(1) : lower;
    if (bare == "script" || bare == "style") {
      skipping = !end;
      continue;
    }
    if (IsBlockTag(bare))
      out.push_back('\n');
    else
      out.push_back(' ');
  }
  return out;
}

}  // namespace j8::extract
