#include "scan/file_scanner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "index/engine_binding.h"
#include "index/user_search.h"
#include "scan/document_viewer.h"
#include "scan/file_scan_test_fixture.h"
#include "scan/scanner_manager.h"
#include "scan/scanner_thread.h"
#include "scan/text_access.h"
#include "scan/text_access_database.h"
#include "testing/full_disk_vfs.h"

namespace j8::testing {
namespace {

namespace fs = std::filesystem;

class FileScanTest : public FileIndexTest {
 protected:
  void SetUp() override {
    FileIndexTest::SetUp();
    TFileScanner::SetDesktopWindowPresent(true);
    SetRules({{tree + "/", frkContent}});  // the tree is the person's folder
  }
  void DestroyScanners() override {
    scanner.reset();
    TFileScanner::SetDesktopWindowPresent(false);
  }
  // A mount table whose only local disk is the tree, plus `extra` lines.
  static TMountTable Mounts(const std::string& tree, const std::string& extra = "") {
    return TMountTable::Parse("36 35 98:0 / " + tree + " rw,noatime master:1 - ext4 /dev/sda1 rw\n" + extra);
  }
  void MakeScanner(const std::string& extra_mounts = "") {
    TFileScanEnv env;
    const std::string t = tree;
    env.Mounts = [t, extra_mounts] { return Mounts(t, extra_mounts); };
    scanner = std::make_unique<TFileScanner>(env);
  }
  void SetRules(const std::vector<TFolderRule>& list) {
    {
      ScopedThreadRole ui(ThreadRole::UI);
      auto c = GetScannerVarConduit(true);
      c->CreateFolderRules();
      c->ClearFolderRules();
      c->AddFolderRules(list);
    }
    SyncVarConduits(ScannerVarConduit(), UiVarConduit());
  }
  // Runs one scan to its end; `each_pass` runs before every slice. Answers
  // whether it was a changes scan.
  bool RunScan(const std::function<void()>& each_pass = nullptr) {
    scanner->Start();
    EXPECT_EQ(scanner->GetState().GetState(), kStateScanning);
    bool changes = false;
    bool first = true;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (scanner->GetState().GetState() == kStateScanning && std::chrono::steady_clock::now() < give_up) {
      if (each_pass) each_pass();
      scanner->RetryFailedContentItem();
      scanner->DrainMonitors();
      bool done = true;
      scanner->OnScanIdle(done);
      if (first) changes = scanner->ChangesMode();
      first = false;
    }
    EXPECT_EQ(scanner->GetState().GetState(), kStateComplete);
    return changes;
  }
  // Every file item as folder + name, sorted by name by a user search.
  std::vector<std::string> SearchAll(const std::string& terms = "Files") {
    DBAccessLockHold hold;
    TUserSearch search;
    search.SetDatabase(ALL_DB);
    search.GetSearchTerms().AddTerms(terms, -1);
    TSortSpec by_name;
    by_name.AddField(2, false);
    TSearchLastState last;
    bool changed = false;
    std::vector<std::string> out;
    auto list = search.Run(ALL_DB, &by_name, last, false, changed);
    EXPECT_TRUE(changed);
    if (!list) return out;
    for (int i = 0; i < list->Count(); ++i) {
      const int item = list->Item(i);
      out.push_back(Field(3, item) + (Field(11, item) == "001" ? "" : Field(2, item)));
    }
    return out;
  }
  // Waits until the monitors reported `path` (a guard, not a measurement).
  void AwaitChange(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
      scanner->DrainMonitors();
      auto entries = scanner->ChangeListEntries();
      if (std::find(entries.begin(), entries.end(), path) != entries.end()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no change notice for " << path;
  }

  std::unique_ptr<TFileScanner> scanner;
};

TEST_F(FileScanTest, FullScanThenChangeNoticesKeepTheIndexCurrent) {
  Write("a.txt", "alpha");
  Write("B.txt");
  Write("b.txt");
  Write("sub/c.txt");
  Write("sub/deep/d.txt");
  fs::create_directory_symlink(tree, tree + "/loop");
  Write(std::string("bad\xff") + ".txt");
  MakeScanner();

  EXPECT_FALSE(RunScan()) << "the first scan is a full scan";
  const std::string t = tree + "/";
  const std::vector<std::string> expected = {t + "B.txt",     t + "b.txt",          t + "a.txt",
                                             t + "sub/c.txt", t + "sub/deep/d.txt", t + "sub/deep/",
                                             t + "loop",      t + "sub/",           t};
  std::vector<std::string> got = SearchAll();
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
            std::set<std::string>(expected.begin(), expected.end()));
  // Sorted by name: a.txt, then B.txt and b.txt (in either order), c.txt,
  // d.txt, deep, loop (the link, not entered), sub, tree.
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[0], t + "a.txt");
  EXPECT_EQ(std::set<std::string>({got[1], got[2]}), std::set<std::string>({t + "B.txt", t + "b.txt"}));
  EXPECT_EQ(std::vector<std::string>(got.begin() + 3, got.end()),
            std::vector<std::string>(
                {t + "sub/c.txt", t + "sub/deep/d.txt", t + "sub/deep/", t + "loop", t + "sub/", t}));
  EXPECT_GE(host.Count("not valid UTF-8"), 1);
  EXPECT_TRUE(scanner->GatherComplete());

