/*
 * Checks the single-instance calls inside one process: a named mutex created directly by a test
 * plays the part of another copy. The fixture puts edition, key name and both mutexes back to a
 * known state around each test, since these are process-wide. The tests then go from mutex names,
 * through the older version's name and the lookup of the main window, to the timed wait for a
 * closing copy.
 */
#include "app/single_instance.h"

#include "platform/sync/named_mutex.h"
#include "services/identity.h"
#include "services/registry_values.h"
#include "services/helpers.h"
#include "testing/fake_clock.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

class SingleInstanceTest : public j8::testing::SandboxTest {
 protected:
  void SetUp() override {
    IsMelvoEdition = false;
    SetEditionNames();
    SetRegKeyName(GetProductName());
    // Comes after the key name is set, so names stored under an earlier key are forgotten and the
    // next call builds them anew.
    ResetSingleInstanceForTesting();
  }
  void TearDown() override {
    ResetSingleInstanceForTesting();
    IsMelvoEdition = false;
    SetEditionNames();
  }
};

TEST_F(SingleInstanceTest, MutexesArePerKeyName) {
  EXPECT_EQ(RunningMutexName(), "Stonefly_J8 Desktop Search_running");
  EXPECT_EQ(ClosingMutexName(), "Stonefly_J8 Desktop Search_closing");
  EXPECT_FALSE(IsAnotherInstanceRunning());
  EXPECT_TRUE(SetRunningMutex(true));
  EXPECT_FALSE(SetRunningMutex(true)) << "it already existed";
  EXPECT_TRUE(IsAnotherInstanceRunning()) << "held by this process counts";
  EXPECT_FALSE(IsAnotherInstanceClosing());

  // A copy under "basename X" does not stop one under the default key.
  ResetSingleInstanceForTesting();
  SetRegKeyName("X");
  auto other = plat::NamedMutex::Create("Stonefly_X_running", nullptr);
  EXPECT_TRUE(IsAnotherInstanceRunning());
  ResetSingleInstanceForTesting();
  SetRegKeyName(GetProductName());
  // `other` still holds the mutex of key X here, so false shows that only the key name separates
  // the two copies.
  EXPECT_FALSE(IsAnotherInstanceRunning());
  EXPECT_TRUE(SetRunningMutex(false));
}

TEST_F(SingleInstanceTest, TheOlderVersionCountsOutsideMelvo) {
  auto legacy = plat::NamedMutex::Create("Stonefly_Lookwise_running", nullptr);
  EXPECT_TRUE(IsAnotherInstanceRunning());
  EXPECT_EQ(RunningMutexName(), "Stonefly_Lookwise_running");
  // Without this the legacy name found above would stay stored; `legacy` itself remains held
  // through the Melvo check.
  ResetSingleInstanceForTesting();
  IsMelvoEdition = true;
  SetEditionNames();
  EXPECT_FALSE(IsAnotherInstanceRunning());
}

TEST_F(SingleInstanceTest, RunningMainWindowIsFoundByStoredHandleAndTitle) {
  struct Proc : plat::WindowProc {
    intptr_t HandleMessage(plat::Hwnd, uint32_t, uintptr_t, intptr_t) override { return 0; }
  } proc;
  // The lookup gives 0 when no copy runs, so the mutex must be held for the zeros below to come
  // from title or handle.
  ASSERT_TRUE(SetRunningMutex(true));
  plat::Hwnd w = plat::CreateMessageWindow("TDesktopMainForm", "J8 - Inbox", &proc);
  WriteAppRegInteger("J8MainWindowHandle", static_cast<int>(w), true);
  EXPECT_EQ(FindRunningMainWindow(), w);
  plat::SetWindowTitle(w, "About J8");
  EXPECT_EQ(FindRunningMainWindow(), 0u) << "the name must begin the title";
  // A matching title again, so only the destroyed window can explain the next 0.
  plat::SetWindowTitle(w, "J8");
  plat::DestroyWindow(w);
  EXPECT_EQ(FindRunningMainWindow(), 0u) << "a stale handle";
  SetRunningMutex(false);
  EXPECT_FALSE(IsDeskbandWindowPresent(false));
  EXPECT_TRUE(UnloadDeskband(false)) << "no deskbar: nothing to wait for";
  EXPECT_FALSE(ReloadDeskband(true));
}

TEST_F(SingleInstanceTest, WaitingForAClosingCopyServesMessagesAndGivesUp) {
  j8::testing::FakeClock clock;
  int served = 0;
  SetPendingMessagePump([&] { ++served; });
  EXPECT_FALSE(WaitForClosingInstance(30000)) << "none closing: no wait";
  EXPECT_EQ(clock.SleptMillis(), 0u);

  auto closing = plat::NamedMutex::Create("Stonefly_J8 Desktop Search_closing", nullptr);
  EXPECT_TRUE(WaitForClosingInstance(30000));
  EXPECT_EQ(clock.SleptMillis(), 30000u) << "a second at a time";
  // 30000 ms in steps of 1000 ms gives 30 pump calls.
  EXPECT_EQ(served, 30);
  closing.reset();
  EXPECT_FALSE(WaitForClosingInstance(30000));
  // The pump captures `served` by reference and must go before that local does.
  SetPendingMessagePump(nullptr);
}

}  // namespace
}  // namespace j8
