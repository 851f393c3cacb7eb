// Local windows, the per-thread queues and delivery within the process.
#include "platform/window/window.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/window/window_internal.h"

namespace j8::plat {
namespace {

// A sent message waiting for its result.
struct SentCall {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // done without delivered means that the window was gone before it handled the message.
  bool delivered = false;
  intptr_t result = 0;

  // The waiter may have given up by now; the queued message shares ownership, so this object is
  // still there.
  void Finish(bool ok, intptr_t r) {
    std::lock_guard<std::mutex> lock(m);
    done = true;
    delivered = ok;
    result = r;
    cv.notify_all();
  }
};

struct QueuedMessage {
  Hwnd window = 0;
  uint32_t msg = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
  std::shared_ptr<SentCall> call;  // set for sent messages
  bool copy_data = false;          // WM_COPYDATA from outside: build the struct from `data`
  uintptr_t code = 0;
  std::string data;
};

// One per thread, shared with its windows so that neither has to outlive the other. m guards items
// and dispatcher and is not held while a handler or the dispatcher runs.
struct ThreadQueue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<QueuedMessage> items;
  UiDispatcher* dispatcher = nullptr;
  // True from a Wake until the thread next pumps, so that a burst of messages wakes the dispatcher
  // once.
  std::atomic<bool> wake_pending{false};
};

struct LocalWindow {
  std::string class_name, title;
  WindowProc* proc = nullptr;
  std::shared_ptr<ThreadQueue> queue;
  std::thread::id thread;
};

// Process-wide state; never destroyed, so that threads still running at exit
// find it intact.
struct Windows {
  // Guards the fields below. It is never held together with a queue's or a call's lock, so there
  // is no lock order to keep.
  std::mutex m;
  std::map<Hwnd, LocalWindow> windows;
  Hwnd last_slot = 0;
  // No number is in both sets: declaring a pointer message takes it out of allowed, and allowing
  // one is refused.
  std::set<uint32_t> allowed, pointer_messages;
  std::function<void(std::string_view)> log;
};
Windows& State() {
  static Windows* w = new Windows;
  return *w;
}

thread_local std::shared_ptr<ThreadQueue> t_queue;
std::shared_ptr<ThreadQueue> OwnQueue() {
  if (!t_queue) t_queue = std::make_shared<ThreadQueue>();
  return t_queue;
}

pid_t OwnerPid(Hwnd w) {
  return WindowOwnerPid(w);
}

void Enqueue(const std::shared_ptr<ThreadQueue>& q, QueuedMessage item) {
  UiDispatcher* wake = nullptr;
  {
    std::lock_guard<std::mutex> lock(q->m);
    q->items.push_back(std::move(item));
    // The flag is touched only when there is a dispatcher to wake. Wake itself is called after the
    // lock is released, so that the dispatcher may use the queue.
    if (q->dispatcher && !q->wake_pending.exchange(true)) wake = q->dispatcher;
  }
  q->cv.notify_all();
  if (wake) wake->Wake();
}

QueuedMessage PlainMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  QueuedMessage item;
  item.msg = msg;
  item.wparam = wparam;
  item.lparam = lparam;
  return item;
}

// WM_COPYDATA with its own copy of the data (wParam = `from`).
QueuedMessage CopyDataMessage(uintptr_t from, uintptr_t code, std::string data) {
  QueuedMessage item = PlainMessage(WM_COPYDATA, from, 0);
  item.copy_data = true;
  item.code = code;
  item.data = std::move(data);
  return item;
}

// Runs one message on this thread.
void Deliver(QueuedMessage& item) {
  WindowProc* proc = nullptr;
  {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.m);
    // Looked up at delivery, since the window may have been destroyed after the message was
    // queued. The lock is released before the handler runs, so handlers may create, destroy and
    // send.
    auto it = s.windows.find(item.window);
    if (it != s.windows.end()) proc = it->second.proc;
  }
  if (!proc) {
    if (item.call) item.call->Finish(false, 0);
    return;
  }
  CopyDataStruct cds;
  intptr_t lparam = item.lparam;
  if (item.copy_data) {
    cds.dwData = item.code;
    cds.cbData = static_cast<uint32_t>(item.data.size());
    // Points into the queued message, so the handler must copy what it wants to keep.
    cds.lpData = item.data.data();
    lparam = reinterpret_cast<intptr_t>(&cds);
  }
  intptr_t r = 0;
  try {
    r = proc->HandleMessage(item.window, item.msg, item.wparam, lparam);
  } catch (...) {
    // The sender gets result 0 instead of waiting for its time-out; the exception goes on to
    // whoever pumped or sent on this thread.
    if (item.call) item.call->Finish(true, 0);
    throw;
  }
  if (item.call) item.call->Finish(true, r);
}

