#pragma once
// The main window: the header bar (tab strip and search box), the current
// tab's column strip with its filter edits, the virtual result list and the
// status bar, composed over the window's tab model and driven by the search
// loop in the window's idle time.
//
// The form is the host of its parts: of the header (IHeaderHost), of every
// tab's column strip (IColumnStripHost) and of the result list
// (IListPaneHost). Typing only marks the terms as edited; the key's release
// (or a column filter's change) runs the header's Go action, which commits
// them; the idle pass then runs the search step and hands the sorted list to
// the result list, which reads only the rows it paints.
//
// The idle pass runs on a single-shot timer: at once while steps change the
// results, at the poll interval while the search or its database may still
// change, and not at all when nothing is pending (user input, a commit, a
// tab switch or a scanner's report starts it again). The scanner side wakes
// the window when it has something to show (AddScannerReportHandler); the
// reports are taken over at most every 250 ms. An idle window arms no timer.
//
// Once nothing is pending, the sort orders of the visible columns of the
// tabs shown so far are built in the background (TPresorter), so that a
// header click finds its order built.
//
// Thread: the user-interface thread.
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "index/row_databases.h"
#include "ui/header/column_strip.h"
#include "ui/header/column_strips.h"
#include "ui/header/header_bar.h"
#include "ui/list/list_pane.h"
#include "ui/main/multi_browser_host.h"
#include "ui/main/preview_host.h"
#include "ui/main/web_tab.h"
#include "ui/model/main_form_model.h"
#include "ui/model/presorter.h"
#include "ui/model/search_loop.h"
#include "ui/model/tab_model.h"

class QAction;
class QMenu;
class QComboBox;
class QLabel;
class QStackedWidget;

namespace j8 {

class THeaderFormWidget;
class TColumnStripView;
class TResultCommands;
class TWebPageCommands;

// The result list's widget and the pane it shows (the list code makes both).
struct TListPaneParts {
  QWidget* Widget = nullptr;
  IListPane* Pane = nullptr;
};
using TListPaneFactory = std::function<TListPaneParts(IListPaneHost& host, QWidget* parent)>;

struct TMainFormOptions {
  int WindowIndex = 0;
  // The settings of the tabs ([Tabs]) and the tabs' databases (null: none
  // created; the tabs still refer to existing ones by id).
  ITabSettings* Settings = nullptr;
  ITabDatabases* Databases = nullptr;
  // What search steps run on (null: the engine's).
  ISearchEnv* SearchEnv = nullptr;
  // The language texts: the text of a key, "" when the language has none.
  std::function<std::string(const std::string& key)> Text;
  // The tab shown first.
  int32_t FirstTabId = kTabFiles;
  // The search box's text at start (from the command line).
  std::string InitialSearchText;
  // Null: the list code's widget.
  TListPaneFactory ListPaneFactory;
  // The start-up's status line (the splash window's), "" when none.
  std::function<void(const std::string& text)> Status;
  // The preview pane beside the list (null: none).
  TPreviewPaneFactory PreviewPaneFactory;
  // The web and favourites tabs' browser pools (null: none; they are made
  // only with [General] "EnableWebTab" and a preview pane).
  TMultiBrowserFactory MultiBrowserFactory;
  // The delay from a selection change to the preview ([General]
  // "RightPaneUpdateDelay").
  int RightPaneUpdateDelay = 100;
};

class TMainForm : public QMainWindow, public IHeaderHost, public IColumnStripHost, public IListPaneHost {
 public:
  explicit TMainForm(TMainFormOptions options, QWidget* parent = nullptr);
  ~TMainForm() override;
  // Where the preview goes: 0 right of the list, 1 below it, 2 off (the
  // list only), 3 the preview only (the results pane closed). Without a
  // preview pane nothing changes. The layout is kept in [Window]
  // "PreviewLayout".
  enum { kPreviewRight = 0, kPreviewBottom = 1, kPreviewOff = 2, kPreviewOnly = 3 };
  void SetPreviewLayout(int layout);
  int PreviewLayout() const { return preview_layout_; }
  // The View menu's Results Pane: nothing while the preview is off; else
  // the results pane is hidden, or the layout before it comes back.
  void ToggleResultsPane();
  // The saved searches pane (the dock named "SearchesPane"), when there is one.
  void SetSearchesPaneVisible(bool visible);
  bool SearchesPaneVisible() const;
  // The Help menu's pages: 0 Help, 1 Release Notes, 2 About (the program's
  // window shows them; here nothing).
  virtual void ShowHelpPage(int /*page*/, const std::string& /*caption*/) {}
  // File Exit: closes the window for good (the program's window also
  // leaves the tray; here it only closes).
  virtual void ExitClick() { close(); }

