/*
 * Runs scanners on one dedicated thread and gives the UI thread the calls to start and stop it.
 * StartWorkerThreads resumes the thread and waits for ScannersCreatedEvent; the thread then waits
 * for UIReadyEvent before it loops over ExecutePass and NextIdleWait. Other threads reach the loop
 * through Queue, whose messages also end an idle wait, and through the atomic terminated_ flag.
 * The process-wide object sits in g_thread under g_thread_mutex, and one object runs its thread at
 * most once. WaitFor expects Terminate to have been called first.
 */
#include "scan/scanner_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <exception>
#include <mutex>
#include <utility>

#include "base/assert.h"
#include "base/exception.h"
#include "base/log_sink.h"
#include "platform/sys/clock.h"
#include "scan/conduit.h"
#include "scan/connector_seams.h"
#include "scan/scanner_database.h"
#include "scan/scanner_manager.h"
#include "services/identity.h"

namespace j8 {

// --- TManualResetEvent --------------------------------------------------------

void TManualResetEvent::Set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

void TManualResetEvent::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool TManualResetEvent::IsSet() {
  std::lock_guard lock(mutex_);
  return set_;
}

// The state behind `stop` changes outside mutex_. Taking the lock once makes sure that a waiter
// which has just seen `stop` answer false is asleep before the notify; otherwise it could miss the
// notify and sleep on.
void TManualResetEvent::Wake() {
  { std::lock_guard lock(mutex_); }
  cv_.notify_all();
}

// `stop` runs with mutex_ held, so it must not call back into this event. The answer is set_
// itself: a set event gives true even when `stop` holds as well.
bool TManualResetEvent::Wait(int timeout_ms, const std::function<bool()>& stop) {
  std::unique_lock lock(mutex_);
  auto ready = [&] { return set_ || (stop && stop()); };
  if (timeout_ms < 0)
    cv_.wait(lock, ready);
  else
    cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
  return set_;
}

// --- Message queue ----------------------------------------------------------------

void TScannerMessageQueue::Post(TScannerMessage message) {
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
  }
  cv_.notify_all();
}

bool TScannerMessageQueue::WaitForMessage(uint32_t timeout_ms) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !messages_.empty(); });
}

// Swaps the queue out under the lock and runs the handlers without it, so a handler may Post
// without deadlock. What it posts waits for the next Pump.
void TScannerMessageQueue::Pump(const std::function<intptr_t(const TScannerMessage&)>& handler) {
  std::deque<TScannerMessage> waiting;
  {
    std::lock_guard lock(mutex_);
    waiting.swap(messages_);
  }
  for (const auto& m : waiting) handler(m);
}

intptr_t ScannerWindowProc(const TScannerMessage& message) {
  TConnectorSeams& seams = ConnectorSeams();
  if (message.Msg == kWmCopyData) {
    if (message.CopyDataCode > 128 && seams.TextAccessOnCopyData)
      return seams.TextAccessOnCopyData(message.WParam, static_cast<uint32_t>(message.CopyDataCode),
                                        message.CopyData, message.Payload) &
             0x7F;
    return 0;
  }
  if (message.Msg == kWmTextAccess && seams.TextAccessOnMessage) {
    seams.TextAccessOnMessage(message.WParam, message.LParam);
    return 0;
  }
  if (message.Msg == kWmTextAccessAnswer && seams.TextAccessOnAnswer) {
    seams.TextAccessOnAnswer(message.WParam, static_cast<int>(message.LParam));
    return 0;
  }
  return 0;
}

// --- Timers ---------------------------------------------------------------------

TSTimerManager::~TSTimerManager() {
  std::erase(timers_, nullptr);
  for (TSTimer*& t : timers_) {
    // Keeps ~TSTimer from calling RemoveTimer, which could erase from timers_ while this loop
    // walks it.
    t->Detached = true;
    delete t;
    t = nullptr;
  }
  timers_.clear();
}

// The manager deletes the timer at its own end unless the caller deleted it earlier. A new timer
// stays quiet until SetOnTimer or Restart: NextDue starts at 4294967295, and no 32-bit time is
// greater.
TSTimer* TSTimerManager::AddTimer(bool enabled, uint32_t interval) {
  auto* timer = new TSTimer(*this, enabled, interval);
  timers_.push_back(timer);
  return timer;
}

