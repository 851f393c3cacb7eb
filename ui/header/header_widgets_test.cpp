// The header's widgets under the offscreen platform: events reach the
// models, the models' answers reach the screen.
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "base/sort_spec.h"
#include "ui/header/column_strip_fakes.h"
#include "ui/header/column_strip_view.h"
#include "ui/header/customize_panel_view.h"
#include "ui/header/header_form.h"
#include "ui/header/header_test_fakes.h"

namespace j8 {
namespace {


// Sends one mouse event to `w` at `pos` (its own coordinates).
void Mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
           Qt::KeyboardModifiers mods = Qt::NoModifier) {
  // Qt's held buttons describe the state after the event: a press includes its own button, a
  // release no longer does.
  Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  if (type == QEvent::MouseMove && button == Qt::NoButton) held = Qt::NoButton;
  // A move reports no button of its own, only the held ones, so `button` reaches the widget
  // through `held` alone.
  QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), type == QEvent::MouseMove ? Qt::NoButton : button,
                held, mods);
  // Delivered at once and straight to `w`, without a search for the widget under the pointer. That
  // lets a drag go on at positions outside `w`, and the event can live on the stack.
  QApplication::sendEvent(w, &e);
}

// The application object lives for one test suite (its font caches go with it).
struct WidgetTest : ::testing::Test {
  static void SetUpTestSuite() {
    // QApplication keeps references to argc and argv, so they must outlive this function.
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
  }
  // Deleting the application clears qApp, so the next suite's set-up makes a new one. Widgets must
  // be gone by then.
  static void TearDownTestSuite() { delete qApp; }
};

// Both gestures begin with the same press at (10, 10); the distance moved afterwards decides
// whether the button gets its click or the panel moves it.
TEST_F(WidgetTest, PanelViewPassesClicksAndKeepsDrags) {
  TCustomizePanel model;
  TCustomizePanelView view(model);
  QPushButton* a = new QPushButton("a");
  QPushButton* b = new QPushButton("b");
  a->resize(50, 20);
  b->resize(50, 20);
  int clicks = 0;
  QObject::connect(a, &QPushButton::clicked, [&] { ++clicks; });
  view.AddItem(a);
  view.AddItem(b);
  view.resize(200, 20);
  view.show();
  EXPECT_EQ(b->geometry(), QRect(50, 0, 50, 20));

  Mouse(a, QEvent::MouseButtonPress, {10, 10});
  Mouse(a, QEvent::MouseMove, {13, 12});
  Mouse(a, QEvent::MouseButtonRelease, {13, 12});
  EXPECT_EQ(clicks, 1);  // a short move is a click

  Mouse(a, QEvent::MouseButtonPress, {10, 10});
  Mouse(a, QEvent::MouseMove, {20, 10});  // starts the drag
  Mouse(a, QEvent::MouseMove, {45, 10});  // past b's middle
  Mouse(a, QEvent::MouseButtonRelease, {45, 10});
  EXPECT_EQ(clicks, 1);  // the drag is no click
  // The press put the button down. A drag that swallows the release has to raise it again, or it
  // would stay drawn as pressed.
  EXPECT_FALSE(a->isDown());
  // The ids follow the order of AddItem, a = 0 and b = 1, so {1, 0} means that b now comes first
  // and a starts at b's width, 50.
  EXPECT_EQ(model.GetVisibleIds(), (std::vector<int>{1, 0}));
  EXPECT_EQ(a->geometry(), QRect(50, 0, 50, 20));
}

// A strip of three columns under its view. The view refers to the strip and the strip to the host,
// so they are declared host first, and destruction runs the other way round.
struct StripViewTest : WidgetTest {
  testfakes::RecordingStripHost host;
  std::unique_ptr<TColumnStrip> strip;
  std::unique_ptr<TColumnStripView> view;
  TSortSpec sort;
  void SetUp() override {
    // Each column gives its caption, filter text, width, whether it has a filter edit, and field
    // id. The widths add up to 270, which leaves 130 of the view's 400 pixels free.
    strip = std::make_unique<TColumnStrip>(
        0, 0, std::vector<TStripColumn>{{"Name", "", 120, true, 2}, {"Size", "", 60, false, 5}, {"Date", "", 90, true, 4}},
        host);
    view = std::make_unique<TColumnStripView>(*strip);
    // The view asks for the keys through this function, so a test can change `sort` after the view
    // was built.
    view->SetSortKeys([this] { return &sort; });
    view->resize(400, 37);
    view->show();
  }
};

