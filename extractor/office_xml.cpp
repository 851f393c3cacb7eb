// Office Open XML and OpenDocument packages: zip files of XML parts. The XML
// reader expands no entities beyond the predefined ones and fetches nothing.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <functional>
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

// Text of an XML part: the character data inside elements named in `text`
// (every element when empty), a line break after each element named in
// `breaks`, a tab for `tabs`, a blank for `blanks`.
// The sets look names up as they stand in the document, without a copy.
struct TXmlTextRules {
  std::set<std::string, std::less<>> text, breaks, tabs, blanks;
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
      if (rules.breaks.contains(std::string_view(done.name()))) out.push_back('\n');
      stack.back().child = done.next_sibling();
      continue;
    }
    const pugi::xml_node_type type = child.type();
    if (type == pugi::node_element) {
      const std::string_view name = child.name();
      if (rules.tabs.contains(name)) out.push_back('\t');
      if (rules.blanks.contains(name)) out.push_back(' ');
      const bool in = stack.back().inside || rules.text.empty() || rules.text.contains(name);
      stack.push_back({child.first_child(), in});
      continue;
    }
    if ((type == pugi::node_pcdata || type == pugi::node_cdata) && stack.back().inside) out += child.value();
    stack.back().child = child.next_sibling();
  }
}

uint32_t XmlText(const std::string& xml, const TXmlTextRules& rules, std::string& out) {
  pugi::xml_document doc;
  // No entity expansion beyond the predefined ones, and no external fetches
  // (pugixml has none).
  const pugi::xml_parse_result r = doc.load_buffer(
      xml.data(), xml.size(), pugi::parse_default & ~pugi::parse_wconv_attribute, pugi::encoding_utf8);
  if (!r) return kErrCorrupt;
  CollectText(doc, rules, rules.text.empty(), out);
  return 0;
}

// Numbered parts ("ppt/slides/slide10.xml") in their number order.
std::vector<std::string> NumberedParts(const std::vector<std::string>& names, std::string_view prefix) {
  std::vector<std::pair<long, std::string>> found;
  for (const std::string& n : names) {
    if (!n.starts_with(prefix) || n.size() < prefix.size() + 5 || !n.ends_with(".xml"))
      continue;
    const std::string digits = n.substr(prefix.size(), n.size() - prefix.size() - 4);
    if (digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
      continue;
    found.emplace_back(std::stol(digits), n);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

uint32_t PartText(const std::string& zip, const std::string& part, const TXmlTextRules& rules,
                  std::string& out) {
  std::string xml;
  if (const uint32_t e = ReadZipEntry(zip, part, kMaxPartBytes, xml)) return e;
  return XmlText(xml, rules, out);
}

}  // namespace

std::vector<std::string> ListZipEntries(const std::string& zip) {
  std::vector<std::string> names;
  TZipReader r(zip);
  if (!r.a) return names;
  archive_entry* entry;
  while (archive_read_next_header(r.a, &entry) == ARCHIVE_OK) {
    if (const char* p = archive_entry_pathname(entry)) names.emplace_back(p);
    archive_read_data_skip(r.a);
  }
  return names;
}

uint32_t ReadZipEntry(const std::string& zip, const std::string& name, size_t max_bytes, std::string& out) {
  out.clear();
  TZipReader r(zip);
  if (!r.a) return kErrCorrupt;
  archive_entry* entry;
  for (;;) {
    const int h = archive_read_next_header(r.a, &entry);
    if (h == ARCHIVE_EOF) return kErrUnsupported;
    if (h != ARCHIVE_OK && h != ARCHIVE_WARN) return kErrCorrupt;
    const char* p = archive_entry_pathname(entry);
    if (!p || name != p) {
      archive_read_data_skip(r.a);
      continue;
    }
    if (archive_entry_is_encrypted(entry)) return kErrEncrypted;
    return ReadEntryData(r.a, max_bytes, out);
  }
}

TExtractResult ExtractOfficeXml(TDocKind kind, const std::string& bytes) {
  // A password-protected Office Open XML file is a compound file holding the
  // encrypted package, not a zip.
  if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return {kErrEncrypted, {}};
  if (!bytes.starts_with("PK\x03\x04")) return {kErrCorrupt, {}};
  const std::vector<std::string> names = ListZipEntries(bytes);
  if (names.empty()) return {kErrCorrupt, {}};

  TExtractResult result;
  std::string& out = result.text;
  switch (kind) {
    case TDocKind::Docx: {
      const TXmlTextRules rules{{"w:t"}, {"w:p"}, {"w:tab"}, {}};
      result.error = PartText(bytes, "word/document.xml", rules, out);
      if (result.error == kErrUnsupported) result.error = kErrCorrupt;
      for (const std::string& n : names)
        if (result.error == 0 &&
            (n.starts_with("word/footnotes") || n.starts_with("word/header") || n.starts_with("word/footer")))
          PartText(bytes, n, rules, out);
      break;
    }
    case TDocKind::Pptx: {
      const TXmlTextRules rules{{"a:t"}, {"a:p"}, {}, {}};
      const std::vector<std::string> slides = NumberedParts(names, "ppt/slides/slide");
      if (slides.empty()) return {kErrCorrupt, {}};
      for (const std::string& s : slides)
        if (const uint32_t e = PartText(bytes, s, rules, out)) return {e, {}};
      break;
    }
    case TDocKind::Xlsx: {
      const TXmlTextRules strings{{"t"}, {"si"}, {}, {}};
      const bool has_strings = std::find(names.begin(), names.end(), "xl/sharedStrings.xml") != names.end();
      if (has_strings)
        if (const uint32_t e = PartText(bytes, "xl/sharedStrings.xml", strings, out)) return {e, {}};
      const std::vector<std::string> sheets = NumberedParts(names, "xl/worksheets/sheet");
      if (sheets.empty() && !has_strings) return {kErrCorrupt, {}};
      const TXmlTextRules cell_rules{{"v", "t"}, {}, {}, {}};
      for (const std::string& s : sheets) {
        std::string xml;
        if (const uint32_t e = ReadZipEntry(bytes, s, kMaxPartBytes, xml)) return {e, {}};
        pugi::xml_document doc;
        if (!doc.load_buffer(xml.data(), xml.size())) return {kErrCorrupt, {}};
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
      break;
    }
    case TDocKind::OpenDocument: {
      std::string manifest;
      if (ReadZipEntry(bytes, "META-INF/manifest.xml", kMaxPartBytes, manifest) == 0 &&
          manifest.find("encryption-data") != std::string::npos)
        return {kErrEncrypted, {}};
      const TXmlTextRules rules{{}, {"text:p", "text:h", "text:line-break"}, {"text:tab"}, {"text:s"}};
      result.error = PartText(bytes, "content.xml", rules, out);
      if (result.error == kErrUnsupported) result.error = kErrCorrupt;
      break;
    }
    default:
      return {kErrUnsupported, {}};
  }
  if (result.error) result.text.clear();
  return result;
}

}  // namespace j8::extract
