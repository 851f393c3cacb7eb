/*
 * Runs whole installations, upgrades, cancellations and uninstallations inside a sandboxed home
 * and checks the files, links and registry values they leave. The fixture builds an installer file
 * together with a matching manifest and registers a wizard that replies from answers_; a test
 * alters these before it installs. Sweep and Diff compare the home before and after, which is how
 * the tests show that a refused, cancelled or undone installation left nothing unexpected. The
 * manifest, the wizard, the act-as-user switch and AppSettings belong to the whole process, so
 * TearDown resets them for the next test.
 */
#include "install/one_time_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <map>

#include "install/uninstall.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/sys/clock.h"
#include "services/identity.h"
#include "services/registry_values.h"
#include "services/settings_admin_ini.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;
using j8::testing::ReadFileForTest;

// The literal is split after \x7f because a hex escape takes in every hex digit that follows, and
// the E of ELF is one.
const char kImage[] = "\x7f" "ELF the program's image";

// A zip archive with one stored entry.
std::string StoredZip(const std::string& name, const std::string& data) {
  // Gives the low n bytes of v, lowest first: le(20, 2) is the byte 20 followed by a zero byte.
  auto le = [](uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  const auto size = static_cast<uint32_t>(data.size());
  const auto crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), size));
  // Local header fields in their fixed order. Method 0 means stored, so the packed and unpacked
  // sizes are equal and the size is written twice. The closing signature is that of a central
  // directory entry, so a reader going from one local header to the next meets something other
  // than a further entry.
  return le(0x04034B50, 4) + le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(crc, 4) + le(size, 4) + le(size, 4) +
         le(static_cast<uint32_t>(name.size()), 2) + le(0, 2) + name + data + le(0x02014B50, 4);
}

// A test sets answers_ or replaces installer_, then calls Install. Making a new installer also
// replaces the manifest, so only the newest installer file matches it.
class OneTimeInstallTest : public j8::testing::SandboxTest {
 protected:
  void SetUp() override {
    SetRegKeyName(GetProductName());
    // Lets a test run by root still take the ordinary user's path; the administrator's test
    // switches this off again.
    plat::SetActAsUserForTesting(true);  // an ordinary user's installation
    data_ = (sandbox_.DataHome() / "J8 Desktop Search").string();
    fs::create_directories(data_);
    SetDataPath(data_);
    AppSettings = std::make_unique<TAdminIni>(data_ + "/state.ini");
    fs::create_directories(sandbox_.Home() / "Desktop");
    installer_ = MakeInstaller({});
    // The callback captures this, so it must be unregistered before the fixture is destroyed. An
    // empty Folder in answers_ means that the proposed folder is accepted.
    SetInstallWizard([this](const std::string& folder, const std::string&) {
      ++wizard_runs_;
      TInstallAnswers a = answers_;
      if (a.Folder.empty()) a.Folder = folder;
      return a;
    });
    // TInstallAnswers starts with both boxes ticked; here they start clear, so a test that wants
    // the desktop icon or the autostart entry has to ask for it.
    answers_.Ok = true;
    answers_.DesktopIcon = false;
    answers_.StartWithSession = false;
  }
  // Drops the wizard while the fixture it points to still exists, and empties the manifest so that
  // no later test is checked against these records.
  void TearDown() override {
    AppSettings.reset();
    SetInstallWizard(nullptr);
    SetCompiledRecordManifest({});
    plat::SetActAsUserForTesting(false);
  }

