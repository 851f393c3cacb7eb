/*
 * Converts text between forms: numbers, hex, file names, URLs, code pages and HTML. The functions
 * keep no state between calls and share only constants. ReplaceLineBreaks and DecodeCharRefs do
 * the work behind two public functions each, and WideToCodePage goes through UTF-8 into
 * ConvertCharset. StrToCard and FormatPercentStr throw EConvertError on bad text, whereas
 * TryStrToFloat and ConvertCharset report failure in their result.
 */
#include "base/str_utils.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/crc32.h"
#include "base/text_utils.h"
#include "platform/sys/ascii.h"

namespace j8 {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Replaces CR LF, then lone CR, then (when lf is set) lone LF by `with`.
std::string ReplaceLineBreaks(std::string_view s, std::string_view with, bool lf, bool tab) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\r') {
      // Steps over the LF of a CR LF pair, so the pair gives one replacement and not two.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      out += with;
    } else if ((c == '\n' && lf) || (c == '\t' && tab)) {
      out += with;
    } else {
      out += c;
    }
  }
  return out;
}

// Turns decimal references into single bytes, reading at most three digits. Unless atEnd is set, a
// reference that starts within the last four bytes is left as text: a final "&#9;" stays, while a
// final "&#65;", five bytes long, becomes "A". An "&#" with no digit after it is copied.
std::string DecodeCharRefs(std::string_view s, bool atEnd) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const bool room = atEnd || s.size() - i > 4;
    if (s[i] == '&' && room && i + 2 < s.size() && s[i + 1] == '#' && IsDigit(s[i + 2])) {
      size_t j = i + 2;
      unsigned value = 0;
      while (j < s.size() && j < i + 5 && IsDigit(s[j])) value = value * 10 + (s[j++] - '0');
      // Larger values keep their low eight bits: 300 becomes 44.
      out += static_cast<char>(value & 0xFF);
      i = j + 1;  // the character after the digits, normally ";"
    } else {
      out += s[i++];
    }
  }
  return out;
}

}  // namespace

// --- Hex and numbers ---------------------------------------------------

std::string BytesToHex(const void* data, size_t count) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out(2 * count, '0');
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = kHexDigits[p[i] >> 4];
    out[2 * i + 1] = kHexDigits[p[i] & 0xF];
  }
  return out;
}

// Lower-case digits are refused, and UrlDecode follows suit: "%2F" is decoded, "%2f" stays as
// text.
bool IsUpperHexDigit(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F');
}

int HexDigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Blanks around the number are allowed, but the rest must be consumed to its end. `value` is
// written on success and left alone on failure.
bool TryStrToFloat(std::string_view text, double& value) {
  std::string_view t = TrimBlanks(text);
  bool negative = false;
  // The sign is taken off by hand because from_chars does not accept a leading "+". The digit test
  // below then also rejects a second sign, as in "+-5".
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  // from_chars would also take "inf" and "nan", which are not numbers here.
  if (t.empty() || !(IsDigit(t.front()) || t.front() == '.')) return false;
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return false;
  value = negative ? -v : v;
  return true;
}

// Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 prints as "0.3". The general
// format changes to an exponent from 1e15 upwards and below 0.0001, and that exponent is then
// rewritten in a shorter form.
std::string FloatToStr(double value) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  std::string s(buf, ec == std::errc() ? end : buf);
  const size_t e = s.find('e');
  if (e == std::string::npos) return s;
  // "1e+20" -> "1E20", "1.5e-06" -> "1.5E-6".
  std::string out = s.substr(0, e) + "E";
  // k moves past the exponent's sign and its padding zeros, but leaves at least one digit.
  size_t k = e + 1;
  if (s[k] == '-') out += '-';
  if (s[k] == '-' || s[k] == '+') ++k;
  while (k + 1 < s.size() && s[k] == '0') ++k;
  return out + s.substr(k);
}

