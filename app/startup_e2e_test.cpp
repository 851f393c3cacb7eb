// The program run as a whole, in the test's sandbox: its own HOME, XDG
// folders and registry roots, with a copy of the built program folder.
#include <signal.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "app/single_instance.h"
#include "app/test_paths.h"
#include "platform/hotkey/x11_key_grab.h"
#include "platform/process/process.h"
#include "platform/sys/clock.h"
#include "platform/window/window.h"
#include "services/data_folder.h"
#include "services/identity.h"
#include "services/registry_values.h"
#include "server/http_test_client.h"
#include "testing/sandbox.h"
#include "testing/x_server.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;
using j8::testing::ReadFileForTest;

constexpr uint32_t kRunLimitMs = 60000;

class StartupTest : public j8::testing::SandboxTest {
 protected:
  void SetUp() override {
    app_ = sandbox_.Root() / "app";
    fs::create_directories(app_);
    for (const char* f : {"j8", "j8lib.so", "j8graphics.rcc", "languages.ini", "translations.sil"})
      fs::copy_file(fs::path(testpaths::BinDir()) / f, app_ / f);
    sandbox_.SetEnv("QT_QPA_PLATFORM", "offscreen");
  }

  struct Result {
    int status = -1;
    std::string output;
  };
  pid_t Start(const std::vector<std::string>& args, const std::string& program = "j8") {
    output_ = (sandbox_.Root() / ("out" + std::to_string(++runs_) + ".txt")).string();
    return plat::StartProgram((app_ / program).string(), args, plat::SpawnOptions{"", false, output_});
  }
  Result Finish(pid_t pid, const std::string& output) {
    Result r;
    auto status = plat::WaitForExit(pid, kRunLimitMs);
    if (!status) {
      ::kill(pid, SIGKILL);
      plat::WaitForExit(pid, kRunLimitMs);
    }
    r.status = status.value_or(-1);
    std::error_code ec;
    if (fs::exists(output, ec)) r.output = ReadFileForTest(output);
    return r;
  }
  Result Run(const std::vector<std::string>& args, const std::string& program = "j8") {
    pid_t pid = Start(args, program);
    EXPECT_GT(pid, 0);
    return Finish(pid, output_);
  }
  void SetUserValue(const std::string& key, const std::string& name, const std::string& value) {
    SetRegKeyName(key);
    WriteAppRegString(name, value, true);
  }
  // Waits until `done` holds (the program works at its own pace).
  template <class Pred>
  bool WaitFor(Pred done) {
    for (uint64_t start = plat::TickMillis(); plat::TickMillis() - start < kRunLimitMs; plat::SleepMillis(20))
      if (done()) return true;
    return false;
  }
  static std::string Text(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) ? ReadFileForTest(p) : std::string();
  }

  fs::path app_;
  std::string output_;
  int runs_ = 0;
};

TEST_F(StartupTest, ASecondStartHandsOverAndEnds) {
  pid_t first = Start({});
  const std::string first_output = output_;
  ASSERT_GT(first, 0);
  // A second start finds the running copy through the handle it stores, which
  // is written just after its window exists.
  SetRegKeyName(GetProductName());
  ASSERT_TRUE(WaitFor([] { return FindRunningMainWindow() != 0; })) << Text(first_output);

  Result second = Run({});
  EXPECT_EQ(second.status, 67) << second.output;
  const std::string port = std::to_string(j8::testing::FreeLoopbackPort());
  Result server = Run({"-setserver", "on", port});
  EXPECT_EQ(server.status, 67) << server.output;
  Result uninstall = Run({"-uninstall"});
  EXPECT_EQ(uninstall.status, 67);
  EXPECT_NE(uninstall.output.find("Please close J8 before attempting to un-install."), std::string::npos)
      << uninstall.output;

  const fs::path usage = fs::path(GetLocalAppDataFolder()) / "J8 Desktop Search" / "usage.log";
  EXPECT_TRUE(WaitFor([&] {
    std::string log = Text(usage);
    return log.find("Main window: WM_J8_ACTIVATE (0, 0)") != std::string::npos &&
           log.find("Main window: WM_SET_SERVER_MODE (1, " + port + ")") != std::string::npos &&
           log.find("Server: started on port " + port) != std::string::npos;
  })) << Text(usage);

  ::kill(first, SIGTERM);
  Result end = Finish(first, first_output);
  EXPECT_EQ(end.status, 64) << "a normal end: " << end.output;
  SetRegKeyName(GetProductName());
  EXPECT_EQ(ReadAppRegString("LastRunClosed", "", true), "Ok");
}

