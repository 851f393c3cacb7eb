/*
 * Keeps a fixed number of browser slots and moves a list of web items through them, so that
 * neighbours of the selected item are loaded before the user reaches them. Selecting an item
 * computes a window around it and a load order, gives it a slot and starts the slot's loader,
 * which examines the address; once the loader reports, the slot's browser navigates, and the
 * page's signals carry the slot from navigating to committed to complete. A timer works through
 * the rest of the load order. Items and slots refer to each other, the item by slot number and the
 * slot by item index, so both ends must change together. Init has to come before any selection,
 * since it makes the profile, the loaders and the slots.
 */
#include "preview/multi_browser.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QSslCertificate>
#include <QStackedLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

#include "base/log_sink.h"
#include "preview/browser_view.h"
#include "platform/net/http.h"
#include "web/downloads.h"
#include "web/update_check.h"
#include "web/web_loader.h"

namespace j8 {

namespace {

// Browser slot states.
enum : uint8_t {
  // The order of the values counts: Preload treats the range from kNavigating to kComplete as
  // "nothing more to start".
  kCreated = 0,     // never navigated
  kReleased = 1,    // showing nothing ("about:blank")
  kResetting = 2,   // going to "about:blank", then to the item
  kNavigating = 3,  // navigating to the item's address
  kCommitted = 4,   // the first commit came
  kComplete = 5,    // the document is complete
  kStopped = 6,     // stopped, failed, or a manual navigation without selection
};

// Counts TPoolPage objects from constructor to destructor, so pages that DropBrowser has set aside
// for later deletion are still included.
std::atomic<int> g_live_pages{0};

// Guards g_trusted, which SetPoolTrustFileForTesting rewrites and the certificate handler in
// NavigateSlot reads.
std::mutex g_cert_lock;
std::vector<QSslCertificate> g_trusted;

// A link in the page that goes anywhere but http, https or mailto is
// refused before the browser acts on it (a javascript: link never becomes a
// navigation the page could be asked about), and reported to us.
const char kLinkGuard[] = R"JS(
(function() {
  function guard(e) {
    var a = e.target && e.target.closest ? e.target.closest('a[href], area[href]') : null;
    if (!a) return;
    var href = a.getAttribute('href') || '';
    var scheme = '';
    try { scheme = new URL(href, document.baseURI).protocol.toLowerCase(); } catch (x) { scheme = 'invalid:'; }
    if (scheme === 'http:' || scheme === 'https:' || scheme === 'mailto:') return;
    e.preventDefault();
    console.log('j8:refused ' + href);
  }
  document.addEventListener('click', guard, true);
  document.addEventListener('auxclick', guard, true);
})();
)JS";

// Must match the text that kLinkGuard logs, with its trailing blank; otherwise the guard's reports
// no longer reach Refused.
constexpr char kRefusedMarker[] = "j8:refused ";
// The start of the browser engine's own console message, matched as plain text; what follows it is
// the address.
constexpr char kLocalResource[] = "Not allowed to load local resource: ";

std::string SafeDownloadName(const std::string& suggested, const std::string& url) {
  std::string name = suggested;
  if (name.empty()) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken as the
    // name.
    name = path.substr(path.rfind('/') + 1);
  }
  // Only the name's last part: no folder of the page's choosing.
  if (const size_t slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
  // Works byte by byte: a letter that takes two bytes in UTF-8 becomes two underscores.
  std::string out;
  for (char c : name)
    out += ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
            c == '-')
               ? c
               : '_';
  while (!out.empty() && out.front() == '.') out.erase(0, 1);
  // The end is kept rather than the start, so that the extension survives the cut.
  if (out.size() > 64) out = out.substr(out.size() - 64);
  // A name of dots alone, such as "..", has been stripped to nothing by now and gets the fixed
  // name.
  return out.empty() ? "download" : out;
}

}  // namespace

// Every request of the pool's pages (on Qt's I/O thread): web pages reach
// http and https (not while the no-network switch is on); data and blob
// pieces of a page load, but never as a page or frame; nothing else.
class TPoolRequestGate : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  // Counts blocked requests and also what TMultiBrowser::Refused reports, so it covers navigations
  // and downloads that never became a request.
  std::atomic<int> refused{0};
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QString scheme = info.requestUrl().scheme().toLower();
    const auto type = info.resourceType();
    // Sets frames apart from the pieces of a page: a data: picture passes below, while a data:
    // address opened as a page or frame is blocked.
    const bool frame = type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame ||
                       type == QWebEngineUrlRequestInfo::ResourceTypeSubFrame;
    // With the no-network switch on, http and https fall through the later tests and end at the
    // block.
    if ((scheme == "http" || scheme == "https") && !plat::net::NoNetwork()) return;
    if ((scheme == "data" || scheme == "blob") && !frame) return;
    if (scheme == "about") return;
    ++refused;
    info.block(true);
  }
};

// The pool's page: one per slot while the slot shows an item.
class TPoolPage : public QWebEnginePage {
 public:
  // The page gets a profile but no parent, so Qt does not delete it; DropBrowser or the pool's
  // destructor must, and before the profile goes.
  TPoolPage(QWebEngineProfile* profile, TMultiBrowser* pool, int slot) : QWebEnginePage(profile), pool_(pool), slot_(slot) {
    ++g_live_pages;
  }
  ~TPoolPage() override { --g_live_pages; }

 protected:
  // The order of the tests matters. The blank page passes before the gesture permit is touched;
  // BeforeNavigate then updates the permit for main-frame navigations, because the mailto test
  // after it depends on the permit.
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool main_frame) override {
    const std::string text = url.toString().toStdString();
    const QString scheme = url.scheme().toLower();
    if (url.toString() == "about:blank") return true;
    if (main_frame && pool_) pool_->BeforeNavigate(slot_, text);
    if (scheme == "http" || scheme == "https") return true;
    // NewWindow stands last in the chain because a true answer uses up the gesture permit. A mail
    // link in a sub-frame, or one without a permit, goes on to Refused like any other scheme.
    if (scheme == "mailto" && main_frame && pool_ && pool_->NewWindow(slot_)) {
      // The shown page's click on a mail link: the mail program writes it.
      if (pool_->OpenMailto) pool_->OpenMailto(text);
      return false;
    }
    if (pool_) pool_->Refused(text);
    return false;
  }
  // No second page is made for a pop-up. One that is let through is loaded into the same page by
  // the newWindowRequested handler in NavigateSlot.
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override {
    if (!pool_) return;
    // Our link guard's report, and the browser's own refusal of a script
    // that sends the page to a local file.
    if (message.startsWith(kRefusedMarker)) pool_->Refused(message.mid(sizeof(kRefusedMarker) - 1).toStdString());
    // sizeof counts the closing null character as well, so one is taken off to cut exactly the
    // marker and leave the address.
    if (message.startsWith(kLocalResource)) pool_->Refused(message.mid(sizeof(kLocalResource) - 1).toStdString());
  }
  // The pool's browsers are silent: no dialogs from pages.
  void javaScriptAlert(const QUrl&, const QString&) override {}
  // The page gets the same answer as if the user had cancelled.
  bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
  bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
  // No local file is handed to a page.
  QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override { return {}; }

 private:
  // Becomes null when the pool is destroyed, which is why the overrides test it before each use.
  QPointer<TMultiBrowser> pool_;
  int slot_;
};

