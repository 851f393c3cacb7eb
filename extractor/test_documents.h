/*
 * Builds test documents as byte strings, so that tests need no stored sample files; only WriteFile
 * touches the disk. The builders are layered: the office packages are zip archives from
 * MakeArchive, the PDFs go through PdfOfObjects, which works out the offsets, and the older binary
 * formats are streams placed in a container by MakeCompoundFile. Text is put into XML, PDF strings
 * and RTF as it stands, so callers must pass text free of the characters those formats treat as
 * syntax. Times and pseudo-random bytes are fixed, which lets tests compare exact values.
 * WordFixtures draws on these builders for a table of documents, each paired with the word a
 * reader should find in it.
 */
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
#include <tuple>
#include <utility>
#include <vector>

#include "base/str_utils.h"

namespace j8::extract::test {

using TEntries = std::vector<std::pair<std::string, std::string>>;

// The temporary stream closes at the end of the statement, so the file is complete and can be read
// as soon as this returns. An existing file is replaced; the folder must already exist.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// format: "zip" or "tar"; filter: "" or "gzip"; a passphrase encrypts zip entries.
inline std::string MakeArchive(const TEntries& entries, const std::string& format = "zip",
                               const std::string& filter = "", const std::string& passphrase = "") {
  // The memory writer cannot grow its buffer, so the room is reserved up front: 64 KB, plus name,
  // data and 1024 bytes for each entry. For "a.txt"/"alpha" and "b.doc"/"beta" that is 65536 +
  // 1034 + 1033 = 67603 bytes.
  size_t total = 65536;
  for (const auto& e : entries) total += e.first.size() + e.second.size() + 1024;
  std::string buf(total, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  // The raw format writes no headers and no names, so it takes a single entry whose name is lost;
  // with gzip the result is what compressing that one file would give. Any format other than "zip"
  // and "raw" makes a tar.
  if (format == "zip")
    archive_write_set_format_zip(a);
  else if (format == "raw")  // the one entry's data alone (with a filter: a compressed file)
    archive_write_set_format_raw(a);
  else
    archive_write_set_format_pax_restricted(a);
  // Filters, options and the passphrase must all be set before the archive is opened for writing.
  if (filter == "gzip") archive_write_add_filter_gzip(a);
  if (!passphrase.empty()) {
    // The "zip:" prefix addresses the option to the zip writer, which has to be chosen already at
    // this point.
    archive_write_set_options(a, "zip:encryption=zipcrypt");
    archive_write_set_passphrase(a, passphrase.c_str());
  }
  // The library keeps pointers to buf's bytes and to `used` until the archive is closed, so
  // neither may move or go away before then.
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& [name, data] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size must be known before the header is written: tar stores it ahead of the data, and
    // data beyond the declared size is not taken.
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    // A fixed time keeps the archives the same on each run and gives the server test a date to
    // compare with.
    archive_entry_set_mtime(e, 1700000000, 0);  // 2023-11-14
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  // Closing writes what is still held back, such as the end of the gzip stream or zip's central
  // directory; only then is `used` final.
  archive_write_close(a);
  archive_write_free(a);
  // Cuts off the reserve, which would otherwise follow the archive as a long tail of zero bytes.
  buf.resize(used);
  return buf;
}

// A PDF file of numbered objects (object i + 1 is objects[i]) with its
// cross-reference table; `trailer` adds entries after /Size and /Root.
inline std::string PdfOfObjects(const std::vector<std::string>& objects, const std::string& trailer = "") {
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, so it points at the object's number. The
    // first one is 9, the length of the "%PDF-1.4" line with its line break.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // The table also counts entry 0, the head of the free list, hence one more than the objects:
  // five objects give "0 6".
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    // Each entry must be exactly 20 bytes, the blank before the line break included, since readers
    // find an entry by multiplying its number. Offset 9 becomes "0000000009 00000 n ".
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  // /Root is fixed at object 1, so callers must put the catalog first. The number after startxref
  // is the byte offset of the word "xref".
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + trailer +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A one-page PDF whose page shows the content stream `stream` (Helvetica
// as font F1).
inline std::string MakePdfOfStream(const std::string& stream, bool encrypted = false) {
  // Position decides the object number: 1 catalog, 2 page tree, 3 page, 4 content, 5 font. The
  // references in the strings rely on this order, so a new object belongs at the end.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  // Fills the slot left empty above. /Length counts the stream's own bytes, not the line breaks
  // around them.
  objects[3] = "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream";
  // The file only declares encryption: the content stays readable and the /O and /U entries are
  // filler of 32 bytes each. The dictionary becomes object 6.
  if (encrypted)
    objects.push_back("<< /Filter /Standard /V 1 /R 2 /P -44 /O <" + std::string(64, 'a') + "> /U <" +
                      std::string(64, 'b') + "> >>");
  std::string trailer;
  // Relies on the dictionary having just been appended, so that the count of objects is also its
  // number.
  if (encrypted)
    trailer = " /Encrypt " + std::to_string(objects.size()) +
              " 0 R /ID [<0123456789abcdef0123456789abcdef> "
              "<0123456789abcdef0123456789abcdef>]";
  return PdfOfObjects(objects, trailer);
}

// A PDF of one page per content stream (Helvetica as font F1 on every
// page).
inline std::string MakePdfOfPages(const std::vector<std::string>& streams) {
  const size_t n = streams.size();
  // After the catalog and the page tree come pairs of page and content, then the one shared font.
  // With three pages, the pages are objects 3, 5 and 7, their contents 4, 6 and 8, and the font 9.
  const size_t font = 3 + 2 * n;
  std::string kids;
  for (size_t i = 0; i < n; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>"};
  // Each round must append the page first and its content second, as the numbers in /Kids and
  // /Contents assume.
  for (size_t i = 0; i < n; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                      std::to_string(4 + 2 * i) + " 0 R /Resources << /Font << /F1 " + std::to_string(font) +
                      " 0 R >> >> >>");
    objects.push_back("<< /Length " + std::to_string(streams[i].size()) + " >>\nstream\n" + streams[i] +
                      "\nendstream");
  }
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  return PdfOfObjects(objects);
}

// The content stream of a page that shows `lines`, 14 points apart.
inline std::string PdfPageOfLines(const std::vector<std::string>& lines) {
  // TL sets the line distance that T* moves down by, so line i stands at 740 - 14 * i. The page
  // has room for 53 lines; the one after them would stand at -2, below the page's edge.
  std::string stream = "BT /F1 10 Tf 72 740 Td 14 TL";
  for (const std::string& line : lines) stream += " (" + line + ") Tj T*";
  return stream + " ET";
}

// The text goes between parentheses without escaping, so it must hold no backslash and no
// unbalanced parenthesis.
inline std::string MakePdf(const std::string& text, bool encrypted = false) {
  return MakePdfOfStream("BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET", encrypted);
}

// The text is placed in the XML unescaped; "&" and "<" have to come as entities.
inline std::string MakeDocx(const std::string& text) {
  return MakeArchive({{"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
                      {"word/document.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"urn:w\"><w:body>"
                       "<w:p><w:r><w:t>" +
                           text + "</w:t></w:r></w:p></w:body></w:document>"}});
}

// A1 has type "s", so its value 0 is an index into the shared strings and the text is found only
// through that part. B1 has no type and holds the number itself.
inline std::string MakeXlsx(const std::string& text, const std::string& number) {
  return MakeArchive(
      {{"xl/sharedStrings.xml",
        "<?xml version=\"1.0\"?><sst xmlns=\"urn:s\"><si><t>" + text + "</t></si></sst>"},
       {"xl/worksheets/sheet1.xml",
        "<?xml version=\"1.0\"?><worksheet xmlns=\"urn:s\"><sheetData><row><c r=\"A1\" t=\"s\"><v>0</v></c>"
        "<c r=\"B1\"><v>" +
            number + "</v></c></row></sheetData></worksheet>"}});
}

// The package holds nothing but the slide: no presentation part and no list of content types.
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
  // Only the manifest says that content.xml is encrypted; the part itself stays plain XML, so a
  // reader has to go by the manifest to refuse the document.
  if (encrypted)
    e.push_back({"META-INF/manifest.xml",
                 "<?xml version=\"1.0\"?><manifest:manifest xmlns:manifest=\"urn:m\"><manifest:file-entry "
                 "manifest:full-path=\"content.xml\"><manifest:encryption-data/></manifest:file-entry>"
                 "</manifest:manifest>"});
  return MakeArchive(e);
}

// The blank after \fs24 ends the control word and is not part of the text. The font name "Times"
// stands in a group that is not text either. Backslashes and braces in `text` would be read as RTF
// syntax.
inline std::string MakeRtf(const std::string& text) {
  return "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times;}}\\f0\\fs24 " + text + "\\par}\n";
}

// --- The older binary Office formats: a compound file of 512-byte sectors
// holding each stream (padded to 4096 bytes, so no mini stream is needed).

inline void Put16(std::string& s, size_t at, uint16_t v) {
  // Overwrites bytes in place, so the string must already reach past `at`. The value is copied in
  // the machine's byte order, which matches these formats on a little-endian machine.
  std::memcpy(&s[at], &v, 2);
}
inline void Put32(std::string& s, size_t at, uint32_t v) {
  std::memcpy(&s[at], &v, 4);
}

// Lays out the header, then sector 0 with the FAT, sector 1 with the directory and the streams
// from sector 2 on. Sector n starts at byte (n + 1) * 512, as the header takes the first 512. The
// directory sector has four entries of 128 bytes: the root and at most three streams.
inline std::string MakeCompoundFile(const TEntries& streams) {
  // kFree and kNone share a value but not a meaning: one marks a sector nobody uses, the other a
  // directory entry without a neighbour or child.
  constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kNone = 0xFFFFFFFF;
  std::string header(512, '\0');
  header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  Put16(header, 0x18, 0x3E);
  Put16(header, 0x1A, 3);
  Put16(header, 0x1C, 0xFFFE);
  // The sector size as a power of two: 2^9 = 512, the size of the blocks built here.
  Put16(header, 0x1E, 9);
  Put16(header, 0x20, 6);
  Put32(header, 0x2C, 1);     // one FAT sector (sector 0)
  Put32(header, 0x30, 1);     // the directory in sector 1
  Put32(header, 0x38, 4096);  // mini stream cutoff
  Put32(header, 0x3C, kEnd);
  Put32(header, 0x44, kEnd);
  // The header itself lists where the FAT sectors are. One is enough here, so the first of the 109
  // slots names sector 0 and the others stay free.
  for (size_t i = 0; i < 109; ++i) Put32(header, 0x4C + 4 * i, i == 0 ? 0 : kFree);

  // Filling the FAT with 0xFF marks each sector as free until a chain claims it; the zeroed
  // directory supplies the high bytes of the UTF-16 names.
  std::string fat(512, '\xFF'), dir(512, '\0'), body;
  // The FAT has entries for the two fixed sectors as well: sector 0 is marked as the FAT itself,
  // and the directory in sector 1 is a chain of one.
  Put32(fat, 0, 0xFFFFFFFD);
  Put32(fat, 4, kEnd);
  auto entry = [&](size_t index, const std::string& name, uint8_t type, uint32_t child, uint32_t right,
                   uint32_t start, uint32_t size) {
    // Names are ASCII, written to every second byte, and must stay within 31 characters. The
    // length is in bytes and counts the closing zero: "Root Entry" has 10 characters and gives 22.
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
  // The root points to entry 1 as its child. It has no data of its own because no mini stream
  // exists.
  entry(0, "Root Entry", 5, 1, kNone, kEnd, 0);
  uint32_t sector = 2;
  // The streams hang on each other as right siblings, in the order given. With more than one, that
  // order must be the directory's own, where shorter names come first.
  for (size_t i = 0; i < streams.size() && i < 3; ++i) {
    std::string data = streams[i].second;
    // A stream below the 4096-byte cutoff would be looked for in the mini stream, so a short one
    // is padded. Its recorded size is 4096 too, which makes the zero bytes part of what a reader
    // gets.
    if (data.size() < 4096) data.resize(4096, '\0');
    // Rounds up to whole sectors: 4096 bytes take 8, 4097 take 9.
    const uint32_t count = static_cast<uint32_t>((data.size() + 511) / 512);
    if (sector + count > 128) return {};  // one FAT sector maps 128 sectors: about 60 KB of streams
    data.resize(count * 512, '\0');
    // Each sector's entry names the next one and the last ends the chain. A first stream of 8
    // sectors fills 2 to 9: entry 2 holds 3, entry 8 holds 9, and entry 9 the end mark.
    for (uint32_t k = 0; k < count; ++k) Put32(fat, 4 * (sector + k), k + 1 < count ? sector + k + 1 : kEnd);
    entry(i + 1, streams[i].first, 2, kNone, i + 1 < streams.size() ? static_cast<uint32_t>(i + 2) : kNone,
          sector, static_cast<uint32_t>(streams[i].second.size() < 4096 ? 4096 : streams[i].second.size()));
    body += data;
    sector += count;
  }
  // The order here is what makes the sector numbers true: FAT 0, directory 1, streams from 2.
  return header + fat + dir + body;
}

// A record is its type and its data length, two bytes each, then the data, so the data must stay
// below 64 KB. An empty record of type 0x000A is the bytes 0A 00 00 00.
inline std::string Record16(uint16_t type, const std::string& data) {
  std::string r(4, '\0');
  Put16(r, 0, type);
  Put16(r, 2, static_cast<uint16_t>(data.size()));
  return r + data;
}

// A Word document whose text is one simple run.
inline std::string MakeLegacyDoc(const std::string& text) {
  // The text follows this block directly, so the block's size and the start offset stored at 0x18
  // must stay equal.
  std::string fib(0x400, '\0');
  Put16(fib, 0, 0xA5EC);
  Put16(fib, 2, 0x00C1);
  Put16(fib, 0x0A, 0x0200);
  Put32(fib, 0x18, 0x400);
  // The end offset and the character count both include the closing paragraph mark. A text of 5
  // bytes ends at 0x406 and counts 6 characters, one byte each.
  Put32(fib, 0x1C, static_cast<uint32_t>(0x400 + text.size() + 1));
  Put32(fib, 0x4C, static_cast<uint32_t>(text.size() + 1));
  return MakeCompoundFile({{"WordDocument", fib + text + "\r"}});
}

// A workbook with one sheet: a text cell and a number cell.
inline std::string MakeLegacyXls(const std::string& text, double number) {
  // The stream has two runs of records, the workbook's and the sheet's. Each opens with a record
  // made here and closes with an empty 0x000A record; `kind` tells the two apart.
  auto bof = [](uint16_t kind) {
    std::string b(16, '\0');
    Put16(b, 0, 0x0600);
    Put16(b, 2, kind);
    Put32(b, 12, 6);
    return Record16(0x0809, b);
  };
  // The last of the 9 bytes stays zero, which says that the text has one byte per character. Row
  // and column stay zero as well, so the text is in A1.
  std::string label(9, '\0');
  Put16(label, 4, 15);
  Put16(label, 6, static_cast<uint16_t>(text.size()));
  std::string cell(14, '\0');
  // Column 1 of row 0, that is B1, next to the text cell.
  Put16(cell, 2, 1);
  Put16(cell, 4, 15);
  // The number is stored as an 8-byte double from offset 6, which fills the 14 bytes exactly.
  std::memcpy(&cell[6], &number, 8);
  return MakeCompoundFile(
      {{"Workbook", bof(5) + Record16(0x000A, "") + bof(0x10) + Record16(0x0204, label + text) +
                        Record16(0x0203, cell) + Record16(0x000A, "")}});
}

// A presentation stream with one text atom.
inline std::string MakeLegacyPpt(const std::string& text) {
  // The atom's header is 8 bytes, with the type at 2 and the length of the text, in bytes, at 4.
  std::string atom(8, '\0');
  Put16(atom, 2, 0x0FA8);
  Put32(atom, 4, static_cast<uint32_t>(text.size()));
  return MakeCompoundFile({{"PowerPoint Document", atom + text}});
}

// --- Documents that each hold a word no other one holds, one per reading
// fault once found: blanks between runs of the office packages, the
// encodings, punctuation of many scripts and scripts written without
// spaces, compressed files, damaged archives, and a hyphenated two-column
// PDF.

struct TWordFixture {
  // The extension matters, since the kind of a document is judged by its name together with its
  // first bytes.
  std::string name;
  std::string bytes;
  std::string word;  // UTF-8; empty when the document has no text
};

// Text in another character set (HZ made from GB2312 by hand: the system
// converter has none).
inline std::string Encode(const std::string& utf8, const std::string& charset) {
  const TCharsetFailure fail = [](std::string&, size_t) -> size_t { return std::string::npos; };
  // A conversion that gives no result becomes an empty string.
  if (charset != "HZ") return ConvertCharset(utf8, charset.c_str(), "UTF-8", fail).value_or(std::string());
  const std::string gb = ConvertCharset(utf8, "GB2312", "UTF-8", fail).value_or(std::string());
  std::string hz;
  bool in_gb = false;
  for (size_t i = 0; i < gb.size(); ++i) {
    // In this form of GB2312 both bytes of a Chinese character have the high bit set and ASCII
    // never does, so one bit tells the two apart.
    const bool high = static_cast<unsigned char>(gb[i]) >= 0x80;
    // An escape is written only where the mode changes, so a run of Chinese characters shares one
    // pair of marks.
    if (high != in_gb) hz += high ? "~{" : "~}";
    in_gb = high;
    if (high && i + 1 < gb.size()) {
      // HZ is a 7-bit encoding: the pair D0 DC becomes 50 5C between the marks. Both bytes are
      // taken in one round, or the second would be read as the start of a new character.
      hz.push_back(static_cast<char>(gb[i] & 0x7F));
      hz.push_back(static_cast<char>(gb[++i] & 0x7F));
    } else {
      hz.push_back(gb[i] == '~' ? '~' : gb[i]);
      // A tilde opens an escape in HZ, so a literal one is doubled.
      if (gb[i] == '~') hz.push_back('~');
    }
  }
  // Text that ends in Chinese still needs its closing mark.
  if (in_gb) hz += "~}";
  return hz;
}

// A page of text objects: each (x, y, text) shown in Helvetica at 11 points.
inline std::string MakePdfPage(const std::vector<std::tuple<int, int, std::string>>& lines) {
  // Tm sets an absolute position, unlike Td, so each text lands at its own x and y whatever was
  // shown before it.
  std::string stream = "BT /F1 11 Tf";
  for (const auto& [x, y, text] : lines)
    stream += " 1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + " Tm (" + text + ") Tj";
  return MakePdfOfStream(stream + " ET");
}

// Two columns; the left one hyphenates "retrospective" at a line's end.
inline std::string MakeTwoColumnPdf() {
  // The texts are listed row by row, so the stream switches between the columns. The word is whole
  // only for a reader that goes down the left column first and joins "ret-" with the next line,
  // while "well-known", broken at no line end, keeps its hyphen.
  return MakePdfPage({{72, 700, "The left column opens with a ret-"},
                      {320, 700, "The right column holds colrightword"},
                      {72, 686, "rospective look at the past years."},
                      {320, 686, "and goes on at its own pace here."},
                      {72, 672, "A well-known fact: the left ends."},
                      {320, 672, "The right column ends here too."}});
}

// Bytes that do not compress, so that a cut falls inside them.
inline std::string Noise(size_t size) {
  std::string noise(size, '\0');
  uint32_t seed = 12345;
  // A linear congruential generator that wraps at 32 bits. The top byte is used because the low
  // bits repeat after short cycles. The fixed seed gives the same bytes each time: the first state
  // is 3554416254, whose top byte is 0xD3.
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
  return noise;
}

// An archive cut inside its second member: the first one reads whole.
inline std::string MakeDamagedArchive(const std::string& format, const std::string& first_text) {
  // The second member is noise so that zip cannot shrink it: about 40000 bytes remain, and
  // removing the last 20000 cuts into them in both formats. Data that compresses well could let
  // the cut reach the first member. In a zip the central directory is lost too.
  const std::string whole = MakeArchive({{"first.txt", first_text}, {"second.txt", Noise(40000)}}, format);
  return whole.substr(0, whole.size() - 20000);
}

// `ns` is a whole attribute, or several, not just an address; `body` is put in unescaped.
inline std::string Wrapped(const std::string& body, const std::string& root, const std::string& ns) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + root + " " + ns + ">" + body + "</" + root + ">";
}

// Packages whose words stand in runs of their own, with runs that hold only
// a blank between them, and the separators the formats imply.
inline std::string MakeDocxRuns(const std::string& word) {
  // A reader that drops the blank run would give "Lorem" and the word as one, and the word would
  // not be found. The tab, the line break and the table cells have no blank in the text at all;
  // the separation must come from the elements.
  const std::string body =
      "<w:body><w:p><w:r><w:t>Lorem</w:t></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r>"
      "<w:r><w:t>" +
      word +
      "</w:t></w:r><w:r><w:tab/><w:t>dolor</w:t><w:br/><w:t>sit</w:t></w:r></w:p>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>amet</w:t>"
      "</w:r></w:p></w:tc></w:tr></w:tbl></w:body>";
  return MakeArchive({{"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
                      {"word/document.xml", Wrapped(body, "w:document", "xmlns:w=\"urn:w\"")}});
}

inline std::string MakePptxRuns(const std::string& word) {
  // Here the blank run carries no xml:space attribute, unlike the one in the word processor
  // package, and a break element is all that parts the word from "dolor".
  const std::string slide =
      "<p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>Lorem</a:t></a:r><a:r><a:t> </a:t></a:r><a:r><a:t>" +
      word + "</a:t></a:r><a:br/><a:r><a:t>dolor</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld>";
  return MakeArchive(
      {{"ppt/presentation.xml", "<?xml version=\"1.0\"?><p:presentation xmlns:p=\"urn:p\"/>"},
       {"ppt/slides/slide1.xml", Wrapped(slide, "p:sld", "xmlns:p=\"urn:p\" xmlns:a=\"urn:a\"")},
       {"ppt/slides/slide2.xml",
        Wrapped("<a:p><a:r><a:t>second</a:t></a:r></a:p>", "p:sld", "xmlns:p=\"urn:p\" xmlns:a=\"urn:a\"")}});
}

// A word processor document with `parts` header parts, each holding
// "headerwordN".
inline std::string MakeDocxWithHeaders(int parts) {
  TEntries e = {{"word/document.xml", Wrapped("<w:body><w:p><w:r><w:t>bodyword</w:t></w:r></w:p></w:body>",
                                              "w:document", "xmlns:w=\"urn:w\"")}};
  // Headers are numbered from 0, so three parts give "headerword0" to "headerword2". With none,
  // only the body remains.
  for (int i = 0; i < parts; ++i)
    e.push_back({"word/header" + std::to_string(i) + ".xml",
                 Wrapped("<w:p><w:r><w:t>headerword" + std::to_string(i) + "</w:t></w:r></w:p>", "w:hdr",
                         "xmlns:w=\"urn:w\"")});
  return MakeArchive(e);
}

inline std::string MakeSlidelessPptx() {
  // The presentation part marks this as a presentation although it has no slide. The server test
  // expects just the end of the text for it: no error, and no members as for a plain zip.
  return MakeArchive(
      {{"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
       {"ppt/presentation.xml", "<?xml version=\"1.0\"?><p:presentation xmlns:p=\"urn:p\"/>"}});
}

inline std::string MakeXlsxRuns(const std::string& word) {
  // One shared string made of three runs, which must be joined into a single cell text.
  const std::string strings =
      "<si><r><t>Lorem</t></r><r><t xml:space=\"preserve\"> </t></r><r><t>" + word + "</t></r></si>";
  // A1 refers to the shared string by its index 0, while B1 carries its text in the cell, again in
  // runs with a blank one between them.
  const std::string sheet =
      "<sheetData><row><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><r><t>inline</t></r>"
      "<r><t xml:space=\"preserve\"> </t></r><r><t>cellword</t></r></is></c></row></sheetData>";
  return MakeArchive({{"xl/sharedStrings.xml", Wrapped(strings, "sst", "xmlns=\"urn:s\"")},
                      {"xl/worksheets/sheet1.xml", Wrapped(sheet, "worksheet", "xmlns=\"urn:s\"")}});
}

// An OpenDocument package of `mimetype` ("text", "spreadsheet" or
// "presentation") with the word after a blank span.
inline std::string MakeOpenDocumentRuns(const std::string& kind, const std::string& word) {
  // `kind` also completes the mimetype. Any value other than "spreadsheet" and "presentation" gets
  // the text body, where the tab, space and line-break elements stand for separators that are not
  // written as characters.
  std::string body;
  if (kind == "spreadsheet")
    body =
        "<office:spreadsheet><table:table><table:table-row><table:table-cell><text:p>Lorem</text:p>"
        "</table:table-cell><table:table-cell><text:p><text:span>ipsum</text:span><text:span> </text:span>"
        "<text:span>" +
        word +
        "</text:span></text:p></table:table-cell></table:table-row></table:table>"
        "</office:spreadsheet>";
  else if (kind == "presentation")
    body =
        "<office:presentation><draw:page><draw:frame><draw:text-box><text:p><text:span>Lorem</text:span>"
        "<text:span> </text:span><text:span>" +
        word +
        "</text:span></text:p></draw:text-box></draw:frame>"
        "</draw:page></office:presentation>";
  else
    body = "<office:text><text:p><text:span>Lorem</text:span><text:span> </text:span><text:span>" + word +
           "</text:span><text:tab/>dolor<text:s/>sit<text:line-break/>amet</text:p></office:text>";
  return MakeArchive(
      {{"mimetype", "application/vnd.oasis.opendocument." + kind},
       {"content.xml",
        Wrapped("<office:body>" + body + "</office:body>", "office:document-content",
                "xmlns:office=\"urn:o\" xmlns:text=\"urn:t\" xmlns:table=\"urn:tb\" xmlns:draw=\"urn:d\"")}});
}

// Builds the whole table anew on each call. A new entry needs a word that none of the others has,
// or finding it would not show which document was read.
inline std::vector<TWordFixture> WordFixtures() {
  // Texts long enough for the character set detector.
  const std::string ja =
      "\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3067\u3059\u3002\u6771\u4EAC\u306F\u65E5\u672C\u306E"
      "\u9996\u90FD\u3067\u3042\u308A\u3001\u591A\u304F\u306E\u4EBA\u3005\u304C\u4F4F\u3093\u3067"
      "\u3044\u307E\u3059\u3002\u4ECA\u65E5\u306F\u5929\u6C17\u304C\u826F\u3044\u306E\u3067\u3001"
      "\u516C\u5712\u3092\u6563\u6B69\u3057\u307E\u3057\u305F\u3002";
  // Ends in a blank, so that a word appended to it stands apart from the last sentence.
  const std::string ko =
      "\uD55C\uAD6D\uC5B4 \uBB38\uC7A5\uC785\uB2C8\uB2E4. \uC11C\uC6B8\uC740 \uB300\uD55C\uBBFC\uAD6D"
      "\uC758 \uC218\uB3C4\uC774\uBA70 \uB9CE\uC740 \uC0AC\uB78C\uB4E4\uC774 \uC0B4\uACE0 "
      "\uC788\uC2B5\uB2C8\uB2E4. \uC624\uB298\uC740 \uB0A0\uC528\uAC00 \uC88B\uC544\uC11C "
      "\uACF5\uC6D0\uC744 \uC0B0\uCC45\uD588\uC2B5\uB2C8\uB2E4. ";
  // Simplified characters, as GB2312, and with it HZ, has no room for the traditional ones; the
  // Big5 text below is written in traditional characters for the same reason.
  const std::string zh =
      "\u4E2D\u6587\u6587\u672C\u3002\u5317\u4EAC\u662F\u4E2D\u534E\u4EBA\u6C11\u5171\u548C\u56FD"
      "\u7684\u9996\u90FD\uFF0C\u6709\u5F88\u591A\u4EBA\u5C45\u4F4F\u5728\u8FD9\u91CC\u3002"
      "\u4ECA\u5929\u5929\u6C14\u5F88\u597D\uFF0C\u6211\u4EEC\u53BB\u516C\u56ED\u6563\u6B65"
      "\u4E86\u3002";
  const std::string tw =
      "\u4E2D\u6587\u6587\u672C\u3002\u81FA\u5317\u662F\u6700\u5927\u7684\u57CE\u5E02\uFF0C"
      "\u6709\u5F88\u591A\u4EBA\u5C45\u4F4F\u5728\u9019\u88E1\u3002\u4ECA\u5929\u5929\u6C23"
      "\u5F88\u597D\uFF0C\u6211\u5011\u53BB\u516C\u5712\u6563\u6B65\u4E86\u3002";
  const std::string ru =
      "\u042D\u0442\u043E \u0440\u0443\u0441\u0441\u043A\u0438\u0439 \u0442\u0435\u043A\u0441\u0442. "
      "\u041C\u043E\u0441\u043A\u0432\u0430 \u044F\u0432\u043B\u044F\u0435\u0442\u0441\u044F "
      "\u0441\u0442\u043E\u043B\u0438\u0446\u0435\u0439 \u0420\u043E\u0441\u0441\u0438\u0438, "
      "\u0438 \u0432 \u043D\u0435\u0439 \u0436\u0438\u0432\u0451\u0442 \u043C\u043D\u043E\u0433\u043E "
      "\u043B\u044E\u0434\u0435\u0439. ";
  // Ukrainian has letters that KOI8-R lacks, so this text is used with WINDOWS-1251 only.
  const std::string uk =
      "\u0426\u0435 \u0443\u043A\u0440\u0430\u0457\u043D\u0441\u044C\u043A\u0438\u0439 "
      "\u0442\u0435\u043A\u0441\u0442. \u041A\u0438\u0457\u0432 \u0454 \u0441\u0442\u043E\u043B\u0438"
      "\u0446\u0435\u044E \u0423\u043A\u0440\u0430\u0457\u043D\u0438, \u0456 \u0432 \u043D\u044C"
      "\u043E\u043C\u0443 \u0436\u0438\u0432\u0435 \u0431\u0430\u0433\u0430\u0442\u043E "
      "\u043B\u044E\u0434\u0435\u0439. ";
  const std::string cs =
      "P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148 \u00FAp\u011Bl "
      "\u010F\u00E1belsk\u00E9 \u00F3dy. Dobr\u00FD den, jak se m\u00E1te? ";
  // Shared by the four UTF-16 files. Two get their byte order mark by hand in front of the
  // converted text, and the other two have none, so their byte order must be told from the
  // content.
  const std::string latin = "Some text of a file in UTF-16, with its own word ";
  // Words have to be matched whole: "bommedle" is also the tail of "unbommedle", so a plain
  // substring search would find it in two files.
  std::vector<TWordFixture> f = {
      {"runs.docx", MakeDocxRuns("docxrunword"), "docxrunword"},
      {"runs.pptx", MakePptxRuns("pptxrunword"), "pptxrunword"},
      {"runs.xlsx", MakeXlsxRuns("xlsxrunword"), "xlsxrunword"},
      {"runs.odt", MakeOpenDocumentRuns("text", "odtrunword"), "odtrunword"},
      {"runs.ods", MakeOpenDocumentRuns("spreadsheet", "odsrunword"), "odsrunword"},
      {"runs.odp", MakeOpenDocumentRuns("presentation", "odprunword"), "odprunword"},
      // Japanese, Korean, Chinese, Cyrillic and Central European encodings.
      {"iso2022jp.txt", Encode(ja + "\u5BFF\u53F8\u3092\u98DF\u3079\u308B\u3002", "ISO-2022-JP"),
       "\u5BFF\u53F8"},
      {"shiftjis.txt",
       Encode(ja + "\u5BCC\u58EB\u5C71\u306B\u767B\u308A\u307E\u3057\u305F\u3002", "SHIFT_JIS"),
       "\u5BCC\u58EB\u5C71"},
      {"eucjp.txt", Encode(ja + "\u65B0\u5E79\u7DDA\u3067\u5927\u962A\u3078\u884C\u304F\u3002", "EUC-JP"),
       "\u65B0\u5E79\u7DDA"},
      {"iso2022kr.txt", Encode(ko + "\uAE40\uCE58", "ISO-2022-KR"), "\uAE40\uCE58"},
      // Syllables beyond the older Korean standard: CP949 only.
      {"cp949.txt", Encode("\uB620\uBC29\uAC01\uD558 \uD55C\uAD6D\uC5B4", "CP949"),
       "\uB620\uBC29\uAC01\uD558"},
      {"johab.txt", Encode(ko + "\uBB34\uAD81\uD654", "JOHAB"), "\uBB34\uAD81\uD654"},
      {"hz.txt", Encode(zh + "\u718A\u732B\u3002", "HZ"), "\u718A\u732B"},
      {"gb18030.txt", Encode(zh + "\u957F\u57CE\u3002", "GB18030"), "\u957F\u57CE"},
      {"big5.txt", Encode(tw + "\u81FA\u7063\u3002", "BIG5"), "\u81FA\u7063"},
      {"koi8r.txt", Encode(ru + "\u0438 \u0431\u0430\u043B\u0430\u043B\u0430\u0439\u043A\u0430.", "KOI8-R"),
       "\u0431\u0430\u043B\u0430\u043B\u0430\u0439\u043A\u0430"},
      {"cp1251.txt",
       Encode(uk + "\u0456 \u0432\u0438\u0448\u0438\u0432\u0430\u043D\u043A\u0430.", "WINDOWS-1251"),
       "\u0432\u0438\u0448\u0438\u0432\u0430\u043D\u043A\u0430"},
      {"latin2.txt", Encode(cs + "Roste tu \u0159e\u0159icha.", "ISO-8859-2"), "\u0159e\u0159icha"},
      {"utf16le-bom.txt", "\xFF\xFE" + Encode(latin + "bommedle", "UTF-16LE"), "bommedle"},
      {"utf16be-bom.txt", "\xFE\xFF" + Encode(latin + "bommedbe", "UTF-16BE"), "bommedbe"},
      {"utf16le.txt", Encode(latin + "unbommedle", "UTF-16LE"), "unbommedle"},
      {"utf16be.txt", Encode(latin + "unbommedbe", "UTF-16BE"), "unbommedbe"},
      // Punctuation of other scripts between words, and scripts without spaces.
      {"amharic.txt", "\u1230\u120B\u121D\u1361\u12D3\u1208\u121D\u1362", "\u12D3\u1208\u121D"},
      {"arabic.txt", "\u0643\u062A\u0627\u0628\u060C\u0642\u0644\u0645\u06D4", "\u0642\u0644\u0645"},
      {"hindi.txt", "\u0928\u092E\u0938\u094D\u0924\u0947\u0964\u0926\u0941\u0928\u093F\u092F\u093E",
       "\u0926\u0941\u0928\u093F\u092F\u093E"},
      {"thai.txt", "\u0E09\u0E31\u0E19\u0E23\u0E31\u0E01\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22",
       "\u0E20\u0E32\u0E29\u0E32"},
      {"chinese.txt", "\u6211\u559C\u6B22\u5317\u4EAC\u5929\u5B89\u95E8", "\u5929\u5B89\u95E8"},
      {"japanese.txt", "\u79C1\u306F\u6771\u4EAC\u5927\u5B66\u306E\u5B66\u751F\u3067\u3059", "\u5927\u5B66"},
      {"khmer.txt",
       "\u1781\u17D2\u1789\u17BB\u17C6\u179F\u17D2\u179A\u17A1\u17B6\u1789\u17CB\u1797\u17B6\u179F\u17B6",
       "\u179F\u17D2\u179A\u17A1\u17B6\u1789\u17CB"},
      // A compressed text file is its text, not an archive.
      {"notes.txt.gz", MakeArchive({{"notes.txt", "gzipinnerword in a compressed note"}}, "raw", "gzip"),
       "gzipinnerword"},
      // Damaged archives keep the text of the members read before the damage.
      {"damaged.zip", MakeDamagedArchive("zip", "zipdamageword"), "zipdamageword"},
      {"damaged.tar", MakeDamagedArchive("tar", "tardamageword"), "tardamageword"},
      {"noslides.pptx", MakeSlidelessPptx(), ""},
      {"columns.pdf", MakeTwoColumnPdf(), "retrospective"},
  };
  return f;
}

}  // namespace j8::extract::test
