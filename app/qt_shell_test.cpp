/*
 * Drives the main window with the engine loaded, checking that work handed over by another thread
 * waits for the main thread's queue and that a close can leave the program running. The suite
 * shares one application object, while each test loads the engine before creating its window.
 */
#include "app/qt_shell.h"

#include <thread>

#include "app/qt_test_app.h"
#include "app/shutdown.h"
#include "app/test_paths.h"
#include "index/engine_binding.h"
#include "services/identity.h"
#include "services/registry_values.h"
#include "ui/main/main_form.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

class QtShellTest : public j8::testing::SandboxTest {
 protected:
  static void SetUpTestSuite() { testpaths::CreateTestApplication(); }
  static void TearDownTestSuite() { testpaths::DestroyTestApplication(); }
  // The main window searches through the engine.
  void SetUp() override {
    SetRegKeyName(GetProductName());
    std::string why;
    ASSERT_TRUE(LoadEngineFrom(testpaths::BinDir(), &why)) << why;
  }
  void TearDown() override {
    // The order matters: the window lets go of its engine objects first, and the engine goes last.
    ReleaseMainWindowEngineObjects();
    FreeMainWindow();
    ReleaseEngine();
  }
};

TEST_F(QtShellTest, MainWindowIsTheMailbox) {
  // Were this queued instead of dropped, the PumpMessages call below could run it and fail the
  // test.
  RunOnUiThread([] { FAIL() << "no main window: dropped"; });
  ASSERT_TRUE(CreateMainWindow());
  plat::Hwnd w = MainWindowHandle();
  ASSERT_NE(w, 0u);
  EXPECT_EQ(plat::GetWindowTitle(w), AppDisplayName);
  EXPECT_EQ(static_cast<uint32_t>(ReadAppRegInteger("J8MainWindowHandle", 0, true)), w);

  std::thread::id ran_on;
  // The join ensures posting has finished before ran_on is read; a default thread id means the
  // procedure has not run.
  std::thread([&] { RunOnUiThread([&] { ran_on = std::this_thread::get_id(); }); }).join();
  EXPECT_EQ(ran_on, std::thread::id()) << "not before the main thread serves its queue";
  plat::PumpMessages();
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  // TearDown calls this again, with the window already gone.
  FreeMainWindow();
  EXPECT_EQ(MainWindowHandle(), 0u);
  EXPECT_FALSE(plat::IsWindow(w));
}

// With the tray icon on, the close button hides the window into the tray:
// the program keeps running and nothing is shut down.
TEST_F(QtShellTest, CloseWithTheTrayIconOnGoesIntoTheTray) {
  WriteAppRegString("IconInSystemTray", "Yes", true);
  ASSERT_TRUE(CreateMainWindow());
  TMainForm* form = DesktopMainForm();
  ASSERT_TRUE(form);
  form->show();
  ASSERT_TRUE(form->isVisible());
  EXPECT_FALSE(form->close()) << "the close is refused";
  EXPECT_FALSE(form->isVisible()) << "hidden into the tray";
  EXPECT_TRUE(MainWindowExists());
  EXPECT_FALSE(ProgramShutdown().Begun());
}

}  // namespace
}  // namespace j8
