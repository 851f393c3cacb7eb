/*
 * Builds the four dialogs in the constructors of their classes and turns the way each was closed
 * into an mr... code. A form owns its QDialog; the widgets belong to the dialog once its layout
 * takes them, so the plain pointers kept as members live as long as the form. A button ends the
 * dialog with done(code), which makes exec() return in ShowModal(). There a code other than the
 * expected yes becomes the refusing answer, so Esc counts as No or Cancel.
 */
#include "ui/dialogs/network_forms.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "services/identity.h"
#include "services/log_upload.h"
#include "services/settings_admin_ini.h"
#include "web/downloads.h"

namespace j8 {
namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// The label has no parent yet; the layout it is added to gives it to the dialog, which frees it.
QLabel* WrappedLabel(const std::string& text) {
  auto* label = new QLabel(Q(text));
  label->setWordWrap(true);
  return label;
}

// The text is escaped, so "<" or "&" in it shows as typed. The "#" target is a placeholder: a
// click emits linkActivated, which runs `on_click` without testing it, so it must not be empty.
QLabel* LinkLabel(const std::string& text, std::function<void()> on_click) {
  auto* label = new QLabel("<a href=\"#\">" + Q(text).toHtmlEscaped() + "</a>");
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  label->setCursor(Qt::PointingHandCursor);
  QObject::connect(label, &QLabel::linkActivated, [on_click = std::move(on_click)](const QString&) { on_click(); });
  return label;
}

std::unique_ptr<QDialog> NewDialog(const std::string& caption) {
  auto dialog = std::make_unique<QDialog>();
  dialog->setWindowTitle(Q(SubstituteProductName(caption)));
  return dialog;
}

}  // namespace

TNewUpgradeForm::TNewUpgradeForm(std::function<void(const std::string&)> open_url)
    : dialog_(NewDialog("New Version of J8 Now Available!")) {
  auto* layout = new QVBoxLayout(dialog_.get());
  auto* yes = new QPushButton("Yes");
  auto* no = new QPushButton("No");
  disable_ = new QCheckBox("Disable upgrade check");
  if (IsMelvoEdition) {
    layout->addWidget(WrappedLabel("New Version of Melvo! Desktop Search Now Available!"));
    layout->addWidget(WrappedLabel("An upgrade of Melvo! Desktop Search is available on its web site."));
    layout->addWidget(WrappedLabel("Visit now?"));
  } else {
    layout->addWidget(WrappedLabel(SubstituteProductName("A free upgrade of J8 is now available.")));
    layout->addWidget(WrappedLabel("We strongly encourage you to upgrade so that you can take advantage of the bug "
                                   "fixes and new features that are included in this release."));
    auto* notes = new QHBoxLayout;
    notes->addWidget(new QLabel("For more information on this release, visit our "));
    // Captured by value, as the click comes after the constructor's argument is gone. Calling an
    // empty std::function throws, hence the test.
    notes->addWidget(LinkLabel("Release Notes", [open_url] {
      if (open_url) open_url("https://www.j8.example/support/release_notes.html");
    }));
    notes->addWidget(new QLabel("page."));
    notes->addStretch();
    layout->addLayout(notes);
    layout->addWidget(WrappedLabel("Upgrade now?"));
  }
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(disable_);
  buttons->addStretch();
  buttons->addWidget(yes);
  buttons->addWidget(no);
  layout->addLayout(buttons);
  yes->setDefault(true);
  QObject::connect(yes, &QPushButton::clicked, dialog_.get(), [this] { dialog_->done(mrYes); });
  QObject::connect(no, &QPushButton::clicked, dialog_.get(), [this] { dialog_->done(mrNo); });
}

