/*
 * Checks the header logic without widgets, against a recording host and a recording search
 * request. Each test drives THeaderForm and compares the recorded call strings, in exact order
 * where the order matters and by count elsewhere. The recordings pile up, so tests clear them
 * after their set-up steps to look at one action alone. The later tests build their own header
 * because they need another window index, button size or start mode.
 */
#include "ui/header/header_bar.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/exception.h"
#include "ui/header/header_test_fakes.h"

namespace j8 {
namespace {

using testfakes::RecordingHeaderHost;
using testfakes::RecordingSearchRequest;

// The header keeps references to host and request, so both are declared before it: they are built
// first and destroyed last. After SetUp the strip exists and no tab is selected (id -1).
struct HeaderFixture : ::testing::Test {
  RecordingHeaderHost host;
  RecordingSearchRequest request;
  THeaderForm header{0, host, request};
  void SetUp() override { header.FormCreate(false, 884, 44); }
};

TEST_F(HeaderFixture, GoCommitsTheTextAndEveryColumnFilterOnce) {
  host.AddCustomTab(1000, 1000);
  TTabInfo& tab = host.tabs.FindTabInfo(1000);
  tab.Columns.resize(2);
  tab.Columns[0].FieldId = 2;
  tab.Columns[1].FieldId = 5;
  // The second filter is left empty to show that empty filters are handed over too.
  host.filters = {"x", ""};
  host.search_text = "foo";
  header.SelectTab(1000, false);
  // SelectTab above has recorded calls of its own; without the clearing the exact comparisons
  // below would fail.
  host.calls.clear();
  request.calls.clear();
  host.pending = true;
  header.GoButtonClick();
  // The text goes first with field -1, then the filters in column order with their field ids 2 and
  // 5. The two spaces in "terms  5" enclose the empty filter text.
  EXPECT_EQ(request.calls, (std::vector<std::string>{"db 1000", "terms foo -1", "terms x 2", "terms  5", "commit"}));
  EXPECT_FALSE(host.pending);
  // ShowMainForm is absent because this is window 0; the highlight stop comes from the commit, so
  // it is recorded only when an edit was pending.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"StopBrowserHighlight", "ClearStatusPanel 1",
                                                  "CountSearchUse 0 0", "EnableUpdateRightPaneTimer"}));
  // Without a new edit the terms stay as they are.
  request.calls.clear();
  header.GoButtonClick();
  EXPECT_TRUE(request.calls.empty());
}

TEST_F(HeaderFixture, ACommentIsLoggedNeverSearched) {
  host.search_text = ";great tool;";
  host.pending = true;
  header.GoButtonClick();
  EXPECT_TRUE(request.calls.empty());
  EXPECT_TRUE(host.calls.empty());  // not counted, no preview timer
  // The flag survives a comment, so the edit is not lost for the next search.
  EXPECT_TRUE(host.pending);
}

TEST_F(HeaderFixture, TheWebTabRunsTheWebQueryInsteadOfClearingTheStatus) {
  header.SelectTab(kTabWeb, false);
  host.calls.clear();
  // An empty text is still passed to the host, hence the trailing space in "RunWebQuery ". No edit
  // is pending, so no highlight stop is recorded either.
  host.search_text = "";
  header.GoButtonClick();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"RunWebQuery ", "CountSearchUse 1 0", "EnableUpdateRightPaneTimer"}));
}

TEST_F(HeaderFixture, SelectTabSavesTheTextSwitchesTheViewAndSkipsHiddenTabs) {
  host.search_text = "abc";
  header.SelectTab(kTabFiles, false);
  // The Files tab sits on database 100, while the switch to the web tab below sets -1.
  EXPECT_EQ(request.db_id, 100);
  EXPECT_EQ(host.Count("ChangeToFile"), 1);
  EXPECT_EQ(host.Count("SetColumnStripVisible 0 1"), 1);
  EXPECT_EQ(host.Count("SetColumnStripVisible 2 0"), 1);

  host.calls.clear();
  header.SelectTab(kTabWeb, false);
  // The text is stored on the tab that is left, at the moment of leaving it.
  EXPECT_EQ(host.tabs.FindTabInfo(kTabFiles).SearchText, "abc");
  EXPECT_EQ(host.Count("EnsureDatabaseLoaded 4") + host.Count("EnsureDatabaseLoaded 5"), 2);
  EXPECT_EQ(request.db_id, -1);
  header.SelectTab(kTabFiles, false);
  // The web results are released on leaving the web tab, not on entering it.
  EXPECT_EQ(host.Count("ReleaseWebResults"), 1);

  // The same tab again shows nothing unless forced.
  host.calls.clear();
  header.SelectTab(kTabFiles, false);
  EXPECT_EQ(host.Count("ChangeToFile"), 0);
  header.SelectTab(kTabFiles, true);
  EXPECT_EQ(host.Count("ChangeToFile"), 1);

  // A hidden tab leads to the first available one in g_tabs order (Email).
  host.SetHidden(kTabContact, true);
  header.SelectTab(kTabContact, false);
  EXPECT_EQ(header.GetCurrentTabId(), kTabEmail);
  // The hidden-tab path nests one SelectTab in another; equal counts show that each level attached
  // the handler again.
  EXPECT_EQ(host.Count("DetachPaneResizeHandler"), host.Count("AttachPaneResizeHandler"));
}