  // Changes while the scanner runs.
  Write("new.txt", "fresh");
  const std::string a = Write("a.txt", "alpha beta");
  ShiftMtime(a, 60);
  fs::rename(t + "b.txt", t + "renamed.txt");
  fs::remove(t + "sub/c.txt");
  fs::remove_all(t + "sub/deep");
  Write("newdir/inner.txt");
  AwaitChange(t + "new.txt");
  AwaitChange(t + "renamed.txt");
  AwaitChange(t + "sub/c.txt");
  AwaitChange(t + "newdir/");
  AwaitChange(t + "sub/deep");

  EXPECT_TRUE(RunScan()) << "every change was seen: a changes scan";
  got = SearchAll();
  const std::vector<std::string> after = {t + "B.txt",
                                          t + "a.txt",
                                          t + "renamed.txt",
                                          t + "new.txt",
                                          t + "newdir/inner.txt",
                                          t + "newdir/",
                                          t + "loop",
                                          t + "sub/",
                                          t};
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), std::set<std::string>(after.begin(), after.end()));
  const int item = scanner->Indexer().FindFileItem(tree, "a.txt");
  ASSERT_GE(item, 0);
  TFindData data;
  ASSERT_TRUE(FindFileData(a, data));
  EXPECT_EQ(Field(5, item), std::to_string(data.size)) << "the changed file was indexed again";
  EXPECT_EQ(SearchAll("renamed"), std::vector<std::string>({t + "renamed.txt"}));
}

// A folder holding a file of its own name, and symbolic links to a file, to
// a folder above and to nothing: each path is one item, a link is listed
// with its target as its type and never entered.
TEST_F(FileScanTest, EveryPathIsItsOwnItem) {
  Write("tutor/tutor", "lesson");
  fs::create_symlink("tutor/tutor", tree + "/link.txt");
  fs::create_directory_symlink(tree, tree + "/up");
  fs::create_symlink("/nowhere/at/all", tree + "/gone");
  MakeScanner();
  const std::string t = tree + "/";
  const std::set<std::string> want = {t,        t + "tutor/", t + "tutor/tutor", t + "link.txt",
                                      t + "up", t + "gone"};
  for (int scan = 0; scan < 2; ++scan) {
    RunScan();
    const std::vector<std::string> got = SearchAll();
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want) << "scan " << scan;
    EXPECT_EQ(got.size(), want.size()) << "scan " << scan;
  }
  const int folder = scanner->Indexer().FindFileItem(t + "tutor/", "tutor");
  const int file = scanner->Indexer().FindFileItem(t + "tutor", "tutor");
  ASSERT_GE(folder, 0);
  ASSERT_GE(file, 0);
  EXPECT_NE(folder, file);
  EXPECT_EQ(Field(11, folder), "001");
  const int link = scanner->Indexer().FindFileItem(tree, "link.txt");
  ASSERT_GE(link, 0);
  EXPECT_EQ(Field(1, link), "File (Link to tutor/tutor)");
  EXPECT_EQ(Field(71, link), std::to_string(kContentUnavailable)) << "a link's target is never read";
  EXPECT_EQ(Field(1, scanner->Indexer().FindFileItem(tree, "up")), "File (Link to " + tree + ")");
}

