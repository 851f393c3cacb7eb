/*
 * Builds two small modal dialogs with Qt layouts and turns the way each one was closed into an mr
 * code. The tray notice stores its check box when OK is pressed. The attachments dialog stores
 * nothing: its buttons end it with different codes, and ShowAttachmentsIndexingDialog opens the
 * options or the extension list according to the code.
 */
#include "ui/dialogs/small_dialogs.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "services/identity.h"
#include "services/settings_admin_ini.h"
#include "ui/dialogs/options_form.h"
#include "ui/dialogs/whitelist_form.h"

namespace j8 {

namespace {

// The label is returned without a parent; the caller must add it to a layout, which hands it to
// the dialog. Captions pass through SubstituteProductName, so the literals can name the product in
// its fixed form.
QLabel* Text(const std::string& text) {
  auto* l = new QLabel(QString::fromStdString(SubstituteProductName(text)));
  l->setWordWrap(true);
  return l;
}

}  // namespace

TAlertMinForm::TAlertMinForm() : dialog_(std::make_unique<QDialog>()) {
  dialog_->setObjectName("TAlertMinForm");
  dialog_->setWindowTitle(QString::fromStdString(AppDisplayName));
  auto* top = new QVBoxLayout(dialog_.get());
  auto* row = new QHBoxLayout;
  auto* picture = new QLabel;
  const QPixmap pm(":/j8graphics/ALERTMIN");
  // A missing picture is reported but does not stop the form: the label stays empty and the texts
  // and OK still work.
  if (pm.isNull()) {
    MessageBoxOrLog(0, "Error loading resources. Please re-install.", "Error", MB_OK | MB_ICONERROR, IDOK);
  } else {
    picture->setPixmap(pm);
  }
  row->addWidget(picture, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->addWidget(Text("J8 is still running, so your files and mail stay indexed and searchable."));
  texts->addWidget(Text("To open J8 again, click its icon in the system tray. To end it, choose Exit from the "
                        "icon's menu."));
  row->addLayout(texts, 1);
  top->addLayout(row);
  no_show_ = new QCheckBox("Do not show this message again");
  top->addWidget(no_show_);
  auto* ok = new QPushButton("OK");
  ok->setDefault(true);
  top->addWidget(ok, 0, Qt::AlignRight);
  QObject::connect(ok, &QPushButton::clicked, dialog_.get(), [this] { OKButtonClick(); });
  dialog_->setMinimumWidth(380);
}

TAlertMinForm::~TAlertMinForm() = default;
TWindowHandle TAlertMinForm::Handle() { return static_cast<TWindowHandle>(dialog_->winId()); }
// Closing the window in another way than by OK counts as mrCancel, and the setting is then not
// written, since that happens in OKButtonClick.
int TAlertMinForm::ShowModal() { return dialog_->exec() == mrOk ? mrOk : mrCancel; }
QDialog& TAlertMinForm::Dialog() { return *dialog_; }
QCheckBox& TAlertMinForm::NoShowAgainCheck() { return *no_show_; }

void TAlertMinForm::OKButtonClick() {
  // The stored flag means "show", so a ticked box writes false. Without settings the choice is
  // dropped and the dialog still closes.
  if (AppSettings) AppSettings->WriteBool("General", "ShowMinimizeAlert", !no_show_->isChecked());
  dialog_->done(mrOk);
}

TAttachmentsIndexingDialog::TAttachmentsIndexingDialog() : dialog_(std::make_unique<QDialog>()) {
  dialog_->setObjectName("TAttachmentsIndexingDialog");
  dialog_->setWindowTitle("Attachments Indexing");
  auto* top = new QVBoxLayout(dialog_.get());
  top->addWidget(Text("Attachments are indexed together with the e-mail that carries them: the e-mail indexing "
                      "options decide which mail is read."));
  top->addWidget(Text("The text of an attachment is indexed when its file type is on the list of extensions for "
                      "content indexing."));
  // One row for each button, in display order. A new code must also be let through in ShowModal,
  // which turns anything but mrOk and mrYes into mrCancel.
  const struct {
    const char* text;
    int result;
  } buttons[] = {{"Edit Email Indexing Options", mrOk},
                 {"Specify File Extensions for Content Indexing", mrYes},
                 {"Return to Attachments", mrCancel}};
  for (const auto& b : buttons) {
    auto* button = new QPushButton(b.text);
    top->addWidget(button);
    // The code is copied into r because the table and the loop variable are gone by the time a
    // button is clicked.
    QObject::connect(button, &QPushButton::clicked, dialog_.get(), [this, r = b.result] { dialog_->done(r); });
  }
  dialog_->setMinimumWidth(380);
}

TAttachmentsIndexingDialog::~TAttachmentsIndexingDialog() = default;
TWindowHandle TAttachmentsIndexingDialog::Handle() { return static_cast<TWindowHandle>(dialog_->winId()); }
int TAttachmentsIndexingDialog::ShowModal() {
  const int r = dialog_->exec();
  return r == mrOk || r == mrYes ? r : mrCancel;
}
QDialog& TAttachmentsIndexingDialog::Dialog() { return *dialog_; }

void ShowAttachmentsIndexingDialog(int window_index) {
  TAttachmentsIndexingDialog dialog;
  // The fallback answer is mrCancel, so if the dialog cannot be shown, neither follow-up opens.
  const int r = ShowModalOrDefault(dialog, mrCancel);
  if (r == mrOk) ShowOptionsDialog(3, window_index, false);
  if (r == mrYes) ShowWhitelistDialog();
}

}  // namespace j8
