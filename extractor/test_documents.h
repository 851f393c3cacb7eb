#pragma once
// Small documents of every kind the extractor reads, made in code for the
// tests (nothing is copied from elsewhere): zip and tar archives, a PDF, the
// Office Open XML and OpenDocument packages, RTF and HTML.
#include <archive.h>
#include <archive_entry.h>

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

}  // namespace j8::extract::test