  // The installer file: the image, then the records; the manifest lists them
  // (with `tamper` changing one entry afterwards).
  std::string MakeInstaller(const std::function<void(TRecordManifest&)>& tamper,
                            const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    // The order matters to tampering tests: entry 1 is textExtractor. The list covers the
    // different treatments a record can get: carried programs, graphics, icon, a plain file, an
    // archive to unpack and a registry file to import.
    std::vector<std::pair<std::string, std::string>> records = {
        {"j8lib.so", "engine"},
        {"textExtractor", "extractor"},
        {"J8Systray", "tray"},
        {"j8graphics.rcc", "graphics"},
        {"j8.png", "icon"},
        {"readme.txt", "stays"},
        {"data.zip", StoredZip("docs/inner.txt", "inner")},
        {"settings.reg", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\J8 Desktop Search\\FromReg]\r\n\"a\"=\"b\"\r\n"},
    };
    records.insert(records.end(), extra.begin(), extra.end());
    // The counter gives each installer its own name, from j8-install-1 upwards, so building a
    // second one never appends to the first.
    const std::string path = sandbox_.WriteFile("dist/j8-install-" + std::to_string(++installers_), kImage).string();
    TRecordManifest manifest;
    for (const auto& [name, data] : records) {
      // The payload file is named by its index, such as 1-0 and 1-1, not by the record's name: a
      // record called "../escape.txt" would otherwise be written outside the payload folder by the
      // test itself.
      const fs::path file = sandbox_.WriteFile("payload/" + std::to_string(installers_) + "-" +
                                                   std::to_string(manifest.size()), data);
      EXPECT_TRUE(AppendRecord(path, name, file.string()));
      manifest.push_back({name, static_cast<uint32_t>(data.size()), Sha256OfFileRange(file.string(), 0, data.size())});
    }
    // Runs after the records are appended, so a change here makes manifest and file disagree. An
    // empty function, as SetUp passes, leaves them in agreement.
    if (tamper) tamper(manifest);
    SetCompiledRecordManifest(manifest);
    return path;
  }

  // Without abort_code an abort counts as a test failure; with it the caller expects one and
  // checks the code and message. When nothing is thrown abort_code keeps its value, so callers set
  // it to 0 first.
  std::string Install(uint8_t* abort_code = nullptr, std::string* message = nullptr) {
    try {
      // A new object for each run: a second call knows of the first only through what that one
      // left on disk, in the registry and in process-wide state.
      return TOneTimeInstall(installer_, false).Install();
    } catch (const EInstallAbort& e) {
      if (abort_code) *abort_code = e.Code;
      if (message) *message = e.what();
      if (!abort_code) ADD_FAILURE() << e.what();
      return "";
    }
  }

  // Every file and link of the sandbox's home with its contents, apart from
  // the temporary and runtime folders.
  std::map<std::string, std::string> Sweep() {
    // Folders get no entry, so an empty folder left behind does not show in a Diff; tests that
    // care about one check it with fs::exists.
    std::map<std::string, std::string> files;
    // If the home cannot be opened, the iterator starts at its end and the map stays empty instead
    // of the constructor throwing.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(sandbox_.Home(), ec); it != fs::recursive_directory_iterator();
         ++it) {
      const fs::path p = it->path();
      // Links are tested first because is_regular_file follows them: the launcher would otherwise
      // be recorded with the program's contents instead of its target.
      if (fs::is_symlink(p))
        files[p.string()] = "-> " + fs::read_symlink(p).string();
      else if (fs::is_regular_file(p))
        files[p.string()] = ReadFileForTest(p);
    }
    return files;
  }
  // Answers new and changed paths, then lost ones; an empty list means no difference. With a=1,
  // b=2 before and b=3, c=4 after, the result is b, c, "gone: a".
  static std::vector<std::string> Diff(const std::map<std::string, std::string>& before,
                                       const std::map<std::string, std::string>& after) {
    std::vector<std::string> out;
    for (const auto& [path, text] : after) {
      auto it = before.find(path);
      if (it == before.end() || it->second != text) out.push_back(path);
    }
    // The prefix also keeps a lost file from passing a test that its path begins with the data
    // folder.
    for (const auto& [path, text] : before)
      if (!after.count(path)) out.push_back("gone: " + path);
    return out;
  }
  // The folder a user install proposes, and so the one used while answers_.Folder is empty.
  std::string Folder() const { return (sandbox_.Home() / ".local/opt/j8").string(); }
  // Reads the user's hive, with an empty text standing for a missing value.
  std::string UserValue(const std::string& name) { return ReadAppRegString(name, "", true); }

  std::string data_, installer_;
  TInstallAnswers answers_;
  int wizard_runs_ = 0, installers_ = 0;
};

