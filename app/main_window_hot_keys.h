#pragma once
// The desktop window's hot keys: the list of ui/model/hot_keys.h over the
// window's saved searches; its saved-search keys are caught while a window
// of the program has the focus, and the launch key is grabbed on the X
// server when the session is X11, where pressing it anywhere brings the
// program to the front. Other desktops offer no grab that this program can
// use: there the launch key cannot be had, and the saved-search keys work
// while a window of the program has the focus.
//
// The launch key is kept in the product's current-user registry value
// "LaunchHotKey" as a shell link keeps it: the virtual key in the low byte,
// the HOTKEYF flags in the high byte (0: none).
//
// Thread: the user-interface thread.
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "ui/model/hot_keys.h"

namespace j8 {

class TMainForm;
class TSafeIni;
class TSavedSearchPane;
namespace plat {
class TX11KeyGrab;
}

class TMainWindowHotKeys : public QObject, public QAbstractNativeEventFilter {
 public:
  TMainWindowHotKeys(TMainForm& form, TSavedSearchPane* saved, std::function<void()> bring_to_front);
  ~TMainWindowHotKeys() override;

  TJ8HotKeyList& List() { return *list_; }
  // First run: the default saved-search keys; later: the stored ones.
  void Load(TSafeIni& settings, bool first_run);
  void Save(TSafeIni& settings);

  // Whether keys can be grabbed for the whole desktop here (an X11 session).
  static bool GlobalKeysAvailable();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  TMainForm& form_;
  std::function<void()> bring_to_front_;
  std::unique_ptr<plat::TX11KeyGrab> grab_;
  std::unique_ptr<TJ8HotKeyList> list_;
  int suppress_key_up_ = 0;  // the key whose release is swallowed
};

// What the options dialog says where the desktop has no global keys ("" where
// it has them).
std::string GlobalHotKeysNote();

}  // namespace j8
