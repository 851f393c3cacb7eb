/*
 * Exercises the folder rules from the list itself up to the settings store. Evaluator tests build
 * a linked list with MakeRules and the surrounding facts with MakeEnv, then compare the index,
 * content and recurse answers path by path. The store tests share a fixture whose settings live in
 * a map, so a test can compare raw keys, change them behind the program's back and load again. An
 * evaluator refers to its list instead of copying it, so each test declares the list first.
 */
#include "scan/folder_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "scan/mount_table.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

// Mount lines in the mountinfo format of Linux. The nfs4 mount makes "/net" remote, so rules below
// it go to the network section; the two ext4 mounts are local and become drive roots.
const char kMounts[] =
    "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
    "2 1 0:40 / /net rw - nfs4 srv:/export rw\n"
    "3 1 8:2 / /media/disk rw - ext4 /dev/sdb1 rw\n";

// The order of calls matters: Add leaves the list unsorted, RemoveDuplicateFileRoots sorts it, and
// LinkFileRoots needs it sorted and must come last because sorting drops links. An empty argument
// gives an empty list, not a missing one, thanks to Create.
TFolderRules MakeRules(std::initializer_list<std::pair<const char*, int>> list) {
  TFolderRules rules;
  rules.Create();
  for (auto [path, kind] : list) rules.Add(path, kind);
  rules.RemoveDuplicateFileRoots();
  rules.LinkFileRoots();
  return rules;
}

// Only the recycle-bin kind varies between tests. Every folder ends with "/" as TFolderRuleEnv
// requires, and the drive roots are the local mounts of kMounts.
TFolderRuleEnv MakeEnv(int recycle_bin) {
  TFolderRuleEnv env;
  env.index_recycle_bin = recycle_bin;
  env.temp_folder = "/tmp/j8-0/";
  env.data_folder = "/home/u/.local/share/j8/";
  env.home_trash = "/home/u/.local/share/Trash/";
  env.drive_roots = {"/", "/media/disk/"};
  return env;
}

struct EvalCase {
  const char* path;
  int recycle_bin;
  bool index;
  int content;
  bool recurse;
};

TEST(FolderRulesTest, EvaluatesPathsAgainstRulesAndSpecialFolders) {
  // Sorted, the list is "/all/", "/data/", "/data/keep/", "/names/", "/old/". "/data/other/" sorts
  // after "/data/keep/", which does not contain it, so the answer comes from that rule's parent
  // "/data/". "/data-x/y/" sorts before "/data/" because "-" is below "/" in byte order, and no
  // rule contains it.
  TFolderRules rules =
      MakeRules({{"/data/", 1}, {"/data/keep/", 3}, {"/names/", 2}, {"/all/", 5}, {"/old/", 0}});
  const EvalCase cases[] = {
      {"/other/x.txt", 0, true, 1, true},                 // no rule: defaults
      {"/data/", 0, false, 0, true},                      // excluded, but a rule lies inside
      {"/data/f.txt", 0, false, 0, true},                 // a file: its folder decides
      {"/data/keep/x/", 0, true, 1, true},                // below the nested inclusion
      {"/data/other/", 0, false, 0, false},               // excluded, nothing inside
      {"/data/keep.old/", 0, false, 0, false},            // sorts between the two rules
      {"/data-x/y/", 0, true, 1, true},                   // a name that only starts like a rule
      {"/names/a/b.txt", 0, true, 0, true},               // names only
      {"/all/x/", 0, true, 2, true},                      // text of all files
      {"/old/x/", 0, true, 1, true},                      // the older kind 0 acts as 3
      {"/home/u/.local/share/j8/db/", 0, false, 0, false},  // own data: never
      {"/tmp/j8-0/x/", 5, false, 0, false},               // own temporary files
      {"/home/u/.local/share/Trash/files/", 0, false, 0, false},
      {"/home/u/.local/share/Trash/files/", 2, true, 0, true},
      {"/home/u/.local/share/Trash/files/", 5, true, 2, true},
      {"/media/disk/.Trash-1000/files/", 3, true, 1, true},
      {"/media/disk/.Trash-x/files/", 0, true, 1, true},  // not a trash folder
  };
  for (const EvalCase& c : cases) {
    // A new evaluator for each row, since the recycle-bin kind is part of the environment it is
    // built with.
    TFolderRuleEvaluator eval(rules, MakeEnv(c.recycle_bin));
    // 9 is no valid content answer, so a call that left it unset would fail the row.
    uint8_t content = 9;
    bool recurse = false;
    bool index = eval.EvaluateFolderRules(c.path, false, content, recurse);
    EXPECT_EQ(index, c.index) << c.path << " rb " << c.recycle_bin;
    EXPECT_EQ(content, c.content) << c.path << " rb " << c.recycle_bin;
    EXPECT_EQ(recurse, c.recurse) << c.path << " rb " << c.recycle_bin;
  }
}

