// Fuzz target: the files that describe a person's mail folders, each read
// from the same bytes: prefs.js, profiles.ini, Eudora's .toc table and its
// folder map (descmap.pce), and the old Mozilla registry file.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "mail/eudora.h"
#include "mail/mozilla_profiles.h"
#include "testing/fuzz_file.h"

namespace {

// One folder of this process for the readers that take a folder.
const std::string& Folder() {
  static const std::string folder = [] {
    const std::string made = j8::testing::FuzzTempFolder();
    return made.empty() ? std::string("/nonexistent") : made;
  }();
  return folder;
}

void WriteAs(const std::string& name, const uint8_t* data, size_t size) {
  std::ofstream(Folder() + "/" + name, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  j8::testing::TFuzzFile file(data, size);
  (void)j8::ReadPrefsServers(file.Path());
  j8::TNSRegistry registry(file.Path());
  (void)registry.ListSubkeys("Profiles");
  (void)registry.ReadValue("Profiles/default/directory");
  j8::TEudoraTOC toc(file.Path());
  std::vector<j8::TEudoraEntry> entries;
  toc.ReadEntries(entries);
  WriteAs("profiles.ini", data, size);
  std::vector<std::string> names, dirs;
  j8::ReadThunderbirdProfiles({Folder(), "Thunderbird"}, names, dirs);
  WriteAs("descmap.pce", data, size);
  j8::TFolderList list;
  j8::FindEudoraFolders(Folder(), list, true, 1, "");
  return 0;
}
