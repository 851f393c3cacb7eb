#pragma once
// The tray program and the main program find each other through window
// handles kept in the user's product values, and speak with window messages
// across the same-user message layer.
//
//   J8MainWindowHandle     the desktop main window (0 while none)
//   J8AppWindowHandle      the application window (the same window here)
//   J8SystrayWindowHandle  the tray program's window, trusted only while it
//                          is a window of class "J8Systray"
//
// To the tray program: WM_USER + 1 with (process id, 1) "the program runs",
// (1025, 0) "quit"; "WM_RESET_DOUBLEHIT" (0, 1 or 0) the keyboard gesture
// was switched on or off. From the tray program the main window gets
// WM_TRAYICON (WM_USER + 1) with the mouse message in lParam.
//
// Thread: the user-interface thread.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/window/window.h"

namespace j8 {

inline constexpr const char* kTrayWindowClass = "J8Systray";
inline constexpr uint32_t WM_TRAY_PROGRAM = plat::WM_USER + 1;
inline constexpr uintptr_t kTrayQuitWParam = 1025;
inline constexpr uint32_t WM_TRAYICON = plat::WM_USER + 1;
// The mouse messages WM_TRAYICON carries.
inline constexpr intptr_t kTrayLButtonDown = 0x0201, kTrayLButtonDblClk = 0x0203, kTrayRButtonDown = 0x0204,
                          kTrayRButtonUp = 0x0205;
// How long StopTrayProgram waits for the tray program to end.
inline constexpr uint32_t kTrayQuitWaitMs = 3000;

uint32_t WM_RESET_DOUBLEHIT();

void SetMainWindowHandleValue(plat::Hwnd window);
// Clear: 0; otherwise the main window (the application has no window of
// its own here).
void SetAppWindowHandleValue(bool clear, plat::Hwnd main_window);
plat::Hwnd GetMainWindowHandleValue();

// The tray program's window, or 0 when the stored handle names no window of
// class "J8Systray".
plat::Hwnd GetTrayWindow();
// The tray program's file: AppDir + "/" + the Linux name of TrayExeName.
std::string TrayProgramPath();

// Tells the tray program that this process runs; false when there is none.
bool NotifyTrayProgram();
// Notifies a running tray program, or starts `program` (default
// TrayProgramPath()) with the arguments: this process's id and RegKeyName.
// Returns the started process's id, 0 when one was notified, -1 when none
// could be started.
pid_t StartTrayProgram(const std::string& program = "");
// Asks the tray program to quit and waits up to `wait_ms` for it to end; one
// that is still running then is killed, but only when its process runs
// `program` (default TrayProgramPath()) as this user. Returns true when no
// tray program runs afterwards.
bool StopTrayProgram(const std::string& program = "", uint32_t wait_ms = kTrayQuitWaitMs);

// Tells the tray program that the keyboard gesture was switched on or off.
void SendResetDoubleHit(bool on);

}  // namespace j8