TEST_F(HeaderFixture, ShowCurrentTabPicksEachTabsView) {
  const std::vector<std::pair<int, std::string>> views = {
      {0, "ChangeToFile"},     {1, "ChangeToWeb"},       {2, "ChangeToEmail"},   {3, "ChangeToAttachment"},
      {4, "ChangeToFavorite"}, {5, "ChangeToGeneric 5"}, {6, "ChangeToContacts"}, {7, "ChangeToCalendar"},
      {8, "ChangeToNotes"},    {9, "ChangeToJournal"},   {10, "ChangeToOTasks"}, {1000, "ChangeToGeneric 1000"}};
  host.AddCustomTab(1000, 1000);
  for (const auto& [tab, view] : views) {
    host.calls.clear();
    // Each tab is selected with force, so the view is shown whatever tab was current before. Ids 5
    // and 1000 have no view of their own and take the generic one.
    header.SelectTab(tab, true);
    EXPECT_EQ(host.Count(view), 1) << tab;
    EXPECT_EQ(host.Count("ApplyTabSortSpec " + std::to_string(tab)), 1) << tab;
    EXPECT_EQ(host.Count("SuspendAlign"), host.Count("ResumeAlign"));
  }
}

TEST_F(HeaderFixture, NoVisibleTabIsAnErrorAndAnUnknownTabToo) {
  // With each tab hidden the loop in GoToAnyVisibleTab finds nothing and reaches its throw.
  for (auto& tab : host.tabs.Tabs()) tab.Hidden = true;
  try {
    header.GoToAnyVisibleTab(-1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "GoToAnyVisibleTab: No visible tabs");
  }
  try {
    // The throw comes after the resize handler was detached, so this is the case that proves the
    // guard works during an exception; the count check below relies on it.
    header.SelectTab(999, false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "FindTabInfo: Invalid tabid specified: 999");
  }
  EXPECT_EQ(host.Count("DetachPaneResizeHandler"), host.Count("AttachPaneResizeHandler"));
}

TEST_F(HeaderFixture, UnavailableAndSkippedTabsAreNotChosen) {
  host.unavailable = {kTabEmail};
  // Email is first in order but unavailable, and Files is excluded by the argument, which leaves
  // Web.
  header.GoToAnyVisibleTab(kTabFiles);
  EXPECT_EQ(header.GetCurrentTabId(), kTabWeb);
}

TEST(HeaderStrip, ButtonsFollowTheStripOrderAndOnlyFittingOnesCountTowardTheWidth) {
  RecordingHeaderHost host;
  host.AddCustomTab(1000, 1000);
  RecordingSearchRequest request;
  THeaderForm header(0, host, request);
  // Must be set before FormCreate, which asks for the sizes while it builds the strip.
  header.TabButtonSize = [](const TTabInfo&) { return std::pair<int, int>{60, 20}; };
  header.FormCreate(false, 300, 44);
  TCustomizePanel* strip = header.TabStrip();
  ASSERT_NE(strip, nullptr);
  std::vector<int> tab_order;
  // Turns the visible strip item ids back into tab ids through TabButtonIndex, so the check covers
  // both the order and the stored ids.
  for (int id : strip->GetVisibleIds())
    for (const auto& tab : host.tabs.Tabs())
      if (tab.TabButtonIndex == id) tab_order.push_back(tab.TabId);
  EXPECT_EQ(tab_order, (std::vector<int>{1, 2, 3, 0, 4, 5, 6, 7, 8, 9, 10, 1000}));
  EXPECT_EQ(header.StripWidth(), 240);  // 60 + 60 + 60 + 60; a fifth would reach 300
  // The strip is 20 high in a header of 44, so its top is at 24.
  EXPECT_EQ(header.StripTop(), 44 - 20);
  EXPECT_FALSE(strip->MultiRow);
  EXPECT_FALSE(strip->ResizingAllowed);

  // A reorder re-lays out the window; a drag start closes the drop-down.
  strip->OnItemsReordered();
  strip->OnDragStart(0, 0);
  EXPECT_EQ(host.Count("RealignPanels"), 1);
  EXPECT_EQ(host.Count("CloseSearchDropDown"), 1);
}

