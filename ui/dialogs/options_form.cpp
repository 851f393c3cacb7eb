/*
 * Builds the Options dialog, loads the settings into named controls and the tree entries in
 * nodes_, and holds edits there until ApplyClick writes them. The constructor must build the
 * pages, fill the controls, fill the nodes and build the tree in that order, since each step reads
 * what an earlier one set up. Edits turn Apply on through ControlChanged, while updating_ marks
 * values the code itself is loading. Scanner sources share one page, which shows the entry at
 * node_index_ and is refreshed by a timer. Some buttons act at once and Cancel does not undo them:
 * manual indexing, clearing the index, the Outlook file list, mail folder selection and the server
 * switch.
 */
#include "ui/dialogs/options_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QLineEdit>
#include <QListWidget>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>

#include "index/database.h"
#include "mail/dbx_file.h"
#include "outlook/pst_files.h"
#include "outlook/pst_options.h"
#include "platform/process/process.h"
#include "scan/scanner_manager.h"
#include "scan/conduit.h"
#include "scan/folder_rules.h"
#include "scan/scanner_thread.h"
#include "services/data_folder.h"
#include "services/helpers.h"
#include "services/identity.h"
#include "services/log_upload.h"
#include "services/registry_values.h"
#include "services/scan_log.h"
#include "services/settings_admin_ini.h"
#include "services/usage_log.h"
#include "ui/dialogs/file_tree_form.h"
#include "ui/dialogs/select_tree_form.h"
#include "ui/dialogs/startup_shortcut.h"
#include "ui/model/hot_keys.h"
#include "ui/model/scan_schedule_settings.h"

namespace j8 {

namespace {

// Item data slot that holds an entry's index in nodes_. Entries can be left out of the tree, so an
// item's position in the tree does not give that index.
constexpr int kEntryRole = Qt::UserRole + 1;
// A flag bit carried in the page number given to the constructor. SelectFoldersButtonClick tests
// it to have the file scope dialog open its extension list when it shows.
constexpr int kExtensionsAtShow = 0x20000;

// The form constructed last and still alive, or null. It is not owned here.
TOptionsForm2* g_open = nullptr;

// Settings kept as the words "Yes" and "No". The comparison is exact, so a stored "yes" or "1"
// reads as off, and def counts just where the read falls back to it.
bool RegYes(const char* name, const char* def) { return ReadAppRegString(name, def, true) == "Yes"; }
void WriteRegYes(const char* name, bool on) { WriteAppRegString(name, on ? "Yes" : "No", true); }

QCheckBox* NewCheck(const char* name, const QString& text) {
  auto* c = new QCheckBox(text);
  c->setObjectName(name);
  return c;
}

QLabel* Wrapped(const QString& text) {
  auto* l = new QLabel(text);
  l->setWordWrap(true);
  return l;
}

// The running program's file (the autostart entry starts it).
std::string ProgramFile() {
  // The error_code overload keeps a failed read from throwing. The fallback then builds the path
  // from the program folder and the known program name.
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? AppDir + "/" + plat::LinuxProgramFileName(AppExeName) : self.string();
}

// Turns a clock time into a fraction of a day, the form the schedule settings use. 4:30 is
// 16,200,000 ms, and divided by 86,400,000 that gives 0.1875.
TDateTime TimeOfDay(const QTime& t) { return t.msecsSinceStartOfDay() / 86400000.0; }
QTime FromTimeOfDay(TDateTime d) {
  // Drops whole days, so a full date and time works as well as a bare fraction, and floor keeps
  // the rest positive: -0.25 becomes 0.75, which is 18:00.
  const double f = d - std::floor(d);
  // Rounding can reach 86,400,000 for a fraction just under 1, which is not a valid QTime. The
  // remainder turns that into 0, midnight.
  return QTime::fromMSecsSinceStartOfDay(static_cast<int>(std::lround(f * 86400000.0)) % 86400000);
}

}  // namespace

// Hooks that the rest of the program fills in through the returned reference. They may be left
// empty, so the dialog tests a hook before it calls it.
TOptionsSeams& OptionsSeams() {
  static TOptionsSeams seams;
  return seams;
}

TOptionsForm2::TOptionsForm2(int page, int window_index, bool from_tray)
    : page_(page), window_index_(window_index), from_tray_(from_tray), dialog_(std::make_unique<QDialog>()) {
  dialog_->setObjectName("TOptionsForm2");
  dialog_->setWindowTitle("Options");
  dialog_->resize(560, 470);
  // The entries have to exist before FillNodes and BuildTree. Their count stays fixed afterwards,
  // which keeps indexes in the tree items and pointers from CurNode valid.
  nodes_ = MakeOptionNodes();

  auto* outer = new QVBoxLayout(dialog_.get());
  auto* body = new QHBoxLayout;
  tree_ = new QTreeWidget;
  tree_->setHeaderHidden(true);
  tree_->setFixedWidth(170);
  body->addWidget(tree_);
  auto* right = new QVBoxLayout;
  auto* banner = new QFrame;
  banner->setObjectName("Banner");
  banner->setFrameShape(QFrame::StyledPanel);
  banner->setMinimumHeight(52);
  // The banner's picture; the dialog still opens without it.
  if (QPixmap(":/j8graphics/OPTIONS_BANNER").isNull()) {
    MessageBoxOrLog(0, "Error loading resources. Please re-install.", "Error", MB_OK | MB_ICONERROR, IDOK);
  } else {
    // The white text goes with the picture; without it the labels keep their normal colour and
    // stay readable. The #Banner selector keeps the image off the labels inside the frame.
    banner->setStyleSheet("#Banner { border-image: url(:/j8graphics/OPTIONS_BANNER); } QLabel { color: white; }");
  }
  auto* bl = new QVBoxLayout(banner);
  banner_title_ = new QLabel;
  QFont f = banner_title_->font();
  f.setBold(true);
  f.setItalic(true);
  banner_title_->setFont(f);
  banner_text_ = new QLabel;
  bl->addWidget(banner_title_);
  bl->addWidget(banner_text_);
  right->addWidget(banner);
  pages_ = new QStackedWidget;
  right->addWidget(pages_, 1);
  body->addLayout(right, 1);
  outer->addLayout(body, 1);
  auto* footer = new QHBoxLayout;
  footer->addStretch(1);
  auto* ok = new QPushButton("OK");
  auto* cancel = new QPushButton("Cancel");
  apply_ = new QPushButton("&Apply");
  ok->setDefault(true);
  footer->addWidget(ok);
  footer->addWidget(cancel);
  footer->addWidget(apply_);
  outer->addLayout(footer);
  connect(ok, &QPushButton::clicked, this, [this] { OKClick(); });
  connect(cancel, &QPushButton::clicked, this, [this] { CancelClick(); });
  connect(apply_, &QPushButton::clicked, this, [this] { ApplyClick(); });

  // FillControls looks controls up by name, so the pages come first. It also decides
  // server_page_shown_, and FillNodes decides SourceDisabled; BuildTree needs both to know which
  // entries to leave out.
  BuildPages();
  FillControls();
  FillNodes();
  BuildTree();
  button_update_timer_.setInterval(500);
  connect(&button_update_timer_, &QTimer::timeout, this, [this] { ButtonUpdateTimerTimer(); });
  // Connected once the tree is complete, so the first selection handled is the one made just
  // below, with all pages and nodes filled.
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { TreeSelectionChanged(); });

  // Showing: the page's node, Apply off until the user changes something.
  SelectNode(FirstNodeOfPage(nodes_, page_));
  // A new push button starts enabled, and choosing a node puts Apply back to the state it had, so
  // it has to be turned off here.
  apply_->setEnabled(false);
  // From here on a control's signal counts as a person's edit. Clearing this earlier would let the
  // loading of values pass for changes.
  updating_ = false;
  g_open = this;
}

TOptionsForm2::~TOptionsForm2() {
  // A form made later may have taken g_open over, and that one must stay registered when an older
  // form goes.
  if (g_open == this) g_open = nullptr;
}

TWindowHandle TOptionsForm2::Handle() { return static_cast<TWindowHandle>(dialog_->winId()); }

int TOptionsForm2::ShowModal() {
  // Closing the window or pressing Escape ends exec with Qt's own reject value. Folding everything
  // but mrOk into mrCancel leaves callers two results to handle.
  const int r = dialog_->exec();
  button_update_timer_.stop();
  return r == mrOk ? mrOk : mrCancel;
}

