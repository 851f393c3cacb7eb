/*
 * Shows a tree whose nodes carry a tick state, drawn as an icon, and lets the user change it by
 * clicking that icon. The owner fills the tree with AddNode or AddFolderNode and sets callbacks,
 * which are tested for presence before each call. Clicks reach the form through an event filter on
 * the tree's viewport and end in StateIconClick, which changes the node and then its descendants.
 * A node's state, key and folder live in the item itself, so FolderStates can read the outcome
 * back from the tree.
 */
#include "ui/dialogs/select_tree_form.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace j8 {

namespace {

// Data roles of column 0 under which each item keeps its state, key and folder.
constexpr int kStateRole = Qt::UserRole + 1;
constexpr int kKeyRole = Qt::UserRole + 2;
constexpr int kFolderRole = Qt::UserRole + 3;
constexpr int kBox = 16;

// The four state images: none, an empty box, a ticked box, and a ticked box
// greyed over its middle for "partly".
QIcon StateImage(int state) {
  // Drawn on first use, since pixmaps and the style need a running application, and then kept for
  // all trees.
  static QIcon images[4];
  static bool made = false;
  if (!made) {
    made = true;
    for (int s = 0; s < 4; ++s) {
      QPixmap pm(kBox, kBox);
      pm.fill(Qt::transparent);
      if (s > 0) {
        QPainter p(&pm);
        QStyleOptionButton opt;
        opt.rect = QRect(1, 1, kBox - 2, kBox - 2);
        opt.state = QStyle::State_Enabled | (s == 1 ? QStyle::State_Off : QStyle::State_On);
        QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p);
        if (s == 3) {
          // Multiplying darkens the middle of the box and leaves the tick visible beneath it.
          p.setCompositionMode(QPainter::CompositionMode_Multiply);
          p.fillRect(QRect(5, 5, 6, 6), QColor(192, 192, 192));
        }
      }
      images[s] = QIcon(pm);
    }
  }
  // A state outside 0 to 3 shows the empty image.
  return images[state >= 0 && state < 4 ? state : 0];
}

}  // namespace

TSelectTreeForm::TSelectTreeForm() : dialog_(std::make_unique<QDialog>()) {
  dialog_->setObjectName("TreeViewForm");
  dialog_->setWindowTitle("Folder Selection");
  dialog_->resize(435, 546);
  dialog_->setMinimumSize(385, 200);
  auto* top = new QVBoxLayout(dialog_.get());
  label_ = new QLabel("Select folders to scan:");
  top->addWidget(label_);
  tree_ = new QTreeWidget;
  tree_->setHeaderHidden(true);
  tree_->setIndentation(19);
  tree_->setIconSize(QSize(kBox, kBox));
  // Mouse presses go to the viewport, not to the tree widget, so the filter has to sit there.
  tree_->viewport()->installEventFilter(this);
  top->addWidget(tree_, 1);
  auto* row = new QHBoxLayout;
  auto* all = new QPushButton("Select All");
  auto* none = new QPushButton("Deselect All");
  add_ = new QPushButton("Add Folders");
  remove_ = new QPushButton("Remove Folders");
  auto* ok = new QPushButton("OK");
  auto* cancel = new QPushButton("Cancel");
  ok->setDefault(true);
  for (QPushButton* b : {all, none, add_, remove_}) row->addWidget(b);
  row->addStretch(1);
  row->addWidget(ok);
  row->addWidget(cancel);
  top->addLayout(row);
  // The two folder buttons stay hidden until ShowFolderButtons asks for them.
  add_->setVisible(false);
  remove_->setVisible(false);
  connect(all, &QPushButton::clicked, this, [this] { SelectAllButtonClick(); });
  connect(none, &QPushButton::clicked, this, [this] { DeselectAllButtonClick(); });
  connect(add_, &QPushButton::clicked, this, [this] { AddFoldersButtonClick(); });
  connect(remove_, &QPushButton::clicked, this, [this] { RemoveFoldersButtonClick(); });
  connect(ok, &QPushButton::clicked, this, [this] { OKButtonClick(); });
  connect(cancel, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
  connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    // The callback is looked up when the signal arrives, so it may be set after construction.
    if (Expanding) Expanding(item);
  });
  // Remembered for eventFilter, which lets the next press through without toggling a state.
  connect(tree_, &QTreeWidget::itemCollapsed, this, [this] { collapsing_ = true; });
  // A default that can be replaced, for instance to choose a file without opening a dialog.
  PickFile = [this] { return QFileDialog::getOpenFileName(dialog_.get()).toStdString(); };
}

