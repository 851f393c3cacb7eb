#pragma once
// Table tabs: tabs that show the rows of a tab-separated ".table" file (or of
// the data server its ".ini" names) as an item database of their own.
//
// This file holds the parts that need no window: reading a data file's
// header and guessing each column's type from its values, the column and
// field definition made from those findings, writing and reading that
// definition in section [Tabs], the settings side of adding and removing a
// table tab (ids, key prefixes, renumbering), and filling one row into the
// tab's HTML preview template.
//
// Thread: the user-interface thread (the settings store belongs to it).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/j8lib.h"
#include "index/row_databases.h"
#include "ui/model/tab_model.h"

namespace j8 {

class TSafeIni;

// A value longer than this many characters makes its column a big field.
constexpr size_t kTableBigValueLength = 65536;

// Number class of one value: 4 empty or blanks only, 3 whole number, 2 number
// with one decimal point, 1 digits with two or more points, 0 text. A leading
// zero followed by a digit ("007") is text.
int NumberKind(std::string_view text);
// Date class of one value: 2 empty, 1 a year-month-day date, 0 other.
int DateKind(std::string_view text);

// What the import found per column: each the minimum over the column's
// values (empty values do not lower it).
struct TTableFindings {
  std::vector<std::string> Names;
  std::vector<int> NumericKind;  // starts at 4
  std::vector<int> DateKind;     // starts at 2
  std::vector<bool> Bigs;        // some value longer than kTableBigValueLength
  int NumCols() const { return static_cast<int>(Names.size()); }
};

// Reads the data file: line 1 names the columns, every later line is a row.
// False (and `findings` empty) when the file cannot be opened or its first
// line is empty.
bool ReadTableFindings(const std::string& fileName, TTableFindings& findings);

// One field of a table tab's database (its field info).
struct TTableField {
  std::string Name;
  J8FieldDataType DataType = fdtString;
  bool IsBig = false;
  bool InCols = true;
};

// The database side of a table tab: one field per column plus the final
// "cols" field.
struct TTableDefinition {
  std::vector<TTableField> Fields;
};

// Makes the tab's columns and fields from the import's findings: field n is
// named n; its type follows the number and date classes; a big column is
// fdtOther, big and not in the cols field. The columns are 100 wide, shown
// with their filter edit, right-aligned for numbers.
TTableDefinition DefineColumns(TTabInfo& tab, const TTableFindings& findings);

// Writes the tab's definition under `prefix` in section [Tabs]:
// prefix + "File"/"Name"/"ID"/"NumCols" and per column prefix + "Column" + n
// + "Name"/"FieldName"/"FieldDataType"/"RightAlign"/"Right"/"Date"/"Comma"/
// "Search"/"IsBig"/"InCols".
void SaveTabDefinition(TSafeIni& ini, const TTabInfo& tab, const TTableDefinition& def,
                       const std::string& prefix, const std::string& fileName);

// Reads the tab's columns and fields back from [Tabs] (tab.IniPrefix, and
// tab.Columns' size as the column count). A field name that is empty or not
// all digits becomes the column number.
TTableDefinition DefineFieldsFromSettings(TSafeIni& ini, TTabInfo& tab);

// What a table tab's addition and removal need besides the settings: the
// database of the tab and the scanner thread's erase of it. The program's
// implementation applies a definition to the tab's database (creating it
// when missing) and queues the erase; tests record the calls.
class ITableTabHost {
 public:
  virtual ~ITableTabHost() = default;
  virtual void DefineDatabase(const TTabInfo& tab, const TTableDefinition& def) = 0;
  virtual void EraseTableDatabase(int32_t dbId) = 0;
};

// Imports the data file into the tab: reads its findings, defines the
// columns, hands the definition to `host`, writes it under `prefix` and saves
// the settings file. False, and the tab unchanged, when the file cannot be
// read.
bool ImportTableFile(TSafeIni& ini, TTabInfo& tab, const std::string& prefix,
                     const std::string& fileName, ITableTabHost* host);

// The tab name a data file gives: its base name with the first character in
// upper case ("/d/orders.table" -> "Orders").
std::string TableTabName(const std::string& fileName);

// Adds a table tab for the data file at the end of the window's tabs: id
// [General] TabIDCount + 1 (default 1000), prefix "Tab" + [Tabs] NumTabs
// (default 0), NumTabs one more, the file imported and the settings saved.
// The index of the new tab, or -1 when the file cannot be read (nothing is
// changed then).
int AddTableTab(TSafeIni& ini, TTabModel& model, const std::string& fileName, ITableTabHost* host);

// Removes the table tab with that id: [Tabs] is written again for the other
// table tabs with the prefixes "Tab0", "Tab1", ... in array order, NumTabs
// one less, the tab's database erased through `host`, its scan section
// "Tab" + id + "Scan" erased, the record removed (the current tab stays the
// same tab; when it was the removed one, the first other visible tab becomes
// current) and the settings saved. False when no table tab has that id.
bool RemoveTableTab(TSafeIni& ini, TTabModel& model, int32_t tabId, ITableTabHost* host);

// Fills one row into a preview template: every "<!--FIELD_<i>_TEXT-->" (any
// case, i from 1 to the column count) becomes field i - 1's text, HTML-escaped
// (rows may come from a data server). Placeholders beyond the column count
// stay. False when the template cannot be read or the output not written.
bool FillTableTemplate(const std::string& templateFile, const std::string& outputFile, int numCols,
                       const std::function<std::string(int field)>& fieldText);

}  // namespace j8