TNewUpgradeForm::~TNewUpgradeForm() = default;
TWindowHandle TNewUpgradeForm::Handle() {
  return static_cast<TWindowHandle>(dialog_->winId());
}
int TNewUpgradeForm::ShowModal() {
  const int result = dialog_->exec();
  // Written after No and Esc too. Without AppSettings the choice is dropped.
  if (AppSettings) AppSettings->WriteBool("Upgrades", "DisableCheck", disable_->isChecked());
  return result == mrYes ? mrYes : mrNo;
}
QDialog& TNewUpgradeForm::Dialog() {
  return *dialog_;
}
QCheckBox& TNewUpgradeForm::DisableUpgradeCheck() {
  return *disable_;
}

TUpdateProg::TUpdateProg(std::function<void()> start, std::function<void()> cancel)
    : dialog_(NewDialog("Upgrade Progress")), start_(std::move(start)), cancel_(std::move(cancel)) {
  // CustomizeWindowHint with just the title hint gives a title bar without a close button, leaving
  // Cancel and Esc as the user's ways out.
  dialog_->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto* layout = new QVBoxLayout(dialog_.get());
  layout->addWidget(new QLabel("Downloading new version..."));
  bar_ = new QProgressBar;
  bar_->setRange(0, 100);
  layout->addWidget(bar_);
  auto* cancel_button = new QPushButton("Cancel");
  layout->addWidget(cancel_button, 0, Qt::AlignRight);
  auto on_cancel = [this] {
    if (cancel_) cancel_();
    dialog_->done(mrCancel);
  };
  QObject::connect(cancel_button, &QPushButton::clicked, dialog_.get(), on_cancel);
  // Esc goes through reject(), whose result is QDialog::Rejected. The comparison skips a close
  // made with mrCancel, so the button does not call cancel_ twice and End(false) does not call it
  // at all.
  QObject::connect(dialog_.get(), &QDialog::rejected, dialog_.get(), [this] {
    if (dialog_->result() != mrCancel && cancel_) cancel_();  // Esc
  });
}

TUpdateProg::~TUpdateProg() = default;
TWindowHandle TUpdateProg::Handle() {
  return static_cast<TWindowHandle>(dialog_->winId());
}
int TUpdateProg::ShowModal() {
  if (!started_) {
    started_ = true;
    // Queued, so that start_ runs inside exec()'s event loop. Called directly, a start_ that fails
    // at once would call End() before exec() began, and the dialog would then open with only the
    // user left to close it.
    QMetaObject::invokeMethod(dialog_.get(), [this] { if (start_) start_(); }, Qt::QueuedConnection);
  }
  const int result = dialog_->exec();
  return result == mrOk ? mrOk : mrCancel;
}
void TUpdateProg::SetProgress(int percent) {
  // QProgressBar ignores a value outside its range, so 120 would leave the bar where it was;
  // clamped, it shows 100.
  bar_->setValue(std::clamp(percent, 0, 100));
}
// Takes effect through the running exec(), so call it while the dialog is shown. cancel_ is not
// called.
void TUpdateProg::End(bool ok) {
  dialog_->done(ok ? mrOk : mrCancel);
}
QDialog& TUpdateProg::Dialog() {
  return *dialog_;
}

TNagLogForm::TNagLogForm(const std::string& log_copy, std::function<void(const std::string&)> open_url)
    : dialog_(NewDialog("Logging")) {
  auto* layout = new QVBoxLayout(dialog_.get());
  layout->addWidget(WrappedLabel(SubstituteProductName(
      "J8 would like to upload a file containing anonymous usage and crash data. This information helps us to fix "
      "bugs and make the product better. No names, email addresses or any personal information is sent.")));
  layout->addWidget(WrappedLabel("There is no way for us to use this information to trace it back to this machine."));
  layout->addWidget(
      WrappedLabel("You can turn \"Logging\" on or off any time through the Options dialog under the Tools Menu."));
  // The copy's path must be absolute: its leading "/" becomes the third slash after "file:".
  layout->addWidget(LinkLabel("Click here to see the file that will be sent.", [open_url, log_copy] {
    if (open_url) open_url("file://" + log_copy);
  }));
  layout->addWidget(new QLabel("Is it ok to upload this data?"));
  no_show_ = new QCheckBox("Do not show this message again.");
  layout->addWidget(no_show_);
  auto* buttons = new QHBoxLayout;
  auto* yes = new QPushButton("Yes");
  auto* no = new QPushButton("No");
  buttons->addStretch();
  buttons->addWidget(yes);
  buttons->addWidget(no);
  layout->addLayout(buttons);
  QObject::connect(yes, &QPushButton::clicked, dialog_.get(), [this] { dialog_->done(mrOk); });
  QObject::connect(no, &QPushButton::clicked, dialog_.get(), [this] { dialog_->done(mrCancel); });
}

