#pragma once
// The program's scanner host: the settings store with its administrator
// overrides (AppSettings), the usage and scan logs, the data folder, the
// user's idle time and the closing flag of the services. The main window
// hands in how to reach it (posting to the main form, running on the UI
// thread); until then those requests are logged and dropped. The item
// databases are found through the resolver the index layer installs.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "scan/scanner_host.h"

namespace j8 {

class TServicesScanHost : public IScanHost {
 public:
  TServicesScanHost();
  ~TServicesScanHost() override;

  IScanSettings& Settings() override;
  void WriteLogLine(const std::string& line) override;
  void WriteScanLog(const std::string& category, int level, const std::string& line) override;
  void LogLargeRemoval(int count, int later) override;
  void NoteScanStarted(int source) override;
  void NoteScanCompleted(int source) override;
  std::string ExpandLogMarker(const std::string& marker) override;
  uint32_t UserIdleMillis() override;
  std::string DataPath() override;
  void RunOnUiThread(std::function<void()> proc) override;
  void PostToMainForm(uint32_t message, uintptr_t wparam, intptr_t lparam) override;
  void ShowWarning(const std::string& text) override;
  void ReportException(const std::string& description, const std::string& what) override;
  bool AppClosing() override;
  std::optional<std::string> GetScannerIncludedFolders(int db_id, int source) override;
  std::optional<std::string> GetScannerExcludedFolders(int db_id, int source) override;
  IScanDatabase* DatabaseFromId(int db_id) override;
  IScanEngine& Engine() override;

  // The main window's mailbox (WM_RUN_ON_UI_THREAD and WM_USER + n).
  std::function<void(std::function<void()>)> RunOnUi;
  std::function<void(uint32_t, uintptr_t, intptr_t)> PostToMain;
  // The program's crash report (it lives above this layer); without it the
  // report is a usage-log line.
  std::function<void(const std::string& description, const std::string& what)> Report;
  // The item database of an id, and the engine's loop work (index layer).
  std::function<IScanDatabase*(int)> DatabaseResolver;
  IScanEngine* EngineLink = nullptr;
  // A scanner's saved folder choice (the settings' folder options): the
  // included (include) or excluded folders, a line each; nullopt when none.
  std::function<std::optional<std::string>(int db_id, int source, bool include)> FolderList;

 private:
  class Settings_;
  std::unique_ptr<Settings_> settings_;
};

}  // namespace j8
