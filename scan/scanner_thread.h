#pragma once
// The scanner thread ("J8ScannerThread"): it creates every scanner in a
// handshake with the user-interface thread, then loops until terminated:
// synchronise from the UI, pump its own messages, run its millisecond timers
// and the file scanner's per-pass steps, one scheduler pass, the engine's idle
// work, and an idle wait of 2, 4, ... 512 and then 1000 ms that any message
// ends. After the loop every scanner is stopped and destroyed.
//
// The UI side: StartWorkerThreads (waits for the scanners to exist, pulls the
// scanner copy of the conduit) and later SignalUIReady; StopWorkerThreads at
// shutdown.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace j8 {

// A manual-reset event.
class TManualResetEvent {
 public:
  void Set();
  void Reset();
  bool IsSet();
  // Waits until set or until `stop` answers true (checked on every Set and
  // Wake); false when stopped or timed out (timeout_ms < 0: no limit).
  bool Wait(int timeout_ms, const std::function<bool()>& stop = nullptr);
  // Wakes waiters so they re-check `stop`.
  void Wake();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

// One message to the scanner thread's hidden window.
struct TScannerMessage {
  uint32_t Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  // WM_COPYDATA: the record's dwData and a copy of its bytes.
  uintptr_t CopyDataCode = 0;
  std::string CopyData;
  // What the sender's thread made ready for the handler, if anything (the
  // words of a text piece).
  std::shared_ptr<void> Payload;
};

constexpr uint32_t kWmCopyData = 0x004A;
constexpr uint32_t kWmTextAccess = 0x0400 + 1000;  // WM_USER + 1000
// An extraction process refused a request sent without waiting (WParam =
// its id, LParam = its answer).
constexpr uint32_t kWmTextAccessAnswer = 0x0400 + 1001;

// The scanner thread's message queue (its hidden window). Any thread posts;
// the scanner thread waits and pumps.
class TScannerMessageQueue {
 public:
  void Post(TScannerMessage message);
  // Waits up to timeout_ms for a message (returns at once when one waits).
  bool WaitForMessage(uint32_t timeout_ms);
  // Removes every waiting message and hands each to `handler`.
  void Pump(const std::function<intptr_t(const TScannerMessage&)>& handler);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<TScannerMessage> messages_;
};

// The handler of the hidden window: WM_COPYDATA with dwData above 128 goes to
// the text-extraction client (result masked with 0x7F), WM_USER + 1000 and a
// process's late answer too; everything else answers 0.
intptr_t ScannerWindowProc(const TScannerMessage& message);

class TSTimer;

// Millisecond timers run inside the scanner loop (scanner thread only).
class TSTimerManager {
 public:
  TSTimerManager() = default;
  ~TSTimerManager();
  TSTimerManager(const TSTimerManager&) = delete;
  TSTimerManager& operator=(const TSTimerManager&) = delete;

  TSTimer* AddTimer(bool enabled, uint32_t interval);
  void RemoveTimer(TSTimer* timer);
  // The current 32-bit millisecond time; clears every Wrapped flag when the
  // time went back (the timer wrapped).
  uint32_t GetTime();
  void CheckTimers();
  size_t SlotCount() const { return timers_.size(); }

  bool UseFakeTime = false;
  uint32_t FakeTime = 0;

 private:
  std::vector<TSTimer*> timers_;
  int nil_slots_ = 0;
  uint32_t last_time_ = 0;
};

class TSTimer {
 public:
  TSTimer(TSTimerManager& manager, bool enabled, uint32_t interval)
      : Interval(interval), Enabled(enabled), manager_(manager) {}
  ~TSTimer();
  TSTimer(const TSTimer&) = delete;
  TSTimer& operator=(const TSTimer&) = delete;

  // Fires when not wrapped and NextDue < now; NextDue advances from the
  // previous due time, so a timer that fell behind catches up once per pass.
  void Check(uint32_t now);
  void Restart();
  void SetOnTimer(std::function<void(TSTimer&)> handler);