void TSTimerManager::RemoveTimer(TSTimer* timer) {
  auto it = std::find(timers_.begin(), timers_.end(), timer);
  if (it == timers_.end() || timer == nullptr) return;
  *it = nullptr;
  ++nil_slots_;
  // Packs once more than an eighth of the slots are empty. With 16 slots, two empty ones give 16 >
  // 16, which is false; the third gives 24 and packs the list to 13.
  if (8 * nil_slots_ > static_cast<int>(timers_.size())) {
    std::erase(timers_, nullptr);
    nil_slots_ = 0;
  }
}

uint32_t TSTimerManager::GetTime() {
  const uint32_t now = UseFakeTime ? FakeTime : static_cast<uint32_t>(plat::TickMillis());
  if (now < last_time_)
    for (TSTimer* t : timers_)
      if (t) t->Wrapped = false;
  last_time_ = now;
  return now;
}

void TSTimerManager::CheckTimers() {
  const uint32_t now = GetTime();
  // A handler may add or remove timers: walk by index over the slots that
  // existed when the check began.
  const size_t count = timers_.size();
  // The second bound matters when a handler deletes timers and RemoveTimer packs the list to fewer
  // than count slots.
  for (size_t i = 0; i < count && i < timers_.size(); ++i)
    if (TSTimer* t = timers_[i]) t->Check(now);
}

TSTimer::~TSTimer() {
  if (!Detached) manager_.RemoveTimer(this);
}

// Adds in 64 bits to see whether the due time leaves the 32-bit range. From 4294967290 with an
// interval of 10 the sum is 4294967300, so Wrapped is set and NextDue becomes 4.
void TSTimer::Advance(uint32_t from) {
  const uint64_t next = static_cast<uint64_t>(from) + Interval;
  Wrapped = next > 4294967295ull;
  NextDue = static_cast<uint32_t>(next);
}

void TSTimer::Check(uint32_t now) {
  if (Wrapped || !(NextDue < now)) return;
  // Advancing before the call gives a Restart made inside the handler the last word on NextDue. A
  // disabled timer advances too and so keeps its schedule without calling.
  Advance(NextDue);
  if (Enabled && on_timer_) on_timer_(*this);
}

void TSTimer::Restart() {
  Advance(manager_.GetTime());
}

void TSTimer::SetOnTimer(std::function<void(TSTimer&)> handler) {
  on_timer_ = std::move(handler);
  Restart();
}

TSTimerManager& ScannerTimers() {
  static TSTimerManager manager;
  return manager;
}

// --- The scanner thread -------------------------------------------------------

namespace {
std::unique_ptr<TScannerThread> g_thread;
std::mutex g_thread_mutex;  // guards g_thread against WakeScannerThread
}  // namespace

TScannerThread& ScannerThread() {
  std::lock_guard lock(g_thread_mutex);
  if (!g_thread) g_thread = std::make_unique<TScannerThread>();
  return *g_thread;
}

void ResetScannerThreadForTesting() {
  // Declared before the lock, so it is destroyed after the lock is released. Its destructor joins
  // the old thread, which could itself be waiting for g_thread_mutex in WakeScannerThread or
  // PostToScannerThread.
  std::unique_ptr<TScannerThread> old;
  std::lock_guard lock(g_thread_mutex);
  old = std::exchange(g_thread, std::make_unique<TScannerThread>());
}

void WakeScannerThread() {
  std::lock_guard lock(g_thread_mutex);
  if (g_thread) g_thread->Queue.Post({});
}

void PostToScannerThread(TScannerMessage message) {
  std::lock_guard lock(g_thread_mutex);
  if (!g_thread) g_thread = std::make_unique<TScannerThread>();
  g_thread->Queue.Post(std::move(message));
}

TScannerThread::TScannerThread() = default;

TScannerThread::~TScannerThread() {
  // Destroying a joinable std::thread would end the process, and the running thread uses this
  // object's members, so the join has no time limit.
  if (thread_.joinable()) {
    Terminate();
    thread_.join();
  }
}

void TScannerThread::Resume() {
  if (thread_.joinable() || finished_) return;
  thread_ = std::thread([this] { Execute(); });
}

void TScannerThread::Terminate() {
  // Set before the two wakes, so that a thread woken by either of them already sees it.
  terminated_ = true;
  Queue.Post({});  // ends an idle wait at once
  UIReadyEvent.Wake();
}

