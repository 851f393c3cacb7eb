/*
 * Connects the window's tabs to their scanners, the settings and the tab manager. One object, a
 * child of the form, does the set-up in its constructor: it starts a reader for each table tab,
 * hides the tabs that should not show, installs the callbacks and starts the timers for favourites
 * and history. Scanners are created, found and started inside events queued for the scanner
 * thread, and those events carry copied values or shared pointers instead of references to tabs.
 * Pages opened in the program arrive through QueueHistoryPage, which reaches the object through
 * g_tabs.
 */
#include "app/table_tabs.h"

#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QTimer>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "app/tab_databases.h"
#include "base/log_sink.h"
#include "index/row_databases.h"
#include "outlook/pst_options.h"
#include "scan/browser_history.h"
#include "scan/conduit.h"
#include "scan/scanner_events.h"
#include "scan/scanner_manager.h"
#include "scan/tab_data.h"
#include "services/identity.h"
#include "services/message_wrappers.h"
#include "services/settings_admin_ini.h"
#include "ui/header/header_form.h"
#include "ui/main/main_form.h"
#include "ui/main/multi_browser_host.h"
#include "ui/tabs/tab_manager_form.h"
#include "ui/tabs/table_tab.h"

namespace j8 {

namespace {

namespace fs = std::filesystem;

constexpr int kServerRestartMs = 60000;
constexpr int kReplayRetryMs = 2000;
// With 2000 ms between tries, 30 tries give up after about 60 s.
constexpr int kReplayTries = 30;

// Starts a scanner, first in the scheduler's order: a tab's rows are few
// and the person is waiting for them (scanner thread).
void StartFirst(TScanner& s) {
  TScannerManager::Get()->MoveSourcesToFront(s.DbId, s.Source, s.Source);
  s.Start();
}

// Starts the scan of a database's first scanner (on the scanner thread, at
// its next synchronisation).
void StartTabScan(int32_t dbId) {
  // The scanner is looked up when the event runs, not when it is queued. If the tab was removed in
  // between, the lookup gives null and nothing starts.
  QueueScannerThreadEvent(std::make_unique<TScannerThreadEvent>([dbId] {
    TScannerManager* m = TScannerManager::Get();
    TScanner* s = m ? m->LocateScanner(dbId, 1) : nullptr;
    if (s) StartFirst(*s);
  }));
}

bool ReadBool(const std::string& key, bool def) { return AppSettings ? AppSettings->ReadBool("General", key, def) : def; }

class TTableTabs;
// Set by the constructor and cleared by the destructor. While it is null, QueueHistoryPage drops
// its pages.
TTableTabs* g_tabs = nullptr;

class TTableTabs : public QObject, public ITabManagerHost {
 public:
  TTableTabs(TMainForm& form, std::function<void(const std::string&)> saveSearch)
      : QObject(&form), form_(form), save_search_(std::move(saveSearch)) {
    g_tabs = this;
    for (TTabInfo& tab : form_.TabModel().Tabs())
      if (tab.TabId >= kFirstTableTabId) StartReader(tab);
    ApplyHiddenTabs();
    // The handler captures this, so the destructor has to clear it.
    SetPstListChangedHandler([this] { ApplyTabAvailability(); });
    // Captures nothing and goes through g_tabs, so unlike the two handlers around it the
    // destructor does not reset it.
    form_.HistorySink = [](THistoryRecord page) { QueueHistoryPage(std::move(page)); };
    // A favourite filed under a new number keeps its page in the window's
    // favourites browsers.
    SetFavoriteRenumberedHook([&form](int32_t oldItem, int32_t newItem) {
      // The browsers are named by the item number as text: a favourite renumbered from 12 to 40
      // has its page renamed from "12" to "40".
      if (IMultiBrowser* pool = form.MultiBrowser(kTabFavorite))
        pool->RenameItem(std::to_string(oldItem), std::to_string(newItem));
    });
    StartFavoritesAndHistory();
    AddMenuCommand();
  }
  // When Qt deletes this object as the form's child, the TMainForm part of the form is already
  // destroyed, so nothing here may use form_.
  ~TTableTabs() override {
    g_tabs = nullptr;
    SetFavoriteRenumberedHook(nullptr);
    SetPstListChangedHandler(nullptr);
    // StartFavoritesAndHistory loads the same file at the next start; the two paths must stay
    // equal.
    if (!DataPath.empty()) PendingHistory().Save(DataPath + "/history-unscanned.dat");
    // A queued event from StartReader may still hold a reader, so dropping the map does not surely
    // end it; the callback is removed explicitly.
    for (auto& [id, reader] : readers_) reader->OnWait = nullptr;
  }

