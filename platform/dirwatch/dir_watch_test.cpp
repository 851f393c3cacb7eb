/*
 * Exercises the folder watch against real folders in a sandbox and against hand-built inotify
 * records. The records go through ProcessForTesting, which makes queue overflow and broken move
 * pairs repeatable without racing the kernel. The other tests rely on the constructor's tree walk,
 * the notices Wait() hands over, and the stop signal.
 */
#include "platform/dirwatch/dir_watch.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "testing/sandbox.h"

namespace j8::plat {
namespace {

namespace fs = std::filesystem;

// Appends one raw inotify record (name padded as the kernel pads it).
void AddRecord(std::string& buf, int wd, uint32_t mask, uint32_t cookie, const std::string& name) {
  inotify_event ev{};
  ev.wd = wd;
  ev.mask = mask;
  ev.cookie = cookie;
  // The length counts the terminating zero and is rounded up to 16: "left" takes 16 bytes, and so
  // does a 15-character name, while 16 characters take 32. An empty name adds no bytes.
  ev.len = name.empty() ? 0 : static_cast<uint32_t>((name.size() + 1 + 15) / 16 * 16);
  buf.append(reinterpret_cast<const char*>(&ev), sizeof ev);
  std::string padded = name;
  padded.resize(ev.len, '\0');
  buf += padded;
}

class DirWatchTest : public ::testing::Test {
 protected:
  DirWatch::Options Opts(size_t max_watches = 0) {
    DirWatch::Options o;
    o.recursive = true;
    o.filter = kFilterFileName | kFilterDirName | kFilterLastWrite;
    o.max_watches = max_watches;
    return o;
  }
  j8::testing::Sandbox box_;
};

TEST_F(DirWatchTest, QueueOverflowAndUnpairedMovesFromKernelRecords) {
  DirWatch w(box_.Root().string(), Opts());
  // The root folder is the watch descriptor the kernel gave first.
  std::string buf;
  AddRecord(buf, 1, IN_MOVED_FROM, 7, "left");  // its new name never comes
  // An overflow belongs to no folder, hence descriptor -1. The move still waiting must come out as
  // a removal before the loss notice to keep the order.
  AddRecord(buf, -1, IN_Q_OVERFLOW, 0, "");
  AddRecord(buf, 1, IN_MOVED_TO, 9, "arrived");
  AddRecord(buf, 1, IN_MOVED_FROM, 11, "ren.txt");
  AddRecord(buf, 1, IN_MOVED_TO, 11, "ren2.txt");
  AddRecord(buf, 1, IN_MODIFY, 0, "w.txt");
  // The write and the close after it must merge into one kModified entry.
  AddRecord(buf, 1, IN_CLOSE_WRITE, 0, "w.txt");
  std::vector<DirChange> out;
  w.ProcessForTesting(buf.data(), buf.size(), out);
  EXPECT_EQ(out, (std::vector<DirChange>{{"left", kRemoved},
                                         {"", kChangeLost},
                                         {"arrived", kAdded},
                                         {"ren.txt", kRenamedOld},
                                         {"ren2.txt", kRenamedNew},
                                         {"w.txt", kModified}}));
  // An overflow loses changes but no folder's watch.
  EXPECT_TRUE(w.CoverageComplete());
}

TEST_F(DirWatchTest, WatchLimitClearsCoverageOnce) {
  fs::path t = box_.Root() / "t";
  for (const char* d : {"a", "b", "c"}) fs::create_directories(t / d);
  // The root takes one of the two watches and one subfolder the other, so two subfolders fail, yet
  // a single loss notice is expected.
  DirWatch w(t.string(), Opts(2));
  EXPECT_FALSE(w.CoverageComplete());
  EXPECT_EQ(w.WatchCount(), 2u);
  std::vector<DirChange> out;
  ASSERT_TRUE(w.Wait(out));
  EXPECT_EQ(out, (std::vector<DirChange>{{"", kChangeLost}}));
}

TEST_F(DirWatchTest, SymlinkedFoldersAreNotWatchedTwice) {
  fs::path t = box_.Root() / "t";
  fs::create_directories(t / "real" / "inner");
  // The link points back at the root, so following it would never end or would count folders
  // again.
  fs::create_directory_symlink(t, t / "real" / "loop");
  DirWatch w(t.string(), Opts());
  EXPECT_EQ(w.WatchCount(), 3u);  // root, real, real/inner
}

TEST_F(DirWatchTest, StopEndsAWaitFromAnotherThread) {
  DirWatch w(box_.Root().string(), Opts());
  // Stop() may run before or during the Wait() below; both orders must end it.
  std::thread stopper([&] { w.Stop(); });
  std::vector<DirChange> out;
  EXPECT_FALSE(w.Wait(out));
  stopper.join();
  EXPECT_FALSE(w.Wait(out));
}

TEST_F(DirWatchTest, MissingRootThrowsWithErrno) {
  try {
    DirWatch w((box_.Root() / "nope").string(), Opts());
    FAIL();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
}

}  // namespace
}  // namespace j8::plat
