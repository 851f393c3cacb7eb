/*
 * Runs a main search window: it holds the tabs, their column strips, the search box, the result
 * list and the optional preview, and carries events between them. Input, scanner reports and tab
 * changes wake an idle pass, which polls the search loop and, with nothing pending, builds sort
 * orders ahead. Item lists come from the search loop; the web tab's rows are known only by their
 * count. Selection changes start timers for the count, the preview and marking mail as read. Once
 * closing_ is set, late timers and queued calls do nothing.
 */
#include "ui/main/main_form.h"
#include "ui/tabs/tab_helpers.h"

#include "ui/dialogs/column_chooser.h"
#include "ui/dialogs/options_form.h"
#include "ui/model/window_layout.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QDockWidget>
#include <QLineEdit>
#include <QMenu>
#include <QCursor>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QScopedValueRollback>
#include <algorithm>

#include "base/log_sink.h"
#include "base/str_utils.h"
#include "index/database.h"
#include "index/engine_binding.h"
#include "index/all_db.h"
#include "mail/mbox_actions.h"
#include "scan/conduit.h"
#include "ui/dialogs/options_form.h"
#include "scan/file_record.h"
#include "services/helpers.h"
#include "services/identity.h"
#include "services/optional_features.h"
#include "services/settings_admin_ini.h"
#include "ui/commands/result_commands.h"
#include "ui/header/column_strip_view.h"
#include "ui/header/header_form.h"
#include "ui/main/list_pane_factory.h"
#include "ui/main/web_page_commands.h"
#include "ui/model/list_helpers.h"
#include "web/web_pages.h"

namespace j8 {

namespace {

// Key presses that reached an edit of a main window since the last probe.
bool g_typing_seen = false;

// The least time between two take-overs of the scanners' reports: a busy
// scanner reports far more often than the window can show.
constexpr int64_t kReportGapMillis = 250;

}  // namespace

// Reading the flag clears it, so typing is reported once. The search loop gets this function as
// its input probe, and the flag is shared by the main windows.
bool TakeTypingSeen() {
  const bool seen = g_typing_seen;
  g_typing_seen = false;
  return seen;
}

// The current tab's column strip as the result list sees it. Strip item ids
// are column indexes.
class TMainForm::StripAdapter : public IListColumnStrip {
 public:
  StripAdapter(TColumnStrip& strip, TColumnStripView* view) : strip_(strip), view_(view) {}
  // A strip without rows still counts as one row, so the list has a line to lay out.
  int RowCount() override { return std::max(1, strip_.Panel().RowCount()); }
  int ItemCount(int row) override { return strip_.Panel().RowLength(row); }
  int ItemWidth(int row, int index) override {
    const TMoveablePanel* p = strip_.Panel().ItemById(strip_.Panel().IdAt(row, index));
    // An id the panel does not know takes no width.
    return p ? p->Width : 0;
  }
  int ItemColumn(int row, int index) override { return strip_.Panel().IdAt(row, index); }
  int HeaderScroll() override { return strip_.HeaderScroll; }
  void SetHeaderScroll(int value) override { strip_.HeaderScroll = value; }
  void ScrollChildrenBy(int) override {
    // The distance is not used: the view is placed at the absolute position in HeaderScroll, so
    // that value has to be set before this call. The sign is turned, so a HeaderScroll of -40 puts
    // the view at 40.
    if (view_) view_->ScrollTo(-strip_.HeaderScroll);
  }

 private:
  TColumnStrip& strip_;
  TColumnStripView* view_;
};

// Builds the window in the order its parts need each other: tabs before their strips, strips
// before the list pane, the pane before the callbacks that use it. Only then is the first tab
// selected and the idle pass allowed to run.
TMainForm::TMainForm(TMainFormOptions options, QWidget* parent)
    : QMainWindow(parent),
      options_(std::move(options)),
      tabs_(options_.WindowIndex),
      loop_(GetSearchVarConduit(), options_.SearchEnv ? *options_.SearchEnv : EngineSearchEnv()),
      header_(options_.WindowIndex, *this, ConduitSearchRequest()),
      strips_(*this, options_.WindowIndex),
      idle_({[this] { SyncReports(); },
             [this] { header_.GoButtonClick(); },
             {},
             [this](bool& done) {
               // Nothing pending: the poll stays off until input or a change.
               if (loop_.PollWanted()) loop_.PollSearch(done);
             },
             {},
             [this] { MoveFocusToMainSearchCombo(); }}) {
  setWindowTitle(QString::fromStdString(AppDisplayName.empty() ? std::string("J8") : AppDisplayName));
  resize(1000, 680);

  // Answers each read with the default it is given, so the tabs can load when the options bring no
  // settings.
  struct NoSettings : ITabSettings {
    std::string ReadString(const std::string&, const std::string&, const std::string& d) override {
      return d;
    }
    int ReadInteger(const std::string&, const std::string&, int d) override { return d; }
  };
  static NoSettings no_settings;
  auto status = [this](const char* text) {
    if (options_.Status) options_.Status(text);
  };
  status("Loading tabs...");
  tabs_.LoadTabs(options_.Settings ? *options_.Settings : no_settings, options_.Databases);
  // Each tab comes back with the sort it had at the last close.
  if (options_.Settings)
    for (int i = 0; i < tabs_.TabCount(); ++i) {
      TTabInfo& tab = tabs_.Tab(i);
      TSortSpec sort = ParseSortKeysValue(
          options_.Settings->ReadString("Window", SortKeysName(options_.WindowIndex, i), ""), tab);
      // When parsing gives no sort keys, the tab keeps the sort it was loaded with.
      if (sort.GetCount() > 0) tab.SortSpec = std::move(sort);
    }
  tabs_.TranslateColumnCaptions([this](const std::string& key) { return Text(key, ""); });

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  setCentralWidget(central);

  search_box_ = new QComboBox;
  search_box_->setEditable(true);
  search_box_->setInsertPolicy(QComboBox::NoInsert);
  search_box_->setMinimumWidth(320);
  if (!DataPath.empty())
    for (const std::string& s : LoadRecentSearches(DataPath + "/Searches.ini"))
      search_box_->addItem(QString::fromStdString(s));
  // Adding items to an empty combo box selects the first one; without this the box would open with
  // a recent search in it.
  search_box_->setCurrentIndex(-1);
  // Work queued through the first hook runs on the form's thread, and Qt drops it if the form is
  // destroyed first.
  web_tab_ = std::make_unique<TWebTab>(TWebTab::THooks{
      [this](std::function<void()> f) { QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection); },
      [this](bool new_search) { WebPageArrived(new_search); }, DataPath.empty() ? std::string() : DataPath + "/Searches.ini"});
  header_widget_ = new THeaderFormWidget(header_, false, central);
  header_widget_->SetSearchBox(search_box_);
  header_widget_->FocusResults = [this] {
    if (list_widget_) list_widget_->setFocus();
  };
  layout->addWidget(header_widget_);

  status("Initializing header columns...");
  // The list panel: the current tab's column strip above the result list,
  // so the strip's columns line up with the list's whatever the preview takes.
  auto* list_panel = new QWidget(central);
  list_panel->setObjectName("ListPanePanel");
  auto* list_layout = new QVBoxLayout(list_panel);
  list_layout->setContentsMargins(0, 0, 0, 0);
  list_layout->setSpacing(0);
  strip_stack_ = new QStackedWidget(list_panel);
  // The strip follows the list's width (and its horizontal scrolling); its
  // columns' total width must not widen the panel.
  strip_stack_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  list_layout->addWidget(strip_stack_);
  BuildColumnStrips();
  header_widget_->FocusedColumnPanel = [this] {
    TColumnStripView* v = tabs_.CurTab() ? StripView(tabs_.CurTab()->TabId) : nullptr;
    return v ? v->FocusedColumnPanel() : -1;
  };
  header_widget_->RefreshCurrentStrip = [this] {
    if (TColumnStripView* v = tabs_.CurTab() ? StripView(tabs_.CurTab()->TabId) : nullptr) v->RefreshItems();
  };

