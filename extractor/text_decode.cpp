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

// EUC-KR's composition sequences: the filler 0xA4D4, then an initial
// consonant, a vowel and a final consonant (or the filler for none), each a
// compatibility jamo of row 0xA4, stand for a syllable outside the 2,350
// precomposed ones. Answers the syllable, or 0 when the 8 bytes at `at` are
// no such sequence.
char32_t KoreanComposition(std::string_view b, size_t at) {
  if (at + 8 > b.size()) return 0;
  auto code = [&](size_t i) {
    return static_cast<unsigned char>(b[at + i]) == 0xA4 ? static_cast<unsigned char>(b[at + i + 1]) : 0u;
  };
  constexpr unsigned kFiller = 0xD4;
  if (code(0) != kFiller) return 0;
  // Row 0xA4 from 0xA1: the 30 consonants (U+3131 on), then the 21 vowels.
  static constexpr char16_t kInitials[] = u"\u3131\u3132\u3134\u3137\u3138\u3139\u3141\u3142\u3143\u3145"
                                          u"\u3146\u3147\u3148\u3149\u314A\u314B\u314C\u314D\u314E";
  static constexpr char16_t kFinals[] = u"\u3131\u3132\u3133\u3134\u3135\u3136\u3137\u3139\u313A\u313B"
                                        u"\u313C\u313D\u313E\u313F\u3140\u3141\u3142\u3144\u3145\u3146"
                                        u"\u3147\u3148\u314A\u314B\u314C\u314D\u314E";
  auto index_in = [](std::u16string_view list, unsigned c) -> int {
    if (c < 0xA1 || c > 0xBE) return -1;
    const size_t at = list.find(static_cast<char16_t>(0x3131 + (c - 0xA1)));
    return at == std::u16string_view::npos ? -1 : static_cast<int>(at);
  };
  const int initial = index_in(kInitials, code(2));
  const unsigned vowel = code(4);
  const unsigned last = code(6);
  const int final_index = last == kFiller ? -1 : index_in(kFinals, last);
  if (initial < 0 || vowel < 0xBF || vowel > 0xD3 || (last != kFiller && final_index < 0)) return 0;
  return 0xAC00 + (static_cast<char32_t>(initial) * 21 + (vowel - 0xBF)) * 28 +
         static_cast<char32_t>(final_index + 1);
}

bool IsKoreanCharset(std::string_view charset) {
  return charset == "EUC-KR" || charset == "UHC" || charset == "CP949";
}

// Korean text with its composition sequences as the syllables they stand
// for: the runs between them go through `convert`.
template <class TConvert>
auto ConvertKorean(std::string_view bytes, TConvert convert) -> decltype(convert(bytes)) {
  decltype(convert(bytes)) out = std::string();
  size_t run = 0;
  // Character by character: a byte above ASCII leads a two-byte one.
  for (size_t at = 0; at < bytes.size();) {
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    const char32_t syllable = KoreanComposition(bytes, at);
    if (!syllable) {
      at += 2;
      continue;
    }
    auto part = convert(bytes.substr(run, at - run));
    if (!part) return part;
    *out += *part;
    plat::AppendUtf8(*out, syllable);
    at += 8;
    run = at;
  }
  if (run == 0) return convert(bytes);
  auto part = convert(bytes.substr(std::min(run, bytes.size())));
  if (!part) return part;
  *out += *part;
  return out;
}

// Converts to UTF-8 (cp1252 when `from` is unknown); a byte that does not
// convert is skipped.
std::string Convert(std::string_view bytes, const char* from) {
  const TCharsetFailure skip = [](std::string&, size_t pos) { return pos + 1; };
  if (IsKoreanCharset(from)) {
    auto out = ConvertKorean(bytes, [&](std::string_view run) { return ConvertCharset(run, "UTF-8", from, skip); });
    if (out) return *out;
  }
  if (auto out = ConvertCharset(bytes, "UTF-8", from, skip)) return *out;
  if (auto out = ConvertCharset(bytes, "UTF-8", "WINDOWS-1252", skip)) return *out;
  return std::string(bytes);
}

// Converts to UTF-8 only when every byte converts.
std::optional<std::string> ConvertStrictly(std::string_view bytes, const char* from) {
  auto strictly = [from](std::string_view run) -> std::optional<std::string> {
    bool failed = false;
    auto out = ConvertCharset(run, "UTF-8", from, [&](std::string&, size_t) {
      failed = true;
      return run.size();
    });
    if (failed) return std::nullopt;
    return out;
  };
  return IsKoreanCharset(from) ? ConvertKorean(bytes, strictly) : strictly(bytes);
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

enum class TScript { Korean, Japanese, TraditionalChinese, SimplifiedChinese };

bool IsHan(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FFFF);
}
bool IsKana(char32_t c) {
  return c >= 0x3040 && c <= 0x30FF;
}

// Characters every CJK encoding carries whatever the language: Latin,
// Greek and Cyrillic letters, punctuation, symbols, enclosed and full-width
// forms. They say nothing of the script.
bool IsNeutral(char32_t c) {
  return c < 0x0500 || (c >= 0x2000 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x303F) ||
         (c >= 0x3200 && c <= 0x33FF) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFEF);
}

