/*
 * Checks the window layer inside one process, between two threads and between processes. A
 * recorder procedure turns each handled message into a line of text, and the tests compare those
 * lines, the results and the log. For a second process the binary starts itself again with a test
 * filter and two environment variables; the last test is that child, and the parent finds it
 * through its window's class and title. Two tests hand a socket straight to the connection
 * handler, to show what it refuses. Recorded lines carry no lock, so they are read on the thread
 * that pumps or after it has ended.
 */
#include "platform/window/window.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process/process.h"
#include "platform/sync/runtime_folder.h"
#include "platform/sys/clock.h"
#include "platform/window/window_internal.h"
#include "testing/sandbox.h"

namespace j8::plat {
namespace {

using j8::testing::ReadFileForTest;

// 1024 + 501 = 1525, the number the child's output is searched for.
constexpr uint32_t kServerMode = WM_USER + 501;  // plain values: may cross
constexpr uint32_t kRunOnUi = WM_USER + 3000;    // carries a procedure: never crosses
// Neither allowed nor declared as a pointer message, so it shows that a number is refused by
// default.
constexpr uint32_t kUnlisted = WM_USER + 777;

// Records what it receives, one line per message.
class Recorder : public WindowProc {
 public:
  // The results depend on the input, so a caller can tell a real answer from a default: twice
  // wParam, or the data length plus 100 for copied data.
  intptr_t HandleMessage(Hwnd, uint32_t msg, uintptr_t wparam, intptr_t lparam) override {
    if (msg == WM_COPYDATA) {
      auto* cds = reinterpret_cast<const CopyDataStruct*>(lparam);
      // The length comes from cbData, not from a terminator. The bytes are copied here because the
      // pointer holds only while the message is handled.
      lines.push_back("copydata " + std::to_string(cds->dwData) + " " +
                      std::string(static_cast<const char*>(cds->lpData), cds->cbData) + " from " +
                      std::to_string(wparam == from));
      return static_cast<intptr_t>(cds->cbData) + 100;
    }
    lines.push_back(std::to_string(msg) + " " + std::to_string(wparam) + " " + std::to_string(lparam));
    return static_cast<intptr_t>(wparam * 2);
  }
  std::vector<std::string> lines;
  // The wParam expected from the sender of WM_COPYDATA; the recorded line ends in 1 when it
  // matches and in 0 when it does not.
  Hwnd from = 0;
};

using WindowTest = j8::testing::SandboxTest;

TEST_F(WindowTest, PostSendAndPeekWithinTheProcess) {
  Recorder rec;
  // Set by the owner thread and polled by the main thread, hence atomic; nonzero means the window
  // exists and can be used.
  std::atomic<Hwnd> window{0};
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    window = CreateMessageWindow("Worker", "worker window", &rec);
    while (!stop) {
      // The short timeout lets the loop notice `stop` even when no message arrives.
      if (WaitForMessage(20)) PumpMessages();
    }
    DestroyWindow(window);
  });
  while (!window) std::this_thread::yield();
  Hwnd w = window;
  EXPECT_TRUE(IsWindow(w));
  EXPECT_EQ(GetWindowClassName(w), "Worker");
  EXPECT_EQ(GetWindowProcessId(w), ::getpid());
  EXPECT_EQ(FindWindow("Worker", "worker window"), w);
  EXPECT_EQ(FindWindow("", "worker window"), w);
  EXPECT_EQ(FindWindow("Worker", "other"), 0u);

  EXPECT_TRUE(PostMessage(w, WM_USER + 1, 7, -3));
  // 21 * 2 = 42. The earlier post must be recorded first, which the comparison of `lines` below
  // confirms.
  EXPECT_EQ(SendMessage(w, WM_USER + 2, 21, 0), 42) << "sent after the post, handled after it";
  // Four bytes give 4 + 100 = 104. Sender 99 differs from the recorder's `from` of 0, so the line
  // ends in "from 0".
  EXPECT_EQ(SendCopyData(w, 99, 257, "text"), 104);
  stop = true;
  owner.join();
  // Read only after the join, since the owner thread fills the vector. WM_USER is 1024, so the
  // first two numbers are 1025 and 1026.
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"1025 7 -3", "1026 21 0", "copydata 257 text from 0"}));
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
  EXPECT_EQ(SendMessage(w, WM_USER, 0, 0), std::nullopt);
  EXPECT_EQ(FindWindow("Worker", ""), 0u);
}

