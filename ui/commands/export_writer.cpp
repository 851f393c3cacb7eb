/*
 * Turns rows pulled one at a time from a callback into delimited text or an .xlsx workbook, with
 * helpers that settle the row limit, file name, delimiter and column range. Both writers run the
 * same loop: clear the row, call `next`, write a cell per column, count the row, and ask the
 * progress callback after every tenth one. The column list drives the output, so a row with too
 * few values gives empty cells and surplus values are dropped. The text path builds the whole
 * export in memory before it opens the file, while the spreadsheet path creates its file first and
 * removes it on failure.
 */
#include "ui/commands/export_writer.h"

#include <xlsxwriter.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/temp_file.h"
#include "ui/model/tab_model.h"

namespace j8 {
namespace {

// Every line break (CR LF, CR or LF) becomes one blank; then the blanks and
// control characters at both ends go.
std::string OneLine(const std::string& value) {
  std::string s;
  s.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\r' || c == '\n') {
      // Skips the LF of a CR LF pair, so "e\r\nf" becomes "e f" with one blank, not two.
      if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
      s += ' ';
    } else {
      s += c;
    }
  }
  // The unsigned casts matter where char is signed: UTF-8 bytes above 0x7F would otherwise be
  // negative, pass as <= ' ' and be trimmed. A value of blanks alone ends with b == e and gives
  // "".
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Decides the right alignment and whether the stored value is tried as a number. Durations count
// as numeric for the alignment, but ExportToXlsx still writes them as text.
bool IsNumericKind(int kind) {
  return kind == kColSize || kind == kColDateTime || kind == kColDate || kind == kColDuration ||
         kind == kColPercent;
}

const char* NumberFormat(int kind) {
  switch (kind) {
    case kColDateTime:
      return "m/d/yyyy h:mm";
    case kColDate:
      return "m/d/yyyy";
    case kColDuration:
      return "h:mm";
    case kColPercent:
      return "0.00%";  // a decimal point: the comma form reads as a thousands separator
    default:
      return "0";
  }
}

// The whole text has to be a number: "1234" and "46000.5" pass, while "", "bad" and "12 KB" do
// not. std::from_chars ignores the locale, so the decimal sign is a point on every system.
bool ParseNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && p == end;
}

}  // namespace

// A `wanted` of 0 or less sets no limit of its own, and a negative `count` ends as 0.
int64_t ExportRowLimit(int64_t count, int64_t wanted) {
  int64_t limit = std::min(count, kMaxExportRows);
  if (wanted > 0) limit = std::min(limit, wanted);
  return std::max<int64_t>(limit, 0);
}

