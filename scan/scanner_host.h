#pragma once
// What the scanner framework needs of the program around it: the settings
// store, the usage log, language texts, the user's idle time, free disk space,
// the main window's mailbox and a few answers of the main window. One host is
// installed for the process (SetScanHost); the default answers headless: it
// keeps settings in memory, logs through BaseLog and treats the user as idle.
// Also here: thread roles (which thread is the user-interface thread and which
// the scanner thread) and the date-time numbers scanners store.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace j8 {

// Days since 1899-12-30 with the time of day as fraction, local time.
using TDateTime = double;

// The current local time as a TDateTime (from the process clock).
TDateTime NowDateTime();
// One minute as a TDateTime difference.
constexpr TDateTime kOneMinute = 1.0 / 1440.0;

// --- Thread roles -----------------------------------------------------------

enum class ThreadRole { Other, UI, Scanner };

// Marks the calling thread as the user-interface thread (MainThreadId) or the
// scanner thread. Until a UI thread is marked, IsUiThreadKnown() is false.
void MarkCurrentThread(ThreadRole role);
ThreadRole CurrentThreadRole();
bool IsUiThread();
bool IsScannerThread();
bool IsUiThreadKnown();

// Tests: gives the calling thread a role for the scope, restoring the old one.
class ScopedThreadRole {
 public:
  explicit ScopedThreadRole(ThreadRole role);
  ~ScopedThreadRole();
  ScopedThreadRole(const ScopedThreadRole&) = delete;
  ScopedThreadRole& operator=(const ScopedThreadRole&) = delete;

 private:
  ThreadRole previous_;
  bool previous_known_;
};

// --- Settings ---------------------------------------------------------------

// An administrator override: the section and key looked up first under the
// product's "Admin" key. An empty section means no override.
struct AdminKey {
  std::string section;
  std::string key;
};

// The settings store as the framework uses it. Values are text; the typed
// helpers below convert with the C locale, and a text that is not wholly a
// number of their kind (for doubles: a finite one) gives the default.
class IScanSettings {
 public:
  virtual ~IScanSettings() = default;
  // The value, the override's when it exists; nullopt when neither exists.
  virtual std::optional<std::string> ReadValue(const std::string& section, const std::string& key,
                                               const AdminKey* admin) = 0;
  virtual bool ValueExists(const std::string& section, const std::string& key,
                           const AdminKey* admin) = 0;
  // Writes the value (refused by the store when the override's section is locked).
  virtual void WriteValue(const std::string& section, const std::string& key,
                          const std::string& value, const AdminKey* admin) = 0;
  // Flushes the store to disk.
  virtual void UpdateFile() = 0;
};

// A settings store in memory; thread-safe. The default host's store and the
// tests'.
class TMemoryScanSettings : public IScanSettings {
 public:
  std::optional<std::string> ReadValue(const std::string& section, const std::string& key,
                                       const AdminKey* admin) override;
  bool ValueExists(const std::string& section, const std::string& key,
                   const AdminKey* admin) override;
  void WriteValue(const std::string& section, const std::string& key, const std::string& value,
                  const AdminKey* admin) override;
  void UpdateFile() override { ++flushes_; }

  // Sets an administrator value (section and key of the override).
  void SetAdminValue(const std::string& section, const std::string& key, const std::string& value);
  // Number of writes and flushes so far (tests).
  int Writes() const { return writes_; }
  int Flushes() const { return flushes_; }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> values_;  // "section\nkey" -> value
  std::map<std::string, std::string> admin_;
  int writes_ = 0;
  int flushes_ = 0;
};

int ReadSettingInt(IScanSettings& s, const std::string& section, const std::string& key, int def,
                   const AdminKey* admin = nullptr);
bool ReadSettingBool(IScanSettings& s, const std::string& section, const std::string& key,
                     bool def, const AdminKey* admin = nullptr);
double ReadSettingDouble(IScanSettings& s, const std::string& section, const std::string& key,
                         double def, const AdminKey* admin = nullptr);
std::string ReadSettingString(IScanSettings& s, const std::string& section,
                              const std::string& key, const std::string& def,
                              const AdminKey* admin = nullptr);