  status("Creating search objects...");
  TListPaneParts parts =
      options_.ListPaneFactory ? options_.ListPaneFactory(*this, list_panel) : CreateListPane(*this, list_panel);
  list_widget_ = parts.Widget;
  list_ = parts.Pane;
  list_layout->addWidget(list_widget_, 1);
  if (options_.PreviewPaneFactory) {
    // The preview pane sits to the right of the list panel.
    auto* splitter = new QSplitter(Qt::Horizontal, central);
    splitter->setObjectName("ListPreviewSplitter");
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(list_panel);
    preview_ = options_.PreviewPaneFactory(splitter);
    // The factory may give no pane, or a pane without a widget. The splitter then holds the list
    // alone, and SetPreviewLayout does nothing.
    if (preview_ && preview_->Widget()) splitter->addWidget(preview_->Widget());
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);
    const int stored = AppSettings ? AppSettings->ReadInteger("Window", "PreviewLayout", kPreviewRight) : kPreviewRight;
    // Put off until the event loop runs, because SetPreviewLayout divides the splitter's real
    // width or height, and nothing is laid out yet here.
    if (stored != kPreviewRight) QTimer::singleShot(0, this, [this, stored] { SetPreviewLayout(stored); });
  } else {
    layout->addWidget(list_panel, 1);
  }
  CreateTabBrowserPools();
  update_right_pane_timer_.setSingleShot(true);
  update_right_pane_timer_.setInterval(std::max(0, options_.RightPaneUpdateDelay));
  QObject::connect(&update_right_pane_timer_, &QTimer::timeout, this, [this] { UpdateRightPane(false); });

  for (int i = 0; i < 3; ++i) {
    status_[i] = new QLabel;
    status_[i]->setObjectName(QString("StatusPanel%1").arg(i));
    statusBar()->addWidget(status_[i], i == 0 ? 0 : 1);
  }
  status_[0]->setMinimumWidth(160);
  // A file's index status may carry a link to the settings behind it.
  status_[1]->setTextFormat(Qt::PlainText);  // it may show what was typed
  status_[2]->setTextFormat(Qt::RichText);
  QObject::connect(status_[2], &QLabel::linkActivated, this, [this](const QString& kind) {
    // The first character of the link is the kind that UpdateResultCountStatus wrote into it. An
    // empty link counts as 0, and a negative page opens nothing.
    const int page = StatusLinkOptionsPage(kind.isEmpty() ? 0 : kind.at(0).toLatin1());
    if (page >= 0) ShowOptionsDialog(page, options_.WindowIndex, false);
  });

  loop_.SetShowResults([this](const std::shared_ptr<IItemList>& list) {
    // The pane takes the list first, because the status text below reads its count from the pane.
    list_->SyncWithList(list.get());
    UpdateResultCountStatus();
    // An emptied list leaves nothing to preview.
    if (list && list->Count() == 0 && shown_item_ >= 0) EnableUpdateRightPaneTimer();
  });
  // The count follows the selection once the list's event is done (the
  // focused row moves after the selection bit); the preview will too.
  status_timer_.setSingleShot(true);
  QObject::connect(&status_timer_, &QTimer::timeout, this, [this] {
    UpdateResultCountStatus();
    commands_->SelectionChanged();
  });
  commands_ = new TResultCommands(*this);
  web_page_commands_ = new TWebPageCommands(*this);
  // Called for each item whose selection changes. The first two steps need that item; the count
  // and the preview wait for their timers, so a range selected in one event leads to one count
  // update.
  list_->SetOnSelectionChange([this](int32_t item) {
    ArmMarkAsReadTimer(item);
    FetchNextWebPageAtEnd(false, item);
    status_timer_.start(0);
    EnableUpdateRightPaneTimer();
  });
  mark_read_timer_.setSingleShot(true);
  QObject::connect(&mark_read_timer_, &QTimer::timeout, this, [this] { OnSelectionHasBeenOnTimer(); });
  MarkEmailRead = [](int32_t item) {
    std::string error;
    const TMailEditResult r = MarkMozillaMessageRead(item, true, error);
    if (r != TMailEditResult::Done) BaseLog("Marking a previewed e-mail read failed: " + MailEditResultText(r, error));
  };
  // Looked up on each call, since the current tab changes; null when there is no tab.
  loop_.SetSortKeys(
      [this]() -> const TSortSpec* { return tabs_.CurTab() ? &tabs_.CurTab()->SortSpec : nullptr; });
  loop_.SetInputPendingProbe(TakeTypingSeen);

  QLineEdit* edit = search_box_->lineEdit();
  QObject::connect(edit, &QLineEdit::textEdited, this, [this](const QString&) {
    // The edit's textEdited signal comes from typing, not from setEditText. Code that fills the
    // box itself has to set TermsEdited where it matters, as ActivateCurrentTab does.
    loop_.TermsEdited = true;
    RepaintListPane();
  });

  idle_timer_.setSingleShot(true);
  QObject::connect(&idle_timer_, &QTimer::timeout, this, [this] { RunIdlePass(); });
  // The scanner side wakes the window when it has something to show; with
  // nothing to show no timer runs.
  report_timer_.setSingleShot(true);
  QObject::connect(&report_timer_, &QTimer::timeout, this, [this] { TakeScannerReports(); });
  // The desktop window's tabs give the Contact and Calendar item pages
  // their columns.
  if (options_.WindowIndex == 0)
    InstallPanePageWriter([this](int32_t id) -> const TTabInfo* { return tabs_.GetTabInfo(id); },
                          [this](const std::string& key) { return LanguageText(key); });
  // The handler only queues the call, so whichever thread reports, the form is touched on its own
  // thread.
  report_handler_ = AddScannerReportHandler([this] {
    QMetaObject::invokeMethod(this, [this] { TakeScannerReports(); }, Qt::QueuedConnection);
  });
  qApp->installEventFilter(this);

  if (!options_.InitialSearchText.empty())
    search_box_->setEditText(QString::fromStdString(options_.InitialSearchText));
  TTabInfo* first = tabs_.GetTabInfo(options_.FirstTabId);
  // The text goes on the tab as well as into the box, because activating a tab refills the box
  // from the tab's stored text when searches are preserved.
  if (first) first->SearchText = options_.InitialSearchText;
  header_.SelectTab(first ? options_.FirstTabId : tabs_.Tab(0).TabId, true);
  idle_.SetReady();
  KickIdle();
}

TMainForm::~TMainForm() {
  // The handlers that point at this form go first, so that nothing new is sent to it while its
  // parts are taken down.
  RemoveScannerReportHandler(report_handler_);
  if (options_.WindowIndex == 0) InstallPanePageWriter(nullptr, {});
  // The job's end posts to this form: it ends first.
  presorter_.Stop();
  qApp->removeEventFilter(this);
  closing_ = true;
  idle_.Shutdown();
  idle_timer_.stop();
  report_timer_.stop();
  status_timer_.stop();
  // The header, the strips and the list refer to the parts this form holds:
  // they go first, while those parts exist.
  header_widget_->FocusedColumnPanel = nullptr;
  header_widget_->RefreshCurrentStrip = nullptr;
  header_widget_->FocusResults = nullptr;
  delete takeCentralWidget();
  list_ = nullptr;
  list_widget_ = nullptr;
}

// An empty translation counts as missing, so the caller's fallback is shown instead of a blank.
std::string TMainForm::Text(const std::string& key, const std::string& fallback) const {
  std::string t = options_.Text ? options_.Text(key) : std::string();
  return t.empty() ? fallback : t;
}

