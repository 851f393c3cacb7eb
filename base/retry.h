#pragma once
// TTryTryAgain: runs an action again after it raised, sleeping 100 ms five
// times, then 500 ms, then 1000 ms five times, then 2000 ms each time, until
// it succeeds or a sleep budget is spent. Sleeps go through plat::SleepMillis
// on the calling thread. An object belongs to one thread.
#include <cstdint>

namespace j8 {

class TTryTryAgain {
 public:
  // `max_run_wait`: milliseconds one Run may sleep; `max_total_wait`:
  // milliseconds consecutive failing Runs may sleep together.
  TTryTryAgain(uint32_t max_run_wait, uint32_t max_total_wait)
      : MaxRunWait(max_run_wait), MaxTotalWait(max_total_wait) {}
  virtual ~TTryTryAgain() = default;

  // Calls Attempt until it returns (TotalWait becomes 0) or a budget is
  // spent, then raises Attempt's last exception (TotalWait keeps its value,
  // so a second Run right after gives up after one try). Budgets of 0 make
  // one try.
  void Run();
  void Reset() { TotalWait = 0; }

  uint32_t TotalWait = 0;  // slept over the failed runs since the last success
  uint32_t MaxRunWait;
  uint32_t MaxTotalWait;

 protected:
  virtual void Attempt() = 0;
};

}  // namespace j8
