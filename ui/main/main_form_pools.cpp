// The main form's browser pools: the Web and Favorite tabs show their rows'
// pages in a pool in the preview's place, preloaded around the selected
// row; the pools' reports keep the web rows' load states and reach the
// history.
#include <cctype>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "base/log_sink.h"
#include "base/str_utils.h"
#include "services/helpers.h"
#include "index/database.h"
#include "index/engine_binding.h"
#include "index/row_databases.h"
#include "ui/main/preview_host.h"
#include "services/settings_admin_ini.h"
#include "ui/main/main_form.h"
#include "web/web_pages.h"

namespace j8 {

// Looks the pool up in pools_, which keeps ownership, so callers must not delete the result. Null
// covers a tab that never gets a pool as well as a window where CreateTabBrowserPools returned
// early.
IMultiBrowser* TMainForm::MultiBrowser(int32_t tabId) const {
  auto it = pools_.find(tabId);
  return it == pools_.end() ? nullptr : it->second.get();
}

// Null both without a current tab and for a tab without a pool. The report handlers compare this
// with their own tab's pool to drop reports from a pool that is not on show.
IMultiBrowser* TMainForm::GetCurrentMultiBrowser() const {
  const TTabInfo* tab = tabs_.CurTab();
  return tab ? MultiBrowser(tab->TabId) : nullptr;
}

// Moves the preview into a stack, puts the web buttons above it and adds one pool per web tab. On
// an early return view_stack_ and web_buttons_ stay null, which ShowCurrentPool and
// UpdateWebButtons check for.
void TMainForm::CreateTabBrowserPools() {
  if (!options_.MultiBrowserFactory || !AppSettings || !AppSettings->ReadBool("General", "EnableWebTab", false)) return;
  auto* split = findChild<QSplitter*>("ListPreviewSplitter");
  if (!split || split->count() < 2) return;
  // The preview's place holds the preview and the pools, one shown at a time.
  // Above them, the web buttons.
  auto* panel = new QWidget;
  // The layout has to exist before CreateWebButtons, which casts panel->layout() to add its row.
  // That call also comes before the stack is added, which puts the buttons on top.
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  view_stack_ = new QStackedWidget;
  view_stack_->setObjectName("ViewPanePanel");
  // The preview is fetched before the panel takes its place at index 1. It then becomes the
  // stack's first page, and ShowCurrentPool relies on index 0 being the preview.
  QWidget* preview = split->widget(1);
  split->replaceWidget(1, panel);
  CreateWebButtons(panel);
  column->addWidget(view_stack_, 1);
  view_stack_->addWidget(preview);
  const int max_active = GetMaxActiveBrowsers();
  const int max_browsers = GetMaxBrowsersPerPool(PhysicalMemoryBytes());
  for (const int32_t id : {kTabWeb, kTabFavorite}) {
    if (!tabs_.GetTabInfo(id)) continue;
    std::unique_ptr<IMultiBrowser> pool = options_.MultiBrowserFactory(view_stack_);
    if (!pool) continue;
    view_stack_->addWidget(pool->Widget());
    pool->Init(max_active, max_browsers);
    // The handlers capture the tab id by value and look the pool up again when they run, so they
    // hold no pointer to the pool.
    TMultiBrowserEvents events;
    events.OnNavigated = [this, id](const std::string& key) { PoolNavigated(id, key); };
    events.OnDocumentComplete = [this, id](const std::string& key) { PoolDocumentComplete(id, key); };
    events.OnSlotReleased = [this, id](const std::string& key) { PoolSlotReleased(id, key); };
    events.OnProgress = [this, id](const std::string& key) { PoolProgress(id, key); };
    events.OnSelected = [this, id](const std::string& key) { PoolSelected(id, key); };
    events.OnCommandStateChange = [this, id](const std::string&, int) {
      if (GetCurrentMultiBrowser() == MultiBrowser(id)) UpdateWebButtons();
    };
    pool->SetEvents(std::move(events));
    // Pools start inactive; ShowCurrentPool activates the current tab's one.
    pool->SetActive(false);
    pools_[id] = std::move(pool);
  }
  // A moved splitter changes the pages' size: their pictures are stale.
  QObject::connect(split, &QSplitter::splitterMoved, this, [this] {
    for (auto& [id, pool] : pools_) pool->DropSnapshots();
  });
  PoolWebPage = [this]() -> IWebPageView* {
    IMultiBrowser* pool = GetCurrentMultiBrowser();
    // An empty selected key means that the pool has no selection, and then no page is reported.
    return pool && !pool->GetSelectedKey().empty() ? pool->SelectedPage() : nullptr;
  };
}

// Has to run after the current tab has changed: it reads that tab to set the buttons' visibility,
// the active pool and the stack's page. Without a view stack there is nothing to switch.
void TMainForm::ShowCurrentPool() {
  if (!view_stack_) return;
  if (web_buttons_) {
    const TTabInfo* tab = tabs_.CurTab();
    const int32_t id = tab ? tab->TabId : -1;
    web_buttons_->setVisible(id == kTabWeb || id == kTabFavorite || id == kTabHistory);
    UpdateWebButtons();
  }
  IMultiBrowser* current = GetCurrentMultiBrowser();
  // The other pools are deactivated before the current one is activated, so this switch never
  // leaves two active at once.
  for (auto& [id, pool] : pools_)
    if (pool.get() != current) pool->SetActive(false);
  if (current) {
    current->SetActive(true);
    view_stack_->setCurrentWidget(current->Widget());
  } else {
    view_stack_->setCurrentIndex(0);
  }
}

namespace {
// The pool's items of the web rows: each result's address ("about:blank"
// for none), keyed by its row number.
void WebPoolItems(const std::vector<GoogleResult>& results, std::vector<std::string>& urls,
                  std::vector<std::string>& keys) {
  // Appends to both vectors, so callers pass them empty. Entry i of each belongs to result i: the
  // third result gets key "2", which the report handlers turn back into row 2 with atoi.
  for (size_t i = 0; i < results.size(); ++i) {
    // A result without an address still gets an entry. Skipping it would put the later addresses
    // and keys out of step with their row numbers.
    const std::string address = WebResultAddress(results[i]);
    urls.push_back(address.empty() ? "about:blank" : address);
    keys.push_back(std::to_string(i));
  }
}
// Advertisements are loaded only when selected.
void MarkAdvertisements(IMultiBrowser& pool, const std::vector<GoogleResult>& results,
                        const std::vector<std::string>& keys) {
  for (size_t i = 0; i < results.size(); ++i)
    if (results[i].Kind != kWebResultOrdinary) pool.SetNoPreload(keys[i]);
}
}  // namespace

// Replaces the pool's items with the current web rows, then selects the same result in the list
// and in the pool. With no rows the pool still receives the empty item list before the early
// return.
void TMainForm::ShowWebResultsInPool() {
  IMultiBrowser* pool = MultiBrowser(kTabWeb);
  if (!pool) return;
  const std::vector<GoogleResult>& results = web_tab_->Results();
  std::vector<std::string> urls, keys;
  WebPoolItems(results, urls, keys);
  int32_t first = -1;
  for (size_t i = 0; i < results.size() && first < 0; ++i)
    if (results[i].Kind == kWebResultOrdinary) first = static_cast<int32_t>(i);
  pool->SetItems(urls, keys);
  MarkAdvertisements(*pool, results, keys);
  if (results.empty()) return;
  // With nothing but advertisements, row 0 is selected instead.
  if (first < 0) first = 0;
  // The list shows the rows in the order of its sort; its position of the
  // first ordinary result.
  const TTabInfo* tab = tabs_.GetTabInfo(kTabWeb);
  const bool backward =
      tab && tab->SortSpec.GetCount() > 0 && tab->SortSpec.GetItem(0) && tab->SortSpec.GetItem(0)->Backward;
  const int32_t count = static_cast<int32_t>(results.size());
  // The list takes a position and the pool a row number. With 10 results and the first ordinary
  // one in row 2, a backward sort shows it at position 2, any other at 10 - 1 - 2 = 7.
  list_->SelectPosition(backward ? first : count - 1 - first, nullptr, true);
  pool->Select(first);
}

// Next pages are appended, so the rows already there keep their numbers and therefore their keys.
// That is why the items are updated here and not set anew as in ShowWebResultsInPool.
void TMainForm::UpdateWebResultsInPool() {
  IMultiBrowser* pool = MultiBrowser(kTabWeb);
  if (!pool) return;
  const std::vector<GoogleResult>& results = web_tab_->Results();
  std::vector<std::string> urls, keys;
  WebPoolItems(results, urls, keys);
  pool->UpdateItems(urls, keys);
  MarkAdvertisements(*pool, results, keys);
  for (size_t i = 0; i < keys.size(); ++i) {
    // A row counts as loaded if the pool has its page loaded or still has a picture of it.
    // PoolSlotReleased follows the same rule when it decides whether to reset a row.
    const bool loaded = pool->IsLoadedByKey(keys[i]) || pool->HasSnapshotByKey(keys[i]);
    web_tab_->SetRowLoad(static_cast<int32_t>(i), loaded ? 2 : 0, pool->GetProgressByKey(keys[i]));
  }
}

// The result tells only whether the tab has a pool: it is true even when no row is selected, and
// the pool's selection is then left as it was.
bool TMainForm::SelectPoolRow() {
  const TTabInfo* tab = tabs_.CurTab();
  IMultiBrowser* pool = GetCurrentMultiBrowser();
  if (!tab || !pool) return false;
  // The favourites' items are brought in line with the list first, so that the key selected below
  // is among the pool's keys.
  if (tab->TabId == kTabFavorite) SyncPoolWithResults();
  int32_t row = list_->FocusedItem();
  // The focused row can be an unselected one, for instance after its selection was taken away; the
  // first selected row is used then.
  if (row < 0 || !list_->IsSelected(row)) row = list_->FirstSelected();
  if (row >= 0) pool->SelectByKey(std::to_string(row));
  return true;
}

// Rebuilds the pool's items from the result list, in the order the list holds them. The keys are
// database item numbers, not positions, so a row keeps its key when the sort order changes.
void TMainForm::SyncPoolWithResults() {
  const TTabInfo* tab = tabs_.CurTab();
  IMultiBrowser* pool = GetCurrentMultiBrowser();
  if (!tab || !pool || tab->PoolUrlField <= 0) return;
  TDatabase* db = DatabaseFromId(tab->DbId);
  if (!db || !db->EnsureLoaded()) return;
  std::vector<std::string> urls, keys;
  RunWithResultList([&](IItemList* list) {
    if (!list) return;
    // The lock covers the reading of all the fields and is released when the callback returns,
    // before the pool is updated.
    DBAccessLockHold hold;
    for (int32_t i = 0; i < list->Count(); ++i) {
      const int32_t item = list->Item(i);
      // PoolUrlField counts from 1, with 0 for no address field: a value of 3 reads field 2.
      urls.push_back(WithWebScheme(db->GetFieldString(tab->PoolUrlField - 1, item)));
      keys.push_back(std::to_string(item));
    }
  });
  pool->UpdateItems(urls, keys);
}

// ---- the pools' reports (only the current tab's pool counts) ----

void TMainForm::PoolNavigated(int32_t tabId, const std::string&) {
  if (GetCurrentMultiBrowser() != MultiBrowser(tabId)) return;
  UpdateWebButtons();
  RepaintListPane();
}

void TMainForm::PoolDocumentComplete(int32_t tabId, const std::string& key) {
  IMultiBrowser* pool = MultiBrowser(tabId);
  if (!pool || GetCurrentMultiBrowser() != pool) return;
  if (tabId == kTabWeb) {
    // A page joins the history once it is both loaded and selected. This handles a load that ends
    // while the page is selected; PoolSelected handles the selection of a page loaded earlier.
    if (pool->IsLoadedByKey(key) && pool->GetSelectedKey() == key) PoolPageOpened(key);
    web_tab_->SetRowLoad(std::atoi(key.c_str()), 2, pool->GetProgressByKey(key));
  }
  RepaintListPane();
}

void TMainForm::PoolSlotReleased(int32_t tabId, const std::string& key) {
  IMultiBrowser* pool = MultiBrowser(tabId);
  // While the pool still has a picture of the page, the row keeps its loaded mark although its
  // browser was given up.
  if (!pool || GetCurrentMultiBrowser() != pool || tabId != kTabWeb || pool->HasSnapshotByKey(key)) return;
  web_tab_->SetRowLoad(std::atoi(key.c_str()), 0, 0);
  RepaintListPane();
}

// Changes only the row's progress; the load state is set when the document completes or its slot
// is released.
void TMainForm::PoolProgress(int32_t tabId, const std::string& key) {
  IMultiBrowser* pool = MultiBrowser(tabId);
  if (!pool || GetCurrentMultiBrowser() != pool || tabId != kTabWeb) return;
  web_tab_->SetRowProgress(std::atoi(key.c_str()), pool->GetProgressByKey(key));
  RepaintListPane();
}

void TMainForm::PoolSelected(int32_t tabId, const std::string& key) {
  IMultiBrowser* pool = MultiBrowser(tabId);
  if (!pool || GetCurrentMultiBrowser() != pool || tabId != kTabWeb) return;
  const int32_t row = pool->IndexOfKey(key);
  const auto& results = web_tab_->Results();
  // IndexOfKey's answer is checked against the current results before it is used as an index. An
  // advertisement in row 3 is logged as "Web View 3 S".
  const bool ad = row >= 0 && row < static_cast<int32_t>(results.size()) && results[row].Kind != kWebResultOrdinary;
  UpdateWebButtons();
  BaseLog("Web View " + std::to_string(row) + (ad ? " S" : ""));
  if (pool->IsLoadedByKey(key)) PoolPageOpened(key);
}

void TMainForm::PoolPageOpened(const std::string& key) {
  IMultiBrowser* pool = MultiBrowser(kTabWeb);
  const int32_t row = std::atoi(key.c_str());
  const auto& results = web_tab_->Results();
  if (!pool || row < 0 || row >= static_cast<int32_t>(results.size())) return;
  // The text is handed to a callback that may run after the window is gone, so the callback holds
  // a guarded pointer. The result is copied for the same reason: the web rows may have been
  // replaced by then.
  QPointer<TMainForm> self(this);
  const GoogleResult result = results[row];
  pool->PageTextByKey(key, [self, result](const std::string& text) {
    if (self) self->AddHistoryPage(result, text);
  });
}

// ---- the web buttons ----

namespace {
// Enter in the address box.
class TUrlEditKeys : public QObject {
 public:
  TUrlEditKeys(QObject* parent, std::function<void()> go) : QObject(parent), go_(std::move(go)) {}
  // Returning true keeps Return and Enter from the line edit itself; all other events pass
  // through.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    go_();
    return true;
  }

