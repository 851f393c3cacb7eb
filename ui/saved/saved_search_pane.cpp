/*
 * Shows the favourites and all saved searches as two trees, with a toolbar and menus beside them,
 * and puts the chosen search into the main window. Both trees point into one catalogue, whose
 * entries hold the saved state, the working state and one-time flags. A focus change passes
 * through a view's timer to ApplyFocusedNode, which captures the window for the search being left
 * before SelectSavedSearch applies the next. selection_ names the search in use. View items hold
 * raw node addresses, so changes to a tree's nodes are followed by Refresh, and by SaveTrees to
 * keep them.
 */
#include "ui/saved/saved_search_pane.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <filesystem>

#include "base/log_sink.h"
#include "base/str_utils.h"
#include "base/version.h"
#include "scan/conduit.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"
#include "ui/main/main_form.h"
#include "ui/saved/installer.h"
#include "ui/saved/save_search_dialog.h"

namespace j8 {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGeneral = "General";
constexpr int kChangeDelayMs = 300;
constexpr int kRowHeight = 18;
// Used both as the view's indentation and in paintEvent to place the insertion mark; the two would
// drift apart if one changed alone.
constexpr int kLevelIndent = 19;
constexpr int kTextOffset = 17;
// The versions of the saved searches this program installs.
constexpr const char* kFactorySearchesVer = "1381";
// Compared with the version kept in the settings: a lower one there makes LoadSearchesTree install
// the package again and store this value.
constexpr const char* kStandardSearchesVer = "1487";
constexpr const char* kSampleSearchesVer = "1487";
// Any difference from the stored value, higher or lower, has both trees organized once more; see
// OrganizeTrees.
constexpr const char* kSearchesOrganizeVer = "1381";

// The messages used when the options bring none. The interface passes the text before the title
// while QMessageBox takes the title first, hence the swapped arguments.
class TBoxMessages : public ITreeMessages {
 public:
  TBoxMessages(QWidget* parent, const TMainForm& form) : parent_(parent), form_(form) {}
  void Error(const std::string& text, const std::string& title) override {
    QMessageBox::information(parent_, QString::fromStdString(title), QString::fromStdString(text));
  }
  bool Confirm(const std::string& text, const std::string& title) override {
    return QMessageBox::question(parent_, QString::fromStdString(title), QString::fromStdString(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  }
  std::string Text(const std::string& key) override {
    // An empty language text means there is no translation, and the built-in default for the key
    // is used.
    const std::string text = form_.LanguageText(key);
    return text.empty() ? TreeDefaultText(key) : text;
  }

 private:
  QWidget* parent_;
  const TMainForm& form_;
};

// The address is stored as a number in the user role. An index without such data gives null. The
// pointer is good as long as the node exists, so items must be rebuilt when nodes go.
TTreeNode* NodeOf(const QModelIndex& index) {
  return reinterpret_cast<TTreeNode*>(index.data(Qt::UserRole).value<quintptr>());
}
TTreeNode* NodeOf(QTreeWidgetItem* item) {
  return item == nullptr ? nullptr : reinterpret_cast<TTreeNode*>(item->data(0, Qt::UserRole).value<quintptr>());
}

// These are added when the favourites tree is made anew; the standard ones below also after their
// package has been installed. Names missing from the catalogue are passed over.
const char* const kDefaultFavourites[] = {"Email", "Attachments", "Files", "Contacts", "All"};
const char* const kStandardFavourites[] = {"Inbox", "Sent Items", "Documents", "Pictures", "Music"};

// Asks for the state of the keys at this moment, because a triggered action brings no modifiers
// with it.
bool ShiftHeld() { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier); }

}  // namespace

// One tree's view. Its items mirror the tree's nodes (rebuilt after every
// change). A focus change by mouse or keyboard settles for 300 ms before the
// saved search is applied; a programmatic one applies at once. Nodes are
// drawn by the view itself: locked ones in blue, the drop target and the
// insertion mark while dragging.
class TSearchTreeView : public QTreeWidget {
 public:
  TSearchTreeView(TSavedSearchPane& pane, TSearchTree& tree, bool favourites, QWidget* parent)
      : QTreeWidget(parent), pane_(pane), tree_(tree), favourites_(favourites) {
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setIndentation(kLevelIndent);
    setUniformRowHeights(true);
    setDragEnabled(true);
    setAcceptDrops(true);
    // The view's own drop indicator is off because paintEvent draws the insertion mark and the
    // delegate the drop target.
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    // Editing does not start from a click on a node, since clicks choose a search to apply.
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setItemDelegate(new Delegate(*this));
    setMouseTracking(true);
    timer_.setSingleShot(true);
    timer_.setInterval(kChangeDelayMs);
    connect(&timer_, &QTimer::timeout, this, [this] { Apply(); });
    // itemChanged also fires for the texts and data that Rebuild fills in. Without the guard each
    // filled item would be taken for a rename, and the trees would be saved from within the
    // rebuild.
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
      if (!rebuilding_) Renamed(this, NodeOf(item), item->text(0).toStdString());
    });
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item, QTreeWidgetItem* old) { FocusChanged(NodeOf(old), NodeOf(item)); });
    // The open state is kept in the node because the items are thrown away at each rebuild, which
    // then restores it from there.
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* i) {
      if (!rebuilding_ && NodeOf(i)) NodeOf(i)->Expanded = true;
    });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* i) {
      if (!rebuilding_ && NodeOf(i)) NodeOf(i)->Expanded = false;
    });
  }

  TSearchTree& Tree() { return tree_; }
  bool IsFavourites() const { return favourites_; }
  bool Renaming() const { return renaming_; }

  void Rebuild() {
    // A change still settling may name nodes that are gone now.
    timer_.stop();
    old_ = new_ = mark_ = drop_target_ = nullptr;
    possible_update_ = false;
    // Silences the handlers for renaming, expanding and focus while the items are replaced, so
    // that redrawing does not alter the nodes or apply a search.
    rebuilding_ = true;
    clear();
    QTreeWidgetItem* current = nullptr;
    std::function<void(const TTreeNode&, QTreeWidgetItem*)> add = [&](const TTreeNode& n, QTreeWidgetItem* parent) {
      for (const auto& c : n.Children) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
        item->setText(0, QString::fromStdString(c->Caption));
        item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(c.get())));
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
        if (c->IsFolder()) f |= Qt::ItemIsDropEnabled;
        // A locked node gets no editable flag, and StartRename relies on that flag to refuse it.
        if (!c->IsLocked()) f |= Qt::ItemIsEditable;
        item->setFlags(f);
        if (c->IsLocked()) item->setForeground(0, Qt::blue);
        if (c.get() == tree_.Selected()) current = item;
        add(*c, item);
        item->setExpanded(c->Expanded);
      }
    };
    add(tree_.Root(), nullptr);
    // Makes the tree's selected node current again. FocusChanged returns at once here, so the
    // search in use is not applied a second time.
    setCurrentItem(current);
    if (current == nullptr) clearSelection();
    rebuilding_ = false;
  }

  // Walks through the items, as there is no map from node to item. A null node, or one added since
  // the last Rebuild, gives null. The iterator wants a non-const widget, hence the cast.
  QTreeWidgetItem* ItemOf(const TTreeNode* node) const {
    for (QTreeWidgetItemIterator it(const_cast<TSearchTreeView*>(this)); *it; ++it)
      if (NodeOf(*it) == node) return *it;
    return nullptr;
  }

  // Selects `node` (null: nothing) and applies it at once.
  void SetSingleSelection(TTreeNode* node) {
    // While the count is above 0, Settle calls Apply directly, so the search has been applied by
    // the time setCurrentItem returns. If the item is current already, the view sends no change
    // and nothing is applied.
    ++suspend_;
    programmatic_ = true;
    StopTimer();
    QTreeWidgetItem* item = node ? ItemOf(node) : nullptr;
    if (item != nullptr) {
      // Opening the parents makes the node visible; the expanded handler records this in the
      // nodes, so it lasts beyond the next rebuild.
      for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) p->setExpanded(true);
      scrollToItem(item);
    }
    setCurrentItem(item);
    if (item == nullptr) {
      clearSelection();
      tree_.Select(nullptr);
    }
    programmatic_ = false;
    --suspend_;
  }
  // Forgets the selection without applying anything.
  void ClearTreeSelection() {
    // rebuilding_ serves here to keep FocusChanged quiet, as the view would otherwise report a
    // change to no node and start the timer.
    rebuilding_ = true;
    setCurrentItem(nullptr);
    clearSelection();
    tree_.Select(nullptr);
    rebuilding_ = false;
    old_ = new_ = nullptr;
    StopTimer();
  }
  // Does nothing unless a change is waiting. The callback stops the timers of both trees through
  // StopTimerQuietly, which does not call back, so there is no endless round.
  void StopTimer() {
    if (!timer_.isActive()) return;
    timer_.stop();
    if (OnTimerStopped) OnTimerStopped(this);
  }
  void StopTimerQuietly() { timer_.stop(); }
  bool Pending() const { return timer_.isActive(); }
  void StartRename() {
    if (QTreeWidgetItem* item = currentItem(); item && (item->flags() & Qt::ItemIsEditable)) {
      // A search still waiting to be applied would take effect in the middle of the edit, so the
      // pending change is dropped first.
      StopTimer();
      setFocus();
      renaming_ = true;
      editItem(item);
    }
  }
  void Renamed(TSearchTreeView* from, TTreeNode* node, const std::string& caption);

  std::function<void(TSearchTreeView*)> OnTimerStopped;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    StopTimer();
    // The button flags are set before the base class runs, because that is where the current item
    // changes and FocusChanged must see that a button is down.
    if (e->button() == Qt::LeftButton) left_ = true;
    if (e->button() == Qt::RightButton) right_ = true;
    press_seen_ = true;
    QTreeWidget::mousePressEvent(e);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    QTreeWidget::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton) left_ = false;
    if (e->button() == Qt::RightButton) right_ = false;
    press_seen_ = false;
    // A selection made with the mouse was only noted at the press and starts to settle here, at
    // the release. Shift is read from the release event, and focus_box_ asks Apply to move the
    // focus to the search box afterwards.
    if (possible_update_) {
      possible_update_ = false;
      StopTimer();
      focus_box_ = true;
      carry_ = pane_.CarryOver(e->modifiers().testFlag(Qt::ShiftModifier));
      Settle();
    }
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    QTreeWidget::mouseMoveEvent(e);
    viewport()->update();
  }
  void keyPressEvent(QKeyEvent* e) override {
    // A key press cancels the move to the search box that an earlier click asked for, so walking
    // through the tree by keyboard keeps the focus here.
    focus_box_ = false;
    // While a caption is edited the keys belong to the editor; Delete or Space must not act on the
    // tree.
    if (state() == QAbstractItemView::EditingState) {
      QTreeWidget::keyPressEvent(e);
      return;
    }
    const bool plain = !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    switch (e->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter: pane_.form_.MoveFocusToMainSearchCombo(); return;
      case Qt::Key_Delete:
        if (!favourites_) pane_.folder_delete_->trigger();
        return;
      case Qt::Key_Space: pane_.CheckTrees("manual"); return;
      case Qt::Key_F2: StartRename(); return;
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_PageUp:
      // Highlighting the matching favourites button clears the selection of both trees. Moving by
      // arrow keys would then lose its place, so it is switched off for the coming change.
      case Qt::Key_PageDown: highlight_favourite_ = false; break;
      default:
        // Typing a letter makes the view jump to a matching node, which needs the selection to
        // stay just as the arrow keys do.
        if (plain && !e->text().isEmpty() && e->text()[0].isLetter()) highlight_favourite_ = false;
    }
    QTreeWidget::keyPressEvent(e);
  }
  void commitData(QWidget* editor) override {
    // Cleared before the base class passes the text on, which leads to Renamed.
    renaming_ = false;
    QTreeWidget::commitData(editor);
  }
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override {
    // An edit that is given up closes the editor without commitData, so the flag has to be cleared
    // here as well.
    renaming_ = false;
    QTreeWidget::closeEditor(editor, hint);
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    StopTimer();
    // The right press may have selected a node, which now waits for the release. That is put aside
    // while the menu runs its own event loop and taken up again afterwards, provided the tree
    // still has nodes.
    const bool possible = possible_update_;
    possible_update_ = false;
    pane_.UpdateFolderMenu(pane_.context_menu_, this);
    pane_.context_menu_->exec(e->globalPos());
    possible_update_ = possible && topLevelItemCount() > 0;
    // The menu may take the release event for itself; a flag left set would make later changes
    // wait for a release that does not come.
    right_ = false;
    press_seen_ = false;
    StopTimer();
    e->accept();
  }

  // ---- drag and drop ----
  void dragMoveEvent(QDragMoveEvent* e) override {
    // Both marks are worked out afresh at each move, so the one from the previous position
    // disappears.
    mark_ = drop_target_ = nullptr;
    if (!Accepts(e->source())) {
      e->ignore();
      viewport()->update();
      return;
    }
    const QPoint pos = e->position().toPoint();
    if (QTreeWidgetItem* over = itemAt(pos)) {
      TTreeNode* n = NodeOf(over);
      const QRect r = visualItemRect(over);
      const int zone = TSearchTree::GetDropZone(r.top(), r.height(), pos.y());
      mark_after_ = false;
      // Zones run from 1 at the top of a row to 4 at its bottom. Nothing can be dropped into a
      // saved search, so its zone 2 counts as before it and 3 as after it; for a folder 2 and 3
      // mean into it.
      if (zone == 1 || (zone == 2 && n->IsSearch())) {
        mark_ = n;
      } else if (zone == 4 || (zone == 3 && n->IsSearch())) {
        // Below the row of an open folder comes its first child, so the bottom zone there also
        // means into the folder.
        if (n->IsFolder() && n->Expanded && zone == 4) {
          drop_target_ = n;
        } else {
          // A place after a node is drawn as the line before its next sibling. With three
          // children, index 1 marks child 2; index 2 has no next one, so the line goes below the
          // node itself.
          const int at = n->IndexInParent();
          if (at + 1 < static_cast<int>(n->Parent->Children.size())) mark_ = n->Parent->Children[at + 1].get();
          else mark_ = n, mark_after_ = true;
        }
      } else {
        drop_target_ = n;
      }
    }
    // With a move action the source view would remove the dragged item by itself when the drag
    // ends.
    e->setDropAction(Qt::CopyAction);
    e->accept();
    viewport()->update();
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (Accepts(e->source())) {
      e->setDropAction(Qt::CopyAction);
      e->accept();
    } else {
      e->ignore();
    }
  }
  void dragLeaveEvent(QDragLeaveEvent* e) override {
    mark_ = drop_target_ = nullptr;
    viewport()->update();
    QTreeWidget::dragLeaveEvent(e);
  }
  void dropEvent(QDropEvent* e) override {
    mark_ = drop_target_ = nullptr;
    auto* from = dynamic_cast<TSearchTreeView*>(e->source());
    if (from == nullptr || !Accepts(from)) {
      e->ignore();
      return;
    }
    // The dragged node is the current one of the source view; the drop's own data is not read.
    TTreeNode* dragged = NodeOf(from->currentItem());
    const QPoint pos = e->position().toPoint();
    QTreeWidgetItem* over = itemAt(pos);
    const QRect r = over ? visualItemRect(over) : QRect();
    // Zone 0 with a null target means that the drop landed on no node.
    const int zone = over ? TSearchTree::GetDropZone(r.top(), r.height(), pos.y()) : 0;
    // The trees are rebuilt from the model; the view's own move is not wanted.
    e->setDropAction(Qt::CopyAction);
    e->accept();
    if (dragged == nullptr) return;
    TTreeNode* target = NodeOf(over);
    // Dropped rebuilds the views and so deletes their items, while the drag is still being handled
    // by the source view. It is therefore put off to the event loop, and is not run if this view
    // is gone by then.
    QTimer::singleShot(0, this, [this, from, dragged, target, zone] { Dropped(from, dragged, target, zone); });
  }

  // The indent beside a node: the window colour and the folder's open mark,
  // never the selection (the node's own cell shows that).
  void drawBranches(QPainter* p, const QRect& rect, const QModelIndex& index) const override {
    p->fillRect(rect, palette().color(QPalette::Base));
    QStyleOption opt;
    opt.initFrom(this);
    // rect covers the indent of all levels, and the mark belongs in the last column. For an indent
    // from 0 to 37 and a step of 19 the left edge is 37 - 19 + 1 = 19.
    opt.rect = QRect(rect.right() - indentation() + 1, rect.top(), indentation(), rect.height());
    opt.state = QStyle::State_Item;
    if (model()->hasChildren(index)) {
      opt.state |= QStyle::State_Children;
      if (isExpanded(index)) opt.state |= QStyle::State_Open;
    }
    style()->drawPrimitive(QStyle::PE_IndicatorBranch, &opt, p, this);
  }

  void paintEvent(QPaintEvent* e) override {
    QTreeWidget::paintEvent(e);
    if (mark_ == nullptr) return;
    QTreeWidgetItem* item = ItemOf(mark_);
    if (item == nullptr) return;
    const QRect r = visualItemRect(item);
    QPainter p(viewport());
    // The line starts where the caption does: level 1 gives (1 + 1) * 19 + 17 = 55. It is drawn
    // after the base class so that the rows do not cover it.
    const int x = (mark_->Level() + 1) * kLevelIndent + kTextOffset;
    p.fillRect(QRect(x, mark_after_ ? r.bottom() - 1 : r.top(), 35, 2), palette().color(QPalette::Text));
  }

 private:
  // Draws the row itself because the shown caption is the translated one from ShownCaption, while
  // the item's text stays the real name that the editor works on.
  class Delegate : public QStyledItemDelegate {
   public:
    explicit Delegate(TSearchTreeView& view) : QStyledItemDelegate(&view), view_(view) {}
    // The height is fixed whatever the font wants, because TreeLayoutChanged reckons the height of
    // the favourites tree from the same constant.
    QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override {
      return {QStyledItemDelegate::sizeHint(o, i).width(), kRowHeight};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
      const TTreeNode* n = NodeOf(i);
      if (n == nullptr) return;
      const QPalette& pal = view_.palette();
      const bool selected = o.state.testFlag(QStyle::State_Selected);
      QColor back = pal.color(QPalette::Base), text = pal.color(QPalette::Text);
      if (selected || n == view_.drop_target_) {
        // The drop target is shown in the focused colours even when the view lacks the focus, so
        // it stands out while dragging from the other tree.
        const bool focused = view_.hasFocus() || n == view_.drop_target_;
        back = focused ? pal.color(QPalette::Highlight) : pal.color(QPalette::Button);
        text = focused ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::ButtonText);
      } else if (n->IsLocked()) {
        text = QColor(Qt::blue);
      }
      p->fillRect(o.rect, back);
      const QIcon icon = view_.style()->standardIcon(n->IsFolder() ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
      icon.paint(p, QRect(o.rect.left(), o.rect.top() + (o.rect.height() - 16) / 2, 16, 16));
      p->setPen(text);
      const QRect tr(o.rect.left() + kTextOffset + 2, o.rect.top(), o.rect.width() - kTextOffset - 2, o.rect.height());
      p->drawText(tr, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                  QString::fromStdString(view_.pane_.ShownCaption(n->Caption)));
    }

   private:
    TSearchTreeView& view_;
  };

  bool Accepts(QObject* source) const {
    auto* from = dynamic_cast<const TSearchTreeView*>(source);
    // A drag from another program has no source widget here, so the cast gives null and the drag
    // is refused.
    if (from == nullptr) return false;
    if (from == this) return true;
    // Only the favourites tree takes nodes of the other tree: saved searches
    // that are no favourites yet.
    if (!favourites_) return false;
    const TTreeNode* n = NodeOf(from->currentItem());
    return n != nullptr && n->IsSearch() && n->Data != nullptr && !n->Data->Favourite;
  }

  void FocusChanged(TTreeNode* old, TTreeNode* now) {
    if (rebuilding_) return;
    tree_.Select(now);
    // The first old node is kept while changes follow one another, since its search is the one
    // still in the window. Going from A over B to C before the timer ends leaves old_ at A and
    // new_ at C.
    if (old_ == nullptr) old_ = old;
    new_ = now;
    if (left_ || right_ || press_seen_) {
      possible_update_ = true;
      highlight_favourite_ = false;
      return;
    }
    StopTimer();
    focus_box_ = false;
    // Terms can be carried only from a node that was left; for a change by keyboard Shift counts
    // as not held.
    carry_ = old != nullptr && pane_.CarryOver(false);
    Settle();
  }
  // Starting a running timer begins its wait again, so going quickly through several nodes applies
  // the last one and not those in between.
  void Settle() {
    if (suspend_ > 0) Apply();
    else timer_.start();
  }
  void Apply() {
    timer_.stop();
    // The fields are copied and reset before the call because ApplyFocusedNode can change
    // selections and focus, which comes back into this view. highlight_favourite_ returns to true,
    // so a key switches it off for one change.
    TTreeNode* old = old_;
    TTreeNode* now = new_;
    old_ = new_ = nullptr;
    possible_update_ = false;
    const bool carry = carry_, focus = focus_box_ && !renaming_, highlight = highlight_favourite_;
    carry_ = false;
    focus_box_ = false;
    highlight_favourite_ = true;
    pane_.ApplyFocusedNode(this, old, now, carry, focus, highlight);
  }
  void Dropped(TSearchTreeView* from, TTreeNode* dragged, TTreeNode* target, int zone);

  TSavedSearchPane& pane_;
  TSearchTree& tree_;
  bool favourites_;
  QTimer timer_;
  // Above 0 while a selection is set by the program; Settle then applies without waiting.
  int suspend_ = 0;
  bool rebuilding_ = false, programmatic_ = false, renaming_ = false;
  // The mouse state between press and release. possible_update_ says that the selection changed in
  // that time and still has to settle.
  bool left_ = false, right_ = false, press_seen_ = false, possible_update_ = false;
  bool carry_ = false, focus_box_ = false, highlight_favourite_ = true;
  // The change that is waiting to be applied. These are raw addresses, which is why Rebuild clears
  // them.
  TTreeNode* old_ = nullptr;
  TTreeNode* new_ = nullptr;
  TTreeNode* mark_ = nullptr;
  bool mark_after_ = false;
  TTreeNode* drop_target_ = nullptr;
};