QDialog& TOptionsForm2::Dialog() { return *dialog_; }
QTreeWidget& TOptionsForm2::Tree() { return *tree_; }
QPushButton& TOptionsForm2::ApplyButton() { return *apply_; }

// Works for check boxes and radio buttons alike, as both derive from QAbstractButton. The object
// names set by the page builders are the keys, so renaming one means changing its lookups too.
QAbstractButton* TOptionsForm2::Check(const char* name) const { return Control<QAbstractButton>(name); }

// --- Pages --------------------------------------------------------------------

void TOptionsForm2::BuildPages() {
  // Maps a node's PageIndex to its place in the stack. Slots without a page of their own keep 0,
  // which is the Basic page because it is added first. A page index of 10 or more would need a
  // longer table.
  page_of_index_.assign(10, 0);
  const std::pair<int, QWidget*> pages[] = {
      {opBasic, BasicPage()},       {opIndexing, IndexingPage()}, {opScanner, ScannerPage()},
      {opEmailClients, ClientsPage()}, {opDisplay, DisplayPage()},   {opKeyboard, KeyboardPage()},
      {opServer, ServerPage()},     {opSearching, SearchingPage()}};
  for (const auto& [index, widget] : pages) page_of_index_[index] = pages_->addWidget(widget);
  // Covers the check boxes of all pages at once, so a new one turns Apply on without a connection
  // of its own. It has to follow the addWidget calls, because findChildren sees just the widgets
  // already inside the dialog.
  for (QCheckBox* c : dialog_->findChildren<QCheckBox*>())
    connect(c, &QCheckBox::toggled, this, [this] { ControlChanged(); });
}

QWidget* TOptionsForm2::BasicPage() {
  auto* w = new QWidget;
  auto* l = new QVBoxLayout(w);
  l->addWidget(NewCheck("LoadAtStartup", QString::fromStdString(SubstituteProductName("Load J8 at startup"))));
  auto* minimized = NewCheck("StartMinimized", "Start minimized");
  minimized->setContentsMargins(20, 0, 0, 0);
  l->addWidget(minimized);
  l->addWidget(NewCheck("IconInSystemTray", QString::fromStdString(SubstituteProductName("Show J8 icon in system tray"))));
  l->addWidget(NewCheck("ShowSplashScreen", "Show splash screen"));
  l->addWidget(NewCheck("UseDefaultClient", "Use default email client for reply/forward"));
  l->addWidget(NewCheck("NoEmailImages", "Don't download pictures or other content in HTML Email"));
  l->addWidget(NewCheck("VersionCheck", "Check for new version at startup"));
  auto* logging = new QGroupBox("Logging");
  logging->setObjectName("LoggingGroup");
  auto* ll = new QVBoxLayout(logging);
  ll->addWidget(NewCheck("UploadUsage", "Upload daily usage statistics"));
  l->addWidget(logging);
  l->addStretch(1);
  return w;
}

QWidget* TOptionsForm2::IndexingPage() {
  auto* w = new QWidget;
  auto* l = new QVBoxLayout(w);
  l->addWidget(NewCheck("IndexMinimized", "Allow indexing when minimized"));
  auto* store = new QGroupBox("Index storage location");
  auto* sl = new QVBoxLayout(store);
  auto* location = new QLabel;
  location->setObjectName("LocationLabel");
  location->setWordWrap(true);
  location->setTextInteractionFlags(Qt::TextSelectableByMouse);
  sl->addWidget(location);
  auto* change = new QPushButton("Change Location...");
  change->setObjectName("StoreLocationButton");
  sl->addWidget(change, 0, Qt::AlignLeft);
  l->addWidget(store);
  auto* clear = new QPushButton("Clear Index Files...");
  clear->setObjectName("ClearIndexesButton");
  l->addWidget(clear, 0, Qt::AlignLeft);
  auto* tabs = new QPushButton("Set Visible Tabs...");
  tabs->setObjectName("SetVisibleTabsButton");
  l->addWidget(tabs, 0, Qt::AlignLeft);
  l->addStretch(1);
  connect(change, &QPushButton::clicked, this, [this] { StoreLocationButtonClick(); });
  connect(clear, &QPushButton::clicked, this, [this] { ClearIndexesClick(); });
  connect(tabs, &QPushButton::clicked, this, [this] {
    if (AppSettings && AppSettings->ReadInteger("General", "Allow4th", 0) == 1 && OptionsSeams().ShowTabManager)
      OptionsSeams().ShowTabManager(window_index_);
  });
  return w;
}

