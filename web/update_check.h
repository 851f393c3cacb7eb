#pragma once
// The desktop window's update check, run from its idle handler: once a day it
// asks the product's update server (only when the user allowed it: the
// current-user value "VersionCheck" is 1) whether a newer version exists;
// the question runs on a download thread that leaves its answer in the
// window's shared fields; a later idle pass reads the answer and, for a new
// version, posts "WM_DOWNLOADNEW", whose handler offers the upgrade,
// downloads it and checks the publisher's signature. The same channel brings
// message pages. In the Melvo edition a daily install ping is sent until the
// edition firm's server acknowledges it.
//
// The checker knows no widgets: the window gives it a host (clock, window
// state, dialogs, posting) and calls its steps. Main thread.
#include <functional>
#include <memory>
#include <string>

#include "base/date_utils.h"
#include "web/downloads.h"

namespace j8 {

// The default addresses (each replaced by its setting; see GetVersionCheckUrl).
inline constexpr const char* kDefaultUpdateServer = "https://update.j8.example";
inline constexpr const char* kDefaultMelvoServer = "https://update.melvo.example";

// [Upgrades] Location (an administrator's value first), default the update
// server + "/kespclient_checkver"; in the Melvo edition [Upgrades]
// MelvoLocation, default its server + "/config/checkver".
std::string GetVersionCheckUrl();
// "ver=" + version + "&logid=" + log id + "&chan=" + channel, every blank as
// "%20"; in the Melvo edition ".ver=" + version.
std::string GetVersionCheckData();

// What the checker asks of the window.
struct TUpdateCheckHost {
  std::function<TDateTime()> now;
  // Runs a procedure on the main thread later (download threads end there).
  std::function<void(std::function<void()>)> run_on_ui;
  std::function<bool()> minimised;
  // Starts the question (a download thread in query mode).
  std::function<void(const std::string& url, const std::string& data)> start_query;
  std::function<void()> post_download_new;  // posts "WM_DOWNLOADNEW" to the window
  // The new-version offer; true for Yes. Default No, not shown in server mode.
  std::function<bool()> offer_upgrade;
  // The modal "Upgrade Progress" dialog: starts the download (the checker
  // gives the starter) and returns true when it ended with OK.
  std::function<bool(const std::function<void()>& start_download)> run_progress_dialog;
  // Ends the progress dialog with OK or Cancel (when it is open).
  std::function<void(bool ok)> end_progress_dialog;
  std::function<void(const std::string& url)> open_in_browser;
  std::function<void()> post_close;  // WM_CLOSE to the window
  std::function<void()> quit;        // ends the program
  // The help window with a page (caption, title, page file or address).
  std::function<void(const std::string& caption, const std::string& title, const std::string& page)> show_page;
};

class TUpdateChecker {
 public:
  TUpdateChecker(std::shared_ptr<TMainWindowNetState> state, TUpdateCheckHost host);
  ~TUpdateChecker();

  // The update-check step of every idle pass (while the window's idle gate
  // is open).
  void CheckStep();
  // The server-message step (not on the first pass).
  void MessageStep(bool first_pass);
  // The install-ping step (Melvo edition; every pass).
  void InstallPingStep(bool first_pass);
  // The "WM_DOWNLOADNEW" handler.
  void DownloadNew();
  // Called (on the main thread) when a download ends; `file_name` is empty
  // when nothing complete arrived. A file without a valid publisher's
  // signature is deleted and counts as nothing.
  void UpdateDownloadFinished(const std::string& file_name);

  int CheckState = 0;  // 0 a question is due, 1 sent, 2 answer handled
  TDateTime NextCheck = 0;
  TDateTime PeriodEnd = 0;
  int RetryCount = 0;
  bool Lockout = false;
  bool UpgradePending = false;  // a checked installer waits to be started after closing
  std::string UpgradeFile;

  // The folder downloads go to: DataPath + "/downloads" (made 0700).
  static std::string DownloadFolder();

 private:
  std::shared_ptr<TMainWindowNetState> state_;
  TUpdateCheckHost host_;
  std::unique_ptr<TDownloadFileThread> download_;
  std::unique_ptr<TDownloadFileThread> install_ping_;
};

}  // namespace j8