// The wizard accepts the proposed folder with both boxes clear, so what appears here is what an
// installation makes without being asked.
TEST_F(OneTimeInstallTest, AFirstInstallationWritesTheProgramAndItsEntries) {
  const std::string exe = Install();
  ASSERT_EQ(exe, Folder() + "/j8");
  EXPECT_EQ(wizard_runs_, 1);
  // The program without its records, the carried programs runnable.
  EXPECT_EQ(ReadFileForTest(exe), kImage);
  EXPECT_EQ(ReadFileForTest(Folder() + "/j8lib.so"), "engine");
  for (const char* program : {"j8", "j8lib.so", "textExtractor", "J8Systray"}) {
    struct stat st {};
    ASSERT_EQ(::stat((Folder() + "/" + program).c_str(), &st), 0) << program;
    // The mask drops the file type bits, leaving the permissions alone to be compared.
    EXPECT_EQ(st.st_mode & 0777, 0755u) << program;
  }
  // A registry record is imported and goes; another record stays.
  EXPECT_FALSE(fs::exists(Folder() + "/settings.reg"));
  // The record names HKEY_CURRENT_USER, so its value has to arrive in the user's hive.
  EXPECT_EQ(plat::RegKey::Open(Hive::CurrentUser, "Software\\J8 Desktop Search\\FromReg", plat::RegAccess::Query)
                ->Read("a"),
            plat::RegValue::String("b"));
  EXPECT_EQ(ReadFileForTest(Folder() + "/readme.txt"), "stays");
  // A zip record is unpacked into the folder (file names only) and goes.
  EXPECT_EQ(ReadFileForTest(Folder() + "/inner.txt"), "inner");
  EXPECT_FALSE(fs::exists(Folder() + "/data.zip"));
  // The launcher, the menu entry with the file type, the icon.
  const fs::path home = sandbox_.Home();
  // Compares the link's target, not the contents behind it, so a copy of the program in its place
  // would not do.
  EXPECT_EQ(fs::read_symlink(home / ".local/bin/j8"), fs::path(exe));
  const std::string entry = ReadFileForTest(sandbox_.DataHome() / "applications/j8.desktop");
  EXPECT_NE(entry.find("Exec=\"" + exe + "\" %f"), std::string::npos) << entry;
  // The name has no path or extension, so the desktop looks it up in the icon theme; that is why
  // the icon goes below hicolor.
  EXPECT_NE(entry.find("Icon=j8\n"), std::string::npos) << entry;
  EXPECT_TRUE(fs::exists(sandbox_.DataHome() / "mime/packages/j8-saved-search.xml"));
  EXPECT_EQ(ReadFileForTest(sandbox_.DataHome() / "icons/hicolor/128x128/apps/j8.png"), "icon");
  // The boxes were not ticked: no desktop icon, no autostart of the program;
  // the tray program starts with the session as its setting says.
  EXPECT_FALSE(fs::exists(home / "Desktop/j8.desktop"));
  EXPECT_FALSE(fs::exists(sandbox_.ConfigHome() / "autostart/J8.desktop"));
  EXPECT_TRUE(fs::exists(sandbox_.ConfigHome() / "autostart/J8_System_Tray.desktop"));
  EXPECT_EQ(UserValue("LoadAtStartup"), "No");
  // The installation's values, in the user's hive for a user's installation.
  EXPECT_EQ(UserValue("ExeLoc"), exe);
  EXPECT_EQ(UserValue("Ver"), GetVersionString());
  EXPECT_EQ(UserValue("InitialInstallVersion"), GetVersionString());
  EXPECT_EQ(InstalledProgramPath(), exe);
  EXPECT_EQ(AppSettings->ReadString("General", "StartTab", ""), "Email");
  EXPECT_NE(ReadFileForTest(Folder() + "/systray.ini").find("[Config]"), std::string::npos);
}

// The two answers show in three places: the desktop entry, the autostart entry and the
// LoadAtStartup value, which must agree with the autostart entry.
TEST_F(OneTimeInstallTest, TickedBoxesMakeTheDesktopIconAndTheAutostartEntry) {
  answers_.DesktopIcon = true;
  answers_.StartWithSession = true;
  const std::string exe = Install();
  const std::string autostart = ReadFileForTest(sandbox_.ConfigHome() / "autostart/J8.desktop");
  EXPECT_NE(autostart.find("Exec=\"" + exe + "\""), std::string::npos) << autostart;
  EXPECT_NE(ReadFileForTest(sandbox_.Home() / "Desktop/j8.desktop").find(exe), std::string::npos);
  EXPECT_EQ(UserValue("LoadAtStartup"), "Yes");
}

