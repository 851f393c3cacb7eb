/*
 * Gives the result list its texts, sort keys and key routing through free functions that keep no
 * state: what lasts is in the caller's TTabInfo, above all its SortSpec, which ApplyHeaderClick
 * changes in place with the help of AddSortKey. A clicked column position is first checked against
 * NumCols, then turned into a field id through tab.Columns. For the Delete key, GetAllDbItemKind
 * reads a kind from a type text and DeleteKeyAction maps it, or the tab id, to an action. The
 * remaining functions build copy and status texts and read or write small files.
 */
#include "ui/model/list_helpers.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/str_utils.h"
#include "index/database.h"
#include "services/settings_safe_ini.h"
#include "ui/header/column_strip.h"
#include "ui/model/search_loop.h"
#include "ui/model/tab_model.h"

namespace j8 {

std::string DefaultStatusText(const std::string& key) {
  if (key == kResultsFoundKey) return "results found";
  if (key == kOfKey) return " of ";
  return "";
}

std::string ResultCountStatusText(int64_t count, int64_t focusedPos,
                                  const std::function<std::string(const std::string& key)>& text) {
  const std::string total = InsertThousandSeparators(std::to_string(count));
  // A position at or past the end counts as no focus too: count 3 with focusedPos 3 gives "3
  // results found".
  if (focusedPos < 0 || focusedPos >= count) return total + " " + text(kResultsFoundKey);
  // No blanks are added here because the kOfKey text carries its own on both sides.
  return InsertThousandSeparators(std::to_string(focusedPos + 1)) + text(kOfKey) + total;
}

bool DefaultSortDescending(int32_t tabId, int32_t field) {
  if (field == 4 && (tabId == kTabEmail || tabId == kTabFiles || tabId == kTabAttachment)) return true;
  return field == 0 && tabId == kTabHistory;
}

void AddSortKey(TTabInfo& tab, int32_t field, const THeaderClick& click) {
  const bool backward = click.DirectionGiven ? click.Descending : DefaultSortDescending(tab.TabId, field);
  tab.SortSpec.AddField(field, backward);
}

THeaderClickResult ApplyHeaderClick(TTabInfo& tab, const THeaderClick& click) {
  // This check comes first, so a low click on a missing Email column is Ignored and the index
  // below stays in range.
  if (click.ColumnIndex < 0 || click.ColumnIndex >= tab.NumCols()) return THeaderClickResult::Ignored;
  if (tab.TabId == kTabEmail && click.Y > 12) return THeaderClickResult::FocusEdit;
  const int32_t f = tab.Columns[static_cast<size_t>(click.ColumnIndex)].FieldId;
  const int k = tab.SortSpec.IndexOfField(f);
  if (k < 0) {
    if (!click.Shift) tab.SortSpec.Clear();
    // The limit can stop only a Shift click, since a plain one has just emptied the keys. The
    // result is Sorted even when nothing was added.
    if (tab.SortSpec.GetCount() < kMaxSortKeys) AddSortKey(tab, f, click);
  } else if (!click.Shift && tab.SortSpec.GetCount() > 1) {
    // Clearing and adding again resets the direction instead of toggling it: keys 2-, 1-, 4-
    // become 1+ after a plain click on field 1.
    tab.SortSpec.Clear();
    AddSortKey(tab, f, click);
  } else if (k < kMaxSortKeys) {
    tab.SortSpec.GetItem(k)->ToggleBackward();
  }
  return THeaderClickResult::Sorted;
}

int GetItemKind(const std::string& t) {
  if (t.empty()) return -1;
  if (t.rfind("Email", 0) == 0) return kTabEmail;
  if (t.rfind("Contact", 0) == 0) return kTabContact;
  const size_t n = t.size();
  // Compares the 8 characters that start 9 from the end, so "PDF Attached1" matches. The length
  // test keeps n - 9 from wrapping around.
  if (n >= 9 && t.compare(n - 9, 8, "Attached") == 0) return kTabAttachment;
  return kTabFiles;
}

int GetAllDbItemKind(const std::string& t) {
  // The order decides for texts with several of the words: "Email Attached1" is an attachment
  // here, but mail in GetItemKind.
  if (t.find("Attached") != std::string::npos) return kTabAttachment;
  if (t.find("File") != std::string::npos) return kTabFiles;
  if (t.find("Email") != std::string::npos) return kTabEmail;
  if (t.find("Contact") != std::string::npos) return kTabContact;
  return 100;
}

TDeleteKeyAction DeleteKeyAction(const TTabInfo& tab, int allDbItemKind) {
  const int kind = tab.DbId == 100 ? allDbItemKind : tab.TabId;
  if (kind == kTabFiles) return TDeleteKeyAction::DeleteFiles;
  // The range relies on the ids from kTabContact to kTabOTasks being consecutive; a new id placed
  // between them would become deletable by the key.
  if (kind == kTabEmail || (kind >= kTabContact && kind <= kTabOTasks)) return TDeleteKeyAction::DeleteItems;
  return TDeleteKeyAction::None;
}

std::string GetItemColumnText(const TTabInfo& tab, int columnIndex, int32_t itemNum) {
  if (columnIndex < 0 || columnIndex >= tab.NumCols()) return "";
  TDatabase* db = DatabaseFromId(tab.DbId);
  if (!db || !db->IsLoadState(lsLoaded)) return "";
  const TColumnInfo& c = tab.Columns[static_cast<size_t>(columnIndex)];
  return FormatColumnValue(db->GetFieldString(c.FieldId, itemNum), c.Kind);
}

std::string CopyColumnsText(const TTabInfo& tab, const std::vector<int>& columns,
                            const std::vector<int32_t>& items,
                            const std::function<std::string(int32_t item, int column)>& cellText) {
  if (items.empty()) return "";
  std::string out;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) out += '\t';
    out += GetColumnName(columns[i], tab);
  }
  for (int32_t item : items) {
    // The break goes before each item's line, which is why none follows the last.
    out += "\r\n";
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i) out += '\t';
      out += cellText(item, columns[i]);
    }
  }
  return out;
}

