// Fuzz target: a settings file in every way the program reads one (values of
// each type, sections, a section's lines).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "services/settings_safe_ini.h"
#include "testing/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  j8::testing::TFuzzFile file(data, size);
  j8::TSafeIni ini(file.Path());
  std::vector<std::string> sections, keys, lines;
  ini.ReadSections(sections);
  for (size_t s = 0; s < sections.size() && s < 64; ++s) {
    ini.ReadSection(sections[s], keys);
    ini.ReadSectionValues(sections[s], lines);
    for (size_t k = 0; k < keys.size() && k < 64; ++k) {
      (void)ini.ReadString(sections[s], keys[k], "");
      (void)ini.ReadInteger(sections[s], keys[k], 0);
      (void)ini.ReadBool(sections[s], keys[k], false);
      (void)ini.ReadFloat(sections[s], keys[k], 0);
      (void)ini.ReadDateTime(sections[s], keys[k], 0);
    }
  }
  return 0;
}
