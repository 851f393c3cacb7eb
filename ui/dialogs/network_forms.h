#pragma once
// The small forms of the program's own web traffic: the new-version notice,
// the upgrade's download progress, the consent to upload the usage log and
// the add-to-favourites dialog. Each is a TModalForm, shown through
// ShowModalOrDefault so that a run without a user never waits on it.
//
// Thread: the main thread.
#include <functional>
#include <memory>
#include <string>

#include "services/message_wrappers.h"

class QDialog;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;

namespace j8 {

// "New Version of J8 Now Available!": Yes (mrYes) or No (mrNo). When it
// closes, [Upgrades] DisableCheck takes the state of its check box.
class TNewUpgradeForm : public TModalForm {
 public:
  // `open_url` opens the release notes in the user's browser.
  explicit TNewUpgradeForm(std::function<void(const std::string&)> open_url);
  ~TNewUpgradeForm() override;
  TWindowHandle Handle() override;
  int ShowModal() override;
  QDialog& Dialog();
  QCheckBox& DisableUpgradeCheck();

 private:
  std::unique_ptr<QDialog> dialog_;
  QCheckBox* disable_ = nullptr;
};

// "Upgrade Progress": on its first showing it starts the download (the
// caller's `start`); the window ends it with End(ok) when the download is
// done; Cancel (or Esc) calls `cancel` and ends it with mrCancel.
class TUpdateProg : public TModalForm {
 public:
  TUpdateProg(std::function<void()> start, std::function<void()> cancel);
  ~TUpdateProg() override;
  TWindowHandle Handle() override;
  int ShowModal() override;
  // The progress bar's position, 0 to 100.
  void SetProgress(int percent);
  void End(bool ok);
  QDialog& Dialog();

 private:
  std::unique_ptr<QDialog> dialog_;
  QProgressBar* bar_ = nullptr;
  std::function<void()> start_, cancel_;
  bool started_ = false;
};

// "Logging": asks whether the usage log may be uploaded; its link opens the
// copy of the log that would be sent. Yes is mrOk, No mrCancel.
class TNagLogForm : public TModalForm {
 public:
  TNagLogForm(const std::string& log_copy, std::function<void(const std::string&)> open_url);
  ~TNagLogForm() override;
  TWindowHandle Handle() override;
  int ShowModal() override;
  bool NoShowAgain() const;
  QDialog& Dialog();
  QCheckBox& NoShowAgainCheck();

 private:
  std::unique_ptr<QDialog> dialog_;
  QCheckBox* no_show_ = nullptr;
};

// Installs the consent form as the log upload's way of asking.
void InstallLogConsentForm(std::function<void(const std::string&)> open_url);

// "Add To Favorites": the address is edited; OK accepts it when it is a
// valid favourite address (Ctrl held makes "http://www." + text + ".com"),
// otherwise `invalid_message` is shown and the dialog stays.
class TAddFavoriteForm : public TModalForm {
 public:
  TAddFavoriteForm(const std::string& initial_url, std::string invalid_message);
  ~TAddFavoriteForm() override;
  TWindowHandle Handle() override;
  int ShowModal() override;
  // The accepted address (after mrOk).
  const std::string& Url() const { return url_; }
  // What OK does; true when the dialog closes.
  bool Accept(bool ctrl_held);
  QDialog& Dialog();
  QLineEdit& UrlEdit();

 private:
  std::unique_ptr<QDialog> dialog_;
  QLineEdit* edit_ = nullptr;
  std::string url_, invalid_message_;
};

}  // namespace j8
