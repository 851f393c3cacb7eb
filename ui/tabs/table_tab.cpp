/*
 * Turns a tab-separated file into a tab's columns, database fields and [Tabs] settings, and turns
 * those settings back into columns and fields. On import the values are classified per column, the
 * classes pick the field types, the host gets the definition, and then the settings are written.
 * Removal reads the stored definitions back and writes them under renumbered prefixes, so the
 * saving and the reading code must agree on every key. The prefixes must stay dense, because a new
 * tab takes its prefix from the number of table tabs.
 */
#include "ui/tabs/table_tab.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "base/date_utils.h"
#include "base/log_sink.h"
#include "index/pim_databases_format.h"
#include "services/settings_safe_ini.h"

namespace j8 {

namespace {

constexpr const char* kTabsSection = "Tabs";

bool IsBlank(char c) { return c == ' '; }

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Writes `text` to `path` through a temporary file beside it and a rename, so
// that a failed write never leaves a half file.
bool WriteFileReplacing(const std::string& path, const std::string& text) {
  // It lies in the same directory, so the rename stays within one file system.
  const std::string tmp = path + ".tmp";
  {
    // The inner block ends the stream's life, so the file is closed before it is renamed.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      // Closed first, because some platforms refuse to remove a file that is still open.
      out.close();
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) std::filesystem::remove(tmp, ec);
  return !ec;
}

std::string ColumnStem(const std::string& prefix, int n) { return prefix + "Column" + std::to_string(n); }

}  // namespace

int NumberKind(std::string_view text) {
  if (text.empty()) return 4;
  // The scan stops at the last character even if that is a blank, so text[i] below is in range.
  // Three blanks leave i at 2, the trim from the end then empties the body, and the result is 4.
  size_t i = 0;
  while (i + 1 < text.size() && IsBlank(text[i])) ++i;
  const bool negative = text[i] == '-';
  if (negative) ++i;
  size_t end = text.size();
  while (end > i && IsBlank(text[end - 1])) --end;
  std::string_view body = text.substr(i, end - i);
  // A lone minus also leaves an empty body, but it is no blank value: it passes on to the digit
  // count and gives 0.
  if (!negative && (body.empty() || (body.size() == 1 && IsBlank(body[0])))) return 4;
  int digits = 0;
  int points = 0;
  for (char c : body) {
    if (c >= '0' && c <= '9')
      ++digits;
    else if (c == '.')
      ++points;
    else
      return 0;
  }
  // The sign is already gone, so "-007" is text just like "007", while "0" and "0.5" pass.
  if (body.size() >= 2 && body[0] == '0' && body[1] >= '0' && body[1] <= '9') return 0;
  if (digits == 0) return 0;
  if (points == 0) return 3;
  return points == 1 ? 2 : 1;
}

int DateKind(std::string_view text) {
  if (text.empty()) return 2;
  TDateTime value = 0;
  return ParseYMDDateTime(text, value) ? 1 : 0;
}

bool ReadTableFindings(const std::string& fileName, TTableFindings& findings) {
  // Cleared before the first return, so a failed read never leaves findings of an earlier file.
  findings = {};
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return false;
  std::string line;
  if (!std::getline(in, line)) return false;
  std::vector<std::string> fields;
  SplitTabLine(line, fields);
  // A blank first line splits into one empty field, not into none.
  if (fields.size() == 1 && fields[0].empty()) return false;
  if (fields.size() > static_cast<size_t>(kMaxTableColumns)) {
    BaseLog(fileName + " names " + std::to_string(fields.size()) + " columns, more than a table tab holds (" +
            std::to_string(kMaxTableColumns) + "); not imported");
    return false;
  }
  findings.Names = fields;
  const size_t n = fields.size();
  // Both classes start at their highest value and can only fall. A column without any value keeps
  // 4 and 2, which FieldTypeOf turns into a whole-number field.
  findings.NumericKind.assign(n, 4);
  findings.DateKind.assign(n, 2);
  findings.Bigs.assign(n, false);
  while (std::getline(in, line)) {
    SplitTabLine(line, fields);
    // Cells beyond the header are ignored, and a short row leaves the classes of its missing
    // columns alone.
    const size_t count = std::min(n, fields.size());
    for (size_t c = 0; c < count; ++c) {
      const std::string& v = fields[c];
      if (v.empty()) continue;
      // The weakest value decides: "12" and "3.5" give min(3, 2) = 2, and one "abc" brings the
      // column to 0 for good.
      findings.NumericKind[c] = std::min(findings.NumericKind[c], NumberKind(v));
      findings.DateKind[c] = std::min(findings.DateKind[c], DateKind(v));
      // The length is counted in bytes, and a value of exactly the limit is not big yet.
      if (v.size() > kTableBigValueLength) findings.Bigs[c] = true;
    }
  }
  return true;
}

namespace {

J8FieldDataType FieldTypeOf(int numeric, int date) {
  if (numeric == 4 && date == 2) return fdtInt64;
  // Number and date both still fit, as with classes 3 and 1, so neither is chosen and the values
  // are kept as text.
  if (numeric > 0 && date > 0) return fdtString;
  if (numeric > 0) {
    // The date class is 0 from here on, so only the number class counts.
    switch (numeric) {
      case 1: return fdtVernum;
      case 2: return fdtDouble;
      case 3:
      case 4: return fdtInt64;
      default: return fdtString;
    }
  }
  if (date == 1) return fdtDate;
  if (date == 2) return fdtInt64;
  return fdtString;
}

// The closing field is itself big and is not part of the cols field.
TTableField ColsField() { return {"cols", fdtOther, true, false}; }

}  // namespace

TTableDefinition DefineColumns(TTabInfo& tab, const TTableFindings& f) {
  TTableDefinition def;
  tab.Columns.assign(static_cast<size_t>(f.NumCols()), TColumnInfo{});
  for (int n = 0; n < f.NumCols(); ++n) {
    const auto i = static_cast<size_t>(n);
    TTableField field;
    field.Name = std::to_string(n);
    if (f.Bigs[i]) {
      field.DataType = fdtOther;
      field.IsBig = true;
      field.InCols = false;
    } else {
      // The classes matter for the type only when the column is not big; a single oversized value
      // overrides them.
      field.DataType = FieldTypeOf(f.NumericKind[i], f.DateKind[i]);
    }
    TColumnInfo& col = tab.Columns[i];
    col.Name = f.Names[i];
    col.Caption = col.Name;
    col.PreviewName = col.Name + ":";
    col.FieldId = n;
    // This follows the number class and not the field type: classes 3 and 1 give a string field
    // that is still right-aligned, and so is a column without values.
    col.RightAlign = f.NumericKind[i] > 0;
    col.Visible = true;
    // Only whole numbers and dates get a kind of their own; fdtDouble and fdtVernum columns are
    // shown as text.
    col.Kind = field.DataType == fdtInt64 ? kColSize : field.DataType == fdtDate ? kColDateTime : kColText;
    col.IsPath = false;
    col.Width = 100;
    def.Fields.push_back(field);
  }
  // It must come last, so that field n belongs to column n; its own index equals the column count.
  def.Fields.push_back(ColsField());
  tab.RowTextCount = f.NumCols();
  return def;
}

void SaveTabDefinition(TSafeIni& ini, const TTabInfo& tab, const TTableDefinition& def,
                       const std::string& prefix, const std::string& fileName) {
  ini.WriteString(kTabsSection, prefix + "File", fileName);
  ini.WriteString(kTabsSection, prefix + "Name", tab.Name);
  ini.WriteInteger(kTabsSection, prefix + "ID", tab.TabId);
  ini.WriteInteger(kTabsSection, prefix + "NumCols", tab.NumCols());
  for (int n = 0; n < tab.NumCols(); ++n) {
    const TColumnInfo& col = tab.Columns[static_cast<size_t>(n)];
    // A definition with fewer fields than the tab has columns is filled up with default fields:
    // string type, not big, in the cols field.
    const TTableField field = static_cast<size_t>(n) < def.Fields.size() ? def.Fields[static_cast<size_t>(n)]
                                                                         : TTableField{std::to_string(n)};
    const std::string c = ColumnStem(prefix, n);
    ini.WriteString(kTabsSection, c + "Name", col.Name);
    ini.WriteString(kTabsSection, c + "FieldName", field.Name);
    ini.WriteInteger(kTabsSection, c + "FieldDataType", field.DataType);
    ini.WriteBool(kTabsSection, c + "RightAlign", col.RightAlign);
    // The key names differ from the members: "Right" holds IsPath, "RightAlign" the alignment, and
    // "Search" below holds Visible. DefineFieldsFromSettings relies on the same mapping.
    ini.WriteBool(kTabsSection, c + "Right", col.IsPath);
    ini.WriteBool(kTabsSection, c + "Date", col.Kind == kColDateTime);
    ini.WriteBool(kTabsSection, c + "Comma", col.Kind == kColSize);
    ini.WriteBool(kTabsSection, c + "Search", col.Visible);
    ini.WriteBool(kTabsSection, c + "IsBig", field.IsBig);
    ini.WriteBool(kTabsSection, c + "InCols", field.InCols);
  }
}

TTableDefinition DefineFieldsFromSettings(TSafeIni& ini, TTabInfo& tab) {
  TTableDefinition def;
  // The caller must have sized tab.Columns already; with no columns the result holds just the cols
  // field.
  const int numCols = tab.NumCols();
  for (int n = 0; n < numCols; ++n) {
    const std::string c = ColumnStem(tab.IniPrefix, n);
    TColumnInfo& col = tab.Columns[static_cast<size_t>(n)];
    TTableField field;
    field.Name = ini.ReadString(kTabsSection, c + "FieldName", std::to_string(n));
    if (!AllDigits(field.Name)) field.Name = std::to_string(n);
    const int type = ini.ReadInteger(kTabsSection, c + "FieldDataType", fdtString);
    // A stored number outside the enumeration's range becomes a string field instead of being cast
    // to a value that does not exist.
    field.DataType = type >= fdtOther && type <= fdtInt32 ? static_cast<J8FieldDataType>(type) : fdtString;
    field.IsBig = ini.ReadBool(kTabsSection, c + "IsBig", false);
    field.InCols = ini.ReadBool(kTabsSection, c + "InCols", true);
    col.Name = ini.ReadString(kTabsSection, c + "Name", "");
    col.Caption = col.Name;
    col.PreviewName = col.Name + ":";
    col.FieldId = n;
    col.RightAlign = ini.ReadBool(kTabsSection, c + "RightAlign", false);
    col.IsPath = ini.ReadBool(kTabsSection, c + "Right", false);
    const bool isDate = ini.ReadBool(kTabsSection, c + "Date", false);
    // The default is the alignment, so RightAlign must be read before this: a right-aligned column
    // without a "Comma" key counts as a number column.
    const bool comma = ini.ReadBool(kTabsSection, c + "Comma", col.RightAlign);
    // The date flag wins when both are set.
    col.Kind = isDate ? kColDateTime : comma ? kColSize : kColText;
    col.Visible = ini.ReadBool(kTabsSection, c + "Search", false);
    col.Width = 100;
    def.Fields.push_back(field);
  }
  def.Fields.push_back(ColsField());
  return def;
}

bool ImportTableFile(TSafeIni& ini, TTabInfo& tab, const std::string& prefix, const std::string& fileName,
                     ITableTabHost* host) {
  TTableFindings findings;
  // This return comes before DefineColumns, which replaces the tab's columns.
  if (!ReadTableFindings(fileName, findings)) return false;
  const TTableDefinition def = DefineColumns(tab, findings);
  tab.DataFile = fileName;
  if (host) host->DefineDatabase(tab, def);
  SaveTabDefinition(ini, tab, def, prefix, fileName);
  ini.UpdateFile();
  return true;
}

std::string TableTabName(const std::string& fileName) {
  std::string name = std::filesystem::path(fileName).stem().string();
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which bytes above 127 can be.
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

int AddTableTab(TSafeIni& ini, TTabModel& model, const std::string& fileName, ITableTabHost* host) {
  TTabInfo tab;
  tab.Name = TableTabName(fileName);
  // The counter holds the last id given out. RemoveTableTab does not lower it, so the id of a
  // removed tab is not given out again.
  const int32_t id = ini.ReadInteger("General", "TabIDCount", kFirstTableTabId) + 1;
  const int numTabs = ini.ReadInteger(kTabsSection, "NumTabs", 0);
  tab.TabId = id;
  tab.DbId = id;
  // The count is a free prefix only while the used ones run from Tab0 without a gap, which the
  // renumbering in RemoveTableTab ensures.
  tab.IniPrefix = "Tab" + std::to_string(numTabs);
  tab.ToolbarName = "Generic Toolbar";
  // Read the file before anything is given out, so that a file that cannot
  // be read changes nothing.
  TTableFindings findings;
  if (!ReadTableFindings(fileName, findings)) return -1;
  ini.WriteInteger("General", "TabIDCount", id);
  ini.WriteInteger(kTabsSection, "NumTabs", numTabs + 1);
  if (!ImportTableFile(ini, tab, tab.IniPrefix, fileName, host)) return -1;
  model.Tabs().push_back(std::move(tab));
  return model.TabCount() - 1;
}

bool RemoveTableTab(TSafeIni& ini, TTabModel& model, int32_t tabId, ITableTabHost* host) {
  if (tabId < kFirstTableTabId) return false;
  auto& tabs = model.Tabs();
  int index = -1;
  for (int i = 0; i < model.TabCount(); ++i)
    if (tabs[static_cast<size_t>(i)].TabId == tabId) index = i;
  if (index < 0) return false;

  // Every other table tab's field definitions are read under their old
  // prefixes first. The renumbered definitions are then written over the old
  // keys and NumTabs last, so a crash part-way leaves a tab listed twice at
  // worst, never one lost; the keys of the freed last prefix go at the end.
  std::vector<std::pair<int, TTableDefinition>> keep;
  for (int i = 0; i < model.TabCount(); ++i) {
    const TTabInfo& t = tabs[static_cast<size_t>(i)];
    if (i == index || t.TabId < kFirstTableTabId) continue;
    // The settings are read into a scratch record, because DefineFieldsFromSettings overwrites
    // names, widths and visibility, which must stay as they are in the live tab.
    TTabInfo copy;
    copy.IniPrefix = t.IniPrefix;
    copy.Columns.resize(t.Columns.size());
    keep.emplace_back(i, DefineFieldsFromSettings(ini, copy));
  }
  int k = 0;
  // With Tab0, Tab1 and Tab2 and the middle one removed, k runs 0, 1 and the old Tab2 is written
  // as Tab1. Columns come from the live record and field types from the definition read above.
  for (auto& [i, def] : keep) {
    TTabInfo& t = tabs[static_cast<size_t>(i)];
    t.IniPrefix = "Tab" + std::to_string(k++);
    SaveTabDefinition(ini, t, def, t.IniPrefix, t.DataFile);
  }
  ini.WriteInteger(kTabsSection, "NumTabs", k);
  std::vector<std::string> keys;
  ini.ReadSection(kTabsSection, keys);
  for (const std::string& key : keys) {
    if (key.size() < 4 || key.compare(0, 3, "Tab") != 0 || key == "NumTabs") continue;
    size_t e = 3;
    while (e < key.size() && std::isdigit(static_cast<unsigned char>(key[e]))) ++e;
    // Only keys of the form "Tab", digits and a further name belong to a tab's definition; others
    // are left alone.
    if (e == 3 || e == key.size()) continue;
    // With k = 2, "Tab2Column0Name" gives 2 and is deleted, while "Tab1Name" gives 1 and stays.
    if (std::stoi(key.substr(3, e - 3)) >= k) ini.DeleteKey(kTabsSection, key);
  }
  // This section is named after the id and not the prefix, so the renumbering does not touch the
  // scan sections of the other tabs.
  ini.EraseSection("Tab" + std::to_string(tabId) + "Scan");
  if (host) host->EraseTableDatabase(tabs[static_cast<size_t>(index)].DbId);

  const int cur = model.CurTabIndex();
  int newCur = cur;
  if (cur == index) {
    // It stays -1 when no other tab is visible.
    newCur = -1;
    for (int i = 0; i < model.TabCount(); ++i) {
      if (i != index && !tabs[static_cast<size_t>(i)].Hidden) {
        newCur = i;
        break;
      }
    }
  }
  // The erase moves later records down by one: with index 12 removed, a current index of 13
  // becomes 12, and one of 5 stays.
  if (newCur > index) --newCur;
  // No tab is current during the erase, so the index never refers to a record that has moved.
  model.SetCurTabIndex(-1);
  tabs.erase(tabs.begin() + index);
  model.SetCurTabIndex(newCur);
  ini.UpdateFile();
  return true;
}

bool FillTableTemplate(const std::string& templateFile, const std::string& outputFile, int numCols,
                       const std::function<std::string(int field)>& fieldText) {
  std::ifstream in(templateFile, std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The upper-case copy serves the search alone. It is converted byte by byte and has the same
  // length, so its positions hold in `text`, from which the output is copied in its own case.
  std::string upper = text;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  static constexpr std::string_view kOpen = "<!--FIELD_";
  static constexpr std::string_view kClose = "_TEXT-->";
  while (true) {
    const size_t at = upper.find(kOpen, pos);
    if (at == std::string::npos) break;
    size_t d = at + kOpen.size();
    size_t e = d;
    while (e < upper.size() && std::isdigit(static_cast<unsigned char>(upper[e]))) ++e;
    // At most nine digits are accepted, so std::stoi cannot overflow an int.
    const bool closed = e > d && e - d <= 9 && upper.compare(e, kClose.size(), kClose) == 0;
    const int i = closed ? std::stoi(upper.substr(d, e - d)) : 0;
    if (closed && i >= 1 && i <= numCols) {
      out.append(text, pos, at - pos);
      // Template fields count from 1 and row fields from 0. The search goes on in the template, so
      // a placeholder inside a field's text is not expanded.
      out += HtmlEscapeText(fieldText(i - 1));
      pos = e + kClose.size();
    } else {
      // Anything else is copied up to and including the opening mark, and the search resumes right
      // after it. So the loop moves on each time and a later placeholder is still found.
      out.append(text, pos, d - pos);
      pos = d;
    }
  }
  out.append(text, pos, std::string::npos);
  return WriteFileReplacing(outputFile, out);
}

}  // namespace j8