// Hears a page's key and mouse releases (the user's gestures in it).
class THTMLEvent : public QObject {
 public:
  explicit THTMLEvent(std::function<void(const char* type, int key)> onEvent, QObject* parent)
      : QObject(parent), on_event_(std::move(onEvent)) {}
  // Only listens: the base class's answer is returned, so the event still reaches the browser.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease) on_event_("mouseup", 0);
    if (event->type() == QEvent::KeyRelease) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      // Return and the keypad's Enter are both reported as 13 and Space as 32; the listener in
      // NavigateComplete knows just these two. Other keys keep Qt's number.
      on_event_("keyup", key == Qt::Key_Return || key == Qt::Key_Enter ? 13 : key == Qt::Key_Space ? 32 : key);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void(const char*, int)> on_event_;
};

// One place in the pool. Item is an index into items_, or -1 when free, and items_[Item]->Slot
// must name this slot in return. LoaderState and State advance separately, and IsLoaded wants both
// at their end.
struct TMultiBrowser::TSlot {
  int32_t Item = -1;
  std::unique_ptr<TWebLoader> Loader;
  uint8_t LoaderState = 0;  // 0 idle, 1 prefetching, 2 prefetch done
  QPointer<QWebEngineView> Browser;  // with its page, while the slot shows an item
  // Also the mark of a current browser: signal handlers compare their page with this pointer and
  // ignore signals of a page that has been dropped.
  TPoolPage* Page = nullptr;
  uint8_t State = kCreated;
  // A child of Cover that outlives the browser: ReleaseSlot keeps it, FreeSlot deletes it.
  QPointer<QLabel> Snapshot;  // on the cover
  QPointer<QWidget> Cover;
  // Stops TakeSnapshot from trying again for the same item; FreeSlot clears it.
  bool SnapshotFailed = false;
  // Load starts since the last NavigateSlot, needed to pass over the first one of a page that
  // refreshes itself at once.
  int32_t NavigateCount = 0;
  // Owned by the browser view as its parent, so DropBrowser just forgets the pointer.
  THTMLEvent* Sink = nullptr;
};

namespace {

// Delivers the loaders' posted completions on the user-interface thread.
class TLoaderWindowProc : public plat::WindowProc {
 public:
  intptr_t HandleMessage(plat::Hwnd, uint32_t msg, uintptr_t wparam, intptr_t lparam) override {
    HandleWebLoaderMessage(msg, wparam, lparam);
    return 0;
  }
};

}  // namespace

// Chooses the items to hold around the selected one, at most `browsers` of them, clipped to the
// list. `selected` must be a valid index. With 5 browsers, 20 items and item 10 selected, c is 4
// and the window is 8 to 12. With 4 browsers c is 3, and the odd neighbour goes after: two after,
// one before.
void PreloadWindow(int browsers, int count, int selected, int& first, int& last) {
  const int c = browsers - 1;
  int after = std::min(c - c / 2, count - selected - 1);
  const int before = std::min(c - after, selected);
  // Near the start of the list the places that cannot be filled before go after instead: 5
  // browsers with item 0 selected first give after = 2 and before = 0, then after = 4, so the
  // window is 0 to 4. Near the end, `before` has already taken up the slack.
  if (c - after - before > 0) after = std::min(browsers - before - 1, count - selected - 1);
  first = selected - before;
  last = selected + after;
}

int TMultiBrowser::LivePages() { return g_live_pages.load(); }

// Seconds on a clock that does not jump when the system time is set, so stall and gesture times
// stay right.
double TMultiBrowser::Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TMultiBrowser::TMultiBrowser(QWidget* parent) {
  panel_ = new QWidget(parent);
  panel_->setObjectName("MultiBrowserPanel");
  auto* stack = new QStackedLayout(panel_);
  // In this mode the browsers and covers are all laid out over one another, and raise and lower
  // decide which is seen.
  stack->setStackingMode(QStackedLayout::StackAll);
  stack->setContentsMargins(0, 0, 0, 0);
  // Default handlers, which the pool's user may replace.
  OnRefused = [](const std::string& url) { BaseLog("Web page navigation refused: " + url); };
  OpenMailto = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
  // Only sets the pace of about three ticks a second; Select starts the timer.
  timer_.setInterval(333);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { OnTimer(); });
}

// The order is strict: the timer and events are silenced first, so that Clear tells nobody about
// released slots; then loaders, views and pages go, and the profile after them.
TMultiBrowser::~TMultiBrowser() {
  timer_.stop();
  events_ = {};
  OnDownloaded = nullptr;
  Clear();
  for (auto& slot : slots_) {
    slot->Loader.reset();  // waits for its worker
    delete slot->Browser.data();
    slot->Browser = nullptr;
    delete slot->Page;
    slot->Page = nullptr;
  }
  // Clear has moved browsers here for a queued deletion that will not run once this object is
  // gone. Each view was added before its page, so views go first; entries already deleted are
  // null.
  for (QPointer<QObject>& o : dying_) delete o.data();
  dying_.clear();
  if (loader_window_) plat::DestroyWindow(loader_window_);
  // Downloads end with the pool.
  if (auto state = MainWindowNetState()) {
    std::lock_guard lock(state->UpdateCheckLock);
    if (!downloads_.empty()) state->DownloadActive = false;
  }
  downloads_.clear();
  delete profile_;  // after every page
  delete panel_.data();
}

QWidget* TMultiBrowser::Widget() { return panel_; }

