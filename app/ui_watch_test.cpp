// The window's watchers as the program installs them: the "New Messages"
// dialog shown when the event log got messages meanwhile, and the timing
// watchdog over the event loop's passes when the setting asks for it.
#include "app/ui_watch.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/qt_test_app.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"
#include "services/watchdog.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

// Each test starts with settings from an ini file in its own sandbox, so both watchers begin at
// their defaults.
class UiWatchTest : public testing::SandboxTest {
 protected:
  static void SetUpTestSuite() { testpaths::CreateTestApplication(); }
  static void TearDownTestSuite() { testpaths::DestroyTestApplication(); }
  void SetUp() override {
    AppSettings = std::make_unique<TAdminIni>((sandbox_.Root() / "state.ini").string());
  }
  void TearDown() override {
    // The watchers go first, while the break handler and the settings still exist. The handler is
    // cleared next because it refers to a counter local to the test, which is gone by now.
    RemoveUiWatch();
    TTimingChecker::SetBreakHandlerForTesting({});
    AppSettings.reset();
  }
  // The dialog's class is private to its source file, so it is found by object name among the
  // top-level widgets; null when it has not been built.
  static QDialog* Dialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "NewEventViewerMsgsDlg") return static_cast<QDialog*>(w);
    return nullptr;
  }
};

TEST_F(UiWatchTest, NewMessagesDialogShownOnceAtStartWhenTheLogGotMessages) {
  InstallUiWatch();
  EXPECT_TRUE(Dialog() == nullptr || !Dialog()->isVisible()) << "nothing new: no dialog";
  RemoveUiWatch();
  AppSettings->WriteBool("General", "NewEventViewerMsgs", true);
  InstallUiWatch();
  QDialog* dialog = Dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowTitle(), "New Messages");
  // Showing the dialog clears the flag. The default of true makes a missing key fail here, so
  // false must really have been stored.
  EXPECT_FALSE(AppSettings->ReadBool("General", "NewEventViewerMsgs", true));
  dialog->findChild<QPushButton*>("OKBtn")->click();
  EXPECT_FALSE(dialog->isVisible());
}

TEST_F(UiWatchTest, TimingCheckersWatchEachPassOfTheEventLoop) {
  std::atomic<int> breaks{0};
  TTimingChecker::SetBreakHandlerForTesting([&] { ++breaks; });
  // Makes one pass of the event loop last about 400 ms, twice the 200 ms limit, by sleeping inside
  // a timer callback. The ten-second deadline stops the loop if the timer never fires.
  auto slow_pass = [] {
    bool done = false;
    QTimer::singleShot(0, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  };
  InstallUiWatch();
  slow_pass();
  EXPECT_EQ(breaks.load(), 0) << "off by default";
  // The setting is read at install time, so the watch is removed and installed again for the new
  // value to count.
  RemoveUiWatch();
  AppSettings->WriteInteger("General", "TimingCheckers", 1);
  InstallUiWatch();
  slow_pass();
  // At least one, not exactly one: on a busy machine another pass may run over the limit too.
  EXPECT_GE(breaks.load(), 1);
}

}  // namespace
}  // namespace j8
