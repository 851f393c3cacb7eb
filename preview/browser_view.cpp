#include "preview/browser_view.h"

#include <QDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <atomic>

#include "services/identity.h"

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
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QString scheme = info.requestUrl().scheme().toLower();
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

TMyBrowser::TMyBrowser(QWidget* parent) : QWebEngineView(parent) {
  // An off-the-record profile: no cache or cookies kept on disk.
  profile_ = new QWebEngineProfile(this);
  profile_->setHttpCacheType(QWebEngineProfile::NoCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  gate_ = new TRequestGate(profile_);
  profile_->setUrlRequestInterceptor(gate_);
  auto* page = new TGuardedPage(profile_, this);
  QWebEngineSettings* s = page->settings();
  s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  // Remote requests reach our interceptor, which decides each one.
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);  // pictures beside the page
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
  static_cast<TGuardedPage*>(page())->allow_next = true;
  load(url);
}

void TMyBrowser::RunOwnScript(const QString& js, std::function<void(const QVariant&)> done) {
  if (done)
    page()->runJavaScript(js, QWebEngineScript::ApplicationWorld, [done](const QVariant& v) { done(v); });
  else
    page()->runJavaScript(js, QWebEngineScript::ApplicationWorld);
}

int TMyBrowser::RefusedRequests() const { return gate_->refused; }

}  // namespace j8
