#include "services/helpers.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/log_sink.h"
#include "platform/crash/stack_trace.h"
#include "platform/process/process.h"
#include "platform/sys/ascii.h"
#include "platform/sys/clock.h"
#include "platform/sys/system_info.h"
#include "platform/window/window.h"
#include "services/helpers_settings.h"
#include "services/usage_log.h"

namespace j8 {

namespace {
std::atomic<bool> g_now_failure_logged{false};
}  // namespace

TDateTime SafeNow() {
  std::tm tm{};
  int64_t ms = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    ms = plat::NowUnixMillis();
    std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    TDateTime now = 0;
    if (localtime_r(&secs, &tm) &&
        TryEncodeDateTime({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                           std::min(tm.tm_sec, 59), static_cast<int>(ms - static_cast<int64_t>(secs) * 1000)},
                          now))
      return now;
  }
  if (!g_now_failure_logged.exchange(true)) {
    char line[200];
    std::snprintf(line, sizeof line, "Now failed: year=%d month=%d day=%d hour=%d min=%d sec=%d msec=%d",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms % 1000));
    try {
      WriteLogLine(line);
    } catch (const std::exception&) {
      // The clock already failed; a failing log must not add to it.
    }
  }
  return 0;
}

// ---- idle time ----

namespace {
constexpr uint64_t kKeepIdleMs = 1000;
// The idle time of a run in which no input was ever noted: longer than any
// wait for the user (the start of the program is not the person's input).
constexpr uint64_t kNoInputIdleMs = 24ull * 60 * 60 * 1000;
std::atomic<uint64_t> g_kept_idle{0};
std::atomic<uint64_t> g_kept_tick{0};
std::atomic<uint64_t> g_last_input_tick{0};
}  // namespace

uint64_t GetUserIdleTime() {
  // The scanner thread asks at every pass and no idle handler runs between
  // Qt's events: the kept value also ends a second after it was taken, so
  // that a busy start is not taken for a busy user for the whole run.
  uint64_t kept = g_kept_idle.load();
  if (kept != 0 && plat::TickMillis() - g_kept_tick.load() < kKeepIdleMs) return kept;
  uint64_t idle = 0;
  if (auto desktop = plat::DesktopIdleMillis()) {
    idle = *desktop;
  } else {
    const uint64_t now = plat::TickMillis();
    const uint64_t last = g_last_input_tick.load();
    idle = last == 0 ? kNoInputIdleMs : now > last ? now - last : 0;
  }
  g_kept_tick = plat::TickMillis();
  g_kept_idle = idle;
  return idle;
}

void ClearUserIdleTime() {
  g_kept_idle = 0;
}

void NoteUserInput() {
  g_last_input_tick = std::max<uint64_t>(plat::TickMillis(), 1);
}

// ---- message pump ----

namespace {
std::mutex g_pump_mutex;
std::function<void()> g_pump;
}  // namespace

void ProcessPendingMessages() {
  std::function<void()> pump;
  {
    std::lock_guard<std::mutex> lock(g_pump_mutex);
    pump = g_pump;
  }
  if (pump)
    pump();
  else
    plat::PumpMessages();
}

void SetPendingMessagePump(std::function<void()> pump) {
  std::lock_guard<std::mutex> lock(g_pump_mutex);
  g_pump = std::move(pump);
}

// ---- files and programs ----

bool ShellMoveFile(const std::string& source, const std::string& dest) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (source.empty() || dest.empty() || !fs::exists(fs::symlink_status(source, ec))) return false;
  fs::rename(source, dest, ec);
  if (!ec) return true;
  if (ec != std::errc::cross_device_link) return false;
  return CopyThenRemove(source, dest) == 0;
}

int CopyThenRemove(const std::string& source, const std::string& dest) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path tmp = dest;
  tmp += ".j8move";
  fs::remove_all(tmp, ec);
  fs::copy(source, tmp, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (!ec) fs::rename(tmp, dest, ec);
  if (ec) {
    std::error_code ignore;
    fs::remove_all(tmp, ignore);
    return ec.value() ? ec.value() : EIO;
  }
  fs::remove_all(source, ec);
  return 0;
}

namespace {
// Blocks until the child ends, however long it takes. Needs no clock, so a
// detached waiter never outlives what it uses.
void WaitUntilEnded(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}
}  // namespace

bool RunHiddenAndWait(const std::string& program, const std::vector<std::string>& args,
                      const std::string& directory) {
  plat::SpawnOptions options;
  options.hidden = true;
  options.working_folder = directory;
  pid_t pid = plat::StartProgram(program, args, options);
  if (pid < 0) return false;
  WaitUntilEnded(pid);
  return true;
}

