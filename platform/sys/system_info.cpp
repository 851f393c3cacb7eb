/*
 * Asks the kernel and system files for what they know, and X libraries bound at run time for idle
 * time. The system name and the X binding are set up once, on first use, and kept for the rest of
 * the run. An idle query goes through that binding and then takes a mutex, since the calling
 * threads share one X connection. What cannot be found out gives a fallback or an empty optional,
 * not an error.
 */
#include "platform/sys/system_info.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace j8::plat {
namespace {

// Unquotes an os-release value: "..." or '...' with backslash escapes.
std::string Unquote(std::string v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
      // The bound keeps i off the closing quote, so a backslash right before that quote is copied
      // as it stands.
      if (v[i] == '\\' && i + 2 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return v;
}

}  // namespace

std::string OsNameFromFile(const std::string& path) {
  std::ifstream in(path);
  std::string line, pretty, name;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The match is anchored at the line start, so PRETTY_NAME= is not taken for NAME=; 12 and 5
    // are the key lengths. A repeated key overrides the earlier one.
    if (line.rfind("PRETTY_NAME=", 0) == 0)
      pretty = Unquote(line.substr(12));
    else if (line.rfind("NAME=", 0) == 0)
      name = Unquote(line.substr(5));
  }
  if (!pretty.empty()) return pretty;
  if (!name.empty()) return name;
  return "Linux";
}

std::string OsName() {
  static std::once_flag once;
  static std::string name;
  std::call_once(once, [] {
    name = OsNameFromFile("/etc/os-release");
    // The fallback name doubles as the sign that the first file gave nothing.
    if (name == "Linux") name = OsNameFromFile("/usr/lib/os-release");
  });
  return name;
}

uint32_t SystemTickCount() {
  timespec ts{};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // Keeps the count modulo 2^32: 50 days are 4320000000 ms and come out as 25032704. The unsigned
  // difference of two counts stays right across one wrap.
  return static_cast<uint32_t>(ms);
}

int64_t CurrentThreadId() {
  return static_cast<int64_t>(::syscall(SYS_gettid));
}

namespace {

// The X screen-saver extension's answer record, as its library fills it.
struct ScreenSaverInfo {
  // The order and types of these fields must match the library's record, because the library
  // writes it.
  unsigned long window;
  int state;
  int kind;
  unsigned long til_or_since;
  unsigned long idle;
  unsigned long event_mask;
};

struct XssApi {
  void* display = nullptr;
  unsigned long root = 0;
  void* (*alloc_info)() = nullptr;
  int (*query_info)(void*, unsigned long, ScreenSaverInfo*) = nullptr;
  int (*xfree)(void*) = nullptr;
  bool ok = false;
};

// Binds libX11 and libXss at run time, so that the program needs neither to
// start and works without a display.
XssApi& Xss() {
  static std::once_flag once;
  static XssApi api;
  std::call_once(once, [] {
    const char* disp = std::getenv("DISPLAY");
    if (!disp || !*disp) return;
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    void* xss = dlopen("libXss.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!x11 || !xss) return;
    auto open_display = reinterpret_cast<void* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
    auto default_root = reinterpret_cast<unsigned long (*)(void*)>(dlsym(x11, "XDefaultRootWindow"));
    api.xfree = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XFree"));
    api.alloc_info = reinterpret_cast<void* (*)()>(dlsym(xss, "XScreenSaverAllocInfo"));
    api.query_info = reinterpret_cast<int (*)(void*, unsigned long, ScreenSaverInfo*)>(
        dlsym(xss, "XScreenSaverQueryInfo"));
    if (!open_display || !default_root || !api.xfree || !api.alloc_info || !api.query_info) return;
    api.display = open_display(nullptr);
    if (!api.display) return;
    api.root = default_root(api.display);
    // Set last, so that ok vouches for the display, the root and the function pointers together.
    api.ok = true;
  });
  return api;
}

std::mutex g_xss_mutex;

}  // namespace

std::optional<uint64_t> DesktopIdleMillis() {
  XssApi& api = Xss();
  if (!api.ok) return std::nullopt;
  std::lock_guard<std::mutex> lock(g_xss_mutex);  // one X connection, used by one thread at a time
  auto* info = static_cast<ScreenSaverInfo*>(api.alloc_info());
  if (!info) return std::nullopt;
  std::optional<uint64_t> idle;
  // A zero return leaves idle empty; the record is freed either way.
  if (api.query_info(api.display, api.root, info)) idle = info->idle;
  api.xfree(info);
  return idle;
}

}  // namespace j8::plat
