#include "preview/browser_view.h"

#include <QDesktopServices>
#include <QPrinter>
#include <QDir>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <atomic>

#include "base/log_sink.h"
#include "services/identity.h"
#include "ui/commands/print_commands.h"
#include "web/web_pages.h"

namespace j8 {

bool SubFrameMayLoad(const QUrl& url, const std::string& data_path) {
  if (url.scheme() == "about" || url.scheme() == "data") return true;
  return url.isLocalFile() && !data_path.empty() &&
         QDir::cleanPath(url.toLocalFile()) == QDir::cleanPath(QString::fromStdString(data_path + "/emailbody.html"));
}

uint32_t DownloadControlFlags(bool allow_downloads, bool no_activex) {
  return (allow_downloads ? 0x70u : 0x10004400u) | (no_activex ? 0x300u : 0u);
}

// Decides every request of the browser's pages (on Qt's I/O thread).
class TRequestGate : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  std::atomic<bool> allow_pictures{true};
  std::atomic<int> refused{0};
  bool web_pages = false;  // set before the first page
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QString scheme = info.requestUrl().scheme().toLower();
    if (web_pages) {
      // A web page loads from the web (and its own inline data), never a
      // local file or the program's resources.
      if (scheme == "http" || scheme == "https" || scheme == "data" || scheme == "blob" || scheme == "about") return;
      ++refused;
      BaseLog("Web page: refused the request for " + info.requestUrl().toString().left(300).toStdString());
      info.block(true);
      return;
    }
    if (scheme == "file" || scheme == "data" || scheme == "qrc" || scheme == "about" || scheme == "blob") return;
    const bool picture = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeImage ||
                         info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeFavicon;
    if (allow_pictures && picture && (scheme == "http" || scheme == "https")) return;
    ++refused;
    info.block(true);
  }
};

namespace {

// A page that loads only what the program asks for.
class TGuardedPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;
  bool allow_next = false;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool main_frame) override {
    if (!main_frame) return SubFrameMayLoad(url, DataPath);
    // Each Navigate lets one page in; the page itself moves nowhere.
    if (allow_next) {
      allow_next = false;
      return true;
    }
    return url.toString() == "about:blank";
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
};

}  // namespace

// The page of a browser for web pages: it moves only to web and mail
// addresses (IsWebNavigationAllowed).
class TWebPageGuard : public QWebEnginePage {
 public:
  TWebPageGuard(QWebEngineProfile* profile, TMyBrowser* owner) : QWebEnginePage(profile, owner), owner_(owner) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool main_frame) override {
    const std::string address = url.toString().toStdString();
    if (IsWebNavigationAllowed(address)) {
      if (url.scheme().toLower() != "mailto") return true;
      // A frame never writes mail by itself; a click in the page does.
      if (main_frame) QDesktopServices::openUrl(url);
      return false;
    }
    ++owner_->refused_navigations_;
    owner_->last_refused_ = url.toString();
    BaseLog("Web page: refused the navigation to " + address.substr(0, 300));
    return false;
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
  // A previewed page puts up no boxes of its own over the window.
  void javaScriptAlert(const QUrl&, const QString&) override {}
  bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
  bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }

 private:
  TMyBrowser* owner_;
};

TMyBrowser::TMyBrowser(QWidget* parent, bool web_pages) : QWebEngineView(parent), web_pages_(web_pages) {
  // An off-the-record profile: no cache or cookies kept on disk.
  profile_ = new QWebEngineProfile(this);
  profile_->setHttpCacheType(QWebEngineProfile::NoCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  gate_ = new TRequestGate(profile_);
  gate_->web_pages = web_pages;
  profile_->setUrlRequestInterceptor(gate_);
  QWebEnginePage* page = web_pages ? static_cast<QWebEnginePage*>(new TWebPageGuard(profile_, this))
                                   : new TGuardedPage(profile_, this);
  QWebEngineSettings* s = page->settings();
  s->setAttribute(QWebEngineSettings::JavascriptEnabled, web_pages);
  // Another handler's address is offered to the page's guard only after a
  // click (which refuses it, and hands mail addresses on); never by script.
  s->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowUnknownUrlSchemesFromUserInteraction);
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  // Remote requests reach our interceptor, which decides each one; a web
  // page reads no local file.
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, !web_pages);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, !web_pages);  // pictures beside the page
  s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
  s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
  setPage(page);
  setAcceptDrops(false);
  setFocusPolicy(Qt::ClickFocus);
  connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    for (auto& f : complete_) f(ok);
  });
}

