#pragma once
// Counts read from files that others can write (settings, side files): a
// count drives a loop or an allocation, so one past its limit is refused
// rather than believed.
#include <string>

#include "base/log_sink.h"

namespace j8 {

// The count `key` of `section` read through `settings` (anything with
// ReadInteger(section, key, default)): below 0 reads as 0; above `limit` it
// is logged and read as 0, so a damaged or hostile file neither loops for
// ever nor allocates without bound.
template <class Settings>
int ReadBoundedCount(Settings& settings, const std::string& section, const std::string& key, int limit) {
  const int n = settings.ReadInteger(section, key, 0);
  if (n < 0) return 0;
  if (n > limit) {
    BaseLog("Settings: [" + section + "] " + key + "=" + std::to_string(n) + " is more than " +
            std::to_string(limit) + "; read as 0");
    return 0;
  }
  return n;
}

}  // namespace j8