// One page serves all scanner sources. Its schedule controls show the selected node, and their
// handlers write into that node rather than into the settings, so edits to several sources survive
// moving about the tree until Apply.
QWidget* TOptionsForm2::ScannerPage() {
  auto* w = new QWidget;
  auto* l = new QVBoxLayout(w);
  auto* manual = new QPushButton;
  manual->setObjectName("ManualIndexButton");
  l->addWidget(manual, 0, Qt::AlignLeft);
  auto* group = new QGroupBox;
  group->setObjectName("ScheduleGroup");
  auto* g = new QGridLayout(group);
  auto* never = new QRadioButton;
  never->setObjectName("ScanNever");
  auto* every = new QRadioButton("Every");
  every->setObjectName("ScanEvery");
  auto* minutes = new QSpinBox;
  minutes->setObjectName("ScanMinutes");
  // One minute to one day (24 * 60 = 1440). FillNodes clamps the stored interval to the same
  // limits, so the box can show the node's value unchanged.
  minutes->setRange(1, 1440);
  minutes->setFixedWidth(80);
  auto* minutes_label = new QLabel("minutes");
  minutes_label->setObjectName("ScanMinutesLabel");
  auto* daily = new QRadioButton("Daily at");
  daily->setObjectName("ScanDaily");
  auto* time = new QTimeEdit;
  time->setObjectName("ScanTime");
  time->setDisplayFormat("h:mm AP");
  time->setFixedWidth(100);
  g->addWidget(never, 0, 0, 1, 3);
  g->addWidget(every, 1, 0);
  g->addWidget(minutes, 1, 1);
  g->addWidget(minutes_label, 1, 2);
  g->addWidget(daily, 2, 0);
  g->addWidget(time, 2, 1);
  auto* postpone = NewCheck("PostponeCheck", "Wait while the computer is in use, at most");
  auto* postpone_minutes = new QSpinBox;
  postpone_minutes->setObjectName("PostponeMinutes");
  // The same limits as the clamp on PostponeValue in FillNodes. Change both together, or the box
  // would show something other than the node holds.
  postpone_minutes->setRange(1, 720);
  postpone_minutes->setFixedWidth(80);
  auto* postpone_label = new QLabel("minutes");
  postpone_label->setObjectName("PostponeLabel");
  g->addWidget(postpone, 3, 0, 1, 1);
  g->addWidget(postpone_minutes, 3, 1);
  g->addWidget(postpone_label, 3, 2);
  g->setColumnStretch(3, 1);
  l->addWidget(group);
  auto* status = new QFormLayout;
  auto* last = new QLabel;
  last->setObjectName("LastUpdateValue");
  auto* next = new QLabel;
  next->setObjectName("NextUpdateValue");
  status->addRow("Last Index update:", last);
  status->addRow("Next Index update:", next);
  l->addLayout(status);
  auto* folders = new QPushButton;
  folders->setObjectName("SelectFoldersButton");
  l->addWidget(folders, 0, Qt::AlignLeft);
  auto* outlook = new QGroupBox("Outlook Options");
  outlook->setObjectName("OutlookOptions");
  auto* ol = new QVBoxLayout(outlook);
  auto* ignore_public = NewCheck("IgnorePublic", "Ignore public folders and additional mailboxes");
  ol->addWidget(ignore_public);
  // The Outlook data files (.pst/.ost) read; each change takes effect at once.
  ol->addWidget(new QLabel("Outlook data files:"));
  auto* pst_list = new QListWidget;
  pst_list->setObjectName("PSTFileList");
  pst_list->setMaximumHeight(90);
  ol->addWidget(pst_list);
  auto* pst_buttons = new QHBoxLayout;
  auto* add_pst = new QPushButton(QString::fromStdString(Translate("ADD_PST")));
  add_pst->setObjectName("AddPSTButton");
  auto* remove_pst = new QPushButton(QString::fromStdString(Translate("REMOVE_PST")));
  remove_pst->setObjectName("RemovePSTButton");
  pst_buttons->addWidget(add_pst);
  pst_buttons->addWidget(remove_pst);
  pst_buttons->addStretch(1);
  ol->addLayout(pst_buttons);
  connect(add_pst, &QPushButton::clicked, this, [this] { AddPSTButtonClick(); });
  connect(remove_pst, &QPushButton::clicked, this, [this] { RemovePSTButtonClick(); });
  l->addWidget(outlook);
  // Outlook Express mail is read from a folder of its .dbx files (one copied
  // from the old computer will do).
  auto* oe = new QGroupBox("Outlook Express Options");
  oe->setObjectName("OEOptions");
  auto* oel = new QHBoxLayout(oe);
  auto* oe_folder = new QLineEdit;
  oe_folder->setObjectName("OEStoreFolder");
  oe_folder->setPlaceholderText("the folder that holds Folders.dbx");
  // Loaded while the page is built, not in FillControls. The saved root is compared with this text
  // again in ApplyOEStoreFolder.
  oe_folder->setText(QString::fromStdString(AppSettings ? AppSettings->ReadString("General", "OEStoreRoot", "") : ""));
  auto* oe_browse = new QPushButton("Browse...");
  oe_browse->setObjectName("OEStoreBrowse");
  oel->addWidget(new QLabel("Mail folder:"));
  oel->addWidget(oe_folder, 1);
  oel->addWidget(oe_browse);
  l->addWidget(oe);
  // textEdited fires for typing but not for setText, so filling the field is no change. The browse
  // handler therefore has to call ControlChanged itself.
  connect(oe_folder, &QLineEdit::textEdited, this, [this] { ControlChanged(); });
  connect(oe_browse, &QPushButton::clicked, this, [this] { OEStoreBrowseClick(); });
  l->addStretch(1);

  connect(manual, &QPushButton::clicked, this, [this] { ManualIndexButtonClick(); });
  connect(folders, &QPushButton::clicked, this, [this] { SelectFoldersButtonClick(); });
  // The numbers 0, 1 and 2 are the ScanType values stored in the node. clicked is used because,
  // unlike toggled, it stays silent when ShowSchedule checks a button from code.
  connect(never, &QRadioButton::clicked, this, [this] { ScanRadioClick(0); });
  connect(every, &QRadioButton::clicked, this, [this] { ScanRadioClick(1); });
  connect(daily, &QRadioButton::clicked, this, [this] { ScanRadioClick(2); });
  // The typed interval counts as much as the arrows' one.
  connect(minutes, &QSpinBox::valueChanged, this, [this](int v) {
    // ShowSchedule loads this box under updating_. Without the test, showing a node could mark it
    // as edited.
    if (updating_) return;
    // Comparing first keeps Changed clear when the value is the one the node has. Changed decides
    // both whether Apply writes the node and whether the timer may still overwrite its scan type.
    if (TNodeSettings* n = CurNode(); n && n->Minutes != v) {
      n->Minutes = v;
      n->Changed = true;
      ControlChanged();
    }
  });
  connect(time, &QTimeEdit::timeChanged, this, [this](const QTime& t) {
    if (updating_) return;
    // The tolerance of 1e-9 day is about 0.09 ms. It swallows rounding in the stored fraction,
    // while a real step of one millisecond, about 1.2e-8 day, still counts.
    if (TNodeSettings* n = CurNode(); n && std::abs(n->DailyTime - TimeOfDay(t)) > 1e-9) {
      n->DailyTime = TimeOfDay(t);
      n->Changed = true;
      ControlChanged();
    }
  });
  connect(postpone_minutes, &QSpinBox::valueChanged, this, [this](int v) {
    if (updating_) return;
    if (TNodeSettings* n = CurNode(); n && n->PostponeMinutes != v) {
      n->PostponeMinutes = v;
      n->Changed = true;
      ControlChanged();
    }
  });
  connect(postpone, &QCheckBox::clicked, this, [this](bool on) {
    if (updating_) return;
    if (TNodeSettings* n = CurNode()) {
      n->PostponeOn = on;
      n->Changed = true;
      // toggled comes before clicked, so ControlChanged has already turned Apply on but worked
      // from the old PostponeOn. The enabling is repeated now that the node holds the new value;
      // otherwise the minutes box would lag one click behind.
      UpdateEnabling();
    }
  });
  // Apply is turned on by the toggled connection made in BuildPages. This handler just records the
  // choice in the node, where it stands for the email or the contacts setting depending on the
  // source.
  connect(ignore_public, &QCheckBox::clicked, this, [this](bool on) {
    if (updating_) return;
    if (TNodeSettings* n = CurNode()) {
      n->IgnorePublic = on;
      n->Changed = true;
    }
  });
  return w;
}

QWidget* TOptionsForm2::ClientsPage() {
  auto* w = new QWidget;
  auto* l = new QVBoxLayout(w);
  auto* text = Wrapped("Choose a mail program on the left to set when it is indexed. Mail programs that were not "
                       "found on this computer are not listed.");
  text->setObjectName("ClientsText");
  l->addWidget(text);
  l->addStretch(1);
  return w;
}

QWidget* TOptionsForm2::DisplayPage() {
  auto* w = new QWidget;
  auto* l = new QVBoxLayout(w);
  l->addWidget(NewCheck("AutoPlayMedia", "Automatically play music and video files in the preview"));
  l->addWidget(NewCheck("EnableWebTab", "Show the Web, Favorites and History tabs (web search)"));
  l->addStretch(1);
  return w;
}

QWidget* TOptionsForm2::SearchingPage() {
  auto* w = new QWidget;
  auto* l = new QVBoxLayout(w);
  l->addWidget(NewCheck("AutoScroll", "Auto-scroll to first match"));
  l->addWidget(NewCheck("Highlight", "Highlight search terms"));
  auto* row = new QHBoxLayout;
  row->addWidget(NewCheck("CarryOver", "Carry search terms over between searches"));
  auto* click = new QComboBox;
  click->setObjectName("CarryOverClickType");
  // The position is the stored value: 0 for a plain click, 1 for shift. Reordering the items would
  // change the meaning of saved settings.
  click->addItems({"", "shift"});
  row->addWidget(click);
  row->addStretch(1);
  l->addLayout(row);
  l->addStretch(1);
  connect(click, &QComboBox::currentIndexChanged, this, [this] { ControlChanged(); });
  return w;
}

QWidget* TOptionsForm2::KeyboardPage() {
  auto* w = new QWidget;
  auto* l = new QVBoxLayout(w);
  auto* label = new QLabel(QString::fromStdString(SubstituteProductName("Keyboard shortcut for launching J8 from the desktop:")));
  l->addWidget(label);
  auto* row = new QHBoxLayout;
  auto* ctrl_alt = new QLabel("Ctrl + Alt +");
  ctrl_alt->setObjectName("CtrlAltLabel");
  auto* launch = new QComboBox;
  launch->setObjectName("LaunchHotKey");
  launch->addItem("");
  for (char c = 'A'; c <= 'Z'; ++c) launch->addItem(QString(QChar(c)));
  for (char c = '0'; c <= '9'; ++c) launch->addItem(QString(QChar(c)));
  row->addWidget(ctrl_alt);
  row->addWidget(launch);
  row->addStretch(1);
  l->addLayout(row);
  l->addWidget(NewCheck("RapidCtrl", "Launch application by pressing the Ctrl key rapidly"));
  // The saved searches' keys: Ctrl + Shift + a letter or digit no other
  // search and no menu holds.
  l->addWidget(new QLabel("Keyboard shortcuts for saved searches:"));
  auto* searches = new QListWidget;
  searches->setObjectName("SearchHotKeyList");
  l->addWidget(searches, 1);
  auto* search_row = new QHBoxLayout;
  auto* search_key = new QComboBox;
  search_key->setObjectName("SearchHotKey");
  search_row->addWidget(new QLabel("Ctrl + Shift +"));
  search_row->addWidget(search_key);
  search_row->addStretch(1);
  l->addLayout(search_row);
  // Each search has its own set of free keys, so the key box is rebuilt whenever another row is
  // chosen.
  connect(searches, &QListWidget::currentRowChanged, this, [this] { FillSearchHotKeyCombo(); });
  connect(search_key, &QComboBox::currentIndexChanged, this, [this, searches, search_key] {
    TJ8HotKeyList* keys = OptionsSeams().HotKeys;
    QListWidgetItem* item = searches->currentItem();
    // FillSearchHotKeyCombo empties and refills the box, which fires this signal too. Without the
    // updating_ test, choosing a search would set its key to none.
    if (updating_ || !keys || !item) return;
    // The plain name is kept as item data because the visible text may have the shortcut added to
    // it.
    const std::string name = item->data(Qt::UserRole).toString().toStdString();
    const QString t = search_key->currentText();
    // The letter's character code serves as the key code, and the empty entry gives 0, no
    // shortcut. The change stays pending in the key list until ApplyClick calls ApplyPending.
    keys->SetPending(name, kHotKeyKindSearch, kHotKeyCtrl | kHotKeyShift,
                     t.isEmpty() ? 0 : static_cast<uint16_t>(t[0].toLatin1()));
    // The caption is read back from the key list, so this has to come after SetPending.
    item->setText(QString::fromStdString(SearchHotKeyCaption(name)));
    ControlChanged();
  });
  connect(launch, &QComboBox::currentIndexChanged, this, [this, launch] {
    if (updating_) return;
    const QString t = launch->currentText();
    // An empty choice becomes 0, no key. The character code goes to the key list below through
    // unsigned char, so it cannot turn negative on the way to 16 bits.
    launch_key_ = t.isEmpty() ? 0 : t[0].toLatin1();
    if (TJ8HotKeyList* keys = OptionsSeams().HotKeys)
      keys->SetPending(kLaunchHotKeyName, kHotKeyKindLaunch, kHotKeyCtrl | kHotKeyAlt,
                       static_cast<uint16_t>(static_cast<unsigned char>(launch_key_)));
    ControlChanged();
  });
  return w;
}

