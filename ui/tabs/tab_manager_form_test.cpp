// The "Manage Tabs" dialog offscreen: its list follows the strip, unticking
// hides a tab (never the last one), Add New lists the tab only when the
// import made one, and Delete removes only a selected table tab.
#include "ui/tabs/tab_manager_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "ui/header/customize_panel.h"

namespace j8 {
namespace {

class FakeHost : public ITabManagerHost {
 public:
  FakeHost() {
    model.CreateBuiltInTabs(nullptr);
    model.SetTabCount(kBuiltInTabCount + 1);
    TTabInfo& table = model.Tab(kBuiltInTabCount);
    table.Name = "Orders";
    table.TabId = table.DbId = 1001;
    for (TTabInfo& t : model.Tabs()) t.TabButtonIndex = strip.AddItem(60, 20);
    // The window shows no button of an unavailable tab.
    strip.HideItem(model.GetTabInfo(kTabWeb)->TabButtonIndex);
    model.SetCurTabIndex(0);
  }
  TTabModel& Tabs() override { return model; }
  TCustomizePanel* TabStrip() override { return &strip; }
  bool IsTabUnavailable(int32_t id) override { return id == kTabWeb; }
  void TabTicked(int32_t id, const TTabTickResult& r) override { ticks.emplace_back(id, r.LeaveCurrentTab); }
  int32_t AddTableTab(const std::string& file) override {
    added.push_back(file);
    if (file.find("bad") != std::string::npos) return -1;
    model.SetTabCount(model.TabCount() + 1);
    TTabInfo& t = model.Tab(model.TabCount() - 1);
    t.Name = "Stock";
    t.TabId = t.DbId = 1002;
    t.TabButtonIndex = strip.AddItem(60, 20);
    return t.TabId;
  }
  bool DeleteTab(int32_t id) override {
    deleted.push_back(id);
    return true;
  }
  std::string PickTableFile(QWidget*) override { return pick; }
  std::string Text(const std::string&) override { return ""; }

  TTabModel model;
  TCustomizePanel strip;
  std::vector<std::pair<int32_t, bool>> ticks;
  std::vector<std::string> added;
  std::vector<int32_t> deleted;
  std::string pick;
};

class TabManagerFormTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
  }
  static void TearDownTestSuite() { delete qApp; }
  QListWidgetItem* Item(TTabManager& m, int32_t id) {
    for (int i = 0; i < m.List().count(); ++i)
      if (TTabManager::ItemTabId(m.List().item(i)) == id) return m.List().item(i);
    return nullptr;
  }
};

TEST_F(TabManagerFormTest, TicksHideAndShowTabsButNeverTheLast) {
  FakeHost host;
  TTabManager m(host);
  EXPECT_EQ(m.Dialog().windowTitle(), "Manage Tabs");
  EXPECT_EQ(m.List().count(), 11) << "the unavailable tab is not listed";
  EXPECT_EQ(Item(m, kTabWeb), nullptr);
  EXPECT_EQ(Item(m, kTabFiles)->foreground().color(), QColor(Qt::gray));
  EXPECT_EQ(Item(m, 1001)->foreground().color(), QColor(Qt::black));

  // Hiding the current tab asks the window to leave it.
  Item(m, kTabEmail)->setCheckState(Qt::Unchecked);
  EXPECT_TRUE(host.model.GetTabInfo(kTabEmail)->Hidden);
  ASSERT_EQ(host.ticks.size(), 1u);
  EXPECT_TRUE(host.ticks[0].second);
  // Shown again: at the left end of the strip.
  Item(m, kTabEmail)->setCheckState(Qt::Checked);
  EXPECT_EQ(host.strip.GetVisibleIds().front(), host.model.GetTabInfo(kTabEmail)->TabButtonIndex);

  // Untick all; the last one stays ticked and shown.
  for (int i = 0; i < m.List().count(); ++i) m.List().item(i)->setCheckState(Qt::Unchecked);
  EXPECT_EQ(host.strip.GetVisibleIds().size(), 1u);
  int ticked = 0;
  for (int i = 0; i < m.List().count(); ++i) ticked += m.List().item(i)->checkState() == Qt::Checked;
  EXPECT_EQ(ticked, 1);
}

TEST_F(TabManagerFormTest, AddNewAndDeleteSelected) {
  FakeHost host;
  TTabManager m(host);
  host.pick = "/data/bad.table";
  m.AddNew();
  EXPECT_EQ(host.added.size(), 1u);
  EXPECT_EQ(m.List().count(), 11) << "a file that made no tab lists nothing";
  host.pick = "/data/stock.table";
  m.AddNew();
  ASSERT_NE(Item(m, 1002), nullptr);
  EXPECT_EQ(Item(m, 1002)->text().toStdString(), "Stock");
  EXPECT_EQ(Item(m, 1002)->checkState(), Qt::Checked);
  host.pick.clear();
  m.AddNew();
  EXPECT_EQ(host.added.size(), 2u) << "a cancelled choice imports nothing";

  // Nothing selected, or a built-in tab: nothing is deleted.
  m.DeleteSelected();
  m.List().setCurrentItem(Item(m, kTabFiles));
  Item(m, kTabFiles)->setSelected(true);
  EXPECT_FALSE(Item(m, kTabFiles)->isSelected()) << "built-in tabs cannot be chosen";
  m.DeleteSelected();
  EXPECT_TRUE(host.deleted.empty());
  Item(m, 1001)->setSelected(true);
  m.DeleteSelected();
  EXPECT_EQ(host.deleted, (std::vector<int32_t>{1001}));
  EXPECT_EQ(Item(m, 1001), nullptr);
}

}  // namespace
}  // namespace j8
