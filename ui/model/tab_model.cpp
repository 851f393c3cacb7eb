/*
 * Builds and holds the list of tabs for one window, and answers look-ups on tabs and their
 * columns. Constant tables describe the built-in tabs; LoadTabs turns them into records in
 * `tabs_`, appends the table tabs named in the settings, and then runs InitTabInfo over the whole
 * array, because the sort key and row size depend on the finished columns. Databases are reached
 * through ITabDatabases during set-up, and a database has to be created before its columns are
 * registered. Array position and TabId are separate numbers here, and both are used to pick tabs.
 * The free functions at the end work from their arguments: they find columns, format stored text,
 * and build search terms and key names.
 */
#include "ui/model/tab_model.h"

#include <filesystem>

#include "base/bounded_count.h"
#include "base/date_utils.h"
#include "base/exception.h"
#include "base/str_utils.h"
#include "index/all_db.h"
#include "index/database.h"
#include "index/pim_databases_format.h"
#include "scan/file_record.h"
#include "services/settings_safe_ini.h"

namespace j8 {

namespace {

// One row of the constant column tables, which MakeColumn turns into a TColumnInfo. `kind` holds
// the number of a TColumnKind, so 2 is a date with time and 8 is long text. Row order is the
// column order of the tab, while `field` is the database field, and the two often differ: "Type"
// is the third master column but field 1. The first row matters most, since its field becomes the
// tab's initial sort key.
struct ColumnDef {
  const char* name;
  int32_t field;
  uint8_t kind;
  bool right;
  bool path;
  int32_t width;
};

constexpr bool R = true;  // right-aligned
constexpr bool P = true;  // path

// The combined database's columns (tabs Email, Files, Attachment, Contact).
constexpr ColumnDef kMasterColumns[kMasterColumnCount] = {
    {"Source", 0, 0, false, false, 75},
    {"Name", 2, 0, false, false, 160},
    {"Type", 1, 0, false, false, 120},
    {"Date/Time", 4, 2, false, false, 110},
    {"Size", 5, 1, R, false, 60},
    {"Path", 3, 0, false, P, 330},
    {"Flags", 11, 3, false, false, 60},
    {"Client", 8, 0, false, false, 60},
    {"From", 15, 0, false, false, 110},
    {"Subject", 14, 0, false, false, 200},
    {"Attachments", 19, 0, false, false, 130},
    {"To", 16, 0, false, false, 150},
    {"Folder Name", 9, 0, false, false, 75},
    {"CC", 17, 0, false, false, 145},
    {"BCC", 18, 0, false, false, 145},
    {"Folder Path", 10, 0, false, P, 150},
    {"Profile/PST", 20, 0, false, false, 150},
    {"Importance", 21, 0, false, false, 100},
    {"Status", 22, 0, false, false, 100},
    {"Flag Text", 12, 0, false, false, 75},
    {"Completed", 13, 2, false, false, 70},
    {"Contacts", 23, 0, false, false, 120},
    {"Categories", 24, 0, false, false, 120},
    {"Sensitivity", 25, 0, false, false, 120},
    {"Expiration", 26, 2, false, false, 55},
    {"Reminder", 27, 2, false, false, 55},
    {"Read Receipt Requested", 28, 0, false, false, 130},
    {"Delivery Receipt Requested", 29, 0, false, false, 140},
    {"Reply To", 30, 0, false, false, 75},
    {"File As", 31, 0, false, false, 120},
    {"Company", 48, 8, false, false, 180},
    {"Job Title", 49, 8, false, false, 130},
    {"Work Phone", 37, 0, false, false, 100},
    {"Work FAX", 41, 0, false, false, 100},
    {"Mobile Phone", 39, 0, false, false, 100},
    {"Home Phone", 38, 0, false, false, 100},
    {"Pager", 40, 0, false, false, 120},
    {"Email Address", 32, 0, false, false, 110},
    {"Webpage", 35, 0, false, false, 120},
    {"Birthday", 42, 4, false, false, 120},
    {"Anniversary", 43, 4, false, false, 110},
    {"Business Address", 44, 8, false, false, 110},
    {"Home Address", 45, 8, false, false, 100},
    {"Other Address", 46, 8, false, false, 100},
    {"Personal Webpage", 36, 0, false, false, 60},
    {"IM Address", 47, 0, false, false, 100},
    {"Department", 50, 8, false, false, 100},
    {"Office", 51, 8, false, false, 65},
    {"Profession", 52, 8, false, false, 70},
    {"Manager", 53, 8, false, false, 70},
    {"Assistant", 54, 8, false, false, 80},
    {"Nickname", 55, 0, false, false, 120},
    {"Spouse", 56, 0, false, false, 120},
    {"2nd Email Address", 33, 0, false, false, 100},
    {"3rd Email Address", 34, 0, false, false, 100},
};

// Field -1 stands for no database field. The tab using this table has database id -1, so
// RegisterTabColumns skips it and the -1 is not registered anywhere.
constexpr ColumnDef kWebColumns[] = {{"Results", -1, 0, false, false, 100}};

// URL is field 0 here but field 1 in the history table, which is why CreateBuiltInTabs sets a
// different URL member for each of the two tabs.
constexpr ColumnDef kFavoriteColumns[] = {{"URL", 0, 0, false, false, 100},
                                          {"Last Refresh", 1, 2, false, false, 100},
                                          {"Title", 2, 0, false, false, 100}};

// With Date/Time in the first row, the History tab starts out sorted by time.
constexpr ColumnDef kHistoryColumns[] = {{"Date/Time", 0, 2, false, false, 100},
                                         {"URL", 1, 0, false, false, 100},
                                         {"Title", 2, 0, false, false, 100},
                                         {"Size", 3, 1, false, false, 100},
                                         {"Search Term", 4, 0, false, false, 100}};

// Folder Name (14) is placed ahead of Folder Path (13), so a field number can't be used as a
// column index. FindColumnByFieldId does the conversion.
constexpr ColumnDef kCalendarColumns[] = {{"Subject", 0, 0, false, false, 180},
                                          {"Location", 1, 0, false, false, 70},
                                          {"Label", 2, 0, false, false, 70},
                                          {"Start Time", 3, 2, false, false, 120},
                                          {"End Time", 4, 2, false, false, 120},
                                          {"Notes", 5, 8, false, false, 100},
                                          {"Attendees", 6, 0, false, false, 180},
                                          {"Contacts", 7, 0, false, false, 100},
                                          {"Categories", 8, 0, false, false, 100},
                                          {"Show Time As", 9, 0, false, false, 80},
                                          {"Reminder", 10, 2, false, false, 70},
                                          {"Attachments", 11, 0, false, false, 100},
                                          {"Recurring", 12, 0, false, false, 70},
                                          {"Folder Name", 14, 0, false, false, 100},
                                          {"Folder Path", 13, 0, false, P, 100},
                                          {"Profile/PST", 15, 0, false, false, 100},
                                          {"Client", 16, 0, false, false, 80},
                                          {"Importance", 17, 0, false, false, 70},
                                          {"Sensitivity", 18, 0, false, false, 70},
                                          {"Online Meeting", 19, 0, false, false, 100},
                                          {"Directory Server", 20, 0, false, false, 100},
                                          {"Organizer", 21, 0, false, false, 100},
                                          {"Office Document", 22, 0, false, P, 100},
                                          {"Event Address", 23, 0, false, false, 100}};

// The field numbers must match the layout of the notes database, because they are passed to
// SetupColumn and used to look up captions. Moving a row changes only the column order; changing
// its number shows another field.
constexpr ColumnDef kNotesColumns[] = {
    {"Subject", 0, 0, false, false, 180},     {"Created", 1, 2, false, false, 120},
    {"Notes", 2, 8, false, false, 120},       {"Color", 3, 0, false, false, 60},
    {"Categories", 4, 0, false, false, 100},  {"Contacts", 5, 0, false, false, 100},
    {"Folder Name", 7, 0, false, false, 100}, {"Folder Path", 6, 0, false, P, 100},
    {"Profile/PST", 8, 0, false, false, 100}, {"Client", 9, 0, false, false, 80}};

constexpr ColumnDef kJournalColumns[] = {
    {"Subject", 0, 0, false, false, 180},     {"Entry Type", 1, 0, false, false, 100},
    {"Company", 2, 0, false, false, 100},     {"Start Time", 3, 2, false, false, 120},
    {"Duration", 4, 5, false, false, 120},    {"Notes", 5, 8, false, false, 100},
    {"Contacts", 6, 0, false, false, 100},    {"Categories", 7, 0, false, false, 100},
    {"Attachments", 8, 0, false, false, 100}, {"Folder Name", 10, 0, false, false, 100},
    {"Folder Path", 9, 0, false, P, 100},     {"Profile/PST", 11, 0, false, false, 100},
    {"Client", 12, 0, false, false, 80},      {"Importance", 13, 0, false, false, 70},
    {"Sensitivity", 14, 0, false, false, 70}};

// Date columns use kind 4 (date only), apart from Reminder, which uses kind 2 and so keeps its
// time of day. The percent and work columns use 6 and 7, whose stored text goes through its own
// formatter in FormatColumnValue.
constexpr ColumnDef kOTasksColumns[] = {
    {"Subject", 0, 0, false, false, 180},        {"Status", 1, 0, false, false, 70},
    {"Importance", 2, 0, false, false, 70},      {"Owner", 3, 0, false, false, 80},
    {"Due Date", 4, 4, false, false, 120},       {"Start Date", 5, 4, false, false, 120},
    {"Date Completed", 6, 4, false, false, 120}, {"% Complete", 7, 6, false, false, 80},
    {"Total Work", 8, 7, false, false, 80},      {"Actual Work", 9, 7, false, false, 80},
    {"Mileage", 10, 0, false, false, 80},        {"Billing Info", 11, 0, false, false, 80},
    {"Company", 12, 0, false, false, 100},       {"Notes", 13, 8, false, false, 100},
    {"Contacts", 15, 0, false, false, 100},      {"Categories", 16, 0, false, false, 100},
    {"Reminder", 14, 2, false, false, 100},      {"Attachments", 17, 0, false, false, 100},
    {"Recurring", 18, 0, false, false, 100},     {"Group", 19, 0, false, false, 70},
    {"Folder Name", 21, 0, false, false, 100},   {"Folder Path", 20, 0, false, P, 100},
    {"Profile/PST", 22, 0, false, false, 100},   {"Client", 23, 0, false, false, 80},
    {"Sensitivity", 24, 0, false, false, 70}};

// One row per built-in tab. `dbId` is the database searched and `createDb` the one to create, kept
// apart because several tabs share the combined database and it should be requested once, by the
// Email row.
struct BuiltInTab {
  int32_t tabId;
  const char* name;
  int32_t dbId;
  const ColumnDef* columns;
  int numCols;
  int32_t logoWidth;
  // The database this tab's set-up creates (0: none), with name and prefix.
  int32_t createDb;
  const char* dbName;
  const char* dbPrefix;
};

// Takes the array by reference so that N can be deduced. The size has to be captured in the table
// row, since BuiltInTab stores the columns as a plain pointer that no longer carries a length.
template <size_t N>
constexpr int Count(const ColumnDef (&)[N]) {
  return static_cast<int>(N);
}

// The order of these rows is relied on elsewhere. Email comes first because it creates the
// combined database, which must exist before the Files, Attachment and Contact rows register
// columns on it. GetTabListName and TabButtonOrder use fixed positions in this array, and these
// aren't tab ids: Email is at index 0 but has id 2.
const BuiltInTab kBuiltInTabs[kBuiltInTabCount] = {
    {kTabEmail, "Email", ALL_DB, kMasterColumns, kMasterColumnCount, 60, ALL_DB, "All", "all"},
    {kTabFiles, "Files", ALL_DB, kMasterColumns, kMasterColumnCount, 60, 0, nullptr, nullptr},
    {kTabWeb, "Web", -1, kWebColumns, Count(kWebColumns), 50, 0, nullptr, nullptr},
    {kTabAttachment, "Attachment", ALL_DB, kMasterColumns, kMasterColumnCount, 102, 0, nullptr, nullptr},
    {kTabFavorite, "Favorite", 4, kFavoriteColumns, Count(kFavoriteColumns), 82, 4, "Favorite", "favorite"},
    {kTabHistory, "History", 5, kHistoryColumns, Count(kHistoryColumns), 70, 5, "History", "history"},
    {kTabContact, "Contact", ALL_DB, kMasterColumns, kMasterColumnCount, 70, 0, nullptr, nullptr},
    {kTabCalendar, "Calendar", 7, kCalendarColumns, Count(kCalendarColumns), 75, 7, "Calendar", "calendar"},
    {kTabNotes, "Notes", 8, kNotesColumns, Count(kNotesColumns), 60, 8, "Notes", "note"},
    {kTabJournal, "Journal", 9, kJournalColumns, Count(kJournalColumns), 65, 9, "Journal", "journal"},
    {kTabOTasks, "OTasks", 10, kOTasksColumns, Count(kOTasksColumns), 55, 10, "OTasks", "otask"},
};

// `d.name` must not be null, as it is assigned to a string. The master table has its length fixed
// by kMasterColumnCount, so removing a row without lowering that constant would leave a zeroed
// last entry with a null name; the other tables take their length from their rows.
TColumnInfo MakeColumn(const ColumnDef& d) {
  TColumnInfo c;
  c.Name = d.name;
  c.FieldId = d.field;
  c.Width = d.width;
  c.RightAlign = d.right;
  c.Kind = d.kind;
  c.IsPath = d.path;
  c.Visible = true;
  // Caption starts equal to Name and may later be translated. Name stays as it is, so look-ups by
  // name work in any language.
  c.Caption = c.Name;
  c.PreviewName = c.Name + ":";
  return c;
}

// Registers the columns under their untranslated names. Tabs sharing a database register the same
// list again, so the four tabs on the combined database each send its 55 columns.
void RegisterTabColumns(const TTabInfo& tab, ITabDatabases* dbs) {
  if (!dbs || tab.DbId < 0) return;
  for (const TColumnInfo& c : tab.Columns) dbs->SetupColumn(tab.DbId, c.Name, c.FieldId);
}

}  // namespace

// Appends without clearing, so a second call adds a second set of built-in tabs.
void TTabModel::CreateBuiltInTabs(ITabDatabases* dbs) {
  for (const BuiltInTab& b : kBuiltInTabs) {
    // Creation comes before RegisterTabColumns below, because SetupColumn does nothing for a
    // database that doesn't exist.
    if (b.createDb != 0 && dbs) dbs->CreateBuiltIn(b.createDb, b.dbName, b.dbPrefix);
    SetTabCount(TabCount() + 1);
    // The reference is taken after the resize, which may move the records in memory. A reference
    // kept from an earlier round could dangle.
    TTabInfo& tab = tabs_.back();
    tab.TabId = b.tabId;
    tab.Name = b.name;
    tab.DbId = b.dbId;
    tab.LogoWidth = b.logoWidth;
    // This member holds 1 plus the field number, so 1 means field 0, the URL column of
    // kFavoriteColumns.
    if (b.tabId == kTabFavorite) tab.PoolUrlField = 1;
    // This member holds the field number itself, so 1 means field 1, the URL column of
    // kHistoryColumns. The two members count differently and their values can't be swapped.
    if (b.tabId == kTabHistory) tab.PreviewUrlField = 1;
    tab.Columns.clear();
    for (int i = 0; i < b.numCols; ++i) tab.Columns.push_back(MakeColumn(b.columns[i]));
    RegisterTabColumns(tab, dbs);
  }
}

void TTabModel::LoadTabs(ITabSettings& settings, ITabDatabases* dbs) {
  // Must be computed before the built-in tabs are appended, while TabCount() is still the old
  // count. On an empty model this gives 0 + 11 = 11, the index of the first table tab.
  const int firstCustom = TabCount() + kBuiltInTabCount;
  CreateBuiltInTabs(dbs);
  const int numTabs = ReadBoundedCount(settings, "Tabs", "NumTabs", kMaxTableTabs);
  for (int n = 0; n < numTabs; ++n) {
    const std::string prefix = "Tab" + std::to_string(n);
    SetTabCount(TabCount() + 1);
    TTabInfo& tab = tabs_.back();
    tab.Name = settings.ReadString("Tabs", prefix + "Name", "Error");
    // Tabs without an ID entry all get 1000, so ids can repeat. GetTabInfo and FindTabInfo then
    // return different tabs.
    tab.TabId = settings.ReadInteger("Tabs", prefix + "ID", kFirstTableTabId);
    tab.DbId = tab.TabId;
    tab.IniPrefix = prefix;
    tab.ToolbarName = "Generic Toolbar";
    // The column definitions are the table database's; the tab starts with
    // that many empty columns.
    const int numCols = ReadBoundedCount(settings, "Tabs", prefix + "NumCols", kMaxTableColumns);
    // These columns have field 0 and no name until CreateTable fills in the tab. With a null `dbs`
    // they stay that way.
    tab.Columns.assign(static_cast<size_t>(numCols), TColumnInfo());
    if (dbs) dbs->CreateTable(tab);
  }
  // Runs as a separate pass once CreateTable has supplied the columns, since InitTabInfo reads the
  // first column's field and the number of columns.
  for (int i = 0; i < TabCount(); ++i) InitTabInfo(tabs_[static_cast<size_t>(i)], settings, firstCustom, i);
  cur_ = TabCount() > 0 ? 0 : -1;
}

// Expects the tab's columns to be in place already. Everything before the window check applies to
// both kinds of window; the rest prepares reading rows from a data file.
void TTabModel::InitTabInfo(TTabInfo& tab, ITabSettings& settings, int firstCustomIndex, int tabIndex) {
  tab.HeaderScroll = 0;
  tab.Activated = false;
  tab.SearchText.clear();
  tab.IsRemote = false;
  tab.Hidden = false;
  tab.SortSpec = TSortSpec();
  // The list shows web results from the last under a forward key; backward
  // keeps the engine's first result on the top row.
  tab.SortSpec.AddField(tab.Columns.empty() ? 0 : tab.Columns[0].FieldId, tab.TabId == kTabWeb);
  // Other windows stop here, so DataFile, RowTextCount and the values from the data file's ".ini"
  // are not set by this method for them.
  if (interface_ != 0) return;
  if (tab.TabId >= kFirstTableTabId) {
    // Turns the array position back into the number used in the settings keys: with
    // firstCustomIndex 11, the tab at index 13 reads "Tab2File".
    const int k = tabIndex - firstCustomIndex;
    tab.DataFile = settings.ReadString("Tabs", "Tab" + std::to_string(k) + "File", "");
    tab.LogoWidth = -1;
  }
  const bool extraField = tab.TabId == kTabFavorite || tab.TabId == kTabHistory;
  // Favorite has 3 columns and so 4 texts per row; History has 5 columns and 6 texts.
  tab.RowTextCount = tab.NumCols() + (extraField ? 1 : 0);
  if (tab.DataFile.empty()) return;
  const std::string ini = tab.DataFile + ".ini";
  std::error_code ec;
  // The error_code overload reports a failed file check as false instead of throwing, so an
  // unreachable path is treated like a missing file and the defaults stay.
  if (!std::filesystem::is_regular_file(ini, ec)) return;
  TSafeIni file(ini);
  tab.UniqueField = file.ReadInteger("INet", "UniqueField", 0);
  tab.DataLocation = file.ReadString("INet", "DBLocation", "**");
  tab.DataPort = file.ReadString("INet", "DBPort", "**");
  // "**" is both the default and the mark for no server, so a missing DBLocation entry leaves the
  // tab local.
  tab.IsRemote = tab.DataLocation != "**";
  // Replaces the -1 set above. A table tab thus has width 60 when its ".ini" exists without a
  // LogoWidth, and -1 when there is no such file.
  tab.LogoWidth = file.ReadInteger("General", "LogoWidth", 60);
}

void TTabModel::FreeTabs() {
  tabs_.clear();
  cur_ = -1;
}

// A negative count is treated as 0. Growing may move the records and shrinking destroys the last
// ones, so pointers and references from Tab, CurTab or GetTabInfo must be fetched again
// afterwards.
void TTabModel::SetTabCount(int count) {
  tabs_.resize(static_cast<size_t>(std::max(0, count)));
  if (cur_ >= TabCount()) cur_ = -1;
}

void TTabModel::SetCurTabIndex(int index) {
  if (index < -1 || index >= TabCount())
    throw ERangeError("SetCurTabIndex: index out of range: " + std::to_string(index));
  cur_ = index;
}

// Compares addresses, not contents: a copy of a tab, or a null pointer, gives -1.
int TTabModel::IndexOfTab(const TTabInfo* tab) const {
  for (size_t i = 0; i < tabs_.size(); ++i)
    if (&tabs_[i] == tab) return static_cast<int>(i);
  return -1;
}

// Searches from the end, so if the tabs at index 11 and 12 both have id 1000, this returns the one
// at 12 while FindTabInfo returns the one at 11. The pointer refers into `tabs_` and lasts only
// until the array is resized or freed.
TTabInfo* TTabModel::GetTabInfo(int32_t tabId) {
  for (auto it = tabs_.rbegin(); it != tabs_.rend(); ++it)
    if (it->TabId == tabId) return &*it;
  return nullptr;
}

TTabInfo& TTabModel::FindTabInfo(int32_t tabId) {
  for (TTabInfo& tab : tabs_)
    if (tab.TabId == tabId) return tab;
  throw Exception("FindTabInfo: Invalid tabid specified: " + std::to_string(tabId));
}

std::string TTabModel::GetTabToolbar(int32_t tabId) const {
  for (auto it = tabs_.rbegin(); it != tabs_.rend(); ++it)
    if (it->TabId == tabId) return it->ToolbarName;
  return "";
}

int32_t TTabModel::FindTabIdByName(const std::string& name) const {
  for (const TTabInfo& tab : tabs_)
    if (tab.Name == name) return tab.TabId;
  return -1;
}

// The cases are array positions, not tab ids, and return their text without checking that the tab
// exists. Other positions go through Tab(), which throws std::out_of_range for an index outside
// the array.
std::string TTabModel::GetTabListName(int tabIndex) const {
  switch (tabIndex) {
    case 3:
      return "Attachments";
    case 4:
      return "Favorites";
    case 6:
      return "Contacts";
    case 10:
      return "Tasks";
    default:
      return Tab(tabIndex).Name;
  }
}

// The list of positions puts Web first, then Email, Attachment and Files, and the others in array
// order. Positions not yet present are left out: with two tabs the result is 0, 1, and with twelve
// it ends in 10, 11.
std::vector<int> TTabModel::TabButtonOrder() const {
  std::vector<int> order;
  const int builtIn = std::min(TabCount(), kBuiltInTabCount);
  for (int i : {2, 0, 3, 1, 4, 5, 6, 7, 8, 9, 10})
    if (i < builtIn) order.push_back(i);
  for (int i = builtIn; i < TabCount(); ++i) order.push_back(i);
  return order;
}

void TTabModel::TranslateColumnCaptions(const std::function<std::string(const std::string& key)>& lookup) {
  // Built-in tabs are recognised by position, so this relies on them filling the first 11 places.
  const int builtIn = std::min(TabCount(), kBuiltInTabCount);
  for (int t = 0; t < builtIn; ++t) {
    TTabInfo& tab = tabs_[static_cast<size_t>(t)];
    const bool hasPreviewLabels = tab.TabId != kTabEmail && tab.TabId != kTabContact;
    for (TColumnInfo& c : tab.Columns) {
      const std::string text = lookup(ColumnCaptionKey(tab.DbId, c.FieldId));
      // Trimming only decides whether the text is blank; the caption keeps any surrounding blanks.
      // Skipping here leaves the earlier caption in place, which after a previous translation is
      // that language's text, not the English name.
      if (TrimBlanks(text).empty()) continue;
      c.Caption = text;
      if (hasPreviewLabels) {
        c.PreviewName = text + ":";
        c.PreviewValue.clear();
      }
    }
  }
}

// Throws for a bad index, whereas GetColumnName returns an empty string for the same input.
int32_t GetColumnFieldId(int columnIndex, const TTabInfo& tab) {
  if (columnIndex < 0 || columnIndex >= tab.NumCols())
    throw ERangeError("GetColumnFieldId: column out of range: " + std::to_string(columnIndex));
  return tab.Columns[static_cast<size_t>(columnIndex)].FieldId;
}

// The first match wins. Columns that still have their default field 0 all match a search for 0, so
// the result is then the first of them.
int FindColumnByFieldId(int32_t fieldId, const TTabInfo& tab) {
  for (int i = 0; i < tab.NumCols(); ++i)
    if (tab.Columns[static_cast<size_t>(i)].FieldId == fieldId) return i;
  return -1;
}

int FindColumnByName(const TTabInfo& tab, const std::string& name) {
  for (int i = 0; i < tab.NumCols(); ++i)
    if (tab.Columns[static_cast<size_t>(i)].Name == name) return i;
  return -1;
}

std::string GetColumnName(int columnIndex, const TTabInfo& tab) {
  if (columnIndex < 0 || columnIndex >= tab.NumCols()) return "";
  return tab.Columns[static_cast<size_t>(columnIndex)].Name;
}

// The stored text is only converted for display and the argument is left untouched. The catch
// covers Exception and types derived from it; any other exception still reaches the caller.
std::string FormatColumnValue(const std::string& text, int kind) {
  if (text.empty()) return "";
  // A damaged stored value (a duration or percent that is no number) is shown
  // as it is rather than failing the row.
  try {
    switch (kind) {
      case kColSize:
        return InsertThousandSeparators(text);
      case kColDateTime:
        return FormatDateTimeStr(text);
      case kColFileFlags:
        return FileFlagsText(text);
      case kColDate:
        return FormatDateStr(text);
      case kColDuration:
        return FormatDuration(text);
      case kColPercent:
        return FormatPercentStr(text);
      case kColWork:
        return FormatWorkDuration(text);
      case kColLongText:
        return FlattenLineBreaks(text);
      default:
        return text;
    }
  } catch (const Exception&) {
    return text;
  }
}

std::vector<TFieldTerm> TabKindRestriction(int32_t tabId) {
  // These are the field numbers of Source and Type in kMasterColumns, and must change together
  // with that table.
  constexpr int kSrc = 0, kType = 1;
  switch (tabId) {
    case kTabFiles: return {{"files", kSrc}};
    // Email and Attachment have the same Source term, so it is the Type term that separates their
    // items.
    case kTabEmail: return {{"email", kSrc}, {"email -attached", kType}};
    case kTabAttachment: return {{"email", kSrc}, {"attached", kType}};
    case kTabContact: return {{"contacts", kSrc}, {"contact", kType}};
    default: return {};
  }
}

std::string ColumnCaptionKey(int32_t dbId, int32_t fieldId) {
  const std::string f = std::to_string(fieldId);
  // The padding is a fixed prefix, not a width: field 7 gives "_007" and 48 gives "_048", but 100
  // would give "_0100". The Web column, with database -1 and field -1, gives "COL_IDS_-1_0-1".
  return "COL_IDS_" + std::to_string(dbId) + (fieldId >= 0 && fieldId < 10 ? "_00" : "_0") + f;
}

std::string GetScannerSettingsName(int32_t dbId, int scannerIndex) {
  TDatabase* db = DatabaseFromId(dbId);
  std::string name = db ? db->GetDbName() : std::string();
  // Scanner indexes start at 1 and the key array at 0, hence the subtraction. If the database is
  // missing, the scanner's key is still added to the empty name, so index 1 gives "Outlook" alone.
  if (scannerIndex >= 1 && scannerIndex <= kAllDbSourceCount) name += kSourceScannerKeys[scannerIndex - 1];
  return name;
}

}  // namespace j8
