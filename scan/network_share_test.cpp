#include <gtest/gtest.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "scan/network_share.h"
#include "testing/fake_clock.h"

namespace j8 {
namespace {

const char kMounts[] =
    "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
    "2 1 0:40 / /mnt/nfs rw - nfs4 srv:/export rw\n"
    "3 1 0:41 / /mnt/smb rw - cifs //srv/share rw\n";

// A probe whose answer per drive the test sets; `hang` blocks it until
// released. Shared with the probe threads, which may outlive a test step.
struct FakeNet {
  std::mutex m;
  std::condition_variable cv;
  std::map<std::string, uint8_t> answers;
  std::map<std::string, int> calls;
  bool hang = false;

  uint8_t Probe(const std::string& drive) {
    std::unique_lock<std::mutex> lock(m);
    ++calls[drive];
    cv.wait(lock, [&] { return !hang; });
    auto it = answers.find(drive);
    return it == answers.end() ? static_cast<uint8_t>(dsReachable) : it->second;
  }
  int Calls(const std::string& drive) {
    std::lock_guard<std::mutex> lock(m);
    return calls[drive];
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m);
    hang = false;
    cv.notify_all();
  }
};

class DriveStateTest : public ::testing::Test {
 protected:
  void Start(TNetworkTestThread::TLogon logon = nullptr, uint32_t deadline_ms = 1000) {
    TNetworkTestThread::TOptions o;
    o.probe = [net = net_](const std::string& d) { return net->Probe(d); };
    o.mounts = [] { return TMountTable::Parse(kMounts); };
    o.logon = std::move(logon);
    o.probe_deadline_ms = deadline_ms;
    tester_ = std::make_unique<TNetworkTestThread>(std::move(o));
  }
  void TearDown() override {
    net_->Release();
    tester_.reset();
  }
  // Looks the path up until the test thread has answered (bounded, so that a
  // missing answer fails instead of hanging).
  uint8_t Settled(const std::string& path) {
    for (int i = 0; i < 2000; ++i) {
      uint8_t s = tester_->GetDriveState(path);
      if (s != dsToTest) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return dsToTest;
  }

  testing::FakeClock clock_;
  std::shared_ptr<FakeNet> net_ = std::make_shared<FakeNet>();
  std::unique_ptr<TNetworkTestThread> tester_;
};

// A share whose mount point refuses its user until they log on again (CIFS
// with a changed password, NFS with an expired Kerberos ticket) needs a
// password; other failures are an unreachable share.
TEST(ShareProbe, RefusedSharesNeedAPassword) {
  EXPECT_EQ(ShareStateOfProbe(0), dsReachable);
  for (int e : {EACCES, EKEYEXPIRED, ENOKEY}) EXPECT_EQ(ShareStateOfProbe(e), dsNeedsPassword) << e;
  for (int e : {ENOENT, EHOSTDOWN, ETIMEDOUT, EIO}) EXPECT_EQ(ShareStateOfProbe(e), dsUnreachable) << e;
}

TEST_F(DriveStateTest, FirstLookUpQueuesTheDriveThenAnswersItsState) {
  net_->answers["/mnt/smb/"] = dsUnreachable;
  Start();
  EXPECT_EQ(tester_->DriveKey("/mnt/nfs/a/b.txt"), "/mnt/nfs/");
  EXPECT_EQ(tester_->GetDriveState("/mnt/nfs/a/b.txt"), dsToTest);
  EXPECT_EQ(Settled("/mnt/nfs/other"), dsReachable);
  EXPECT_EQ(Settled("/mnt/smb/x"), dsUnreachable);
  EXPECT_EQ(net_->Calls("/mnt/nfs/"), 1);
}

TEST_F(DriveStateTest, APathWithoutDriveAnswersNoDriveAndQueuesNothing) {
  Start();
  for (const char* path : {"", "relative/x", "c:\\x"})
    EXPECT_EQ(tester_->GetDriveState(path), dsNoDrive) << path;
  tester_->InvalidateDrive("relative");
  EXPECT_EQ(Settled("/home/x"), dsReachable);  // the thread runs; it saw only "/"
  std::lock_guard<std::mutex> lock(net_->m);
  EXPECT_EQ(net_->calls, (std::map<std::string, int>{{"/", 1}}));
}

TEST_F(DriveStateTest, AnswersExpireAndInvalidationRequeues) {
  net_->answers["/mnt/nfs/"] = dsUnreachable;
  Start();
  ASSERT_EQ(Settled("/mnt/nfs/a"), dsUnreachable);
  clock_.Advance(TNetworkTestThread::kUnreachableValidMs - 1);
  EXPECT_EQ(tester_->GetDriveState("/mnt/nfs/a"), dsUnreachable);
  EXPECT_EQ(net_->Calls("/mnt/nfs/"), 1);
  clock_.Advance(1);
  EXPECT_EQ(tester_->GetDriveState("/mnt/nfs/a"), dsToTest);
  ASSERT_EQ(Settled("/mnt/nfs/a"), dsUnreachable);
  EXPECT_EQ(net_->Calls("/mnt/nfs/"), 2);

  net_->answers["/mnt/nfs/"] = dsReachable;
  tester_->InvalidateDrive("/mnt/nfs/b");
  EXPECT_EQ(tester_->GetDriveState("/mnt/nfs/a"), dsToTest);
  EXPECT_EQ(Settled("/mnt/nfs/a"), dsReachable);
  // A reachable answer holds for a few seconds only.
  clock_.Advance(TNetworkTestThread::kReachableValidMs);
  EXPECT_EQ(tester_->GetDriveState("/mnt/nfs/a"), dsToTest);
}

TEST_F(DriveStateTest, AHungProbeTimesOutAndIsNotRepeated) {
  net_->hang = true;
  Start();
  EXPECT_EQ(tester_->GetDriveState("/mnt/nfs/a"), dsToTest);
  while (net_->Calls("/mnt/nfs/") == 0) std::this_thread::yield();
  // Still waiting within the deadline.
  EXPECT_EQ(tester_->GetDriveState("/mnt/nfs/a"), dsToTest);
  clock_.Advance(1000);
  EXPECT_EQ(Settled("/mnt/nfs/a"), dsUnreachable);
  // Due again, but its probe still hangs: unreachable without a second probe.
  clock_.Advance(TNetworkTestThread::kUnreachableValidMs);
  EXPECT_EQ(Settled("/mnt/nfs/a"), dsUnreachable);
  EXPECT_EQ(net_->Calls("/mnt/nfs/"), 1);
  // Once the probe came back, the drive is tested again when due.
  net_->Release();
  uint8_t state = dsUnreachable;
  for (int i = 0; i < 100 && state != dsReachable; ++i) {
    clock_.Advance(TNetworkTestThread::kUnreachableValidMs);
    state = Settled("/mnt/nfs/a");
  }
  EXPECT_EQ(state, dsReachable);
  EXPECT_EQ(net_->Calls("/mnt/nfs/"), 2);
}

TEST_F(DriveStateTest, WaitForDriveReachableGivesUpAfterItsPauses) {
  net_->hang = true;
  Start(nullptr, 60000);
  EXPECT_FALSE(WaitForDriveReachable(*tester_, "/mnt/nfs/a", 10));
  EXPECT_EQ(clock_.SleptMillis(), 1000u);
  net_->Release();
  ASSERT_EQ(Settled("/mnt/nfs/a"), dsReachable);
  EXPECT_TRUE(WaitForDriveReachable(*tester_, "/mnt/nfs/a", 0));
}

TEST_F(DriveStateTest, ADriveNeedingAPasswordAsksTheUserOnce) {
  net_->answers["/mnt/smb/"] = dsNeedsPassword;
  net_->answers["/mnt/nfs/"] = dsNeedsPassword;
  std::atomic<int> asked{0};
  // The question is answered later, as the user would: meanwhile the
  // drive answers "not known yet", and asking again asks nobody.
  std::mutex m;
  std::map<std::string, std::function<void(bool)>> pending;
  Start([&](const std::string& drive, std::function<void(bool)> done) {
    ++asked;
    std::lock_guard<std::mutex> lock(m);
    pending[drive] = std::move(done);
  });
  for (int i = 0; i < 2000 && asked < 2; ++i) {
    tester_->GetDriveState("/mnt/nfs/a");
    tester_->GetDriveState("/mnt/smb/a");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(asked, 2);
  EXPECT_EQ(tester_->GetDriveState("/mnt/nfs/a"), dsToTest);
  tester_->InvalidateDrive("/mnt/nfs/a");
  EXPECT_EQ(tester_->GetDriveState("/mnt/nfs/a"), dsToTest);
  EXPECT_EQ(asked, 2);
  {
    std::lock_guard<std::mutex> lock(m);
    pending["/mnt/nfs/"](true);
    pending["/mnt/smb/"](false);
  }
  EXPECT_EQ(tester_->GetDriveState("/mnt/nfs/a"), dsReachable);
  EXPECT_EQ(tester_->GetDriveState("/mnt/smb/a"), dsGivenUp);
  EXPECT_EQ(asked, 2);
  clock_.Advance(TNetworkTestThread::kGivenUpValidMs - 1);
  EXPECT_EQ(tester_->GetDriveState("/mnt/smb/a"), dsGivenUp);
  clock_.Advance(1);
  EXPECT_EQ(tester_->GetDriveState("/mnt/smb/a"), dsToTest);
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace j8
