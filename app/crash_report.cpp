/*
 * Turns a caught exception into one text report, written to crash.log and the usage log. On the
 * main thread a report goes straight to DumpException; another thread copies its texts and throw
 * record into a heap struct and posts it to the report window, whose handler writes it. Both ways
 * meet in WriteReport, wrapped so that its failures stay inside. MainThreadId and the report
 * window must be set up before other threads report. The form, the server probe and the upload are
 * installed as callbacks, and each may be absent.
 */
#include "app/crash_report.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/run_modes.h"
#include "platform/crash/machine_facts.h"
#include "platform/crash/stack_trace.h"
#include "platform/process/process.h"
#include "platform/sys/system_info.h"
#include "services/event_log.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"
#include "services/usage_log.h"

namespace j8 {

std::string UserEmail;
bool ReportHeapStatusOnCrash = false;

namespace {

constexpr const char* kStars = "********************";
constexpr size_t kTextLimit = 1023;

// Filled by SubmitCrashQuery, read by WriteReport after the query form has closed.
std::string g_last_description;
// False until the first report of the run: that one empties crash.log, later ones append.
bool g_crash_log_written = false;
std::function<std::unique_ptr<ICrashQueryForm>()> g_query_factory;
std::function<bool()> g_server_running;
std::function<void()> g_upload;
// Read by any thread that reports; set by the main thread.
std::atomic<plat::Hwnd> g_report_window{0};

bool ServerRunning() { return g_server_running && g_server_running(); }

// Eight is the minimum number of digits, not a limit: 4096 gives "00001000", and a longer 64-bit
// address is printed in full.
std::string Hex8(uintptr_t v, bool upper) {
  char buf[24];
  std::snprintf(buf, sizeof buf, upper ? "%.8llX" : "%.8llx", static_cast<unsigned long long>(v));
  return buf;
}

// Takes bytes and prints units of 1048576, rounded: 1610612736 bytes show as 1536M.
std::string Megabytes(const char* label, uint64_t free, uint64_t total) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "  %s: %4.0fM Free / %4.0fM Total", label, free / 1048576.0, total / 1048576.0);
  return buf;
}

// Cuts to 1023 bytes so that the closing zero still fits: a text of 5000 bytes fills to[0] to
// to[1022], and the zero goes to to[1023].
void CopyText(char (&to)[1024], const std::string& from) {
  size_t n = std::min(from.size(), kTextLimit);
  std::memcpy(to, from.data(), n);
  to[n] = 0;
}

// Where the report goes: "crash.log" (CR LF line ends) and the usage log.
class ReportWriter {
 public:
  explicit ReportWriter(const std::string& crash_log) {
    auto mode = std::ios::binary | (g_crash_log_written ? std::ios::app : std::ios::trunc);
    crash_.open(crash_log, mode);
    g_crash_log_written = true;
  }
  void CrashOnly(const std::string& line) { crash_ << line << "\r\n"; }
  void Both(const std::string& line) {
    WriteLogLine(line, true);
    CrashOnly(line);
  }
  void Flush() { crash_.flush(); }

 private:
  std::ofstream crash_;
};

class ReportWindowProc : public plat::WindowProc {
 public:
  intptr_t HandleMessage(plat::Hwnd, uint32_t msg, uintptr_t, intptr_t lparam) override {
    if (msg == WM_DUMP_EXCEPTION_INFO) HandleDumpExceptionInfo(lparam);
    return 0;
  }
};
ReportWindowProc g_report_proc;

