/*
 * Supplies the scanner code with the local time, thread roles, typed settings access and default
 * answers about its surroundings. The typed readers fetch text through IScanSettings::ReadValue
 * and convert it here, so a store handles nothing but strings. GetScanHost hands out the installed
 * host or a built-in default, and GetScannerAdminSection asks that host for its name, so its
 * result follows the host in force. A role belongs to one thread, while the host pointer and the
 * flag that a UI thread is known are shared by the process.
 */
#include "scan/scanner_host.h"

#include <sys/statvfs.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "base/log_sink.h"
#include "platform/sys/clock.h"
#include "scan/scanner_database.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"

namespace j8 {

TDateTime NowDateTime() {
  const int64_t ms = plat::NowUnixMillis();
  const time_t secs = static_cast<time_t>(ms / 1000);
  struct tm local {};
  localtime_r(&secs, &local);
  // tm_gmtoff is in seconds east of UTC, hence the factor 1000. 25569 is the day number of
  // 1970-01-01 counted from 1899-12-30. Example: ms = 43200000 (noon UTC) at offset 3600 gives
  // 46800000 / 86400000 + 25569 = 25569.5417, which is 13:00 local time.
  const double local_ms = static_cast<double>(ms) + static_cast<double>(local.tm_gmtoff) * 1000.0;
  return local_ms / 86400000.0 + 25569.0;
}

// --- Thread roles -----------------------------------------------------------

namespace {
thread_local ThreadRole t_role = ThreadRole::Other;
std::atomic<bool> g_ui_known{false};
}  // namespace

// Marking a thread as Other or Scanner leaves g_ui_known as it was, and MainThreadId is not
// touched here.
void MarkCurrentThread(ThreadRole role) {
  t_role = role;
  if (role == ThreadRole::UI) g_ui_known = true;
}
// A thread without a role of its own is the UI thread when it is the
// program's MainThreadId.
ThreadRole CurrentThreadRole() {
  // An explicit role wins over MainThreadId: the main thread marked as Scanner is reported as
  // Scanner, not UI.
  if (t_role == ThreadRole::Other && MainThreadId != std::thread::id() &&
      MainThreadId == std::this_thread::get_id())
    return ThreadRole::UI;
  return t_role;
}
bool IsUiThread() { return CurrentThreadRole() == ThreadRole::UI; }
// Reading t_role directly is enough, because the MainThreadId fallback can only yield UI.
bool IsScannerThread() { return t_role == ThreadRole::Scanner; }
bool IsUiThreadKnown() { return g_ui_known || MainThreadId != std::thread::id(); }

// Both old values are saved in the initialisers, before MarkCurrentThread overwrites them.
ScopedThreadRole::ScopedThreadRole(ThreadRole role)
    : previous_(t_role), previous_known_(g_ui_known) {
  MarkCurrentThread(role);
}
// Must run on the thread that built the object, since t_role is per thread; nested scopes have to
// unwind in reverse order.
ScopedThreadRole::~ScopedThreadRole() {
  t_role = previous_;
  g_ui_known = previous_known_;
}

// --- Settings ---------------------------------------------------------------

namespace {
// The newline keeps pairs apart that would otherwise run together: "A" with "BC" gives "A\nBC",
// while "AB" with "C" gives "AB\nC".
std::string Join(const std::string& section, const std::string& key) {
  return section + "\n" + key;
}
}  // namespace

std::optional<std::string> TMemoryScanSettings::ReadValue(const std::string& section,
                                                          const std::string& key,
                                                          const AdminKey* admin) {
  std::lock_guard lock(mutex_);
  // An existing override hides the ordinary value; when it is absent, the lookup falls through to
  // values_.
  if (admin && !admin->section.empty()) {
    auto it = admin_.find(Join(admin->section, admin->key));
    if (it != admin_.end()) return it->second;
  }
  auto it = values_.find(Join(section, key));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool TMemoryScanSettings::ValueExists(const std::string& section, const std::string& key,
                                      const AdminKey* admin) {
  // ReadValue takes the lock. Locking here as well would deadlock, because std::mutex is not
  // recursive.
  return ReadValue(section, key, admin).has_value();
}

// The override argument is ignored and the ordinary value is stored, so a key with an
// administrator value still reads back as that value after a write.
void TMemoryScanSettings::WriteValue(const std::string& section, const std::string& key,
                                     const std::string& value, const AdminKey*) {
  std::lock_guard lock(mutex_);
  values_[Join(section, key)] = value;
  ++writes_;
}

void TMemoryScanSettings::SetAdminValue(const std::string& section, const std::string& key,
                                        const std::string& value) {
  std::lock_guard lock(mutex_);
  admin_[Join(section, key)] = value;
}

namespace {
// The whole text as a number of type T (C locale); nullopt for anything else.
template <class T>
std::optional<T> ParseWhole(const std::string& text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed. ec catches empty, non-numeric and out-of-range text, while the end
  // check catches leftovers: "2.5" read as int stops at the dot and "12 " at the blank, so both
  // give nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}
}  // namespace

int ReadSettingInt(IScanSettings& s, const std::string& section, const std::string& key, int def,
                   const AdminKey* admin) {
  auto text = s.ReadValue(section, key, admin);
  return text ? ParseWhole<int>(*text).value_or(def) : def;
}

bool ReadSettingBool(IScanSettings& s, const std::string& section, const std::string& key,
                     bool def, const AdminKey* admin) {
  auto text = s.ReadValue(section, key, admin);
  if (!text) return def;
  if (*text == "true" || *text == "True") return true;
  if (*text == "false" || *text == "False") return false;
  // Numbers other than 0 count as true, so "2" is true. Other spellings such as "TRUE" or "2.5"
  // are not whole integers and give the default.
  const auto value = ParseWhole<int>(*text);
  return value ? *value != 0 : def;
}

double ReadSettingDouble(IScanSettings& s, const std::string& section, const std::string& key,
                         double def, const AdminKey* admin) {
  auto text = s.ReadValue(section, key, admin);
  const auto value = text ? ParseWhole<double>(*text) : std::nullopt;
  // "inf" and "nan" parse, but no stored time or percentage is one.
  return value && std::isfinite(*value) ? *value : def;
}

std::string ReadSettingString(IScanSettings& s, const std::string& section,
                              const std::string& key, const std::string& def,
                              const AdminKey* admin) {
  return s.ReadValue(section, key, admin).value_or(def);
}

void WriteSettingInt(IScanSettings& s, const std::string& section, const std::string& key,
                     int64_t value, const AdminKey* admin) {
  s.WriteValue(section, key, std::to_string(value), admin);
}

void WriteSettingBool(IScanSettings& s, const std::string& section, const std::string& key,
                      bool value, const AdminKey* admin) {
  // Written as digits, which ReadSettingBool reads back through its integer branch.
  s.WriteValue(section, key, value ? "1" : "0", admin);
}

void WriteSettingDouble(IScanSettings& s, const std::string& section, const std::string& key,
                        double value, const AdminKey* admin) {
  s.WriteValue(section, key, FloatToText(value), admin);
}

std::string FloatToText(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

// --- Host -------------------------------------------------------------------

std::string IScanHost::ExpandLogMarker(const std::string& marker) {
  std::string out;
  int filled = 0;
  for (size_t i = 0; i < marker.size(); ++i) {
    // Drops the first two "%s" and puts nothing in their place; later ones and a lone "%" are
    // copied. "(Version: %s Stack:%s)" becomes "(Version:  Stack:)". A host that knows the version
    // and stack overrides this method.
    if (marker[i] == '%' && i + 1 < marker.size() && marker[i + 1] == 's' && filled < 2) {
            ++filled;
      ++i;
    } else {
      out += marker[i];
    }
  }
  return out;
}

void IScanHost::WriteScanLog(const std::string& category, int, const std::string& line) {
  WriteLogLine(category + "scan: " + line);
}

void IScanHost::LogLargeRemoval(int count, int later) {
  if (count < 1000) return;
  // ExpandLogMarker and WriteLogLine are virtual, so a derived host's versions apply. With this
  // class's expansion, count 1500 and later 20 log "[remove]Removing 1500(later=20) items!
  // (Version:  Stack:)".
  WriteLogLine(ExpandLogMarker("[remove]Removing " + std::to_string(count) + "(later=" +
                               std::to_string(later) + ") items! (Version: %s Stack:%s)"));
}

std::string IScanHost::Translate(const std::string&, const std::string& english) { return english; }
uint32_t IScanHost::UserIdleMillis() { return UINT32_MAX; }

bool IScanHost::FreeDiskSpace(const std::string& path, uint64_t& avail, uint64_t& total) {
  struct statvfs st {};
  if (statvfs(path.c_str(), &st) != 0) return false;
  // The block counts are in units of f_frsize. Widening before the multiplication matters where
  // the fields are 32 bits: 2000000 blocks of 4096 bytes are 8192000000 bytes. On failure neither
  // output is written.
  avail = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
  return true;
}

void IScanHost::PostToMainForm(uint32_t, uintptr_t, intptr_t) {}
void IScanHost::ReportException(const std::string& description, const std::string& what) {
  WriteLogLine(description + ": " + what);
}
bool IScanHost::IsTabFeatureEnabled(int) { return true; }
std::optional<std::string> IScanHost::GetScannerIncludedFolders(int, int) { return std::nullopt; }
std::optional<std::string> IScanHost::GetScannerExcludedFolders(int, int) { return std::nullopt; }
std::string IScanHost::GetLotusDatabaseList() {
  // The list kept in the Email tab's Lotus section, one path per line; it
  // ends at the first empty name.
  const std::string section = "General" + GetScannerSettingsName(100, 5) + "DBOptions";
  std::string out;
  for (int i = 0; i < 100000; ++i) {
    const std::string key = FormatIndexedKey(i, "Name");
    // The override uses the same section and key as the value, so an administrator can replace
    // single entries; an override with empty text ends the list there.
    const AdminKey admin{section, key};
    const std::string name = ReadSettingString(Settings(), section, key, "", &admin);
    if (name.empty()) break;
    out += name + "\n";
  }
  return out;
}

// Builds the middle part of settings section names, so a changed spelling would no longer find
// values stored under the old one. (100, 11) gives "AllFiles", (4, 1) gives "FavoriteOutlook", and
// ids without a name stay numbers: (6, 12) gives "612".
std::string IScanHost::GetScannerSettingsName(int db_id, int source) {
  static const char* const kNames[] = {"Outlook",         "OE",         "Eudora",
                                       "Mozilla",         "Lotus",      "ContactsOutlook",
                                       "ContactsOE",      "ContactsEudora",
                                       "ContactsMozilla", "ContactsLotus", "Files"};
  std::string db;
  switch (db_id) {
    case 4: db = "Favorite"; break;
    case 5: db = "History"; break;
    case 7: db = "Calendar"; break;
    case 8: db = "Notes"; break;
    case 9: db = "Journal"; break;
    case 10: db = "OTasks"; break;
    case 100: db = "All"; break;
    default: db = std::to_string(db_id); break;
  }
  // Sources count from 1 and the table from 0; the range test keeps the index within its 11 names.
  if (source >= 1 && source <= 11) return db + kNames[source - 1];
  return db + std::to_string(source);
}

bool IScanHost::AppClosing() { return false; }
IScanDatabase* IScanHost::DatabaseFromId(int) { return nullptr; }

IScanEngine& IScanHost::Engine() {
  // One instance, created on first use, serves every host that does not supply its own engine.
  static IScanEngine idle_engine;
  return idle_engine;
}

void TDefaultScanHost::WriteLogLine(const std::string& line) { BaseLog(line); }

std::string TDefaultScanHost::DataPath() {
  // An empty variable counts as unset, so the search moves on to HOME and then to "/tmp", which
  // gets no "J8" subfolder.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::string(data) + "/J8";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/J8";
  return "/tmp";
}

// The procedure is discarded, so a caller must not wait for it to have run.
void TDefaultScanHost::RunOnUiThread(std::function<void()>) {}

namespace {
// Not owned: an installed host must stay alive until it is replaced or cleared.
IScanHost* g_host = nullptr;
}  // namespace

IScanHost& GetScanHost() {
  static TDefaultScanHost default_host;
  return g_host ? *g_host : default_host;
}

void SetScanHost(IScanHost* host) { g_host = host; }

std::string GetScannerAdminSection(int db_id, int source) {
  return "General" + GetScanHost().GetScannerSettingsName(db_id, source) + "IndexingOptions";
}

}  // namespace j8
