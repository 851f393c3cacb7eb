#pragma once
// Facts about the machine for crash reports. Each call throws j8::Exception
// when the fact cannot be read. Any thread.
#include <cstdint>
#include <string>

namespace j8::plat {

// Number of processes running now (/proc).
int RunningProcessCount();

struct CpuFacts {
  std::string vendor, name;
  int mhz = 0;
};
CpuFacts ReadCpuFacts();

struct MemoryFacts {
  uint64_t physical_free = 0, physical_total = 0;  // bytes
  uint64_t virtual_free = 0, virtual_total = 0;    // physical and swap together
};
MemoryFacts ReadMemoryFacts();

// Free and total bytes of the file system that holds `path`.
struct DiskFacts {
  uint64_t free = 0, total = 0;
};
DiskFacts ReadDiskFacts(const std::string& path);

// The heap's figures in bytes (mallinfo2).
struct HeapFacts {
  uint64_t address_space = 0, committed = 0, allocated = 0;
};
HeapFacts ReadHeapFacts();

}  // namespace j8::plat
