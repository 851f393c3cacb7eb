// The installer file of `make dist`, run as a person would: installed into a
// sandboxed home by an ordinary user, the installed program started from its
// desktop entry on a private X display, upgraded while it runs, and
// uninstalled, with a sweep of the home before and after.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/sys/clock.h"
#include "testing/sandbox.h"
#include "testing/x_server.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;
using j8::testing::ReadFileForTest;

constexpr uint32_t kLimitMs = 90000;
constexpr uid_t kUser = 65534;  // when the tests run as root, the person is "nobody"

class InstallE2eTest : public j8::testing::SandboxTest {
 protected:
  void SetUp() override {
    std::error_code ec;
    if (!fs::exists(J8_DIST_INSTALLER, ec)) GTEST_SKIP() << "no installer file";
    inst_ = sandbox_.Root() / "inst";
    fs::create_directories(inst_);
    fs::copy_file(J8_DIST_INSTALLER, inst_ / "j8-install");
    // A copy of the program as the build folder holds it.
    fs::create_directories(inst_ / "build");
    const fs::path bin = std::getenv("J8_BIN_DIR");
    for (const char* f : {"j8", "j8lib.so", "textExtractor", "J8Systray", "email_pane.html", "j8graphics.rcc",
                          "languages.ini", "translations.sil"})
      fs::copy_file(bin / f, inst_ / "build" / f);
    fs::create_directories(sandbox_.Home() / "Desktop");
    fs::create_directories(sandbox_.Home() / "Documents");
    sandbox_.WriteFile("home/Documents/notes.txt", "the quokka report\n");
    fs::create_directories(sandbox_.RuntimeDir());
    as_root_ = ::geteuid() == 0;
    GiveHomeToUser();
    if (as_root_) {
      // A way down to the person's folders.
      for (fs::path p = sandbox_.Root(); p != p.root_path() && p != "/tmp"; p = p.parent_path())
        ::chmod(p.c_str(), 0711);
      ::chmod(sandbox_.Root().c_str(), 0755);
    }
    data_ = sandbox_.DataHome() / "J8 Desktop Search";
    answers_ = sandbox_.Root() / "answers.ini";
    sandbox_.SetEnv("J8_INSTALL_ANSWERS", answers_.string());
    sandbox_.SetEnv("QT_QPA_PLATFORM", "offscreen");
  }
  // The person owns the home (after the test wrote into it as root).
  void GiveHomeToUser() {
    if (!as_root_) return;
    for (const fs::path& p : {sandbox_.Home(), sandbox_.RuntimeDir(), inst_}) {
      ::chown(p.c_str(), kUser, kUser);
      for (const auto& e : fs::recursive_directory_iterator(p)) ::lchown(e.path().c_str(), kUser, kUser);
    }
  }
  void Answers(const std::string& text) {
    sandbox_.WriteFile("answers.ini", text);
    ::chmod(answers_.c_str(), 0644);
  }
  // Runs `program` as the person; the output goes to a file of its own.
  pid_t Start(const std::string& program, const std::vector<std::string>& args) {
    out_ = (sandbox_.Root() / ("out" + std::to_string(++runs_) + ".txt")).string();
    if (!as_root_) return plat::StartProgram(program, args, plat::SpawnOptions{"", false, out_});
    std::vector<std::string> a = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
    a.insert(a.end(), args.begin(), args.end());
    return plat::StartProgram("/usr/bin/setpriv", a, plat::SpawnOptions{"", false, out_});
  }
  int Run(const std::string& program, const std::vector<std::string>& args) {
    pid_t pid = Start(program, args);
    EXPECT_GT(pid, 0);
    return Finish(pid);
  }
  int Finish(pid_t pid) {
    auto status = plat::WaitForExit(pid, kLimitMs);
    if (!status) {
      ::kill(pid, SIGKILL);
      plat::WaitForExit(pid, kLimitMs);
    }
    return status.value_or(-1);
  }
  template <class Pred>
  bool WaitFor(Pred done) {
    for (uint64_t start = plat::TickMillis(); plat::TickMillis() - start < kLimitMs; plat::SleepMillis(50))
      if (done()) return true;
    return false;
  }
  std::string Text(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) ? ReadFileForTest(p) : std::string();
  }
  std::string Log() { return Text(data_ / "usage.log") + Text(out_); }
  // The home's files and links. The graphics libraries' shader caches are
  // left out: every program drawing with them shares them.
  std::map<std::string, std::string> Sweep() {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(sandbox_.Home())) {
      const std::string rel = fs::relative(e.path(), sandbox_.CacheHome()).string();
      if (rel.rfind("mesa_shader_cache", 0) == 0 || rel.rfind("qtshadercache", 0) == 0) continue;
      if (fs::is_symlink(e.path()))
        files[e.path().string()] = "-> " + fs::read_symlink(e.path()).string();
      else if (fs::is_regular_file(e.path()))
        files[e.path().string()] = ReadFileForTest(e.path());
    }
    return files;
  }
  // The program the desktop entry's Exec key names.
  std::string EntryProgram() {
    const std::string entry = Text(sandbox_.DataHome() / "applications/j8.desktop");
    const size_t at = entry.find("Exec=\"");
    if (at == std::string::npos) return "";
    return entry.substr(at + 6, entry.find('"', at + 6) - at - 6);
  }
  // Whether a process of the sandbox still runs one of the installed files.
  bool InstalledProcessRuns() {
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::error_code ec;
      const fs::path exe = fs::read_symlink(e.path() / "exe", ec);
      if (!ec && exe.string().rfind(sandbox_.Home().string(), 0) == 0) return true;
    }
    return false;
  }

  fs::path inst_, data_, answers_;
  std::string out_;
  int runs_ = 0;
  bool as_root_ = false;
};

