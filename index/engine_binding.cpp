/*
 * Holds the program's one engine object in process-wide globals and wraps calls to it in plain
 * functions. LoadEngineFrom maps the library, creates the engine and connects the listener, and
 * publishes them under g_mu only when all three worked; ReleaseEngine takes engine and listener
 * out again. Reports from the engine arrive at the listener, which copies the installed handler
 * under the lock and calls it unlocked. Database error flags travel the other way: EngineIdle
 * turns them into conditions for the installed poster. The remaining wrappers look the engine up
 * through GetEngine on each call.
 */
#include "index/engine_binding.h"

#include <memory>
#include <mutex>
#include <vector>

#include "index/database.h"
#include "index/scanner_hooks.h"
#include "platform/com/wide_string.h"
#include "platform/process/process.h"
#include "services/exit_codes.h"
#include "services/helpers.h"
#include "services/identity.h"
#include "services/message_wrappers.h"
#include "services/usage_log.h"

namespace j8 {
namespace {

using ExceptionReporter = std::function<void(const std::string&, const std::string&, bool, int)>;

// Guards the globals below. It is not recursive and the listener's callbacks take it, so handlers
// are copied out and run after it is released; a handler may then install another one or call
// GetEngine without a deadlock.
std::mutex g_mu;
// Libraries stay mapped for the whole run: objects they made may outlive the
// engine object.
std::vector<std::unique_ptr<plat::ClassLibrary>> g_libraries;
plat::ComPtr<IJ8> g_engine;
plat::ComPtr<IJ8EventListener> g_listener;
plat::DllGetClassObjectFn g_entry = nullptr;
ExceptionReporter g_reporter;
std::function<void(bool)> g_yielding;
EngineConditionPoster g_poster;

class TJ8EventListener : public plat::ComObject<IJ8EventListener> {
 public:
  // A failed log write is swallowed here, so the exception does not travel back through the engine
  // that made the call.
  HRESULT OnLog(const std::u16string& line) override {
    try {
      WriteLogLine(ExpandLogMarker(plat::WideToUtf8(line)));
    } catch (const std::exception&) {
    }
    return plat::S_OK;
  }
  HRESULT OnLogException(const std::u16string& msg, const std::u16string& emsg, bool outOfResources,
                         int32_t systemError) override {
    ExceptionReporter r;
    {
      // The copy keeps the reporter callable even if SetEngineExceptionReporter replaces it during
      // the call.
      std::lock_guard<std::mutex> g(g_mu);
      r = g_reporter;
    }
    std::string m = plat::WideToUtf8(msg), e = plat::WideToUtf8(emsg);
    try {
      if (r)
        r(m, e, outOfResources, systemError);
      else
        WriteLogLine("Engine exception: " + m + ": " + e + " (" + std::to_string(systemError) + ") (NON CRASH)");
    } catch (const std::exception&) {
    }
    return plat::S_OK;
  }
  HRESULT OnScanYield() override { return Yield(true); }
  HRESULT OnScanResume() override { return Yield(false); }
  HRESULT UserIdleMillis(uint64_t* millis) override {
    if (!millis) return plat::E_POINTER;
    *millis = GetUserIdleTime();
    return plat::S_OK;
  }