 private:
  std::function<void()> go_;
};
}  // namespace

// Expects the panel to have a QVBoxLayout already. UpdateWebButtons finds the buttons and the box
// by the object names set here and uses them without a null check, so a name must be changed in
// both places.
void TMainForm::CreateWebButtons(QWidget* panel) {
  web_buttons_ = new QWidget(panel);
  web_buttons_->setObjectName("WebButtonsPanel");
  auto* row = new QHBoxLayout(web_buttons_);
  row->setContentsMargins(2, 2, 2, 2);
  auto button = [&](const char* name, const QString& text, std::function<void()> act) {
    auto* b = new QToolButton(web_buttons_);
    b->setObjectName(name);
    b->setText(text);
    row->addWidget(b);
    QObject::connect(b, &QToolButton::clicked, this, std::move(act));
    return b;
  };
  button("BackButton", tr("Back"), [this] { WebButtonStep(false); });
  button("ForwardButton", tr("Forward"), [this] { WebButtonStep(true); });
  button("RefreshButton", tr("Refresh"), [this] { WebButtonRefresh(); });
  auto* edit = new QLineEdit(web_buttons_);
  edit->setObjectName("UrlEdit");
  // The filter is a child of the edit and is destroyed with it.
  edit->installEventFilter(new TUrlEditKeys(edit, [this] { WebButtonGo(); }));
  row->addWidget(edit, 1);
  static_cast<QVBoxLayout*>(panel->layout())->addWidget(web_buttons_);
  // Hidden until ShowCurrentPool finds a tab that uses the buttons.
  web_buttons_->hide();
  // The preview browser (History) reports nothing to the window: its state
  // is looked at while the buttons show.
  auto* timer = new QTimer(web_buttons_);
  timer->setInterval(300);
  QObject::connect(timer, &QTimer::timeout, this, [this] {
    if (web_buttons_->isVisible()) UpdateWebButtons();
  });
  timer->start();
}

