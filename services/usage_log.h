#pragma once
// The usage log: "usage.log" in DataPath, plain text lines that say what the
// user did, how far indexing came and what went wrong. Every line opens,
// writes, flushes and closes the file, so nothing is lost when the program
// ends abruptly and other programs may read it at any time.
//
// A new file starts with four header lines:
//   "Version: 23", "LogID: " + GetLogId(),
//   "OS: " + system name + " " + product type + " Service Pack: " + pack, "".
// Outside a session (LogSessionStart .. LogSessionEnd) only forced lines are
// written; the others are dropped.
//
// Threads: any thread may write lines; LogLock (re-entrant) covers each whole
// write of every log file. The activity state (SetActivitySource ...) belongs
// to the main thread. Logged text is always data, never a format.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace j8 {

inline constexpr const char* kUsageLogName = "usage.log";
// Past this size the usage log moves aside to "usage.log.old" and starts again.
inline constexpr long kUsageLogMaxBytes = 4 * 1048576;
inline constexpr const char* kSendNowLogName = "sendnow.log";
inline constexpr const char* kLogFormatNumber = "23";

// Serialises every write of "usage.log", "sendnow.log" and the scan logs.
std::recursive_mutex& LogLock();

// Appends `text` as one line to DataPath/`file_name`, creating the file with
// the header lines when it is missing. Before the line come the pending scan
// counts ("Scan Counts: Files=2,1 ", then reset) and, on a repeated attempt,
// "Try #n to write this line.". A failing attempt is retried 10 times 100 ms
// apart; after that the error (j8::Exception) goes to the caller, with
// LogLock released. Dropped without a session unless `force`, and before
// DataPath is set.
void WriteLogLine(const std::string& text, bool force = false, const std::string& file_name = kUsageLogName);

// SafeNow() as "7/04/2005 3:05:09:042 PM": month without leading zero, "/",
// two-digit day, "/", year; unless `date_only` a blank, the 12-hour clock
// hour without leading zero, ":", minutes, ":", seconds, with
// `with_milliseconds` ":" and three-digit milliseconds, a blank and AM/PM.
std::string FormatLogTime(bool date_only, bool with_milliseconds);

// Makes BaseLog (base/log_sink.h) write to the usage log as unforced lines.
// The start-up calls it once DataPath is set. A line logged while a log line
// is being written on the same thread is written right after it.
void InstallUsageLogSink();

// ---- sessions ----

// The session's start on the process tick clock; 0 when none runs.
uint64_t SessionStartTick();
bool SessionRunning();

void LogSessionStart();
void LogInstallDetails();
void LogClickCounts();
void LogSessionEnd();
void LogNewDay();
void LogUninstall();

// The 20 click counters of the main window, in log order ("Go Button: " ...
// "Stellant Viewer: "). The main window installs the source of its counters;
// without one every count is 0.
inline constexpr int kClickCounterCount = 20;
void SetClickCountsSource(std::function<std::vector<int>()> source);

// ---- scan counts ----

// Scans started and completed per source of the combined database (1..11:
// "Outlook", "OE", "Eudora", "Mozilla", "Lotus", "ContactsOutlook",
// "ContactsOE", "ContactsEudora", "ContactsMozilla", "ContactsLotus",
// "Files"). Counted by the scanners on the scanner thread, read and reset by
// the next usage line. Any thread. Out-of-range sources are ignored.
void NoteScanStarted(int source);
void NoteScanCompleted(int source);

// ---- single lines ----

void LogFileType(const std::string& type_name, const std::string& extension);
// "User Comment: " + text without its first and last character.
void LogUserComment(const std::string& text);
// "App Launch: " + the masked name of the program the desktop opens the file
// with ("No associated exe" when none).
void LogAppLaunch(const std::string& file_name);

// One indexed count: "CurrentlyIndexed" + database name + scanner name + ": "
// + count, or "(unknown)" for -1.
struct TIndexedCount {
  std::string database_name;
  std::string scanner_name;  // empty when the database has no source scanners
  int count = -1;
};
void LogIndexedCount(const TIndexedCount& count);
// Writes the counts of every database, as the index layer reports them
// through the installed source (nothing without one).
void LogIndexedCounts();
void SetIndexedCountsSource(std::function<std::vector<TIndexedCount>()> source);

// A text beginning "[lock]" or "[remove]" loses its marker, and its first
// two "%s" become GetVersionString() and GetCallStackText(0) ("%%" becomes
// "%"); anything else in it is kept as it stands. Other texts are returned
// unchanged.
std::string ExpandLogMarker(const std::string& text);
// Nothing below 1000; else "Removing <count>(later=<later>) items! (Version:
// <version> Stack:<stack>)".
void LogLargeRemoval(int count, uint8_t later);

// ---- search activity (main thread) ----

// Sources: -1 none, 0 disk, 1 web, 2 e-mail, above 2 a tab id. States: 0 none,
// 1 entry, 2 active, 3 search.
void SetActivitySource(int source, bool entered);
void SetActivityState(int state);
void NoteActivityActive();
void NoteSearchActivity(bool submitted, int query_length);
void LogActivity(bool more);
// The name of the tab with `tab_id` (FindTabInfo of the main window); the
// main window installs it. Without one, tabs have no name.
void SetTabNameLookup(std::function<std::string(int tab_id)> lookup);
std::string LookUpTabName(int tab_id);

// Tests only: no session, no activity, no pending counts.
void ResetUsageLogForTesting();

}  // namespace j8
