/*
 * Exercises the pane model by feeding it the calls a widget would make and reading back its own
 * state and what the fakes recorded. A typical test calls Show, which builds the list, hands it to
 * the host and sizes the pane; it then scrolls, clicks or presses keys, and may swap the list's
 * contents with Replace, which ends in SyncWithList. Calls without a list argument work on the
 * list held by the host, so both refer to the same fixture object. State carries over from step to
 * step inside a test, including through its case tables, so reordering steps or cases changes the
 * expected numbers.
 */
#include "ui/list/list_pane_model.h"

#include <gtest/gtest.h>

#include "ui/list/list_pane_test_support.h"

namespace j8 {
namespace {

using testing::FakeHost;
using testing::FakeStrip;
using testing::FakeView;
using testing::VectorItemList;

// A pane of 400 x 200 pixels at 96 dpi (rows of 18) over a list of items
// 1000, 1001, ... (item numbers differ from positions, so a mix-up shows).
class ListPaneModelTest : public ::testing::Test {
 protected:
  // The host gets the list before the first pane call, because the resize takes no list and still
  // has to fill the rows. CreateWnd precedes the resize since visible rows are counted in row
  // heights. Assigning to the member keeps its address, so host.list stays valid when the contents
  // change.
  void Show(int n, int firstItem = 1000) {
    list = VectorItemList::Range(firstItem, n);
    host.list = &list;
    pane.CreateWnd(96);
    pane.SetSortSpec(spec);
    pane.HandleResize();  // the widget's first resize event
  }
  // Takes the items by value, so a test can go on editing its own vector and pass it again. The
  // host points at the same list object and sees the new contents even before the sync.
  void Replace(std::vector<int32_t> items) {
    list.Assign(std::move(items));
    pane.SyncWithList(&list);
  }
  int32_t Slot(int i) { return pane.SlotItem(i); }
  // The y of the middle of list position p on screen.
  int YOf(int p) { return p * pane.RowHeight() - pane.VertOffset() + pane.RowHeight() / 2; }