// The one place that decides which browser the buttons act on: the preview's on the History tab,
// otherwise the selected one of the tab's pool. Null on a tab with neither, or while the pool has
// no selection.
IWebPageView* TMainForm::WebButtonsPage() const {
  const TTabInfo* tab = tabs_.CurTab();
  if (!tab) return nullptr;
  if (tab->TabId == kTabHistory) return preview_ ? preview_->WebPage() : nullptr;
  IMultiBrowser* pool = GetCurrentMultiBrowser();
  return pool && !pool->GetSelectedKey().empty() ? pool->SelectedPage() : nullptr;
}

// Called from pool reports, tab switches and the 300 ms timer, so it has to be cheap and to cope
// with missing buttons. Without a page both step buttons are disabled and the address box is
// emptied.
void TMainForm::UpdateWebButtons() {
  if (!web_buttons_) return;
  IWebPageView* page = WebButtonsPage();
  web_buttons_->findChild<QToolButton*>("BackButton")->setEnabled(page && page->CanGoBack());
  web_buttons_->findChild<QToolButton*>("ForwardButton")->setEnabled(page && page->CanGoForward());
  // The address box shows the shown page's address, unless it is being typed in.
  auto* edit = web_buttons_->findChild<QLineEdit*>("UrlEdit");
  // Checked after the buttons are set, so Back and Forward stay current while an address is being
  // typed.
  if (edit->hasFocus()) return;
  std::string url, title;
  const QString shown = page && page->ShownPage(url, title) ? QString::fromStdString(url) : QString();
  // Setting the same text again would reset the box's caret and undo history at every timer tick.
  if (edit->text() != shown) edit->setText(shown);
}

