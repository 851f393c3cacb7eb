/*
 * Runs the dialog that sets what the file scan indexes: a folder tree with a state icon on each
 * item, option buttons for the current folder, a size limit and a way into the extension lists.
 * Tree items carry pointers to nodes owned by model_. A click changes the model first, and the
 * icons and buttons are then redrawn from it. Subfolders are read when an item is expanded, while
 * a timer works through the nodes in pending_ in short slices. The form stores nothing in the
 * settings; ShowFileScopeDialog applies the scope and the extension edit after OK.
 */
#include "ui/dialogs/file_tree_form.h"

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <chrono>
#include <map>

namespace j8 {

namespace {

// Item data slot with the address of the item's node; NodeOf turns it back into a pointer.
constexpr int kNodeRole = Qt::UserRole + 1;
constexpr int kIconSize = 16;

QColor KindColour(int kind) {
  switch (kind) {
    case skNamesOnly:
      return QColor(230, 180, 40);
    case skListedTypes:
      return QColor(60, 160, 60);
    case skAllFiles:
      return QColor(40, 100, 200);
    case skFixed:
      return QColor(90, 90, 90);
    // Covers skNothing as well as values without a colour of their own.
    default:
      return QColor(200, 60, 50);
  }
}

// The state image of a kind: a filled box when set on the folder, a pale one
// when inherited, a dot at the top right while a folder below differs.
QIcon StateIcon(int kind, bool is_explicit, bool mark) {
  // Icons are drawn once and shared by all rows. The two low bits of the key hold the flags, so
  // kinds cannot collide: kind 2, set on the folder and without a mark, gives 2 * 4 + 2 = 10.
  static std::map<int, QIcon> cache;
  const int key = kind * 4 + (is_explicit ? 2 : 0) + (mark ? 1 : 0);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  QPixmap pm(kIconSize, kIconSize);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QColor c = KindColour(kind);
  QColor fill = is_explicit ? c : c.lighter(170);
  p.setPen(QPen(c.darker(130), 1));
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(1.5, 2.5, 11, 11), 2, 2);
  // White lines would not show on the pale box of an inherited kind, so that one gets dark lines.
  p.setPen(QPen(is_explicit ? Qt::white : c.darker(150), 1.6));
  // The strokes tell the kinds apart without colour: a cross for nothing or fixed, one line for
  // names only, two for listed types and three for all files.
  if (kind == skNothing || kind == skFixed) {
    p.drawLine(QPointF(4.5, 5.5), QPointF(9.5, 10.5));
    p.drawLine(QPointF(9.5, 5.5), QPointF(4.5, 10.5));
  } else if (kind == skNamesOnly) {
    p.drawLine(QPointF(4, 8), QPointF(10, 8));
  } else {
    p.drawLine(QPointF(4, 6), QPointF(10, 6));
    p.drawLine(QPointF(4, 8.5), QPointF(10, 8.5));
    if (kind == skAllFiles) p.drawLine(QPointF(4, 11), QPointF(10, 11));
  }
  if (mark) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 30, 30));
    p.drawEllipse(QRectF(10.5, 0.5, 5, 5));
  }
  // Painting has to end before the pixmap is copied into the icon.
  p.end();
  return cache[key] = QIcon(pm);
}

// Cuts from the left, since the end of a path tells folders apart. A path of 45 characters becomes
// "..." and its last 27, 30 in all; one of exactly 30 stays whole.
QString Shortened(const std::string& path) {
  const QString p = QString::fromStdString(path);
  return p.size() > 30 ? "..." + p.right(27) : p;
}

}  // namespace

