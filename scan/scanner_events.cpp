/*
 * Runs an event's procedure, clearing it first so that even re-entry cannot repeat it.
 */
#include "scan/scanner_events.h"

#include "base/assert.h"
#include "scan/scanner_host.h"

namespace j8 {

void TScannerThreadEvent::Run() {
  J8_ASSERT(IsScannerThread());
  auto proc = std::move(proc_);
  proc_ = nullptr;
  if (proc) proc();
}

}  // namespace j8
