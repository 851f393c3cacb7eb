/*
 * Gathers what the window needs to know about its tabs: which database fields hold an item's
 * client and folder, which tabs are shown, which folders a scanner includes or excludes, and the
 * HTML page that previews an item. Folder choices are kept as numbered Name and State pairs in the
 * settings, with older text lists as a fallback, and StoreFolderSelection also hands them to the
 * scan state. For the preview, InstallPanePageWriter registers a callback that runs
 * WritePanePreviewHtml, which fills a template from the loaded database and writes the page to the
 * data folder.
 */
#include "ui/tabs/tab_helpers.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/exception.h"
#include "base/str_utils.h"
#include "index/all_db.h"
#include "index/contact.h"
#include "index/database.h"
#include "index/engine_binding.h"
#include "index/pim_databases_format.h"
#include "outlook/outlook_email.h"
#include "platform/registry/atomic_file.h"
#include "scan/conduit.h"
#include "services/identity.h"
#include "services/optional_features.h"
#include "services/settings_admin_ini.h"

namespace j8 {

namespace {

namespace fs = std::filesystem;

struct PaneFiles {
  int32_t tab;
  const char* templ;
  const char* page;
};
// Only these tabs have a preview page. For the others PaneFilesOf returns null, the path getters
// change nothing and WritePanePreviewHtml returns false.
constexpr PaneFiles kPaneFiles[] = {
    {kTabEmail, "email_pane.html", "email.html"},
    {kTabContact, "contacts_pane.html", "contact.html"},
    {kTabCalendar, "calendar_pane.html", "appt.html"},
};

const PaneFiles* PaneFilesOf(int32_t tabId) {
  for (const PaneFiles& p : kPaneFiles)
    if (p.tab == tabId) return &p;
  return nullptr;
}

// Null for a database that is unknown or not fully loaded, so callers give an empty answer instead
// of reading fields too early.
TDatabase* LoadedDatabase(int32_t dbId) {
  TDatabase* db = DatabaseFromId(dbId);
  return db && db->IsLoadState(lsLoaded) ? db : nullptr;
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  // An empty search text matches at every position, so the loop would never end.
  if (from.empty()) return;
  // The search goes on behind the inserted text, so a replacement may contain what it replaces:
  // "pixel.gif" becomes a path that ends in "pixel.gif" without being found again.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// A text for the page: HTML-escaped (item fields are outside input) with
// its line breaks as "<br>".
std::string PageText(const std::string& value) { return LineBreaksToBr(HtmlEscapeText(value)); }

// Counts from 1: 1 is "Outlook", 11 is "Files", and a number outside that range gives an empty
// text. The names are part of the old list files' names, so they must keep their spelling.
const char* ScannerName(int scannerIndex) {
  static const char* const kNames[] = {"Outlook",         "OE",          "Eudora",         "Mozilla",
                                       "Lotus",           "ContactsOutlook", "ContactsOE", "ContactsEudora",
                                       "ContactsMozilla", "ContactsLotus", "Files"};
  return scannerIndex >= 1 && scannerIndex <= 11 ? kNames[scannerIndex - 1] : "";
}

// Collects the names whose state equals wanted, 1 for included and 0 for excluded. No value means
// that nothing matched, which callers can tell from a list. With Inbox at 1, Junk at 0 and Old
// without a state, wanted 0 gives Junk and Old, and wanted 1 gives Inbox.
std::optional<std::vector<std::string>> ReadFolderList(TAdminIni& ini, int32_t dbId, int scannerIndex, int wanted,
                                                       const std::string& oldFile) {
  const std::string section = FolderOptionsSection(dbId, scannerIndex);
  std::optional<std::vector<std::string>> out;
  bool any = false;
  for (int i = 0;; ++i) {
    const std::string nameKey = FormatIndexedKey(i, "Name"), stateKey = FormatIndexedKey(i, "State");
    const std::string name = ini.ReadString(section, nameKey, "", true, section, nameKey);
    const int state = ini.ReadInteger(section, stateKey, -1, true, section, stateKey);
    // -1 stands for a missing state. The list ends at the first index that has neither name nor
    // state, so the numbering must have no gaps.
    if (name.empty() && state == -1) break;
    any = true;
    // A name stored without a state counts as excluded.
    if ((state == -1 ? 0 : state) != wanted) continue;
    if (!out) out.emplace();
    out->push_back(name);
  }
  // The old text file is read only when the settings hold no entry at all; one entry of either
  // state is enough to ignore it. A missing file yields no lines, so the result stays without a
  // value.
  if (!any) {
    std::ifstream in(oldFile);
    for (std::string line; std::getline(in, line);) {
      // getline removes only the line feed, so the carriage return of a Windows line ending is cut
      // off here; otherwise it would become part of the folder name.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!out) out.emplace();
      out->push_back(line);
    }
  }
  if (out) std::sort(out->begin(), out->end());
  return out;
}

// The kind "exclude" with scanner 1 gives "excludefolderlist-", then the database's prefix, then
// "Outlook.txt". An unknown database contributes an empty prefix.
std::string OldListFile(const std::string& kind, int32_t dbId, int scannerIndex, const std::string& dataPath) {
  TDatabase* db = DatabaseFromId(dbId);
  const std::string prefix = db ? db->GetFileNamePrefix() : std::string();
  return dataPath + "/" + kind + "folderlist-" + prefix + ScannerName(scannerIndex) + ".txt";
}

// Each entry ends in a line break, the last one too. An empty list gives an empty text, while a
// list with one empty name gives a single line break.
std::string ListText(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& s : list) text += s + "\r\n";
  return text;
}

}  // namespace

bool IsMailOrPimTab(int32_t tabId) { return tabId == kTabEmail || IsPimTab(tabId); }
// Relies on the tab numbers from kTabContact to kTabOTasks being one unbroken run of such tabs; a
// new tab number placed between them would count as one as well.
bool IsPimTab(int32_t tabId) { return tabId >= kTabContact && tabId <= kTabOTasks; }

// For a tab without a pane the path is left as it was, so a caller must start with an empty string
// to notice.
void GetPaneTemplateFile(int32_t tabId, const std::string& appDir, std::string& path) {
  if (const PaneFiles* p = PaneFilesOf(tabId)) path = appDir + "/" + p->templ;
}

void GetPaneOutputFile(int32_t tabId, const std::string& dataPath, std::string& path) {
  if (const PaneFiles* p = PaneFilesOf(tabId)) path = dataPath + "/" + p->page;
}

// A tab without a word of its own leaves the caller's text unchanged, which lets the caller set a
// default first.
void GetTabItemsWord(int32_t tabId, std::string& word) {
  switch (tabId) {
    case kTabEmail: word = "emails"; break;
    case kTabContact: word = "contacts"; break;
    case kTabCalendar: word = "appointments"; break;
    case kTabNotes: word = "notes"; break;
    case kTabJournal: word = "journal entries"; break;
    case kTabOTasks: word = "tasks"; break;
    default: break;
  }
}

// Takes a database id, not a tab id. The same kind of information sits in a different field of
// each database, and an id that is not listed throws.
int32_t GetTabClientField(int32_t dbId) {
  switch (dbId) {
    case 7: return 16;
    case 8: return 9;
    case 9: return 12;
    case 10: return 23;
    case ALL_DB: return 8;
    default: throw Exception("Invalid dbid passed to GetTabClientField");
  }
}

int32_t GetTabFolderField(int32_t dbId) {
  switch (dbId) {
    case 7: return 13;
    case 8: return 6;
    case 9: return 9;
    case 10: return 20;
    case ALL_DB: return 10;
    default: throw Exception("Invalid tabid passed to GetTabItemFolder");
  }
}

// The database is checked before the field number is looked up: one that is not loaded gives an
// empty text, while a loaded one without a client field throws.
std::string GetItemClient(const TTabInfo& tab, int32_t item) {
  TDatabase* db = LoadedDatabase(tab.DbId);
  return db ? db->GetFieldString(GetTabClientField(tab.DbId), item) : std::string();
}

std::string GetTabItemFolder(const TTabInfo& tab, int32_t item) {
  TDatabase* db = LoadedDatabase(tab.DbId);
  return db ? db->GetFieldString(GetTabFolderField(tab.DbId), item) : std::string();
}

int32_t GetAllDbItemTabId(int32_t item) {
  TDatabase* db = LoadedDatabase(ALL_DB);
  if (!db) return ALL_DB;
  const std::string kind = db->GetFieldString(1, item);
  // The order of the tests matters: a kind such as "Attached File" contains both words and has to
  // count as an attachment. If no word matches, the result is ALL_DB.
  if (kind.find("Attached") != std::string::npos) return kTabAttachment;
  if (kind.find("File") != std::string::npos) return kTabFiles;
  if (kind.find("Email") != std::string::npos) return kTabEmail;
  if (kind.find("Contact") != std::string::npos) return kTabContact;
  return ALL_DB;
}

bool IsTabFeatureEnabled(int32_t tabId) {
  // A listed Outlook data file brings its calendar, notes, journal and tasks.
  switch (tabId) {
    case kTabCalendar: return IsOptionalFeatureOn("CalendarTab") || IsOutlookInstalled();
    case kTabNotes: return IsOptionalFeatureOn("NotesTab") || IsOutlookInstalled();
    case kTabJournal: return IsOptionalFeatureOn("JournalTab") || IsOutlookInstalled();
    case kTabOTasks: return IsOptionalFeatureOn("TasksTab") || IsOutlookInstalled();
    default: return true;
  }
}

bool IsTabHidden(int32_t tabId, bool enableWebTab) {
  if (!IsTabFeatureEnabled(tabId)) return true;
  // The Contact to Tasks tabs of the original needed its mail client's own
  // interface; here their items come from the mail files, so they show.
  if (!enableWebTab && (tabId == kTabWeb || tabId == kTabFavorite || tabId == kTabHistory)) return true;
  return false;
}

// Reading and saving both build the section name here, so a change to it would cut off the
// selections already stored.
std::string FolderOptionsSection(int32_t dbId, int scannerIndex) {
  return "General" + GetScannerSettingsName(dbId, scannerIndex) + "FolderOptions";
}

std::optional<std::vector<std::string>> GetScannerExcludedFolders(TAdminIni& ini, int32_t dbId, int scannerIndex,
                                                                   const std::string& dataPath) {
  return ReadFolderList(ini, dbId, scannerIndex, 0, OldListFile("exclude", dbId, scannerIndex, dataPath));
}

std::optional<std::vector<std::string>> GetScannerIncludedFolders(TAdminIni& ini, int32_t dbId, int scannerIndex,
                                                                   const std::string& dataPath) {
  return ReadFolderList(ini, dbId, scannerIndex, 1, OldListFile("include", dbId, scannerIndex, dataPath));
}

std::pair<std::string, std::string> SaveFolderSelection(TAdminIni& ini, int32_t dbId, int scannerIndex,
                                                        const std::vector<std::pair<std::string, bool>>& nodes) {
  const std::string section = FolderOptionsSection(dbId, scannerIndex);
  // The whole section goes first. After a change from five folders to three, the pairs 3 and 4
  // would otherwise remain, and ReadFolderList would take them as part of the new selection.
  ini.EraseSection(section, true, section);
  std::vector<std::string> included, excluded;
  int n = 0;
  auto write = [&](const std::string& path, bool ticked) {
    const std::string nameKey = FormatIndexedKey(n, "Name"), stateKey = FormatIndexedKey(n, "State");
    ini.WriteString(section, nameKey, path, true, section, nameKey);
    ini.WriteInteger(section, stateKey, ticked ? 1 : 0, true, section, stateKey);
    // The index advances only when a pair is written, so nodes with an empty path leave no gap in
    // the numbering.
    ++n;
    (ticked ? included : excluded).push_back(path);
  };
  for (const auto& [path, ticked] : nodes)
    if (!path.empty()) write(path, ticked);
  // An empty selection is stored as one unnamed, excluded entry. Without it the section would look
  // unused, and the next read would fall back to the old text file.
  if (nodes.empty()) write("", false);
  ini.UpdateFile();
  return {ListText(included), ListText(excluded)};
}

std::optional<std::string> ScannerFolderListText(TAdminIni& ini, int32_t dbId, int scannerIndex, bool include,
                                                 const std::string& dataPath) {
  auto list = include ? GetScannerIncludedFolders(ini, dbId, scannerIndex, dataPath)
                      : GetScannerExcludedFolders(ini, dbId, scannerIndex, dataPath);
  if (!list) return std::nullopt;
  return ListText(*list);
}

void StoreFolderSelection(TAdminIni& ini, int32_t dbId, int scannerIndex,
                          const std::vector<std::pair<std::string, bool>>& nodes) {
  // The settings are written first, and the two texts that come back go into the scan state, so
  // both places hold the same selection.
  const auto [included, excluded] = SaveFolderSelection(ini, dbId, scannerIndex, nodes);
  auto conduit = GetScannerVarConduit(true);
  auto state = conduit->CopyScanState(dbId, scannerIndex);
  state->SetIncludedFolders(included);
  state->SetExcludedFolders(excluded);
  conduit->WriteScanState(*state);
}

// Keeps the stored order, unlike the folder lists, which are sorted. The first empty name ends the
// list, so entries behind a gap are not seen.
std::vector<std::string> GetLotusDatabaseList(TAdminIni& ini) {
  const std::string section = "General" + GetScannerSettingsName(ALL_DB, 5) + "DBOptions";
  std::vector<std::string> out;
  for (int i = 0;; ++i) {
    const std::string key = FormatIndexedKey(i, "Name");
    std::string name = ini.ReadString(section, key, "", true, section, key);
    if (name.empty()) break;
    out.push_back(std::move(name));
  }
  return out;
}

// Each label serves twice: "F_OFFICE_V" is the place in the template, and "CONTACTS_OFFICE" is the
// key of the text put there.
const std::vector<std::string>& PaneLabels() {
  static const std::vector<std::string> labels = {
      "CONTACTS",      "DETAILS",          "DEPARTMENT",   "OFFICE",          "PROFESSION",
      "MANAGER_NAME",  "ASSISTANT_NAME",   "NICKNAME",     "SPOUSE_NAME",     "BIRTHDAY",
      "ANNIVERSARY",   "BUSINESS_PHONE",   "HOME_PHONE",   "BUSINESS_FAX",    "MOBILE_PHONE",
      "BUSINESS_ADDRESS", "HOME_ADDRESS",  "NOTES",        "CATEGORIES",      "FULL_NAME",
      "JOB_TITLE",     "COMPANY",          "EMAIL",        "WEB_PAGE",        "IM_ADDRESS"};
  return labels;
}

// Returns false if the tab has no pane, the template cannot be opened, the database is not loaded
// or the page cannot be written.
bool WritePanePreviewHtml(const TTabInfo& tab, int32_t item, const std::string& appDir, const std::string& dataPath,
                          const std::function<std::string(const std::string& key)>& text) {
  std::string page, templ;
  GetPaneOutputFile(tab.TabId, dataPath, page);
  GetPaneTemplateFile(tab.TabId, appDir, templ);
  if (page.empty() || templ.empty()) return false;
  std::error_code ec;
  // The old page goes before anything can fail, so a failure does not leave the previous item's
  // page to be shown for this one. An error from the removal itself is ignored.
  fs::remove(page, ec);
  std::string html;
  {
    std::ifstream in(templ, std::ios::binary);
    if (!in) return false;
    html.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  {
    // The lock covers the look-up of the database and every field read, and is released at the end
    // of this block, before the page is written.
    DBAccessLockHold hold;
    TDatabase* db = LoadedDatabase(tab.DbId);
    if (!db) return false;
    for (const std::string& label : PaneLabels()) {
      std::string t = text ? text("CONTACTS_" + label) : std::string();
      // Escaping comes before the spaces are replaced; the other way round, the ampersand of the
      // non-breaking space would be escaped and show up as text.
      t = HtmlEscapeText(t);
      ReplaceAll(t, " ", "&nbsp;");
      ReplaceAll(html, "F_" + label + "_V", t);
    }
    // Higher field numbers first, so "F1V" never takes the start of "F12V".
    std::vector<std::pair<int32_t, std::string>> values;
    for (const TColumnInfo& c : tab.Columns) {
      std::string v = db->GetFieldString(c.FieldId, item);
      // Long texts are taken as stored; other kinds are formatted for display first and escaped
      // afterwards.
      if (c.Kind != kColLongText) v = FormatColumnValue(v, c.Kind);
      values.emplace_back(c.FieldId, PageText(v));
    }
    // Contacts in the combined database get field 57 even if it is not among the tab's columns.
    if (tab.TabId == kTabContact && tab.DbId == ALL_DB) values.emplace_back(57, PageText(db->GetFieldString(57, item)));
    std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [field, v] : values) ReplaceAll(html, "F" + std::to_string(field) + "V", v);
  }
  // The page is written to the data folder while the pictures lie in the program folder, so each
  // name gets its full path. No name here may end in another one of the list, or it would receive
  // the folder twice.
  for (const char* picture : {"header_tab_left.gif", "header_tab_right.gif", "left_tab.gif", "left_tab_2.gif",
                              "mid_tab.gif", "mid_tab_2.gif", "pixel.gif"})
    ReplaceAll(html, picture, appDir + "/" + picture);
  // A template line whose value cell stayed empty is left out: a person
  // sees the fields the item has.
  std::string kept;
  // Works line by line, with the line break kept in each piece and a last line without one
  // accepted. Label and value cell must share a template line to vanish together; line breaks
  // inside values were converted earlier, so a value does not split its line.
  for (size_t at = 0; at < html.size();) {
    size_t end = html.find('\n', at);
    end = end == std::string::npos ? html.size() : end + 1;
    const std::string_view line(html.data() + at, end - at);
    if (line.find("<td class=\"v\"></td>") == std::string_view::npos) kept.append(line);
    at = end;
  }
  html = std::move(kept);
  return plat::WriteFileAtomically(page, html) == 0;
}

void InstallPanePageWriter(std::function<const TTabInfo*(int32_t tabId)> tabOf,
                           std::function<std::string(const std::string& key)> text) {
  // Passing no tabOf removes the writer.
  if (!tabOf) {
    SetPanePreviewWriter(nullptr);
    return;
  }
  // The callback owns both functions, so whatever they refer to must live as long as the writer is
  // installed. AppDir and DataPath are read at each call, not at installation, and a kind for
  // which tabOf returns null writes nothing.
  SetPanePreviewWriter([tabOf = std::move(tabOf), text = std::move(text)](int kind, int32_t item) {
    if (const TTabInfo* tab = tabOf(kind)) WritePanePreviewHtml(*tab, item, AppDir, DataPath, text);
  });
}

}  // namespace j8
