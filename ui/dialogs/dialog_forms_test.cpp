// The small forms of the dialogs folder driven as a user would: the scope
// dialog's tree and size limit, the extension list, the folder selection
// tree and the column chooser.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "index/all_db.h"
#include "platform/registry/registry.h"
#include "scan/conduit.h"
#include "scan/document_viewer.h"
#include "scan/scanner_host.h"
#include "scan/scanner_host_services.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"
#include "testing/sandbox.h"
#include "ui/dialogs/column_chooser.h"
#include "mail/dbx_file.h"
#include "outlook/pst_files.h"
#include "outlook/outlook_email.h"
#include "testing/shared_data.h"
#include "ui/dialogs/file_tree_form.h"
#include "ui/dialogs/options_form.h"
#include "ui/dialogs/select_tree_form.h"
#include "ui/dialogs/whitelist_form.h"
#include "ui/header/customize_panel.h"
#include "ui/model/hot_keys.h"
#include "ui/tabs/tab_helpers.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;

// Gives the tests one application object for the suite and, for each test, an empty data folder
// with its own settings store, fresh extension lists and conduits, and a scanner host that lives
// as long as the fixture.
class DialogFormsTest : public testing::SandboxTest {
 protected:
  static void SetUpTestSuite() {
    // QApplication keeps a reference to argc and the argv pointers, so they are static and outlive
    // this function.
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    // The constructor sets qApp, which is how TearDownTestSuite finds the object to delete.
    if (!qApp) new QApplication(argc, argv);
  }
  static void TearDownTestSuite() { delete qApp; }
  void SetUp() override {
    saved_data_ = DataPath;
    SetDataPath((sandbox_.Root() / "data").string());
    fs::create_directories(DataPath);
    AppSettings = std::make_unique<TAdminIni>(DataPath + "/state.ini");
    // These hold values for the whole process; a list loaded by an earlier test would hide what
    // this test's store says.
    ResetWhitelists();
    ResetUseStellant();
    ResetVarConduitsForTesting();
    SetScanHost(&host_);
  }
  void TearDown() override {
    // The host is a member of the fixture, so the global pointer to it is cleared before the
    // fixture is destroyed.
    SetScanHost(nullptr);
    ResetWhitelists();
    AppSettings.reset();
    SetDataPath(saved_data_);
  }
  // A click on the state icon of `item`.
  static void ClickIcon(QTreeWidget& tree, QTreeWidgetItem* item, Qt::KeyboardModifiers mods = {}) {
    // The rectangle is empty for an item under a collapsed parent, so callers show the dialog and
    // expand the parents first. Eight pixels from the left edge is the middle of a 16-pixel icon.
    const QRect r = tree.visualItemRect(item);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, mods, QPoint(r.left() + 8, r.center().y()));
  }
  TServicesScanHost host_;
  std::string saved_data_;
};