 private:
  HRESULT Yield(bool yielding) {
    std::function<void(bool)> f;
    {
      std::lock_guard<std::mutex> g(g_mu);
      f = g_yielding;
    }
    if (f) f(yielding);
    return plat::S_OK;
  }
};

// The first "%s" of a translated format becomes the argument.
std::string Formatted(const std::string& format, const std::string& arg) {
  // With "Restart %s now" and "J8", at is 8: the first eight characters, "J8", then the rest from
  // position 10 give "Restart J8 now". A format without "%s" comes back unchanged, and a second
  // "%s" stays as text.
  size_t at = format.find("%s");
  return at == std::string::npos ? format : format.substr(0, at) + arg + format.substr(at + 2);
}

}  // namespace

std::string EngineLoadFailureText() {
  return "An error occurred while trying to load " + plat::LinuxProgramFileName("j8lib.dll") +
         ".\r\nPlease reinstall " + AppDisplayName + " and try again.";
}

// Works on locals until everything has succeeded, so a failed load leaves an earlier engine in
// force. The library is declared before the objects it makes: on failure the locals are destroyed
// in reverse order, and the library goes last.
bool LoadEngineFrom(const std::string& dir, std::string* error) {
  std::string why;
  auto lib = plat::ClassLibrary::Load(dir + "/" + kEngineLibraryName, &why);
  plat::ComPtr<IJ8> engine;
  plat::ComPtr<IJ8EventListener> listener;
  if (lib) {
    // Starts as a failure, so the message has an error code even if Create leaves it untouched.
    HRESULT hr = plat::E_FAIL;
    engine = lib->Create<IJ8>(CLSID_J8, &hr);
    if (!engine) why = "the engine object could not be created (" + std::to_string(hr) + ")";
  }
  if (engine) {
    listener = plat::ComPtr<IJ8EventListener>(new TJ8EventListener());
    if (plat::Failed(engine->SetupEvents(listener.Get()))) {
      why = "the engine refused its event listener";
      // Dropping the engine sends this case through the same failure branch as a missing library.
      engine = nullptr;
    }
  }
  if (!engine) {
    if (error) *error = why;
    return false;
  }
  std::lock_guard<std::mutex> g(g_mu);
  // Read before the next line moves lib away and leaves it empty.
  g_entry = lib->Entry();
  g_libraries.push_back(std::move(lib));
  g_engine = engine;
  g_listener = listener;
  return true;
}

void LoadEngine() {
  std::string why;
  if (LoadEngineFrom(AppDir, &why)) return;
  // A failing log must prevent neither the message box nor the exit.
  try {
    WriteLogLine("Engine not loaded: " + why);
  } catch (const std::exception&) {
  }
  MessageDlgOrLog(EngineLoadFailureText(), TMsgDlgType::mtError, mbOK, 0, mrOk, true, 2);
  ExitWithCode(11);
}

// Moving the pointers out under the lock makes GetEngine answer null at once, while the engine
// itself is called unlocked. The library and its entry stay, so CreateEngineSearch still works
// afterwards.
void ReleaseEngine() {
  plat::ComPtr<IJ8> engine;
  plat::ComPtr<IJ8EventListener> listener;
  {
    std::lock_guard<std::mutex> g(g_mu);
    engine = std::move(g_engine);
    listener = std::move(g_listener);
  }
  // The engine must let go of the listener before the last references to both are dropped.
  if (engine) engine->SetupEvents(nullptr);
  listener = nullptr;
  engine = nullptr;
}

IJ8* SetEngineForTesting(IJ8* engine) {
  std::lock_guard<std::mutex> g(g_mu);
  IJ8* old = g_engine.Get();
  // The assignment below drops the global's own reference; this one keeps the old engine alive for
  // the caller.
  if (old) old->AddRef();
  g_engine = plat::ComPtr<IJ8>(engine);
  return old;
}

// The lock covers only the read, and no reference is added: the pointer must not be used after
// ReleaseEngine or SetEngineForTesting has replaced the engine.
IJ8* GetEngine() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_engine.Get();
}

plat::DllGetClassObjectFn GetEngineClassObjectEntry() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_entry;
}

// Asks the library loaded last, not g_engine, so an engine set by a test has no influence here.
plat::ComPtr<IJ8Search> CreateEngineSearch() {
  std::lock_guard<std::mutex> g(g_mu);
  if (g_libraries.empty()) return {};
  return g_libraries.back()->Create<IJ8Search>(CLSID_J8Search);
}

void SetEngineExceptionReporter(ExceptionReporter f) {
  std::lock_guard<std::mutex> g(g_mu);
  g_reporter = std::move(f);
}

void SetScanYieldingHandler(std::function<void(bool)> f) {
  std::lock_guard<std::mutex> g(g_mu);
  g_yielding = std::move(f);
}

// Acquire and Release each look the engine up anew, so the same engine must be in force for both.
// Without one, both do nothing.
void DBAccessLock::Acquire() {
  if (IJ8* e = GetEngine()) e->AccessLock(true);
}

void DBAccessLock::Release() {
  if (IJ8* e = GetEngine()) e->AccessLock(false);
}

std::string EngineConditionText(TEngineCondition condition, const std::string& arg, bool outOfDiskSpace,
                                const std::function<std::string(const std::string& key)>& translate) {
  // Builds the language key from the number: 1126 asks for "IDS_1126".
  auto t = [&](int id) { return translate("IDS_" + std::to_string(id)); };
  std::vector<std::string> lines;
  switch (condition) {
    case TEngineCondition::LoadError:
      lines = {t(1126), t(1127), Formatted(t(1128), AppDisplayName)};
      break;
    case TEngineCondition::CommitError:
      lines = {t(1110), Formatted(t(1119), AppDisplayName), t(1120), t(1121), t(1122), t(1123)};
      break;
    case TEngineCondition::LargeMerge:
      lines = {t(1124), Formatted(t(1125), arg)};
      break;
    case TEngineCondition::ScanError:
      // A full disk gives three lines of its own, otherwise two texts share one line with two
      // spaces between them. The two lines after the branch close both variants, for five or three
      // lines in all.
      if (outOfDiskSpace)
        lines = {t(1110), t(1111), Formatted(t(1112), AppDisplayName)};
      else
        lines = {t(1110) + "  " + t(1113)};
      lines.push_back(t(1114));
      lines.push_back(t(1115));
      break;
    case TEngineCondition::LowDisk:
      lines = {t(1116), t(1117), Formatted(t(1118), arg)};
      break;
  }
  std::string text;
  // The separator goes before every line but the first, so the text does not end in CR LF.
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\r\n" : "") + lines[i];
  return text;
}