void WriteSettingInt(IScanSettings& s, const std::string& section, const std::string& key,
                     int64_t value, const AdminKey* admin = nullptr);
void WriteSettingBool(IScanSettings& s, const std::string& section, const std::string& key,
                      bool value, const AdminKey* admin = nullptr);
void WriteSettingDouble(IScanSettings& s, const std::string& section, const std::string& key,
                        double value, const AdminKey* admin = nullptr);

// Shortest text that reads back as the same double, C locale ("38000.5").
std::string FloatToText(double value);

// --- Host -------------------------------------------------------------------

class IScanDatabase;
class IScanEngine;

class IScanHost {
 public:
  virtual ~IScanHost() = default;

  virtual IScanSettings& Settings() = 0;
  // One line appended to "usage.log".
  virtual void WriteLogLine(const std::string& line) = 0;
  // One line to a per-category scan log ("email", "contact", ...) at a level.
  virtual void WriteScanLog(const std::string& category, int level, const std::string& line);
  // Logs a removal of 1000 items and more: "[remove]Removing N(later=L) items! ...".
  virtual void LogLargeRemoval(int count, int later);
  // The usage log's per-source counts of scans started and ended.
  virtual void NoteScanStarted(int source) { (void)source; }
  virtual void NoteScanCompleted(int source) { (void)source; }
  // Fills the program version and the current call stack into the two "%s"
  // of a log marker.
  virtual std::string ExpandLogMarker(const std::string& marker);
  // The translated text of a language key; `english` when there is none.
  virtual std::string Translate(const std::string& key, const std::string& english);
  // Milliseconds since the user's last input; a large value when unknown.
  virtual uint32_t UserIdleMillis();
  // Free bytes available to the caller and total bytes of the file system of
  // `path`; false when the query fails.
  virtual bool FreeDiskSpace(const std::string& path, uint64_t& avail, uint64_t& total);
  // The data folder (no trailing "/").
  virtual std::string DataPath() = 0;
  // Runs `proc` on the user-interface thread later (WM_RUN_ON_UI_THREAD).
  virtual void RunOnUiThread(std::function<void()> proc) = 0;
  // Posts WM_USER + n to the main window.
  virtual void PostToMainForm(uint32_t message, uintptr_t wparam, intptr_t lparam);
  // A warning box for the user (UI thread); logged when nobody can see it.
  virtual void ShowWarning(const std::string& text) { WriteLogLine(text); }
  // The crash report for an exception that was caught and survived.
  virtual void ReportException(const std::string& description, const std::string& what);
  // The main window's answers (tab features, folder choices, settings names).
  virtual bool IsTabFeatureEnabled(int tab_id);
  virtual std::optional<std::string> GetScannerIncludedFolders(int db_id, int source);
  virtual std::optional<std::string> GetScannerExcludedFolders(int db_id, int source);
  virtual std::string GetLotusDatabaseList();
  virtual std::string GetScannerSettingsName(int db_id, int source);
  // Set once the main window closes for good.
  virtual bool AppClosing();
  // The item database of an id, nil when the engine has none.
  virtual IScanDatabase* DatabaseFromId(int db_id);
  // The engine's loop-level maintenance.
  virtual IScanEngine& Engine();
};

// The host in force (a headless default until SetScanHost).
IScanHost& GetScanHost();
// Installs `host` (not owned); nullptr restores the default. Not thread-safe:
// set before the worker threads start.
void SetScanHost(IScanHost* host);

// The headless host: settings in memory, log lines through BaseLog, posting
// to the UI thread runs nothing. Tests derive from it.
class TDefaultScanHost : public IScanHost {
 public:
  IScanSettings& Settings() override { return settings_; }
  void WriteLogLine(const std::string& line) override;
  std::string DataPath() override;
  void RunOnUiThread(std::function<void()> proc) override;

 protected:
  TMemoryScanSettings settings_;
};

// "GeneralAllFilesIndexingOptions": the override section of a scanner's
// indexing options.
std::string GetScannerAdminSection(int db_id, int source);

}  // namespace j8
