#pragma once
// What the desktop window writes about the program at every start: where
// the program file is and which version it is (machine values "ExeLoc" and
// "Ver"), and once, the administrator key's entries.
//
// Thread: the user-interface thread (the settings store's owner).
#include <string>

namespace j8 {

// The machine product values "ExeLoc" (the program file's path) and "Ver"
// (GetVersionString).
void WriteProgramValues(const std::string& program_path);

// When the current user's administrator key does not exist yet, every
// setting an administrator may override is written back once with its
// current value, so that the key gets its entries: the file-index scope,
// the content extension lists, the upload switch, the Outlook data files,
// the scan schedules of the combined database's sources 1 to 11 and of the
// Outlook and Lotus scanners of the calendar, notes, journal and tasks
// databases that exist, then the administrator locks.
void InitAdminSettings();

}  // namespace j8
