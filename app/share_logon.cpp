/*
 * Asks the user for a network share's credentials and runs the matching logon program with them. A
 * request passes through the callback set by InstallShareLogon, which queues it to the
 * application's thread and looks the drive up among the current mounts. AskShareLogon then shows
 * the form, turns the answer into a command and runs it on a detached thread. A refused form, an
 * unknown drive or an unknown kind of share ends in done(false) without starting a program.
 */
#include "app/share_logon.h"

#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <thread>

#include "base/log_sink.h"
#include "platform/process/process.h"
#include "scan/network_share.h"
#include "scan/share_logon.h"

namespace j8 {
namespace {

// A logon program that neither answers nor ends is given up after this.
constexpr uint32_t kLogonTimeoutMs = 60000;

// clear() only sets the length to zero, so the bytes are overwritten first, by a call that
// compilers do not drop as a dead store.
void Wipe(std::string& s) {
  if (!s.empty()) ::explicit_bzero(s.data(), s.size());
  s.clear();
}

}  // namespace

TShareLogonForm::TShareLogonForm(const std::string& share) {
  dialog_.setWindowTitle("Network Share");
  auto* layout = new QVBoxLayout(&dialog_);
  auto* text = new QLabel(QString::fromStdString("The network share " + share +
                                                 " needs you to log on before its files can be indexed."));
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* fields = new QFormLayout;
  // getpwuid gives null when the effective user has no passwd entry; the USER variable then fills
  // the field.
  const passwd* me = ::getpwuid(::geteuid());
  user_ = new QLineEdit(QString::fromLocal8Bit(me ? me->pw_name : qgetenv("USER").constData()));
  password_ = new QLineEdit;
  password_->setEchoMode(QLineEdit::Password);
  fields->addRow("User name:", user_);
  fields->addRow("Password:", password_);
  layout->addLayout(fields);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog_, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog_, &QDialog::reject);
  password_->setFocus();
}

void AskShareLogon(const TMountEntry& drive, std::function<void(bool ok)> done) {
  const std::string share = ShareDisplayName(drive);
  // Stays empty both when the user cancels and when no command fits the share, so one test below
  // covers both.
  std::optional<TShareLogonCommand> cmd;
  {
    // The inner block destroys the dialog before done is called or the thread starts.
    TShareLogonForm form(share);
    if (ShowModalOrDefault(form, mrCancel) == mrOk) {
      std::string user = form.User()->text().toStdString();
      std::string password = form.Password()->text().toStdString();
      cmd = ShareLogonCommand(drive, user, password);
      Wipe(password);
      form.Password()->clear();
      if (!cmd) BaseLog("Network share " + share + ": no logon is known for this kind of share");
    } else {
      BaseLog("Network share " + share + ": not logged on");
    }
  }
  if (!cmd) {
    done(false);
    return;
  }
  std::thread([cmd = std::move(*cmd), share, done = std::move(done)]() mutable {
    std::string out, errors;
    plat::CaptureLimits limits;
    limits.timeout_ms = kLogonTimeoutMs;
    limits.input = &cmd.input;
    limits.error_out = &errors;
    const std::optional<int> rc = plat::RunCapturingOutput(cmd.argv, out, limits);
    // limits.input points at this string, so it can be wiped only after the program's run has
    // returned.
    Wipe(cmd.input);
    // No exit code at all counts as a failure, just like a nonzero one.
    const bool ok = rc && *rc == 0;
    BaseLog("Network share " + share + ": logon through " + cmd.argv[0] + (ok ? " succeeded" : " failed"));
    done(ok);
  }).detach();
}

void InstallShareLogon() {
  SetShareLogon([](const std::string& drive, std::function<void(bool)> done) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
      done(false);
      return;
    }
    QMetaObject::invokeMethod(
        app,
        [drive, done = std::move(done)] {
          // Read when the queued call runs, so a drive unmounted since the request is answered
          // with false.
          const TMountTable mounts = TMountTable::ReadCurrent();
          const TMountEntry* entry = mounts.Find(drive);
          // The mount point must match exactly, or the user would be asked about a different
          // share.
          if (!entry || entry->mount_point != drive) {
            done(false);
            return;
          }
          AskShareLogon(*entry, done);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace j8
