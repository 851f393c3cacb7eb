/*
 * Reads and writes the window handles that tie the two programs together, and starts, notifies and
 * stops the tray program through them. GetTrayWindow is the gate for the messages sent here: it
 * checks the stored handle afresh on each call, so no handle is cached between calls. Starting
 * tries a notification first; stopping goes from a posted quit to a timed wait and then to a kill.
 */
#include "tray/tray_link.h"

#include <unistd.h>

#include "platform/process/process.h"
#include "platform/sys/clock.h"
#include "services/identity.h"
#include "services/registry_values.h"
#include "services/usage_log.h"

namespace j8 {
namespace {

// A handle above 0x7FFFFFFF is stored as a negative integer. The cast through uint32_t undoes
// that: 0x80000001 is stored as -2147483647 and read back as 0x80000001.
plat::Hwnd StoredHandle(const char* name) {
  // Handles are stored as 32-bit integer values.
  return static_cast<uint32_t>(ReadAppRegInteger(name, 0, true));
}

void StoreHandle(const char* name, plat::Hwnd window) {
  WriteAppRegInteger(name, static_cast<int>(static_cast<uint32_t>(window)), true);
}

}  // namespace

uint32_t WM_RESET_DOUBLEHIT() {
  static uint32_t n = plat::RegisterWindowMessage("WM_RESET_DOUBLEHIT");
  return n;
}

void SetMainWindowHandleValue(plat::Hwnd window) { StoreHandle("J8MainWindowHandle", window); }

void SetAppWindowHandleValue(bool clear, plat::Hwnd main_window) {
  StoreHandle("J8AppWindowHandle", clear ? 0 : main_window);
}

plat::Hwnd GetMainWindowHandleValue() { return StoredHandle("J8MainWindowHandle"); }

// A stored handle can outlast its window, for instance after the tray program was killed, so
// existence and class are both checked on every call.
plat::Hwnd GetTrayWindow() {
  plat::Hwnd w = StoredHandle("J8SystrayWindowHandle");
  if (w == 0 || !plat::IsWindow(w) || plat::GetWindowClassName(w) != kTrayWindowClass) return 0;
  return w;
}

std::string TrayProgramPath() { return AppDir + "/" + plat::LinuxProgramFileName(TrayExeName); }

bool NotifyTrayProgram() {
  plat::Hwnd w = GetTrayWindow();
  // True says that the message was posted, not that the tray program has acted on it.
  return w != 0 && plat::PostMessage(w, WM_TRAY_PROGRAM, static_cast<uintptr_t>(::getpid()), 1);
}

pid_t StartTrayProgram(const std::string& program) {
  if (NotifyTrayProgram()) return 0;
  const std::string path = program.empty() ? TrayProgramPath() : program;
  plat::SpawnOptions hidden;
  hidden.hidden = true;
  // An argument vector, so a key name with quotes or blanks stays one argument.
  pid_t pid = plat::StartProgram(path, {std::to_string(::getpid()), RegKeyName}, hidden);
  if (pid < 0) WriteLogLine("Tray program could not be started: " + path, true);
  return pid < 0 ? -1 : pid;
}

bool StopTrayProgram(const std::string& program, uint32_t wait_ms) {
  plat::Hwnd w = GetTrayWindow();
  if (w == 0) return true;
  // Asked before the quit is posted: once the window is gone, its handle no longer leads to a
  // process.
  const pid_t pid = plat::GetWindowProcessId(w);
  plat::PostMessage(w, WM_TRAY_PROGRAM, kTrayQuitWParam, 0);
  if (pid <= 0) {
    // No process to wait for: give the window the same time to go.
    for (uint64_t start = plat::TickMillis(); plat::IsWindow(w) && plat::TickMillis() - start < wait_ms;)
      plat::SleepMillis(50);
    return !plat::IsWindow(w);
  }
  if (plat::WaitForProcessEnd(pid, wait_ms)) return true;
  const std::string path = program.empty() ? TrayProgramPath() : program;
  if (plat::KillProcessOfProgram(pid, path)) {
    WriteLogLine("Tray program " + std::to_string(pid) + " did not quit within " + std::to_string(wait_ms) +
                     " ms and was ended",
                 true);
    return true;
  }
  WriteLogLine("Tray program window of process " + std::to_string(pid) + " did not quit; the process is not " +
                   path + " of this user and was left running",
               true);
  return false;
}

void SendResetDoubleHit(bool on) {
  if (plat::Hwnd w = GetTrayWindow()) plat::PostMessage(w, WM_RESET_DOUBLEHIT(), 0, on ? 1 : 0);
}

}  // namespace j8
