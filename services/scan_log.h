#pragma once
// The scan logs: one detail log per kind of scanner in DataPath, named by the
// category followed by "scan.log" ("emailscan.log" ... "filescan.log"),
// started again when it grows past 1048576 bytes. Each line is
// FormatLogTime(false, true) + " (" + thread id + ") - " + text.
//
// Threads: any thread; every write holds LogLock. Logged text is data.
#include <exception>
#include <functional>
#include <string>

namespace j8 {

// Appends one line to the category's scan log. A file that cannot be opened
// loses the line silently; a write error is reported (SetScanLogErrorReporter)
// with "(NON CRASH): Bug 4750: exception writing to scan log" and the program
// goes on.
// `category` is one of "email", "contact", "calendar", "note", "journal",
// "otask" and "file", in any case and also as its tab names it ("Notes",
// "Journal", "Contacts", "Tasks"): each kind writes one log.
void WriteScanLog(const std::string& category, const std::string& text);
// The category of a kind's name, as above; other names are kept.
std::string ScanLogCategory(const std::string& name);

// The detail levels of the six PIM kinds, 1 at start; the main window loads
// them from the settings. A line is written when the kind's level is at
// least the line's level. Any thread.
enum class TLogKind { Email, Contact, Calendar, Note, Journal, Task };
void SetLogDetailLevel(TLogKind kind, int level);
int GetLogDetailLevel(TLogKind kind);
// The detail level of a tab's kind from the settings (AppSettings):
// [General] EmailLogDetail, ContactLogDetail, CalendarLogDetail,
// NotesLogDetail, JournalLogDetail or TasksLogDetail for the tabs 2, 6, 7,
// 8, 9 and 10 (default 1); other tabs do nothing. User-interface thread.
void LoadLogDetailLevel(int tab_id);

void LogEmailScan(const std::string& text, int level);
void LogContactScan(const std::string& text, int level);
void LogCalendarScan(const std::string& text, int level);
void LogNoteScan(const std::string& text, int level);
void LogJournalScan(const std::string& text, int level);
void LogTaskScan(const std::string& text, int level);
// The text to all six, in the order e-mail, contact, calendar, journal,
// note, task.
void LogPimScan(const std::string& text, int level);
// To "filescan.log", with no level test.
void LogFileScan(const std::string& text);

// Who hears of a scan-log write error: the crash report installs itself
// (description, exception). Without one the description and the error go
// through BaseLog.
void SetScanLogErrorReporter(
    std::function<void(const std::string& description, const std::exception& e)> reporter);

inline constexpr long kScanLogMaxBytes = 1048576;

}  // namespace j8
