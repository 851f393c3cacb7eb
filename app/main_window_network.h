#pragma once
// The desktop window's own web traffic: the daily update check with its
// notice and download, server message pages, the install ping, the daily
// usage-log upload and its hourly send, and the usage pings of search days.
// The main window owns one for its life; its timers run the checks (every
// 10 s, so an idle window stays idle between them).
//
// Thread: the user-interface thread.
#include <QObject>
#include <QTimer>
#include <memory>
#include <string>

class QWidget;

namespace j8 {

class TDownloadFileThread;
class TUpdateChecker;
class TUpdateProg;
struct TMainWindowNetState;

class TMainWindowNetwork : public QObject {
 public:
  // `window` is the main window (its minimised state, the parent of the
  // forms); `post_to_window` posts a message to the main window.
  explicit TMainWindowNetwork(QWidget* window);
  ~TMainWindowNetwork() override;

  // The registered message "WM_DOWNLOADNEW"; its handler is DownloadNew.
  static uint32_t WM_DOWNLOADNEW();
  void DownloadNew();
  // A checked installer to start after closing ("" when none).
  std::string PendingUpgradeFile() const;

  // One pass of the checks (what the timer runs).
  void Step();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  std::shared_ptr<TMainWindowNetState> state_;
  std::unique_ptr<TUpdateChecker> checker_;
  std::unique_ptr<TDownloadFileThread> query_;  // the update question while it runs
  TUpdateProg* progress_ = nullptr;  // the progress dialog while it is open
  QTimer step_timer_, send_timer_;
  bool first_pass_ = true;
  std::string day_stamp_;
};

}  // namespace j8