  uint32_t NextDue = 4294967295u;
  uint32_t Interval;
  bool Enabled;
  bool Wrapped = false;
  bool Detached = false;

 private:
  void Advance(uint32_t from);

  TSTimerManager& manager_;
  std::function<void(TSTimer&)> on_timer_;
};

// The process-wide timer manager of the scanner loop.
TSTimerManager& ScannerTimers();

class TScannerThread {
 public:
  TScannerThread();
  ~TScannerThread();
  TScannerThread(const TScannerThread&) = delete;
  TScannerThread& operator=(const TScannerThread&) = delete;

  // Starts the thread (it was created suspended).
  void Resume();
  // Asks the loop to end and wakes every wait of the thread.
  void Terminate();
  bool IsTerminated() const { return terminated_; }
  // Waits for the thread's end (after Terminate), at most `timeout_ms`
  // (< 0: no limit). False when the thread still runs; it is then left
  // running.
  bool WaitFor(int timeout_ms = -1);
  bool Finished() const { return finished_; }
  static constexpr int kBackgroundNice = 10;
  // The thread runs at the lowered priority (see ApplyBackgroundPriority).
  bool IdlePriority() const { return idle_priority_; }

  TManualResetEvent ScannersCreatedEvent;
  TManualResetEvent StoppedEvent;  // set as the thread's loop has ended
  TManualResetEvent UIReadyEvent;
  TScannerMessageQueue Queue;

  // One loop pass (steps 1 to 10); answers Done (nothing was worked on).
  bool ExecutePass();
  // Step 11: the next idle wait for a pass that answered `done` (0 = none).
  uint32_t NextIdleWait(bool done);

 private:
  void Execute();
  void CreateScanners();

  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  uint32_t idle_wait_ = 1;
  bool skip_wait_ = false;
  // The thread's priority follows the program's place: lowered (nice
  // kBackgroundNice) while the program is in the background with polite
  // background on and a user's window exists (AllowScannerBackgroundPriority),
  // normal otherwise. Answers whether the thread now runs lowered.
  bool ApplyBackgroundPriority(bool background);
  std::atomic<bool> idle_priority_{false};
  bool priority_logged_ = false;
  double last_pass_time_ = 0;
  uint64_t last_loaded_pass_tick_ = 0;
};

// The process-wide scanner thread (created suspended on first use).
TScannerThread& ScannerThread();
// Tests: destroys and recreates the scanner thread object.
void ResetScannerThreadForTesting();
// Ends the scanner thread's idle wait now, so that new work (a change notice,
// a start request) is seen at once instead of at the next timed pass. Any
// thread; nothing when no scanner thread object exists.
void WakeScannerThread();
// Posts to the scanner thread's queue under the lock that guards the thread
// object, so that a post from another thread (an extraction process's reply
// reader) never meets a queue being destroyed: it lands either before the
// object is replaced or in its successor's queue. Any thread.
void PostToScannerThread(TScannerMessage message);

// UI thread: creates the conduits, resumes the scanner thread, waits up to
// timeout_ms for its scanners (throws "Timeout waiting for scanner thread.
// Cannot continue.", or "Scanner thread ended before creating its scanners.
// Cannot continue." when it ended first), then SyncScannerToUI.
// Whether the scanner thread lowers its priority in the background: only
// with a window on a display (off by default: a run without a user keeps
// its normal priority).
void AllowScannerBackgroundPriority(bool allowed);
void StartWorkerThreads(int timeout_ms = 60000);
// UI thread, once the main window exists: lets the scanner thread loop.
void SignalUIReady();
// How long the close waits for the scanner thread to stop.
constexpr int kScannerStopWaitMillis = 5000;
// UI thread: unless finished, terminates the scanner thread, wakes its
// handshake wait and waits for it, at most `timeout_ms`. False (and the line
// "Scanner thread did not stop within N ms" in the log) when it still runs:
// the caller then ends the process with what the index has committed rather
// than close what the thread still uses.
bool StopWorkerThreads(int timeout_ms = kScannerStopWaitMillis);

}  // namespace j8
