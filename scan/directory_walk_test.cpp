#include "scan/directory_walk.h"
#include "scan/listing_prefetch.h"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "scan/folder_rules.h"
#include "scan/mount_table.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

struct Indexed {
  std::string path;
  bool recheck;
  int content;
  bool operator<(const Indexed& o) const { return std::tie(path, recheck) < std::tie(o.path, o.recheck); }
};

class RecordingHost : public IDirectoryWalkHost {
 public:
  bool NeedsReindex(const std::string& folder, const std::string& name, const TFindData&,
                    int& item) override {
    if (on_reindex) on_reindex(name);
    auto it = known.find(folder + "/" + name);
    item = it == known.end() ? -1 : it->second;
    return it == known.end();
  }
  void MarkSeen(int item) override { seen.insert(item); }
  void FoundFilesCurrent(const std::string& folder) override { found_current.push_back(folder); }
  bool FilesFoundCurrent(const std::string& folder) override { return trusted.count(folder) > 0; }
  int FileItemOf(const std::string& folder, const std::string& name) override {
    auto it = known.find(folder + "/" + name);
    return it == known.end() ? -1 : it->second;
  }
  bool IsArchive(const std::string& path) override { return path.ends_with(".zip"); }
  void MarkPathItemsSeen(const std::string& path) override { archives_seen.insert(path); }
  void CountWalked() override {
    ++walked;
    if (on_walked) on_walked();
  }
  void Log(const std::string& line) override { logs.push_back(line); }
  void IndexEntry(const std::string& path, int, bool recheck, uint8_t content) override {
    indexed.push_back({path, recheck, content});
  }
  std::set<std::string> FilesIndexed() const {
    std::set<std::string> out;
    for (const Indexed& i : indexed) {
      if (!i.recheck) out.insert(i.path);
    }
    return out;
  }
  bool Logged(const std::string& part) const {
    for (const std::string& l : logs) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::map<std::string, int> known;
  std::set<int> seen;
  std::vector<std::string> found_current;
  std::set<std::string> trusted;
  std::set<std::string> archives_seen;
  std::vector<std::string> logs;
  std::vector<Indexed> indexed;
  std::function<void(const std::string& name)> on_reindex;
  std::function<void()> on_walked;
  int walked = 0;
};

// The same, with the folders read ahead on a helper thread: whether a
// listing was ready or not, the walk must see what it sees alone.
class ReadingAheadHost : public RecordingHost {
 public:
  void WantListing(const std::string& folder) override { ahead.Want(folder, true); }
  std::unique_ptr<TFolderListing> TakeListing(const std::string& folder) override {
    std::unique_ptr<TFolderListing> l = ahead.Take(folder);
    if (l) ++taken;
    return l;
  }
  TListingPrefetcher ahead;
  int taken = 0;
};

// Removes a tree through folder descriptors (paths longer than the system's
// limit cannot be removed by name).
void RemoveAt(int parent, const char* name) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) {
    unlinkat(parent, name, 0);
    return;
  }
  DIR* d = fdopendir(fd);
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (e->d_type == DT_DIR) {
      RemoveAt(dirfd(d), e->d_name);
    } else {
      unlinkat(dirfd(d), e->d_name, 0);
    }
  }
  closedir(d);
  unlinkat(parent, name, AT_REMOVEDIR);
}

class DirectoryWalkTest : public j8::testing::SandboxTest {
 protected:
  void SetUp() override {
    root_ = (sandbox_.Root() / "t").string();
    fs::create_directories(root_);
  }
  void TearDown() override {
    if (!deep_.empty()) RemoveAt(AT_FDCWD, deep_.c_str());
  }
  // Walks the tree from root_ under `rules` and returns the host's record.
  void Walk(const TFolderRules& rules, RecordingHost& host, int pushes_of_root = 1) {
    TFolderRuleEvaluator eval(rules, TFolderRuleEnv{});
    TPendingStack stack;
    for (int i = 0; i < pushes_of_root; ++i) stack.PushPath(root_ + "/", -1, false);
    TWalkGuard guard;
    TDirectoryWalk walk(stack, eval, host, &guard);
    walk.Run();
  }
  // Makes root_/deep/ddd.../ddd... longer than the system's path limit.
  void MakeDeepChain() {
    deep_ = root_ + "/deep";
    fs::create_directories(deep_);
    int fd = open(deep_.c_str(), O_RDONLY | O_DIRECTORY);
    const std::string part(200, 'd');
    for (size_t len = deep_.size(); len < PATH_MAX + 400; len += part.size() + 1) {
      ASSERT_EQ(mkdirat(fd, part.c_str(), 0755), 0);
      int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
      close(fd);
      fd = next;
    }
    close(openat(fd, "bottom.txt", O_CREAT | O_WRONLY, 0644));
    close(fd);
  }
  std::string P(const std::string& rel) const { return root_ + "/" + rel; }

