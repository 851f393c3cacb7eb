// The tray program run for real (its icon cannot be shown without a tray
// host, its messages and its life are checked), the program's side of it,
// and the tray menu's clicks on a window.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <filesystem>

#include "platform/process/process.h"
#include "platform/sys/clock.h"
#include "platform/window/window.h"
#include "scan/conduit.h"
#include "scan/scanner_host.h"
#include "services/identity.h"
#include "services/registry_values.h"
#include "testing/sandbox.h"
#include "tray/tray_link.h"
#include "tray/tray_menu.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;
// An upper bound for slow machines; the waits on it end as soon as their condition holds. For the
// child that ignores quit it is the whole lifetime.
constexpr uint64_t kDeadlineMs = 60000;

// Polls every 20 ms. The last call after the loop catches a condition that came true during the
// final sleep.
template <class Pred>
bool WaitFor(Pred done) {
  for (uint64_t start = plat::TickMillis(); plat::TickMillis() - start < kDeadlineMs; plat::SleepMillis(20))
    if (done()) return true;
  return done();
}

// The tray program is expected in the same directory as the test binary.
std::string BinDir() { return fs::path(plat::SelfExePath()).parent_path().string(); }
std::string TrayLog() { return ReadAppRegString("J8SystrayLog", "", true); }

class TrayProgramTest : public j8::testing::SandboxTest {
 protected:
  // The order matters: TrayProgramPath is built from AppDir, so AppDir has to be set before
  // program_. RegKeyName is set first because it is handed to the tray program as an argument.
  void SetUp() override {
    SetRegKeyName(GetProductName());
    SetEditionNames();
    AppDir = BinDir();
    program_ = TrayProgramPath();
    ASSERT_TRUE(fs::exists(program_)) << program_;
  }
  // Kills whatever a failed test left running and waits for it, so that no child lives on into the
  // next test.
  void TearDown() override {
    for (pid_t pid : started_)
      if (plat::IsProcessAlive(pid)) {
        ::kill(pid, SIGKILL);
        plat::WaitForExit(pid, 10000);
      }
  }
  // Keeps positive ids only. StartTrayProgram can return 0 or -1, and kill() with either would
  // signal a whole group of processes instead of one child.
  pid_t Track(pid_t pid) {
    if (pid > 0) started_.push_back(pid);
    return pid;
  }
  std::string program_;
  std::vector<pid_t> started_;
};

