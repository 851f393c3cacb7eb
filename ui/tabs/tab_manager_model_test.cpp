#include "ui/tabs/tab_manager_model.h"

#include <gtest/gtest.h>

#include "ui/header/customize_panel.h"

namespace j8 {
namespace {

// The eleven built-in tabs and one table tab, each with a button on the
// strip; Email (index 0) is current.
struct Fixture {
  TTabModel model;
  TCustomizePanel strip;
  Fixture() {
    model.CreateBuiltInTabs(nullptr);
    model.SetTabCount(kBuiltInTabCount + 1);
    TTabInfo& table = model.Tab(kBuiltInTabCount);
    table.Name = "Orders";
    table.TabId = table.DbId = 1001;
    for (TTabInfo& t : model.Tabs()) t.TabButtonIndex = strip.AddItem(60, 20);
    model.SetCurTabIndex(0);
  }
  TTabInfo& ById(int32_t id) { return *model.GetTabInfo(id); }
};

TEST(TabManagerModelTest, ListOrderNamesAndUnavailableTabs) {
  Fixture f;
  ASSERT_TRUE(ApplyTabTick(f.model, f.strip, 1001, false).Relayout);
  ApplyTabTick(f.model, f.strip, kTabFiles, false);
  const auto items = FillTabManagerList(f.model, f.strip, [](int32_t id) { return id == kTabEmail; });
  ASSERT_EQ(items.size(), 11u);
  std::vector<int32_t> ids;
  for (const auto& i : items) ids.push_back(i.TabId);
  // Visible built-in tabs in strip order, then hidden built-in, then custom.
  EXPECT_EQ(ids, (std::vector<int32_t>{kTabWeb, kTabAttachment, kTabFavorite, kTabHistory, kTabContact,
                                       kTabCalendar, kTabNotes, kTabJournal, kTabOTasks, kTabFiles, 1001}));
  EXPECT_EQ(items[1].Caption, "Attachments");
  EXPECT_EQ(items[8].Caption, "Tasks");
  EXPECT_TRUE(items[0].Checked);
  EXPECT_FALSE(items[9].Checked);
  EXPECT_FALSE(items[10].BuiltIn);
  EXPECT_FALSE(items[10].Checked);
  EXPECT_EQ(items[10].Caption, "Orders");
}

TEST(TabManagerModelTest, HideAndShowRules) {
  Fixture f;
  // Hiding the current tab asks the window to leave it.
  TTabTickResult r = ApplyTabTick(f.model, f.strip, kTabEmail, false);
  EXPECT_TRUE(r.LeaveCurrentTab);
  EXPECT_FALSE(r.Checked);
  EXPECT_TRUE(f.ById(kTabEmail).Hidden);
  for (int32_t id = kTabFiles; id <= kTabOTasks; ++id) {
    if (id == kTabEmail) continue;
    EXPECT_FALSE(ApplyTabTick(f.model, f.strip, id, false).Checked) << id;
  }
  // The last visible tab cannot be hidden: its tick comes back.
  const std::vector<int> before = f.strip.GetVisibleIds();
  ASSERT_EQ(before.size(), 1u);
  r = ApplyTabTick(f.model, f.strip, 1001, false);
  EXPECT_TRUE(r.Checked);
  EXPECT_FALSE(f.ById(1001).Hidden);
  EXPECT_EQ(f.strip.GetVisibleIds(), before);
  // A tab shown again takes the left end of the strip.
  r = ApplyTabTick(f.model, f.strip, kTabFiles, true);
  EXPECT_TRUE(r.Relayout);
  EXPECT_FALSE(f.ById(kTabFiles).Hidden);
  EXPECT_EQ(f.strip.GetVisibleIds().front(), f.ById(kTabFiles).TabButtonIndex);
  EXPECT_FALSE(ApplyTabTick(f.model, f.strip, 4242, true).Relayout);
}

TEST(TabManagerModelTest, DeleteButtonState) {
  auto item = [](bool checked, bool builtIn) { return TTabManagerItem{"x", 0, checked, builtIn}; };
  const std::vector<std::pair<std::vector<TTabManagerItem>, bool>> cases = {
      {{item(true, true), item(true, false)}, true},
      {{item(true, true), item(false, false)}, true},
      {{item(false, true), item(true, false)}, false},
      {{item(false, true), item(false, false)}, false},
      {{item(true, false)}, false},
      {{}, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(TabManagerDeleteEnabled(cases[i].first), cases[i].second) << i;
}

}  // namespace
}  // namespace j8
