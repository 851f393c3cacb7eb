#include "preview/hit_marks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/com/wide_string.h"
#include "services/helpers.h"

namespace j8 {

std::vector<THitRange> HitRanges(size_t length, const std::vector<TTermHits>& terms) {
  std::vector<THitRange> out;
  const int32_t n = static_cast<int32_t>(length);
  for (const TTermHits& t : terms) {
    int32_t start = -1;
    for (const J8PositionInfo& p : t.positions) {
      if (p.flags & pifFirstSubTerm) start = p.start - 1;
      if ((p.flags & pifLastSubTerm) && start >= 0) {
        THitRange r{std::clamp(start, 0, n), std::clamp(p.start - 1 + p.length, 0, n), t.color};
        if (r.end > r.start) out.push_back(r);
        start = -1;
      }
    }
  }
  std::sort(out.begin(), out.end(),
            [](const THitRange& a, const THitRange& b) { return a.start < b.start || (a.start == b.start && a.end > b.end); });
  // Overlapping hits of different terms: the earlier one wins.
  std::vector<THitRange> merged;
  for (const THitRange& r : out)
    if (merged.empty() || r.start >= merged.back().end) merged.push_back(r);
  return merged;
}

std::string HighlightCss(int index) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%06X", GetHighlightColorRGB(index) & 0xFFFFFF);
  return buf;
}

namespace {

bool IEquals(const char* a, size_t n, const char* lit) {
  if (std::strlen(lit) != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != lit[i]) return false;
  return true;
}

// Elements whose content is not page text.
bool IsRawTextElement(const char* name, size_t n) {
  for (const char* e : {"script", "style", "title", "textarea", "noscript", "template", "xmp", "iframe", "noframes"})
    if (IEquals(name, n, e)) return true;
  return false;
}

// Tags that end a line of text (a blank joins the runs on either side).
bool IsBlockTag(const char* name, size_t n) {
  for (const char* e : {"p", "div", "br", "li", "td", "th", "tr", "table", "ul", "ol", "h1", "h2", "h3", "h4",
                        "h5", "h6", "blockquote", "pre", "hr", "dd", "dt", "section", "article", "body", "option"})
    if (IEquals(name, n, e)) return true;
  return false;
}

// The markup that begins with the "<" at html[i]: a comment, a tag, or a
// raw-text element with its content and end tag. `end`
// is where the page text goes on; end == i for a lone "<", which is text.
struct TMarkup {
  size_t end = 0;
  bool block = false;  // a tag that ends a line of text
};

TMarkup ScanMarkup(const std::string& html, size_t i) {
  const size_t n = html.size();
  if (html.compare(i, 4, "<!--") == 0) {
    const size_t e = html.find("-->", i + 4);
    return {e == std::string::npos ? n : e + 3, false};
  }
  size_t j = i + 1;
  const bool closing = j < n && html[j] == '/';
  if (closing) ++j;
  const size_t name_start = j;
  while (j < n && (std::isalnum(static_cast<unsigned char>(html[j])) || html[j] == '-')) ++j;
  const size_t name_len = j - name_start;
  if (name_len == 0 && !(j < n && (html[j] == '!' || html[j] == '?'))) return {i, false};
  // The tag's end, skipping quoted attribute values.
  char quote = 0;
  while (j < n && (quote || html[j] != '>')) {
    if (quote && html[j] == quote)
      quote = 0;
    else if (!quote && (html[j] == '"' || html[j] == '\''))
      quote = html[j];
    ++j;
  }
  const char* name = html.data() + name_start;
  TMarkup m{j < n ? j + 1 : n, IsBlockTag(name, name_len)};
  if (!closing && IsRawTextElement(name, name_len)) {
    // Skip to the matching end tag.
    const std::string end_tag = "</" + std::string(name, name_len);
    size_t k = m.end;
    for (;;) {
      k = html.find("</", k);
      if (k == std::string::npos || IEquals(html.data() + k, std::min(end_tag.size(), n - k), end_tag.c_str()))
        break;
      k += 2;
    }
    // ... and past it, so that what follows is page text again.
    const size_t close = k == std::string::npos ? std::string::npos : html.find('>', k);
    m.end = close == std::string::npos ? n : close + 1;
  }
  return m;
}

void AppendUtf16(std::u16string& out, uint32_t cp) {
  if (cp >= 0x10000 && cp <= 0x10FFFF) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000) ? 0xFFFD : cp));
  }
}