TEST(FolderRulesTest, AnExcludedDriveRootIsWalkedToReachItsTrash) {
  TFolderRules rules = MakeRules({{"/", 1}});
  // As a recycle-bin setting, 0 means not indexed, unlike rule kind 0. With 0 and 1 nothing below
  // the excluded "/" is wanted; 2, 3 and 5 index the trash folders, so the walk has to go on
  // although "/" itself stays out.
  for (auto [rb, recurse_expected] : {std::pair{0, false}, {1, false}, {2, true}, {3, true}, {5, true}}) {
    TFolderRuleEvaluator eval(rules, MakeEnv(rb));
    uint8_t content;
    bool recurse;
    EXPECT_FALSE(eval.EvaluateFolderRules("/", false, content, recurse));
    EXPECT_EQ(recurse, recurse_expected) << "rb " << rb;
  }
}

TEST(FolderRulesTest, CacheAnswersUntilInvalidated) {
  TFolderRules rules = MakeRules({{"/data/", 1}});
  TFolderRuleEvaluator eval(rules, MakeEnv(0));
  uint8_t content;
  bool recurse;
  EXPECT_FALSE(eval.EvaluateFolderRules("/data/a.txt", true, content, recurse));
  // The evaluator is not told of this change, so the next two calls, for the same path, differ
  // only in whether the cached answer may be used.
  rules.SetKind(0, 3);
  EXPECT_FALSE(eval.EvaluateFolderRules("/data/b.txt", true, content, recurse));  // same folder: cached
  EXPECT_TRUE(eval.EvaluateFolderRules("/data/b.txt", false, content, recurse));
  rules.SetKind(0, 1);
  eval.InvalidateFolderRuleCache();
  EXPECT_FALSE(eval.EvaluateFolderRules("/data/b.txt", true, content, recurse));
}

TEST(FolderRulesTest, LinksEachRuleToItsNearestContainingRule) {
  TFolderRules missing;
  // A missing list answers with defaults even for index 0, which holds no rule.
  EXPECT_EQ(missing.GetFileRootState(0), 0);
  EXPECT_EQ(missing.GetParentFileRoot(0), -1);
  EXPECT_FALSE(missing.FileRootHasNestedRoot(0));
  EXPECT_EQ(missing.Count(), 0);

  // Given out of order and partly unnormalized. After sorting, the indexes are "/a/" 0, "/a/b/" 1,
  // "/a/b/c/" 2 and "/x/" 3. The state word of "/a/b/c/" is then 67: kind 3 plus parent index 1 +
  // 1 shifted left by 5.
  TFolderRules rules = MakeRules({{"/a/b/c/", 3}, {"/x", 2}, {"/a/", 1}, {"/a/b/", 2}, {"/a//", 1}});
  ASSERT_EQ(rules.Count(), 4);  // "/a//" is "/a/" again
  int a, ab, abc, x;
  ASSERT_TRUE(rules.LocateFolderRule("/a/", a));
  ASSERT_TRUE(rules.LocateFolderRule("/a/b/", ab));
  ASSERT_TRUE(rules.LocateFolderRule("/a/b/c/", abc));
  ASSERT_TRUE(rules.LocateFolderRule("/x/", x));
  EXPECT_EQ(rules.GetParentFileRoot(abc), ab);
  EXPECT_EQ(rules.GetParentFileRoot(ab), a);
  EXPECT_EQ(rules.GetParentFileRoot(a), -1);
  EXPECT_EQ(rules.GetOutermostFileRoot(abc), a);
  // A rule without a parent is not its own outermost rule.
  EXPECT_EQ(rules.GetOutermostFileRoot(a), -1);
  EXPECT_TRUE(rules.FileRootHasNestedRoot(a));
  EXPECT_TRUE(rules.FileRootHasNestedRoot(ab));
  EXPECT_FALSE(rules.FileRootHasNestedRoot(abc));
  EXPECT_FALSE(rules.FileRootHasNestedRoot(x));
  EXPECT_EQ(rules.GetFileRootState(x), 2);
}