// Can be called again after a tab was added: ids that already have a view are skipped, so only the
// new tab gets a view and an adapter.
void TMainForm::BuildColumnStrips() {
  strips_.BuildAllColumnStrips(tabs_);
  for (const TTabInfo& tab : tabs_.Tabs()) {
    const int32_t id = tab.TabId;
    TColumnStrip* strip = strips_.Find(id);
    if (!strip || strip_views_.count(id)) continue;  // a duplicate id shares the first tab's strip
    StripParts parts;
    parts.view = new TColumnStripView(*strip, strip_stack_);
    // Captures the id and not a pointer to the tab, so the view gets null once the tab is removed.
    parts.view->SetSortKeys([this, id]() -> const TSortSpec* {
      TTabInfo* t = tabs_.GetTabInfo(id);
      return t ? &t->SortSpec : nullptr;
    });
    parts.adapter = std::make_unique<StripAdapter>(*strip, parts.view);
    strip_stack_->addWidget(parts.view);
    strip_views_.emplace(id, std::move(parts));
  }
}

// The strip has to be built before the tab is selected, because selecting it shows that strip and
// takes the row height and content width from it.
void TMainForm::TabAdded(int index) {
  struct NoSettings : ITabSettings {
    std::string ReadString(const std::string&, const std::string&, const std::string& d) override { return d; }
    int ReadInteger(const std::string&, const std::string&, int d) override { return d; }
  } none;
  TTabInfo& tab = tabs_.Tab(index);
  tabs_.InitTabInfo(tab, options_.Settings ? *options_.Settings : none, kBuiltInTabCount, index);
  header_widget_->AddTabButton(tab);
  BuildColumnStrips();
  header_.SelectTab(tab.TabId, true);
  header_widget_->ShowCurrentTabButton();
}

// Takes the tab's parts down from the outside in: the button, the adapter, the view, and last the
// strip, which both the adapter and the view refer to.
void TMainForm::TabRemoving(int32_t tabId) {
  header_widget_->RemoveTabButton(tabId);
  auto it = strip_views_.find(tabId);
  if (it != strip_views_.end()) {
    strip_stack_->removeWidget(it->second.view);
    it->second.adapter.reset();
    delete it->second.view;
    strip_views_.erase(it);
  }
  strips_.Remove(tabId);
}

void TMainForm::TabStripChanged() {
  header_widget_->RefreshTabStrip();
  RealignPanels();
}

TColumnStrip* TMainForm::Strip(int32_t tabId) const {
  return const_cast<TColumnStrips&>(strips_).Find(tabId);
}

TColumnStripView* TMainForm::StripView(int32_t tabId) const {
  auto it = strip_views_.find(tabId);
  return it == strip_views_.end() ? nullptr : it->second.view;
}

// The stack does not follow its strip's height by itself, so this has to run whenever the tab, the
// number of strip rows or the layout changes.
void TMainForm::FitStripHeight() {
  if (TColumnStripView* v = tabs_.CurTab() ? StripView(tabs_.CurTab()->TabId) : nullptr)
    strip_stack_->setFixedHeight(v->StripHeight());
}

// ---- idle ----

void TMainForm::KickIdle() {
  if (closing_) return;
  // Brings a poll that waits for its due time forward to the next turn of the event loop. A zero
  // timer already pending is left alone, so many kicks in a row cost one pass.
  if (!idle_timer_.isActive() || idle_timer_.remainingTime() > 0) idle_timer_.start(0);
}

// A pass that leaves `done` false is followed by another at once. An exception is logged and not
// let into Qt's event loop, and the timer is still set afterwards, so one failed pass does not end
// the polling.
void TMainForm::RunIdlePass() {
  bool done = true;
  try {
    idle_.Run(done);
  } catch (const std::exception& e) {
    BaseLog(std::string("Idle pass failed (NON CRASH): ") + e.what());
  }
  // Building orders ahead gives way to searching: it waits while the pass is unfinished, a poll is
  // wanted or the terms were edited.
  PresortStep(!done || loop_.PollWanted() || loop_.TermsEdited);
  ScheduleIdle(!done);
}

// Tells whether a database is still changing, so that building its orders should wait. The first
// sight of a database takes its version as already sorted. Later, a version that has stayed the
// same for kPresortSettleMillis has its old orders marked stale, and the false answer lets
// PresortStep build them anew.
bool TMainForm::PresortStale(int32_t dbId, TDatabase& db) {
  if (!presort_clock_.isValid()) presort_clock_.start();
  const int64_t now = presort_clock_.elapsed();
  const uint32_t version = db.GetModifyVersion();
  auto [it, first] = presort_versions_.try_emplace(dbId);
  TPresortVersion& v = it->second;
  if (first) {
    v = {version, now, version};
    return false;
  }
  // Going from version 5 to 6 restarts the wait; passes that still see 6 leave `since` alone, so
  // the time runs from the last change noticed.
  if (version != v.seen) {
    v.seen = version;
    v.since = now;
  }
  if (version == v.sorted) return false;
  if (now - v.since < kPresortSettleMillis) {
    // Still changing (or just stopped): look again once it may have settled.
    if (!presort_recheck_armed_) {
      // One flag serves all databases: several that are still changing share one wake-up, and the
      // pass it starts looks at each shown tab's database again.
      presort_recheck_armed_ = true;
      QTimer::singleShot(kPresortSettleMillis, this, [this] {
        presort_recheck_armed_ = false;
        KickIdle();
      });
    }
    return true;
  }
  v.sorted = version;
  presorter_.MarkStale(dbId);
  return false;
}

// Starts at most one background build per pass. Reap comes first to deal with a finished job; then
// the first shown tab with missing orders gets the next one, whose end kicks another pass.
// presort_settled_ becomes true only after a walk over the tabs that finds nothing missing and no
// database still changing.
void TMainForm::PresortStep(bool pending) {
  if (closing_) return;
  presorter_.Reap();
  const int32_t job = presorter_.JobDb();
  if (job >= 0) {
    TDatabase* db = DatabaseFromId(job);
    // A job for a database that is gone or unloaded is of no more use.
    if (!db || !db->IsLoadState(lsLoaded)) presorter_.Forget(job);
  }
  if (pending || presorter_.Running()) {
    // Items indexed since the orders were brought up to date: not settled.
    for (const auto& [dbId, v] : presort_versions_)
      if (TDatabase* db = DatabaseFromId(dbId); db && db->IsLoadState(lsLoaded) && db->GetModifyVersion() != v.sorted)
        presort_settled_ = false;
    return;
  }
  presort_settled_ = false;
  bool stale = false;
  // An order costs about 3 to 4 bytes per item (more with the keys of texts
  // that fold to another, and the ranks a narrow search builds), and many
  // tabs share one database: only the orders a shown tab's list is sorted
  // by, and those of the current tab's first header columns (what a click
  // sorts by), are built ahead; other sorts build theirs when asked.
  const TTabInfo* current = tabs_.CurTab();
  for (const TTabInfo& tab : tabs_.Tabs()) {
    // Tabs not shown yet cost nothing: ActivateCurrentTab sets Activated on the first visit. The
    // web tab has no item list to sort.
    if (!tab.Activated || tab.TabId == kTabWeb) continue;
    TDatabase* db = DatabaseFromId(tab.DbId);
    if (!db) continue;
    if (!db->IsLoadState(lsLoaded)) {
      presorter_.Forget(tab.DbId);  // its orders go with the unload
      // Without its entry, the database counts as seen for the first time after the next load,
      // instead of as changed.
      presort_versions_.erase(tab.DbId);
      continue;
    }
    if (PresortStale(tab.DbId, *db)) {
      stale = true;
      continue;
    }
    const TColumnStrip* strip = Strip(tab.TabId);
    if (!strip) continue;
    std::vector<int32_t> fields;
    for (int i = 0; i < tab.SortSpec.GetCount(); ++i)
      if (const TFieldSortInfo* k = tab.SortSpec.GetItem(i)) fields.push_back(k->Field);
    if (&tab == current) {
      size_t headers = 0;
      // The test stops before the increment for an id outside the tab's columns, so such ids do
      // not use up the limit.
      for (int column : strip->Panel().GetVisibleIds())  // ids are column indexes
        if (column >= 0 && column < tab.NumCols() && headers++ < kPresortHeaderColumns)
          fields.push_back(tab.Columns[static_cast<size_t>(column)].FieldId);
    }
    std::vector<int32_t> missing = presorter_.Missing(tab.DbId, fields);
    if (missing.empty()) continue;
    // The end of the job only queues a kick on the form's thread; the pass that follows reaps the
    // job and looks for the next one.
    presorter_.Start(tab.DbId, plat::ComPtr<IJ8Database>(db->EngineDatabase()), std::move(missing), [this] {
      QMetaObject::invokeMethod(this, [this] { KickIdle(); }, Qt::QueuedConnection);
    });
    return;
  }
  presort_settled_ = !stale;
}

