#pragma once
// State the engine object shares with its databases: the program's event
// listener and the engine-wide access lock.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "engine/j8lib.h"
#include "platform/com/com_ptr.h"

namespace j8::engine {

// Re-entrant reader lock. A hold of the outermost level longer than
// kLongHoldMillis is reported through the listener as a "[lock]" line.
class AccessLockImpl {
 public:
  static constexpr uint64_t kLongHoldMillis = 1000;
  void Acquire();
  // Gives up after `millis`; answers whether the lock is now held.
  bool TryAcquireFor(uint32_t millis);
  // False when the calling thread does not hold the lock. *heldMillis is the
  // outermost hold's length when this release ended it, else 0.
  bool Release(uint64_t* heldMillis);
  bool HeldByMe() const { return owner_.load() == std::this_thread::get_id(); }

 private:
  // A mutex and a condition variable rather than a timed recursive mutex: the
  // thread sanitizer follows these, and the owner and depth are ours anyway.
  std::mutex mu_;
  std::condition_variable free_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // guarded by mu_
  uint64_t since_ = 0;
};

class EngineShared {
 public:
  void SetListener(IJ8EventListener* l);
  // Writes a diagnostic line through the listener (dropped without one).
  void Log(const std::string& utf8);
  void LogException(const std::string& msg, const std::string& emsg, int32_t systemError);
  void ScanYield(bool yielding);
  // Whether the person has left the machine alone for `millis` (true without
  // a listener, or one that cannot tell).
  bool PersonAwayFor(uint64_t millis);

  AccessLockImpl& Lock() { return lock_; }

  // Scoped try-hold of the access lock for commits.
  class CommitHold {
   public:
    CommitHold(EngineShared& s, uint32_t millis) : s_(s), held_(s.lock_.TryAcquireFor(millis)) {}
    ~CommitHold();
    bool Held() const { return held_; }

   private:
    EngineShared& s_;
    bool held_;
  };

 private:
  plat::ComPtr<IJ8EventListener> Listener();
  std::mutex mu_;
  plat::ComPtr<IJ8EventListener> listener_;
  AccessLockImpl lock_;
};

}  // namespace j8::engine