namespace {
std::mutex g_open_mutex;
std::string g_open_program = "xdg-open";
}  // namespace

void SetShellOpenProgramForTesting(const std::string& program) {
  std::lock_guard<std::mutex> lock(g_open_mutex);
  g_open_program = program.empty() ? "xdg-open" : program;
}

bool StartProgramDetached(const std::string& program, const std::vector<std::string>& args) {
  plat::SpawnOptions options;
  options.hidden = true;
  pid_t pid = plat::StartProgram(program, args, options);
  if (pid < 0) return false;
  // Reap it when it ends so that it leaves no zombie behind.
  std::thread([pid] { WaitUntilEnded(pid); }).detach();
  return true;
}

void ShellOpenFile(const std::string& file_name) {
  if (file_name.empty()) return;
  LogAppLaunch(file_name);
  std::string program;
  {
    std::lock_guard<std::mutex> lock(g_open_mutex);
    program = g_open_program;
  }
  if (!StartProgramDetached(program, {file_name})) BaseLog("ShellOpenFile: could not start " + program);
}

namespace {

bool MatchesMask(const std::string& name, const std::string& mask) {
  if (mask.empty() || mask == "*" || mask == "*.*") return true;
  return fnmatch(mask.c_str(), name.c_str(), 0) == 0;
}

// The folders entered so far in this walk: a folder reached again (a link
// back up, or many links to one folder) is listed but not entered again, so
// that a loop or a lattice of links ends after one visit of each folder.
using FolderIds = std::set<std::pair<dev_t, ino_t>>;

void FindIn(const std::string& folder, std::vector<std::string>& list, bool add_folders, bool add_files,
            bool recurse, const std::string& mask, bool skip_cache_folder, FolderIds& open_folders) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string full = folder + "/" + name;
    struct stat st {};
    if (stat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (skip_cache_folder && plat::SameTextAscii(name, "cache")) continue;
      if (!MatchesMask(name, mask)) continue;
      if (add_folders) list.push_back(full);
      const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
      if (recurse && open_folders.insert(id).second)
        FindIn(full, list, add_folders, add_files, recurse, mask, false, open_folders);
    } else if (add_files && MatchesMask(name, mask)) {
      list.push_back(full);
    }
  }
}

}  // namespace

void FindFilesInFolder(const std::string& folder, std::vector<std::string>& list, bool add_folders,
                       bool add_files, bool recurse, const std::string& mask, bool skip_cache_folder) {
  if (folder.empty()) return;
  std::string f = folder;
  if (f.size() > 1 && f.back() == '/') f.pop_back();
  FolderIds open_folders;
  struct stat st {};
  if (stat(f.c_str(), &st) == 0) open_folders.emplace(st.st_dev, st.st_ino);
  FindIn(f, list, add_folders, add_files, recurse, mask, skip_cache_folder, open_folders);
}

namespace {
const char* const kHighlightDefaults[5] = {"$003399FF", "$00FF9999", "$0066CC66", "$00FF99CC", "$0033CCFF"};

std::optional<uint32_t> ParseColor(const std::string& text) {
  if (text.empty()) return std::nullopt;
  bool hex = text[0] == '$';
  const char* b = text.data() + (hex ? 1 : 0);
  const char* e = text.data() + text.size();
  if (!hex && *b == '-') {
    int32_t v = 0;
    auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
    return static_cast<uint32_t>(v);
  }
  uint32_t v = 0;
  auto r = std::from_chars(b, e, v, hex ? 16 : 10);
  if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
  return v;
}
}  // namespace

uint32_t GetHighlightColor(int index) {
  if (index == -1) return 0xFFFF;
  if (!SettingsAvailable()) return *ParseColor(kHighlightDefaults[0]);
  int n = (index < 0 ? 0 : index) % 5;
  const char* def = kHighlightDefaults[n];
  std::string text = SettingsReadString("Colors", "Highlight" + std::to_string(n + 1), def);
  if (auto c = ParseColor(text)) return *c;
  return *ParseColor(def);
}

uint32_t GetHighlightColorRGB(int index) {
  uint32_t c = GetHighlightColor(index);
  return (c & 0xFF00FF00u) | ((c & 0xFF) << 16) | ((c >> 16) & 0xFF);
}

std::string GetCallStackText(int skip) {
  std::string text;
  char buf[24];
  for (uintptr_t a : plat::CaptureStack(skip + 1)) {
    std::snprintf(buf, sizeof buf, " %08llX", static_cast<unsigned long long>(a));
    text += buf;
  }
  return text;
}

}  // namespace j8
