/*
 * Checks the column strip without widgets, by driving its panel and methods directly and comparing
 * the recorded host calls, widths and rectangles with fixed values. A second group builds strips
 * from the built-in tabs and checks that a tab keeps one strip, with its filter text, until it is
 * removed.
 */
#include "ui/header/column_strip.h"

#include <gtest/gtest.h>

#include "base/sort_spec.h"
#include "ui/header/column_strip_fakes.h"
#include "ui/header/column_strips.h"

namespace j8 {
namespace {

using testfakes::RecordingStripHost;

// In one row the headers start at 0, 120 and 180 and end at 270; the positions and widths expected
// below follow from these numbers.
std::vector<TStripColumn> ThreeColumns() {
  return {{"Name", "", 120, true, 2}, {"Size", "", 60, false, 5}, {"Date", "", 90, true, 4}};
}

TEST(ColumnStrip, ClicksBecomeSortRequestsOrColumnMenus) {
  RecordingStripHost host;
  TColumnStrip strip(0, 0, ThreeColumns(), host);
  strip.HeaderPanelMouseUp(2, 1, 30, 8, true);
  strip.HeaderPanelMouseUp(1, 2, 5, 6, false);
  strip.HeaderPanelMouseUp(1, 4, 5, 6, false);  // a middle button does nothing
  EXPECT_EQ(host.calls, (std::vector<std::string>{"click 0 col=2 x=30 y=8 shift=1", "menu 0 col=1 5,6"}));
}

TEST(ColumnStrip, StripChangesReachTheListGeometry) {
  RecordingStripHost host;
  TColumnStrip strip(0, 0, ThreeColumns(), host);
  EXPECT_EQ(strip.Panel().ItemById(2)->Left, 180);
  EXPECT_EQ(strip.ContentWidth(), 270);
  strip.Panel().MoveItemToNewRow(2, true);
  // The panel reports twice before it changes anything, once for the row to come and once for the
  // item leaving its old row, hence two scroll-backs ahead of the new row count.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"scroll-back 0", "scroll-back 0", "rows 0 2"}));
  host.calls.clear();
  strip.Panel().ItemMouseDown(0, 118, 10, true, false, 0);  // right border of Name
  strip.Panel().ItemMouseMove(0, 130, 10, true, 5);
  strip.Panel().ItemMouseUp(0, 140, 10);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"layout 0 0", "layout 0 1"}));
  // The release at 140 makes Name 140 wide; with Size at 60 the first row is 200, wider than the
  // 90 of the second.
  EXPECT_EQ(strip.ContentWidth(), 200);

  TColumnStrip web(1, 0, ThreeColumns(), host);
  EXPECT_EQ(web.ContentWidth(), 0);
}

TEST(ColumnStrip, AutoSizeGrowsToTheWidestValueAndASecondDoubleClickShrinks) {
  RecordingStripHost host;
  TColumnStrip strip(0, 0, ThreeColumns(), host);
  strip.Panel().ItemMouseDown(0, 118, 10, true, true, 0);
  EXPECT_EQ(host.calls.back(), "border 0 col=0");
  strip.AutoSizeColumn(0, 250);
  EXPECT_EQ(strip.Panel().ItemById(0)->Width, 258);
  strip.AutoSizeColumn(0, 250);
  EXPECT_EQ(strip.Panel().ItemById(0)->Width, 100);
  // 1 + 8 gives 9, which ResizeItem raises to the minimum of 10.
  strip.AutoSizeColumn(0, 1);  // never below the strip's minimum
  EXPECT_EQ(strip.Panel().ItemById(0)->Width, 10);

  // 192 + 8 equals the current 200 but is not above 200, so it stays; 300 + 8 equals 308 and falls
  // back to 100. The 8 in the last case shows that the minimum width is not applied here.
  const struct {
    int widest, current, expected;
  } cases[] = {{250, 120, 258}, {192, 200, 200}, {192, 100, 200}, {300, 308, 100}, {0, 50, 8}};
  for (const auto& c : cases) EXPECT_EQ(TColumnStrip::AutoSizeWidth(c.widest, c.current), c.expected);
}