void SetEngineConditionPoster(EngineConditionPoster poster) {
  std::lock_guard<std::mutex> g(g_mu);
  g_poster = std::move(poster);
}

// Without a poster, a large merge of the database "All" is logged as "Engine condition 2 All", the
// number being the position in TEngineCondition.
void PostEngineCondition(TEngineCondition condition, const std::string& arg, bool outOfDiskSpace) {
  EngineConditionPoster p;
  {
    std::lock_guard<std::mutex> g(g_mu);
    p = g_poster;
  }
  if (p) {
    p(condition, arg, outOfDiskSpace);
    return;
  }
  try {
    WriteLogLine("Engine condition " + std::to_string(static_cast<int>(condition)) + " " + arg);
  } catch (const std::exception&) {
  }
}

void ShowEngineCondition(TEngineCondition condition, const std::string& arg, bool outOfDiskSpace,
                         const std::function<std::string(const std::string& key)>& translate) {
  const bool warning = condition == TEngineCondition::LargeMerge;
  MessageDlgOrLog(EngineConditionText(condition, arg, outOfDiskSpace, translate),
                  warning ? TMsgDlgType::mtWarning : TMsgDlgType::mtError, mbOK, 0, mrOk, false, warning ? 1 : 0);
}

void EngineLoadIdle(bool& done) {
  IJ8* e = GetEngine();
  bool notFinished = false;
  // The engine's answer counts only if the call succeeded, and done is only ever cleared, so a
  // failing engine cannot keep the caller looping.
  if (e && plat::Succeeded(e->LoadIdle(&notFinished)) && notFinished) done = false;
}

void EngineIdle(bool& done) {
  ProcessDeleteLater(done);
  // The count is taken once; an index that yields no database by the time it is reached is
  // skipped.
  for (int i = 0, n = DatabaseCount(); i < n; ++i) {
    TDatabase* db = DatabaseFromIndex(i);
    if (!db) continue;
    // The first flag that is set; the others wait for a later pass.
    if (db->GetErrorFlag(efLoadError)) {
      db->ClearErrorFlag(efLoadError);
      PostEngineCondition(TEngineCondition::LoadError, std::string(), false);
    } else if (db->GetErrorFlag(efCommitError)) {
      // With a load error also set, this branch is not reached in the same pass: the load error is
      // posted first, and the erase follows on a later one.
      db->ClearErrorFlag(efCommitError);
      db->Erase("CommitError");
      PostEngineCondition(TEngineCondition::CommitError, std::string(), false);
    } else if (db->GetErrorFlag(efLargeMerge)) {
      db->ClearErrorFlag(efLargeMerge);
      PostEngineCondition(TEngineCondition::LargeMerge, db->GetDbName(), false);
    } else if (db->GetErrorFlag(efNoIncDict)) {
      // This flag posts no condition to the user; it only asks for the scanners to be paused.
      db->ClearErrorFlag(efNoIncDict);
      GetScannerHooks().PauseScannersExcept(db->GetDbId(), 3, "Error after index commit");
    }
  }
  IJ8* e = GetEngine();
  bool more = false;
  if (e && plat::Succeeded(e->Idle(&more)) && more) done = false;
}

bool CanBeginIncrementalScan(double now) {
  IJ8* e = GetEngine();
  bool b = false;
  return e && plat::Succeeded(e->CanBeginIncrementalScan(now, &b)) && b;
}

void EndIncrementalScan(bool loadInProgress, bool appActive, bool politeBackground) {
  // A polite background scan is passed on as if the program were active: appActive false with
  // politeBackground true gives true as the second argument.
  if (IJ8* e = GetEngine()) e->EndIncrementalScan(loadInProgress, appActive || politeBackground, false);
}

void KeepDatabasesAlive(TDatabase* database) {
  if (database) {
    database->KeepAlive();
    return;
  }
  for (int i = 0, n = DatabaseCount(); i < n; ++i)
    if (TDatabase* db = DatabaseFromIndex(i)) db->KeepAlive();
}

bool EnableDiskIOMonitoring() {
  IJ8* e = GetEngine();
  return e && plat::Succeeded(e->EnableDiskIOBasedPerformanceMonitoring());
}

}  // namespace j8