void TSearchTreeView::Renamed(TSearchTreeView* from, TTreeNode* node, const std::string& caption) {
  TSavedSearchPane& pane = pane_;
  if (node == nullptr) return;
  TSearchTree& tree = from->Tree();
  // The name is taken before RenameNode changes it, to recognize the search in use and to put a
  // folder's caption back.
  const std::string old = node->IsSearch() && node->Data ? node->Data->Name : node->Caption;
  if (tree.RenameNode(node, caption) && node->Data) {
    // InUse finds its entry by name, so the stored name has to follow the rename. A selection that
    // is an opened file keeps its name, which may equal this one by chance.
    if (LowerAscii(pane.selection_.Name) == LowerAscii(old) &&
        pane.selection_.Location != TCurSearchSelectionInfo::kFile)
      pane.selection_.Name = node->Data->Name;
    // The same entry can have a node in each tree, and all nodes that share it take the new name.
    for (TSearchTree* t : {pane.searches_.get(), pane.favourites_.get()})
      for (TTreeNode* other : t->AllNodes())
        if (other->Data == node->Data) other->Caption = node->Data->Name;
  } else if (node->IsSearch() && node->Data) {
    // The rename was refused, so the caption typed by the user gives way to the name the entry
    // still has.
    node->Caption = node->Data->Name;
  } else if (caption.empty()) {
    node->Caption = old;
  }
  pane.SaveTrees();
  // This runs inside the view's own itemChanged signal, and Refresh deletes the items. The work
  // waits for the event loop and falls away if the pane is destroyed first.
  QTimer::singleShot(0, &pane, [&pane] {
    pane.Refresh();
    pane.UpdateWindowCaption();
    pane.CheckTrees("rename");
  });
}

