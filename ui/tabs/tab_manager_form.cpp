/*
 * Shows the window's tabs as tickable rows and turns clicks into calls on the model and the host.
 * Each row carries its tab id and built-in flag as item data, so the handlers need only the row. A
 * tick goes through ApplyTabTick, may be put back on the row, and is then reported to the host.
 * Adding runs from the file choice through the wait form to the host's import, and only then to a
 * new row. filling_ must be set while code changes rows, because the list reports those changes
 * just like a user's tick.
 */
#include "ui/tabs/tab_manager_form.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "base/log_sink.h"

namespace j8 {

namespace {

// Qt::UserRole is the first role Qt leaves to applications, so these two do not clash with the
// text, tick or colour of a row.
constexpr int kTabIdRole = Qt::UserRole;
constexpr int kBuiltInRole = Qt::UserRole + 1;

}  // namespace

TTabManager::TTabManager(ITabManagerHost& host, QWidget* parent) : host_(host), dialog_(new QDialog(parent)) {
  dialog_->setObjectName("TabManager");
  dialog_->setWindowTitle("Manage Tabs");
  dialog_->setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // The layout belongs to the dialog, which becomes the parent of the widgets added; list_, add_
  // and delete_ therefore own nothing.
  auto* layout = new QVBoxLayout(dialog_.get());
  layout->setContentsMargins(6, 6, 6, 6);
  list_ = new QListWidget;
  list_->setObjectName("ListView1");
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  layout->addWidget(list_, 1);
  auto* buttons = new QHBoxLayout;
  add_ = new QPushButton("Add New");
  add_->setObjectName("Button2");
  delete_ = new QPushButton("Delete Selected");
  delete_->setObjectName("DeleteSelectedButton");
  buttons->addWidget(add_);
  buttons->addWidget(delete_);
  layout->addLayout(buttons);
  dialog_->resize(std::max(188, dialog_->sizeHint().width()), 260);

  // The first filling comes before the connections, so it reaches no handler.
  Fill();
  QObject::connect(list_, &QListWidget::itemChanged, dialog_.get(), [this](QListWidgetItem* item) { ItemChanged(item); });
  // Clearing a selection raises this signal again; the nested call finds no built-in row selected
  // and ends there.
  QObject::connect(list_, &QListWidget::itemSelectionChanged, dialog_.get(), [this] {
    // Built-in tabs cannot be chosen for deletion.
    for (QListWidgetItem* item : list_->selectedItems())
      if (item->data(kBuiltInRole).toBool()) item->setSelected(false);
  });
  QObject::connect(add_, &QPushButton::clicked, dialog_.get(), [this] { AddNew(); });
  QObject::connect(delete_, &QPushButton::clicked, dialog_.get(), [this] { DeleteSelected(); });
}

TTabManager::~TTabManager() = default;

TWindowHandle TTabManager::Handle() { return static_cast<TWindowHandle>(dialog_->winId()); }

// Ticks and deletions take effect at once, so there is nothing to cancel and the result of exec is
// not used.
int TTabManager::ShowModal() {
  dialog_->exec();
  return mrOk;
}

// Ids are stored plus one because missing data reads as 0: tab 0 is stored as 1 and gives 0 back,
// while a null item gives -1.
int32_t TTabManager::ItemTabId(const QListWidgetItem* item) {
  const int data = item ? item->data(kTabIdRole).toInt() : 0;
  return data - 1;
}

// Without a strip the list is emptied and stays empty.
void TTabManager::Fill() {
  filling_ = true;
  list_->clear();
  if (TCustomizePanel* strip = host_.TabStrip())
    for (const TTabManagerItem& item :
         FillTabManagerList(host_.Tabs(), *strip, [this](int32_t id) { return host_.IsTabUnavailable(id); }))
      AddItem(item);
  filling_ = false;
  UpdateDeleteButton();
}

// Callers set filling_ first. The row is in the list from its construction on, so once its id is
// set, a further change would pass for a user's tick.
void TTabManager::AddItem(const TTabManagerItem& item) {
  auto* w = new QListWidgetItem(QString::fromStdString(item.Caption), list_);
  w->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
  w->setCheckState(item.Checked ? Qt::Checked : Qt::Unchecked);
  w->setData(kTabIdRole, item.TabId + 1);
  w->setData(kBuiltInRole, item.BuiltIn);
  w->setForeground(item.BuiltIn ? QColor(Qt::gray) : QColor(Qt::black));
}

// Rebuilds the model's rows from the widgets, so the delete rule sees the ticks as they are now.
std::vector<TTabManagerItem> TTabManager::Items() const {
  std::vector<TTabManagerItem> items;
  for (int i = 0; i < list_->count(); ++i) {
    const QListWidgetItem* w = list_->item(i);
    items.push_back({w->text().toStdString(), ItemTabId(w), w->checkState() == Qt::Checked,
                     w->data(kBuiltInRole).toBool()});
  }
  return items;
}

void TTabManager::ItemChanged(QListWidgetItem* item) {
  // The signal comes for any change of a row's data, not just for ticks, and rows without a tab id
  // are ignored.
  if (filling_ || !item || ItemTabId(item) < 0) return;
  TCustomizePanel* strip = host_.TabStrip();
  if (!strip) return;
  const int32_t id = ItemTabId(item);
  const bool ticked = item->checkState() == Qt::Checked;
  // The model has the last word: unticking the only shown tab returns Checked as true, and the row
  // is ticked again below under filling_ so that this does not count as another tick.
  const TTabTickResult r = ApplyTabTick(host_.Tabs(), *strip, id, ticked);
  if (r.Checked != ticked) {
    // The last shown tab stays shown.
    filling_ = true;
    item->setCheckState(r.Checked ? Qt::Checked : Qt::Unchecked);
    filling_ = false;
  }
  // The host is told even when the tick was refused, and has to go by the result.
  host_.TabTicked(id, r);
  UpdateDeleteButton();
}

// The rows passed on hold no selection, so an enabled button does not mean that a row is selected;
// DeleteSelected checks that itself.
void TTabManager::UpdateDeleteButton() { delete_->setEnabled(TabManagerDeleteEnabled(Items())); }

void TTabManager::AddNew() {
  const std::string file = host_.PickTableFile(dialog_.get());
  if (file.empty()) return;
  int32_t added = -1;
  bool ran = false;
  TScanTableForm scan(
      [&] {
        // Set before the import, so that an import that throws inside the form is not run a second
        // time below; added then stays -1 and no row appears.
        ran = true;
        added = host_.AddTableTab(file);
      },
      dialog_.get());
  ShowModalOrDefault(scan, mrOk, true);
  // Without a display the form is not shown: the import runs all the same.
  if (!ran) added = host_.AddTableTab(file);
  // A file that could not be read added no tab.
  if (added < 0) return;
  // The host returns only the id, so the caption is read back from the model.
  const TTabInfo* tab = host_.Tabs().GetTabInfo(added);
  filling_ = true;
  AddItem({tab ? tab->Name : std::string(), added, true, false});
  filling_ = false;
  UpdateDeleteButton();
}

void TTabManager::DeleteSelected() {
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  QListWidgetItem* item = selected.isEmpty() ? nullptr : selected.first();
  // With nothing selected item is null and the id is -1.
  const int32_t id = ItemTabId(item);
  if (!item || id < kFirstTableTabId) {
    std::string text = host_.Text("IDS_1129");
    if (text.empty()) text = "Please select a custom tab to delete.";
    MessageDlgOrLog(text, TMsgDlgType::mtCustom, mbOK, 0, mrOk, true);
    return;
  }
  // When the host refuses, the row stays, so the list keeps matching the tabs.
  if (!host_.DeleteTab(id)) return;
  // takeItem hands the row over to the caller, who has to delete it.
  delete list_->takeItem(list_->row(item));
  UpdateDeleteButton();
}

// ---- TScanTableForm ----

TScanTableForm::TScanTableForm(std::function<void()> scan, QWidget* parent)
    : dialog_(new QDialog(parent)), scan_(std::move(scan)) {
  dialog_->setObjectName("ScanTableForm");
  dialog_->setWindowTitle("Scanning Table...");
  // CustomizeWindowHint drops the default title bar buttons, so the form offers no close button
  // during the scan.
  dialog_->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto* layout = new QVBoxLayout(dialog_.get());
  auto* label = new QLabel("Please wait while your table file is being scanned...");
  label->setObjectName("Label1");
  layout->addWidget(label);
  dialog_->resize(std::max(268, dialog_->sizeHint().width()), 69);
}

TScanTableForm::~TScanTableForm() = default;

TWindowHandle TScanTableForm::Handle() { return static_cast<TWindowHandle>(dialog_->winId()); }

int TScanTableForm::ShowModal() {
  // The timer is set before exec, which blocks, and fires inside its event loop. The scan holds up
  // the user-interface thread, so the delay lets the label be painted first.
  QTimer::singleShot(20, dialog_.get(), [this] {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A failed scan is logged here, so the cursor is still restored and done still ends exec.
    try {
      if (scan_) scan_();
    } catch (const std::exception& e) {
      BaseLog(std::string("Table import failed (NON CRASH): ") + e.what());
    }
    QApplication::restoreOverrideCursor();
    dialog_->done(mrOk);
  });
  dialog_->exec();
  return mrOk;
}

}  // namespace j8
