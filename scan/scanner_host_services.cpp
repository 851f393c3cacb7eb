/*
 * Connects the scanner's host interface to the program's services. Settings pass through the
 * nested Settings_ adapter to AppSettings, and logging, idle time and the data folder come from
 * the j8 functions and variables. Requests for the main window, item databases and engine go to
 * hooks held as public members. Each hook is tested when a request arrives, so the host works
 * before they are set and picks them up as soon as they are.
 */
#include "scan/scanner_host_services.h"

#include <algorithm>

#include "services/helpers.h"
#include "services/identity.h"
#include "services/message_wrappers.h"
#include "services/scan_log.h"
#include "services/settings_admin_ini.h"
#include "services/usage_log.h"

namespace j8 {

// The settings store as the scanner framework reads it: AppSettings with the
// override arguments; nothing is read or written while it does not exist.
class TServicesScanHost::Settings_ : public IScanSettings {
 public:
  std::optional<std::string> ReadValue(const std::string& section, const std::string& key,
                                       const AdminKey* admin) override {
    // Existence is checked first because ReadString would return its "" default for a missing
    // value. This way a missing value gives nullopt and the typed readers use their own default,
    // while a stored empty text is returned as empty.
    if (!AppSettings || !ValueExists(section, key, admin)) return std::nullopt;
    const bool use_admin = admin && !admin->section.empty();
    return AppSettings->ReadString(section, key, "", use_admin, use_admin ? admin->section : "",
                                   use_admin ? admin->key : "");
  }
  bool ValueExists(const std::string& section, const std::string& key,
                   const AdminKey* admin) override {
    if (!AppSettings) return false;
    // An override with an empty section is treated like a null one: the flag is false and both
    // override names are passed empty.
    const bool use_admin = admin && !admin->section.empty();
    return AppSettings->ValueExists(section, key, use_admin, use_admin ? admin->section : "",
                                    use_admin ? admin->key : "");
  }
  void WriteValue(const std::string& section, const std::string& key, const std::string& value,
                  const AdminKey* admin) override {
    if (!AppSettings) return;
    const bool use_admin = admin && !admin->section.empty();
    AppSettings->WriteString(section, key, value, use_admin, use_admin ? admin->section : "",
                             use_admin ? admin->key : "");
  }
  void UpdateFile() override {
    if (AppSettings) AppSettings->UpdateFile();
  }
};

TServicesScanHost::TServicesScanHost() : settings_(std::make_unique<Settings_>()) {}
// Defined here, where Settings_ is complete; unique_ptr could not delete the type the header only
// declares.
TServicesScanHost::~TServicesScanHost() = default;

IScanSettings& TServicesScanHost::Settings() { return *settings_; }
// The j8:: qualifier is essential: the plain name would find this method and recurse without end.
void TServicesScanHost::WriteLogLine(const std::string& line) { j8::WriteLogLine(line); }

void TServicesScanHost::WriteScanLog(const std::string& category, int level,
                                     const std::string& line) {
  // Only the email and contact logs receive the level; for other categories it is dropped.
  if (category == "email")
    LogEmailScan(line, level);
  else if (category == "contact")
    LogContactScan(line, level);
  else
    j8::WriteScanLog(category, line);
}

void TServicesScanHost::LogLargeRemoval(int count, int later) {
  j8::LogLargeRemoval(count, static_cast<uint8_t>(later));
}

void TServicesScanHost::NoteScanStarted(int source) { j8::NoteScanStarted(source); }
void TServicesScanHost::NoteScanCompleted(int source) { j8::NoteScanCompleted(source); }
std::string TServicesScanHost::ExpandLogMarker(const std::string& marker) {
  return j8::ExpandLogMarker(marker);
}

uint32_t TServicesScanHost::UserIdleMillis() {
  // Clamped before narrowing, since a plain cast would wrap: 4294967296 ms would become 0 and a
  // long-idle user would look active.
  return static_cast<uint32_t>(std::min<uint64_t>(GetUserIdleTime(), UINT32_MAX));
}

std::string TServicesScanHost::DataPath() { return j8::DataPath; }

void TServicesScanHost::RunOnUiThread(std::function<void()> proc) {
  // Once the closing flag is set the procedure is dropped even when a mailbox exists, so callers
  // cannot count on it running.
  if (RunOnUi && !j8::AppClosing) RunOnUi(std::move(proc));
}

void TServicesScanHost::ReportException(const std::string& description, const std::string& what) {
  if (Report)
    Report(description, what);
  else
    IScanHost::ReportException(description, what);
}

void TServicesScanHost::PostToMainForm(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (PostToMain) PostToMain(message, wparam, lparam);
}

void TServicesScanHost::ShowWarning(const std::string& text) {
  MessageDlgOrLog(text, TMsgDlgType::mtWarning, mbOK, 0, mrOk, false, 1);
}

bool TServicesScanHost::AppClosing() { return j8::AppClosing; }

std::optional<std::string> TServicesScanHost::GetScannerIncludedFolders(int db_id, int source) {
  // The last argument selects the list: true for included folders, false for excluded ones.
  return FolderList ? FolderList(db_id, source, true) : std::nullopt;
}

std::optional<std::string> TServicesScanHost::GetScannerExcludedFolders(int db_id, int source) {
  return FolderList ? FolderList(db_id, source, false) : std::nullopt;
}

IScanDatabase* TServicesScanHost::DatabaseFromId(int db_id) {
  return DatabaseResolver ? DatabaseResolver(db_id) : nullptr;
}

IScanEngine& TServicesScanHost::Engine() { return EngineLink ? *EngineLink : IScanHost::Engine(); }

}  // namespace j8