TEST(ColumnStrip, SortMarkersNumberOnlySeveralKeys) {
  TSortSpec one;
  one.AddField(4, true);
  TSortMarker m = TColumnStrip::SortMarkerFor(4, one);
  EXPECT_TRUE(m.Shown);
  EXPECT_TRUE(m.Descending);
  EXPECT_EQ(m.Number, 0);
  EXPECT_FALSE(TColumnStrip::SortMarkerFor(5, one).Shown);

  TSortSpec four;
  four.AddField(1, false);
  four.AddField(2, true);
  four.AddField(3, false);
  four.AddField(7, false);
  EXPECT_EQ(TColumnStrip::SortMarkerFor(1, four).Number, 1);
  EXPECT_EQ(TColumnStrip::SortMarkerFor(2, four).Number, 2);
  EXPECT_EQ(TColumnStrip::SortMarkerFor(3, four).Number, 3);
  // The fourth key still sorts but shows no marker.
  EXPECT_FALSE(TColumnStrip::SortMarkerFor(7, four).Shown);
}

TEST(ColumnStrip, RowHeightAndFillers) {
  const struct {
    // 5000 x 16 would be 80000, so the result is the largest multiple of 16 that fits: 4095 x 16 =
    // 65520.
    int rows, base, expected;
  } cases[] = {{0, 16, 16}, {1, 16, 16}, {3, 16, 48}, {5000, 16, 65520}, {70000, 1, 65535}};
  for (const auto& c : cases) EXPECT_EQ(TColumnStrip::ResultRowHeight(c.rows, c.base), c.expected);

  RecordingStripHost host;
  TColumnStrip strip(0, 0, ThreeColumns(), host);
  strip.Panel().MoveItemToNewRow(2, true);
  EXPECT_EQ(strip.Fillers(400), (std::vector<TStripRect>{{180, 0, 220, 35}, {90, 37, 310, 35}}));
  strip.HeaderScroll = -100;
  // The row ends move left by 100: 180 becomes 80, and 90 becomes -10, which is held at 0 so that
  // the filler covers the full 400.
  EXPECT_EQ(strip.Fillers(400), (std::vector<TStripRect>{{80, 0, 320, 35}, {0, 37, 400, 35}}));
  EXPECT_EQ(TColumnStrip::EditRect(120), (TStripRect{6, 19, 110, 14}));
  // The clip starts at 2 and is 40 + 3 wide, so it ends at 45; the gap of 15 gives 60.
  EXPECT_EQ(TColumnStrip::MarkerX(40), 60);
}

TEST(ColumnStrip, FilterTextsAreKeptPerColumn) {
  RecordingStripHost host;
  TColumnStrip strip(0, 0, ThreeColumns(), host);
  strip.SetFilterText(2, "2024");
  EXPECT_EQ(strip.FilterText(2), "2024");
  EXPECT_EQ(strip.FilterText(0), "");
  strip.ClearFilters();
  EXPECT_EQ(strip.FilterText(2), "");
  EXPECT_THROW(strip.SetFilterText(3, "x"), std::out_of_range);
}

}  // namespace
}  // namespace j8

namespace j8 {
namespace {

TEST(ColumnStrips, OneStripPerTabMadeOnceFromItsColumns) {
  testfakes::RecordingStripHost host;
  TTabModel tabs;
  tabs.CreateBuiltInTabs(nullptr);
  TColumnStrips strips(host, 0);
  strips.BuildAllColumnStrips(tabs);
  TColumnStrip* files = strips.Find(kTabFiles);
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(files->ColumnCount(), tabs.FindTabInfo(kTabFiles).NumCols());
  EXPECT_EQ(files->FieldOf(3), tabs.FindTabInfo(kTabFiles).Columns[3].FieldId);
  files->SetFilterText(3, "abc");
  // Comparing addresses proves that the second call returned the same strip, so the text set above
  // is still there.
  EXPECT_EQ(&strips.BuildColumnStrip(tabs.FindTabInfo(kTabFiles)), files);  // not made again
  EXPECT_EQ(strips.FilterText(kTabFiles, 3), "abc");
  EXPECT_EQ(strips.FilterText(kTabFiles, 999), "");
  EXPECT_EQ(strips.FilterText(4242, 0), "");
  strips.Remove(kTabFiles);
  EXPECT_EQ(strips.Find(kTabFiles), nullptr);
}

}  // namespace
}  // namespace j8