TEST_F(DialogFormsTest, TheScopeDialogsTreeAndSizeLimit) {
  const fs::path home = sandbox_.Home();
  fs::create_directories(home / "docs/letters");
  fs::create_directories(home / "music");
  std::unique_ptr<IFolderLister> lister = MakeSystemFolderLister({});
  TFileTreeEnv env;
  env.Home = home.string();
  env.Lister = lister.get();
  // With no rules at the start, the rule counted below can come only from the clicks of this test.
  TFileScope start;
  TFileTreeForm form(start, env);
  form.Dialog().show();
  QTreeWidget& tree = form.Tree();
  ASSERT_EQ(tree.topLevelItemCount(), 2);  // the home folder and the trash
  QTreeWidgetItem* home_item = tree.topLevelItem(0);
  // The folders under home get their items when it is expanded, so the search for "docs" has to
  // come after this.
  home_item->setExpanded(true);
  QTreeWidgetItem* docs = nullptr;
  for (int i = 0; i < home_item->childCount(); ++i)
    if (home_item->child(i)->text(0) == "docs") docs = home_item->child(i);
  ASSERT_NE(docs, nullptr);
  // The icon steps listed types -> all files; the option buttons follow.
  ClickIcon(tree, docs);
  // A click on the icon also makes the folder current, which is why the option buttons show its
  // new kind.
  EXPECT_EQ(tree.currentItem(), docs);
  EXPECT_TRUE(form.KindButton(skAllFiles).isChecked());
  // click() emits the signal the form listens to; setChecked() would change the button and leave
  // the model as it was.
  form.KindButton(skNothing).click();
  // The folder had just been set to all files; the second choice replaces that rule instead of
  // adding another.
  ASSERT_EQ(form.Scope().Rules.size(), 1u);
  EXPECT_EQ(form.Scope().Rules[0].Path, (home / "docs").string() + "/");
  EXPECT_EQ(form.Scope().Rules[0].Kind, skNothing);

  // A folder that is not there is refused and changes nothing.
  form.FolderEdit().setText((home / "nowhere").c_str());
  form.AddFolderClick();
  EXPECT_EQ(form.Scope().Rules.size(), 1u);
  EXPECT_EQ(tree.topLevelItemCount(), 2);

  // Bad size limits keep the dialog open; a good one is taken.
  for (const char* bad : {"0", "1000000000000", ""}) {
    form.SizeEdit().setText(bad);
    // setText() does not emit textEdited, and the form checks the size only after that signal.
    // Without this line OK would accept the bad text unread.
    emit form.SizeEdit().textEdited(bad);
    EXPECT_FALSE(form.OKButtonClick()) << bad;
    // The starting limit, 30 * 1024 * 1024 bytes, is still in place after each refusal.
    EXPECT_EQ(form.Scope().MaxContentIndexSize, 31457280);
  }
  form.SizeEdit().setText("25");
  emit form.SizeEdit().textEdited("25");
  // Index 0 is kilobytes; the starting limit may have been shown in megabytes.
  form.SizeUnit().setCurrentIndex(0);
  EXPECT_TRUE(form.OKButtonClick());
  // 25 kilobytes are kept as one byte less than the full amount: 25 * 1024 - 1 = 25599.
  EXPECT_EQ(form.Scope().MaxContentIndexSize, 25599);
  EXPECT_TRUE(form.ScopeChanged());
}

TEST_F(DialogFormsTest, TheExtensionListEditsBothListsAndStoresNothingItself) {
  // With the viewer off the form lists the basic extensions, so the counts below are those of the
  // basic list.
  AppSettings->WriteString("General", "UseStellant", "0");
  const std::string before = testing::ReadFileForTest(DataPath + "/state.ini");
  TWhiteListForm form;
  std::string answer;
  // Takes the place of the prompt; the answer is captured by reference, so each click gets the
  // text set just before it.
  form.AskExtension = [&](std::string& a) {
    a = answer;
    return true;
  };
  const int basic = form.List().count();
  // One answer with a second dot, one with a blank inside, and one of which nothing is left once
  // the pattern characters are removed.
  for (const char* typed : {"tar.gz", "a b", "*?"}) {
    answer = typed;
    form.AddButtonClick();
    EXPECT_EQ(form.List().count(), basic) << typed;
  }
  EXPECT_FALSE(form.Edit().Changed);
  answer = "kml";
  form.AddButtonClick();
  EXPECT_EQ(form.List().count(), basic + 1);
  // The form shows the basic list, yet an added type goes into the full list as well. The binary
  // search works because the edit keeps its lists sorted.
  EXPECT_TRUE(std::binary_search(form.Edit().Full.begin(), form.Edit().Full.end(), std::string(".KML")));
  // Taking element 0 relies on .TXT being in the default basic list.
  form.List().findItems(".TXT", Qt::MatchExactly)[0]->setSelected(true);
  form.RemoveButtonClick();
  EXPECT_EQ(form.List().count(), basic);
  EXPECT_FALSE(std::binary_search(form.Edit().Full.begin(), form.Edit().Full.end(), std::string(".TXT")));
  // Adding and removing work on the form's own edit, so the settings file is the same text as
  // before; ApplyWhitelistEdit below is what stores it.
  EXPECT_EQ(testing::ReadFileForTest(DataPath + "/state.ini"), before);

  ScopedThreadRole ui(ThreadRole::UI);
  ApplyWhitelistEdit(form.Edit());
  EXPECT_NE(AppSettings->ReadString("General", "FileWhitelist", "").find(".KML"), std::string::npos);
  const std::string text = GetScannerVarConduit(false)->GetExtensions();
  // The conduit text is lower case with a bar after each entry. Searching with the bar keeps a
  // longer extension such as ".kmlx" from matching.
  EXPECT_NE(text.find(".kml|"), std::string::npos);
  EXPECT_EQ(text.find(".txt|"), std::string::npos);
}