  // ---- ITabManagerHost ----
  TTabModel& Tabs() override { return form_.TabModel(); }
  TCustomizePanel* TabStrip() override { return form_.Header().TabStrip(); }
  bool IsTabUnavailable(int32_t tabId) override { return form_.IsTabUnavailable(tabId); }
  // What is stored is the model's Hidden flag, not a value from r, so the model must already hold
  // the new state when this is called. ApplyHiddenTabs reads the key back at the next start.
  void TabTicked(int32_t tabId, const TTabTickResult& r) override {
    if (r.LeaveCurrentTab) form_.Header().GoToAnyVisibleTab(-1);
    form_.TabStripChanged();
    if (const TTabInfo* tab = Tabs().GetTabInfo(tabId); tab && AppSettings) {
      AppSettings->WriteBool("General", UserHiddenKey(tab->Name, form_.TabModel().WindowInterface()), tab->Hidden);
      AppSettings->UpdateFile();
    }
  }
  int32_t AddTableTab(const std::string& fileName) override {
    if (!AppSettings) return -1;
    // The j8:: prefix is needed because this member hides the free function of the same name. The
    // result is a position in the model, whereas this method answers a tab id.
    const int index = j8::AddTableTab(*AppSettings, Tabs(), fileName, &ProgramTableTabHost());
    if (index < 0) {
      MessageDlgOrLog("The table file " + fileName + " could not be read.", TMsgDlgType::mtError, mbOK, 0, mrOk);
      return -1;
    }
    form_.TabAdded(index);
    TTabInfo& tab = Tabs().Tab(index);
    StartReader(tab);
    SaveTabSearch(tab.Name);
    return tab.TabId;
  }
  // Refuses built-in tabs, whose ids lie below kFirstTableTabId. The order matters: the window
  // leaves the tab and the form is told while the tab is still in the model, then the reader is
  // closed, and the model entry goes last.
  bool DeleteTab(int32_t tabId) override {
    TTabInfo* tab = Tabs().GetTabInfo(tabId);
    if (!tab || tabId < kFirstTableTabId || !AppSettings) return false;
    if (form_.Header().GetCurrentTabId() == tabId) form_.Header().GoToAnyVisibleTab(tabId);
    form_.TabRemoving(tabId);
    if (auto it = readers_.find(tabId); it != readers_.end()) {
      // Cleared before the close, so the reader cannot ask for another delayed scan. A delay
      // already running finds no scanner once the tab's scanner is deleted.
      it->second->OnWait = nullptr;
      it->second->CloseDataSource();
      readers_.erase(it);
    }
    return RemoveTableTab(*AppSettings, Tabs(), tabId, &ProgramTableTabHost());
  }
  std::string PickTableFile(QWidget* parent) override {
    // A cancelled dialog gives an empty string.
    return QFileDialog::getOpenFileName(parent, "Open", QString(), "Tables (*.table);;All Files (*)").toStdString();
  }
  std::string Text(const std::string& key) override { return form_.LanguageText(key); }

  void ShowManager() {
    TTabManager manager(*this, &form_);
    ShowModalOrDefault(manager, mrOk, true);
  }

