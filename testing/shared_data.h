#pragma once
// The real files from outside the project (../shared/data beside the
// project's root; the nearest "shared/data" above the sources is taken, so a
// worktree one level deeper finds it too). $J8_SHARED_DATA overrides.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace j8::test {

inline std::string SharedDataFile(const std::string& relative) {
  namespace fs = std::filesystem;
  if (const char* env = std::getenv("J8_SHARED_DATA")) return (fs::path(env) / relative).string();
  const char* src = std::getenv("J8_SOURCE_DIR");
  for (fs::path p = fs::absolute(src ? src : "."); !p.empty(); p = p.parent_path()) {
    if (fs::is_directory(p / "shared" / "data")) return (p / "shared" / "data" / relative).string();
    if (p == p.parent_path()) break;
  }
  return (fs::path("../shared/data") / relative).string();
}

}  // namespace j8::test
