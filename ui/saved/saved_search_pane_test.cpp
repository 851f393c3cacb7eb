// Saved searches in the main window end to end, offscreen, over the real
// engine: a first start shows the factory, standard and sample searches and
// the default favourites; the current search is saved through the Save As
// dialog, renamed, moved into a folder, made a favourite and opened again
// from the bar, the Searches menu and a click in the tree, with its terms,
// filters and sort; what the user changes goes to the working copy; terms
// carry over; the trees come back after a restart; bad files are reported
// and kept.
#include "ui/saved/saved_search_pane.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <filesystem>
#include <fstream>

#include "base/file_utils.h"
#include "index/all_db.h"
#include "index/engine_test_support.h"
#include "platform/sys/clock.h"
#include "scan/conduit.h"
#include "scan/file_record.h"
#include "services/settings_admin_ini.h"
#include "ui/header/column_strip_view.h"
#include "ui/list/list_pane_widget.h"
#include "ui/main/main_form.h"
#include "ui/saved/save_search_dialog.h"

namespace j8::test {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kDeadlineMs = 30000;
constexpr int kNameField = 2;

class Messages : public ITreeMessages {
 public:
  void Error(const std::string& text, const std::string&) override { errors.push_back(text); }
  bool Confirm(const std::string&, const std::string&) override { return true; }
  std::string Text(const std::string& key) override { return key; }
  std::vector<std::string> errors;
};

class SavedSearchPaneTest : public EngineTest {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
  }
  void SetUp() override {
    EngineTest::SetUp();
    db_ = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", DataFolder());
    db_->LoadNow();
    plat::ComPtr<IJ8OneUse> token;
    ASSERT_TRUE(db_->CanModifyIndex(token));
    for (const char* n : {"alpha report.txt", "alphabet.txt", "beta notes.txt", "alpine.doc"}) {
      TFileRecord r;
      r.Name = n;
      r.Path = "/home/u/";
      r.TypeText = "Text";
      r.Flags = "000";
      r.Size = static_cast<int64_t>(std::string(n).size());
      r.Date = 46000.5;
      ASSERT_EQ(db_->AddToIndex(token.Get(), r, false), iarKeptAll);
    }
    root_ = fs::path(DataFolder()) / "user";
    for (auto [name, tab] : {std::pair{"Files", "Files"}, {"Email", "Email"}}) {
      TSearchState s;
      s.TabName = tab;
      s.Folder = (root_ / "factory").string();
      s.SetFileNameFromStem(name);
      s.SaveToFile();
    }
    TMainFormOptions o;
    o.FirstTabId = kTabFiles;
    form_ = std::make_unique<TMainForm>(o);
    form_->resize(1100, 500);
    pane_ = TSavedSearchPane::Install(*form_, Options());
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  }
  void TearDown() override {
    form_.reset();
    ini_.reset();
    db_.reset();
    ReleaseSearchConduits();
    EngineTest::TearDown();
  }
  TSavedSearchOptions Options() {
    TSavedSearchOptions o;
    o.SavedSearchesPath = (root_ / "saved").string();
    o.DataPath = (root_ / "data").string();
    o.FactoryPath = (root_ / "factory").string();
    o.Messages = &messages_;
    if (!ini_) ini_ = std::make_unique<TAdminIni>((root_ / "state.ini").string());
    o.Settings = ini_.get();
    o.Report = [this](const std::string& m) { reports_.push_back(m); };
    o.CarryOverSearchTerms = [this] { return carry_; };
    o.CarryOverClickType = [] { return 0; };
    return o;
  }
  std::vector<std::string> Rows() {
    std::vector<std::string> names;
    DBAccessLockHold hold;
    static_cast<TListPane*>(form_->ListPaneWidget())->Model().ForEachPaintedRow([&](int, int, int32_t item) {
      if (item >= 0) names.push_back(db_->GetFieldString(kNameField, item));
    });
    std::sort(names.begin(), names.end());
    return names;
  }
  bool WaitRows(const std::vector<std::string>& want) {
    for (uint64_t start = plat::TickMillis(); plat::TickMillis() - start < kDeadlineMs; QTest::qWait(5))
      if (Rows() == want) return true;
    const std::vector<std::string> got = Rows();
    std::string all;
    for (const auto& g : got) all += g + "|";
    ADD_FAILURE() << "rows: " << all << " box: " << form_->SearchBox()->currentText().toStdString();
    return got == want;
  }
  std::string TopLevel(QTreeWidget* view) {
    std::string s;
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
      QTreeWidgetItem* it = view->topLevelItem(i);
      s += (s.empty() ? "" : ",") + it->text(0).toStdString();
      if (it->childCount()) {
        s += "(";
        for (int k = 0; k < it->childCount(); ++k) s += (k ? "," : "") + it->child(k)->text(0).toStdString();
        s += ")";
      }
    }
    return s;
  }
  QLineEdit* Filter(int column) { return form_->StripView(kTabFiles)->Header(column)->SearchEdit(); }
  void Type(const char* text) { TypeInto(form_->SearchBox()->lineEdit(), text); }
  void TypeInto(QLineEdit* box, const char* text) {
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, text);
  }

  // Runs `fill` on the Save As dialog once it is up, then `more` while it
  // stays open.
  void WithSaveDialog(std::function<void(TSaveSearchAsForm&)> fill) {
    QTimer::singleShot(0, [fill] {
      auto* d = dynamic_cast<TSaveSearchAsForm*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      fill(*d);
      if (d->isVisible()) d->reject();
    });
  }
  bool WaitFor(const std::function<bool()>& cond) {
    for (uint64_t start = plat::TickMillis(); plat::TickMillis() - start < kDeadlineMs; QTest::qWait(5))
      if (cond()) return true;
    return cond();
  }
  std::string Box() { return form_->SearchBox()->currentText().toStdString(); }

  fs::path root_;
  std::unique_ptr<TAdminIni> ini_;
  bool carry_ = false;
  Messages messages_;
  std::vector<std::string> reports_;
  std::unique_ptr<TAllDatabase> db_;
  std::unique_ptr<TMainForm> form_;
  TSavedSearchPane* pane_ = nullptr;
};