TSelectTreeForm::~TSelectTreeForm() = default;

TWindowHandle TSelectTreeForm::Handle() { return static_cast<TWindowHandle>(dialog_->winId()); }
// Any result other than mrOk counts as cancel, including a dialog closed with Escape.
int TSelectTreeForm::ShowModal() { return dialog_->exec() == mrOk ? mrOk : mrCancel; }
QDialog& TSelectTreeForm::Dialog() { return *dialog_; }
QTreeWidget& TSelectTreeForm::Tree() { return *tree_; }
QLabel& TSelectTreeForm::Caption() { return *label_; }

void TSelectTreeForm::ShowFolderButtons(bool show) {
  add_->setVisible(show);
  remove_->setVisible(show);
}

QTreeWidgetItem* TSelectTreeForm::AddNode(QTreeWidgetItem* parent, const std::string& caption, int state,
                                          int32_t key) {
  // Without a parent the node goes to the top level of the tree.
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
  item->setText(0, QString::fromStdString(caption));
  item->setData(0, kKeyRole, key);
  SetState(item, state);
  return item;
}

int TSelectTreeForm::State(const QTreeWidgetItem* node) { return node ? node->data(0, kStateRole).toInt() : 0; }

// State and icon must change together, as State reads only the stored number while the user sees
// only the icon. Changes should therefore go through here.
void TSelectTreeForm::SetState(QTreeWidgetItem* node, int state) {
  node->setData(0, kStateRole, state);
  node->setIcon(0, StateImage(state));
}

int32_t TSelectTreeForm::Key(const QTreeWidgetItem* node) { return node ? node->data(0, kKeyRole).toInt() : 0; }

std::string TSelectTreeForm::Folder(const QTreeWidgetItem* node) {
  return node ? node->data(0, kFolderRole).toString().toStdString() : std::string();
}

// The parent is an index returned by an earlier call, not an item. An index out of range, such as
// -1, makes a top-level node.
int TSelectTreeForm::AddFolderNode(int parent, const std::string& caption, int state, const std::string& folder) {
  QTreeWidgetItem* above =
      parent >= 0 && parent < static_cast<int>(folder_nodes_.size()) ? folder_nodes_[static_cast<size_t>(parent)] : nullptr;
  QTreeWidgetItem* item = AddNode(above, caption, state);
  item->setData(0, kFolderRole, QString::fromStdString(folder));
  folder_nodes_.push_back(item);
  return static_cast<int>(folder_nodes_.size()) - 1;
}

void TSelectTreeForm::ExpandAllNodes() {
  tree_->expandAll();
  if (QTreeWidgetItem* first = tree_->topLevelItem(0)) {
    tree_->setCurrentItem(first);
    tree_->scrollToTop();
  }
}

std::vector<std::pair<std::string, bool>> TSelectTreeForm::FolderStates() const {
  std::vector<std::pair<std::string, bool>> out;
  for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
    std::string folder = Folder(*it);
    // Only a full tick (2) counts as chosen; a partly ticked node (3) is reported as false. Nodes
    // without a folder are left out.
    if (!folder.empty()) out.emplace_back(std::move(folder), State(*it) == 2);
  }
  return out;
}

void TSelectTreeForm::Propagate(QTreeWidgetItem* node, int state) {
  for (int i = 0; i < node->childCount(); ++i) {
    QTreeWidgetItem* child = node->child(i);
    // A child that may not be ticked is passed over with its whole subtree.
    if (CanTick && !CanTick(child, Data)) continue;
    SetState(child, state);
    Propagate(child, state);
  }
}

