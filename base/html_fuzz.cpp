// Fuzz target: the HTML tag scanner and tag reader over any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/html_scanner.h"

// Results are discarded, as the target looks only for crashes and hangs. Only chunks that the
// scanner reports as tags reach the tag reader.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  j8::THtmlScanner scanner(text);
  std::string_view chunk;
  bool is_tag = false;
  size_t offset = 0;
  while (scanner.Next(chunk, is_tag, offset)) {
    if (!is_tag) continue;
    j8::THtmlTag tag;
    if (!tag.Parse(chunk)) continue;
    std::string_view name, value;
    tag.GetName(name);
    // Caps the attributes read from one tag, whatever the input.
    for (int i = 0; i < 10000 && tag.NextAttribute(name, value); ++i) {
    }
  }
  return 0;
}