TEST_F(SavedSearchPaneTest, SaveRenameMoveFavourAndOpenAgain) {
  // First start: the factory, standard and sample searches in the edition's
  // order, the default favourites that exist on the bar.
  EXPECT_EQ(TopLevel(pane_->SearchesView()),
            "Email,Inbox,Sent Items,Files,Documents,Pictures,Music,Sample Searches(Multi-Line)");
  QTreeWidgetItem* multi = pane_->SearchesView()->topLevelItem(7)->child(0);
  ASSERT_EQ(multi->childCount(), 10);
  EXPECT_EQ(multi->child(0)->text(0).toStdString(), "Email - Multi-Line");
  EXPECT_EQ(multi->child(9)->text(0).toStdString(), "Documents - Multi-Line");
  EXPECT_EQ(TopLevel(pane_->FavouritesView()), "Email,Inbox,Sent Items,Files,Documents,Pictures,Music");
  ASSERT_EQ(pane_->FavouritesBar()->actions().size(), 7);
  // Factory searches are drawn in blue, the others not.
  auto bluePixels = [&](QTreeWidgetItem* item) {
    const QImage img = pane_->SearchesView()->viewport()->grab(pane_->SearchesView()->visualItemRect(item)).toImage();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        n += c.blue() > 150 && c.red() < 100 && c.green() < 100;
      }
    return n;
  };
  EXPECT_GT(bluePixels(pane_->SearchesView()->topLevelItem(0)), 10);
  EXPECT_EQ(bluePixels(pane_->SearchesView()->topLevelItem(1)), 0);
  EXPECT_EQ(LoadSavedSearchFile((root_ / "saved/Inbox.J8").string(), nullptr)->Type, kStateStandard);

  // The search: terms, a column filter, and the list sorted by name descending.
  ASSERT_TRUE(pane_->SelectSearchByName("Files"));
  Type("alp");
  TypeInto(Filter(1), "re");
  TTabInfo& files = form_->TabModel().FindTabInfo(kTabFiles);
  files.SortSpec = TSortSpec();
  files.SortSpec.AddField(kNameField, true);
  form_->ApplyTabSortSpec(kTabFiles);
  ASSERT_TRUE(WaitRows({"alpha report.txt"}));

  // File > Save Search As...: a name the folder cannot hold and one the tree
  // has are refused with the dialog open; then it is saved.
  QAction* saveAs = form_->menuBar()->findChild<QAction*>("SaveSearchAs");
  ASSERT_NE(saveAs, nullptr);
  WithSaveDialog([&](TSaveSearchAsForm& d) {
    EXPECT_EQ(d.Edit1()->text().toStdString(), "My New Search");
    EXPECT_EQ(d.DirectoryTree()->topLevelItem(0)->text(0).toStdString(), "Root");
    EXPECT_EQ(d.DirectoryTree()->topLevelItem(0)->child(0)->text(0).toStdString(), "Sample Searches");
    d.Edit1()->clear();
    EXPECT_FALSE(d.OkayButton()->isEnabled());
    QTest::keyClicks(d.Edit1(), "a:b");
    QTest::mouseClick(d.OkayButton(), Qt::LeftButton);
    ASSERT_EQ(messages_.errors.size(), 1u);
    EXPECT_EQ(messages_.errors[0], "IDS_1140\r\n\r\n\\ / : * ? \" < > |\r\n\r\nIDS_1141.' .");
    d.Edit1()->setText("files");
    QTest::mouseClick(d.OkayButton(), Qt::LeftButton);
    EXPECT_EQ(messages_.errors.back(), "IDS_1142");
    EXPECT_TRUE(d.isVisible());
    d.Edit1()->setText("Reps");
    QTest::mouseClick(d.OkayButton(), Qt::LeftButton);
    EXPECT_FALSE(d.isVisible());
  });
  saveAs->trigger();
  messages_.errors.clear();
  EXPECT_TRUE(fs::exists(root_ / "saved/Reps.J8"));
  ASSERT_NE(pane_->Searches().LocateSearchNode("Reps"), nullptr);
  EXPECT_EQ(pane_->Selection().Name, "Reps");
  EXPECT_NE(form_->windowTitle().toStdString().find(" - Reps - alp"), std::string::npos);

  // Rename in the tree, then into a new folder made from File > Folder.
  QTreeWidgetItem* item = pane_->SearchesView()->findItems("Reps", Qt::MatchExactly)[0];
  item->setText(0, "Reports");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(root_ / "saved/Reports.J8"); }));
  EXPECT_FALSE(fs::exists(root_ / "saved/Reps.J8"));
  pane_->Searches().Select(nullptr);
  QAction* newFolder = TSavedSearchPane::FindMenuAction(pane_->FolderMenu(), "NewFolder1");
  ASSERT_NE(newFolder, nullptr);
  newFolder->trigger();
  QApplication::processEvents();
  TSearchTree& tree = pane_->Searches();
  TTreeNode* folder = tree.Root().Children.back().get();
  EXPECT_EQ(folder->Caption, "New Folder");
  tree.MoveNodeByZone(tree.LocateSearchNode("Reports"), folder, 2);
  pane_->SaveTrees();
  pane_->Refresh();
  EXPECT_EQ(folder->Children.size(), 1u);
  ASSERT_TRUE(pane_->AddToFavourites("reports"));
  EXPECT_NE(TopLevel(pane_->FavouritesView()).find(",Reports"), std::string::npos);

  // Something else (the Files favourite), then the Reports favourite brings
  // the search back.
  ASSERT_TRUE(pane_->PressFavourite("Files"));
  Type("beta");
  TypeInto(Filter(1), "");
  ASSERT_TRUE(WaitRows({"beta notes.txt"}));
  QAction* fav = pane_->FavouritesBar()->findChild<QAction*>("fav:Reports");
  ASSERT_NE(fav, nullptr);
  fav->trigger();
  ASSERT_TRUE(WaitRows({"alpha report.txt"}));
  EXPECT_TRUE(fav->isChecked());
  EXPECT_EQ(Box(), "alp");
  EXPECT_EQ(Filter(1)->text().toStdString(), "re");
  ASSERT_EQ(files.SortSpec.GetCount(), 1);
  EXPECT_TRUE(files.SortSpec.GetItem(0)->Backward);

  // A change to the search in use goes to its working copy, not its file.
  Type("alph");
  ASSERT_TRUE(WaitRows({"alpha report.txt"}));
  ASSERT_TRUE(pane_->PressFavourite("Files"));
  EXPECT_EQ(Box(), "beta");
  EXPECT_EQ(LoadSavedSearchFile((root_ / "saved/Reports.J8").string(), nullptr)->Search, "alp");
  TSearchState copy;
  copy.LoadFromPath((root_ / "saved/Reports.J8B").string());
  EXPECT_EQ(copy.Search, "alph");

  // From the Searches menu (the search sits in its folder's submenu).
  emit pane_->SearchesMenu()->aboutToShow();
  QAction* inMenu = nullptr;
  for (QAction* a : pane_->SearchesMenu()->actions())
    if (a->menu() && a->text() == "New Folder")
      for (QAction* s : a->menu()->actions())
        if (s->text() == "Reports") inMenu = s;
  ASSERT_NE(inMenu, nullptr);
  inMenu->trigger();
  ASSERT_TRUE(WaitRows({"alpha report.txt"}));
  EXPECT_EQ(Box(), "alph");

  // A click in the tree settles before it applies.
  QTreeWidgetItem* filesItem = pane_->SearchesView()->findItems("Files", Qt::MatchExactly)[0];
  const QRect r = pane_->SearchesView()->visualItemRect(filesItem);
  QTest::mouseClick(pane_->SearchesView()->viewport(), Qt::LeftButton, {}, r.center());
  EXPECT_EQ(Box(), "alph");
  ASSERT_TRUE(WaitFor([&] { return Box() == "beta"; }));
  // So does a move by keyboard.
  pane_->SearchesView()->setFocus();
  QTest::keyClick(pane_->SearchesView(), Qt::Key_Down);
  EXPECT_EQ(pane_->Selection().Name, "Files");
  ASSERT_TRUE(WaitFor([&] { return pane_->Selection().Name == "Documents"; }));
  EXPECT_EQ(Filter(2)->text().toStdString(), "document");

  // Carry-over: the terms added to the search left join the next one.
  carry_ = true;
  ASSERT_TRUE(pane_->PressFavourite("Reports"));
  EXPECT_EQ(Box(), "alph");
  // Clear takes the favourite in use back to its saved terms.
  ASSERT_TRUE(pane_->ResetDownFavorite());
  EXPECT_EQ(Box(), "alp");
  Type("alp zed");
  ASSERT_TRUE(WaitFor([&] { return Box() == "alp zed"; }));
  ASSERT_TRUE(pane_->PressFavourite("Email"));
  EXPECT_EQ(Box(), "zed");
  carry_ = false;

  // File > Save Search writes the search in use to its file.
  ASSERT_TRUE(pane_->PressFavourite("Reports"));
  EXPECT_EQ(Box(), "alp zed");
  Type("alp q");
  QAction* save = form_->menuBar()->findChild<QAction*>("SaveSearch1");
  ASSERT_NE(save, nullptr);
  save->trigger();
  EXPECT_EQ(LoadSavedSearchFile((root_ / "saved/Reports.J8").string(), nullptr)->Search, "alp q");

  // A restart finds the same trees; tree files that do not read are rebuilt.
  pane_->SaveTrees();
  auto* again = new TSavedSearchPane(*form_, Options(), form_.get());
  EXPECT_EQ(TopLevel(again->SearchesView()),
            "Email,Inbox,Sent Items,Files,Documents,Pictures,Music,Sample Searches(Multi-Line),New Folder(Reports)");
  EXPECT_NE(TopLevel(again->FavouritesView()).find(",Reports"), std::string::npos);
  delete again;
  std::ofstream(root_ / "data/searchestree.ini") << "garbage";
  std::ofstream(root_ / "data/favtree.ini") << "";
  again = new TSavedSearchPane(*form_, Options(), form_.get());
  const std::string rebuilt = TopLevel(again->SearchesView());
  EXPECT_EQ(rebuilt.substr(0, 6), "Email,");
  EXPECT_NE(rebuilt.find(",Reports"), std::string::npos);
  EXPECT_NE(rebuilt.find("Sample Searches(Multi-Line)"), std::string::npos);
  EXPECT_EQ(TopLevel(again->FavouritesView()), "Email,Inbox,Sent Items,Files,Documents,Pictures,Music");
  delete again;
  EXPECT_TRUE(messages_.errors.empty());
}