TEST_F(InstallE2eTest, InstallStartUpgradeAndUninstallInASandboxedHome) {
  j8::testing::TXServer x;
  if (!x.Start()) GTEST_SKIP() << "Xvfb cannot run here";
  const auto before = Sweep();
  const fs::path folder = sandbox_.Home() / ".local/opt/j8";

  // A first installation, answered as a script.
  Answers("[Install]\nResult=ok\nDesktopIcon=1\nStartWithSession=1\nStart=0\n[Uninstall]\nRemoveData=0\n");
  ASSERT_EQ(Run((inst_ / "j8-install").string(), {}), 64) << Log();
  ASSERT_EQ(EntryProgram(), (folder / "j8").string());
  EXPECT_TRUE(fs::exists(sandbox_.ConfigHome() / "autostart/J8.desktop"));
  EXPECT_TRUE(fs::exists(sandbox_.Home() / "Desktop/j8.desktop"));
  EXPECT_EQ(fs::read_symlink(sandbox_.Home() / ".local/bin/j8"), folder / "j8");

  // The desktop entry starts the installed program, which indexes the home.
  sandbox_.SetEnv("DISPLAY", x.Display());
  sandbox_.SetEnv("QT_QPA_PLATFORM", "xcb");
  pid_t pid = Start(EntryProgram(), {});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(data_ / "allFiles-fullscancomplete.dat"); })) << Log();
  EXPECT_NE(Text(data_ / "usage.log").find("Session Start"), std::string::npos);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Finish(pid), 64) << Log();
  const auto index_files = fs::file_size(data_ / "allj8.db");
  EXPECT_GT(index_files, 0u);

  // Upgrade while the program (started from its launcher) runs: it is asked
  // to close, the files are replaced, the index stays.
  pid = Start((sandbox_.Home() / ".local/bin/j8").string(), {});
  ASSERT_GT(pid, 0);
  const size_t from = Text(data_ / "usage.log").size();
  ASSERT_TRUE(WaitFor([&] { return Text(data_ / "usage.log").find("Session Start", from) != std::string::npos; }))
      << Log();
  sandbox_.SetEnv("QT_QPA_PLATFORM", "offscreen");
  EXPECT_EQ(Run((inst_ / "j8-install").string(), {}), 64) << Log();
  EXPECT_NE(Text(data_ / "usage.log").find("Install: upgraded " + (folder / "j8").string()), std::string::npos);
  EXPECT_EQ(Finish(pid), 64) << "the running copy closed as asked";
  EXPECT_TRUE(fs::exists(data_ / "allj8.db"));
  EXPECT_TRUE(fs::exists(data_ / "allFiles-fullscancomplete.dat"));

  // Uninstall, keeping the data: nothing else of the program is left, and no
  // process of it runs.
  EXPECT_EQ(Run((sandbox_.Home() / ".local/bin/j8").string(), {"-uninstall"}), 64) << Log();
  EXPECT_FALSE(InstalledProcessRuns());
  for (const auto& [path, text] : Sweep()) {
    if (before.count(path)) continue;
    EXPECT_TRUE(path.rfind(data_.string() + "/", 0) == 0 || path.find("/.config/j8/user.reg") != std::string::npos)
        << "left behind: " << path;
  }
  EXPECT_FALSE(fs::exists(folder));

  // A second run (from the build's copy: the installed one is gone) finds
  // nothing to remove but the data, which now goes too.
  Answers("[Uninstall]\nRemoveData=1\n");
  EXPECT_EQ(Run((inst_ / "build/j8").string(), {"-uninstall"}), 64) << Log();
  const auto after = Sweep();
  for (const auto& [path, text] : after) EXPECT_TRUE(before.count(path)) << "left behind: " << path;
  EXPECT_EQ(after.size(), before.size());
}