void TSearchTreeView::Dropped(TSearchTreeView* from, TTreeNode* dragged, TTreeNode* target, int zone) {
  if (from == this) {
    // Within one tree a drop on a node goes by the zone; a drop on empty space moves the node to
    // the end of the top level.
    if (target != nullptr) tree_.MoveNodeByZone(dragged, target, zone);
    else tree_.MoveNode(dragged, nullptr, static_cast<int>(tree_.Root().Children.size()));
  } else if (favourites_ && dragged->IsSearch() && dragged->Data) {
    // Adding appends the favourite and rebuilds the views. The dragged node belongs to the other
    // tree's model, not to the view, and so can still be used below. Without a target the new
    // favourite stays at the end.
    pane_.AddToFavourites(dragged->Data->Name);
    if (TTreeNode* added = tree_.LocateSearchNode(dragged->Data->Name); added && target && zone > 0)
      tree_.MoveNodeByZone(added, target, zone == 2 || zone == 3 ? 1 : zone);
  }
  pane_.SaveTrees();
  pane_.Refresh();
  pane_.CheckTrees("move");
}

// ---- the pane ----

TSavedSearchPane::TSavedSearchPane(TMainForm& form, TSavedSearchOptions options, QWidget* parent)
    : QWidget(parent), form_(form), options_(std::move(options)) {
  if (options_.Messages == nullptr) {
    own_messages_ = std::make_unique<TBoxMessages>(this, form_);
    options_.Messages = own_messages_.get();
  }
  if (options_.Settings == nullptr) options_.Settings = AppSettings.get();
  // Both trees work on one catalogue, so the flags and the working state of a search are the same
  // whichever tree shows it.
  searches_ = std::make_unique<TSearchTree>(catalogue_, *options_.Messages, &form_.TabModel());
  favourites_ = std::make_unique<TSearchTree>(catalogue_, *options_.Messages, &form_.TabModel());
  searches_view_ = new TSearchTreeView(*this, *searches_, false, this);
  searches_view_->setObjectName("SearchesTree");
  favourites_view_ = new TSearchTreeView(*this, *favourites_, true, this);
  favourites_view_->setObjectName("FavoriteSearchesTree");
  for (TSearchTreeView* v : {searches_view_, favourites_view_})
    v->OnTimerStopped = [this](TSearchTreeView*) {
      // A pending change of the other tree is dropped too.
      searches_view_->StopTimerQuietly();
      favourites_view_->StopTimerQuietly();
    };
  split_ = new QSplitter(Qt::Vertical, this);
  auto* split = split_;
  auto* favBox = new QWidget(split);
  auto* favLay = new QVBoxLayout(favBox);
  favLay->setContentsMargins(0, 0, 0, 0);
  favLay->addWidget(new QLabel("Favorite Searches", favBox));
  favLay->addWidget(favourites_view_);
  auto* allBox = new QWidget(split);
  auto* allLay = new QVBoxLayout(allBox);
  allLay->setContentsMargins(0, 0, 0, 0);
  allLay->addWidget(new QLabel("All Searches", allBox));
  allLay->addWidget(searches_view_);
  split->addWidget(favBox);
  split->addWidget(allBox);
  split->setStretchFactor(1, 3);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(split);
  bar_ = new QToolBar("Favorites Toolbar", this);
  bar_->setObjectName("FavoritesBar");
  bar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  menu_ = new QMenu("&Searches", this);
  menu_->setObjectName("SearchesMenu");
  connect(menu_, &QMenu::aboutToShow, this, [this] { BuildSearchesMenu(); });
  folder_menu_ = new QMenu("&Folder", this);
  folder_menu_->setObjectName("FileFolderSubMenu");
  context_menu_ = new QMenu(this);
  context_menu_->setObjectName("SearchesTreePopupMenu");
  BuildFolderActions(context_menu_, true);
  BuildFolderActions(folder_menu_, false);
  connect(folder_menu_, &QMenu::aboutToShow, this, [this] { UpdateFolderMenu(folder_menu_, nullptr); });
  // Lets the pane see the window's close event before the window handles it, while the tabs and
  // the search box are still whole.
  form_.installEventFilter(this);
  // Start comes last because it fills the views and the toolbar made above.
  Start();
}

TSavedSearchPane::~TSavedSearchPane() {
  // The window (and the tabs the states refer to) may be half gone here:
  // the working copies were written when their searches were left or the
  // window closed, so only the trees are saved.
  SaveTrees();
}

void TSavedSearchPane::SaveForClose() {
  // What the user changed in the search in use is kept for the next run.
  CacheSearchState(InUse());
  SaveAllWorkingCopies();
  SaveTrees();
  if (options_.Settings != nullptr) selection_.Save(*options_.Settings);
}

bool TSavedSearchPane::eventFilter(QObject* watched, QEvent* event) {
  // The base class does not consume the event, so the window goes on closing as usual.
  if (watched == &form_ && event->type() == QEvent::Close) SaveForClose();
  return QWidget::eventFilter(watched, event);
}

TSavedSearchPane* TSavedSearchPane::Install(TMainForm& form, TSavedSearchOptions options) {
  auto* dock = new QDockWidget("Saved Searches", &form);
  dock->setObjectName("SearchesPane");
  dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetClosable);
  // The dock owns the pane and the window owns the dock, so nothing here needs deleting by hand.
  auto* pane = new TSavedSearchPane(form, std::move(options), dock);
  dock->setWidget(pane);
  form.addDockWidget(Qt::LeftDockWidgetArea, dock);
  // The favourites bar has a row of its own.
  form.addToolBarBreak(Qt::TopToolBarArea);
  form.addToolBar(Qt::TopToolBarArea, pane->FavouritesBar());
  // The File menu's saved-search commands, and the Searches menu before Tools.
  QMenuBar* bar = form.menuBar();
  QMenu* file = nullptr;
  QAction* tools = nullptr;
  // The menus are found by their exact texts, ampersands included. Without a File menu its
  // commands are left out; without a Tools entry the Searches menu goes to the end, because
  // inserting before null appends.
  for (QAction* a : bar->actions()) {
    if (a->text() == "&File") file = a->menu();
    if (a->text() == "&Tools") tools = a;
  }
  if (file != nullptr) {
    QAction* save = nullptr;
    QAction* saveAs = nullptr;
    QAction* exit = nullptr;
    for (QAction* a : file->actions()) {
      if (a->text() == "&Save Search") save = a;
      if (a->text() == "Save Search &As...") saveAs = a;
      if (a->text() == "E&xit") exit = a;
      if (a->menu() != nullptr && a->text() == "&Open")
        for (QAction* o : a->menu()->actions())
          if (o->text() == "&Search") {
            o->setEnabled(true);
            QObject::connect(o, &QAction::triggered, pane, [pane] {
              const QString path = QFileDialog::getOpenFileName(pane, "Open Search", QString(),
                                                                "Saved searches (*.J8 *.j8)");
              if (!path.isEmpty()) pane->OpenSearchFile(path.toStdString());
            });
          }
    }
    if (saveAs == nullptr) saveAs = file->addAction("Save Search &As...");
    saveAs->setObjectName("SaveSearchAs");
    saveAs->setEnabled(true);
    QObject::connect(saveAs, &QAction::triggered, pane, [pane] { pane->SaveSearchAsButtonClick(); });
    if (save != nullptr) {
      save->setObjectName("SaveSearch1");
      QObject::connect(save, &QAction::triggered, pane, [pane] { pane->SaveSearch1Click(); });
      // The action is known to the pane only from here on, so UpdateWindowCaption runs once more
      // to give it its first enabled state.
      pane->save_action_ = save;
      pane->UpdateWindowCaption();
    }
    file->insertMenu(exit, pane->FolderMenu());
    file->insertSeparator(exit);
  }
  bar->insertMenu(tools, pane->SearchesMenu());
  return pane;
}

