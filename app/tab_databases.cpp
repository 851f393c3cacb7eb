#include "app/tab_databases.h"

#include <memory>
#include <vector>

#include "base/log_sink.h"
#include "index/all_db.h"
#include "index/database.h"
#include "index/pim_databases.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"

namespace j8 {
namespace {

std::vector<std::unique_ptr<TDatabase>> g_databases;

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
        default:
          return;  // favourites and history: not built yet
      }
    } catch (const std::exception& e) {
      BaseLog("Database " + std::to_string(id) + " of a tab not created (NON CRASH): " + e.what());
      return;
    }
    g_databases.push_back(std::move(db));
  }
  void CreateTable(const TTabInfo& tab) override {
    BaseLog("Table tab \"" + tab.Name + "\" (" + std::to_string(tab.TabId) +
            "): table tabs are not built yet");
  }
  void SetupColumn(int32_t id, const std::string& name, int32_t field) override {
    if (TDatabase* db = DatabaseFromId(id)) db->SetupColumn(name, field);
  }
};

class TProgramTabSettings : public ITabSettings {
 public:
  std::string ReadString(const std::string& s, const std::string& k, const std::string& def) override {
    return AppSettings ? AppSettings->ReadString(s, k, def) : def;
  }
  int ReadInteger(const std::string& s, const std::string& k, int def) override {
    return AppSettings ? AppSettings->ReadInteger(s, k, def) : def;
  }
};

}  // namespace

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
  tabs.CreateBuiltInTabs(&ProgramTabDatabases());
}

void FreeTabDatabases() {
  g_databases.clear();
}

}  // namespace j8