// Reads a decimal number, or a hexadecimal one after "$" or "0x", in the 64-bit signed range and
// returns its low 32 bits: "-1" gives 4294967295 and "4294967296" gives 0. Leading spaces are
// skipped; a trailing one makes the conversion fail.
uint32_t StrToCard(std::string_view text) {
  auto fail = [&]() -> uint32_t { throw EConvertError("StrToCard: Error converting: " + std::string(text)); };
  std::string_view t = text;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  if (!t.empty() && t.front() == '$') {
    base = 16;
    t.remove_prefix(1);
  } else if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  if (t.empty()) return fail();
  uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
  if (ec != std::errc() || end != t.data() + t.size()) return fail();
  // The 64-bit signed range: up to 2^63 - 1, or 2^63 with a minus sign.
  if (magnitude > (negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1)) return fail();
  // Two's complement on the unsigned type, where even 2^63 can be negated without signed overflow.
  const uint64_t bits = negative ? ~magnitude + 1 : magnitude;
  return static_cast<uint32_t>(bits);
}

// Works on the text, so no digit is lost to rounding and the part from the point on is copied as
// it is: "-1234567.891" gives "-1,234,567.891". Empty text counts as zero.
std::string InsertThousandSeparators(std::string_view numberText) {
  if (numberText.empty()) return "0";
  const size_t dot = numberText.find('.');
  const std::string_view whole = numberText.substr(0, dot);
  std::string out;
  out.reserve(numberText.size() + numberText.size() / 3);
  for (size_t k = 0; k < whole.size(); ++k) {
    // A digit is required on both sides, or "-123" would become "-,123".
    if (k > 0 && (whole.size() - k) % 3 == 0 && IsDigit(whole[k - 1]) && IsDigit(whole[k])) out += ',';
    out += whole[k];
  }
  if (dot != std::string_view::npos) out += numberText.substr(dot);
  return out;
}

std::string FormatPercentStr(std::string_view fractionText) {
  double v;
  if (!TryStrToFloat(fractionText, v))
    throw EConvertError("'" + std::string(fractionText) + "' is not a valid floating point value");
  // FloatToStr's rounding matters here: 0.07 * 100 is 7.000000000000001 in binary floating point,
  // yet the result is "7%".
  return FloatToStr(v * 100) + "%";
}

std::string IntToOrdinal(uint32_t n) {
  const char* suffix = "th";
  if (n % 10 == 1 && n != 11)
    suffix = "st";
  else if (n % 10 == 2 && n != 12)
    suffix = "nd";
  else if (n % 10 == 3 && n != 13)
    suffix = "rd";
  return std::to_string(n) + suffix;
}

// --- Strings -------------------------------------------------------------

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = plat::AsciiLower(c);
  return out;
}