// Takes effect once; later calls are ignored, even with other sizes. The number of parallel loads
// is held between 1 and the number of browsers: (5, 3) gives 3, (0, 3) gives 1.
void TMultiBrowser::Init(int maxActive, int maxBrowsers) {
  if (initialized_) return;
  maxBrowsers = std::max(1, maxBrowsers);
  active_count_ = std::max(1, std::min(maxActive, maxBrowsers));
  slot_count_ = maxBrowsers;
  // An off-the-record profile of the pool's own: nothing kept on disk, no
  // cache, our request gate.
  profile_ = new QWebEngineProfile();
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  gate_ = new TPoolRequestGate(profile_);
  profile_->setUrlRequestInterceptor(gate_);
  QWebEngineScript guard;
  guard.setName("j8-link-guard");
  guard.setSourceCode(kLinkGuard);
  // Runs before the page's own scripts, so the guard's capturing listeners are in place first.
  guard.setInjectionPoint(QWebEngineScript::DocumentCreation);
  // A script world apart from the page's, whose scripts therefore cannot see or replace the
  // guard's functions.
  guard.setWorldId(QWebEngineScript::ApplicationWorld);
  guard.setRunsOnSubFrames(true);
  profile_->scripts()->insert(guard);
  // The address and name are read, the browser's download is cancelled, and Download then applies
  // the pool's own checks and naming.
  QObject::connect(profile_, &QWebEngineProfile::downloadRequested, this, [this](QWebEngineDownloadRequest* d) {
    const std::string url = d->url().toString().toStdString();
    const std::string name = d->suggestedFileName().toStdString();
    d->cancel();  // never the browser's own download
    Download(url, name);
  });
  loader_proc_ = std::make_unique<TLoaderWindowProc>();
  loader_window_ = plat::CreateMessageWindow("TWebLoaderWindow", "", loader_proc_.get());
  for (int s = 0; s < slot_count_; ++s) {
    auto slot = std::make_unique<TSlot>();
    slot->Loader = std::make_unique<TWebLoader>(loader_window_);
    // The slot number travels in the pointer field, and LoaderDone turns it back. Slots keep their
    // position for the pool's life, so the number stays valid.
    slot->Loader->Data = reinterpret_cast<void*>(static_cast<intptr_t>(s));
    // The loader is used for what it finds out about the page (login, active content, instant
    // refresh); the browser loads the address itself afterwards.
    slot->Loader->FetchSubResources = false;
    slot->Loader->CheckActiveContent = true;
    QPointer<TMultiBrowser> self(this);
    slot->Loader->OnLoaded = [self](TWebLoader& loader) {
      if (self) self->LoaderDone(loader);
    };
    // The white sheet that carries the slot's picture. It belongs to the panel and stays when
    // browsers come and go.
    slot->Cover = new QWidget(panel_);
    slot->Cover->setAutoFillBackground(true);
    QPalette pal = slot->Cover->palette();
    pal.setColor(QPalette::Window, Qt::white);
    slot->Cover->setPalette(pal);
    static_cast<QStackedLayout*>(panel_->layout())->addWidget(slot->Cover);
    slots_.push_back(std::move(slot));
  }
  initialized_ = true;
  // Takes the new slots from kCreated to kReleased. They hold no item yet, so no event is sent.
  for (int s = 0; s < slot_count_; ++s) ReleaseSlot(s);
}

// Switching off lowers the widgets and stops the timer but keeps pages and items, so switching on
// again can show them as they were.
void TMultiBrowser::SetActive(bool value) {
  if (!initialized_ || value == active_) return;
  if (!value) {
    active_ = false;
    timer_.stop();
    for (auto& slot : slots_) {
      if (slot->Browser) slot->Browser->lower();
      slot->Cover->lower();
    }
    return;
  }
  // Set before the call to Select, which then sees the same index in an active pool, restarts the
  // timer and returns at once; the raising is therefore done here.
  active_ = true;
  if (ValidItem(selected_)) {
    Select(selected_);  // the timer runs again
    const int s = items_[selected_]->Slot;
    if (s >= 0) BringToFront(s, HasSnapshot(selected_) && slots_[s]->State != kComplete);
  }
}

// ---- items ----

void TMultiBrowser::DisposeItems() {
  // items_ owns the objects and key_map_ points at the same ones. Slots must be freed before this,
  // since they index items_.
  for (SUrlInfo* item : items_) delete item;
  items_.clear();
  key_map_.clear();
}

// Replaces the list and leaves nothing selected. Lists of unequal length are ignored. For a
// repeated key the first entry wins, so later indexes can be lower than in the input: keys a, b,
// a, c put c at index 2.
void TMultiBrowser::SetItems(const std::vector<std::string>& urls, const std::vector<std::string>& keys) {
  if (urls.size() != keys.size()) return;
  Clear();
  key_map_.reserve(2 * keys.size() + 99);
  for (size_t i = 0; i < urls.size(); ++i) {
    if (key_map_.count(keys[i])) continue;  // keys are unique
    auto* item = new SUrlInfo;
    item->URL = urls[i];
    item->Key = keys[i];
    item->Index = static_cast<int32_t>(items_.size());
    items_.push_back(item);
    key_map_[item->Key] = item;
  }
}

// Swaps the list but keeps the item object for each key that remains, and with it the slot, page
// and progress; a changed address alone does not start a load. Example: from a, b, c to c, a, item
// b loses its slot, and the slot that held index 2 for c now holds 0.
void TMultiBrowser::UpdateItems(const std::vector<std::string>& urls, const std::vector<std::string>& keys) {
  if (urls.size() != keys.size()) return;
  if (items_.empty()) {
    SetItems(urls, keys);
    return;
  }
  const std::string selected_key = GetSelectedKey();
  std::vector<SUrlInfo*> list;
  std::unordered_map<std::string, SUrlInfo*> map;
  map.reserve(2 * keys.size() + 99);
  for (size_t i = 0; i < urls.size(); ++i) {
    if (map.count(keys[i])) continue;
    SUrlInfo* item = nullptr;
    if (auto it = key_map_.find(keys[i]); it != key_map_.end()) {
      item = it->second;
      // Taking found items out leaves in key_map_ exactly those whose keys are gone.
      key_map_.erase(it);
    } else {
      item = new SUrlInfo;
      item->Key = keys[i];
    }
    item->URL = urls[i];
    item->Index = static_cast<int32_t>(list.size());
    list.push_back(item);
    map[item->Key] = item;
  }
  // Items whose key is gone lose their slots (the old list is still the one
  // the slots refer to).
  for (auto& [key, item] : key_map_) {
    // FreeSlot looks the item up by its old index, so this must come before items_ is replaced.
    if (item->Slot >= 0) FreeSlot(item->Slot);
    if (item->Slot >= 0) item->Slot = -1;
  }
  for (auto& [key, item] : key_map_) delete item;
  items_ = std::move(list);
  key_map_ = std::move(map);
  // A slot follows its item to its new index.
  for (int s = 0; s < slot_count_; ++s) slots_[s]->Item = -1;
  // The slot numbers in kept items are still right while the indexes in the slots are stale, so
  // they are filled in anew from the items.
  for (SUrlInfo* item : items_)
    if (item->Slot >= 0) slots_[item->Slot]->Item = item->Index;
  // Forgetting the selection makes Select do its full work again with the new indexes. If the
  // selected key is gone, nothing is selected.
  selected_ = -1;
  if (!selected_key.empty()) SelectByKey(selected_key);
}

