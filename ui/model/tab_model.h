#pragma once
// The tabs of one main window and the columns each tab shows.
//
// A window (interface 0 the desktop window, 1 the window embedded in the mail
// client) owns one `TTabModel`: an array of tab records (`TTabInfo`) and the
// index of its current tab. A tab record says which item database the tab
// searches, which columns it shows (`TColumnInfo`, in master order), how the
// tab's results are sorted and what the window last searched on it. The
// model holds no widgets: the tab strip, the column strips and the preview
// header resolve a tab by its index or `TabId` and a column by its index in
// `Columns`, and keep their widgets themselves.
//
// Thread: the user-interface thread only (the tab arrays and the settings
// store belong to it). Databases the model creates are shared with the
// scanner thread through the engine.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/sort_spec.h"
#include "index/user_search.h"

namespace j8 {

// Tab ids of the built-in tabs; table tabs have ids from kFirstTableTabId.
constexpr int32_t kTabFiles = 0;
constexpr int32_t kTabWeb = 1;
constexpr int32_t kTabEmail = 2;
constexpr int32_t kTabAttachment = 3;
constexpr int32_t kTabFavorite = 4;
constexpr int32_t kTabHistory = 5;
constexpr int32_t kTabContact = 6;
constexpr int32_t kTabCalendar = 7;
constexpr int32_t kTabNotes = 8;
constexpr int32_t kTabJournal = 9;
constexpr int32_t kTabOTasks = 10;
constexpr int32_t kFirstTableTabId = 1000;
// Limits on the counts the settings give: table tabs, and columns of one
// (the engine holds 65535 fields, one of them the row's column list).
constexpr int kMaxTableTabs = 1000;
constexpr int kMaxTableColumns = 65534;
constexpr int kBuiltInTabCount = 11;
// Number of columns of the combined database's master list.
constexpr int kMasterColumnCount = 55;

// Display formats of a column (`TColumnInfo::Kind`), see FormatColumnValue.
enum TColumnKind : uint8_t {
  kColText = 0,
  kColSize = 1,
  kColDateTime = 2,
  kColFileFlags = 3,
  kColDate = 4,
  kColDuration = 5,
  kColPercent = 6,
  kColWork = 7,
  kColLongText = 8,
};

// One column of a tab.
struct TColumnInfo {
  // Built-in English caption. Look-ups by name (FindColumnByName) use it; a
  // translation replaces only `Caption`.
  std::string Name;
  // The database field shown (-1: the Web tab's single column).
  int32_t FieldId = 0;
  // Default width in pixels.
  int32_t Width = 0;
  // The value is drawn right-aligned.
  bool RightAlign = false;
  // TColumnKind; other values show the text unchanged.
  uint8_t Kind = kColText;
  // The value is a file or folder path: never shortened with "...", drawn
  // right-aligned when too wide so that its end shows.
  bool IsPath = false;
  // The column's filter edit is shown (every built-in column starts with it).
  bool Visible = true;
  // The caption drawn in the column's header: `Name`, or its translation.
  std::string Caption;
  // Texts of the column's name and value labels in the preview header:
  // `Name` + ":" and "" until a translation or the preview sets them.
  std::string PreviewName;
  std::string PreviewValue;
};

// One tab of a window.
struct TTabInfo {
  // Tab name; also the database name of a table tab and the name of its
  // saved-search file.
  std::string Name;
  // kTabFiles .. kTabOTasks, or kFirstTableTabId and above.
  int32_t TabId = 0;
  // Id of the item database searched (DatabaseFromId); -1 for the Web tab.
  int32_t DbId = -1;
  // "Tab" + n for the n-th table tab (its key prefix in section [Tabs]);
  // empty for built-in tabs.
  std::string IniPrefix;
  // The tab's columns in master order.
  std::vector<TColumnInfo> Columns;
  // Horizontal scroll of the column strip, in step with the list's: the
  // accumulated offset, never positive (-30 means the strip is scrolled 30
  // pixels to the left).
  int32_t HeaderScroll = 0;
  // The tab's sort keys; InitTabInfo sets one key, column 0's field,
  // ascending.
  TSortSpec SortSpec;
  // Id the header's tab strip gave the tab's button when it was added; -1
  // until then.
  int32_t TabButtonIndex = -1;
  // Field whose text is a web address the preview shows for the selected
  // item; 0 = none (History: 1).
  int32_t PreviewUrlField = 0;
  // 1 + the field whose web address the tab's browser pool loads per result;
  // 0 = no pool (Favorite: 1).
  int32_t PoolUrlField = 0;
  // Set when the tab is shown for the first time.
  bool Activated = false;
  // Width in pixels of the tab's logo area in the header (-1: none).
  int32_t LogoWidth = 0;
  // A table tab whose rows come from a data server.
  bool IsRemote = false;
  // A table tab's key column (its data file's ".ini", default 0).
  int32_t UniqueField = 0;
  // Where a table tab's rows are read from: the data file (Tab<k>File), the
  // data server's location and port ("**" when none), and the number of
  // texts in one row (NumCols, one more on Favorite and History for their
  // databases' extra field). The row reader itself is built by the table-tab
  // code from these.
  std::string DataFile;
  std::string DataLocation = "**";
  std::string DataPort = "**";
  int32_t RowTextCount = 0;
  // The search text last used on this tab, restored when it is shown again.
  std::string SearchText;
  // The user has hidden the tab.
  bool Hidden = false;
  // Name of the tab's toolbar; table tabs share "Generic Toolbar".
  std::string ToolbarName;

