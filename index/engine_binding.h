#pragma once
// The program's binding to the index engine j8lib.so: loading it once at
// start-up, the engine's event listener, the engine-wide access lock, and the
// maintenance steps the scanner thread runs between scanner slices.
//
// Every wrapper turns a failed engine call into its neutral answer (false,
// nothing done, Done left as the caller set it); only LoadEngine ends the
// program (exit code 11).
#include <functional>
#include <string>

#include "engine/j8lib.h"
#include "platform/com/class_object.h"
#include "platform/com/com_ptr.h"

namespace j8 {

class TDatabase;

// Start-up, before the scanner thread: loads AppDir + "/j8lib.so", creates
// the engine and hands it the event listener. On any failure shows the
// reinstall message through MessageDlgOrLog (even in server mode) and ends
// the process with ExitWithCode(11).
void LoadEngine();
// The same from `dir`, answering false and the reason instead of ending.
bool LoadEngineFrom(const std::string& dir, std::string* error);
// The reinstall message.
std::string EngineLoadFailureText();
// Releases the listener, the engine and the library (program end, tests).
void ReleaseEngine();

// The engine object; null before LoadEngine.
IJ8* GetEngine();
// Tests: puts `engine` in force (a reference is taken; null clears) and
// answers the previous one with a reference the caller owns.
IJ8* SetEngineForTesting(IJ8* engine);
// The library's class-object entry, kept after loading (null before).
plat::DllGetClassObjectFn GetEngineClassObjectEntry();
// A new search object of the engine; empty on failure.
plat::ComPtr<IJ8Search> CreateEngineSearch();

// How the listener's reports reach the program's services. Defaults: an
// engine exception is written to the usage log marked "(NON CRASH)", the
// yielding state is dropped. Set by the crash reporter and the progress bar.
void SetEngineExceptionReporter(
    std::function<void(const std::string& msg, const std::string& emsg, bool outOfResources, int systemError)> f);
void SetScanYieldingHandler(std::function<void(bool yielding)> f);

// The engine-wide reader lock, re-entrant for the thread that holds it. A
// user acquires it before a run of reads, searches or list walks and
// releases it on every path (see DBAccessLockHold).
class DBAccessLock {
 public:
  static void Acquire();
  static void Release();
};

class DBAccessLockHold {
 public:
  DBAccessLockHold() { DBAccessLock::Acquire(); }
  ~DBAccessLockHold() { DBAccessLock::Release(); }
  DBAccessLockHold(const DBAccessLockHold&) = delete;
  DBAccessLockHold& operator=(const DBAccessLockHold&) = delete;
};

// Conditions the engine reports, shown to the user on the user-interface
// thread.
enum class TEngineCondition { LoadError, CommitError, LargeMerge, ScanError, LowDisk };

// The message of a condition: the translated texts of its keys, one per line,
// joined with CR LF. `arg` is the database name (large merge) or the drive
// (low disk); `outOfDiskSpace` selects the scan-error variant. `translate`
// answers the text of a language key.
std::string EngineConditionText(TEngineCondition condition, const std::string& arg, bool outOfDiskSpace,
                                const std::function<std::string(const std::string& key)>& translate);
// How a condition is shown: the main window installs a poster that runs the
// message box on its thread. Without one the condition is written to the
// usage log. Called from the scanner thread.
using EngineConditionPoster = std::function<void(TEngineCondition, const std::string& arg, bool outOfDiskSpace)>;
void SetEngineConditionPoster(EngineConditionPoster poster);
void PostEngineCondition(TEngineCondition condition, const std::string& arg, bool outOfDiskSpace);
// What the poster runs on the user-interface thread: the message box (OK
// only, help context 0, default OK; not shown in server mode), a warning
// (event type 1) for a large merge, an error (event type 0) otherwise.
void ShowEngineCondition(TEngineCondition condition, const std::string& arg, bool outOfDiskSpace,
                         const std::function<std::string(const std::string& key)>& translate);

// Scanner thread maintenance. Done is set by the caller; each step clears it
// when there is more work.
void EngineLoadIdle(bool& done);
void EngineIdle(bool& done);
// `now`: local time as days since 1899-12-30.
bool CanBeginIncrementalScan(double now);
void EndIncrementalScan(bool loadInProgress, bool appActive, bool politeBackground);
// EnsureLoaded of the database, or of every database with nullptr, unless it
// is not loaded at all.
void KeepDatabasesAlive(TDatabase* database);
bool EnableDiskIOMonitoring();

}  // namespace j8