std::string TOptionsForm2::SearchHotKeyCaption(const std::string& name) const {
  uint8_t shift = 0;
  uint16_t key = 0;
  const TJ8HotKeyList* keys = OptionsSeams().HotKeys;
  // A search without a key, or a program without a key list, shows the bare name. With key 82 the
  // name "Bills" becomes "Bills (Ctrl+Shift+R)".
  if (!keys || !keys->GetHotKey(name, kHotKeyKindSearch, true, shift, key) || key == 0) return name;
  return name + " (Ctrl+Shift+" + std::string(1, static_cast<char>(key)) + ")";
}

void TOptionsForm2::FillSearchHotKeyCombo() {
  auto* searches = Control<QListWidget>("SearchHotKeyList");
  auto* combo = Control<QComboBox>("SearchHotKey");
  const TJ8HotKeyList* keys = OptionsSeams().HotKeys;
  QListWidgetItem* item = searches->currentItem();
  // The earlier value is put back at the end rather than false, because FillControls calls this
  // while a wider load may still be going on.
  const bool was = updating_;
  updating_ = true;
  combo->clear();
  combo->setEnabled(item != nullptr && keys != nullptr);
  if (item && keys) {
    const std::string name = item->data(Qt::UserRole).toString().toStdString();
    uint8_t shift = 0;
    uint16_t own = 0;
    if (!keys->GetHotKey(name, kHotKeyKindSearch, true, shift, own)) own = 0;
    combo->addItem("");
    const std::string all = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (char c : all) {
      const auto key = static_cast<uint16_t>(c);
      // The search's own key counts as used, by the search itself, so it is let in separately. If
      // A belongs to this search and B to another, the list offers A and leaves B out.
      if (key == own || !keys->IsKeyUsed(key, kHotKeyCtrl | kHotKeyShift)) combo->addItem(QString(QChar(c)));
    }
    // Selects the entry by its text, or the empty one when the search has no key.
    combo->setCurrentText(own ? QString(QChar(static_cast<char>(own))) : QString());
  }
  updating_ = was;
}

QWidget* TOptionsForm2::ServerPage() {
  auto* w = new QWidget;
  auto* l = new QVBoxLayout(w);
  auto* status = new QLabel;
  status->setObjectName("ServerStatus");
  l->addWidget(status);
  auto* toggle = new QPushButton;
  toggle->setObjectName("ToggleServer");
  l->addWidget(toggle, 0, Qt::AlignLeft);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Port:"));
  auto* port = new QLineEdit;
  port->setObjectName("ServerPort");
  port->setMaximumWidth(80);
  row->addWidget(port);
  row->addStretch(1);
  l->addLayout(row);
  l->addWidget(NewCheck("ServerAllowNetwork", "Allow other users and computers on the network to access"));
  l->addStretch(1);
  connect(toggle, &QPushButton::clicked, this, [this] { ToggleServerClick(); });
  connect(port, &QLineEdit::textEdited, this, [this] { ControlChanged(); });
  return w;
}

// Runs from FillControls before the tree exists, where it mainly settles server_page_shown_ for
// BuildTree, and again from ToggleServerClick, where the finished tree may have to lose its server
// entry.
void TOptionsForm2::SetupServerPage() {
  TOptionsSeams& s = OptionsSeams();
  const bool built = static_cast<bool>(s.Server.SetMode);
  // A missing Available hook counts as yes; it can just narrow what SetMode already makes
  // possible.
  const bool available = built && (!s.Server.Available || s.Server.Available());
  // Without the converter the server's node goes; without the server at
  // all the page stays, saying so, with nothing on it to change.
  server_page_shown_ = !built || available;
  if (!server_page_shown_) {
    // Finds the server entry by page rather than by position. During the first call the tree is
    // still empty and the loop does nothing.
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
      if (nodes_[static_cast<size_t>((*it)->data(0, kEntryRole).toInt())].PageIndex == opServer) {
        delete *it;
        break;
      }
    return;
  }
  const bool running = s.Server.Running && s.Server.Running();
  auto* status = Control<QLabel>("ServerStatus");
  auto* toggle = Control<QPushButton>("ToggleServer");
  if (!built) {
    status->setText("Server mode is not available in this version.");
    toggle->setText("Enable Server Mode");
  } else {
    status->setText(running ? "Server is currently running" : "Server is currently stopped");
    toggle->setText(running ? "Disable Server Mode" : "Enable Server Mode");
  }
  toggle->setEnabled(built);
  Control<QLineEdit>("ServerPort")->setEnabled(built);
  Check("ServerAllowNetwork")->setEnabled(built);
  if (AppSettings) {
    Control<QLineEdit>("ServerPort")->setText(QString::number(AppSettings->ReadInteger("General", "ServerPort", 8118)));
    // The box is the opposite of the stored ServerLocal. With nothing stored that reads true, so
    // the box starts clear and the server stays local.
    Control<QCheckBox>("ServerAllowNetwork")->setChecked(!AppSettings->ReadBool("General", "ServerLocal", true));
  }
}

// --- Filling ----------------------------------------------------------------------

