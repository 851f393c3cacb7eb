// The main window end to end, offscreen, over the real engine: typing a word
// key by key narrows the list after each key, a column filter narrows it
// further, header clicks sort by up to three keys, the status bar counts,
// tabs keep their text and sort, an empty tab says why, hits are painted in
// the highlight colour, and bad input leaves a sane list.
#include "ui/main/main_form.h"

#include "services/settings_admin_ini.h"
#include "ui/main/window_layout_store.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <thread>

#include "index/all_db.h"
#include "index/engine_test_support.h"
#include "index/pim_databases.h"
#include "platform/sys/clock.h"
#include "scan/conduit.h"
#include "scan/file_record.h"
#include "scan/scanner_host.h"
#include "services/helpers.h"
#include "services/identity.h"
#include "testing/fake_clock.h"
#include "ui/header/column_strip_view.h"
#include "ui/header/header_form.h"
#include "ui/list/list_pane_widget.h"
#include "ui/list/row_layout.h"
#include "ui/list/row_painter.h"
#include "ui/model/list_helpers.h"

namespace j8::test {
namespace {

constexpr int kNameField = 2;
constexpr int kNameColumn = 1, kSizeColumn = 4, kPathColumn = 5;
constexpr uint64_t kDeadlineMs = 30000;

struct FileSpec {
  std::string name, path;
  int64_t size;
};

const std::vector<FileSpec> kFiles = {
    {"alpha report.txt", "/home/u/docs/", 300}, {"alphabet.txt", "/home/u/docs/", 100},
    {"alpine trip.txt", "/home/u/", 200},       {"albatross.doc", "/home/u/pics/", 400},
    {"beta notes.txt", "/home/u/", 50},         {"bad\xff\xfename.txt", "/home/u/\xc3\x28odd/", 10},
};

class MainFormTest : public EngineTest {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
  }
  // The application goes with the suite, and its font caches with it.
  static void TearDownTestSuite() { delete qApp; }
  void SetUp() override {
    EngineTest::SetUp();
    QApplication::setFont(QFont("DejaVu Sans", 9));
    db_ = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", DataFolder());
    db_->LoadNow();
    ASSERT_TRUE(db_->IsLoadState(lsLoaded));
    notes_ = std::make_unique<TNotesDatabase>(8, "Notes", "note", DataFolder());
    notes_->LoadNow();
    for (const FileSpec& f : kFiles) ASSERT_TRUE(AddFile(f)) << f.name;
    TMainFormOptions o;
    o.FirstTabId = kTabFiles;
    form_ = std::make_unique<TMainForm>(o);
    form_->resize(1000, 500);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    ASSERT_TRUE(WaitRows(6));
  }
  void TearDown() override {
    form_.reset();
    notes_.reset();
    db_.reset();
    ReleaseSearchConduits();  // the user search holds an engine object
    EngineTest::TearDown();
  }

  bool AddFile(const FileSpec& f) {
    plat::ComPtr<IJ8OneUse> token;
    if (!db_->CanModifyIndex(token)) return false;
    TFileRecord r;
    r.Name = f.name;
    r.Path = f.path;
    r.TypeText = "Text";
    r.Flags = "000";
    r.Size = f.size;
    r.Date = 46000.5;
    return db_->AddToIndex(token.Get(), r, false) == iarKeptAll;
  }

  TListPane& Pane() { return *static_cast<TListPane*>(form_->ListPaneWidget()); }
  QLineEdit* Box() { return form_->SearchBox()->lineEdit(); }
  QLineEdit* Filter(int column) { return form_->StripView(kTabFiles)->Header(column)->SearchEdit(); }
  std::string Status(int panel) { return form_->StatusPanel(panel)->text().toStdString(); }
  const TTabInfo& Files() { return form_->TabModel().FindTabInfo(kTabFiles); }

