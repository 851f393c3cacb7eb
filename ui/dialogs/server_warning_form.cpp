/*
 * Builds the privacy warning in code and keeps the user's wish not to see it again.
 * ShowServerWarning consults the stored setting first and creates the form only if it may be
 * shown; the OK button then writes the setting back from the check box and ends the dialog.
 */
#include "ui/dialogs/server_warning_form.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "services/settings_admin_ini.h"

namespace j8 {

TServerWarningForm::TServerWarningForm() : dialog_(std::make_unique<QDialog>()) {
  dialog_->setObjectName("TServerWarningForm");
  dialog_->setWindowTitle("Privacy Warning!");
  // The layout belongs to the dialog, and widgets added to it become the dialog's children, so the
  // raw pointers need no delete.
  auto* lay = new QVBoxLayout(dialog_.get());
  auto* first = new QLabel(
      "WARNING! J8 is running in server mode.  This means that other users can access the confidential data in your "
      "index.");
  first->setWordWrap(true);
  QFont bold = first->font();
  bold.setBold(true);
  first->setFont(bold);
  auto* second = new QLabel(
      "To disable server mode and prevent access to your confidential data, go to the Tools menu, select Options, "
      "and then select Server in the options tree.");
  second->setWordWrap(true);
  lay->addWidget(first);
  lay->addWidget(second);
  dont_show_ = new QCheckBox("Don't show this warning again");
  dont_show_->setObjectName("DontShowAgainCheck");
  lay->addWidget(dont_show_);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* ok = new QPushButton("OK");
  ok->setObjectName("OkayButton");
  ok->setDefault(true);
  row->addWidget(ok);
  lay->addLayout(row);
  QObject::connect(ok, &QPushButton::clicked, dialog_.get(), [this] { OkayButtonClick(); });
  dialog_->setMinimumWidth(420);
}

TServerWarningForm::~TServerWarningForm() = default;

TWindowHandle TServerWarningForm::Handle() { return static_cast<TWindowHandle>(dialog_->winId()); }

int TServerWarningForm::ShowModal() {
  // The result of exec is dropped. A dialog closed without OK also yields mrOk, but
  // OkayButtonClick has not run then, so the setting keeps its value.
  dialog_->exec();
  return mrOk;  // the only answer
}

void TServerWarningForm::OkayButtonClick() {
  if (AppSettings) AppSettings->WriteBool("General", "ShowServerWarning", !dont_show_->isChecked());
  dialog_->done(mrOk);
}

void ShowServerWarning() {
  // Without a settings object, or without the key, the warning is shown.
  if (AppSettings && !AppSettings->ReadBool("General", "ShowServerWarning", true)) return;
  TServerWarningForm form;
  ShowModalOrDefault(form, mrOk, true);
}

}  // namespace j8
