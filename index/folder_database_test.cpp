/*
 * Runs the folder record store against real files in a scratch folder. The usual path is to load a
 * store, set records, let Unload(true, true) write the three files and free the list, then open a
 * second store on the same words file and check what it reads back. Two forwarding file systems,
 * installed for a scope, sit between the store and the disk to delay or fail chosen calls, and a
 * log sink collects what the store reports. The crash test instead ends a forked child between
 * renames and lets the parent do the recovery.
 */
#include "index/folder_database.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "base/exception.h"
#include "base/log_sink.h"
#include "platform/files/file_system.h"
#include "platform/files/win_error.h"
#include "testing/fake_clock.h"

namespace j8 {
namespace {

// Gives a test its own folder, removed again with whatever the store left in it, so the directory
// counts below see only files of that test.
class FolderPropsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture's address is part of the name, so two fixtures alive at once in a process never
    // share a folder.
    dir = ::testing::TempDir() + "fprops_" + std::to_string(reinterpret_cast<uintptr_t>(this));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Reads in binary mode so that the bytes compare exactly. A file that cannot be opened gives an
  // empty string, not an error.
  std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir;
};

// Four keys are created, and the calls that differ only in case find the existing records instead
// of adding more. Deleting "oe", "D" removes OE|d, which leaves three.
TEST_F(FolderPropsTest, KeysAreCaseInsensitiveButPrefixListsAreExact) {
  TFolderPropsStore store(dir + "/allfprop.dat");
  EXPECT_THROW(store.GetFolderProps("Outlook", "Inbox"), Exception);
  store.LoadFolderProps();
  TFolderProps& p = store.GetFolderProps("Outlook", "Inbox");
  // Comparing addresses proves that both spellings reach one record, where equal values could also
  // come from two cleared ones.
  EXPECT_EQ(&store.GetFolderProps("OUTLOOK", "INBOX"), &p);
  store.GetFolderProps("Outlook", "a");
  store.GetFolderProps("Outlook", "b|c");
  store.GetFolderProps("OE", "d");
  // List order ignores case too: in plain byte order "Inbox" would come before "a". The key
  // Outlook|b|c shows that the second part may itself hold a separator, which is what makes "c" a
  // subfolder of "b" below.
  EXPECT_EQ(store.ListFolderKeys("Outlook"), (std::vector<std::string>{"a", "b|c", "Inbox"}));
  EXPECT_TRUE(store.ListFolderKeys("outlook").empty());
  EXPECT_EQ(store.ListSubFolderKeys("Outlook", "b"), std::vector<std::string>{"c"});
  EXPECT_EQ(&store.GetFolderProps("outlook", "a"), &store.GetFolderProps("Outlook", "a"));
  store.DeleteFolderProps("oe", "D");
  EXPECT_EQ(store.Count(), 3);
}

TEST_F(FolderPropsTest, SideFilesRoundTripByteExact) {
  {
    TFolderPropsStore store(dir + "/allfprop.dat");
    store.LoadFolderProps();
    TFolderProps& p = store.GetFolderProps("Outlook", "Inbox");
    p.ItemCount = 3;
    p.OtherCount = 4;
    // The time is stored as two 32-bit halves, low half first: 0x12345678 becomes 78 56 34 12 and
    // 0x01D20000 becomes 00 00 D2 01. The expected string needs its explicit length of 16 because
    // it contains zero bytes.
    p.ModifiedTime = 0x01D2000012345678ull;
    p.Seen = true;
    store.Unload(true, true);
    EXPECT_FALSE(store.IsLoaded());
  }
  EXPECT_EQ(Bytes(dir + "/allfprop-obj.dat"),
            std::string("\x03\0\0\0\x04\0\0\0\x78\x56\x34\x12\0\0\xD2\x01", 16));
  EXPECT_TRUE(std::filesystem::exists(dir + "/allfprop-offs.dat"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 3);  // nothing else left
  TFolderPropsStore again(dir + "/allfprop.dat");
  again.LoadFolderProps();
  const TFolderProps& p = again.GetFolderProps("outlook", "inbox");
  EXPECT_EQ(p.ItemCount, 3);
  EXPECT_EQ(p.ModifiedTime, 0x01D2000012345678ull);
  EXPECT_FALSE(p.Seen);  // not stored
}

// Refuses the first open of each objects file, as a virus scanner holding it
// for a moment would.
class HeldObjectsFileSystem : public plat::ForwardingFileSystem {
 public:
  HeldObjectsFileSystem() : ForwardingFileSystem(plat::PosixFileSystem()) {}
  std::unique_ptr<plat::File> Open(const std::string& path, plat::Access access, plat::Disposition disposition,
                                   uint32_t perms) override {
    // The insert succeeds only the first time a path is seen, so each distinct path is refused
    // once and the next open of it goes through. A file written under one name and read under
    // another is therefore refused once for each name.
    if (path.find("-obj.dat") != std::string::npos && held_.insert(path).second) {
      plat::SetLastErrorFromErrno(EBUSY);
      return nullptr;
    }
    return target_.Open(path, access, disposition, perms);
  }

 private:
  std::set<std::string> held_;
};

TEST_F(FolderPropsTest, AnObjectsFileHeldForAMomentIsWrittenAndReadOnceFree) {
  testing::FakeClock clock;
  HeldObjectsFileSystem fs;
  plat::ScopedFileSystem scope(fs);
  {
    TFolderPropsStore store(dir + "/allfprop.dat");
    store.LoadFolderProps();
    store.GetFolderProps("Mozilla", "Inbox").ItemCount = 9;
    store.Unload(true, true);
  }
  // The slept time is a running total: 100 ms after the save, and 200 ms after the load means one
  // more wait of 100 ms. The waits pass on the fake clock.
  EXPECT_EQ(clock.SleptMillis(), 100u) << "the write waited once";
  TFolderPropsStore again(dir + "/allfprop.dat");
  again.LoadFolderProps();
  EXPECT_EQ(again.GetFolderProps("Mozilla", "Inbox").ItemCount, 9);
  EXPECT_EQ(clock.SleptMillis(), 200u) << "the read waited once";
}

TEST_F(FolderPropsTest, ShortObjectsFileClearsTheRest) {
  {
    TFolderPropsStore store(dir + "/notefprop.dat");
    store.LoadFolderProps();
    for (const char* b : {"a", "b", "c"}) store.GetFolderProps("X", b).ItemCount = 7;
    store.Unload(true, true);
  }
  // Three records take 48 bytes. Cutting to 40 keeps a and b whole (32 bytes) and 8 bytes of c.
  // Those 8 bytes still hold c's ItemCount of 7, yet 0 is expected, because a partly present
  // record is not used at all.
  std::filesystem::resize_file(dir + "/notefprop-obj.dat", 40);
  TFolderPropsStore store(dir + "/notefprop.dat");
  store.LoadFolderProps();
  EXPECT_EQ(store.GetFolderProps("X", "a").ItemCount, 7);
  EXPECT_EQ(store.GetFolderProps("X", "b").ItemCount, 7);
  EXPECT_EQ(store.GetFolderProps("X", "c").ItemCount, 0);
}

TEST_F(FolderPropsTest, DamagedKeyFilesGiveAnEmptyList) {
  // The first case writes the little-endian offset 0x7FFFFFFF, far beyond the 4 bytes of "junk" in
  // the words file. The second makes a directory where the offsets file should be, so it exists
  // but cannot be read as a file.
  const struct {
    const char* name;
    std::function<void(const std::string& offsets)> damage;
  } cases[] = {
      {"offsets past the words", [](const std::string& f) { std::ofstream(f) << "\xFF\xFF\xFF\x7F"; }},
      {"offsets file unreadable", [](const std::string& f) { std::filesystem::create_directories(f + "/x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/allfprop.dat") << "junk";
    c.damage(dir + "/allfprop-offs.dat");
    std::vector<std::string> logged;
    SetLogSink([&](std::string_view line) { logged.emplace_back(line); });
    TFolderPropsStore store(dir + "/allfprop.dat");
    store.LoadFolderProps();
    // The sink refers to the local vector, so it is detached before the checks, where a failing
    // ASSERT would leave the function.
    SetLogSink(nullptr);
    EXPECT_TRUE(store.IsLoaded());
    EXPECT_EQ(store.Count(), 0);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("(NON CRASH)"), std::string::npos);
    store.GetFolderProps("Outlook", "Inbox").ItemCount = 1;  // the store is usable
  }
}

TEST_F(FolderPropsTest, RescanDropsUnseenFoldersOfTheSource) {
  TFolderPropsStore store(dir + "/allfprop.dat");
  store.LoadFolderProps();
  for (const char* b : {"a", "b"}) store.GetFolderProps("Outlook", b).Seen = true;
  store.GetFolderProps("OE", "c").Seen = true;
  // Clears a and b but not OE|c. Only a is marked again, so DeleteUnseen drops b, and c survives
  // because it lies outside the selection. With `all` the value is ignored and the remaining two
  // go as well.
  store.ClearSeen("Outlook", false);
  store.GetFolderProps("Outlook", "a").Seen = true;
  store.DeleteUnseen("Outlook", false);
  EXPECT_EQ(store.ListFolderKeys("Outlook"), std::vector<std::string>{"a"});
  EXPECT_EQ(store.ListFolderKeys("OE"), std::vector<std::string>{"c"});
  store.ClearSeen("", true);
  store.DeleteUnseen("", true);
  EXPECT_EQ(store.Count(), 0);
}

// A file system whose files named `victim` fail one kind of call (a full
// disk, a failing flush) or cannot be opened at all.
class FailingFileSystem : public plat::ForwardingFileSystem {
 public:
  enum What { kOpen, kWrite, kSync };
  FailingFileSystem(std::string victim, What what)
      : ForwardingFileSystem(plat::PosixFileSystem()), victim_(std::move(victim)), what_(what) {}
  std::unique_ptr<plat::File> Open(const std::string& path, plat::Access access,
                                   plat::Disposition disposition, uint32_t perms) override {
    // The victim matches as a substring, so a temporary or marker name that contains it fails too.
    // "allfprop.dat" does not match the offsets or objects file, whose names have a suffix before
    // the extension.
    if (path.find(victim_) == std::string::npos) return target_.Open(path, access, disposition, perms);
    if (what_ == kOpen) return nullptr;
    auto file = target_.Open(path, access, disposition, perms);
    if (!file) return nullptr;
    return std::make_unique<Failing>(std::move(file), what_);
  }

 private:
  class Failing : public plat::File {
   public:
    Failing(std::unique_ptr<plat::File> f, What what) : f_(std::move(f)), what_(what) {}
    int64_t Read(void* buf, size_t n) override { return f_->Read(buf, n); }
    int64_t Write(const void* buf, size_t n) override {
      // Short counts make a caller that retries the remainder run into the error: of 16 bytes it
      // gets 8, 4, 2 and 1 written, and the last byte returns -1.
      if (what_ == kWrite) return n > 1 ? f_->Write(buf, n / 2) : -1;  // the disk fills up halfway
      return f_->Write(buf, n);
    }
    bool Seek(int64_t pos) override { return f_->Seek(pos); }
    bool Stat(plat::FileInfo& info) override { return f_->Stat(info); }
    bool Sync() override { return what_ != kSync && f_->Sync(); }

   private:
    std::unique_ptr<plat::File> f_;
    What what_;
  };
  std::string victim_;
  What what_;
};

TEST_F(FolderPropsTest, FailedSaveKeepsThePreviousFiles) {
  const std::string words = dir + "/allfprop.dat";
  const std::vector<std::string> files = {words, dir + "/allfprop-offs.dat", dir + "/allfprop-obj.dat"};
  {
    TFolderPropsStore store(words);
    store.LoadFolderProps();
    store.GetFolderProps("Outlook", "Inbox").ItemCount = 5;
    store.GetFolderProps("Outlook", "Sent").OtherCount = 6;
    store.Unload(true, true);
  }
  std::vector<std::string> before;
  for (const auto& f : files) before.push_back(Bytes(f));

  const struct {
    const char* victim;
    FailingFileSystem::What what;
  } cases[] = {
      {"allfprop.dat", FailingFileSystem::kOpen},       {"allfprop.dat", FailingFileSystem::kWrite},
      {"allfprop-offs.dat", FailingFileSystem::kSync},  {"allfprop-obj.dat", FailingFileSystem::kOpen},
      {"allfprop-obj.dat", FailingFileSystem::kWrite},  {"allfprop-obj.dat", FailingFileSystem::kSync},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.victim) + " " + std::to_string(c.what));
    std::vector<std::string> logged;
    SetLogSink([&](std::string_view line) { logged.emplace_back(line); });
    {
      TFolderPropsStore store(words);
      store.LoadFolderProps();
      store.GetFolderProps("Outlook", "Inbox").ItemCount = 99;
      // Makes the new set differ from the old one in all three files, so that unchanged bytes
      // afterwards prove that nothing was replaced.
      for (int i = 0; i < 3000; ++i) store.GetFolderProps("OE", "folder" + std::to_string(i));
      FailingFileSystem failing(c.victim, c.what);
      // Installed only after the load, so the previous files are read normally and only the save
      // meets the failure.
      plat::ScopedFileSystem installed(failing);
      store.Unload(true, true);
    }
    SetLogSink(nullptr);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("(NON CRASH)"), std::string::npos);
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(Bytes(files[i]), before[i]) << files[i];
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, files.size());  // no temporary file left behind

