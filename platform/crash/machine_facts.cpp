/*
 * Gathers process, processor, memory, disk and heap figures from /proc, statvfs and mallinfo2. The
 * processor and memory readers share ReadKeyValues, which turns a /proc file into a map, and then
 * pick the keys they need. Nothing is cached, so each call reads the current state.
 */
#include "platform/crash/machine_facts.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/statvfs.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>

#include "base/exception.h"

namespace j8::plat {
namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// "key: value" lines of a /proc file, first occurrence of each key.
std::map<std::string, std::string> ReadKeyValues(const char* path) {
  std::ifstream in(path);
  if (!in) throw Exception(std::string("cannot read ") + path);
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // emplace leaves an existing key alone, so with several processors the first block of
    // /proc/cpuinfo wins.
    out.emplace(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return out;
}

uint64_t KiloBytes(const std::map<std::string, std::string>& kv, const char* key) {
  auto it = kv.find(key);
  if (it == kv.end()) throw Exception(std::string("no ") + key + " in /proc/meminfo");
  // strtoull stops at the blank before the unit: "16 kB" gives 16, hence 16384 bytes.
  return std::strtoull(it->second.c_str(), nullptr, 10) * 1024;
}

}  // namespace

int RunningProcessCount() {
  DIR* d = ::opendir("/proc");
  if (!d) throw Exception("cannot list /proc");
  int count = 0;
  while (dirent* e = ::readdir(d)) {
    // Process folders are named by their number; other entries, such as meminfo, begin with a
    // letter.
    if (std::isdigit(static_cast<unsigned char>(e->d_name[0]))) ++count;
  }
  ::closedir(d);
  return count;
}

CpuFacts ReadCpuFacts() {
  auto kv = ReadKeyValues("/proc/cpuinfo");
  CpuFacts f;
  // The keys differ between processor architectures, so a second one is tried. One missing fact is
  // tolerated; the call fails below when both are empty.
  f.vendor = kv.count("vendor_id") ? kv["vendor_id"] : (kv.count("CPU implementer") ? kv["CPU implementer"] : "");
  f.name = kv.count("model name") ? kv["model name"] : (kv.count("Processor") ? kv["Processor"] : "");
  // Adding 0.5 rounds to the nearest whole number: 2399.6 becomes 2400.
  if (kv.count("cpu MHz")) f.mhz = static_cast<int>(std::strtod(kv["cpu MHz"].c_str(), nullptr) + 0.5);
  if (f.vendor.empty() && f.name.empty()) throw Exception("no processor in /proc/cpuinfo");
  return f;
}

MemoryFacts ReadMemoryFacts() {
  auto kv = ReadKeyValues("/proc/meminfo");
  MemoryFacts m;
  m.physical_total = KiloBytes(kv, "MemTotal");
  // MemAvailable also counts memory the kernel can reclaim; kernels that lack it leave MemFree.
  m.physical_free = kv.count("MemAvailable") ? KiloBytes(kv, "MemAvailable") : KiloBytes(kv, "MemFree");
  m.virtual_total = m.physical_total + KiloBytes(kv, "SwapTotal");
  m.virtual_free = m.physical_free + KiloBytes(kv, "SwapFree");
  return m;
}

DiskFacts ReadDiskFacts(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) throw Exception("cannot inspect the file system of " + path);
  // f_bavail leaves out blocks reserved for privileged users. The casts widen before multiplying,
  // so large disks do not overflow a narrower type.
  return DiskFacts{static_cast<uint64_t>(st.f_bavail) * st.f_frsize, static_cast<uint64_t>(st.f_blocks) * st.f_frsize};
}

HeapFacts ReadHeapFacts() {
  struct mallinfo2 mi = ::mallinfo2();
  HeapFacts h;
  h.address_space = mi.arena + mi.hblkhd;
  h.committed = h.address_space - mi.keepcost;  // less what could go back to the system
  // uordblks covers the arenas alone, so blocks mapped one by one (hblkhd) are added.
  h.allocated = mi.uordblks + mi.hblkhd;
  return h;
}

}  // namespace j8::plat
