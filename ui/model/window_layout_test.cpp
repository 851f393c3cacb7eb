/*
 * Stores layouts in an ini file inside a per-test sandbox and reads them back, then checks the
 * sort format and the geometry with plain numbers. The storage tests derive from WindowLayoutTest,
 * which supplies the file's path; the sort test needs no file, but does need a tab model for its
 * columns. The tables of cases pair an input with its exact result, so a changed rule shows up as
 * a changed number.
 */
#include "ui/model/window_layout.h"

#include "services/settings_admin_ini.h"
#include "testing/sandbox.h"
#include "ui/model/tab_model.h"

namespace j8 {
namespace {

class WindowLayoutTest : public j8::testing::SandboxTest {
 protected:
  std::string Path() const { return (sandbox_.Root() / "state.ini").string(); }
};

TEST_F(WindowLayoutTest, FirstRunIsMaximisedUnlessTheChannelIsADockband) {
  TAdminIni ini(Path());
  // The rectangle passed as current is ignored on a first run, which the default bounds expected
  // below confirm.
  TWindowLayout l = ReadWindowLayout(ini, "coder", {0, 0, 640, 480});
  EXPECT_TRUE(l.FirstRun);
  EXPECT_EQ(l.State, kWindowStateMaximized);
  EXPECT_EQ(l.Normal, (TLayoutRect{100, 80, 935, 558}));
  EXPECT_EQ(l.ListWidth, 400);
  // Reading writes nothing, so the same empty settings still count as a first run.
  EXPECT_EQ(ReadWindowLayout(ini, "coder dockbd", {}).State, kWindowStateNormal);
}

TEST_F(WindowLayoutTest, WhatIsWrittenComesBackAndAMinimisedWindowKeepsItsState) {
  {
    TAdminIni ini(Path());
    TWindowLayout l;
    l.State = kWindowStateMaximized;
    l.Normal = {30, 40, 800, 600};
    l.ListWidth = 333;
    l.SearchesPaneVisible = true;
    l.SearchesPaneWidth = 210;
    l.SearchesPaneTopSectionHeight = 90;
    WriteWindowLayout(ini, l, false);
    // The second write differs in State and in the bounds, which separates what a minimised window
    // keeps (State) from what it updates (the bounds).
    l.State = kWindowStateNormal;
    l.Normal = {5, 6, 700, 500};
    WriteWindowLayout(ini, l, true);  // minimised: State stays 2
  }
  TAdminIni again(Path());  // read back from the file
  TWindowLayout r = ReadWindowLayout(again, "coder", {});
  EXPECT_FALSE(r.FirstRun);
  EXPECT_EQ(r.State, kWindowStateMaximized);
  EXPECT_EQ(r.Normal, (TLayoutRect{5, 6, 700, 500}));
  EXPECT_EQ(r.ListWidth, 333);
  EXPECT_TRUE(r.SearchesPaneVisible);
  EXPECT_EQ(r.SearchesPaneWidth, 210);
  EXPECT_EQ(r.SearchesPaneTopSectionHeight, 90);
  // ReadWindowLayout does not return this key, so it is read directly; the default of -1 tells a
  // stored 0 from an absent one.
  EXPECT_EQ(again.ReadInteger("Window", "FullBrowser", -1), 0);
}

TEST_F(WindowLayoutTest, BadStoredValuesGiveAUsableWindow) {
  TAdminIni ini(Path());
  // Left and Top are not stored and the height is no number, so these come from the current
  // rectangle. The width is a number, just too small, and is raised to 10.
  ini.WriteString("Window", "State", "7");
  ini.WriteString("Window", "Width", "-5");
  ini.WriteString("Window", "Height", "x");
  TWindowLayout l = ReadWindowLayout(ini, "", {1, 2, 640, 480});
  EXPECT_EQ(l.State, kWindowStateNormal);
  EXPECT_EQ(l.Normal.Left, 1);
  EXPECT_EQ(l.Normal.Width, 10);
  EXPECT_EQ(l.Normal.Height, 480);
}

TEST_F(WindowLayoutTest, ALayoutOffTheScreensComesBackOntoOne) {
  // Two screens side by side: x from 0 to 1280, then from 1280 to 3200. A window at -400 with
  // width 935 still shows 535 pixels of its title on the first and is left alone. One at y -580
  // with height 600 shows just its bottom 20 rows on the second, so it moves down there rather
  // than to the primary screen.
  const std::vector<TLayoutRect> screens = {{0, 0, 1280, 1024}, {1280, 0, 1920, 1080}};
  struct Case {
    const char* name;
    TLayoutRect in, out;
  } cases[] = {
      {"fits", {100, 80, 935, 558}, {100, 80, 935, 558}},
      {"partly off but its title reachable", {-400, 10, 935, 558}, {-400, 10, 935, 558}},
      {"on the second screen", {2000, 100, 800, 600}, {2000, 100, 800, 600}},
      {"on a screen that is gone", {4000, 200, 800, 600}, {480, 200, 800, 600}},
      {"title above the second screen", {1500, -580, 800, 600}, {1500, 0, 800, 600}},
      {"above every screen", {100, -900, 800, 600}, {100, 0, 800, 600}},
      {"larger than any screen, far away", {-9000, -9000, 3000, 2000}, {0, 0, 1280, 1024}},
  };
  for (const Case& c : cases) EXPECT_EQ(BringOntoScreens(c.in, screens), c.out) << c.name;
  EXPECT_EQ(BringOntoScreens({-9000, 0, 10, 10}, {}), (TLayoutRect{-9000, 0, 10, 10}));
}

// The sort keys of a tab written at the close come back at the next start;
// stored values that name no column give no keys (the tab keeps its own).
TEST(WindowLayoutSort, TabSortsGoAndComeBackAsColumnLists) {
  TTabModel tabs;
  tabs.CreateBuiltInTabs(nullptr);
  TTabInfo& files = tabs.FindTabInfo(kTabFiles);  // master columns: 1 Name (2), 3 Date/Time (4), 4 Size (5)
  // The tab starts with a default sort key, which would otherwise come first in the text.
  files.SortSpec = TSortSpec();
  files.SortSpec.AddField(4, true);
  files.SortSpec.AddField(2, false);
  // Field 4 is shown by column 3, and descending adds 65536; field 2 is shown by column 1. The
  // text holds columns, not fields.
  EXPECT_EQ(SortKeysValue(files), "65539,1");
  const TSortSpec back = ParseSortKeysValue("65539,1", files);
  EXPECT_TRUE(back.SameAs(files.SortSpec));
  EXPECT_EQ(SortKeysName(0, 1), "Sort01Column");

  const struct {
    const char* value;
    std::vector<std::pair<int, bool>> keys;  // field, descending
  } cases[] = {
      {"65537,1", {{2, true}}},  // the second names the same field
      {"4", {{5, false}}},
      {"3,x", {}},
      {"", {}},
      {"999", {}},  // no such column
      {"-1", {}},
  };
  for (const auto& c : cases) {
    const TSortSpec got = ParseSortKeysValue(c.value, files);
    ASSERT_EQ(got.GetCount(), static_cast<int>(c.keys.size())) << c.value;
    for (int i = 0; i < got.GetCount(); ++i) {
      EXPECT_EQ(got.GetItem(i)->Field, c.keys[i].first) << c.value;
      EXPECT_EQ(got.GetItem(i)->Backward, c.keys[i].second) << c.value;
    }
  }
}

TEST_F(WindowLayoutTest, TheListStaysWithinTheSplittersBounds) {
  // A 3-pixel splitter in a parent of 200: the minimum is 19.7 rounded.
  EXPECT_EQ(GetSplitterMinSize(200, 3), 20);
  // The room is 200 - 3 = 197, and the preview keeps its 20, which leaves 177 for the list.
  EXPECT_EQ(ListPaneExtent(200, 3, 300), 177);
  EXPECT_EQ(ListPaneExtent(200, 3, 10), 20);
  EXPECT_EQ(ListPaneExtent(200, 3, 100), 100);
  EXPECT_EQ(GetSplitterMinSize(5, 5), 1);
  // Nothing is left beside the splitter, so the list gets the minimum of 1 whatever was
  // remembered.
  EXPECT_EQ(ListPaneExtent(5, 5, 100), 1);
}

}  // namespace
}  // namespace j8
