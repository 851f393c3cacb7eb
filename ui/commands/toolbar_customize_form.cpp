/*
 * Runs a modal editor for toolbar layouts with two lists: the commands a toolbar can still take
 * and the buttons it has now. Edits work on a copy of the layouts given to the constructor. An
 * edit first changes the button list on screen, then Commit stores that list under the template
 * chosen in the combo box and Fill rebuilds both lists from the stored result. Because edits are
 * committed at once, switching the template needs no separate saving step.
 */
#include "ui/commands/toolbar_customize_form.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace j8 {
namespace {

const QString kLineText = QStringLiteral("──────────");

// The action key travels in the item's UserRole data, apart from the visible text, so captions
// never have to be turned back into actions. Group lines carry the key "-".
QListWidgetItem* MakeItem(const std::string& action, const QString& text) {
  auto* item = new QListWidgetItem(text);
  item->setData(Qt::UserRole, QString::fromStdString(action));
  return item;
}

std::string ActionOf(const QListWidgetItem* item) { return item->data(Qt::UserRole).toString().toStdString(); }

}  // namespace

TToolbarCustomizeForm::TToolbarCustomizeForm(QWidget* parent, const TToolbarLayouts& layouts,
                                             const std::string& current,
                                             std::function<QString(const std::string&)> caption)
    : QDialog(parent), layouts_(layouts), caption_(std::move(caption)) {
  setObjectName("ToolbarCustomizeForm");
  setWindowTitle("Customize");
  template_box_ = new QComboBox(this);
  for (const std::string& n : TToolbarLayouts::Names()) template_box_->addItem(QString::fromStdString(n));
  const int at = template_box_->findText(QString::fromStdString(current));
  // findText gives -1 for a name that is not in the box; the first template is then chosen.
  template_box_->setCurrentIndex(at < 0 ? 0 : at);
  commands_ = new QListWidget(this);
  buttons_ = new QListWidget(this);
  for (QListWidget* l : {commands_, buttons_}) l->setMinimumSize(200, 260);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel("&Commands:", this), 0, 0);
  grid->addWidget(new QLabel("&Buttons on the toolbar:", this), 0, 2);
  qobject_cast<QLabel*>(grid->itemAtPosition(0, 0)->widget())->setBuddy(commands_);
  qobject_cast<QLabel*>(grid->itemAtPosition(0, 2)->widget())->setBuddy(buttons_);
  grid->addWidget(commands_, 1, 0);
  grid->addWidget(buttons_, 1, 2);
  auto* middle = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  // The object name set here is the key by which Button() finds the push button.
  auto button = [this](const QString& name, const QString& text, QVBoxLayout* into, auto fn) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    into->addWidget(b);
    connect(b, &QPushButton::clicked, this, fn);
  };
  button("AddButton", "&Add >", middle, [this] { AddSelected(); });
  button("RemoveButton", "< &Remove", middle, [this] { RemoveSelected(); });
  middle->addStretch();
  button("UpButton", "Move &Up", right, [this] { Move(-1); });
  button("DownButton", "Move &Down", right, [this] { Move(1); });
  button("LineButton", "&Group Line", right, [this] { AddGroupLine(); });
  right->addStretch();
  // Reset changes only the layouts, so the lists must be filled again to show it.
  button("ResetButton", "R&eset All", right, [this] {
    layouts_.Reset();
    Fill();
  });
  grid->addLayout(middle, 1, 1);
  grid->addLayout(right, 1, 3);

  auto* top = new QHBoxLayout;
  auto* toolbarLabel = new QLabel("&Toolbar:", this);
  toolbarLabel->setBuddy(template_box_);
  top->addWidget(toolbarLabel);
  top->addWidget(template_box_, 1);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* all = new QVBoxLayout(this);
  all->addLayout(top);
  all->addLayout(grid);
  all->addWidget(box);

  // Connected only after the box has its entries and its selection, so Fill does not run while the
  // lists are still missing; the call at the end does the first fill.
  connect(template_box_, &QComboBox::currentIndexChanged, this, [this] { Fill(); });
  connect(commands_, &QListWidget::itemDoubleClicked, this, [this] { AddSelected(); });
  connect(buttons_, &QListWidget::itemDoubleClicked, this, [this] { RemoveSelected(); });
  Fill();
}

