#include "ui/list/row_layout.h"

#include <gtest/gtest.h>

namespace j8 {
namespace {

// Every UTF-16 unit 5 pixels wide (bold 6); lines 13 high.
class FixedMetrics : public ITextMetrics {
 public:
  int TextWidth(const std::u16string& t, bool bold) override {
    return (bold ? 6 : 5) * static_cast<int>(t.size());
  }
  int TextHeight() override { return 13; }
};

TEST(ShortenText, KeepsTheLongestPrefixThatFitsWithDots) {
  FixedMetrics m;
  struct Case {
    std::u16string text;
    int width;
    std::u16string want;
  } cases[] = {
      {std::u16string(100, u'a'), 50, std::u16string(7, u'a') + u"..."},  // 10 units fit
      {u"fits", 20, u"fits"},
      {u"abcdef", 15, u"a.."},  // a 3-unit prefix: fewer dots
      {u"abcdef", 10, u"a."},
      {u"abcdef", 3, u"a"},  // at least one character stays
      {u"", 0, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortenText(c.text, c.width, m), c.want) << c.width;
  // Bold text is wider, so less of it stays.
  EXPECT_EQ(ShortenText(std::u16string(100, u'a'), 60, m, true), std::u16string(7, u'a') + u"...");
  // A surrogate pair at the cut is dropped whole, never split.
  std::u16string pairs = u"ab\U0001F600\U0001F600\U0001F600cdefgh";
  std::u16string cut = ShortenText(pairs, 30, m);  // 6 units fit: keep 3, which would split
  EXPECT_EQ(cut, u"ab...");
}

TEST(CellVisiblePart, KeepsWhatACellCanShow) {
  std::u16string text(1000, u'x');
  text[0] = u'H';
  text[999] = u'T';
  size_t off = 7;
  EXPECT_EQ(CellVisiblePart(u"short", 10, false, off), u"short");
  EXPECT_EQ(off, 0u);
  std::u16string head = CellVisiblePart(text, 50, false, off);
  EXPECT_EQ(head.size(), 108u);
  EXPECT_EQ(head[0], u'H');
  std::u16string tail = CellVisiblePart(text, 50, true, off);
  EXPECT_EQ(off, 892u);
  EXPECT_EQ(tail.back(), u'T');
}

TEST(HighlightColors, APhraseIsOneHitFromItsFirstWordToItsLast) {
  std::u16string text = u"report quick brown.txt";
  // "quick" at 8 (first), "brown" at 14 (last), "report" at 1 as a single word.
  std::vector<TTermHits> terms = {
      {2, {{8, 5, pifFirstSubTerm}, {14, 5, pifLastSubTerm}}},
      {0, {{1, 6, pifFirstSubTerm | pifLastSubTerm}}},
  };
  std::vector<int> colors = HighlightColorIndexes(text.size(), terms);
  std::vector<TColorRun> runs = ColorRuns(colors);
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].begin, 0);
  EXPECT_EQ(runs[0].end, 6);
  EXPECT_EQ(runs[0].color, 0);
  EXPECT_EQ(runs[1].color, -1);
  EXPECT_EQ(runs[2].begin, 7);
  EXPECT_EQ(runs[2].end, 18);  // "quick brown", the blank included
  EXPECT_EQ(runs[2].color, 2);
  EXPECT_EQ(runs[3].color, -1);
  // Positions past the end are clipped, bad ones skipped.
  EXPECT_EQ(HighlightColorIndexes(3, {{1, {{2, 10, 3}, {0, 1, 3}}}}), (std::vector<int>{-1, 1, 1}));
}

TEST(HighlightColors, BrushesRepeatEveryFiveAndTheTrailingBlankStaysPlain) {
  EXPECT_EQ(HighlightBrushIndex(5), 0);
  EXPECT_EQ(HighlightBrushIndex(7), 2);
  std::u16string t = u"ab cd";
  EXPECT_EQ(HighlightFillEnd(t, {0, 3, 1}), 2);
  EXPECT_EQ(HighlightFillEnd(t, {3, 5, 1}), 5);
}

TEST(LayoutRow, CellsFollowTheStripAndTheLastStretches) {
  TRowLayoutInput in;
  in.rows = {{{0, 160}, {1, 60}, {2, 100}}};
  in.paneWidth = 500;
  in.scrollBarWidth = 15;
  in.iconWidth = 16;
  auto info = [](int c) { return TCellColumnInfo{c == 1, c == 2}; };
  int line = 0;
  std::vector<TCellLayout> cells = LayoutRow(
      in, info, [](int) { return 10; }, line);
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0].text, (TRect{4 + 16, 2, 4 + 160 - 8, 15}));  // 13 high, centred in 18
  EXPECT_TRUE(cells[0].icon);
  EXPECT_EQ(cells[0].background.top, 0);
  EXPECT_EQ(cells[0].background.bottom, 18);
  EXPECT_TRUE(cells[1].alignRight);
  EXPECT_EQ(cells[1].text.left, 164);
  // The last header reaches the row's full width (515 with the bar) less
  // the bar: 515 - 224 - 15 + 6 = 282 wide.
  EXPECT_EQ(cells[2].text, (TRect{224, 2, 224 + 282 - 8, 15}));
  EXPECT_FALSE(cells[2].alignRight);  // a short path stays left
  EXPECT_FALSE(cells[2].shorten);     // paths are never cut
  EXPECT_EQ(cells[2].background.right, 515);
  EXPECT_EQ(line, 224 + 282);

  // A path too wide for its cell is drawn right-aligned (its end shows).
  cells = LayoutRow(
      in, info, [](int c) { return c == 2 ? 1000 : 10; }, line);
  EXPECT_TRUE(cells[2].alignRight);

  // Scrolled right past the first column: it is not laid out.
  in.scrollX = 200;
  in.paneWidth = 100;
  in.scrollBarWidth = 0;
  cells = LayoutRow(
      in, info, [](int) { return 10; }, line);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].column, 1);
  EXPECT_EQ(cells[0].text.left, 164 - 200);
}

