/*
 * Keeps the process-wide pointer to the scanner hooks and a default object, so GetScannerHooks has
 * something to return before any are installed.
 */
#include "index/scanner_hooks.h"

#include <atomic>

namespace j8 {
namespace {

class NoScanners final : public IScannerHooks {
 public:
  void StopScanners(int32_t) override {}
  void NotifyScannersOfUnload(int32_t) override {}
  bool AnyOtherInStates(int32_t, std::initializer_list<int>, const TScanner*) override { return false; }
  void PauseScannersExcept(int32_t, int, const std::string&) override {}
  void ResetAfterErase(int32_t) override {}
  bool IsScannerThread() override { return true; }
};

NoScanners g_none;
std::atomic<IScannerHooks*> g_hooks{&g_none};

}  // namespace

IScannerHooks& GetScannerHooks() { return *g_hooks.load(); }

// The exchange is atomic, but another thread may still be using the previous hooks, so they must
// outlive such calls.
IScannerHooks* SetScannerHooks(IScannerHooks* hooks) { return g_hooks.exchange(hooks ? hooks : &g_none); }

}  // namespace j8