TEST_F(SavedSearchPaneTest, BadFilesAreReportedOnceAndKept) {
  pane_->SaveTrees();
  const fs::path saved = root_ / "saved";
  std::ofstream(saved / "Empty.J8").close();
  std::string good = TSearchState().ToFileText();
  std::ofstream(saved / "Cut.J8") << good.substr(0, good.size() / 2);
  { std::ofstream(saved / "Huge.J8") << "<?xml"; }
  fs::resize_file(saved / "Huge.J8", 50u << 20);
  TSearchState s;
  s.TabName = "Files";
  s.Search = "new";
  s.Folder = saved.string();
  s.SetFileNameFromStem("Newcomer");
  s.SaveToFile();
  fs::copy_file(saved / "Newcomer.J8", saved / "a:b.J8");
  // The tree file names a search whose file is gone.
  std::ofstream(root_ / "data/searchestree.ini", std::ios::app) << "";
  std::string tree;
  ASSERT_TRUE(ReadWholeFile((root_ / "data/searchestree.ini").string(), tree));
  tree.insert(tree.rfind("end\n"), "0\ts\t1\t0\tGone\n");
  std::ofstream(root_ / "data/searchestree.ini", std::ios::binary | std::ios::trunc) << tree;
  reports_.clear();

  auto* again = new TSavedSearchPane(*form_, Options(), form_.get());
  const std::string top = TopLevel(again->SearchesView());
  EXPECT_EQ(top.find("Gone"), std::string::npos);
  EXPECT_NE(top.find(",Newcomer"), std::string::npos);
  for (const char* bad : {"Empty", "Cut", "Huge", "a:b"}) {
    EXPECT_EQ(top.find(bad), std::string::npos) << bad;
    int said = 0;
    for (const std::string& r : reports_) said += r.find(std::string("/") + bad + ".J8") != std::string::npos;
    EXPECT_EQ(said, 1) << bad;
  }
  delete again;
  EXPECT_EQ(fs::file_size(saved / "Empty.J8"), 0u);
  EXPECT_EQ(fs::file_size(saved / "Huge.J8"), 50u << 20);
  EXPECT_EQ(fs::file_size(saved / "Cut.J8"), good.size() / 2);
  EXPECT_TRUE(fs::exists(saved / "a:b.J8"));

  // A file from elsewhere opens; one whose tab the window lacks says so.
  s.Folder = root_.string();
  s.SetFileNameFromStem("Outside");
  s.SaveToFile();
  ASSERT_TRUE(pane_->OpenSearchFile((root_ / "Outside.J8").string()));
  EXPECT_EQ(Box(), "new");
  EXPECT_NE(form_->windowTitle().toStdString().find(" - Outside - new"), std::string::npos);
  s.TabName = "Nowhere";
  s.SaveToFile();
  EXPECT_FALSE(pane_->OpenSearchFile((root_ / "Outside.J8").string()));
  EXPECT_EQ(messages_.errors.back(), "IDS_633IDS_634");
  EXPECT_FALSE(pane_->OpenSearchFile((root_ / "Missing.J8").string()));

  // With [General] "CheckTrees" on, a tree that no longer fits its files is
  // reported (Space in a tree checks at once).
  ini_->WriteBool("General", "CheckTrees", true);
  std::vector<std::string> asserts;
  TSavedSearchOptions o = Options();
  o.ReportException = [&](const std::string& d, const std::string& m) { asserts.push_back(d + ": " + m); };
  again = new TSavedSearchPane(*form_, o, form_.get());
  QTest::keyClick(again->SearchesView(), Qt::Key_Space);
  EXPECT_TRUE(asserts.empty());
  fs::remove(saved / "Newcomer.J8");
  QTest::keyClick(again->SearchesView(), Qt::Key_Space);
  ASSERT_EQ(asserts.size(), 1u);
  EXPECT_EQ(asserts[0].rfind("Saved Searches Tree Assert (manual): treemanager: node \"Newcomer\"", 0), 0u) << asserts[0];
  delete again;
}

}  // namespace
}  // namespace j8::test
