#pragma once
// TMyBrowser: the embedded browser of the preview pane. Documents and mail
// are shown with JavaScript off, no plug-ins, no new windows, and no request
// leaving the machine: every request passes our interceptor, which lets
// local ones (file:, data:, qrc:) through and refuses the rest, or lets
// pictures through when downloads are allowed. A page cannot navigate away
// by itself (links, forms, refreshes); only Navigate and SetHtml load.
//
// Thread: the user-interface thread.
#include <QWebEngineView>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

class QWebEngineProfile;

namespace j8 {

class TRequestGate;

class TMyBrowser : public QWebEngineView {
 public:
  explicit TMyBrowser(QWidget* parent = nullptr);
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

  // Called when a page finished loading (ok: it loaded).
  void OnDocumentComplete(std::function<void(bool ok)> f) { complete_.push_back(std::move(f)); }

 private:
  TRequestGate* gate_;
  QWebEngineProfile* profile_;
  bool allow_set_ = false;
  bool allow_ = true;
  bool no_activex_ = false;
  std::vector<std::function<void(bool)>> complete_;
};

// The flag value for the given settings (a pure function for tests).
uint32_t DownloadControlFlags(bool allow_downloads, bool no_activex);
// Whether a frame inside a page may load `url`: about: and data: pages, and
// the e-mail page's body ("emailbody.html" in the data folder `data_path`),
// which it shows in a sandboxed frame.
bool SubFrameMayLoad(const QUrl& url, const std::string& data_path);

}  // namespace j8
