#pragma once
// What the databases ask of the scanner framework: stopping, pausing and
// notifying the scanners of one database, and which thread is the scanner
// thread. The scanner manager installs its implementation at start-up; until
// then there are no scanners (nothing to stop or notify) and every thread
// counts as the scanner thread.
//
// Thread: the hooks are called from any thread; an implementation moves work
// to the scanner thread itself where it must run there.
#include <cstdint>
#include <initializer_list>
#include <string>

namespace j8 {

class TScanner;

class IScannerHooks {
 public:
  virtual ~IScannerHooks() = default;
  // TScannerManager.StopScanners(DbId).
  virtual void StopScanners(int32_t dbId) = 0;
  // TScanner.NotifyDatabaseUnloaded of every scanner of the database, run on
  // the scanner thread (queued as a scanner-thread event from other threads).
  virtual void NotifyScannersOfUnload(int32_t dbId) = 0;
  // Whether a scanner of the database other than `except` is in one of the
  // states (1 scanning, 2 paused, ...).
  virtual bool AnyOtherInStates(int32_t dbId, std::initializer_list<int> states, const TScanner* except) = 0;
  // Pauses every scanner of the database whose state is not `keepState`, with
  // the status message.
  virtual void PauseScannersExcept(int32_t dbId, int keepState, const std::string& message) = 0;
  // TScanner.ResetAfterErase of every scanner of the database.
  virtual void ResetAfterErase(int32_t dbId) = 0;
  virtual bool IsScannerThread() = 0;
};

// The hooks in force (the no-scanner default unless some were set).
IScannerHooks& GetScannerHooks();
// Installs `hooks` (not owned); nullptr restores the default. Returns the
// previous ones.
IScannerHooks* SetScannerHooks(IScannerHooks* hooks);

}  // namespace j8