// Passes the reports on at most once per kReportGapMillis. A report 100 ms after the last
// take-over starts the timer for the remaining 150 ms, further ones find it running and add
// nothing, and its end comes back here. The very first report counts as having waited the full
// gap.
void TMainForm::TakeScannerReports() {
  if (closing_) return;
  TakeScannerReport(report_handler_);
  // The gap is real time, whatever clock the program's ticks come from.
  const int64_t since = report_clock_.isValid() ? report_clock_.elapsed() : kReportGapMillis;
  if (since < kReportGapMillis) {
    if (!report_timer_.isActive()) report_timer_.start(static_cast<int>(kReportGapMillis - since));
    return;
  }
  report_timer_.stop();
  report_clock_.start();
  // The listeners are called once either way: SyncReports tells them true when it took something
  // over, and otherwise they get false here.
  if (!SyncReports())
    for (const auto& fn : scanner_view_listeners_) fn(false);
  if (!idle_timer_.isActive() && loop_.PollWanted()) KickIdle();
}

bool TMainForm::SyncReports() {
  if (!SyncScannerToUI()) return false;
  for (const auto& fn : scanner_view_listeners_) fn(true);
  return true;
}

// Sets the timer for the next pass: at once when more work is left, when the poll is due if one is
// wanted, else not at all, so an idle window runs no timer. The wait is at least 1 ms, which keeps
// a due poll from turning into a zero timer.
void TMainForm::ScheduleIdle(bool again) {
  if (closing_) return;
  if (again) {
    idle_timer_.start(0);
  } else if (loop_.PollWanted()) {
    idle_timer_.start(static_cast<int>(std::max<uint32_t>(1, loop_.MillisUntilDue())));
  } else {
    idle_timer_.stop();
  }
}

// ---- tabs ----

void TMainForm::SetCurrentTab(int tab_id) {
  // Only the strip, the content width and the row height are switched here; filling the box and
  // searching is left to ActivateCurrentTab. An unknown id changes nothing.
  TTabInfo* tab = tabs_.GetTabInfo(tab_id);
  if (!tab) return;
  tabs_.SetCurTabIndex(tabs_.IndexOfTab(tab));
  if (TColumnStripView* v = StripView(tab_id)) strip_stack_->setCurrentWidget(v);
  FitStripHeight();
  TColumnStrip* strip = Strip(tab_id);
  // Web rows do not follow the strip's columns, so they get no content width of their own.
  list_->SetContentWidth(tab_id == kTabWeb || !strip ? 0 : strip->ContentWidth());
  list_->SetRowHeight(ListRowHeight(tab_id, strip ? strip->Panel().RowCount() : 1));
  header_widget_->ShowCurrentTabButton();
}

void TMainForm::RepaintListPane() {
  // The rows are drawn on the scroll area's viewport, which repaints on its own.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(list_widget_)) area->viewport()->update();
}

int TMainForm::ListRowHeight(int tab_id, int strip_rows) const {
  // A web result takes a title, two lines of summary and its address.
  return tab_id == kTabWeb ? kWebRowHeight : TColumnStrip::ResultRowHeight(strip_rows, list_->LineHeight());
}

void TMainForm::SetColumnStripVisible(int, bool) {
  // The stack shows the current tab's strip only (SetCurrentTab).
}

void TMainForm::ApplyTabSortSpec(int tab_id) {
  if (TTabInfo* tab = tabs_.GetTabInfo(tab_id)) list_->SetSortSpec(tab->SortSpec);
}

bool TMainForm::IsTabUnavailable(int tab_id) {
  // The calendar, notes, journal and tasks tabs are optional features; the
  // web tabs need [General] EnableWebTab.
  const char* feature = tab_id == kTabCalendar  ? "CalendarTab"
                        : tab_id == kTabNotes   ? "NotesTab"
                        : tab_id == kTabJournal ? "JournalTab"
                        : tab_id == kTabOTasks  ? "TasksTab"
                                                : nullptr;
  // (a listed Outlook data file brings them too).
  if (feature) return !IsTabFeatureEnabled(tab_id);
  // Without settings the default holds, so the web, favorite and history tabs count as
  // unavailable.
  const bool webTabs = AppSettings && AppSettings->ReadBool("General", "EnableWebTab", false);
  return !webTabs && (tab_id == kTabWeb || tab_id == kTabFavorite || tab_id == kTabHistory);
}

std::string TMainForm::ColumnFilterText(int tab_id, int column) {
  return strips_.FilterText(tab_id, column);
}

void TMainForm::EnsureDatabaseLoaded(int db_id) {
  if (TDatabase* db = DatabaseFromId(db_id)) db->EnsureLoaded();
}

void TMainForm::RealignPanels() {
  FitStripHeight();
}

void TMainForm::CloseSearchDropDown() {
  search_box_->hidePopup();
}

void TMainForm::ClearStatusPanel(int panel) {
  if (panel >= 0 && panel < 3) status_[panel]->clear();
}

void TMainForm::RunWebQuery(const std::string& text) {
  if (IsTabUnavailable(kTabWeb)) return;
  std::vector<std::string> recent;
  // A query that is not started leaves the rows and the status as they are. For a started one the
  // busy cursor set below stays until WebPageArrived hears of the new search or the results are
  // released.
  if (!web_tab_->Run(text, &recent)) return;
  list_->Reset(true);
  list_->SetWebResultCount(0);
  UpdateResultCountStatus();
  list_widget_->setFocus();
  setCursor(Qt::BusyCursor);
  // Set after UpdateResultCountStatus, which rewrites this panel.
  status_[2]->setText(QString::fromStdString(Text("IDS_452", "Searching...")));
  if (recent.empty()) return;
  // The drop-down list follows the file; the text being edited stays.
  const QString edited = search_box_->currentText();
  // Clearing the combo box also empties its edit and sends change signals. They are held back
  // until the typed text is in place again.
  search_box_->blockSignals(true);
  search_box_->clear();
  for (const std::string& s : recent) search_box_->addItem(QString::fromStdString(s));
  search_box_->setCurrentIndex(-1);
  search_box_->setEditText(edited);
  search_box_->blockSignals(false);
}

void TMainForm::WebPageArrived(bool new_search) {
  // The cursor is given back even when another tab is shown by now. The rows are then left alone,
  // and ChangeToWeb takes the count from the stored results later.
  if (new_search) unsetCursor();
  if (!tabs_.CurTab() || tabs_.CurTab()->TabId != kTabWeb) return;
  // The rows put the focus on a row themselves: only the person moving to
  // the last result asks for the next page.
  const QScopedValueRollback<bool> filling(web_rows_filling_, true);
  if (new_search) {
    list_->Reset(true);  // repaints the empty list's text too
    list_->SetWebResultCount(static_cast<int32_t>(web_tab_->Results().size()));
    ShowWebResultsInPool();
  } else {
    // No Reset here: a further page of the same search adds rows to those already shown.
    list_->SetWebResultCount(static_cast<int32_t>(web_tab_->Results().size()));
    UpdateWebResultsInPool();
    RepaintListPane();
  }
  UpdateResultCountStatus();
  // Comes after UpdateResultCountStatus, which would overwrite the message. It is escaped because
  // this panel shows rich text.
  if (!web_tab_->Error().empty())
    status_[2]->setText(QString::fromStdString(Text("IDS_WEB_PAGE_FAILED", "The results page did not arrive: %s"))
                            .replace("%s", QString::fromStdString(web_tab_->Error()))
                            .toHtmlEscaped());
}