  // ---- parts (tests and the program read them) ----
  TTabModel& TabModel() override { return tabs_; }
  TSearchLoop& SearchLoop() { return loop_; }
  THeaderForm& Header() { return header_; }
  THeaderFormWidget* HeaderWidget() const { return header_widget_; }
  QComboBox* SearchBox() const { return search_box_; }
  IListPane& ListPane() { return *list_; }
  QWidget* ListPaneWidget() const { return list_widget_; }
  TColumnStrip* Strip(int32_t tabId) const;
  TColumnStripView* StripView(int32_t tabId) const;
  QLabel* StatusPanel(int index) const { return status_[index]; }
  TAppIdle& Idle() { return idle_; }
  // The result commands: menus, the Actions Toolbar, context menus.
  TResultCommands& Commands() const { return *commands_; }
  IPreviewPane* Preview() const { return preview_; }
  QTimer& UpdateRightPaneTimer() { return update_right_pane_timer_; }
  // An unread e-mail that stays selected for [OptionalFeatures]
  // "MarkUnreadAsReadTime" seconds (0: never) is marked read through this
  // (default: a Thunderbird message in its mail file; the Outlook data files
  // are read-only here, so their messages stay as they are).
  std::function<void(int32_t item)> MarkEmailRead;
  QTimer& MarkAsReadTimer() { return mark_read_timer_; }
  // The item numbers the list shows, top to bottom, from position `first`
  // (at most `count`), read through a forced step.
  std::vector<int32_t> ShownItems(int32_t first, int32_t count);

  // The language text of a key; "" when the language has none.
  std::string LanguageText(const std::string& key) const { return options_.Text ? options_.Text(key) : ""; }

  // ---- main form operations ----
  // What every tab switch does (the ChangeTo handlers call it).
  void ActivateCurrentTab();
  // Panel 0: the count or the focused position; panel 2 on the Files tab.
  void UpdateResultCountStatus();
  // The selected rows' texts of the strip's columns (row by row, left to
  // right), with a line of the column names first; "" when nothing is
  // selected.
  std::string CopyVisibleColsToString();
  // Runs an idle pass soon (after input, a commit or a tab switch).
  void KickIdle();
  // No presort job runs and, at the last idle pass with nothing pending,
  // every visible column of the tabs shown so far whose database is loaded
  // had its order built.
  bool PresortSettled() const { return presort_settled_ && !presorter_.Running(); }
  int PresortJobsStarted() const { return presorter_.JobsStarted(); }
  // `fn` runs after every take-over of the scanners' reports and after every
  // tab switch (the progress display and the scan schedule follow both);
  // `reported` is false for a take-over that brought no new report (the
  // scanner side only worked on a database).
  void AddScannerViewListener(std::function<void(bool reported)> fn) {
    scanner_view_listeners_.push_back(std::move(fn));
  }
  // Gives the search box the focus, the caret at the end of its text.
  void MoveFocusToMainSearchCombo();
  // The message filter's keys; true when the key was handled.
  bool FilterKey(QObject* target, QKeyEvent* event);
  // Shows the item the user is on in the preview pane, unless it is shown
  // already with the same search (Force: always).
  void UpdateRightPane(bool force);

