#pragma once
// Export of a result list: the delimited text file and the spreadsheet
// (.xlsx, written with libxlsxwriter). The rows come from a callback, so the
// writers know nothing of the engine; the export dialog feeds them from a
// forced search step.
//
// Text: a header line of the column names, then one line per row; every
// value, the last one too, is followed by the delimiter; lines end in CR LF;
// CR LF inside a value becomes a blank and values are trimmed. A value that
// holds the delimiter or a double quote is written in double quotes with its
// quotes doubled, so that no value shifts the columns after it.
//
// Spreadsheet: the same header in bold and centred as row 1, then the rows;
// each column formatted by its kind (sizes as numbers "0", date and time
// "m/d/yyyy h:mm", dates "m/d/yyyy", durations "h:mm", percents "0.00%",
// all right-aligned; text left-aligned). Values are written as numbers
// where the kind is numeric and the stored value is a number, else as text
// (never as formulas).
//
// Thread: any; one export per call.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace j8 {

// The most rows the export writes.
constexpr int64_t kMaxExportRows = 65535;

struct TExportColumn {
  std::string Name;
  int Kind = 0;  // TColumnKind
};

// One row: the formatted text of each column (as the list shows it) and,
// for the spreadsheet, the stored value of each column (the raw field text).
struct TExportRow {
  std::vector<std::string> Shown;
  std::vector<std::string> Stored;
};

// Fills the next row; false at the end of the list.
using TNextExportRow = std::function<bool(TExportRow& row)>;
// Called every 10 rows with the number written; false cancels the export.
using TExportProgress = std::function<bool(int64_t written)>;

// The row limit: the smaller of `count` and kMaxExportRows, and of `wanted`
// when it is positive.
int64_t ExportRowLimit(int64_t count, int64_t wanted);

// One value as the text export writes it (without its delimiter).
std::string ExportTextValue(const std::string& value, char delimiter);

// Writes the text export into `out` (appending). Returns the number of data
// rows, or -1 when cancelled.
int64_t WriteResultLines(const std::vector<TExportColumn>& columns, int64_t rowLimit, const TNextExportRow& next,
                         char delimiter, std::string& out, const TExportProgress& progress = {});

// Writes the text export to a file (replacing it). False with `error` set
// when the file cannot be written or the export was cancelled.
bool ExportToTextFile(const std::string& fileName, const std::vector<TExportColumn>& columns, int64_t rowLimit,
                      const TNextExportRow& next, char delimiter, std::string& error,
                      const TExportProgress& progress = {});

// Writes the spreadsheet. False with `error` set when it cannot be written or
// the export was cancelled (no file is left then).
bool ExportToXlsx(const std::string& fileName, const std::vector<TExportColumn>& columns, int64_t rowLimit,
                  const TNextExportRow& next, std::string& error, const TExportProgress& progress = {});

// The sheet's column range of output column `index` ("A:A", "Z:Z", "AA:AA"),
// for every index (not only below 702).
std::string ColumnRange(int index);

// The file name saved: `chosen` + ".txt" for the first filter, + ".csv" for
// the second, unless it already ends so (any case).
std::string ExportFileName(const std::string& chosen, int filterIndex);

// The delimiter of the dialog's choices: 0 Tab, 1 Comma, 2 Semicolon,
// 3 Space, 4 Other (the first character of `other`, a blank when empty).
char ExportDelimiter(int choice, const std::string& other);

}  // namespace j8