TEST_F(WindowTest, ASendToAThreadThatSendsBackDoesNotDeadlock) {
  // The worker's handler sends to a window of the waiting (main) thread,
  // which serves that send while it waits for its own.
  struct Echo : WindowProc {
    Hwnd back = 0;
    intptr_t HandleMessage(Hwnd, uint32_t, uintptr_t wparam, intptr_t) override {
      // A failed inner send yields -1 + 1 = 0, which cannot be mistaken for the expected 21.
      return SendMessage(back, WM_USER + 5, wparam, 0).value_or(-1) + 1;
    }
  } echo;
  Recorder main_proc;
  // Created on the main thread so that this thread must serve the inner send, and before the
  // worker starts, because the handler reads `back` without a lock.
  echo.back = CreateMessageWindow("Main", "main", &main_proc);
  std::atomic<Hwnd> worker_window{0};
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    worker_window = CreateMessageWindow("Worker", "echo", &echo);
    while (!stop)
      if (WaitForMessage(20)) PumpMessages();
    DestroyWindow(worker_window);
  });
  while (!worker_window) std::this_thread::yield();
  // 10 goes to the worker, the main window doubles it to 20, and the worker adds 1. The outer
  // limit of 30000 ms exceeds the inner default of 5000, so a stuck inner send shows up as 0
  // rather than as no answer.
  EXPECT_EQ(SendMessage(worker_window, WM_USER + 4, 10, 0, 30000), 21);
  EXPECT_EQ(main_proc.lines, std::vector<std::string>{"1029 10 0"});
  stop = true;
  worker.join();
  DestroyWindow(echo.back);
}

TEST_F(WindowTest, OwnQueuePeekAndUiDispatcherWake) {
  struct CountingDispatcher : UiDispatcher {
    // Wake() runs on the posting thread while the test reads the count on this one.
    std::atomic<int> wakes{0};
    void Wake() override { ++wakes; }
  } dispatcher;
  Recorder rec;
  // The first window of a process cleans up after processes that have ended.
  const auto stale = RuntimeSubfolder("ipc") / "999999999.sock";
  { std::ofstream(stale) << ""; }
  // Process ids stay below 2^22 (4194304), so no running process can own the stale socket's name.
  Hwnd w = CreateMessageWindow("Main", "J8", &rec);
  EXPECT_FALSE(std::filesystem::exists(stale));
  SetUiDispatcher(&dispatcher);
  // Joined at once, with no pump in between, so all three posts belong to one batch.
  std::thread([&] {
    for (int i = 0; i < 3; ++i) PostMessage(w, WM_USER + 10 + static_cast<uint32_t>(i), 0, 0);
  }).join();
  EXPECT_EQ(dispatcher.wakes, 1) << "one wake per batch";
  EXPECT_TRUE(PeekMessage(w, WM_USER + 11));
  EXPECT_FALSE(PeekMessage(w, WM_USER + 99));
  // This pump ends the batch, so the next post has to wake the dispatcher again.
  EXPECT_EQ(PumpMessages(), 3u);
  EXPECT_FALSE(PeekMessage(w, WM_USER + 11)) << "delivered";
  PostMessage(w, WM_USER, 0, 0);
  EXPECT_EQ(dispatcher.wakes, 2) << "a new batch wakes again";
  // A window destroyed with messages waiting drops them.
  DestroyWindow(w);
  EXPECT_EQ(PumpMessages(), 0u);
  EXPECT_EQ(rec.lines.size(), 3u);
  // The dispatcher is a local that the layer does not own, so it is detached before it goes out of
  // scope.
  SetUiDispatcher(nullptr);
}

