// The indexing progress display: the percentage that only grows, the status
// text, the bar's width and the options page a click opens.
#include "ui/sched/progress_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>

#include "scan/scanner_progress.h"
#include "scan/scanner_test_support.h"
#include "ui/model/tab_model.h"

namespace j8 {
namespace {

TEST(ScanProgressTest, HoldsBackTheLastPointsAndNeverGoesBack) {
  TScanProgress p;
  p.SetTotal(1000);
  // A fresh progress spreads the total over 95 points and holds back the last 5: 100 of 1000 gives
  // 95 × 0.1 = 9.5, and the full 1000 gives 95.
  const double expected[] = {9.5, 19, 28.5, 38, 47.5, 57, 66.5, 76, 85.5, 95};
  for (int i = 1; i <= 10; ++i) {
    p.SetPosition(i * 100);
    EXPECT_NEAR(p.GetPercent(), expected[i - 1], 1e-9) << i;
  }
  p.SetPosition(500);
  EXPECT_NEAR(p.GetPercent(), 95, 1e-9) << "a smaller amount changes nothing";

  TScanProgress q;
  q.SetTotal(1000);
  q.SetPosition(5000);
  EXPECT_NEAR(q.GetPercent(), 95, 1e-9) << "counts only up to the total";

  // Near the end half of what is left is held back: never 100.
  TScanProgress r;
  // From 95 there are 5 points left and 2.5 of them are held back, so the whole total adds only
  // 2.5 and ends at 97.5.
  r.SetPercent(95);
  r.SetTotal(100);
  r.SetPosition(100);
  EXPECT_NEAR(r.GetPercent(), 97.5, 1e-9);
}

TEST(ScanProgressTest, UnknownTotalAndEngineWorkCreep) {
  TScanProgress p;
  p.SetTotalUnknown(true);
  p.SetPosition(200000);
  EXPECT_NEAR(p.GetPercent(), 10, 1e-9);
  p.SetTotalUnknown(false);  // the known total counts from 0 again
  p.SetTotal(100);
  p.SetPosition(50);
  // The 10 points reached without a total stay as the base. Of the 90 left, 5 are held back, so 50
  // of 100 adds half of 85 and gives 52.5.
  EXPECT_NEAR(p.GetPercent(), 10 + 0.5 * 85, 1e-9);

  TScanProgress e;
  e.SetBuilding(true);
  e.SetTotal(1000);
  e.SetPosition(500);
  // Half of a build adds 0.05 point. The merge below goes on from there and adds 0.5 for its whole
  // total, which gives 0.55.
  EXPECT_NEAR(e.GetPercent(), 0.05, 1e-9);
  e.SetBuilding(false);
  e.SetMerging(true);
  e.SetTotal(1000);
  e.SetPosition(1000);
  EXPECT_NEAR(e.GetPercent(), 0.55, 1e-9);
}

TEST(ProgressTextTest, PercentAndYielding) {
  EXPECT_EQ(FormatProgressText("Files: Indexing %p complete", 42.5, false), "Files: Indexing 42.50% complete");
  EXPECT_EQ(FormatProgressText("Indexing %p complete", 42.5, true), "Yielding to another program...");
  // Only a text that holds %p gives way to the yielding message; one without it stays as it is.
  EXPECT_EQ(FormatProgressText("Last indexed 1/2/2026", 42.5, true), "Last indexed 1/2/2026");
}

TEST(ProgressTextTest, OptionsPageOfTheShownScanner) {
  // Each row is tab, shown source, expected page. With source 0 the tab alone decides; on the
  // combined database the source wins, so the files tab showing source 4 opens page 3.
  const int cases[][3] = {
      {kTabFiles, 0, 1},  {kTabWeb, 0, 2},    {kTabFavorite, 0, 2}, {kTabEmail, 0, 3},  {kTabContact, 0, 4},
      {kTabOTasks, 0, 8}, {kTabCalendar, 0, 5}, {kTabFiles, 4, 3},  {kTabEmail, 11, 1}, {kTabFiles, 7, 4},
      {1000, 0, 0},
  };
  for (auto& c : cases) EXPECT_EQ(ProgressOptionsPage(c[0], c[1]), c[2]) << c[0] << "/" << c[1];
}

class ProgressBarTest : public testing::ScanFixture {
 protected:
  static void SetUpTestSuite() {
    // QApplication keeps references to argc and argv, so both must outlive it; hence the static
    // storage.
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
  }
  static void TearDownTestSuite() { delete qApp; }
};

TEST_F(ProgressBarTest, ShowsTheChosenScannerAndHidesWhenThereIsNone) {
  testing::BeUi();
  QWidget status;
  status.resize(600, 22);
  TScanningProgressBar bar(&status);
  int tab = kTabAttachment;  // the attachments follow the e-mail scanners
  // The lambda reads tab by reference, so assigning tab later acts as a tab switch at the next
  // UpdateStatus.
  bar.CurrentTabId = [&] { return tab; };
  bar.UpdateStatus();
  EXPECT_TRUE(bar.isHidden()) << "no scanner";

  testing::BeScanner();
  auto& s = AddScanner(ALL_DB, 4, "Mozilla", "Mozilla");
  s.Start();
  testing::BeUi();
  // The scanner was started in the scanner's role; this sync brings its state to the
  // user-interface side before the bar is updated.
  SyncScannerToUI();
  bar.UpdateStatus();
  EXPECT_FALSE(bar.isHidden());
  EXPECT_EQ(bar.ShownScanner(), &s);
  EXPECT_EQ(bar.ShownState(), kStateScanning);
  EXPECT_EQ(bar.Label()->text().toStdString(), "Mozilla: Indexing 0.00% complete");
  EXPECT_TRUE(bar.Label()->toolTip().startsWith("Search results are not yet complete."));

  int clicks = 0;
  bar.OnProgressClick = [&] { ++clicks; };
  QTest::mouseClick(bar.Label(), Qt::RightButton);
  // One click of each button must leave the count at 1, which shows that the right button is
  // ignored.
  QTest::mouseClick(bar.Label(), Qt::LeftButton);
  EXPECT_EQ(clicks, 1) << "the left button opens the indexing options";

  // At 0 % the bar is one pixel wide.
  bar.show();
  QImage shot = bar.grab().toImage();
  EXPECT_EQ(shot.pixelColor(1, shot.height() / 2), QColor(0x99, 0x99, 0x99));
  EXPECT_NE(shot.pixelColor(2, shot.height() / 2), QColor(0x99, 0x99, 0x99));
  s.Progress().SetPercent(50);
  bar.UpdateStatus();  // the text waits 300 ms; the bar repaints at once
  shot = bar.grab().toImage();
  // The samples lie one pixel left and three pixels right of the middle, which leaves room for
  // rounding of the bar's width.
  const int half = (bar.width() - 1) / 2;
  EXPECT_EQ(shot.pixelColor(half - 1, shot.height() / 2), QColor(0x99, 0x99, 0x99));
  EXPECT_NE(shot.pixelColor(half + 3, shot.height() / 2), QColor(0x99, 0x99, 0x99));

  // Done: the text says so and the bar is gone.
  testing::BeScanner();
  s.Complete();
  testing::BeUi();
  SyncScannerToUI();
  testing::FakeClock clock;
  // 1000 ms is longer than the 300 ms the text waits between changes.
  clock.Advance(1000);
  bar.UpdateStatus();
  EXPECT_EQ(bar.ShownState(), kStateComplete);
  EXPECT_TRUE(bar.Label()->toolTip().startsWith("Search results are complete."));
  shot = bar.grab().toImage();
  EXPECT_NE(shot.pixelColor(1, shot.height() / 2), QColor(0x99, 0x99, 0x99));

  tab = kTabCalendar;  // no scanner of that database
  bar.UpdateStatus();
  EXPECT_TRUE(bar.isHidden());
}

}  // namespace
}  // namespace j8