// The caller's extension edit is copied to work on, but the pointer is kept as well, for ShowModal
// to go back to on cancel. It has to stay valid as long as the form.
TFileTreeForm::TFileTreeForm(TFileScope scope, TFileTreeEnv env, const TWhitelistEdit* extensions)
    : model_(std::move(scope), std::move(env)), start_extensions_(extensions), dialog_(std::make_unique<QDialog>()) {
  if (extensions) extensions_ = *extensions;
  // The argument has been moved into the model, so the environment is read from there.
  const TFileTreeEnv& e = model_.Env();
  dialog_->setObjectName("TFileTreeForm");
  dialog_->setWindowTitle("Indexing Options");
  dialog_->resize(520, 600);
  auto* top = new QVBoxLayout(dialog_.get());
  top->addWidget(new QLabel("Choose A Folder:"));
  tree_ = new QTreeWidget;
  tree_->setHeaderHidden(true);
  tree_->setIconSize(QSize(kIconSize, kIconSize));
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Mouse presses arrive at the viewport and key events at the tree itself, so the filter goes on
  // both.
  tree_->viewport()->installEventFilter(this);
  tree_->installEventFilter(this);
  top->addWidget(tree_, 1);

  auto* forRow = new QHBoxLayout;
  forRow->addWidget(new QLabel("Indexing Options for:"));
  current_ = new QLineEdit;
  current_->setReadOnly(true);
  forRow->addWidget(current_, 1);
  top->addLayout(forRow);

  const struct {
    int kind;
    const char* text;
  } options[] = {{skAllFiles, "Everything (all files)"},
                 {skListedTypes, "File names and sizes, plus content for specified extensions (.doc, .ppt, etc.)"},
                 {skNamesOnly, "File names and sizes only"},
                 {skNothing, "Nothing - do not index"}};
  for (const auto& o : options) {
    auto* r = new QRadioButton(o.text);
    r->setIcon(StateIcon(o.kind, true, false));
    radios_[o.kind] = r;
    top->addWidget(r);
    connect(r, &QRadioButton::clicked, this, [this, kind = o.kind] { RadioClick(kind); });
  }
  override_label_ = new QLabel("(some subfolders override this setting)");
  override_label_->setVisible(false);
  top->addWidget(override_label_);

  auto* add = new QHBoxLayout;
  add->addWidget(new QLabel("Add folder:"));
  folder_edit_ = new QLineEdit;
  folder_edit_->setPlaceholderText("/path/to/folder");
  add->addWidget(folder_edit_, 1);
  auto* browse = new QPushButton("Browse...");
  add_button_ = new QPushButton("Add to List");
  // Stays disabled while the folder field holds nothing but blanks; the textChanged handler below
  // keeps it so.
  add_button_->setEnabled(false);
  add->addWidget(browse);
  add->addWidget(add_button_);
  top->addLayout(add);
  // One lock alone leaves the field usable for folders of the other sort.
  const bool folders_locked = e.LocalLocked && e.NetworkLocked;
  for (QWidget* w : std::initializer_list<QWidget*>{folder_edit_, browse}) w->setEnabled(!folders_locked);
  connect(folder_edit_, &QLineEdit::textChanged, this,
          [this](const QString& t) { add_button_->setEnabled(!t.trimmed().isEmpty()); });
  // Enter in the folder field adds the folder; it must not close the dialog.
  folder_edit_->installEventFilter(this);
  connect(add_button_, &QPushButton::clicked, this, [this] { AddFolderClick(); });
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString start = folder_edit_->text().isEmpty() ? QString::fromStdString(model_.Env().Home) : folder_edit_->text();
    const QString chosen = QFileDialog::getExistingDirectory(dialog_.get(), "Select a folder to index", start);
    if (!chosen.isEmpty()) folder_edit_->setText(chosen);
  });

  auto* size = new QHBoxLayout;
  size->addWidget(new QLabel("Maximum file size for content indexing:"));
  size_edit_ = new QLineEdit;
  // Keeps anything but digits out while typing. An empty field and numbers out of range still get
  // through; OKButtonClick refuses those.
  size_edit_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), size_edit_));
  size_edit_->setMaximumWidth(70);
  size_unit_ = new QComboBox;
  size_unit_->addItems({"Kilobyte(s)", "Megabyte(s)"});
  size->addWidget(size_edit_);
  size->addWidget(size_unit_);
  size->addStretch(1);
  top->addLayout(size);
  auto* size_note = new QLabel("(Generally excludes large graphical files - also applies to attachments)");
  top->addWidget(size_note);
  int number = 0;
  bool mb = false;
  TFileTreeModel::SizeToDisplay(model_.Result().MaxContentIndexSize, number, mb);
  size_edit_->setText(QString::number(number));
  size_unit_->setCurrentIndex(mb ? 1 : 0);
  size_edit_->setEnabled(!e.SizeLocked);
  size_unit_->setEnabled(!e.SizeLocked);
  // Both signals come from the user's input and not from the calls above that fill the controls. A
  // limit nobody touched is therefore never converted back from its displayed form.
  connect(size_edit_, &QLineEdit::textEdited, this, [this] { size_changed_ = true; });
  connect(size_unit_, &QComboBox::activated, this, [this] { size_changed_ = true; });

  auto* bottom = new QHBoxLayout;
  auto* whitelist = new QPushButton("Specify Extensions");
  bottom->addWidget(whitelist);
  bottom->addStretch(1);
  auto* ok = new QPushButton("OK");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel");
  bottom->addWidget(ok);
  bottom->addWidget(cancel);
  top->addLayout(bottom);
  connect(whitelist, &QPushButton::clicked, this, [this] { WhitelistButtonClick(); });
  connect(ok, &QPushButton::clicked, this, [this] { OKButtonClick(); });
  connect(cancel, &QPushButton::clicked, this, [this] { dialog_->done(mrCancel); });

  // The model asks this when a folder gets a new kind while folders inside have their own. Any
  // answer other than Yes or Cancel counts as No, which leaves the inner settings alone.
  model_.ConfirmNested = [this] {
    const int a = MessageDlgOrLog(
        "Some folders inside this one have settings of their own.\r\n"
        "Do you want them to take this setting too?\r\n\r\n"
        "Yes: every folder inside takes this setting. No: folders inside keep their own settings.",
        TMsgDlgType::mtConfirmation, mbYes | mbNo | mbCancel, 0, mrNo);
    return a == mrYes ? TFileTreeModel::TAnswer::Yes
                      : a == mrCancel ? TFileTreeModel::TAnswer::Cancel : TFileTreeModel::TAnswer::No;
  };

  for (const auto& root : model_.Roots()) {
    QTreeWidgetItem* item = AddItem(root.get(), nullptr);
    tree_->addTopLevelItem(item);
  }
  connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { FillItem(item); });
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { UpdateOptionControls(); });
  // Connected just above, currentItemChanged already updates the buttons here; the call at the end
  // of the constructor covers an empty tree.
  if (tree_->topLevelItemCount() > 0) tree_->setCurrentItem(tree_->topLevelItem(0));
  // The pause between two slices of LazyFillTimer, which leaves the dialog time to react.
  lazy_timer_.setInterval(300);
  connect(&lazy_timer_, &QTimer::timeout, this, [this] { LazyFillTimer(); });
  if (!pending_.empty()) lazy_timer_.start();
  UpdateOptionControls();
}

