#pragma once
// Crash reports: every exception that reaches the program's handlers, and
// every one a part catches but wants reported, becomes one report in
// DataPath/"crash.log" (emptied by the first report of a run) and in the
// usage log: the version, the module bases, the shortened message, where it
// was thrown and the stack, a description (automatic, or asked of the user),
// the machine's facts and a copy of "state.ini". The usage log is then
// queued for upload.
//
// Thread: any thread may report; only the main thread writes. A report from
// another thread is copied into a TDumpExceptionInfoStruct and posted to the
// report window on the main thread (WM_DUMP_EXCEPTION_INFO), and the caller
// goes on at once.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/window/window.h"
#include "services/message_wrappers.h"

namespace j8 {

inline constexpr uint32_t WM_DUMP_EXCEPTION_INFO = plat::WM_USER + 513;

// The payload of WM_DUMP_EXCEPTION_INFO, made by the sender, freed by the
// handler. The texts are cut to 1023 characters and zero-terminated; the
// throw record of the sending thread comes along, so the report shows that
// thread's stack.
struct TDumpExceptionInfoStruct {
  char Description[1024] = {};
  char Message[1024] = {};
  bool IsOutOfResources = false;
  bool IsWin32Error = false;
  bool Upload = false;
  uintptr_t ExceptionAddress = 0;
  uint32_t StackCount = 0;
  uintptr_t Stack[64] = {};
};

// [Debug] UserEmail at start-up, and what the user gave in the query form.
extern std::string UserEmail;
// [General] ReportHeapStatusOnCrash at start-up.
extern bool ReportHeapStatusOnCrash;

// The entry for every report. An empty description asks the user; callers
// that go on working put "(NON CRASH)" into theirs. `e` may be null ("No
// message").
void ReportException(const std::string& description, const std::exception* e, bool upload);
void ReportExceptionText(const std::string& description, const std::string& message, bool is_out_of_resources,
                         bool is_win32_error, bool upload);
// Writes the report. Main thread only. Never throws: its own failure becomes
// the usage line "!!! ERROR DUMPING EXCEPTION INFO !!!".
void DumpException(const std::string& description, const std::string& message, bool is_out_of_resources,
                   bool is_win32_error, bool upload);
// The error hook of the buffered file: ReportException(description, e, true).
void ReportBufferedFileError(const std::string& description, const std::exception& e);

// Paths lose their folders: from a drive letter before ":\", from "\\", or
// from an absolute "/" path (at the start or after a blank, quote or
// bracket) the rest becomes what follows the message's last separator.
std::string ShortenExceptionMessage(const std::string& message);

// Creates the hidden window on the calling (main) thread that receives the
// reports handed over by other threads; the start-up calls it once
// MainThreadId is set. DestroyCrashReportWindow at shutdown.
void CreateCrashReportWindow();
void DestroyCrashReportWindow();
plat::Hwnd CrashReportWindow();
// Handles one WM_DUMP_EXCEPTION_INFO: writes the report and frees the struct.
void HandleDumpExceptionInfo(intptr_t lparam);

// The query form: shows the shortened message, asks for a description and
// the e-mail address; its Submit calls SubmitCrashQuery. The window work
// installs a factory; without one the user is never asked.
class ICrashQueryForm : public TModalForm {
 public:
  // `no_net`: the no-network build's short form.
  virtual void Prepare(const std::string& shortened_message, const std::string& user_email, bool no_net) = 0;
};
void SetCrashQueryFormFactory(std::function<std::unique_ptr<ICrashQueryForm>()> factory);
// Submit of the query form: unless the build has no network, keeps the
// address (also as [Debug] UserEmail) and the description for the report.
void SubmitCrashQuery(const std::string& email, const std::string& description);

// Seams for parts built later: whether the HTTP server object exists, and
// the queueing of the usage log for upload (with the wait for the send).
void SetServerRunningProbe(std::function<bool()> probe);
void SetCrashUploadHook(std::function<void()> upload);

// Tests only: a new run (crash.log is emptied again by the next report), no
// description kept.
void ResetCrashReportForTesting();

}  // namespace j8
