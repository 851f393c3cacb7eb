// Requests to the running copy and the file picker's protocol: the parsers,
// the refusals of bad requests, and the hand-over of a real second start to
// a running window.
#include "app/instance_requests.h"

#include <signal.h>

#include <QComboBox>
#include <filesystem>

#include "app/file_picker.h"
#include "app/qt_shell.h"
#include "app/qt_test_app.h"
#include "app/single_instance.h"
#include "app/tab_databases.h"
#include "app/test_paths.h"
#include "ui/main/main_form.h"
#include "index/engine_binding.h"
#include "platform/process/process.h"
#include "platform/sys/clock.h"
#include "services/identity.h"
#include "services/registry_values.h"
#include "testing/sandbox.h"
#include "tray/tray_link.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
// Upper bound in milliseconds for the waits on windows and other processes; the child of the close
// test also runs its loop this long, so one that nobody kills ends by itself.
constexpr uint64_t kDeadlineMs = 60000;

// Polls done() about every 10 ms. Between two polls it serves both the platform layer's messages
// and Qt's events, because the awaited change often depends on a message this same thread must
// answer. Running out of time gives false, not a test failure, so the caller has to check the
// result.
template <class Pred>
bool WaitFor(Pred done) {
  for (uint64_t start = plat::TickMillis(); plat::TickMillis() - start < kDeadlineMs; plat::SleepMillis(10)) {
    plat::PumpMessages();
    // Several tests here create no Qt application; qApp is null then and the platform's messages
    // are enough.
    if (qApp) QCoreApplication::processEvents();
    if (done()) return true;
  }
  return false;
}

// The usage log of the sandbox.
class LoggedTest : public j8::testing::SandboxTest {
 protected:
  // Points DataPath into the sandbox, where Log() looks for usage.log. A fixture that overrides
  // SetUp has to call this one first, as RunningWindowTest does.
  void SetUp() override {
    SetRegKeyName(GetProductName());
    SetDataPath((sandbox_.Root() / "data").string());
    fs::create_directories(DataPath);
  }
  void TearDown() override { SetDataPath(""); }
  // Reads the file again at each call, so a test can poll it while lines are still being added. A
  // log that does not exist yet reads as empty text.
  std::string Log() const {
    std::error_code ec;
    const fs::path p = fs::path(DataPath) / "usage.log";
    return fs::exists(p, ec) ? j8::testing::ReadFileForTest(p) : "";
  }
};