// Delivers waiting messages of this thread's queue; only sent ones when
// `sent_only` (used while this thread waits for its own send).
size_t Pump(bool sent_only) {
  auto q = OwnQueue();
  size_t count = 0;
  // Cleared before the queue is emptied: a message that arrives after the last look then causes a
  // new Wake. Clearing it afterwards could leave that message without one.
  q->wake_pending.store(false);
  for (;;) {
    QueuedMessage item;
    {
      std::lock_guard<std::mutex> lock(q->m);
      auto it = q->items.begin();
      // From a queue of post A, send B, post C, only B is taken; A and C stay in order.
      if (sent_only)
        it = std::find_if(q->items.begin(), q->items.end(),
                          [](const QueuedMessage& m) { return m.call != nullptr; });
      if (it == q->items.end()) break;
      item = std::move(*it);
      q->items.erase(it);
    }
    ++count;
    // Runs without the lock, so the handler may post or pump again; that is why each round
    // searches from the start.
    Deliver(item);
  }
  return count;
}

std::optional<intptr_t> WaitForCall(const std::shared_ptr<SentCall>& call, uint32_t timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(call->m);
      // Waits in slices of 5 ms to look at this thread's own queue in between. Two threads sending
      // to each other would otherwise both wait until their time-outs.
      if (call->cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return call->done; })) {
        if (!call->delivered) return std::nullopt;
        return call->result;
      }
    }
    // A time-out does not withdraw the message: it may still be handled later, and its result is
    // then ignored. Handlers run by Pump can stretch the wait beyond timeout_ms.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    Pump(true);  // a thread we wait for may be sending to us
  }
}

// Queues a message for a local window; `call` makes it a sent one.
bool QueueLocal(Hwnd window, QueuedMessage item) {
  std::shared_ptr<ThreadQueue> q;
  {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.m);
    auto it = s.windows.find(window);
    if (it == s.windows.end()) return false;
    q = it->second.queue;
  }
  item.window = window;
  // If the window is destroyed just before this, the message waits until Deliver finds no window
  // and reports it undelivered.
  Enqueue(q, std::move(item));
  return true;
}

std::optional<intptr_t> SendLocal(Hwnd window, QueuedMessage item, uint32_t timeout_ms) {
  std::thread::id owner;
  {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.m);
    auto it = s.windows.find(window);
    if (it == s.windows.end()) return std::nullopt;
    owner = it->second.thread;
  }
  item.window = window;
  auto call = std::make_shared<SentCall>();
  item.call = call;
  // A window of this thread is called at once, ahead of anything queued and without a time limit.
  // The fields need no lock here, as no other thread has this call.
  if (owner == std::this_thread::get_id()) {
    Deliver(item);
    if (!call->delivered) return std::nullopt;
    return call->result;
  }
  if (!QueueLocal(window, std::move(item))) return std::nullopt;
  return WaitForCall(call, timeout_ms);
}

}  // namespace

namespace internal {

void WindowLog(const std::string& line) {
  std::function<void(std::string_view)> sink;
  {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.m);
    // Copied so that the sink runs without the lock and may use windows itself.
    sink = s.log;
  }
  if (sink)
    sink(line);
  else if (std::getenv("J8_LOG_STDERR"))
    std::fprintf(stderr, "%s\n", line.c_str());
}

bool IsLocalWindow(Hwnd window) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.m);
  return s.windows.count(window) != 0;
}