QTreeWidget* TSavedSearchPane::SearchesView() const { return searches_view_; }
QTreeWidget* TSavedSearchPane::FavouritesView() const { return favourites_view_; }

void TSavedSearchPane::Report(const std::string& message) {
  if (options_.Report) options_.Report(message);
  else BaseLog("Saved searches: " + message);
}

// Without settings the default comes back each time, so the stored versions read as "0" and the
// packages are installed at every start.
std::string TSavedSearchPane::Setting(const char* key, const std::string& def) {
  return options_.Settings ? options_.Settings->ReadString(kGeneral, key, def) : def;
}

void TSavedSearchPane::SetSetting(const char* key, const std::string& value) {
  if (options_.Settings) options_.Settings->WriteString(kGeneral, key, value);
}

bool TSavedSearchPane::CarryOver(bool shiftHeld) const {
  // A callback in the options takes the place of the program-wide scanner setting, separately for
  // the switch and for the click type.
  const bool on = options_.CarryOverSearchTerms ? options_.CarryOverSearchTerms()
                                                : GetScannerVarConduit(false)->GetCarryOverSearchTerms();
  const int type = options_.CarryOverClickType ? options_.CarryOverClickType()
                                               : GetScannerVarConduit(false)->GetCarryOverClickType();
  return ShouldCarryOverTerms(on, type, shiftHeld);
}

std::string TSavedSearchPane::ShownCaption(const std::string& caption) const {
  // A shortcut hint at the end is no part of the translation key. "Inbox (Ctrl+Shift+1)" looks up
  // "FavoritesInbox" and puts the hint back behind the text found; with no text the caption stays
  // as it is.
  const size_t hot = caption.find(" (Ctrl+Shift+");
  const std::string base = hot == std::string::npos ? caption : caption.substr(0, hot);
  const std::string key = "Favorites" + base;
  const std::string text = form_.LanguageText(key);
  if (text.empty()) return caption;
  return hot == std::string::npos ? text : text + caption.substr(hot);
}

// ---- start-up ----

void TSavedSearchPane::Start() {
  // With the error code given, a folder that cannot be made does not throw and start-up goes on.
  std::error_code ec;
  fs::create_directories(options_.SavedSearchesPath, ec);
  fs::create_directories(options_.DataPath, ec);
  // The order counts: the searches tree loads the catalogue that the favourites refer to, and
  // tells whether the standard package was installed. Stray files are added next, and the trees
  // are saved and shown once they are complete.
  bool standardInstalled = false, searchesRebuilt = false, favouritesRebuilt = false;
  LoadSearchesTree(standardInstalled, searchesRebuilt);
  LoadFavoritesTree(standardInstalled, favouritesRebuilt);
  AddMissingSearchFiles();
  OrganizeTrees(searchesRebuilt, favouritesRebuilt);
  SaveTrees();
  Refresh();
  if (options_.Settings != nullptr) {
    TCurSearchSelectionInfo stored;
    stored.Load(*options_.Settings);
    // The saved search in use when the window closed is in use again.
    if (stored.Location == TCurSearchSelectionInfo::kFile && !stored.Path.empty()) {
      const std::string path = stored.Path;
      // Put off to the event loop because this runs in the constructor: Install has yet to place
      // the pane and connect the menus. The path is copied since stored ends with this block.
      QTimer::singleShot(0, this, [this, path] { OpenSearchFile(path); });
    } else if (stored.Location != TCurSearchSelectionInfo::kNone) {
      const std::string name = stored.Name;
      QTimer::singleShot(0, this, [this, name] { SelectSearchByName(name); });
    }
  }
}

void TSavedSearchPane::LoadSearchesTree(bool& standardInstalled, bool& rebuilt) {
  const std::string saved = options_.SavedSearchesPath;
  const TSavedSearchReport report = [this](const std::string& m) { Report(m); };
  const std::string searchesFile = (fs::path(options_.DataPath) / "searchestree.ini").string();
  const std::string favFile = (fs::path(options_.DataPath) / "favtree.ini").string();
  std::error_code ec;
  if (FlattenSavedSearchFolder(saved, report)) {
    // Both tree files are dropped after a flattening, which makes both trees be built again
    // further on.
    fs::remove(searchesFile, ec);
    fs::remove(favFile, ec);
  }
  std::string factory = options_.FactoryPath;
  if (factory.empty() || ListSavedSearchFiles(factory).empty()) {
    // The program's own copies, when its folder holds none.
    factory = (fs::path(options_.DataPath) / "factory searches").string();
    try {
      WriteCarriedFactorySearches(factory);
    } catch (const Exception& e) {
      Report(std::string("The factory searches could not be written: ") + e.what());
    }
  }
  // Tells InstallFactorySearches whether the stored version is behind. The new version is stored
  // after the call, so an exception out of it leaves the old one standing.
  const bool older = CompareVersions(Setting("FactorySearchesVer", "0"), kFactorySearchesVer) < 0;
  InstallFactorySearches(factory, saved, older, &form_.TabModel(), report);
  if (older) SetSetting("FactorySearchesVer", kFactorySearchesVer);
  // Loaded after the factory searches are in place, so that they are in the catalogue when the
  // trees are filled.
  catalogue_.Load(saved, &form_.TabModel(), report);

  rebuilt = !fs::exists(searchesFile, ec);
  if (!rebuilt && !searches_->LoadTree(searchesFile)) {
    Report("The searches tree file \"" + searchesFile + "\" does not read; the tree is made again from the files.");
    fs::remove(searchesFile, ec);
    rebuilt = true;
  }
  if (rebuilt) {
    // Standard and sample searches are left out here. A rebuild also runs both packages below, and
    // InstallSearchPackage puts them into their proper folders.
    searches_->Clear();
    for (const auto& e : catalogue_.Entries())
      if (!e->Deleted && (e->Category == kStateUser || e->Category == kStateFactory))
        searches_->AddSearchNode(nullptr, e.get());
  } else {
    // The nodes read from the tree file still need their links to the catalogue entries.
    searches_->AttachAllNodeData();
  }
  standardInstalled = false;
  if (CompareVersions(Setting("StandardSearchesVer", "0"), kStandardSearchesVer) < 0 || rebuilt) {
    InstallSearchPackage(IsMelvoEdition ? "tansyStandardSearchesInstaller" : "standardSearchesInstaller", {},
                         kStateStandard);
    SetSetting("StandardSearchesVer", kStandardSearchesVer);
    // Tells LoadFavoritesTree to offer the standard searches as favourites.
    standardInstalled = true;
  }
  if (CompareVersions(Setting("SampleSearchesVer", "0"), kSampleSearchesVer) < 0 || rebuilt) {
    InstallSearchPackage("sampleSearchesInstaller", {"Sample Searches", "Multi-Line"}, kStateSample);
    SetSetting("SampleSearchesVer", kSampleSearchesVer);
  }
}

// Works in three steps: searches of another kind that hold a needed name are renamed, the files
// are written, and each file is then stamped with its kind and matched with the catalogue and the
// tree. If the writing fails, the tree is left as it is.
void TSavedSearchPane::InstallSearchPackage(const std::string& installerName,
                                            const std::vector<std::string>& folderPath, uint8_t type) {
  std::unique_ptr<TInstaller> inst = MakeCarriedInstaller(installerName);
  const std::string saved = options_.SavedSearchesPath;
  // A saved search of another kind that has a package file's name makes room.
  for (int i = 0; i < inst->Files.GetCount(); ++i) {
    const std::string name = fs::path(inst->Files.GetItem(i)->Name).stem().string();
    TTreeNode* n = searches_->LocateSearchNode(name);
    // An entry of the same kind is an earlier copy from the package and may be replaced.
    if (n == nullptr || n->Data == nullptr || n->Data->Category == type) continue;
    bool renamed = false;
    for (int k = 2; k <= 999 && !renamed; ++k) {
      const std::string free = n->Caption + std::to_string(k);
      // Numbers are tried from 2, so "Inbox" becomes "Inbox2" if that is free in the tree, in the
      // catalogue and on disk. The disk is asked too because a file that did not read is in
      // neither of the others.
      if (searches_->LocateSearchNode(free) != nullptr || catalogue_.LookUp(free) != nullptr ||
          !FindFileNoCase(saved, free + kSavedSearchExt).empty())
        continue;
      renamed = searches_->RenameNode(n, free);
      if (renamed) Report("The saved search \"" + name + "\" is now \"" + free + "\", to make room for the program's own.");
    }
    if (!renamed) throw Exception("error installing seaches package named \"" + installerName + "\"");
  }
  inst->InstallDir = TStdDir::dirUser;
  inst->TargetDir = saved + "/";
  try {
    inst->Install();
  } catch (const Exception& e) {
    Report(std::string("The saved searches the program carries could not be installed: ") + e.what());
    return;
  }
  TTreeNode* folder = searches_->EnsureFolderPath(folderPath);
  for (int i = 0; i < inst->Files.GetCount(); ++i) {
    const std::string fileName = inst->Files.GetItem(i)->Name;
    const std::string name = fs::path(fileName).stem().string();
    const std::string file = (fs::path(saved) / fileName).string();
    const std::string copy = (fs::path(saved) / (name + kWorkingCopyExt)).string();
    std::error_code ec;
    std::unique_ptr<TSearchState> state;
    try {
      state = LoadSavedSearchFile(file, &form_.TabModel());
      // The kind is written into the file as well as into the entry further down.
      state->Type = type;
      state->SaveToFile();
    } catch (const Exception& e) {
      // The program's own file: nothing of the user's is lost.
      Report(std::string("A saved search the program carries does not read: ") + e.what());
      fs::remove(file, ec);
      fs::remove(copy, ec);
      continue;
    }
    // A working copy left from before takes the search texts of the newly installed file. If that
    // fails or the copy does not read, it is deleted, and SelectSavedSearch begins from the saved
    // search.
    if (fs::exists(copy, ec)) {
      try {
        TSearchState w(&form_.TabModel());
        w.Folder = saved;
        w.SetFileNameFromStem(name);
        w.LoadFromPath(copy);
        if (w.CopySearchTextsFrom(*state)) w.SaveToPath(copy);
        else fs::remove(copy, ec);
      } catch (const Exception&) {
        fs::remove(copy, ec);
      }
    }
    if (searches_->LocateSearchNode(name) == nullptr) {
      TSearchNodeData* entry = catalogue_.LookUp(name);
      if (entry == nullptr) {
        // The catalogue was loaded before the package was written, so a file that is new to the
        // folder has no entry yet.
        auto loaded = LoadSearchNodeData(file, &form_.TabModel(), [this](const std::string& m) { Report(m); });
        if (loaded) entry = catalogue_.Add(std::move(loaded));
      }
      if (entry != nullptr) {
        entry->Category = type;
        searches_->AddSearchNode(folder, entry);
      }
    } else if (TSearchNodeData* entry = catalogue_.LookUp(name)) {
      entry->Category = type;
      // The cached state is the one from before the install; without it EnsureSaved reads the new
      // file. The node itself stays where the user put it.
      entry->Saved.reset();
    }
  }
}