// Slots are freed while the items still exist, because FreeSlot reports and unlinks through them.
void TMultiBrowser::Clear() {
  for (int s = 0; s < static_cast<int>(slots_.size()); ++s) {
    FreeSlot(s);
    slots_[s]->Loader->Cancel();
    slots_[s]->LoaderState = 0;
  }
  DisposeItems();
  selected_ = window_first_ = window_last_ = -1;
  load_order_.assign(load_order_.size(), -1);
  timer_.stop();
}

// Changes just the key, leaving the slot and page alone. Does nothing when the old key is unknown
// or the new one is taken, which includes renaming to the same key.
void TMultiBrowser::RenameItem(const std::string& oldKey, const std::string& newKey) {
  auto it = key_map_.find(oldKey);
  if (it == key_map_.end() || key_map_.count(newKey)) return;
  SUrlInfo* item = it->second;
  key_map_.erase(it);
  item->Key = newKey;
  key_map_[newKey] = item;
}

// Such an item loads only when selected, and ReviseSlots takes its slot once the selection moves
// on.
void TMultiBrowser::SetNoPreload(const std::string& key) {
  if (SUrlInfo* item = ItemByKey(key)) item->NoPreload = true;
}

// ---- queries ----

SUrlInfo* TMultiBrowser::ItemByKey(const std::string& key) const {
  auto it = key_map_.find(key);
  return it == key_map_.end() ? nullptr : it->second;
}

// Reports 0 until Init has run, even if items were set earlier.
int32_t TMultiBrowser::Count() const { return initialized_ ? static_cast<int32_t>(items_.size()) : 0; }

int32_t TMultiBrowser::IndexOfKey(const std::string& key) const {
  SUrlInfo* item = ItemByKey(key);
  return item ? item->Index : -1;
}

std::string TMultiBrowser::GetUrlByKey(const std::string& key) const {
  SUrlInfo* item = ItemByKey(key);
  return item ? item->URL : std::string();
}

// A picture counts as 100, even when the page behind it has been released or is loading again.
int TMultiBrowser::GetProgressByKey(const std::string& key) const {
  SUrlInfo* item = ItemByKey(key);
  if (!item) return 0;
  if (HasSnapshot(item->Index)) return 100;
  return item->Slot >= 0 ? item->Progress : 0;
}

bool TMultiBrowser::IsLoadedByKey(const std::string& key) const {
  SUrlInfo* item = ItemByKey(key);
  return item && IsLoaded(item->Index);
}

bool TMultiBrowser::HasSnapshotByKey(const std::string& key) const {
  SUrlInfo* item = ItemByKey(key);
  return item && HasSnapshot(item->Index);
}

bool TMultiBrowser::CanGoBackByKey(const std::string& key) const {
  SUrlInfo* item = ItemByKey(key);
  return item && item->CanGoBack;
}

bool TMultiBrowser::CanGoForwardByKey(const std::string& key) const {
  SUrlInfo* item = ItemByKey(key);
  return item && item->CanGoForward;
}

std::string TMultiBrowser::GetSelectedKey() const { return ValidItem(selected_) ? items_[selected_]->Key : ""; }

QWebEngineView* TMultiBrowser::BrowserByKey(const std::string& key) const {
  SUrlInfo* item = ItemByKey(key);
  return item && item->Slot >= 0 ? slots_[item->Slot]->Browser : nullptr;
}

QWebEngineView* TMultiBrowser::SelectedBrowser() const {
  return ValidItem(selected_) ? BrowserByKey(items_[selected_]->Key) : nullptr;
}

std::string TMultiBrowser::LocationByKey(const std::string& key) const {
  QWebEngineView* b = BrowserByKey(key);
  return b ? b->url().toString().toStdString() : std::string();
}

// `done` is called at once with an empty text when there is no browser; otherwise it comes later,
// when the browser has gathered the text.
void TMultiBrowser::PageTextByKey(const std::string& key, std::function<void(const std::string&)> done) {
  QWebEngineView* b = BrowserByKey(key);
  if (!b || !b->page()) {
    done("");
    return;
  }
  b->page()->toPlainText([done](const QString& text) { done(text.toStdString()); });
}

int TMultiBrowser::SlotState(int slot) const {
  return slot >= 0 && slot < slot_count_ ? slots_[slot]->State : -1;
}

int TMultiBrowser::LoadingCount() const {
  int n = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(items_.size()); ++i) n += IsLoading(i) ? 1 : 0;
  return n;
}

// True while either half is at work, the loader or the browser.
bool TMultiBrowser::IsLoading(int32_t i) const {
  if (!ValidItem(i) || items_[i]->Slot < 0) return false;
  const TSlot& s = *slots_[items_[i]->Slot];
  return s.LoaderState == 1 || s.State == kResetting || s.State == kNavigating || s.State == kCommitted;
}

bool TMultiBrowser::IsLoaded(int32_t i) const {
  if (!ValidItem(i) || items_[i]->Slot < 0) return false;
  const TSlot& s = *slots_[items_[i]->Slot];
  return s.State == kComplete && s.LoaderState == 2;
}

// Stalled means loading without progress for stale_seconds_. A time of 0 means nothing was
// measured and does not count as stalled. Stalled items give up their place in the load order to
// others, but ReviseSlots lets them run on.
bool TMultiBrowser::IsStalled(int32_t i) const {
  if (!IsLoading(i)) return false;
  const SUrlInfo& item = *items_[i];
  if (slots_[item.Slot]->LoaderState == 1) return item.LoadStartTime > 0 && Now() - item.LoadStartTime >= stale_seconds_;
  return item.LastProgressTime > 0 && Now() - item.LastProgressTime >= stale_seconds_;
}

bool TMultiBrowser::HasSnapshot(int32_t i) const {
  return ValidItem(i) && items_[i]->Slot >= 0 && slots_[items_[i]->Slot]->Snapshot;
}

// ---- the window, the load order and the slots ----

void TMultiBrowser::ComputeWindow() {
  int first = -1, last = -1;
  PreloadWindow(slot_count_, static_cast<int>(items_.size()), selected_, first, last);
  window_first_ = first;
  window_last_ = last;
}