  int NumCols() const { return static_cast<int>(Columns.size()); }
};

// The settings the tab set-up reads (section [Tabs], no administrator
// override).
class ITabSettings {
 public:
  virtual ~ITabSettings() = default;
  virtual std::string ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) = 0;
  virtual int ReadInteger(const std::string& section, const std::string& key, int def) = 0;
};

// Creates the item databases of the tabs and tells them their column names.
// The program's implementation creates each database once (a second window
// refers to the first one's); tests record the calls.
class ITabDatabases {
 public:
  virtual ~ITabDatabases() = default;
  // A built-in tab's database: the combined database (100, "All", "all"),
  // Favorite (4), History (5), Calendar (7), Notes (8), Journal (9), OTasks
  // (10), each with its name and file-name prefix.
  virtual void CreateBuiltIn(int32_t dbId, const std::string& name, const std::string& prefix) = 0;
  // A table tab's database, made from its record; it reads its own column
  // definitions and gives the tab its columns.
  virtual void CreateTable(TTabInfo& tab) = 0;
  // TDatabase::SetupColumn(name, fieldId) of the database dbId; nothing when
  // that database does not exist.
  virtual void SetupColumn(int32_t dbId, const std::string& name, int32_t fieldId) = 0;
};

class TTabModel {
 public:
  explicit TTabModel(int interfaceIndex = 0) : interface_(interfaceIndex) {}
  TTabModel(const TTabModel&) = delete;
  TTabModel& operator=(const TTabModel&) = delete;

  // The whole set-up, run once before the window's first search: the eleven
  // built-in tabs (creating their databases and registering their columns),
  // then NumTabs table tabs from [Tabs] (index 11 + n: Name "Tab<n>Name",
  // default "Error"; TabId = DbId "Tab<n>ID", default 1000; IniPrefix
  // "Tab<n>"; "Tab<n>NumCols" empty columns, default 0; its database made by
  // `dbs`), then InitTabInfo on every tab. The current tab becomes the first
  // (Email). `dbs` may be null (no databases are created).
  void LoadTabs(ITabSettings& settings, ITabDatabases* dbs);
  // Appends the eleven built-in tabs in array order Email, Files, Web,
  // Attachment, Favorite, History, Contact, Calendar, Notes, Journal, OTasks.
  void CreateBuiltInTabs(ITabDatabases* dbs);
  // Resets the tab's per-run state (HeaderScroll, Activated, SearchText,
  // IsRemote, Hidden) and sets its sort to column 0's field ascending. In
  // window 0 it also fills the row-reader fields: a table tab's DataFile is
  // "Tab<k>File" (k = tabIndex - firstCustomIndex) and its LogoWidth -1;
  // when DataFile + ".ini" exists, [INet] UniqueField (0), DBLocation and
  // DBPort ("**") and [General] LogoWidth (60) are read from it and IsRemote
  // is set when the location is not "**".
  void InitTabInfo(TTabInfo& tab, ITabSettings& settings, int firstCustomIndex, int tabIndex);
  // Frees every tab; the current tab becomes none.
  void FreeTabs();

