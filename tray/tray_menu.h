#pragma once
// The main window's side of the tray icon: the clicks the tray program
// forwards (WM_TRAYICON), the tray menu, and minimising into the tray.
//
// A left click shows the window from the tray, or, while the tray menu is
// open, once the menu has closed. A right click opens the tray menu at the
// cursor, unless the window is visible and a dialog or pop-up of the
// program is in front. With the tray icon on (IconInSystemTray "Yes") and
// the conduit's minimise-to-tray switch on, minimising hides the window: a
// hidden window has no taskbar button, and the icon brings it back. With the
// icon off the window only minimises, so it stays reachable.
//
// Thread: the user-interface thread.
#include <QMenu>
#include <QObject>
#include <functional>
#include <memory>

class QAction;
class QMainWindow;

namespace j8 {

class TTrayController : public QObject {
 public:
  explicit TTrayController(QMainWindow* form);
  ~TTrayController() override;

  // WM_TRAYICON with the mouse message; false for a message it ignores.
  bool WMTrayIcon(intptr_t mouse);
  // Desktop window only: hides the window into the tray when the tray is on,
  // else minimises it (unless `keep_visible`, when it was minimised already).
  void MinimizeToTray(bool keep_visible);
  // Shows the window from the tray: restored (maximised when it was), in
  // front, the search box focused.
  void ShowFromTray();
  // True while the window is hidden into the tray.
  bool HiddenInTray() const { return hidden_in_tray_; }

  QMenu& TrayMenu() { return menu_; }
  QAction* TrayIndexedMinimized() const { return indexed_minimized_; }
  QAction* MinimizeToSysTray() const { return minimize_to_tray_; }
  QAction* ShowIconInSystemTray() const { return show_icon_; }
  QAction* TrayOptions() const { return options_; }
  QAction* TrayClose() const { return close_; }
  int MenuDepth() const { return depth_; }

  // What the menu's items and the window do; set by the program.
  // The options dialog at a page (the dialog is built elsewhere).
  std::function<void(int page, bool from_tray)> ShowOptionsDialog;
  // "Exit": the main form's close for good.
  std::function<void()> CloseForGood;
  // Gives the search box the focus.
  std::function<void()> FocusSearch;
  // Tells the tray program that something changed (NotifyTrayProgram).
  std::function<void()> NotifyTray;
  // Shows the menu at the cursor and returns when it has closed (tests
  // replace it; the default runs the menu modally).
  std::function<void(QMenu& menu)> ExecMenu;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void TrayMenuPopup();
  void TrayIndexedMinimizedClick();
  void MinimizeToSysTrayClick();
  void ShowIconClick();
  bool TrayWanted() const;

  QMainWindow* form_;
  QMenu menu_;
  QAction* indexed_minimized_ = nullptr;
  QAction* minimize_to_tray_ = nullptr;
  QAction* show_icon_ = nullptr;
  QAction* options_ = nullptr;
  QAction* close_ = nullptr;
  int depth_ = 0;
  bool show_after_menu_ = false;
  bool hidden_in_tray_ = false;
  bool was_maximized_ = false;
};

}  // namespace j8
