#pragma once
// One copy of the program per registry key name. Two named mutexes tell other
// processes whether a copy runs and whether one is still closing; the running
// copy's main window is found through the handle it stores in the registry
// (HKCU product value "J8MainWindowHandle"). Deskbar and office command-bar
// windows are reached through the registered message "WM_J8_DESKBAND"; none
// exist on this system, so those calls find no window.
//
// Thread: the main thread.
#include <cstdint>
#include <string>

#include "platform/window/window.h"

namespace j8 {

// The registered messages, registered on first use (0 when that fails).
uint32_t WM_J8_ACTIVATE();
uint32_t WM_J8_DESKBAND();

// Deskbar commands (wParam of WM_J8_DESKBAND).
inline constexpr uintptr_t kDeskbandUnload = 0, kDeskbandFavoritesChanged = 2, kDeskbandUnloadWorker = 4,
                           kDeskbandLoadWorker = 5;

// The mutex names in use ("Stonefly_" + RegKeyName + "_running" / "_closing",
// or the legacy names when a copy of the older version holds them).
std::string RunningMutexName();
std::string ClosingMutexName();

// Hold true takes the named mutex and keeps its handle; false when it could
// not be taken or already existed (the handle is kept even then). Hold false
// lets go and returns true.
bool SetRunningMutex(bool hold);
bool SetClosingMutex(bool hold);

// Whether some process (this one included) holds the mutex. Outside the
// Melvo edition the legacy name counts too.
bool IsAnotherInstanceRunning();
bool IsAnotherInstanceClosing();

// Waits while a copy is closing, serving this thread's messages every second,
// for up to `timeout_ms`; true when one is still closing at the end.
bool WaitForClosingInstance(uint32_t timeout_ms);

// The running copy's main window: the stored handle when it is a window
// whose title begins with AppDisplayName (in the Melvo edition
// AppDisplayName + " Beta"); 0 otherwise or when no copy runs.
plat::Hwnd FindRunningMainWindow();
void PostToRunningInstance(uint32_t msg, uintptr_t wparam, intptr_t lparam);

bool IsDeskbandWindowPresent(bool worker);
void PostDeskbandMessage(uintptr_t wparam, intptr_t lparam, bool to_worker, bool to_loader);
void NotifyOfficeCommandBars();
bool UnloadDeskband(bool worker_only);
bool ReloadDeskband(bool reload);
// Posts to every window of other processes whose class and title match (an
// empty text matches any).
void PostToWindowsOfClass(uint32_t msg, uintptr_t wparam, intptr_t lparam, const std::string& title,
                          const std::string& class_name);

// Tests only: let go of both mutexes and forget the stored names.
void ResetSingleInstanceForTesting();

}  // namespace j8
