/*
 * Answers look-ups from a map of drive states that one test thread keeps filled. GetDriveState
 * reduces a path to its mount point, turns an expired state into dsToTest and wakes Run, which
 * probes one due drive at a time on a detached helper thread and writes the result back. lock_
 * guards the map and is let go while a probe or a logon question is under way. Probe results and
 * logon answers live in shared objects, so that a late one still finds its memory after the tester
 * is gone.
 */
#include "scan/network_share.h"

#include <sys/stat.h>

#include <cerrno>

#include <chrono>

#include "platform/sys/clock.h"

namespace j8 {
namespace {

constexpr auto kIdlePause = std::chrono::milliseconds(300);
constexpr auto kProbePoll = std::chrono::milliseconds(20);
constexpr uint64_t kMountsMaxAgeMs = 1000;

uint8_t StatProbe(const std::string& drive) {
  struct stat st;
  return ShareStateOfProbe(stat(drive.c_str(), &st) == 0 ? 0 : errno);
}

// Copied, without a lock, when a tester with no logon of its own is built: a later SetShareLogon
// does not reach testers that exist already.
TNetworkTestThread::TLogon g_share_logon;

}  // namespace

uint8_t ShareStateOfProbe(int error) {
  switch (error) {
    case 0: return dsReachable;
    // A CIFS or NFS (Kerberos) mount answers these until its user logs on
    // again (an expired or missing ticket or password).
    case EACCES:
    case EKEYEXPIRED:
    case ENOKEY:
      return dsNeedsPassword;
    default: return dsUnreachable;
  }
}

struct TNetworkTestThread::TProbeResult {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  uint8_t state = dsUnreachable;
};

TNetworkTestThread::TNetworkTestThread() : TNetworkTestThread(TOptions()) {}

void SetShareLogon(TNetworkTestThread::TLogon logon) { g_share_logon = std::move(logon); }

TNetworkTestThread::TNetworkTestThread(TOptions options) : options_(std::move(options)) {
  // The defaults are filled in before the thread starts, as Run reads options_ without a lock.
  if (!options_.probe) options_.probe = StatProbe;
  if (!options_.logon) options_.logon = g_share_logon;
  thread_ = std::thread([this] { Run(); });
}

TNetworkTestThread::~TNetworkTestThread() {
  {
    // Set under the lock, so that Run cannot miss the wake-up between its check of stop_ and its
    // wait. A wait for a probe sees stop_ at its next 20 ms poll.
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::string TNetworkTestThread::DriveKey(const std::string& path) {
  if (path.empty() || path[0] != '/') return "";
  std::lock_guard<std::mutex> guard(mounts_lock_);
  if (options_.mounts) {
    mounts_ = options_.mounts();
  } else if (!mounts_read_ || plat::TickMillis() - mounts_read_at_ >= kMountsMaxAgeMs) {
    mounts_ = TMountTable::ReadCurrent();
    mounts_read_at_ = plat::TickMillis();
    mounts_read_ = true;
  }
  const TMountEntry* m = mounts_.Find(path);
  return m ? m->mount_point : "";
}

uint8_t TNetworkTestThread::GetDriveState(const std::string& path) {
  const std::string key = DriveKey(path);
  if (key.empty()) return dsNoDrive;
  std::unique_lock<std::mutex> guard(lock_);
  TDrive& d = drives_[key];
  if (d.state == kAsking) TakeLogonAnswer(key, d);
  const uint64_t now = plat::TickMillis();
  // Expiry comes before the password case, so that the user is asked only on a recent answer: a
  // dsNeedsPassword older than 5 s is tested again first.
  if (d.state != dsToTest && d.state != kAsking && now >= d.valid_until) d.state = dsToTest;
  if (d.state == dsToTest) wake_.notify_all();
  if (d.state == kAsking) return dsToTest;
  if (d.state != dsNeedsPassword) return d.state;

  // The user is asked once, without waiting here; the drive's entry stays in
  // the map (never pruned), so the reference survives the unlock.
  d.state = kAsking;
  guard.unlock();
  if (options_.logon) {
    options_.logon(key, [answers = logon_answers_, key](bool ok) {
      std::lock_guard<std::mutex> a(answers->m);
      answers->answers[key] = ok;
    });
  } else {
    std::lock_guard<std::mutex> a(logon_answers_->m);
    // With nobody to ask, a refusal is filed, and the take below turns it into dsGivenUp within
    // this same call.
    logon_answers_->answers[key] = false;
  }
  guard.lock();
  TakeLogonAnswer(key, d);
  return d.state == kAsking ? static_cast<uint8_t>(dsToTest) : d.state;
}

void TNetworkTestThread::TakeLogonAnswer(const std::string& key, TDrive& d) {
  bool ok;
  {
    std::lock_guard<std::mutex> a(logon_answers_->m);
    auto it = logon_answers_->answers.find(key);
    if (it == logon_answers_->answers.end()) return;
    ok = it->second;
    logon_answers_->answers.erase(it);
  }
  if (ok) {
    d.state = dsReachable;
    d.valid_until = plat::TickMillis() + kReachableValidMs;
  } else {
    d.state = dsGivenUp;
    d.valid_until = plat::TickMillis() + kGivenUpValidMs;
  }
}

void TNetworkTestThread::InvalidateDrive(const std::string& path) {
  const std::string key = DriveKey(path);
  if (key.empty()) return;
  std::lock_guard<std::mutex> guard(lock_);
  auto it = drives_.find(key);
  // A drive whose user is being asked waits for that answer.
  if (it != drives_.end() && it->second.state != kAsking) it->second.valid_until = 0;
}

uint8_t TNetworkTestThread::ProbeWithDeadline(const std::shared_ptr<TProbeResult>& result) {
  const uint64_t start = plat::TickMillis();
  std::unique_lock<std::mutex> rl(result->m);
  for (;;) {
    if (result->cv.wait_for(rl, kProbePoll, [&] { return result->done; })) return result->state;
    if (stop_ || plat::TickMillis() - start >= options_.probe_deadline_ms) return dsUnreachable;
  }
}

void TNetworkTestThread::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!stop_) {
    auto due = drives_.end();
    for (auto it = drives_.begin(); it != drives_.end(); ++it) {
      if (it->second.state == dsToTest) {
        due = it;
        break;
      }
    }
    if (due == drives_.end()) {
      wake_.wait_for(guard, kIdlePause);
      continue;
    }
    const std::string key = due->first;
    std::shared_ptr<TProbeResult> previous = due->second.probe;
    uint8_t state;
    bool hung = false;
    if (previous) {
      std::lock_guard<std::mutex> rl(previous->m);
      hung = !previous->done;
    }
    if (hung) {
      // The last probe of this drive never came back: no second one.
      state = dsUnreachable;
    } else {
      auto result = std::make_shared<TProbeResult>();
      due->second.probe = result;
      guard.unlock();
      // The thread gets copies of the probe and the key, since it may outlive the tester. It locks
      // the result only after the probe has returned, so a blocked probe does not hold up the
      // deadline check.
      std::thread([result, probe = options_.probe, key] {
        uint8_t s = probe(key);
        std::lock_guard<std::mutex> rl(result->m);
        result->state = s;
        result->done = true;
        result->cv.notify_all();
      }).detach();
      state = ProbeWithDeadline(result);
      guard.lock();
    }
    TDrive& d = drives_[key];
    d.state = state;
    // dsNeedsPassword gets the short 5 s as well; a drive that timed out or still hangs is left
    // alone for 2 minutes unless it is invalidated.
    d.valid_until = plat::TickMillis() + (state == dsUnreachable ? kUnreachableValidMs : kReachableValidMs);
  }
}

bool WaitForDriveReachable(TNetworkTestThread& tester, const std::string& path, int count) {
  uint8_t state = tester.GetDriveState(path);
  // A logon question under way also reads as dsToTest, so the pauses cover the user's answer too.
  // A count of 3 gives at most four look-ups and 300 ms of pauses.
  for (int pauses = 0; state == dsToTest && pauses < count; ++pauses) {
    plat::SleepMillis(100);
    state = tester.GetDriveState(path);
  }
  return state == dsReachable;
}

}  // namespace j8