TEST_F(FileScanTest, HostileTreesAreLoggedAndSkipped) {
  Write("ok.txt");
  // A chain of folders longer than a path may be.
  int fd = open(tree.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const std::string part(200, 'p');
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(mkdirat(fd, part.c_str(), 0755), 0);
    const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  close(fd);
  const std::string locked = tree + "/locked";
  fs::create_directory(locked);
  Write("locked/inside.txt");
  chmod(locked.c_str(), 0);
  fs::create_symlink(tree + "/nowhere", tree + "/dangling");
  fs::create_directory_symlink(tree, tree + "/sub-loop");
  MakeScanner();
  RunScan();
  chmod(locked.c_str(), 0755);
  const auto got = SearchAll();
  EXPECT_TRUE(std::count(got.begin(), got.end(), tree + "/ok.txt"));
  EXPECT_GE(host.Count("too long"), 1);
  if (geteuid() != 0) {
    EXPECT_GE(host.Count("cannot list"), 1);
  }
  // The links are listed, and the loop is not entered.
  EXPECT_TRUE(std::count(got.begin(), got.end(), tree + "/sub-loop"));
  EXPECT_TRUE(std::count(got.begin(), got.end(), tree + "/dangling"));
  for (const std::string& p : got) EXPECT_EQ(p.find("sub-loop/"), std::string::npos) << p;
  // Removing the chain again needs relative operations too.
  std::error_code ec;
  fs::remove_all(tree + "/" + part, ec);
}

TEST_F(FileScanTest, ChangeNoticesAreQueuedOnceAndCapped) {
  MakeScanner();
  RunScan();
  ASSERT_TRUE(scanner->Gathering());
  const std::string t = tree + "/";
  scanner->QueueChange(t + "x.txt", false);
  scanner->QueueChange(t + "x.txt", false);
  scanner->QueueChange(t + "x.txt", true);
  scanner->QueueChange(DataFolder() + "/alljunk.dat", false);  // our own data
  scanner->QueueChange(t + "NTUSER.DAT", false);
  EXPECT_EQ(scanner->ChangeListEntries(), std::vector<std::string>({t + "x.txt"}));
  scanner->ClearSeenChanges();  // the 5-second window ends
  scanner->QueueChange(t + "x.txt", false);
  EXPECT_EQ(scanner->ChangeListEntries().size(), 1u) << "no duplicates";

  for (int i = 1; i < kMaxChangeListEntries; ++i) scanner->QueueChange(t + "f" + std::to_string(i), true);
  EXPECT_EQ(scanner->ChangeListEntries().size(), static_cast<size_t>(kMaxChangeListEntries));
  EXPECT_TRUE(scanner->Gathering());
  scanner->QueueChange(t + "one-more", true);
  EXPECT_TRUE(scanner->ChangeListEntries().empty());
  EXPECT_FALSE(scanner->Gathering());
  scanner->QueueChange(t + "later", true);
  EXPECT_TRUE(scanner->ChangeListEntries().empty());
  EXPECT_EQ(host.Count("Filescan: Stopped Dirmon Gathering"), 1);
  EXPECT_FALSE(RunScan()) << "after the overflow the next scan is a full scan";
}

TEST_F(FileScanTest, NetworkRulesAndMissedNoticesForceFullScans) {
  Write("a.txt");
  const std::string net = (sandbox_.Root() / "net").string();
  fs::create_directories(net);
  SetRules({{tree + "/", frkContent}, {net + "/", frkContent}});
  MakeScanner("37 35 0:50 / " + net + " rw - nfs server:/export rw\n");
  EXPECT_FALSE(RunScan());
  EXPECT_FALSE(RunScan()) << "a network rule: every scan is a full scan";

  SetRules({{tree + "/", frkContent}});
  scanner->RulesChangedEvent();
  EXPECT_FALSE(RunScan()) << "changed rules: a full scan first";
  EXPECT_TRUE(RunScan());
  scanner->OnDatabaseErased();
  EXPECT_FALSE(RunScan()) << "after an erase gathering starts again";
}

// The index's store on a disk that fills on demand.
class FileScanFullDiskTest : public FileScanTest {
 protected:
  // One pass of the scanner loop's scheduling.
  void Pass() {
    bool done = true;
    TScannerManager::Get()->RunIdle(done);
  }
  // Passes until the commit the scheduling starts has ended.
  void Commit() {
    Pass();
    ASSERT_TRUE(scanner->Flushing);
    for (int i = 0; i < 100 && scanner->Flushing; ++i) Pass();
  }
  FullDiskVfs disk;
};

// What the scans added since the last commit, lost when the disk filled, is
// done again once indexing goes on: the scan starts over, as a full scan,
// since the changes it had taken went with the work.
TEST_F(FileScanFullDiskTest, WorkTheFullDiskDroppedIsDoneAgainWhenIndexingGoesOn) {
  Write("a.txt");
  MakeScanner();
  EXPECT_FALSE(RunScan());
  Commit();
  const std::string t = tree + "/";
  Write("b.txt");
  Write("sub/c.txt");
  AwaitChange(t + "b.txt");
  AwaitChange(t + "sub/");
  EXPECT_TRUE(RunScan());
  const std::set<std::string> all = {t, t + "a.txt", t + "b.txt", t + "sub/", t + "sub/c.txt"};
  std::vector<std::string> got = SearchAll();
  ASSERT_EQ(std::set<std::string>(got.begin(), got.end()), all);

  disk.SetFull(true);
  Commit();
  ASSERT_GT(disk.Refused(), 0);
  // As the program's index does on a dropped commit: its scanners pause
  // until space is back.
  TScannerManager::Get()->PauseScannersExcept(ALL_DB, "Error -- click to try again", {3});
  disk.SetFull(false);
  db->LoadNow();
  got = SearchAll();
  ASSERT_EQ(std::set<std::string>(got.begin(), got.end()), std::set<std::string>({t, t + "a.txt"}))
      << "the changes scan's work was lost";
  EXPECT_FALSE(RunScan()) << "the scan starts over as a full scan";
  got = SearchAll();
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), all);
  EXPECT_EQ(host.Count("Filescan: indexed work was lost, next scan is a full scan"), 1);
}