// Defined here because destroying dialog_ needs the complete QDialog type.
TFileTreeForm::~TFileTreeForm() = default;

TWindowHandle TFileTreeForm::Handle() { return static_cast<TWindowHandle>(dialog_->winId()); }

int TFileTreeForm::ShowModal() {
  // A zero timer fires once exec() runs its event loop, so the extension list opens over a dialog
  // that is already on screen.
  if (OpenExtensionsAtShow) QTimer::singleShot(0, this, [this] { WhitelistButtonClick(); });
  const int r = dialog_->exec();
  lazy_timer_.stop();
  // Any end other than OK throws away the extension edits made in this run and goes back to what
  // the caller passed in, or to none.
  if (r != mrOk) {
    extensions_.reset();
    if (start_extensions_) extensions_ = *start_extensions_;
    return mrCancel;
  }
  return mrOk;
}

QDialog& TFileTreeForm::Dialog() { return *dialog_; }
QTreeWidget& TFileTreeForm::Tree() { return *tree_; }
QLineEdit& TFileTreeForm::FolderEdit() { return *folder_edit_; }
QLineEdit& TFileTreeForm::SizeEdit() { return *size_edit_; }
QComboBox& TFileTreeForm::SizeUnit() { return *size_unit_; }
// The kind must be one of the four that have a button; skFixed has none.
QRadioButton& TFileTreeForm::KindButton(int kind) { return *radios_[kind]; }

// Gives null for no item, and for an item without a stored address. The pointer is good only while
// the model keeps the node.
TFileTreeNode* TFileTreeForm::NodeOf(QTreeWidgetItem* item) const {
  return item ? reinterpret_cast<TFileTreeNode*>(item->data(0, kNodeRole).value<quintptr>()) : nullptr;
}

// Walks the whole tree. Null is a normal answer: a node has no item until its parent has been
// expanded.
QTreeWidgetItem* TFileTreeForm::ItemOf(const TFileTreeNode* node) const {
  for (QTreeWidgetItemIterator it(tree_); *it; ++it)
    if (NodeOf(*it) == node) return *it;
  return nullptr;
}

// Without a parent the item is not in the tree yet, and the caller has to insert it.
QTreeWidgetItem* TFileTreeForm::AddItem(TFileTreeNode* node, QTreeWidgetItem* parent) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem;
  item->setText(0, QString::fromStdString(node->Caption));
  item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(node)));
  item->setToolTip(0, QString::fromStdString(node->Path));
  // The arrow is shown on the mere chance of subfolders, since expanding is what reads them.
  // FillItem and LazyFillTimer take it away when there are none.
  item->setChildIndicatorPolicy(node->MaySubfolders ? QTreeWidgetItem::ShowIndicator
                                                    : QTreeWidgetItem::DontShowIndicatorWhenChildless);
  if (node->MaySubfolders && !node->Filled) pending_.push_back(node);
  RefreshItem(item);
  return item;
}