bool TScannerThread::WaitFor(int timeout_ms) {
  if (!thread_.joinable()) return true;
  // std::thread has no timed join, so the limit is spent on StoppedEvent. Execute sets that as its
  // last step, which keeps the join after it short.
  if (timeout_ms >= 0 && !StoppedEvent.Wait(timeout_ms)) return false;
  thread_.join();
  return true;
}

void TScannerThread::CreateScanners() {
  TConnectorSeams& seams = ConnectorSeams();
  IScanHost& host = GetScanHost();
  auto call = [](const ScannerCreator& create) {
    if (create) create();
  };
  call(seams.CreateFileScanner);
  call(seams.CreateOutlookEmailScanner);
  call(seams.CreateOEEmailScanner);
  call(seams.CreateEudoraEmailScanner);
  call(seams.CreateNetscapeEmailScanner);
  call(seams.CreateLotusEmailScanner);
  call(seams.CreateHistoryScanner);
  call(seams.CreateOutlookContactsScanner);
  call(seams.CreateLotusContactsScanner);
  CreateContactScanners();
  if (host.IsTabFeatureEnabled(7)) call(seams.CreateCalendarScanners);
  if (host.IsTabFeatureEnabled(9)) call(seams.CreateJournalScanners);
  if (host.IsTabFeatureEnabled(8)) call(seams.CreateNoteScanners);
  if (host.IsTabFeatureEnabled(10)) call(seams.CreateTaskScanners);
  call(seams.CreateMoreScanners);
}

void TScannerThread::Execute() {
  pthread_setname_np(pthread_self(), "J8ScannerThread");
  MarkCurrentThread(ThreadRole::Scanner);
  SetScannerThreadId(std::this_thread::get_id());  // the settings store refuses this thread
  try {
    CreateScanners();
    ScannersCreatedEvent.Set();
    // The UI may fail before it is ready: a terminate request also ends the
    // wait, and the loop below then does not run.
    UIReadyEvent.Wait(-1, [this] { return terminated_.load(); });
    while (!terminated_) {
      const bool done = ExecutePass();
      {
        auto conduit = GetScannerVarConduit(false);
        ApplyBackgroundPriority(!conduit->GetAppActive() && conduit->GetPoliteBackground());
      }
      const uint32_t wait = NextIdleWait(done);
      // The pass just run may have pumped Terminate's empty message, and then no message would be
      // left to cut the wait short.
      if (terminated_) break;
      if (wait > 0)
        Queue.WaitForMessage(wait);
      else
        std::this_thread::yield();
    }
    if (TScannerManager* manager = TScannerManager::Get()) manager->StopScanners(-1);
    // The scanners belong to this thread: destroy them here.
    if (TScannerManager* manager = TScannerManager::Get())
      for (TScanner* s : manager->Scanners()) delete s;
  } catch (const std::exception& e) {
    GetScanHost().ReportException("Scanner thread", e.what());
  }
  SetScannerThreadId(std::thread::id());
  // Reached after a normal end and after a reported exception. finished_ must be set before the
  // Wake, because StartWorkerThreads checks Finished() again when woken. StoppedEvent comes last
  // because WaitFor joins once it is set.
  finished_ = true;
  ScannersCreatedEvent.Wake();  // a start still waiting learns the thread ended
  StoppedEvent.Set();
}

