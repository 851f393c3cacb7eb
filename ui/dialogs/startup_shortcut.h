#pragma once
// Starting a program with the desktop session: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<name>.desktop, else ~/.config/autostart).
// The entry's "X-J8-ShowCmd" keeps the show command of the start (7 for
// minimised without activation, 1 for a normal window).
//
// Thread: any; the files are written atomically.
#include <string>

namespace j8 {

inline constexpr int kShowNormal = 1;
inline constexpr int kShowMinNoActive = 7;

// The autostart file of `name` (the display name with characters outside
// letters, digits, "-" and "_" made "_").
std::string StartupEntryPath(const std::string& name);
// With `on`: writes the entry that starts `program` (an absolute path) at
// login, minimised when `minimized`; without: deletes it. False when the
// entry could not be written or deleted.
bool SetStartupShortcut(const std::string& program, bool on, const std::string& name, bool minimized);
// The show command of the entry of `name`; 0 when it does not exist.
int GetStartupLinkShowCmd(const std::string& name);

}  // namespace j8
