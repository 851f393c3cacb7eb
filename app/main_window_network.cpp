#include "app/main_window_network.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLineEdit>
#include <QUrl>
#include <QWidget>

#include "app/help_forms.h"
#include "app/qt_shell.h"
#include "app/startup.h"
#include "platform/net/http.h"
#include "platform/window/window.h"
#include "services/helpers.h"
#include "services/identity.h"
#include "services/log_upload.h"
#include "services/message_wrappers.h"
#include "services/usage_log.h"
#include "services/usage_pings.h"
#include "ui/dialogs/network_forms.h"
#include "web/downloads.h"
#include "web/update_check.h"

namespace j8 {
namespace {

// Only web addresses and our own local files go to the desktop's browser.
void OpenInBrowser(const std::string& url) {
  const QUrl u = QUrl::fromUserInput(QString::fromStdString(url));
  const QString scheme = u.scheme().toLower();
  if (scheme == "http" || scheme == "https" || (scheme == "file" && url.rfind("file://" + DataPath, 0) == 0))
    QDesktopServices::openUrl(u);
}

std::string Today() {
  return std::to_string(static_cast<long long>(SafeNow()));
}

// The keys that count a search day: letters, digits, minus and equals.
bool IsSearchKey(int key) {
  return (key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9) || key == Qt::Key_Minus ||
         key == Qt::Key_Equal;
}

}  // namespace

uint32_t TMainWindowNetwork::WM_DOWNLOADNEW() {
  static const uint32_t id = plat::RegisterWindowMessage("WM_DOWNLOADNEW");
  return id;
}

TMainWindowNetwork::TMainWindowNetwork(QWidget* window)
    : window_(window), state_(std::make_shared<TMainWindowNetState>()) {
  CancelAllDownloads(false);
  AttachMainWindowNetState(state_);
  TUpdateCheckHost host;
  host.now = [] { return SafeNow(); };
  host.minimised = [this] { return window_->isMinimized(); };
  host.run_on_ui = [](std::function<void()> f) { RunOnUiThread(std::move(f)); };
  host.start_query = [this](const std::string& url, const std::string& data) {
    if (query_ && !query_->Finished()) return;  // the last question is still out
    TDownloadFileThread::Args args;
    args.mode = 1;
    args.url = url;
    args.target = data;
    args.download_folder = TUpdateChecker::DownloadFolder();
    query_.reset();
    query_ = std::make_unique<TDownloadFileThread>(std::move(args));  // the answer lands in the shared fields
  };
  host.post_download_new = [] { PostToMainForm(WM_DOWNLOADNEW(), 0, 0); };
  host.offer_upgrade = [] {
    TNewUpgradeForm form(OpenInBrowser);
    return ShowModalOrDefault(form, mrNo) == mrYes;
  };
  host.run_progress_dialog = [this](const std::function<void()>& start) {
    TUpdateProg prog(start, [this] {
      std::lock_guard lock(state_->UpdateCheckLock);
      state_->DownloadActive = false;
    });
    progress_ = &prog;
    const bool ok = ShowModalOrDefault(prog, mrOk, /*show_always=*/true) == mrOk;
    progress_ = nullptr;
    return ok;
  };
  host.end_progress_dialog = [this](bool ok) {
    if (progress_) progress_->End(ok);
  };
  host.open_in_browser = OpenInBrowser;
  host.post_close = [this] {
    UpgradePending = checker_->UpgradePending;
    PostToMainForm(plat::WM_CLOSE, 0, 0);
  };
  host.quit = [] { QApplication::quit(); };
  host.show_page = [](const std::string& caption, const std::string& title, const std::string& page) {
    auto form = THelpAboutForm::CreateForPage(caption, page, title);
    ShowModalOrDefault(*form, mrOk);
  };
  checker_ = std::make_unique<TUpdateChecker>(state_, std::move(host));

  InstallLogConsentForm(OpenInBrowser);
  day_stamp_ = Today();
  QObject::connect(&step_timer_, &QTimer::timeout, this, [this] { Step(); });
  step_timer_.start(10000);
  QTimer::singleShot(1000, this, [this] { Step(); });  // the first checks once the window is up
  QObject::connect(&send_timer_, &QTimer::timeout, this, [] { SendNowLog(); });
  send_timer_.start(3600 * 1000);
  qApp->installEventFilter(this);
}

TMainWindowNetwork::~TMainWindowNetwork() {
  qApp->removeEventFilter(this);
  step_timer_.stop();
  send_timer_.stop();
  // Every request still out ends within about a second: closing never waits
  // on the network.
  CancelAllDownloads(true);
  query_.reset();
  checker_.reset();
  ShutdownLogSender();
  StopPings();
  AttachMainWindowNetState(nullptr);
  SetLogConsentForm({});
}

void TMainWindowNetwork::Step() {
  if (AppClosing || IsModalWindowOpen()) return;
  if (first_pass_) {
    // The start-up's upload decision, queued log and pings wait until the
    // window is up, so the consent form never holds the window's creation.
    UploadUsageLog(false, false);
    SendNowLog();
    SendPings();
  }
  checker_->InstallPingStep(first_pass_);
  checker_->MessageStep(first_pass_);
  checker_->CheckStep();
  first_pass_ = false;
  const std::string today = Today();
  if (today != day_stamp_) {  // a new day began
    day_stamp_ = today;
    LogNewDay();
    UploadUsageLog(false, false);
  }
}

void TMainWindowNetwork::DownloadNew() {
  checker_->DownloadNew();
}

std::string TMainWindowNetwork::PendingUpgradeFile() const {
  return checker_->UpgradePending ? checker_->UpgradeFile : std::string();
}

bool TMainWindowNetwork::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && IsSearchKey(static_cast<QKeyEvent*>(event)->key())) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // A search box or a column filter of the main window.
    if (widget && window_->isAncestorOf(widget) &&
        (qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget)))
      RecordSearchDay();
  }
  return false;
}

}  // namespace j8