bool TScannerThread::ExecutePass() {
  J8_ASSERT(IsScannerThread());
  IScanHost& host = GetScanHost();
  IScanEngine& engine = host.Engine();
  const double now = NowDateTime();
  // Times are in days, so 1/48 is 30 minutes. last_pass_time_ starts at 0, so the first pass
  // counts as a gap too.
  if (last_pass_time_ + 1.0 / 48.0 < now)
    if (TScannerManager* manager = TScannerManager::Get()) manager->HoldAfterGap();
  last_pass_time_ = now;

  // Comes before the early return below, so UI requests are taken over even while the engine
  // refuses work.
  SyncUIToScanner();
  if (!engine.CanBeginIncrementalScan()) {
    plat::SleepMillis(10);
    skip_wait_ = true;  // the next pass follows the short sleep at once
    return false;
  }
  Queue.Pump(ScannerWindowProc);
  ScannerTimers().CheckTimers();
  TConnectorSeams& seams = ConnectorSeams();
  if (seams.DrainMonitors) seams.DrainMonitors();
  if (seams.FinishFailedContentItem) seams.FinishFailedContentItem();
  if (seams.FinishFailedAttachmentText) seams.FinishFailedAttachmentText();

  if (TScannerManager* manager = TScannerManager::Get())
    for (TScanner* s : manager->Scanners()) s->PollChanges();

  auto conduit = GetScannerVarConduit(false);
  bool done = true;
  bool loaded = true;
  engine.EngineLoadIdle(loaded);
  if (loaded) {
    if (conduit->GetIndexMinimized() || !conduit->GetAppMinimized())
      if (TScannerManager* manager = TScannerManager::Get()) manager->RunIdle(done);
    const uint64_t tick = plat::TickMillis();
    // Measured between passes that found the databases loaded; 0 means there was none yet. The
    // longest idle wait is 1000 ms, so idle waiting alone does not reach the limit.
    if (last_loaded_pass_tick_ != 0 && tick - last_loaded_pass_tick_ > 10000)
      engine.KeepDatabasesAlive(nullptr);
    engine.EngineIdle(done);
    last_loaded_pass_tick_ = tick;
  } else {
    done = false;
  }
  engine.EndIncrementalScan(!loaded, conduit->GetAppActive(), conduit->GetPoliteBackground());
  // A pass that worked may have loaded or changed a database: the window
  // looks whether its results changed.
  if (!done) NotifyScannerReport();
  return done;
}

namespace {
std::atomic<bool> g_background_priority_allowed{false};
}  // namespace

void AllowScannerBackgroundPriority(bool allowed) { g_background_priority_allowed = allowed; }

bool TScannerThread::ApplyBackgroundPriority(bool background) {
  background = background && g_background_priority_allowed;
  // On Linux the call below acts on the single thread whose id it gets. When it fails,
  // idle_priority_ keeps its value, so the next pass tries again, and priority_logged_ holds that
  // to one log line.
  if (background == idle_priority_) return idle_priority_;
  // A nice value, not idle scheduling: on a busy machine an idle thread
  // would get no time at all and the index would never be made.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), background ? kBackgroundNice : 0) == 0) {
    idle_priority_ = background;
  } else if (!priority_logged_) {
    // Without the right to raise its priority again the thread stays at the
    // lower one (an unprivileged thread may only lower its own).
    priority_logged_ = true;
    BaseLog(std::string("Scanner thread: priority not changed: ") + std::strerror(errno));
  }
  return idle_priority_;
}

uint32_t TScannerThread::NextIdleWait(bool done) {
  // A pass the engine refused leaves idle_wait_ alone: after a wait of 64 ms the next done pass
  // still waits 128. A pass that worked sets it back to 1, so the next done pass waits 2.
  if (std::exchange(skip_wait_, false)) return 0;
  if (!done) {
    idle_wait_ = 1;
    return 0;
  }
  idle_wait_ = idle_wait_ < 500 ? idle_wait_ * 2 : 1000;
  return idle_wait_;
}

// --- UI side ----------------------------------------------------------------------

void StartWorkerThreads(int timeout_ms) {
  J8_ASSERT(IsUiThread());
  CreateVarConduits();
  TScannerThread& thread = ScannerThread();
  thread.Resume();
  if (!thread.ScannersCreatedEvent.Wait(timeout_ms, [&] { return thread.Finished(); }))
    throw Exception(thread.Finished() ? "Scanner thread ended before creating its scanners.  Cannot continue."
                                      : "Timeout waiting for scanner thread.  Cannot continue.");
  SyncScannerToUI();
}

void SignalUIReady() {
  ScannerThread().UIReadyEvent.Set();
}

bool StopWorkerThreads(int timeout_ms) {
  TScannerThread& thread = ScannerThread();
  // A finished thread needs no waking but may still have to be joined, so WaitFor runs in both
  // cases.
  if (!thread.Finished()) {
    thread.Terminate();
    thread.UIReadyEvent.Set();
  }
  if (thread.WaitFor(timeout_ms)) return true;
  GetScanHost().WriteLogLine("Scanner thread did not stop within " + std::to_string(timeout_ms) + " ms");
  return false;
}

}  // namespace j8
