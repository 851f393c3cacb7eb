/*
 * Checks the scanner loop from its parts up to a full run. Some tests call the timers,
 * ExecutePass, NextIdleWait or ScannerWindowProc directly on the test thread, several of them with
 * a fake clock; others run a real thread. Those that use StartWorkerThreads share the process-wide
 * thread object, so they call ResetScannerThreadForTesting at their start and end, and they script
 * the scanners through the connector seams.
 */
#include "scan/scanner_thread.h"

#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "scan/connector_seams.h"
#include "scan/scanner_test_support.h"

namespace j8::testing {
namespace {

// An engine whose answers the test sets and whose steps it counts. EngineIdle leaves its argument
// alone, so the engine reports no work of its own to the pass.
struct CountingEngine : IScanEngine {
  void EngineLoadIdle(bool& loaded) override {
    ++load_steps;
    loaded = !loading;
  }
  void EngineIdle(bool&) override { ++idles; }
  bool CanBeginIncrementalScan() override { return can_begin; }
  int load_steps = 0, idles = 0;
  bool loading = false, can_begin = true;
};

class ScannerThreadTest : public ScanFixture {
 protected:
  void SetUp() override {
    ScanFixture::SetUp();
    host.engine = &engine;
  }
  void TearDown() override {
    // The seams are process-wide and may hold lambdas that refer to a test's local variables, so
    // they are emptied before the next test.
    ConnectorSeams() = TConnectorSeams{};
    ScanFixture::TearDown();
  }
  // The message StartWorkerThreads fails with; empty when it starts.
  static std::string StartFailure(int timeout_ms) {
    try {
      StartWorkerThreads(timeout_ms);
    } catch (const Exception& e) {
      return e.what();
    }
    return {};
  }
  CountingEngine engine;
};

TEST(ScannerTimerTest, LateTimerCatchesUpOncePerPass) {
  TSTimerManager timers;
  timers.UseFakeTime = true;
  timers.FakeTime = 1000;
  TSTimer* t = timers.AddTimer(true, 5000);
  std::vector<uint32_t> fired;
  bool slow = true;
  t->SetOnTimer([&](TSTimer&) {
    fired.push_back(timers.FakeTime);
    // Check moved NextDue to 11000 before this ran, so the jump to 18001 does not shift the due
    // time. Missed calls are made up one per CheckTimers.
    if (std::exchange(slow, false)) timers.FakeTime += 12000;  // the handler took 12 s
  });
  for (uint32_t now : {6001u, 18001u, 18002u, 18003u, 21002u, 26002u}) {
    timers.FakeTime = std::max(timers.FakeTime, now);
    timers.CheckTimers();
  }
  // Fired at 6001 (due 6000), on the next two passes to catch up (due 11000
  // and 16000), then every 5 s again.
  EXPECT_EQ(fired, (std::vector<uint32_t>{6001, 18001, 18002, 21002, 26002}));
}

TEST(ScannerTimerTest, OverflowWaitsForTheTimerToWrap) {
  TSTimerManager timers;
  timers.UseFakeTime = true;
  timers.FakeTime = 4294967000u;
  TSTimer* t = timers.AddTimer(true, 1000);
  int fired = 0;
  t->SetOnTimer([&](TSTimer&) { ++fired; });
  // 4294967000 + 1000 is 4294968000, past the 32-bit range; NextDue keeps 4294968000 - 4294967296
  // = 704.
  EXPECT_TRUE(t->Wrapped);
  // 704 is below this time, so without Wrapped the timer would fire here, too early.
  timers.FakeTime = 4294967295u;
  timers.CheckTimers();
  EXPECT_EQ(fired, 0);
  // 800 is below the last reading, so GetTime clears Wrapped, and 704 < 800 then fires.
  timers.FakeTime = 800;  // the clock wrapped, NextDue = 704
  timers.CheckTimers();
  EXPECT_EQ(fired, 1);
}

TEST(ScannerTimerTest, RemovedSlotsArePacked) {
  TSTimerManager timers;
  std::vector<TSTimer*> list;
  for (int i = 0; i < 9; ++i) list.push_back(timers.AddTimer(true, 10));
  delete list[0];  // 8 x 1 nil slot is not above 9 entries
  EXPECT_EQ(timers.SlotCount(), 9u);
  delete list[1];  // 16 > 9: packed
  EXPECT_EQ(timers.SlotCount(), 7u);
  timers.RemoveTimer(list[1]);  // not in the list: nothing
  EXPECT_EQ(timers.SlotCount(), 7u);
}

// While the program is in the background with polite background on, the
// thread runs at a lower priority; in front again it runs at normal priority.
TEST_F(ScannerThreadTest, InTheBackgroundTheThreadRunsAtIdlePriority) {
  // Writes the UI side's values; the running thread sees them after SyncUIToScanner in a later
  // pass, which is why the checks below poll.
  auto set_active = [&](bool active) {
    BeUi();
    auto c = GetScannerVarConduit(true);
    c->SetPoliteBackground(true);
    c->SetAppActive(active);
  };
  auto wait = [](const std::function<bool()>& done) {
    for (uint64_t start = plat::TickMillis(); plat::TickMillis() - start < 30000;) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  };
  set_active(false);
  AllowScannerBackgroundPriority(true);
  TScannerThread thread;
  thread.Resume();
  // StartWorkerThreads is not used for this local object, so the test completes the UI handshake
  // itself; without it the loop would not begin.
  thread.UIReadyEvent.Set();
  EXPECT_TRUE(wait([&] { return thread.IdlePriority(); }));
  set_active(true);
  // Raising the priority again needs the right to.
  if (geteuid() == 0) EXPECT_TRUE(wait([&] { return !thread.IdlePriority(); }));
  thread.Terminate();
  thread.WaitFor();
  AllowScannerBackgroundPriority(false);
}

TEST_F(ScannerThreadTest, IdleWaitsDoubleToOneSecondAndWorkResetsThem) {
  TScannerThread thread;
  std::vector<uint32_t> waits;
  for (int i = 0; i < 11; ++i) waits.push_back(thread.NextIdleWait(true));
  EXPECT_EQ(waits, (std::vector<uint32_t>{2, 4, 8, 16, 32, 64, 128, 256, 512, 1000, 1000}));
  EXPECT_EQ(thread.NextIdleWait(false), 0u);
  EXPECT_EQ(thread.NextIdleWait(true), 2u);
}

TEST_F(ScannerThreadTest, FirstPassHoldsFullyScannedSourcesAndGapsDoToo) {
  FakeClock clock;
  TTestScanner& s = AddScanner(ALL_DB, 11, "Files", "Files");
  s.Start();
  s.Complete();
  s.Start();
  TScannerThread thread;
  // last_pass_time_ of a new object is 0, so this pass looks like a gap and holds the source,
  // which was completed once and started again.
  thread.ExecutePass();
  EXPECT_EQ(s.slices, 0);
  EXPECT_TRUE(s.StartSoon);
  // 61 s is well under the 30-minute limit, so no new hold comes and the source gets its slice.
  clock.Advance(61000);
  thread.ExecutePass();
  EXPECT_EQ(s.slices, 1);
  clock.Advance(31 * 60000);  // the computer slept
  thread.ExecutePass();
  EXPECT_EQ(s.slices, 1);
  EXPECT_TRUE(s.StartSoon);
}

TEST_F(ScannerThreadTest, MinimizedAppRunsNoScannerButTheEngineAndTimers) {
  TTestScanner& s = AddScanner(ALL_DB, 1);
  s.Start();
  BeUi();
  {
    auto c = GetScannerVarConduit(true);
    c->SetIndexMinimized(false);
    c->SetAppMinimized(true);
  }
  // ExecutePass asserts that it runs on the scanner thread, while the conduit above was written in
  // the UI role.
  BeScanner();
  FakeClock clock;
  int fired = 0;
  // The timer list is process-wide, so the timer must leave it before `fired`, which its handler
  // refers to, goes away. With interval 0 NextDue stays at the time of SetOnTimer, so a pass at a
  // later time fires.
  std::unique_ptr<TSTimer> timer(ScannerTimers().AddTimer(true, 0));
  timer->SetOnTimer([&](TSTimer&) { ++fired; });
  TScannerThread thread;
  for (int i = 0; i < 3; ++i) {
    clock.Advance(10);
    thread.ExecutePass();
  }
  EXPECT_EQ(s.slices, 0);
  EXPECT_EQ(engine.idles, 3);
  EXPECT_GE(fired, 2);
}

TEST_F(ScannerThreadTest, LoadingEngineAndRefusedIncrementalWork) {
  TTestScanner& s = AddScanner(ALL_DB, 1);
  s.Start();
  TScannerThread thread;
  engine.loading = true;
  EXPECT_FALSE(thread.ExecutePass());  // still loading: not done, no slice
  EXPECT_EQ(s.slices, 0);
  EXPECT_EQ(engine.idles, 0);
  engine.loading = false;
  engine.can_begin = false;
  FakeClock clock;
  EXPECT_FALSE(thread.ExecutePass());
  EXPECT_EQ(thread.NextIdleWait(false), 0u);
  EXPECT_EQ(clock.SleptMillis(), 10u);
  // Still 1 from the first pass: the refused one returned before EngineLoadIdle.
  EXPECT_EQ(engine.load_steps, 1);
}

TEST_F(ScannerThreadTest, CopyDataAboveOneHundredTwentyEightGoesToTheExtractionClient) {
  std::vector<uint32_t> codes;
  ConnectorSeams().TextAccessOnCopyData = [&](uintptr_t, uint32_t code, const std::string&,
                                              const std::shared_ptr<void>&) -> intptr_t {
    codes.push_back(code);
    return 0x181;
  };
  TScannerMessage m;
  m.Msg = kWmCopyData;
  m.CopyDataCode = 128;
  EXPECT_EQ(ScannerWindowProc(m), 0);
  m.CopyDataCode = 257;
  EXPECT_EQ(ScannerWindowProc(m), 0x01);  // masked with 0x7F
  EXPECT_EQ(codes, std::vector<uint32_t>{257});
}

// The real scanner thread with a scripted scanner: the start handshake, UI
// requests and events, slices that add items, a flush once the scan is
// complete, and a clean stop.
TEST_F(ScannerThreadTest, HeadlessRunFromHandshakeToStop) {
  // A thread object runs once, so the test needs a fresh one whatever ran before it.
  ResetScannerThreadForTesting();
  all_db.want_flush = false;
  std::atomic<int> stopped{0};
  std::atomic<bool> event_ran{false};
  struct Scripted : TTestScanner {
    Scripted(FakeScanDatabase& db, std::atomic<int>& stopped)
        : TTestScanner(ALL_DB, 11, "Files", "Files"), db_(db), stopped_(stopped) {}
    void OnScanIdle(bool& done) override {
      // The first three slices add file0, file1 and file2; the fourth asks for a flush and
      // completes the scan.
      if (db_.ItemCount() < 3) {
        db_.AddItem({{0, "Files"}, {2, "file" + std::to_string(db_.ItemCount())}});
      } else {
        db_.want_flush = true;
        Complete();
      }
      (void)done;
    }
    void OnScanStop() override {
      if (GetState().GetState() == kStateStopped) ++stopped_;
    }
    FakeScanDatabase& db_;
    std::atomic<int>& stopped_;
  };
  // The pointer is not kept here: Execute deletes the scanner on its own thread after the loop,
  // which the null manager check further down confirms.
  ConnectorSeams().CreateFileScanner = [&] { new Scripted(all_db, stopped); };

  BeUi();
  StartWorkerThreads(60000);
  // Every scanner exists and the UI copy holds their entries: the file scanner
  // and the three contact scanners.
  EXPECT_EQ(GetScannerVarConduit(false)->GetScanStateCount(), 4);
  {
    auto c = GetScannerVarConduit(true);
    auto e = c->CopyScanState(ALL_DB, 11);
    // Written before SignalUIReady, so the first pass already takes the request over in
    // SyncUIToScanner.
    e->SetCommand(1);
    e->SetInitiatedByUser(true);
    c->WriteScanState(*e);
    c->QueueEvent(std::make_unique<TScannerThreadEvent>([&] { event_ran = IsScannerThread(); }));
  }
  SignalUIReady();

  uint8_t state = 0;
  // At most 2000 turns of 5 ms, so at least 10 s before giving up. SyncScannerToUI is repeated
  // because the UI copy of the state changes through it, and the flush is awaited as well as the
  // completion.
  for (int i = 0; i < 2000 && !(state == kStateComplete && all_db.flushes_started > 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SyncScannerToUI();
    state = GetScannerVarConduit(false)->CopyScanState(ALL_DB, 11)->State();
  }
  EXPECT_EQ(state, kStateComplete);
  EXPECT_EQ(all_db.FindItemsExact({{0, "Files"}}).size(), 3u);
  EXPECT_EQ(host.CountLog("InitiallyIndexedFiles: 3"), 1);
  EXPECT_TRUE(event_ran);
  EXPECT_GE(all_db.flushes_started, 1);

  StopWorkerThreads();
  EXPECT_TRUE(ScannerThread().Finished());
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(TScannerManager::Get(), nullptr);  // every scanner destroyed
  SyncScannerToUI();
  EXPECT_EQ(GetScannerVarConduit(false)->GetScanStateCount(), 0);
  EXPECT_EQ(host.Store().ReadValue("General", "InitiallyIndexedFiles", nullptr), "3");
  ResetScannerThreadForTesting();
}

TEST_F(ScannerThreadTest, StopBeforeTheUiIsReadyEndsTheHandshake) {
  ResetScannerThreadForTesting();
  BeUi();
  StartWorkerThreads(60000);
  // Terminate makes the `stop` condition of the UIReadyEvent wait true, so the loop body does not
  // run. The empty reports show that the thread got out without an exception.
  StopWorkerThreads();  // the UI never became ready
  EXPECT_TRUE(ScannerThread().Finished());
  EXPECT_TRUE(host.reports.empty());
  ResetScannerThreadForTesting();
}

// A scanner whose creation fails ends the thread; the start says so at once
// rather than waiting out its timeout.
TEST_F(ScannerThreadTest, FailedScannerCreationEndsTheStartWithItsReason) {
  ResetScannerThreadForTesting();
  ConnectorSeams().CreateFileScanner = [] { throw Exception("bad folder list"); };
  BeUi();
  // The long timeout shows that the wait ends through finished_ and the Wake in Execute, not by
  // running out.
  EXPECT_EQ(StartFailure(60000),
            "Scanner thread ended before creating its scanners.  Cannot continue.");
  EXPECT_TRUE(ScannerThread().Finished());
  EXPECT_EQ(host.reports, std::vector<std::string>{"Scanner thread|bad folder list"});
  StopWorkerThreads();
  ResetScannerThreadForTesting();
}

// A scanner stuck in a call that does not return: the stop waits a bounded
// time, says so in the log and leaves the thread running.
TEST_F(ScannerThreadTest, StopWaitsABoundedTimeForAStuckScanner) {
  ResetScannerThreadForTesting();
  TManualResetEvent entered, release;
  struct Stuck : TTestScanner {
    Stuck(TManualResetEvent& entered, TManualResetEvent& release)
        : TTestScanner(ALL_DB, 11, "Files", "Files"), entered_(entered), release_(release) {}
    void OnScanIdle(bool&) override {
      entered_.Set();
      release_.Wait(-1);
    }
    TManualResetEvent& entered_;
    TManualResetEvent& release_;
  };
  ConnectorSeams().CreateFileScanner = [&] { new Stuck(entered, release); };
  BeUi();
  StartWorkerThreads(60000);
  {
    auto c = GetScannerVarConduit(true);
    auto e = c->CopyScanState(ALL_DB, 11);
    e->SetCommand(1);
    c->WriteScanState(*e);
  }
  SignalUIReady();
  // Without this the stop could end the loop before the first slice, and nothing would be stuck.
  ASSERT_TRUE(entered.Wait(60000));
  EXPECT_FALSE(StopWorkerThreads(50));
  EXPECT_FALSE(ScannerThread().Finished());
  EXPECT_EQ(host.CountLog("Scanner thread did not stop within 50 ms"), 1);
  release.Set();
  // The first stop already asked the loop to end, so the released scanner lets it finish; -1 waits
  // as long as that takes.
  EXPECT_TRUE(StopWorkerThreads(-1));
  EXPECT_TRUE(ScannerThread().Finished());
  ResetScannerThreadForTesting();
}

TEST_F(ScannerThreadTest, HandshakeTimeoutEndsTheStart) {
  ResetScannerThreadForTesting();
  TManualResetEvent release;
  // Blocks inside CreateScanners, so ScannersCreatedEvent stays unset while finished_ is still
  // false; that pair selects the timeout text.
  ConnectorSeams().CreateFileScanner = [&] { release.Wait(-1); };
  BeUi();
  EXPECT_EQ(StartFailure(20), "Timeout waiting for scanner thread.  Cannot continue.");
  // Must come before the stop, which could not join a thread still held in the creator.
  release.Set();
  StopWorkerThreads();
  EXPECT_TRUE(ScannerThread().Finished());
  ResetScannerThreadForTesting();
}

}  // namespace
}  // namespace j8::testing
