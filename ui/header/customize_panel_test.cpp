#include "ui/header/customize_panel.h"

#include <gtest/gtest.h>

#include "base/exception.h"

namespace j8 {
namespace {

// A panel of `n` items, 50 px wide and 20 px high, in one row.
TCustomizePanel MakePanel(int n, bool multi_row = true) {
  TCustomizePanel p;
  p.MultiRow = multi_row;
  for (int i = 0; i < n; ++i) p.AddItem(50, 20);
  return p;
}

std::vector<std::vector<int>> Rows(const TCustomizePanel& p) {
  std::vector<std::vector<int>> rows(p.RowCount());
  for (int r = 0; r < p.RowCount(); ++r)
    for (int i = 0; i < p.RowLength(r); ++i) rows[r].push_back(p.IdAt(r, i));
  return rows;
}

TEST(CustomizePanel, AddHideShowKeepGeometryAndIds) {
  TCustomizePanel p = MakePanel(3);
  EXPECT_EQ(p.Width(), 150);
  EXPECT_EQ(p.Height(), 20);
  EXPECT_EQ(p.ItemById(2)->Left, 100);

  EXPECT_TRUE(p.HideItem(1));
  EXPECT_EQ(p.GetHiddenIds(), std::vector<int>{1});
  EXPECT_EQ(p.ItemById(2)->Left, 50);  // the rest of the row closes up
  EXPECT_FALSE(p.HasPanelId(1));
  EXPECT_FALSE(p.HideItem(1));  // already hidden

  p.ShowItem(1, 0, 0);
  EXPECT_EQ(Rows(p), (std::vector<std::vector<int>>{{1, 0, 2}}));
  EXPECT_TRUE(p.GetHiddenIds().empty());

  // Freed items are gone for good and their ids are not given again.
  EXPECT_TRUE(p.HideItem(2, true));
  EXPECT_EQ(p.ItemById(2), nullptr);
  EXPECT_EQ(p.AddItem(30, 20), 3);
}

TEST(CustomizePanel, TheLastVisibleItemOfAOneRowPanelCannotBeHidden) {
  TCustomizePanel p = MakePanel(2);
  EXPECT_TRUE(p.HideItem(0));
  EXPECT_FALSE(p.HideItem(1));
  EXPECT_EQ(p.GetVisibleIds(), std::vector<int>{1});
  EXPECT_FALSE(p.HideItem(7));  // no such item
}

TEST(CustomizePanel, ResizeKeepsMinimumWidthAndMovesTheRestOfTheRow) {
  TCustomizePanel p = MakePanel(3);
  p.ResizeItem(0, 3);
  EXPECT_EQ(p.ItemById(0)->Width, 10);
  EXPECT_EQ(p.ItemById(1)->Left, 10);
  p.ResizeItem(0, 80);
  EXPECT_EQ(p.ItemById(2)->Left, 130);
  EXPECT_EQ(p.Width(), 180);
}

TEST(CustomizePanel, InsertAtPicksThePositionUnderX) {
  struct Case {
    int x, expected_pos;
  } cases[] = {{0, 0}, {20, 0}, {30, 1}, {60, 1}, {99, 2}, {500, 2}};
  for (const auto& c : cases) {
    TCustomizePanel r = MakePanel(2);
    int extra = r.AddItem(40, 20);
    r.RemoveFromRow(extra);
    r.InsertAt(extra, 0, -1, c.x);
    EXPECT_EQ(r.ItemPosition(extra), c.expected_pos) << "x=" << c.x;
  }
  // A hidden item comes back at (row, position); the row clamps to the last.
  TCustomizePanel q = MakePanel(3);
  q.HideItem(0);
  q.ShowItem(0, 5, 1);
  EXPECT_EQ(Rows(q), (std::vector<std::vector<int>>{{1, 0, 2}}));
}

TEST(CustomizePanel, RowsAppearAndDisappearWithNotifications) {
  TCustomizePanel p = MakePanel(3);
  std::vector<std::string> log;
  p.OnBeforeRowAdded = [&] { log.push_back("before-row"); };
  p.OnRowAdded = [&] { log.push_back("row-added"); };
  p.OnRowRemoved = [&] { log.push_back("row-removed"); };
  p.OnBeforeItemRemoved = [&](int id) { log.push_back("remove " + std::to_string(id)); };

  p.MoveItemToNewRow(1, true);
  EXPECT_EQ(Rows(p), (std::vector<std::vector<int>>{{0, 2}, {1}}));
  EXPECT_EQ(p.Height(), 40);
  EXPECT_EQ(p.ItemById(1)->Top, 20);
  EXPECT_EQ(p.RowTop(1), 20);

  p.MoveItemToNewRow(1, false);  // its own row empties and goes, a new first row comes
  EXPECT_EQ(Rows(p), (std::vector<std::vector<int>>{{1}, {0, 2}}));
  EXPECT_EQ(log, (std::vector<std::string>{"before-row", "remove 1", "row-added", "before-row", "remove 1",
                                           "row-removed", "row-added"}));
  log.clear();
  p.NotificationsOn = false;
  p.MoveItemToNewRow(0, true);
  EXPECT_TRUE(log.empty());
}

TEST(CustomizePanel, ColumnStatesRoundTripAndPartialStatesHideTheRest) {
  const std::vector<std::string> names{"Name", "Type", "Size", "Date", "Folder", "Tags"};
  TCustomizePanel p = MakePanel(6);
  p.ResizeItem(3, 77);
  p.MoveItemToNewRow(4, true);
  p.HideItem(5);
  auto saved = p.SaveColumnStates(names);
  ASSERT_EQ(saved.size(), 6u);
  EXPECT_EQ(saved[3].Name, "Date");
  EXPECT_EQ(saved[3].Width, 77);
  EXPECT_EQ(saved[4].RowIndex, 1);
  EXPECT_FALSE(saved[5].Visible);

  TCustomizePanel q = MakePanel(6);
  q.ApplyColumnStates(saved, names);
  EXPECT_EQ(Rows(q), Rows(p));
  EXPECT_EQ(q.GetHiddenIds(), p.GetHiddenIds());
  EXPECT_EQ(q.ItemById(3)->Width, 77);

  // Naming columns 2 and 5 only: one row [2, 5], the others hidden.
  TCustomizePanel r = MakePanel(6);
  r.ApplyColumnStates({{"Size", 60, 0, 0, true}, {"Tags", 90, 1, 0, true}, {"Nope", 10, 2, 0, true}}, names);
  EXPECT_EQ(Rows(r), (std::vector<std::vector<int>>{{2, 5}}));
  EXPECT_EQ(r.GetHiddenIds(), (std::vector<int>{0, 1, 3, 4}));
  EXPECT_EQ(r.ItemById(5)->Left, 60);
}

TEST(CustomizePanel, ABadLayoutIsRefusedBeforeAnythingChanges) {
  const std::vector<std::string> names{"A", "B", "C"};
  const std::vector<std::vector<TColSearchState>> bad = {
      {{"A", 50, 0, 0, true}, {"B", 50, 0, 2, true}},  // row 1 missing
      {{"A", 50, 0, 0, true}, {"B", 50, 3, 0, true}},  // a gap in the row
      {{"A", 50, 0, -1, true}},
  };
  for (const auto& states : bad) {
    TCustomizePanel p = MakePanel(3);
    p.MoveItemToNewRow(2, true);
    auto before = Rows(p);
    EXPECT_THROW(p.ApplyColumnStates(states, names), ERangeError);
    EXPECT_EQ(Rows(p), before);
  }
}

// ---- mouse ----

struct MouseFixture : ::testing::Test {
  TCustomizePanel p = MakePanel(3);
  std::vector<std::string> log;
  void SetUp() override {
    p.OnDragStart = [&](int id, int) { log.push_back("drag " + std::to_string(id)); };
    p.OnDragEnd = [&](int id) { log.push_back("end " + std::to_string(id)); };
    p.OnItemsReordered = [&] { log.push_back("reordered"); };
    p.OnResize = [&](int id, int done) { log.push_back("resize " + std::to_string(id) + "/" + std::to_string(done)); };
    p.OnBorderDoubleClick = [&](int id) { log.push_back("dbl " + std::to_string(id)); };
  }
};

TEST_F(MouseFixture, SmallMovesAreClicksAndReachTheItem) {
  EXPECT_TRUE(p.ItemMouseDown(0, 10, 10, true, false, 0));
  EXPECT_TRUE(p.ItemMouseMove(0, 14, 14, true, 10));  // 4 px either way: still a click
  EXPECT_EQ(p.DraggedId(), -1);
  EXPECT_TRUE(p.ItemMouseUp(0, 14, 14));
  EXPECT_TRUE(log.empty());

  p.ItemMouseDown(0, 10, 10, true, false, 100);
  p.ItemMouseMove(0, 15, 10, true, 110);  // 5 px across starts the drag, once
  p.ItemMouseMove(0, 16, 10, true, 120);
  EXPECT_EQ(p.DraggedId(), 0);
  EXPECT_EQ(log, std::vector<std::string>{"drag 0"});

  TCustomizePanel q = MakePanel(3);
  q.ItemMouseDown(0, 10, 2, true, false, 0);
  q.ItemMouseMove(0, 10, 7, true, 5);  // 5 px down also starts it
  EXPECT_EQ(q.DraggedId(), 0);
}

TEST_F(MouseFixture, DraggingAcrossANeighboursMiddleSwapsThem) {
  p.ItemMouseDown(0, 10, 10, true, false, 0);
  p.ItemMouseMove(0, 20, 10, true, 1);
  p.DragMove(30, 10);  // snapshot left 20: 20 + 50 is not past item 1's middle (75)
  EXPECT_EQ(p.IdAt(0, 0), 0);
  p.DragMove(40, 10);  // left 30: 30 + 50 > 75
  EXPECT_EQ(p.IdAt(0, 0), 1);
  EXPECT_EQ(p.ItemById(0)->Left, 50);
  EXPECT_EQ(p.ItemById(1)->Left, 0);
  p.DragMove(0, 10);  // back left of item 1's middle (25)
  EXPECT_EQ(p.IdAt(0, 0), 0);
  p.DragEnd();
  EXPECT_EQ(log, (std::vector<std::string>{"drag 0", "reordered", "reordered", "end 0"}));
  EXPECT_EQ(p.CaptureId(), -1);
}

TEST_F(MouseFixture, DraggingDownOrUpMovesBetweenRowsOnlyInMultiRowPanels) {
  p.ItemMouseDown(1, 60, 10, true, false, 0);
  p.ItemMouseMove(1, 60, 20, true, 1);
  p.DragMove(60, 41);  // top 31 > item bottom 20: a new last row
  EXPECT_EQ(Rows(p), (std::vector<std::vector<int>>{{0, 2}, {1}}));
  p.DragMove(60, 0);  // top -10 < 20 - 20: back up, into row 0 under x 50
  EXPECT_EQ(Rows(p), (std::vector<std::vector<int>>{{0, 1, 2}}));
  p.DragEnd();

  TCustomizePanel single = MakePanel(3, false);
  single.ItemMouseDown(1, 60, 10, true, false, 0);
  single.ItemMouseMove(1, 60, 20, true, 1);
  single.DragMove(60, 100);
  single.DragMove(60, -100);
  EXPECT_EQ(single.RowCount(), 1);
}

TEST_F(MouseFixture, BorderDragResizesAndKeepsTheCursorForAGracePeriod) {
  // Right border of item 0 is x 46..50; the left border of item 1 (x 50..54) resizes item 0 too.
  p.ItemMouseMove(1, 52, 10, false, 0);
  EXPECT_EQ(p.GetCursor(), TCustomizePanel::Cursor::HSplit);
  EXPECT_FALSE(p.ItemMouseDown(1, 52, 10, true, false, 10));
  EXPECT_EQ(p.ResizingId(), 0);
  p.ItemMouseMove(0, 3, 10, true, 20);
  EXPECT_EQ(p.ItemById(0)->Width, 10);  // never below the minimum
  p.ItemMouseMove(0, 70, 10, true, 30);
  EXPECT_FALSE(p.ItemMouseUp(0, 72, 10));
  EXPECT_EQ(p.ItemById(0)->Width, 72);
  EXPECT_EQ(p.ItemById(1)->Left, 72);
  EXPECT_EQ(p.ResizingId(), -1);
  EXPECT_EQ(log, (std::vector<std::string>{"resize 0/0", "resize 0/0", "resize 0/1"}));

  // Slipping off the border with the button held keeps the split cursor for < 100 ms.
  TCustomizePanel q = MakePanel(2);
  q.ItemMouseMove(0, 48, 10, true, 1000);
  q.ItemMouseMove(0, 40, 10, true, 1099);
  EXPECT_EQ(q.GetCursor(), TCustomizePanel::Cursor::HSplit);
  q.ItemMouseMove(0, 40, 10, true, 1200);
  EXPECT_EQ(q.GetCursor(), TCustomizePanel::Cursor::Default);
  EXPECT_EQ(q.CaptureId(), -1);
}

TEST_F(MouseFixture, BorderDoubleClickReportsTheItemLeftOfTheBorder) {
  EXPECT_FALSE(p.ItemMouseDown(1, 52, 10, true, true, 0));  // left zone of item 1
  EXPECT_FALSE(p.ItemMouseUp(1, 52, 10));
  EXPECT_FALSE(p.ItemMouseDown(1, 98, 10, true, true, 0));  // right zone of item 1
  EXPECT_FALSE(p.ItemMouseUp(1, 98, 10));
  EXPECT_TRUE(p.ItemMouseDown(0, 2, 10, true, true, 0));    // a first item has no left zone
  EXPECT_EQ(log, (std::vector<std::string>{"dbl 0", "dbl 1"}));

  p.ResizingAllowed = false;  // the tab strip: borders are plain clicks
  EXPECT_TRUE(p.ItemMouseDown(1, 98, 10, true, true, 0));
  EXPECT_TRUE(p.ItemMouseUp(1, 98, 10));
}

}  // namespace
}  // namespace j8