  std::string root_;
  std::string deep_;
};

TEST_F(DirectoryWalkTest, OneFolderInThreePasses) {
  for (const char* d : {"s", "NetHood", "nethood"}) fs::create_directories(P(d));
  for (const char* f : {"a.txt", "old.txt", "pack.zip", "s/inner.txt"}) std::ofstream(P(f)) << "x";
  RecordingHost host;
  host.known = {{P("old.txt"), 7}, {P("pack.zip"), 8}};
  TPendingStack stack;
  TDirectoryPusher walker(root_ + "/", true, stack, host);
  int steps = 0;
  while (walker.Step()) ++steps;
  EXPECT_GE(steps, 8);

  std::multiset<std::tuple<std::string, int, bool>> got;
  std::string path;
  int item;
  bool recheck;
  std::vector<std::string> order;
  while (stack.PopPath(path, item, recheck)) {
    got.emplace(path, item, recheck);
    order.push_back(path);
  }
  const std::multiset<std::tuple<std::string, int, bool>> expected = {
      {P("s/"), -1, false},    {P("nethood/"), -1, false},  // walk entries of the subfolders
      {P("s/"), -1, true},     {P("nethood/"), -1, true},   // their own items
      {P("a.txt"), kItemNotIndexed, false},                 // the one file that needs indexing, not in the index
  };
  EXPECT_EQ(got, expected);
  // Last in, first out: the files come first, the subfolder walks last.
  EXPECT_EQ(order.front(), P("a.txt"));
  EXPECT_TRUE(order.back() == P("s/") || order.back() == P("nethood/"));
  EXPECT_EQ(host.seen, (std::set<int>{7, 8}));
  EXPECT_EQ(host.archives_seen, (std::set<std::string>{P("pack.zip")}));
  EXPECT_EQ(host.walked, 5);  // NetHood is not counted
}

// A folder whose files were all found current is walked again taking no
// status of the files it knows: those still listed are seen, one gone is
// not, a new one is checked as usual.
TEST_F(DirectoryWalkTest, AFolderFoundCurrentIsWalkedAgainWithoutTheStatusOfKnownFiles) {
  for (const char* f : {"a.txt", "b.zip"}) std::ofstream(P(f)) << "x";
  RecordingHost host;
  host.known = {{P("a.txt"), 7}, {P("b.zip"), 8}};
  std::vector<std::string> checked;
  host.on_reindex = [&](const std::string& name) { checked.push_back(name); };
  TPendingStack stack;
  {
    TDirectoryPusher walker(root_ + "/", true, stack, host);
    while (walker.Step()) {
    }
  }
  EXPECT_EQ(host.found_current, std::vector<std::string>{root_});
  EXPECT_EQ(checked.size(), 2u);

  fs::remove(P("b.zip"));
  std::ofstream(P("c.txt")) << "new";
  host.trusted = {root_};
  host.seen.clear();
  host.archives_seen.clear();
  host.found_current.clear();
  checked.clear();
  {
    TDirectoryPusher walker(root_ + "/", true, stack, host);
    while (walker.Step()) {
    }
  }
  EXPECT_EQ(host.seen, std::set<int>{7});
  EXPECT_EQ(checked, std::vector<std::string>{"c.txt"}) << "only the file it does not know";
  EXPECT_TRUE(host.found_current.empty()) << "a file needed indexing";
  std::string path;
  int item = 0;
  bool recheck = true;
  ASSERT_TRUE(stack.PopPath(path, item, recheck));
  EXPECT_EQ(path, P("c.txt"));
  EXPECT_EQ(item, kItemNotIndexed);
  EXPECT_FALSE(stack.PopPath(path, item, recheck));
}

TEST_F(DirectoryWalkTest, AFolderWhoseFilesAreNotIndexedOnlyPassesTheWalkOn) {
  fs::create_directories(P("s"));
  std::ofstream(P("f.txt")) << "x";
  RecordingHost host;
  TPendingStack stack;
  TDirectoryPusher walker(root_, false, stack, host);
  while (walker.Step()) {
  }
  EXPECT_EQ(walker.Phase(), 2);
  std::string path;
  int item;
  bool recheck;
  ASSERT_TRUE(stack.PopPath(path, item, recheck));
  EXPECT_EQ(path, P("s/"));
  EXPECT_FALSE(recheck);
  EXPECT_FALSE(stack.PopPath(path, item, recheck));
}