void TMultiBrowser::ComputeLoadOrder() {
  // Places without an item stay -1 and come last. The order is the selected item, then after and
  // before in turn: with 3 places, item 5 selected, window 3 to 7 and nothing loaded, it is 5, 6,
  // 4.
  load_order_.assign(active_count_, -1);
  if (!ValidItem(selected_)) return;
  size_t n = 0;
  // NoPreload is not asked here, as the user has chosen this item.
  if (!IsStalled(selected_) && !IsLoaded(selected_)) load_order_[n++] = selected_;
  auto wanted = [&](int32_t i) {
    const SUrlInfo& item = *items_[i];
    // For active content the picture is enough, so the live page is not loaded again in the
    // background.
    return !item.NoPreload && !IsStalled(i) && !IsLoaded(i) && !(item.ActiveContent && HasSnapshot(i));
  };
  int32_t after = selected_ + 1, before = selected_ - 1;
  while (n < load_order_.size() && (after <= window_last_ || before >= window_first_)) {
    if (after <= window_last_) {
      if (wanted(after)) load_order_[n++] = after;
      ++after;
    }
    if (n < load_order_.size() && before >= window_first_) {
      if (wanted(before)) load_order_[n++] = before;
      --before;
    }
  }
}

// Keeps a slot the item already has. Otherwise it takes the first free one, or else the one whose
// item lies farthest away in the list: for item 6 with slots holding 3, 4 and 5, the slot of item
// 3. On a tie the lower slot number wins.
void TMultiBrowser::AssignSlot(int32_t i) {
  if (!ValidItem(i) || items_[i]->Slot >= 0) return;
  int chosen = -1;
  for (int s = 0; s < slot_count_ && chosen < 0; ++s)
    if (slots_[s]->Item == -1) chosen = s;
  if (chosen < 0) {
    int distance = -1;
    for (int s = 0; s < slot_count_; ++s) {
      const int d = std::abs(slots_[s]->Item - i);
      if (d > distance) {
        distance = d;
        chosen = s;
      }
    }
  }
  // Must come before Item is overwritten, since it cuts the old item's link to this slot.
  FreeSlot(chosen);
  slots_[chosen]->Loader->Cancel();
  slots_[chosen]->LoaderState = 0;
  slots_[chosen]->Item = i;
  items_[i]->Slot = chosen;
}

// Detaches the browser from the slot at once and deletes it from the event loop later. The slot
// can take a new browser straight away, because the old page's signals no longer match slot.Page.
void TMultiBrowser::DropBrowser(int s) {
  TSlot& slot = *slots_[s];
  if (slot.Browser || slot.Page) {
    // The browser may be in one of its own signals: it goes later. (Its
    // widget may be gone already with the window.)
    if (slot.Browser) {
      slot.Browser->stop();
      slot.Browser->hide();
    }
    // Remembered so that the destructor can delete them if the pool ends before the queued call
    // runs.
    dying_.emplace_back(slot.Browser.data());
    dying_.emplace_back(slot.Page);
    QPointer<QWebEngineView> view(slot.Browser);
    QPointer<TPoolPage> page(slot.Page);
    QMetaObject::invokeMethod(
        this,
        [view, page] {
          delete view.data();  // the view first: it uses the page
          delete page.data();
        },
        Qt::QueuedConnection);
  }
  slot.Browser = nullptr;
  slot.Page = nullptr;
  slot.Sink = nullptr;
  // Drops entries whose objects have been deleted meanwhile, so the list does not grow.
  dying_.erase(std::remove_if(dying_.begin(), dying_.end(), [](const QPointer<QObject>& o) { return o.isNull(); }),
               dying_.end());
}

// Gives up the browser but not the item: the link, the picture and the loader's state stay. The
// event is also sent when the slot was already released.
void TMultiBrowser::ReleaseSlot(int s) {
  TSlot& slot = *slots_[s];
  if (slot.State != kReleased) {
    DropBrowser(s);
    slot.State = kReleased;
  }
  if (ValidItem(slot.Item)) {
    SUrlInfo& item = *items_[slot.Item];
    item.Progress = 0;
    item.LastProgressTime = 0;
    item.CanGoBack = item.CanGoForward = false;
    if (events_.OnSlotReleased) events_.OnSlotReleased(item.Key);
  }
}

// Releases the slot and parts it from its item. ReleaseSlot has to run before the unlinking, as it
// reports the item's key. The loader is not touched; Clear and AssignSlot cancel it themselves.
void TMultiBrowser::FreeSlot(int s) {
  if (s < 0 || s >= slot_count_) return;
  TSlot& slot = *slots_[s];
  if (slot.Snapshot) {
    delete slot.Snapshot.data();
    slot.Snapshot = nullptr;
  }
  ReleaseSlot(s);
  if (ValidItem(slot.Item)) items_[slot.Item]->Slot = -1;
  slot.Item = -1;
  slot.SnapshotFailed = false;
}

// Halts the work but keeps the item and its browser. The state kStopped makes the next
// ShowSelected or Preload replace the page instead of continuing it. A released slot stays
// released.
void TMultiBrowser::StopSlot(int s) {
  TSlot& slot = *slots_[s];
  if (slot.State != kReleased) {
    if (slot.Browser) slot.Browser->stop();
    slot.State = kStopped;
  }
  slot.Loader->Cancel();
  slot.LoaderState = 0;
}

