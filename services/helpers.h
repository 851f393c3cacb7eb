#pragma once
// Common helpers that touch the system: the time of day, the user's idle
// time, moving files, starting programs, listing folders, highlight colours
// and the call stack. Text-only helpers live in base/str_utils.h, date-time
// numbers in base/date_utils.h.
//
// Programs are always started with an argument vector, never through a
// shell, and no text is expanded on the way.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/date_utils.h"

namespace j8 {

// The local date and time now, from the process clock (plat::GetClock()).
// Tried twice; 0 when both fail, and the first such failure of a run logs
// "Now failed: year=%d month=%d ..." to the usage log. Any thread.
TDateTime SafeNow();

// The platform family: always 2 (no 9x branches run here).
inline int GetOSPlatformId() {
  return 2;
}
// No such system here.
inline bool IsWindowsXPSP2() {
  return false;
}
// No such browser here: 0.
inline int GetIEMajorVersion() {
  return 0;
}
// No dial-up state to ask: never offline.
inline bool IsModemOffline() {
  return false;
}
// Paths have no short forms here: `path` as it is.
inline std::string GetLongFileName(const std::string& path) {
  return path;
}
// Files carry no version resource here: "Unknown".
inline std::string GetFileVersionString(const std::string&) {
  return "Unknown";
}
inline std::string GetProductVersionString(const std::string&) {
  return "Unknown";
}
// 65 to 90 (the virtual-key codes of the letters A to Z).
inline bool IsLetterKey(int key) {
  return key >= 65 && key <= 90;
}

// Milliseconds since the user's last input: what the desktop reports, else
// the time since the last input our own windows noted (NoteUserInput), else
// a day (a run nobody touches counts as idle). A non-zero
// value is kept and returned again until ClearUserIdleTime, for a second at
// most. Any thread.
uint64_t GetUserIdleTime();
// The main window's idle handler forgets the kept value.
void ClearUserIdleTime();
// Our windows call this on every key and mouse event. Any thread.
void NoteUserInput();

// Lets the application handle its queued window messages: the pump the
// widget layer installs (its event loop), else the calling thread's message
// queue (plat::PumpMessages).
void ProcessPendingMessages();
void SetPendingMessagePump(std::function<void()> pump);

// Moves a file or folder: rename, or copy and delete across file systems.
// An existing file (or empty folder) at `dest` is replaced, as a move without
// confirmation does. No dialogs. True on success; a failed move leaves `dest`
// as it was.
bool ShellMoveFile(const std::string& source, const std::string& dest);

// The move across file systems: copies `source` (a file, link or folder with
// all it holds) to a temporary name beside `dest`, renames the copy over
// `dest`, then removes `source`. Returns 0, or the errno of the failing step;
// on failure `dest` is as it was and no copy is left.
int CopyThenRemove(const std::string& source, const std::string& dest);

// Starts `program` with `args` (hidden: no terminal input or output) in
// `directory` (empty: ours), waits for it to end; true when it was started.
bool RunHiddenAndWait(const std::string& program, const std::vector<std::string>& args,
                      const std::string& directory = {});

// Starts `program` with `args` (hidden) and does not wait; the process is
// reaped when it ends. False when it could not be started.
bool StartProgramDetached(const std::string& program, const std::vector<std::string>& args);

// Opens the file with the program the desktop associates with it
// (xdg-open), after logging the launch (LogAppLaunch). Nothing for an empty
// name. Does not wait.
void ShellOpenFile(const std::string& file_name);
// The opener program (default "xdg-open"); tests point it elsewhere.
void SetShellOpenProgramForTesting(const std::string& program);

// Adds to `list` the full paths of the entries of `folder` matching `mask`
// ("*" and "?"; "*.*" matches every name) whose names do not begin with ".":
// folders when `add_folders` (searched the same way when `recurse`), files
// when `add_files`. With `skip_cache_folder` a top-level folder named "cache"
// (any case) is left out. One trailing "/" of `folder` is dropped; an empty
// folder lists nothing. Unreadable folders are skipped.
void FindFilesInFolder(const std::string& folder, std::vector<std::string>& list, bool add_folders,
                       bool add_files, bool recurse, const std::string& mask, bool skip_cache_folder);

// The return addresses of the calling stack from frame `skip` on, each as a
// blank and at least 8 upper-case hex digits.
std::string GetCallStackText(int skip);

// The highlight colour of hit marking number `index` (-1 or not negative) as
// a colour number (0x00BBGGRR): -1 gives 0xFFFF (yellow); before the
// settings store is open the first default; else [Colors] "Highlight" +
// (index mod 5 + 1), a "$" text being hexadecimal, with the defaults
// "$003399FF", "$00FF9999", "$0066CC66", "$00FF99CC", "$0033CCFF".
uint32_t GetHighlightColor(int index);
// The same with the red and blue bytes swapped (HTML's RRGGBB order).
uint32_t GetHighlightColorRGB(int index);

}  // namespace j8
