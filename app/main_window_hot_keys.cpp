/*
 * Connects the hot key list to the main window, the registry, the saved searches and the options
 * dialog. Keys pressed while the main window has the focus arrive through a Qt event filter and
 * are offered to the list. The launch key is grabbed from the X server and arrives through a
 * native event filter, which raises the window from anywhere. Without an X11 connection there is
 * no grab, and only the first path works.
 */
#include "app/main_window_hot_keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "base/log_sink.h"
#include "platform/hotkey/x11_key_grab.h"
#include "services/registry_values.h"
#include "ui/dialogs/options_form.h"
#include "ui/main/main_form.h"
#include "ui/saved/saved_search_pane.h"

namespace j8 {

namespace {

// The virtual key of a Qt key (letters, digits, F1-F12, Space); 0 for others.
uint16_t VirtualKeyOf(int key) {
  // Qt's codes for these keys equal the virtual key codes, so they pass unchanged.
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9) || key == Qt::Key_Space)
    return static_cast<uint16_t>(key);
  // F1 is 0x70 and the rest follow in order, so F5 gives 0x74.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return static_cast<uint16_t>(0x70 + (key - Qt::Key_F1));
  return 0;
}

uint8_t ShiftOf(Qt::KeyboardModifiers m) {
  return static_cast<uint8_t>((m & Qt::ShiftModifier ? kHotKeyShift : 0) | (m & Qt::AltModifier ? kHotKeyAlt : 0) |
                              (m & Qt::ControlModifier ? kHotKeyCtrl : 0));
}

// Null before the application object exists and on platforms other than X11, such as Wayland.
xcb_connection_t* X11Connection() {
  if (!qGuiApp) return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

}  // namespace

bool TMainWindowHotKeys::GlobalKeysAvailable() { return X11Connection() != nullptr; }

std::string GlobalHotKeysNote() {
  return TMainWindowHotKeys::GlobalKeysAvailable()
             ? std::string()
             : "Global hot keys are not available on this desktop: the keys work while a window of J8 has the focus.";
}

TMainWindowHotKeys::TMainWindowHotKeys(TMainForm& form, TSavedSearchPane* saved,
                                       std::function<void()> bring_to_front)
    : QObject(&form), form_(form), bring_to_front_(std::move(bring_to_front)) {
  if (xcb_connection_t* c = X11Connection()) {
    grab_ = std::make_unique<plat::TX11KeyGrab>(c, plat::FirstRootWindow(c));
    qApp->installNativeEventFilter(this);
  }
  THotKeyHost host;
  host.HasSearchNamed = [saved](const std::string& name) {
    return saved != nullptr && saved->Searches().LocateSearchNode(name) != nullptr;
  };
  host.SelectByName = [saved](const std::string& name) { return saved != nullptr && saved->SelectSearchByName(name); };
  host.FocusSearchBox = [this] { form_.MoveFocusToMainSearchCombo(); };
  // The low byte of the stored word is the key, the next one its modifier flags: 0x034A is key
  // 0x4A with flags 3. False means that no launch key can be had on this desktop.
  host.ReadLaunchKey = [this](uint16_t& key, uint8_t& shift) {
    if (!grab_) return false;
    const int word = ReadAppRegInteger("LaunchHotKey", 0, true);
    key = static_cast<uint16_t>(word & 0xFF);
    shift = key ? HotKeyFlagsToShiftState(static_cast<uint8_t>((word >> 8) & 0xFF)) : 0;
    return true;
  };
  host.WriteLaunchKey = [](uint16_t key, uint8_t shift) {
    // Key 0 stores a plain 0, so no modifier flags stay behind without a key.
    WriteAppRegInteger("LaunchHotKey", key ? (key & 0xFF) | (ShiftStateToHotKeyFlags(shift) << 8) : 0, true);
    return true;
  };
  host.GrabLaunchKey = [this](uint16_t key, uint8_t shift) {
    // A failed grab is only logged; the key stays with the program that holds it.
    if (grab_ && !grab_->Grab(key, shift))
      BaseLog("Hot keys: the launch key " + std::to_string(key) + " is held by another program");
  };
  list_ = std::make_unique<TJ8HotKeyList>(std::move(host));
  OptionsSeams().HotKeys = list_.get();  // the options dialog's keyboard page
  OptionsSeams().SavedSearchNames = [saved] {
    std::vector<std::string> names;
    if (!saved) return names;
    // Goes through the whole tree, because searches can lie at any depth.
    std::function<void(const TTreeNode&)> walk = [&](const TTreeNode& n) {
      if (n.IsSearch()) names.push_back(n.Caption);
      for (const auto& c : n.Children) walk(*c);
    };
    walk(saved->Searches().Root());
    return names;
  };
  if (saved) {
    // The handler already installed is kept and runs first; replacing it alone would cut off
    // whoever set it.
    auto previous = saved->Searches().OnSearchChanged;
    saved->Searches().OnSearchChanged = [this, previous](const std::string& old_name, const std::string& new_name,
                                                         bool prune) {
      if (previous) previous(old_name, new_name, prune);
      list_->RenameOrPrune(old_name, new_name, prune);
    };
  }
  qApp->installEventFilter(this);
}

TMainWindowHotKeys::~TMainWindowHotKeys() {
  // The options dialog holds a plain pointer to the list, so it is cleared before the list goes,
  // but only while it still points to this one.
  if (OptionsSeams().HotKeys == list_.get()) {
    OptionsSeams().HotKeys = nullptr;
    OptionsSeams().SavedSearchNames = nullptr;
  }
  qApp->removeEventFilter(this);
  if (grab_) qApp->removeNativeEventFilter(this);
}

void TMainWindowHotKeys::Load(TSafeIni& settings, bool first_run) {
  if (first_run)
    list_->PutDefaults();
  else
    list_->Load(settings);
}

void TMainWindowHotKeys::Save(TSafeIni& settings) { list_->Save(settings); }

bool TMainWindowHotKeys::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  auto* w = qobject_cast<QWidget*>(watched);
  // Keys for the main window, seen once: where they are first delivered.
  QWidget* target = QApplication::focusWidget();
  // Qt offers an unaccepted key to the parent widgets in turn, and the filter sees each of these
  // deliveries. Only the one to the focus widget counts, or to the window itself when nothing has
  // the focus; otherwise one press could fire twice.
  if (!w || w->window() != &form_ || w != (target ? target : w->window())) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (event->type() == QEvent::KeyRelease) {
    // The release of a key used as a hot key is swallowed too, so no widget sees a release without
    // its press. Releases made by auto-repeat do not end the wait.
    if (suppress_key_up_ != 0 && key->key() == suppress_key_up_ && !key->isAutoRepeat()) {
      suppress_key_up_ = 0;
      return true;
    }
    return false;
  }
  const uint16_t vk = VirtualKeyOf(key->key());
  if (vk == 0 || !list_->HandleShortCut(vk, ShiftOf(key->modifiers()))) return false;
  suppress_key_up_ = key->key();
  return true;
}

bool TMainWindowHotKeys::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  // The message may be read as an xcb event only when the type says so.
  if (type != "xcb_generic_event_t" || !grab_ || !grab_->IsGrabbedKeyPress(message)) return false;
  BaseLog("Main window: launch hot key");
  if (bring_to_front_) bring_to_front_();
  form_.MoveFocusToMainSearchCombo();
  return true;
}

}  // namespace j8
