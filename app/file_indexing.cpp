#include "app/file_indexing.h"

#include <memory>

#include "base/temp_file.h"
#include "index/all_db.h"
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
#include "scan/text_access_pool.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"
#include "ui/dialogs/content_extensions.h"

namespace j8 {

namespace {

// Ends the text-extraction process at most this long after asking it to close.
constexpr int kExtractorCloseMs = 3000;


std::unique_ptr<TAllDatabase> g_all_db;
std::unique_ptr<TTextAccessPool> g_pool;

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

}  // namespace

void StartFileScanWhenRulesChanged() {
  if (!AppSettings) return;
  TFolderRules rules;
  TAdminIniFolderRuleSettings settings(*AppSettings);
  const bool any = LoadFileRoots(rules, settings, DataPath, TMountTable::ReadCurrent());
  if (!FileRootsChangedOutside(rules, any, settings)) return;
  AppSettings->UpdateFile();
  GetScanHost().WriteLogLine("Folder rules changed while the program was closed: the file scan starts now");
  {
    auto conduit = GetScannerVarConduit(true);
    std::unique_ptr<TCurScanState> state;
    try {
      state = conduit->CopyScanState(ALL_DB, kFilesSource);
    } catch (const std::exception&) {
      return;  // no file scanner in this run
    }
    state->SetInitiatedByUser(true);
    state->SetCommand(1);
    conduit->WriteScanState(*state);
  }
  WakeScannerThread();
}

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
  // Several extraction processes (the settings say how many); the scanner
  // thread stays the only writer of the index.
  g_pool = std::make_unique<TTextAccessPool>(TextExtractorCountSetting(GetScanHost().Settings()),
                                             [](TTextAccess& a) { a.DatabaseFromId = TextAccessDatabaseFromId; });
  InstallTextAccessPool(g_pool.get());
  SetFileTextClient(g_pool.get());
}

void StopFileIndexing() {
  if (!g_pool) return;
  SetFileTextClient(nullptr);
  InstallTextAccessPool(nullptr);
  g_pool->Shutdown(kExtractorCloseMs);
  g_pool.reset();
  // The extraction processes have ended: their working folders go too.
  RemoveEmptyFolders(GetSystemTempFolder(), "j8x-");
}

void FreeFileIndexing() {
  ForgetTextAccessDatabases();
  g_all_db.reset();
}

}  // namespace j8