void TOptionsForm2::FillControls() {
  TOptionsSeams& seams = OptionsSeams();
  Check("LoadAtStartup")->setChecked(RegYes("LoadAtStartup", "Yes"));
  // Start minimized is taken from the autostart entry itself, so a change made to that entry
  // outside the dialog shows up. It reads as off when the program does not load at startup,
  // whatever the entry says.
  Check("StartMinimized")->setChecked(Check("LoadAtStartup")->isChecked() &&
                                      GetStartupLinkShowCmd(AppDisplayName) == kShowMinNoActive);
  Check("IconInSystemTray")->setChecked(RegYes("IconInSystemTray", "Yes"));
  Check("ShowSplashScreen")->setChecked(RegYes("ShowSplashScreen", "Yes"));
  auto conduit = GetScannerVarConduit(false);
  Check("UseDefaultClient")->setChecked(conduit->GetUseDefaultClient());
  // A missing hook means an ordinary build, so the logging group stays.
  const bool no_net = seams.NoNetBuild && seams.NoNetBuild();
  Control<QGroupBox>("LoggingGroup")->setVisible(!no_net);
  bool locked = false;
  Check("UploadUsage")->setChecked(GetUploadUsage(locked));
  Check("UploadUsage")->setEnabled(!locked);
  // The box says the opposite of the setting. Without a stored value, or without AppSettings, it
  // is checked and pictures are not downloaded.
  Check("NoEmailImages")->setChecked(!(AppSettings && AppSettings->ReadBool("General", "AllowEmailImages", false)));
  Check("VersionCheck")->setChecked(ReadAppRegInteger("VersionCheck", 0, true) == 1);
  Check("IndexMinimized")->setChecked(conduit->GetIndexMinimized());
  Control<QLabel>("LocationLabel")->setText(QString::fromStdString(LocationText()));
  Check("AutoPlayMedia")->setChecked(conduit->GetAutoPlayMediaFiles());
  Check("EnableWebTab")->setChecked(AppSettings && AppSettings->ReadBool("General", "EnableWebTab", false));
  Check("AutoScroll")->setChecked(conduit->GetAutoScroll());
  Check("Highlight")->setChecked(conduit->GetHighlightRes());
  Check("CarryOver")->setChecked(conduit->GetCarryOverSearchTerms());
  // Any stored value other than 1 falls back to the plain click, so an odd value cannot leave the
  // box without a selection.
  Control<QComboBox>("CarryOverClickType")->setCurrentIndex(conduit->GetCarryOverClickType() == 1 ? 1 : 0);
  Control<QPushButton>("SetVisibleTabsButton")
      ->setVisible(AppSettings && AppSettings->ReadInteger("General", "Allow4th", 0) != 0);
  // Keyboard.
  char key = 0;
  bool hot_keys = false;
  if (seams.HotKeys) {
    // CancelClick leaves pending keys in the list, which outlives the dialog. Clearing them here
    // keeps choices from a cancelled dialog from showing up or being applied now.
    seams.HotKeys->ClearPending();
    uint16_t k = 0;
    uint8_t shift = 0;
    hot_keys = seams.HotKeys->GetLaunchHotKey(k, shift);
    // The box can express just Ctrl+Alt and a plain ASCII character. A launch key with another
    // combination leaves the choice blank instead of showing a wrong one.
    if (hot_keys && shift == (kHotKeyCtrl | kHotKeyAlt) && k < 128) key = static_cast<char>(k);
  }
  // GetLaunchHotKey returning false, or no key list, hides the whole choice.
  Control<QLabel>("CtrlAltLabel")->setVisible(hot_keys);
  Control<QComboBox>("LaunchHotKey")->setVisible(hot_keys);
  if (hot_keys && key) Control<QComboBox>("LaunchHotKey")->setCurrentText(QString(QChar(key)));
  launch_key_ = key;
  Check("RapidCtrl")->setChecked(ReadAppRegInteger("J8SystrayEnableKeyHook", 0, true) > 0);
  auto* searches = Control<QListWidget>("SearchHotKeyList");
  searches->clear();
  if (seams.HotKeys && seams.SavedSearchNames)
    for (const std::string& name : seams.SavedSearchNames()) {
      auto* item = new QListWidgetItem(QString::fromStdString(SearchHotKeyCaption(name)), searches);
      item->setData(Qt::UserRole, QString::fromStdString(name));
    }
  searches->setCurrentRow(searches->count() > 0 ? 0 : -1);
  // Called directly because an empty list stays at row -1 and sends no signal, and the key box
  // would then stay enabled with no search to act on.
  FillSearchHotKeyCombo();
  SetupServerPage();
  UpdateEnabling();
}

void TOptionsForm2::FillNodes() {
  auto conduit = GetScannerVarConduit(false);
  for (TNodeSettings& n : nodes_) {
    // Headings and plain pages have a negative Source and no schedule to load.
    if (n.Source < 0) continue;
    n.ScanType = GetIncrementalScanType(100, n.Source);
    // Milliseconds to whole minutes, kept within the box's range: 90,000 gives 1, 30,000 gives 0
    // and is raised to 1, and 120,000,000 gives 2000 and is cut to 1440. ApplyClick writes this
    // back just for changed nodes.
    n.Minutes = std::clamp(GetIncrementalInterval(n.TabId, n.Source) / 60000, 1, 1440);
    n.DailyTime = GetDailyScanTime(n.TabId, n.Source);
    n.Changed = false;
    n.Locked = IsScannerScheduleReadOnly(100, n.Source);
    // CopyScanState throws for a source without a scanner. Marking the node disabled makes
    // BuildTree leave it out and ApplyClick skip it, while the other sources still load.
    try {
      std::unique_ptr<TCurScanState> state = conduit->CopyScanState(100, n.Source);
      n.SourceDisabled = state->Disabled();
      n.PostponeOn = state->PostponeEnabled();
      n.PostponeMinutes = std::clamp(state->PostponeValue(), 1, 720);
    } catch (const std::exception&) {
      n.SourceDisabled = true;  // no scanner of this source
    }
    // One field serves two settings: public folders for email in source 1 and for contacts in
    // source 6. ApplyClick makes the same split.
    if (n.Source == 1) n.IgnorePublic = conduit->GetIgnoreEmailPublic();
    if (n.Source == 6) n.IgnorePublic = conduit->GetIgnoreContactsPublic();
  }
}

void TOptionsForm2::BuildTree() {
  // Remembers the item made for each node so that children can find their parent. This relies on a
  // parent standing before its children in nodes_.
  std::vector<QTreeWidgetItem*> items(nodes_.size(), nullptr);
  for (size_t i = 0; i < nodes_.size(); ++i) {
    const TNodeSettings& n = nodes_[i];
    if (n.SourceDisabled || (n.PageIndex == opServer && !server_page_shown_)) continue;
    QTreeWidgetItem* parent = n.Parent >= 0 ? items[n.Parent] : nullptr;
    // A parent that was left out takes its children with it, rather than having them appear at the
    // top level.
    if (n.Parent >= 0 && !parent) continue;
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    item->setText(0, QString::fromStdString(n.Text));
    item->setData(0, kEntryRole, static_cast<int>(i));
    items[i] = item;
  }
  tree_->expandAll();
}

std::vector<int> TOptionsForm2::ShownEntries() const {
  std::vector<int> out;
  for (QTreeWidgetItemIterator it(tree_); *it; ++it) out.push_back((*it)->data(0, kEntryRole).toInt());
  return out;
}

void TOptionsForm2::SelectNode(int entry) {
  // Setting the current item triggers TreeSelectionChanged, which does the actual page switch. An
  // entry that is not in the tree leaves the selection as it was.
  for (QTreeWidgetItemIterator it(tree_); *it; ++it)
    if ((*it)->data(0, kEntryRole).toInt() == entry) {
      tree_->setCurrentItem(*it);
      return;
    }
}

TNodeSettings* TOptionsForm2::CurNode() {
  // Null for pages without a scanner source, so the schedule handlers can use this one test before
  // touching a node.
  return node_index_ >= 0 && node_index_ < static_cast<int>(nodes_.size()) && nodes_[node_index_].Source >= 0
             ? &nodes_[node_index_]
             : nullptr;
}

void TOptionsForm2::TreeSelectionChanged() {
  QTreeWidgetItem* item = tree_->currentItem();
  if (!item) return;
  const int entry = item->data(0, kEntryRole).toInt();
  if (entry == 0) {  // the root is never kept selected
    // This comes back into the handler with entry 1 and does the work there, so the outer call has
    // nothing left to do.
    SelectNode(1);
    return;
  }
  const bool was_updating = updating_;
  // Looking at another node is not an edit, so Apply gets this state back at the end, whether on
  // or off.
  const bool apply_on = apply_->isEnabled();
  updating_ = true;
  // Everything that suits just some sources is hidden first and shown again below where it fits,
  // so nothing is left over from the node before. The timer likewise stays stopped on pages
  // without a source.
  Control<QPushButton>("SelectFoldersButton")->setVisible(false);
  Control<QGroupBox>("OutlookOptions")->setVisible(false);
  Control<QGroupBox>("OEOptions")->setVisible(false);
  button_update_timer_.stop();
  // Set before any loading below, because CurNode, and through it ShowSchedule and UpdateEnabling,
  // works from this index.
  node_index_ = entry;
  const TNodeSettings& n = nodes_[entry];
  pages_->setCurrentIndex(page_of_index_[n.PageIndex]);
  cur_tab_ = n.TabId;
  cur_db_ = n.TabId < 0 ? -1 : ScheduleDbOfTab(n.TabId);
  cur_source_ = n.Source;
  banner_title_->setText(QString::fromStdString(BannerTitle(nodes_, entry)));
  banner_text_->setText(QString::fromStdString(BannerText(n.BannerKey)));
  if (n.Source >= 0) {
    const QString text = QString::fromStdString(n.Text);
    Control<QGroupBox>("ScheduleGroup")->setTitle("Schedule Indexing for " + text);
    Control<QRadioButton>("ScanNever")->setText("Never - do not index " + text);
    const std::string parent = n.Parent >= 0 ? nodes_[n.Parent].Text : "";
    auto* folders = Control<QPushButton>("SelectFoldersButton");
    // The choice goes by the entries' text, so renaming "Email", "Contacts" or "Outlook" among the
    // nodes changes which groups appear. Outlook's group can show under both parents, Outlook
    // Express's under Email alone.
    if (parent == "Email" || parent == "Contacts") {
      folders->setText("Select Folders To Scan...");
      folders->setVisible(true);
      Control<QGroupBox>("OutlookOptions")->setVisible(n.Text == "Outlook");
      if (n.Text == "Outlook") FillPSTFileList();
      Control<QGroupBox>("OEOptions")->setVisible(n.Text == "Outlook Express" && parent == "Email");
    } else if (cur_tab_ == 0) {
      folders->setText("More Indexing Options");
      folders->setVisible(true);
    }
    // These three are loaded once per selection. The scan type, interval and daily time are loaded
    // again by ShowSchedule at every tick.
    Control<QCheckBox>("PostponeCheck")->setChecked(n.PostponeOn);
    Control<QSpinBox>("PostponeMinutes")->setValue(n.PostponeMinutes);
    Control<QCheckBox>("IgnorePublic")->setChecked(n.IgnorePublic);
    button_update_timer_.start();
    // Fills the texts straight away; waiting for the first tick would leave the previous source's
    // times on show for half a second.
    ButtonUpdateTimerTimer();
  }
  updating_ = was_updating;
  apply_->setEnabled(apply_on);
}