void TFileTreeForm::FillItem(QTreeWidgetItem* item) {
  TFileTreeNode* node = NodeOf(item);
  // An item with children was filled before, so expanding it again must not add them twice.
  if (!node || item->childCount() > 0) return;
  model_.Fill(*node);
  for (auto& child : node->Children) AddItem(child.get(), item);
  if (node->Children.empty()) item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
  // AddItem may have queued the new children, and the timer stands still when the queue had run
  // empty.
  if (!pending_.empty() && !lazy_timer_.isActive()) lazy_timer_.start();
}

// Works for about 100 ms and then lets the event loop run for the timer's interval. The clock is
// read between nodes, so one slow folder can take longer than that.
void TFileTreeForm::LazyFillTimer() {
  lazy_timer_.stop();
  const auto start = std::chrono::steady_clock::now();
  while (!pending_.empty() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100)) {
    TFileTreeNode* node = pending_.front();
    pending_.erase(pending_.begin());
    // The user expanded this folder while it waited in the queue.
    if (node->Filled) continue;
    model_.SettleMark(*node);
    // Checked after SettleMark, which has looked at the folder by then. A folder inside an
    // unexpanded parent has no item to update.
    if (QTreeWidgetItem* item = ItemOf(node); item && !node->MaySubfolders)
      item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
  }
  if (!pending_.empty()) lazy_timer_.start();
}

void TFileTreeForm::RefreshItem(QTreeWidgetItem* item) {
  const TFileTreeNode* node = NodeOf(item);
  if (!node) return;
  item->setIcon(0, StateIcon(model_.Kind(*node), model_.Explicit(*node), model_.OverrideMark(*node)));
}

// Redraws all items, since one new rule changes the inherited kind of folders below and the marks
// of folders above.
void TFileTreeForm::RefreshStates() {
  for (QTreeWidgetItemIterator it(tree_); *it; ++it) RefreshItem(*it);
}

void TFileTreeForm::UpdateOptionControls() {
  // Makes RadioClick ignore whatever the changes below set off.
  updating_ = true;
  for (int k : {skAllFiles, skListedTypes, skNamesOnly, skNothing}) {
    // An exclusive button cannot be unchecked while it is the checked one, so exclusiveness is
    // lifted for a moment. Otherwise the last folder's choice would stay visible.
    radios_[k]->setAutoExclusive(false);
    radios_[k]->setChecked(false);
    radios_[k]->setAutoExclusive(true);
  }
  const TFileTreeNode* node = NodeOf(tree_->currentItem());
  for (int k : {skAllFiles, skListedTypes, skNamesOnly, skNothing}) radios_[k]->setEnabled(node && !model_.Locked(*node));
  current_->setEnabled(node != nullptr);
  if (node) {
    current_->setText(node->NodeType == TFileTreeNode::Type::Trash ? QString::fromStdString(node->Caption)
                                                                  : Shortened(node->Path));
    current_->setToolTip(QString::fromStdString(node->Path));
    const int kind = model_.Kind(*node);
    // skFixed has no button, so for such a folder all four stay unchecked.
    if (kind != skFixed) radios_[kind]->setChecked(true);
    override_label_->setVisible(model_.OverrideMark(*node));
  } else {
    current_->clear();
    override_label_->setVisible(false);
  }
  updating_ = false;
}

void TFileTreeForm::SetKind(QTreeWidgetItem* item, int kind) {
  TFileTreeNode* node = NodeOf(item);
  if (!node) return;
  if (model_.SetNodeKind(*node, kind)) RefreshStates();
  // Runs even when the model made no change: the clicked button has already checked itself and
  // must go back to the folder's real kind, for example after Cancel.
  UpdateOptionControls();
}

void TFileTreeForm::RadioClick(int kind) {
  if (updating_) return;
  SetKind(tree_->currentItem(), kind);
}

void TFileTreeForm::StateIconClick(QTreeWidgetItem* item) {
  TFileTreeNode* node = NodeOf(item);
  if (!node || model_.Locked(*node)) return;
  // The folder becomes current first, because the option buttons show the current item and not the
  // one passed to SetKind.
  tree_->setCurrentItem(item);
  SetKind(item, TFileTreeModel::NextKind(model_.Kind(*node)));
}

