#include "ui/list/list_pane_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <cstdlib>

#include "ui/list/list_pane_test_support.h"

namespace j8 {
namespace {

using testing::FakeHost;
using testing::VectorItemList;

// Rows of two columns: "report quick brown.txt <item>" and a size; the
// search's one highlight term is the phrase "quick brown" (colour 0).
class FakeRows : public IRowPaintSource {
 public:
  int cellReads = 0;
  int depth = 0;
  bool highlight = true;
  void BeginPaint() override { ++depth; }
  void EndPaint() override { --depth; }
  bool DatabaseReady() override { return true; }
  std::vector<std::vector<TStripHeader>> strip{{{0, 250}, {1, 80}}};
  const std::vector<std::vector<TStripHeader>>& StripRows() override { return strip; }
  TCellColumnInfo ColumnInfo(int c) override { return {c == 1, false}; }
  std::string first;  // when set, the text of every row's first cell
  std::string CellText(int column, int32_t item) override {
    ++cellReads;
    if (column == 0 && !first.empty()) return first;
    return column == 0 ? "report quick brown.txt_" + std::to_string(item) : std::to_string(item % 997);
  }
  std::string IconKey(int32_t) override { return {}; }
  bool HighlightOn() override { return highlight; }
  std::vector<TTermHits> Hits(int column, const std::u16string& text) override {
    if (column != 0) return {};
    size_t q = text.find(u"quick"), b = text.find(u"brown");
    if (q == std::u16string::npos || b == std::u16string::npos) return {};
    return {{0,
             {{static_cast<int32_t>(q + 1), 5, pifFirstSubTerm},
              {static_cast<int32_t>(b + 1), 5, pifLastSubTerm}}}};
  }
  TEmptyListFacts EmptyFacts() override { return {.dbEmpty = true, .scanning = true}; }
  std::string LanguageText(const std::string&) override { return {}; }
  std::vector<TWebRowFacts> web;  // when set, the rows are web results
  bool WebRow(int32_t item, TWebRowFacts& row) override {
    if (item < 0 || item >= static_cast<int32_t>(web.size())) return false;
    row = web[item];
    return true;
  }
  std::vector<TTermHits> WebHits(const std::u16string& text) override {
    const size_t q = text.find(u"quick");
    if (q == std::u16string::npos) return {};
    return {{0, {{static_cast<int32_t>(q + 1), 5, pifFirstSubTerm | pifLastSubTerm}}}};
  }
};

class ListPaneWidgetTest : public ::testing::Test {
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
    list = VectorItemList::Range(0, 1000000);
    host.list = &list;
    pane = std::make_unique<TListPane>(host, rows, nullptr, 96.0);
    // Pixel checks need a fixed font and device pixel ratio.
    QFont f("DejaVu Sans");
    f.setPixelSize(12);
    pane->setFont(f);
    pane->resize(420, 300);
    pane->show();
    pane->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get(), 20000));
    pane->setFocus();
    TSortSpec spec;
    spec.AddField(0, false);
    pane->Model().SetSortSpec(spec);
    pane->Model().HandleResize();
  }
  QWidget* Viewport() { return pane->viewport(); }
  QImage Shot() {
    QImage img = Viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // J8_SHOT_DIR: keep a picture of the whole pane, scroll bars included.
    if (const char* dir = std::getenv("J8_SHOT_DIR"))
      pane->grab().save(QString(dir) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                        ".png");
    return img;
  }

  FakeHost host;
  FakeRows rows;
  VectorItemList list;
  std::unique_ptr<TListPane> pane;
};

TEST_F(ListPaneWidgetTest, AMillionRowsPaintOnlyTheVisibleOnes) {
  ASSERT_EQ(pane->Model().ItemCount(), 1000000);
  rows.cellReads = 0;
  Viewport()->grab();
  int visible = pane->Model().VisibleRowCount();
  EXPECT_EQ(visible, 300 / 18 + 1);
  // Each visible row reads its two cells once; nothing else is read.
  EXPECT_LE(rows.cellReads, visible * 2);
  EXPECT_GT(rows.cellReads, 0);
  EXPECT_EQ(rows.depth, 0);  // the lock is released after the paint
  QScrollBar* bar = pane->verticalScrollBar();
  EXPECT_EQ(bar->maximum(), 18 * 1000000 - 300);
  EXPECT_EQ(bar->pageStep(), 301);
}

