/*
 * Drives the folder-scope model against an in-memory folder map and a small parsed mount table.
 * The fixture prepares `lister` and `env`; a test then builds its own model, which takes `env` by
 * value but keeps the plain pointer to `lister`. So a change to `env` must come before the model
 * is built, while a change to the lister still reaches a model that exists. Rule checks read
 * Result().Rules back as "path|kind" strings, in list order.
 */
#include "ui/dialogs/file_tree_model.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace j8 {
namespace {

class FakeLister : public IFolderLister {
 public:
  // Keys are full paths ending with "/", values bare names. A name may be listed without a key of
  // its own, as "usr" is: it then shows in the tree, but FolderProblem() reports it as missing.
  std::map<std::string, std::vector<std::string>> folders;
  // Each set steers one method: `unreadable` FolderProblem(), `unreachable` Reachable().
  // Subfolders() looks at neither, so it would still list an unreachable share's children.
  std::set<std::string> unreadable, unreachable;
  std::vector<std::string> Subfolders(const std::string& folder) override {
    // find() rather than [], which would insert the folder asked for and make FolderProblem()
    // accept it from then on.
    auto it = folders.find(folder);
    return it == folders.end() ? std::vector<std::string>{} : it->second;
  }
  bool Reachable(const std::string& folder, int) override { return !unreachable.count(folder); }
  std::string FolderProblem(const std::string& path) override {
    if (unreadable.count(path)) return "The folder cannot be read.";
    return folders.count(path) ? "" : "The folder does not exist.";
  }
};

// Lines in the form of Linux's /proc/self/mountinfo: the fifth field is the mount point, the one
// after "-" the file system type. In the last line these are /mnt/share and nfs4, which makes it a
// network root; proc must give no root.
constexpr char kMounts[] =
    "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
    "23 22 0:5 / /proc rw - proc proc rw\n"
    "24 22 8:2 / /data rw - xfs /dev/sda2 rw\n"
    "25 22 0:40 / /mnt/share rw - nfs4 srv:/export rw\n";

class FileTreeModelTest : public ::testing::Test {
 protected:
  FileTreeModelTest() {
    lister.folders = {{"/", {"home", "proc", "usr", "data", "lost+found"}},
                      {"/home/", {"u"}},
                      {"/home/u/", {"docs", "music", ".j8data"}},
                      {"/home/u/docs/", {}},
                      {"/home/u/music/", {}},
                      {"/home/u/.j8data/", {}},
                      {"/data/", {"b", "a"}},
                      {"/data/a/", {}},
                      {"/data/b/", {}},
                      {"/mnt/share/", {"x"}},
                      {"/mnt/share/x/", {}}};
    env.Mounts = TMountTable::Parse(kMounts);
    env.Home = "/home/u";
    env.Hidden = {"/home/u/.j8data"};
    env.Lister = &lister;
  }
  static std::vector<std::string> Captions(const std::vector<std::unique_ptr<TFileTreeNode>>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n->Caption);
    return out;
  }
  static std::vector<std::string> RulePaths(const TFileTreeModel& m) {
    std::vector<std::string> out;
    for (const TFolderRule& r : m.Result().Rules) out.push_back(r.Path + "|" + std::to_string(r.Kind));
    return out;
  }
  FakeLister lister;
  TFileTreeEnv env;
};

TEST_F(FileTreeModelTest, TheTreeShowsHomeMountsAndSharesButNotTheSystemsOwnFolders) {
  TFileScope scope;
  scope.Rules = {{"/usr/", 1}};
  TFileTreeModel m(scope, env);
  EXPECT_EQ(Captions(m.Roots()), (std::vector<std::string>{"Home (/home/u/)", "/", "/data/", "/mnt/share/", "Trash"}));
  TFileTreeNode& root = *m.Roots()[1];
  m.Fill(root);
  // Kernel trees and lost+found are never listed; the rest sorted by name.
  EXPECT_EQ(Captions(root.Children), (std::vector<std::string>{"data", "home", "usr"}));
  // Index 2 is "usr" after sorting, the folder the scope's rule names.
  EXPECT_EQ(m.Kind(*root.Children[2]), skNothing);
  EXPECT_TRUE(m.Explicit(*root.Children[2]));
  TFileTreeNode* home = m.Reveal("/home/u/");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home->Path, "/home/u/");
  EXPECT_EQ(Captions(m.Roots()[0]->Children).size(), 0u);  // not opened yet
  TFileTreeNode& home_root = *m.Roots()[0];
  m.Fill(home_root);
  EXPECT_EQ(Captions(home_root.Children), (std::vector<std::string>{"docs", "music"}));  // the data folder is hidden
  // An unreachable share is shown without children.
  lister.unreachable.insert("/mnt/share/");
  // Fill() asks the lister at this moment, so the share counts as unreachable although the model
  // was built before the change.
  m.Fill(*m.Roots()[3]);
  EXPECT_TRUE(m.Roots()[3]->Children.empty());
  EXPECT_FALSE(m.Roots()[3]->MaySubfolders);
  EXPECT_FALSE(m.Changed());
}