void TSavedSearchPane::LoadFavoritesTree(bool standardInstalled, bool& rebuilt) {
  const std::string favFile = (fs::path(options_.DataPath) / "favtree.ini").string();
  std::error_code ec;
  // Like the searches tree, this one is made anew when its file is missing or does not read. It
  // needs the catalogue and must be loaded after LoadSearchesTree.
  rebuilt = !fs::exists(favFile, ec);
  if (!rebuilt && !favourites_->LoadTree(favFile)) {
    Report("The favourites tree file \"" + favFile + "\" does not read; the default favourites are set again.");
    fs::remove(favFile, ec);
    rebuilt = true;
  }
  auto addByName = [this](const char* name) {
    // A name that is missing from the catalogue or is a favourite already is passed over, so the
    // two lists can be added one after the other without duplicates.
    if (TSearchNodeData* e = catalogue_.LookUp(name); e && !favourites_->LocateSearchNode(name))
      favourites_->AddSearchNode(nullptr, e);
  };
  if (rebuilt) {
    favourites_->Clear();
    for (const char* name : kDefaultFavourites) addByName(name);
  } else {
    favourites_->AttachAllNodeData();
    // The favourites tree holds saved searches only, at its top level.
    for (TTreeNode* n : favourites_->AllNodes())
      if (n->IsFolder() || n->Parent != &favourites_->Root()) favourites_->RemoveNode(n);
  }
  // A newly installed standard package adds its favourites to an existing tree too, at the end.
  if (standardInstalled || rebuilt)
    for (const char* name : kStandardFavourites) addByName(name);
  // The flag in the entry mirrors membership in this tree. Dragging and the menus read it, so
  // AddToFavourites and RemoveFavoriteByName have to keep it in step.
  for (const auto& n : favourites_->Root().Children)
    if (n->Data) n->Data->Favourite = true;
}

void TSavedSearchPane::AddMissingSearchFiles() {
  const std::vector<std::string> files = ListSavedSearchFiles(options_.SavedSearchesPath);
  for (const std::string& f : files) {
    const std::string name = fs::path(f).filename().string();
    // Cuts off the three characters of ".J8": "Inbox.J8" has 8 and leaves "Inbox". The listed
    // names must all end in an extension of that length.
    const std::string stem = name.substr(0, name.size() - 3);
    if (searches_->LocateSearchNode(stem) != nullptr) continue;
    // A file without an entry did not read (it was reported when the
    // catalogue was loaded) and is left as it is.
    if (TSearchNodeData* entry = catalogue_.LookUp(stem)) searches_->AddSearchNode(nullptr, entry);
  }
}

void TSavedSearchPane::OrganizeTrees(bool searchesRebuilt, bool favouritesRebuilt) {
  const bool changed = CompareVersions(Setting("SearchesOrganizeVer", "0"), kSearchesOrganizeVer) != 0;
  // A rebuilt tree starts in plain catalogue order and is organized even when the version matches;
  // the other tree is then left alone.
  if (changed || searchesRebuilt) searches_->OrganizeTopLevel(IsMelvoEdition);
  if (changed || favouritesRebuilt) favourites_->OrganizeTopLevel(IsMelvoEdition);
  if (changed) SetSetting("SearchesOrganizeVer", kSearchesOrganizeVer);
}

void TSavedSearchPane::SaveTrees() {
  searches_->SaveTree((fs::path(options_.DataPath) / "searchestree.ini").string());
  favourites_->SaveTree((fs::path(options_.DataPath) / "favtree.ini").string());
  UpdateFavList();
}

void TSavedSearchPane::UpdateFavList() {
  TAdminIni ini((fs::path(options_.DataPath) / "favlist.ini").string());
  const auto& favs = favourites_->Root().Children;
  // The list is compared first and written only on a difference, so an unchanged one leaves the
  // file untouched.
  bool matches = ini.ReadInteger("Favorites", "NumFavs", 0) == static_cast<int>(favs.size());
  for (size_t i = 0; matches && i < favs.size(); ++i)
    matches = LowerAscii(ini.ReadString("Favorites", "Favorite" + std::to_string(i), "")) ==
              LowerAscii(favs[i]->Caption);
  if (matches) return;
  // The count says which entries hold: going from 5 favourites to 3 writes Favorite0 to Favorite2
  // and removes none of the higher ones.
  ini.WriteInteger("Favorites", "NumFavs", static_cast<int>(favs.size()));
  for (size_t i = 0; i < favs.size(); ++i) ini.WriteString("Favorites", "Favorite" + std::to_string(i), favs[i]->Caption);
}

void TSavedSearchPane::Refresh() {
  searches_view_->Rebuild();
  favourites_view_->Rebuild();
  TreeLayoutChanged();
  QAction* pressed = PressedButton();
  // The pressed button is remembered by name before the bar is emptied, as its action goes with
  // the others.
  const std::string down = pressed ? UnescapeAmpersands(pressed->text().toStdString()) : "";
  bar_->clear();
  for (const auto& n : favourites_->Root().Children) {
    if (!n->IsSearch() || n->Data == nullptr) continue;
    const std::string name = n->Data->Name;
    QAction* a = bar_->addAction(QIcon(style()->standardIcon(QStyle::SP_FileIcon)),
                                 QString::fromStdString(EscapeAmpersands(name)));
    a->setObjectName(QString::fromStdString("fav:" + name));
    a->setCheckable(true);
    a->setChecked(!down.empty() && down == name);
    connect(a, &QAction::triggered, this, [this, name] { PressFavourite(name, ShiftHeld()); });
  }
}

void TSavedSearchPane::TreeLayoutChanged() {
  // The favourites tree is as tall as its nodes (one row more), at least 50
  // pixels and at most half the pane less its label.
  int visible = 0;
  for (QTreeWidgetItemIterator it(favourites_view_); *it; ++it) ++visible;
  const int label = favourites_view_->parentWidget()->height() - favourites_view_->height();
  // Five favourites with a frame of 1 ask for 6 * 18 + 2 = 110 pixels, one asks for 38 and gets
  // 50. In a pane 400 high with a label of 20 the limit below is 200 - 20 = 180.
  int wanted = std::max((visible + 1) * kRowHeight + 2 * favourites_view_->frameWidth(), 50);
  wanted = std::min(wanted, std::max(split_->height() / 2 - label, 0));
  const int total = split_->height() - split_->handleWidth();
  // Before the first layout the splitter has no height to share out; the resize event brings the
  // call again.
  if (total <= 0) return;
  split_->setSizes({wanted + label, total - wanted - label});
}

void TSavedSearchPane::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  TreeLayoutChanged();
}

// ---- which saved search is in use ----

TSearchNodeData* TSavedSearchPane::InUse() const {
  // An opened file has no catalogue entry, so it gives null just as no selection does. Otherwise
  // the entry is found by name, and null is still possible when that name is gone.
  if (selection_.Location == TCurSearchSelectionInfo::kNone || selection_.Location == TCurSearchSelectionInfo::kFile)
    return nullptr;
  return catalogue_.LookUp(selection_.Name);
}

const TSearchState* TSavedSearchPane::WorkingState(const std::string& name) const {
  const TSearchNodeData* e = catalogue_.LookUp(name);
  return e ? e->Working.get() : nullptr;
}

QAction* TSavedSearchPane::PressedButton() const {
  for (QAction* a : bar_->actions())
    if (a->isChecked()) return a;
  return nullptr;
}

void TSavedSearchPane::ReleaseButtons(QAction* except) {
  for (QAction* a : bar_->actions())
    if (a != except && a->isChecked()) {
      // The state is captured before the button is released. CacheSearchState itself ignores
      // buttons whose search is not the one in use.
      CacheSearchState(catalogue_.LookUp(UnescapeAmpersands(a->text().toStdString())));
      a->setChecked(false);
    }
}

// Reads the saved state when it is first needed. If the file does not read, Saved stays null, and
// callers have to check for that.
void TSavedSearchPane::EnsureSaved(TSearchNodeData& entry) {
  if (entry.Saved) return;
  try {
    entry.Saved = LoadSavedSearchFile(catalogue_.GetSearchFilePath(entry), &form_.TabModel());
  } catch (const Exception& e) {
    Report(std::string("The saved search cannot be read: ") + e.what());
  }
}

// Gives null both when there is no working copy and when it does not read; SelectSavedSearch then
// clones the saved state. The file is found whatever the case of its name.
std::unique_ptr<TSearchState> TSavedSearchPane::LoadWorkingCopy(const TSearchNodeData& entry) {
  const std::string path = FindFileNoCase(catalogue_.Folder(), entry.Name + kWorkingCopyExt);
  if (path.empty()) return nullptr;
  auto w = std::make_unique<TSearchState>(&form_.TabModel());
  w->Folder = catalogue_.Folder();
  w->SetFileNameFromStem(entry.Name);
  try {
    w->LoadFromPath(path);
  } catch (const Exception& e) {
    // The working copy only mirrors the saved search; the file stays.
    Report(std::string("The working copy cannot be read; the saved search is used: ") + e.what());
    return nullptr;
  }
  return w;
}

