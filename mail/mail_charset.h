#pragma once
// Text of mail in its declared character set turned into UTF-8. A name the
// system converter does not know, and 8-bit text with no name at all, are
// read by a detector: valid UTF-8 stays as it is, else the detector's guess,
// else code page 1252. Bytes that do not convert become U+FFFD. Pure; any
// thread.
#include <string>
#include <string_view>

namespace j8 {

// `known` (when given) becomes false when `charset` is not empty and the
// converter does not know it.
std::string MailTextToUtf8(std::string_view bytes, std::string_view charset, bool* known = nullptr);

// True when every byte is below 128.
bool IsAsciiText(std::string_view s);
// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view s);

}  // namespace j8