    TFolderPropsStore store(words);
    store.LoadFolderProps();
    // The count is checked before the lookups because GetFolderProps creates an absent record and
    // would hide a lost key. It is 2 in every round, since each failed save leaves the files for
    // the next one.
    EXPECT_EQ(store.Count(), 2);
    EXPECT_EQ(store.GetFolderProps("Outlook", "Inbox").ItemCount, 5);
    EXPECT_EQ(store.GetFolderProps("Outlook", "Sent").OtherCount, 6);
  }
}

// A save that a crash ends before its first, second or third rename, or one
// that ends normally: a reader then finds the new set whole, never new key
// files with the old records. (A save that fails before the set is whole
// leaves the old set: FailedSaveKeepsThePreviousFiles.)
TEST_F(FolderPropsTest, ACrashBetweenTheRenamesNeverMixesTheSets) {
  const std::string words = dir + "/allfprop.dat";
  for (int crash_at = 0; crash_at <= 3; ++crash_at) {
    SCOPED_TRACE("crash before rename " + std::to_string(crash_at));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
      TFolderPropsStore store(words);
      store.LoadFolderProps();
      store.GetFolderProps("Outlook", "Inbox").ItemCount = 5;
      store.Unload(true, true);
    }
    // The child inherits the saved one-record set on disk and replaces it. The hook is set in the
    // child's memory only, so the parent's recovery below runs without it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int renames = 0;
      SetFolderPropsReplaceHookForTesting([&](const std::string&) {
        // The counter is compared before it is raised: with crash_at 1 the first rename happens
        // and the child ends before the second. With 3 no call matches, Unload returns and the
        // child exits with 1. _exit skips the exit handlers and stream buffers copied from the
        // parent.
        if (renames++ == crash_at) ::_exit(0);
      });
      TFolderPropsStore store(words);
      store.LoadFolderProps();
      store.GetFolderProps("Outlook", "Inbox").ItemCount = 7;
      for (int i = 0; i < 50; ++i) store.GetFolderProps("OE", "folder" + std::to_string(i)).OtherCount = i;
      store.Unload(true, true);
      ::_exit(1);  // not reached before the last rename
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), crash_at < 3 ? 0 : 1) << "the child ended where it was meant to";
    // Every rename comes after the set was committed: the load finishes it.
    TFolderPropsStore store(words);
    store.LoadFolderProps();
    // One Inbox and 50 OE folders. The old set would give 1, and new keys with old records would
    // fail the two value checks that follow.
    EXPECT_EQ(store.Count(), 51);
    EXPECT_EQ(store.GetFolderProps("Outlook", "Inbox").ItemCount, 7);
    EXPECT_EQ(store.GetFolderProps("OE", "folder49").OtherCount, 49);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 3u) << "the marker and the temporary files are gone";
  }
  SetFolderPropsReplaceHookForTesting(nullptr);
}

}  // namespace
}  // namespace j8