  // Guards both the recording of pages and the browser-history question, so a hidden or
  // unavailable History tab gets neither.
  bool HistoryShown() {
    const TTabInfo* tab = Tabs().GetTabInfo(kTabHistory);
    return tab && !tab->Hidden && !form_.IsTabUnavailable(kTabHistory);
  }

 private:
  // The reader is made here and kept in readers_, while the scanner that uses it is made on the
  // scanner thread. Both hold on to the reader through a shared_ptr until the event has run.
  void StartReader(TTabInfo& tab) {
    TTabSourceInfo info;
    info.TabId = tab.TabId;
    info.DbId = tab.DbId;
    info.FileName = tab.DataFile;
    info.IsRemote = tab.IsRemote;
    info.Host = tab.DataLocation;
    info.Port = tab.DataPort;
    info.UniqueField = tab.UniqueField;
    info.ColumnCount = tab.RowTextCount;
    auto data = std::make_shared<TTabData>(info);
    const int32_t db = tab.DbId;
    // Captures the database id only, so it does not depend on this object or on the tab still
    // existing.
    data->OnWait = [db](int32_t) { QTimer::singleShot(kServerRestartMs, [db] { StartTabScan(db); }); };
    readers_[tab.TabId] = data;
    // Worked out here, not in the event, because it reads the tab and the settings; the event gets
    // just the result.
    const bool scan = RescanNeeded(tab);
    QueueScannerThreadEvent(std::make_unique<TScannerThreadEvent>([data, db, scan] {
      TScannerManager* m = TScannerManager::Get();
      // A database that already has its scanner keeps it, and no scan is started here even when
      // one was found to be needed.
      if (m && m->LocateScanner(db, 1)) return;
      // The pointer is not stored: StartTabScan and EraseTableDatabase find the scanner again
      // through LocateScanner, and the latter deletes it.
      auto* scanner = new TTabDataScanner(db, 1, data);
      if (scan) StartFirst(*scanner);
    }));
  }

  // A server tab always scans; a file tab when its size is not the stored
  // position or the last pass did not end.
  static bool RescanNeeded(const TTabInfo& tab) {
    // Example for a file tab: with byte and lastGoodByte both 5000, a file of 5000 bytes is not
    // scanned and one of 5200 is. With lastGoodByte 3000 and byte 5000 it is scanned whatever its
    // size. A file whose size cannot be read counts as 0 bytes, so it is scanned only if a
    // position was stored.
    if (tab.IsRemote) return true;
    const std::string section = TabScanSection(tab.TabId);
    const int byte = AppSettings ? AppSettings->ReadInteger(section, "byte", 0) : 0;
    const int lastGood = AppSettings ? AppSettings->ReadInteger(section, "lastGoodByte", 0) : 0;
    std::error_code ec;
    const auto size = fs::file_size(tab.DataFile, ec);
    if (lastGood != byte) return true;
    return static_cast<int64_t>(ec ? 0 : size) != byte;
  }

  void ApplyHiddenTabs() {
    TCustomizePanel* strip = TabStrip();
    if (!strip || !AppSettings) return;
    bool changed = false;
    for (TTabInfo& tab : Tabs().Tabs()) {
      // An unavailable tab shows no button, and the tab manager lists none.
      if (form_.IsTabUnavailable(tab.TabId) && strip->HasPanelId(tab.TabButtonIndex) &&
          strip->GetVisibleIds().size() > 1) {
        // Reached only while more than one button is visible, so the strip is not emptied. The
        // button goes first and the move to another tab follows, so that the hidden tab is no
        // longer among the visible ones.
        form_.Header().ShowTabButton(tab.TabId, false);
        if (form_.Header().GetCurrentTabId() == tab.TabId) form_.Header().GoToAnyVisibleTab(tab.TabId);
        changed = true;
        continue;
      }
      // A tab without a stored key reads as false and stays shown.
      if (!AppSettings->ReadBool("General", UserHiddenKey(tab.Name, Tabs().WindowInterface()), false)) continue;
      const TTabTickResult r = ApplyTabTick(Tabs(), *strip, tab.TabId, false);
      if (r.LeaveCurrentTab) form_.Header().GoToAnyVisibleTab(-1);
      changed = true;
    }
    // The strip is refreshed once after the loop, not for each tab.
    if (changed) form_.TabStripChanged();
  }

