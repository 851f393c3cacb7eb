#include "base/dir_monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "testing/sandbox.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;
using Entry = std::pair<std::string, uint32_t>;
using ::testing::Contains;
using ::testing::Not;

void Touch(const fs::path& p, const std::string& text = "x") {
  std::ofstream(p, std::ios::app) << text;
}

class DirMonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = box_.Root() / "watched";
    fs::create_directories(root_);
    mon_.SetDirectory(root_.string());
    mon_.SetWatchSubtree(true);
  }

  // Moves the queue's entries into seen_ until `done` holds for them; gives up
  // after a generous bound so that a missing notice fails instead of hanging.
  bool WaitFor(const std::function<bool(const std::vector<Entry>&)>& done) {
    for (int i = 0; i < 1000; ++i) {
      TSFWordList& list = mon_.LockChanges();
      for (int k = 0; k < list.GetCount(); ++k) seen_.emplace_back(list.GetWord(k), list.GetData(k));
      list.Clear();
      mon_.UnlockChanges();
      if (done(seen_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool WaitForEntry(const Entry& e) {
    return WaitFor([&](const std::vector<Entry>& v) { return std::find(v.begin(), v.end(), e) != v.end(); });
  }

  testing::Sandbox box_;
  fs::path root_;
  TSFDirMon mon_;
  std::vector<Entry> seen_;
};

TEST_F(DirMonTest, QueuesCreateWriteRenameAndDeleteInNestedFolders) {
  fs::create_directories(root_ / "old" / "deep");
  mon_.Start();
  ASSERT_TRUE(mon_.Active());
  EXPECT_EQ(mon_.Directory(), root_.string() + "/");

  Touch(root_ / "n.txt");
  ASSERT_TRUE(WaitForEntry({"n.txt", 1}));
  Touch(root_ / "n.txt", "more");
  ASSERT_TRUE(WaitForEntry({"n.txt", 3}));

  Touch(root_ / "old" / "deep" / "a.txt");
  ASSERT_TRUE(WaitForEntry({"old/deep/a.txt", 1}));
  fs::rename(root_ / "old" / "deep" / "a.txt", root_ / "old" / "deep" / "b.txt");
  ASSERT_TRUE(WaitForEntry({"old/deep/b.txt", 5}));
  auto it = std::find(seen_.begin(), seen_.end(), Entry{"old/deep/b.txt", 5});
  ASSERT_NE(it, seen_.begin());
  EXPECT_EQ(*(it - 1), (Entry{"old/deep/a.txt", 4}));

  fs::remove(root_ / "old" / "deep" / "b.txt");
  ASSERT_TRUE(WaitForEntry({"old/deep/b.txt", 2}));

  // A renamed folder keeps being watched under its new name.
  fs::rename(root_ / "old", root_ / "new");
  ASSERT_TRUE(WaitForEntry({"new", 5}));
  Touch(root_ / "new" / "deep" / "c.txt");
  ASSERT_TRUE(WaitForEntry({"new/deep/c.txt", 1}));
}

TEST_F(DirMonTest, WatchesFoldersCreatedOrMovedInAfterStart) {
  fs::path outside = box_.Root() / "outside";
  fs::create_directories(outside / "bring" / "sub");
  Touch(outside / "bring" / "sub" / "f.txt");
  mon_.Start();

  // Created and filled at once: the files made before the new folder's watch
  // existed are reported too.
  fs::create_directories(root_ / "d" / "x" / "y");
  Touch(root_ / "d" / "x" / "y" / "e.txt");
  ASSERT_TRUE(WaitForEntry({"d/x/y/e.txt", 1}));
  EXPECT_THAT(seen_, Contains(Entry{"d", 1}));

  fs::rename(outside / "bring", root_ / "bring");
  ASSERT_TRUE(WaitForEntry({"bring/sub/f.txt", 1}));
  EXPECT_THAT(seen_, Contains(Entry{"bring", 1}));
  Touch(root_ / "bring" / "sub" / "g.txt");
  ASSERT_TRUE(WaitForEntry({"bring/sub/g.txt", 1}));

  // Moved out of the tree: removed, and no longer watched.
  fs::rename(root_ / "d", outside / "d");
  ASSERT_TRUE(WaitForEntry({"d", 2}));
  Touch(outside / "d" / "late.txt");
  Touch(root_ / "marker");
  ASSERT_TRUE(WaitForEntry({"marker", 1}));
  EXPECT_THAT(seen_, Not(Contains(Entry{"d/late.txt", 1})));
}

TEST_F(DirMonTest, WatchLimitSaysChangesMayBeMissed) {
  for (const char* d : {"a", "b", "c"}) fs::create_directories(root_ / d);
  mon_.SetMaxWatchesForTesting(2);
  mon_.Start();
  ASSERT_TRUE(WaitForEntry({"", 0}));
  EXPECT_TRUE(mon_.ChangesMayBeMissed());
  // The limit is still in force after a full scan.
  mon_.ClearMissedChanges();
  EXPECT_TRUE(mon_.ChangesMayBeMissed());
  // Reported once, not for every folder that cannot be watched.
  fs::create_directories(root_ / "e");
  Touch(root_ / "marker");
  ASSERT_TRUE(WaitForEntry({"marker", 1}));
  EXPECT_EQ(std::count(seen_.begin(), seen_.end(), Entry{"", 0}), 1);
}

TEST_F(DirMonTest, WholeTreeWatchedMissesNothing) {
  fs::create_directories(root_ / "a" / "b");
  mon_.Start();
  Touch(root_ / "a" / "b" / "f");
  ASSERT_TRUE(WaitForEntry({"a/b/f", 1}));
  EXPECT_FALSE(mon_.ChangesMayBeMissed());
}

TEST_F(DirMonTest, OnlyTheSelectedKindsAreQueued) {
  fs::create_directories(root_ / "sub");
  mon_.SetOptions(1);  // file names only
  mon_.Start();
  fs::create_directories(root_ / "newdir");
  Touch(root_ / "sub" / "f");
  Touch(root_ / "sub" / "f", "again");
  fs::remove(root_ / "sub" / "f");
  ASSERT_TRUE(WaitForEntry({"sub/f", 2}));
  EXPECT_EQ(seen_, (std::vector<Entry>{{"sub/f", 1}, {"sub/f", 2}}));
}

TEST_F(DirMonTest, StartAndStopStates) {
  // Options selecting nothing: stays inactive, no error.
  mon_.SetOptions(0);
  mon_.Start();
  EXPECT_FALSE(mon_.Active());
  mon_.SetOptions(TSFDirMon::kDefaultOptions);

  // Stop on an inactive monitor, twice: nothing.
  mon_.Stop();
  mon_.Stop();
  mon_.SetActive(true);
  EXPECT_TRUE(mon_.Active());

  // A folder that does not exist leaves the old one, and the monitor runs on.
  const std::string old_dir = mon_.Directory();
  mon_.SetDirectory((box_.Root() / "missing").string());
  EXPECT_EQ(mon_.Directory(), old_dir);
  EXPECT_TRUE(mon_.Active());
  Touch(root_ / "after_restart");
  ASSERT_TRUE(WaitForEntry({"after_restart", 1}));

  mon_.SetActive(false);
  EXPECT_FALSE(mon_.Active());
  mon_.Stop();

  // Destroying an active monitor stops and joins its worker.
  auto other = std::make_unique<TSFDirMon>();
  other->SetDirectory(root_.string());
  other->Start();
  other.reset();
}

TEST_F(DirMonTest, StartOnAMissingFolderFailsAndHoldsNothing) {
  TSFDirMon mon;
  EXPECT_THROW(mon.Start(), EDirMonError);
  EXPECT_FALSE(mon.Active());

  fs::path gone = box_.Root() / "gone";
  fs::create_directories(gone);
  mon.SetDirectory(gone.string());
  fs::remove(gone);
  EXPECT_THROW(mon.Start(), EDirMonError);
  EXPECT_FALSE(mon.Active());
  mon.Stop();
}

TEST_F(DirMonTest, StopIsPromptDuringABurst) {
  mon_.Start();
  std::atomic<bool> stop_writing{false};
  std::thread writer([&] {
    for (int i = 0; !stop_writing; ++i) Touch(root_ / ("f" + std::to_string(i % 50)));
  });
  ASSERT_TRUE(WaitFor([](const std::vector<Entry>& v) { return v.size() > 10; }));
  mon_.Stop();
  EXPECT_FALSE(mon_.Active());
  stop_writing = true;
  writer.join();
}

}  // namespace
}  // namespace j8