// A scanner's folders in the dialog: unticking a node unticks its folders;
// the answer goes to the settings and to the scanner's state, and is what
// the scanner host reads back at the next start.
TEST_F(DialogFormsTest, FolderSelectionAnswerIsSavedForTheScanner) {
  // The scan state is added before the answer is stored, under the same database and source number
  // that the folder lists are asked for below.
  GetScannerVarConduit(true)->AddScanState(ALL_DB, 4, -1);
  TSelectTreeForm form;
  IFolderSelection& fill = form;
  // The returned number is the parent for later calls, and -1 makes a top-level node. The fourth
  // argument is the name under which FolderStates reports the node.
  const int profile = fill.AddFolderNode(-1, "Thunderbird\\p", 2, "\\Thunderbird\\p");
  const int account = fill.AddFolderNode(profile, "imap.a", 2, "\\imap.a");
  fill.AddFolderNode(account, "INBOX", 2, "Thunderbird\\p\\imap.a\\INBOX");
  // Sent starts unticked (1) while the other nodes start ticked (2).
  fill.AddFolderNode(account, "Sent", 1, "Thunderbird\\p\\imap.a\\Sent");
  const int local = fill.AddFolderNode(profile, "Local", 2, "\\Local");
  fill.AddFolderNode(local, "Trash", 2, "Thunderbird\\p\\Local\\Trash");
  fill.ExpandAllNodes();
  form.Dialog().show();
  QTreeWidgetItem* imap = form.Tree().topLevelItem(0)->child(0);
  EXPECT_TRUE(imap->isExpanded());
  ClickIcon(form.Tree(), imap);  // ticked: unticks it and its folders

  const auto states = form.FolderStates();
  // All six nodes are reported in the order they were added: profile, account, INBOX, Sent, Local,
  // Trash. The indexes below rely on that.
  ASSERT_EQ(states.size(), 6u);
  EXPECT_EQ(states[1], (std::pair<std::string, bool>{"\\imap.a", false}));
  EXPECT_EQ(states[2], (std::pair<std::string, bool>{"Thunderbird\\p\\imap.a\\INBOX", false}));
  EXPECT_EQ(states[5], (std::pair<std::string, bool>{"Thunderbird\\p\\Local\\Trash", true}));
  StoreFolderSelection(*AppSettings, ALL_DB, 4, states);

  // Sent is listed too, although it was unticked before the click. The lists are compared with
  // their order, which is by character and not by node: "T" sorts before the backslash, so the
  // account comes last.
  const std::vector<std::string> excluded = {"Thunderbird\\p\\imap.a\\INBOX", "Thunderbird\\p\\imap.a\\Sent",
                                             "\\imap.a"};
  EXPECT_EQ(GetScannerVarConduit(false)->GetFolderList(false, ALL_DB, 4), excluded);
  // The six nodes less the three excluded: the profile, Local and Trash.
  EXPECT_EQ(GetScannerVarConduit(false)->GetFolderList(true, ALL_DB, 4).size(), 3u);
  // The host gets its list from the settings through this callback, so the check below proves the
  // stored answer and not the conduit's copy.
  host_.FolderList = [](int db, int source, bool include) {
    return ScannerFolderListText(*AppSettings, db, source, include, DataPath);
  };
  EXPECT_EQ(host_.GetScannerExcludedFolders(ALL_DB, 4),
            "Thunderbird\\p\\imap.a\\INBOX\r\nThunderbird\\p\\imap.a\\Sent\r\n\\imap.a\r\n");
  // A source for which no answer was stored gives no value, which is different from an empty list.
  EXPECT_EQ(host_.GetScannerExcludedFolders(ALL_DB, 3), std::nullopt);
}

