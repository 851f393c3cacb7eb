/*
 * Runs the data-folder functions against a sandbox with its own home folders and registry, and
 * checks files, registry values and messages afterwards. Fixture set-up selects the unit-test key
 * name and a program folder, and swaps in a recorder for message boxes; tear-down puts the global
 * state back, since the tested functions keep mode, paths and version flags in globals. Many tests
 * start from FillDataFolder, whose settings file names one tab file inside the folder and one
 * elsewhere, then call ResolveDataPath. Failing disks are played by a hook that gives chosen moves
 * an errno.
 */
#include "services/data_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "platform/registry/registry.h"
#include "services/identity.h"
#include "services/message_wrappers.h"
#include "services/registry_values.h"
#include "services/scan_log.h"
#include "services/usage_log.h"
#include "services/settings_safe_ini.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;
using j8::testing::ReadFileForTest;
using plat::Hive;
using plat::RegAccess;
using plat::RegKey;
using plat::RegValue;

// Records the messages instead of showing them.
class RecordingUi : public IMessageUi {
 public:
  std::vector<std::string> messages;
  // Answers with the caller's default, so the code under test goes on as if the user had accepted
  // it.
  int MessageDlg(const std::string& msg, TMsgDlgType, TMsgDlgButtons, int, int def) override {
    messages.push_back(msg);
    return def;
  }
  int MessageBox(TWindowHandle, const std::string& text, const std::string&, uint32_t, int def) override {
    messages.push_back(text);
    return def;
  }
  int ShowModal(TModalForm&, int def) override { return def; }
  int MessageDlgWithCheckBox(const std::string& msg, TMsgDlgType, TMsgDlgButtons, const std::string&, bool&,
                             int def) override {
    messages.push_back(msg);
    return def;
  }
};

class DataFolderTest : public j8::testing::SandboxTest {
 protected:
  void SetUp() override {
    // The default data folder is named after this key, so it also keeps the test folder apart from
    // the product's.
    SetRegKeyName(kTestRegKeyName);
    AppDir = (sandbox_.Root() / "app").string();
    fs::create_directories(AppDir);
    old_ui_ = SetMessageUi(&ui_);
  }
  void TearDown() override {
    SetMessageUi(old_ui_);
    // Hook and markers are process-wide; left set, they would change how later tests move files
    // and compare versions.
    SetMoveFaultForTesting(nullptr);
    SetBuildMarkersForTesting("", "");
    SetRegKeyName(GetProductName());
    StartMode = kStartModeNormal;
    RunningOlderBuild = false;
    NewDataPath.clear();
    AppDir.clear();
    SetDataPath("");
  }
  std::string Local(const std::string& rel = "") const {
    return (sandbox_.DataHome() / rel).lexically_normal().string();
  }
  std::string DefaultData() const { return Local(kTestRegKeyName); }
  // A data folder with a settings file naming two tab files, one inside it.
  void FillDataFolder(const std::string& folder) {
    fs::create_directories(folder + "/Sub");
    // WriteFile takes paths relative to the sandbox root, hence the conversion of the absolute
    // folder.
    sandbox_.WriteFile(fs::relative(folder + "/Sub/t.table", sandbox_.Root()).string(), "rows");
    sandbox_.WriteFile(fs::relative(folder + "/a.dat", sandbox_.Root()).string(), "a");
    sandbox_.WriteFile(
        fs::relative(folder + "/state.ini", sandbox_.Root()).string(),
        "[Tabs]\nNumTabs=2\nTab0File=" + folder + "/Sub/t.table\nTab1File=/elsewhere/x.table\n");
  }

  RecordingUi ui_;
  IMessageUi* old_ui_ = nullptr;
};

TEST_F(DataFolderTest, NormalizeVersionText) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c :
       {Case{"729", "00729"}, Case{"1500zze", "01500zze"}, Case{"1500zze.coder", "01500zze"},
        Case{"abc", "00000abc"}, Case{"", "00000"}, Case{"123456", "123456"}, Case{"1.2.3", "001.2"}})
    EXPECT_EQ(NormalizeVersionText(c.in), c.out) << c.in;
  // Unpadded, "729" would sort after "1500a" because '7' is above '1'; the zeros make it "00729"
  // against "01500a".
  EXPECT_LT(NormalizeVersionText("729"), NormalizeVersionText("1500a"));
}

