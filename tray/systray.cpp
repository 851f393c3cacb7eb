/*
 * Runs the tray program. RunSystray checks the arguments, selects the registry key and keeps one
 * TSystray alive while Qt's event loop runs. TSystray watches the followed process through a
 * descriptor and takes requests through its message window; the end of that process and a quit
 * request both lead to End, which stops the loop. Settings, the window handle and the log are
 * shared through registry values, so the key name must be set before any of them is used.
 */
#include "tray/systray.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSocketNotifier>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/process/process.h"
#include "services/identity.h"
#include "services/registry_values.h"
#include "tray/tray_link.h"

namespace j8 {
namespace {

constexpr size_t kMaxLogChars = 8192;

std::string Pair(uintptr_t wparam, intptr_t lparam) {
  return "(" + std::to_string(wparam) + ", " + std::to_string(lparam) + ")";
}

// A key name that can be used as a registry key and a folder name.
bool UsableKeyName(const std::string& name) {
  // As a folder name, each of these would lead somewhere other than to a single folder of its own.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
  // Taken as unsigned, so the bytes of UTF-8 letters, 0x80 and up, are not mistaken for control
  // characters.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// The icon: the product's initials on a blue disc.
QIcon ProductIcon() {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0x1f, 0x5f, 0xbf));
  p.setPen(Qt::NoPen);
  p.drawEllipse(2, 2, 60, 60);
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setBold(true);
  font.setPixelSize(28);
  p.setFont(font);
  p.drawText(pixmap.rect(), Qt::AlignCenter, "J8");
  return QIcon(pixmap);
}

// Delivers the main thread's message queue from Qt's event loop.
class SystrayDispatcher : public plat::UiDispatcher {
 public:
  // Queued on the application object, so the messages are pumped later by its thread's event loop
  // and not inside the caller.
  void Wake() override {
    QMetaObject::invokeMethod(qApp, [] { plat::PumpMessages(); }, Qt::QueuedConnection);
  }
};

}  // namespace

void SystrayLog(const std::string& line) {
  // Printed before the registry is touched, so the line shows even when storing it fails.
  if (std::getenv("J8_LOG_STDERR")) std::fprintf(stderr, "J8Systray: %s\n", line.c_str());
  try {
    std::string log = ReadAppRegString("J8SystrayLog", "", true);
    if (!log.empty()) log += "\n";
    log += "Systray: " + line;
    if (log.size() > kMaxLogChars) {
      // Cuts at a line end where there is one, to keep whole lines. With 8200 characters the
      // search starts at 8; a line end at 20 drops 21 characters and leaves 8179.
      size_t cut = log.find('\n', log.size() - kMaxLogChars);
      log.erase(0, cut == std::string::npos ? log.size() - kMaxLogChars : cut + 1);
    }
    WriteAppRegString("J8SystrayLog", log, true);
  } catch (const std::exception&) {
    // A registry that cannot be written loses the line, nothing else.
  }
}

TSystray::TSystray() {
  Quit = [] { QCoreApplication::quit(); };
}

TSystray::~TSystray() {
  // The notifier must go before the descriptor it watches is closed.
  owner_watch_.reset();
  if (owner_fd_ >= 0) ::close(owner_fd_);
  if (handle_) {
    // The stored handle is cleared only if it is still this window's; another tray program may
    // have stored its own since. The cast undoes the one made when storing, where a large handle
    // turns negative.
    if (static_cast<uint32_t>(ReadAppRegInteger("J8SystrayWindowHandle", 0, true)) == handle_)
      WriteAppRegInteger("J8SystrayWindowHandle", 0, true);
    plat::DestroyWindow(handle_);
  }
}

bool TSystray::Start(pid_t owner) {
  // Comes first, so a refused process leaves no window and no stored handle.
  if (!Follow(owner)) return false;
  plat::AllowCrossProcessMessage(WM_TRAY_PROGRAM);
  WM_RESET_DOUBLEHIT();
  handle_ = plat::CreateMessageWindow(kTrayWindowClass, kTrayWindowClass, this);
  if (!handle_) {
    SystrayLog("no window could be made");
    return false;
  }
  WriteAppRegInteger("J8SystrayWindowHandle", static_cast<int>(static_cast<uint32_t>(handle_)), true);
  gesture_on_ = ReadAppRegString("J8SystrayEnableKeyHook", "No", true) == "Yes";
  UpdateIcon();
  return true;
}

bool TSystray::Follow(pid_t owner) {
  if (owner <= 0 || !plat::IsProcessAlive(owner)) {
    SystrayLog("refused to follow process " + std::to_string(owner) + ": it does not run");
    return false;
  }
  // The program may announce itself repeatedly; the existing watch is then kept.
  if (owner == owner_) return true;
  // The descriptor stands for this very process, even if its number is later reused. It is opened
  // before the old watch is dropped, so a failure leaves the earlier process followed.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, owner, 0));
  if (fd < 0) {
    SystrayLog("refused to follow process " + std::to_string(owner) + ": it cannot be watched");
    return false;
  }
  owner_watch_.reset();
  if (owner_fd_ >= 0) ::close(owner_fd_);
  owner_fd_ = fd;
  owner_ = owner;
  // The descriptor becomes readable when the process ends.
  owner_watch_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(owner_watch_.get(), &QSocketNotifier::activated, this,
                   [this] { End("the program ended"); });
  return true;
}