TEST_F(WindowTest, RegisteredNumbersAreSharedAndFoldCase) {
  uint32_t a = RegisterWindowMessage("WM_J8_ACTIVATE");
  uint32_t b = RegisterWindowMessage("WM_J8_DESKBAND");
  EXPECT_GE(a, 0xC000u);
  EXPECT_NE(a, b);
  EXPECT_EQ(RegisterWindowMessage("wm_j8_activate"), a);
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
  EXPECT_TRUE(IsCrossProcessMessage(a));
  // A number's range is not enough; it must have been handed out for a name.
  EXPECT_FALSE(IsCrossProcessMessage(0xFFF0)) << "in range but never registered";
}

// Runs this test binary again as a child process that executes one test.
pid_t StartChild(const std::string& test, const std::filesystem::path& out) {
  ::setenv("J8_WINDOW_CHILD_RUNTIME", std::getenv("XDG_RUNTIME_DIR"), 1);
  ::setenv("J8_WINDOW_CHILD_OUT", out.c_str(), 1);
  // The child inherits the two variables set above. It uses the first as its own XDG_RUNTIME_DIR,
  // so both processes share one runtime folder. They are cleared afterwards so that the child test
  // stays skipped in this process.
  pid_t pid = StartProgram(SelfExePath(), {"--gtest_filter=WindowChild." + test});
  ::unsetenv("J8_WINDOW_CHILD_RUNTIME");
  ::unsetenv("J8_WINDOW_CHILD_OUT");
  return pid;
}

// The window of the child started by StartChild, 0 when it never came.
Hwnd WaitForChildWindow() {
  Hwnd w = 0;
  // Polls because the window appears only once the child has started; 2000 rounds of 5 ms give it
  // at least 10 seconds.
  for (int i = 0; i < 2000 && !w; ++i) {
    w = FindWindow("J8TestChild", "Child Window");
    if (!w) SleepMillis(5);
  }
  return w;
}