TEST(LayoutRow, TwoStripRowsGiveTwoLines) {
  TRowLayoutInput in;
  in.rows = {{{0, 100}}, {{3, 100}}};
  in.paneWidth = 300;
  int line = 0;
  auto cells = LayoutRow(
      in, [](int) { return TCellColumnInfo{}; }, [](int) { return 0; }, line);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[1].stripRow, 1);
  EXPECT_EQ(cells[1].text.top, 20);
  EXPECT_EQ(cells[1].background.top, 18);
  EXPECT_EQ(cells[1].background.bottom, 36);
}

TEST(EmptyListText, ChosenByTheTabsState) {
  struct Case {
    TEmptyListFacts f;
    const char* key;
  } cases[] = {
      {{.webTab = true, .webSearching = true}, "IDS_452"},
      {{.webTab = true}, "IDS_451"},
      {{.dbLoading = true, .dbEmpty = true}, "IDS_453"},
      {{}, "IDS_451"},
      {{.dbEmpty = true, .scanning = true}, "IDS_454"},
      {{.dbEmpty = true, .paused = true}, "IDS_455"},
      {{.dbEmpty = true}, "IDS_456"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EmptyListTextKey(c.f), c.key);
    EXPECT_FALSE(EmptyListDefaultText(c.key).empty());
  }
  EXPECT_EQ(EmptyListDefaultText("IDS_454"), "Scanning, just a moment...");
}

TEST(WebRowShade, GreyFromTwoHundredToTwoForty) {
  EXPECT_EQ(WebRowShade(0), 200);
  EXPECT_EQ(WebRowShade(50), 220);
  EXPECT_EQ(WebRowShade(100), 240);
  EXPECT_EQ(WebRowShade(250), 240);
  EXPECT_EQ(GradientChannel(220, 255, 36, 0), 220);
  EXPECT_EQ(GradientChannel(220, 255, 36, 35), 255);
}

}  // namespace
}  // namespace j8
