/*
 * Escapes search text byte by byte and keeps the recent searches in numbered slots of an ini file.
 * AddRecentSearch works in one walk, handing each slot's old value on to the next until the
 * earlier copy of the text is met.
 */
#include "web/web_query.h"

#include <cstdio>

#include "base/str_utils.h"
#include "services/settings_safe_ini.h"

namespace j8 {
namespace {

std::string ReadSlot(TSafeIni& file, int slot) {
  return file.ReadString("Searches", std::to_string(slot), "").substr(0, kRecentSearchMaxLength);
}

}  // namespace

std::string EscapeWebQuery(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 on are negative and would fail the test for 32 below,
    // so other scripts would be escaped.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '!':
      case ':':
      case '/':
      case '=':
      case '?':
      case '&':
      case '%':
      case '+':
      case '#':
        break;
      case ' ':
        out += '+';
        continue;
      default:
        if (c >= 32 && c != 127) {
          out += ch;
          continue;
        }
    }
    // Room for "%", two digits and the closing zero.
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    out += hex;
  }
  return out;
}

std::vector<std::string> ReadRecentSearches(TSafeIni& file) {
  std::vector<std::string> list;
  for (int slot = 1; slot <= kRecentSearchSlots; ++slot) {
    std::string v = ReadSlot(file, slot);
    if (!v.empty()) list.push_back(std::move(v));
  }
  return list;
}

std::vector<std::string> AddRecentSearch(TSafeIni& file, const std::string& text) {
  const std::string key = LowerAscii(text);
  std::string carry = text;
  bool shifting = true;
  std::vector<std::string> list;
  for (int slot = 1; slot <= kRecentSearchSlots; ++slot) {
    const std::string name = std::to_string(slot);
    const std::string stored = file.ReadString("Searches", name, "");
    std::string old = stored.substr(0, kRecentSearchMaxLength);
    if (shifting) {
      // Every shifted slot is written, an empty one too; one that already
      // holds its new text is left as it is (each write saves the file).
      if (carry != stored || !file.ValueExists("Searches", name)) file.WriteString("Searches", name, carry);
      if (!carry.empty()) list.push_back(carry);
    } else if (!old.empty()) {
      list.push_back(old);
    }
    // Compared after the write, so the old copy's slot takes the carried value and closes the gap:
    // adding "Foo" to old1, old2, foo, x puts old2 into slot 3 and leaves x in slot 4.
    if (LowerAscii(old) == key) shifting = false;
    carry = std::move(old);
  }
  return list;
}

}  // namespace j8