  // The pane keeps references to the view and the host, so it must be declared after them: members
  // are built in this order and destroyed in reverse. The strip stays unattached until a test sets
  // host.strip.
  FakeView view;
  FakeHost host;
  FakeStrip strip;
  VectorItemList list;
  TSortSpec spec{};
  TListPaneModel pane{view, host};
};

// The two halves tell the rounding modes apart: 120 / 96 x 18 = 22.5 goes down to 22, while 168 /
// 96 x 18 = 31.5 goes up to 32. Rounding halves up would give 23 for the first, and truncation
// would give 31 for the second.
TEST(ListPaneMetrics, RowHeightFollowsDpiRoundingHalvesToEven) {
  struct Case {
    double dpi;
    int height;
  } cases[] = {{96, 18}, {120, 22}, {144, 27}, {168, 32}};
  for (const Case& c : cases) {
    FakeView view;
    FakeHost host;
    TListPaneModel pane(view, host);
    pane.CreateWnd(c.dpi);
    EXPECT_EQ(pane.RowHeight(), c.height) << c.dpi;
    EXPECT_EQ(pane.LineHeight(), c.height) << c.dpi;
  }
}

// The count is the height divided by 18, rounded up: 180 gives exactly 10 with no extra row, and a
// pane of 5 pixels still has one row slot with an item in it.
TEST_F(ListPaneModelTest, VisibleRowsCountAPartlyShownRowAndAtLeastOne) {
  Show(1000);
  EXPECT_EQ(pane.VisibleRowCount(), 12);  // 200 div 18 = 11, plus the partial one
  view.height = 180;
  pane.HandleResize();
  EXPECT_EQ(pane.VisibleRowCount(), 10);  // fills exactly
  view.height = 5;
  pane.HandleResize();
  EXPECT_EQ(pane.VisibleRowCount(), 1);
  EXPECT_EQ(Slot(0), 1000);
}

// 1000 rows take 18000 pixels, so the largest offset is 18000 - 200 = 17800. That is not a
// multiple of 18: the top row is 17800 / 18 = 988, which starts at 17784 and is therefore painted
// at y = -16. The bar's page is the client height plus one, which makes its last reachable
// position 18000 - 201 + 1 = 17800.
TEST_F(ListPaneModelTest, BottomKeepsTheLastRowFlushWithTheBottomEdge) {
  Show(1000);
  pane.HandleScroll(TScrollBarKind::Vertical, TScrollCode::Bottom, 0);
  EXPECT_EQ(pane.TopRow(), 988);
  EXPECT_EQ(pane.VertOffset(), 17800);
  std::vector<std::pair<int, int32_t>> rows;
  pane.ForEachPaintedRow([&](int, int y, int32_t item) { rows.push_back({y, item}); });
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows.front(), std::make_pair(-16, 1988));
  EXPECT_EQ(rows.back().first + 18, 200);
  EXPECT_EQ(rows.back().second, 1999);
  EXPECT_EQ(view.vbar.max, 18000);
  EXPECT_EQ(view.vbar.page, 201);
  EXPECT_EQ(view.vbar.pos, 17800);
  EXPECT_EQ(view.scrolledY, -17800);
}

// The cases run on one pane, each starting from the offsets the previous one left. Vertical
// positions are lowered to a row boundary, so a thumb at 5000 lands on 277 x 18 = 4986; horizontal
// ones keep their pixel value.
TEST_F(ListPaneModelTest, ScrollBarCodesMoveByTheirAmounts) {
  Show(1000);
  pane.SetContentWidth(1000);
  struct Case {
    TScrollBarKind kind;
    TScrollCode code;
    int track;
    int x, y;
  } cases[] = {
      {TScrollBarKind::Vertical, TScrollCode::LineDown, 0, 0, 18},
      {TScrollBarKind::Vertical, TScrollCode::PageDown, 0, 0, 216},  // 18 + 200 lowered to a row
      {TScrollBarKind::Vertical, TScrollCode::LineUp, 0, 0, 198},
      {TScrollBarKind::Vertical, TScrollCode::ThumbTrack, 5000, 0, 4986},
      {TScrollBarKind::Vertical, TScrollCode::Top, 0, 0, 0},
      {TScrollBarKind::Horizontal, TScrollCode::LineDown, 0, 20, 0},
      {TScrollBarKind::Horizontal, TScrollCode::PageDown, 0, 420, 0},
      {TScrollBarKind::Horizontal, TScrollCode::PageDown, 0, 600, 0},  // clamped: 1000 - 400
      {TScrollBarKind::Horizontal, TScrollCode::Top, 0, 0, 0},
      {TScrollBarKind::Horizontal, TScrollCode::Bottom, 0, 417, 0},  // the control's width
  };
  for (const Case& c : cases) {
    pane.HandleScroll(c.kind, c.code, c.track);
    EXPECT_EQ(pane.HorzOffset(), c.x) << static_cast<int>(c.code);
    EXPECT_EQ(pane.VertOffset(), c.y) << static_cast<int>(c.code);
    EXPECT_EQ(Slot(0), 1000 + pane.VertOffset() / 18);
  }
  // Tracking was switched on by the ThumbTrack case, and the codes that followed it did not end
  // it. Only the EndScroll below does.
  EXPECT_TRUE(pane.IsTracking());
  pane.HandleScroll(TScrollBarKind::Vertical, TScrollCode::EndScroll, 0);
  EXPECT_FALSE(pane.IsTracking());
}

// The strip's scroll is the negative of the pane's offset, so header cells stay above their
// columns. As on the vertical bar, the page is the client size plus one: 400 + 1.
TEST_F(ListPaneModelTest, HorizontalScrollMovesTheStripNeverPastZero) {
  host.strip = &strip;
  Show(10);
  pane.SetContentWidth(1000);
  EXPECT_TRUE(view.hbar.visible);
  EXPECT_EQ(view.hbar.max, 1000);
  EXPECT_EQ(view.hbar.page, 401);
  pane.ScrollToX(150);
  EXPECT_EQ(strip.scroll, -150);
  EXPECT_EQ(strip.childrenMoved, -150);
  EXPECT_EQ(view.scrolledX, -150);
  pane.ScrollToX(0);
  EXPECT_EQ(strip.scroll, 0);
  EXPECT_EQ(strip.childrenMoved, 0);
  // A content that fits hides the bar and puts the strip back.
  pane.ScrollToX(300);
  view.width = 1200;
  // The requested 1000 is raised to the client's 1200, so nothing is left to scroll and the
  // earlier offset of 300 must return to 0, for the strip as well.
  pane.SetContentWidth(1000);
  EXPECT_FALSE(view.hbar.visible);
  EXPECT_EQ(pane.ContentWidth(), 1200);
  EXPECT_EQ(pane.HorzOffset(), 0);
  EXPECT_EQ(strip.scroll, 0);
  EXPECT_EQ(strip.childrenMoved, 0);
  // Shrunk again, a strip narrower than the pane keeps no bar for the width
  // the pane had.
  pane.SetContentWidth(300);
  // The pane must remember the requested 300 apart from the 1200 it was raised to. The new width
  // is then the larger of 300 and 400; starting from 1200 instead would leave a bar with nothing
  // behind it.
  view.width = 400;
  pane.HandleResize();
  EXPECT_EQ(pane.ContentWidth(), 400);
  EXPECT_FALSE(view.hbar.visible);
}

// Offsets accumulate over the cases: 0 + 54, then + 108 for two notches, then back by 54. With the
// focus even half a notch reports true, because the turn is used up although nothing moves;
// without it the pane reports false and stays put.
TEST_F(ListPaneModelTest, WheelScrollsWholeNotchesOnlyWithFocus) {
  Show(1000);
  struct Case {
    bool focus;
    int delta;
    bool handled;
    int y;
  } cases[] = {
      {true, -120, true, 54},   // one notch down: 3 lines of 18
      {true, -240, true, 162},  // two notches
      {true, 60, true, 162},    // half a notch: nothing
      {true, 120, true, 108},  {false, -120, false, 108},
  };
  for (const Case& c : cases) {
    view.focus = c.focus;
    EXPECT_EQ(pane.MouseWheel(c.delta), c.handled) << c.delta;
    EXPECT_EQ(pane.VertOffset(), c.y) << c.delta;
  }
  view.focus = true;
  pane.HandleScroll(TScrollBarKind::Vertical, TScrollCode::Top, 0);
  pane.MouseWheel(120);  // already at the top
  EXPECT_EQ(pane.VertOffset(), 0);
}

// SelectItem adds to the selection, so the capacity only has to grow to cover the highest number.
// Reading a bit at the capacity itself, or at a negative number, answers false instead of reaching
// outside the set.
TEST_F(ListPaneModelTest, SelectionCapacityGrowsByTheRule) {
  Show(1);
  pane.SelectItem(40000);
  EXPECT_EQ(pane.SelectionCapacity(), 65536);
  pane.SelectItem(2000000);
  EXPECT_EQ(pane.SelectionCapacity(), 2174325);
  EXPECT_TRUE(pane.IsSelected(2000000));
  EXPECT_FALSE(pane.IsSelected(2174325));
  EXPECT_FALSE(pane.IsSelected(-1));
  // A hostile item number is refused instead of allocating gigabytes.
  pane.SelectItem(TSelectionBits::kMaxSelectableItem);
  // The refused item leaves both the bits and the capacity as they were.
  EXPECT_FALSE(pane.IsSelected(TSelectionBits::kMaxSelectableItem));
  EXPECT_EQ(pane.SelectionCapacity(), 2174325);
}

// The values 63, 64 and 65 lie on both sides of a multiple of 64, where a walk over 64-bit words
// is easiest to get wrong. Set returns whether the bit changed, and -1 ends the walk.
TEST(SelectionBits, WalksSetBitsInItemOrder) {
  TSelectionBits bits;
  for (int32_t i : {700, 3, 64, 63, 65}) bits.Set(i, true);
  std::vector<int32_t> seen;
  for (int32_t b = bits.First(); b != -1; b = bits.Next(b)) seen.push_back(b);
  EXPECT_EQ(seen, (std::vector<int32_t>{3, 63, 64, 65, 700}));
  EXPECT_EQ(bits.Count(), 5);
  EXPECT_FALSE(bits.Set(64, true));  // already set: no change
  EXPECT_TRUE(bits.Set(64, false));
  EXPECT_EQ(bits.Count(), 4);
  bits.ClearAll();
  EXPECT_EQ(bits.First(), -1);
  EXPECT_EQ(bits.Next(-5), -1);
}

TEST_F(ListPaneModelTest, FirstShownItemIsFocusedAndSelected) {
  std::vector<int32_t> notices;
  // Registered before Show, because the first item is selected during the resize that Show ends
  // with; a later callback would miss that notice.
  pane.SetOnSelectionChange([&](int32_t item) { notices.push_back(item); });
  Show(50);
  EXPECT_EQ(pane.FocusedItem(), 1000);
  EXPECT_EQ(pane.SelectedCount(), 1);
  EXPECT_EQ(notices, (std::vector<int32_t>{1000}));
  EXPECT_EQ(Slot(11), 1011);
  EXPECT_EQ(host.statusUpdates, 1);
}

// The single selected item is on the fourth visible row, clicked there.
class PinnedRowTest : public ListPaneModelTest {
 protected:
  // The thumb at 360 makes position 20 the top row, so position 23 is at y = 23 x 18 - 360 + 9 =
  // 63, in slot 3. The release matters too, as a click is only complete with it.
  void SetUp() override {
    Show(100);
    pane.HandleScroll(TScrollBarKind::Vertical, TScrollCode::ThumbPosition, 20 * 18);
    pane.LeftPress(5, YOf(23), {});
    pane.LeftRelease(5, YOf(23));
    ASSERT_EQ(pane.FocusedItem(), 1023);
    ASSERT_EQ(pane.PinnedOffset(), 3);
  }
};

// Item 1023 moves from position 23 to 33. To stay in slot 3 the top row has to become 33 - 3 = 30,
// so the scroll offset changes while the picture around the item does not.
TEST_F(PinnedRowTest, ItemKeepsItsScreenRowWhenTenResultsArriveAbove) {
  std::vector<int32_t> items;
  for (int i = 0; i < 10; ++i) items.push_back(5000 + i);
  for (int i = 0; i < 100; ++i) items.push_back(1000 + i);
  Replace(items);
  EXPECT_EQ(Slot(3), 1023);
  EXPECT_EQ(pane.FocusedItem(), 1023);
  EXPECT_TRUE(pane.IsSelected(1023));
  EXPECT_EQ(pane.SelectedCount(), 1);
  EXPECT_EQ(pane.TopRow(), 30);
  EXPECT_EQ(pane.VertOffset(), 30 * 18);
}

// With the selected item gone there is no position to follow, so the pinned slot decides instead:
// slot 3 below top row 0 holds 1003. The old item's bit must go as well, or two items would be
// selected.
TEST_F(PinnedRowTest, VanishedItemHandsItsRowToTheItemNowThere) {
  std::vector<int32_t> items;
  for (int i = 0; i < 100; ++i)
    if (i != 23) items.push_back(1000 + i);
  Replace(items);
  // The list starts over from the top and the fourth row is chosen.
  EXPECT_EQ(pane.TopRow(), 0);
  EXPECT_EQ(pane.FocusedItem(), 1003);
  EXPECT_TRUE(pane.IsSelected(1003));
  EXPECT_FALSE(pane.IsSelected(1023));
  EXPECT_EQ(pane.SelectedCount(), 1);
}

TEST_F(PinnedRowTest, ResortKeepsTheItemOnItsRow) {
  std::vector<int32_t> items;
  for (int i = 99; i >= 0; --i) items.push_back(1000 + i);  // reversed: same count
  // This equals the spec Show has already set, so it does not count as a new order and the
  // selection survives until the sync. Reversed, item 1023 is at position 99 - 23 = 76, which
  // makes the top row 73.
  pane.SetSortSpec(TSortSpec{});
  Replace(items);
  EXPECT_EQ(Slot(3), 1023);
  EXPECT_TRUE(pane.IsSelected(1023));
  EXPECT_EQ(pane.SelectedCount(), 1);
}

// A selection of several items is not tied to a screen row. Inserting 9000 at the front shifts
// every position, yet the bits and the focus stay because they go by item number. Once the focused
// 1004 is gone, the remaining two are dropped and the top item alone is selected.
TEST_F(ListPaneModelTest, MultipleSelectionSurvivesUnlessItsFocusVanishes) {
  Show(50);
  pane.LeftPress(5, YOf(2), {});
  pane.LeftRelease(5, YOf(2));
  pane.LeftPress(5, YOf(4), {.shift = true});
  pane.LeftRelease(5, YOf(4));
  ASSERT_EQ(pane.SelectedCount(), 3);
  ASSERT_EQ(pane.FocusedItem(), 1004);

  std::vector<int32_t> items = list.items();
  items.insert(items.begin(), 9000);
  Replace(items);
  EXPECT_EQ(pane.SelectedCount(), 3);
  EXPECT_EQ(pane.FocusedItem(), 1004);

  items.erase(std::find(items.begin(), items.end(), 1004));
  Replace(items);
  EXPECT_EQ(pane.SelectedCount(), 1);
  EXPECT_EQ(pane.FocusedItem(), pane.TopItem());
  EXPECT_TRUE(pane.IsSelected(pane.TopItem()));
}

// Top row 988 would point far past the end of a three-item list. The empty sync sets the top row
// to -1, so the next sync begins at row 0; the slots beyond the third item hold -2.
TEST_F(ListPaneModelTest, EmptyListResetsAndAStaleTopRowStartsOver) {
  Show(1000);
  pane.HandleScroll(TScrollBarKind::Vertical, TScrollCode::Bottom, 0);
  Replace({});
  EXPECT_EQ(pane.ItemCount(), 0);
  EXPECT_EQ(pane.TopRow(), -1);
  EXPECT_EQ(pane.SelectedCount(), 0);
  EXPECT_EQ(pane.VertOffset(), 0);
  EXPECT_FALSE(view.vbar.visible);
  int painted = 0;
  pane.ForEachPaintedRow([&](int, int, int32_t) { ++painted; });
  EXPECT_EQ(painted, 0);
  Replace({7, 8, 9});
  EXPECT_EQ(Slot(0), 7);
  EXPECT_EQ(Slot(3), -2);
  EXPECT_EQ(pane.FocusedItem(), 7);
}

TEST_F(ListPaneModelTest, ShiftHomeAndShiftEndSelectToTheEnds) {
  Show(50);
  pane.SelectPosition(10, &list, true);
  // NavigationKey has no modifier argument: the model asks the view for them, so this setting
  // stays in force for the Home key below.
  view.mods = {.shift = true};
  pane.NavigationKey(TListNavKey::End);
  EXPECT_EQ(pane.SelectedCount(), 40);
  EXPECT_TRUE(pane.IsSelected(1010));
  EXPECT_TRUE(pane.IsSelected(1049));
  EXPECT_EQ(pane.FocusedItem(), 1049);

  // Puts the starting point back at position 10 and drops the 40 items. Shift+Home then takes
  // positions 0 to 10, which is 11 items, and unlike Shift+End it leaves the focus where it was.
  pane.SelectPosition(10, &list, true);
  pane.NavigationKey(TListNavKey::Home);
  EXPECT_EQ(pane.SelectedCount(), 11);
  EXPECT_TRUE(pane.IsSelected(1000));
  EXPECT_EQ(pane.FocusedItem(), 1010);
}

// One page is 200 pixels lowered to a row boundary, 198, or 11 whole rows. The selection goes to
// the new top row, position 11, and not to position 10 + 11. Paging back is stopped at 0.
TEST_F(ListPaneModelTest, PageDownSelectsTheRowThatComesToTheTop) {
  Show(50);
  pane.SelectPosition(10, &list, true);
  pane.NavigationKey(TListNavKey::PageDown);
  EXPECT_EQ(pane.VertOffset(), 198);
  EXPECT_EQ(pane.TopRow(), 11);
  EXPECT_EQ(pane.FocusedItem(), 1011);
  EXPECT_EQ(pane.SelectedCount(), 1);
  pane.NavigationKey(TListNavKey::PageUp);
  EXPECT_EQ(pane.TopRow(), 0);
  EXPECT_EQ(pane.FocusedItem(), 1000);
}

// Position 11 covers pixels 198 to 216 and is cut off by the 200-pixel client, so reaching it
// scrolls by a row. Plain arrows move the anchor along with the focus, which is why the Shift
// presses extend from 1011 and not from 1000.
TEST_F(ListPaneModelTest, ArrowsMoveTheFocusAndScrollAtTheEdges) {
  Show(50);
  for (int i = 0; i < 11; ++i) pane.NavigationKey(TListNavKey::Down);
  EXPECT_EQ(pane.FocusedItem(), 1011);
  EXPECT_EQ(pane.TopRow(), 1);  // position 11 was below the 11 whole rows
  EXPECT_EQ(pane.SelectedCount(), 1);
  view.mods = {.shift = true};
  pane.NavigationKey(TListNavKey::Down);
  pane.NavigationKey(TListNavKey::Down);
  EXPECT_EQ(pane.SelectedCount(), 3);  // from the anchor 1011 to 1013
  EXPECT_TRUE(pane.IsSelected(1011));
  view.mods = {};
  for (int i = 0; i < 13; ++i) pane.NavigationKey(TListNavKey::Up);
  EXPECT_EQ(pane.FocusedItem(), 1000);
  EXPECT_EQ(pane.TopRow(), 0);
  pane.NavigationKey(TListNavKey::Up);  // at the top: nothing
  EXPECT_EQ(pane.FocusedItem(), 1000);
  // The end offset is 50 x 18 - 200 = 700, and 700 / 18 gives top row 38.
  pane.NavigationKey(TListNavKey::End);
  EXPECT_EQ(pane.FocusedItem(), 1049);
  EXPECT_EQ(pane.TopRow(), 38);
  pane.NavigationKey(TListNavKey::Down);  // at the end: nothing
  EXPECT_EQ(pane.FocusedItem(), 1049);
  pane.NavigationKey(TListNavKey::Home);
  EXPECT_EQ(pane.FocusedItem(), 1000);
  EXPECT_EQ(pane.VertOffset(), 0);
}

// Follows one selection through a chain of clicks, so each count depends on all clicks before it.
// After positions 3, 5 and 7 are selected, the plain click on 5 makes it the anchor. Shift on 8
// replaces the selection with 5 to 8, and Ctrl+Shift on 2 keeps those and adds 2 to 5: positions 2
// to 8, seven items.
TEST_F(ListPaneModelTest, MouseClicksFollowTheSelectionRules) {
  Show(50);
  auto click = [&](int p, TKeyMods m) {
    pane.LeftPress(5, YOf(p), m);
    pane.LeftRelease(5, YOf(p));
  };
  click(3, {});
  EXPECT_EQ(pane.SelectedCount(), 1);
  click(3, {.ctrl = true});  // the only selected item stays
  EXPECT_TRUE(pane.IsSelected(1003));
  click(5, {.ctrl = true});
  click(7, {.ctrl = true});
  EXPECT_EQ(pane.SelectedCount(), 3);
  click(5, {.ctrl = true});  // toggled off
  EXPECT_EQ(pane.SelectedCount(), 2);
  click(5, {.ctrl = true});
  // A plain press inside a multiple selection keeps it until the release.
  pane.LeftPress(5, YOf(5), {});
  EXPECT_EQ(pane.SelectedCount(), 3);
  pane.LeftRelease(5, YOf(5));
  EXPECT_EQ(pane.SelectedCount(), 1);
  EXPECT_EQ(pane.FocusedItem(), 1005);
  click(8, {.shift = true});
  EXPECT_EQ(pane.SelectedCount(), 4);  // 5 .. 8
  EXPECT_EQ(pane.FocusedItem(), 1008);
  click(2, {.shift = true, .ctrl = true});  // adds 2 .. 5 to the range
  EXPECT_EQ(pane.SelectedCount(), 7);
  // Right press on a selected item keeps the selection; on another it takes it.
  pane.RightPress(5, YOf(6), {});
  pane.RightRelease(5, YOf(6));
  EXPECT_EQ(pane.SelectedCount(), 7);
  pane.RightPress(5, YOf(9), {});
  pane.RightRelease(5, YOf(9));
  EXPECT_EQ(pane.SelectedCount(), 1);
  // Both right clicks opened a menu, whether or not the press changed the selection.
  EXPECT_EQ(host.menus, 2);
  pane.DoubleClick();
  EXPECT_EQ(host.opened, (std::vector<int32_t>{1009}));
  // Below the last row: nothing under the mouse.
  view.height = 2000;
  pane.HandleResize();
  // At this height y = 60 x 18 + 9 = 1089 is inside the client but below the 50 rows, which end at
  // 900. Such a press neither selects nor clears.
  pane.LeftPress(5, YOf(60), {});
  EXPECT_EQ(pane.SelectedCount(), 1);
}

TEST_F(ListPaneModelTest, CtrlASelectsEveryItemAndFocusesTheLast) {
  Show(500);
  pane.SelectAll();
  EXPECT_EQ(pane.SelectedCount(), 500);
  EXPECT_EQ(pane.FocusedItem(), 1499);
  int32_t item, pos;
  EXPECT_TRUE(pane.FirstSelectedInList(&list, item, pos));
  EXPECT_EQ(item, 1000);
}

TEST_F(ListPaneModelTest, InListQueriesFollowListOrderNotItemNumbers) {
  Show(0);
  Replace({30, 10, 20, 40});
  // The sync above has already selected the first item, 30; without this it would be the first
  // selected in the list and spoil the answers below.
  pane.ClearSelection(true);
  pane.SelectItem(20);
  pane.SelectItem(10);
  pane.SelectItem(99);  // not in the list: a stale bit
  int32_t item, pos;
  // Item 10 is at position 1 and item 20 at position 2, so the search for an unselected position
  // after 10 steps over 20 and stops at 3. The stale 99 never shows up here, while the queries by
  // item number still report it.
  ASSERT_TRUE(pane.FirstSelectedInList(&list, item, pos));
  EXPECT_EQ(item, 10);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(pane.NextSelectedInList(10, &list), 20);
  EXPECT_EQ(pane.NextSelectedInList(20, &list), -1);
  EXPECT_EQ(pane.NextUnselectedPosition(10, &list), 3);
  EXPECT_EQ(pane.FirstSelected(), 10);  // by item number, stale bits included
  EXPECT_EQ(pane.NextSelected(20), 99);
  EXPECT_EQ(pane.NextItem(30, &list), 10);
  EXPECT_EQ(pane.NextItem(40, &list), -1);
  EXPECT_FALSE(pane.FirstSelectedInList(nullptr, item, pos));
}

// The focused row's position comes from the rows on screen when it is
// there; only a focused row out of view asks the list for its position.
TEST_F(PinnedRowTest, FocusedPositionReadsTheRowsOnScreenFirst) {
  // Counts the lookups. Only the FocusedPosition calls receive this copy; the scroll between them
  // works on the host's list and cannot add to the count.
  struct CountingList : VectorItemList {
    using VectorItemList::VectorItemList;
    int asked = 0;
    int32_t IndexOf(int32_t item) override {
      ++asked;
      return VectorItemList::IndexOf(item);
    }
  } counting(list.items());
  // The answer comes from top row 20 plus slot 3.
  EXPECT_EQ(pane.FocusedPosition(&counting), 23);
  EXPECT_EQ(counting.asked, 0);
  pane.HandleScroll(TScrollBarKind::Vertical, TScrollCode::ThumbPosition, 60 * 18);
  EXPECT_EQ(pane.FocusedPosition(&counting), 23);
  EXPECT_EQ(counting.asked, 1);
  EXPECT_EQ(pane.FocusedPosition(nullptr), -1);
}

// Item 1500 is at position 500 and half of the 12 visible rows is 6, so the top row becomes 494.
// An item that is not in the list leaves the scroll position alone.
TEST_F(ListPaneModelTest, CenterOnItemPutsItMidPage) {
  Show(1000);
  pane.CenterOnItem(1500, &list);
  EXPECT_EQ(pane.TopRow(), 494);
  EXPECT_EQ(Slot(6), 1500);
  pane.CenterOnItem(7, &list);  // not in the list
  EXPECT_EQ(pane.TopRow(), 494);
}

// The fake measures 6 pixels per character, so "short" takes 30 of its 100 pixels and gets no
// hint. A shown hint belongs to one cell: moving inside that cell keeps it, and entering the next
// column hides it.
TEST_F(ListPaneModelTest, HintsOnlyForClippedCellsAndWithdrawnOnAnotherColumn) {
  host.strip = &strip;
  Show(10);
  host.texts[{0, 1001}] = std::string(200, 'x');  // 1200 px in a 100 px column
  host.texts[{1, 1001}] = "short";
  std::string hint = pane.HintAt(50, YOf(1));
  EXPECT_EQ(hint, std::string(150, 'x') + "...");
  EXPECT_EQ(pane.HintAt(150, YOf(1)), "");
  pane.MouseMove(60, YOf(1), false);  // same cell: stays
  EXPECT_EQ(view.hides, 0);
  pane.MouseMove(150, YOf(1), false);
  EXPECT_EQ(view.hides, 1);
  EXPECT_EQ(pane.HintAt(50, YOf(40)), "");  // below the list
  // Characters, not bytes: a cut never splits a UTF-8 sequence.
  std::string e(300, ' ');
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
  // Each of these characters takes two bytes, so 150 of them make 300 bytes, plus three dots.
  EXPECT_EQ(CutHintText(wide).size(), 300u + 3u);
}

// With rows of two lines, y inside the row picks the header row and x is then measured against
// that header row's own widths. At y = 20 the second line applies, whose cells end at x = 100, so
// x = 120 finds nothing although the first line has a cell there.
TEST_F(ListPaneModelTest, ColumnAtPointReadsTheHeaderRowOfTheLine) {
  strip.widths = {{100, 200}, {50, 50}};
  strip.columns = {{4, 7}, {2, 9}};
  host.strip = &strip;
  Show(10);
  pane.SetRowHeight(36);  // two lines of 18
  int w = 0;
  struct Case {
    int x, y, column, width;
  } cases[] = {{10, 5, 4, 100}, {150, 5, 7, 200}, {10, 20, 2, 50},
               {60, 20, 9, 50}, {120, 20, -1, 0}, {350, 5, -1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(pane.ColumnAtPoint(c.x, c.y, w), c.column) << c.x << "," << c.y;
    if (c.column >= 0) {
      EXPECT_EQ(w, c.width);
    }
  }
}

// Without a list, item numbers are computed from positions: ascending uses count - 1 - position,
// so the top row is 29, and descending uses the position itself. The direction is set before the
// count so that the first rows are already numbered by it.
TEST_F(ListPaneModelTest, WebTabNumbersRowsByTheSortDirection) {
  host.tabId = kListPaneWebTabId;
  host.list = nullptr;
  pane.CreateWnd(96);
  TSortSpec asc;
  asc.AddField(0, false);
  pane.SetSortSpec(asc);
  pane.SetWebResultCount(30);
  EXPECT_EQ(Slot(0), 29);
  EXPECT_EQ(pane.FocusedItem(), 29);
  EXPECT_TRUE(pane.WebItemShown(29));  // the top row
  EXPECT_FALSE(pane.WebItemShown(0));
  TSortSpec desc;
  desc.AddField(0, true);
  pane.SetSortSpec(desc);
  // The top row keeps the focus under its new number: 30 - 1 - 29 = 0.
  pane.MirrorFocusedWebItem();
  EXPECT_EQ(pane.FocusedItem(), 0);
  EXPECT_EQ(Slot(0), 0);
  // Item 29 is now on the last position, beyond the 12 slots on screen, so its slot reads -2 until
  // the pane is scrolled to the end.
  EXPECT_EQ(Slot(29), -2);
  EXPECT_FALSE(pane.WebItemShown(29));
  pane.HandleScroll(TScrollBarKind::Vertical, TScrollCode::Bottom, 0);
  EXPECT_TRUE(pane.WebItemShown(29)) << "scrolled to the end";
  EXPECT_FALSE(pane.WebItemShown(30));
}

// Between a new order and the next sync nothing is focused, so a caller must be ready for -1
// there. The sync then treats the list like a first showing and selects its top item.
TEST_F(ListPaneModelTest, TheSameOrderKeepsTheFocusAndANewOneDropsItWithTheSelection) {
  Show(50);
  ASSERT_EQ(pane.FocusedItem(), 1000);
  TSortSpec a;
  a.AddField(3, false);
  pane.SetSortSpec(a);  // a new order: nothing focused, nothing selected until the rows come
  EXPECT_EQ(pane.FocusedItem(), -1);
  EXPECT_EQ(pane.SelectedCount(), 0);
  pane.SyncWithList(&list);  // the rows in the new order
  EXPECT_EQ(pane.FocusedItem(), 1000);
  EXPECT_TRUE(pane.IsSelected(1000));
  pane.SetSortSpec(a);  // the same order again
  EXPECT_EQ(pane.FocusedItem(), 1000);
  EXPECT_EQ(pane.FirstSelected(), 1000);
}

// The two specs sort by the same field and differ only in direction, which is enough to count as a
// change. Repeating the first spec is not.
TEST_F(ListPaneModelTest, SortChangeNotifiesOnlyWhenTheKeysDiffer) {
  int changes = 0;
  pane.SetOnSortChange([&] { ++changes; });
  TSortSpec a;
  a.AddField(3, false);
  pane.SetSortSpec(a);
  pane.SetSortSpec(a);
  TSortSpec b;
  b.AddField(3, true);
  pane.SetSortSpec(b);
  EXPECT_EQ(changes, 2);
}

// The offset is scaled in whole numbers, 10 x 23 / 12 = 19, so the pinned item keeps its relative
// height in the pane. While the host is closing, a resize must not ask it to run over the list
// again.
TEST_F(ListPaneModelTest, ResizeScalesThePinnedOffsetAndSkipsRowsWhileClosing) {
  Show(100);
  pane.LeftPress(5, YOf(10), {});
  pane.LeftRelease(5, YOf(10));
  view.height = 400;  // 12 rows become 23
  pane.HandleResize();
  EXPECT_EQ(pane.PinnedOffset(), 10 * 23 / 12);
  EXPECT_EQ(Slot(22), 1022);
  host.closing = true;
  int runs = host.runs;
  view.height = 100;
  pane.HandleResize();
  EXPECT_EQ(host.runs, runs);
}

// The widest text has 12 characters of 6 pixels, 72 in all. The minimum of 10 also covers the call
// with no list.
TEST_F(ListPaneModelTest, ColumnTextWidthIsTheWidestAndAtLeastTen) {
  Show(3);
  host.texts[{0, 1001}] = "twelve chars";
  EXPECT_EQ(pane.GetColumnTextWidth(0, &list), 72);
  host.texts.clear();
  EXPECT_EQ(pane.GetColumnTextWidth(0, nullptr), 10);
}

// The last move goes to a new point, so the rule that ignores an unchanged position cannot be what
// holds back a second drag.
TEST_F(ListPaneModelTest, DraggingWithAButtonHeldStartsADragButNotWhileTracking) {
  Show(10);
  pane.MouseMove(10, 10, true);
  pane.MouseMove(10, 10, true);  // same place: ignored
  EXPECT_EQ(host.drags, 1);
  pane.HandleScroll(TScrollBarKind::Vertical, TScrollCode::ThumbTrack, 0);
  pane.MouseMove(12, 12, true);
  EXPECT_EQ(host.drags, 1);
}

}  // namespace
}  // namespace j8