TEST(FolderRulesTest, NormalizesFolderPaths) {
  // An empty path becomes the root, so a rule added with an empty path would cover the whole disk.
  EXPECT_EQ(NormalizeFolderPath(""), "/");
  EXPECT_EQ(NormalizeFolderPath("/a//B"), "/a/B/");
  EXPECT_EQ(NormalizeFolderPath("//x/~y/"), "/x/~y/");
  EXPECT_EQ(FolderStateToIni(5), 4);
  EXPECT_EQ(FolderStateFromIni(4), 5);
  EXPECT_EQ(FolderStateFromIni(3), 3);
}

// Keeps each value as text under "section|key". The map is public so that tests can compare the
// whole store and notice stray keys.
class MemorySettings : public IFolderRuleSettings {
 public:
  std::string ReadString(const std::string& s, const std::string& k, const std::string& def) override {
    auto it = values.find(s + "|" + k);
    return it == values.end() ? def : it->second;
  }
  int ReadInteger(const std::string& s, const std::string& k, int def) override {
    std::string v = ReadString(s, k, "");
    try {
      // std::stoi throws for text that starts with no number and for values that do not fit an
      // int; both read as the default, as an empty or absent value does.
      return v.empty() ? def : std::stoi(v);
    } catch (...) {
      return def;
    }
  }
  void WriteString(const std::string& s, const std::string& k, const std::string& v) override {
    values[s + "|" + k] = v;
  }
  void WriteInteger(const std::string& s, const std::string& k, int v) override {
    WriteString(s, k, std::to_string(v));
  }
  void EraseSection(const std::string& s) override {
    for (auto it = values.begin(); it != values.end();) {
      // rfind from position 0 tests only for a prefix. The "|" in it spares a section whose name
      // merely begins with this one, and erase hands back the next iterator, so the loop never
      // steps from an erased entry.
      it = it->first.rfind(s + "|", 0) == 0 ? values.erase(it) : std::next(it);
    }
  }
  std::map<std::string, std::string> values;
};

// The data folder is the sandbox root, where the tests put the older list files. It is set from
// the base class's sandbox_, which is constructed before these members.
class FolderRuleStoreTest : public j8::testing::SandboxTest {
 protected:
  TMountTable mounts_ = TMountTable::Parse(kMounts);
  MemorySettings settings_;
  std::string data_ = sandbox_.Root().string();
};

TEST_F(FolderRuleStoreTest, SavesAndLoadsBothSections) {
  TFolderRules rules = MakeRules({{"/", 1}, {"/home/u/", 5}, {"/net/share/", 3}, {"/data/", 0}});
  SaveFileRoots(rules, settings_, mounts_);
  // Numbering restarts in each section: "/net/share/" is index 3 in the list but 000000 in the
  // network section.
  const std::map<std::string, std::string> expected = {
      {"LocalFilesIndexingOptions|000000.Name", "/"},
      {"LocalFilesIndexingOptions|000000.State", "1"},
      {"LocalFilesIndexingOptions|000001.Name", "/data"},
      {"LocalFilesIndexingOptions|000001.State", "0"},
      {"LocalFilesIndexingOptions|000002.Name", "/home/u"},
      {"LocalFilesIndexingOptions|000002.State", "4"},  // kind 5 is stored as 4
      {"NetworkFilesIndexingOptions|000000.Name", "/net/share"},
      {"NetworkFilesIndexingOptions|000000.State", "3"},
      {"LocalFilesIndexingOptions|RulesCheck", FileRootsCheck(rules)},
  };
  EXPECT_EQ(settings_.values, expected);

  TFolderRules loaded;
  ASSERT_TRUE(LoadFileRoots(loaded, settings_, data_, mounts_));
  ASSERT_EQ(loaded.Count(), 4);
  for (int i = 0; i < loaded.Count(); ++i) {
    EXPECT_EQ(loaded.GetPath(i), rules.GetPath(i));
    // State words hold parent indexes, so they match only if both sections were merged, sorted and
    // linked again. For "/net/share/" the word is 35: kind 3 plus parent index 0 + 1 shifted left
    // by 5.
    EXPECT_EQ(loaded.StateWord(i), rules.StateWord(i)) << loaded.GetPath(i);
  }
  EXPECT_TRUE(loaded.HasNetworkFileRoots(mounts_));
}

