/*
 * Calls Attempt until it returns, sleeping after a failure by the next kSchedule entry and testing
 * the budgets before a sleep, so the last one may overshoot: a run budget of 250 sleeps 300 in
 * all.
 */
#include "base/retry.h"

#include <iterator>

#include "platform/sys/clock.h"

namespace j8 {
namespace {
constexpr uint32_t kSchedule[] = {100, 100, 100, 100, 100, 500, 1000, 1000, 1000, 1000, 1000, 2000};
constexpr size_t kScheduleLength = std::size(kSchedule);
}  // namespace

void TTryTryAgain::Run() {
  uint32_t run_wait = 0;
  size_t next = 0;
  for (;;) {
    try {
      Attempt();
      TotalWait = 0;
      return;
    } catch (...) {
      if (TotalWait >= MaxTotalWait || run_wait >= MaxRunWait) throw;
    }
    uint32_t delay = kSchedule[next];
    if (next + 1 < kScheduleLength) ++next;
    plat::SleepMillis(delay);
    TotalWait += delay;
    run_wait += delay;
  }
}

}  // namespace j8