void TSystray::UpdateIcon() {
  icon_wanted_ = ReadAppRegString("IconInSystemTray", "No", true) == "Yes";
  if (!icon_wanted_) {
    // Hidden but kept, so that turning the option on again shows the same icon.
    if (icon_) icon_->hide();
    return;
  }
  if (!icon_) {
    icon_ = std::make_unique<QSystemTrayIcon>(ProductIcon());
    icon_->setToolTip(QString::fromStdString(AppDisplayName));
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason r) { Activated(r); });
  }
  icon_->show();
}

bool TSystray::Activated(QSystemTrayIcon::ActivationReason reason) {
  intptr_t mouse = 0;
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      mouse = kTrayLButtonDown;
      break;
    case QSystemTrayIcon::DoubleClick:
      mouse = kTrayLButtonDblClk;
      break;
    case QSystemTrayIcon::Context:
      mouse = kTrayRButtonUp;
      break;
    default:
      // Other kinds of click, such as the middle button, send nothing.
      return false;
  }
  // Only the window of the process this tray program follows gets clicks.
  plat::Hwnd main = GetMainWindowHandleValue();
  // The owner check keeps a click from reaching another process whose window handle is stored in
  // the registry.
  if (main == 0 || plat::WindowOwnerPid(main) != owner_ || !plat::IsWindow(main)) return false;
  return plat::PostMessage(main, WM_TRAYICON, 0, mouse);
}

void TSystray::End(const std::string& why) {
  // Several causes can ask for the end; only the first is logged and calls Quit.
  if (ended_) return;
  ended_ = true;
  SystrayLog("ends: " + why);
  owner_watch_.reset();
  if (icon_) icon_->hide();
  if (Quit) Quit();
}

// Returns 1 for a request carried out and 0 for a refused one. A known message with wrong values
// falls through to the log line at the end.
intptr_t TSystray::HandleMessage(plat::Hwnd, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  if (msg == WM_TRAY_PROGRAM) {
    if (wparam == kTrayQuitWParam && lparam == 0) {
      End("asked to quit");
      return 1;
    }
    // Here wparam is a process id. The range check comes before the cast, which would turn
    // 4294967297 into 1.
    if (lparam == 1) {
      // Follow logs a process id it refuses.
      if (wparam > static_cast<uintptr_t>(INT32_MAX) || !Follow(static_cast<pid_t>(wparam))) return 0;
      // The program's options may have changed since the last announcement, so the icon setting is
      // read again.
      UpdateIcon();
      return 1;
    }
  } else if (msg == WM_RESET_DOUBLEHIT() && msg != 0) {
    if (wparam == 0 && (lparam == 0 || lparam == 1)) {
      gesture_on_ = lparam == 1;
      // The gesture needs a keyboard hook across the desktop, which this
      // system does not have; the switch is kept for when it does.
      return 1;
    }
  }
  SystrayLog("refused message " + std::to_string(msg) + " " + Pair(wparam, lparam));
  return 0;
}

int RunSystray(int argc, char** argv) {
  SetEditionNames();
  AppDir = FindProgramFolder();
  const std::string key = argc > 2 ? argv[2] : "";
  char* end = nullptr;
  // The end pointer is judged further down, once the key is set and a refusal can be logged.
  const long owner = argc > 1 ? std::strtol(argv[1], &end, 10) : 0;
  if (!UsableKeyName(key)) {
    std::fprintf(stderr, "J8Systray: usage: J8Systray <process id> <registry key name>\n");
    return 2;
  }
  SetRegKeyName(key);
  // Refuses an argument without digits and one with anything after them, such as "12x".
  if (argc > 1 && (end == argv[1] || *end != 0)) {
    SystrayLog(std::string("refused start: the process id is not a number: ") + argv[1]);
    return 2;
  }
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  // With no display and no platform chosen, Qt could not start its usual plugin. This must be set
  // before QApplication is made.
  if ((!qpa || !*qpa) && (!x || !*x) && (!wl || !*wl)) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  // The tray program lives without visible windows, so closing one must not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  SystrayDispatcher dispatcher;
  plat::SetUiDispatcher(&dispatcher);
  // Stays 1 when Start fails; wrong arguments have already returned 2.
  int status = 1;
  {
    // The inner block destroys the tray, and with it the message window, while the dispatcher and
    // the application still exist.
    TSystray tray;
    if (tray.Start(static_cast<pid_t>(owner))) status = QApplication::exec();
  }
  plat::SetUiDispatcher(nullptr);
  return status;
}

}  // namespace j8