std::optional<intptr_t> DeliverFromOutside(Hwnd window, bool wait, uint32_t msg, uintptr_t wparam,
                                           intptr_t lparam, uintptr_t code, std::string data,
                                           uint32_t timeout_ms) {
  QueuedMessage item =
      msg == WM_COPYDATA ? CopyDataMessage(wparam, code, std::move(data)) : PlainMessage(msg, wparam, lparam);
  if (!wait) return QueueLocal(window, std::move(item)) ? std::optional<intptr_t>(1) : std::nullopt;
  return SendLocal(window, std::move(item), timeout_ms);
}

}  // namespace internal

// The window belongs to the calling thread, which must pump for queued messages to reach it.
// Returns 0 without a proc or when the slots are used up.
Hwnd CreateMessageWindow(const std::string& class_name, const std::string& title, WindowProc* proc) {
  if (!proc) return 0;
  // Comes before the record is written, so that a process that finds the window can already
  // connect.
  internal::EnsureIpcServer();
  Hwnd w;
  {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.m);
    // The next free slot after the last one given, so that a handle freed
    // by a destroyed window comes back as late as possible.
    const Hwnd first = static_cast<Hwnd>(static_cast<uint32_t>(::getpid())) * kWindowSlots;
    w = 0;
    for (Hwnd n = 0; n < kWindowSlots - 1 && !w; ++n) {
      // Slots run from 1 to kWindowSlots - 1. If kWindowSlots were 8, last_slot 5 would try 6
      // first and last_slot 7 would wrap to 1.
      Hwnd slot = (s.last_slot + n) % (kWindowSlots - 1) + 1;
      if (!s.windows.count(first + slot)) {
        w = first + slot;
        s.last_slot = slot;
      }
    }
    if (!w) return 0;
    s.windows[w] = LocalWindow{class_name, title, proc, OwnQueue(), std::this_thread::get_id()};
  }
  internal::WriteWindowRecord(w, class_name, title);
  return w;
}

// The window leaves the table first, so that later sends and posts fail. Its queued messages are
// then removed, so that a later window with the same handle does not get them, and waiting senders
// are told at once instead of timing out.
void DestroyWindow(Hwnd window) {
  std::shared_ptr<ThreadQueue> q;
  {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.m);
    auto it = s.windows.find(window);
    if (it == s.windows.end()) return;
    q = it->second.queue;
    s.windows.erase(it);
  }
  internal::RemoveWindowRecord(window);
  std::deque<QueuedMessage> dropped;
  {
    std::lock_guard<std::mutex> lock(q->m);
    for (auto it = q->items.begin(); it != q->items.end();) {
      if (it->window == window) {
        dropped.push_back(std::move(*it));
        it = q->items.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& d : dropped)
    if (d.call) d.call->Finish(false, 0);
}

// Works for windows of this process only. The record is rewritten because other processes read the
// title from there.
bool SetWindowTitle(Hwnd window, const std::string& title) {
  std::string class_name;
  {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.m);
    auto it = s.windows.find(window);
    if (it == s.windows.end()) return false;
    it->second.title = title;
    class_name = it->second.class_name;
  }
  internal::WriteWindowRecord(window, class_name, title);
  return true;
}

bool IsWindow(Hwnd window) {
  if (window == 0) return false;
  if (internal::IsLocalWindow(window)) return true;
  // A handle with our id that is not in the table is gone, whatever record may be left of it.
  if (OwnerPid(window) == ::getpid()) return false;
  return internal::ReadWindowRecord(window).has_value();
}

// A fact of a window: from the local table, else from its record.
static std::string WindowFact(Hwnd window, std::string LocalWindow::*local,
                              std::string internal::WindowRecord::*record) {
  {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.m);
    auto it = s.windows.find(window);
    if (it != s.windows.end()) return it->second.*local;
  }
  if (OwnerPid(window) == ::getpid()) return {};
  auto rec = internal::ReadWindowRecord(window);
  return rec ? (*rec).*record : std::string();
}

std::string GetWindowTitle(Hwnd window) {
  return WindowFact(window, &LocalWindow::title, &internal::WindowRecord::title);
}

std::string GetWindowClassName(Hwnd window) {
  return WindowFact(window, &LocalWindow::class_name, &internal::WindowRecord::class_name);
}

pid_t GetWindowProcessId(Hwnd window) {
  return IsWindow(window) ? OwnerPid(window) : 0;
}

std::vector<Hwnd> ListWindows() {
  std::vector<Hwnd> out;
  for (const auto& r : internal::ReadAllWindowRecords()) out.push_back(r.window);
  return out;
}

