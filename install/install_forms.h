#pragma once
// The installation's forms: the wizard (welcome, licence, options, final
// page) with its texts and styles from "installtext.ini", and the uninstall
// survey. Both are TModalForms shown through ShowModalOrDefault.
//
// Thread: the main thread.
#include <memory>
#include <string>
#include <vector>

#include "services/message_wrappers.h"

class QAbstractButton;
class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTextBrowser;

namespace j8 {

class TSafeIni;

// A text of installtext.ini: every "<line>" in any letter case becomes a
// line break.
std::string InstallTextLineBreaks(const std::string& text);

class TInstallForm : public TModalForm {
 public:
  // `install_text`: the path of installtext.ini (empty: the design-time
  // texts); `license_html`: the licence text, which must not be empty.
  TInstallForm(const std::string& install_text, const std::string& license_html);
  ~TInstallForm() override;
  TWindowHandle Handle() override;
  int ShowModal() override;
  QDialog& Dialog();

  // The folder proposed before showing.
  void SetProposedFolder(const std::string& folder);
  int PageIndex() const;
  void NextButtonClick();
  void BackButtonClick();

  QLineEdit& InstallLocEdit();
  QCheckBox& LicenseCheck();
  QCheckBox& DesktopIconCheck();
  QCheckBox& StartWithWinCheck();
  QPushButton& Button(const char* name);
  QLabel& Label(const char* name);
  // The folders the options page made, innermost first.
  const std::vector<std::string>& CreatedFolders() const { return created_; }

 private:
  void ApplyInstallText(TSafeIni& ini);
  void UpdateButtons();

  std::unique_ptr<QDialog> dialog_;
  QStackedWidget* pages_ = nullptr;
  std::vector<std::string> titles_;
  std::string link_url_;
  std::vector<std::string> created_;
};

// Extracts installtext.ini and the licence from the installer's records and
// shows the wizard; fills the answers. Registered with SetInstallWizard by
// the start-up.
struct TInstallAnswers;
TInstallAnswers ShowInstallWizard(const std::string& proposed_folder, const std::string& exe_file);

// "Uninstalling J8": the survey; after Continue it holds the reason, the
// name, the e-mail address and the phone number.
class TUninstQueryForm : public TModalForm {
 public:
  explicit TUninstQueryForm(const std::string& user_email);
  ~TUninstQueryForm() override;
  TWindowHandle Handle() override;
  int ShowModal() override;
  QDialog& Dialog();
  // Reason, name, e-mail, phone (filled by Continue).
  const std::vector<std::string>& Answers() const { return answers_; }

 private:
  std::unique_ptr<QDialog> dialog_;
  QPlainTextEdit* memo_ = nullptr;
  QLineEdit *name_ = nullptr, *email_ = nullptr, *phone_ = nullptr;
  std::vector<std::string> answers_;
};

}  // namespace j8