TEST_F(FolderRuleStoreTest, ASectionWithoutRulesGetsAnEmptyFirstEntry) {
  SaveFileRoots(MakeRules({{"/a/", 2}}), settings_, mounts_);
  EXPECT_EQ(settings_.values.at("NetworkFilesIndexingOptions|000000.Name"), "");
  EXPECT_EQ(settings_.values.at("NetworkFilesIndexingOptions|000000.State"), "0");
  // Saving again replaces the old rules.
  SaveFileRoots(MakeRules({}), settings_, mounts_);
  EXPECT_EQ(settings_.values.at("LocalFilesIndexingOptions|000000.Name"), "");
  // A name and a state for each of the two sections, plus RulesCheck.
  EXPECT_EQ(settings_.values.size(), 5u);  // with the list's check
}

// A list changed in the settings file while the program was closed is told
// once at the next start; one the program saved itself, or none, is not.
TEST_F(FolderRuleStoreTest, AListEditedOutsideTheProgramIsToldOnce) {
  // Each call acts as a new start: the list is fresh, while settings_ carries the rules and the
  // check over from the call before.
  auto changed = [&] {
    TFolderRules rules;
    const bool any = LoadFileRoots(rules, settings_, data_, mounts_);
    return FileRootsChangedOutside(rules, any, settings_);
  };
  EXPECT_FALSE(changed()) << "nothing saved: the default rules";
  SaveFileRoots(MakeRules({{"/home/u/", 5}, {"/data/", 0}}), settings_, mounts_);
  EXPECT_FALSE(changed());
  // The save used 000000 and 000001, so 000002 continues the run; a gap would end the loading
  // before this rule.
  settings_.WriteString(kLocalRulesSection, "000002.Name", "/srv/docs");
  settings_.WriteString(kLocalRulesSection, "000002.State", "1");
  EXPECT_TRUE(changed()) << "a rule added by hand";
  EXPECT_FALSE(changed()) << "told once";
  settings_.WriteString(kLocalRulesSection, "000002.State", "3");
  EXPECT_TRUE(changed()) << "a rule's kind changed by hand";

  MemorySettings by_hand;  // rules written before any check was kept
  by_hand.WriteString(kLocalRulesSection, "000000.Name", "/home/u");
  by_hand.WriteString(kLocalRulesSection, "000000.State", "1");
  TFolderRules rules;
  // The list is passed by reference, so the loaded rules are seen whichever argument is evaluated
  // first.
  EXPECT_TRUE(FileRootsChangedOutside(rules, LoadFileRoots(rules, by_hand, data_, mounts_), by_hand));
}

TEST_F(FolderRuleStoreTest, LoadingStopsAtTheFirstEmptyName) {
  settings_.WriteString(kLocalRulesSection, "000000.Name", "/a");
  settings_.WriteString(kLocalRulesSection, "000000.State", "2");
  // 000001 is absent and reads as an empty name, so this entry is not reached.
  settings_.WriteString(kLocalRulesSection, "000002.Name", "/c");
  TFolderRules rules;
  ASSERT_TRUE(LoadFileRoots(rules, settings_, data_, mounts_));
  ASSERT_EQ(rules.Count(), 1);
  EXPECT_EQ(rules.GetPath(0), "/a/");
  EXPECT_EQ(rules.GetFileRootState(0), 2);
}

