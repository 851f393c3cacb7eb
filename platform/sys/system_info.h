#pragma once
// Facts about the running system: its name, tick counts, thread ids and how
// long the user has been away from the keyboard and mouse. Any thread.
#include <cstdint>
#include <optional>
#include <string>

namespace j8::plat {

// The operating system's name: PRETTY_NAME of /etc/os-release (falling back
// to /usr/lib/os-release), else NAME, else "Linux". Read once per run.
std::string OsName();
// The same read from `path`; "Linux" when the file holds neither key. For tests
// and for the one-time read above.
std::string OsNameFromFile(const std::string& path);
// The product type and service pack of the system: none on Linux, so empty.
inline std::string OsProductType() {
  return {};
}
inline std::string OsServicePack() {
  return {};
}

// Milliseconds since the system started (suspend included), cut to 32 bits so
// that it wraps after 49.7 days like a 32-bit tick counter.
uint32_t SystemTickCount();

// The kernel's id of the calling thread (gettid).
int64_t CurrentThreadId();

// Milliseconds since the user's last keyboard or mouse input, when the
// desktop tells it (the X screen-saver extension, looked up at run time).
// Nothing when there is no display or the desktop does not say.
std::optional<uint64_t> DesktopIdleMillis();

}  // namespace j8::plat