// Line breaks are flattened before the test, so just the delimiter and the double quote call for
// quoting. With ',' the value 1,234 is quoted, with a tab it is not; b c "q".txt becomes "b c
// ""q"".txt" for any delimiter.
std::string ExportTextValue(const std::string& value, char delimiter) {
  std::string s = OneLine(value);
  if (s.find(delimiter) == std::string::npos && s.find('"') == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  q += '"';
  return q;
}

int64_t WriteResultLines(const std::vector<TExportColumn>& columns, int64_t rowLimit, const TNextExportRow& next,
                         char delimiter, std::string& out, const TExportProgress& progress) {
  for (const TExportColumn& c : columns) {
    out += ExportTextValue(c.Name, delimiter);
    out += delimiter;
  }
  out += "\r\n";
  TExportRow row;
  int64_t written = 0;
  while (written < rowLimit) {
    // The row object is reused, so without clearing it a callback that fills fewer columns would
    // leave values of the previous row in place.
    row.Shown.clear();
    row.Stored.clear();
    if (!next(row)) break;
    for (size_t i = 0; i < columns.size(); ++i) {
      out += ExportTextValue(i < row.Shown.size() ? row.Shown[i] : std::string(), delimiter);
      out += delimiter;
    }
    out += "\r\n";
    ++written;
    // The count is raised first, so the callback sees 10, 20 and so on. After a cancel `out` still
    // holds the lines appended so far.
    if (progress && written % 10 == 0 && !progress(written)) return -1;
  }
  return written;
}

bool ExportToTextFile(const std::string& fileName, const std::vector<TExportColumn>& columns, int64_t rowLimit,
                      const TNextExportRow& next, char delimiter, std::string& error,
                      const TExportProgress& progress) {
  // The file is opened after all rows are collected, so a cancelled export leaves an existing file
  // of that name untouched.
  std::string text;
  if (WriteResultLines(columns, rowLimit, next, delimiter, text, progress) < 0) {
    error = "The export was cancelled.";
    return false;
  }
  // Binary mode keeps the CR LF line ends as they are; text mode on Windows would turn them into
  // CR CR LF.
  std::ofstream f(fileName, std::ios::binary | std::ios::trunc);
  if (f) f.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Buffered data may reach the disk only on close, so the stream is tested after it to catch a
  // late failure such as a full disk.
  if (f) f.close();
  if (!f) {
    error = "Cannot write " + fileName + ".";
    return false;
  }
  return true;
}

bool ExportToXlsx(const std::string& fileName, const std::vector<TExportColumn>& columns, int64_t rowLimit,
                  const TNextExportRow& next, std::string& error, const TExportProgress& progress) {
  // The library's scratch files go to the user's private temp folder.
  std::string tmp = GetTempFolder();
  lxw_workbook_options options{};
  // In this mode the library keeps just the current row in memory, so cells have to be written in
  // rising row order, as the loops below do.
  options.constant_memory = LXW_TRUE;  // rows are written as they come
  options.tmpdir = tmp.data();
  lxw_workbook* book = workbook_new_opt(fileName.c_str(), &options);
  if (!book) {
    error = "Cannot create " + fileName + ".";
    return false;
  }
  lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
  lxw_format* header = workbook_add_format(book);
  format_set_bold(header);
  format_set_align(header, LXW_ALIGN_CENTER);
  std::vector<lxw_format*> formats;
  for (size_t i = 0; i < columns.size(); ++i) {
    lxw_format* f = workbook_add_format(book);
    format_set_num_format(f, NumberFormat(columns[i].Kind));
    format_set_align(f, IsNumericKind(columns[i].Kind) ? LXW_ALIGN_RIGHT : LXW_ALIGN_LEFT);
    formats.push_back(f);
    const lxw_col_t col = static_cast<lxw_col_t>(i);
    worksheet_set_column(sheet, col, col, columns[i].Kind == kColDateTime ? 16 : LXW_DEF_COL_WIDTH, f);
  }
  worksheet_set_row(sheet, 0, LXW_DEF_ROW_HEIGHT, header);
  for (size_t i = 0; i < columns.size(); ++i)
    worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(i), OneLine(columns[i].Name).c_str(), header);
  TExportRow row;
  int64_t written = 0;
  bool cancelled = false;
  double number = 0;
  // Row 0 is the header, so data row `written` lands in sheet row written + 1 and one row less
  // than the sheet's maximum is available.
  while (written < rowLimit && written < LXW_ROW_MAX - 1) {
    row.Shown.clear();
    row.Stored.clear();
    if (!next(row)) break;
    const lxw_row_t r = static_cast<lxw_row_t>(written + 1);
    for (size_t i = 0; i < columns.size(); ++i) {
      const lxw_col_t c = static_cast<lxw_col_t>(i);
      const std::string stored = i < row.Stored.size() ? row.Stored[i] : std::string();
      // The stored value gives the number and the shown text is the fallback: shown "1,234" with
      // stored "1234" is written as 1234, while shown "x" with stored "bad" is written as "x".
      if (IsNumericKind(columns[i].Kind) && columns[i].Kind != kColDuration && ParseNumber(stored, number)) {
        worksheet_write_number(sheet, r, c, number, formats[i]);
      } else {
        const std::string text = OneLine(i < row.Shown.size() ? row.Shown[i] : std::string());
        if (!text.empty()) worksheet_write_string(sheet, r, c, text.c_str(), formats[i]);
      }
    }
    ++written;
    if (progress && written % 10 == 0 && !progress(written)) {
      cancelled = true;
      break;
    }
  }
  // Closing writes the file and frees the workbook, so it has to run after a cancel too, and
  // before the file is removed.
  const lxw_error result = workbook_close(book);
  if (cancelled || result != LXW_NO_ERROR) {
    // The error_code form keeps a failed removal from throwing in place of the error reported
    // here.
    std::error_code ec;
    std::filesystem::remove(fileName, ec);
    error = cancelled ? "The export was cancelled." : std::string("Cannot write ") + fileName + ": " + lxw_strerror(result);
    return false;
  }
  return true;
}

std::string ColumnRange(int index) {
  std::string name;
  // Letters count from A = 1 with no zero digit, hence the n - 1 in both the remainder and the
  // division. Index 27 starts with n = 28: 27 % 26 gives 'B', then n = 1 gives 'A', so "AB".
  for (int n = index + 1; n > 0; n = (n - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name + ":" + name;
}

std::string ExportFileName(const std::string& chosen, int filterIndex) {
  const std::string ext = filterIndex == 2 ? ".csv" : ".txt";
  // The name has to be longer than the extension, so a bare ".txt" is not taken as already
  // complete and becomes ".txt.txt".
  if (chosen.size() > ext.size()) {
    std::string tail = chosen.substr(chosen.size() - ext.size());
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail == ext) return chosen;  // "a.txt" stays "a.txt", not "a.txt.txt"
  }
  return chosen + ext;
}

// Choice 3 and unknown choices both fall to the blank. Of `other` just the first byte is used.
char ExportDelimiter(int choice, const std::string& other) {
  switch (choice) {
    case 0:
      return '\t';
    case 1:
      return ',';
    case 2:
      return ';';
    case 4:
      return other.empty() ? ' ' : other[0];
    default:
      return ' ';
  }
}

}  // namespace j8