// The shutdown's lines of `log` from `from` on, in order, without their
// times ("Attempting to Close", "Session End" ...).
std::vector<std::string> ShutdownLines(const std::string& log, size_t from) {
  std::vector<std::string> out;
  std::istringstream in(log.substr(std::min(from, log.size())));
  for (std::string l; std::getline(in, l);)
    for (const char* p : {"Attempting to Close", "Possible shutdown at ", "Display connection lost at ", "Session End: "})
      if (l.rfind(p, 0) == 0) out.push_back(l.substr(0, std::min(l.find(" at "), l.find(':'))));
  return out;
}

TEST_F(StartupTest, SignalsAndASessionEndRunTheWholeShutdown) {
  struct Case {
    const char* name;
    std::vector<int> signals;
    int status;
    std::vector<std::string> lines;
  } cases[] = {
      {"SIGTERM", {SIGTERM}, 64, {"Attempting to Close", "Session End"}},
      {"SIGINT", {SIGINT}, 64, {"Attempting to Close", "Session End"}},
      {"SIGHUP, the session's end", {SIGHUP}, 71, {"Possible shutdown", "Attempting to Close", "Session End"}},
      // A second request while the first runs (or after it) does no harm.
      {"SIGTERM twice and SIGHUP", {SIGTERM, SIGTERM, SIGHUP}, 64, {}},
  };
  const fs::path data = fs::path(GetLocalAppDataFolder()) / "J8 Desktop Search";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t from = Text(data / "usage.log").size();
    pid_t pid = Start({});
    const std::string out = output_;
    ASSERT_GT(pid, 0);
    SetRegKeyName(GetProductName());
    ASSERT_TRUE(WaitFor([] { return FindRunningMainWindow() != 0; })) << Text(out);
    // Later signals go once the first one's close has begun: sent all at
    // once, the kernel would hand them over lowest number first (SIGHUP
    // before SIGTERM). The pid stays ours until Finish reaps it.
    for (size_t i = 0; i < c.signals.size(); ++i) {
      if (i == 1)
        WaitFor([&] { return Text(data / "usage.log").find("Attempting to Close", from) != std::string::npos; });
      ::kill(pid, c.signals[i]);
    }
    Result r = Finish(pid, out);
    EXPECT_EQ(r.status, c.status) << r.output;
    const std::string log = Text(data / "usage.log");
    std::vector<std::string> lines = ShutdownLines(log, from);
    if (c.lines.empty()) {
      // One close and one session end, whatever came between them.
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "Attempting to Close"), 1) << log.substr(from);
      EXPECT_EQ(lines.back(), "Session End") << log.substr(from);
    } else {
      EXPECT_EQ(lines, c.lines) << log.substr(from);
    }
    // The scanners' states were saved before their thread stopped, and the
    // index was flushed and closed (no journal left).
    EXPECT_NE(Text(data / "state.ini").find("ScanState100_11="), std::string::npos);
    EXPECT_FALSE(fs::exists(data / "allj8.db-wal"));
    EXPECT_FALSE(fs::exists(data / "crash.log")) << Text(data / "crash.log");
    SetRegKeyName(GetProductName());
    EXPECT_EQ(ReadAppRegString("LastRunClosed", "", true), "Ok");
    EXPECT_EQ(ReadAppRegInteger("J8MainWindowHandle", -1, true), 0);
  }
}