// Null when no push button has that object name.
QPushButton* TToolbarCustomizeForm::Button(const QString& name) const {
  return findChild<QPushButton*>(name);
}

std::string TToolbarCustomizeForm::Current() const { return template_box_->currentText().toStdString(); }

void TToolbarCustomizeForm::Fill() {
  const std::string name = Current();
  buttons_->clear();
  commands_->clear();
  std::vector<std::string> shown;
  // Submenu entries have a caption of their own; for other actions the caller's caption function
  // is asked.
  auto text = [&](const std::string& a) {
    const std::string sub = TToolbarLayouts::SubmenuCaption(a);
    return sub.empty() ? caption_(a) : QString::fromStdString(sub);
  };
  for (const TBarLink& l : layouts_.Links(name)) {
    buttons_->addItem(l.Action.empty() ? MakeItem("-", kLineText) : MakeItem(l.Action, text(l.Action)));
    // Remembers what is on the toolbar, so that the offered commands below leave it out and an
    // action is not listed on both sides.
    shown.push_back(l.Action);
  }
  for (const std::string& a : TToolbarLayouts::Offered(name))
    if (std::find(shown.begin(), shown.end(), a) == shown.end()) commands_->addItem(MakeItem(a, text(a)));
}

// The list on screen becomes the template's links (cleaned), and the lists
// are shown again as stored.
void TToolbarCustomizeForm::Commit() {
  std::vector<TBarLink> links;
  for (int i = 0; i < buttons_->count(); ++i) {
    const std::string a = ActionOf(buttons_->item(i));
    // On screen a group line is "-", in the layout it is a link with an empty action; Fill does
    // the opposite conversion.
    links.push_back(ButtonLink(a == "-" ? std::string() : a));
  }
  // Must be read before Fill, which clears the list and its current row.
  const int row = buttons_->currentRow();
  layouts_.Store(Current(), links);
  Fill();
  // The stored list can be shorter than the old row expects: with row 4 and 4 items left, row 3 is
  // selected. An empty list gives -1, which means no selection.
  buttons_->setCurrentRow(std::min(row, buttons_->count() - 1));
}

void TToolbarCustomizeForm::AddSelected() {
  QListWidgetItem* item = commands_->currentItem();
  if (!item) return;
  // Inserts after the current button, or at the end when none is current: with row 1 current the
  // new button lands at row 2.
  const int at = buttons_->currentRow() < 0 ? buttons_->count() : buttons_->currentRow() + 1;
  buttons_->insertItem(at, commands_->takeItem(commands_->row(item)));
  buttons_->setCurrentRow(at);
  Commit();
}

void TToolbarCustomizeForm::RemoveSelected() {
  const int row = buttons_->currentRow();
  if (row < 0) return;
  // takeItem hands the item over to the caller, so it has to be deleted here.
  delete buttons_->takeItem(row);
  Commit();
}

void TToolbarCustomizeForm::AddGroupLine() {
  const int row = buttons_->currentRow();
  if (row < 0) return;
  buttons_->insertItem(row + 1, MakeItem("-", kLineText));
  buttons_->setCurrentRow(row + 1);
  Commit();
}

void TToolbarCustomizeForm::Move(int by) {
  const int row = buttons_->currentRow();
  const int to = row + by;
  // Stops at both ends: row 0 moved by -1 gives -1 and is ignored.
  if (row < 0 || to < 0 || to >= buttons_->count()) return;
  // The item is taken out before it is inserted, so the target counts in the shortened list.
  // Moving A down in A, B, C leaves B, C and inserts at 1, giving B, A, C.
  buttons_->insertItem(to, buttons_->takeItem(row));
  buttons_->setCurrentRow(to);
  Commit();
}

}  // namespace j8