// Steps the clicked node to its next state: 1, 2, 3 and back to 1 with ThreeState, otherwise
// between 1 and 2. A node in state 0 has no box and keeps its state.
void TSelectTreeForm::StateIconClick(QTreeWidgetItem* node, bool ctrl) {
  if (!node || (CanTick && !CanTick(node, Data))) return;
  const int old = State(node);
  int state = old;
  if (ThreeState) {
    state = old == 1 ? 2 : old == 2 ? 3 : old == 3 ? 1 : old;
  } else {
    state = old == 1 ? 2 : old == 2 ? 1 : old;
  }
  SetState(node, state);
  // Reported before the children follow, and for the clicked node only, since Propagate makes no
  // such call. With Ctrl held the children keep their states.
  if (StateChanged) StateChanged(node, Data2);
  if (!ctrl) Propagate(node, state);
  // Runs last, when the subtree already has its new states, and only for a fully ticked node below
  // the top level.
  if (state == 2 && node->parent() && TickedChild) TickedChild(node);
}

void TSelectTreeForm::SetAll(int state) {
  for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
    SetState(*it, state);
    // Unlike Propagate, this reports each node it sets.
    if (StateChanged) StateChanged(*it, Data2);
  }
  if (QTreeWidgetItem* first = tree_->topLevelItem(0)) {
    tree_->setCurrentItem(first);
    tree_->scrollToTop();
  }
}

void TSelectTreeForm::SelectAllButtonClick() { SetAll(2); }
void TSelectTreeForm::DeselectAllButtonClick() { SetAll(1); }

void TSelectTreeForm::AddFoldersButtonClick() {
  const std::string file = PickFile ? PickFile() : std::string();
  // An empty name means that nothing was picked.
  if (!file.empty() && AddFolder) AddFolder(file, *this, Data);
}

void TSelectTreeForm::RemoveFoldersButtonClick() {
  QTreeWidgetItem* node = tree_->currentItem();
  // Only top-level nodes can be removed, and only when the owner has set a callback for it.
  if (!node || node->parent() || !RemoveFolder) return;
  // The owner can refuse by returning false, and the tree then stays as it is.
  if (!RemoveFolder(Key(node), Data)) return;
  // The list may point to the node or its children, which the delete below destroys along with it.
  // Clearing it makes all indexes from earlier AddFolderNode calls invalid; new ones start at 0
  // again.
  folder_nodes_.clear();
  delete node;
}

void TSelectTreeForm::OKButtonClick() {
  // Called before the dialog ends, while it is still open and the tree holds its final states.
  if (Closed) Closed(true, Data);
  dialog_->done(mrOk);
}

void TSelectTreeForm::CancelButtonClick() {
  if (Closed) Closed(false, Data);
  dialog_->done(mrCancel);
}

bool TSelectTreeForm::eventFilter(QObject* watched, QEvent* event) {
  // The event type first: while the form is torn down its tree is no
  // longer a tree, and its events still pass here.
  if (event->type() == QEvent::MouseButtonPress && watched == tree_->viewport()) {
    auto* me = static_cast<QMouseEvent*>(event);
    if (collapsing_) {
      collapsing_ = false;  // the press after a collapse toggles nothing
      // Returning false still hands the press to the tree for its normal handling.
      return false;
    }
    const QPoint pos = me->position().toPoint();
    QTreeWidgetItem* item = tree_->itemAt(pos);
    const QRect r = item ? tree_->visualItemRect(item) : QRect();
    // The icon's zone is 22 pixels wide from the item's left edge: for an item starting at 19 it
    // covers x 19 to 40. Presses further right select the item as usual.
    if (item && pos.x() >= r.left() && pos.x() < r.left() + kBox + 6) {
      StateIconClick(item, me->modifiers() & Qt::ControlModifier);
      // The press is consumed, so ticking a box does not also change the selection.
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace j8