// The shown top-level windows whose title holds `title`, by the X server's
// tree.
std::vector<uint32_t> WindowsTitled(xcb_connection_t* c, const std::string& title) {
  std::vector<uint32_t> out;
  const uint32_t root = plat::FirstRootWindow(c);
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  if (!tree) return out;
  const xcb_window_t* kids = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr);
    const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    xcb_get_property_reply_t* p = xcb_get_property_reply(
        c, xcb_get_property(c, 0, kids[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
    if (!p) continue;
    const std::string name(static_cast<const char*>(xcb_get_property_value(p)), xcb_get_property_value_length(p));
    if (shown && name.find(title) != std::string::npos) out.push_back(kids[i]);
    std::free(p);
  }
  std::free(tree);
  return out;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t a = r ? r->atom : 0;
  std::free(r);
  return a;
}

// What a window manager's close button sends.
void SendDeleteWindow(xcb_connection_t* c, uint32_t window) {
  xcb_client_message_event_t e{};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = window;
  e.type = Atom(c, "WM_PROTOCOLS");
  e.data.data32[0] = Atom(c, "WM_DELETE_WINDOW");
  e.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
  xcb_flush(c);
}

// One [Window] value of a settings file's text.
int WindowValue(const std::string& ini, const std::string& key) {
  const size_t section = ini.find("[Window]");
  const size_t at = section == std::string::npos ? section : ini.find("\n" + key + "=", section);
  return at == std::string::npos ? -1 : std::atoi(ini.c_str() + at + key.size() + 2);
}

TEST_F(StartupTest, OnAnXDisplayTheWindowsLifeFromFirstStartToTheDisplaysLoss) {
  j8::testing::TXServer x;
  if (!x.Start()) GTEST_SKIP() << "Xvfb cannot run here";
  sandbox_.SetEnv("DISPLAY", x.Display());
  sandbox_.SetEnv("QT_QPA_PLATFORM", "xcb");
  xcb_connection_t* c = xcb_connect(x.Display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  auto xdotool = [&](const std::string& keys) {
    pid_t p = plat::StartProgram("/usr/bin/xdotool", {"key", keys}, plat::SpawnOptions{"", false, ""});
    ASSERT_GT(p, 0) << "xdotool is missing";
    plat::WaitForExit(p, kRunLimitMs);
  };
  const fs::path data = fs::path(GetLocalAppDataFolder()) / "J8 Desktop Search";
  SetRegKeyName(GetProductName());
  WriteAppRegInteger("LaunchHotKey", 0x64A, true);  // Ctrl+Alt+J
  WriteAppRegString("IconInSystemTray", "No", true);  // with the icon the close would go into the tray

  // First start: the launch key reaches the program from anywhere on the
  // display, Ctrl+Shift+T selects the "Attachments" search, and the close
  // button closes it for good.
  pid_t pid = Start({});
  std::string out = output_;
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return WindowsTitled(c, "J8").size() == 1; })) << Text(out);
  ASSERT_TRUE(WaitFor([&] {
    xdotool("ctrl+alt+j");
    return Text(data / "usage.log").find("Main window: launch hot key") != std::string::npos;
  })) << Text(data / "usage.log");
  xdotool("ctrl+shift+t");
  std::vector<uint32_t> windows = WindowsTitled(c, "J8");
  ASSERT_EQ(windows.size(), 1u) << Text(data / "usage.log") << Text(out);
  SendDeleteWindow(c, windows[0]);
  Result r = Finish(pid, out);
  EXPECT_EQ(r.status, 64) << r.output;
  std::string ini = Text(data / "state.ini");
  EXPECT_EQ(WindowValue(ini, "State"), 2) << "a first start is maximised: " << ini;
  EXPECT_EQ(WindowValue(ini, "Width"), 935) << ini;
  EXPECT_NE(ini.find("CurSearchSelectionInfo.m_name=Attachments"), std::string::npos) << ini;
  EXPECT_NE(ini.find("NumHotKeys="), std::string::npos) << ini;
  // No mail client is on this computer: none is scheduled to be indexed.
  for (const char* client : {"Eudora", "Mozilla", "OE"})
    EXPECT_NE(ini.find(std::string("IncrementalAll") + client + "ScanType=0"), std::string::npos) << client << ini;
  EXPECT_EQ(ShutdownLines(Text(data / "usage.log"), 0),
            (std::vector<std::string>{"Attempting to Close", "Session End"}));

  // The next start comes back normal at its stored place, or onto the
  // screen when that place is gone; then the display goes away.
  size_t at = ini.find("State=2");
  ini.replace(at, 7, "State=0");
  at = ini.find("\nLeft=");
  ini.replace(at, ini.find('\n', at + 1) - at, "\nLeft=5000");
  sandbox_.WriteFile(fs::relative(data / "state.ini", sandbox_.Root()).string(), ini);
  const size_t from = Text(data / "usage.log").size();
  pid = Start({});
  out = output_;
  ASSERT_GT(pid, 0);
  // Up: its window shown and its usage session begun (a display lost while
  // the window is still being made ends a run that has no session to end).
  ASSERT_TRUE(WaitFor([&] {
    SetRegKeyName(GetProductName());
    return FindRunningMainWindow() != 0 && WindowsTitled(c, "J8").size() == 1 &&
           Text(data / "usage.log").find("Session Start", from) != std::string::npos;
  })) << Text(out);
  xcb_disconnect(c);
  x.Kill();
  r = Finish(pid, out);
  EXPECT_EQ(r.status, 71) << "a lost display ends the session: " << r.output;
  ini = Text(data / "state.ini");
  EXPECT_EQ(WindowValue(ini, "State"), 0) << ini;
  EXPECT_EQ(WindowValue(ini, "Left"), 1280 - 935) << ini;
  EXPECT_EQ(ShutdownLines(Text(data / "usage.log"), from),
            (std::vector<std::string>{"Display connection lost", "Attempting to Close", "Session End"}));
  EXPECT_FALSE(fs::exists(data / "crash.log")) << Text(data / "crash.log");
  EXPECT_FALSE(fs::exists(data / "allj8.db-wal"));
}

