// Fuzz target: an update server's answer (a message page, "no new", or a size
// and an address) and a results page body, as the download thread reads them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web/downloads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  j8::TMainWindowNetState state;
  j8::ApplyUpdateReply(state, text, "/nonexistent/downloads");
  bool ok = false;
  (void)j8::DecodePageBody(text, &ok);
  j8::TUrlParts parts;
  (void)j8::CrackUrl(text.substr(0, 2048), parts);
  return 0;
}