void TMainForm::WebButtonStep(bool forward) {
  BaseLog(forward ? "Web Forward" : "Web Back");
  // The pool's selected browser on the Web and Favorite tabs, the preview's
  // browser on the History tab.
  const TTabInfo* tab = tabs_.CurTab();
  IMultiBrowser* pool = GetCurrentMultiBrowser();
  if (tab && tab->TabId != kTabHistory && pool) {
    forward ? pool->GoForward() : pool->GoBack();
  } else if (IWebPageView* page = WebButtonsPage()) {
    forward ? page->GoForward() : page->GoBack();
  }
}

void TMainForm::WebButtonRefresh() {
  BaseLog("Web Refresh");
  const TTabInfo* tab = tabs_.CurTab();
  IMultiBrowser* pool = GetCurrentMultiBrowser();
  if (!tab) return;
  // The preview's page is reloaded directly. On another tab without a pool, WebButtonsPage gives
  // null and nothing happens.
  if (tab->TabId == kTabHistory || !pool) {
    if (IWebPageView* page = WebButtonsPage()) page->Reload();
    return;
  }
  pool->RefreshSelected();
  if (tab->TabId == kTabFavorite) {
    // The shown favourite is refreshed when the page shown is its own.
    const std::string key = pool->GetSelectedKey();
    // On this tab the key is the favourite's item number, as SyncPoolWithResults made it. The
    // page's present location goes along, since following links may have led away from the
    // favourite's own address.
    if (!key.empty())
      RefreshFavorites(std::atoi(key.c_str()), pool->LocationByKey(key), FloatToStr(SafeNow()));
  }
}