TEST_F(FileTreeModelTest, KindsAreSetInheritedAndMarked) {
  TFileTreeModel m({}, env);
  TFileTreeNode& root = *m.Roots()[1];
  EXPECT_EQ(m.Kind(root), skListedTypes);
  EXPECT_FALSE(m.Explicit(root));
  ASSERT_TRUE(m.SetNodeKind(root, skNothing));
  TFileTreeNode* docs = m.Reveal("/home/u/docs/");
  ASSERT_NE(docs, nullptr);
  EXPECT_EQ(m.Kind(*docs), skNothing);
  EXPECT_FALSE(m.Explicit(*docs));
  ASSERT_TRUE(m.SetNodeKind(*docs, skListedTypes));
  EXPECT_TRUE(m.Explicit(*docs));
  EXPECT_TRUE(m.OverrideMark(root));
  EXPECT_TRUE(m.OverrideMark(*docs->Parent));
  EXPECT_EQ(RulePaths(m), (std::vector<std::string>{"/|1", "/home/u/docs/|3"}));
  // Back to its parent's kind: the rule goes, and with it the marks above.
  ASSERT_TRUE(m.SetNodeKind(*docs, skNothing));
  EXPECT_FALSE(m.Explicit(*docs));
  EXPECT_FALSE(m.OverrideMark(root));
  EXPECT_EQ(RulePaths(m), (std::vector<std::string>{"/|1"}));
  EXPECT_TRUE(m.Changed());
  // The state icon's cycle.
  EXPECT_EQ(TFileTreeModel::NextKind(skNamesOnly), skListedTypes);
  // skFixed, 4, is not part of the cycle: 3 leads straight to 5.
  EXPECT_EQ(TFileTreeModel::NextKind(skListedTypes), skAllFiles);
  EXPECT_EQ(TFileTreeModel::NextKind(skAllFiles), skNothing);
  EXPECT_EQ(TFileTreeModel::NextKind(skNothing), skNamesOnly);
}

TEST_F(FileTreeModelTest, ChangingAFolderWithRulesBelowAsksFirst) {
  // The nested rules have kinds 1 and 5, and /home/ gets 2. Yes leaves the new rule alone in the
  // list, No puts it beside the two, Cancel leaves the two as they were.
  struct Case {
    TFileTreeModel::TAnswer answer;
    bool changed;
    std::vector<std::string> rules;
  } cases[] = {
      {TFileTreeModel::TAnswer::Yes, true, {"/home/|2"}},
      {TFileTreeModel::TAnswer::No, true, {"/home/|2", "/home/u/docs/|1", "/home/u/music/|5"}},
      {TFileTreeModel::TAnswer::Cancel, false, {"/home/u/docs/|1", "/home/u/music/|5"}},
  };
  for (const Case& c : cases) {
    TFileScope scope;
    scope.Rules = {{"/home/u/docs/", 1}, {"/home/u/music/", 5}};
    TFileTreeModel m(scope, env);
    int asked = 0;
    m.ConfirmNested = [&] {
      ++asked;
      return c.answer;
    };
    TFileTreeNode* home = m.Reveal("/home/");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(m.SetNodeKind(*home, skNamesOnly), c.changed);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(RulePaths(m), c.rules);
    EXPECT_EQ(m.Changed(), c.changed);
  }
}

