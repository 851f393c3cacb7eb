// Fuzz target: one message through the MIME reader (headers, parts, bodies,
// dates, addresses), and the same bytes as a mail file through the splitter.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/mbox_files.h"
#include "mail/mime_message.h"
#include "testing/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  j8::TMailMessage2000 m;
  m.LoadMessage(text);
  m.Reset();
  (void)m.GetSubject();
  (void)m.GetFromName();
  (void)m.GetFromAddress();
  (void)m.GetDate();
  for (int i = 0; i < 3; ++i) (void)m.GetAddressValue("To", i);
  (void)j8::ParseMailDate(text.substr(0, 200));
  j8::testing::TFuzzFile file(data, size);
  try {
    j8::TMBoxFile mbox(file.Path());
    for (int i = 0; i < 10000 && mbox.ReadMessage(0); ++i) {
    }
  } catch (const std::exception&) {
  }
  return 0;
}