TEST_F(FileScanTest, ExtractionErrorHoldsTheScanUntilTheItemIsReAdded) {
  SetExtensions({".doc"});
  const std::string doc = Write("x.doc", "words");
  MakeScanner();
  bool failed_seen = false;
  struct TFailingClient : TRecordingTextClient {
    bool ExtractText(const TTextRequest& r) override {
      requests.push_back(r);
      r.OnContentError(r.ItemNum, 7);
      return false;
    }
    std::string LastFailure() override { return "for \"-<< k.qbp >>-\": no filter reads this kind of file"; }
  } failing;
  SetFileTextClient(&failing);
  RunScan([&] {
    if (scanner->FailedItem() < 0 || failed_seen) return;
    failed_seen = true;
    // Without the loop's retry the scan waits.
    const int64_t units = scanner->WorkUnits();
    bool done = true;
    for (int i = 0; i < 5; ++i) scanner->OnScanIdle(done);
    EXPECT_EQ(scanner->WorkUnits(), units);
    EXPECT_EQ(scanner->GetState().GetState(), kStateScanning);
  });
  SetFileTextClient(&text);
  EXPECT_TRUE(failed_seen);
  // The line names the file and the cause the client gave.
  EXPECT_EQ(host.Count("Filescan: Content indexer reports error 7 for \"-<< k.qbp >>-\": no filter reads this kind of file"), 1);
  const int item = scanner->Indexer().FindFileItem(tree, "x.doc");
  ASSERT_GE(item, 0);
  EXPECT_EQ(Field(11, item), "100");
  EXPECT_EQ(Field(71, item), "8");
  EXPECT_EQ(GetFileIndexStatusText(false, item), "file could not be indexed");
  EXPECT_EQ(SearchAll("x.doc").size(), 1u) << "the failed item was replaced";
  // Not extracted again until its date changes.
  const size_t asked = failing.requests.size();
  SetFileTextClient(&failing);
  RunScan();
  SetFileTextClient(&text);
  EXPECT_EQ(failing.requests.size(), asked);
}