void TMainForm::FetchNextWebPageAtEnd(bool scrolled, int32_t item) {
  const TTabInfo* tab = tabs_.CurTab();
  // While rows are being filled in, their own selection notices must not ask for more. Without a
  // next page address there is nothing to fetch.
  if (web_rows_filling_ || !tab || tab->TabId != kTabWeb || !list_ || web_tab_->NextPageUrl().empty()) return;
  const int32_t last = static_cast<int32_t>(web_tab_->Results().size()) - 1;
  // With 20 results, row 19 is the last, and the pane must already show 20 rows. After scrolling,
  // that row has to be visible; after a selection change, it has to be the item that changed.
  if (last < 0 || list_->ItemCount() != last + 1) return;
  if (!(scrolled ? list_->WebItemShown(last) : item == last)) return;
  if (web_tab_->FetchNextPage())
    status_[2]->setText(QString::fromStdString(Text("IDS_452", "Searching...")));
}

void TMainForm::AddHistoryPage(const GoogleResult& result, const std::string& page_text) {
  // Without a sink the record is not even built.
  if (!HistorySink) return;
  THistoryRecord page;
  page.Time = SafeNow();
  page.Url = WithWebScheme(result.URL);
  page.Title = result.Title;
  page.Size = GetGoogleResultSize(result);
  page.Term = GetSearchText();
  page.Content = page_text;
  HistorySink(std::move(page));
}

void TMainForm::ChangeToWeb() {
  // The guard covers ChangeToTab too. The count is set after it, because activating the tab resets
  // the list.
  const QScopedValueRollback<bool> filling(web_rows_filling_, true);
  ChangeToTab();
  list_->SetWebResultCount(static_cast<int32_t>(web_tab_->Results().size()));
  idle_.GoPending = true;  // the idle pass runs the query of the search box
}

void TMainForm::ReleaseWebResults() {
  web_tab_->Release();
  // The rows go, and with them their pages: the browsers are given back.
  if (IMultiBrowser* pool = MultiBrowser(kTabWeb)) pool->Clear();
  // A query still under way would otherwise leave the busy cursor behind.
  unsetCursor();
}

void TMainForm::ChangeToFavorite() {
  ChangeToTab();
  idle_.GoPending = true;
}

void TMainForm::ChangeToTab() {
  ActivateCurrentTab();
}

// Makes the current tab live: it fills or clears the search box and the column filters, resets the
// list, forces a search step and then refreshes the count, the commands, the browser pool and the
// listeners. The web tab leaves out the search step, since its rows come from a web query.
void TMainForm::ActivateCurrentTab() {
  TTabInfo* tab = tabs_.CurTab();
  if (!tab) return;
  loop_.TermsEdited = true;
  if (tab->TabId != kTabWeb) tab->Activated = true;
  for (int i = 0; i < 3; ++i) ClearStatusPanel(i);
  // The new tab's item is previewed (its current item starts as none).
  shown_item_ = -2;
  EnableUpdateRightPaneTimer();
  const bool preserve = GetScannerVarConduit(false)->GetPreserveSearch();
  if (preserve) {
    search_box_->setEditText(QString::fromStdString(tab->SearchText));
  } else {
    search_box_->setEditText(QString());
    // A filter's text is held both by the strip and by the header's edit, so both are cleared. On
    // the attachment tab, the column of field 1 keeps its filter.
    if (TColumnStrip* s = Strip(tab->TabId))
      for (int i = 0; i < s->ColumnCount(); ++i)
        if (!(tab->TabId == kTabAttachment && tab->Columns[i].FieldId == 1)) {
          s->SetFilterText(i, "");
          if (TColumnStripView* v = StripView(tab->TabId); v && v->Header(i)->SearchEdit())
            v->Header(i)->SearchEdit()->clear();
        }
  }
  const std::string text = GetSearchText();
  // The terms go in before the forced search step below, which would otherwise still work with the
  // former tab's.
  header_.ApplySearchTerms(text);
  list_->Reset(true);
  if (TColumnStrip* s = Strip(tab->TabId))
    list_->SetRowHeight(ListRowHeight(tab->TabId, s->Panel().RowCount()));
  search_box_->lineEdit()->selectAll();
  // Remembered so that the next key release in the box does not take this tab's text for a change
  // and search again.
  last_search_text_ = text;
  if (tab->TabId != kTabWeb) idle_.GoPending = true;
  RealignPanels();
  if (tab->TabId != kTabWeb) {
    GetSearchVarConduit().SearchAgain = true;
    loop_.ForcedSearchStep();
  }
  UpdateResultCountStatus();
  if (commands_) commands_->SelectionChanged();
  ShowCurrentPool();
  KickIdle();
  for (const auto& fn : scanner_view_listeners_) fn(true);
}

// ---- sorting and the column strips ----

void TMainForm::SetPreviewLayout(int layout) {
  auto* split = findChild<QSplitter*>("ListPreviewSplitter");
  // The range test compares layout numbers, so kPreviewRight has to stay the lowest and
  // kPreviewOnly the highest. A splitter without a preview widget is left alone.
  if (!split || split->count() < 2 || layout < kPreviewRight || layout > kPreviewOnly) return;
  // kPreviewOnly is not remembered, so ToggleResultsPane has a layout with the list to go back to:
  // from right to preview only, and then right again.
  if (preview_layout_ != kPreviewOnly) previous_preview_layout_ = preview_layout_;
  preview_layout_ = layout;
  QWidget* list = split->widget(0);
  QWidget* preview = split->widget(1);
  if (layout == kPreviewRight || layout == kPreviewBottom) {
    split->setOrientation(layout == kPreviewRight ? Qt::Horizontal : Qt::Vertical);
    list->show();
    preview->show();
    const int extent = layout == kPreviewRight ? split->width() : split->height();
    // An odd extent gives the preview the extra pixel, 801 becoming 400 and 401. The lower limit
    // of 1 keeps both panes open when the splitter has no size yet.
    split->setSizes({std::max(1, extent / 2), std::max(1, extent - extent / 2)});
  } else {
    list->setVisible(layout == kPreviewOff);
    preview->setVisible(layout == kPreviewOnly);
  }
  if (AppSettings) AppSettings->WriteInteger("Window", "PreviewLayout", layout);
  if (layout != kPreviewOff) EnableUpdateRightPaneTimer();
}

void TMainForm::ToggleResultsPane() {
  // With the preview off there is nothing to switch to: hiding the list as well would leave both
  // panes empty.
  if (preview_layout_ == kPreviewOff) return;
  SetPreviewLayout(preview_layout_ == kPreviewOnly ? previous_preview_layout_ : kPreviewOnly);
}

void TMainForm::SetSearchesPaneVisible(bool visible) {
  if (auto* dock = findChild<QDockWidget*>("SearchesPane")) dock->setVisible(visible);
}

bool TMainForm::SearchesPaneVisible() const {
  auto* dock = findChild<QDockWidget*>("SearchesPane");
  // isHidden asks about the dock itself, so it still counts as shown while its window is not
  // visible.
  return dock && !dock->isHidden();
}

