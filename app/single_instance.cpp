/*
 * Lets separate starts of the program detect each other through named mutexes and reach each other
 * with window messages. The running and closing states each have a cached mutex name, shared by
 * the code that holds the mutex and the code that looks for it, so a check that finds the legacy
 * name also changes what is held later. The running main window is found through a stored handle
 * that is verified before use. The deskband functions post a request to windows of other processes
 * and then poll for its effect.
 */
#include "app/single_instance.h"

#include <unistd.h>

#include <memory>

#include "platform/sync/named_mutex.h"
#include "platform/sys/clock.h"
#include "services/helpers.h"
#include "services/identity.h"
#include "services/registry_values.h"

namespace j8 {
namespace {

constexpr const char* kLegacyRunning = "Stonefly_Lookwise_running";
constexpr const char* kLegacyClosing = "Stonefly_Lookwise_closing";
constexpr const char* kDeskbandLoaderClass = "J8DeskBandLoader";
constexpr const char* kDeskbandWorkerClass = "J8DeskBandWorker";

struct MutexState {
  std::string name;  // built on first use; may become the legacy name
  std::unique_ptr<plat::NamedMutex> held;
};
MutexState g_running, g_closing;

// The name is built once, so RegKeyName must be set before the first call. With RegKeyName "X" the
// running mutex is "Stonefly_X_running".
std::string& Name(MutexState& m, const char* suffix) {
  if (m.name.empty()) m.name = "Stonefly_" + RegKeyName + suffix;
  return m.name;
}

// Releasing answers true even when nothing was held. Holding answers true only if the mutex is
// new; one that already existed is still held, but the answer is false. If creation fails, an
// earlier handle is kept.
bool SetMutex(MutexState& m, const char* suffix, bool hold) {
  if (!hold) {
    m.held.reset();
    return true;
  }
  bool existed = false;
  auto handle = plat::NamedMutex::Create(Name(m, suffix), &existed);
  if (!handle) return false;
  m.held = std::move(handle);
  return !existed;
}

bool IsHeldAnywhere(MutexState& m, const char* suffix, const char* legacy) {
  if (plat::NamedMutex::Exists(Name(m, suffix))) return true;
  if (IsMelvoEdition) return false;
  // Tried only after the current name was not found. If the legacy name is gone as well, clearing
  // the cache makes the next call build the regular name again.
  m.name = legacy;
  if (plat::NamedMutex::Exists(m.name)) return true;  // the legacy name stays in use
  m.name.clear();
  return false;
}

// Zero means not registered yet, so a failed registration is tried again on the next call.
uint32_t Registered(uint32_t& number, const char* name) {
  if (!number) number = plat::RegisterWindowMessage(name);
  return number;
}

// The windows of other processes of `class_name` (all when empty).
template <class Fn>
void ForEachForeignWindow(const std::string& class_name, const std::string& title, Fn fn) {
  for (plat::Hwnd w : plat::ListWindows()) {
    if (plat::WindowOwnerPid(w) == ::getpid()) continue;  // our own windows are skipped
    // Only the first 256 characters count, on both sides, so longer names that differ later still
    // match.
    if (!class_name.empty() && plat::GetWindowClassName(w).substr(0, 256) != class_name.substr(0, 256)) continue;
    if (!title.empty() && plat::GetWindowTitle(w).substr(0, 256) != title.substr(0, 256)) continue;
    fn(w);
  }
}

bool AnyWindowOfClass(const std::string& class_name) {
  bool found = false;
  ForEachForeignWindow(class_name, "", [&](plat::Hwnd) { found = true; });
  return found;
}

// Waits up to 5 s, checking every 200 ms, while `still` is true.
template <class Pred>
void WaitWhile(Pred still) {
  // The condition is tested before the first sleep, so nothing is waited for when it is already
  // false. A timeout is not reported; callers test the condition again.
  uint64_t start = plat::TickMillis();
  while (still() && plat::TickMillis() - start < 5000) plat::SleepMillis(200);
}

}  // namespace

uint32_t WM_J8_ACTIVATE() {
  static uint32_t n = 0;
  return Registered(n, "WM_J8_ACTIVATE");
}

uint32_t WM_J8_DESKBAND() {
  static uint32_t n = 0;
  return Registered(n, "WM_J8_DESKBAND");
}

std::string RunningMutexName() { return Name(g_running, "_running"); }
std::string ClosingMutexName() { return Name(g_closing, "_closing"); }

bool SetRunningMutex(bool hold) { return SetMutex(g_running, "_running", hold); }
bool SetClosingMutex(bool hold) { return SetMutex(g_closing, "_closing", hold); }

bool IsAnotherInstanceRunning() { return IsHeldAnywhere(g_running, "_running", kLegacyRunning); }
bool IsAnotherInstanceClosing() { return IsHeldAnywhere(g_closing, "_closing", kLegacyClosing); }

// True means the other instance is still closing. The time is checked once per second: with 2500
// ms the last pass starts at about 2000 ms and the wait ends near 3000 ms. A timeout of 0 makes a
// single check.
bool WaitForClosingInstance(uint32_t timeout_ms) {
  uint64_t start = plat::TickMillis();
  while (plat::TickMillis() - start < timeout_ms && IsAnotherInstanceClosing()) {
    ProcessPendingMessages();
    plat::SleepMillis(1000);
  }
  return IsAnotherInstanceClosing();
}

plat::Hwnd FindRunningMainWindow() {
  if (!IsAnotherInstanceRunning()) return 0;
  // The handle is stored as a 32-bit integer value.
  auto stored = static_cast<uint32_t>(ReadAppRegInteger("J8MainWindowHandle", 0, true));
  plat::Hwnd w = stored;
  // The stored value can outlive its window, for example after a crash.
  if (w == 0 || !plat::IsWindow(w)) return 0;
  std::string title = plat::GetWindowTitle(w).substr(0, 256);
  std::string prefix = IsMelvoEdition ? AppDisplayName + " Beta" : AppDisplayName;
  // A handle may since belong to another program's window, so the title must begin with the
  // program's name; a shorter title does not match.
  return title.compare(0, prefix.size(), prefix) == 0 ? w : 0;
}

void PostToRunningInstance(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  if (plat::Hwnd w = FindRunningMainWindow()) plat::PostMessage(w, msg, wparam, lparam);
}

bool IsDeskbandWindowPresent(bool worker) {
  return AnyWindowOfClass(worker ? kDeskbandWorkerClass : kDeskbandLoaderClass);
}

void PostToWindowsOfClass(uint32_t msg, uintptr_t wparam, intptr_t lparam, const std::string& title,
                          const std::string& class_name) {
  ForEachForeignWindow(class_name, title, [&](plat::Hwnd w) { plat::PostMessage(w, msg, wparam, lparam); });
}

void PostDeskbandMessage(uintptr_t wparam, intptr_t lparam, bool to_worker, bool to_loader) {
  uint32_t msg = WM_J8_DESKBAND();
  if (!msg) return;
  if (to_worker) PostToWindowsOfClass(msg, wparam, lparam, "", kDeskbandWorkerClass);
  if (to_loader) PostToWindowsOfClass(msg, wparam, lparam, "", kDeskbandLoaderClass);
}

void NotifyOfficeCommandBars() {
  if (uint32_t msg = WM_J8_DESKBAND())
    PostToWindowsOfClass(msg, 0, 0, IsMelvoEdition ? "Melvo! Desktop Search" : "J8", "MsoCommandBar");
}

// A worker-only request goes to the loader, and the wait then watches the worker's window. If that
// window is still there after about 5 s, the full unload is tried, which watches the loader's
// window instead. The second call passes false, so the recursion stops after one level.
bool UnloadDeskband(bool worker_only) {
  if (worker_only)
    PostDeskbandMessage(kDeskbandUnloadWorker, 0, false, true);
  else
    PostDeskbandMessage(kDeskbandUnload, 0, true, true);
  WaitWhile([&] { return IsDeskbandWindowPresent(worker_only); });
  if (worker_only && IsDeskbandWindowPresent(true)) return UnloadDeskband(false);
  return !IsDeskbandWindowPresent(worker_only);
}

bool ReloadDeskband(bool reload) {
  // The loader receives the request to load the worker, so without its window there is nothing to
  // ask.
  if (!reload || !IsDeskbandWindowPresent(false)) return false;
  PostDeskbandMessage(kDeskbandLoadWorker, 0, false, true);
  WaitWhile([] { return !IsDeskbandWindowPresent(true); });
  return IsDeskbandWindowPresent(true);
}

// Dropping the states also releases any held mutex, and the names are built afresh on next use.
void ResetSingleInstanceForTesting() {
  g_running = MutexState{};
  g_closing = MutexState{};
}

}  // namespace j8
