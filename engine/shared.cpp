/*
 * Provides a re-entrant lock with one owner thread and a nesting depth, and passes engine events
 * to a replaceable listener. Each event first copies the listener pointer under its own mutex and
 * calls out after letting go, so a listener may replace itself without deadlock. A scoped commit
 * hold pairs one timed acquire with one release.
 */
#include "engine/shared.h"

#include "platform/com/wide_string.h"
#include "platform/sys/clock.h"

namespace j8::engine {

void AccessLockImpl::Acquire() {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mu_);
  // Re-entry only deepens the hold and leaves since_ alone: three acquires need three releases,
  // and the time runs from the first.
  if (depth_ > 0 && owner_.load() == me) {
    ++depth_;
    return;
  }
  free_.wait(lock, [this] { return depth_ == 0; });
  owner_.store(me);
  depth_ = 1;
  since_ = plat::TickMillis();
}

bool AccessLockImpl::TryAcquireFor(uint32_t millis) {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mu_);
  if (depth_ > 0 && owner_.load() == me) {
    ++depth_;
    return true;
  }
  // The predicate absorbs spurious wakeups; with millis 0 a free lock is still taken.
  if (!free_.wait_for(lock, std::chrono::milliseconds(millis), [this] { return depth_ == 0; })) return false;
  owner_.store(me);
  depth_ = 1;
  since_ = plat::TickMillis();
  return true;
}

bool AccessLockImpl::Release(uint64_t* heldMillis) {
  *heldMillis = 0;
  std::unique_lock<std::mutex> lock(mu_);
  if (depth_ == 0 || owner_.load() != std::this_thread::get_id()) return false;
  if (--depth_ == 0) {
    *heldMillis = plat::TickMillis() - since_;
    // Cleared before the mutex is let go, because HeldByMe reads the owner without it.
    owner_.store(std::thread::id());
    lock.unlock();
    free_.notify_one();
  }
  return true;
}

void EngineShared::SetListener(IJ8EventListener* l) {
  std::lock_guard<std::mutex> g(mu_);
  listener_ = plat::ComPtr<IJ8EventListener>(l);
}

plat::ComPtr<IJ8EventListener> EngineShared::Listener() {
  std::lock_guard<std::mutex> g(mu_);
  return listener_;
}

void EngineShared::Log(const std::string& utf8) {
  if (auto l = Listener()) l->OnLog(plat::Utf8ToWide(utf8));
}

void EngineShared::LogException(const std::string& msg, const std::string& emsg, int32_t systemError) {
  if (auto l = Listener()) l->OnLogException(plat::Utf8ToWide(msg), plat::Utf8ToWide(emsg), false, systemError);
}

void EngineShared::ScanYield(bool yielding) {
  if (auto l = Listener()) yielding ? l->OnScanYield() : l->OnScanResume();
}

bool EngineShared::PersonAwayFor(uint64_t millis) {
  auto l = Listener();
  uint64_t idle = 0;
  return !l || l->UserIdleMillis(&idle) != plat::S_OK || idle >= millis;
}

EngineShared::CommitHold::~CommitHold() {
  if (!held_) return;
  uint64_t held = 0;
  s_.lock_.Release(&held);
}

}  // namespace j8::engine
