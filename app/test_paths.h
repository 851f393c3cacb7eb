#pragma once
// For the tests of this folder: where the built program and the sources are.
// CTest passes J8_BIN_DIR and J8_SOURCE_DIR; without them the test binary's
// own folder (bin/) and the parent of the working folder (the test runs in
// its source folder) stand in.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process/process.h"

namespace j8::testpaths {

inline std::string BinDir() {
  const char* b = std::getenv("J8_BIN_DIR");
  return b && *b ? b : std::filesystem::path(plat::SelfExePath()).parent_path().string();
}

inline std::string SourceDir() {
  const char* s = std::getenv("J8_SOURCE_DIR");
  return s && *s ? s : std::filesystem::current_path().parent_path().string();
}

}  // namespace j8::testpaths