// The report proper; `address` and `stack` come from the throwing thread.
void WriteReport(const std::string& description, const std::string& raw_message, bool upload, uintptr_t address,
                 const std::vector<uintptr_t>& raw_stack) {
  // Shortened before anything is written, so both logs and the form get the message without its
  // folders.
  const std::string message = ShortenExceptionMessage(raw_message);
  const plat::ModuleRange self = plat::MainModule();
  const plat::ModuleRange engine = plat::ModuleByFileName(plat::LinuxProgramFileName("j8lib.dll"));

  std::vector<std::string> head;
  head.push_back("Version: " + GetVersionString() + "   Date: " + FormatLogTime(false, false));
  head.push_back("J8Base: " + Hex8(self.base + 4096, false));
  // An engine that is not loaded has base 0 and therefore shows as 00001000.
  head.push_back("J8LibBase: " + Hex8(engine.base + 4096, false));
  head.push_back(message);
  head.push_back("Exception Address: " + Hex8(address, true));
  std::string stack = "Stack: ";
  for (uintptr_t a : plat::FilterStack(raw_stack, {self, engine})) stack += Hex8(a, true) + " ";
  head.push_back(stack);

  ReportWriter out(DataPath + "/crash.log");
  WriteLogLine(kStars, true);
  for (const auto& l : head) WriteLogLine(l, true);
  out.CrashOnly(kStars);
  out.CrashOnly("LogID: " + GetLogId());
  for (const auto& l : head) out.CrashOnly(l);
  // Flushed here because the next steps may wait for the user or throw; the head is then already
  // in the file.
  out.Flush();

  // Asked once, so the event log entry and the decision not to show a form rest on the same
  // answer.
  const bool server = ServerRunning();
  if (server) {
    std::string text;
    for (const auto& l : head) text += l + "\r\n";
    ReportToEventLog(0, text);
  }

  // The user is asked just when the description is empty, the program is not closing and no server
  // runs. Otherwise the given text is used, even an empty one.
  if (!description.empty() || AppClosing || server) {
    std::string d = description;
    // The mark is added once: "while closing" becomes "while closing(NON CRASH)", while "first
    // (NON CRASH)" stays as it is.
    if (AppClosing && d.find("(NON CRASH)") == std::string::npos) d += "(NON CRASH)";
    out.Both("Automatically generated description:");
    out.Both(d);
  } else {
    if (g_query_factory) {
      if (auto form = g_query_factory()) {
        form->Prepare(message, UserEmail, IsNoNetBuild);
        ShowModalOrDefault(*form, mrOk);
      }
    }
    // Read after the modal form has returned, because its Submit changes both UserEmail and
    // g_last_description.
    out.Both("User Email: " + UserEmail);
    out.Both("User description:");
    out.Both(g_last_description);
  }
  out.Both("---End description");

  int processes = 0;
  // These placeholders stay when the read below throws, so the Specs lines are still written. Each
  // fact has its own try, so one failure does not cost the others.
  plat::CpuFacts cpu{"???", "???", 0};
  plat::DiskFacts disk;
  try {
    processes = plat::RunningProcessCount();
  } catch (...) {
    out.Both("!!! RunningProcessesList failed !!!");
  }
  try {
    cpu = plat::ReadCpuFacts();
  } catch (...) {
    out.Both("!!! GetCpuInfo failed !!!");
  }
  try {
    disk = plat::ReadDiskFacts(DataPath);
  } catch (...) {
    out.Both("!!! GetDiskFreeSpaceEx failed !!!");
  }
  plat::MemoryFacts mem;
  try {
    mem = plat::ReadMemoryFacts();
  } catch (...) {
  }
  out.Both("--------   Specs  --------");
  out.Both("  " + plat::OsName() + " " + plat::OsProductType() + " Service Pack: " + plat::OsServicePack());
  out.Both("  " + cpu.vendor + " " + cpu.name + " " + std::to_string(cpu.mhz) + "MHz");
  out.Both("  " + std::to_string(processes) + " processes active");
  out.Both(Megabytes("Virtual Memory", mem.virtual_free, mem.virtual_total));
  out.Both(Megabytes("Physical Memory", mem.physical_free, mem.physical_total));
  out.Both(Megabytes("Data drive", disk.free, disk.total));

  if (ReportHeapStatusOnCrash) {
    plat::HeapFacts heap = plat::ReadHeapFacts();
    out.Both("");
    out.Both("--------   Heap Status  --------");
    out.Both("Total Address Space: " + std::to_string(heap.address_space));
    out.Both("Total Committed: " + std::to_string(heap.committed));
    out.Both("Total Allocated: " + std::to_string(heap.allocated));
  }

  const std::string ini = DataPath + "/state.ini";
  if (std::filesystem::exists(ini)) {
    out.Both("-------- INI File --------");
    std::ifstream in(ini, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      // The file is read in binary, so a CR LF line keeps its CR; without this the log would get
      // CR CR LF.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.Both(line);
    }
  }
  out.Both(kStars);
  out.Flush();

  // Runs after the flush, so the report is complete when the upload is queued. A throw from the
  // hook ends in WriteReportSafely.
  if (upload && g_upload) g_upload();
}

// Runs `write` with the recording of throws paused (the report's own
// failures must not replace the throw it reports); a failure becomes one
// usage line and never leaves.
template <class Fn>
void WriteReportSafely(Fn write) {
  // The earlier state is restored rather than simply switched on, so a caller that had already
  // paused recording finds it still paused.
  const bool was_recording = plat::IsThrowRecording();
  plat::SetThrowRecording(false);
  try {
    write();
  } catch (...) {
    // Writing the failure line can itself fail, for example when the log cannot be written, and
    // that must not escape either.
    try {
      WriteLogLine("!!! ERROR DUMPING EXCEPTION INFO !!!", true);
    } catch (...) {
    }
  }
  plat::SetThrowRecording(was_recording);
}

}  // namespace