TEST_F(DataFolderTest, DefaultPlacesOfTheDataFolder) {
  EXPECT_EQ(ResolveDataPath(), DefaultData());
  EXPECT_TRUE(fs::is_directory(DefaultData()));

  WriteAppRegString("dataPath", (sandbox_.Root() / "chosen").string(), true);
  EXPECT_EQ(ResolveDataPath(), (sandbox_.Root() / "chosen").string());
  StartMode = kStartModeRunTests;  // the unit-test run wipes its folder: never a chosen one
  // "dataPath" still names the chosen folder here and is passed over.
  EXPECT_EQ(ResolveDataPath(), DefaultData());

  StartMode = kStartModeNormal;
  DeleteAppRegValue("dataPath", true);
  // With neither variable the local folder is unknown, and the place next to the program is the
  // last resort.
  sandbox_.SetEnv("XDG_DATA_HOME", std::nullopt);
  sandbox_.SetEnv("HOME", std::nullopt);
  EXPECT_EQ(ResolveDataPath(), AppDir + "/Data");
  EXPECT_TRUE(fs::is_directory(AppDir + "/Data"));
}

// Rights of `path` that group and others hold.
mode_t OthersRights(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 077;
}

TEST_F(DataFolderTest, TheDataFolderAndItsFilesArePrivateWhateverTheUmask) {
  // An open umask, under which a new folder would normally be readable by others.
  const mode_t umask_before = ::umask(022);
  // A new folder.
  EXPECT_EQ(ResolveDataPath(), DefaultData());
  EXPECT_EQ(OthersRights(DefaultData()), 0u);
  // ResolveDataPath had already set umask 077 when it made the folder, so nothing was left to
  // narrow.
  EXPECT_FALSE(DataFolderNarrowed);

  // An existing folder open to others, with files and a subfolder.
  ::umask(022);
  FillDataFolder(DefaultData());
  // Names with a dot are files here and get 0666, the folders 0777.
  for (const char* p : {"", "/Sub", "/Sub/t.table", "/a.dat"})
    ASSERT_EQ(::chmod((DefaultData() + p).c_str(), std::string(p).find('.') != std::string::npos ? 0666 : 0777), 0);
  EXPECT_EQ(ResolveDataPath(), DefaultData());
  EXPECT_TRUE(DataFolderNarrowed);
  for (const char* p : {"", "/Sub", "/Sub/t.table", "/a.dat", "/state.ini"})
    EXPECT_EQ(OthersRights(DefaultData() + p), 0u) << p;
  struct stat st {};
  ASSERT_EQ(::stat((DefaultData() + "/a.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the owner keeps his rights";

  // The files the services create there, under the usual umask.
  ::umask(022);
  // ResolveDataPath is not called again before these writes, so the umask of 022 stays in force
  // and the services themselves must ask for private modes.
  SetDataPath(DefaultData());
  WriteLogLine("a line", true);
  WriteScanLog("TextAccess", "a line");
  TSafeIni ini(DefaultData() + "/new.ini");
  ini.WriteString("S", "k", "v");
  for (const char* f : {"/usage.log", "/TextAccessscan.log", "/new.ini"})
    EXPECT_EQ(OthersRights(DefaultData() + f), 0u) << f;
  ::umask(umask_before);
}

TEST_F(DataFolderTest, RelocationMovesEverythingAndRewritesTabFiles) {
  const std::string old_folder = DefaultData(), target = (sandbox_.Root() / "new/place").string();
  FillDataFolder(old_folder);
  // An earlier run was cut short after moving one file; the user keeps a
  // file of their own there too.
  sandbox_.WriteFile("new/place/Sub/moved-before", "m");
  sandbox_.WriteFile("new/place/users-own.txt", "keep");
  WriteAppRegString("newDataPath", target, true);

  // "Sub" exists on both sides, so it is merged entry by entry, while "a.dat" and "state.ini" are
  // moved whole.
  EXPECT_EQ(ResolveDataPath(), target);
  EXPECT_EQ(ReadFileForTest(target + "/Sub/moved-before"), "m");
  EXPECT_EQ(ReadFileForTest(target + "/users-own.txt"), "keep");
  EXPECT_EQ(ReadFileForTest(target + "/Sub/t.table"), "rows");
  EXPECT_EQ(ReadFileForTest(target + "/a.dat"), "a");
  // Just the contents move; the emptied folder itself stays.
  EXPECT_TRUE(fs::is_empty(old_folder));
  EXPECT_EQ(ReadAppRegString("dataPath", "", true), target);
  // The default comes back, which shows that the value is gone and not just empty.
  EXPECT_EQ(ReadAppRegString("newDataPath", "gone", true), "gone");
  EXPECT_TRUE(NewDataPath.empty());
  TSafeIni ini(target + "/state.ini");
  EXPECT_EQ(ini.ReadString("Tabs", "Tab0File", ""), target + "/Sub/t.table");  // case kept
  // Its folder is not below the old one, so the entry is untouched.
  EXPECT_EQ(ini.ReadString("Tabs", "Tab1File", ""), "/elsewhere/x.table");
  EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(DataFolderTest, FailedRelocationMovesBackOnlyWhatItMoved) {
  const std::string old_folder = DefaultData(), target = (sandbox_.Root() / "target").string();
  FillDataFolder(old_folder);
  sandbox_.WriteFile("target/users-own.txt", "keep");
  WriteAppRegString("newDataPath", target, true);
  // "Sub" moves, then the disk is full.
  SetMoveFaultForTesting([](const std::string& src) { return src.ends_with("state.ini") ? ENOSPC : 0; });

  // Entries go in byte order, "Sub", "a.dat", "state.ini": the first two have moved when the third
  // fails, and they return last first.
  EXPECT_EQ(ResolveDataPath(), old_folder);
  EXPECT_EQ(ReadFileForTest(old_folder + "/Sub/t.table"), "rows");
  EXPECT_EQ(ReadFileForTest(old_folder + "/a.dat"), "a");
  EXPECT_TRUE(fs::exists(old_folder + "/state.ini"));
  // The undo follows the list of moved paths and not the content of the target, so the user's file
  // stays there.
  EXPECT_FALSE(fs::exists(old_folder + "/users-own.txt"));
  EXPECT_EQ(ReadFileForTest(target + "/users-own.txt"), "keep");
  EXPECT_EQ(ui_.messages,
            std::vector<std::string>{"Sorry, could not relocate index folders to \"" + target + "\""});
  EXPECT_EQ(ReadAppRegString("newDataPath", "gone", true), "gone");
  EXPECT_EQ(ReadAppRegString("dataPath", "none", true), "none");
}

TEST_F(DataFolderTest, WhenMovingBackFailsTooNothingIsDeleted) {
  const std::string old_folder = DefaultData(), target = (sandbox_.Root() / "target").string();
  FillDataFolder(old_folder);
  WriteAppRegString("newDataPath", target, true);
  // Moving a.dat works once (out), then fails (back); state.ini never moves.
  int a_moves = 0;
  SetMoveFaultForTesting([&](const std::string& src) {
    if (src.ends_with("a.dat")) return a_moves++ == 0 ? 0 : EIO;
    return src.ends_with("state.ini") ? ENOSPC : 0;
  });

  // Out go "Sub" and "a.dat", then "state.ini" fails. On the way back "a.dat" comes first and gets
  // EIO, but the loop goes on and "Sub" returns.
  EXPECT_EQ(ResolveDataPath(), old_folder);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0], "Uh oh... Something went wrong relocating the index folders to \"" + target +
                                 "\". All of your indicies are lost.");
  // The data is split between the two folders, yet each file exists in one of them.
  EXPECT_EQ(ReadFileForTest(target + "/a.dat"), "a");
  EXPECT_TRUE(fs::exists(old_folder + "/state.ini"));
  EXPECT_EQ(ReadFileForTest(old_folder + "/Sub/t.table"), "rows");
  EXPECT_EQ(ReadAppRegString("newDataPath", "gone", true), "gone");
}

TEST_F(DataFolderTest, RelocationIntoItsOwnSubfolderIsRefused) {
  const std::string old_folder = DefaultData();
  FillDataFolder(old_folder);
  WriteAppRegString("newDataPath", old_folder + "/Sub/deeper", true);
  EXPECT_EQ(ResolveDataPath(), old_folder);
  EXPECT_EQ(ReadFileForTest(old_folder + "/a.dat"), "a");
  // The refusal comes before the target would be created.
  EXPECT_FALSE(fs::exists(old_folder + "/Sub/deeper"));
  EXPECT_EQ(ui_.messages.size(), 1u);
}

TEST_F(DataFolderTest, OlderBuildLeavesEverythingWhereItIs) {
  const std::string old_folder = DefaultData(), target = (sandbox_.Root() / "target").string();
  FillDataFolder(old_folder);
  // Compared as "01600" against "01500a", so the installed version is newer.
  WriteAppRegString("Ver", "1600", false);
  WriteAppRegString("newDataPath", target, true);
  SetBuildMarkersForTesting("1500a", "web");
  EXPECT_EQ(ResolveDataPath(), old_folder);
  EXPECT_TRUE(RunningOlderBuild);
  EXPECT_FALSE(fs::exists(target));

  // The first call left "newDataPath" in the registry, so the same request is still pending for
  // the second.
  RunningOlderBuild = false;
  SetBuildMarkersForTesting("1500a", "coder");  // a developer build goes on
  EXPECT_EQ(ResolveDataPath(), target);
  EXPECT_FALSE(RunningOlderBuild);
}

TEST_F(DataFolderTest, OlderRoamingLayoutIsCarriedOver) {
  const std::string roaming = (sandbox_.ConfigHome() / kTestRegKeyName).string();
  FillDataFolder(roaming);
  // "00700" lies below the layout limit "00729" and the build "01500a" above it; with no
  // "dataPath" set, that starts the carry-over.
  WriteAppRegString("Ver", "700", false);
  SetBuildMarkersForTesting("1500a", "web");
  EXPECT_EQ(ResolveDataPath(), DefaultData());
  EXPECT_EQ(ReadFileForTest(DefaultData() + "/a.dat"), "a");
  // The path was rewritten in the roaming "state.ini" before the file moved here.
  EXPECT_EQ(TSafeIni(DefaultData() + "/state.ini").ReadString("Tabs", "Tab0File", ""),
            DefaultData() + "/Sub/t.table");
  EXPECT_TRUE(fs::is_empty(roaming));
}

TEST_F(DataFolderTest, MoveFolderContentsMergesAndSurvivesInterruption) {
  const std::string from = (sandbox_.Root() / "from").string(), to = (sandbox_.Root() / "to").string();
  sandbox_.WriteFile("from/d/one", "1");
  sandbox_.WriteFile("from/d/two", "2");
  sandbox_.WriteFile("from/same", "new");
  sandbox_.WriteFile("from/z", "z");
  sandbox_.WriteFile("to/d/theirs", "t");
  sandbox_.WriteFile("to/same", "old");

  // Both refusals happen before anything is touched, so the files are intact for the moves that
  // follow.
  EXPECT_FALSE(MoveFolderContents(from, from + "/d"));
  EXPECT_FALSE(MoveFolderContents(from + "/missing", to));

  // Cross-device moves copy; the run is cut short at "z" and started again.
  bool cut = true;
  // EXDEV sends each entry down the copying path whatever the real file systems are; EIO is a
  // plain failure.
  SetMoveFaultForTesting([&](const std::string& src) {
    if (src.ends_with("/z") && cut) return EIO;
    return EXDEV;
  });
  // "d" and "same" come before "z" and are already over; the second call finds just "z" left.
  EXPECT_FALSE(MoveFolderContents(from, to));
  cut = false;
  EXPECT_TRUE(MoveFolderContents(from, to));

  EXPECT_EQ(ReadFileForTest(to + "/d/one"), "1");
  EXPECT_EQ(ReadFileForTest(to + "/d/two"), "2");
  EXPECT_EQ(ReadFileForTest(to + "/d/theirs"), "t");
  EXPECT_EQ(ReadFileForTest(to + "/same"), "new");
  EXPECT_EQ(ReadFileForTest(to + "/z"), "z");
  EXPECT_TRUE(fs::is_empty(from));
  for (const auto& e : fs::recursive_directory_iterator(to))
    EXPECT_FALSE(e.path().string().ends_with(".j8move")) << e.path();
}

TEST_F(DataFolderTest, TabFilesOutsideTheOldFolderStay) {
  const std::string ini_folder = (sandbox_.Root() / "ini").string();
  // Four entries but NumTabs=3: the last one must be ignored although its folder matches.
  sandbox_.WriteFile("ini/state.ini",
                     "[Tabs]\nNumTabs=3\nTab0File=/data/old/x.table\nTab1File=/data/older/y.table\n"
                     "Tab2File=/data/old/A/B/Name.Table\nTab3File=/data/old/beyond.table\n");
  const std::string new_root = (sandbox_.Root() / "n").string();
  // The trailing slash must make no difference. "/data/older" shares its first letters with the
  // old folder but is "../older" relative to it, so that tab stays.
  RelocateTabFilePaths("/data/old/", new_root, ini_folder);
  TSafeIni ini(ini_folder + "/state.ini");
  EXPECT_EQ(ini.ReadString("Tabs", "Tab0File", ""), new_root + "/x.table");
  EXPECT_EQ(ini.ReadString("Tabs", "Tab1File", ""), "/data/older/y.table");
  EXPECT_EQ(ini.ReadString("Tabs", "Tab2File", ""), new_root + "/A/B/Name.Table");
  EXPECT_EQ(ini.ReadString("Tabs", "Tab3File", ""), "/data/old/beyond.table");  // not below NumTabs
  EXPECT_TRUE(fs::is_directory(new_root + "/A/B"));
}

TEST_F(DataFolderTest, LegacyRegistryKeysAreCopiedOnlyWithoutAnOwnInstall) {
  // The migration does nothing under the unit-test key name.
  SetRegKeyName(GetProductName());
  RegKey::Open(Hive::CurrentUser, "\\Software\\Lookwise\\Admin", RegAccess::Write, true)
      ->Write("x", RegValue::Dword(1));
  RegKey::Open(Hive::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kesp",
               RegAccess::Write, true)
      ->Write("DisplayName", RegValue::String("old"));
  // Neither product has "ExeLoc" in HKLM and this one has no key there, which is enough for the
  // copy.
  MigrateLegacyRegistryKeys();
  EXPECT_TRUE(RegKey::Open(Hive::CurrentUser, RegKeyPath + "\\Admin", RegAccess::Query));
  EXPECT_TRUE(RegKey::Open(Hive::LocalMachine,
                           "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + GetProductName(),
                           RegAccess::Query));

  // Once this product is installed (ExeLoc) and the old one is not, nothing is copied.
  DeleteRegKeyIfExists(Hive::CurrentUser, RegKeyPath);
  // Creates the own HKLM key with "ExeLoc" in it; as the former key has no such value, the
  // migration now has no reason to copy.
  WriteAppRegString("ExeLoc", "/opt/j8/j8", false);
  MigrateLegacyRegistryKeys();
  EXPECT_FALSE(plat::RegKeyExists(Hive::CurrentUser, RegKeyPath));

  DeleteLegacyRegistryKeys();
  EXPECT_FALSE(plat::RegKeyExists(Hive::CurrentUser, "\\Software\\Lookwise"));
  EXPECT_FALSE(plat::RegKeyExists(Hive::LocalMachine,
                                  "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kesp"));
}

TEST_F(DataFolderTest, LegacyDataFolderMovesIntoTheCurrentOne) {
  const std::string legacy = Local("Lookwise");
  FillDataFolder(legacy);
  MigrateLegacyDataFolder();
  // Unlike a relocation, this move also removes the emptied source folder.
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(ReadFileForTest(DefaultData() + "/a.dat"), "a");
  EXPECT_EQ(TSafeIni(DefaultData() + "/state.ini").ReadString("Tabs", "Tab0File", ""),
            DefaultData() + "/Sub/t.table");
}

TEST_F(DataFolderTest, BaseNameRunCopiesTheProductsMachineValues) {
  const std::string product_key = "\\Software\\" + GetProductName();
  auto source = RegKey::Open(Hive::LocalMachine, product_key, RegAccess::Write, true);
  // Each value holds its own name, so a mix-up between values would show.
  for (const char* name : {"ChannelID", "ExeLoc", "LogID", "Ver"})
    source->Write(name, RegValue::String(name));
  source->Write("Other", RegValue::String("no"));
  SetRegKeyName("Foo");
  CopyProductKeyValues();
  auto target = RegKey::Open(Hive::LocalMachine, "\\Software\\Foo", RegAccess::Query);
  ASSERT_TRUE(target);
  for (const char* name : {"ChannelID", "ExeLoc", "LogID", "Ver"})
    EXPECT_EQ(target->Read(name), RegValue::String(name));
  EXPECT_FALSE(target->ValueExists("Other"));
  // The source has neither subkey; they are created and not copied.
  EXPECT_TRUE(plat::RegKeyExists(Hive::LocalMachine, "\\Software\\Foo\\Admin"));
  EXPECT_TRUE(plat::RegKeyExists(Hive::LocalMachine, "\\Software\\Foo\\AdminLocks"));
}

TEST_F(DataFolderTest, StaleTabFilesAndTestReset) {
  SetDataPath(DefaultData());
  // The first three start with "alltab" in some case and must go; the last has it only at the end.
  for (const char* name : {"alltab.dat", "AllTab7.idx", "alltabs", "all.dat", "keep-alltab"})
    sandbox_.WriteFile(fs::relative(DataPath + "/" + name, sandbox_.Root()).string(), "x");
  DeleteStaleAllTabFiles();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(DataPath)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"all.dat", "keep-alltab"}));

  // Gives the HKCU key some content, so that its deletion below can be seen.
  WriteAppRegString("dataPath", "x", true);
  ResetTestData();  // not the unit-test run: nothing happens
  EXPECT_FALSE(fs::is_empty(DataPath));
  StartMode = kStartModeRunTests;
  ResetTestData();
  EXPECT_TRUE(fs::is_directory(DataPath));
  EXPECT_TRUE(fs::is_empty(DataPath));
  EXPECT_FALSE(plat::RegKeyExists(Hive::CurrentUser, RegKeyPath));
}

