#pragma once
// Small services of the tabs that other parts call with a tab id (kinds: 0
// Files, 1 Web, 2 Email, 3 Attachment, 4 Favorite, 5 History, 6 Contact, 7
// Calendar, 8 Notes, 9 Journal, 10 Tasks): predicates over tab kinds, the
// file names and words of a kind, the mail-client and folder fields of an
// item, which tabs are switched on; the per-scanner folder include and
// exclude lists kept in "state.ini"; and the HTML page that shows one
// contact or calendar item in the preview pane.
//
// Thread: the user-interface thread (the settings store belongs to it).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/model/tab_model.h"

namespace j8 {

class TAdminIni;

// ---- kinds ----
bool IsMailOrPimTab(int32_t tabId);  // 2 and 6 to 10
bool IsPimTab(int32_t tabId);        // 6 to 10
// The pane template (application folder) and page (data folder) of tabs 2,
// 6 and 7 ("email_pane.html" / "email.html", "contacts_pane.html" /
// "contact.html", "calendar_pane.html" / "appt.html"); `path` is left as it
// is for other tabs.
void GetPaneTemplateFile(int32_t tabId, const std::string& appDir, std::string& path);
void GetPaneOutputFile(int32_t tabId, const std::string& dataPath, std::string& path);
// "emails", "contacts", "appointments", "notes", "journal entries", "tasks";
// `word` unchanged for other tabs.
void GetTabItemsWord(int32_t tabId, std::string& word);
// The mail-client field of databases 7 (16), 8 (9), 9 (12), 10 (23) and 100
// (8); another id throws "Invalid dbid passed to GetTabClientField".
int32_t GetTabClientField(int32_t dbId);
// The folder field of the same databases (13, 6, 9, 20, 10); another throws
// "Invalid tabid passed to GetTabItemFolder".
int32_t GetTabFolderField(int32_t dbId);
// An item's mail client and folder ("" unless the tab's database is loaded).
std::string GetItemClient(const TTabInfo& tab, int32_t item);
std::string GetTabItemFolder(const TTabInfo& tab, int32_t item);
// The tab of an item of the combined database by its field 1: "Attached" 3,
// "File" 0, "Email" 2, "Contact" 6; otherwise (or not loaded) 100.
int32_t GetAllDbItemTabId(int32_t item);
// Tabs 7 to 10 need their optional features "CalendarTab", "NotesTab",
// "JournalTab", "TasksTab"; every other tab is enabled.
bool IsTabFeatureEnabled(int32_t tabId);
// The feature is off; or a tab 6 to 10 without its mail client's own
// interface (none here); or the web tabs 1, 4 and 5 without [General]
// "EnableWebTab".
bool IsTabHidden(int32_t tabId, bool enableWebTab);

// ---- folder lists ----
// The section of a scanner's folder choices: "General" + settings name +
// "FolderOptions".
std::string FolderOptionsSection(int32_t dbId, int scannerIndex);
// The folders of one state (0 excluded, 1 included), sorted; nullopt when
// none. Entries "000000.Name"/"000000.State" are read until one has neither;
// a missing state counts as excluded. Only when the section has no entry at
// all is the old list file read ("excludefolderlist-" / "includefolderlist-"
// + the database's file prefix + scanner name + ".txt" in the data folder).
std::optional<std::vector<std::string>> GetScannerExcludedFolders(TAdminIni& ini, int32_t dbId, int scannerIndex,
                                                                   const std::string& dataPath);
std::optional<std::vector<std::string>> GetScannerIncludedFolders(TAdminIni& ini, int32_t dbId, int scannerIndex,
                                                                   const std::string& dataPath);
// Writes a folder selection (in tree order: a folder and whether it is
// ticked; entries without a folder are skipped) as the section anew, and
// returns the included and excluded lists as texts (a line each) for the
// scanner's state. An empty selection writes one empty excluded entry.
std::pair<std::string, std::string> SaveFolderSelection(TAdminIni& ini, int32_t dbId, int scannerIndex,
                                                        const std::vector<std::pair<std::string, bool>>& nodes);
// The folder list of one state as the scanner's state holds it (a line
// each); nullopt when none.
std::optional<std::string> ScannerFolderListText(TAdminIni& ini, int32_t dbId, int scannerIndex, bool include,
                                                 const std::string& dataPath);
// The answer of the Folder Selection dialog: saved (SaveFolderSelection) and
// handed to the scanner's state in the conduit, so that its next scan leaves
// the excluded folders out (and their items leave the index).
void StoreFolderSelection(TAdminIni& ini, int32_t dbId, int scannerIndex,
                          const std::vector<std::pair<std::string, bool>>& nodes);
// The Lotus database list: "Name" entries of the section of the Email tab's
// database and scanner 5 with "DBOptions", until the first empty one.
std::vector<std::string> GetLotusDatabaseList(TAdminIni& ini);

// ---- item pane pages ----
// The 25 labels of a pane template ("CONTACTS_" + label in the language).
const std::vector<std::string>& PaneLabels();
// Writes the pane page of one item: the tab's template with every
// "F_<label>_V" replaced by the label's text (blanks as "&nbsp;"), every
// "F<n>V" by field n of the item as its column shows it (HTML-escaped, line
// breaks as "<br>"), the Contact tab's notes field 57 too, and the seven
// pictures' names made absolute; a line whose value cell (<td class="v">)
// stays empty is left out. Nothing (and the old page removed) when the
// tab's database is not loaded or the template missing.
bool WritePanePreviewHtml(const TTabInfo& tab, int32_t item, const std::string& appDir, const std::string& dataPath,
                          const std::function<std::string(const std::string& key)>& text);
// Has the databases write their Contact and Calendar item pages
// (GetPreviewHtml) through WritePanePreviewHtml, with the tab `tabOf` gives
// for the kind (null: nothing is written), the program and data folders and
// the language texts `text`. Null `tabOf` takes the writer away.
void InstallPanePageWriter(std::function<const TTabInfo*(int32_t tabId)> tabOf,
                           std::function<std::string(const std::string& key)> text);

}  // namespace j8
