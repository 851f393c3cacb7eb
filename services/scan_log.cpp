/*
 * Appends time-stamped lines to one log file per kind of scan in the data folder. The per-kind
 * functions pass through LogByLevel, which drops texts above the detail level set for their kind,
 * to WriteScanLog, which opens and closes the file for each line; LogFileScan goes there directly,
 * without a level. LogLock() serializes the file work, the levels are atomics, and the error
 * reporter has a mutex of its own.
 */
#include "services/scan_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/exception.h"
#include "base/log_sink.h"
#include "platform/files/file_system.h"
#include "platform/sys/system_info.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"
#include "services/usage_log.h"

namespace j8 {

namespace {

// Indexed by the numeric value of TLogKind, so a further kind needs another slot. The starting 1
// equals the default LoadLogDetailLevel uses for an absent setting.
std::array<std::atomic<int>, 6> g_levels{1, 1, 1, 1, 1, 1};
std::mutex g_reporter_mutex;
std::function<void(const std::string&, const std::exception&)> g_reporter;

constexpr const char* kWriteErrorDescription = "(NON CRASH): Bug 4750: exception writing to scan log";

void ReportWriteError(const std::exception& e) {
  // Copied under the lock but called after its release, so a reporter may call
  // SetScanLogErrorReporter without a deadlock.
  std::function<void(const std::string&, const std::exception&)> reporter;
  {
    std::lock_guard<std::mutex> lock(g_reporter_mutex);
    reporter = g_reporter;
  }
  if (reporter)
    reporter(kWriteErrorDescription, e);
  else
    BaseLog(std::string(kWriteErrorDescription) + ": " + e.what());
}

void LogByLevel(TLogKind kind, const char* category, const std::string& text, int level) {
  // With the kind's level at 1, a text of level 1 is written and one of level 2 dropped; at 0 both
  // are dropped.
  if (GetLogDetailLevel(kind) >= level) WriteScanLog(category, text);
}

}  // namespace

std::string ScanLogCategory(const std::string& name) {
  // Callers name a kind as its tab does ("Journal", "Notes", "Contacts",
  // "Tasks"); each kind keeps one log.
  std::string lower;
  // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
  // for bytes above 127.
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, const char*> kNames[] = {
      {"email", "email"},     {"emails", "email"},     {"contact", "contact"}, {"contacts", "contact"},
      {"calendar", "calendar"}, {"note", "note"},      {"notes", "note"},      {"journal", "journal"},
      {"otask", "otask"},     {"task", "otask"},       {"tasks", "otask"},     {"file", "file"},
      {"files", "file"}};
  for (const auto& [from, to] : kNames)
    if (lower == from) return to;
  // An unknown name comes back with its case kept and so gets a file of its own, whereas "Tasks"
  // and "otask" share "otaskscan.log".
  return name;
}

void WriteScanLog(const std::string& category, const std::string& text) {
  if (DataPath.empty()) return;  // no data folder yet
  std::string path = DataPath + "/" + ScanLogCategory(category) + "scan.log";
  // Built before the lock is taken, which keeps the locked part down to the file work.
  std::string line =
      FormatLogTime(false, true) + " (" + std::to_string(plat::CurrentThreadId()) + ") - " + text;
  line += '\n';
  bool failed = false;
  Exception error("");
  {
    std::lock_guard<std::recursive_mutex> lock(LogLock());
    struct stat st {};
    // The size is tested before the append, so a log can pass the limit by its last line; the next
    // call then deletes it and starts a new one.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kScanLogMaxBytes)
      ::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // A log that cannot be opened is skipped silently; only a failed append is reported.
    if (fd < 0) return;
    if (int err = plat::AppendAllOrNothing(fd, line)) {
      failed = true;
      error = Exception("Cannot write " + path + ": " + std::strerror(err));
    }
    ::close(fd);
  }
  // Reported outside the lock: the report itself writes log lines.
  if (failed) ReportWriteError(error);
}

void LoadLogDetailLevel(int tab_id) {
  static const struct {
    int tab;
    TLogKind kind;
    const char* key;
  } kLevels[] = {{2, TLogKind::Email, "EmailLogDetail"},     {6, TLogKind::Contact, "ContactLogDetail"},
                 {7, TLogKind::Calendar, "CalendarLogDetail"}, {8, TLogKind::Note, "NotesLogDetail"},
                 {9, TLogKind::Journal, "JournalLogDetail"},   {10, TLogKind::Task, "TasksLogDetail"}};
  // Without settings the current levels stay, and a tab id that is not in the table changes
  // nothing either.
  if (!AppSettings) return;
  for (const auto& l : kLevels)
    if (l.tab == tab_id) SetLogDetailLevel(l.kind, AppSettings->ReadInteger("General", l.key, 1));
}

void SetLogDetailLevel(TLogKind kind, int level) {
  g_levels[static_cast<int>(kind)] = level;
}
int GetLogDetailLevel(TLogKind kind) {
  return g_levels[static_cast<int>(kind)];
}

void LogEmailScan(const std::string& text, int level) {
  LogByLevel(TLogKind::Email, "email", text, level);
}
void LogContactScan(const std::string& text, int level) {
  LogByLevel(TLogKind::Contact, "contact", text, level);
}
void LogCalendarScan(const std::string& text, int level) {
  LogByLevel(TLogKind::Calendar, "calendar", text, level);
}
void LogNoteScan(const std::string& text, int level) {
  LogByLevel(TLogKind::Note, "note", text, level);
}
void LogJournalScan(const std::string& text, int level) {
  LogByLevel(TLogKind::Journal, "journal", text, level);
}
void LogTaskScan(const std::string& text, int level) {
  LogByLevel(TLogKind::Task, "otask", text, level);
}

// Each of the six logs applies its own level, so one call writes anything from no line to six.
void LogPimScan(const std::string& text, int level) {
  LogEmailScan(text, level);
  LogContactScan(text, level);
  LogCalendarScan(text, level);
  LogJournalScan(text, level);
  LogNoteScan(text, level);
  LogTaskScan(text, level);
}

void LogFileScan(const std::string& text) {
  WriteScanLog("file", text);
}

// Passing an empty function sends later write errors to BaseLog again.
void SetScanLogErrorReporter(std::function<void(const std::string&, const std::exception&)> reporter) {
  std::lock_guard<std::mutex> lock(g_reporter_mutex);
  g_reporter = std::move(reporter);
}

}  // namespace j8