TEST_F(DialogFormsTest, FolderSelectionTicksNodesAndTheirChildren) {
  TSelectTreeForm form;
  QTreeWidget& tree = form.Tree();
  // The third argument is the state: 1 unticked, 2 ticked, 3 partly. The 7 is the key that the
  // remove callback gets at the end.
  QTreeWidgetItem* top = form.AddNode(nullptr, "Inbox", 1, 7);
  QTreeWidgetItem* a = form.AddNode(top, "a", 1);
  QTreeWidgetItem* b = form.AddNode(top, "b", 2);
  QTreeWidgetItem* locked = form.AddNode(top, "locked", 1);
  QTreeWidgetItem* below = form.AddNode(locked, "below", 1);
  // Refuses one node in the middle of the tree, to show that a refusal also stops the tick from
  // reaching the nodes below it.
  form.CanTick = [&](QTreeWidgetItem* n, void*) { return n != locked; };
  int changed = 0, ticked_children = 0;
  form.StateChanged = [&](QTreeWidgetItem*, void*) { ++changed; };
  form.TickedChild = [&](QTreeWidgetItem*) { ++ticked_children; };
  form.Dialog().show();
  top->setExpanded(true);
  locked->setExpanded(true);

  ClickIcon(tree, top);
  EXPECT_EQ(TSelectTreeForm::State(top), 2);
  EXPECT_EQ(TSelectTreeForm::State(a), 2);
  EXPECT_EQ(TSelectTreeForm::State(b), 2);
  EXPECT_EQ(TSelectTreeForm::State(locked), 1);  // refused: it and its subtree keep their states
  EXPECT_EQ(TSelectTreeForm::State(below), 1);
  // One click reports one change, however many nodes took the new state with it.
  EXPECT_EQ(changed, 1);
  // Ctrl+click: this node only; a child ticked calls the ticked-child callback.
  ClickIcon(tree, top, Qt::ControlModifier);
  EXPECT_EQ(TSelectTreeForm::State(top), 1);
  EXPECT_EQ(TSelectTreeForm::State(a), 2);
  // The first click unticks the node and the second ticks it again. The count of 1 shows that
  // unticking is not reported, nor was the tick the node got from its parent earlier.
  ClickIcon(tree, a);
  ClickIcon(tree, a);
  EXPECT_EQ(TSelectTreeForm::State(a), 2);
  EXPECT_EQ(ticked_children, 1);
  // Two-state mode leaves "partly" alone; three-state mode steps through it.
  TSelectTreeForm::SetState(b, 3);
  ClickIcon(tree, b);
  EXPECT_EQ(TSelectTreeForm::State(b), 3);
  form.ThreeState = true;
  ClickIcon(tree, b);
  EXPECT_EQ(TSelectTreeForm::State(b), 1);

  // The press after a collapse toggles nothing.
  top->setExpanded(false);
  // The first click after the collapse is swallowed and the node stays at 1; the second one ticks
  // it.
  ClickIcon(tree, top);
  EXPECT_EQ(TSelectTreeForm::State(top), 1);
  ClickIcon(tree, top);
  EXPECT_EQ(TSelectTreeForm::State(top), 2);

  // Remove Folders acts on top-level nodes only, when the owner agrees.
  std::vector<int32_t> asked;
  form.RemoveFolder = [&](int32_t key, void*) {
    asked.push_back(key);
    return true;
  };
  top->setExpanded(true);
  // With a child current the callback is not even asked.
  tree.setCurrentItem(a);
  form.RemoveFoldersButtonClick();
  EXPECT_TRUE(asked.empty());
  tree.setCurrentItem(top);
  form.RemoveFoldersButtonClick();
  // The key given to AddNode comes back here, and the agreement takes the node out of the tree.
  EXPECT_EQ(asked, std::vector<int32_t>{7});
  EXPECT_EQ(tree.topLevelItemCount(), 0);
}

