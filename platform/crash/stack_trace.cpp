#include "platform/crash/stack_trace.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <typeinfo>

namespace j8::plat {
namespace {

std::atomic<bool> g_recording{true};
thread_local ThrowRecord t_last_throw;
thread_local bool t_inside_hook = false;

struct FindModule {
  const std::string* file_name = nullptr;  // nullptr: the main program
  ModuleRange found;
};

int VisitModule(dl_phdr_info* info, size_t, void* data) {
  auto* f = static_cast<FindModule*>(data);
  std::string path = info->dlpi_name ? info->dlpi_name : "";
  bool match;
  if (!f->file_name) {
    match = path.empty();  // the program itself comes first, without a name
  } else {
    auto slash = path.rfind('/');
    match = !path.empty() && path.substr(slash == std::string::npos ? 0 : slash + 1) == *f->file_name;
  }
  if (!match) return 0;
  uintptr_t lo = UINTPTR_MAX, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    lo = std::min(lo, start);
    hi = std::max(hi, start + ph.p_memsz);
  }
  if (lo == UINTPTR_MAX) return 0;
  f->found.base = lo;
  f->found.end = hi;
  f->found.path = path;
  return 1;
}

// Signal report state: the path is copied into a fixed buffer so that the
// handler needs no allocation.
char g_report_path[4096];

void WriteAll(int fd, const char* s, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}
void WriteStr(int fd, const char* s) { WriteAll(fd, s, std::strlen(s)); }
void WriteHex(int fd, uintptr_t v) {
  char buf[2 + 16];
  int n = 0;
  for (int shift = 60; shift >= 0; shift -= 4) buf[n++] = "0123456789ABCDEF"[(v >> shift) & 0xF];
  WriteAll(fd, buf, static_cast<size_t>(n));
}

void FatalSignalHandler(int sig, siginfo_t* info, void*) {
  int fd = ::open(g_report_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    WriteStr(fd, "********************\r\nFatal signal ");
    char num[12];
    int n = 0, s = sig;
    do num[n++] = static_cast<char>('0' + s % 10);
    while ((s /= 10) != 0);
    while (n > 0) WriteAll(fd, &num[--n], 1);
    WriteStr(fd, "\r\nException Address: ");
    WriteHex(fd, reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr));
    WriteStr(fd, "\r\nStack: ");
    void* frames[64];
    int count = ::backtrace(frames, 64);
    for (int i = 0; i < count; ++i) {
      WriteHex(fd, reinterpret_cast<uintptr_t>(frames[i]));
      WriteStr(fd, " ");
    }
    // The same frames as module and offset ("j8(+0x1a2b3c)"), which
    // addr2line turns into source lines whatever the load address was.
    WriteStr(fd, "\r\nFrames:\r\n");
    ::backtrace_symbols_fd(frames, count, fd);
    WriteStr(fd, "********************\r\n");
    ::close(fd);
  }
  // Let the signal do what it would have done (end the process, dump core).
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

std::vector<uintptr_t> CaptureStack(int skip, int max_frames) {
  std::vector<void*> frames(static_cast<size_t>(max_frames + skip + 1));
  int n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  std::vector<uintptr_t> out;
  for (int i = skip + 1; i < n && static_cast<int>(out.size()) < max_frames; ++i)
    out.push_back(reinterpret_cast<uintptr_t>(frames[static_cast<size_t>(i)]));
  return out;
}

ModuleRange MainModule() {
  FindModule f;
  dl_iterate_phdr(VisitModule, &f);
  return f.found;
}

ModuleRange ModuleByFileName(const std::string& file_name) {
  FindModule f;
  f.file_name = &file_name;
  dl_iterate_phdr(VisitModule, &f);
  return f.found;
}

void SetThrowRecording(bool on) { g_recording.store(on); }
bool IsThrowRecording() { return g_recording.load(); }
const ThrowRecord& LastThrowOnThisThread() { return t_last_throw; }

std::vector<uintptr_t> FilterStack(const std::vector<uintptr_t>& stack, const std::vector<ModuleRange>& modules,
                                   size_t limit) {
  std::vector<uintptr_t> out;
  std::vector<uintptr_t> previous(modules.size(), 0);
  for (uintptr_t a : stack) {
    if (out.size() >= limit) break;
    for (size_t m = 0; m < modules.size(); ++m) {
      if (!modules[m].Contains(a)) continue;
      if (previous[m] != a) out.push_back(a);
      previous[m] = a;
      break;
    }
  }
  return out;
}

void InstallFatalSignalReport(const std::string& report_path) {
  std::strncpy(g_report_path, report_path.c_str(), sizeof g_report_path - 1);
  g_report_path[sizeof g_report_path - 1] = 0;
  // The first backtrace() loads the unwinder (dlopen, malloc): do it now, so
  // that the handler, which may run inside a broken malloc, only walks frames.
  void* warm_up[1];
  ::backtrace(warm_up, 1);
  struct sigaction sa {};
  sa.sa_sigaction = FatalSignalHandler;
  sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
}

// Called by the throw hook below on every throw of the process.
void RecordThrow(uintptr_t address) {
  if (!g_recording.load(std::memory_order_relaxed) || t_inside_hook) return;
  t_inside_hook = true;
  try {
    t_last_throw.address = address;
    t_last_throw.stack = CaptureStack(2, 64);
  } catch (...) {
    // Out of memory while recording: keep the address only.
    t_last_throw.stack.clear();
  }
  t_inside_hook = false;
}

}  // namespace j8::plat

// The C++ run time's throw entry, taken over so that every throw records its
// stack before it unwinds; the real entry is called at once afterwards.
extern "C" {
using CxaThrowFn = void (*)(void*, std::type_info*, void (*)(void*));

[[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destructor)(void*)) {
  static CxaThrowFn real = reinterpret_cast<CxaThrowFn>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  j8::plat::RecordThrow(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  real(object, type, destructor);
  __builtin_unreachable();
}
}