// Walks one tray program through its life: start, second start, refused messages, a wrong stored
// handle and a clean quit. The steps build on each other, so their order cannot be changed freely.
TEST_F(TrayProgramTest, StartsOnceAnswersTheProtocolAndQuits) {
  WriteAppRegString("IconInSystemTray", "Yes", true);
  EXPECT_EQ(GetTrayWindow(), 0u);
  EXPECT_FALSE(NotifyTrayProgram()) << "no tray program yet";
  pid_t pid = Track(StartTrayProgram());
  ASSERT_GT(pid, 0);
  // StartTrayProgram returns before the new process has made its window and stored the handle,
  // hence the wait.
  ASSERT_TRUE(WaitFor([] { return GetTrayWindow() != 0; })) << TrayLog();
  const plat::Hwnd tray = GetTrayWindow();
  EXPECT_EQ(plat::GetWindowProcessId(tray), pid);
  EXPECT_EQ(StartTrayProgram(), 0) << "a running tray program is notified, not started again";

  // Requests outside the protocol are refused and logged; the program goes on.
  struct Bad {
    // In turn: an lParam with no meaning, process id 0, an id above the largest Linux allows
    // (4194304), and the quit code with an lParam other than 0.
    uintptr_t wparam;
    intptr_t lparam;
  } const bad[] = {{7, 7}, {0, 1}, {999999999, 1}, {1025, 5}};
  // SendMessage, not PostMessage: it waits for the answer, so the refusals are in the log by the
  // time it is read below.
  for (const Bad& b : bad) EXPECT_EQ(plat::SendMessage(tray, WM_TRAY_PROGRAM, b.wparam, b.lparam), 0);
  EXPECT_EQ(plat::SendMessage(tray, WM_RESET_DOUBLEHIT(), 3, 1), 0);
  EXPECT_EQ(plat::SendMessage(tray, WM_RESET_DOUBLEHIT(), 0, 1), 1);
  EXPECT_FALSE(plat::SendMessage(tray, plat::WM_USER + 2, 0, 0)) << "not a message that may cross";
  const std::string log = TrayLog();
  // The first 1025 in these log lines is the message number, WM_USER + 1; in the last one the 1025
  // in brackets is the quit code, which happens to be equal.
  EXPECT_NE(log.find("refused message 1025 (7, 7)"), std::string::npos) << log;
  EXPECT_NE(log.find("refused to follow process 999999999"), std::string::npos) << log;
  EXPECT_NE(log.find("refused message 1025 (1025, 5)"), std::string::npos) << log;
  EXPECT_TRUE(plat::IsProcessAlive(pid));

  // A stale handle, or a window of another class, is no tray program.
  plat::Hwnd stranger = plat::CreateMessageWindow("NotTheTray", "x", nullptr);
  WriteAppRegInteger("J8SystrayWindowHandle", static_cast<int>(stranger), true);
  EXPECT_EQ(GetTrayWindow(), 0u);
  // The real tray program still runs here. StopTrayProgram sees no valid tray window, returns true
  // at once and leaves it alone.
  EXPECT_TRUE(StopTrayProgram()) << "nothing to stop";
  plat::DestroyWindow(stranger);
  // Puts the real handle back; without it the stop below would find nothing and the process would
  // stay alive.
  WriteAppRegInteger("J8SystrayWindowHandle", static_cast<int>(tray), true);

  EXPECT_TRUE(StopTrayProgram());
  EXPECT_FALSE(plat::IsProcessAlive(pid)) << "it quit and was reaped";
  // The default of -1 tells a value cleared to 0 from a missing one.
  EXPECT_EQ(ReadAppRegInteger("J8SystrayWindowHandle", -1, true), 0) << "it cleared its handle";
  EXPECT_NE(TrayLog().find("ends: asked to quit"), std::string::npos) << TrayLog();
}

// The sleep process plays the main program, so it can be killed without harm to the test itself.
TEST_F(TrayProgramTest, EndsWithTheProgramItFollowsAndRefusesBadStarts) {
  pid_t owner = Track(plat::StartProgram("/bin/sleep", {"60"}));
  ASSERT_GT(owner, 0);
  pid_t tray = Track(plat::StartProgram(program_, {std::to_string(owner), RegKeyName}));
  ASSERT_TRUE(WaitFor([] { return GetTrayWindow() != 0; })) << TrayLog();
  ::kill(owner, SIGKILL);
  // Reaps the owner as well: a killed child keeps its process entry as a zombie until its parent
  // has waited for it.
  EXPECT_TRUE(plat::WaitForExit(owner, kDeadlineMs).has_value());
  EXPECT_EQ(plat::WaitForExit(tray, kDeadlineMs), 0) << "the tray program ends with its program";
  EXPECT_NE(TrayLog().find("ends: the program ended"), std::string::npos) << TrayLog();

  struct Case {
    std::vector<std::string> args;
    // Status 2 is expected for missing or malformed arguments, such as "12x" or a key name with a
    // path in it, and 1 for well-formed ones whose process does not exist.
    int status;
  } const cases[] = {
      {{}, 2},
      {{"12x", RegKeyName}, 2},
      {{"1", "../escape"}, 2},
      {{"999999999", RegKeyName}, 1},
  };
  for (const Case& c : cases) {
    pid_t pid = plat::StartProgram(program_, c.args, plat::SpawnOptions{"", true, ""});
    EXPECT_EQ(plat::WaitForExit(pid, kDeadlineMs), c.status) << (c.args.empty() ? "" : c.args[0]);
  }
}

