/*
 * Turns the bytes of a message into UTF-8, trying the surest reading first. MailTextToUtf8 returns
 * plain ASCII at once, then maps the declared name through ConverterName and runs Convert. A
 * missing name, or one for which Convert gives no result, leads to Detect, whose last resort,
 * Cp1252ToUtf8, maps byte by byte and so has no failure case. No state is kept between calls.
 */
#include "mail/mail_charset.h"

#include <uchardet/uchardet.h>

#include <optional>

#include "base/str_utils.h"
#include "base/text_utils.h"

namespace j8 {
namespace {

// The converter's name for a declared name; mail in the wild uses a few
// names the converter spells otherwise, and the Latin-1 and GB2312 labels
// stand for their supersets (what senders really write).
std::string ConverterName(std::string_view declared) {
  // The comparisons below rely on this trimming and lowering: " ISO-8859-1 " comes out as
  // WINDOWS-1252. A name that matches none of them goes to the converter in lower case.
  std::string name = LowerAscii(TrimBlanks(declared));
  // RFC 2231 language suffix ("utf-8*en").
  if (size_t star = name.find('*'); star != std::string::npos) name.resize(star);
  if (name.size() > 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  if (name == "utf8" || name == "utf-8") return "UTF-8";
  if (name == "us-ascii" || name == "ascii" || name == "iso-8859-1" || name == "latin1" || name == "latin-1" ||
      name == "iso8859-1" || name == "iso_8859-1" || name == "windows-1252" || name == "cp1252")
    return "WINDOWS-1252";
  if (name == "gb2312" || name == "gbk" || name == "x-gbk" || name == "euc-cn" || name == "cp936") return "GB18030";
  if (name == "shift-jis" || name == "x-sjis" || name == "sjis" || name == "shift_jis" || name == "ms_kanji")
    return "CP932";
  if (name == "ks_c_5601-1987" || name == "euc-kr" || name == "ks_c_5601") return "CP949";
  if (name == "x-mac-roman" || name == "macintosh") return "MACINTOSH";
  return name;
}

std::optional<std::string> Convert(std::string_view bytes, const std::string& from) {
  return ConvertCharset(bytes, "UTF-8", from.c_str(), [](std::string& out, size_t pos) {
    AppendUtf8(out, 0xFFFD);
    // Only one byte is given up at a time, so a good character right after a damaged byte can
    // still be read.
    return pos + 1;
  });
}

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (unsigned char b : bytes) AppendUtf8(out, Cp1252ToUnicode(b));
  return out;
}

std::string Detect(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string guess;
  if (uchardet_t ud = uchardet_new()) {
    if (uchardet_handle_data(ud, bytes.data(), bytes.size()) == 0) {
      uchardet_data_end(ud);
      // Copied into guess before uchardet_delete, because the text belongs to the detector.
      if (const char* cs = uchardet_get_charset(ud)) guess = cs;
    }
    uchardet_delete(ud);
  }
  if (!guess.empty() && guess != "ASCII") {
    const std::string name = ConverterName(guess);
    // A UTF-8 guess is of no use here: the bytes have already failed IsValidUtf8.
    if (name != "UTF-8")
      if (auto out = Convert(bytes, name)) return *out;
  }
  return Cp1252ToUtf8(bytes);
}

}  // namespace

bool IsAsciiText(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 128) return false;
  return true;
}

bool IsValidUtf8(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    if (static_cast<unsigned char>(s[pos]) < 128) {
      ++pos;
      continue;
    }
    bool valid = true;
    // Moves pos past the character; the loop has no other step for bytes from 128 up.
    DecodeUtf8Char(s, pos, &valid);
    if (!valid) return false;
  }
  return true;
}

std::string MailTextToUtf8(std::string_view bytes, std::string_view charset, bool* known) {
  if (known) *known = true;
  if (IsAsciiText(bytes)) return std::string(bytes);
  const std::string name = ConverterName(charset);
  if (name.empty() || name == "unknown-8bit" || name == "x-unknown" || name == "unknown") return Detect(bytes);
  if (name == "UTF-8") {
    if (IsValidUtf8(bytes)) return std::string(bytes);
    if (auto out = Convert(bytes, name)) return *out;
  }
  if (auto out = Convert(bytes, name)) return *out;
  // Reached only when Convert gave no result for a non-empty name.
  if (known) *known = false;
  return Detect(bytes);
}

}  // namespace j8