// Runs every 500 ms while a source is selected, so the button and the times follow the scanner
// while the dialog is open.
void TOptionsForm2::ButtonUpdateTimerTimer() {
  TNodeSettings* n = CurNode();
  if (!n) return;
  std::unique_ptr<TCurScanState> state;
  try {
    state = GetScannerVarConduit(false)->CopyScanState(cur_db_, cur_source_);
  } catch (const std::exception&) {
    return;  // no scanner
  }
  const int stored = GetIncrementalScanType(cur_db_, cur_source_);
  // The texts are worked out from the stored schedule, not from the edits in the node, so the next
  // update shown does not follow a change until it is applied.
  const TScheduleTexts texts =
      ScheduleTexts(n->Text, state->State(), state->ReportedLastFullTime(), stored,
                    GetIntervalStart(cur_tab_, cur_source_), GetIncrementalInterval(cur_tab_, cur_source_),
                    GetDailyScanTime(cur_tab_, cur_source_), SafeNow());
  Control<QPushButton>("ManualIndexButton")->setText(QString::fromStdString(texts.Button));
  Control<QLabel>("LastUpdateValue")->setText(QString::fromStdString(texts.LastUpdate));
  Control<QLabel>("NextUpdateValue")->setText(QString::fromStdString(texts.NextUpdate));
  // An untouched node follows a schedule changed elsewhere. Once edited, it keeps the person's
  // choice, which the next tick would otherwise undo.
  if (!n->Changed) n->ScanType = stored;
  ShowSchedule();
}

void TOptionsForm2::ShowSchedule() {
  TNodeSettings* n = CurNode();
  if (!n) return;
  const bool was = updating_;
  updating_ = true;
  // The buttons exclude each other, so checking the one that fits also clears the one checked
  // before.
  Control<QRadioButton>("ScanNever")->setChecked(n->ScanType == 0);
  Control<QRadioButton>("ScanEvery")->setChecked(n->ScanType == 1);
  Control<QRadioButton>("ScanDaily")->setChecked(n->ScanType == 2);
  // Edits reach the node as they are made, so this repeated load shows the edited interval and not
  // the stored one.
  Control<QSpinBox>("ScanMinutes")->setValue(n->Minutes);
  Control<QTimeEdit>("ScanTime")->setTime(FromTimeOfDay(n->DailyTime));
  updating_ = was;
  UpdateEnabling();
}

void TOptionsForm2::UpdateEnabling() {
  // These two depend on other boxes, not on a source, so they are handled before the test that
  // ends the work on pages without a node.
  Check("StartMinimized")->setEnabled(Check("LoadAtStartup")->isChecked());
  Control<QComboBox>("CarryOverClickType")->setEnabled(Check("CarryOver")->isChecked());
  TNodeSettings* n = CurNode();
  if (!n) return;
  const bool locked = n->Locked;
  for (const char* name : {"ScanNever", "ScanEvery", "ScanDaily"}) Control<QWidget>(name)->setEnabled(!locked);
  Control<QWidget>("ScanMinutes")->setEnabled(!locked && n->ScanType == 1);
  Control<QWidget>("ScanMinutesLabel")->setEnabled(!locked && n->ScanType == 1);
  Control<QWidget>("ScanTime")->setEnabled(!locked && n->ScanType == 2);
  // The wait while the computer is in use works on every system here.
  const bool postpone = !locked && n->ScanType != 0;
  // With scanning set to never there is no scheduled scan to put off, so the wait settings go grey
  // along with the interval and the time.
  Control<QWidget>("PostponeCheck")->setEnabled(postpone);
  Control<QWidget>("PostponeMinutes")->setEnabled(postpone && n->PostponeOn);
  Control<QWidget>("PostponeLabel")->setEnabled(postpone && n->PostponeOn);
}

// --- Handlers -----------------------------------------------------------------------

void TOptionsForm2::ControlChanged() {
  // Loading a value fires the same signal as a person's edit. This is the one place where the two
  // are told apart for Apply.
  if (updating_) return;
  apply_->setEnabled(true);
  UpdateEnabling();
}

void TOptionsForm2::ScanRadioClick(int type) {
  if (updating_) return;
  TNodeSettings* n = CurNode();
  if (!n || n->Locked) return;
  // Clicking the type already chosen is no edit and leaves Apply alone.
  if (n->ScanType != type) {
    n->ScanType = type;
    n->Changed = true;
    ControlChanged();
  }
  ButtonUpdateTimerTimer();
}

void TOptionsForm2::ManualIndexButtonClick() {
  if (!CurNode()) return;
  auto conduit = GetScannerVarConduit(true);
  std::unique_ptr<TCurScanState> state;
  try {
    state = conduit->CopyScanState(cur_db_, cur_source_);
  } catch (const std::exception&) {
    return;
  }
  // The same button covers both cases: a source in state 1 is sent command 2, and in other states
  // command 1 asks for a scan on the person's behalf.
  if (state->State() == 1) {
    state->SetCommand(2);
  } else {
    // Email and contacts are scanned in full when asked for by hand; other sources leave that
    // choice to the scanner.
    if (cur_source_ == 1 || cur_source_ == 6) state->SetForceFullScan(true);
    state->SetInitiatedByUser(true);
    state->SetCommand(1);
  }
  // The state is a copy, so the command reaches the scanner just by being written back.
  conduit->WriteScanState(*state);
  // Let go before the scanner thread is woken and before the refresh below asks for the conduit
  // again.
  conduit.reset();
  WakeScannerThread();
  ButtonUpdateTimerTimer();
}

void TOptionsForm2::SelectFoldersButtonClick() {
  TNodeSettings* n = CurNode();
  if (!n) return;
  if (cur_tab_ == 0) {
    const TMountTable mounts = TMountTable::ReadCurrent();
    std::unique_ptr<IFolderLister> lister = MakeSystemFolderLister(mounts);
    // Starts from edits not applied yet, if there are any, so opening the dialog a second time
    // shows the first round's choices instead of the saved ones.
    TFileTreeForm form(pending_scope_ ? *pending_scope_ : CurrentFileScope(), SystemFileTreeEnv(lister.get()),
                       pending_extensions_ ? &*pending_extensions_ : nullptr);
    form.OpenExtensionsAtShow = (page_ & kExtensionsAtShow) != 0;
    const int r = ScopeDialogHook ? ScopeDialogHook(form) : ShowModalOrDefault(form, mrCancel);
    if (r != mrOk) return;
    // Kept in the form until Apply; Cancel drops it with the form. The scope and the extensions
    // are held apart, so changing one does not rewrite the other.
    if (form.ScopeChanged()) pending_scope_ = form.Scope();
    if (form.Extensions()) pending_extensions_ = *form.Extensions();
    if (form.ScopeChanged() || form.Extensions()) ControlChanged();
    return;
  }
  // A mail or contact source: its scanner fills the tree.
  TSelectTreeForm form;
  // The scanner fills the tree on this thread and the window cannot respond meanwhile. The cursor
  // is restored before the selection dialog opens.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (TScannerManager* m = TScannerManager::Get())
    if (TScanner* s = m->LocateScanner(cur_db_, cur_source_)) s->FillFolderSelection(form);
  QApplication::restoreOverrideCursor();
  const int r = SelectTreeHook ? SelectTreeHook(form) : ShowModalOrDefault(form, mrCancel);
  if (r != mrOk) return;
  // Unlike the file scope, this selection is saved at once and the scanner restarted, so Apply
  // plays no part and Cancel does not take it back.
  if (OptionsSeams().SaveFolderSelection) OptionsSeams().SaveFolderSelection(cur_db_, cur_source_, form);
  RestartScanner(cur_db_, cur_source_);
}