// The child of the next test: a window of the tray's class that ignores quit.
TEST(TrayChild, IgnoresQuit) {
  const char* registry = std::getenv("J8_TRAY_CHILD_HKCU");
  const char* runtime = std::getenv("J8_TRAY_CHILD_RUNTIME");
  if (!registry || !runtime) GTEST_SKIP() << "runs only as the child of the quit test";
  // The parent's world, not the sandbox this test binary made for itself.
  ::setenv("J8_HKCU_ROOT", registry, 1);
  ::setenv("XDG_RUNTIME_DIR", runtime, 1);
  SetRegKeyName(GetProductName());
  plat::AllowCrossProcessMessage(WM_TRAY_PROGRAM);
  // Answers 0 to every message and never ends the loop, so the posted quit has no effect.
  struct Deaf : plat::WindowProc {
    intptr_t HandleMessage(plat::Hwnd, uint32_t, uintptr_t, intptr_t) override { return 0; }
  } deaf;
  plat::Hwnd w = plat::CreateMessageWindow(kTrayWindowClass, kTrayWindowClass, &deaf);
  WriteAppRegInteger("J8SystrayWindowHandle", static_cast<int>(w), true);
  for (uint64_t start = plat::TickMillis(); plat::TickMillis() - start < kDeadlineMs;) {
    plat::WaitForMessage(100);
    plat::PumpMessages();
  }
}

TEST_F(TrayProgramTest, OneThatIgnoresQuitIsEndedAfterTheWaitOnlyWhenItIsOurs) {
  // Set before the child starts, because it inherits the environment. The child needs the parent's
  // registry root and runtime directory to share its handle and messages.
  sandbox_.SetEnv("J8_TRAY_CHILD_HKCU", std::getenv("J8_HKCU_ROOT"));
  sandbox_.SetEnv("J8_TRAY_CHILD_RUNTIME", std::getenv("XDG_RUNTIME_DIR"));
  const std::string self = plat::SelfExePath();
  pid_t child = Track(plat::StartProgram(self, {"--gtest_filter=TrayChild.IgnoresQuit"},
                                         plat::SpawnOptions{"", true, ""}));
  ASSERT_GT(child, 0);
  // Comparing the process id makes sure that the window found is the child's.
  ASSERT_TRUE(WaitFor([&] { return plat::GetWindowProcessId(GetTrayWindow()) == child; }));

  // Runs into the 200 ms wait first, then the kill is refused because the child does not run
  // /bin/sleep.
  EXPECT_FALSE(StopTrayProgram("/bin/sleep", 200)) << "another program's file: left running";
  EXPECT_TRUE(plat::IsProcessAlive(child));

  const uint64_t start = plat::TickMillis();
  EXPECT_TRUE(StopTrayProgram(self, kTrayQuitWaitMs));
  // A lower bound only: it proves that the kill did not come before the 3000 ms were over.
  EXPECT_GE(plat::TickMillis() - start, kTrayQuitWaitMs) << "it had the whole wait to quit";
  EXPECT_FALSE(plat::IsProcessAlive(child));
}

// ---- the tray menu on a window ----

class TrayMenuTest : public j8::testing::SandboxTest {
 protected:
  // QApplication keeps references to argc and argv for its whole life, so they are static.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "tray_tests";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
  }
  static void TearDownTestSuite() { delete qApp; }
  void SetUp() override {
    SetRegKeyName(GetProductName());
    WriteAppRegString("IconInSystemTray", "Yes", true);
    // With the icon value above, this makes TrayWanted true, the starting point of both menu
    // tests.
    GetScannerVarConduit(true)->SetMinimizeToSysTray(true);
    form_.resize(400, 300);
    form_.show();
  }
  // Declared before form_ and so destroyed after it: the thread role is still set while the form
  // and its controller go.
  ScopedThreadRole ui_{ThreadRole::UI};
  QMainWindow form_;
  TTrayController* tray_ = new TTrayController(&form_);  // owned by the form
};