  // Resizes the array. The current tab stays on the same index while that is
  // below the new count, else it becomes none.
  void SetTabCount(int count);
  int TabCount() const { return static_cast<int>(tabs_.size()); }
  TTabInfo& Tab(int index) { return tabs_.at(static_cast<size_t>(index)); }
  const TTabInfo& Tab(int index) const { return tabs_.at(static_cast<size_t>(index)); }
  std::vector<TTabInfo>& Tabs() { return tabs_; }
  const std::vector<TTabInfo>& Tabs() const { return tabs_; }

  // The current tab, or null before one is chosen.
  TTabInfo* CurTab() { return cur_ < 0 ? nullptr : &tabs_[static_cast<size_t>(cur_)]; }
  const TTabInfo* CurTab() const { return cur_ < 0 ? nullptr : &tabs_[static_cast<size_t>(cur_)]; }
  int CurTabIndex() const { return cur_; }
  // Makes tab `index` current (-1: none). Throws ERangeError outside the array.
  void SetCurTabIndex(int index);
  int IndexOfTab(const TTabInfo* tab) const;

  // The tab with that id, null when none; of several, the last one.
  TTabInfo* GetTabInfo(int32_t tabId);
  // The first tab with that id; none throws Exception "FindTabInfo: Invalid
  // tabid specified: " + id.
  TTabInfo& FindTabInfo(int32_t tabId);
  // ToolbarName of the last tab with that id; "" when none.
  std::string GetTabToolbar(int32_t tabId) const;
  // Id of the first tab whose Name is exactly `name`; -1 when none.
  int32_t FindTabIdByName(const std::string& name) const;
  // The plural name shown in the tab manager: index 3 "Attachments", 4
  // "Favorites", 6 "Contacts", 10 "Tasks", else the tab's Name.
  std::string GetTabListName(int tabIndex) const;
  // Array indexes in the order the header's tab strip adds the buttons: the
  // built-in tabs 2, 0, 3, 1, 4, 5, ..., 10, then the table tabs in order.
  std::vector<int> TabButtonOrder() const;

  // Translates the built-in tabs' column captions: for each column the key
  // ColumnCaptionKey(DbId, FieldId) is looked up with `lookup` ("" when the
  // language has no text); a text not blank after trimming becomes the
  // column's Caption and, on tabs other than Email and Contact, its
  // PreviewName (text + ":") with PreviewValue emptied. Blank leaves both.
  void TranslateColumnCaptions(const std::function<std::string(const std::string& key)>& lookup);

  int WindowInterface() const { return interface_; }

 private:
  int interface_;
  std::vector<TTabInfo> tabs_;
  int cur_ = -1;
};

// Column look-ups on one tab.
int32_t GetColumnFieldId(int columnIndex, const TTabInfo& tab);      // throws ERangeError outside
int FindColumnByFieldId(int32_t fieldId, const TTabInfo& tab);       // first, -1 when none
int FindColumnByName(const TTabInfo& tab, const std::string& name);  // exact, -1 when none
std::string GetColumnName(int columnIndex, const TTabInfo& tab);     // "" outside the range

// A stored field text as a column of `kind` shows it (TColumnKind): sizes
// with "," every three digits, date numbers as "yyyy-mm-dd h:nn AM/PM" or
// "yyyy-mm-dd" ("" for 0 or a text that is no date), file flags as words,
// durations and work in minutes as words, fractions as percent, long text
// with CR LF, CR and TAB each made one blank. Empty gives empty; other kinds
// and texts a kind cannot read are shown unchanged.
std::string FormatColumnValue(const std::string& text, int kind);

// The kinds of item a tab lists, as terms its searches must also match:
// the combined database holds the Email, Attachment, Contact and Files
// tabs' items together (Type "Email", "File (..., Attached)", "Contact",
// "File (...)"; Source "<client> Email", "<client> Contacts", "Files").
// Other tabs have a database of their own: no terms.
std::vector<TFieldTerm> TabKindRestriction(int32_t tabId);

// The language key of a column caption: "COL_IDS_" + dbId + "_00" + field
// for fields below 10, "_0" + field from 10 ("COL_IDS_100_002",
// "COL_IDS_100_010").
std::string ColumnCaptionKey(int32_t dbId, int32_t fieldId);

// The middle part of a per-scanner settings key: the name of database dbId
// ("" when it does not exist) followed by the scanner's ("AllOutlook");
// scanner indexes 1..11 ("Outlook", "OE", "Eudora", "Mozilla", "Lotus",
// "ContactsOutlook", ..., "Files"). Another index gives the database name
// alone.
std::string GetScannerSettingsName(int32_t dbId, int scannerIndex);

}  // namespace j8