// The result is a view into the argument, so the caller must keep the underlying text alive while
// using it.
std::string_view TrimBlanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string PercentEncode(std::string_view s, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Bytes from 128 up skip isalnum, whose answer for them depends on the C locale. Unless `keep`
    // lists them they are escaped one by one, so a two-byte UTF-8 character gives two escapes.
    if ((c < 128 && std::isalnum(c)) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

uint32_t StrCrc32(std::string_view s) {
  return Crc32Buffer(s.data(), s.size());
}

// The dot is searched for after the last slash, so dots in folder names do not count. Only the
// last extension goes: "/a/b.tar.gz" gives "b.tar", and ".profile" gives an empty name.
std::string ExtractFileBaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

// Removes one slash at most. With kKeep the path "/" stays as it is; otherwise it becomes empty.
std::string WithoutTrailingSlash(std::string_view path, TRootSlash root) {
  const size_t keep = root == TRootSlash::kKeep ? 1 : 0;
  if (path.size() > keep && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// The first character is never removed, so "///" ends as "/".
std::string WithoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::string SanitizeFileName(std::string_view s) {
  std::string out(s);
  // strchr also finds the zero that ends its list, hence the extra test that leaves a zero byte
  // alone. The forward slash is not in the list, so folders in a path stay separate.
  for (char& c : out)
    if (std::strchr(":*\\\"?<>|", c) != nullptr && c != 0) c = '_';
  return out;
}

// Rotates ASCII letters by half the alphabet: "n" has index 13, (13 + 13) % 26 = 0, which gives
// "a". A second rotation restores the letters; other characters pass unchanged.
std::string Rot13Wrap(std::string_view text) {
  std::string out = "-<< ";
  for (char c : text) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>('a' + (c - 'a' + 13) % 26);
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>('A' + (c - 'A' + 13) % 26);
    out += c;
  }
  return out + " >>-";
}

std::string FlattenLineBreaks(std::string_view s) {
  return ReplaceLineBreaks(s, " ", false, true);
}

std::string LineBreaksToBr(std::string_view s) {
  return ReplaceLineBreaks(s, "<br>", true, false);
}

// Single quotes and line breaks pass unchanged, so the result is meant for a double-quoted
// literal, and a caller with multi-line text must deal with the breaks itself.
std::string EscapeScriptString(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string UrlDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must be present, so an incomplete escape is copied as text: "100%" comes out
    // unchanged. Decoded bytes are not looked at again, so "%2541" gives "%41".
    if (s[i] == '%' && i + 2 < s.size() && IsUpperHexDigit(s[i + 1]) && IsUpperHexDigit(s[i + 2])) {
      out += static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]));
      i += 2;
    } else if (s[i] == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string StrFromBuf(const char* p, long len) {
  // Tested before the cast, which would turn a negative length into a huge size.
  if (len <= 0 || p == nullptr) return {};
  return std::string(p, static_cast<size_t>(len));
}

// maxLen includes the final zero: with 4, "abcdef" is cut to "abc". With 0 there is no room even
// for the zero, and dest is not touched.
void StrLCopyZ(char* dest, const char* source, size_t maxLen) {
  if (maxLen == 0) return;
  size_t n = 0;
  while (n + 1 < maxLen && source[n] != 0) {
    dest[n] = source[n];
    ++n;
  }
  dest[n] = 0;
}

void CopyNulToSpace(const void* src, void* dest, size_t count) {
  const auto* s = static_cast<const unsigned char*>(src);
  auto* d = static_cast<unsigned char*>(dest);
  for (size_t i = 0; i < count; ++i) d[i] = s[i] == 0 ? ' ' : s[i];
}

// Packing stops at the first string that does not fit, and the count tells the caller how many
// went in. With destSize 6, "ab" takes 3 bytes; "cd" then needs 4 of the 3 left, so the result is
// 1.
size_t PackNulList(char* dest, size_t destSize, const std::vector<std::string>& strings) {
  // Supplies the zeros after the strings and at the list's end, so the loop copies text alone.
  std::memset(dest, 0, destSize);
  size_t at = 0;
  size_t copied = 0;
  for (const std::string& s : strings) {
    // The string, its zero, and the zero that ends the list must fit.
    if (s.size() + 2 > destSize - at) break;
    std::memcpy(dest + at, s.data(), s.size());
    at += s.size() + 1;
    ++copied;
  }
  return copied;
}

std::string WideToCodePage(std::u16string_view text, unsigned codePage) {
  std::string utf8;
  utf8.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(utf8, c);  // a lone surrogate becomes U+FFFD, which no code page but UTF-8 has
  }
  if (codePage == 65001) return utf8;
  const std::string name = "CP" + std::to_string(codePage);
  // A character the code page lacks (or a broken sequence): "?" for it.
  auto out = ConvertCharset(utf8, name.c_str(), "UTF-8", [&](std::string& o, size_t pos) {
    o += '?';
    // Moves pos past the whole character, so a character of several bytes gives one "?" and not
    // one for each byte.
    DecodeUtf8Char(utf8, pos);
    return pos;
  });
  // A code page that iconv cannot open gives the UTF-8 text instead.
  return out ? *out : utf8;
}

// Converts piece by piece through a fixed buffer. A full buffer (E2BIG) just means another round;
// on other errors `bad` may append a replacement and returns the position to go on from. The
// result is nullopt when iconv does not offer the conversion.
std::optional<std::string> ConvertCharset(std::string_view in, const char* to, const char* from,
                                          const TCharsetFailure& bad) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.reserve(in.size() + in.size() / 2);
  size_t pos = 0;
  char buf[8192];
  while (pos < in.size()) {
    char* next = const_cast<char*>(in.data()) + pos;  // iconv does not write its input
    size_t left = in.size() - pos;
    char* o = buf;
    size_t o_left = sizeof buf;
    const size_t r = iconv(cd, &next, &left, &o, &o_left);
    // Output and position are taken over before the error is looked at, so the text converted
    // ahead of a bad sequence is kept.
    out.append(buf, static_cast<size_t>(o - buf));
    pos = in.size() - left;
    // At least one byte is skipped, so a handler that returns its position unchanged cannot stall
    // the loop.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) pos = std::max(bad(out, pos), pos + 1);
  }
  iconv_close(cd);
  return out;
}

