/*
 * Derives the limits of a browser pool from physical memory and the [General] settings.
 */
#include "ui/main/multi_browser_host.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "services/settings_admin_ini.h"

namespace j8 {

int GetMaxBrowsersPerPool(uint64_t physicalMemory) {
  const int pct = AppSettings ? AppSettings->ReadInteger("General", "PercentageRamForBrowsers", 12) : 12;
  const double per_share = static_cast<double>(physicalMemory) * std::max(0, pct) / 100 / 1048576 / 2;
  // Clamping before the cast keeps huge values in int range: 128 MB at 12% is 15.36 MB, halved
  // 7.68, truncated to 7.
  const int n = static_cast<int>(std::clamp(std::trunc(per_share), 5.0, 32.0));
  return AppSettings ? AppSettings->ReadInteger("General", "MaxBrowsersPerMultibrowser", n) : n;
}

uint64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  // A failed query gives 0, which GetMaxBrowsersPerPool turns into 5.
  return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

int GetMaxActiveBrowsers() {
  return AppSettings ? AppSettings->ReadInteger("General", "MaxActiveBrowsers", 2) : 2;
}

}  // namespace j8