TEST(HeaderStrip, ShownButtonsComeBackAfterTheirPredecessor) {
  RecordingHeaderHost host;
  RecordingSearchRequest request;
  THeaderForm header(0, host, request);
  header.FormCreate(false, 884, 44);
  auto position_of = [&](int tab) { return header.TabStrip()->ItemPosition(header.TabButtonIndex(tab)); };
  struct Case {
    int tab, after;
  } cases[] = {{3, 2}, {6, 0}, {7, 6}, {10, 9}};
  // Each case hides a button and shows it again. The button is back before the next case starts,
  // so tab 7 can be placed after tab 6.
  for (const auto& c : cases) {
    header.ShowTabButton(c.tab, false);
    EXPECT_FALSE(header.TabStrip()->HasPanelId(header.TabButtonIndex(c.tab)));
    header.ShowTabButton(c.tab, true);
    EXPECT_EQ(position_of(c.tab), position_of(c.after) + 1) << c.tab;
  }
  header.ShowTabButton(kTabWeb, false);
  header.ShowTabButton(kTabWeb, true);
  EXPECT_EQ(position_of(kTabWeb), 0);  // no predecessor: first place
}

TEST(HeaderStrip, TheEmbeddedWindowHasNoStripAndDoesNotSwitchTabs) {
  RecordingHeaderHost host;
  RecordingSearchRequest request;
  THeaderForm header(1, host, request);
  header.FormCreate(false, 884, 44);
  EXPECT_EQ(header.TabStrip(), nullptr);
  EXPECT_EQ(header.GetCurrentTabId(), 0);
  // Even a forced selection does nothing on window 1, so the host records no calls at all.
  header.SelectTab(kTabEmail, true);
  EXPECT_TRUE(host.calls.empty());
  host.pending = true;
  header.GoButtonClick();
  EXPECT_EQ(host.Count("ShowMainForm"), 1);

  THeaderForm picker(0, host, request);
  // The file picker runs as window 0 but ends without a strip, and its current tab is -1 rather
  // than 0.
  picker.FormCreate(true, 884, 44);
  EXPECT_EQ(picker.TabStrip(), nullptr);
  EXPECT_EQ(picker.GetCurrentTabId(), -1);
}

TEST(HeaderServices, FocusMonitorAsksForARepaintOnlyWhenTheFocusedFilterChanges) {
  RecordingHeaderHost host;
  RecordingSearchRequest request;
  THeaderForm header(0, host, request);
  // Traced from the initial -1: -1 is no change, 3 is, 3 again is not, 4 is, and losing the focus
  // (-1) counts once.
  const std::pair<int, bool> steps[] = {{-1, false}, {3, true}, {3, false}, {4, true}, {-1, true}, {-1, false}};
  for (const auto& [panel, repaint] : steps) EXPECT_EQ(header.TrackFocusedColumn(panel), repaint) << panel;
}

TEST(HeaderServices, ContactUrl) {
  EXPECT_EQ(BuildContactUrl(2000, "https://h", "L1", "1.0"), "https://h/contact_us/index.html?code=2200&info=L1-1.0");
  EXPECT_EQ(BuildContactUrl(1000, "https://h", "L", "v"), "https://h/contact_us/index.html?code=1200&info=L-v");
  EXPECT_EQ(BuildContactUrl(3000, "https://h", "L", "v"), "https://h/contact_us/index.html?code=3200&info=L-v");
  EXPECT_EQ(BuildContactUrl(500, "https://h", "L", "v"), "");
  EXPECT_EQ(BuildContactUrl(2000, "", "L", "v"), "");  // no host configured: nothing to open
  // A change is due when a tool window should get a taskbar button. A normal window that should
  // have one, and a tool window that should have none, already fit.
  EXPECT_TRUE(TaskbarStyleChanges(true, true));
  EXPECT_FALSE(TaskbarStyleChanges(true, false));
  EXPECT_FALSE(TaskbarStyleChanges(false, true));
}

}  // namespace
}  // namespace j8
