// Plain text decoding and HTML to text.
#include <uchardet/uchardet.h>

#include <string>

#include "base/html_scanner.h"
#include "base/str_utils.h"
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

}  // namespace

std::string DecodeToUtf8(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF"))
    bytes.remove_prefix(3);
  else if (bytes.starts_with("\xFF\xFE"))
    return Convert(bytes.substr(2), "UTF-16LE");
  else if (bytes.starts_with("\xFE\xFF"))
    return Convert(bytes.substr(2), "UTF-16BE");
  if (IsValidUtf8(bytes)) return std::string(bytes);

  std::string charset;
  if (uchardet_t ud = uchardet_new()) {
    if (uchardet_handle_data(ud, bytes.data(), bytes.size()) == 0) {
      uchardet_data_end(ud);
      if (const char* cs = uchardet_get_charset(ud)) charset = cs;
    }
    uchardet_delete(ud);
  }
  // Short Western texts are often guessed as ASCII or left open: cp1252
  // covers ISO-8859-1 too.
  if (charset.empty() || charset == "ASCII" || charset == "ISO-8859-1") charset = "WINDOWS-1252";
  return Convert(bytes, charset.c_str());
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
      out.push_back(s[i++]);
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
