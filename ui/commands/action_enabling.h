#pragma once
// Which result commands are enabled for the selection, and which commands
// each kind of row offers in its action toolbar and context menu. Pure
// functions of facts the window gathers, so the rules are tested headless.
//
// Command names are the controls' component names ("OpenFileButton", ...);
// the widget layer keeps one QAction per name, shared by every menu and bar.
#include <array>
#include <set>
#include <string>
#include <vector>

namespace j8 {

// Facts about the selection of the current tab.
struct TSelectionFacts {
  int Kind = -1;               // row kind (tab id, or the combined database's row kind)
  int Count = 0;               // selected rows
  bool AllOutlook = false;     // every selected row's client is "Outlook" (true when none)
  bool AllLotus = false;       // every one is "Lotus" (true when none)
  bool AnyOE = false;          // some row's client is "OE"
  bool AllOpenable = false;    // every row's client is "Outlook", "Lotus", "OE" or "Mozilla"
  // Every row's client keeps its mail in files this program may change
  // ("Mozilla": mark, delete, copy and move; true when none).
  bool AllMailFiles = false;
  bool AttachmentsAvailable = false;  // combined database loaded, a selected row has attachments
  bool OutlookInstalled = false;
  bool NotesAvailable = false;
  bool GroupTask = false;      // the selected task is a group task
};

// The client facts of Kind's rows from their client names (vacuous truths for
// no rows, as the rules expect).
void SetClientFacts(TSelectionFacts& facts, const std::vector<std::string>& clients);

// The names of the enabled commands.
std::set<std::string> EnableActionButtons(const TSelectionFacts& facts);

// One entry of a bar or menu: a command name, "" for a group line, or a
// submenu (name "Copy To" with its entries).
struct TBarLink {
  std::string Action;
  std::string Caption;  // a shorter caption on this bar ("" keeps the action's)
  std::vector<TBarLink> Sub;
};

// The action template of a tab ("Files Toolbar", ..., "Generic Toolbar").
std::string TabToolbarName(int tabId);
std::vector<TBarLink> ToolbarTemplate(const std::string& name);
// The context menu of a row kind (empty for kinds without one).
std::vector<TBarLink> ContextMenuLinks(int kind);

// Every command name with its caption and short cut ("" when none).
struct TCommandInfo {
  const char* Name;
  const char* Caption;
  const char* Shortcut;
};
const std::vector<TCommandInfo>& ResultCommands();

// The focus zone after `zone` (0 search box, 1 result list, 2 preview,
// 3 favourite searches, 4 searches), forwards or backwards, wrapping, to the
// next whose control is shown; `zone` itself when no other is.
int NextFocusZone(int zone, bool backwards, const std::array<bool, 5>& shown);

}  // namespace j8