TEST_F(StripViewTest, FilterEditsRecordTheirTextAndReportTheirEvents) {
  EXPECT_EQ(view->Header(1)->SearchEdit(), nullptr);  // a column without its edit
  QLineEdit* edit = view->Header(0)->SearchEdit();
  ASSERT_NE(edit, nullptr);
  // The edit is 10 pixels narrower than its header: 120 gives 110 here, and the resize test
  // expects 150 for a header of 160.
  EXPECT_EQ(edit->geometry(), QRect(6, 19, 110, 14));
  QTest::keyClicks(edit, "ab");
  EXPECT_EQ(strip->FilterText(0), "ab");
  // Each typed character is a change of its own, so "ab" reports two, while the key-up check looks
  // for B alone.
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "change 0 0"), 2);
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "keyup 0 0 " + std::to_string(Qt::Key_B)), 1);
  host.calls.clear();
  // Qt emits textChanged for setText but textEdited only for the user's typing. The strip must
  // record both kinds, yet only typing may reach the host.
  edit->setText("restored");  // set by the program: recorded, no search
  EXPECT_EQ(strip->FilterText(0), "restored");
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(StripViewTest, HeaderClicksSortAndBordersResize) {
  THeaderPanelView* date = view->Header(2);
  Mouse(date, QEvent::MouseButtonPress, {30, 8});
  // Shift is given with the release alone, so the expected shift=1 shows that the modifiers are
  // read when the click ends.
  Mouse(date, QEvent::MouseButtonRelease, {30, 8}, Qt::LeftButton, Qt::ShiftModifier);
  Mouse(date, QEvent::MouseButtonPress, {30, 8}, Qt::RightButton);
  Mouse(date, QEvent::MouseButtonRelease, {30, 8}, Qt::RightButton);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"click 0 col=2 x=30 y=8 shift=1", "menu 0 col=2 30,8"}));

  host.calls.clear();
  THeaderPanelView* name = view->Header(0);
  // Two pixels inside the right border at 120, which is near enough to grip it. The new width is
  // the pointer's x at the release, 160; adding the distance moved to the old width would give 120
  // + 42 = 162.
  Mouse(name, QEvent::MouseButtonPress, {118, 8});
  Mouse(name, QEvent::MouseMove, {150, 8});
  Mouse(name, QEvent::MouseButtonRelease, {160, 8});
  EXPECT_EQ(name->width(), 160);
  EXPECT_EQ(view->Header(1)->x(), 160);
  EXPECT_EQ(view->Header(0)->SearchEdit()->width(), 150);
  EXPECT_EQ(host.calls.back(), "layout 0 1");  // no sort from a border
}

TEST_F(StripViewTest, TheListReadsColumnsAndScrollsTheStrip) {
  // Name leaves for a row of its own: row 0 then holds Size and Date, row 1 holds Name.
  strip->Panel().MoveItemToNewRow(0, true);
  IListColumnStrip& list_strip = *view;
  EXPECT_EQ(list_strip.RowCount(), 2);
  EXPECT_EQ(list_strip.ItemCount(0), 2);
  EXPECT_EQ(list_strip.ItemColumn(0, 1), 2);
  EXPECT_EQ(list_strip.ItemWidth(1, 0), 120);
  // A row that does not exist has no items, so a caller may ask without checking RowCount first.
  EXPECT_EQ(list_strip.ItemCount(5), 0);
  list_strip.SetHeaderScroll(-30);
  list_strip.ScrollChildrenBy(-30);
  EXPECT_EQ(view->Header(1)->mapTo(view.get(), QPoint(0, 0)).x(), -30);
  // Row 0 is 60 + 90 = 150 wide, so its free space starts at 150, moved left by the scroll of 30.
  EXPECT_EQ(strip->Fillers(400).front().Left, 150 - 30);
  view->ScrollTo(0);
  EXPECT_EQ(view->Header(1)->mapTo(view.get(), QPoint(0, 0)).x(), 0);
}