TEST_F(StartupTest, MissingFilesEndTheStartWithTheirMessage) {
  struct Case {
    const char* remove;
    const char* message;
  } cases[] = {
      {"languages.ini", "Error loading languages.ini at startup. Please re-install."},
      {"translations.sil", "Error loading translations.sil at startup. Please re-install."},
      {"j8graphics.rcc", "Error loading graphics DLL at startup. Please re-install."},
  };
  for (const auto& c : cases) {
    fs::rename(app_ / c.remove, sandbox_.Root() / c.remove);
    Result r = Run({"runtests"});
    EXPECT_EQ(r.status, 70) << c.remove << ": " << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    fs::rename(sandbox_.Root() / c.remove, app_ / c.remove);
  }
}

TEST_F(StartupTest, TheLanguageCheckBelongsToTheSplash) {
  // The translations may live in "Localization/".
  fs::create_directories(app_ / "Localization");
  fs::rename(app_ / "translations.sil", app_ / "Localization/translations.sil");
  Result r = Run({"runtests"});
  EXPECT_EQ(r.status, 0) << r.output;

  // Without the splash the files are not checked.
  fs::remove(app_ / "languages.ini");
  SetUserValue(kTestRegKeyName, "ShowSplashScreen", "No");
  r = Run({"runtests"});
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(StartupTest, UnitTestRunUsesItsOwnKeyAndStartsClean) {
  const fs::path data = fs::path(GetLocalAppDataFolder()) / kTestRegKeyName;
  sandbox_.WriteFile(fs::relative(data / "stale.txt", sandbox_.Root()).string(), "old");
  SetUserValue(kTestRegKeyName, "Junk", "1");
  SetUserValue(GetProductName(), "Untouched", "1");

  Result r = Run({"runtests"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(fs::exists(data / "stale.txt"));
  SetRegKeyName(kTestRegKeyName);
  EXPECT_EQ(ReadAppRegString("Junk", "gone", true), "gone");
  SetRegKeyName(GetProductName());
  EXPECT_EQ(ReadAppRegString("Untouched", "", true), "1");
  EXPECT_NE(Text(data / "unittests.log").find("Tests run: 0  Tests passed: 0  Tests failed: 0\n\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(fs::path(GetLocalAppDataFolder()) / "J8 Desktop Search"));
}

TEST_F(StartupTest, InstallModeUnderAnotherNameOrTheTestArgument) {
  fs::copy_file(app_ / "j8", app_ / "setup-x");
  Result r = Run({}, "setup-x");
  EXPECT_EQ(r.status, 68) << r.output;
  EXPECT_NE(r.output.find("Installation Cancelled!"), std::string::npos) << r.output;
  r = Run({"~!~TestInst~!~"});
  EXPECT_EQ(r.status, 68) << r.output;
}

TEST_F(StartupTest, AnUnsafeKeyNameIsRefused) {
  Result r = Run({"basename", "../.."});
  EXPECT_EQ(r.status, 65) << r.output;
  EXPECT_NE(r.output.find("cannot be used"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace j8
