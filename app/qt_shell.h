#pragma once
// The Qt side of the program: the application object, the delivery of the
// main thread's message queue through Qt's event loop, the message boxes,
// the splash window, the crash query form and the desktop main window (the
// search window of ui/main) with the message window that receives the
// program's messages.
//
// Thread: the main thread.
#include <functional>
#include <memory>
#include <string>

#include "platform/window/window.h"

class QApplication;

namespace j8 {
class TMainForm;
}

namespace j8 {

// Chooses the offscreen platform when there is no display (and none was
// asked for), creates the application object, makes Qt's event loop deliver
// the main thread's message queue, installs the Qt message boxes and turns
// SIGTERM and SIGINT into closing the main window for good, SIGHUP and the
// session manager's request into a session end (exit code 9), and the loss
// of the display into the whole shutdown (exit code 9 too).
std::unique_ptr<QApplication> CreateApplication(int& argc, char** argv);
// True when windows cannot be seen (offscreen or minimal platform).
bool IsHeadless();
// True once the display connection was lost: the program is ending and
// nothing may be drawn, shown or hidden any more.
bool DisplayLost();

// The splash window (TPreloadForm).
void CreatePreloadForm(bool ordinary_window);
bool PreloadFormExists();
void FreePreloadForm();
// The splash's status line; the text passes through SubstituteProductName.
void SetPreloadStatus(const std::string& text);

// The desktop main window: the search window titled AppDisplayName, whose
// message window (class "TDesktopMainForm") receives the program's
// messages: WM_J8_ACTIVATE brings it to the front, the requests of a second
// start are logged. Stores its handle as HKCU "J8MainWindowHandle".
bool CreateMainWindow();
bool MainWindowExists();
// The desktop main window's form (null when none).
TMainForm* DesktopMainForm();
plat::Hwnd MainWindowHandle();
// Whether the main window asked for a restart while it was created, and the
// downloaded new version it wants started after closing (empty: none).
bool MainWindowRestartPending();
std::string MainWindowPendingUpgradeFile();
void ForceAppToForeground();
// The options dialog at a page, as the tray menu and the status bar ask for
// it (the dialog code provides it).
void ShowOptionsDialog(int page, bool from_tray);
// Before the engine is released: the window and the search conduits let go
// of the engine's objects they hold (the window itself goes later).
void ReleaseMainWindowEngineObjects();
void FreeMainWindow();
// Runs the event loop until the application ends.
int RunMessageLoop();

// The requests a second start posts to the running copy's main window: open
// a saved search (its path is in HKCU "OpenSavedSearchWhileRunning"), and
// server mode on or off (wParam 1 or 0, lParam the port).
inline constexpr uint32_t WM_OPEN_SAVED_SEARCH = plat::WM_USER + 500;
inline constexpr uint32_t WM_SET_SERVER_MODE = plat::WM_USER + 501;

// The main window's mailbox, from any thread. WM_RUN_ON_UI_THREAD carries a
// procedure (it never crosses processes). Without a main window the request
// is logged and dropped.
inline constexpr uint32_t WM_RUN_ON_UI_THREAD = plat::WM_USER + 3000;
void RunOnUiThread(std::function<void()> proc);
void PostToMainForm(uint32_t msg, uintptr_t wparam, intptr_t lparam);

}  // namespace j8