// Several extraction processes can report failures before the loop re-adds
// the first: each failed file is marked, so none is extracted again at the
// next scan.
TEST_F(FileScanTest, FailuresReportedTogetherAreEachMarked) {
  SetExtensions({".doc"});
  Write("a.doc", "words");
  Write("b.doc", "words");
  Write("c.doc", "words");
  MakeScanner();
  // The failures come in when the last request is made, as replies of
  // several processes arrive in one pump.
  struct TLateFailures : TRecordingTextClient {
    bool ExtractText(const TTextRequest& r) override {
      requests.push_back(r);
      if (requests.size() == 3)
        for (const TTextRequest& q : requests) q.OnContentError(q.ItemNum, 7);
      return true;
    }
  } failing;
  SetFileTextClient(&failing);
  RunScan();
  ASSERT_EQ(failing.requests.size(), 3u);
  for (const char* name : {"a.doc", "b.doc", "c.doc"}) {
    const int item = scanner->Indexer().FindFileItem(tree, name);
    ASSERT_GE(item, 0) << name;
    EXPECT_EQ(Field(11, item), "100") << name;
  }
  RunScan();
  SetFileTextClient(&text);
  EXPECT_EQ(failing.requests.size(), 3u) << "a failed file was extracted again";
}

TEST_F(FileScanTest, MissingFiltersHoldTheScanUntilTheyArrive) {
  SetExtensions({".txt"});
  Write("wait.txt", "later");
  Write("plain.bin");
  bool filters = false;
  DocumentViewerSeams().Available = [&] { return filters; };
  DocumentViewerSeams().DownloadProgress = [] { return 2432046; };
  MakeScanner();
  scanner->Start();
  bool done = true;
  for (int i = 0; i < 200; ++i) scanner->OnScanIdle(done);
  EXPECT_EQ(scanner->GetState().GetState(), kStateScanning) << "the scan waits for the filters";
  EXPECT_EQ(scanner->GetState().GetMessage(), "File Viewer download: 50% complete.");
  EXPECT_TRUE(text.requests.empty());
  EXPECT_GE(scanner->Indexer().FindFileItem(tree, "plain.bin"), 0) << "files needing no text are in";
  EXPECT_LT(scanner->Indexer().FindFileItem(tree, "wait.txt"), 0);

  filters = true;
  scanner->StellentHasArrived();
  EXPECT_EQ(scanner->GetState().GetMessage(), "");
  for (int i = 0; i < 200 && scanner->GetState().GetState() == kStateScanning; ++i) scanner->OnScanIdle(done);
  EXPECT_EQ(scanner->GetState().GetState(), kStateComplete);
  ASSERT_EQ(text.requests.size(), 1u);
  EXPECT_EQ(text.requests[0].Path, tree + "/wait.txt");
  DocumentViewerSeams() = {};
}