bool TFileTreeForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == folder_edit_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (!folder_edit_->text().trimmed().isEmpty()) AddFolderClick();
      // The key is swallowed even when the field is blank, or Enter would press the default OK
      // button.
      return true;
    }
  }
  // The event type first: while the form is torn down its tree is no
  // longer a tree, and its events still pass here.
  if (event->type() == QEvent::MouseButtonPress && watched == tree_->viewport()) {
    auto* me = static_cast<QMouseEvent*>(event);
    const QPoint pos = me->position().toPoint();
    if (QTreeWidgetItem* item = tree_->itemAt(pos); item && me->button() == Qt::LeftButton) {
      const QRect r = tree_->visualItemRect(item);
      // The icon's 16 pixels plus 6 to its right count as the icon, so x offsets 0 to 21 change
      // the state; further right a press just selects the row.
      if (pos.x() >= r.left() && pos.x() < r.left() + kIconSize + 6) {
        StateIconClick(item);
        // The tree does not see this press. On a locked folder it therefore does nothing, not even
        // select the row.
        return true;
      }
    }
  }
  if (watched == tree_ && event->type() == QEvent::KeyRelease &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    if (TFileTreeNode* node = NodeOf(tree_->currentItem())) {
      std::string error;
      QTreeWidgetItem* item = tree_->currentItem();
      if (model_.DeleteRoot(*node, error)) {
        // The queue may hold nodes that went with the root, so it is emptied before the timer can
        // reach them. The item still carries the address of its own removed node and is deleted
        // before the tree is redrawn.
        pending_.clear();
        delete item;
        UpdateOptionControls();
        RefreshStates();
      } else {
        MessageDlgOrLog(error, TMsgDlgType::mtInformation, mbOK, 0, mrOk);
      }
    }
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void TFileTreeForm::AddFolderClick() {
  std::string error;
  TFileTreeNode* node = nullptr;
  // Compared after the call, to tell a new top-level folder from one the tree already had.
  const size_t before = model_.Roots().size();
  if (!model_.AddFolder(folder_edit_->text().toStdString(), error, &node)) {
    MessageDlgOrLog(error, TMsgDlgType::mtWarning, mbOK, 0, mrOk);
    folder_edit_->selectAll();  // typing again replaces it
    return;
  }
  QTreeWidgetItem* item = ItemOf(node);
  // A folder known to the model may lie under an unexpanded parent and have no item; then nothing
  // is inserted and the current item stays.
  if (!item && model_.Roots().size() > before) {
    item = AddItem(node, nullptr);
    // Goes before the last item, the trash: with home and trash present the index is 2 - 1 = 1.
    tree_->insertTopLevelItem(tree_->topLevelItemCount() - 1, item);
  }
  folder_edit_->clear();
  RefreshStates();
  if (item) {
    tree_->setCurrentItem(item);
    tree_->scrollToItem(item);
  }
  UpdateOptionControls();
}

void TFileTreeForm::WhitelistButtonClick() {
  // An earlier edit from this dialog is passed in, so opening the list again continues from it.
  TWhiteListForm form(extensions_ ? &*extensions_ : nullptr);
  if (WhitelistHook) {
    WhitelistHook(form);
  } else {
    ShowModalOrDefault(form, mrOk);
  }
  // An unchanged list leaves extensions_ as it was; if that was empty, there is nothing to apply
  // later.
  if (form.Edit().Changed) extensions_ = form.Edit();
}

// Returns false and keeps the dialog open when the size is refused. The limit goes into the model
// before the dialog closes, since the caller reads the scope right after.
bool TFileTreeForm::OKButtonClick() {
  if (size_changed_ && !model_.Env().SizeLocked) {
    int limit = 0;
    std::string error;
    if (!TFileTreeModel::SizeFromDisplay(size_edit_->text().toStdString(), size_unit_->currentIndex() == 1, limit,
                                         error)) {
      MessageDlgOrLog(error, TMsgDlgType::mtWarning, mbOK, 0, mrOk);
      size_edit_->setFocus();
      size_edit_->selectAll();
      return false;
    }
    model_.SetMaxContentIndexSize(limit);
  }
  dialog_->done(mrOk);
  return true;
}

void ShowFileScopeDialog(bool open_extensions) {
  const TMountTable mounts = TMountTable::ReadCurrent();
  // The form's environment holds a plain pointer to the lister; declared first, it is destroyed
  // after the form.
  std::unique_ptr<IFolderLister> lister = MakeSystemFolderLister(mounts);
  TFileTreeForm form(CurrentFileScope(), SystemFileTreeEnv(lister.get()));
  form.OpenExtensionsAtShow = open_extensions;
  if (ShowModalOrDefault(form, mrCancel) != mrOk) return;
  // Scope and extensions are applied separately, so a change to one does not rewrite the other.
  if (form.ScopeChanged()) ApplyFileScope(form.Scope());
  if (form.Extensions()) ApplyWhitelistEdit(*form.Extensions());
}

}  // namespace j8