std::string ShortenExceptionMessage(const std::string& message) {
  // Drops everything from `from` up to the last separator of the whole message. Each caller has
  // already found a separator at or after `from`, so rfind cannot come back empty.
  auto cut = [&](size_t from, char separator) {
    size_t last = message.rfind(separator);
    return message.substr(0, from) + message.substr(last + 1);
  };
  // The search starts at 1 so that a character stands before the colon. In "Cannot open
  // C:\a\b.txt" the colon is at 13, so the cut starts at 12, the drive letter.
  size_t drive = message.find(":\\", 1);
  if (drive != std::string::npos) return cut(drive - 1, '\\');
  size_t unc = message.find("\\\\");
  if (unc != std::string::npos) return cut(unc, '\\');
  // A slash counts as a path's start by its neighbours: in "1/2" the character before it is a
  // digit, so the text stays. At index 0 a blank is assumed before it. The bound i + 1 keeps the
  // look ahead inside the text.
  for (size_t i = 0; i + 1 < message.size(); ++i) {
    if (message[i] != '/') continue;
    char before = i == 0 ? ' ' : message[i - 1];
    bool starts_path = std::isspace(static_cast<unsigned char>(before)) || std::strchr("\"'([<=", before);
    if (starts_path && !std::isspace(static_cast<unsigned char>(message[i + 1]))) return cut(i, '/');
  }
  return message;
}

void ReportException(const std::string& description, const std::exception* e, bool upload) {
  ReportExceptionText(description, e ? e->what() : "No message", false, false, upload);
}

void ReportBufferedFileError(const std::string& description, const std::exception& e) {
  ReportException(description, &e, true);
}

void ReportExceptionText(const std::string& description, const std::string& message, bool is_out_of_resources,
                         bool is_win32_error, bool upload) {
  // An unset MainThreadId equals the default id; the report is then written directly on the
  // calling thread.
  if (MainThreadId != std::thread::id() && std::this_thread::get_id() != MainThreadId) {
    auto info = std::make_unique<TDumpExceptionInfoStruct>();
    CopyText(info->Description, description);
    CopyText(info->Message, message);
    info->IsOutOfResources = is_out_of_resources;
    info->IsWin32Error = is_win32_error;
    info->Upload = upload;
    // The record belongs to the throwing thread, so it must be copied here; the main thread could
    // read just its own.
    const plat::ThrowRecord& rec = plat::LastThrowOnThisThread();
    info->ExceptionAddress = rec.address;
    info->StackCount = static_cast<uint32_t>(std::min<size_t>(rec.stack.size(), 64));
    std::copy_n(rec.stack.begin(), info->StackCount, info->Stack);
    // Ownership is given up before posting, since the main thread may handle and free the struct
    // before PostMessage returns. If posting fails, no handler will see it, and it is deleted
    // here.
    auto* raw = info.release();
    if (!plat::PostMessage(g_report_window, WM_DUMP_EXCEPTION_INFO, 0, reinterpret_cast<intptr_t>(raw))) {
      delete raw;
      WriteLogLine("Exception report lost (no report window): " + description + " " + message, true);
    }
    return;
  }
  DumpException(description, message, is_out_of_resources, is_win32_error, upload);
}

void DumpException(const std::string& description, const std::string& message, bool, bool, bool upload) {
  // This is a reference to the live record, not a copy, so the pause in WriteReportSafely also
  // keeps the stack unchanged while the report reads it.
  const plat::ThrowRecord& rec = plat::LastThrowOnThisThread();
  WriteReportSafely([&] { WriteReport(description, message, upload, rec.address, rec.stack); });
}

void HandleDumpExceptionInfo(intptr_t lparam) {
  // Takes ownership first, so the struct is freed even when writing the report fails.
  std::unique_ptr<TDumpExceptionInfoStruct> info(reinterpret_cast<TDumpExceptionInfoStruct*>(lparam));
  if (!info) return;
  WriteReportSafely([&] {
    std::vector<uintptr_t> stack(info->Stack, info->Stack + std::min<uint32_t>(info->StackCount, 64));
    WriteReport(info->Description, info->Message, info->Upload, info->ExceptionAddress, stack);
  });
}

void CreateCrashReportWindow() {
  if (g_report_window) return;
  plat::DeclarePointerMessage(WM_DUMP_EXCEPTION_INFO);
  g_report_window = plat::CreateMessageWindow("J8CrashReportWindow", "", &g_report_proc);
}

void DestroyCrashReportWindow() {
  // The handle is cleared before the window goes, so threads that report from then on read 0 and
  // not a dying window.
  plat::DestroyWindow(g_report_window.exchange(0));
}

plat::Hwnd CrashReportWindow() { return g_report_window; }

void SetCrashQueryFormFactory(std::function<std::unique_ptr<ICrashQueryForm>()> factory) {
  g_query_factory = std::move(factory);
}

void SubmitCrashQuery(const std::string& email, const std::string& description) {
  // Without network nothing is kept, so the report shows the address and description held before.
  if (IsNoNetBuild) return;
  UserEmail = email;
  if (AppSettings) AppSettings->WriteString("Debug", "UserEmail", email);
  g_last_description = description;
}

void SetServerRunningProbe(std::function<bool()> probe) { g_server_running = std::move(probe); }
void SetCrashUploadHook(std::function<void()> upload) { g_upload = std::move(upload); }

// UserEmail is left alone; a test that sets it must clear it.
void ResetCrashReportForTesting() {
  g_crash_log_written = false;
  g_last_description.clear();
}

}  // namespace j8