  // After the mail data files changed: a tab that became available (the
  // calendar, tasks, notes and journal tabs when a file is listed) shows
  // its button unless the user hid it; one that is no longer available
  // loses it.
  void ApplyTabAvailability() {
    TCustomizePanel* strip = TabStrip();
    if (!strip) return;
    bool changed = false;
    for (TTabInfo& tab : Tabs().Tabs()) {
      // Taken from the strip itself, since Hidden records the tab's hidden state in the model and
      // does not tell whether an unavailable tab still has its button.
      const bool shown = strip->HasPanelId(tab.TabButtonIndex);
      if (form_.IsTabUnavailable(tab.TabId)) {
        // The last visible button stays, even if its tab has become unavailable.
        if (!shown || strip->GetVisibleIds().size() <= 1) continue;
        form_.Header().ShowTabButton(tab.TabId, false);
        if (form_.Header().GetCurrentTabId() == tab.TabId) form_.Header().GoToAnyVisibleTab(tab.TabId);
        changed = true;
      } else if (!shown && !tab.Hidden) {
        form_.Header().ShowTabButton(tab.TabId, true);
        changed = true;
      }
    }
    if (changed) form_.TabStripChanged();
  }

  void StartFavoritesAndHistory() {
    if (!DataPath.empty() && PendingHistory().Load(DataPath + "/history-unscanned.dat") > 0) StartTabScan(kHistoryDbId);
    auto* replay = new QTimer(this);
    // The counter and the list are shared pointers because the lambda must keep its state from one
    // tick to the next.
    auto tries = std::make_shared<int>(0);
    auto pending = std::make_shared<std::vector<std::pair<int32_t, int>>>(
        std::vector<std::pair<int32_t, int>>{{kFavoritesDbId, 4}, {kHistoryDbId, 6}});
    QObject::connect(replay, &QTimer::timeout, this, [replay, tries, pending] {
      // Returning true takes the entry off the list. Each database is handled by itself, so one
      // can be finished while the other is still being retried.
      std::erase_if(*pending, [](const std::pair<int32_t, int>& p) {
        TDatabase* db = DatabaseFromId(p.first);
        if (!db) return true;
        if (!db->IsLoadState(lsLoaded)) db->LoadNow();
        const int added = ReplayRecoveryFile(*db, p.second);
        if (added > 0) BaseLog("Recovery: " + std::to_string(added) + " rows of " + db->GetDbName() + " restored");
        // A negative result keeps the entry for the next tick. Zero means done with nothing
        // restored, and a positive count is also logged.
        return added >= 0;
      });
      // The try is counted only while something is still pending; the timer stops when the list is
      // empty or the tries are used up.
      if (pending->empty() || ++*tries >= kReplayTries) replay->stop();
    });
    replay->start(kReplayRetryMs);
    // The browsers' history: asked once, after the window is up.
    QTimer::singleShot(1000, this, [this] {
      // Returning here leaves "IEHistoryScanned" unset, so the question can still come at a later
      // start when the History tab is shown.
      if (!HistoryShown()) return;
      const char* home = std::getenv("HOME");
      const int n = MaybeImportBrowserHistory(
          [] {
            return MessageDlgOrLog(
                       "Your web browsers keep a history of the pages you visited. Do you want it indexed, so "
                       "that its pages are listed and searchable in the History tab?\n\nThe history stays on "
                       "this computer; the browsers' own files are only read.",
                       TMsgDlgType::mtConfirmation, mbYes | mbNo, 0, mrNo) == mrYes;
          },
          home ? home : "");
      if (n > 0) StartTabScan(kHistoryDbId);
    });
  }