TNagLogForm::~TNagLogForm() = default;
TWindowHandle TNagLogForm::Handle() {
  return static_cast<TWindowHandle>(dialog_->winId());
}
int TNagLogForm::ShowModal() {
  return dialog_->exec() == mrOk ? mrOk : mrCancel;
}
// Closing hides the dialog without destroying it, so the box can still be read after ShowModal().
bool TNagLogForm::NoShowAgain() const {
  return no_show_->isChecked();
}
QDialog& TNagLogForm::Dialog() {
  return *dialog_;
}
QCheckBox& TNagLogForm::NoShowAgainCheck() {
  return *no_show_;
}

void InstallLogConsentForm(std::function<void(const std::string&)> open_url) {
  // The stored callback keeps its own copy of open_url and builds a new form for each question, so
  // the check box starts clear each time.
  SetLogConsentForm([open_url](const std::string& log_copy, bool& no_show_again) {
    TNagLogForm form(log_copy, open_url);
    // mrCancel is the answer when the form is not shown, so nothing is agreed to without a user.
    const bool yes = ShowModalOrDefault(form, mrCancel, /*show_always=*/true) == mrOk;
    // Handed back whatever the answer, so a No can be remembered too.
    no_show_again = form.NoShowAgain();
    return yes;
  });
}

TAddFavoriteForm::TAddFavoriteForm(const std::string& initial_url, std::string invalid_message)
    : dialog_(NewDialog("Add To Favorites")), invalid_message_(std::move(invalid_message)) {
  auto* layout = new QVBoxLayout(dialog_.get());
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("URL:"));
  edit_ = new QLineEdit(Q(initial_url));
  edit_->setMinimumWidth(edit_->fontMetrics().averageCharWidth() * 60);  // an address fits
  edit_->selectAll();
  row->addWidget(edit_, 1);
  layout->addLayout(row);
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton("OK");
  auto* cancel = new QPushButton("Cancel");
  ok->setDefault(true);  // Enter in the edit acts as OK
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  // Ctrl is read at the moment of the click. A refused address leaves the dialog open with its
  // text for correction.
  QObject::connect(ok, &QPushButton::clicked, dialog_.get(), [this] {
    if (Accept(QGuiApplication::keyboardModifiers() & Qt::ControlModifier)) dialog_->done(mrOk);
  });
  QObject::connect(cancel, &QPushButton::clicked, dialog_.get(), [this] { dialog_->done(mrCancel); });
}

TAddFavoriteForm::~TAddFavoriteForm() = default;
TWindowHandle TAddFavoriteForm::Handle() {
  return static_cast<TWindowHandle>(dialog_->winId());
}
int TAddFavoriteForm::ShowModal() {
  return dialog_->exec() == mrOk ? mrOk : mrCancel;
}
// Ctrl completes the text before the check, so a bare "word" can pass. url_ is set after the check
// has passed, so a refused text leaves the last accepted address in place.
bool TAddFavoriteForm::Accept(bool ctrl_held) {
  const std::string url = FavoriteUrlFromText(edit_->text().toStdString(), ctrl_held);
  if (!IsValidFavoriteUrl(url)) {
    MessageDlgOrLog(invalid_message_, TMsgDlgType::mtInformation, mbOK, 0, mrOk);
    return false;
  }
  url_ = url;
  return true;
}
QDialog& TAddFavoriteForm::Dialog() {
  return *dialog_;
}
QLineEdit& TAddFavoriteForm::UrlEdit() {
  return *edit_;
}

}  // namespace j8
