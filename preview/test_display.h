#pragma once
// For the tests that need a real display (the browser): starts a private
// X server (Xvfb) on a free display number for the test process and points
// Qt at it; the browser runs without its sandbox only when the tests run as
// root. Header only, used by the tests alone.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWebEnginePage>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/window/window.h"
#include "testing/x_server.h"

namespace j8::test {

// The browser's own processes do not run under the sanitizers.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kBrowserRuns = false;
#else
inline constexpr bool kBrowserRuns = true;
#endif

// Runs the event loop until `done` answers true, at most `ms`; its last
// answer.
inline constexpr uint64_t kDeadlineMs = 60000;
template <class Pred>
bool WaitUntil(Pred done, uint64_t ms = kDeadlineMs) {
  QElapsedTimer clock;
  clock.start();
  while (static_cast<uint64_t>(clock.elapsed()) < ms) {
    if (done()) return true;
    QTest::qWait(10);
  }
  return done();
}

// Delivers the platform layer's posted messages (the page loaders'
// completions) from the test's event loop, as the program's dispatcher does.
class TestUiDispatcher : public plat::UiDispatcher {
 public:
  void Wake() override {
    QMetaObject::invokeMethod(qApp, [] { plat::PumpMessages(); }, Qt::QueuedConnection);
  }
};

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

  // What a test suite of the browser needs: the display, the application
  // and the browser's processes. False when Xvfb cannot run.
  static bool StartForBrowser() {
    if (!Start()) return false;
    App();
    StartBrowserProcesses();
    return true;
  }

  // The browser's helper processes start once per test program and keep
  // the temporary folder they started with, where they put the shared
  // memory of large pages: this starts them, once, in a folder that
  // outlives every test's sandbox (removed when the program ends).
  static void StartBrowserProcesses() {
    static struct Warm {
      Warm() {
        char tpl[] = "/tmp/j8-browser-XXXXXX";
        folder = mkdtemp(tpl);
        const char* old = std::getenv("TMPDIR");
        const std::string old_tmp = old ? old : "";
        setenv("TMPDIR", folder.c_str(), 1);
        {
          QWebEnginePage page;
          bool loaded = false;
          QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool) { loaded = true; });
          page.setHtml("<p>warm</p>");
          WaitUntil([&] { return loaded; });
        }
        if (old_tmp.empty())
          unsetenv("TMPDIR");
        else
          setenv("TMPDIR", old_tmp.c_str(), 1);
      }
      ~Warm() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
      }
      std::string folder;
    } warm;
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
