#pragma once
// The uninstallation ("-uninstall"): ends the tray program and the
// text-extraction processes, removes the installed files and every entry
// the installation and the program wrote outside the data folder (the menu's
// desktop entry, the MIME package of saved searches, the icon, the
// launcher, the desktop's icon, the autostart entries, the installation's
// registry values), and asks before removing the data folder and the
// settings. A second run finds nothing left and says so.
//
// Thread: the main thread.
#include <functional>
#include <string>
#include <vector>

namespace j8 {

struct TUninstallOptions {
  bool NoNetBuild = false;
  // The survey (the form's four answers: reason, name, e-mail, phone); empty
  // when it was not shown. The widget layer installs it.
  std::function<std::vector<std::string>()> Survey;
  // Asks whether the data folder and the settings go too; default No.
  std::function<bool(const std::string& data_folder)> AskRemoveData;
  // Shows the closing notice.
  std::function<void(const std::string& text)> Notice;
};

// What one run removed (paths), for the log and the tests.
std::vector<std::string> Uninstall(const TUninstallOptions& options);

}  // namespace j8