TEST_F(DirectoryWalkTest, HonoursRulesAndSurvivesAHostileTree) {
  for (const char* d : {"data/keep/deeper", "data/other", "names", "plain"}) fs::create_directories(P(d));
  for (const char* f :
       {"a.txt", "data/x.txt", "data/keep/deeper/k.txt", "data/other/o.txt", "names/n.txt", "plain/p.txt"}) {
    std::ofstream(P(f)) << "x";
  }
  fs::create_directory_symlink(root_, P("plain/loop"));    // a loop back to the top
  fs::create_directory_symlink("/proc", P("plain/proc"));  // a way out of the rules
  fs::create_symlink(P("a.txt"), P("plain/link.txt"));
  ASSERT_EQ(mkfifo(P("plain/pipe").c_str(), 0600), 0);
  std::ofstream(P("plain/bad\xff\xfe.txt")) << "x";
  std::ofstream(P("plain/caf\xc3\xa9.txt")) << "x";
  MakeDeepChain();

  TFolderRules rules;
  rules.Add(P("data/"), frkExclude);
  rules.Add(P("data/keep/"), frkContent);
  rules.Add(P("names/"), frkNamesOnly);
  rules.RemoveDuplicateFileRoots();
  rules.LinkFileRoots();
  RecordingHost host;
  Walk(rules, host);

  std::set<std::string> files = host.FilesIndexed();
  // Links are entries of their own, never entered.
  std::set<std::string> expected = {P("a.txt"),          P("data/keep/deeper/k.txt"), P("names/n.txt"),
                                    P("plain/p.txt"),    P("plain/caf\xc3\xa9.txt"),  P("plain/loop"),
                                    P("plain/proc"),     P("plain/link.txt")};
  for (const std::string& f : files) {
    if (f.find("/deep/") == std::string::npos) {
      EXPECT_TRUE(expected.count(f)) << "unexpected " << f;
    }
  }
  for (const std::string& f : expected) EXPECT_TRUE(files.count(f)) << "missing " << f;
  std::map<std::string, int> content;
  for (const Indexed& i : host.indexed) content[i.path] = i.content;
  EXPECT_EQ(content[P("names/n.txt")], 0);
  EXPECT_EQ(content[P("a.txt")], 1);
  EXPECT_TRUE(host.Logged("not valid UTF-8: " + P("plain/bad\\xFF\\xFE.txt")));
  EXPECT_TRUE(host.Logged("too long"));
  // The chain was walked as far as paths can be opened.
  size_t deepest = 0;
  for (const Indexed& i : host.indexed) deepest = std::max(deepest, i.path.size());
  EXPECT_GT(deepest, static_cast<size_t>(PATH_MAX) - 300);

  // Read ahead, as many times as it takes to have both ready listings and
  // folders read by the walker itself.
  for (int round = 0; round < 3; ++round) {
    ReadingAheadHost ahead;
    Walk(rules, ahead);
    EXPECT_EQ(ahead.FilesIndexed(), files);
    std::multiset<Indexed> a(ahead.indexed.begin(), ahead.indexed.end()), b(host.indexed.begin(), host.indexed.end());
    EXPECT_TRUE(a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Indexed& x, const Indexed& y) {
                  return x.path == y.path && x.recheck == y.recheck && x.content == y.content;
                }));
    EXPECT_EQ(std::multiset<std::string>(ahead.logs.begin(), ahead.logs.end()),
              std::multiset<std::string>(host.logs.begin(), host.logs.end()));
    EXPECT_EQ(ahead.walked, host.walked);
    if (ahead.taken > 0) break;
  }
}

TEST_F(DirectoryWalkTest, AFolderReachedTwiceIsWalkedOnce) {
  std::ofstream(P("f.txt")) << "x";
  RecordingHost host;
  Walk(TFolderRules(), host, 2);
  EXPECT_EQ(host.FilesIndexed(), (std::set<std::string>{P("f.txt")}));
  EXPECT_EQ(host.indexed.size(), 1u);
  EXPECT_TRUE(host.Logged("already walked"));
}