TEST_F(DialogFormsTest, TheColumnChooserShowsHidesAndMovesStripColumns) {
  TCustomizePanel panel;
  panel.MultiRow = true;
  // The items get the ids 0 to 4 in the order they are added, matching the positions in the names
  // below.
  for (int i = 0; i < 5; ++i) panel.AddItem(80, 37);
  panel.MoveItemToNewRow(4, true);  // a second row: not offered
  panel.HideItem(3);
  const std::vector<std::string> names = {"Name", "Folder", "Size", "Date", "Type"};
  int changes = 0;
  TColumnChooser chooser(panel, names, names, [&] { ++changes; });
  std::vector<std::string> available;
  for (const auto& e : chooser.Available()) available.push_back(e.Caption + (e.Shown ? "*" : ""));
  // Available columns are sorted by caption, here marked with a star when shown. Date is hidden,
  // and Type is missing because it sits in the second row.
  EXPECT_EQ(available, (std::vector<std::string>{"Date", "Folder*", "Name*", "Size*"}));
  EXPECT_EQ(chooser.Selected(), (std::vector<int>{0, 1, 2}));

  TColumnChooserForm form(chooser, "Work");
  EXPECT_EQ(form.Dialog().windowTitle(), "Select Columns - Work");
  // Row 0 is Date, id 3, the one hidden column.
  form.AvailableList().setCurrentRow(0);
  form.SelectButtonClick();
  EXPECT_EQ(panel.IdAt(0, 0), 3);  // first in the strip
  // Grey marks a column that is already in the strip.
  EXPECT_EQ(form.AvailableList().item(0)->foreground().color(), QColor(128, 128, 128));
  EXPECT_EQ(form.SelectedList().currentRow(), 0);
  // The column just added is the current row, so it is the one that moves: 3,0,1,2 becomes
  // 0,3,1,2.
  form.MoveDownButtonClick();
  EXPECT_EQ(panel.IdAt(0, 1), 3);
  EXPECT_EQ(chooser.Selected(), (std::vector<int>{0, 3, 1, 2}));
  form.SelectedList().setCurrentRow(1);
  // Four columns less three leave one. The loop does not select again, so it relies on the form
  // keeping a current row after a removal.
  for (int i = 0; i < 3; ++i) form.RemoveButtonClick();
  EXPECT_EQ(chooser.Selected().size(), 1u);
  // The last column stays.
  int next = -1;
  EXPECT_FALSE(chooser.Remove(0, next));
  EXPECT_EQ(panel.RowLength(0), 1);
  // One selection, one move and three removals; the refused removal does not call back.
  EXPECT_EQ(changes, 5);
}

TEST_F(DialogFormsTest, WhatTheAdministratorLockedIsShownLockedAndNeverWritten) {
  ScopedThreadRole ui(ThreadRole::UI);
  GetScannerVarConduit(true)->AddScanState(100, 11, 0);
  // Writes the value 1 under the section's name in the machine-wide locks key. It has to run
  // before the forms are made, as the tests check their controls right after construction.
  auto lock = [](const char* section) {
    plat::RegKey::Open(plat::Hive::LocalMachine, GetAdminLocksKeyPath(), plat::RegAccess::Write, true)
        ->Write(section, plat::RegValue::Dword(1));
  };
  lock("GeneralAllFilesIndexingOptions");  // the file scan's schedule
  lock("GeneralFilesIndexingOptions");     // the extension lists and the size limit
  lock("LocalFilesIndexingOptions");       // the local folders
  TOptionsForm2 form(1, 0, false);
  ASSERT_EQ(form.NodeIndex(), 4);
  EXPECT_TRUE(form.Node(4).Locked);
  // The names belong to different control types, so they are fetched as plain widgets.
  for (const char* name : {"ScanNever", "ScanEvery", "ScanDaily", "ScanMinutes", "ScanTime", "PostponeCheck"})
    EXPECT_FALSE(form.Control<QWidget>(name)->isEnabled()) << name;
  // click() does nothing on a disabled button, so the Apply that follows has no new schedule to
  // store.
  form.Control<QRadioButton>("ScanDaily")->click();
  form.ApplyClick();
  // Asks for the value's existence, as even a default written by Apply would be a write to a
  // locked section.
  EXPECT_FALSE(AppSettings->ValueExists("General", "IncrementalAllFilesScanType"));

  TWhiteListForm list;
  EXPECT_TRUE(list.Locked());
  for (auto* b : list.Dialog().findChildren<QPushButton*>())
    if (b->text() != "&Close") {
      EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    }

  // The environment takes a plain pointer to the lister, so the lister is declared first and
  // outlives the form.
  std::unique_ptr<IFolderLister> lister = MakeSystemFolderLister({});
  TFileTreeEnv env = SystemFileTreeEnv(lister.get());
  // Two of the sections are at work here: the local folders' lock covers the tree, and the
  // extension lists' lock covers the size limit too.
  EXPECT_TRUE(env.LocalLocked && env.SizeLocked);
  env.Home = sandbox_.Home().string();
  TFileTreeForm scope({}, env);
  // The buttons are also disabled when no folder is current; choosing one makes sure that the lock
  // is the reason.
  scope.Tree().setCurrentItem(scope.Tree().topLevelItem(0));
  EXPECT_FALSE(scope.KindButton(skNothing).isEnabled());
  EXPECT_FALSE(scope.SizeEdit().isEnabled());
}

