#pragma once
// For the tests that need a real display (the browser): starts a private
// X server (Xvfb) on a free display number for the test process and points
// Qt at it; the browser runs without its sandbox only when the tests run as
// root. Header only, used by the tests alone.
#include <unistd.h>

#include <QApplication>
#include <cstdlib>

#include "testing/x_server.h"

namespace j8::test {

class TestDisplay {
 public:
  // Starts the server once per process; false when Xvfb cannot run.
  static bool Start() {
    static TestDisplay display;
    return display.ok_;
  }

  // A QApplication on the display, made once.
  static QApplication* App() {
    if (!qApp) {
      QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
      static int argc = 1;
      static char name[] = "preview_tests";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
    return static_cast<QApplication*>(QCoreApplication::instance());
  }

 private:
  TestDisplay() {
    ok_ = server_.Start();
    if (!ok_) return;
    setenv("DISPLAY", server_.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-dev-shm-usage", 1);
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  }
  j8::testing::TXServer server_;
  bool ok_ = false;
};

}  // namespace j8::test