std::vector<std::string> LoadRecentSearches(const std::string& file) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return out;
  TSafeIni ini(file);
  // Gaps do not end the loop: with 1=a, 2 empty and 3=c the result is "a", "c".
  for (int i = 1; i <= 25; ++i) {
    std::string v = ini.ReadString("Searches", std::to_string(i), "");
    if (v.size() > 500) v.resize(500);
    if (!v.empty()) out.push_back(std::move(v));
  }
  return out;
}

bool IsBinaryChar(unsigned char c) {
  // TAB and the bytes from 127 up count as binary, so they end a printable run.
  return !((c >= 32 && c <= 126) || c == '\r' || c == '\n');
}

bool SaveTextToFile(const std::string& text, const std::string& fileName) {
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  out << text << "\r\n";
  // Flushing first brings out write errors still held in the buffer; a failed open also ends up as
  // false here.
  return static_cast<bool>(out.flush());
}

void ExtractPrintableText(const std::string& source, const std::string& target, int64_t count) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(target, ec)) {
    const std::string aside = target + ".tmp";
    // Frees the aside name for the rename. The error codes are not looked at, as opening with
    // trunc empties a target that stayed.
    fs::remove(aside, ec);
    fs::rename(target, aside, ec);
    fs::remove(aside, ec);
  }
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  std::ifstream in(source, std::ios::binary);
  if (!out || !in || count <= 0) return;
  std::string data(static_cast<size_t>(count), '\0');
  in.read(data.data(), static_cast<std::streamsize>(count));
  // Cuts the buffer to the bytes really read, since count may be larger than the file.
  data.resize(static_cast<size_t>(in.gcount()));

  std::string text;
  // The room follows from count, not from the bytes read: count 6 leaves 2. Below 4 it is 0, where
  // the subtraction would wrap.
  const size_t room = count >= 4 ? static_cast<size_t>(count - 4) : 0;
  bool inBinary = false;
  std::string held;  // printable bytes after binary, until they make a run of 4
  auto put = [&](const std::string& s) {
    for (char c : s) {
      if (text.size() >= room) return false;
      text += c;
    }
    return true;
  };
  for (char ch : data) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (IsBinaryChar(c)) {
      inBinary = true;
      // Drops a run that ended before 4 bytes, such as "xyz" between two binary bytes.
      held.clear();
      continue;
    }
    if (!inBinary) {
      if (!put(std::string(1, ch))) break;
      continue;
    }
    held += ch;
    if (held.size() == 4) {
      // The line break needs earlier text, so binary bytes at the start give no empty first line.
      if (!put((text.empty() ? "" : "\r\n") + held)) break;
      held.clear();
      inBinary = false;
    }
  }
  out << text;
}

TStatusLink ParseStatusLink(const std::string& text) {
  TStatusLink out;
  const size_t dollar = text.rfind('$');
  // Asks for at least one link character: in "ends in $A=" the "$" is at 8 and the size is 11, so
  // all stays plain. Testing the length first also keeps dollar + 1 in range.
  if (dollar == std::string::npos || dollar + 3 >= text.size() ||
      !std::isalpha(static_cast<unsigned char>(text[dollar + 1]))) {
    out.Plain = text;
    return out;
  }
  out.Plain = text.substr(0, dollar);
  out.Kind = static_cast<char>(std::toupper(static_cast<unsigned char>(text[dollar + 1])));
  out.Link = text.substr(dollar + 3);
  return out;
}

int StatusLinkOptionsPage(char kind) {
  // Keeps the sub-item above the low 16 bits, so 'A' gives 0x10001 and 'C' 0x10003.
  constexpr int kSubItem = 0x10000;
  switch (kind) {
    case 'A':
    case 'B': return 1 + kSubItem;
    case 'C': return 3 + kSubItem;
    default: return -1;
  }
}

}  // namespace j8
