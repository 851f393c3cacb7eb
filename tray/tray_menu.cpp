/*
 * Builds the tray menu, reacts to the icon's clicks and moves the main window between the taskbar
 * and the tray. Clicks enter through WMTrayIcon, which either shows the window or runs the menu;
 * minimising by the window manager enters through eventFilter. Both paths share hidden_in_tray_,
 * which has to change together with the window's visibility. The two switches are read from the
 * conduit and the registry value each time they are needed, so the menu's check marks are only a
 * display of them.
 */
#include "tray/tray_menu.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include "scan/conduit.h"
#include "services/identity.h"
#include "services/registry_values.h"
#include "tray/tray_link.h"

namespace j8 {
namespace {

QString Caption(const char* text) { return QString::fromStdString(SubstituteProductName(text)); }

}  // namespace

// The form becomes the QObject parent and so deletes the controller. A null form is accepted: the
// menu still works, while the window methods return at once.
TTrayController::TTrayController(QMainWindow* form) : QObject(form), form_(form) {
  indexed_minimized_ = menu_.addAction(Caption("&Allow indexing when minimized"));
  indexed_minimized_->setObjectName("TrayIndexedMinimized");
  indexed_minimized_->setCheckable(true);
  minimize_to_tray_ = menu_.addAction(Caption("&Minimize J8 to the system tray"));
  minimize_to_tray_->setObjectName("MinimizeToSysTray");
  minimize_to_tray_->setCheckable(true);
  show_icon_ = menu_.addAction(Caption("&Show J8 icon in system tray"));
  show_icon_->setObjectName("ShowJ8iconinsystemtray1");
  menu_.addSeparator();
  options_ = menu_.addAction("&Options");
  options_->setObjectName("TrayOptions");
  menu_.addSeparator();
  close_ = menu_.addAction("E&xit (stop indexing)");
  close_->setObjectName("TrayClose");

  connect(&menu_, &QMenu::aboutToShow, this, [this] { TrayMenuPopup(); });
  // The handlers hang on triggered, which setChecked does not emit, so TrayMenuPopup can refresh
  // the check marks without running them.
  connect(indexed_minimized_, &QAction::triggered, this, [this] { TrayIndexedMinimizedClick(); });
  connect(minimize_to_tray_, &QAction::triggered, this, [this] { MinimizeToSysTrayClick(); });
  connect(show_icon_, &QAction::triggered, this, [this] { ShowIconClick(); });
  connect(options_, &QAction::triggered, this, [this] {
    if (ShowOptionsDialog) ShowOptionsDialog(0, true);
  });
  // The menu has closed before its item runs, so closing the window does
  // not pull the menu from under the running exec.
  connect(close_, &QAction::triggered, this, [this] {
    QTimer::singleShot(0, this, [this] {
      if (CloseForGood) CloseForGood();
    });
  });
  ExecMenu = [](QMenu& menu) { menu.exec(QCursor::pos()); };
  if (form_) form_->installEventFilter(this);
}

TTrayController::~TTrayController() {
  if (form_) form_->removeEventFilter(this);
}

// Both switches must be on. A missing IconInSystemTray value counts as "No", so a window is not
// hidden before the icon has been switched on.
bool TTrayController::TrayWanted() const {
  return GetScannerVarConduit(false)->GetMinimizeToSysTray() &&
         ReadAppRegString("IconInSystemTray", "No", true) == "Yes";
}

void TTrayController::TrayMenuPopup() {
  auto conduit = GetScannerVarConduit(false);
  indexed_minimized_->setChecked(conduit->GetIndexMinimized());
  minimize_to_tray_->setChecked(conduit->GetMinimizeToSysTray());
  minimize_to_tray_->setEnabled(true);
}

void TTrayController::TrayIndexedMinimizedClick() {
  auto conduit = GetScannerVarConduit(true);
  // Taken from the stored switch, not from the check mark, which Qt has already flipped by now;
  // setChecked then brings the two into line.
  const bool now = !conduit->GetIndexMinimized();
  conduit->SetIndexMinimized(now);
  indexed_minimized_->setChecked(now);
}

void TTrayController::MinimizeToSysTrayClick() {
  bool now;
  {
    // The inner block lets go of this conduit before the window is touched, because MinimizeToTray
    // fetches another one through TrayWanted.
    auto conduit = GetScannerVarConduit(true);
    now = !conduit->GetMinimizeToSysTray();
    conduit->SetMinimizeToSysTray(now);
  }
  minimize_to_tray_->setChecked(now);
  if (!form_) return;
  // A minimised window has a taskbar button exactly when the switch is off.
  if (!now && hidden_in_tray_) {
    hidden_in_tray_ = false;
    form_->showMinimized();
  } else if (now && form_->isMinimized()) {
    MinimizeToTray(true);
  }
}

// The item only switches the icon off. The value is stored first, so that the state change caused
// by showMinimized finds TrayWanted false and does not hide the window again.
void TTrayController::ShowIconClick() {
  WriteAppRegString("IconInSystemTray", "No", true);
  // Without the icon a window hidden in the tray could not be reached.
  if (hidden_in_tray_ && form_) {
    hidden_in_tray_ = false;
    form_->showMinimized();
  }
  if (NotifyTray) NotifyTray();
}

void TTrayController::MinimizeToTray(bool keep_visible) {
  if (!form_) return;
  if (TrayWanted()) {
    // Recorded on the first hide only; a second call while hidden keeps the state the window had
    // before.
    if (!hidden_in_tray_) was_maximized_ = form_->isMaximized() || (form_->windowState() & Qt::WindowMaximized);
    hidden_in_tray_ = true;
    form_->hide();
  } else if (!keep_visible) {
    form_->showMinimized();
  }
}

void TTrayController::ShowFromTray() {
  if (!form_) return;
  // Must be read before hidden_in_tray_ is cleared, since the flag decides which source counts.
  const bool maximized = hidden_in_tray_ ? was_maximized_ : form_->isMaximized();
  hidden_in_tray_ = false;
  if (maximized)
    form_->showMaximized();
  else
    form_->showNormal();
  form_->raise();
  form_->activateWindow();
  if (FocusSearch) FocusSearch();
}

bool TTrayController::WMTrayIcon(intptr_t mouse) {
  if (!form_) return false;
  switch (mouse) {
    case kTrayLButtonDown:
    case kTrayLButtonDblClk:
      if (depth_ > 0)
        show_after_menu_ = true;
      else
        ShowFromTray();
      return true;
    case kTrayRButtonDown:
    case kTrayRButtonUp: {
      const bool other_in_front = QApplication::activeModalWidget() != nullptr ||
                                  QApplication::activePopupWidget() != nullptr;
      if (form_->isVisible() && other_in_front) return false;
      ++depth_;
      ExecMenu(menu_);
      --depth_;
      // Only the outermost menu shows the window. If a second right click nests a menu, depth_
      // goes 2, 1, 0 and a remembered left click waits for 0.
      if (depth_ == 0 && show_after_menu_) {
        show_after_menu_ = false;
        ShowFromTray();
      }
      return true;
    }
    default:
      return false;
  }
}

bool TTrayController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == form_ && event->type() == QEvent::WindowStateChange && form_->isMinimized() &&
      !hidden_in_tray_) {
    // The window manager's minimise: hide into the tray once the state
    // change has been handled.
    QTimer::singleShot(0, this, [this] {
      // Tested again because the window may have been restored or hidden before the timer fires.
      // The filter only watches: the event goes on to the window.
      if (form_->isMinimized() && !hidden_in_tray_) MinimizeToTray(true);
    });
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace j8
