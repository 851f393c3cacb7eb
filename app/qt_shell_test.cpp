#include "app/qt_shell.h"

#include <thread>

#include "services/identity.h"
#include "services/registry_values.h"
#include "app/qt_test_app.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

class QtShellTest : public j8::testing::SandboxTest {
 protected:
  static void SetUpTestSuite() { testpaths::CreateTestApplication(); }
  static void TearDownTestSuite() { testpaths::DestroyTestApplication(); }
  void SetUp() override { SetRegKeyName(GetProductName()); }
  void TearDown() override { FreeMainWindow(); }
};

TEST_F(QtShellTest, MainWindowIsTheMailbox) {
  RunOnUiThread([] { FAIL() << "no main window: dropped"; });
  ASSERT_TRUE(CreateMainWindow());
  plat::Hwnd w = MainWindowHandle();
  ASSERT_NE(w, 0u);
  EXPECT_EQ(plat::GetWindowTitle(w), AppDisplayName);
  EXPECT_EQ(static_cast<uint32_t>(ReadAppRegInteger("J8MainWindowHandle", 0, true)), w);

  std::thread::id ran_on;
  std::thread([&] { RunOnUiThread([&] { ran_on = std::this_thread::get_id(); }); }).join();
  EXPECT_EQ(ran_on, std::thread::id()) << "not before the main thread serves its queue";
  plat::PumpMessages();
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  FreeMainWindow();
  EXPECT_EQ(MainWindowHandle(), 0u);
  EXPECT_FALSE(plat::IsWindow(w));
}

}  // namespace
}  // namespace j8
