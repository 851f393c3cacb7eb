#pragma once
// The parts of the options dialog that need no widgets: the table of option
// nodes, the banner's path, the texts of a scanner node's schedule, the
// checks of a new data folder and the message of the clear-index command.
//
// Thread: the user-interface thread.
#include <string>
#include <vector>

#include "services/settings_safe_ini.h"

namespace j8 {

// Pages of the dialog.
enum TOptionsPage : int {
  opBasic = 0,
  opIndexing = 1,
  opScanner = 2,
  opEmailClients = 3,
  opDisplay = 5,
  opKeyboard = 6,
  opServer = 7,
  opSearching = 9,
};

// One node of the option tree with the values its page edits.
struct TNodeSettings {
  // Fixed.
  std::string Text;     // the node's caption
  int Parent = -1;      // entry of the parent node, -1 for the root
  int PageIndex = 0;
  std::string BannerKey;
  int TabId = -1;
  int Source = -1;
  // Filled when the dialog is created.
  int ScanType = 1;  // 0 never, 1 every N minutes, 2 daily
  int Minutes = 30;
  TDateTime DailyTime = 0;
  bool Changed = false;
  bool Locked = false;
  bool PostponeOn = false;
  int PostponeMinutes = 60;
  bool IgnorePublic = false;
  bool SourceDisabled = false;
};

// The 17 nodes in creation order (entry 0 the root).
std::vector<TNodeSettings> MakeOptionNodes();
// The English texts of the banner keys ("" for keys the language table has
// no text for).
std::string BannerText(const std::string& key);
// The node's path below the root, joined by " - " ("Indexing - Email - Outlook").
std::string BannerTitle(const std::vector<TNodeSettings>& nodes, int entry);
// The node the dialog opens on: the low 16 bits of `page` pick Files (1),
// Email (3) or Contacts (4) under Indexing; anything else Basic Options.
int FirstNodeOfPage(const std::vector<TNodeSettings>& nodes, int page);

// The texts of a scanner node's schedule group.
struct TScheduleTexts {
  std::string Button;      // "Index Files now", "Stop Indexing Files", "Resume Indexing Files"
  std::string LastUpdate;  // after "Last Index update:"
  std::string NextUpdate;  // after "Next Index update:"
};
// `state` of the scanner (1 scanning, 2 paused, else idle), its last full
// scan time (0 never), the stored scan type, the interval start and length
// (ms) and the daily time, at `now`.
TScheduleTexts ScheduleTexts(const std::string& node_text, int state, TDateTime last_full, int stored_type,
                             TDateTime interval_start, int interval_ms, TDateTime daily_time, TDateTime now);
// The date-time as the dialog shows it ("2005-03-07 2:05 PM").
std::string FormatOptionsDateTime(TDateTime value);

// The checks of a data folder the user chose (`chosen`, absolute), in order:
// inside a temporary folder (refused), outside the local application-data
// folder (the display name and user name folders are appended and made), on
// a network file system (refused), not writable (refused). `result` is the
// folder to use; false with `error` when refused (nothing is changed).
struct TDataFolderFacts {
  std::vector<std::string> TempFolders;  // the system's temporary folders
  std::string LocalAppData;              // $XDG_DATA_HOME
  std::string DisplayName;               // AppDisplayName
  std::string UserName;
  // Whether a folder lies on a network file system.
  bool (*IsNetwork)(const std::string& folder) = nullptr;
};
bool CheckDataFolder(const std::string& chosen, const TDataFolderFacts& facts, std::string& result,
                     std::string& error);
// The facts of this system.
TDataFolderFacts SystemDataFolderFacts();

// The warning of the clear-index command.
std::string ClearIndexMessage();

}  // namespace j8