Hwnd FindWindow(const std::string& class_name, const std::string& title) {
  for (const auto& r : internal::ReadAllWindowRecords()) {
    // An empty argument matches anything, so two empty ones give the first record.
    if ((class_name.empty() || r.class_name == class_name) && (title.empty() || r.title == title))
      return r.window;
  }
  return 0;
}

// True means queued, not handled. Within the process any message number may be used; the check for
// allowed ones is made where a frame arrives from a socket.
bool PostMessage(Hwnd window, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  if (window == 0) return false;
  if (OwnerPid(window) == ::getpid()) return QueueLocal(window, PlainMessage(msg, wparam, lparam));
  return internal::SendToProcess(OwnerPid(window), internal::FrameKind::kPost, window, msg, wparam, lparam, 0,
                                 {}, 0)
      .has_value();
}

// An empty result means no window, a refusal or no answer in time; a handler's own 0 comes back as
// 0.
std::optional<intptr_t> SendMessage(Hwnd window, uint32_t msg, uintptr_t wparam, intptr_t lparam,
                                    uint32_t timeout_ms) {
  if (window == 0) return std::nullopt;
  if (OwnerPid(window) == ::getpid()) return SendLocal(window, PlainMessage(msg, wparam, lparam), timeout_ms);
  return internal::SendToProcess(OwnerPid(window), internal::FrameKind::kSend, window, msg, wparam, lparam, 0,
                                 {}, timeout_ms);
}

std::optional<intptr_t> SendCopyData(Hwnd to, Hwnd from, uintptr_t code, std::string_view data,
                                     uint32_t timeout_ms) {
  if (to == 0) return std::nullopt;
  // The data is copied even within the process, because the message can outlive this call after a
  // time-out.
  if (OwnerPid(to) == ::getpid())
    return SendLocal(to, CopyDataMessage(from, code, std::string(data)), timeout_ms);
  return internal::SendToProcess(OwnerPid(to), internal::FrameKind::kCopyData, to, WM_COPYDATA, from, 0, code,
                                 data, timeout_ms);
}

bool PeekMessage(Hwnd window, uint32_t msg) {
  auto q = OwnQueue();
  std::lock_guard<std::mutex> lock(q->m);
  return std::any_of(q->items.begin(), q->items.end(),
                     [&](const QueuedMessage& m) { return m.window == window && m.msg == msg; });
}

size_t PumpMessages() {
  return Pump(false);
}

// Returns at once when something is already queued; it delivers nothing.
bool WaitForMessage(uint32_t timeout_ms) {
  auto q = OwnQueue();
  std::unique_lock<std::mutex> lock(q->m);
  return q->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !q->items.empty(); });
}

void SetUiDispatcher(UiDispatcher* dispatcher) {
  auto q = OwnQueue();
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(q->m);
    q->dispatcher = dispatcher;
    // A wake still pending was meant for the former dispatcher. Messages queued earlier may have
    // had nobody to wake, so the new one is woken for them now.
    q->wake_pending.store(false);
    wake = dispatcher && !q->items.empty() && !q->wake_pending.exchange(true);
  }
  if (wake) dispatcher->Wake();
}

bool AllowCrossProcessMessage(uint32_t msg) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.m);
  if (s.pointer_messages.count(msg)) return false;
  s.allowed.insert(msg);
  return true;
}

void DeclarePointerMessage(uint32_t msg) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.m);
  s.pointer_messages.insert(msg);
  s.allowed.erase(msg);
}

// Pointer messages are refused first, even registered ones. The lock is released before the
// registered numbers are looked up, which opens and locks a file.
bool IsCrossProcessMessage(uint32_t msg) {
  auto& s = State();
  {
    std::lock_guard<std::mutex> lock(s.m);
    if (s.pointer_messages.count(msg)) return false;
    if (s.allowed.count(msg)) return true;
  }
  return internal::IsRegisteredMessageNumber(msg);
}

// An empty sink brings back the default: stderr when J8_LOG_STDERR is set, else no output.
void SetWindowLogSink(std::function<void(std::string_view)> sink) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.m);
  s.log = std::move(sink);
}

}  // namespace j8::plat