TEST_F(ListPaneWidgetTest, KeysWheelAndBarsMoveByTheirAmounts) {
  QTest::keyClick(pane.get(), Qt::Key_End);
  EXPECT_EQ(pane->Model().FocusedItem(), 999999);
  EXPECT_EQ(pane->verticalScrollBar()->value(), pane->Model().VertOffset());
  EXPECT_EQ(pane->Model().VertOffset(), 18 * 1000000 - 300);
  QTest::keyClick(pane.get(), Qt::Key_Home);
  EXPECT_EQ(pane->Model().FocusedItem(), 0);
  QTest::keyClick(pane.get(), Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(pane.get(), Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(pane->Model().SelectedCount(), 3);
  QTest::keyClick(pane.get(), Qt::Key_PageDown);
  EXPECT_EQ(pane->Model().TopRow(), 16);  // 300 lowered to 288
  EXPECT_EQ(pane->Model().FocusedItem(), 16);

  auto wheel = [&](int dy) {
    QPointF at(50, 50);
    QWheelEvent ev(at, Viewport()->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(Viewport(), &ev);
  };
  int lines = QApplication::wheelScrollLines();
  int y = pane->Model().VertOffset();
  wheel(-120);
  EXPECT_EQ(pane->Model().VertOffset(), y + lines * 18);
  // A touchpad's small steps add up to one notch.
  for (int i = 0; i < 7; ++i) wheel(-15);
  EXPECT_EQ(pane->Model().VertOffset(), y + lines * 18);
  wheel(-15);
  EXPECT_EQ(pane->Model().VertOffset(), y + 2 * lines * 18);

  y = pane->Model().VertOffset();
  pane->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(pane->Model().VertOffset(), y + 18);
  EXPECT_EQ(pane->verticalScrollBar()->value(), y + 18);
  pane->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(pane->Model().VertOffset(), y + 18 + 288);
  EXPECT_EQ(pane->Model().SlotItem(0), (y + 18 + 288) / 18);
  Shot();
}

TEST_F(ListPaneWidgetTest, OtherKeysAndFocusGoToTheMainForm) {
  EXPECT_GE(host.enters, 1);
  QTest::keyClick(pane.get(), Qt::Key_Tab);
  QTest::keyClick(pane.get(), Qt::Key_Delete);
  EXPECT_EQ(host.keys, (std::vector<int>{Qt::Key_Tab, Qt::Key_Delete}));
  // Detached while a tab switch resizes the pane: no rows are rebuilt.
  DetachPaneResizeHandler(*pane);
  int runs = host.runs;
  pane->resize(420, 500);
  EXPECT_EQ(host.runs, runs);
  AttachPaneResizeHandler(*pane);
  pane->resize(420, 520);
  EXPECT_GT(host.runs, runs);
  EXPECT_EQ(pane->Model().VisibleRowCount(), 520 / 18 + 1);
}

TEST_F(ListPaneWidgetTest, MouseAndCtrlASelect) {
  QTest::mouseClick(Viewport(), Qt::LeftButton, {}, QPoint(20, 2 * 18 + 5));
  EXPECT_EQ(pane->Model().FocusedItem(), 2);
  QTest::mouseClick(Viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(20, 5 * 18 + 5));
  EXPECT_EQ(pane->Model().SelectedCount(), 4);
  QTest::mouseDClick(Viewport(), Qt::LeftButton, {}, QPoint(20, 3 * 18 + 5));
  ASSERT_FALSE(host.opened.empty());
  QTest::keyClick(pane.get(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(pane->Model().SelectedCount(), 1000000);
  EXPECT_FALSE(host.keys.empty());  // the main form saw Ctrl+A first
}

TEST_F(ListPaneWidgetTest, HitsArePaintedInTheHighlightColour) {
  ASSERT_TRUE(QFontDatabase::families().contains("DejaVu Sans"));
  QImage img = Shot();
  QFontMetrics fm(pane->font());
  ASSERT_LE(fm.height(), 18);
  // Row 1 (not selected): the text starts at x 4, in the middle of its line.
  int top = 18 + (18 - fm.height()) / 2;
  int x0 = 4 + fm.horizontalAdvance("report ");
  int blank = 4 + fm.horizontalAdvance("report quick") + fm.horizontalAdvance(" ") / 2;
  int x1 = 4 + fm.horizontalAdvance("report quick brown");
  QColor hl(255, 153, 51);                         // the first highlight colour, 0x003399FF as blue-green-red
  EXPECT_EQ(img.pixelColor(blank, top + 1), hl);   // the blank of the phrase
  EXPECT_EQ(img.pixelColor(x0 + 1, top + 1), hl);  // its first letter's cell
  EXPECT_EQ(img.pixelColor(x1 - 1, top + 1), hl);  // its last
  EXPECT_NE(img.pixelColor(x0 - 4, top + 1), hl);  // "report" is not a hit
  EXPECT_NE(img.pixelColor(x1 + 3, top + 1), hl);  // nor ".txt"
  EXPECT_EQ(img.pixelColor(200, 2 * 18 - 1), QColor(230, 230, 230));  // the line under the row
  // Row 0 is selected in a focused list: the highlight of the palette.
  EXPECT_EQ(img.pixelColor(2, 9), pane->palette().color(QPalette::Active, QPalette::Highlight));
}

TEST_F(ListPaneWidgetTest, WebRowsShowTitleSummaryAndAddressShadedUntilTheirPageIsLoaded) {
  rows.web = {{"Loaded page", "About it", "www.example.net/a - 3k -", false, true, 100},
               {"quick start", std::string(400, 'w') + " tail", "www.example.net/b - 5k -", false, false, 0},
               {"An offer", "Buy", "www.example.net/c - 1k -", true, false, 100}};
  host.list = nullptr;
  host.tabId = kListPaneWebTabId;
  TSortSpec spec;
  spec.AddField(0, true);  // result n on row n
  pane->Model().SetSortSpec(spec);
  pane->Model().SetRowHeight(kWebRowHeight);
  pane->Model().SetWebResultCount(3);
  ASSERT_EQ(pane->Model().FocusedItem(), 0);
  const QImage img = Shot();
  const int w = img.width();
  const int step = QFontMetrics(pane->font()).height();
  auto count = [&](int top, int bottom, auto wanted) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < w; ++x) n += wanted(img.pixelColor(x, y));
    return n;
  };
  auto blue = [](QColor c) { return c.blue() > 150 && c.red() < 90 && c.green() < 90; };
  auto green = [](QColor c) { return c.green() > 90 && c.red() < 80 && c.blue() < 80; };
  auto red = [](QColor c) { return c.red() > 180 && c.green() < 80 && c.blue() < 80; };
  const QColor hl(255, 153, 51);
  // Row 1, not loaded, progress 0: grey 200 on the left to white on the right.
  const int r1 = kWebRowHeight;
  EXPECT_NEAR(qGray(img.pixel(1, r1 + 72)), 200, 2);
  EXPECT_GE(qGray(img.pixel(w - 2, r1 + 72)), 252);
  EXPECT_GT(count(r1 + 6, r1 + 6 + step, blue), 10) << "the title in blue";
  EXPECT_GT(count(r1 + 6, r1 + 6 + step, [&](QColor c) { return c == hl; }), 10) << "its hit";
  EXPECT_GT(count(r1 + 6 + step, r1 + 6 + 3 * step, [](QColor c) { return qGray(c.rgb()) < 100; }), 100)
      << "the summary";
  EXPECT_GT(count(r1 + 6 + 3 * step, r1 + 6 + 4 * step, green), 10) << "the address line";
  // Row 2, an advertisement whose page is nearly there: grey 240, "Sponsored Link" in red.
  const int r2 = 2 * kWebRowHeight;
  EXPECT_NEAR(qGray(img.pixel(1, r2 + 72)), 240, 2);
  EXPECT_GT(count(r2 + 6 + 3 * step, r2 + 6 + 4 * step, red), 10);
  EXPECT_EQ(count(r1 + 6 + 3 * step, r1 + 6 + 4 * step, red), 0);
  // Row 0, loaded and selected: white, framed, with the arrow at its top right.
  const QColor sel = pane->palette().color(QPalette::Active, QPalette::Highlight);
  EXPECT_EQ(img.pixelColor(w / 2, 68), QColor(Qt::white));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(img.pixelColor(i, 40), sel);
  EXPECT_EQ(img.pixelColor(w - 13, 9), sel);
  EXPECT_NE(img.pixelColor(w - 13, r1 + 9), sel);
}

TEST_F(ListPaneWidgetTest, HostileCellTextsStayInsideTheirCell) {
  // 10,000 characters with control characters and bytes that are no UTF-8.
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "ab\x01\t\xff\xc3(quick ";
  rows.first = text;
  rows.highlight = false;
  QImage img = Shot();
  int inked = 0, spilled = 0;
  for (int y = 18; y < 35; ++y) {  // above the line under the row
    for (int x = 4; x < 240; ++x) inked += qGray(img.pixel(x, y)) < 128;
    // Between the first cell's text end (250 - 8 + 4) and the size column.
    for (int x = 247; x < 254; ++x) spilled += qGray(img.pixel(x, y)) < 250;
  }
  EXPECT_GT(inked, 100);
  EXPECT_EQ(spilled, 0);
}

TEST_F(ListPaneWidgetTest, AnEmptyListExplainsWhy) {
  VectorItemList empty;
  host.list = &empty;
  pane->Model().SyncWithList(&empty);
  QImage img = Shot();
  int dark = 0;
  for (int x = 10; x < 200; ++x)
    for (int y = 10; y < 26; ++y) dark += qGray(img.pixel(x, y)) < 128;
  EXPECT_GT(dark, 50);  // "Scanning, just a moment..." is drawn there
  EXPECT_EQ(pane->Model().ItemCount(), 0);
}

}  // namespace
}  // namespace j8