void TOptionsForm2::RestartScanner(int db_id, int source) {
  // The event carries the ids and not a scanner pointer, and looks the scanner up when it runs,
  // because the scanner may be gone by then. In that case nothing happens.
  GetScannerVarConduit(true)->QueueEvent(std::make_unique<TScannerThreadEvent>([db_id, source] {
    if (TScannerManager* m = TScannerManager::Get())
      if (TScanner* s = m->LocateScanner(db_id, source)) s->Restart(true);
  }));
  WakeScannerThread();
}

void TOptionsForm2::OEStoreBrowseClick() {
  auto* edit = Control<QLineEdit>("OEStoreFolder");
  const std::string start = edit->text().toStdString();
  const std::string chosen =
      BrowseForFolder ? BrowseForFolder(start)
                      : QFileDialog::getExistingDirectory(dialog_.get(), "Select the Outlook Express Mail Folder",
                                                          QString::fromStdString(start))
                            .toStdString();
  if (chosen.empty()) return;
  edit->setText(QString::fromStdString(chosen));
  ControlChanged();
}

void TOptionsForm2::FillPSTFileList() {
  auto* list = Control<QListWidget>("PSTFileList");
  list->clear();
  // A list that was never saved counts as empty.
  for (const std::string& p : LoadPSTFileList().value_or(std::vector<std::string>{}))
    if (!p.empty()) list->addItem(QString::fromStdString(p));
  const bool locked = IsPSTListLocked();
  Control<QPushButton>("AddPSTButton")->setEnabled(!locked);
  Control<QPushButton>("RemovePSTButton")->setEnabled(!locked && list->count() > 0);
}

void TOptionsForm2::AddPSTButtonClick() {
  // The pattern gives both spellings of the extensions because file names on Linux are
  // case-sensitive.
  const std::string filter = Translate("FILTER_PST");
  const std::string chosen =
      BrowseForPstFile ? BrowseForPstFile()
                       : QFileDialog::getOpenFileName(dialog_.get(), QString::fromStdString(Translate("ADD_PST")),
                                                      QDir::homePath(),
                                                      QString::fromStdString(filter + " (*.pst *.ost *.PST *.OST)"))
                             .toStdString();
  if (chosen.empty()) return;
  // Takes effect now, without Apply. The list is then read again, so it shows what was really
  // stored.
  AddPSTFileForScanning(chosen);
  FillPSTFileList();
}

void TOptionsForm2::RemovePSTButtonClick() {
  auto* list = Control<QListWidget>("PSTFileList");
  QListWidgetItem* item = list->currentItem();
  // With a single file in the list there is no doubt which one is meant, so it need not be
  // selected first.
  if (!item && list->count() == 1) item = list->item(0);
  if (!item) return;
  RemovePSTFileFromList(item->text().toStdString());
  FillPSTFileList();
}

void TOptionsForm2::ApplyOEStoreFolder() {
  if (!AppSettings) return;
  const std::string folder = Control<QLineEdit>("OEStoreFolder")->text().trimmed().toStdString();
  // ApplyClick calls this on every Apply, and an unchanged folder must not cost a restart of the
  // scanner.
  if (folder == AppSettings->ReadString("General", "OEStoreRoot", "")) return;
  std::error_code ec;
  // An empty field is accepted and clears the setting. A folder that does not exist is reported
  // and the old setting kept, while the rest of Apply goes on.
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
    MessageDlgOrLog("The Outlook Express mail folder \"" + folder + "\" does not exist.", TMsgDlgType::mtWarning,
                    mbOK, 0, mrOk, true);
    return;
  }
  AppSettings->WriteString("General", "OEStoreRoot", folder);
  // The new root has to be in place before the restart, or the scanner would start over on the old
  // folder.
  SetOEStoreRoot(folder);
  RestartScanner(100, 2);
}

std::string TOptionsForm2::LocationText() const {
  // The order matters: a return to the current folder chosen here wins, then a new folder chosen
  // here, then a move applied earlier that waits for a restart, and last the folder in use.
  if (reset_data_path_) return DataPath;
  if (!pending_data_path_.empty()) return pending_data_path_;
  if (!NewDataPath.empty()) return NewDataPath;
  return DataPath;
}

void TOptionsForm2::StoreLocationButtonClick() {
  const std::string start = LocationText();
  std::string chosen;
  if (BrowseForFolder) {
    chosen = BrowseForFolder(start);
  } else {
    chosen = QFileDialog::getExistingDirectory(dialog_.get(), "Select Storage Location", QString::fromStdString(start))
                 .toStdString();
  }
  if (chosen.empty()) return;
  std::string folder, error;
  if (!CheckDataFolder(chosen, SystemDataFolderFacts(), folder, error)) {
    MessageDlgOrLog(error, TMsgDlgType::mtWarning, mbOK, 0, mrOk, true);
    return;
  }
  // Both paths are normalized so that another spelling of the same folder is not taken for a move.
  // Picking the folder in use cancels a planned move: Apply then deletes the stored newDataPath.
  if (NormalizeFolderPath(folder) != NormalizeFolderPath(DataPath)) {
    pending_data_path_ = folder;
    reset_data_path_ = false;
    MessageDlgOrLog("You must restart " + AppDisplayName + " for the new storage location to take effect.",
                    TMsgDlgType::mtInformation, mbOK, 0, mrOk, true);
  } else {
    pending_data_path_.clear();
    reset_data_path_ = true;
  }
  Control<QLabel>("LocationLabel")->setText(QString::fromStdString(LocationText()));
  ControlChanged();
}

void TOptionsForm2::ClearIndexesClick() {
  if (MessageDlgOrLog(ClearIndexMessage(), TMsgDlgType::mtWarning, mbOK | mbCancel, 0, mrOk, true) != mrOk) return;
  std::function<void()> clear_request = OptionsSeams().ClearTextRequest;
  // The erase is queued for the scanner thread rather than done here, so it does not cut into that
  // thread's work on the database. It does not wait for Apply.
  GetScannerVarConduit(true)->QueueEvent(std::make_unique<TScannerThreadEvent>([] {
    if (TDatabase* db = DatabaseFromId(100)) db->Erase("User");
  }));
  if (clear_request) clear_request();
  for (const char* category : {"file", "email", "contact"}) WriteScanLog(category, "User erased index");
  WakeScannerThread();
}

void TOptionsForm2::ToggleServerClick() {
  TOptionsSeams& s = OptionsSeams();
  if (!s.Server.SetMode) return;
  if (s.Server.Running && s.Server.Running()) {
    s.Server.SetMode(false);
  } else {
    s.Server.SetMode(true);
    // The warning belongs to switching the server on; switching it off asks nothing.
    if (s.Server.ShowWarning) s.Server.ShowWarning();
  }
  const bool was = updating_;
  // SetupServerPage sets the network box again, and its signal would otherwise turn Apply on
  // although the switch has already taken effect.
  updating_ = true;
  SetupServerPage();
  updating_ = was;
}

