#pragma once
// The helper programs (catdoc, xls2csv, catppt, antiword, unrtf) run from a
// small launcher process forked before the extraction process confines
// itself, since the confined process may start no program. The launcher
// takes requests on its own socket: the number of a program of
// HelperPrograms() (never a path or options of the requester's choosing) and
// a copy of the document, which must be a regular file directly inside the
// extraction process's private temporary folder. Each program runs with
// writes forbidden (Landlock), under the launcher's seccomp filter and
// limits. When the extraction process ends, the launcher empties and removes
// that folder and ends too.
#include <cstdint>
#include <string>

namespace j8::extract {

// Serves requests on `fd` until it closes; then removes `temp_folder` and
// its files. Never returns into the caller's program: ends the process.
[[noreturn]] void RunHelperLauncher(int fd, const std::string& temp_folder);

// The extraction process's end: helpers run through the launcher on `fd`,
// their copies written in `temp_folder`. Without it, helpers run directly
// (tests of the extraction logic in their own process).
void UseHelperLauncher(int fd, const std::string& temp_folder);

// The folder the copies of documents for the helpers go to: the launcher's
// folder when one is used, else the user's private temporary folder.
std::string HelperCopyFolder();

// A helper's exit status as the extraction reads it: one that ends with
// status 0 but wrote only error messages (xls2csv's "is not OLE file or
// Error" on a truncated sheet) has failed (1).
int HelperOutcome(int status, const std::string& out, const std::string& errors);

// Runs helper program number `index` of HelperPrograms() on `file` and
// collects its output. Its exit status (see HelperOutcome); -1 when it failed, was ended for its
// time or output; -2 when the program is not installed.
int RunHelperProgram(size_t index, const std::string& file, uint32_t timeout_ms, std::string& out);

}  // namespace j8::extract