TEST_F(OneTimeInstallTest, AnUpgradeReplacesTheFilesAndKeepsDataAndSettings) {
  ASSERT_FALSE(Install().empty());
  // Removed so that finding it again proves that the upgrade writes the records anew and does not
  // just keep what is there.
  fs::remove(Folder() + "/readme.txt");
  // Poses as an earlier version, on which the clean-ups of the data folder depend.
  WriteAppRegString("Ver", "1400", true);
  AppSettings->WriteString("General", "Kept", "yes");
  for (const char* f : {"allj8.db", "file-a.dat", "email-b.dat", "barsettings.ini", "searchestree.ini", "favtree.ini"})
    sandbox_.WriteFile(fs::relative(data_ + "/" + f, sandbox_.Root()).string(), "data");
  // The extra record shows that an upgrade also brings files the first installation did not have.
  installer_ = MakeInstaller([](TRecordManifest&) {}, {{"new.txt", "new"}});
  const std::string exe = Install();
  ASSERT_EQ(exe, Folder() + "/j8");
  // The counter runs on from the first installation, so 1 means that the second asked nothing.
  EXPECT_EQ(wizard_runs_, 1);  // no wizard on an upgrade
  EXPECT_EQ(ReadFileForTest(Folder() + "/new.txt"), "new");
  EXPECT_EQ(ReadFileForTest(Folder() + "/readme.txt"), "stays");
  // The clean-ups of an upgrade from 1400; the index and settings stay.
  for (const char* kept : {"allj8.db", "searchestree.ini", "favtree.ini"}) EXPECT_TRUE(fs::exists(data_ + "/" + kept)) << kept;
  for (const char* gone : {"file-a.dat", "email-b.dat", "barsettings.ini"}) EXPECT_FALSE(fs::exists(data_ + "/" + gone)) << gone;
  EXPECT_EQ(AppSettings->ReadString("General", "Kept", ""), "yes");
  EXPECT_TRUE(AppSettings->ReadBool("General", "Reinstalled", false));
  EXPECT_FALSE(AppSettings->ValueExists("General", "ShowRescanMessage"));
  EXPECT_EQ(UserValue("Ver"), GetVersionString());
  // An upgrade makes the desktop icon (the earlier installation had one).
  EXPECT_TRUE(fs::exists(sandbox_.Home() / "Desktop/j8.desktop"));
}

TEST_F(OneTimeInstallTest, AnUpgradeAsksTheRunningCopyToCloseFirst) {
  ASSERT_FALSE(Install().empty());
  const std::string exe = Folder() + "/j8";
  // A copy that closes when asked: the upgrade goes on.
  fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
  // The copy of sleep runs under the installed program's path, which is how the upgrade recognises
  // a running copy. It does not handle SIGTERM, so the default action ends it.
  pid_t polite = plat::StartProgram(exe, {"600"});
  ASSERT_GT(polite, 0);
  ASSERT_TRUE(plat::IsProcessOfProgram(polite, exe));
  EXPECT_EQ(Install(), exe);
  EXPECT_TRUE(plat::WaitForProcessEnd(polite, 1000));
  EXPECT_EQ(ReadFileForTest(exe), kImage);
  // One that does not close: the Part's message and code 5, nothing replaced.
  fs::copy_file("/bin/sh", exe, fs::copy_options::overwrite_existing);
  // The empty trap makes the shell ignore SIGTERM, and the loop keeps it running after each short
  // sleep ends.
  pid_t stubborn = plat::StartProgram(exe, {"-c", "trap '' TERM; while :; do sleep 1; done"});
  ASSERT_GT(stubborn, 0);
  // Waits up to 200 times 10 ms, two seconds, until the new process is seen running the program;
  // asked too early, the upgrade could miss it.
  for (int i = 0; i < 200 && !plat::IsProcessOfProgram(stubborn, exe); ++i) plat::SleepMillis(10);
  // A static shared by the whole process, so it is set back right after the call, before the
  // checks.
  TOneTimeInstall::CloseWaitMs = 300;
  uint8_t code = 0;
  std::string message;
  Install(&code, &message);
  TOneTimeInstall::CloseWaitMs = 10000;
  EXPECT_EQ(code, 5);
  EXPECT_EQ(message, "You must exit J8 before upgrading");
  EXPECT_NE(ReadFileForTest(exe), kImage);
  // The process ignores SIGTERM and would outlive the test, so it is killed outright and waited
  // for.
  plat::KillProcessOfProgram(stubborn, exe);
  plat::WaitForProcessEnd(stubborn, 2000);
}