void TSavedSearchPane::CacheSearchState(TSearchNodeData* e) {
  // The window's content belongs to the search in use. Storing it for another name would overwrite
  // that search's working state, and while a search is being applied the window is only partly
  // changed.
  if (e == nullptr || applying_ || selection_.Location == TCurSearchSelectionInfo::kFile ||
      LowerAscii(e->Name) != LowerAscii(selection_.Name))
    return;
  EnsureSaved(*e);
  std::unique_ptr<TSearchState> now = CaptureCurrentSearch(form_);
  // Without a tab name the capture holds no usable search, and the earlier working state is kept.
  if (now->TabName.empty()) return;
  now->UseColumnData = now->UseSplitterData = now->UseSearchTermData = true;
  now->Type = e->Category;
  now->Folder = catalogue_.Folder();
  now->SetFileNameFromStem(e->Name);
  e->Working = std::move(now);
  carried_.reset();
  // carried_ is what the user added: a copy of the working state with the terms of the saved
  // search taken out. When nothing can be carried it stays empty. SelectSavedSearch merges it into
  // the next search if that one is flagged.
  if (e->Saved && CarryOver(false)) {
    auto added = e->Working->Clone();
    if (added->RemoveSearchTerms(*e->Saved)) carried_ = std::move(added);
  }
  BaseLog("Saved searches: cache search state");
}

void TSavedSearchPane::SaveNodeWorkingCopy(TSearchNodeData* e) {
  // A deleted search is skipped, since saving would bring its working-copy file back.
  if (e == nullptr || e->Working == nullptr || e->Deleted) return;
  try {
    // The name comes from the search file on disk and not from the entry, so that the two files
    // lie side by side under the same stem.
    e->Working->SaveToPath(
        (fs::path(catalogue_.Folder()) / (fs::path(catalogue_.GetSearchFilePath(*e)).stem().string() + kWorkingCopyExt))
            .string());
  } catch (const Exception& ex) {
    Report(ex.what());
  }
}

void TSavedSearchPane::SaveAllWorkingCopies() {
  for (const auto& e : catalogue_.Entries()) SaveNodeWorkingCopy(e.get());
}

void TSavedSearchPane::SelectSavedSearch(TSearchNodeData* e, bool apply) {
  if (e == nullptr) return;
  // The flag holds for one selection. It is taken and cleared before the early return, so it
  // cannot act at some later time.
  const bool modified = e->CarryOver;
  e->CarryOver = false;
  const std::string file = catalogue_.GetSearchFilePath(*e);
  // The search is in use already and its window state is left alone. ResetDownFavorite clears
  // selection_ beforehand to get past this check.
  if (selection_.Location != TCurSearchSelectionInfo::kNone &&
      selection_.GetFileName(catalogue_.Folder()) == file)
    return;
  if (e->Working == nullptr) {
    EnsureSaved(*e);
    std::unique_ptr<TSearchState> working = LoadWorkingCopy(*e);
    // A working copy from disk counts only while its layout still matches the saved search;
    // otherwise a clone of the saved state is used. If the saved file does not read, Working stays
    // null and the message below appears.
    if (working && e->Saved && working->SameLayout(*e->Saved)) e->Working = std::move(working);
    else if (e->Saved) e->Working = e->Saved->Clone();
  }
  if (e->Working == nullptr) {
    options_.Messages->Error(options_.Messages->Text("IDS_631"), "Error");
    return;
  }
  if (modified && carried_) {
    EnsureSaved(*e);
    // The carried terms go into the working state; the saved state is passed along and the file is
    // not written here.
    if (e->Saved) e->Working->CombineSearchTexts(*carried_, *e->Saved);
  }
  if (!apply) return;
  std::string pending;
  const bool hasPending = e->PendingSelection;
  if (hasPending) pending = e->PendingText;
  // Like CarryOver this text is for one use, so the flag is cleared before the window changes.
  e->PendingSelection = false;
  // Filling the window can lead back into this class; the flag keeps CacheSearchState from
  // capturing a window that is half changed.
  applying_ = true;
  const bool ok = ApplySavedSearch(form_, *e->Working, hasPending ? &pending : nullptr);
  applying_ = false;
  if (ok) {
    opened_search_file_.clear();
    // A search chosen by a favourites button has no node selected in either tree and therefore
    // counts as a favourites selection too.
    selection_.Location = searches_->Selected() != nullptr ? TCurSearchSelectionInfo::kSearchesTree
                                                           : TCurSearchSelectionInfo::kFavouritesTree;
    selection_.Name = e->Name;
    selection_.Path.clear();
  } else {
    options_.Messages->Error(options_.Messages->Text("IDS_631"), "Error");
  }
  UpdateWindowCaption();
}

void TSavedSearchPane::TreeChanged(TSearchTreeView* view) {
  // The bar and the other tree let go of the search they showed.
  ReleaseButtons(nullptr);
  TSearchTreeView* other = view == searches_view_ ? favourites_view_ : searches_view_;
  if (TTreeNode* n = other->Tree().Selected()) {
    // Capturing and saving need the node's entry and must come before its selection is forgotten.
    // Clearing is silent, so the other tree does not start a change of its own.
    CacheSearchState(n->Data);
    SaveNodeWorkingCopy(n->Data);
    other->ClearTreeSelection();
  }
}

void TSavedSearchPane::ApplyFocusedNode(TSearchTreeView* view, TTreeNode* old, TTreeNode* now, bool carry,
                                        bool focusBox, bool highlightFavourite) {
  // The search being left is captured in full before the new one is applied. The carry flag is set
  // after that, since capturing is what fills carried_.
  TreeChanged(view);
  if (old != nullptr && old->IsSearch()) {
    CacheSearchState(old->Data);
    SaveNodeWorkingCopy(old->Data);
  } else if (TSearchNodeData* inUse = InUse()) {
    CacheSearchState(inUse);
    SaveNodeWorkingCopy(inUse);
  }
  if (now != nullptr && now->IsSearch() && now->Data != nullptr) {
    if (carry) now->Data->CarryOver = true;
    SelectSavedSearch(now->Data, true);
    // May clear the tree selection in favour of the bar, so it follows SelectSavedSearch, which
    // reads that selection for the location.
    if (highlightFavourite && view == searches_view_) HighlightCorrespondingFavoritesButton(now->Data->Name);
  }
  UpdateWindowCaption();
  if (focusBox && !view->Renaming()) form_.MoveFocusToMainSearchCombo();
}

void TSavedSearchPane::HighlightCorrespondingFavoritesButton(const std::string& name) {
  // With the bar hidden the tree keeps its selection, as nothing else would show which search is
  // in use.
  if (!bar_->isVisible()) return;
  QAction* match = nullptr;
  for (QAction* a : bar_->actions()) {
    a->setChecked(false);
    if (match == nullptr && LowerAscii(UnescapeAmpersands(a->text().toStdString())) == LowerAscii(name)) match = a;
  }
  if (match == nullptr) return;
  match->setChecked(true);
  // The bar alone marks the search from now on. The clearing is silent, so the search just applied
  // stays in the window and only its location changes.
  searches_view_->ClearTreeSelection();
  favourites_view_->ClearTreeSelection();
  selection_.Location = TCurSearchSelectionInfo::kFavouritesTree;
}

bool TSavedSearchPane::PressFavourite(const std::string& name, bool shiftHeld) {
  QAction* button = nullptr;
  for (QAction* a : bar_->actions())
    if (UnescapeAmpersands(a->text().toStdString()) == name) button = a;
  TSearchNodeData* e = catalogue_.LookUp(name);
  // False means that there is no such button or entry; the Searches menu then falls back to the
  // searches tree.
  if (button == nullptr || e == nullptr) return false;
  for (TSearchTreeView* v : {searches_view_, favourites_view_})
    if (TTreeNode* n = v->Tree().Selected()) {
      CacheSearchState(n->Data);
      SaveNodeWorkingCopy(n->Data);
      v->ClearTreeSelection();
    }
  const bool carry = CarryOver(shiftHeld);
  ReleaseButtons(button);
  if (TSearchNodeData* inUse = InUse(); inUse && inUse != e) {
    CacheSearchState(inUse);
    SaveNodeWorkingCopy(inUse);
  }
  // A click on a checkable button toggles it first, so pressing the one that is down would release
  // it. This puts it down again.
  button->setChecked(true);
  e->CarryOver = carry;
  SelectSavedSearch(e, true);
  // The bar alone shows the search now (also when it was in use already).
  if (InUse() == e) selection_.Location = TCurSearchSelectionInfo::kFavouritesTree;
  form_.MoveFocusToMainSearchCombo();
  return true;
}

bool TSavedSearchPane::SelectSearchByName(const std::string& name, bool setPending, const std::string& pendingText) {
  // A name that is in both trees is selected in the favourites.
  for (TSearchTreeView* v : {favourites_view_, searches_view_}) {
    TTreeNode* n = v->Tree().LocateSearchNode(name);
    if (n == nullptr) continue;
    if (setPending && n->Data) {
      // SetSingleSelection applies the search at once, so the pending text has to be in the entry
      // beforehand. Carry-over is switched off to let the given text stand alone.
      n->Data->PendingSelection = true;
      n->Data->PendingText = pendingText;
      n->Data->CarryOver = false;
    }
    v->SetSingleSelection(n);
    return true;
  }
  return false;
}

bool TSavedSearchPane::ResetDownFavorite() {
  QAction* pressed = PressedButton();
  TSearchNodeData* e = pressed ? catalogue_.LookUp(UnescapeAmpersands(pressed->text().toStdString())) : nullptr;
  if (e == nullptr) return false;
  CacheSearchState(e);
  EnsureSaved(*e);
  if (e->Saved == nullptr) return false;
  // Only the search texts go back to the saved ones; the rest of the working state, just captured
  // from the window, is kept.
  if (e->Working) e->Working->CopySearchTextsFrom(*e->Saved);
  // With the search still named as in use, SelectSavedSearch would return without applying
  // anything.
  selection_.Clear();
  SelectSavedSearch(e, true);
  return true;
}

void TSavedSearchPane::ClearSavedSearchSelection() {
  // The buttons are released while selection_ still names the search, because the capture is made
  // for that name. The window keeps its content.
  ReleaseButtons(nullptr);
  searches_view_->ClearTreeSelection();
  favourites_view_->ClearTreeSelection();
  selection_.Clear();
  UpdateWindowCaption();
}