  // The names the list paints, top to bottom.
  std::vector<std::string> Rows() {
    std::vector<std::string> names;
    DBAccessLockHold hold;
    Pane().Model().ForEachPaintedRow([&](int, int, int32_t item) {
      if (item >= 0) names.push_back(db_ ? db_->GetFieldString(kNameField, item) : std::to_string(item));
    });
    return names;
  }
  static std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  template <class Pred>
  bool WaitUntil(Pred done) {
    for (uint64_t start = plat::TickMillis(); plat::TickMillis() - start < kDeadlineMs; QTest::qWait(5))
      if (done()) return true;
    return done();
  }
  bool WaitRows(size_t n) {
    return WaitUntil(
        [&] { return Rows().size() == n && Pane().Model().ItemCount() == static_cast<int32_t>(n); });
  }
  bool WaitSet(const std::vector<std::string>& want) {
    return WaitUntil([&] { return Sorted(Rows()) == Sorted(want); });
  }
  void ClickHeader(int column, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::mouseClick(form_->StripView(kTabFiles)->Header(column), Qt::LeftButton, mods, QPoint(20, 6));
  }
  std::string Keys(const TTabInfo& tab) {
    std::string s;
    for (int i = 0; i < tab.SortSpec.GetCount(); ++i)
      s += std::to_string(tab.SortSpec.GetItem(i)->Field) + (tab.SortSpec.GetItem(i)->Backward ? "-" : "+") +
           " ";
    return s;
  }

