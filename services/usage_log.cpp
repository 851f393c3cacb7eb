/*
 * Turns events of a running session into text lines and appends them to a file in DataPath.
 * WriteLogLine is the path they take: WriteOneLine checks the session, moves a large file aside
 * and takes the scan counts under LogLock, then AttemptWrite opens, appends and closes, and may be
 * tried again. Messages logged during a write wait in a per-thread queue until it is done. Counts
 * and names owned by other parts arrive through installed callbacks, which are copied under
 * g_sources_mutex and called without it. LogSessionStart has to come before unforced lines, or
 * they are dropped.
 */
#include "services/usage_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/exception.h"
#include "base/log_sink.h"
#include "base/str_utils.h"
#include "platform/files/file_system.h"
#include "platform/sys/clock.h"
#include "platform/sys/desktop_apps.h"
#include "platform/sys/system_info.h"
#include "services/counters.h"
#include "services/helpers.h"
#include "services/helpers_settings.h"
#include "services/identity.h"
#include "services/metrics.h"
#include "services/registry_values.h"

namespace j8 {

namespace {

constexpr int kSourceCount = 11;
// Index i holds the name of source number i + 1, so "Files" at index 10 is source 11.
const char* const kSourceNames[kSourceCount] = {"Outlook",
                                                "OE",
                                                "Eudora",
                                                "Mozilla",
                                                "Lotus",
                                                "ContactsOutlook",
                                                "ContactsOE",
                                                "ContactsEudora",
                                                "ContactsMozilla",
                                                "ContactsLotus",
                                                "Files"};

std::array<std::atomic<int>, kSourceCount> g_scans_started{};
std::array<std::atomic<int>, kSourceCount> g_scans_completed{};
std::atomic<uint64_t> g_session_start{0};

std::mutex g_sources_mutex;
std::function<std::vector<int>()> g_click_counts;
std::function<std::vector<TIndexedCount>()> g_indexed_counts;
std::function<std::string(int)> g_tab_name;

// Lines that BaseLog produced on this thread while it was writing a line.
thread_local bool t_writing = false;
thread_local std::vector<std::string> t_pending;

std::string LogPath(const std::string& file_name) {
  return DataPath + "/" + file_name;
}

std::string HeaderText() {
  return std::string("Version: ") + kLogFormatNumber + "\n" + "LogID: " + GetLogId() + "\n" +
         "OS: " + plat::OsName() + " " + plat::OsProductType() + " Service Pack: " + plat::OsServicePack() +
         "\n\n";
}

// Takes the pending scan counts and resets them.
std::string TakeScanCounts() {
  std::string text;
  for (int i = 0; i < kSourceCount; ++i) {
    // exchange reads and clears in one step, so an increment from another thread lands either in
    // this line or in a later one and is not lost between a read and a reset.
    int started = g_scans_started[i].exchange(0);
    int completed = g_scans_completed[i].exchange(0);
    if (started == 0 && completed == 0) continue;
    text +=
        std::string(kSourceNames[i]) + "=" + std::to_string(started) + "," + std::to_string(completed) + " ";
  }
  return text;
}

void WriteAll(int fd, const std::string& s, const std::string& path) {
  if (int err = plat::AppendAllOrNothing(fd, s)) throw Exception("Cannot write " + path + ": " + std::strerror(err));
}

// One attempt: open (or create with the header), scan counts, retry note, line.
void AttemptWrite(const std::string& path, bool existed, const std::string& header, int tries,
                  const std::string& counts, const std::string& text) {
  // O_CREAT is left out when the file was there at the check: if it has vanished since, open fails
  // instead of creating a file without the header.
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (existed ? 0 : O_CREAT);
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) throw Exception("Cannot open " + path + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Header, counts, retry note and line go into one string and one append, so a failed attempt
  // leaves none of them behind and the next can write them all again.
  std::string out;
  if (!existed) {
    struct stat st {};
    // A file created by a previous attempt of this line already has its header.
    if (::fstat(fd, &st) == 0 && st.st_size == 0) out += header;
  }
  if (!counts.empty()) out += "Scan Counts: " + counts + "\n";
  // tries starts at 0, so the first repeat has tries 1 and is announced as "Try #2".
  if (tries > 0) out += "Try #" + std::to_string(tries + 1) + " to write this line.\n";
  out += text;
  out += '\n';
  WriteAll(fd, out, path);  // unbuffered: the line is with the system when this returns
}

void WriteOneLine(const std::string& text, bool force, const std::string& file_name) {
  if (!force && !SessionRunning()) return;
  if (DataPath.empty()) return;  // no data folder yet: the log is not open
  std::string path = LogPath(file_name);
  // The header needs the log id, which may itself log: build it before the lock.
  std::string header;
  bool existed_before = ::access(path.c_str(), F_OK) == 0;
  if (!existed_before) header = HeaderText();

  std::lock_guard<std::recursive_mutex> lock(LogLock());
  // Past its bound the log moves aside (replacing the one moved before) and
  // starts again with its header, so it holds at most twice the bound.
  struct stat st {};
  // The comparison is strict, so a file of exactly 4194304 bytes still gets the line. If the
  // rename fails, existed below stays true and the line goes to the large file.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kUsageLogMaxBytes)
    ::rename(path.c_str(), (path + ".old").c_str());
  bool existed = ::access(path.c_str(), F_OK) == 0;
  // Reached when the file was moved aside or removed after the first check. LogLock is re-entrant,
  // so a line logged on this thread while the header is built cannot deadlock.
  if (!existed && header.empty()) header = HeaderText();
  // Taken once: an attempt that fails must not lose the counts it took.
  const std::string counts = TakeScanCounts();
  for (int tries = 0;; ++tries) {
    try {
      AttemptWrite(path, existed, header, tries, counts, text);
      return;
    } catch (const std::exception&) {
      // tries runs from 0 to 10: eleven attempts with ten pauses between them. The lock is held
      // through the pauses, so lines from other threads wait until this one is done.
      if (tries >= 10) throw;
      plat::SleepMillis(100);
    }
  }
}

std::string ReadClickCountsLabelValue(int i, const std::vector<int>& counts) {
  return std::to_string(i < static_cast<int>(counts.size()) ? counts[i] : 0);
}

}  // namespace

std::recursive_mutex& LogLock() {
  static std::recursive_mutex lock;
  return lock;
}

void WriteLogLine(const std::string& text, bool force, const std::string& file_name) {
  // Just the outermost call on a thread clears the flag and drains the queue; a nested call writes
  // its own line at once and leaves both to the outer one.
  bool outer = !t_writing;
  t_writing = true;
  // Runs on exceptions as well. A flag left at true would send later BaseLog lines of this thread
  // to the queue instead of the file.
  struct Reset {
    bool outer;
    ~Reset() {
      if (outer) t_writing = false;
    }
  } reset{outer};
  WriteOneLine(text, force, file_name);
  if (!outer) return;
  // Lines that the write itself logged (through BaseLog) follow it.
  while (!t_pending.empty()) {
    // Writing can queue more lines, which would invalidate iterators into t_pending, so the batch
    // is swapped out first and the loop repeats until nothing new came in.
    std::vector<std::string> lines;
    lines.swap(t_pending);
    for (const auto& line : lines) WriteOneLine(line, false, kUsageLogName);
  }
}

std::string FormatLogTime(bool date_only, bool with_milliseconds) {
  TDateTimeParts p;
  DecodeDateTime(SafeNow(), p);  // SafeNow's 0 on failure decodes to 12/30/1899
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%d/%02d/%04d", p.month, p.day, p.year);
  std::string s(buf, static_cast<size_t>(n));
  if (date_only) return s;
  // Hours 0 and 12 both show as 12, told apart by AM and PM at the end; 15 shows as 3.
  int hour12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
  n = std::snprintf(buf, sizeof buf, " %d:%02d:%02d", hour12, p.minute, p.second);
  s.append(buf, static_cast<size_t>(n));
  if (with_milliseconds) {
    n = std::snprintf(buf, sizeof buf, ":%03d", p.millisecond);
    s.append(buf, static_cast<size_t>(n));
  }
  s += p.hour < 12 ? " AM" : " PM";
  return s;
}

void InstallUsageLogSink() {
  SetLogSink([](std::string_view line) {
    if (t_writing) {
      t_pending.emplace_back(line);
      return;
    }
    try {
      WriteLogLine(std::string(line));
    } catch (const std::exception&) {
      // The log itself cannot be written: nowhere left to say so.
    }
  });
}

// ---- sessions ----

uint64_t SessionStartTick() {
  return g_session_start.load();
}
bool SessionRunning() {
  return g_session_start.load() != 0;
}

void LogSessionStart() {
  // Set before the first line, since unforced lines are dropped while it is 0. A tick of 0 is
  // raised to 1 to keep it apart from no session.
  g_session_start = std::max<uint64_t>(plat::TickMillis(), 1);
  std::string tray = ReadAppRegString("J8SystrayLog", "", true);
  if (!tray.empty()) {
    WriteLogLine(tray);
    WriteAppRegString("J8SystrayLog", "", true);
  }
  WriteLogLine("Session Start: " + FormatLogTime(false, false) + "  Ver: " + GetVersionString());
  // Each unit is the whole quotient reduced by the next larger unit: 90061001 gives 1 day, 1 hour,
  // 1 minute, 1 second and 1 millisecond. Being 32 bits wide, the value cannot go past 49 days.
  uint32_t tick = plat::SystemTickCount();
  char buf[160];
  std::snprintf(buf, sizeof buf, "TickCount: %u (%u days, %u hours, %u minutes, %u seconds, %u milliseconds",
                tick, tick / 86400000u, tick / 3600000u % 24u, tick / 60000u % 60u, tick / 1000u % 60u,
                tick % 1000u);
  WriteLogLine(buf);
  LogInstallDetails();
}

void LogInstallDetails() {
  WriteLogLine("App Kind: Kesp");
  TDateTime now = SafeNow();
  std::string stored = ReadAppRegString("InitialInstallTime", "", true);
  double installed = now;
  bool readable = true;
  if (!stored.empty()) {
    const char* end = stored.data() + stored.size();
    auto [ptr, ec] = std::from_chars(stored.data(), end, installed);
    TDateTimeParts parts;  // only a real date-time counts ("inf" or "1e300" would overflow the day count)
    readable = ec == std::errc() && ptr == end && DecodeDateTime(installed, parts);
  }
  if (readable) {
    WriteLogLine(std::to_string(static_cast<long long>(std::trunc(now - installed))) +
                 " Days since initial install");
  } else {
    // An unreadable value must not stop the session's lines.
    WriteLogLine("(NON CRASH): unreadable InitialInstallTime: " + stored);
  }
  for (const char* source : {"Files", "Outlook", "OE", "Eudora", "Mozilla"}) {
    std::string key = std::string("InitiallyIndexed") + source;
    WriteLogLine(key + ": " + SettingsReadString("General", key, "0"));
  }
  WriteLogLine("Channel: " + GetChannelID());
  if (SettingsReadBool("General", "Reinstalled", false)) SettingsWriteBool("General", "Reinstalled", false);
}

void SetClickCountsSource(std::function<std::vector<int>()> source) {
  std::lock_guard<std::mutex> lock(g_sources_mutex);
  g_click_counts = std::move(source);
}

void LogClickCounts() {
  static const char* const kLabels[kClickCounterCount] = {
      "Go Button: ",          "Stop Button: ",     "Clear Button: ",         "Suggest Button: ",
      "Back Button: ",        "Forward Button: ",  "Refresh Button: ",       "Help Button: ",
      "Minimize Button: ",    "Maximize Button: ", "Rename Button: ",        "Delete Button: ",
      "Rescan Button: ",      "Options Button: ",  "Unimplemented Button: ", "Quit Button: ",
      "Tell Friend Button: ", "Left Pane: ",       "Web Browser: ",          "Stellant Viewer: "};
  std::function<std::vector<int>()> source;
  {
    std::lock_guard<std::mutex> lock(g_sources_mutex);
    // Copied so the callback runs without the mutex; a callback that called a setter of this group
    // while it was held would deadlock.
    source = g_click_counts;
  }
  std::vector<int> counts = source ? source() : std::vector<int>();
  WriteLogLine("<Click Counts>");
  for (int i = 0; i < kClickCounterCount; ++i)
    WriteLogLine(kLabels[i] + ReadClickCountsLabelValue(i, counts));
  WriteLogLine("<End Click Counts>");
}

void LogSessionEnd() {
  LogMetrics();
  LogClickCounts();
  WriteLogLine("Session End: " + FormatLogTime(false, false));
  WriteLogLine("");
  // Cleared last, because the lines above are unforced and would be dropped without a session.
  g_session_start = 0;
}

void LogNewDay() {
  LogClickCounts();
  WriteLogLine("New Day: " + FormatLogTime(true, false));
}

void LogUninstall() {
  WriteLogLine("Uninstalled version " + GetVersionString() + ". " + FormatLogTime(false, false), true);
  LogInstallDetails();
}

// ---- scan counts ----

void NoteScanStarted(int source) {
  if (source >= 1 && source <= kSourceCount) ++g_scans_started[source - 1];
}
void NoteScanCompleted(int source) {
  if (source >= 1 && source <= kSourceCount) ++g_scans_completed[source - 1];
}

// ---- single lines ----

void LogFileType(const std::string& type_name, const std::string& extension) {
  if (type_name.empty() && extension.empty())
    WriteLogLine("File type: Folder");
  else
    WriteLogLine("File type: " + type_name + " (" + extension + ")");
}

void LogUserComment(const std::string& text) {
  // The size test comes first because size() - 2 would wrap around for texts of 0 or 1 characters;
  // those give an empty comment.
  WriteLogLine("User Comment: " + (text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string()));
}

void LogAppLaunch(const std::string& file_name) {
  std::string program = plat::AssociatedProgram(file_name);
  WriteLogLine("App Launch: " + Rot13Wrap(program.empty() ? "No associated exe" : program));
}

void LogIndexedCount(const TIndexedCount& c) {
  WriteLogLine("CurrentlyIndexed" + c.database_name + c.scanner_name + ": " +
               (c.count == -1 ? std::string("(unknown)") : std::to_string(c.count)));
}

void SetIndexedCountsSource(std::function<std::vector<TIndexedCount>()> source) {
  std::lock_guard<std::mutex> lock(g_sources_mutex);
  g_indexed_counts = std::move(source);
}

void LogIndexedCounts() {
  std::function<std::vector<TIndexedCount>()> source;
  {
    std::lock_guard<std::mutex> lock(g_sources_mutex);
    source = g_indexed_counts;
  }
  if (!source) return;
  for (const auto& c : source()) LogIndexedCount(c);
}

std::string ExpandLogMarker(const std::string& text) {
  std::string rest;
  if (text.rfind("[lock]", 0) == 0)
    rest = text.substr(6);
  else if (text.rfind("[remove]", 0) == 0)
    rest = text.substr(8);
  else
    return text;
  // Only "%s" (twice) and "%%" mean something; the text is never a printf format.
  const std::string args[2] = {GetVersionString(), GetCallStackText(0)};
  int next = 0;
  std::string out;
  // Only rest is scanned, not what is inserted, so a % inside the version or stack text stays as
  // it is. A third "%s", a "%n" or a lone % at the end falls through and is copied.
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 1 < rest.size()) {
      if (rest[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (rest[i + 1] == 's' && next < 2) {
        out += args[next++];
        ++i;
        continue;
      }
    }
    out += rest[i];
  }
  return out;
}

void LogLargeRemoval(int count, uint8_t later) {
  if (count < 1000) return;
  WriteLogLine(ExpandLogMarker("[remove]Removing " + std::to_string(count) +
                               "(later=" + std::to_string(later) + ") items! (Version: %s Stack:%s)"));
}

// ---- search activity ----

namespace {
int g_source = -1;
int g_state = 0;
bool g_logged = false;
// Outlives state changes and is cleared on entry to a source, so a visit gives one Active line at
// most.
bool g_active_logged = false;
// Remembers that an unsubmitted call came in state 2 or 3, later than a second after entry; the
// next submitted call uses and clears it.
bool g_typed_long = false;
uint64_t g_entry_tick = 0;
}  // namespace

void SetTabNameLookup(std::function<std::string(int)> lookup) {
  std::lock_guard<std::mutex> lock(g_sources_mutex);
  g_tab_name = std::move(lookup);
}

std::string LookUpTabName(int tab_id) {
  std::function<std::string(int)> lookup;
  {
    std::lock_guard<std::mutex> lock(g_sources_mutex);
    lookup = g_tab_name;
  }
  return lookup ? lookup(tab_id) : std::string();
}

void SetActivitySource(int source, bool entered) {
  g_source = source;
  if (entered) {
    SetActivityState(1);
    LogActivity(false);
    g_active_logged = false;
    g_typed_long = false;
    g_entry_tick = plat::TickMillis();
  } else {
    SetActivityState(0);
  }
}

void SetActivityState(int state) {
  // Going up passes through each state and logs the ones not logged yet: from 1 to 3 it writes
  // Entry and Active if they are due and stops in 3 unlogged. Going down, or staying, jumps
  // straight there and allows the state to be logged again.
  if (state > g_state) {
    while (g_state != state) {
      LogActivity(false);
      ++g_state;
      g_logged = false;
    }
  } else {
    g_state = state;
    g_logged = false;
  }
}

void NoteActivityActive() {
  SetActivityState(2);
  LogActivity(false);
}

void NoteSearchActivity(bool submitted, int query_length) {
  if (g_state == 0) return;
  if (submitted) {
    // A submitted query under two characters reaches state 3 just when g_typed_long was set
    // before; otherwise it is treated as plain activity.
    if (query_length < 2) {
      if (g_typed_long) {
        SetActivityState(3);
      } else {
        SetActivityState(2);
        LogActivity(false);
      }
    } else if (g_state < 3) {
      SetActivityState(3);
    }
    g_typed_long = false;
  } else {
    if (plat::TickMillis() - g_entry_tick <= 1000) return;
    if (query_length < 2) SetActivityState(3);
    g_typed_long = g_state >= 2;
  }
}

void LogActivity(bool more) {
  // more repeats a state that was logged already, but state 2 still gives no second Active line.
  if (g_source == -1 || (g_logged && !more)) return;
  std::string word;
  if (g_state == 1) {
    word = "Entry";
  } else if (g_state == 2) {
    if (!g_active_logged) {
      word = "Active";
      g_active_logged = true;
    } else {
      g_logged = true;
    }
  } else if (g_state == 3) {
    word = "Search";
  }
  if (word.empty()) return;
  // Counted before the write, so the count rises even if the line is then dropped for want of a
  // session.
  TheUsageCounts().Increment(g_source);
  std::string line;
  if (g_source == 0)
    line = "Disk ";
  else if (g_source == 1)
    line = "Web ";
  else if (g_source == 2)
    line = "Email ";
  else
    line = LookUpTabName(g_source) + " ";
  line += word;
  if (more) line += " More";
  WriteLogLine(line);
  g_logged = true;
}

// Installed callbacks, the sink and queued lines are not touched; a test that sets a callback has
// to remove it itself.
void ResetUsageLogForTesting() {
  g_session_start = 0;
  for (auto& c : g_scans_started) c = 0;
  for (auto& c : g_scans_completed) c = 0;
  g_source = -1;
  g_state = 0;
  g_logged = g_active_logged = g_typed_long = false;
  g_entry_tick = 0;
}

}  // namespace j8