TEST_F(DialogFormsTest, TheLaunchKeyIsAPendingChangeUntilApply) {
  ScopedThreadRole ui(ThreadRole::UI);
  // Plays the part of the system's record of the launch key; 0 means that no key is set, and then
  // no shift keys are reported either.
  uint16_t stored = 0;
  THotKeyHost host;
  host.ReadLaunchKey = [&](uint16_t& key, uint8_t& shift) {
    key = stored;
    shift = stored ? kHotKeyCtrl | kHotKeyAlt : 0;
    return true;
  };
  host.WriteLaunchKey = [&](uint16_t key, uint8_t) {
    stored = key;
    return true;
  };
  TJ8HotKeyList keys(host);
  // The seam keeps a plain pointer to a local object, so it is cleared again once the forms are
  // gone.
  OptionsSeams().HotKeys = &keys;
  {
    TOptionsForm2 form(0, 0, false);
    auto* combo = form.Control<QComboBox>("LaunchHotKey");
    ASSERT_FALSE(combo->isHidden());
    combo->setCurrentText("K");
    // Cancel drops the pending K, so the list still answers with key 0.
    form.CancelClick();
  }
  uint16_t key = 0;
  uint8_t shift = 0;
  keys.GetLaunchHotKey(key, shift);
  EXPECT_EQ(key, 0);
  {
    TOptionsForm2 form(0, 0, false);
    form.Control<QComboBox>("LaunchHotKey")->setCurrentText("K");
    // The same choice followed by Apply reaches the host's write callback, which is what changes
    // the stored key.
    form.ApplyClick();
  }
  OptionsSeams().HotKeys = nullptr;
  keys.GetLaunchHotKey(key, shift);
  EXPECT_EQ(key, 'K');
  EXPECT_EQ(shift, kHotKeyCtrl | kHotKeyAlt);
  EXPECT_EQ(stored, 'K');
}

TEST_F(DialogFormsTest, TheWebTabsSwitchIsKeptOnApplyOnly) {
  ScopedThreadRole ui(ThreadRole::UI);
  {
    TOptionsForm2 form(0, 0, false);
    EXPECT_FALSE(form.Control<QCheckBox>("EnableWebTab")->isChecked()) << "off by default";
    form.Control<QCheckBox>("EnableWebTab")->setChecked(true);
    form.CancelClick();
  }
  EXPECT_FALSE(AppSettings->ReadBool("General", "EnableWebTab", false));
  {
    TOptionsForm2 form(0, 0, false);
    form.Control<QCheckBox>("EnableWebTab")->setChecked(true);
    form.ApplyClick();
  }
  EXPECT_TRUE(AppSettings->ReadBool("General", "EnableWebTab", false));
  // A new form reads the switch from the settings, which shows that the stored value is also the
  // one displayed.
  TOptionsForm2 form(0, 0, false);
  EXPECT_TRUE(form.Control<QCheckBox>("EnableWebTab")->isChecked());
}

// The keyboard page lists the saved searches with their keys; a key taken
// by another search is not offered, and a new key holds from Apply on.
TEST_F(DialogFormsTest, SavedSearchKeysAreSetOnTheKeyboardPage) {
  ScopedThreadRole ui(ThreadRole::UI);
  THotKeyHost host;
  host.HasSearchNamed = [](const std::string& n) { return n == "Email" || n == "Work"; };
  TJ8HotKeyList keys(host);
  // Email holds its key before the page opens, so the page has something to list and to keep from
  // other searches.
  ASSERT_TRUE(keys.Put("Email", kHotKeyKindSearch, kHotKeyCtrl | kHotKeyShift, 'E'));
  OptionsSeams().HotKeys = &keys;
  OptionsSeams().SavedSearchNames = [] { return std::vector<std::string>{"Email", "Work"}; };
  {
    TOptionsForm2 form(0, 0, false);
    auto* list = form.Control<QListWidget>("SearchHotKeyList");
    auto* combo = form.Control<QComboBox>("SearchHotKey");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text().toStdString(), "Email (Ctrl+Shift+E)");
    EXPECT_EQ(combo->currentText().toStdString(), "E");
    list->setCurrentRow(1);
    // Choosing another search loads its key into the combo box; an empty text means that it has
    // none.
    EXPECT_EQ(combo->currentText().toStdString(), "");
    EXPECT_EQ(combo->findText("E"), -1) << "Email holds it";
    combo->setCurrentText("W");
    // The list shows the new key at once, although it is still pending until Apply.
    EXPECT_EQ(list->item(1)->text().toStdString(), "Work (Ctrl+Shift+W)");
    form.ApplyClick();
  }
  OptionsSeams().HotKeys = nullptr;
  OptionsSeams().SavedSearchNames = nullptr;
  uint8_t shift = 0;
  uint16_t key = 0;
  ASSERT_TRUE(keys.GetHotKey("Work", kHotKeyKindSearch, true, shift, key));
  // Nothing is left pending, so the W found above is the applied key.
  EXPECT_TRUE(keys.Pending().empty()) << "applied";
  EXPECT_EQ(key, 'W');
  EXPECT_EQ(shift, kHotKeyCtrl | kHotKeyShift);
}