  std::unique_ptr<TAllDatabase> db_;
  std::unique_ptr<TNotesDatabase> notes_;
  std::unique_ptr<TMainForm> form_;
};

TEST_F(MainFormTest, TypingFilteringSortingAndTabs) {
  EXPECT_EQ(Status(0), "1 of 6") << "the first row has the focus";

  // Each key narrows the list to the files holding a word with that prefix.
  Box()->setFocus();
  const std::vector<std::pair<char, std::vector<std::string>>> keys = {
      {'a', {"alpha report.txt", "alphabet.txt", "alpine trip.txt", "albatross.doc"}},
      {'l', {"alpha report.txt", "alphabet.txt", "alpine trip.txt", "albatross.doc"}},
      {'p', {"alpha report.txt", "alphabet.txt", "alpine trip.txt"}},
      {'h', {"alpha report.txt", "alphabet.txt"}},
  };
  for (const auto& [key, want] : keys) {
    QTest::keyClick(Box(), key);
    EXPECT_TRUE(WaitSet(want)) << "after '" << key << "': " << ::testing::PrintToString(Rows());
  }
  QTest::keyClick(Box(), Qt::Key_Backspace);
  ASSERT_TRUE(WaitSet(keys[2].second));

  // Header clicks: a plain click sorts by the column, a second toggles it,
  // Shift adds keys up to three.
  ClickHeader(kNameColumn);
  EXPECT_EQ(Keys(Files()), "2+ ");
  EXPECT_TRUE(WaitUntil([&] {
    return Rows() == std::vector<std::string>{"alpha report.txt", "alphabet.txt", "alpine trip.txt"};
  })) << ::testing::PrintToString(Rows());
  ClickHeader(kNameColumn);
  EXPECT_EQ(Keys(Files()), "2- ");
  EXPECT_TRUE(WaitUntil([&] {
    return Rows() == std::vector<std::string>{"alpine trip.txt", "alphabet.txt", "alpha report.txt"};
  })) << ::testing::PrintToString(Rows());
  ClickHeader(kSizeColumn);
  EXPECT_EQ(Keys(Files()), "5+ ");
  EXPECT_TRUE(WaitUntil([&] {
    return Rows() == std::vector<std::string>{"alphabet.txt", "alpine trip.txt", "alpha report.txt"};
  })) << ::testing::PrintToString(Rows());
  ClickHeader(kPathColumn, Qt::ShiftModifier);
  ClickHeader(kNameColumn, Qt::ShiftModifier);
  ClickHeader(3, Qt::ShiftModifier);  // a fourth key is not added
  EXPECT_EQ(Keys(Files()), "5+ 3+ 2+ ");
  ClickHeader(kNameColumn);  // a plain click on one of several: only it
  EXPECT_EQ(Keys(Files()), "2+ ");

  // A column filter narrows further, key by key.
  QTest::keyClicks(Filter(kPathColumn), "docs");
  EXPECT_TRUE(WaitUntil([&] {
    return Rows() == std::vector<std::string>{"alpha report.txt", "alphabet.txt"};
  })) << ::testing::PrintToString(Rows());

  // The count texts: the focused row's position, or the count alone.
  EXPECT_TRUE(WaitUntil([&] { return Status(0) == "1 of 2"; })) << Status(0);
  Pane().setFocus();
  QTest::keyClick(&Pane(), Qt::Key_Down);
  EXPECT_TRUE(WaitUntil([&] { return Status(0) == "2 of 2"; })) << Status(0);
  // Copying the selected rows: a line of names, then a line per row.
  QTest::keyClick(&Pane(), Qt::Key_A, Qt::ControlModifier);
  const std::string copy = form_->CopyVisibleColsToString();
  EXPECT_EQ(std::count(copy.begin(), copy.end(), '\n'), 2) << copy;
  EXPECT_EQ(copy.rfind("Name\tType\tDate/Time\tSize\tPath\r\n", 0), 0u) << copy;
  EXPECT_NE(copy.find("\r\nalpha report.txt\tFile (Text)\t"), std::string::npos) << copy;
  Pane().Pane().ClearSelection(true);
  form_->UpdateResultCountStatus();
  EXPECT_EQ(Status(0), "2 results found");
  EXPECT_EQ(form_->CopyVisibleColsToString(), "");

  // Another tab has its own text; coming back restores text, filter and sort.
  form_->HeaderWidget()->ClickTabButton(kTabNotes);
  EXPECT_EQ(form_->TabModel().CurTab()->TabId, kTabNotes);
  EXPECT_EQ(Box()->text().toStdString(), "");
  form_->HeaderWidget()->ClickTabButton(kTabFiles);
  EXPECT_EQ(Box()->text().toStdString(), "alp");
  EXPECT_EQ(Filter(kPathColumn)->text().toStdString(), "docs");
  EXPECT_EQ(Keys(Files()), "2+ ");
  EXPECT_TRUE(WaitUntil([&] {
    return Rows() == std::vector<std::string>{"alpha report.txt", "alphabet.txt"};
  })) << ::testing::PrintToString(Rows());
}

// With nothing pending the window arms none of its timers; typing or a
// report from another thread wakes it, and it goes quiet again.
TEST_F(MainFormTest, IdleWindowArmsNoTimer) {
  auto armed = [&] {
    std::vector<int> intervals;
    for (QTimer* t : form_->findChildren<QTimer*>())
      if (t->isActive()) intervals.push_back(t->interval());
    return intervals;
  };
  auto settled = [&] {
    if (!WaitUntil([&] { return armed().empty(); })) return false;
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    return armed().empty();
  };
  EXPECT_TRUE(settled()) << ::testing::PrintToString(armed());

  Box()->setFocus();
  QTest::keyClick(Box(), 'a');
  EXPECT_TRUE(WaitSet({"alpha report.txt", "alphabet.txt", "alpine trip.txt", "albatross.doc"}));
  EXPECT_TRUE(settled()) << ::testing::PrintToString(armed());

  // Another thread indexes an item and reports: the window looks again.
  bool added = false;
  std::thread([&] {
    added = AddFile({"aardwolf.txt", "/home/u/", 5});
    NotifyScannerReport();
    NotifyScannerReport();
  }).join();
  ASSERT_TRUE(added);
  EXPECT_TRUE(WaitSet({"alpha report.txt", "alphabet.txt", "alpine trip.txt", "albatross.doc", "aardwolf.txt"}))
      << ::testing::PrintToString(Rows());
  EXPECT_TRUE(settled()) << ::testing::PrintToString(armed());
}

// Once nothing is pending the window builds its visible columns' sort
// orders in the background; clicks after that sort as on demand, items
// added afterwards included.
TEST_F(MainFormTest, ClicksAfterThePresortSortAsOnDemand) {
  ASSERT_TRUE(WaitUntil([&] { return form_->PresortSettled(); }));
  ASSERT_TRUE(AddFile({"aardvark.txt", "/home/u/", 250}));
  NotifyScannerReport();  // as the scanner thread does after indexing
  ASSERT_TRUE(WaitRows(7));
  Box()->setFocus();
  QTest::keyClick(Box(), 'a');
  const std::vector<std::string> byName = {"aardvark.txt", "albatross.doc", "alpha report.txt", "alphabet.txt",
                                           "alpine trip.txt"};
  ASSERT_TRUE(WaitSet(byName));
  const std::vector<std::pair<int, std::vector<std::string>>> clicks = {
      {kNameColumn, byName},
      {kNameColumn, {byName.rbegin(), byName.rend()}},
      {kSizeColumn, {"alphabet.txt", "alpine trip.txt", "aardvark.txt", "alpha report.txt", "albatross.doc"}},
  };
  for (const auto& [column, want] : clicks) {
    ClickHeader(column);
    EXPECT_TRUE(WaitUntil([&] { return Rows() == want; })) << column << ": " << ::testing::PrintToString(Rows());
  }
  // The added item's orders are brought up to date too.
  EXPECT_TRUE(WaitUntil([&] { return form_->PresortSettled(); }));
}

// Items indexed after the presort (a scan) leave the orders behind them:
// once the database stops changing, the window brings them up to date
// before a click asks.
TEST_F(MainFormTest, OrdersAreBroughtUpToDateOnceAScanSettles) {
  ASSERT_TRUE(WaitUntil([&] { return form_->PresortSettled(); }));
  const int jobs = form_->PresortJobsStarted();
  ASSERT_TRUE(AddFile({"aardvark.txt", "/home/u/", 250}));
  NotifyScannerReport();
  ASSERT_TRUE(WaitRows(7));
  EXPECT_TRUE(WaitUntil([&] { return form_->PresortSettled() && form_->PresortJobsStarted() > jobs; }));
  // Nothing changed since: no further job.
  const int after = form_->PresortJobsStarted();
  form_->KickIdle();
  ASSERT_TRUE(WaitUntil([&] { return form_->PresortSettled(); }));
  EXPECT_EQ(form_->PresortJobsStarted(), after);
}

// Keys and clicks in the window are the person's input: the idle time the
// scanners and the text extraction go by counts from the last of them.
TEST_F(MainFormTest, KeysAndClicksAreThePersonsInput) {
  if (getenv("DISPLAY")) GTEST_SKIP() << "the desktop reports idle time";
  testing::FakeClock clock;
  Box()->setFocus();
  QTest::keyClick(Box(), 'a');
  clock.Advance(60000);
  ClearUserIdleTime();
  EXPECT_EQ(GetUserIdleTime(), 60000u);
  QTest::mouseClick(Pane().viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 10));
  clock.Advance(250);
  ClearUserIdleTime();
  EXPECT_EQ(GetUserIdleTime(), 250u);
}

