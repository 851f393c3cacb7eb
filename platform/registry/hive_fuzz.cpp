// Fuzz target: a registry hive's REGEDIT4 text read, written and read again.
// (A damaged line is kept as it stands, so the written text is not always a
// fixed point: a kept line ending in "\" joins the next one when read again.)
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/registry/hive_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using j8::plat::Hive;
  using j8::plat::detail::HiveData;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!HiveData::IsHiveText(text)) return 0;
  const HiveData hive = HiveData::Parse(text, Hive::CurrentUser);
  (void)HiveData::Parse(hive.Format(Hive::LocalMachine), Hive::LocalMachine);
  (void)hive.SubKeyNames("Software");
  return 0;
}