// Loads an address in the slot, making the page and view on first use. `newState` is kNavigating
// for an item; Navigate passes kStopped when nothing is selected.
void TMultiBrowser::NavigateSlot(int s, const std::string& url, int newState) {
  TSlot& slot = *slots_[s];
  try {
    if (!slot.Browser) {
      slot.Page = new TPoolPage(profile_, this, s);
      QWebEngineSettings* st = slot.Page->settings();
      st->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
      st->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);  // as pop-ups: NewWindow decides
      st->setAttribute(QWebEngineSettings::PluginsEnabled, false);
      st->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
      st->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
      st->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
      st->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
      st->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
      slot.Browser = new QWebEngineView(panel_);
      slot.Browser->setObjectName(QString("PoolBrowser%1").arg(s));
      slot.Browser->setPage(slot.Page);
      slot.Browser->setAcceptDrops(false);
      slot.Browser->setContextMenuPolicy(Qt::NoContextMenu);
      static_cast<QStackedLayout*>(panel_->layout())->addWidget(slot.Browser);
      // A new browser starts at the bottom, so a preload does not cover the shown page;
      // BringToFront raises it when its turn comes.
      slot.Browser->lower();
      TPoolPage* page = slot.Page;
      QObject::connect(page, &QWebEnginePage::urlChanged, this, [this, s, page](const QUrl&) {
        // A dropped page can still signal while it waits for deletion, and the slot may have a new
        // one by then; the handlers on the pool make this comparison first.
        if (slots_[s]->Page == page) CommandStateCheck(s);
      });
      // Each navigation of the page (the first, a refresh, a link) starts a
      // load: that is the page's commit here; its end is the document's.
      QObject::connect(page, &QWebEnginePage::loadingChanged, this, [this, s, page](const QWebEngineLoadingInfo& info) {
        if (slots_[s]->Page != page) return;
        const std::string url = info.url().toString().toStdString();
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) NavigateComplete(s, url);
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) DocumentComplete(s, url, false);
        if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) DocumentComplete(s, url, true);
      });
      QObject::connect(page, &QWebEnginePage::loadProgress, this, [this, s, page](int p) {
        if (slots_[s]->Page == page) ProgressChange(s, p);
      });
      QObject::connect(page, &QWebEnginePage::newWindowRequested, this,
                       [this, s, page](QWebEngineNewWindowRequest& request) {
                         // The page is compared first, so that an outdated page cannot use up the
                         // gesture permit.
                         if (slots_[s]->Page != page || !NewWindow(s)) return;
                         const QString scheme = request.requestedUrl().scheme().toLower();
                         if (scheme == "http" || scheme == "https")
                           page->load(request.requestedUrl());  // a pop-up the user asked for: here
                         else
                           Refused(request.requestedUrl().toString().toStdString());
                       });
      QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                       [page](const QUrl& origin, QWebEnginePage::Feature feature) {
                         page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                       });
      QObject::connect(page, &QWebEnginePage::certificateError, page, [](const QWebEngineCertificateError& error) {
        // Only a test's own trust file adds to the system's trust.
        std::lock_guard lock(g_cert_lock);
        const QList<QSslCertificate> chain = error.certificateChain();
        for (const QSslCertificate& c : chain)
          if (std::find(g_trusted.begin(), g_trusted.end(), c) != g_trusted.end()) {
            // The cast is needed because the signal hands over a const reference and accepting is
            // not a const call. With g_trusted empty nothing matches and the error stands.
            const_cast<QWebEngineCertificateError&>(error).acceptCertificate();
            return;
          }
      });
    } else {
      // A reused browser keeps its page and history; just the load under way is ended.
      slot.Browser->stop();
    }
    // Count and state are set before the load starts, because the signals it raises are judged by
    // them.
    slot.NavigateCount = 0;
    slot.State = static_cast<uint8_t>(newState);
    slot.Browser->load(QUrl(QString::fromStdString(url)));
  } catch (...) {
    // Leaves the slot in a state from which a later try starts with a fresh page.
    slot.State = kStopped;
  }
}

void TMultiBrowser::ReviseSlots() {
  // Brings the slots into line with a new selection, so selected_ and load_order_ must be up to
  // date. NoPreload is tested before ActiveContent because it gives the slot back entirely, while
  // active content keeps slot and picture.
  for (int s = 0; s < slot_count_; ++s) {
    const int32_t i = slots_[s]->Item;
    if (!ValidItem(i)) {
      ReleaseSlot(s);
    } else if (i != selected_ && items_[i]->NoPreload) {
      FreeSlot(s);
    } else if (i != selected_ && items_[i]->ActiveContent) {
      ReleaseSlot(s);  // the item keeps the slot and its picture
    } else if (IsLoading(i) && !IsStalled(i) &&
               std::find(load_order_.begin(), load_order_.end(), i) == load_order_.end()) {
      StopSlot(s);
    }
  }
}

// Does nothing in an inactive pool. Without a cover and without a browser the stacking is left as
// it is.
void TMultiBrowser::BringToFront(int s, bool cover) {
  TSlot& slot = *slots_[s];
  if (!active_) return;
  if (cover) {
    slot.Cover->show();
    slot.Cover->raise();
  } else if (slot.Browser) {
    slot.Browser->show();
    slot.Browser->raise();
  }
}

// Makes the pool active if it was not. Selecting the same item again just keeps the timer going
// and sends no event. The steps build on each other: the load order needs the window, and
// ReviseSlots needs both the load order and the new item's slot.
void TMultiBrowser::Select(int32_t index) {
  if (!initialized_ || !ValidItem(index)) return;
  timer_.start();
  if (active_ && index == selected_) return;
  active_ = true;
  selected_ = index;
  ComputeWindow();
  ComputeLoadOrder();
  AssignSlot(index);
  ReviseSlots();
  const int s = items_[index]->Slot;
  // With a picture at hand the cover goes up first and the live page is left to the next timer
  // tick, which calls ShowSelected.
  if (HasSnapshot(index) && slots_[s]->State != kComplete)
    BringToFront(s, true);
  else
    ShowSelected(index);
  if (events_.OnSelected) events_.OnSelected(items_[index]->Key);
}

void TMultiBrowser::SelectByKey(const std::string& key) {
  if (SUrlInfo* item = ItemByKey(key)) Select(item->Index);
}

// Takes the selected item one step further, according to how far its slot is: an idle loader is
// started; with the loader done, an empty slot navigates and a stopped one gets a fresh page.
// Calling it again while work is running starts nothing new.
void TMultiBrowser::ShowSelected(int32_t i) {
  if (!ValidItem(i) || items_[i]->Slot < 0) return;
  const int s = items_[i]->Slot;
  TSlot& slot = *slots_[s];
  if (slot.LoaderState != 1 && slot.LoaderState != 2) {
    slot.Loader->Load(items_[i]->URL);
    slot.LoaderState = 1;
  } else if (slot.LoaderState == 2 &&
             (slot.State == kCreated || slot.State == kReleased || slot.State == kStopped)) {
    if (slot.State == kStopped)
      ResetSlot(s);
    else
      NavigateSlot(s, items_[i]->URL, kNavigating);
  }
  // A picture stays in front until the live page is complete, so the user does not see it being
  // built.
  if (!HasSnapshot(i) || slot.State == kComplete) BringToFront(s, false);
}

// The background counterpart of ShowSelected: it also finds a slot for the item but never raises
// anything.
void TMultiBrowser::Preload(int32_t i) {
  if (!ValidItem(i)) return;
  AssignSlot(i);
  const int s = items_[i]->Slot;
  TSlot& slot = *slots_[s];
  if (slot.LoaderState == 2 && items_[i]->ActiveContent && HasSnapshot(i)) return;
  if (slot.LoaderState == 1) return;
  if (slot.LoaderState == 2) {
    if (slot.State >= kNavigating && slot.State <= kComplete) return;
    if (slot.State == kStopped)
      ResetSlot(s);
    else
      NavigateSlot(s, items_[i]->URL, kNavigating);
    return;
  }
  slot.Loader->Load(items_[i]->URL);
  slot.LoaderState = 1;
  // A stopped slot still holds an old page, so its browser is replaced and navigates now, beside
  // the loader.
  if (slot.State == kStopped) ResetSlot(s);
}

