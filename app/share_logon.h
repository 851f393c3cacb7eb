#pragma once
// The logon question for a network drive that refuses its user (an expired
// password or ticket): asked on the user-interface thread, never holding up
// the thread that met the drive; the logon itself runs in the background.
// The password reaches only the logon program's standard input; it is never
// logged or kept.
#include <QDialog>
#include <QLineEdit>
#include <functional>
#include <string>

#include "scan/mount_table.h"
#include "services/message_wrappers.h"

namespace j8 {

// The question: the share's name, a user name (the login name to begin
// with) and a password.
class TShareLogonForm : public TModalForm {
 public:
  explicit TShareLogonForm(const std::string& share);
  TWindowHandle Handle() override { return static_cast<TWindowHandle>(dialog_.winId()); }
  int ShowModal() override { return dialog_.exec() == QDialog::Accepted ? mrOk : mrCancel; }
  QLineEdit* User() { return user_; }
  QLineEdit* Password() { return password_; }

 private:
  QDialog dialog_;
  QLineEdit* user_;
  QLineEdit* password_;
};

// Asks about `drive` (user-interface thread; when no user can be asked the
// answer is "no") and, when the user answered, logs on in the background;
// `done` (any thread) tells whether the logon worked.
void AskShareLogon(const TMountEntry& drive, std::function<void(bool ok)> done);

// Makes AskShareLogon the logon of the network-drive tests (any thread asks;
// the question is queued to the user-interface thread).
void InstallShareLogon();

}  // namespace j8