// Builds the header's menu, waits for a choice and carries it out. A sort choice goes through
// HeaderClick with its direction given, and a column choice shows or hides one strip item. Closing
// the menu without a choice changes nothing.
void TMainForm::HeaderPickerButtonClick(int tab_id, int column, int x, int y) {
  TTabInfo* tab = tabs_.GetTabInfo(tab_id);
  TColumnStrip* strip = Strip(tab_id);
  if (!tab || !strip || column < 0 || column >= tab->NumCols()) return;
  QMenu menu(this);
  menu.setObjectName("ColumnHeaderPopup");
  QAction* up = menu.addAction("Sort Ascending");
  QAction* down = menu.addAction("Sort Descending");
  up->setCheckable(true);
  down->setCheckable(true);
  const int key = tab->SortSpec.IndexOfField(tab->Columns[static_cast<size_t>(column)].FieldId);
  if (key >= 0) (tab->SortSpec.GetItem(key)->Backward ? down : up)->setChecked(true);
  menu.addSeparator();
  // The columns: the shown ones checked, in the strip's order, then the
  // hidden ones.
  QMenu* shown = menu.addMenu("Show Columns");
  shown->setObjectName("SelectColumns");
  QAction* title = shown->addAction("Columns");
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  title->setEnabled(false);
  const TCustomizePanel& panel = strip->Panel();
  std::vector<int> ids = panel.GetVisibleIds();
  // Taken before the hidden ids are added, so the index alone tells the two kinds apart: with 3
  // shown and 2 hidden columns, entries 0 to 2 are checked and 3 and 4 are not.
  const size_t visible = ids.size();
  for (int id : panel.GetHiddenIds()) ids.push_back(id);
  std::vector<std::pair<QAction*, int>> column_actions;
  for (size_t i = 0; i < ids.size(); ++i) {
    QAction* a = shown->addAction(QString::fromStdString(strip->Column(ids[i]).Caption));
    a->setCheckable(true);
    a->setChecked(i < visible);
    // The strip keeps at least one column.
    a->setEnabled(!(i < visible && visible == 1));
    column_actions.emplace_back(a, ids[i]);
  }
  QAction* chooser = menu.addAction("&Columns...");
  QAction* chosen = ExecPopupMenu ? ExecPopupMenu(menu) : menu.exec(QCursor::pos());
  if (!chosen) return;
  if (chosen == up || chosen == down) {
    // Qt toggles a checkable action before the menu returns it, so choosing the checked direction
    // leaves it unchecked.
    if (chosen->isChecked() == false) return;  // already the current direction
    THeaderClick click;
    click.ColumnIndex = column;
    click.X = x;
    click.Y = y;
    click.DirectionGiven = true;
    click.Descending = chosen == down;
    HeaderClick(tab_id, click);
    return;
  }
  if (chosen == chooser) {
    ShowColumnChooser(*this);
    return;
  }
  for (const auto& [a, id] : column_actions) {
    if (a != chosen) continue;
    TCustomizePanel& p = strip->Panel();
    // The action is already toggled, so checked now means the column was hidden. It is added at
    // the end of the first strip row.
    if (a->isChecked())
      p.ShowItem(id, 0, p.RowLength(0));
    else
      p.HideItem(id);
    if (TColumnStripView* v = StripView(tab_id)) v->RefreshItems();
    StripLayoutChanged(tab_id, true);
    return;
  }
}

void TMainForm::HeaderClick(int tab_id, const THeaderClick& click) {
  TTabInfo* tab = tabs_.GetTabInfo(tab_id);
  if (!tab) return;
  // Clicks that do not change the sort leave here, so the search step below runs only after a new
  // sort.
  switch (ApplyHeaderClick(*tab, click)) {
    case THeaderClickResult::Ignored:
      return;
    case THeaderClickResult::FocusEdit:
      if (TColumnStripView* v = StripView(tab_id); v && v->Header(click.ColumnIndex)->SearchEdit())
        v->Header(click.ColumnIndex)->SearchEdit()->setFocus();
      return;
    case THeaderClickResult::Sorted:
      break;
  }
  // Read before the list is sorted again and put back at the end, so the list returns to the same
  // columns. HeaderScroll runs negative: -40 stands for a scroll of 40.
  const int scroll = Strip(tab_id) ? -Strip(tab_id)->HeaderScroll : 0;
  ApplyTabSortSpec(tab_id);
  if (tab_id != kTabWeb) {
    loop_.ForcedSearchStep();
    // The focused item usually has another row after the sort, so the list is centred on it again.
    const int32_t focused = list_->FocusedItem();
    if (focused >= 0) RunWithResultList([&](IItemList* list) { list_->CenterOnItem(focused, list); });
  } else {
    list_->MirrorFocusedWebItem();
  }
  list_->ScrollToX(scroll);
  if (TColumnStripView* v = StripView(tab_id)) v->RefreshItems();
  UpdateResultCountStatus();
}

void TMainForm::StripRowsChanged(int tab_id, int rows) {
  // Other tabs need nothing now: SetCurrentTab reads their row count when they are shown.
  if (!tabs_.CurTab() || tabs_.CurTab()->TabId != tab_id) return;
  list_->SetRowHeight(ListRowHeight(tab_id, rows));
  FitStripHeight();
  if (tab_id != kTabWeb) loop_.ForcedSearchStep();
}

void TMainForm::ResetHeaderScroll(int tab_id) {
  if (TColumnStripView* v = StripView(tab_id)) v->ScrollTo(0);
  // The strip goes back for whichever tab is named, but the one list pane only when that tab is
  // the shown one.
  if (tabs_.CurTab() && tabs_.CurTab()->TabId == tab_id) list_->ScrollToX(0);
}

void TMainForm::StripLayoutChanged(int tab_id, bool) {
  if (!tabs_.CurTab() || tabs_.CurTab()->TabId != tab_id) return;
  if (TColumnStrip* s = Strip(tab_id)) list_->SetContentWidth(tab_id == kTabWeb ? 0 : s->ContentWidth());
  FitStripHeight();
  RepaintListPane();
}

void TMainForm::BorderDoubleClicked(int tab_id, int column) {
  TColumnStrip* s = Strip(tab_id);
  if (!s) return;
  // The width is measured from the column's texts, so the list of the current search step is
  // needed.
  RunWithResultList(
      [&](IItemList* list) { s->AutoSizeColumn(column, list_->GetColumnTextWidth(column, list)); });
}

void TMainForm::ColumnTextChange(int tab_id, int) {
  loop_.TermsEdited = true;
  // On the web tab, typing in a column filter starts no query.
  if (tab_id != kTabWeb) header_.GoButtonClick();
  RepaintListPane();
  KickIdle();
}

void TMainForm::ColumnKeyUp(int, int, int key) {
  if ((key == Qt::Key_Down || key == Qt::Key_Return || key == Qt::Key_Enter) && list_widget_)
    list_widget_->setFocus();
}

// ---- the result list ----

void TMainForm::RunWithResultList(const std::function<void(IItemList* list)>& fn) {
  // The web tab's rows are its results, in no item list: the list moves on
  // its row count.
  if (tabs_.CurTab() && tabs_.CurTab()->TabId == kTabWeb) {
    // So each callback has to be ready for a null list; ShownItems, for one, then answers with no
    // items.
    fn(nullptr);
    return;
  }
  // Callers fill their local variables inside `fn` and read them right afterwards, so it has to
  // run before this returns.
  loop_.ForcedSearchStep([&](const std::shared_ptr<IItemList>& list) { fn(list.get()); });
}

int32_t TMainForm::CurrentTabDbId() {
  return tabs_.CurTab() ? tabs_.CurTab()->DbId : -1;
}
int32_t TMainForm::CurrentTabId() {
  return tabs_.CurTab() ? tabs_.CurTab()->TabId : -1;
}

// Null without a tab or a view for it. strip_views_ owns the adapter, which ends in TabRemoving,
// so the pointer is not to be kept.
IListColumnStrip* TMainForm::CurrentStrip() {
  if (!tabs_.CurTab()) return nullptr;
  auto it = strip_views_.find(tabs_.CurTab()->TabId);
  return it == strip_views_.end() ? nullptr : it->second.adapter.get();
}

std::string TMainForm::ItemColumnText(int column, int32_t item) {
  return tabs_.CurTab() ? GetItemColumnText(*tabs_.CurTab(), column, item) : std::string();
}

// Answers true for the keys dealt with here. Delete counts as dealt with even when there is no
// tab.
bool TMainForm::ListPaneKeyDown(int key, TKeyMods mods) {
  TTabInfo* tab = tabs_.CurTab();
  switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_F6:
      // The preview pane and the search trees come with their issues; until
      // then the focus cycles between the list and the search box.
      if (!mods.ctrl) MoveFocusToMainSearchCombo();
      return true;
    case Qt::Key_Delete:
      if (tab) commands_->DeleteKey(mods.shift);
      return true;
    case Qt::Key_Plus:
    case Qt::Key_Minus:
      RunWithResultList([&](IItemList* list) {
        if (key == Qt::Key_Plus)
          list_->MoveDown(list, !mods.shift);
        else
          list_->MoveUp(list, !mods.shift);
      });
      UpdateResultCountStatus();
      return true;
    default:
      return false;
  }
}

