// The list pane over the real engine: a user search's list shown in the
// widget, its cells read from the database as the rows are painted and its
// hits marked where the search's terms belong.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include "index/engine_test_support.h"
#include "index/user_search.h"
#include "ui/list/engine_row_source.h"
#include "ui/list/list_pane_test_support.h"
#include "ui/list/list_pane_widget.h"
#include "ui/model/tab_model.h"

namespace j8::test {
namespace {

class ListPaneEngineTest : public EngineTest {
 protected:
  // The application object lives for the suite: its font caches go with it.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
  }
  static void TearDownTestSuite() { delete qApp; }
  void SetUp() override {
    EngineTest::SetUp();
    db = std::make_unique<TTestDatabase>(100, DataFolder());
    db->LoadNow();
    items = AddItems(*db, {"report quick brown", "quick notes", "brown paper quick"}, "quick brown src");
    tab.Name = "All";
    tab.DbId = 100;
    tab.TabId = 2;
    tab.Columns = {{.Name = "Name", .FieldId = 0, .Width = 200},
                   {.Name = "Source", .FieldId = 1, .Width = 150}};
    search = std::make_unique<TUserSearch>();  // needs the engine
    search->SetDatabase(100);
  }
  void TearDown() override {
    search.reset();
    db.reset();
    EngineTest::TearDown();
  }
  TEngineRowSource Source() {
    TEngineRowSource::THooks h;
    h.currentTab = [this] { return &tab; };
    h.userSearch = [this] { return search.get(); };
    return TEngineRowSource(h);
  }
  // The hit ranges (0-based start, end) of column `column` in `text`.
  std::vector<std::pair<int, int>> Ranges(TEngineRowSource& src, int column, const std::u16string& text) {
    std::vector<std::pair<int, int>> out;
    for (const TColorRun& r : ColorRuns(HighlightColorIndexes(text.size(), src.Hits(column, text))))
      if (r.color >= 0) out.push_back({r.begin, r.end});
    return out;
  }

  std::unique_ptr<TTestDatabase> db;
  std::vector<int32_t> items;
  TTabInfo tab;
  std::unique_ptr<TUserSearch> search;
};

TEST_F(ListPaneEngineTest, HitsBelongToTheirColumnAndAPhraseIsOneHit) {
  search->GetSearchTerms().AddTerms("\"quick brown\"", -1);
  search->GetSearchTerms().AddTerms("src", 1);  // a filter of the Source column
  TEngineRowSource src = Source();
  src.BeginPaint();
  EXPECT_TRUE(src.HighlightOn());
  EXPECT_EQ(src.CellText(0, items[0]), "report quick brown");
  EXPECT_EQ(Ranges(src, 0, u"report quick brown"), (std::vector<std::pair<int, int>>{{7, 18}}));
  // The phrase is searched in every column; the filter term only in its own.
  EXPECT_EQ(Ranges(src, 1, u"quick brown src"), (std::vector<std::pair<int, int>>{{0, 11}, {12, 15}}));
  EXPECT_EQ(Ranges(src, 0, u"src quick"), (std::vector<std::pair<int, int>>{}));
  src.EndPaint();
}

TEST_F(ListPaneEngineTest, ThePaneShowsTheSearchsListWithItsHitsColoured) {
  search->GetSearchTerms().AddTerms("\"quick brown\"", -1);
  TEngineRowSource src = Source();
  std::shared_ptr<IItemList> list;
  {
    DBAccessLockHold hold;
    TSearchLastState last;
    TSortSpec spec;
    spec.AddField(0, false);
    bool changed = false;
    list = search->Run(100, &spec, last, true, changed);
  }
  ASSERT_TRUE(list);
  ASSERT_EQ(list->Count(), 1);
  testing::FakeHost host;
  host.list = list.get();
  TListPane pane(host, src, nullptr, 96.0);
  QFont f("DejaVu Sans");
  f.setPixelSize(12);
  pane.setFont(f);
  pane.resize(400, 120);
  pane.show();
  pane.Model().HandleResize();
  ASSERT_EQ(pane.Model().SlotItem(0), items[0]);
  ASSERT_EQ(pane.Model().SlotItem(1), -2);
  QImage img = pane.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QColor hl = HighlightBrushColor(0);
  int marked = 0;
  for (int x = 0; x < 200; ++x)
    for (int y = 0; y < 18; ++y) marked += img.pixelColor(x, y) == hl;
  EXPECT_GT(marked, 200);  // "quick brown" lies on the colour
  int below = 0;
  for (int x = 0; x < 400; ++x)
    for (int y = 20; y < 120; ++y) below += img.pixelColor(x, y) != QColor(Qt::white);
  EXPECT_EQ(below, 0);  // past the end of the list: white
}

// An empty tab says why: no index before its first item, no results once
// its items were all deleted.
TEST_F(ListPaneEngineTest, ATabWhoseItemsWereAllDeletedStillHasItsIndex) {
  TTestDatabase tasks(10, DataFolder(), "otask");
  tasks.LoadNow();
  tab.DbId = tab.TabId = 10;
  TEngineRowSource src = Source();
  EXPECT_EQ(EmptyListTextKey(src.EmptyFacts()), "IDS_456");
  const std::vector<int32_t> added = AddItems(tasks, {"pick quinces"});
  EXPECT_EQ(EmptyListTextKey(src.EmptyFacts()), "IDS_451");
  {
    plat::ComPtr<IJ8OneUse> token;
    ASSERT_TRUE(tasks.CanModifyIndex(token));
    tasks.RemoveFromIndex(token.Get(), added[0]);
  }
  ASSERT_TRUE(tasks.IsEmpty());
  EXPECT_EQ(EmptyListTextKey(src.EmptyFacts()), "IDS_451");
}

}  // namespace
}  // namespace j8::test