  // ---- table tabs added and removed while the window runs ----
  // The tab at `index` was added at the end of the tabs: its row-reader
  // fields, its button and its column strip are set up and it becomes the
  // current tab.
  void TabAdded(int index);
  // The tab is about to be removed: its button and column strip go.
  void TabRemoving(int32_t tabId);
  // The shown tab buttons changed.
  void TabStripChanged();

  // ---- IHeaderHost ----
  std::string GetSearchText() override;
  bool SearchPending() override { return loop_.TermsEdited; }
  void ClearSearchPending() override { loop_.TermsEdited = false; }
  bool IsTabUnavailable(int tab_id) override;
  std::string ColumnFilterText(int tab_id, int column) override;
  void SetCurrentTab(int tab_id) override;
  void SetColumnStripVisible(int tab_id, bool visible) override;
  void ApplyTabSortSpec(int tab_id) override;
  void StopBrowserHighlight() override {}
  void ClearStatusPanel(int panel) override;
  // Arms the one-shot preview timer; a change while it runs restarts
  // nothing, so a burst of selection changes gives one update.
  void EnableUpdateRightPaneTimer() override;
  void CountSearchUse(bool, bool) override {}
  void ShowMainForm() override { show(); }
  void EnsureDatabaseLoaded(int db_id) override;
  void ReleaseWebResults() override;
  void DetachPaneResizeHandler() override {}
  void AttachPaneResizeHandler() override {}
  void SuspendAlign() override {}
  void ResumeAlign() override {}
  void RealignPanels() override;
  void CloseSearchDropDown() override;
  void ChangeToFile() override { ChangeToTab(); }
  void ChangeToWeb() override;
  void ChangeToEmail() override { ChangeToTab(); }
  void ChangeToAttachment() override { ChangeToTab(); }
  void ChangeToFavorite() override;
  void ChangeToContacts() override { ChangeToTab(); }
  void ChangeToCalendar() override { ChangeToTab(); }
  void ChangeToNotes() override { ChangeToTab(); }
  void ChangeToJournal() override { ChangeToTab(); }
  void ChangeToOTasks() override { ChangeToTab(); }
  void ChangeToGeneric(int) override { ChangeToTab(); }
  // The web tab's query: fetched in the background; the rows come when
  // the page has arrived (WebPageArrived).
  void RunWebQuery(const std::string& text) override;
  TWebTab& WebTab() { return *web_tab_; }
  // A results page arrived: the query's first (`new_search`) or the next
  // one, whose rows are appended.
  void WebPageArrived(bool new_search);
  // On the web tab, when the person reached the last result (they selected
  // it, `item`, or `scrolled` brought its row into view), the next results
  // page is fetched.
  void FetchNextWebPageAtEnd(bool scrolled, int32_t item = -1);
  // A web result's page was opened (loaded and selected) in a browser of
  // this window: it joins the history, its term the search box's text and
  // its content `page_text` (the page's body text). HistorySink takes it;
  // nothing without one.
  void AddHistoryPage(const GoogleResult& result, const std::string& page_text);
  // Where visited pages go (the program's: QueueHistoryPage, which keeps
  // them only with [General] "HistoryIndexing" and a shown History tab).
  std::function<void(THistoryRecord page)> HistorySink;
  // The selected browser of the current tab's pool; null when none.
  std::function<IWebPageView*()> PoolWebPage;
  // Add To Favorites and Print Web Page (the Tools menu).
  TWebPageCommands& WebPageCommands() const { return *web_page_commands_; }
  // The browser pool of a tab (Web, Favorite), of the current tab; null
  // when it has none.
  IMultiBrowser* MultiBrowser(int32_t tabId) const;
  IMultiBrowser* GetCurrentMultiBrowser() const;