// Writes all controls, changed or not, but just those schedules whose node is marked as changed.
// OK runs this too, even while Apply is off.
void TOptionsForm2::ApplyClick() {
  TOptionsSeams& seams = OptionsSeams();
  const std::string program = ProgramFile();
  // 1-3: the current user's values and the autostart entries.
  const bool load = Check("LoadAtStartup")->isChecked();
  // Starting minimized means nothing without loading at startup, so it is stored as off then, even
  // if the greyed box is still checked.
  const bool minimized = load && Check("StartMinimized")->isChecked();
  WriteRegYes("LoadAtStartup", load);
  WriteRegYes("StartMinimized", minimized);
  SetStartupShortcut(program, load, AppDisplayName, minimized);
  const bool tray = Check("IconInSystemTray")->isChecked();
  WriteRegYes("IconInSystemTray", tray);
  // With the tray icon going and the desktop window hidden, the person would have no way back to
  // the program, so its taskbar button is shown again.
  if (!tray && from_tray_ && seams.DesktopWindowHidden && seams.DesktopWindowHidden() && seams.SetTaskbarButtonVisible)
    seams.SetTaskbarButtonVisible(true);
  if (seams.NotifyTrayProgram) seams.NotifyTrayProgram();
  // The tray program has an autostart entry of its own, which follows the tray box and not the
  // load-at-startup box.
  SetStartupShortcut(AppDir + "/" + plat::LinuxProgramFileName(TrayExeName), tray, SubstituteProductName("J8 System Tray"), false);
  WriteRegYes("ShowSplashScreen", Check("ShowSplashScreen")->isChecked());
  // 4: the conduit's and the window's settings.
  {
    // Held for this block alone, so that ApplyOEStoreFolder and the schedule loop below can ask
    // for the conduit themselves.
    auto conduit = GetScannerVarConduit(true);
    conduit->SetUseDefaultClient(Check("UseDefaultClient")->isChecked());
    const bool allow_images = !Check("NoEmailImages")->isChecked();
    if (AppSettings) AppSettings->WriteBool("General", "AllowEmailImages", allow_images);
    if (seams.SetAllowEmailImages) seams.SetAllowEmailImages(allow_images);
    QAbstractButton* upload = Check("UploadUsage");
    if (Control<QGroupBox>("LoggingGroup")->isVisible() && upload->isEnabled() &&
        upload->isChecked() != IsUploadUsageOn()) {
      SetUploadUsage(upload->isChecked());
      if (upload->isChecked())
        LogSessionStart();
      else
        LogSessionEnd();
    }
    conduit->SetAutoPlayMediaFiles(Check("AutoPlayMedia")->isChecked());
    const bool web_tabs = Check("EnableWebTab")->isChecked();
    if (AppSettings && web_tabs != AppSettings->ReadBool("General", "EnableWebTab", false)) {
      // The windows make their web tabs' browsers when they are made.
      AppSettings->WriteBool("General", "EnableWebTab", web_tabs);
      MessageDlgOrLog("You must restart " + AppDisplayName + " for the Web, Favorites and History tabs to " +
                          (web_tabs ? "appear." : "go away."),
                      TMsgDlgType::mtInformation, mbOK, 0, mrOk);
    }
    WriteAppRegInteger("VersionCheck", Check("VersionCheck")->isChecked() ? 1 : 0, true);
    conduit->SetAutoScroll(Check("AutoScroll")->isChecked());
    conduit->SetHighlightRes(Check("Highlight")->isChecked());
    conduit->SetCarryOverSearchTerms(Check("CarryOver")->isChecked());
    conduit->SetCarryOverClickType(Control<QComboBox>("CarryOverClickType")->currentIndex());
    conduit->SetIndexMinimized(Check("IndexMinimized")->isChecked());
  }
  ApplyOEStoreFolder();
  // 5: the schedules of the changed nodes.
  for (TNodeSettings& n : nodes_) {
    // Leaving unchanged nodes alone also protects stored values the dialog cannot show exactly,
    // such as an interval of 2000 minutes displayed as 1440.
    if (n.Source < 0 || n.SourceDisabled || n.Locked || !n.Changed) continue;
    SetIncrementalScanType(100, n.ScanType, n.Source);
    // Compared in whole minutes, so changing just the daily time does not round the interval: a
    // stored 90,000 ms shows as 1, still matches, and stays 90,000 instead of becoming 60,000.
    if (n.Minutes != GetIncrementalInterval(n.TabId, n.Source) / 60000) {
      SetIncrementalInterval(n.TabId, n.Minutes * 60000, n.Source);
      SetScanTimerEnabled(true, n.TabId, n.Source);
    }
    SetDailyScanTime(n.TabId, n.Source, n.DailyTime);
    auto conduit = GetScannerVarConduit(true);
    try {
      // Copied afresh rather than kept since the dialog opened, so writing it back does not return
      // the scanner to an old state.
      std::unique_ptr<TCurScanState> state = conduit->CopyScanState(100, n.Source);
      state->SetPostponeEnabled(n.PostponeOn);
      state->SetPostponeValue(n.PostponeMinutes);
      conduit->WriteScanState(*state);
    } catch (const std::exception&) {
      // The scanner went away meanwhile.
    }
    if (n.Source == 1) conduit->SetIgnoreEmailPublic(n.IgnorePublic);
    if (n.Source == 6) conduit->SetIgnoreContactsPublic(n.IgnorePublic);
    // The node follows the stored schedule again from the next tick, and a second Apply does not
    // write it once more.
    n.Changed = false;
  }
  // The scope and extension lists edited from the Files page.
  if (pending_scope_) ApplyFileScope(*pending_scope_);
  if (pending_extensions_) ApplyWhitelistEdit(*pending_extensions_);
  // Cleared so that a later Apply does not write the same edits again and the scope dialog opens
  // from the saved rules next time.
  pending_scope_.reset();
  pending_extensions_.reset();
  // 6: the data folder moves at the next start.
  if (!pending_data_path_.empty()) {
    // Records the move for the next start and leaves DataPath alone, so the running program keeps
    // working in its present folder.
    NewDataPath = pending_data_path_;
    WriteAppRegString("newDataPath", pending_data_path_, true);
  } else if (reset_data_path_) {
    DeleteAppRegValue("newDataPath", true);
    NewDataPath.clear();
  }
  // 7: the server's settings.
  if (server_page_shown_ && seams.Server.SetPort && seams.Server.SetLocalOnly) {
    bool ok = false;
    const int port = Control<QLineEdit>("ServerPort")->text().toInt(&ok);
    // Text that is not a number, 0, or a value such as 70000 is passed over without a message, and
    // the server keeps its port.
    if (ok && port > 0 && port < 65536) seams.Server.SetPort(port);
    seams.Server.SetLocalOnly(!Check("ServerAllowNetwork")->isChecked());
  }
  // 8: the rapid-Ctrl key hook of the tray program.
  if (ReadAppRegInteger("J8SystrayKeyHookVirtualKey", 0, true) != 17) WriteAppRegInteger("J8SystrayKeyHookVirtualKey", 17, true);
  const bool rapid = Check("RapidCtrl")->isChecked();
  WriteAppRegInteger("J8SystrayEnableKeyHook", rapid ? 1 : 0, true);
  if (seams.ResetDoubleHit) seams.ResetDoubleHit(rapid);
  // 9: everything to disk.
  GetScannerVarConduit(true)->SaveSettings();
  if (AppSettings) AppSettings->UpdateFile();
  if (seams.HotKeys) {
    // Pending keys have to become the real ones before Save writes the list.
    seams.HotKeys->ApplyPending();
    if (AppSettings) seams.HotKeys->Save(*AppSettings);
  }
  // Wakes the scanner thread so that it takes up the new settings now and not at its next wait's
  // end.
  WakeScannerThread();
  apply_->setEnabled(false);
}

void TOptionsForm2::OKClick() {
  // Runs before the dialog closes, while the controls can still be read on screen and messages can
  // still appear over it.
  ApplyClick();
  dialog_->done(mrOk);
}

// Edits held in the controls and nodes go with the form. Whatever was applied earlier, or took
// effect at once, stays.
void TOptionsForm2::CancelClick() { dialog_->done(mrCancel); }

void ShowOptionsDialog(int page, int window_index, bool from_tray) {
  // The form lives for this call alone. Its result is not needed, because ApplyClick has already
  // saved whatever was accepted.
  TOptionsForm2 form(page, window_index, from_tray);
  // Shown in server mode too: the person asked for it, and its Server page
  // is where server mode is switched off.
  ShowModalOrDefault(form, mrCancel, true);
}

// True from the end of the form's constructor until its destructor, so also for a form shown
// without ShowModal.
bool IsOptionsDialogOpen() { return g_open != nullptr; }

}  // namespace j8
