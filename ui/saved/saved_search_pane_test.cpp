// Saved searches in the main window end to end, offscreen, over the real
// engine: a first start shows the factory searches and the default
// favourites; the current search is saved, renamed, moved into a folder,
// made a favourite and opened again from the bar and from the Searches menu,
// with its terms, filters and sort; the trees come back after a restart.
#include "ui/saved/saved_search_pane.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <filesystem>
#include <fstream>

#include "index/all_db.h"
#include "index/engine_test_support.h"
#include "platform/sys/clock.h"
#include "scan/conduit.h"
#include "scan/file_record.h"
#include "ui/header/column_strip_view.h"
#include "ui/list/list_pane_widget.h"
#include "ui/main/main_form.h"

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
    o.Report = [this](const std::string& m) { reports_.push_back(m); };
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

  fs::path root_;
  Messages messages_;
  std::vector<std::string> reports_;
  std::unique_ptr<TAllDatabase> db_;
  std::unique_ptr<TMainForm> form_;
  TSavedSearchPane* pane_ = nullptr;
};

TEST_F(SavedSearchPaneTest, SaveRenameMoveFavourAndOpenAgain) {
  // First start: the factory searches in rank order, the default favourites on the bar.
  EXPECT_EQ(TopLevel(pane_->SearchesView()), "Email,Files");
  EXPECT_EQ(TopLevel(pane_->FavouritesView()), "Email,Files");
  ASSERT_EQ(pane_->FavouritesBar()->actions().size(), 2);
  EXPECT_EQ(pane_->SearchesView()->topLevelItem(0)->foreground(0).color(), QColor(Qt::blue));

  // The search: terms, a column filter, and the list sorted by name descending.
  Type("alp");
  TypeInto(Filter(1), "re");
  TTabInfo& files = form_->TabModel().FindTabInfo(kTabFiles);
  files.SortSpec = TSortSpec();
  files.SortSpec.AddField(kNameField, true);
  form_->ApplyTabSortSpec(kTabFiles);
  ASSERT_TRUE(WaitRows({"alpha report.txt"}));
  QAction* saveAs = form_->menuBar()->findChild<QAction*>("SaveSearchAs");
  ASSERT_NE(saveAs, nullptr);
  saveAs->trigger();
  EXPECT_TRUE(fs::exists(root_ / "saved/My New Search.J8"));
  EXPECT_EQ(TopLevel(pane_->SearchesView()), "Email,Files,My New Search");

  // Rename in the tree, then into a new folder.
  QTreeWidgetItem* item = pane_->SearchesView()->topLevelItem(2);
  item->setText(0, "Reports");
  QTest::qWait(1);
  EXPECT_TRUE(fs::exists(root_ / "saved/Reports.J8"));
  EXPECT_FALSE(fs::exists(root_ / "saved/My New Search.J8"));
  pane_->SearchesView()->setCurrentItem(nullptr);
  for (QAction* a : pane_->SearchesView()->actions())
    if (a->text() == "&New Folder") a->trigger();
  QApplication::processEvents();
  EXPECT_EQ(TopLevel(pane_->SearchesView()), "Email,Files,Reports,New Folder");
  TSearchTree& tree = pane_->Searches();
  tree.MoveNodeByZone(tree.LocateSearchNode("Reports"), tree.Root().Children[3].get(), 2);
  pane_->SaveTrees();
  pane_->Refresh();
  EXPECT_EQ(TopLevel(pane_->SearchesView()), "Email,Files,New Folder(Reports)");
  ASSERT_TRUE(pane_->AddToFavourites("reports"));

  // Something else, then the favourite brings the search back.
  Type("beta");
  TypeInto(Filter(1), "");
  ASSERT_TRUE(WaitRows({"beta notes.txt"}));
  QAction* fav = pane_->FavouritesBar()->findChild<QAction*>("fav:Reports");
  ASSERT_NE(fav, nullptr);
  fav->trigger();
  ASSERT_TRUE(WaitRows({"alpha report.txt"}));
  EXPECT_EQ(form_->SearchBox()->currentText().toStdString(), "alp");
  EXPECT_EQ(Filter(1)->text().toStdString(), "re");
  ASSERT_EQ(files.SortSpec.GetCount(), 1);
  EXPECT_TRUE(files.SortSpec.GetItem(0)->Backward);

  // And from the Searches menu (the search sits in its folder's submenu).
  Type("beta");
  TypeInto(Filter(1), "");
  ASSERT_TRUE(WaitRows({"beta notes.txt"}));
  QAction* inMenu = nullptr;
  for (QAction* a : pane_->SearchesMenu()->actions())
    if (a->menu() && a->text() == "New Folder")
      for (QAction* s : a->menu()->actions())
        if (s->text() == "Reports") inMenu = s;
  ASSERT_NE(inMenu, nullptr);
  inMenu->trigger();
  ASSERT_TRUE(WaitRows({"alpha report.txt"}));

  // A restart finds the same trees; a tree file that does not read is rebuilt.
  auto* again = new TSavedSearchPane(*form_, Options(), form_.get());
  EXPECT_EQ(TopLevel(again->SearchesView()), "Email,Files,New Folder(Reports)");
  EXPECT_EQ(TopLevel(again->FavouritesView()), "Email,Files,Reports");
  delete again;
  std::ofstream(root_ / "data/searchestree.ini") << "garbage";
  std::ofstream(root_ / "data/favtree.ini") << "";
  again = new TSavedSearchPane(*form_, Options(), form_.get());
  EXPECT_EQ(TopLevel(again->SearchesView()), "Email,Files,Reports");
  EXPECT_EQ(TopLevel(again->FavouritesView()), "Email,Files");
  delete again;
  EXPECT_TRUE(messages_.errors.empty());
}

}  // namespace
}  // namespace j8::test