  // ---- IColumnStripHost ----
  void HeaderClick(int tab_id, const THeaderClick& click) override;
  // The column menu at the cursor: sort by the column either way, the
  // columns shown (checked) and hidden, and the column chooser.
  void HeaderPickerButtonClick(int tab_id, int column, int x, int y) override;
  // Runs a pop-up menu and answers the chosen action (tests replace it).
  std::function<QAction*(QMenu& menu)> ExecPopupMenu;
  void StripRowsChanged(int tab_id, int rows) override;
  void ResetHeaderScroll(int tab_id) override;
  void StripLayoutChanged(int tab_id, bool ended) override;
  void StripItemMoved(int tab_id) override { StripLayoutChanged(tab_id, true); }
  void BorderDoubleClicked(int tab_id, int column) override;
  void ColumnEnter(int, int) override {}
  void ColumnTextChange(int tab_id, int column) override;
  void ColumnKeyUp(int tab_id, int column, int key) override;

  // ---- IListPaneHost ----
  void RunWithResultList(const std::function<void(IItemList* list)>& fn) override;
  int32_t CurrentTabDbId() override;
  int32_t CurrentTabId() override;
  IListColumnStrip* CurrentStrip() override;
  std::string ItemColumnText(int column, int32_t item) override;
  void UpdateStatusCounts() override { UpdateResultCountStatus(); }
  // Tab and F6 move the focus (Shift: to the search trees, none yet), plus
  // and minus move the selection, Delete goes to the item commands.
  bool ListPaneKeyDown(int key, TKeyMods mods) override;
  void ListPaneEnter() override { list_had_focus_ = true; }
  void ListPaneExit() override { list_had_focus_ = false; }
  void OpenResultItem(int32_t item, bool flag) override;
  bool AppClosing() override;
  void CountClick() override {}
  void StartDragSelection() override;
  void ShowContextMenu(int x, int y) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  class StripAdapter;

  std::string Text(const std::string& key, const std::string& fallback) const;
  void BuildColumnStrips();
  void ChangeToTab();
  void RunIdlePass();
  void ScheduleIdle(bool again);
  // Takes over the scanners' reports (at most every 250 ms) and polls the
  // search when its results may have changed.
  void TakeScannerReports();
  // Takes over the scanners' reports; new ones go to the listeners (true).
  bool SyncReports();
  // Stops a presort job whose database unloaded; with nothing else pending,
  // starts the next job.
  void PresortStep(bool pending);
  // The current tab's header columns, from the left, whose orders are built
  // ahead of a click: about 4 bytes per item each, and the folded keys of
  // texts with capitals.
  static constexpr size_t kPresortHeaderColumns = 6;
  // A database whose items stopped changing this long ago (a scan settled)
  // has its built orders brought up to date, so that the first click after
  // a scan finds them merged.
  static constexpr int kPresortSettleMillis = 500;
  // Whether a database's orders are older than its items; notes changes.
  bool PresortStale(int32_t dbId, TDatabase& db);
  void SearchBoxKeyRelease(QKeyEvent* event);
  // ---- the web tabs' browser pools (main_form_pools.cpp) ----
  void CreateTabBrowserPools();
  // The current tab's pool is shown in the preview's place (or the preview).
  void ShowCurrentPool();
  // The web rows that arrived go to the pool; the first ordinary result is
  // selected.
  void ShowWebResultsInPool();
  // The list's row height on a tab whose column strip has `strip_rows`
  // rows (the Web tab's rows have a height of their own).
  int ListRowHeight(int tab_id, int strip_rows) const;
  // Repaints the rows of the result list.
  void RepaintListPane();
  // The rows of a next results page join the pool's items; the rows whose
  // pages the pool holds are marked loaded.
  void UpdateWebResultsInPool();
  // The row the list is on goes to the current tab's pool; false when the
  // tab has no pool.
  bool SelectPoolRow();
  void SyncPoolWithResults();
  void PoolNavigated(int32_t tabId, const std::string& key);
  void PoolDocumentComplete(int32_t tabId, const std::string& key);
  void PoolSlotReleased(int32_t tabId, const std::string& key);
  void PoolProgress(int32_t tabId, const std::string& key);
  void PoolSelected(int32_t tabId, const std::string& key);
  // A web row's page was loaded and selected: it joins the history.
  void PoolPageOpened(const std::string& key);
  // The web buttons (Back, Forward, Refresh, the address box) over the
  // preview's place, shown on the Web, Favorite and History tabs.
  void CreateWebButtons(QWidget* panel);
  IWebPageView* WebButtonsPage() const;
  void UpdateWebButtons();
  // Back (false) or Forward (true).
  void WebButtonStep(bool forward);
  void WebButtonRefresh();
  void WebButtonGo();
  void FitStripHeight();