TEST_F(DataFolderTest, AppFilesAreCopiedByPlainNameOnly) {
  SetDataPath(DefaultData());
  fs::create_directories(DataPath);
  // The list has CRLF ends, two names with a slash, a missing file and an empty line; just
  // "listed.txt" qualifies.
  sandbox_.WriteFile("app/ctdp.txt", "listed.txt\r\n../escape.txt\r\nmissing.txt\r\nsub/x.txt\r\n\r\n");
  sandbox_.WriteFile("app/listed.txt", "L");
  // Really present at "../escape.txt" seen from the program folder, so nothing but the name check
  // keeps it from being copied.
  sandbox_.WriteFile("escape.txt", "E");
  sandbox_.WriteFile("app/sub/x.txt", "X");
  sandbox_.WriteFile("app/j8_logo.gif", "GIF");
  sandbox_.WriteFile(fs::relative(DataPath + "/j8_logo.gif", sandbox_.Root()).string(), "old");
  CopyAppFilesToData();
  EXPECT_EQ(ReadFileForTest(DataPath + "/listed.txt"), "L");
  EXPECT_EQ(ReadFileForTest(DataPath + "/j8_logo.gif"), "GIF");
  EXPECT_FALSE(fs::exists(fs::path(DataPath).parent_path() / "escape.txt"));
  EXPECT_FALSE(fs::exists(DataPath + "/sub"));
  EXPECT_FALSE(fs::exists(DataPath + "/missing.txt"));
  // Not put into the program folder above, so it is skipped without an error.
  EXPECT_FALSE(fs::exists(DataPath + "/mediaDontView.html"));
}

}  // namespace
}  // namespace j8