void TMainForm::OpenResultItem(int32_t item, bool) {
  // A row of a tab with a browser pool opens in the pool at once, and the
  // keys go to its page.
  if (IMultiBrowser* pool = GetCurrentMultiBrowser()) {
    // The pending update would only select the same row a second time.
    update_right_pane_timer_.stop();
    SelectPoolRow();
    pool->FocusSelected();
    return;
  }
  commands_->Open(item);
}

void TMainForm::StartDragSelection() {
  commands_->StartDragSelection();
}

void TMainForm::ShowContextMenu(int x, int y) {
  commands_->ShowContextMenu(x, y);
}

bool TMainForm::AppClosing() {
  return closing_ || j8::AppClosing;
}

std::vector<int32_t> TMainForm::ShownItems(int32_t first, int32_t count) {
  std::vector<int32_t> items;
  RunWithResultList([&](IItemList* list) {
    if (!list) return;
    // Added in 64 bits, so a large `first` plus `count` cannot overflow. With 100 rows, 20 items
    // from row 90 end at row 99.
    const int32_t n = std::min<int64_t>(list->Count(), static_cast<int64_t>(first) + count);
    for (int32_t i = first; i < n; ++i) items.push_back(list->Item(i));
  });
  return items;
}

std::string TMainForm::CopyVisibleColsToString() {
  TTabInfo* tab = tabs_.CurTab();
  TColumnStrip* strip = tab ? Strip(tab->TabId) : nullptr;
  if (!strip) return "";
  const std::vector<int> columns = strip->Panel().GetVisibleIds();  // ids are column indexes
  std::string text;
  RunWithResultList([&](IItemList* list) {
    std::vector<int32_t> items;
    int32_t item = -1, position = -1;
    // Walks the selection through the list, so the copied lines follow the rows' order and not the
    // item numbers.
    if (list_->FirstSelectedInList(list, item, position))
      for (; item >= 0; item = list_->NextSelectedInList(item, list)) items.push_back(item);
    text = CopyColumnsText(*tab, columns, items,
                           [&](int32_t i, int column) { return GetItemColumnText(*tab, column, i); });
  });
  return text;
}

void TMainForm::UpdateResultCountStatus() {
  const int32_t count = list_->ItemCount();
  const int32_t focused = list_->FocusedItem();
  int64_t pos = -1;
  // Finding the position runs a search step outside the web tab, so it is done only when a row has
  // the focus. Otherwise, or without a list, the position stays -1.
  if (focused >= 0)
    RunWithResultList([&](IItemList* list) {
      if (list) pos = list_->FocusedPosition(list);
    });
  status_[0]->setText(QString::fromStdString(ResultCountStatusText(
      count, pos, [this](const std::string& k) { return Text(k, DefaultStatusText(k)); })));
  status_[1]->clear();
  std::string fileStatus;
  // Only a single selected file has an index status to show. Its database is loaded first, and the
  // access lock is held just while the text is read.
  if (tabs_.CurTab() && tabs_.CurTab()->TabId == kTabFiles && list_->SelectedCount() == 1 && focused >= 0) {
    TDatabase* db = DatabaseFromId(tabs_.CurTab()->DbId);
    if (db && db->EnsureLoaded()) {
      DBAccessLockHold hold;
      fileStatus = GetFileIndexStatusText(false, focused);
    }
  }
  // The panel shows rich text, so the plain part and the link text are escaped one by one and only
  // the anchor is real markup. Its target is the single kind character that the linkActivated
  // handler turns into an options page.
  const TStatusLink link = ParseStatusLink(fileStatus);
  QString html = QString::fromStdString(link.Plain).toHtmlEscaped();
  if (link.Kind != 0)
    html += QString("<a href=\"%1\" style=\"color:#0000ff\">%2</a>")
                .arg(QChar(link.Kind), QString::fromStdString(link.Link).toHtmlEscaped());
  status_[2]->setText(html);
  status_[2]->setToolTip(link.Kind != 0 ? QString::fromUtf8(kStatusLinkHint) : QString());
}

// ---- keys ----

std::string TMainForm::GetSearchText() {
  return search_box_->currentText().toStdString();
}

void TMainForm::MoveFocusToMainSearchCombo() {
  search_box_->setFocus();
  QLineEdit* e = search_box_->lineEdit();
  // Leaves the caret at the end with nothing selected, so typing adds to the text and does not
  // replace it.
  e->deselect();
  e->setCursorPosition(e->text().size());
}

void TMainForm::SearchBoxKeyRelease(QKeyEvent* event) {
  if (event->isAutoRepeat() && event->key() != Qt::Key_Down) {
    // The release of a held key repeats; the final release commits.
  }
  if (event->key() == Qt::Key_Down) {
    if (list_widget_) list_widget_->setFocus();
    return;
  }
  // On the web tab of window 0, typing starts no query by itself; Enter does, in eventFilter.
  if (tabs_.CurTab() && tabs_.CurTab()->TabId == kTabWeb && options_.WindowIndex == 0) return;
  const std::string text = GetSearchText();
  // Text that starts with a semicolon is not searched while it is typed, and last_search_text_
  // keeps its earlier value.
  if (!text.empty() && text[0] == ';') return;
  // Arrow and modifier keys come here too; the comparison keeps them from starting a search.
  if (text != last_search_text_) {
    header_.GoButtonClick();
    KickIdle();
  }
  last_search_text_ = text;
}

// Handles the window's shortcuts for presses and releases alike; true means the key is used up and
// Qt must not deliver it.
bool TMainForm::FilterKey(QObject* target, QKeyEvent* event) {
  const bool press = event->type() == QEvent::KeyPress;
  const Qt::KeyboardModifiers mods = event->modifiers();
  const int key = event->key();
  QWidget* focus = QApplication::focusWidget();
  const bool inList = focus && list_widget_ && (focus == list_widget_ || list_widget_->isAncestorOf(focus));
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    if (press) {
      // The press tells enter_ where the focus was and the release where it is by then, so an
      // Enter that began in the search box can be told from one meant for the list. Opening
      // therefore waits for the release.
      enter_.KeyDown(inList ? TEnterTarget::kList : TEnterTarget::kOther);
    } else if (enter_.KeyUp(inList ? TEnterTarget::kList : TEnterTarget::kOther,
                            list_->SelectedCount() > 0)) {
      OpenResultItem(list_->FirstSelected(), true);
      return true;
    }
    return false;
  }
  // The shortcuts from here on act on the press only.
  if (!press) return false;
  if (commands_ && commands_->HandleTabKey(key, mods.testFlag(Qt::ShiftModifier), mods.testFlag(Qt::ControlModifier)))
    return true;
  // Ctrl+P prints the selected item, also from inside the preview, whose
  // own views never print by themselves.
  if (key == Qt::Key_P && (mods & Qt::ControlModifier) && !(mods & (Qt::AltModifier | Qt::ShiftModifier))) {
    if (commands_) commands_->PrintSelected();
    return true;
  }
  if (key == Qt::Key_Backspace && (mods & Qt::ControlModifier)) {
    if (auto* edit = qobject_cast<QLineEdit*>(target)) {
      std::u16string text = edit->text().toStdU16String();
      int caret = edit->cursorPosition();
      if (DeletePreviousWord(text, caret, static_cast<int>(edit->selectedText().size()))) {
        edit->setText(QString::fromStdU16String(text));
        edit->setCursorPosition(caret);
        // Setting the text in code does not send textEdited, so it is sent by hand. In the search
        // box that marks the terms as edited and repaints the list.
        emit edit->textEdited(edit->text());
      }
      // The key is used up even when no word was deleted, so the edit does not act on it as well.
      return true;
    }
  }
  // Escape inside the search box is left out, because eventFilter uses it there to clear the text.
  if (key == Qt::Key_Escape && target != search_box_->lineEdit() && target != search_box_) {
    MoveFocusToMainSearchCombo();
    return true;
  }
  if (key == Qt::Key_F11 && !QApplication::activeModalWidget()) {
    isMaximized() ? showNormal() : showMaximized();
    return true;
  }
  if (key == Qt::Key_F5) {
    RepaintListPane();
    return true;
  }
  return false;
}