TEST_F(WindowTest, AnotherProcessGetsOnlyTheAcceptedMessages) {
  auto out = sandbox_.Root() / "child.txt";
  pid_t child = StartChild("ServeMessages", out);
  ASSERT_GT(child, 0);
  Hwnd w = WaitForChildWindow();
  ASSERT_NE(w, 0u) << "the child never made its window";
  EXPECT_EQ(GetWindowProcessId(w), child);
  EXPECT_EQ(GetWindowTitle(w), "Child Window");

  uint32_t activate = RegisterWindowMessage("WM_J8_ACTIVATE");
  EXPECT_TRUE(PostMessage(w, kServerMode, 1, 9000));
  EXPECT_FALSE(PostMessage(w, kRunOnUi, 0, 0x1234)) << "a procedure argument from outside";
  EXPECT_FALSE(PostMessage(w, kUnlisted, 0, 0));
  EXPECT_FALSE(PostMessage(w, WM_COPYDATA, 0, 0x1234)) << "copy data only with its data";
  EXPECT_EQ(SendMessage(w, activate, 4, 0), 8);
  // Five bytes give 105. The child expects sender 77, so its line ends in "from 1".
  EXPECT_EQ(SendCopyData(w, 77, 263, "hello"), 105);
  EXPECT_TRUE(PostMessage(w, RegisterWindowMessage("WM_TEST_STOP"), 0, 0));
  // The child writes its recorded lines after its message loop, so the file is complete only once
  // it has ended. Exit code 0 also means the child's own expectations held.
  EXPECT_EQ(WaitForExit(child, 30000), 0);
  EXPECT_FALSE(IsWindow(w));

  std::string text = ReadFileForTest(out);
  EXPECT_NE(text.find("1525 1 9000\n"), std::string::npos) << text;
  EXPECT_NE(text.find(std::to_string(activate) + " 4 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("copydata 263 hello from 1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("4024 "), std::string::npos) << text;
  // The log prints numbers in hexadecimal: 0xFB8 is 4024, or WM_USER + 3000. The line comes from
  // the child's sink, so the receiving side made the refusal.
  EXPECT_NE(text.find("log: Message 0xFB8 from process " + std::to_string(::getpid()) +
                      " dropped: it may not come from another process"),
            std::string::npos)
      << text;
  // 0x709 is 1801, the value of kUnlisted.
  EXPECT_NE(text.find("log: Message 0x709 from process"), std::string::npos) << text;
}

TEST_F(WindowTest, TheEntriesOfAKilledCopyAreRemoved) {
  pid_t child = StartChild("ServeMessages", sandbox_.Root() / "child.txt");
  ASSERT_GT(child, 0);
  Hwnd w = WaitForChildWindow();
  ASSERT_NE(w, 0u) << "the child never made its window";
  ::kill(child, SIGKILL);
  ASSERT_TRUE(WaitForExit(child, 30000).has_value());
  const auto folder = RuntimeFolder();
  // With the error code, a folder that cannot be opened counts as 0 instead of throwing.
  auto count = [&](const char* sub, const char* ext) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder / sub, ec))
      n += e.path().extension() == ext;
    return n;
  };
  ASSERT_EQ(count("ipc", ".sock"), 1);
  ASSERT_EQ(count("windows", ".win"), 1);
  // A message to the dead copy finds its socket and removes it.
  EXPECT_FALSE(PostMessage(w, kServerMode, 0, 0));
  EXPECT_EQ(count("ipc", ".sock"), 0);
  // A new copy's first window clears the dead copy's records.
  Recorder rec;
  Hwnd mine = CreateMessageWindow("Main", "J8", &rec);
  // Writing a record first removes those of ended processes, so the count is 1 and not 2.
  EXPECT_EQ(count("windows", ".win"), 1) << "only the new window's own record";
  for (const auto& e : std::filesystem::directory_iterator(folder / "windows"))
    EXPECT_EQ(std::filesystem::status(e.path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << e.path();
  DestroyWindow(mine);
}

TEST_F(WindowTest, AConnectionFromAnotherUserIsDropped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to switch to another user";
  Recorder rec;
  Hwnd w = CreateMessageWindow("Main", "J8", &rec);
  AllowCrossProcessMessage(kServerMode);
  std::vector<std::string> log;
  SetWindowLogSink([&](std::string_view line) { log.emplace_back(line); });

  // A socket that the other user can reach, served by our connection handler.
  // (The sandbox's own folders are private, so the socket goes to a folder of
  // its own under /tmp.)
  char tmpl[] = "/tmp/j8-peer-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::filesystem::path dir = tmpl;
  // mkdtemp makes the folder private to its owner; the other user needs access to reach the socket
  // inside.
  std::filesystem::permissions(dir, std::filesystem::perms::all);
  std::string path = (dir / "s").string();
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::chmod(path.c_str(), 0777);
  ASSERT_EQ(::listen(listener, 1), 0);
  // The child leaves through _exit, so it never runs the parent's test cleanup. Codes 2 and 3 tell
  // a failed user switch from a failed connect.
  pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    // The frame has no valid header, yet the log line expected below names the user, so the peer
    // check must come before the frame is parsed.
    char frame[64] = {};
    (void)!::write(fd, frame, sizeof frame);
    char reply[16];
    (void)!::read(fd, reply, sizeof reply);
    ::_exit(0);
  }
  // Waiting with a limit keeps the test from hanging in accept when the child fails before it
  // connects.
  pollfd ready{listener, POLLIN, 0};
  int polled = ::poll(&ready, 1, 30000);
  int conn = polled == 1 ? ::accept(listener, nullptr, nullptr) : -1;
  // Removed before the assertion, which would leave the test early; an accepted connection no
  // longer needs the socket's path.
  std::filesystem::remove_all(dir);
  if (conn < 0) ::kill(child, SIGKILL);
  ASSERT_GE(conn, 0) << "the other user's process did not connect";
  // Runs on this thread and closes `conn` itself.
  internal::ServeIpcConnection(conn);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(listener);
  SetWindowLogSink(nullptr);
  EXPECT_EQ(PumpMessages(), 0u);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("of user 65534 dropped: another user"), std::string::npos) << log[0];
  DestroyWindow(w);
}

