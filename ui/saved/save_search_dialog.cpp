/*
 * Asks for a name and a folder and hands both to the caller's save function. The folder tree is
 * filled once from the searches tree, each item carrying the address of its node, so the nodes
 * must stay in place while the dialog is open. OK runs the checks on the name first and closes the
 * dialog after the save function has returned true; a refused name or a failed save leaves the
 * input as it is.
 */
#include "ui/saved/save_search_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/saved/search_tree.h"

namespace j8 {

namespace {

// The node's address is kept as a number in the item's user data. The "Root" item has none set,
// which reads as 0, so it gives null just as a missing item does, and null stands for the top
// level.
TTreeNode* NodeOfItem(QTreeWidgetItem* item) {
  return item == nullptr ? nullptr : reinterpret_cast<TTreeNode*>(item->data(0, Qt::UserRole).value<quintptr>());
}

void AddFolders(const TTreeNode& parent, QTreeWidgetItem* into) {
  for (const auto& c : parent.Children) {
    if (!c->IsFolder()) continue;
    auto* item = new QTreeWidgetItem(into, {QString::fromStdString(c->Caption)});
    item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(c.get())));
    AddFolders(*c, item);
  }
}

}  // namespace

std::string InvalidSavedSearchNameMessage(ITreeMessages& messages) {
  return messages.Text("IDS_1140") + "\r\n\r\n\\ / : * ? \" < > |\r\n\r\n" + messages.Text("IDS_1141") + ".' .";
}

TSaveSearchAsForm::TSaveSearchAsForm(TSearchTree& searches, ITreeMessages& messages, SaveFn save, QWidget* parent)
    : QDialog(parent), searches_(searches), messages_(messages), save_(std::move(save)) {
  setWindowTitle("Save As");
  setObjectName("SaveSearchAsForm");
  edit_ = new QLineEdit(QString::fromStdString(searches_.GetNewSearchName()), this);
  edit_->setObjectName("Edit1");
  edit_->selectAll();
  dirs_ = new QTreeWidget(this);
  dirs_->setObjectName("DirectoryTree");
  dirs_->setHeaderHidden(true);
  root_ = new QTreeWidgetItem(dirs_, {"Root"});
  AddFolders(searches_.Root(), root_);
  root_->setExpanded(true);
  dirs_->setCurrentItem(root_);
  auto* buttons = new QDialogButtonBox(this);
  ok_ = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  ok_->setObjectName("OkayButton");
  ok_->setDefault(true);
  QPushButton* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The button box's own accepted signal is not connected, so pressing OK cannot close the dialog
  // before OkayButtonClick has agreed.
  connect(ok_, &QPushButton::clicked, this, [this] { OkayButtonClick(); });
  connect(edit_, &QLineEdit::textChanged, this, [this](const QString& t) { ok_->setEnabled(!t.isEmpty()); });
  // The text was set before the signal was connected, so the first state of the button has to be
  // set by hand.
  ok_->setEnabled(!edit_->text().isEmpty());
  auto* lay = new QVBoxLayout(this);
  auto* nameLabel = new QLabel("&Name:", this);
  nameLabel->setBuddy(edit_);
  auto* folderLabel = new QLabel("Create in &folder:", this);
  folderLabel->setBuddy(dirs_);
  lay->addWidget(nameLabel);
  lay->addWidget(edit_);
  lay->addWidget(folderLabel);
  lay->addWidget(dirs_);
  lay->addWidget(buttons);
  resize(320, 340);
}

QTreeWidgetItem* TSaveSearchAsForm::ItemOf(const TTreeNode* folder) const {
  // No item carries a null node, so the search below could not find Root. A saved search, or a
  // folder added after the dialog was built, gives null.
  if (folder == nullptr) return root_;
  for (QTreeWidgetItemIterator it(dirs_); *it; ++it)
    if (NodeOfItem(*it) == folder) return *it;
  return nullptr;
}

void TSaveSearchAsForm::OkayButtonClick() {
  const std::string name = edit_->text().toStdString();
  if (!IsValidSavedSearchName(name)) {
    messages_.Error(InvalidSavedSearchNameMessage(messages_), "Information");
    return;
  }
  // The lookup takes no folder: a name used anywhere in the tree is refused, whichever folder is
  // chosen.
  if (searches_.LocateSearchNode(name) != nullptr) {
    messages_.Error(messages_.Text("IDS_1142"), "Information");
    return;
  }
  if (dirs_->currentItem() == nullptr) dirs_->setCurrentItem(root_);
  if (save_(name, NodeOfItem(dirs_->currentItem()))) accept();
}

}  // namespace j8
