// Fuzz target: a registry file imported into a registry of this process's
// own (both hives in a private folder, on /dev/shm when there is one, since
// every value written rewrites its hive), then the product's keys dropped
// again so the hives stay small.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "install/reg_import.h"
#include "platform/registry/registry.h"
#include "services/identity.h"
#include "testing/fuzz_file.h"

namespace {

std::string Folder() {
  const std::string folder = j8::testing::FuzzTempFolder(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "");
  if (folder.empty()) {
    std::perror("mkdtemp");
    std::abort();
  }
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string folder = Folder();
  ::setenv("J8_HKCU_ROOT", folder.c_str(), 1);
  ::setenv("J8_HKLM_ROOT", folder.c_str(), 1);
  j8::SetRegKeyName(j8::GetProductName());
  // Never the machine's own registry: a folder the registry layer does not
  // trust as the machine's root would send machine keys to /etc.
  if (j8::plat::HiveFilePath(j8::plat::Hive::LocalMachine).rfind(folder, 0) != 0) {
    std::fprintf(stderr, "the machine hive is not in %s\n", folder.c_str());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  j8::testing::TFuzzFile file(data, size);
  try {
    j8::TExRegistry().ImportRegFile(file.Path());
  } catch (const j8::ERegImportError&) {
  }
  for (j8::plat::Hive hive : {j8::plat::Hive::CurrentUser, j8::plat::Hive::LocalMachine})
    j8::plat::RegDeleteTree(hive, "Software\\" + j8::RegKeyName);
  return 0;
}