void TSavedSearchPane::UpdateWindowCaption() {
  std::string name;
  if (TTreeNode* n = searches_->Selected()) name = n->IsSearch() ? n->Caption : "";
  else if (TTreeNode* f = favourites_->Selected()) name = f->IsSearch() ? f->Caption : "";
  else if (QAction* a = PressedButton()) name = UnescapeAmpersands(a->text().toStdString());
  // As soon as a saved search is shown by a tree or a button, the file opened before no longer
  // gives the title.
  if (!name.empty()) opened_search_file_.clear();
  else if (!opened_search_file_.empty()) name = ExtractFileBaseName(opened_search_file_);
  std::string caption = AppDisplayName.empty() ? std::string("J8") : AppDisplayName;
  if (!name.empty()) {
    const std::string key = "Favorites" + name;
    const std::string lang = form_.LanguageText(key);
    const std::string text(TrimBlanks(lang));
    const std::string shown = text.empty() ? name : text;
    const std::string terms = form_.SearchBox() ? form_.SearchBox()->currentText().toStdString() : "";
    // The search "Inbox" with the text "budget" in the box gives "J8 - Inbox - budget" when no
    // other program name is set; an empty box leaves out the last part.
    caption += " - " + shown + (terms.empty() ? "" : " - " + terms);
  }
  form_.setWindowTitle(QString::fromStdString(caption));
  // "Save Search" is for a saved search in use that is not a factory one.
  if (save_action_ != nullptr) {
    const TSearchNodeData* e = InUse();
    save_action_->setEnabled(e != nullptr && e->Category != kStateFactory);
  }
}

// ---- saving ----

void TSavedSearchPane::SaveSearchAsButtonClick() {
  // Keeps the changes made in the search in use before the dialog opens and the selection moves
  // on.
  if (TSearchNodeData* e = InUse()) CacheSearchState(e);
  TSaveSearchAsForm dialog(*searches_, *options_.Messages,
                           [this](const std::string& name, TTreeNode* folder) { return SaveSearchAs(name, folder); },
                           &form_);
  dialog.exec();
}

bool TSavedSearchPane::SaveSearchAs(const std::string& wanted, TTreeNode* folder) {
  const std::string saved = options_.SavedSearchesPath;
  const std::string name = wanted.empty() ? searches_->GetNewSearchName() : wanted;
  // Files of that name the tree does not know (they did not read) are kept
  // under a free name rather than replaced.
  if (!name.empty() && searches_->LocateSearchNode(name) == nullptr && catalogue_.LookUp(name) == nullptr) {
    for (const char* ext : {kSavedSearchExt, kWorkingCopyExt}) {
      const std::string old = FindFileNoCase(saved, name + ext);
      if (old.empty()) continue;
      std::error_code ec;
      if (std::string(ext) == kWorkingCopyExt) {
        // A leftover working copy only mirrors a search that is gone, and LoadWorkingCopy would
        // take it for that of the new search.
        fs::remove(old, ec);
        continue;
      }
      const std::string aside = (fs::path(saved) / (FreeSearchName(saved, name) + ext)).string();
      fs::rename(old, aside, ec);
      Report("The file \"" + old + "\" was no saved search of the tree and is now \"" + aside + "\".");
    }
  }
  if (TSearchNodeData* inUse = InUse()) {
    CacheSearchState(inUse);
    SaveNodeWorkingCopy(inUse);
  }
  std::unique_ptr<TSearchState> state = CaptureCurrentSearch(form_);
  // CreateSavedSearch takes no folder, so the chosen one is selected first; null stands for the
  // top level.
  searches_->Select(folder);
  TTreeNode* n = searches_->CreateSavedSearch(name, true, *state);
  if (n == nullptr) return false;
  ReleaseButtons(nullptr);
  favourites_view_->ClearTreeSelection();
  // With nothing selected, Refresh makes no item current. The selection further down is then a
  // real change and is applied; had the new node been current already, the view would report
  // nothing.
  searches_->Select(nullptr);
  SaveTrees();
  Refresh();
  // The new search is the one in use (its state is the window's already).
  searches_view_->SetSingleSelection(n);
  CheckTrees("new search");
  return true;
}

void TSavedSearchPane::SaveSearch1Click() {
  TSearchNodeData* e = InUse();
  if (e == nullptr || e->Category == kStateFactory) return;
  CacheSearchState(e);
  try {
    std::unique_ptr<TSearchState> state = CaptureCurrentSearch(form_);
    state->Type = e->Category;
    state->Folder = catalogue_.Folder();
    // Keeps the name of the file that exists, so the save replaces it and does not make a second
    // one.
    state->SetFileNameFromStem(fs::path(catalogue_.GetSearchFilePath(*e)).stem().string());
    state->SaveToFile();
  } catch (const Exception& ex) {
    options_.Messages->Error(ex.what(), "Error");
  }
  // The cached saved state is out of date; the next use reads the file again.
  e->Saved.reset();
}

// ---- opening a file ----

bool TSavedSearchPane::OpenSearchFile(const std::string& path) {
  const fs::path p = fs::absolute(path);
  std::error_code ec;
  // Compares the folders themselves and not their spelling. A file in the saved-searches folder is
  // selected in the trees, "Inbox.J8" as "Inbox"; if no node has that name it is opened like any
  // other file.
  if (fs::equivalent(p.parent_path(), options_.SavedSearchesPath, ec)) {
    const std::string name = p.filename().string();
    const size_t dot = name.rfind('.');
    if (SelectSearchByName(dot == std::string::npos ? name : name.substr(0, dot))) return true;
  }
  std::unique_ptr<TSearchState> state;
  try {
    state = LoadSavedSearchFile(p.string(), &form_.TabModel());
  } catch (const Exception& e) {
    options_.Messages->Error(std::string("The saved search cannot be opened: ") + e.what(), "Error");
    return false;
  }
  // The tab is checked before anything is released, so a file that cannot be shown leaves the
  // current search in use.
  if (form_.TabModel().FindTabIdByName(state->TabName) < 0) {
    options_.Messages->Error(options_.Messages->Text("IDS_633") + options_.Messages->Text("IDS_634"), "Error");
    return false;
  }
  if (TSearchNodeData* inUse = InUse()) {
    // The capture goes by the name in selection_, which the next step clears.
    CacheSearchState(inUse);
    SaveNodeWorkingCopy(inUse);
  }
  ClearSavedSearchSelection();
  opened_search_file_ = p.string();
  if (!ApplySavedSearch(form_, *state)) {
    opened_search_file_.clear();
    options_.Messages->Error(options_.Messages->Text("IDS_631"), "Error");
    return false;
  }
  form_.MoveFocusToMainSearchCombo();
  // Set after the file has been applied. The path is stored with the selection, so the next start
  // can open the same file again.
  selection_.Location = TCurSearchSelectionInfo::kFile;
  selection_.Name = p.stem().string();
  selection_.SetPath(p.string());
  UpdateWindowCaption();
  return true;
}

// ---- favourites ----

bool TSavedSearchPane::AddToFavourites(const std::string& name) {
  TSearchNodeData* e = catalogue_.LookUp(name);
  // An unknown name or one that is a favourite already gives false and leaves trees and files
  // untouched.
  if (e == nullptr || favourites_->LocateSearchNode(name) != nullptr) return false;
  favourites_->AddSearchNode(nullptr, e);
  e->Favourite = true;
  SaveTrees();
  Refresh();
  return true;
}

void TSavedSearchPane::RemoveFavoriteByName(const std::string& name) {
  TTreeNode* n = favourites_->LocateSearchNode(name);
  if (n == nullptr) return;
  if (n->Data) n->Data->Favourite = false;
  // The selection is dropped while the node still exists, so that the tree does not go on pointing
  // to it.
  if (favourites_->Selected() == n) favourites_view_->ClearTreeSelection();
  favourites_->RemoveNode(n);
  SaveTrees();
  Refresh();
}

void TSavedSearchPane::SyncFavoritesWithSearches() {
  for (TTreeNode* n : favourites_->AllNodes()) {
    if (n->Data == nullptr) continue;
    // The entry of a deleted search is flagged, not missing, which is how its favourites node is
    // recognized here. The others take over the entry's name.
    if (n->Data->Deleted) {
      favourites_->RemoveNode(n);
      continue;
    }
    n->Caption = n->Data->Name;
  }
  SaveTrees();
  Refresh();
}

// ---- menus ----

void TSavedSearchPane::BuildSearchesMenu() {
  menu_->clear();
  QAction* pressed = PressedButton();
  // The ticks are set afresh whenever the menu opens. A search shown by the bar or the favourites
  // tree is known by name, since this menu is made from the nodes of the searches tree.
  std::string current = pressed ? UnescapeAmpersands(pressed->text().toStdString()) : "";
  if (current.empty() && favourites_->Selected() && favourites_->Selected()->IsSearch())
    current = favourites_->Selected()->Caption;
  std::function<void(const TTreeNode&, QMenu*, bool)> fill = [&](const TTreeNode& parent, QMenu* into, bool top) {
    for (const auto& c : parent.Children) {
      const std::string shown = EscapeAmpersands(ShownCaption(c->Caption));
      if (c->IsFolder()) {
        fill(*c, into->addMenu(QString::fromStdString(shown)), false);
        continue;
      }
      if (c->Data == nullptr) continue;
      QAction* a = into->addAction(QString::fromStdString(shown));
      a->setCheckable(true);
      a->setChecked(c.get() == searches_->Selected() ||
                    (top && !current.empty() && LowerAscii(current) == LowerAscii(c->Caption)));
      const std::string name = c->Data->Name;
      connect(a, &QAction::triggered, this, [this, name] {
        const bool shift = ShiftHeld();
        // A favourite is used through its button when the bar is visible. Otherwise the node in
        // the searches tree is selected, unless it is selected already.
        if (bar_->isVisible() && PressFavourite(name, shift)) return;
        if (TTreeNode* sel = searches_->Selected(); sel && LowerAscii(sel->Caption) == LowerAscii(name)) return;
        // The selection call takes no modifier, so the wish to carry terms over is left in the
        // entry for SelectSavedSearch.
        if (TSearchNodeData* e = catalogue_.LookUp(name)) e->CarryOver = CarryOver(shift);
        if (TTreeNode* n = searches_->LocateSearchNode(name)) searches_view_->SetSingleSelection(n);
        form_.MoveFocusToMainSearchCombo();
      });
    }
  };
  fill(searches_->Root(), menu_, true);
}