// The monitors hold one watch per folder the rules admit: none for excluded
// folders, the folders above an admitted one or kernel file systems, also
// for folders made while they run.
TEST_F(FileScanTest, MonitorsWatchOnlyTheFoldersTheRulesAdmit) {
  const std::string t = tree + "/";
  for (const char* d : {"a/x", "b", "kernel/p1", "skip/s", "docs/d1", "other/o1"})
    fs::create_directories(t + d);
  struct Case {
    std::vector<TFolderRule> rules;
    std::vector<std::string> roots;
    size_t watches;  // at the start, then after making a/new and skip/new
  };
  const std::vector<Case> cases = {
      {{{t + "skip/", frkExclude}}, {t}, 8},  // t a a/x b docs docs/d1 other other/o1
      {{{t, frkExclude}, {t + "docs/", frkContent}}, {t + "docs/"}, 2},
  };
  for (const Case& c : cases) {
    scanner.reset();
    SetRules(c.rules);
    MakeScanner("40 35 0:5 / " + t + "kernel rw - proc proc rw\n");
    EXPECT_EQ(scanner->MonitorRoots(), c.roots);
    RunScan();
    EXPECT_EQ(scanner->WatchCount(), c.watches);
    fs::create_directories(t + "a/new");
    fs::create_directories(t + "skip/new");
    const size_t later = c.watches + (c.roots[0] == t ? 1 : 0);
    for (int i = 0; i < 1000 && scanner->WatchCount() != later; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(scanner->WatchCount(), later);
    fs::remove(t + "a/new");
    fs::remove(t + "skip/new");
  }
}

// The text of a file goes through the program's extraction client and the
// real textExtractor process into the file's item.
TEST_F(FileScanTest, TextOfListedFilesIsExtractedAndFound) {
  TScannerMessageQueue queue;  // outlives the client, whose reader thread posts to it
  TTextAccess access;
  access.ProgramPath = j8::test::ProgramFolder() + "/textExtractor";
  access.DatabaseFromId = TextAccessDatabaseFromId;
  InstallTextAccess(&access);
  access.SetReplySink([&](TScannerMessage m) { queue.Post(std::move(m)); });
  TTextAccessFileClient client(access);
  SetFileTextClient(&client);
  SetExtensions({".txt"});
  Write("notes/zebra.txt", "the quick zebrafish story");
  Write("notes/other.bin", "zebrafish in a file whose text is not wanted");
  MakeScanner();
  RunScan([&] {
    queue.WaitForMessage(access.IsBusy() ? 20 : 0);
    queue.Pump(ScannerWindowProc);
  });
  SetFileTextClient(&text);
  InstallTextAccess(nullptr);
  EXPECT_EQ(SearchAll("zebrafish"), std::vector<std::string>({tree + "/notes/zebra.txt"}));
  const int item = scanner->Indexer().FindFileItem(tree + "/notes", "zebra.txt");
  EXPECT_EQ(GetFileIndexStatusText(false, item), "file indexed");
  EXPECT_EQ(host.Count("FileScan: Content indexing success = 1, fail = 0"), 1);
}

}  // namespace
}  // namespace j8::testing

namespace j8::testing {
namespace {

// What the person changes in the options reaches the next scan: a newly
// included folder is indexed, an excluded one leaves the index, and a type
// added to the content list gets its text read.
TEST_F(FileScanTest, ChangedScopeAndContentListReachTheNextScan) {
  Write("a/one.txt", "alpha");
  Write("b/two.txt", "beta");
  Write("c/notes.xyz", "gamma");
  SetExtensions({".txt"});
  SetRules({{tree + "/", frkExclude}, {tree + "/a/", frkContent}, {tree + "/c/", frkContent}});
  MakeScanner();
  RunScan();
  const std::string t = tree + "/";
  auto files = [&] {
    std::set<std::string> out;
    for (const std::string& p : SearchAll())
      if (p.back() != '/') out.insert(p.substr(t.size()));
    return out;
  };
  auto asked = [&](const std::string& rel) {
    return std::count_if(text.requests.begin(), text.requests.end(),
                         [&](const TTextRequest& r) { return r.Path == t + rel; });
  };
  EXPECT_EQ(files(), (std::set<std::string>{"a/one.txt", "c/notes.xyz"}));
  EXPECT_EQ(asked("a/one.txt"), 1);
  EXPECT_EQ(asked("c/notes.xyz"), 0);

  const std::vector<std::string> more = {".txt", ".xyz"};
  {
    ScopedThreadRole ui(ThreadRole::UI);
    GetScannerVarConduit(true)->SetExtensions(&more);
  }
  SetRules({{tree + "/", frkExclude}, {tree + "/b/", frkContent}, {tree + "/c/", frkContent}});
  scanner->RulesChangedEvent();
  RunScan();
  EXPECT_EQ(files(), (std::set<std::string>{"b/two.txt", "c/notes.xyz"}));
  EXPECT_EQ(asked("b/two.txt"), 1);
  EXPECT_EQ(asked("c/notes.xyz"), 1) << "the type added to the list";
}

}  // namespace
}  // namespace j8::testing