// Checks the scheme as typed, completes the address, checks the parsed result and only then
// navigates. A refusal leaves the current page and the typed text alone.
void TMainForm::WebButtonGo() {
  auto* edit = web_buttons_->findChild<QLineEdit*>("UrlEdit");
  const std::string typed = edit->text().trimmed().toStdString();
  if (typed.empty()) return;
  // A typed scheme ("name:" not followed by a port number) must be http or
  // https; without one the address is an http one.
  std::string typed_scheme;
  const size_t colon = typed.find(':');
  // "localhost:8080" has a digit after the colon, so it counts as host and port and leaves
  // typed_scheme empty. "mailto:someone" gives "mailto", which is refused below. A colon at the
  // very start gives no scheme.
  if (colon != std::string::npos && colon > 0 &&
      !(colon + 1 < typed.size() && std::isdigit(static_cast<unsigned char>(typed[colon + 1])))) {
    typed_scheme = typed.substr(0, colon);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // the bytes of non-ASCII text can be.
    for (char& c : typed_scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const std::string url = WithWebScheme(typed);
  const QUrl parsed(QString::fromStdString(url));
  const QString scheme = parsed.scheme().toLower();
  // The typed scheme is tested apart from the parsed one, so a foreign scheme is refused even if
  // the completed text would parse as a web address. An address without a host is refused too.
  if ((!typed_scheme.empty() && typed_scheme != "http" && typed_scheme != "https") ||
      (scheme != "http" && scheme != "https") || !parsed.isValid() || parsed.host().isEmpty()) {
    BaseLog("Web page navigation refused: " + url);
    // The person is told, and the address stays in the box to be mended.
    status_[1]->setText(
        QString::fromStdString(Text("IDS_WEB_ADDRESS_REFUSED", "Only web addresses (http, https) open here: %s"))
            .replace("%s", QString::fromStdString(typed)));
    return;
  }
  const TTabInfo* tab = tabs_.CurTab();
  IMultiBrowser* pool = GetCurrentMultiBrowser();
  // As in WebButtonStep, the pool is asked first and the preview's browser serves the History tab.
  if (tab && tab->TabId != kTabHistory && pool) pool->Navigate(url);
  else if (IWebPageView* page = WebButtonsPage()) page->Navigate(url);
}

}  // namespace j8
