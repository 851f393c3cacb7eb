#pragma once
// Text at component boundaries is UTF-16 (std::u16string); the program keeps
// UTF-8. Conversions never fail: invalid or cut sequences become U+FFFD.
#include <string>
#include <string_view>

namespace j8::plat {

std::u16string Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view wide);
// Appends one code point as UTF-8; a surrogate or a value above U+10FFFF
// becomes U+FFFD, so the result is always valid UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace j8::plat
