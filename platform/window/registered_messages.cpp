// Registered message numbers: one table file in the runtime folder, shared by
// the user's processes under a file lock, so that a name gets the same number
// in every process.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <sstream>

#include "platform/sync/runtime_folder.h"
#include "platform/sys/ascii.h"
#include "platform/window/window_internal.h"

namespace j8::plat {
namespace {

constexpr uint32_t kFirstRegistered = 0xC000;
constexpr uint32_t kLastRegistered = 0xFFFF;

// ASCII only, so that processes in different locales fold a name alike.
std::string Fold(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::mutex g_mutex;
std::map<std::string, uint32_t>& Cache() {
  static auto* m = new std::map<std::string, uint32_t>;
  return *m;
}

// Reads the table ("number name" per line) from an open descriptor.
std::map<std::string, uint32_t> ReadTable(int fd) {
  std::string text;
  char buf[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  std::map<std::string, uint32_t> table;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto blank = line.find(' ');
    if (blank == std::string::npos) continue;
    try {
      uint32_t n = static_cast<uint32_t>(std::stoul(line.substr(0, blank), nullptr, 16));
      if (n >= kFirstRegistered && n <= kLastRegistered) table[line.substr(blank + 1)] = n;
    } catch (...) {
    }
  }
  return table;
}

// Opens the table locked; -1 on failure.
int OpenTable(int lock) {
  try {
    auto path = RuntimeFolder() / "messages";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    while (::flock(fd, lock) != 0) {
      if (errno != EINTR) {
        ::close(fd);
        return -1;
      }
    }
    return fd;
  } catch (...) {
    return -1;
  }
}

}  // namespace

uint32_t RegisterWindowMessage(const std::string& name) {
  if (name.empty()) return 0;
  const std::string key = Fold(name);
  std::string cache_key;
  try {
    cache_key = RuntimeFolder().string() + "\n" + key;  // one table per runtime folder
  } catch (...) {
    return 0;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  auto& cache = Cache();
  if (auto it = cache.find(cache_key); it != cache.end()) return it->second;
  int fd = OpenTable(LOCK_EX);
  if (fd < 0) return 0;
  auto table = ReadTable(fd);
  uint32_t number = 0;
  if (auto it = table.find(key); it != table.end()) {
    number = it->second;
  } else {
    uint32_t next = kFirstRegistered;
    for (const auto& [n, v] : table) next = std::max(next, v + 1);
    if (next <= kLastRegistered && key.find('\n') == std::string::npos) {
      char line[16];
      std::snprintf(line, sizeof line, "%04X ", next);
      std::string entry = line + key + "\n";
      ::lseek(fd, 0, SEEK_END);
      if (::write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size())) number = next;
    }
  }
  ::close(fd);
  if (number) cache[cache_key] = number;
  return number;
}

namespace internal {

bool IsRegisteredMessageNumber(uint32_t msg) {
  if (msg < kFirstRegistered || msg > kLastRegistered) return false;
  int fd = OpenTable(LOCK_SH);
  if (fd < 0) return false;
  auto table = ReadTable(fd);
  ::close(fd);
  for (const auto& [name, n] : table)
    if (n == msg) return true;
  return false;
}

}  // namespace internal
}  // namespace j8::plat