// One UTF-8 code point at s[i] (invalid bytes read as U+FFFD, one byte).
uint32_t DecodeUtf8(const std::string& s, size_t& i) {
  const unsigned char c = s[i];
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
  for (int k = 1; k < len; ++k) {
    const unsigned char d = s[i + k];
    if ((d & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  i += len;
  return cp;
}

// A character reference at s[i] ("&..."): its code point and length, or 0.
uint32_t DecodeReference(const std::string& s, size_t i, size_t end, size_t& len) {
  static const struct {
    const char* name;
    uint32_t cp;
  } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
  size_t j = i + 1;
  if (j < end && s[j] == '#') {
    ++j;
    const bool hex = j < end && (s[j] == 'x' || s[j] == 'X');
    if (hex) ++j;
    uint32_t v = 0;
    size_t digits = 0;
    while (j < end && digits < 8 && (hex ? std::isxdigit(static_cast<unsigned char>(s[j])) : std::isdigit(static_cast<unsigned char>(s[j])))) {
      v = v * (hex ? 16 : 10) + (std::isdigit(static_cast<unsigned char>(s[j])) ? s[j] - '0' : (std::tolower(s[j]) - 'a' + 10));
      ++j, ++digits;
    }
    if (!digits) return 0;
    if (j < end && s[j] == ';') ++j;
    len = j - i;
    return v ? v : 0xFFFD;
  }
  for (const auto& n : kNamed) {
    const size_t k = std::strlen(n.name);
    if (i + 1 + k <= end && s.compare(i + 1, k, n.name) == 0) {
      len = 1 + k + (i + 1 + k < end && s[i + 1 + k] == ';' ? 1 : 0);
      return n.cp;
    }
  }
  return 0;
}

}  // namespace

TMarkedHtml MarkHitsInHtml(const std::string& html, const THitFinder& find,
                           const std::function<std::string(int color)>& css_color) {
  TMarkedHtml result;
  // The page text, and for each UTF-16 unit the page bytes it came from.
  std::u16string text;
  std::vector<uint32_t> from, to;
  auto add_unit_range = [&](size_t units_before, size_t b0, size_t b1) {
    for (size_t k = units_before; k < text.size(); ++k) {
      from.push_back(static_cast<uint32_t>(b0));
      to.push_back(static_cast<uint32_t>(b1));
    }
  };
  auto add_blank = [&](size_t at) {
    if (!text.empty() && text.back() != u' ') {
      text.push_back(u' ');
      from.push_back(static_cast<uint32_t>(at));
      to.push_back(static_cast<uint32_t>(at));  // a blank of no bytes: never marked
    }
  };
  const size_t n = html.size();
  size_t i = 0;
  while (i < n) {
    if (html[i] == '<') {
      const TMarkup m = ScanMarkup(html, i);
      if (m.end > i) {
        if (m.block) add_blank(i);
        i = m.end;
        continue;
      }
      // A lone "<" is text.
      const size_t before = text.size();
      text.push_back(u'<');
      add_unit_range(before, i, i + 1);
      ++i;
      continue;
    }
    const size_t before = text.size();
    const size_t b0 = i;
    if (html[i] == '&') {
      size_t len = 0;
      if (uint32_t cp = DecodeReference(html, i, n, len)) {
        AppendUtf16(text, cp);
        i += len;
        add_unit_range(before, b0, i);
        continue;
      }
    }
    const unsigned char c = html[i];
    if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
      ++i;
      if (!text.empty() && text.back() != u' ') {
        text.push_back(u' ');
        add_unit_range(before, b0, i);
      }
      continue;
    }
    AppendUtf16(text, DecodeUtf8(html, i));
    add_unit_range(before, b0, i);
  }

  const std::vector<THitRange> hits = find ? HitRanges(text.size(), find(text)) : std::vector<THitRange>{};
  // Insertions at byte offsets: per hit, one span per contiguous run of
  // bytes (a tag between two characters starts a new span).
  struct TInsert {
    size_t at;
    std::string what;
  };
  std::vector<TInsert> inserts;
  for (size_t h = 0; h < hits.size(); ++h) {
    const THitRange& r = hits[h];
    const std::string open = "<span data-j8hit=\"" + std::to_string(h) + "\" style=\"background-color:" +
                             css_color(r.color) + "\">";
    std::u16string hit_text = text.substr(r.start, r.end - r.start);
    result.texts.push_back(plat::WideToUtf8(hit_text));
    int32_t k = r.start;
    while (k < r.end) {
      while (k < r.end && from[k] == to[k]) ++k;  // blanks of no bytes
      if (k >= r.end) break;
      const size_t b0 = from[k];
      size_t b1 = to[k];
      ++k;
      while (k < r.end && from[k] == b1 && to[k] > from[k]) b1 = to[k++];
      inserts.push_back({b0, open});
      inserts.push_back({b1, "</span>"});
    }
  }
  std::stable_sort(inserts.begin(), inserts.end(), [](const TInsert& a, const TInsert& b) { return a.at < b.at; });
  result.html.reserve(html.size() + inserts.size() * 64);
  size_t pos = 0;
  for (const TInsert& ins : inserts) {
    result.html.append(html, pos, ins.at - pos);
    result.html += ins.what;
    pos = ins.at;
  }
  result.html.append(html, pos, std::string::npos);
  return result;
}

size_t HtmlCutPoint(const std::string& html, size_t at_least) {
  const size_t n = html.size();
  size_t i = 0;
  while (i < n) {
    if (i >= at_least) return i;
    const size_t lt = html.find('<', i);
    if (lt == std::string::npos) return n;
    // Text runs are cut only where a line ends, never inside a reference
    // or a character.
    if (lt >= at_least) {
      const size_t nl = html.find('\n', std::max(i, at_least));
      return nl != std::string::npos && nl < lt ? nl + 1 : lt;
    }
    const size_t end = ScanMarkup(html, lt).end;
    i = end > lt ? end : lt + 1;
  }
  return n;
}

}  // namespace j8
