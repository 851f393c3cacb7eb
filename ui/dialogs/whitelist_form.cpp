/*
 * Lets the user edit working copies of the basic and the full extension list and applies them in a
 * separate step. The button handlers change both copies, set Changed and rebuild the display from
 * the active one. ShowWhitelistDialog passes the result to ApplyWhitelistEdit, which stores the
 * lists and queues a notice for the scanner thread.
 */
#include "ui/dialogs/whitelist_form.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "scan/conduit.h"
#include "scan/document_viewer.h"
#include "scan/file_scanner.h"
#include "scan/scanner_thread.h"
#include "services/settings_admin_ini.h"

namespace j8 {

namespace {

// Keeps the list sorted and free of duplicates. AddButtonClick searches with binary_search, which
// gives wrong answers on an unsorted list.
void InsertSorted(TExtensionList& list, const std::string& entry) {
  auto it = std::lower_bound(list.begin(), list.end(), entry);
  if (it == list.end() || *it != entry) list.insert(it, entry);
}

// Removes each equal entry and keeps the order of the rest, so the list stays sorted; an absent
// entry is no error.
void Erase(TExtensionList& list, const std::string& entry) {
  list.erase(std::remove(list.begin(), list.end(), entry), list.end());
}

}  // namespace

void ApplyWhitelistEdit(const TWhitelistEdit& edit) {
  if (!edit.Changed) return;
  // The lock is tested here as well as in the form, since an edit can be applied well after its
  // dialog was closed.
  if (AppSettings && AppSettings->IsSectionReadOnly("General", true, kExtensionsAdminSection)) return;
  // The order matters: the new lists must be set before they are saved, and saved before they are
  // loaded again, or the reload would bring back the old ones.
  SetWhitelists(edit.Basic, edit.Full);
  SaveWhitelists();
  LoadWhitelists(true);
  // The notice is queued so that the file scanner is called on the scanner thread, not on this
  // one. The scanner is looked up when the event runs, and there may be none by then.
  GetScannerVarConduit(true)->QueueEvent(std::make_unique<TScannerThreadEvent>([] {
    if (TFileScanner* s = TFileScanner::Get()) s->RulesChangedEvent();
  }));
  // Comes after queueing, so that the woken thread finds the event.
  WakeScannerThread();
}

TWhiteListForm::TWhiteListForm(const TWhitelistEdit* start) : dialog_(std::make_unique<QDialog>()) {
  dialog_->setObjectName("TWhiteListForm");
  dialog_->setWindowTitle("Specify Extensions");
  auto* top = new QVBoxLayout(dialog_.get());
  top->addWidget(new QLabel("Extensions of files to be content-indexed"));
  auto* row = new QHBoxLayout;
  list_ = new QListWidget;
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setMinimumSize(160, 240);
  row->addWidget(list_, 1);
  auto* buttons = new QVBoxLayout;
  add_ = new QPushButton("&Add");
  remove_ = new QPushButton("&Remove");
  revert_ = new QPushButton("Revert to Default settings");
  auto* close = new QPushButton("&Close");
  close->setDefault(true);
  for (QPushButton* b : {add_, remove_, revert_}) buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(close);
  row->addLayout(buttons);
  top->addLayout(row);
  note_ = new QLabel("Changes you make here will not take effect until the next File Index update.");
  note_->setWordWrap(true);
  top->addWidget(note_);
  QObject::connect(add_, &QPushButton::clicked, dialog_.get(), [this] { AddButtonClick(); });
  QObject::connect(remove_, &QPushButton::clicked, dialog_.get(), [this] { RemoveButtonClick(); });
  QObject::connect(revert_, &QPushButton::clicked, dialog_.get(), [this] { RevertButtonClick(); });
  QObject::connect(close, &QPushButton::clicked, dialog_.get(), [this] { dialog_->done(mrOk); });

  AskExtension = [this](std::string& answer) {
    bool ok = false;
    const QString text = QInputDialog::getText(dialog_.get(), "Add Extension",
                                               "Extension of the files whose text is to be indexed (for example .doc):",
                                               QLineEdit::Normal, "", &ok);
    answer = text.toStdString();
    return ok;
  };

  // An edit handed in is copied along with its Changed flag, so earlier changes not yet applied
  // still count even if nothing is altered this time.
  if (start) {
    edit_ = *start;
  } else {
    edit_.Basic = BasicWhitelist();
    edit_.Full = FullWhitelist();
  }
  locked_ = AppSettings && AppSettings->IsSectionReadOnly("General", true, kExtensionsAdminSection);
  // When locked, the list and Close stay usable, so the entries can still be read.
  for (QWidget* w : std::initializer_list<QWidget*>{add_, remove_, revert_, note_}) w->setEnabled(!locked_);
  Refill();
}

TWhiteListForm::~TWhiteListForm() = default;

TWindowHandle TWhiteListForm::Handle() { return static_cast<TWindowHandle>(dialog_->winId()); }

int TWhiteListForm::ShowModal() {
  dialog_->exec();
  // A locked form reports no change even if the edit it started from carried one, which makes
  // ApplyWhitelistEdit return at once.
  if (locked_) edit_.Changed = false;
  return mrOk;
}

QDialog& TWhiteListForm::Dialog() { return *dialog_; }
QListWidget& TWhiteListForm::List() { return *list_; }

// Returns a reference into edit_, chosen anew at each call, so the display follows the current
// GetUseStellant setting.
TExtensionList& TWhiteListForm::Shown() { return GetUseStellant() ? edit_.Full : edit_.Basic; }

void TWhiteListForm::Refill() {
  list_->clear();
  for (const std::string& e : Shown()) list_->addItem(QString::fromStdString(e));
}

void TWhiteListForm::AddButtonClick() {
  if (locked_ || !AskExtension) return;
  std::string answer;
  if (!AskExtension(answer)) return;
  std::string entry, error;
  // MakeExtensionEntry turns the typed text into the form the lists hold, or supplies the message
  // to show. Text it refuses leaves the lists and Changed untouched.
  if (!MakeExtensionEntry(answer, entry, error)) {
    MessageDlgOrLog(error, TMsgDlgType::mtWarning, mbOK, 0, mrOk);
    return;
  }
  // Counts as known only if both lists have it. An entry in Full alone still goes on: InsertSorted
  // adds it to Basic and skips the duplicate in Full.
  const bool known = std::binary_search(edit_.Basic.begin(), edit_.Basic.end(), entry) &&
                     std::binary_search(edit_.Full.begin(), edit_.Full.end(), entry);
  if (known) return;
  InsertSorted(edit_.Basic, entry);
  InsertSorted(edit_.Full, entry);
  edit_.Changed = true;
  Refill();
}

void TWhiteListForm::RemoveButtonClick() {
  if (locked_) return;
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return;
  // The item pointers are valid only until Refill clears the widget, so the removal finishes
  // before the display is rebuilt.
  for (QListWidgetItem* item : selected) {
    const std::string entry = item->text().toStdString();
    Erase(edit_.Basic, entry);
    Erase(edit_.Full, entry);
  }
  edit_.Changed = true;
  Refill();
}

void TWhiteListForm::RevertButtonClick() {
  if (locked_) return;
  // Only the working copies are reset; the loaded lists stay as they are until the edit is
  // applied.
  edit_.Basic = DefaultBasicWhitelist();
  edit_.Full = DefaultFullWhitelist();
  edit_.Changed = true;
  Refill();
}

void ShowWhitelistDialog() {
  TWhiteListForm form;
  ShowModalOrDefault(form, mrOk);
  // Applied whatever the dialog returned; an edit without changes is ignored there.
  ApplyWhitelistEdit(form.Edit());
}

}  // namespace j8
