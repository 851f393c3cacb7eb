#pragma once
// The desktop learns that ".J8" files are saved searches opened by this
// program: a shared-MIME-info package (type "application/x-j8-saved-search",
// the glob "*.J8" in any case, the root element as magic) and a desktop
// entry that runs the program with the file, both in the user's XDG data
// folder ($XDG_DATA_HOME, else ~/.local/share). Files are rewritten only
// when their content changes; then the desktop's MIME and desktop-entry
// caches are refreshed when their tools are installed. Nothing is written
// outside the user's folders.
//
// Thread: any.
#include <string>

namespace j8 {

// The program's path as a desktop entry's Exec key wants it: quoted, with
// '"', '`', '$' and '\' escaped, '%' doubled.
std::string DesktopExecQuote(const std::string& programPath);
// True when both files hold the wanted content afterwards. `dataHome`
// (empty: the user's XDG data folder) is the folder holding "applications"
// and "mime"; the installation passes the system's for a system-wide
// install. The entry names `icon` when it is not empty.
bool RegisterSavedSearchFileType(const std::string& programPath, const std::string& dataHome = "",
                                 const std::string& icon = "");
// The two files of RegisterSavedSearchFileType below `dataHome` (empty: the
// user's); the caches are refreshed when a file went. True when neither is
// left.
bool UnregisterSavedSearchFileType(const std::string& dataHome = "");

}  // namespace j8
