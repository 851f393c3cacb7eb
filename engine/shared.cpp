#include "engine/shared.h"

#include "platform/com/wide_string.h"
#include "platform/sys/clock.h"

namespace j8::engine {

void AccessLockImpl::Took() {
  if (depth_++ == 0) {
    owner_.store(std::this_thread::get_id());
    since_ = plat::TickMillis();
  }
}

void AccessLockImpl::Acquire() {
  mu_.lock();
  Took();
}

bool AccessLockImpl::TryAcquireFor(uint32_t millis) {
  if (!mu_.try_lock_for(std::chrono::milliseconds(millis))) return false;
  Took();
  return true;
}

bool AccessLockImpl::Release(uint64_t* heldMillis) {
  *heldMillis = 0;
  if (!HeldByMe()) return false;
  if (--depth_ == 0) {
    uint64_t held = plat::TickMillis() - since_;
    *heldMillis = held == 0 ? 0 : held;
    owner_.store(std::thread::id());
  }
  mu_.unlock();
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

EngineShared::CommitHold::~CommitHold() {
  if (!held_) return;
  uint64_t held = 0;
  s_.lock_.Release(&held);
}

}  // namespace j8::engine