TEST_F(InstallE2eTest, ACancelledInstallationEndsWithSixAndLeavesNothing) {
  const auto before = Sweep();
  Answers("[Install]\nResult=cancel\n");
  EXPECT_EQ(Run((inst_ / "j8-install").string(), {}), 68) << Log();
  EXPECT_EQ(Sweep(), before);
}

TEST_F(InstallE2eTest, TheInstallationTakesOverTheFormerProductsDataAndKeys) {
  // The former product's data folder and settings key.
  sandbox_.WriteFile("home/.local/share/Lookwise/old-index.dat", "index");
  {
    auto key = plat::RegKey::Open(plat::Hive::CurrentUser, "Software\\Lookwise", plat::RegAccess::Write, true);
    ASSERT_NE(key, nullptr);
    key->Write("FormerSetting", plat::RegValue::String("kept"));
  }
  GiveHomeToUser();
  Answers("[Install]\nResult=ok\nStart=0\n");
  ASSERT_EQ(Run((inst_ / "j8-install").string(), {}), 64) << Log();
  EXPECT_EQ(Text(data_ / "old-index.dat"), "index");
  EXPECT_FALSE(fs::exists(sandbox_.DataHome() / "Lookwise"));
  auto key = plat::RegKey::Open(plat::Hive::CurrentUser, "Software\\J8 Desktop Search", plat::RegAccess::Query);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->Read("FormerSetting"), plat::RegValue::String("kept"));
  EXPECT_FALSE(plat::RegKeyExists(plat::Hive::CurrentUser, "Software\\Lookwise"));
}

// A copy started from the build folder writes no autostart entry, and once
// a copy is installed it leaves the installed copy's desktop entry alone.
TEST_F(InstallE2eTest, ABuildFolderCopyWritesNoAutostartAndLeavesTheInstalledEntry) {
  const std::string build_copy = (inst_ / "build/j8").string();
  auto start_and_close = [&] {
    const size_t from = Text(data_ / "usage.log").size();
    pid_t pid = Start(build_copy, {});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return Text(data_ / "usage.log").find("Session Start", from) != std::string::npos; }))
        << Log();
    ::kill(pid, SIGTERM);
    EXPECT_EQ(Finish(pid), 64) << Log();
  };
  start_and_close();
  EXPECT_FALSE(fs::exists(sandbox_.ConfigHome() / "autostart"));
  EXPECT_EQ(EntryProgram(), build_copy);  // nothing installed: the file type is the build copy's

  Answers("[Install]\nResult=ok\nStartWithSession=0\nStart=0\n");
  ASSERT_EQ(Run((inst_ / "j8-install").string(), {}), 64) << Log();
  const std::string installed = (sandbox_.Home() / ".local/opt/j8/j8").string();
  EXPECT_EQ(EntryProgram(), installed);
  start_and_close();
  EXPECT_EQ(EntryProgram(), installed);
  EXPECT_FALSE(fs::exists(sandbox_.ConfigHome() / "autostart/J8.desktop"));
}

}  // namespace
}  // namespace j8
