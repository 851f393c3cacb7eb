#pragma once
// TMyBrowser: the embedded browser of the preview pane. Documents and mail
// are shown with JavaScript off, no plug-ins, no new windows, and no request
// leaving the machine: every request passes our interceptor, which lets
// local ones (file:, data:, qrc:) through and refuses the rest, or lets
// pictures through when downloads are allowed. A page cannot navigate away
// by itself (links, forms, refreshes); only Navigate and SetHtml load.
//
// A browser made for web pages (favourites, history, web results) runs the
// page's JavaScript and follows its links, but only to http, https and
// mailto addresses (a mail address goes to the mail program): local files,
// javascript:, data: pages and every other handler are refused and logged,
// as is every request for a local file. It opens no windows and downloads
// nothing.
//
// Thread: the user-interface thread.
#include <QWebEngineView>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "ui/main/preview_host.h"

class QWebEngineProfile;

namespace j8 {

class TRequestGate;

class TMyBrowser : public QWebEngineView {
 public:
  explicit TMyBrowser(QWidget* parent = nullptr, bool web_pages = false);
  ~TMyBrowser() override;

  // Pictures from the network load only when allowed (never set: allowed,
  // as the control's default; the pane sets it before every page).
  void SetAllowDownloads(bool allow);
  void SetNoActiveX(bool value);
  // The control's download flags: 0x70 allowed, 0x10004400 not, plus 0x300
  // with NoActiveX.
  uint32_t DownloadControlFlags() const;

  void Navigate(const QUrl& url);
  // Runs a script in our own world (the page's scripts stay off).
  void RunOwnScript(const QString& js, std::function<void(const QVariant&)> done = {});
  // Requests refused since the browser was made (tests and the log).
  int RefusedRequests() const;
  // Navigations a web page asked for and was refused; the last address.
  int RefusedNavigations() const { return refused_navigations_; }
  const QString& LastRefusedNavigation() const { return last_refused_; }
  bool ForWebPages() const { return web_pages_; }

  // Called when a page finished loading (ok: it loaded).
  void OnDocumentComplete(std::function<void(bool ok)> f) { complete_.push_back(std::move(f)); }

 private:
  TRequestGate* gate_;
  QWebEngineProfile* profile_;
  bool allow_set_ = false;
  bool allow_ = true;
  bool no_activex_ = false;
  std::vector<std::function<void(bool)>> complete_;
  bool web_pages_ = false;
  int refused_navigations_ = 0;
  QString last_refused_;
  friend class TWebPageGuard;
};

// A browser's page as the window's commands see it (Add To Favorites,
// Print Web Page): its address and title, and printing it.
class TWebPageView : public IWebPageView {
 public:
  // `browser` answers the browser showing the page, or null.
  explicit TWebPageView(std::function<QWebEngineView*()> browser) : browser_(std::move(browser)) {}
  bool ShownPage(std::string& url, std::string& title) override;
  // The print dialog, then the page goes to the printer in the background;
  // false when no page is shown or one is still printing.
  bool PrintPage() override;
  bool CanGoBack() override;
  bool CanGoForward() override;
  void GoBack() override;
  void GoForward() override;
  void Reload() override;
  void Navigate(const std::string& url) override;

 private:
  std::function<QWebEngineView*()> browser_;
  bool printing_ = false;
};

// The flag value for the given settings (a pure function for tests).
uint32_t DownloadControlFlags(bool allow_downloads, bool no_activex);
// Whether a frame inside a page may load `url`: about: and data: pages, and
// the e-mail page's body ("emailbody.html" in the data folder `data_path`),
// which it shows in a sandboxed frame.
bool SubFrameMayLoad(const QUrl& url, const std::string& data_path);

}  // namespace j8