// --- HTML --------------------------------------------------------------------

std::string HtmlEncodeChars(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // The unsigned value is needed for the range tests and the number. Encoding goes by bytes, not
    // characters: the UTF-8 bytes C3 A9 give "&#195;&#169;", which HtmlDecodeAllCharRefs turns
    // back into the same two bytes.
    const auto b = static_cast<unsigned char>(ch);
    if (b < 32 || b == '"' || b == '&' || b == '<' || b == '>' || b >= 127) {
      out += "&#";
      out += std::to_string(b);
      out += ';';
    } else {
      out += ch;
    }
  }
  return out;
}

std::string HtmlDecodeCharRefs(std::string_view s) {
  return DecodeCharRefs(s, false);
}

std::string HtmlDecodeAllCharRefs(std::string_view s) {
  return DecodeCharRefs(s, true);
}

// Knows three names in either case; another name gives a space, which at least keeps words apart
// in HtmlToText.
char DecodeHtmlEntity(std::string_view name) {
  if (plat::SameTextAscii(name, "amp")) return '&';
  if (plat::SameTextAscii(name, "lt")) return '<';
  if (plat::SameTextAscii(name, "gt")) return '>';
  return ' ';
}

namespace {

// The position of `needle` (lower case) in `text` from `from`, ignoring the
// case of ASCII letters; npos when absent.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from) {
  // Adding to i, rather than subtracting from the text's size, keeps a needle longer than the text
  // from wrapping round.
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && plat::AsciiLower(text[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace

// Walks the page once. A tag or comment leaves a space, so that words on its two sides do not run
// together: "a<br>b" gives "a b". A tag or comment that is never closed swallows the rest of the
// page.
std::string HtmlToText(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  // The head's text is held back: dropped when the head ends (its closing
  // tag or the body's opening one), kept when the text ends inside it, so
  // that a page whose head is never closed keeps its words.
  bool in_head = false;
  std::string head_text;
  size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<') {
      // Tested before ordinary tags, because a comment may contain ">" and ends only at "-->".
      if (html.compare(i, 4, "<!--") == 0) {
        const size_t end = html.find("-->", i + 4);
        out += ' ';
        i = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      const size_t close = html.find('>', i + 1);
      const size_t end = close == std::string_view::npos ? html.size() : close;
      size_t k = i + 1;
      const bool closing = k < end && html[k] == '/';
      if (closing) ++k;
      std::string name;
      // A slash ends the name as a blank does, so "<br/>" is read as "br".
      while (k < end && html[k] != '/' && !std::isspace(static_cast<unsigned char>(html[k])))
        name += plat::AsciiLower(html[k++]);
      out += ' ';
      i = close == std::string_view::npos ? html.size() : close + 1;
      if (name == "head") {
        in_head = !closing;
        head_text.clear();
      } else if (name == "body" && !closing) {
        in_head = false;
        head_text.clear();
      } else if (!closing && (name == "style" || name == "script")) {
        // Their content is code, not words: skipped up to the end tag.
        const size_t stop = FindNoCase(html, "</" + name, i);
        // If the end tag or its ">" is missing, npos carries through and the rest of the page is
        // skipped.
        const size_t gt = stop == std::string_view::npos ? stop : html.find('>', stop);
        i = gt == std::string_view::npos ? html.size() : gt + 1;
      }
      continue;
    }
    std::string& to = in_head ? head_text : out;
    if (c == '&') {
      // An entity runs to the next ";" before any blank, "<" or "&".
      const size_t semi = html.find_first_of("; \t\r\n<&", i + 1);
      // An "&" that starts no entity, as in "a & b", falls through and is copied as it stands.
      if (semi != std::string_view::npos && html[semi] == ';') {
        to += DecodeHtmlEntity(html.substr(i + 1, semi - i - 1));
        i = semi + 1;
        continue;
      }
    }
    to += c;
    ++i;
  }
  if (in_head) out += head_text;
  return out;
}

}  // namespace j8
