/*
 * Owns the TDatabase objects behind the tabs in one list and gives the tab code three static
 * adapters for making databases, reading settings and removing table tabs. Creation is keyed by
 * database id: an id that DatabaseFromId already finds is left alone, so the same set-up can run
 * for more than one window. A database whose constructor throws is logged and left out, and
 * callers then find no database for that id. A removed table database leaves the list at once,
 * while its scanner and stored data are handled by an event queued for the scanner thread.
 */
#include "app/tab_databases.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/log_sink.h"
#include "index/all_db.h"
#include "index/database.h"
#include "index/pim_databases.h"
#include "index/row_databases.h"
#include "scan/conduit.h"
#include "scan/connector_seams.h"
#include "scan/scanner_events.h"
#include "scan/scanner_manager.h"
#include "scan/tab_data.h"
#include "ui/tabs/table_tab.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"

namespace j8 {
namespace {

// Holds no null entries, which EraseTableDatabase relies on when it calls GetDbId on each one. The
// event queued there works on its own pointer and not on this list, so the list needs no lock.
std::vector<std::unique_ptr<TDatabase>> g_databases;

std::vector<TGenericFieldInfo> FieldInfos(const TTableDefinition& def) {
  std::vector<TGenericFieldInfo> fields;
  for (const TTableField& f : def.Fields) fields.push_back({f.Name, f.DataType, f.IsBig, f.InCols});
  return fields;
}

// Returns nothing, so a caller that must know the outcome has to ask DatabaseFromId. The object is
// built before push_back runs, and a throwing constructor therefore leaves the list as it was.
void CreateTableDatabase(const TTabInfo& tab, const TTableDefinition& def) {
  if (DatabaseFromId(tab.DbId)) return;
  try {
    g_databases.push_back(std::make_unique<TGenericDatabase>(tab.DbId, tab.Name, FieldInfos(def), DataPath));
  } catch (const std::exception& e) {
    BaseLog("Table tab \"" + tab.Name + "\" (" + std::to_string(tab.TabId) + "): no database (NON CRASH): " +
            e.what());
  }
}

class TProgramTabDatabases : public ITabDatabases {
 public:
  void CreateBuiltIn(int32_t id, const std::string& name, const std::string& prefix) override {
    if (DatabaseFromId(id)) return;  // a second window refers to the first one's
    std::unique_ptr<TDatabase> db;
    // A database that cannot be made (no engine) leaves its tab empty.
    try {
      switch (id) {
        case ALL_DB:
          db = std::make_unique<TAllDatabase>(id, name, prefix, DataPath);
          break;
        case 7:
          db = std::make_unique<TAppointmentsDatabase>(id, name, prefix, DataPath);
          break;
        case 8:
          db = std::make_unique<TNotesDatabase>(id, name, prefix, DataPath);
          break;
        case 9:
          db = std::make_unique<TJournalDatabase>(id, name, prefix, DataPath);
          break;
        case 10:
          db = std::make_unique<TOTasksDatabase>(id, name, prefix, DataPath);
          break;
        // Favourites and history are built from DataPath alone; the id, name and prefix passed in
        // are not used for them.
        case kFavoritesDbId:
          db = std::make_unique<TFavoritesDatabase>(DataPath);
          break;
        case kHistoryDbId:
          db = std::make_unique<THistoryDatabase>(DataPath);
          break;
        default:
          // Returns instead of breaking, because a break would push a null pointer into
          // g_databases.
          return;
      }
    } catch (const std::exception& e) {
      BaseLog("Database " + std::to_string(id) + " of a tab not created (NON CRASH): " + e.what());
      return;
    }
    g_databases.push_back(std::move(db));
  }
  void CreateTable(TTabInfo& tab) override {
    if (!AppSettings) return;
    CreateTableDatabase(tab, DefineFieldsFromSettings(*AppSettings, tab));
  }
  void SetupColumn(int32_t id, const std::string& name, int32_t field) override {
    // An id without a database is passed over, as happens when its creation failed above.
    if (TDatabase* db = DatabaseFromId(id)) db->SetupColumn(name, field);
  }
};

// Before the settings exist, a read gives the caller's default.
class TProgramTabSettings : public ITabSettings {
 public:
  std::string ReadString(const std::string& s, const std::string& k, const std::string& def) override {
    return AppSettings ? AppSettings->ReadString(s, k, def) : def;
  }
  int ReadInteger(const std::string& s, const std::string& k, int def) override {
    return AppSettings ? AppSettings->ReadInteger(s, k, def) : def;
  }
};

class TProgramTableTabHost : public ITableTabHost {
 public:
  void DefineDatabase(const TTabInfo& tab, const TTableDefinition& def) override {
    if (DatabaseFromId(tab.DbId)) {
      BaseLog("Table tab " + std::to_string(tab.TabId) + ": its database keeps its columns until it is reset");
      return;
    }
    CreateTableDatabase(tab, def);
  }
  void EraseTableDatabase(int32_t dbId) override {
    auto it = std::find_if(g_databases.begin(), g_databases.end(),
                           [dbId](const auto& db) { return db->GetDbId() == dbId; });
    if (it == g_databases.end()) return;
    // The scanner, the engine data and the database object go on the
    // scanner thread, in that order.
    std::shared_ptr<TDatabase> db(std::move(*it));
    // The move left a null entry behind, so it is erased before anything walks the list again. A
    // shared_ptr is used because the lambda below can then be copied, which a captured unique_ptr
    // would prevent.
    g_databases.erase(it);
    QueueScannerThreadEvent(std::make_unique<TScannerThreadEvent>([db]() mutable {
      // LocateScanner may find nothing; deleting a null pointer does nothing, so no test is
      // needed.
      if (TScannerManager* m = TScannerManager::Get()) delete m->LocateScanner(db->GetDbId(), 1);
      db->Erase("TableRemove");
      db.reset();
    }));
  }
};

}  // namespace

// This and the two functions below return function-local statics, built at the first call. The
// classes have no fields, so windows can share them.
ITableTabHost& ProgramTableTabHost() {
  static TProgramTableTabHost host;
  return host;
}

ITabDatabases& ProgramTabDatabases() {
  static TProgramTabDatabases dbs;
  return dbs;
}

ITabSettings& ProgramTabSettings() {
  static TProgramTabSettings settings;
  return settings;
}

void InstallTabDatabases() {
  // The same set-up the window's tabs run, without the tabs: it creates what
  // does not exist yet (the combined database exists with the file index).
  TTabModel tabs;
  // The local model is dropped on return; the databases made through the factory stay, because
  // g_databases owns them.
  tabs.CreateBuiltInTabs(&ProgramTabDatabases());
  ConnectorSeams().CreateHistoryScanner = [] { new THistoryScanner(); };
}

void FreeTabDatabases() {
  g_databases.clear();
}

}  // namespace j8