  TMainFormOptions options_;
  int preview_layout_ = kPreviewRight;
  int previous_preview_layout_ = kPreviewRight;
  TTabModel tabs_;
  TSearchLoop loop_;
  THeaderForm header_;
  TColumnStrips strips_;
  TAppIdle idle_;
  TEnterTarget enter_;
  std::string last_search_text_;
  bool list_had_focus_ = false;
  bool closing_ = false;

  THeaderFormWidget* header_widget_ = nullptr;
  QComboBox* search_box_ = nullptr;
  std::unique_ptr<TWebTab> web_tab_;
  bool web_rows_filling_ = false;  // the window itself is filling the web rows
  QStackedWidget* strip_stack_ = nullptr;
  QWidget* list_widget_ = nullptr;
  IListPane* list_ = nullptr;
  TResultCommands* commands_ = nullptr;  // a child of the form
  TWebPageCommands* web_page_commands_ = nullptr;  // a child of the form
  QStackedWidget* view_stack_ = nullptr;             // the preview and the pools ("ViewPanePanel")
  QWidget* web_buttons_ = nullptr;                   // "WebButtonsPanel"
  std::map<int32_t, std::unique_ptr<IMultiBrowser>> pools_;  // by tab id
  QLabel* status_[3] = {nullptr, nullptr, nullptr};
  // The form's timers are its children, so that the window's timers can be
  // listed (findChildren).
  QTimer idle_timer_{this};
  QTimer report_timer_{this};  // armed only while a report waits for its turn
  int report_handler_ = 0;
  QElapsedTimer report_clock_;  // since the last take-over
  std::vector<std::function<void(bool reported)>> scanner_view_listeners_;
  TPresorter presorter_;
  bool presort_settled_ = false;
  // Per database: its modify version when last seen, since when it holds
  // (ms of presort_clock_), and the version its orders were last brought to.
  struct TPresortVersion {
    uint32_t seen = 0;
    int64_t since = 0;
    uint32_t sorted = 0;
  };
  std::map<int32_t, TPresortVersion> presort_versions_;
  QElapsedTimer presort_clock_;
  bool presort_recheck_armed_ = false;
  QTimer status_timer_{this};
  QTimer update_right_pane_timer_{this};
  // Started by a selection that rests on an unread e-mail; marks it read.
  QTimer mark_read_timer_{this};
  int32_t mark_read_item_ = -1;
  void ArmMarkAsReadTimer(int32_t item);
  void OnSelectionHasBeenOnTimer();
  IPreviewPane* preview_ = nullptr;  // owned by its widget
  // The item and search text of the last preview update.
  int32_t shown_item_ = -2;
  int32_t shown_db_ = -1;
  std::string shown_search_text_ = "\x01";

  struct StripParts {
    TColumnStripView* view = nullptr;
    std::unique_ptr<StripAdapter> adapter;
  };
  std::map<int32_t, StripParts> strip_views_;  // by tab id
};

// Marks key presses that reach the search box or a column filter, for the
// search loop's input-pending probe.
bool TakeTypingSeen();

}  // namespace j8
