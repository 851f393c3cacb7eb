#pragma once
// The tray program J8Systray: it owns the notification-area icon of the
// program and follows the program's process. It is started by the program
// with two arguments, the program's process id and its registry key name;
// its window (class "J8Systray") is stored in the user's product value
// J8SystrayWindowHandle so that the program can reach it.
//
// It ends when the program it follows ends, or on the quit message. Clicks
// on the icon go to the program's main window as WM_TRAYICON with the mouse
// message; the program shows its own tray menu. The icon is shown while the
// product value IconInSystemTray is "Yes" (read again whenever the program
// says it runs, which it does after its options were applied).
//
// Requests that are not in the protocol, or whose values are wrong, are
// refused and logged (in J8SystrayLog, which the program's usage log takes
// over at its next session start), never acted on.
//
// Thread: the user-interface thread of the tray program.
#include <sys/types.h>

#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <string>

#include "platform/window/window.h"

class QSocketNotifier;

namespace j8 {

class TSystray : public QObject, public plat::WindowProc {
 public:
  TSystray();
  ~TSystray() override;

  // Creates the window, stores its handle and follows `owner`; false (and
  // logged) when `owner` is not a running process of this user.
  bool Start(pid_t owner);

  plat::Hwnd Handle() const { return handle_; }
  pid_t Owner() const { return owner_; }
  bool GestureOn() const { return gesture_on_; }
  bool IconWanted() const { return icon_wanted_; }
  QSystemTrayIcon* Icon() const { return icon_.get(); }

  // What a click on the icon sends to the main window; false when there is
  // no main window of the followed process.
  bool Activated(QSystemTrayIcon::ActivationReason reason);

  // Ends the program (QCoreApplication::quit unless set).
  std::function<void()> Quit;

  intptr_t HandleMessage(plat::Hwnd self, uint32_t msg, uintptr_t wparam, intptr_t lparam) override;

 private:
  bool Follow(pid_t owner);
  void UpdateIcon();
  void End(const std::string& why);

  plat::Hwnd handle_ = 0;
  pid_t owner_ = 0;
  int owner_fd_ = -1;
  std::unique_ptr<QSocketNotifier> owner_watch_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  bool gesture_on_ = false;
  bool icon_wanted_ = false;
  bool ended_ = false;
};

// One line for the program's usage log (kept in J8SystrayLog, at most a few
// kilobytes, the oldest lines dropped first).
void SystrayLog(const std::string& line);

// Runs the tray program with main()'s arguments; returns its exit status.
int RunSystray(int argc, char** argv);

}  // namespace j8
