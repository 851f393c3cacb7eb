// Office Open XML and OpenDocument packages: zip files of XML parts. The
// package is read once per document, keeping only the parts whose text is
// wanted, within a count and size bound. The XML reader expands no entities
// beyond the predefined ones and fetches nothing.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <string_view>
#include <vector>

#include "extractor/archive_members.h"
#include "extractor/formats.h"
#include "extractor/protocol.h"

namespace j8::extract {
namespace {

constexpr size_t kMaxPartBytes = 64u << 20;

struct TZipReader {
  archive* a = nullptr;
  explicit TZipReader(const std::string& zip) {
    a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_memory(a, zip.data(), zip.size()) != ARCHIVE_OK) {
      archive_read_free(a);
      a = nullptr;
    }
  }
  ~TZipReader() {
    if (a) archive_read_free(a);
  }
};

// The parts of a package read in one pass: every entry name, and the bytes
// of the parts `wanted` names.
struct TPackage {
  std::vector<std::string> names;
  std::map<std::string, std::string, std::less<>> parts;
};

// Reads the package once. At most `max_parts` wanted parts and
// `max_total` bytes of them are kept (parts beyond are passed over); a part
// that is encrypted answers kErrEncrypted, damage kErrCorrupt.
uint32_t ReadPackage(const std::string& zip, const std::function<bool(std::string_view)>& wanted,
                     size_t max_parts, size_t max_total, TPackage& package) {
  TZipReader r(zip);
  if (!r.a) return kErrCorrupt;
  size_t total = 0;
  archive_entry* entry;
  for (;;) {
    const int h = archive_read_next_header(r.a, &entry);
    if (h == ARCHIVE_EOF) return 0;
    if (h != ARCHIVE_OK && h != ARCHIVE_WARN) return package.names.empty() ? kErrCorrupt : 0;
    const char* p = archive_entry_pathname(entry);
    if (!p) continue;
    package.names.emplace_back(p);
    if (!wanted(p) || package.parts.size() >= max_parts || total >= max_total ||
        package.parts.contains(std::string_view(p)))
      continue;
    if (archive_entry_is_encrypted(entry)) return kErrEncrypted;
    std::string data;
    bool too_large = false;
    if (const uint32_t e = ReadEntryData(r.a, std::min(kMaxPartBytes, max_total - total), data, &too_large)) {
      // A part beyond the bounds is passed over; damage ends the package.
      if (!too_large) return e;
      continue;
    }
    total += data.size();
    package.parts.emplace(p, std::move(data));
  }
}

// How an XML part turns into text: the character data inside elements named
// in `text` (every element when empty), what is written before and after an
// element's content, and elements whose whole content is passed over.
// The sets look names up as they stand in the document, without a copy.
struct TXmlTextRules {
  std::set<std::string, std::less<>> text;
  std::map<std::string, std::string, std::less<>> before, after;
  std::set<std::string, std::less<>> skip;
};

void CollectText(const pugi::xml_node& root, const TXmlTextRules& rules, bool inside, std::string& out) {
  // An explicit stack of open elements: a document nested very deep must not
  // exhaust the thread's stack.
  struct TLevel {
    pugi::xml_node child;  // the next child to visit
    bool inside;
  };
  std::vector<TLevel> stack{{root.first_child(), inside}};
  while (!stack.empty()) {
    const pugi::xml_node child = stack.back().child;
    if (!child) {
      stack.pop_back();
      if (stack.empty()) break;
      // The element whose children were just done.
      const pugi::xml_node done = stack.back().child;
      if (!rules.after.empty())
        if (auto it = rules.after.find(std::string_view(done.name())); it != rules.after.end())
          out += it->second;
      stack.back().child = done.next_sibling();
      continue;
    }
    const pugi::xml_node_type type = child.type();
    if (type == pugi::node_element) {
      const std::string_view name = child.name();
      if (rules.skip.contains(name)) {
        stack.back().child = child.next_sibling();
        continue;
      }
      if (auto it = rules.before.find(name); it != rules.before.end()) out += it->second;
      const bool in = stack.back().inside || rules.text.empty() || rules.text.contains(name);
      stack.push_back({child.first_child(), in});
      continue;
    }
    if ((type == pugi::node_pcdata || type == pugi::node_cdata) && stack.back().inside) out += child.value();
    stack.back().child = child.next_sibling();
  }
}

// Whitespace-only character data is kept: a run that holds only a blank is
// what separates the words of its neighbours.
constexpr unsigned kParseOptions =
    (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_wconv_attribute;

uint32_t XmlText(const std::string& xml, const TXmlTextRules& rules, std::string& out) {
  pugi::xml_document doc;
  // No entity expansion beyond the predefined ones, and no external fetches
  // (pugixml has none).
  const pugi::xml_parse_result r =
      doc.load_buffer(xml.data(), xml.size(), kParseOptions, pugi::encoding_utf8);
  if (!r) return kErrCorrupt;
  CollectText(doc, rules, rules.text.empty(), out);
  return 0;
}

// The number of a numbered part ("ppt/slides/slide10.xml" -> 10), or -1.
long PartNumber(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() < prefix.size() + 5 || !name.ends_with(".xml")) return -1;
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  if (digits.empty() || digits.size() > 6 ||
      !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
    return -1;
  return std::stol(std::string(digits));
}

// The package's numbered parts in their number order.
std::vector<const std::string*> NumberedParts(const TPackage& package, std::string_view prefix) {
  std::vector<std::pair<long, const std::string*>> found;
  for (const auto& [name, data] : package.parts)
    if (const long n = PartNumber(name, prefix); n >= 0) found.emplace_back(n, &data);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const std::string*> out;
  for (const auto& f : found) out.push_back(f.second);
  return out;
}

// Parts beyond these are passed over: a real document has a few headers and
// footers per section and far fewer slides or sheets than this.
constexpr size_t kMaxParts = 10000;
constexpr size_t kMaxSideParts = 256;
constexpr size_t kMaxPackageBytes = 256u << 20;

bool IsSidePart(std::string_view n) {
  return n.starts_with("word/header") || n.starts_with("word/footer") || n.starts_with("word/footnotes") ||
         n.starts_with("word/endnotes");
}

TExtractResult Docx(const std::string& bytes) {
  TPackage package;
  size_t side = 0;
  auto wanted = [&](std::string_view n) {
    if (n == "word/document.xml") return true;
    return n.ends_with(".xml") && IsSidePart(n) && side++ < kMaxSideParts;
  };
  if (const uint32_t e = ReadPackage(bytes, wanted, kMaxParts, kMaxPackageBytes, package)) return {e, {}};
  const auto body = package.parts.find(std::string_view("word/document.xml"));
  if (body == package.parts.end()) return {kErrCorrupt, {}};
  // Paragraphs, line breaks and table rows end lines; tabs and table cells
  // are tabs. The fallback of alternate content repeats its choice.
  const TXmlTextRules rules{{"w:t"},
                            {{"w:tab", "\t"}, {"w:br", "\n"}, {"w:cr", "\n"}, {"w:noBreakHyphen", "-"}},
                            {{"w:p", "\n"}, {"w:tc", "\t"}, {"w:tr", "\n"}},
                            {"mc:Fallback"}};
  TExtractResult result;
  if (const uint32_t e = XmlText(body->second, rules, result.text)) return {e, {}};
  for (const auto& [name, xml] : package.parts)
    if (IsSidePart(name)) XmlText(xml, rules, result.text);
  return result;
}

TExtractResult Pptx(const std::string& bytes) {
  TPackage package;
  auto wanted = [](std::string_view n) { return PartNumber(n, "ppt/slides/slide") >= 0; };
  if (const uint32_t e = ReadPackage(bytes, wanted, kMaxParts, kMaxPackageBytes, package)) return {e, {}};
  const std::vector<const std::string*> slides = NumberedParts(package, "ppt/slides/slide");
  if (slides.empty()) {
    // A presentation without slides has no text; a package without the
    // presentation is no presentation.
    const bool presentation =
        std::find(package.names.begin(), package.names.end(), "ppt/presentation.xml") != package.names.end();
    return {presentation ? 0u : kErrCorrupt, {}};
  }
  const TXmlTextRules rules{
      {"a:t"}, {{"a:br", "\n"}}, {{"a:p", "\n"}, {"a:tc", "\t"}, {"a:tr", "\n"}}, {"mc:Fallback"}};
  TExtractResult result;
  for (const std::string* s : slides) {
    if (const uint32_t e = XmlText(*s, rules, result.text)) return {e, {}};
    result.text.push_back('\n');
  }
  return result;
}

TExtractResult Xlsx(const std::string& bytes) {
  TPackage package;
  auto wanted = [](std::string_view n) {
    return n == "xl/sharedStrings.xml" || PartNumber(n, "xl/worksheets/sheet") >= 0;
  };
  if (const uint32_t e = ReadPackage(bytes, wanted, kMaxParts, kMaxPackageBytes, package)) return {e, {}};
  TExtractResult result;
  std::string& out = result.text;
  const auto strings = package.parts.find(std::string_view("xl/sharedStrings.xml"));
  const bool has_strings = strings != package.parts.end();
  if (has_strings) {
    // Each shared string on a line of its own; its runs joined as written.
    const TXmlTextRules rules{{"t"}, {}, {{"si", "\n"}}, {"rPh"}};
    if (const uint32_t e = XmlText(strings->second, rules, out)) return {e, {}};
  }
  const std::vector<const std::string*> sheets = NumberedParts(package, "xl/worksheets/sheet");
  if (sheets.empty() && !has_strings) return {kErrCorrupt, {}};
  const TXmlTextRules cell_rules{{"v", "t"}, {}, {}, {"f"}};
  for (const std::string* s : sheets) {
    pugi::xml_document doc;
    if (!doc.load_buffer(s->data(), s->size(), kParseOptions, pugi::encoding_utf8)) return {kErrCorrupt, {}};
    // Numbers and inline strings live in the sheet; shared strings were
    // taken above.
    for (const pugi::xpath_node& c : doc.select_nodes("//*[local-name()='c']")) {
      if (std::string_view(c.node().attribute("t").value()) == "s") continue;
      std::string cell;
      CollectText(c.node(), cell_rules, false, cell);
      if (!cell.empty()) out += cell + "\t";
    }
    out.push_back('\n');
  }
  return result;
}

TExtractResult OpenDocument(const std::string& bytes) {
  TPackage package;
  auto wanted = [](std::string_view n) {
    return n == "content.xml" || n == "styles.xml" || n == "META-INF/manifest.xml";
  };
  if (const uint32_t e = ReadPackage(bytes, wanted, kMaxParts, kMaxPackageBytes, package)) return {e, {}};
  const auto manifest = package.parts.find(std::string_view("META-INF/manifest.xml"));
  if (manifest != package.parts.end() && manifest->second.find("encryption-data") != std::string::npos)
    return {kErrEncrypted, {}};
  const auto content = package.parts.find(std::string_view("content.xml"));
  const auto styles = package.parts.find(std::string_view("styles.xml"));
  // A style template has no body: its words are those of its page styles.
  if (content == package.parts.end() && styles == package.parts.end()) return {kErrCorrupt, {}};
  // Paragraphs, headings, line breaks, table rows and pages end lines; tabs
  // and table cells are tabs; a run of spaces is one blank.
  TXmlTextRules rules{{},
                      {{"text:tab", "\t"}, {"text:s", " "}, {"text:line-break", "\n"}},
                      {{"text:p", "\n"},
                       {"text:h", "\n"},
                       {"table:table-cell", "\t"},
                       {"table:covered-table-cell", "\t"},
                       {"table:table-row", "\n"},
                       {"draw:page", "\n"}},
                      {"office:font-face-decls", "office:automatic-styles", "office:scripts"}};
  TExtractResult result;
  if (content != package.parts.end())
    if (const uint32_t e = XmlText(content->second, rules, result.text)) return {e, {}};
  if (styles != package.parts.end()) {
    // The headers and footers of the page styles; the style definitions
    // themselves hold no words.
    rules.skip.insert("office:styles");
    const uint32_t e = XmlText(styles->second, rules, result.text);
    if (e && content == package.parts.end()) return {e, {}};
  }
  return result;
}

}  // namespace

TExtractResult ExtractOfficeXml(TDocKind kind, const std::string& bytes) {
  // A password-protected Office Open XML file is a compound file holding the
  // encrypted package, not a zip.
  if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return {kErrEncrypted, {}};
  if (!bytes.starts_with("PK\x03\x04")) return {kErrCorrupt, {}};
  TExtractResult result;
  switch (kind) {
    case TDocKind::Docx:
      result = Docx(bytes);
      break;
    case TDocKind::Pptx:
      result = Pptx(bytes);
      break;
    case TDocKind::Xlsx:
      result = Xlsx(bytes);
      break;
    case TDocKind::OpenDocument:
      result = OpenDocument(bytes);
      break;
    default:
      return {kErrUnsupported, {}};
  }
  if (result.error) result.text.clear();
  return result;
}

}  // namespace j8::extract
