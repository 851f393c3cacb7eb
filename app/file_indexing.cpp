#include "app/file_indexing.h"

#include <memory>

#include <QTimer>

#include "index/all_db.h"
#include "platform/sys/clock.h"
#include "scan/conduit.h"
#include "scan/connector_seams.h"
#include "scan/file_scanner.h"
#include "scan/file_text_client.h"
#include "scan/folder_rule_settings.h"
#include "scan/folder_rules.h"
#include "scan/mount_table.h"
#include "scan/scanner.h"
#include "scan/scanner_host.h"
#include "scan/scanner_thread.h"
#include "scan/text_access.h"
#include "scan/text_access_database.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"
#include "ui/dialogs/content_extensions.h"

namespace j8 {

namespace {

// Ends the text-extraction process at most this long after asking it to close.
constexpr int kExtractorCloseMs = 3000;

// The file scan's schedule: how often it looks, and the interval scan's
// period after a completed scan (the files tab's default).
constexpr int kScheduleCheckMs = 1000;
constexpr uint64_t kFileScanIntervalMs = 30 * 60 * 1000;
// A start request the scanner has not answered yet is not repeated sooner.
constexpr uint64_t kRequestRepeatMs = 300;

std::unique_ptr<QTimer> g_schedule;
uint64_t g_complete_since = 0;  // tick when the UI copy first showed the scan complete
uint64_t g_last_request = 0;

std::unique_ptr<TAllDatabase> g_all_db;
std::unique_ptr<TTextAccess> g_access;
std::unique_ptr<TTextAccessFileClient> g_client;

void LoadFolderRules(IScannerVarConduit& conduit) {
  if (!conduit.FolderRulesMissing() || !AppSettings) return;
  TFolderRules rules;
  TAdminIniFolderRuleSettings settings(*AppSettings);
  EnsureFileRootsLoaded(rules, settings, DataPath, TMountTable::ReadCurrent());
  std::vector<TFolderRule> list;
  for (int i = 0; i < rules.Count(); ++i) list.push_back({rules.GetPath(i), rules.GetFileRootState(i)});
  conduit.CreateFolderRules();
  conduit.AddFolderRules(list);
}

// Starts the file scan when it has completed and either changes are waiting
// for a changes scan or the interval has passed since it completed. Through
// the UI copy of the conduit, as every start request from the window goes.
void CheckFileScanSchedule() {
  auto conduit = GetScannerVarConduit(true);
  std::unique_ptr<TCurScanState> entry;
  try {
    entry = conduit->CopyScanState(ALL_DB, kFilesSource);
  } catch (const std::exception&) {
    return;  // no file scanner
  }
  if (!entry) return;
  const uint64_t now = plat::TickMillis();
  if (entry->State() != kStateComplete) {
    g_complete_since = 0;
    return;
  }
  if (g_complete_since == 0) g_complete_since = now;
  const bool interval_due = now - g_complete_since >= kFileScanIntervalMs;
  const bool changes = TFileScanner::ChangesWaiting();
  if (!interval_due && !changes) return;
  if (g_last_request != 0 && now - g_last_request < kRequestRepeatMs) return;
  // Changes the user made are brought in at once: that scan is the user's
  // and is not postponed while the user works (it only visits the changes).
  entry->SetInitiatedByUser(changes);
  entry->SetCommand(1);
  conduit->WriteScanState(*entry);
  g_last_request = now;
  g_complete_since = now;  // a scan too quick to be seen running still counts
  WakeScannerThread();
}

}  // namespace

void LoadContentSettings(IScannerVarConduit& conduit) {
  // The conduit gets the active list when the lists are first loaded.
  LoadWhitelistsInto(conduit);
  LoadFolderRules(conduit);
}

void InstallFileIndexing() {
  // The tab model creates the combined database once it exists; until then
  // the file index needs it here.
  g_all_db = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", DataPath);
  InstallFileScannerSeams();
  ConnectorSeams().EnsureContentSettingsLoaded = LoadContentSettings;
  g_access = std::make_unique<TTextAccess>();
  g_access->DatabaseFromId = TextAccessDatabaseFromId;
  InstallTextAccess(g_access.get());
  g_client = std::make_unique<TTextAccessFileClient>(*g_access);
  SetFileTextClient(g_client.get());
}

void StartFileIndexing() {
  if (!g_access) return;
  TFileScanner::SetDesktopWindowPresent(true);
  auto conduit = GetScannerVarConduit(true);
  conduit->LoadSettings();
  // The main window's scan scheduling decides when scans run; until it
  // exists, the file scan starts with the program, again as soon as changes
  // are waiting, and at the interval after it completed.
  if (auto entry = conduit->CopyScanState(ALL_DB, kFilesSource)) {
    entry->SetCommand(1);
    conduit->WriteScanState(*entry);
  }
  g_complete_since = g_last_request = 0;
  // Waiting changes are told at once; the timer covers the interval and a
  // scan that completes while changes wait.
  TFileScanner::SetChangesWaitingHandler([] { GetScanHost().RunOnUiThread(CheckFileScanSchedule); });
  g_schedule = std::make_unique<QTimer>();
  QObject::connect(g_schedule.get(), &QTimer::timeout, [] { CheckFileScanSchedule(); });
  g_schedule->start(kScheduleCheckMs);
}

void StopFileIndexing() {
  g_schedule.reset();
  TFileScanner::SetChangesWaitingHandler(nullptr);
  TFileScanner::SetDesktopWindowPresent(false);
  if (!g_access) return;
  SetFileTextClient(nullptr);
  InstallTextAccess(nullptr);
  g_access->Shutdown(kExtractorCloseMs);
  g_client.reset();
  g_access.reset();
}

void FreeFileIndexing() {
  ForgetTextAccessDatabases();
  g_all_db.reset();
}

}  // namespace j8