void TMultiBrowser::ResetSlot(int s) {
  // The blank page between is the old page's end: a fresh page takes the
  // item at once.
  DropBrowser(s);
  // Lasts only until NavigateSlot sets kNavigating on the next step; without a valid item the slot
  // stays in this state.
  slots_[s]->State = kResetting;
  if (ValidItem(slots_[s]->Item)) NavigateSlot(s, items_[slots_[s]->Item]->URL, kNavigating);
}

// The order is computed afresh on each tick, because loaded and stalled items leave it and make
// room for the next ones. The selected item is skipped here, as Select and LoaderDone drive it.
void TMultiBrowser::OnTimer() {
  if (!initialized_ || items_.empty()) return;
  ComputeLoadOrder();
  for (int32_t i : load_order_) {
    if (i < 0) break;
    if (i != selected_) Preload(i);
  }
  // Starts the live page that Select left waiting behind a picture, and on a later tick raises it
  // once it is complete.
  if (HasSnapshot(selected_)) ShowSelected(selected_);
}

void TMultiBrowser::LoaderDone(TWebLoader& loader) {
  const int s = static_cast<int>(reinterpret_cast<intptr_t>(loader.Data));
  if (s < 0 || s >= slot_count_) return;
  TSlot& slot = *slots_[s];
  // Set before the calls below: with 1 still here ShowSelected would not navigate and IsLoading
  // would hold Preload back.
  slot.LoaderState = 2;
  if (!ValidItem(slot.Item)) return;
  SUrlInfo& item = *items_[slot.Item];
  item.NeedsLogin = loader.NeedsLogin();
  item.ActiveContent = loader.HasActiveContent();
  item.InstantRefresh = loader.InstantRefresh();
  // The selected item goes on in any case; a neighbour that needs a login is not started from
  // here.
  if (slot.Item == selected_)
    ShowSelected(slot.Item);
  else if (!item.NeedsLogin && !IsLoading(slot.Item) && !IsLoaded(slot.Item))
    Preload(slot.Item);
}

// ---- browser events ----

bool TMultiBrowser::BeforeNavigate(int, const std::string& url) {
  // The answer is true for any address; what counts is the effect on gesture_permit_, which
  // NewWindow reads. A navigation within gesture_window_ms_ of the last gesture sets it.
  std::string upper = url;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper.find("JAVASCRIPT:") != std::string::npos || (Now() - last_gesture_time_) * 1000 <= gesture_window_ms_)
    gesture_permit_ = true;
  return true;
}

// Decides on pop-ups and mail links, and passes only those from the selected item's page. A true
// answer clears the permit, so callers make their own tests first.
bool TMultiBrowser::NewWindow(int s) {
  const int32_t i = slots_[s]->Item;
  if (!ValidItem(i) || i != selected_) return false;
  // A click, Enter or Space a moment ago in the shown page lets one through.
  if ((Now() - last_gesture_time_) * 1000 <= gesture_window_ms_) gesture_permit_ = true;
  if (!gesture_permit_) return false;
  gesture_permit_ = false;
  return true;
}

// Runs at each load start of the page, but moves the state on just once per NavigateSlot. Later
// starts, such as a followed link, update only back and forward.
void TMultiBrowser::NavigateComplete(int s, const std::string& url) {
  TSlot& slot = *slots_[s];
  if (!ValidItem(slot.Item) || url == "about:blank" || url.empty()) return;
  ++slot.NavigateCount;
  SUrlInfo& item = *items_[slot.Item];
  // An ordinary page commits at its first load start. One with InstantRefresh is about to be
  // replaced, so count 1 is passed over and count 2 commits.
  if (slot.State == kNavigating && !(item.InstantRefresh && slot.NavigateCount == 1)) {
    slot.State = kCommitted;
    if (slot.Item == selected_ && !HasSnapshot(slot.Item)) BringToFront(s, false);
    item.Progress = 20;
    // Installed once per browser; later commits find slot.Sink set.
    if (!slot.Sink && slot.Browser) {
      slot.Sink = new THTMLEvent(
          [this](const char* type, int key) {
            if (std::string(type) == "mouseup" || key == 13 || key == 32) Gesture();
          },
          slot.Browser);
      slot.Browser->installEventFilter(slot.Sink);
      // Keyboard and mouse input of a web view goes to its inner focus widget, so a filter on the
      // view alone would miss it.
      if (QWidget* proxy = slot.Browser->focusProxy()) proxy->installEventFilter(slot.Sink);
    }
    if (events_.OnNavigated) events_.OnNavigated(item.Key);
  }
  CommandStateCheck(s);
}

void TMultiBrowser::DocumentComplete(int s, const std::string& url, bool failed) {
  TSlot& slot = *slots_[s];
  if (!ValidItem(slot.Item) || url == "about:blank") return;
  // If the first start of an instantly refreshing page was passed over, this call raises the count
  // to 2, so the failure still commits. A failed page then ends as complete like any other.
  if (failed && slot.State == kNavigating) NavigateComplete(s, url);  // a page that failed before its commit
  if (slot.State != kCommitted) return;
  SUrlInfo& item = *items_[slot.Item];
  slot.State = kComplete;
  item.Progress = 100;
  // Copied because the handler may change the list or the slots; the test after the event returns
  // if this slot no longer holds the same item.
  const std::string key = item.Key;
  if (events_.OnDocumentComplete) events_.OnDocumentComplete(key);
  if (!ValidItem(slot.Item) || items_[slot.Item]->Key != key) return;
  CommandStateCheck(s);
  if (items_[slot.Item]->ActiveContent) {
    // The picture is taken while the browser still exists; an item in the background then gives up
    // its page and keeps the picture.
    TakeSnapshot(s);
    if (slot.Item != selected_) ReleaseSlot(s);
  }
}

void TMultiBrowser::ProgressChange(int s, int progress) {
  TSlot& slot = *slots_[s];
  if (!ValidItem(slot.Item) || (slot.State != kNavigating && slot.State != kCommitted)) return;
  SUrlInfo& item = *items_[slot.Item];
  const int max = 100;
  // A negative value means finished. Otherwise the item's present progress is the lower bound.
  int p = progress < 0 ? 100 : std::max(progress * 100 / max, item.Progress);
  p = std::min(p, 100);
  // Squeezes loading into 20 to 80, leaving 100 to DocumentComplete: 50 gives 30 + 20 = 50, and
  // 100 gives 60 + 20 = 80.
  item.Progress = static_cast<int>(p * 0.6) + 20;
  // IsStalled measures from this moment.
  item.LastProgressTime = Now();
  if (events_.OnProgress) events_.OnProgress(item.Key);
}

