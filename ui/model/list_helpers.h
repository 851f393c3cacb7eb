#pragma once
// The main window's small services around the result list: the status-bar
// count texts, sorting by clicks on the column headers, the routing of the
// list's Delete key, the text of one cell, copying the visible columns of the
// selected rows as text, and two writers of text files.
//
// Thread: the user-interface thread (the file writers on any thread).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace j8 {

struct TTabInfo;
struct THeaderClick;  // ui/header/column_strip.h

// Language keys of the count texts: "ResultsFound" ("results found") and
// "OF" (" of ").
constexpr const char* kResultsFoundKey = "ResultsFound";
constexpr const char* kOfKey = "OF";

// Panel 0 of the status bar: "1,234 results found" when no row is focused
// (focusedPos < 0), else "5 of 1,234" for the 0-based position 4. `text`
// looks up a language key and gives its text (the English default when the
// language has none).
std::string ResultCountStatusText(int64_t count, int64_t focusedPos,
                                  const std::function<std::string(const std::string& key)>& text);
// The English texts of the keys above (the fallback of the look-up).
std::string DefaultStatusText(const std::string& key);

// A status text with a link: "plain" + "$" + kind letter + one character +
// "link" ("file not indexed: $A=too large" shows "file not indexed: " and
// the link "too large" of kind 'A'). Without such a "$" the whole text is
// plain and Kind is 0.
struct TStatusLink {
  std::string Plain, Link;
  char Kind = 0;
  bool operator==(const TStatusLink&) const = default;
};
TStatusLink ParseStatusLink(const std::string& text);
// The options page a link opens (page + 0x10000 x sub-item): 'A' and 'B'
// the file indexing page, 'C' page 3, each at sub-item 1; -1 for others.
int StatusLinkOptionsPage(char kind);
// The link's hint.
inline constexpr const char* kStatusLinkHint =
    "The selected file is not indexed for the reason shown here.\n\rClick to change your indexing settings.";

// The direction a column sorts in when first clicked: descending for the
// Date/Time field (4) on the Email, Files and Attachment tabs and for field 0
// on the History tab; ascending otherwise.
bool DefaultSortDescending(int32_t tabId, int32_t field);
// Appends the field to the tab's sort keys in the click's direction, or in
// the default one.
void AddSortKey(TTabInfo& tab, int32_t field, const THeaderClick& click);

enum class THeaderClickResult {
  Sorted,     // the keys may have changed: apply them and re-sort
  FocusEdit,  // the click was on the Email tab's filter edit area: focus it
  Ignored,    // the column does not exist
};
// The sort-key rule of a header click. On the Email tab a click below the
// caption (Y > 12) focuses the column's edit and keeps the keys. Otherwise,
// for the clicked column's field f: f not a key: without Shift the keys are
// cleared, then f is added while fewer than 3 keys remain. f a key without
// Shift among several keys: f becomes the only key in its default
// direction. Otherwise (Shift, or f the only key): f's direction toggles.
THeaderClickResult ApplyHeaderClick(TTabInfo& tab, const THeaderClick& click);

// The kind of an item of the combined database from its Type field: a text
// beginning with "Email" 2, "Contact" 6, one ending in "Attached" and one
// more character 3, any other non-empty text 0; -1 (unknown) for "".
int GetItemKind(const std::string& typeText);
// The tab kind the Delete key goes by: "Attached" (anywhere) 3, "File" 0,
// "Email" 2, "Contact" 6, anything else 100.
int GetAllDbItemKind(const std::string& typeText);

// What the list's Delete key does.
enum class TDeleteKeyAction { None, DeleteFiles, DeleteItems };
// On the tabs of the combined database the focused item's kind decides
// (GetAllDbItemKind), elsewhere the tab id: files are deleted as files,
// mail and PIM items (2, 6 .. 10) as items; attachments, Web, Favorite,
// History and table tabs are not deleted by the key.
TDeleteKeyAction DeleteKeyAction(const TTabInfo& tab, int allDbItemKind);

// The text of one cell: the item's field of that column, formatted by the
// column's kind; "" when the tab's database does not exist or is not loaded.
// Needs the engine's access lock.
std::string GetItemColumnText(const TTabInfo& tab, int columnIndex, int32_t itemNum);

// The copy text of the selected rows: a line of the column names of
// `columns` (indexes into the tab's Columns, in the strip's order), then one
// line per item of the cells (cellText(item, column)), values separated by
// TAB, lines by CR LF (none after the last). No items give "".
std::string CopyColumnsText(const TTabInfo& tab, const std::vector<int>& columns,
                            const std::vector<int32_t>& items,
                            const std::function<std::string(int32_t item, int column)>& cellText);

// The recent searches of "Searches.ini" (section [Searches], keys "1" to
// "25"): the non-empty values in key order, each cut to 500 characters.
std::vector<std::string> LoadRecentSearches(const std::string& file);

// False for bytes 32 to 126, CR and LF.
bool IsBinaryChar(unsigned char c);
// Writes text + CR LF as the file's content, replacing the file. False when
// it cannot be written.
bool SaveTextToFile(const std::string& text, const std::string& fileName);
// Writes the readable text of the first `count` bytes of `source` to
// `target`: each stretch of binary bytes becomes one CR LF before the next
// printable run, and printable runs of fewer than 4 bytes after binary count
// as binary. Output stops when fewer than 4 bytes of `count` remain for it.
// An existing target is moved aside and removed first; when either file
// cannot be opened nothing more happens (a created target stays empty).
void ExtractPrintableText(const std::string& source, const std::string& target, int64_t count);

}  // namespace j8