TEST_F(StripViewTest, SortMarkerIsDrawnBesideTheCaption) {
  auto dark_pixels_right_of_caption = [&](THeaderPanelView* h) {
    // Counts dark pixels in the 9 by 6 box where the marker belongs. The caption's width is
    // measured from the text "Date", so the helper fits that header only.
    QImage img = h->grab().toImage();
    int caption = QFontMetrics(h->font()).horizontalAdvance("Date");
    int x0 = TColumnStrip::MarkerX(caption), dark = 0;
    for (int x = x0; x < x0 + 9 && x < img.width(); ++x)
      for (int y = TColumnStrip::kMarkerTop; y < TColumnStrip::kMarkerTop + 6; ++y)
        if (qGray(img.pixel(x, y)) < 120) ++dark;
    return dark;
  };
  // Zero before sorting proves that the caption does not reach into the box, so later dark pixels
  // come from the marker.
  EXPECT_EQ(dark_pixels_right_of_caption(view->Header(2)), 0);
  // 4 is Date's field id, not its column index, which is 2. The view isn't told of the change,
  // hence the refresh.
  sort.AddField(4, true);
  view->RefreshItems();
  EXPECT_GT(dark_pixels_right_of_caption(view->Header(2)), 5);
}

TEST_F(WidgetTest, HeaderFormShowsTheTabsInStripOrderAndSelectsOnClick) {
  testfakes::RecordingHeaderHost host;
  testfakes::RecordingSearchRequest request;
  // The widget refers to the header, and the header to host and request, so the widget is declared
  // last and destroyed first.
  THeaderForm header(0, host, request);
  THeaderFormWidget widget(header, false);
  widget.resize(884, 50);
  widget.show();
  // The strip's ids are button indexes, not tab ids, so each is looked up in the model before its
  // button can be asked for.
  std::vector<std::string> captions;
  for (int id : header.TabStrip()->GetVisibleIds())
    for (const auto& tab : host.tabs.Tabs())
      if (tab.TabButtonIndex == id) captions.push_back(widget.TabButton(tab.TabId)->text().toStdString());
  EXPECT_EQ(captions, (std::vector<std::string>{"Web", "Email", "Attachments", "Files", "Favorites", "History",
                                                "Contacts", "Calendar", "Notes", "Journal", "Tasks"}));
  TTabButton* files = widget.TabButton(kTabFiles);
  EXPECT_LT(widget.TabButton(kTabAttachment)->x(), files->x());
  QTest::mouseClick(files, Qt::LeftButton);
  EXPECT_EQ(header.GetCurrentTabId(), kTabFiles);
  EXPECT_EQ(host.Count("ChangeToFile"), 1);
  // The fake host only logs ChangeToFile, so the check mark must come from the header and its
  // widget.
  EXPECT_TRUE(files->isChecked());
  EXPECT_FALSE(widget.TabButton(kTabEmail)->isChecked());

  header.ShowTabButton(kTabWeb, false);
  // Means something only because the widget was shown: children of a hidden window are never
  // visible.
  EXPECT_FALSE(widget.TabButton(kTabWeb)->isVisible());
  // A hidden button gives up its place, so Email moves to the left edge.
  EXPECT_EQ(widget.TabButton(kTabEmail)->x(), 0);
}

}  // namespace
}  // namespace j8

namespace j8 {
namespace {

TEST_F(WidgetTest, KeysHeldDownAreCountedUntilReleased) {
  QLineEdit edit;
  edit.show();
  // This call also starts the tracker. Without it the press of A would go unseen and the next
  // count would be wrong.
  EXPECT_EQ(CountKeysDown(), 0);
  QTest::keyPress(&edit, Qt::Key_A);
  QTest::keyPress(&edit, Qt::Key_Shift);
  // A modifier counts like any other key.
  EXPECT_EQ(CountKeysDown(), 2);
  QTest::keyRelease(&edit, Qt::Key_A);
  EXPECT_EQ(CountKeysDown(), 1);
  QTest::keyRelease(&edit, Qt::Key_Shift);
  EXPECT_EQ(CountKeysDown(), 0);
}

}  // namespace
}  // namespace j8