TEST_F(DialogFormsTest, TheOutlookExpressMailFolderIsKeptOnApplyWhenItExists) {
  ScopedThreadRole ui(ThreadRole::UI);
  const fs::path store = sandbox_.Root() / "old pc/Outlook Express";
  fs::create_directories(store);
  {
    TOptionsForm2 form(3, 0, false);
    // Takes the place of the folder picker.
    form.BrowseForFolder = [&](const std::string&) { return store.string(); };
    form.OEStoreBrowseClick();
    EXPECT_TRUE(form.ApplyButton().isEnabled());
    form.ApplyClick();
  }
  EXPECT_EQ(AppSettings->ReadString("General", "OEStoreRoot", ""), store.string());
  // The setting holds the path as chosen, while the root in use gets a closing slash.
  EXPECT_EQ(GetOEStoreRoot(), store.string() + "/");
  {
    TOptionsForm2 form(3, 0, false);
    auto* edit = form.Control<QLineEdit>("OEStoreFolder");
    EXPECT_EQ(edit->text().toStdString(), store.string());
    edit->setText(QString::fromStdString((sandbox_.Root() / "missing").string()));
    form.ApplyClick();
  }
  EXPECT_EQ(AppSettings->ReadString("General", "OEStoreRoot", ""), store.string()) << "a missing folder is not kept";
  // The root is kept outside the settings store, so replacing the store for the next test would
  // not clear it.
  SetOEStoreRoot("");
}

// The Outlook page adds and removes data files at once: a real store is
// listed (and Outlook then counts as present), a second add of it, a missing
// file and a file that is no store are refused, and a removal empties the
// list in the settings.
TEST_F(DialogFormsTest, TheOutlookPageAddsAndRemovesDataFiles) {
  ScopedThreadRole ui(ThreadRole::UI);
  const fs::path pst = sandbox_.Home() / "mail/old.pst";
  fs::create_directories(pst.parent_path());
  fs::copy_file(j8::test::SharedDataFile("pst/testPST.pst"), pst);
  const fs::path text = sandbox_.Home() / "mail/notes.pst";
  // Named like a store but filled with plain letters: the refusal has to come from the content.
  std::ofstream(text) << std::string(4096, 'x');
  TOptionsForm2 form(3, 0, false);
  // The page has several entries; the file list belongs to the one called Outlook.
  for (int entry : form.ShownEntries())
    if (form.Node(entry).Text == "Outlook") form.SelectNode(entry);
  auto* list = form.Control<QListWidget>("PSTFileList");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count(), 0);
  EXPECT_FALSE(IsOutlookInstalled());
  std::string chosen = pst.string();
  // The path is captured by reference, so the refusals below only change the variable.
  form.BrowseForPstFile = [&] { return chosen; };
  form.AddPSTButtonClick();
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->item(0)->text().toStdString(), pst.string());
  // Files are stored under numbered names that start at 000000.
  EXPECT_EQ(AppSettings->ReadString("GeneralEmailOutlookPSTOptions", "000000.Name", ""), pst.string());
  EXPECT_TRUE(IsOutlookInstalled());
  // A file already listed, a file that does not exist, and one that is no store, in that order.
  for (const std::string& refused : {pst.string(), (sandbox_.Home() / "gone.pst").string(), text.string()}) {
    chosen = refused;
    form.AddPSTButtonClick();
    EXPECT_EQ(list->count(), 1) << refused;
  }
  // The removal works on the current row, so one is chosen first.
  list->setCurrentRow(0);
  form.RemovePSTButtonClick();
  EXPECT_EQ(list->count(), 0);
  EXPECT_EQ(AppSettings->ReadString("GeneralEmailOutlookPSTOptions", "000000.Name", ""), "");
  EXPECT_FALSE(IsOutlookInstalled());
}

}  // namespace
}  // namespace j8