TMyBrowser::~TMyBrowser() {
  // The page must go before its profile.
  delete page();
}

void TMyBrowser::SetAllowDownloads(bool allow) {
  allow_set_ = true;
  allow_ = allow;
  gate_->allow_pictures = allow;
}

void TMyBrowser::SetNoActiveX(bool value) { no_activex_ = value; }

uint32_t TMyBrowser::DownloadControlFlags() const {
  return j8::DownloadControlFlags(allow_set_ ? allow_ : true, no_activex_);
}

void TMyBrowser::Navigate(const QUrl& url) {
  if (page()->url() == url && url.scheme() != "file") return;
  stop();
  if (!web_pages_) static_cast<TGuardedPage*>(page())->allow_next = true;
  load(url);
}

void TMyBrowser::RunOwnScript(const QString& js, std::function<void(const QVariant&)> done) {
  if (done)
    page()->runJavaScript(js, QWebEngineScript::ApplicationWorld, [done](const QVariant& v) { done(v); });
  else
    page()->runJavaScript(js, QWebEngineScript::ApplicationWorld);
}

int TMyBrowser::RefusedRequests() const { return gate_->refused; }

bool TWebPageView::ShownPage(std::string& url, std::string& title) {
  QWebEngineView* b = browser_ ? browser_() : nullptr;
  if (!b || !IsWebNavigationAllowed(b->url().toString().toStdString()) || b->url().toString() == "about:blank")
    return false;
  url = b->url().toString().toStdString();
  title = b->title().toStdString();
  return true;
}

bool TWebPageView::CanGoBack() {
  QWebEngineView* b = browser_ ? browser_() : nullptr;
  return b && b->history()->canGoBack();
}

bool TWebPageView::CanGoForward() {
  QWebEngineView* b = browser_ ? browser_() : nullptr;
  return b && b->history()->canGoForward();
}

void TWebPageView::GoBack() {
  if (QWebEngineView* b = browser_ ? browser_() : nullptr) b->back();
}

void TWebPageView::GoForward() {
  if (QWebEngineView* b = browser_ ? browser_() : nullptr) b->forward();
}

void TWebPageView::Reload() {
  std::string url, title;
  QWebEngineView* b = browser_ ? browser_() : nullptr;
  if (b && ShownPage(url, title)) b->reload();
}

void TWebPageView::Navigate(const std::string& url) {
  if (QWebEngineView* b = browser_ ? browser_() : nullptr) b->setUrl(QUrl(QString::fromStdString(url)));
}

bool TWebPageView::PrintPage() {
  QWebEngineView* b = browser_ ? browser_() : nullptr;
  std::string url, title;
  if (!b || printing_ || !ShownPage(url, title)) return false;
  auto* printer = new QPrinter(QPrinter::HighResolution);
  printer->setDocName(b->title());
  if (!RunPrintDialog(*printer, b->window())) {
    delete printer;
    return true;  // the person cancelled: nothing went wrong
  }
  // The printer must live until the page has gone to it.
  printing_ = true;
  QObject::connect(b, &QWebEngineView::printFinished, b, [this, printer](bool ok) {
    if (!ok) BaseLog("Web page: printing failed");
    printing_ = false;
    delete printer;
  }, Qt::SingleShotConnection);
  b->print(printer);
  return true;
}

}  // namespace j8