// Installed on the application, so it sees the events of all its windows. Input anywhere counts as
// activity and mouse input wakes the idle pass, but keys are dealt with only when their widget
// belongs to this window.
bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
      // Any of our windows: the person is at the computer (the scanners and
      // the text extraction hold back while they are).
      NoteUserInput();
      break;
    default:
      break;
  }
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* w = qobject_cast<QWidget*>(watched);
      // Qt also sends key events to objects that are no widgets, and a dialog is a window of its
      // own; both keep their keys.
      if (!w || w->window() != this) break;
      auto* key = static_cast<QKeyEvent*>(event);
      if (event->type() == QEvent::KeyPress && (qobject_cast<QLineEdit*>(watched) || watched == search_box_))
        g_typing_seen = true;
      KickIdle();
      // The combo box hands its keys to its edit directly, so both count as
      // the search box.
      if (watched == search_box_ || watched == search_box_->lineEdit()) {
        if (event->type() == QEvent::KeyPress) {
          if (key->key() == Qt::Key_Escape) {
            search_box_->setEditText(QString());
            // Needed because setEditText sends no textEdited.
            loop_.TermsEdited = true;
            header_.GoButtonClick();
            // Now equal to the emptied box, so the release of this same Escape does not search a
            // second time.
            last_search_text_.clear();
            return true;
          }
          if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Called for its note of the press in enter_, which the release will need; its answer
            // is not used.
            FilterKey(watched, key);
            loop_.TermsEdited = true;
            header_.GoButtonClick();
            header_widget_->StartFocusToTreeTimer();
            return true;
          }
        } else if (!key->isAutoRepeat()) {
          if (FilterKey(watched, key)) return true;
          // Repeated releases of a held key do not get here, so the text is searched once the key
          // is let go.
          SearchBoxKeyRelease(key);
          return false;
        }
      }
      if (FilterKey(watched, key)) return true;
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
      KickIdle();
      break;
    default:
      break;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TMainForm::ArmMarkAsReadTimer(int32_t item) {
  // The notices come per item whose selection bit changed: a single
  // selected item arms the timer, its deselection or a second selected item
  // stops it.
  if (!list_->IsSelected(item) || list_->SelectedCount() != 1) {
    // A notice about some other item leaves the timer running as long as exactly one item is
    // selected.
    if (item == mark_read_item_ || list_->SelectedCount() != 1) mark_read_timer_.stop();
    return;
  }
  // Stopped before the checks, so a new item that fails them does not leave an earlier item's
  // timer running.
  mark_read_timer_.stop();
  const int seconds =
      AppSettings ? AppSettings->ReadInteger("OptionalFeatures", "MarkUnreadAsReadTime", 0, false, "", "") : 0;
  const TTabInfo* tab = tabs_.CurTab();
  // A setting of 0, which is also the default, turns the marking off.
  if (seconds <= 0 || !tab || tab->DbId != ALL_DB || item < 0) return;
  {
    DBAccessLockHold hold;
    TDatabase* db = DatabaseFromId(ALL_DB);
    // The item is checked before its fields are read, under the same hold of the lock, so it
    // cannot go away in between.
    if (!db || !db->IsValid(item) || db->IsRemovedOrInvalid(item)) return;
    // Only e-mails of a client whose mail files can be changed here.
    if (GetItemKind(db->GetFieldString(1, item)) != kTabEmail || db->GetFieldString(8, item) != "Mozilla") return;
    if (LowerAscii(db->GetFieldString(22, item)) != "unread") return;
  }
  mark_read_item_ = item;
  mark_read_timer_.setInterval(seconds * 1000);
  mark_read_timer_.start();
}

void TMainForm::OnSelectionHasBeenOnTimer() {
  mark_read_timer_.stop();
  // Taken and cleared before anything else, so one start of the timer marks at most one item.
  const int32_t item = mark_read_item_;
  mark_read_item_ = -1;
  if (item < 0 || closing_ || !MarkEmailRead) return;
  MarkEmailRead(item);
  RepaintListPane();
}

void TMainForm::EnableUpdateRightPaneTimer() {
  // A running timer is not started again: a steady run of changes updates the preview after one
  // delay and cannot put it off for good.
  if (preview_ && !update_right_pane_timer_.isActive()) update_right_pane_timer_.start();
}

// Works out which item the preview should show and hands it over, unless that item is already
// there. With `force` it is shown again in any case.
void TMainForm::UpdateRightPane(bool force) {
  update_right_pane_timer_.stop();
  TTabInfo* tab = tabs_.CurTab();
  if (!preview_ || closing_ || !tab) return;
  if (SelectPoolRow()) return;  // the tab's pool shows the row's page
  try {
    // The current item: the single selected row, or the last selected one in
    // list order; the list of the same step gives the first row when nothing
    // is selected.
    int32_t current = -2;
    int32_t first_row = -1;
    int32_t first_selected = list_->FirstSelected();
    // The first row and the positions are taken from one list in one step, so they agree with each
    // other.
    loop_.ForcedSearchStep([&](const std::shared_ptr<IItemList>& list) {
      if (!list) return;
      if (list->Count() > 0) first_row = list->Item(0);
      // A selection the list no longer holds is not shown.
      if (first_selected >= 0 && list->IndexOf(first_selected) < 0) first_selected = -1;
      int32_t best = -1;
      // Looks for the selected item furthest down the list: items 4 and 9 at rows 7 and 2 give row
      // 7, which is item 4.
      for (int32_t b = first_selected; b >= 0; b = list_->NextSelected(b)) {
        const int32_t p = list->IndexOf(b);
        if (p > best) best = p;
        if (list_->SelectedCount() == 1) break;
      }
      if (best >= 0) current = list->Item(best);
    });
    const std::string search_text = GetSearchVarConduit().GetUserSearch().GetSearchTerms().GetSearchString();
    const bool same_text = search_text == shown_search_text_;
    const bool highlight = GetScannerVarConduit(false)->GetHighlightRes();
    // A changed search text matters only when hits are highlighted; otherwise the shown page would
    // come out the same.
    if (current >= 0 && current == shown_item_ && tab->DbId == shown_db_ && (same_text || !highlight) && !force)
      return;
    // With nothing selected the first row is shown, and an empty list gives -1.
    int32_t item = current >= 0 ? current : (first_selected >= 0 ? first_selected : first_row);
    TDatabase* db = DatabaseFromId(tab->DbId);
    if (db && !db->EnsureLoaded()) {
      update_right_pane_timer_.start();  // not ready yet: again shortly
      return;
    }
    TPreviewRequest request;
    request.TabId = tab->TabId;
    request.DbId = tab->DbId;
    request.Item = item;
    request.Force = force;
    // Set when the item and its database are the ones already shown and only the search text has
    // changed.
    request.Reuse = item >= 0 && item == shown_item_ && tab->DbId == shown_db_ && !same_text && highlight;
    request.DataFile = tab->DataFile;
    request.NumCols = tab->NumCols();
    request.Tab = tab;
    std::string title;
    RowWebPage(*this, tab->TabId, item, request.PageUrl, title);
    // Noted before the pane is called, so an item whose display throws is not tried again on each
    // later update.
    shown_item_ = item;
    shown_db_ = tab->DbId;
    shown_search_text_ = search_text;
    preview_->ShowItem(request);
  } catch (const std::exception& e) {
    BaseLog(std::string("(NON CRASH): Bug 9289: exception in UpdateRightPane: ") + e.what());
  }
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // Set first, so timers and queued calls that still arrive do nothing. The presorter is only
  // asked to stop here; the destructor calls its Stop.
  closing_ = true;
  idle_.Shutdown();
  idle_timer_.stop();
  report_timer_.stop();
  presorter_.RequestStop();
  update_right_pane_timer_.stop();
  if (preview_) preview_->StopTimers();
  QMainWindow::closeEvent(event);
}

}  // namespace j8