// The pixels the list paints in its viewport.
QImage Grab(TListPane& pane) {
  return pane.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST_F(MainFormTest, TheFormsRepaintsReachTheRows) {
  PaintCounter counter;
  Pane().viewport()->installEventFilter(&counter);
  QTest::qWait(50);
  const int before = counter.paints;
  QTest::keyClick(&Pane(), Qt::Key_F5);  // the form repaints the list
  EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > before; }, 5000));
  Pane().viewport()->removeEventFilter(&counter);
}

TEST_F(MainFormTest, EmptyTabSaysWhy) {
  form_->HeaderWidget()->ClickTabButton(kTabNotes);  // a loaded database without items
  ASSERT_TRUE(WaitRows(0));
  EXPECT_EQ(Status(0), "0 results found");
  TEmptyListFacts facts;
  facts.dbEmpty = true;
  const QString text = QString::fromStdString(EmptyListDefaultText(EmptyListTextKey(facts)));
  ASSERT_FALSE(text.isEmpty());
  // The viewport shows exactly that text where the list puts it.
  const QImage got = Grab(Pane());
  QImage want(got.size(), QImage::Format_RGB32);
  want.fill(Qt::white);
  {
    QPainter p(&want);
    p.setFont(Pane().viewport()->font());
    p.setPen(Qt::black);
    p.drawText(QRect(10, 10, want.width() - 10, want.height() - 10),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
  }
  EXPECT_EQ(got, want) << text.toStdString();
}

TEST_F(MainFormTest, HitsArePaintedInTheHighlightColour) {
  Box()->setFocus();
  QTest::keyClicks(Box(), "alpine");
  ASSERT_TRUE(WaitSet({"alpine trip.txt"}));
  Pane().viewport()->repaint();
  const QImage img = Grab(Pane());
  const QColor hit = HighlightBrushColor(0);
  ASSERT_EQ(hit, QColor(255, 153, 51)) << "Highlight1 is 0x003399FF in BGR";
  // Count the highlight pixels in the first row, inside and outside the
  // Name column, the strip's first (the hit is the name's first word only).
  const int rowHeight = Pane().Model().RowHeight();
  int inName = 0, elsewhere = 0;
  const int nameLeft = 0, nameRight = DefaultColumnLayout(kTabFiles).front().Width;
  for (int y = 0; y < rowHeight; ++y)
    for (int x = 0; x < img.width(); ++x)
      if (QColor(img.pixel(x, y)) == hit) (x >= nameLeft && x < nameRight ? inName : elsewhere)++;
  EXPECT_GT(inName, 100);
  EXPECT_EQ(elsewhere, 0);
}

// An item of the combined database with the source, type and name the
// mail and contact connectors store.
// A row of the combined database: source, type, name, and for e-mails the
// client (8) and read state (22).
class KindItem : public TIndexItem {
 public:
  KindItem(std::string src, std::string type, std::string name, std::string client = "", std::string read = "")
      : src_(std::move(src)), type_(std::move(type)), name_(std::move(name)), client_(std::move(client)),
        read_(std::move(read)) {}
  void GetFieldTextForStorage(int field, std::string& text) override {
    text = field == 0 ? src_ : field == 1 ? type_ : field == kNameField ? name_ : field == 8 ? client_
         : field == 22 ? read_ : std::string();
  }
  bool IsDifferentFieldTextForIndexing(int) override { return false; }
  void GetFieldTextForIndexing(int, std::string& text) override { text.clear(); }

 private:
  std::string src_, type_, name_, client_, read_;
};

TEST_F(MainFormTest, EachTabListsOnlyItsKindsWithItsColumns) {
  {
    plat::ComPtr<IJ8OneUse> token;
    ASSERT_TRUE(db_->CanModifyIndex(token));
    KindItem items[] = {{"Mozilla Email", "Email", "readme mail"},
                        {"Mozilla Email", "Email", "other mail"},
                        {"Mozilla Email", "File (Text, Attached)", "readme attached.txt"},
                        {"Mozilla Email", "File (Email Message, Attached)", "readme forwarded.eml"},
                        {"Mozilla Contacts", "Contact", "readme contact"}};
    for (KindItem& item : items) ASSERT_EQ(db_->AddToIndex(token.Get(), item, false), iarKeptAll);
    TFileRecord file;
    file.Name = "readme file.txt";
    file.Path = "/home/u/";
    file.TypeText = "Email Message";  // a saved message is a file on the Files tab
    file.Flags = "000";
    ASSERT_EQ(db_->AddToIndex(token.Get(), file, false), iarKeptAll);
  }
  const std::vector<std::pair<int32_t, std::vector<std::string>>> tabs = {
      {kTabFiles, {"readme file.txt"}},
      {kTabEmail, {"readme mail"}},
      {kTabAttachment, {"readme attached.txt", "readme forwarded.eml"}},
      {kTabContact, {"readme contact"}},
      {kTabFiles, {"readme file.txt"}},
  };
  for (const auto& [tab, want] : tabs) {
    form_->Header().SelectTab(tab, false);
    Box()->setFocus();
    Box()->clear();
    QTest::keyClicks(Box(), "readme");
    EXPECT_TRUE(WaitSet(want)) << "tab " << tab << ": " << ::testing::PrintToString(Rows());
    // The strip shows the tab's own columns first.
    const std::vector<TColSearchState> layout = DefaultColumnLayout(tab);
    const TColumnStrip* strip = form_->Strip(tab);
    ASSERT_TRUE(strip);
    const std::vector<int> shown = strip->Panel().GetVisibleIds();
    ASSERT_EQ(shown.size(), layout.size()) << "tab " << tab;
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(strip->Column(shown[i]).Name, layout[i].Name);
  }
}

// With "MarkUnreadAsReadTime", an unread Thunderbird message that stays
// selected that long is marked read; moving on before, a read message and
// an Outlook one (whose data files are read-only here) are left alone.
TEST_F(MainFormTest, AnUnreadMessageSelectedLongEnoughIsMarkedRead) {
  std::vector<int32_t> ids;
  {
    plat::ComPtr<IJ8OneUse> token;
    ASSERT_TRUE(db_->CanModifyIndex(token));
    KindItem rows[] = {{"Mozilla Email", "Email", "quire unread", "Mozilla", "Unread"},
                       {"Mozilla Email", "Email", "quire read", "Mozilla", "Read"},
                       {"Outlook Email", "Email", "quire outlook", "Outlook", "Unread"}};
    for (KindItem& r : rows) {
      ASSERT_EQ(db_->AddToIndex(token.Get(), r, false), iarKeptAll);
      ids.push_back(db_->GetLastItemNum());
    }
  }
  AppSettings = std::make_unique<TAdminIni>(DataFolder() + "/state.ini");
  AppSettings->WriteInteger("OptionalFeatures", "MarkUnreadAsReadTime", 1, false, "", "");
  std::vector<int32_t> marked;
  form_->MarkEmailRead = [&](int32_t item) { marked.push_back(item); };
  form_->Header().SelectTab(kTabEmail, false);
  Box()->setFocus();
  QTest::keyClicks(Box(), "quire");
  ASSERT_TRUE(WaitRows(3));
  auto select = [&](int32_t item) {
    Pane().setFocus();
    for (int i = 0; i < 3 && Pane().Model().FocusedItem() != item; ++i) QTest::keyClick(&Pane(), i ? Qt::Key_Down : Qt::Key_Home);
    return Pane().Model().FocusedItem() == item;
  };
  for (int32_t item : ids) {
    ASSERT_TRUE(select(item));
    const bool armed = form_->MarkAsReadTimer().isActive();
    EXPECT_EQ(armed, item == ids[0]) << item;
    if (item == ids[0]) {
      EXPECT_EQ(form_->MarkAsReadTimer().interval(), 1000);
      ASSERT_TRUE(WaitUntil([&] { return !marked.empty(); }));
      EXPECT_EQ(marked, std::vector<int32_t>{ids[0]});
      // Moving away in time leaves it as it is.
      marked.clear();
      QTest::keyClick(&Pane(), Qt::Key_End);
      ASSERT_TRUE(select(ids[0]));
      ASSERT_TRUE(form_->MarkAsReadTimer().isActive());
      QTest::keyClick(&Pane(), Qt::Key_End);
      EXPECT_FALSE(form_->MarkAsReadTimer().isActive());
    }
  }
  EXPECT_TRUE(marked.empty());
  AppSettings.reset();
}

TEST_F(MainFormTest, AFileStatusShowsItsReasonAsALink) {
  const struct {
    const char* name;
    int status;
    const char* want;  // the panel's text
  } cases[] = {
      {"gamma1.xyz", 7, "file not indexed: <a href=\"C\" style=\"color:#0000ff\">excluded extension</a>"},
      {"gamma2.big", 5, "file not indexed: <a href=\"A\" style=\"color:#0000ff\">too large</a>"},
      {"gamma3.txt", 1, "file indexed"},
  };
  for (const auto& c : cases) {
    plat::ComPtr<IJ8OneUse> token;
    ASSERT_TRUE(db_->CanModifyIndex(token));
    TFileRecord r;
    r.Name = c.name;
    r.Path = "/home/u/";
    r.TypeText = "Text";
    r.Flags = "000";
    r.ContentStat = c.status;
    ASSERT_EQ(db_->AddToIndex(token.Get(), r, false), iarKeptAll);
  }
  for (const auto& c : cases) {
    Box()->setFocus();
    Box()->clear();
    QTest::keyClicks(Box(), c.name);
    ASSERT_TRUE(WaitSet({c.name}));
    EXPECT_TRUE(WaitUntil([&] { return Status(2) == c.want; })) << Status(2);
    EXPECT_EQ(form_->StatusPanel(2)->toolTip().isEmpty(), c.status == 1);
  }
}

// A right click on a header opens the column menu: it sorts by the column
// either way and shows and hides columns.
TEST_F(MainFormTest, TheHeaderMenuSortsAndPicksColumns) {
  // Picks the action whose text is `text` (in the menu or its submenu).
  auto pick = [&](const QString& text) {
    form_->ExecPopupMenu = [text](QMenu& menu) -> QAction* {
      QList<QAction*> all = menu.actions();
      for (QAction* a : menu.actions())
        if (a->menu()) all += a->menu()->actions();
      for (QAction* a : all)
        if (a->text() == text) {
          a->trigger();
          return a;
        }
      return nullptr;
    };
  };
  QWidget* name_header = form_->StripView(kTabFiles)->Header(kNameColumn);
  pick("Sort Descending");
  QTest::mouseClick(name_header, Qt::RightButton, Qt::NoModifier, QPoint(20, 6));
  EXPECT_EQ(Keys(Files()), "2- ");
  pick("Sort Ascending");
  QTest::mouseClick(name_header, Qt::RightButton, Qt::NoModifier, QPoint(20, 6));
  EXPECT_EQ(Keys(Files()), "2+ ");

  TColumnStrip* strip = form_->Strip(kTabFiles);
  const size_t shown = strip->Panel().GetVisibleIds().size();
  pick("Size");  // shown: hidden now
  QTest::mouseClick(name_header, Qt::RightButton, Qt::NoModifier, QPoint(20, 6));
  std::vector<int> ids = strip->Panel().GetVisibleIds();
  EXPECT_EQ(ids.size(), shown - 1);
  EXPECT_EQ(std::find(ids.begin(), ids.end(), kSizeColumn), ids.end());
  pick("Flags");  // hidden: shown at the end now
  QTest::mouseClick(name_header, Qt::RightButton, Qt::NoModifier, QPoint(20, 6));
  ids = strip->Panel().GetVisibleIds();
  ASSERT_EQ(ids.size(), shown);
  EXPECT_EQ(strip->Column(ids.back()).Name, "Flags");
  form_->ExecPopupMenu = nullptr;
}

TEST_F(MainFormTest, BadInputLeavesASaneList) {
  Box()->setFocus();
  // A 10,000-character search text, pasted.
  QGuiApplication::clipboard()->setText(QString(10000, QChar('q')));
  QTest::keyClick(Box(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(WaitRows(0));
  EXPECT_TRUE(WaitUntil([&] { return Status(0) == "0 results found"; })) << Status(0);
  EXPECT_FALSE(Grab(Pane()).isNull());

  // Control characters among the words.
  Box()->selectAll();
  QGuiApplication::clipboard()->setText(
      QString::fromUtf8("\x01"
                        "bad\x02\t\x7f"));
  QTest::keyClick(Box(), Qt::Key_V, Qt::ControlModifier);
  QTest::keyClick(Box(), Qt::Key_End);
  // Invalid UTF-8 in the stored name and path is painted without harm (the
  // index keeps replacement characters in their place).
  EXPECT_TRUE(WaitRows(1)) << Box()->text().toStdString();
  Pane().viewport()->repaint();
  EXPECT_FALSE(Grab(Pane()).isNull());
  EXPECT_EQ(form_->ItemColumnText(kNameColumn, Pane().Model().FocusedItem()), "bad\uFFFD\uFFFDname.txt");

  // A column filter that matches nothing.
  QTest::keyClicks(Filter(kPathColumn), "zzzz");
  EXPECT_TRUE(WaitRows(0));
  EXPECT_TRUE(WaitUntil([&] { return Status(0) == "0 results found"; })) << Status(0);

  // The database goes away under the window: an empty list, no crash.
  for (int i = 0; i < 4; ++i) QTest::keyClick(Filter(kPathColumn), Qt::Key_Backspace);
  EXPECT_TRUE(WaitRows(1));
  db_.reset();
  QTest::keyClick(Box(), 'x');
  EXPECT_TRUE(WaitRows(0));
  Pane().viewport()->repaint();
  EXPECT_FALSE(Grab(Pane()).isNull());
}

// The scanner erases the database while the window's steps run on every
// key: the list empties, the status stays sane, nothing crashes or hangs,
// and the index that comes back takes new items.
TEST_F(MainFormTest, DatabaseErasedWhileStepsRun) {
  // The erase writes its line into this test's usage log.
  SetDataPath(DataFolder());
  struct ClearPath {
    ~ClearPath() { SetDataPath(""); }
  } clear_path;
  Box()->setFocus();
  std::atomic<bool> typing{false}, erased{false};
  std::thread scanner([&] {
    ScopedThreadRole role(ThreadRole::Scanner);
    while (!typing) std::this_thread::yield();
    db_->Erase("erased under the window");
    erased = true;
  });
  for (int i = 0; i < 2000 && !erased; ++i) {
    QTest::keyClick(Box(), 'e');
    typing = true;
    QTest::keyClick(Box(), Qt::Key_Backspace);
    QTest::qWait(1);
  }
  scanner.join();
  QTest::keyClick(Box(), Qt::Key_Backspace);
  EXPECT_TRUE(WaitRows(0));
  EXPECT_TRUE(WaitUntil([&] { return Status(0) == "0 results found"; }))
      << Status(0);
  Pane().viewport()->repaint();
  EXPECT_FALSE(Grab(Pane()).isNull());

  // The index loads again, empty, and takes a new item.
  db_->LoadNow();
  plat::ComPtr<IJ8OneUse> token;
  ASSERT_TRUE(db_->CanModifyIndex(token));
  TFileRecord r;
  r.Name = "after erase.txt";
  r.Path = "/home/after/";
  r.TypeText = "Text";
  r.Flags = "000";
  r.Size = 1;
  r.Date = 46000.5;
  ASSERT_EQ(db_->AddToIndex(token.Get(), r, false), iarKeptAll);
  token = nullptr;
  QTest::keyClicks(Box(), "after");
  EXPECT_TRUE(WaitSet({"after erase.txt"}));
}

}  // namespace
}  // namespace j8::test

namespace j8::test {
namespace {

// Records what the form asks of its preview pane.
// A child of the form's widgets, so it goes with them.
class RecordingPreview : public QObject, public IPreviewPane {
 public:
  explicit RecordingPreview(QWidget* parent) : QObject(parent), widget_(new QWidget(parent)) {}
  QWidget* Widget() override { return widget_; }
  void ShowItem(const TPreviewRequest& r) override { requests.push_back(r); }
  void GoToHit(bool) override {}
  void StopTimers() override {}
  std::vector<TPreviewRequest> requests;

 private:
  QWidget* widget_;
};

TEST_F(MainFormTest, PreviewFollowsTheSettledSelectionOnce) {
  form_.reset();
  RecordingPreview* preview = nullptr;
  TMainFormOptions o;
  o.FirstTabId = kTabFiles;
  o.PreviewPaneFactory = [&](QWidget* parent) { return preview = new RecordingPreview(parent); };
  form_ = std::make_unique<TMainForm>(o);
  form_->resize(1000, 500);
  form_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  ASSERT_TRUE(WaitRows(6));
  ASSERT_TRUE(preview);
  // The tab's first update shows the first row (nothing selected yet).
  ASSERT_TRUE(WaitUntil([&] { return !preview->requests.empty(); }));
  EXPECT_GE(preview->requests.back().Item, 0);
  EXPECT_EQ(preview->requests.back().DbId, ALL_DB);
  preview->requests.clear();

  // Twenty quick moves (no event loop between them) give one update, for
  // the row the selection ended on.
  Pane().setFocus();
  for (int i = 0; i < 20; ++i) QTest::keyClick(&Pane(), i % 3 == 2 ? Qt::Key_Up : Qt::Key_Down);
  EXPECT_TRUE(preview->requests.empty());
  ASSERT_TRUE(WaitUntil([&] { return !preview->requests.empty(); }));
  QTest::qWait(300);
  ASSERT_EQ(preview->requests.size(), 1u);
  EXPECT_EQ(preview->requests[0].Item, Pane().Model().FocusedItem());
  EXPECT_FALSE(preview->requests[0].Reuse);

  // The same row with the same search: no update; forced: one.
  form_->UpdateRightPane(false);
  EXPECT_EQ(preview->requests.size(), 1u);
  form_->UpdateRightPane(true);
  ASSERT_EQ(preview->requests.size(), 2u);
  EXPECT_TRUE(preview->requests[1].Force);
}

TEST_F(MainFormTest, LayoutComesBackMaximisedWithItsNormalBoundsAndListWidth) {
  form_.reset();
  auto make = [&] {
    TMainFormOptions o;
    o.FirstTabId = kTabFiles;
    o.PreviewPaneFactory = [](QWidget* parent) { return new RecordingPreview(parent); };
    form_ = std::make_unique<TMainForm>(o);
  };
  auto splitter = [&] { return form_->findChild<QSplitter*>("ListPreviewSplitter"); };
  const std::string path = DataFolder() + "/layout.ini";
  {
    TAdminIni ini(path);
    for (auto [key, value] : {std::pair{"State", 0}, {"Left", 50}, {"Top", 60}, {"Width", 700}, {"Height", 450},
                              {"ListWidth", 250}})
      ini.WriteInteger("Window", key, value);
    make();
    EXPECT_TRUE(LoadWindowLayout(*form_, ini, ""));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    EXPECT_EQ(form_->geometry(), QRect(50, 60, 700, 450));
    ASSERT_TRUE(splitter());
    EXPECT_TRUE(WaitUntil([&] { return splitter()->sizes().value(0) == 250; })) << splitter()->sizes().value(0);
    form_->showMaximized();
    ASSERT_TRUE(WaitUntil([&] { return form_->isMaximized(); }));
    SaveWindowLayout(*form_, ini);
  }
  TAdminIni ini(path);
  EXPECT_EQ(ini.ReadInteger("Window", "State", -1), 2);
  EXPECT_EQ(ini.ReadInteger("Window", "Width", -1), 700) << "the normal bounds, not the screen's";
  EXPECT_EQ(ini.ReadInteger("Window", "ListWidth", -1), 250);
  form_.reset();
  make();
  LoadWindowLayout(*form_, ini, "");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  EXPECT_TRUE(WaitUntil([&] { return form_->isMaximized(); })) << "maximised once on the screen";
  EXPECT_EQ(form_->normalGeometry(), QRect(50, 60, 700, 450));
}

}  // namespace
}  // namespace j8::test
