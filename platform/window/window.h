#pragma once
// Windows and messages, in place of the system's message windows: a window is
// a handle with a class name, a title and a procedure that runs on the thread
// that created it. Messages are posted (queued) or sent (the sender waits for
// the result), within the process or to another process of the same user.
//
// Each thread has one queue; a thread delivers its queue with PumpMessages().
// The user-interface thread's queue is delivered through a UiDispatcher that
// the widget layer provides (it wakes the event loop, which then pumps).
//
// Between processes each process listens on a Unix-domain socket in the
// user's runtime folder, and every window has a record there so that other
// processes can find it. Only the message numbers accepted for crossing
// (registered messages and those listed with AllowCrossProcessMessage) are
// delivered from another process, only from processes of the same user;
// everything else is dropped and logged. WM_COPYDATA crosses with its data
// copied, never its pointer.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace j8::plat {

// A window handle: the owning process id times kWindowSlots plus the
// window's slot in that process (1 .. kWindowSlots - 1), so a handle stored
// by one process names the same window in another, and it fits the 32-bit
// integer values of the registry (process ids stay below 2^22). 0 is no
// window.
using Hwnd = uint64_t;
constexpr uint64_t kWindowSlots = 1024;
inline pid_t WindowOwnerPid(Hwnd window) { return static_cast<pid_t>(window / kWindowSlots); }

constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_COPYDATA = 0x004A;
constexpr uint32_t WM_USER = 0x0400;

// The payload of WM_COPYDATA: lParam points to one while the message is
// handled (the data belongs to the sender; copy what you keep).
struct CopyDataStruct {
  uintptr_t dwData = 0;
  uint32_t cbData = 0;
  const void* lpData = nullptr;
};

class WindowProc {
 public:
  virtual ~WindowProc() = default;
  // Handles one message on the window's own thread; the result goes back to
  // a sender (ignored for posted messages).
  virtual intptr_t HandleMessage(Hwnd self, uint32_t msg, uintptr_t wparam, intptr_t lparam) = 0;
};

// Creates a window owned by the calling thread. `proc` is not owned and must
// outlive the window. Returns 0 when the window cannot be created.
Hwnd CreateMessageWindow(const std::string& class_name, const std::string& title, WindowProc* proc);
// Removes a window of this process; its waiting messages are dropped.
void DestroyWindow(Hwnd window);
// Changes the title (what FindWindow and other processes see).
bool SetWindowTitle(Hwnd window, const std::string& title);

// Facts about any window (of this or another process); empty or 0 when the
// handle names no window.
bool IsWindow(Hwnd window);
std::string GetWindowTitle(Hwnd window);
std::string GetWindowClassName(Hwnd window);
pid_t GetWindowProcessId(Hwnd window);
// The first window whose class and title equal the given ones (an empty text
// matches any); 0 when none.
Hwnd FindWindow(const std::string& class_name, const std::string& title);
// Every window of the user's processes.
std::vector<Hwnd> ListWindows();

// Queues the message for the window's thread. False when the window does not
// exist or the message may not cross to it.
bool PostMessage(Hwnd window, uint32_t msg, uintptr_t wparam, intptr_t lparam);
// Runs the message on the window's thread and returns its result; nothing
// when the window does not exist, the message was refused or no answer came
// within `timeout_ms`. The calling thread's own sent messages are served
// while it waits.
std::optional<intptr_t> SendMessage(Hwnd window, uint32_t msg, uintptr_t wparam, intptr_t lparam,
                                    uint32_t timeout_ms = 5000);
// Sends WM_COPYDATA (wParam = `from`) with a copy of `data`.
std::optional<intptr_t> SendCopyData(Hwnd to, Hwnd from, uintptr_t code, std::string_view data,
                                     uint32_t timeout_ms = 5000);

// The calling thread's queue.
// True when a message `msg` for `window` is waiting (it stays queued).
bool PeekMessage(Hwnd window, uint32_t msg);
// Delivers every message waiting now; returns how many were delivered.
size_t PumpMessages();
// Blocks until the queue holds a message or `timeout_ms` passed; true when
// one is waiting.
bool WaitForMessage(uint32_t timeout_ms);

// Wakes the user-interface thread's event loop when its queue gets a message;
// the event loop then calls PumpMessages() on that thread. Wake() is called
// from any thread, once per batch (again only after the next pump began).
class UiDispatcher {
 public:
  virtual ~UiDispatcher() = default;
  virtual void Wake() = 0;
};
// Makes the calling thread's queue the one delivered by `dispatcher` (not
// owned); nullptr goes back to explicit pumping.
void SetUiDispatcher(UiDispatcher* dispatcher);

// A message number for `name` (compared without regard to case), the same in
// every process of the user for the session, from 0xC000 up; 0 on failure.
// Registered numbers may cross processes.
uint32_t RegisterWindowMessage(const std::string& name);
// Lets `msg` (a WM_USER-range number whose arguments are plain values) be
// delivered from other processes. Refused (false) for numbers declared as
// carrying pointers.
bool AllowCrossProcessMessage(uint32_t msg);
// Declares that `msg` carries a pointer or procedure in its arguments: it is
// never accepted from another process.
void DeclarePointerMessage(uint32_t msg);
bool IsCrossProcessMessage(uint32_t msg);

// Where the layer reports dropped messages and transport failures (one line
// each). Until set, lines go to stderr when J8_LOG_STDERR is set.
void SetWindowLogSink(std::function<void(std::string_view)> sink);

}  // namespace j8::plat