TEST_F(DirectoryWalkTest, VanishingFilesAndFoldersEndQuietly) {
  fs::create_directories(P("v"));
  for (int i = 0; i < 10; ++i) std::ofstream(P("v/f" + std::to_string(i))) << "x";
  RecordingHost host;
  // The first file looked at takes all others with it.
  bool first = true;
  host.on_reindex = [&](const std::string& name) {
    if (!first) return;
    first = false;
    for (int i = 0; i < 10; ++i) {
      if (name != "f" + std::to_string(i)) fs::remove(P("v/f" + std::to_string(i)));
    }
  };
  TPendingStack stack;
  TDirectoryPusher files(P("v"), true, stack, host);
  while (files.Step()) {
  }
  EXPECT_EQ(stack.Count(), 1u);

  // A folder that goes away between passes ends its walker.
  fs::create_directories(P("w/sub"));
  RecordingHost host2;
  host2.on_walked = [&] { fs::remove_all(P("w")); };
  TPendingStack stack2;
  TDirectoryPusher gone(P("w"), true, stack2, host2);
  int steps = 0;
  while (gone.Step()) ++steps;
  EXPECT_LE(steps, 3);
  EXPECT_TRUE(host2.Logged("cannot list " + P("w/")));
}

TEST_F(DirectoryWalkTest, UnreadableFoldersAreLoggedAndSkipped) {
  for (const char* d : {"open", "locked", "listonly"}) fs::create_directories(P(d));
  std::ofstream(P("open/f.txt")) << "x";
  std::ofstream(P("locked/secret.txt")) << "x";
  std::ofstream(P("listonly/odd\nname.txt")) << "x";
  fs::permissions(root_, fs::perms::all);
  fs::permissions(P("open"), fs::perms::all);
  fs::permissions(P("locked"), fs::perms::none);
  // Names can be listed but not looked up.
  fs::permissions(P("listonly"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  // Tests run as root, who reads everything: the walk runs in a child that
  // gives its privileges up, and reports what it saw through a pipe.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    if (chdir(root_.c_str()) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    RecordingHost host;
    TFolderRules rules;
    TFolderRuleEvaluator eval(rules, TFolderRuleEnv{});
    TPendingStack stack;
    stack.PushPath("./", -1, false);
    TDirectoryWalk walk(stack, eval, host, nullptr);
    walk.Run();
    std::string report;
    for (const std::string& f : host.FilesIndexed()) report += "file " + f + "\n";
    for (const std::string& l : host.logs) report += "log " + l + "\n";
    [[maybe_unused]] ssize_t n = write(fds[1], report.data(), report.size());
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_THAT(report, HasSubstr("file ./open/f.txt\n"));
  EXPECT_THAT(report, Not(HasSubstr("secret")));
  EXPECT_THAT(report, HasSubstr("log Filescan: cannot list ./locked/: Permission denied"));
  // The control character of the name is escaped: the log line stays whole.
  EXPECT_THAT(report, HasSubstr("log Filescan: skipped ./listonly/odd\\x0Aname.txt: Permission denied\n"));
  fs::permissions(P("locked"), fs::perms::owner_all);
  fs::permissions(P("listonly"), fs::perms::owner_all);
}

// The read-ahead on its own: the subfolders it wishes for itself take the
// status of their files by the rule of the phase, not by their parent's; a
// walk that asks for a folder not yet read while every listing waits lets
// the oldest go, so the reading goes on with what the walk wants next.
class ListingPrefetchTest : public j8::testing::SandboxTest {
 protected:
  std::string MakeFolder(const std::string& rel) {
    const std::string dir = (sandbox_.Root() / rel).string();
    fs::create_directories(dir);
    std::ofstream(dir + "/f.txt") << "text";
    return dir + "/";
  }
  // Whether every file of the listing has its status.
  static bool FilesHaveStatus(const TFolderListing& l) {
    bool all = true;
    for (const TListedEntry& e : l.entries)
      if (e.type != DT_DIR) all = all && e.state == 1 && e.data.size == 4;
    return all;
  }
};

TEST_F(ListingPrefetchTest, SubfoldersTakeTheStatusTheRuleSays) {
  const std::string root = MakeFolder("r");
  const std::string current = MakeFolder("r/current"), changed = MakeFolder("r/changed");
  TListingPrefetcher ahead;
  ahead.SetStatRule([&](const std::string& folder) { return folder != current; });
  ahead.Want(root, false);
  ahead.WaitForReading();
  const auto r = ahead.Take(root), c = ahead.Take(current), d = ahead.Take(changed);
  ASSERT_TRUE(r && c && d);
  EXPECT_FALSE(FilesHaveStatus(*r));
  EXPECT_FALSE(FilesHaveStatus(*c));
  EXPECT_TRUE(FilesHaveStatus(*d));
}

TEST_F(ListingPrefetchTest, AFolderNotYetReadMakesRoomForTheNextWish) {
  TListingPrefetcher ahead;
  std::vector<std::string> folders;
  for (size_t i = 0; i < TListingPrefetcher::kMaxReady; ++i) {
    folders.push_back(MakeFolder("w" + std::to_string(i)));
    ahead.Want(folders.back(), true);
  }
  ahead.WaitForReading();
  const std::string next = MakeFolder("next"), elsewhere = MakeFolder("elsewhere");
  ahead.Want(next, true);
  ahead.WaitForReading();  // the cache is full: the wish waits
  EXPECT_EQ(ahead.Take(elsewhere), nullptr);  // the walk went past what waits
  ahead.WaitForReading();
  const auto l = ahead.Take(next);
  ASSERT_TRUE(l);
  EXPECT_TRUE(FilesHaveStatus(*l));
  size_t kept = 0;
  for (const std::string& f : folders) kept += ahead.Take(f) ? 1 : 0;
  EXPECT_EQ(kept, folders.size() - 1) << "one listing gave way";
}

TEST(PendingStackTest, ReadsBackEntryKinds) {
  struct Case {
    const char* pushed;
    int item;
    bool recheck;
    const char* path;
    int item_back;
    bool recheck_back;
  };
  const Case cases[] = {
      {"/a/", -1, false, "/a/", -1, false},  // walk entry
      {"/a/", 5, true, "/a/", -1, true},     // recheck: the item is not kept
      {"/f", 12, false, "/f", 12, true},     // a known item reads as a recheck
      {"//docs/", -1, false, "/docs/", -1, false},
  };
  for (const Case& c : cases) {
    TPendingStack stack;
    stack.PushPath(c.pushed, c.item, c.recheck);
    std::string path;
    int item;
    bool recheck;
    ASSERT_TRUE(stack.PeekPath(path, item, recheck));
    EXPECT_EQ(stack.Count(), 1u);
    ASSERT_TRUE(stack.PopPath(path, item, recheck));
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(item, c.item_back) << c.pushed;
    EXPECT_EQ(recheck, c.recheck_back) << c.pushed;
    EXPECT_FALSE(stack.PopPath(path, item, recheck));
  }
}

TEST(PushRootsTest, PushesDrivesNetworkRulesAndUserFolders) {
  TMountTable mounts = TMountTable::Parse(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 8:2 / /media/disk rw - ext4 /dev/sdb1 rw\n"
      "3 1 0:40 / /net rw - nfs4 srv:/export rw\n"
      "4 1 0:5 / /proc rw - proc proc rw\n");
  TFolderRules rules;
  rules.Add("/net/a/", frkExclude);  // wholly excluded
  rules.Add("/net/b/", frkExclude);  // excluded, but with an inclusion inside
  rules.Add("/net/b/keep/", frkContent);
  rules.Add("/net/c/", frkContent);
  rules.Add("/home/", frkExclude);  // not a network rule
  rules.RemoveDuplicateFileRoots();
  rules.LinkFileRoots();

  auto pushed = [&](TScanRootsInput in) {
    in.rules = &rules;
    in.mounts = &mounts;
    TPendingStack stack;
    PushRoots(stack, in);
    std::vector<std::string> out;  // in the order they will be handled
    std::string path;
    int item;
    bool recheck;
    while (stack.PopPath(path, item, recheck)) out.push_back((recheck ? "R " : "W ") + path);
    return out;
  };
  TScanRootsInput full;
  full.desktop = "/home/u/Desktop";
  full.documents = "/home/u/Documents/";
  EXPECT_EQ(pushed(full), (std::vector<std::string>{"R /home/u/Documents/", "W /home/u/Documents/",
                                                    "R /home/u/Desktop/", "W /home/u/Desktop/", "R /net/c/",
                                                    "R /net/b/", "R /net/", "R /media/disk/", "R /",
                                                    "W /net/c/", "W /net/b/", "W /media/disk/", "W /"}));
  TScanRootsInput changes;
  changes.can_use_change_list = true;
  changes.walk_phase = true;
  changes.melvo_edition = true;
  EXPECT_EQ(pushed(changes), (std::vector<std::string>{"W /media/disk/", "W /"}));
}

}  // namespace
}  // namespace j8
