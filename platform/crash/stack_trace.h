#pragma once
// Stack traces for crash reports: the code addresses of a stack, the modules
// they lie in, and the stack recorded where the latest exception was thrown.
#include <cstdint>
#include <string>
#include <vector>

namespace j8::plat {

// Return addresses of the calling thread's stack, innermost first, leaving
// out `skip` frames above the caller. At most `max_frames`.
std::vector<uintptr_t> CaptureStack(int skip = 0, int max_frames = 64);

// A loaded module (the program or a shared library) and its address range.
struct ModuleRange {
  uintptr_t base = 0;  // load address; 0 = not found
  uintptr_t end = 0;   // one past the last mapped byte
  std::string path;
  bool Contains(uintptr_t a) const { return base != 0 && a >= base && a < end; }
};

// The program's own module.
ModuleRange MainModule();
// The first loaded module whose file name (without folder) equals
// `file_name`; base 0 when none is loaded.
ModuleRange ModuleByFileName(const std::string& file_name);

// What was recorded for the latest exception thrown on this thread.
struct ThrowRecord {
  uintptr_t address = 0;           // where the throw was made
  std::vector<uintptr_t> stack;    // the stack at the throw, innermost first
};

// Every C++ throw of the process records its address and stack for the
// throwing thread while recording is on (the default). Recording costs one
// stack walk per throw.
void SetThrowRecording(bool on);
bool IsThrowRecording();
// The calling thread's latest record (empty when nothing was thrown).
const ThrowRecord& LastThrowOnThisThread();

// Keeps the addresses that lie in one of `modules`, in order, dropping an
// address equal to the previous kept address of the same module, until
// `limit` are kept.
std::vector<uintptr_t> FilterStack(const std::vector<uintptr_t>& stack, const std::vector<ModuleRange>& modules,
                                   size_t limit = 32);

// Installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT that
// append a short report (signal, address, stack) to `report_path` with
// async-signal-safe calls only, then let the signal end the process as it
// would have. Calling it again changes the path. Main thread, at start-up.
void InstallFatalSignalReport(const std::string& report_path);

}  // namespace j8::plat