// Sends an event only when a value has changed, with 1 for forward and 2 for back; the new value
// is stored first, so a handler that asks gets it.
void TMultiBrowser::CommandStateCheck(int s) {
  TSlot& slot = *slots_[s];
  if (!ValidItem(slot.Item) || !slot.Page) return;
  SUrlInfo& item = *items_[slot.Item];
  const bool back = slot.Page->history()->canGoBack();
  const bool forward = slot.Page->history()->canGoForward();
  if (forward != item.CanGoForward) {
    item.CanGoForward = forward;
    if (events_.OnCommandStateChange) events_.OnCommandStateChange(item.Key, 1);
  }
  if (back != item.CanGoBack) {
    item.CanGoBack = back;
    if (events_.OnCommandStateChange) events_.OnCommandStateChange(item.Key, 2);
  }
}

// Replaces the old picture with the browser's present look. The browser must still exist, so this
// goes before ReleaseSlot.
void TMultiBrowser::TakeSnapshot(int s) {
  TSlot& slot = *slots_[s];
  if (!ValidItem(slot.Item) || slot.SnapshotFailed || !slot.Browser) return;
  delete slot.Snapshot.data();
  slot.Snapshot = nullptr;
  const QPixmap picture = slot.Browser->grab();
  const bool ok = !picture.isNull() && picture.width() > 0;
  if (ok) {
    slot.Snapshot = new QLabel(slot.Cover);
    slot.Snapshot->setPixmap(picture);
    slot.Snapshot->setGeometry(0, 0, picture.width(), picture.height());
    slot.Snapshot->show();
    any_snapshot_ = true;
  }
  slot.SnapshotFailed = !ok;
  // With a picture GetProgressByKey answers 100, so listeners are told to ask again.
  if (ok && events_.OnProgress) events_.OnProgress(items_[slot.Item]->Key);
}

void TMultiBrowser::Refused(const std::string& url) {
  // The gate exists only after Init.
  if (gate_) ++gate_->refused;
  if (OnRefused) OnRefused(url);
}

void TMultiBrowser::Download(const std::string& url, const std::string& suggestedName) {
  // Finished downloads are cleared out when the next one starts; until then their thread objects
  // stay here.
  downloads_.erase(std::remove_if(downloads_.begin(), downloads_.end(), [](const auto& d) { return d->Finished(); }),
                   downloads_.end());
  if (!plat::net::IsAllowedUrl(url)) {
    Refused(url);
    return;
  }
  const std::string folder = DownloadFolder.empty() ? TUpdateChecker::DownloadFolder() : DownloadFolder;
  const std::string name = SafeDownloadName(suggestedName, url);
  std::string target = folder + "/" + name;
  // Looks for a name not yet in use: if a.pdf exists, then 1-a.pdf, then 2-a.pdf.
  for (int n = 1; QFile::exists(QString::fromStdString(target)) && n < 1000; ++n)
    target = folder + "/" + std::to_string(n) + "-" + name;
  BaseLog("Web page download: " + url + " to " + target);
  TDownloadFileThread::Args args;
  args.mode = 0;
  args.url = url;
  args.target = target;
  // The notice goes through the application object's event loop, and the pool is tested only
  // there, so it may be gone by the time a download ends.
  QPointer<TMultiBrowser> self(this);
  args.on_finished = [self](const std::string& file) {
    QMetaObject::invokeMethod(
        qApp,
        [self, file] {
          if (self && self->OnDownloaded) self->OnDownloaded(file);
        },
        Qt::QueuedConnection);
  };
  downloads_.push_back(std::make_unique<TDownloadFileThread>(std::move(args)));
}

// ---- navigation of the selected browser ----

void TMultiBrowser::GoBack() {
  if (QWebEngineView* b = SelectedBrowser()) b->back();
}

void TMultiBrowser::GoForward() {
  if (QWebEngineView* b = SelectedBrowser()) b->forward();
}

void TMultiBrowser::RepaintSelected() {
  if (QWebEngineView* b = SelectedBrowser()) b->update();
}

void TMultiBrowser::RefreshSelected() {
  // A browser that has not been anywhere has nothing to reload.
  if (QWebEngineView* b = SelectedBrowser(); b && !b->url().isEmpty()) b->reload();
}

void TMultiBrowser::RefreshAll() {
  for (auto& slot : slots_)
    if (slot->Browser && !slot->Browser->url().isEmpty()) slot->Browser->reload();
}

// With a selected item that has a slot, its browser goes to the address and the item's events
// follow, though the item's own URL stays the same. Otherwise slot 0 is used in state kStopped, so
// the visit does not count as an item loading.
void TMultiBrowser::Navigate(const std::string& url) {
  if (!initialized_ || slot_count_ == 0) return;
  if (ValidItem(selected_) && items_[selected_]->Slot >= 0) {
    NavigateSlot(items_[selected_]->Slot, url, kNavigating);
    return;
  }
  active_ = true;
  NavigateSlot(0, url, kStopped);
  if (slots_[0]->Browser) {
    slots_[0]->Browser->show();
    slots_[0]->Browser->raise();
  }
}

// Frees the whole slot, page included, and not just the picture. any_snapshot_ merely saves the
// walk while no picture has ever been taken.
void TMultiBrowser::DropSnapshots() {
  if (!any_snapshot_) return;
  for (int s = 0; s < slot_count_; ++s)
    if (slots_[s]->Snapshot && ValidItem(slots_[s]->Item)) FreeSlot(s);
}

// Made on first use and kept. It is given a function rather than a browser, so it follows the
// selection.
IWebPageView* TMultiBrowser::SelectedPage() {
  if (!selected_page_) selected_page_ = std::make_unique<TWebPageView>([this] { return SelectedBrowser(); });
  return selected_page_.get();
}

void TMultiBrowser::FocusSelected() {
  if (QWebEngineView* b = SelectedBrowser()) b->setFocus();
}

// Replaces the list for all pools of the process; an empty path leaves it empty.
void SetPoolTrustFileForTesting(const std::string& ca_file) {
  std::lock_guard lock(g_cert_lock);
  g_trusted.clear();
  if (ca_file.empty()) return;
  for (const QSslCertificate& c : QSslCertificate::fromPath(QString::fromStdString(ca_file))) g_trusted.push_back(c);
}

}  // namespace j8