// A tab id of -1 or above leaves everything after the first tab as the query, so "-1\tfoo\tbar"
// keeps its second tab; with -2 the next field is the name. The s suffix keeps NULs inside a
// literal: the final one in "0\tx\0" is allowed, the one inside "fo\0o" is not. 99999999999 does
// not fit an int, and the last row has 65538 bytes, two over the limit.
TEST(InstanceRequests, SearchRequestsAreCheckedBeforeTheyAreRead) {
  struct Case {
    std::string data;
    bool ok;
    int tab;
    const char* name;
    const char* query;
  } const cases[] = {
      {"3\tquarterly report", true, 3, "", "quarterly report"},
      {"-1\tfoo\tbar", true, -1, "", "foo\tbar"},
      {"-2\tMy Search\tinvoice", true, -2, "My Search", "invoice"},
      {"0\tx\0"s, true, 0, "", "x"},
      {"abc\tfoo", false, 0, "", ""},
      {"3 foo", false, 0, "", ""},
      {"-2", false, 0, "", ""},
      {"-2\t\tquery", false, 0, "", ""},
      {"3\tfo\0o"s, false, 0, "", ""},
      {"99999999999\tx", false, 0, "", ""},
      {"", false, 0, "", ""},
      {"1\t" + std::string(kMaxSearchRequest, 'a'), false, 0, "", ""},
  };
  for (const Case& c : cases) {
    std::string why;
    auto r = CheckSearchRequest(c.data, &why);
    ASSERT_EQ(r.has_value(), c.ok) << c.data.substr(0, 40) << ": " << why;
    if (!r) {
      // A refusal has to give its reason, because that text ends up in the log line the later
      // tests search for.
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(r->TabId, c.tab);
    EXPECT_EQ(r->Name, c.name);
    EXPECT_EQ(r->Query, c.query);
    // The formatter must produce what the parser accepts, as the two are the ends of one
    // hand-over.
    EXPECT_EQ(CheckSearchRequest(FormatSearchRequest(*r))->Query, r->Query) << "round trip";
  }
}

TEST(InstanceRequests, DeskbarSwitchesAndSecondStartSearches) {
  // The general switch is recognised with other text on both sides of it.
  EXPECT_TRUE(IsDeskbandArgument("x-deskbandy"));
  EXPECT_TRUE(IsDeskbandSearchArgument("-deskbandsearch"));
  EXPECT_FALSE(IsDeskbandSearchArgument("-DeskbandSearch")) << "case-sensitive";
  EXPECT_TRUE(IsDeskbandHelpArgument("-deskbandhelp"));

  // The deskbar rows come out in lower case. A tab id that is no number ("x") falls back to the
  // current tab, -1, and a lone "5" gives tab 5 with an empty query. Without the switch the
  // arguments are the query itself, and one with a blank gets its quotes back: hello "big world".
  struct Case {
    std::vector<std::string> args;
    int tab;
    const char* name;
    const char* query;
  } const cases[] = {
      {{"-deskbandsearch", "3", "Quarterly Report"}, 3, "", "quarterly report"},
      {{"-deskbandsearch", "-2", "My Search", "invoice"}, -2, "my search", "invoice"},
      {{"-deskbandsearch", "x", "word"}, -1, "", "word"},
      {{"-deskbandsearch", "5"}, 5, "", ""},
      {{"hello", "big world"}, -1, "", "hello \"big world\""},
  };
  // Each row needs at least two arguments, since the failure text below reads args[1].
  for (const Case& c : cases) {
    auto r = SecondStartSearch(c.args);
    ASSERT_TRUE(r) << c.args[0];
    EXPECT_EQ(r->TabId, c.tab) << c.args[1];
    EXPECT_EQ(r->Name, c.name);
    EXPECT_EQ(r->Query, c.query);
  }
  EXPECT_FALSE(SecondStartSearch({}));
  // The help switch carries no search, so it must not be mistaken for search words.
  EXPECT_FALSE(SecondStartSearch({"-deskbandhelp"}));
  EXPECT_FALSE(SecondStartSearch({"-DeskbandSearch", "3", "x"})) << "not the switch: no hand-over search";
}

TEST(FilePicker, PatternsStringsAndTheFilesBlock) {
  // Each "*.ext" part becomes "ext=", joined by blanks, also when it stands in parentheses after a
  // label. Parts without "*." are dropped, so "a;*.doc;" leaves just "doc=".
  struct Case {
    const char* pattern;
    const char* filter;
  } const cases[] = {
      {"*.txt;*.log", "txt= log="}, {"*.*", "*="},  {"Text files (*.txt)", "txt="},
      {"*;", ""},                   {"none", ""},   {"a;*.doc;", "doc="},
  };
  for (const Case& c : cases) EXPECT_EQ(NameFilterOfPattern(c.pattern), c.filter) << c.pattern;

  // Labels and patterns alternate and are counted from 0, so the patterns are at 1 and 3. A string
  // counts only when its own NUL is inside the data, which is why the unterminated "*.txt" below
  // is not found.
  const std::string list = "Text\0*.txt;*.log\0All\0*.*\0"s;
  EXPECT_EQ(NthString(list, 1), "*.txt;*.log");
  EXPECT_EQ(NthString(list, 3), "*.*");
  EXPECT_FALSE(NthString(list, 4)) << "past the last string";
  EXPECT_FALSE(NthString("Text\0*.txt"s, 1)) << "no terminator";
  EXPECT_FALSE(NthString(list, -1));

  // The block is one folder, then bare names, each ended by a NUL, with one more NUL at the end.
  // It can name a single folder, so the first file from elsewhere, /b/z.txt, is left out.
  EXPECT_EQ(BuildFilesBlock({{"/a/x.txt", "x.txt"}, {"/a/y.txt", "y.txt"}, {"/b/z.txt", "z.txt"}}),
            "/a/\0x.txt\0y.txt\0\0"s);
  EXPECT_EQ(BuildFilesBlock({{"/a/x.txt", "x.txt"}, {"/a/sub/y.txt", "y.txt"}}), "/a/\0x.txt\0\0"s)
      << "a file in a sub-folder ends the list";

  // The arguments are taken by position: 2 is the caller's window, 4 its message, 8 the
  // multi-select flag and 10 the filter index.
  TFilePickerArgs a = FilePickerArgsFrom({"fileopen", "", "123456", "", "49200", "", "", "", "1", "", "2"});
  EXPECT_EQ(a.CallerWindow, 123456u);
  EXPECT_EQ(a.CallerMessage, 49200u);
  EXPECT_TRUE(a.MultiSelect);
  EXPECT_EQ(a.FilterIndex, 2);
  // A negative or non-numeric handle becomes 0, and a list that stops early is accepted.
  a = FilePickerArgsFrom({"fileopen", "", "-5", "", "x"});
  EXPECT_EQ(a.CallerWindow, 0u);
  EXPECT_EQ(a.CallerMessage, 0u);
}

// A target that records what the requests asked for.
struct RecordingTarget : IRequestTarget {
  // One text per call, in order, so a test can compare both what was asked for and its sequence.
  std::vector<std::string> calls;
  void ActivateNewSearch(int tab, const std::string& q) override {
    calls.push_back("search " + std::to_string(tab) + " " + q);
  }
  void ActivateNewNamedSearch(const std::string& n, const std::string& q) override {
    calls.push_back("named " + n + " " + q);
  }
  void BringToFront(const std::string& token) override { calls.push_back("front " + token); }
  void ShowDeskbandHelp() override { calls.push_back("help"); }
  void CloseForGood() override { calls.push_back("close"); }
};

// Passes the bytes exactly as given, adding no NUL; a test that wants one writes it into the
// literal. The result starts at -1 so that an answer never set is not mistaken for 0 (refused) or
// 1 (taken).
intptr_t CopyData(TInstanceRequests& r, uintptr_t code, const std::string& data) {
  plat::CopyDataStruct cds{code, static_cast<uint32_t>(data.size()), data.data()};
  intptr_t result = -1;
  EXPECT_TRUE(r.HandleMessage(plat::WM_COPYDATA, 0, reinterpret_cast<intptr_t>(&cds), result));
  return result;
}

TEST_F(LoggedTest, BadRequestsAreRefusedAndLoggedNeverActedOn) {
  RecordingTarget target;
  TInstanceRequests requests(target);
  // The token causes no call by itself. It is kept until the search that follows brings the window
  // to the front, hence "front token-1" as the second call.
  EXPECT_EQ(CopyData(requests, kCopyDataActivationToken, "token-1\0"s), 1);
  EXPECT_EQ(CopyData(requests, kCopyDataSearch, "2\tinvoice"), 1);
  EXPECT_EQ(target.calls, (std::vector<std::string>{"search 2 invoice", "front token-1"}));
  target.calls.clear();

  EXPECT_EQ(CopyData(requests, kCopyDataSearch, "two\tinvoice"), 0);
  EXPECT_EQ(CopyData(requests, kCopyDataActivationToken, "no terminator"), 0);
  // A NUL at the end is not enough: another one inside makes the token malformed.
  EXPECT_EQ(CopyData(requests, kCopyDataActivationToken, "two\0parts\0"s), 0);
  intptr_t result;
  // Returning false means the message is not one of these requests at all. That differs from a
  // refused request, which counts as handled and is answered with 0.
  EXPECT_FALSE(requests.HandleMessage(plat::WM_COPYDATA, 0, 0, result)) << "no data at all";
  plat::CopyDataStruct other{300, 0, nullptr};
  EXPECT_FALSE(requests.HandleMessage(plat::WM_COPYDATA, 0, reinterpret_cast<intptr_t>(&other), result))
      << "not a request of this kind";
  // The add-in's messages are refused as well, yet HandleMessage returns true for them, as it does
  // for a deskbar message with the unknown value 2.
  EXPECT_TRUE(requests.HandleMessage(plat::RegisterWindowMessage("WM_SHOW_KESP"), 5, 1, result));
  EXPECT_TRUE(requests.HandleMessage(plat::RegisterWindowMessage("WM_DELETEEMAIL"), 0, 0, result));
  EXPECT_TRUE(requests.HandleMessage(WM_J8_DESKBAND(), 2, 0, result));
  // The streamed text is evaluated only when the check fails, so calls[0] is not read from an
  // empty list.
  EXPECT_TRUE(target.calls.empty()) << target.calls[0];

  const std::string log = Log();
  for (const char* line :
       {"search request refused (the tab id is not a number): two", "activation token refused: 13 bytes",
        "WM_SHOW_KESP (5, 1) refused: the mail client's embedded window has no host",
        "WM_DELETEEMAIL (0, 0) refused", "WM_J8_DESKBAND (2, 0) refused"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

  // token-1 was used up by the earlier search, and the two malformed ones left nothing behind, so
  // this activation comes with an empty token.
  EXPECT_TRUE(requests.HandleMessage(WM_J8_ACTIVATE(), 0, 0, result));
  EXPECT_EQ(target.calls, (std::vector<std::string>{"front "})) << "the refused token was not kept";
  EXPECT_TRUE(requests.HandleMessage(WM_CLOSE_KESP(), 0, 0, result));
  EXPECT_EQ(target.calls.back(), "close");
  requests.RunStartArguments({"-deskbandsearch", "-2", "Mine", "word"});
  requests.RunStartArguments({"-deskbandhelp"});
  EXPECT_EQ(target.calls.back(), "help");
  // Index 2 follows "front " and "close". The name arrives as "mine" because a deskbar command
  // line is lower-cased whole.
  EXPECT_EQ(target.calls[2], "named mine word");
}

// The caller of a picker: a window that records what it is sent.
struct Caller : plat::WindowProc {
  std::vector<std::pair<uintptr_t, intptr_t>> messages;
  std::vector<std::pair<uintptr_t, std::string>> copies;
  // The registered message to record; the test sets it before the picker sends anything.
  uint32_t msg = 0;
  // The bytes are copied out during the call, because the sender's buffer is good only while the
  // message is handled. Answering 1 tells the sender that its data was taken.
  intptr_t HandleMessage(plat::Hwnd, uint32_t m, uintptr_t w, intptr_t l) override {
    if (m == plat::WM_COPYDATA) {
      auto* c = reinterpret_cast<const plat::CopyDataStruct*>(l);
      copies.emplace_back(c->dwData, std::string(static_cast<const char*>(c->lpData), c->cbData));
    } else if (m == msg) {
      messages.emplace_back(w, l);
    }
    return 1;
  }
};

// The picker's surroundings without a real form: the test fills in window and rows, and the calls
// are counted or recorded. A filter is kept as "field:text", for example "3:/home/docs".
struct FakePickerHost : IFilePickerHost {
  plat::Hwnd window = 0;
  std::vector<TPickedRow> rows;
  std::vector<std::string> filters;
  int prepared = 0, closes = 0;
  plat::Hwnd Window() override { return window; }
  void PrepareWindow() override { ++prepared; }
  void SetFilesFilter(int field, const std::string& text) override {
    filters.push_back(std::to_string(field) + ":" + text);
  }
  std::vector<TPickedRow> SelectedRows() override { return rows; }
  void CloseWindow() override { ++closes; }
};

TEST_F(LoggedTest, ThePickerAnswersItsCallerAndRefusesStrangers) {
  Caller caller;
  caller.msg = plat::RegisterWindowMessage("J8_TEST_PICKER_CALLER");
  const plat::Hwnd caller_window = plat::CreateMessageWindow("Caller", "caller", &caller);
  Caller unused;
  FakePickerHost host;
  host.window = plat::CreateMessageWindow("Picker", "picker", &unused);
  TFilePickerArgs args;
  args.CallerWindow = caller_window;
  args.CallerMessage = caller.msg;
  args.MultiSelect = true;
  args.FilterIndex = 1;
  TFilePicker picker(host, args);
  // The second call must send nothing: the caller is told the picker's window once, in lParam, and
  // the window is prepared once.
  picker.Handshake();
  picker.Handshake();
  ASSERT_EQ(caller.messages.size(), 1u);
  EXPECT_EQ(caller.messages[0], (std::pair<uintptr_t, intptr_t>{0, static_cast<intptr_t>(host.window)}));
  EXPECT_EQ(host.prepared, 1);

  auto send = [&](uintptr_t from, uintptr_t code, const std::string& data) {
    plat::CopyDataStruct cds{code, static_cast<uint32_t>(data.size()), data.data()};
    return picker.HandleCopyData(from, cds);
  };
  const std::string list = "Text\0*.txt;*.log\0All\0*.*\0"s;
  // Filter index 1 means the first label and pattern pair, so string 1 of the list, "*.txt;*.log",
  // becomes the name filter.
  EXPECT_TRUE(send(caller_window, kPickerFilterList, list));
  EXPECT_EQ(picker.NameFilter(), "txt= log=");
  EXPECT_TRUE(send(caller_window, kPickerFolder, "/Home/Docs\0"s));
  EXPECT_EQ(host.filters, (std::vector<std::string>{"2:txt= log=", "3:/home/docs"}));

  // Refused: no terminator, too little, an unknown code, a stranger's window.
  EXPECT_FALSE(send(caller_window, kPickerFilterList, "Text\0*.txt"s));
  EXPECT_FALSE(send(caller_window, kPickerPattern, "\0"s));
  EXPECT_FALSE(send(caller_window, kPickerFolder, "/a\0/b\0"s));
  EXPECT_FALSE(send(caller_window, 5, "x\0"s));
  EXPECT_FALSE(send(0, kPickerPattern, "*.doc\0"s));
  EXPECT_EQ(host.filters.size(), 2u) << "nothing refused was acted on";
  // "/a\0/b\0" is six bytes long, which ties this log line to the refused folder request above.
  EXPECT_NE(Log().find("File picker: request 2 of 6 bytes without a single terminating NUL refused"),
            std::string::npos)
      << Log();

  host.rows = {{"/a/x.txt", "x.txt"}, {"/a/y.txt", "y.txt"}, {"/b/z.txt", "z.txt"}};
  // Opening delivers the chosen files and closes the window. z.txt lies in another folder and is
  // missing from the block.
  picker.OpenButtonClick();
  ASSERT_EQ(caller.copies.size(), 1u);
  EXPECT_EQ(caller.copies[0], (std::pair<uintptr_t, std::string>{kPickerFiles, "/a/\0x.txt\0y.txt\0\0"s}));
  EXPECT_EQ(host.closes, 1);
  // Closing twice must report the result once: the two messages are the handshake and this one.
  picker.Closing();
  picker.Closing();
  EXPECT_EQ(caller.messages.back(), (std::pair<uintptr_t, intptr_t>{kPickerResultWParam, kPickerReturned}));
  EXPECT_EQ(caller.messages.size(), 2u);

  // A caller that has gone: logged, no crash, the picker still closes.
  TFilePicker second(host, args);
  plat::DestroyWindow(caller_window);
  host.rows = {{"/a/x.txt", "x.txt"}};
  second.OpenButtonClick();
  second.Closing();
  EXPECT_EQ(host.closes, 2);
  EXPECT_NE(Log().find("is gone; the chosen files were not delivered"), std::string::npos) << Log();
  EXPECT_NE(Log().find("is gone; the result was not delivered"), std::string::npos);
  // The window was created with a pointer to the local `unused`, so it has to go before that
  // object does.
  plat::DestroyWindow(host.window);
}

// The child of the next test: the running copy's mutex and window, deaf to
// the request to close.
TEST(RunningCopyChild, IgnoresClose) {
  // In an ordinary run of the tests these variables are missing and the test skips itself; the
  // close test sets them before it starts this binary again.
  const char* registry = std::getenv("J8_CLOSE_CHILD_HKCU");
  const char* runtime = std::getenv("J8_CLOSE_CHILD_RUNTIME");
  if (!registry || !runtime) GTEST_SKIP() << "runs only as the child of the close test";
  // The parent's world, not the sandbox this test binary made for itself.
  ::setenv("J8_HKCU_ROOT", registry, 1);
  ::setenv("XDG_RUNTIME_DIR", runtime, 1);
  SetRegKeyName(GetProductName());
  // Drops the single-instance state held so far, so that the mutex below is taken in the parent's
  // runtime folder.
  ResetSingleInstanceForTesting();
  ASSERT_TRUE(SetRunningMutex(true));
  // Answers 0 and does nothing for every message, so the request to close arrives but has no
  // effect.
  struct Deaf : plat::WindowProc {
    intptr_t HandleMessage(plat::Hwnd, uint32_t, uintptr_t, intptr_t) override { return 0; }
  } deaf;
  plat::Hwnd w = plat::CreateMessageWindow("TDesktopMainForm", AppDisplayName, &deaf);
  // Written after the mutex is held and the window exists, since the parent takes this value as
  // the sign that the child is ready to be asked.
  WriteAppRegInteger("J8AppWindowHandle", static_cast<int>(w), true);
  for (uint64_t start = plat::TickMillis(); plat::TickMillis() - start < kDeadlineMs;) {
    plat::WaitForMessage(100);
    plat::PumpMessages();
  }
}

TEST_F(LoggedTest, ACopyThatWillNotCloseIsEndedOnlyWhenItIsOurs) {
  ResetSingleInstanceForTesting();
  CloseRunningInstance(100);  // no running copy: nothing happens
  // The child makes a sandbox of its own at start, so the parent's two roots travel under other
  // names and are put back there.
  sandbox_.SetEnv("J8_CLOSE_CHILD_HKCU", std::getenv("J8_HKCU_ROOT"));
  sandbox_.SetEnv("J8_CLOSE_CHILD_RUNTIME", std::getenv("XDG_RUNTIME_DIR"));
  pid_t child = plat::StartProgram(plat::SelfExePath(), {"--gtest_filter=RunningCopyChild.IgnoresClose"},
                                   plat::SpawnOptions{"", true, ""});
  ASSERT_GT(child, 0);
  // Both signs are needed: the mutex shows that a copy runs, the handle tells where to send the
  // request, and the child sets them one after the other.
  ASSERT_TRUE(WaitFor([] { return IsAnotherInstanceRunning() && ReadAppRegInteger("J8AppWindowHandle", 0, true); }));
  // Long enough for one 250 ms round of waiting. The child's program is this test binary, so the
  // copy that stays must be left alone.
  CloseRunningInstance(300);
  EXPECT_TRUE(plat::IsProcessAlive(child)) << "a process that is not a program of ours is never ended";
  EXPECT_NE(Log().find("which is not a program of ours; it was left running"), std::string::npos) << Log();
  ::kill(child, SIGKILL);
  // Waits for the killed child to be gone before the single-instance state is reset for the next
  // test.
  plat::WaitForExit(child, 10000);
  ResetSingleInstanceForTesting();
}

TEST_F(LoggedTest, TheRunningProgramClosesForGoodWhenAskedAndItsTrayProgramGoesWithIt) {
  // The program runs from a folder of its own, with the files it needs copied beside it.
  const fs::path app = sandbox_.Root() / "app";
  fs::create_directories(app);
  for (const char* f : {"j8", "J8Systray", "j8lib.so", "j8graphics.rcc", "languages.ini", "translations.sil"})
    fs::copy_file(fs::path(testpaths::BinDir()) / f, app / f);
  sandbox_.SetEnv("QT_QPA_PLATFORM", "offscreen");
  pid_t pid = plat::StartProgram((app / "j8").string(), {}, plat::SpawnOptions{"", true, ""});
  ASSERT_GT(pid, 0);
  ResetSingleInstanceForTesting();
  ASSERT_TRUE(WaitFor([] { return GetTrayWindow() != 0 && ReadAppRegInteger("J8AppWindowHandle", 0, true); }));
  // The process id has to be read while the tray window still exists; after the close there is no
  // window left to ask.
  const pid_t tray = plat::GetWindowProcessId(GetTrayWindow());
  CloseRunningInstance(kDeadlineMs);
  EXPECT_EQ(plat::WaitForExit(pid, kDeadlineMs), 64) << "a normal end";
  // The test did not start the tray program itself, so it waits for the process to end and does
  // not ask for an exit code.
  EXPECT_TRUE(plat::WaitForProcessEnd(tray, kDeadlineMs)) << "the tray program went with it";
  ResetSingleInstanceForTesting();
}

// ---- a real second start against a running window ----

class RunningWindowTest : public LoggedTest {
 protected:
  // Qt permits one application object at a time, so the tests of this suite share it.
  static void SetUpTestSuite() { testpaths::CreateTestApplication(); }
  static void TearDownTestSuite() { testpaths::DestroyTestApplication(); }
  // Builds what a first start has: the engine, then the running mutex, then the main window.
  // TearDown goes the other way, and the mutex is released only after the window and engine are
  // gone.
  void SetUp() override {
    LoggedTest::SetUp();
    std::string why;
    ASSERT_TRUE(LoadEngineFrom(testpaths::BinDir(), &why)) << why;
    ResetSingleInstanceForTesting();
    ASSERT_TRUE(SetRunningMutex(true));
    ASSERT_TRUE(CreateMainWindow());
  }
  void TearDown() override {
    ReleaseMainWindowEngineObjects();
    FreeMainWindow();
    FreeTabDatabases();  // before the engine they live in
    ReleaseEngine();
    SetRunningMutex(false);
    ResetSingleInstanceForTesting();
    LoggedTest::TearDown();
  }
  int SecondStart(const std::vector<std::string>& args) {
    pid_t pid = plat::StartProgram(testpaths::BinDir() + "/j8", args, plat::SpawnOptions{"", true, ""});
    // The second start sends its request and waits for the answer: serve it.
    std::optional<int> status;
    // A wait of 0 ms only looks whether the process has ended. Blocking here would stop this
    // thread from answering the request that the second start is waiting on.
    WaitFor([&] { return (status = plat::WaitForExit(pid, 0)).has_value(); });
    // -1 stands for a second start that did not end before the deadline.
    return status.value_or(-1);
  }
  static std::string SearchText() { return DesktopMainForm()->SearchBox()->currentText().toStdString(); }
};

TEST_F(RunningWindowTest, ASecondStartHandsItsSearchToTheRunningWindow) {
  sandbox_.SetEnv("XDG_ACTIVATION_TOKEN", "desktop-token");
  // 67 is the exit code of a start that handed its request to the running copy.
  EXPECT_EQ(SecondStart({"-deskbandsearch", "2", "Quarterly Report"}), 67);
  EXPECT_TRUE(WaitFor([] { return SearchText() == "quarterly report"; })) << SearchText();
  EXPECT_EQ(DesktopMainForm()->CurrentTabId(), 2);
  EXPECT_TRUE(WaitFor([&] { return Log().find("Main window: WM_J8_ACTIVATE (0, 0)") != std::string::npos; }))
      << Log();
  EXPECT_NE(Log().find("Main window: search request for tab 2"), std::string::npos);

  // Plain words carry no tab id and are joined by a blank into the query for the current tab.
  EXPECT_EQ(SecondStart({"invoice", "march"}), 67);
  EXPECT_TRUE(WaitFor([] { return SearchText() == "invoice march"; })) << SearchText();

  // A bad request from another process changes nothing.
  ASSERT_TRUE(plat::SendCopyData(MainWindowHandle(), 0, kCopyDataSearch, "x\tevil").has_value());
  EXPECT_EQ(SearchText(), "invoice march");
  EXPECT_NE(Log().find("search request refused (the tab id is not a number): x"), std::string::npos);
}

}  // namespace
}  // namespace j8
