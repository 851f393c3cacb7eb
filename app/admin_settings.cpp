/*
 * Records the program's path and version as product values, and seeds the administrator key on a
 * start that does not find it. Seeding has no defaults of its own: it reads a setting and hands
 * the same value back to its setter. It needs the settings store to exist, and updates the store's
 * file last.
 */
#include "app/admin_settings.h"

#include "index/all_db.h"
#include "outlook/pst_files.h"
#include "platform/registry/registry.h"
#include "scan/conduit.h"
#include "scan/folder_rule_settings.h"
#include "scan/folder_rules.h"
#include "scan/mount_table.h"
#include "services/identity.h"
#include "services/log_upload.h"
#include "services/registry_values.h"
#include "services/settings_admin_ini.h"
#include "ui/dialogs/content_extensions.h"
#include "ui/model/scan_schedule_settings.h"
#include "ui/model/tab_model.h"

namespace j8 {

namespace {

// One scanner's schedule, written back as it reads.
void RewriteSchedule(int db_id, int tab_id, int source) {
  SetIncrementalScanType(db_id, GetIncrementalScanType(db_id, source), source);
  SetDailyScanTime(tab_id, source, GetDailyScanTime(tab_id, source));
  SetIncrementalInterval(tab_id, GetIncrementalInterval(tab_id, source), source);
}

// A throw from the lookup counts as "no scanner", so seeding goes on with the next pair.
bool ScannerExists(int db_id, int source) {
  try {
    return GetScannerVarConduit(false)->CopyScanState(db_id, source) != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void WriteProgramValues(const std::string& program_path) {
  WriteAppRegString("ExeLoc", program_path, false);
  WriteAppRegString("Ver", GetVersionString(), false);
}

void InitAdminSettings() {
  if (!AppSettings) return;
  // The key is its own "done" marker: once it opens, nothing below runs and later edits stay.
  if (plat::RegKey::Open(plat::Hive::CurrentUser, GetAdminKeyPath(""), plat::RegAccess::Query)) return;
  {
    const TMountTable mounts = TMountTable::ReadCurrent();
    TFolderRules rules;
    TAdminIniFolderRuleSettings settings(*AppSettings);
    EnsureFileRootsLoaded(rules, settings, DataPath, mounts);
    SaveFileRoots(rules, settings, mounts);
  }
  LoadAndSaveWhitelists();
  bool locked = false;
  SetUploadUsage(GetUploadUsage(locked));
  InitPSTFileListSetting();
  // The source picks the tab: 7 is above 5 but not above 10, so it goes to kTabContact; 11 goes to
  // kTabFiles.
  for (int source = 1; source <= 11; ++source)
    RewriteSchedule(ALL_DB, source <= 5 ? kTabEmail : source <= 10 ? kTabContact : kTabFiles, source);
  // In this range one number serves as both database id and tab id.
  for (int tab = kTabCalendar; tab <= kTabOTasks; ++tab)
    for (int source : {1, 5})
      if (ScannerExists(tab, source)) RewriteSchedule(tab, tab, source);
  InitAdminLocks();
  AppSettings->UpdateFile();
}

}  // namespace j8