TEST_F(FileTreeModelTest, AddedFoldersMustExistAndBeReadable) {
  TFileScope scope;
  scope.Rules = {{"/", 1}};
  TFileTreeModel m(scope, env);
  // The folder is in the map, so the `unreadable` entry alone makes FolderProblem() refuse it.
  lister.folders["/data/locked/"] = {};
  lister.unreadable.insert("/data/locked/");
  // The last one exists and can be read in the fake, so its refusal has to come from env.Hidden.
  for (const char* bad : {"", "relative/path", "/no/such/folder", "/data/locked", "/proc/1", "/home/u/.j8data"}) {
    SCOPED_TRACE(bad);
    std::string error;
    EXPECT_FALSE(m.AddFolder(bad, error));
    EXPECT_FALSE(error.empty());
  }
  EXPECT_FALSE(m.Changed());
  EXPECT_EQ(RulePaths(m), (std::vector<std::string>{"/|1"}));

  std::string error;
  TFileTreeNode* added = nullptr;
  // The blanks are trimmed and the closing "/" added. The rule on "/" hands down kind 1, so kind 3
  // here needs a rule of its own.
  ASSERT_TRUE(m.AddFolder(" /data/a ", error, &added)) << error;
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(m.Kind(*added), skListedTypes);
  EXPECT_EQ(RulePaths(m), (std::vector<std::string>{"/|1", "/data/a/|3"}));
  EXPECT_EQ(m.Roots().back()->NodeType, TFileTreeNode::Type::Trash);
  ASSERT_TRUE(m.AddFolder("~/docs", error, &added)) << error;
  EXPECT_EQ(added->Path, "/home/u/docs/");

  // Added folders leave the list with their rules; mounts cannot.
  EXPECT_FALSE(m.DeleteRoot(*m.Roots()[1], error));
  // The trash stays last, so the newest added root is the one before it.
  TFileTreeNode& extra = *m.Roots()[m.Roots().size() - 2];
  ASSERT_EQ(extra.Path, "/home/u/docs/");
  ASSERT_TRUE(m.DeleteRoot(extra, error));
  EXPECT_EQ(RulePaths(m), (std::vector<std::string>{"/|1", "/data/a/|3"}));
}

TEST_F(FileTreeModelTest, LockedSectionsAndTheTrash) {
  env.LocalLocked = true;
  TFileTreeModel m({}, env);
  EXPECT_FALSE(m.SetNodeKind(*m.Roots()[1], skNothing));
  std::string error;
  EXPECT_FALSE(m.AddFolder("/data/a", error));
  // The share follows the network lock, which is open.
  EXPECT_TRUE(m.SetNodeKind(*m.Roots()[3], skNothing));
  TFileTreeNode& trash = *m.Roots().back();
  EXPECT_TRUE(m.Locked(trash));

  env.LocalLocked = false;
  TFileTreeModel open({}, env);
  TFileTreeNode& bin = *open.Roots().back();
  // IndexRecycleBin 0 is shown as skNothing, which is 1. Names only is stored below under its own
  // number, 2, and no folder rule is written for it.
  EXPECT_EQ(open.Kind(bin), skNothing);
  ASSERT_TRUE(open.SetNodeKind(bin, skNamesOnly));
  EXPECT_EQ(open.Result().IndexRecycleBin, 2);
  EXPECT_TRUE(open.Explicit(bin));
  EXPECT_TRUE(open.Result().Rules.empty());
}

TEST(FileTreeSizeTest, SizeLimitsShowAndStoreAsTheDialogSays) {
  int number = 0;
  bool mb = false;
  TFileTreeModel::SizeToDisplay(31457280, number, mb);
  EXPECT_EQ(number, 30);
  EXPECT_TRUE(mb);
  TFileTreeModel::SizeToDisplay(25599, number, mb);
  EXPECT_EQ(number, 25);
  EXPECT_FALSE(mb);
  // A stored limit is one byte below the full unit count: 25 KB is 25 * 1024 - 1 = 25599. For 2048
  // MB that gives 2147483647, the largest 32-bit int, where the full count would overflow. Showing
  // rounds 25599 back up to 25.
  struct Case {
    const char* text;
    bool megabytes;
    int limit;  // -1: refused
  } cases[] = {{"25", false, 25599},    {"30", true, 31457279}, {"2048", true, 2147483647}, {"1", false, 1023},
               {"0", true, -1},         {"2049", false, -1},    {"1000000000000", true, -1}, {"", true, -1},
               {"12a", true, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // -1 is also the expected value of a refused text, so the check below proves that a refusal
    // leaves `limit` untouched.
    int limit = -1;
    std::string error;
    EXPECT_EQ(TFileTreeModel::SizeFromDisplay(c.text, c.megabytes, limit, error), c.limit >= 0);
    EXPECT_EQ(limit, c.limit);
    EXPECT_EQ(error.empty(), c.limit >= 0);
  }
}

}  // namespace
}  // namespace j8
