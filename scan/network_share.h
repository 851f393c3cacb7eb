#pragma once
// The reachability of network drives, tested in the background so that the
// file scan and the scope dialog only ever look up a remembered answer: a
// dead network mount can block whoever touches it for minutes.
//
// A path's drive is the mount point of the file system that holds it (from
// the mount table). The test thread probes drives that are due, one at a
// time, each within a deadline: a probe that does not answer in time counts
// as unreachable, and a drive whose earlier probe still hangs is not probed
// again until that probe returns, so a hung mount never stalls the scan nor
// piles up threads.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "scan/mount_table.h"

namespace j8 {

enum TDriveState : uint8_t {
  dsReachable = 0,
  dsUnreachable = 1,
  dsToTest = 2,         // new, expired or invalidated: not known yet
  dsNeedsPassword = 3,  // reachable only after the user logs on
  dsGivenUp = 4,        // the user did not log on
  dsNoDrive = 5,        // (answer only) the path has no drive
};

// The state a test of a share's mount point gives for the error of its
// stat (0: none): reachable; needs a password when the share refuses the
// caller (EACCES, EKEYEXPIRED, ENOKEY); else unreachable.
uint8_t ShareStateOfProbe(int error);

class TNetworkTestThread {
 public:
  // Tests one drive (its mount point); may block. Answers dsReachable,
  // dsUnreachable or dsNeedsPassword.
  using TProbe = std::function<uint8_t(const std::string& drive)>;
  // Asks the user to log on to a drive without waiting for the answer:
  // `done` (any thread, at most once) tells whether the logon worked.
  using TLogon = std::function<void(const std::string& drive, std::function<void(bool ok)> done)>;
  using TMounts = std::function<TMountTable()>;

  struct TOptions {
    TProbe probe;    // default: stat of the mount point
    TLogon logon;    // default: the program's (SetShareLogon); none: a logon fails
    TMounts mounts;  // default: the process's mount table, read at most once a second
    uint32_t probe_deadline_ms = 10000;
  };

  static constexpr int64_t kReachableValidMs = 5 * 1000;
  static constexpr int64_t kUnreachableValidMs = 2 * 60 * 1000;
  static constexpr int64_t kGivenUpValidMs = 15 * 60 * 1000;

  // Start the test thread.
  TNetworkTestThread();
  explicit TNetworkTestThread(TOptions options);
  // Stops the test thread and waits for it (a hung probe is left behind).
  ~TNetworkTestThread();
  TNetworkTestThread(const TNetworkTestThread&) = delete;
  TNetworkTestThread& operator=(const TNetworkTestThread&) = delete;

  // The remembered state of the drive of `path`; any thread, never touches
  // the network. A drive met for the first time, or whose answer expired,
  // answers dsToTest and is queued for the test thread. A drive that needs a
  // password is offered to the user once (the logon); while the user is
  // asked it answers dsToTest, then dsReachable or dsGivenUp.
  uint8_t GetDriveState(const std::string& path);
  // The drive's next look-up queues it for a new test. Any thread.
  void InvalidateDrive(const std::string& path);
  // The drive of a path: its mount point, "" when it has none.
  std::string DriveKey(const std::string& path);

 private:
  struct TProbeResult;
  // Logon answers that arrived, by drive; outlives the tester.
  struct TLogonAnswers {
    std::mutex m;
    std::map<std::string, bool> answers;
  };
  // Internal: the user is being asked (answered as dsToTest).
  static constexpr uint8_t kAsking = 6;
  struct TDrive {
    uint8_t state = dsToTest;
    uint64_t valid_until = 0;  // clock ticks (ms)
    // The last probe of this drive, while it may still be running.
    std::shared_ptr<TProbeResult> probe;
  };

  void Run();
  // Probes `drive` on a helper thread; waits at most the deadline.
  uint8_t ProbeWithDeadline(const std::shared_ptr<TProbeResult>& result);

  // Takes an arrived logon answer for `key` into `d`; under lock_.
  void TakeLogonAnswer(const std::string& key, TDrive& d);

  TOptions options_;
  std::shared_ptr<TLogonAnswers> logon_answers_ = std::make_shared<TLogonAnswers>();
  std::mutex lock_;  // guards drives_
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};
  std::map<std::string, TDrive> drives_;
  std::mutex mounts_lock_;  // guards the mount table cache
  TMountTable mounts_;
  uint64_t mounts_read_at_ = 0;
  bool mounts_read_ = false;
  std::thread thread_;
};

// The logon of the testers made without one of their own: the program's
// question to the user (null: none). Set once at start.
void SetShareLogon(TNetworkTestThread::TLogon logon);

// Asks GetDriveState; while the answer is dsToTest and fewer than `count`
// pauses of 100 ms were made, pauses and asks again. True when the final
// answer is dsReachable.
bool WaitForDriveReachable(TNetworkTestThread& tester, const std::string& path, int count);

}  // namespace j8
