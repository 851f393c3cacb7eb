/*
 * Checks the folder sweep, the removal helpers and the rescan calls against the fixture's fake
 * database and host. Most tests add items, run one operation and then compare the fake's removed
 * list, which also records the order of removal.
 */
#include "scan/progress_scanner.h"

#include "scan/scanner_test_support.h"

namespace j8::testing {
namespace {

// A mail-like scanner whose items have children (uid 59, parent uid 60).
class ParentScanner : public TTestScanner {
 public:
  // FillFields runs again here because the base constructors cannot reach this class's
  // GetChildItemFields and would leave the two child fields unset.
  ParentScanner() : TTestScanner(ALL_DB, 1, "Outlook", "Outlook Email") { FillFields(); }
  void GetChildItemFields(int& id, int& parent) override { id = 59, parent = 60; }
};

class ProgressScannerTest : public ScanFixture {
 protected:
  // An item of the folder "Inbox" of source (store "s", profile "p").
  int MailItem(const std::string& source_name, std::map<int, std::string> more = {}) {
    more[10] = "Inbox";
    // Built with the same MakeSourceId arguments, "s" and "p", that the tests pass to BeginFolder;
    // otherwise the folder search would not find the item.
    more[70] = std::to_string(MakeSourceId("s", "p", source_name));
    more[0] = source_name;
    return all_db.AddItem(more);
  }
};

TEST_F(ProgressScannerTest, FolderSweepRemovesWhatWasNotSeen) {
  TTestScanner& s = AddScanner(ALL_DB, 1, "Outlook", "Outlook Email");
  const int a = MailItem("Outlook Email"), b = MailItem("Outlook Email"),
            c = MailItem("Outlook Email");
  const int other = MailItem("OE Email");  // another source, same folder
  s.BeginFolder("Inbox", "p", "s");
  EXPECT_EQ(s.FolderItems(), (std::vector<int>{a, b, c}));
  bool seen = false;
  EXPECT_TRUE(s.MarkFolderItem(a, seen));
  EXPECT_FALSE(seen);
  // A second mark still answers true, as the item belongs to the folder; only the out parameter
  // tells that it was seen.
  EXPECT_TRUE(s.MarkFolderItem(a, seen));
  EXPECT_TRUE(seen);
  EXPECT_TRUE(s.MarkFolderItem(c, seen));
  // The other source gives a different source id, so this item was never in the folder list and
  // the sweep leaves it alone.
  EXPECT_FALSE(s.MarkFolderItem(other, seen));
  s.EndFolder();
  EXPECT_EQ(all_db.removed, std::vector<int>{b});
  EXPECT_TRUE(s.FolderItems().empty());
}

TEST_F(ProgressScannerTest, EmptyFolderDeletesNothing) {
  TTestScanner& s = AddScanner(ALL_DB, 1, "Outlook", "Outlook Email");
  s.BeginFolder("Inbox", "p", "s");
  // No item is held for an empty folder, so the check passes and EndFolder takes its normal
  // branch.
  EXPECT_TRUE(s.FolderItemNumsUnchanged());
  s.EndFolder();
  EXPECT_TRUE(all_db.removed.empty());
  EXPECT_EQ(host.CountLog("[remove]"), 0);
}

TEST_F(ProgressScannerTest, RenumberedFolderIsReportedAndKept) {
  TTestScanner& s = AddScanner(ALL_DB, 1, "Outlook", "Outlook Email");
  MailItem("Outlook Email");
  s.BeginFolder("Inbox", "p", "s");
  // The held item's current number now differs from the number noted in BeginFolder, so the
  // unmarked item must survive.
  all_db.renumber_shift = -1;  // a merge with deletions renumbered the items
  s.EndFolder();
  EXPECT_TRUE(all_db.removed.empty());
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.reports[0],
            "Outlook scanner is not handling merge with deletes (NON CRASH)|ItemNums changed during "
            "folder scan");
}

TEST_F(ProgressScannerTest, DeleteItemWithChildren) {
  scanners.push_back(std::make_unique<ParentScanner>());
  TTestScanner& s = *scanners.back();
  const int parent = all_db.AddItem({{59, "77"}});
  const int child1 = all_db.AddItem({{60, "77"}}), child2 = all_db.AddItem({{60, "77"}});
  // An id of "0" counts as none: deleting this item must not take the one below, whose parent
  // field is also "0".
  const int lone = all_db.AddItem({{59, "0"}});
  const int unrelated = all_db.AddItem({{60, "0"}});
  EXPECT_TRUE(s.DeleteItem(parent));
  // Children go first, in the order they were found, then the parent.
  EXPECT_EQ(all_db.removed, (std::vector<int>{child1, child2, parent}));
  EXPECT_TRUE(s.DeleteItem(lone));
  EXPECT_TRUE(all_db.Has(unrelated));
  EXPECT_FALSE(s.DeleteItem(parent));  // already removed: not counted
}

TEST_F(ProgressScannerTest, RemovalsWaitWhenTheIndexCannotChange) {
  TTestScanner& s = AddScanner(ALL_DB, 1, "Outlook", "Outlook Email");
  const int n = all_db.AddItem({});
  all_db.can_modify = false;
  // Queuing counts as a deletion, so the answer is true although the item is still in the index.
  EXPECT_TRUE(s.DeleteItem(n));
  EXPECT_EQ(all_db.later, std::vector<int>{n});
  EXPECT_TRUE(all_db.removed.empty());
}

TEST_F(ProgressScannerTest, DeleteFolderItemsMatchesFolderSourceStoreAndProfile) {
  TTestScanner& s = AddScanner(ALL_DB, 1, "Outlook", "Outlook Email");
  const int hit = all_db.AddItem({{10, "Inbox"}, {0, "Outlook Email"}, {65, "s"}, {20, "p"}});
  // Differs from the first item in the profile alone, which must be enough to keep it.
  all_db.AddItem({{10, "Inbox"}, {0, "Outlook Email"}, {65, "s"}, {20, "other"}});
  s.DeleteFolderItems("Inbox", "p", "s");
  EXPECT_EQ(all_db.removed, std::vector<int>{hit});
}

TEST_F(ProgressScannerTest, RescanEndCompletes) {
  TTestScanner& s = AddScanner(ALL_DB, 1, "Outlook", "Outlook Email");
  // Complete treats a scanning scanner differently from an idle one, so the scan is started first.
  s.Start();
  s.BeginRescan(true);
  EXPECT_EQ(s.GetState().GetState(), kStateScanning);
  s.EndRescan();
  EXPECT_EQ(s.GetState().GetState(), kStateComplete);
}

TEST_F(ProgressScannerTest, BaseFieldsNeedTheCombinedDatabase) {
  FakeScanDatabase notes(8, "note");
  host.databases[8] = &notes;
  // Construction succeeds because FillFields is skipped for a database other than ALL_DB; the
  // exception comes only from the direct call below.
  TProgressScanner s(8, 1, 9, "Outlook", "Outlook", "Outlook");
  int a, b;
  EXPECT_THROW(s.TProgressScanner::GetProgressScannerFields(a, b), EAssertionFailed);
}

}  // namespace
}  // namespace j8::testing
