#pragma once
// Small documents of every kind the extractor reads, made in code for the
// tests (nothing is copied from elsewhere): zip and tar archives, a PDF, the
// Office Open XML and OpenDocument packages, RTF, and minimal compound files
// of the older Word, Excel and PowerPoint formats.
#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace j8::extract::test {

using TEntries = std::vector<std::pair<std::string, std::string>>;

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// format: "zip" or "tar"; filter: "" or "gzip"; a passphrase encrypts zip entries.
inline std::string MakeArchive(const TEntries& entries, const std::string& format = "zip",
                               const std::string& filter = "", const std::string& passphrase = "") {
  size_t total = 65536;
  for (const auto& e : entries) total += e.first.size() + e.second.size() + 1024;
  std::string buf(total, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  if (format == "zip")
    archive_write_set_format_zip(a);
  else
    archive_write_set_format_pax_restricted(a);
  if (filter == "gzip") archive_write_add_filter_gzip(a);
  if (!passphrase.empty()) {
    archive_write_set_options(a, "zip:encryption=zipcrypt");
    archive_write_set_passphrase(a, passphrase.c_str());
  }
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& [name, data] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_mtime(e, 1700000000, 0);  // 2023-11-14
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  buf.resize(used);
  return buf;
}

inline std::string MakePdf(const std::string& text, bool encrypted = false) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  const std::string stream = "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET";
  objects[3] = "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream";
  if (encrypted)
    objects.push_back("<< /Filter /Standard /V 1 /R 2 /P -44 /O <" + std::string(64, 'a') + "> /U <" +
                      std::string(64, 'b') + "> >>");
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R";
  if (encrypted)
    pdf += " /Encrypt " + std::to_string(objects.size()) +
           " 0 R /ID [<0123456789abcdef0123456789abcdef> "
           "<0123456789abcdef0123456789abcdef>]";
  pdf += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

inline std::string MakeDocx(const std::string& text) {
  return MakeArchive({{"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
                      {"word/document.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"urn:w\"><w:body>"
                       "<w:p><w:r><w:t>" +
                           text + "</w:t></w:r></w:p></w:body></w:document>"}});
}

inline std::string MakeXlsx(const std::string& text, const std::string& number) {
  return MakeArchive(
      {{"xl/sharedStrings.xml",
        "<?xml version=\"1.0\"?><sst xmlns=\"urn:s\"><si><t>" + text + "</t></si></sst>"},
       {"xl/worksheets/sheet1.xml",
        "<?xml version=\"1.0\"?><worksheet xmlns=\"urn:s\"><sheetData><row><c r=\"A1\" t=\"s\"><v>0</v></c>"
        "<c r=\"B1\"><v>" +
            number + "</v></c></row></sheetData></worksheet>"}});
}

inline std::string MakePptx(const std::string& text) {
  return MakeArchive({{"ppt/slides/slide1.xml",
                       "<?xml version=\"1.0\"?><p:sld xmlns:p=\"urn:p\" xmlns:a=\"urn:a\"><a:p><a:r><a:t>" +
                           text + "</a:t></a:r></a:p></p:sld>"}});
}

inline std::string MakeOdt(const std::string& text, bool encrypted = false) {
  TEntries e = {
      {"mimetype", "application/vnd.oasis.opendocument.text"},
      {"content.xml",
       "<?xml version=\"1.0\"?><office:document-content xmlns:office=\"urn:o\" xmlns:text=\"urn:t\">"
       "<office:body><office:text><text:p>" +
           text +
           "</text:p></office:text></office:body>"
           "</office:document-content>"}};
  if (encrypted)
    e.push_back({"META-INF/manifest.xml",
                 "<?xml version=\"1.0\"?><manifest:manifest xmlns:manifest=\"urn:m\"><manifest:file-entry "
                 "manifest:full-path=\"content.xml\"><manifest:encryption-data/></manifest:file-entry>"
                 "</manifest:manifest>"});
  return MakeArchive(e);
}

inline std::string MakeRtf(const std::string& text) {
  return "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times;}}\\f0\\fs24 " + text + "\\par}\n";
}

// --- The older binary Office formats: a compound file of 512-byte sectors
// holding each stream (padded to 4096 bytes, so no mini stream is needed).

inline void Put16(std::string& s, size_t at, uint16_t v) {
  std::memcpy(&s[at], &v, 2);
}
inline void Put32(std::string& s, size_t at, uint32_t v) {
  std::memcpy(&s[at], &v, 4);
}

inline std::string MakeCompoundFile(const TEntries& streams) {
  constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kNone = 0xFFFFFFFF;
  std::string header(512, '\0');
  header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  Put16(header, 0x18, 0x3E);
  Put16(header, 0x1A, 3);
  Put16(header, 0x1C, 0xFFFE);
  Put16(header, 0x1E, 9);
  Put16(header, 0x20, 6);
  Put32(header, 0x2C, 1);     // one FAT sector (sector 0)
  Put32(header, 0x30, 1);     // the directory in sector 1
  Put32(header, 0x38, 4096);  // mini stream cutoff
  Put32(header, 0x3C, kEnd);
  Put32(header, 0x44, kEnd);
  for (size_t i = 0; i < 109; ++i) Put32(header, 0x4C + 4 * i, i == 0 ? 0 : kFree);

  std::string fat(512, '\xFF'), dir(512, '\0'), body;
  Put32(fat, 0, 0xFFFFFFFD);
  Put32(fat, 4, kEnd);
  auto entry = [&](size_t index, const std::string& name, uint8_t type, uint32_t child, uint32_t right,
                   uint32_t start, uint32_t size) {
    const size_t at = index * 128;
    for (size_t i = 0; i < name.size(); ++i) dir[at + 2 * i] = name[i];
    Put16(dir, at + 0x40, static_cast<uint16_t>(2 * (name.size() + 1)));
    dir[at + 0x42] = static_cast<char>(type);
    dir[at + 0x43] = 1;
    Put32(dir, at + 0x44, kNone);
    Put32(dir, at + 0x48, right);
    Put32(dir, at + 0x4C, child);
    Put32(dir, at + 0x74, start);
    Put32(dir, at + 0x78, size);
  };
  entry(0, "Root Entry", 5, 1, kNone, kEnd, 0);
  uint32_t sector = 2;
  for (size_t i = 0; i < streams.size() && i < 3; ++i) {
    std::string data = streams[i].second;
    if (data.size() < 4096) data.resize(4096, '\0');
    const uint32_t count = static_cast<uint32_t>((data.size() + 511) / 512);
    if (sector + count > 128) return {};  // one FAT sector maps 128 sectors: about 60 KB of streams
    data.resize(count * 512, '\0');
    for (uint32_t k = 0; k < count; ++k) Put32(fat, 4 * (sector + k), k + 1 < count ? sector + k + 1 : kEnd);
    entry(i + 1, streams[i].first, 2, kNone, i + 1 < streams.size() ? static_cast<uint32_t>(i + 2) : kNone,
          sector, static_cast<uint32_t>(streams[i].second.size() < 4096 ? 4096 : streams[i].second.size()));
    body += data;
    sector += count;
  }
  return header + fat + dir + body;
}

inline std::string Record16(uint16_t type, const std::string& data) {
  std::string r(4, '\0');
  Put16(r, 0, type);
  Put16(r, 2, static_cast<uint16_t>(data.size()));
  return r + data;
}

// A Word document whose text is one simple run.
inline std::string MakeLegacyDoc(const std::string& text) {
  std::string fib(0x400, '\0');
  Put16(fib, 0, 0xA5EC);
  Put16(fib, 2, 0x00C1);
  Put16(fib, 0x0A, 0x0200);
  Put32(fib, 0x18, 0x400);
  Put32(fib, 0x1C, static_cast<uint32_t>(0x400 + text.size() + 1));
  Put32(fib, 0x4C, static_cast<uint32_t>(text.size() + 1));
  return MakeCompoundFile({{"WordDocument", fib + text + "\r"}});
}

// A workbook with one sheet: a text cell and a number cell.
inline std::string MakeLegacyXls(const std::string& text, double number) {
  auto bof = [](uint16_t kind) {
    std::string b(16, '\0');
    Put16(b, 0, 0x0600);
    Put16(b, 2, kind);
    Put32(b, 12, 6);
    return Record16(0x0809, b);
  };
  std::string label(9, '\0');
  Put16(label, 4, 15);
  Put16(label, 6, static_cast<uint16_t>(text.size()));
  std::string cell(14, '\0');
  Put16(cell, 2, 1);
  Put16(cell, 4, 15);
  std::memcpy(&cell[6], &number, 8);
  return MakeCompoundFile(
      {{"Workbook", bof(5) + Record16(0x000A, "") + bof(0x10) + Record16(0x0204, label + text) +
                        Record16(0x0203, cell) + Record16(0x000A, "")}});
}

// A presentation stream with one text atom.
inline std::string MakeLegacyPpt(const std::string& text) {
  std::string atom(8, '\0');
  Put16(atom, 2, 0x0FA8);
  Put32(atom, 4, static_cast<uint32_t>(text.size()));
  return MakeCompoundFile({{"PowerPoint Document", atom + text}});
}

}  // namespace j8::extract::test