  void AddMenuCommand() {
    QMenu* view = nullptr;
    // Finds the menu by its exact text, mnemonic included. If none matches, a new View menu is
    // added so the command has a place.
    for (QAction* a : form_.menuBar()->actions())
      if (a->menu() && a->text() == "&View") view = a->menu();
    if (!view) view = form_.menuBar()->addMenu("&View");
    view->addSeparator();
    QAction* manage = view->addAction("Manage &Tabs...");
    manage->setObjectName("ManageTabsAction");
    QObject::connect(manage, &QAction::triggered, this, [this] { ShowManager(); });
  }

  // The tab's saved search: the current search under the tab's name, unless
  // a search of that name exists.
  void SaveTabSearch(const std::string& name) {
    std::error_code ec;
    // The error_code form keeps a failed check from throwing; such a check counts as "does not
    // exist" and the save goes ahead.
    if (SavedSearchesPath.empty() || fs::exists(SavedSearchesPath + "/" + name + ".J8", ec)) return;
    if (!save_search_) return;
    try {
      save_search_(name);
    } catch (const std::exception& e) {
      // The failure is only logged, because the tab has already been added and works without a
      // saved search.
      BaseLog("Table tab " + name + ": its saved search was not made (NON CRASH): " + e.what());
    }
  }

  TMainForm& form_;
  // May be empty, so it is tested before each call.
  std::function<void(const std::string&)> save_search_;
  // Keyed by tab id, not by database id.
  std::map<int32_t, std::shared_ptr<TTabData>> readers_;
};

}  // namespace

// The form owns the returned object through Qt's parent link, so the caller must not delete it.
QObject* InstallTableTabs(TMainForm& form, std::function<void(const std::string& name)> saveSearch) {
  return new TTableTabs(form, std::move(saveSearch));
}

// Gives null for a null pointer or for an object of another kind. The class has no Q_OBJECT macro,
// hence dynamic_cast.
ITabManagerHost* TableTabsManagerHost(QObject* installed) { return dynamic_cast<TTableTabs*>(installed); }

// A tab "Files" in window 1 gives "UserHidFiles1". TabTicked writes this key and ApplyHiddenTabs
// reads it, so a changed format would lose the stored choices.
std::string UserHiddenKey(const std::string& tabName, int windowIndex) {
  return "UserHid" + tabName + std::to_string(windowIndex);
}

void QueueHistoryPage(THistoryRecord page) {
  if (!g_tabs || !g_tabs->HistoryShown()) return;
  if (AddHistoryPage(std::move(page), ReadBool("HistoryIndexing", true))) StartTabScan(kHistoryDbId);
}

int MaybeImportBrowserHistory(const std::function<bool()>& ask, const std::string& home) {
  // Without settings the answer could not be remembered, so the question is not asked.
  if (!AppSettings || AppSettings->ReadBool("General", "IEHistoryScanned", false)) return 0;
  const bool agreed = ask && ask();
  // Written after either answer and before the import starts, so neither a refusal nor a failed
  // import brings the question back.
  AppSettings->WriteBool("General", "IEHistoryScanned", true);
  AppSettings->UpdateFile();
  if (!agreed || home.empty()) return 0;
  // The process id keeps the folders of two running copies apart: process 4321 uses
  // "j8-history-4321".
  const std::string temp = (fs::temp_directory_path() / ("j8-history-" + std::to_string(::getpid()))).string();
  const int n = ImportBrowserHistory(home, temp);
  std::error_code ec;
  // A failed clean-up is ignored and does not change the count returned.
  fs::remove_all(temp, ec);
  return n;
}

}  // namespace j8