TSearchTreeView* TSavedSearchPane::ActiveView() const {
  // With nothing selected in either tree the searches view counts as the active one.
  if (favourites_->Selected() != nullptr && searches_->Selected() == nullptr) return favourites_view_;
  return searches_view_;
}

// Called once for the context menu and once for the File menu's Folder submenu. The object names
// given here are how UpdateFolderMenu finds the actions again; the move commands exist in the
// context menu alone.
void TSavedSearchPane::BuildFolderActions(QMenu* menu, bool context) {
  auto add = [this, menu](const char* name, const char* text, std::function<void()> fn) {
    QAction* a = menu->addAction(text);
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, std::move(fn));
    return a;
  };
  auto selectedView = [this]() -> TSearchTreeView* {
    if (searches_->Selected()) return searches_view_;
    if (favourites_->Selected()) return favourites_view_;
    return nullptr;
  };
  if (context) {
    add("OpenButton", "&Open", [] {});
    menu->addSeparator();
  }
  QAction* del = add("Delete1", "&Delete", [this] {
    if (searches_->Selected() == nullptr) return;
    searches_view_->StopTimer();
    const std::string was = searches_->Selected()->Caption;
    // Name and use are noted before the deletion, because the node cannot be asked afterwards.
    const bool inUse = InUse() != nullptr && LowerAscii(InUse()->Name) == LowerAscii(was);
    if (!searches_->DeleteCurrentSelection()) return;
    // The second test covers a search in use that the catalogue no longer finds, so selection_
    // does not keep a dead name.
    if (inUse || InUse() == nullptr) selection_.Clear();
    SyncFavoritesWithSearches();
    BaseLog("Saved searches: delete");
    UpdateWindowCaption();
  });
  // The Delete key triggers this action. The Folder submenu's one is preferred, whichever menu is
  // built first.
  if (!context) folder_delete_ = del;
  else if (folder_delete_ == nullptr) folder_delete_ = del;
  add("Rename1", "&Rename", [this] { searches_view_->StartRename(); });
  add("NewFolder1", "&New Folder", [this] {
    if (TTreeNode* f = searches_->AddNewFolder()) {
      SaveTrees();
      // The new folder gets its item from this rebuild, and the edit below needs the item.
      // StartRename also stops the timer that making it current has started.
      Refresh();
      searches_view_->setCurrentItem(searches_view_->ItemOf(f));
      searches_view_->StartRename();
      CheckTrees("new folder");
    }
  });
  if (context) {
    menu->addSeparator();
    add("MoveFavoriteUpButton", "Move &Up in List", [this] {
      TTreeNode* n = favourites_->Selected();
      if (n == nullptr || n->IndexInParent() <= 0) return;
      favourites_->MoveNode(n, nullptr, n->IndexInParent() - 1);
      SaveTrees();
      Refresh();
    });
    add("MoveFavoriteDownButton", "Move &Down in List", [this] {
      TTreeNode* n = favourites_->Selected();
      if (n == nullptr) return;
      // The place is counted with the node still in the list: in A, B, C the node B at 1 passes 3,
      // which is behind C. Moving up needs just the index before.
      favourites_->MoveNode(n, nullptr, n->IndexInParent() + 2);
      SaveTrees();
      Refresh();
    });
  }
  QMenu* sort = menu->addMenu("&Sort");
  sort->menuAction()->setObjectName("FolderSortMenu");
  for (bool ascending : {true, false}) {
    QAction* a = sort->addAction(ascending ? "&Alphabetically" : "&Reverse Alphabetically");
    a->setObjectName(ascending ? "FolderSortButton" : "FolderSortReverseButton");
    connect(a, &QAction::triggered, this, [this, ascending, selectedView] {
      TSearchTreeView* v = selectedView();
      if (v == nullptr) return;
      v->Tree().SortLevel(v->Tree().Selected(), ascending);
      SaveTrees();
      Refresh();
      CheckTrees("sort");
    });
  }
  menu->addSeparator();
  add("AddToFavoritesButton", "&Add to Favorites Folder", [this] {
    if (TTreeNode* n = searches_->Selected(); n && n->Data) AddToFavourites(n->Data->Name);
  });
  if (context) menu->addSeparator();
  add("RemoveFromFavoritesButton", "Re&move from Favorite Searches", [this] {
    std::string name;
    // A selected search that is no favourite does not stop here; the favourites tree and then the
    // pressed button are asked.
    if (TTreeNode* n = searches_->Selected(); n && n->Data && n->Data->Favourite) name = n->Data->Name;
    else if (TTreeNode* f = favourites_->Selected(); f && f->Data) name = f->Data->Name;
    else if (QAction* a = PressedButton()) name = UnescapeAmpersands(a->text().toStdString());
    if (!name.empty()) RemoveFavoriteByName(name);
  });
}

// Looks through the menu and one level of submenus, and gives null for a name the menu does not
// have.
QAction* TSavedSearchPane::FindMenuAction(QMenu* menu, const char* name) {
  for (QAction* a : menu->actions()) {
    if (a->objectName() == name) return a;
    if (a->menu())
      for (QAction* s : a->menu()->actions())
        if (s->objectName() == name) return s;
  }
  return nullptr;
}

// With a view given, the menu is that tree's context menu; with null it is the Folder submenu,
// whose move actions are null and are not touched on that path.
void TSavedSearchPane::UpdateFolderMenu(QMenu* menu, TSearchTreeView* active) {
  auto find = [menu](const char* name) { return FindMenuAction(menu, name); };
  QAction *del = find("Delete1"), *ren = find("Rename1"), *nf = find("NewFolder1"), *add = find("AddToFavoritesButton"),
          *rem = find("RemoveFromFavoritesButton"), *up = find("MoveFavoriteUpButton"),
          *down = find("MoveFavoriteDownButton"), *sort = find("FolderSortMenu");
  // Delete and Rename name the selection.
  std::string name;
  if (TTreeNode* n = searches_->Selected()) name = n->Caption;
  else if (TTreeNode* f = favourites_->Selected()) name = f->Caption;
  else if (QAction* a = PressedButton()) name = UnescapeAmpersands(a->text().toStdString());
  if (!name.empty()) {
    // Ampersands in the caption are doubled so that the quoted name shows as it is and the access
    // key stays the one of the command.
    const std::string quoted = " \"" + EscapeAmpersands(name) + "\"";
    const std::string d = form_.LanguageText("DeleteMenu"), r = form_.LanguageText("RenameMenu");
    del->setText(QString::fromStdString((d.empty() ? "&Delete" : d) + quoted));
    ren->setText(QString::fromStdString((r.empty() ? "&Rename" : r) + quoted));
  } else {
    del->setText("&Delete");
    ren->setText("&Rename");
  }
  TTreeNode* s = searches_->Selected();
  TTreeNode* f = favourites_->Selected();
  const bool lockedS = s != nullptr && s->IsLocked();
  if (active != nullptr) {
    // The context menu of one tree.
    const bool fav = active == favourites_view_;
    TTreeNode* sel = active->Tree().Selected();
    del->setVisible(!fav);
    ren->setVisible(!fav);
    nf->setVisible(!fav);
    del->setEnabled(sel != nullptr && !sel->IsLocked());
    ren->setEnabled(sel != nullptr && !sel->IsLocked());
    nf->setEnabled(true);
    up->setVisible(fav);
    down->setVisible(fav);
    up->setEnabled(fav && sel != nullptr && sel->IndexInParent() > 0);
    // Of three nodes the one at index 2 is the last, and 2 + 1 < 3 fails, so it cannot move down.
    down->setEnabled(fav && sel != nullptr &&
                     sel->IndexInParent() + 1 < static_cast<int>(active->Tree().Root().Children.size()));
    sort->setEnabled(!active->Tree().Root().Children.empty());
    const bool selFav = sel != nullptr && sel->IsSearch() && sel->Data && sel->Data->Favourite;
    add->setVisible(!fav && !selFav);
    add->setEnabled(!fav && sel != nullptr && sel->IsSearch());
    // For a saved search the searches tree offers either adding or removing, according to its
    // favourite flag; the favourites tree offers removing alone.
    rem->setVisible(fav ? true : selFav);
    rem->setEnabled(fav ? sel != nullptr : selFav);
    return;
  }
  // The File menu's Folder submenu.
  del->setVisible(f == nullptr);
  ren->setVisible(f == nullptr);
  nf->setVisible(f == nullptr);
  nf->setEnabled(true);
  if (s != nullptr) {
    del->setEnabled(!lockedS);
    ren->setEnabled(!lockedS);
    sort->setEnabled(!searches_->Root().Children.empty());
    rem->setEnabled(true);
    add->setEnabled(s->IsSearch());
    const bool isFav = s->IsSearch() && s->Data && s->Data->Favourite;
    rem->setVisible(isFav);
    add->setVisible(!isFav);
  } else if (f == nullptr) {
    del->setEnabled(false);
    ren->setEnabled(false);
    sort->setEnabled(false);
    add->setEnabled(false);
    // With nothing selected in the trees a pressed button can still name a favourite to remove.
    rem->setEnabled(PressedButton() != nullptr);
  } else {
    del->setEnabled(true);
    // A favourite cannot be renamed from here, as the rename command works on the searches view.
    ren->setEnabled(false);
    sort->setEnabled(!favourites_->Root().Children.empty());
    rem->setEnabled(true);
    add->setEnabled(true);
    rem->setVisible(true);
    add->setVisible(false);
  }
}

void TSavedSearchPane::CheckTrees(const std::string& reason) {
  // Negative means that the setting has not been read. It is read at the first call and kept, so a
  // later change of the setting does not reach this pane.
  if (check_trees_ < 0)
    check_trees_ = options_.Settings != nullptr && options_.Settings->ReadBool(kGeneral, "CheckTrees", false) ? 1 : 0;
  if (check_trees_ == 0) return;
  for (const TSearchTree* t : {searches_.get(), favourites_.get()}) {
    const std::string fault = CheckTreeConsistency(*t, catalogue_, &form_.TabModel());
    if (fault.empty()) continue;
    const std::string description = "Saved Searches Tree Assert (" + reason + ")";
    if (options_.ReportException) options_.ReportException(description, fault);
    else BaseLog(description + ": " + fault);
    // The first tree with a fault ends the check, so one call gives one report at most.
    return;
  }
}

}  // namespace j8