TEST_F(WindowTest, ABrokenFrameIsDroppedWithALogLine) {
  // The frame header as a peer writes it.
  struct Header {
    // The fields add up to 56 bytes without padding, so the struct can be sent as raw bytes. Kind
    // 1 is FrameKind::kPost.
    uint32_t magic = 0x4D57384A, kind = 1;
    uint64_t window = 0;
    uint32_t msg = 0, timeout_ms = 0;
    uint64_t wparam = 0;
    int64_t lparam = 0;
    uint64_t code = 0;
    uint32_t size = 0, reserved = 0;
  };
  auto bytes = [](const Header& h) { return std::string(reinterpret_cast<const char*>(&h), sizeof h); };
  Header bad_magic, too_big, cut_data;
  bad_magic.magic = 0x12345678;
  // 16777217 bytes, one more than 16 MiB. It is refused from the header alone, as no data follows.
  too_big.size = (16u << 20) + 1;
  // Announces ten bytes while the case below sends three.
  cut_data.size = 10;
  const std::pair<std::string, std::string> cases[] = {
      {bytes(Header{}).substr(0, 10), "dropped: malformed"},
      {bytes(bad_magic), "dropped: malformed"},
      {bytes(too_big), "dropped: malformed"},
      {bytes(cut_data) + "abc", "dropped: its data ended early"},
  };
  for (const auto& [frame, expected] : cases) {
    std::vector<std::string> log;
    SetWindowLogSink([&](std::string_view line) { log.emplace_back(line); });
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // A frame this small fits in the socket buffer, so one thread can write first and serve
    // afterwards. Shutting the write side then lets the reader see the end instead of waiting for
    // more.
    ASSERT_EQ(::write(fds[0], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    ::shutdown(fds[0], SHUT_WR);
    internal::ServeIpcConnection(fds[1]);
    ::close(fds[0]);
    SetWindowLogSink(nullptr);
    ASSERT_EQ(log.size(), 1u) << expected;
    EXPECT_NE(log[0].find(expected), std::string::npos) << log[0];
  }
}

// The child side of the cross-process test; does nothing unless started by it.
TEST(WindowChild, ServeMessages) {
  const char* runtime = std::getenv("J8_WINDOW_CHILD_RUNTIME");
  const char* out_path = std::getenv("J8_WINDOW_CHILD_OUT");
  if (!runtime || !out_path) GTEST_SKIP() << "runs only as the child of the cross-process test";
  ::setenv("XDG_RUNTIME_DIR", runtime, 1);
  std::ofstream out(out_path);
  SetWindowLogSink([&](std::string_view line) { out << "log: " << line << "\n" << std::flush; });
  AllowCrossProcessMessage(kServerMode);
  // Declared first, so that the attempt to allow it on the next line is refused.
  DeclarePointerMessage(kRunOnUi);
  EXPECT_FALSE(AllowCrossProcessMessage(kRunOnUi));
  uint32_t stop_msg = RegisterWindowMessage("WM_TEST_STOP");
  struct Proc : Recorder {
    uint32_t stop_msg = 0;
    bool stop = false;
    intptr_t HandleMessage(Hwnd self, uint32_t msg, uintptr_t wparam, intptr_t lparam) override {
      if (msg == stop_msg) stop = true;
      // Sets the expected sender before the base class compares it, so only 77 is recorded as
      // "from 1".
      if (msg == WM_COPYDATA) from = wparam == 77 ? wparam : 0;
      return Recorder::HandleMessage(self, msg, wparam, lparam);
    }
  } proc;
  proc.stop_msg = stop_msg;
  // Created after the numbers are allowed and declared, because the parent starts sending as soon
  // as it finds the window.
  Hwnd w = CreateMessageWindow("J8TestChild", "Child Window", &proc);
  // Ends after about 30 seconds without messages, so a child whose parent is gone does not stay
  // behind.
  for (int i = 0; i < 3000 && !proc.stop; ++i) {
    if (WaitForMessage(10)) PumpMessages();
  }
  DestroyWindow(w);
  for (const auto& l : proc.lines) out << l << "\n";
  // The sink holds a reference to `out`, so it is removed before the stream is destroyed.
  SetWindowLogSink(nullptr);
}

}  // namespace
}  // namespace j8::plat