TEST_F(TrayMenuTest, MinimisingHidesIntoTheTrayAndAClickBringsItBack) {
  tray_->MinimizeToTray(true);
  EXPECT_TRUE(tray_->HiddenInTray());
  EXPECT_FALSE(form_.isVisible()) << "no taskbar button while in the tray";
  EXPECT_TRUE(tray_->WMTrayIcon(kTrayLButtonDown));
  EXPECT_TRUE(form_.isVisible());
  EXPECT_FALSE(tray_->HiddenInTray());

  // Without the icon the window would be unreachable: it only minimises.
  WriteAppRegString("IconInSystemTray", "No", true);
  tray_->MinimizeToTray(true);
  EXPECT_FALSE(tray_->HiddenInTray());
  // keep_visible is true and the tray is off, so MinimizeToTray leaves the window exactly as it
  // was.
  EXPECT_TRUE(form_.isVisible());
  EXPECT_FALSE(tray_->WMTrayIcon(0x0200)) << "a mouse move is ignored";
}

TEST_F(TrayMenuTest, TheMenuItemsWorkAndALeftClickWaitsForTheMenu) {
  int options_page = -1, closed = 0;
  tray_->ShowOptionsDialog = [&](int page, bool from_tray) { options_page = from_tray ? page : -2; };
  tray_->CloseForGood = [&] { ++closed; };
  const bool indexed_before = GetScannerVarConduit(false)->GetIndexMinimized();
  tray_->MinimizeToTray(true);
  // Starts as true so that the check below fails if the menu is never run.
  bool shown_during_menu = true;
  tray_->ExecMenu = [&](QMenu& menu) {
    emit menu.aboutToShow();
    EXPECT_EQ(tray_->MenuDepth(), 1);
    EXPECT_EQ(tray_->TrayIndexedMinimized()->isChecked(), indexed_before);
    EXPECT_TRUE(tray_->WMTrayIcon(kTrayLButtonDown));
    shown_during_menu = form_.isVisible();
    tray_->TrayIndexedMinimized()->trigger();
    tray_->TrayOptions()->trigger();
  };
  EXPECT_TRUE(tray_->WMTrayIcon(kTrayRButtonUp));
  EXPECT_FALSE(shown_during_menu) << "the window waits for the menu to close";
  EXPECT_TRUE(form_.isVisible());
  EXPECT_EQ(GetScannerVarConduit(false)->GetIndexMinimized(), !indexed_before);
  EXPECT_EQ(options_page, 0);

  // Switching minimise-to-tray off while in the tray puts the window back
  // on the taskbar, minimised.
  tray_->MinimizeToTray(true);
  tray_->ExecMenu = [&](QMenu&) { tray_->MinimizeToSysTray()->trigger(); };
  tray_->WMTrayIcon(kTrayRButtonUp);
  EXPECT_FALSE(GetScannerVarConduit(false)->GetMinimizeToSysTray());
  EXPECT_FALSE(tray_->HiddenInTray());
  // Qt counts a minimised window as visible; only a hidden one is not.
  EXPECT_TRUE(form_.isVisible());

  // Exit runs the window's close once the menu has gone.
  tray_->ExecMenu = [&](QMenu&) { tray_->TrayClose()->trigger(); };
  tray_->WMTrayIcon(kTrayRButtonUp);
  // The close sits in a zero timer that needs the event loop, so it is still pending here and runs
  // in processEvents below.
  EXPECT_EQ(closed, 0);
  EXPECT_TRUE(WaitFor([&] {
    QApplication::processEvents();
    return closed == 1;
  }));

  // A right click while a dialog of the program is in front does nothing.
  QDialog dialog(&form_);
  dialog.setModal(true);
  dialog.show();
  int menus = 0;
  tray_->ExecMenu = [&](QMenu&) { ++menus; };
  EXPECT_FALSE(tray_->WMTrayIcon(kTrayRButtonDown));
  EXPECT_EQ(menus, 0);
}

}  // namespace
}  // namespace j8