TEST_F(OneTimeInstallTest, ACancelledWizardLeavesNothing) {
  const auto before = Sweep();
  answers_.Ok = false;
  AppSettings.reset();  // as a start-up leaves it: no settings written yet
  // The one value the user's product key may hold and still be taken back. It is written after the
  // sweep, so it has to vanish for the Diff to be empty.
  WriteAppRegString("LastRunClosed", "Bad", true);
  try {
    // Called directly, since the fixture's Install passes on the code and message but not
    // TakeBack.
    TOneTimeInstall(installer_, false).Install();
    ADD_FAILURE() << "not cancelled";
  } catch (const EInstallAbort& e) {
    EXPECT_EQ(e.Code, 6);
    EXPECT_EQ(std::string(e.what()), "Installation Cancelled!");
    EXPECT_TRUE(e.TakeBack);
  }
  // The installation only marks the exception; taking back is a separate call, made last because
  // the log goes with the data folder.
  TakeBackCancelledStart();
  EXPECT_EQ(Diff(before, Sweep()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(data_));  // the data folder of this start went
  EXPECT_FALSE(fs::exists(sandbox_.ConfigHome() / "j8/user.reg"));
}

TEST_F(OneTimeInstallTest, RefusedInstallerFilesAndTargetsWriteNothing) {
  struct Case {
    const char* what;
    std::function<void(TRecordManifest&)> tamper;
    std::vector<std::pair<std::string, std::string>> extra;
    std::string message;
  };
  // The first two cases make the manifest disagree with the file: flipping the lowest bit of a
  // hash's first character is enough for the first. In the third both agree, so the name alone
  // must cause the refusal.
  const std::vector<Case> cases = {
      {"a record's contents differ", [](TRecordManifest& m) { m[1].Sha256[0] ^= 1; }, {}, "wrong contents"},
      {"a record is missing", [](TRecordManifest& m) { m.push_back({"more.so", 1, std::string(64, '0')}); }, {},
       "is missing"},
      {"a name with a path", nullptr, {{"../escape.txt", "x"}}, "not a plain file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    installer_ = MakeInstaller(c.tamper, c.extra);
    // Taken anew for each case, because the log grows with every refusal and must show as the
    // single change.
    const auto before = Sweep();
    uint8_t code = 0;
    std::string message;
    Install(&code, &message);
    EXPECT_EQ(code, 6);
    EXPECT_NE(message.find("installer file is damaged"), std::string::npos) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    // Nothing but the log line saying why.
    EXPECT_EQ(Diff(before, Sweep()), std::vector<std::string>{data_ + "/usage.log"});
    // The payload is checked before the wizard is shown, so the user answers no questions for a
    // damaged file.
    EXPECT_EQ(wizard_runs_, 0);
  }
  // The two places the name could lead to: one level above the payload folder and one above the
  // installation folder .local/opt/j8.
  EXPECT_FALSE(fs::exists(sandbox_.Root() / "escape.txt"));
  EXPECT_FALSE(fs::exists(sandbox_.Home() / ".local/opt/escape.txt"));

  // A folder that cannot be written: the Part's message, code 6.
  installer_ = MakeInstaller(nullptr);
  // Permission bits do not stop root, so root gets a kernel folder that refuses new files, and
  // others get a folder without write permission.
  answers_.Folder = ::geteuid() == 0 ? "/sys/kernel" : (sandbox_.Root() / "ro").string();
  if (::geteuid() != 0) {
    fs::create_directories(answers_.Folder);
    fs::permissions(answers_.Folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const auto before = Sweep();
  uint8_t code = 0;
  std::string message;
  Install(&code, &message);
  EXPECT_EQ(code, 6);
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the message. The library is named because it heads the carried programs, which are written
  // first.
  EXPECT_EQ(message.rfind("Installation Cancelled! Cannot write \"j8lib.so\" \r\n", 0), 0u) << message;
  for (const std::string& changed : Diff(before, Sweep()))  // only the wizard's settings and the log
    EXPECT_TRUE(changed.find("/.config/j8/") != std::string::npos || changed.find(data_) == 0) << changed;
  // The launcher and ExeLoc must be missing: otherwise a failed installation would look like an
  // installed program.
  EXPECT_FALSE(fs::exists(sandbox_.Home() / ".local/bin/j8"));
  EXPECT_EQ(UserValue("ExeLoc"), "");
}

TEST_F(OneTimeInstallTest, UninstallRemovesEverythingButTheDataWhenKept) {
  const auto before = Sweep();
  answers_.DesktopIcon = true;
  answers_.StartWithSession = true;
  const std::string exe = Install();
  ASSERT_FALSE(exe.empty());
  // Made after the installation, it stands for the user's index, which must survive while the data
  // is kept.
  sandbox_.WriteFile(fs::relative(data_ + "/allj8.db", sandbox_.Root()).string(), "index");
  // The program's own registration at start (a build-folder copy).
  sandbox_.WriteFile(".local/share/unused", "");
  fs::remove(sandbox_.DataHome() / "unused");

  int asked = 0;
  TUninstallOptions keep;
  // Answering false keeps the data; the count shows that the question is put once.
  keep.AskRemoveData = [&](const std::string& folder) {
    ++asked;
    EXPECT_EQ(folder, data_);
    return false;
  };
  std::vector<std::string> notices;
  keep.Notice = [&](const std::string& text) { notices.push_back(text); };
  const std::vector<std::string> removed = Uninstall(keep);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(removed.empty());
  // What is left: the data folder and the settings, nothing else.
  for (const std::string& left : Diff(before, Sweep()))
    EXPECT_TRUE(left.find(data_) == 0 || left.find("/.config/j8/user.reg") != std::string::npos) << left;
  EXPECT_FALSE(fs::exists(Folder()));
  // This installation made the parent folder too, so it goes once empty, unlike the system's opt
  // folder in the administrator's test.
  EXPECT_FALSE(fs::exists(sandbox_.Home() / ".local/opt"));
  EXPECT_TRUE(fs::exists(data_ + "/allj8.db"));
  EXPECT_EQ(UserValue("ExeLoc"), "");
  EXPECT_EQ(notices, std::vector<std::string>{"J8 has been successfully uninstalled!"});

  // A second run finds nothing; asked again, the data goes too.
  notices.clear();
  // The copy keeps the Notice callback, which still refers to the same list; only the answer about
  // the data changes.
  TUninstallOptions remove = keep;
  remove.AskRemoveData = [](const std::string&) { return true; };
  EXPECT_EQ(Uninstall(keep), std::vector<std::string>{});
  EXPECT_EQ(notices, std::vector<std::string>{"J8 is not installed: there was nothing to remove."});
  // The program is already gone, yet a yes still removes the data and the settings, bringing the
  // home back to its first state.
  Uninstall(remove);
  EXPECT_EQ(Diff(before, Sweep()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(data_));
  EXPECT_FALSE(fs::exists(sandbox_.ConfigHome() / "j8/user.reg"));
}

TEST_F(OneTimeInstallTest, AnAdministratorsInstallationUsesTheSystemFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs an administrator";
  plat::SetActAsUserForTesting(false);
  // Every system path is placed below this folder, so the test, though run by root, leaves the
  // machine's own folders alone.
  const fs::path root = sandbox_.Root() / "sysroot";  // in place of /
  sandbox_.SetEnv("J8_INSTALL_ROOT", root.string());
  // Called directly because the fixture's Install makes a user install.
  const std::string exe = TOneTimeInstall(installer_, true).Install();
  ASSERT_EQ(exe, (root / "opt/j8/j8").string());
  EXPECT_EQ(fs::read_symlink(root / "usr/local/bin/j8"), fs::path(exe));
  EXPECT_NE(ReadFileForTest(root / "usr/local/share/applications/j8.desktop").find(exe), std::string::npos);
  EXPECT_TRUE(fs::exists(root / "usr/local/share/mime/packages/j8-saved-search.xml"));
  // The installation's values in the machine's hive, none in the user's.
  EXPECT_EQ(ReadAppRegString("ExeLoc", "", false), exe);
  // Checks the other hive too: a path written to both would pass the check before it.
  EXPECT_EQ(UserValue("ExeLoc"), "");
  EXPECT_EQ(InstalledProgramPath(), exe);

  TUninstallOptions o;
  Uninstall(o);
  EXPECT_FALSE(fs::exists(root / "opt/j8"));
  EXPECT_TRUE(fs::is_directory(root / "opt"));  // the system's folder stays
  EXPECT_FALSE(fs::is_symlink(root / "usr/local/bin/j8"));
  EXPECT_FALSE(fs::exists(root / "usr/local/share/applications/j8.desktop"));
  EXPECT_EQ(ReadAppRegString("ExeLoc", "", false), "");
}

// Number and trailing letter both count: 265 alone is internal, 265m is dwex and 265b is website,
// while 264 and an empty text are website. The function needs only the text, so no sandbox is set
// up.
TEST(InstallChannelTest, TheChannelOfAnEarlierVersion) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"265m", "dwex"}, {"265I", "dwex"}, {"265b", "website"}, {"265j", "website"},
      {"264", "website"}, {"265", "internal"}, {"1409", "internal"}, {"", "website"}};
  for (const auto& [version, channel] : cases) EXPECT_EQ(ChannelFromVersion(version), channel) << version;
}

}  // namespace
}  // namespace j8
