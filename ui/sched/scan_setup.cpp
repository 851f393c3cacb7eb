/*
 * Decides which item indexes are thrown away and which scanners run, then carries that out.
 * MakeSetupScannersStruct turns the settings and the registry's version marks into a request.
 * SetupScanners builds two lists from it, the tabs to erase and the scans to start, while it
 * reorders scanners and completes those that are not wanted. Erasing comes before starting,
 * because erasing the combined database completes its scanners. Messages to the main form go
 * through Post, and databases and the rescan message are reached through the replaceable functions
 * of ScanSetupEnv. SetScannedAtCurrentVersion writes the marks that IsRescanNeeded compares.
 */
#include "ui/sched/scan_setup.h"

#include <algorithm>

#include "base/version.h"
#include "index/all_db.h"
#include "index/database.h"
#include "platform/sys/clock.h"
#include "scan/conduit.h"
#include "scan/scanner.h"
#include "scan/scanner_manager.h"
#include "services/data_folder.h"
#include "services/identity.h"
#include "services/message_wrappers.h"
#include "services/registry_values.h"
#include "services/settings_admin_ini.h"
#include "services/usage_log.h"
#include "ui/model/tab_model.h"
#include "ui/sched/scan_schedule.h"

namespace j8 {

namespace {

constexpr uint32_t kUser = 0x0400;
// The first build whose indexes this build reads: an index marked with an
// older version (or with none) is rebuilt at start-up.
constexpr const char* kIndexFormatVersion = "1000";

// The host takes the message as an offset from 0x0400 (WM_USER), so callers pass the full number
// and the base is removed here: 0x0400 + 511 goes out as 511. The type is unsigned, so a message
// below kUser would wrap to a huge number.
void Post(uint32_t msg, uintptr_t w, intptr_t l) {
  GetScanHost().PostToMainForm(msg - kUser, w, l);
}

// Null both when there is no scanner manager and when no scanner matches, so the result must be
// tested before it is dereferenced.
TScanner* Locate(int db_id, int source) {
  TScannerManager* m = TScannerManager::Get();
  return m ? m->LocateScanner(db_id, source) : nullptr;
}

void MoveBehind(TScanner* scanner) {
  if (TScannerManager* m = TScannerManager::Get()) m->MoveBehindSiblings(scanner);
}

void CompleteScanner(int db_id, int source) {
  if (TScanner* s = Locate(db_id, source)) s->Complete();
}

// These words become part of registry value names as well as of scan log lines. Changing one makes
// IsRescanNeeded look for a value that was never written, which reads as "0" and forces a rebuild.
std::string TabName(int tab_id) {
  switch (tab_id) {
    case kTabFiles: return "Files";
    case kTabWeb: return "Web";
    case kTabEmail: return "Email";
    case kTabAttachment: return "Attachment";
    case kTabFavorite: return "Favorite";
    case kTabHistory: return "History";
    case kTabContact: return "Contact";
    case kTabCalendar: return "Calendar";
    case kTabNotes: return "Notes";
    case kTabJournal: return "Journal";
    case kTabOTasks: return "OTasks";
    default: return std::to_string(tab_id);
  }
}

// The PIM step: a tab with a source range and two kept sources.
void SetupPimTab(int tab, int first, int last, int keep1, int keep2, bool rescan, std::vector<int>& erase,
                 std::vector<int>& start) {
  const int db = ScheduleDbOfTab(tab);
  if (rescan) {
    erase.push_back(tab);
    // A tag packs tab and source into one int: tab 6 with source 10 gives 6 × 65536 + 10 = 393226,
    // and dividing by 65536 gives back 6 with remainder 10. Sources must stay below 65536 for this
    // to hold.
    for (int source : {keep1, keep2})
      if (source >= first && source <= last) start.push_back(tab * 65536 + source);
  }
  MoveBehind(Locate(db, keep1));
  MoveBehind(Locate(db, keep2));
  // The remaining sources of the range are moved back and completed. For the range 6 to 10 with 6
  // and 10 kept, that is 7, 8 and 9; for the range 1 to 2 with both kept, the loop changes
  // nothing.
  for (int source = first; source <= last; ++source) {
    if (source == keep1 || source == keep2) continue;
    TScanner* s = Locate(db, source);
    if (!s) continue;
    MoveBehind(s);
    Post(WM_SET_SCAN_TYPE, db, source);
    s->Complete();
  }
}

}  // namespace

// Built on the first call and handed out by reference, so an assignment to one of its functions
// holds for every later set-up.
TScanSetupEnv& ScanSetupEnv() {
  static TScanSetupEnv env = [] {
    TScanSetupEnv e;
    // A database that does not exist counts as empty, so it never causes the rescan message.
    e.IsEmpty = [](int db_id) {
      TDatabase* db = DatabaseFromId(db_id);
      return !db || db->IsEmpty();
    };
    e.Erase = [](int db_id, const std::string& reason) {
      if (TDatabase* db = DatabaseFromId(db_id)) db->Erase(reason);
    };
    // The set-up runs on the scanner thread, so the box is passed to the user-interface thread.
    e.ShowRescanMessage = [] { GetScanHost().RunOnUiThread(ShowRescanMessage); };
    // With this default, a rescan of notes or journal erases the tab but completes its scanner
    // instead of starting it.
    e.IsOutlookInstalled = [] { return false; };
    return e;
  }();
  return env;
}

void SetupScanners(const TSetupScannersStruct& s) {
  // Every scanner exists before the set-up runs (the start-up waits for
  // them), so it runs at once: a pause here would hold the scanner thread.
  TScanSetupEnv& env = ScanSetupEnv();

  // The file scanner leads.
  for (int source = 1; source <= 10; ++source) MoveBehind(Locate(ALL_DB, source));

  // Tabs, not databases: several entries can belong to the same database, which the erase loop
  // below sorts out.
  std::vector<int> erase;
  std::vector<int> start;  // tab × 65536 + source

  const bool rescan_files = s.forceScanFiles == 2 || s.shouldRescanFiles;
  if (rescan_files) erase.push_back(kTabFiles);
  if (rescan_files || s.forceScanFiles == 1) start.push_back(kTabFiles * 65536 + kFilesSource);

  // E-mail and attachments are rebuilt together, whichever of the two asked for it.
  const bool rescan_email = s.shouldRescanEmail || s.shouldRescanAttachments;
  if (rescan_email) {
    erase.push_back(kTabEmail);
    erase.push_back(kTabAttachment);
  }
  // Sources count from 1 and the array from 0, so source 3 reads EmailClients[2]. A client that
  // was found is started only on a rescan or on request; one that was not found is completed in
  // either case.
  for (int source = 1; source <= 5; ++source) {
    if (s.EmailClients[source - 1]) {
      if (rescan_email || s.startFoundEmailClients) start.push_back(kTabEmail * 65536 + source);
      if (s.firstTimeInstall) {
        // Adding 65536 marks the source as found: source 3 is posted as 65539 here, and as plain 3
        // in the branch for a missing client.
        Post(WM_SET_SCAN_TYPE, ALL_DB, source + 65536);
        Post(WM_RESTART_SCAN_TIMER, kTabEmail, source);
        if (source == 1 || source == 3) Post(WM_PLACE_ATTACHMENT_TAB, 0, 0);
      }
    } else {
      if (s.firstTimeInstall) Post(WM_SET_SCAN_TYPE, ALL_DB, source);
      CompleteScanner(ALL_DB, source);
    }
  }

  // The notes and journal follow the flag computed last for the other PIM
  // databases.
  bool pim_rescan = s.shouldRescanContacts;
  SetupPimTab(kTabContact, 6, 10, 6, 10, s.shouldRescanContacts, erase, start);
  if (s.isAppointmentsTabEnabled) {
    // The calendar's Lotus Notes scanner is its source 2.
    SetupPimTab(kTabCalendar, 1, 2, 1, 2, s.shouldRescanAppointments, erase, start);
    pim_rescan = s.shouldRescanAppointments;
  }
  if (s.isTasksTabEnabled) {
    SetupPimTab(kTabOTasks, 1, 5, 1, 5, s.shouldRescanTasks, erase, start);
    pim_rescan = s.shouldRescanTasks;
  }
  // With both calendar and tasks enabled, only shouldRescanTasks counts here. With tasks off, the
  // calendar's flag decides, and with both off, the one of the contacts.
  for (auto [enabled, tab] : {std::pair{s.isNotesTabEnabled, kTabNotes}, {s.isJournalTabEnabled, kTabJournal}}) {
    if (!enabled || !pim_rescan) continue;
    erase.push_back(tab);
    if (!env.IsOutlookInstalled || !env.IsOutlookInstalled()) {
      GetScanHost().WriteScanLog(TabName(tab), 0, "Outlook not installed");
      Post(WM_SET_SCAN_TYPE, ScheduleDbOfTab(tab), 1);
      CompleteScanner(ScheduleDbOfTab(tab), 1);
    } else {
      start.push_back(tab * 65536 + 1);
    }
  }

  for (int tab : s.TablesToErase) erase.push_back(tab);
  // Favorites and history are only erased; no scan is queued for them.
  if (s.shouldRescanFavorites) erase.push_back(kTabFavorite);
  if (s.shouldRescanHistory) erase.push_back(kTabHistory);

  MoveBehind(nullptr);  // every complete scanner goes to the end

  // This filter must come before the erase loop, which may put back file and mail tags dropped
  // here once their database has been erased.
  if (s.removeSomeAutoScans) {
    // Paused scans stay paused, and a scan that never completed a full pass
    // is not started again on its own.
    std::vector<int> kept;
    for (int tag : start) {
      TScanner* sc = Locate(ScheduleDbOfTab(tag / 65536), tag % 65536);
      const int state = sc ? sc->GetState().GetState() : -1;
      // A missing scanner has state -1, so its tag is kept and then passed over by the start loop
      // at the end.
      if (state == kStatePaused || (state == kStateComplete && !sc->GetState().HasCompletedFullScan())) continue;
      kept.push_back(tag);
    }
    start = std::move(kept);
  }

  if (!erase.empty()) {
    // Tabs 3 and 4 give the line "Erasing DB (3,4,Startup)".
    std::string line = "Erasing DB (";
    for (int tab : erase) line += std::to_string(tab) + ",";
    GetScanHost().WriteLogLine(line + "Startup)");
    const std::pair<const char*, int> fields[] = {
        {"isAppointmentsTabEnabled=", s.isAppointmentsTabEnabled},
        {"isJournalTabEnabled=", s.isJournalTabEnabled},
        {"isNotesTabEnabled=", s.isNotesTabEnabled},
        {"isTasksTabEnabled=", s.isTasksTabEnabled},
        {"firstTimeInstall=", s.firstTimeInstall},
        {"shouldRescanFiles=", s.shouldRescanFiles},
        {"shouldRescanEmail=", s.shouldRescanEmail},
        {"shouldRescanAttachments=", s.shouldRescanAttachments},
        {"shouldRescanContacts=", s.shouldRescanContacts},
        {"shouldRescanAppointments=", s.shouldRescanAppointments},
        {"shouldRescanTasks=", s.shouldRescanTasks},
        {"shouldRescanFavorites=", s.shouldRescanFavorites},
        {"shouldRescanHistory=", s.shouldRescanHistory},
        {"showRescanMessage=", s.showRescanMessage},
        {"removeSomeAutoScans=", s.removeSomeAutoScans},
        {"forceScanFiles=", s.forceScanFiles},
    };
    for (auto& [name, value] : fields) GetScanHost().WriteLogLine(name + std::to_string(value));
  }

  // The message appears at most once per set-up: at once if the request asks for it, otherwise at
  // the first listed database that still holds items.
  bool shown = false;
  if (s.showRescanMessage && env.ShowRescanMessage) {
    env.ShowRescanMessage();
    shown = true;
  }
  for (int tab : erase) {
    const int db = ScheduleDbOfTab(tab);
    // Emptiness has to be asked before the erase below, which would remove the very items the
    // person is told about.
    if (!shown && env.IsEmpty && !env.IsEmpty(db) && env.ShowRescanMessage) {
      env.ShowRescanMessage();
      shown = true;
    }
    if (tab < 1000) {
      // The attachments share the combined database with the e-mail and the
      // files: it is erased once, for the first of its tabs.
      const bool first_of_db = std::find_if(erase.begin(), erase.end(), [&](int t) {
                                 return ScheduleDbOfTab(t) == db;
                               }) == std::find(erase.begin(), erase.end(), tab);
      if (first_of_db && env.Erase) {
        env.Erase(db, "Startup");
        // Erasing the combined database completes all its scanners: the
        // file scan and the mail clients found start again, whichever tab
        // asked for the rebuild.
        if (db == ALL_DB) {
          // Adds a tag only if it is not queued yet, so a scan requested earlier is not started
          // twice.
          auto add = [&](int tag) {
            if (std::find(start.begin(), start.end(), tag) == start.end()) start.push_back(tag);
          };
          add(kTabFiles * 65536 + kFilesSource);
          for (int source = 1; source <= 5; ++source)
            if (s.EmailClients[source - 1]) add(kTabEmail * 65536 + source);
        }
      }
    } else {
      Post(0x0400 + 511, 0, tab);  // the table tab reloads its data
    }
    Post(WM_MARK_SCANNED_VERSION, 0, tab);
  }

  // Starting comes last: a scanner started before its database was erased would be completed again
  // by the erase.
  for (int tag : start)
    if (TScanner* sc = Locate(ScheduleDbOfTab(tag / 65536), tag % 65536)) sc->Start();
}

void ShowRescanMessage() {
  const std::string a = GetScanHost().Translate("IDS_40", "Some of your indexes must be rebuilt.");
  const std::string b = GetScanHost().Translate("IDS_41", "They have been cleared and indexing has restarted.");
  MessageDlgOrLog(a + "\n" + b, TMsgDlgType::mtInformation, mbOK, 0, mrOk, false, 1);
}

// A missing mark reads as "0" and so asks for a reset. The answer also writes the running version
// as the new mark, so a second call normally returns false; ask once and keep the result.
bool IsUIResetNeeded() {
  if (CompareVersions(ReadAppRegString("UIResetAtVer", "0", true), "1031") >= 0) return false;
  WriteAppRegString("UIResetAtVer", GetVersionString(), true);
  return true;
}

bool IsRescanNeeded(int tab_id) {
  if (tab_id == kTabWeb) return false;
  std::string kind;
  // The contacts' value is "ScannedContactsAtVer", plural unlike the word from TabName.
  // Attachments read the e-mail's mark, since the two are rebuilt together.
  if (tab_id == kTabContact)
    kind = "Contacts";
  else if (tab_id == kTabAttachment)
    kind = "Email";
  else
    kind = TabName(tab_id);
  // A missing mark reads as "0", which is below "1000", so an index that was never marked is
  // rebuilt. RunningOlderBuild forces the rebuild whatever the mark says.
  return CompareVersions(ReadAppRegString("Scanned" + kind + "AtVer", "0", true), kIndexFormatVersion) < 0 ||
         RunningOlderBuild;
}

void SetScannedAtCurrentVersion(int tab_id) {
  std::string kind;
  if (tab_id == kTabContact)
    kind = "Contacts";
  else
    kind = TabName(tab_id);
  WriteAppRegString("Scanned" + kind + "AtVer", GetVersionString(), true);
}

// forceScanFiles, startFoundEmailClients and TablesToErase keep their defaults here; a caller that
// wants them sets them afterwards.
TSetupScannersStruct MakeSetupScannersStruct(const std::vector<bool>& email_clients_found) {
  TSetupScannersStruct s;
  IScanHost& host = GetScanHost();
  s.isAppointmentsTabEnabled = host.IsTabFeatureEnabled(kTabCalendar);
  s.isJournalTabEnabled = host.IsTabFeatureEnabled(kTabJournal);
  s.isNotesTabEnabled = host.IsTabFeatureEnabled(kTabNotes);
  s.isTasksTabEnabled = host.IsTabFeatureEnabled(kTabOTasks);
  s.shouldRescanFiles = IsRescanNeeded(kTabFiles);
  s.shouldRescanEmail = IsRescanNeeded(kTabEmail);
  s.shouldRescanAttachments = IsRescanNeeded(kTabAttachment);
  s.shouldRescanContacts = IsRescanNeeded(kTabContact);
  s.shouldRescanAppointments = IsRescanNeeded(kTabCalendar);
  s.shouldRescanTasks = IsRescanNeeded(kTabOTasks);
  s.shouldRescanFavorites = IsRescanNeeded(kTabFavorite);
  s.shouldRescanHistory = IsRescanNeeded(kTabHistory);
  if (AppSettings) {
    // True for one call only: the flag is stored at once, so the next request no longer counts as
    // a first install.
    if (AppSettings->ReadInteger("General", "EmailClientsChecked", 0) == 0) {
      s.firstTimeInstall = true;
      AppSettings->WriteInteger("General", "EmailClientsChecked", 1);
    }
    // The first call reads false and stores true, so the filter on automatic starts applies from
    // the second request on.
    s.removeSomeAutoScans = AppSettings->ReadBool("General", "RemoveSomeAutoScans1", false);
    if (!s.removeSomeAutoScans) AppSettings->WriteBool("General", "RemoveSomeAutoScans1", true);
    if (AppSettings->ReadBool("General", "ShowRescanMessage", false)) {
      AppSettings->WriteBool("General", "ShowRescanMessage", false);
      s.showRescanMessage = true;
    }
  }
  // A shorter list leaves the remaining clients as not found, and entries past the fifth are
  // ignored.
  for (size_t i = 0; i < 5 && i < email_clients_found.size(); ++i) s.EmailClients[i] = email_clients_found[i];
  return s;
}

}  // namespace j8