TEST_F(FolderRuleStoreTest, ConvertsTheOlderFilesOnce) {
  sandbox_.WriteFile("fileIndex_ListL.txt", "/old/a\r\n/old/b\n");
  // One four-byte kind for each line of the text file, low byte first: 0, then 1. The explicit
  // length is needed because the text constructor would stop at the first zero byte.
  sandbox_.WriteFile("fileIndex_ListL.dat", std::string("\0\0\0\0\1\0\0\0", 8));
  TFolderRules rules;
  ASSERT_TRUE(LoadFileRoots(rules, settings_, data_, mounts_));
  ASSERT_EQ(rules.Count(), 2);
  EXPECT_EQ(rules.GetPath(0), "/old/a/");
  EXPECT_EQ(rules.GetFileRootState(0), 3);  // kind 0 becomes 3
  EXPECT_EQ(rules.GetFileRootState(1), 1);
  EXPECT_EQ(settings_.values.at("LocalFilesIndexingOptions|000001.Name"), "/old/b");
}

TEST_F(FolderRuleStoreTest, AnUnreadableOlderListIsNotConvertedAsEmpty) {
  std::filesystem::create_directory(sandbox_.Root() / "fileIndex_ListL.txt");  // opens, but reads fail
  sandbox_.WriteFile("fileIndex_ListL.dat", std::string("\0\0\0\0", 4));
  TFolderRules rules;
  EXPECT_FALSE(LoadFileRoots(rules, settings_, data_, mounts_));
  // An unread list must not be saved as an empty one. With the settings untouched, the next load
  // tries the conversion again.
  EXPECT_TRUE(settings_.values.empty());
}

TEST_F(FolderRuleStoreTest, DefaultsIndexTheHomeAndLeaveTheSystemOut) {
  TFolderRules rules;
  EnsureFileRootsLoaded(rules, settings_, data_, mounts_);
  ASSERT_FALSE(rules.Missing());
  TFolderRuleEvaluator eval(rules, MakeEnv(0));
  for (std::string folder :
       {std::string("/proc/1/"), std::string("/sys/kernel/"), std::string("/dev/"), std::string("/run/user/"),
        sandbox_.TempDir().string() + "/x/", sandbox_.CacheHome().string() + "/x/", std::string("/usr/share/"),
        std::string("/etc/"), std::string("/var/lib/"), std::string("/opt/x/"), std::string("/snap/")}) {
    uint8_t content;
    bool recurse;
    EXPECT_FALSE(eval.EvaluateFolderRules(folder, false, content, recurse)) << folder;
    // No recursion means that no rule lies inside these folders either, so a scan can skip the
    // whole tree.
    EXPECT_FALSE(recurse) << folder;
  }
  uint8_t content;
  bool recurse;
  EXPECT_TRUE(eval.EvaluateFolderRules(sandbox_.Home().string() + "/doc.txt", false, content, recurse));
  EXPECT_EQ(content, 1) << "the home folder with the text of the listed types";
  // "/srv" is neither in the home folder nor a mount of kMounts, so it falls under the exclusion
  // of the rest of the disk.
  EXPECT_FALSE(eval.EvaluateFolderRules("/srv/www/index.html", false, content, recurse));

  // A list that exists is kept.
  rules.Add("/extra/", 1);
  // Add leaves the list unsorted and unlinked, so only its count is used from here on. A reload
  // would lose "/extra/", which was never saved.
  const int count = rules.Count();
  EnsureFileRootsLoaded(rules, settings_, data_, mounts_);
  EXPECT_EQ(rules.Count(), count);
}

TEST_F(FolderRuleStoreTest, EnvironmentComesFromMountsAndXdgFolders) {
  // Both folders are passed without a final "/" to show that they are normalized.
  TFolderRuleEnv env = MakeFolderRuleEnv(mounts_, 2, "/run/user/0/j8", data_);
  EXPECT_EQ(env.temp_folder, "/run/user/0/j8/");
  EXPECT_EQ(env.data_folder, data_ + "/");
  EXPECT_EQ(env.home_trash, sandbox_.DataHome().string() + "/Trash/");
  EXPECT_EQ(env.drive_roots, (std::vector<std::string>{"/", "/media/disk/"}));
  TFolderRules rules = MakeRules({});
  TFolderRuleEvaluator eval(rules, env);
  EXPECT_TRUE(eval.IsRecycleBinPath(env.home_trash + "files/"));
  EXPECT_TRUE(eval.IsRecycleBinPath("/media/disk/.Trash/0/files/"));
  // "/" is a drive root, but a trash folder counts only directly below one, and "/net/" is remote.
  EXPECT_FALSE(eval.IsRecycleBinPath("/net/.Trash-0/"));  // not a local disk
}

}  // namespace
}  // namespace j8