bool InScriptOf(char32_t c, TScript script) {
  switch (script) {
    case TScript::Korean:
      return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) ||
             IsHan(c);
    case TScript::Japanese:
      return IsKana(c) || IsHan(c) || (c >= 0xFF61 && c <= 0xFF9F);
    case TScript::TraditionalChinese:
    case TScript::SimplifiedChinese:
      return IsHan(c) || (c >= 0x3100 && c <= 0x312F);
  }
  return false;
}

// How well decoded text fits a script: nothing when its characters beyond
// ASCII are mostly of other scripts; else the share of them that are the
// script's common characters (the precomposed Hangul of KS X 1001, the
// first levels of Big5, JIS X 0208 and GB2312, and kana), told by the
// base encoding they convert back to. A wrong decoding gives rare
// characters where the right one gives common ones. Japanese text without
// kana is taken for none.
std::optional<double> ScriptFit(std::string_view utf8, TScript script) {
  size_t pos = 0, inside = 0, other = 0, kana = 0;
  while (pos < utf8.size()) {
    const char32_t c = DecodeUtf8Char(utf8, pos);
    if (c < 0x80 || IsNeutral(c)) continue;
    if (InScriptOf(c, script)) {
      ++inside;
      kana += IsKana(c);
    } else {
      ++other;
    }
  }
  if (inside < 2 || other * 10 > inside) return std::nullopt;
  if (script == TScript::Japanese && kana * 10 < inside) return std::nullopt;
  const char* base = script == TScript::Korean               ? "EUC-KR"
                     : script == TScript::Japanese           ? "SHIFT_JIS"
                     : script == TScript::TraditionalChinese ? "BIG5"
                                                             : "GB2312";
  const TCharsetFailure skip = [](std::string& out, size_t at) {
    out += '?';
    return at + 1;
  };
  const std::optional<std::string> again = ConvertCharset(utf8, base, "UTF-8", skip);
  if (!again) return 0.0;
  size_t common = 0;
  for (size_t i = 0; i < again->size();) {
    const unsigned char lead = static_cast<unsigned char>((*again)[i]);
    const unsigned char trail = i + 1 < again->size() ? static_cast<unsigned char>((*again)[i + 1]) : 0;
    const bool two = script == TScript::Japanese ? (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)
                                                 : lead >= 0x81;
    if (!two) {
      ++i;
      continue;
    }
    switch (script) {
      case TScript::Korean:
        common += lead >= 0xB0 && lead <= 0xC8;
        break;
      case TScript::Japanese:
        common += (lead >= 0x88 && lead <= 0x98) || (lead == 0x82 && trail >= 0x9F) || (lead == 0x83 && trail <= 0x96);
        break;
      case TScript::TraditionalChinese:
        common += lead >= 0xA4 && lead <= 0xC6;
        break;
      case TScript::SimplifiedChinese:
        common += lead >= 0xB0 && lead <= 0xD7;
        break;
    }
    i += 2;
  }
  return static_cast<double>(common) / static_cast<double>(inside + other);
}

// Multi-byte encodings the detector may leave unnamed or take for a
// single-byte one: the text must be dense in bytes above ASCII (as text of
// these scripts is, and Western text is not) and convert whole; of the
// encodings it converts in, the one whose decoding fits its script best
// wins, the first of the list on a tie. The supersets are tried (UHC for
// EUC-KR, JIS X 0213 for Shift_JIS and EUC-JP, HKSCS for Big5): they read
// all their bases do.
std::optional<std::string> MultiByteFallback(std::string_view bytes) {
  const size_t high =
      static_cast<size_t>(std::count_if(bytes.begin(), bytes.end(), [](char c) { return c & 0x80; }));
  if (high * 4 < bytes.size()) return std::nullopt;
  struct TCandidate {
    const char* charset;
    TScript script;
  };
  static const TCandidate kCandidates[] = {
      {"UHC", TScript::Korean},
      {"JOHAB", TScript::Korean},
      {"BIG5-HKSCS", TScript::TraditionalChinese},
      {"SHIFT_JISX0213", TScript::Japanese},
      {"EUC-JISX0213", TScript::Japanese},
      {"GB18030", TScript::SimplifiedChinese},
  };
  std::optional<std::string> best;
  double best_fit = -1;
  for (const TCandidate& c : kCandidates) {
    auto out = ConvertStrictly(bytes, c.charset);
    if (!out) continue;
    const std::optional<double> fit = ScriptFit(*out, c.script);
    if (fit && *fit > best_fit) {
      best_fit = *fit;
      best = std::move(out);
    }
  }
  return best;
}

// The encoding that extends the one the detector names, when a text goes
// beyond that one (the characters of JIS X 0213, HKSCS or UHC).
const char* SupersetOf(std::string_view charset) {
  if (charset == "EUC-JP") return "EUC-JISX0213";
  if (charset == "SHIFT_JIS") return "SHIFT_JISX0213";
  if (charset == "BIG5") return "BIG5-HKSCS";
  if (charset == "EUC-KR") return "UHC";
  return nullptr;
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
  if (const char* superset = SupersetOf(charset)) {
    if (auto out = ConvertStrictly(bytes, charset.c_str())) return *out;
    if (auto out = ConvertStrictly(bytes, superset)) return *out;
  }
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
