#pragma once
// Small text, hex, HTML and number routines shared across the program.
//
// Strings are UTF-8; the routines that the program defines on bytes (hex,
// HTML character references, URL decoding, CRC) work on the UTF-8 bytes, so a
// byte-wise encoding and its decoding give back the same text. Numbers read
// or written as text never depend on the locale ("." is the decimal point).
// All routines are pure and safe from any thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/exception.h"

namespace j8 {

// A text that does not hold the number it should.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// --- Hex and numbers ---------------------------------------------------

// 2 x count upper-case hex digits, two per byte in order.
std::string BytesToHex(const void* data, size_t count);
// "0" to "9" and "A" to "F" (upper case only).
bool IsUpperHexDigit(char c);
// The value 0 to 15 of an upper-case hex digit; -1 for any other character.
int HexDigitValue(char c);

// Reads a decimal floating-point number (blanks around it allowed, "." as
// decimal point, optional sign and exponent). False for anything else.
bool TryStrToFloat(std::string_view text, double& value);
// The shortest decimal text of value with up to 15 significant digits
// ("12.3", "50", "1E20").
std::string FloatToStr(double value);

// Converts as a 64-bit whole number (decimal, or hex after "$" or "0x") and
// returns its low 32 bits. Throws EConvertError "StrToCard: Error
// converting: " + text for anything else.
uint32_t StrToCard(std::string_view text);

// Empty text gives "0"; the whole-number part (up to the first ".") gets a
// "," between groups of three digits from the right, only where a digit meets
// a digit; the rest from the "." is appended unchanged.
std::string InsertThousandSeparators(std::string_view numberText);

// A fraction as text times 100, as `FloatToStr`, followed by "%". Throws
// EConvertError for a text that is not a number.
std::string FormatPercentStr(std::string_view fractionText);

// N followed by "st", "nd", "rd" (last digit 1, 2, 3; not for 11, 12, 13
// themselves) or "th". 111 gives "111st".
std::string IntToOrdinal(uint32_t n);

// --- Strings -------------------------------------------------------------

// s without the blanks (blank, TAB, CR, LF) at its ends.
std::string_view TrimBlanks(std::string_view s);

// s with the ASCII letters A-Z in lower case; every other byte (UTF-8
// included) as it was, whatever the locale.
std::string LowerAscii(std::string_view s);

// `s` with every byte other than ASCII letters, digits and those of `keep`
// written as "%XX" (upper-case hex), as in a URL's path or user part.
std::string PercentEncode(std::string_view s, std::string_view keep);

// CRC-32 of the text's bytes (`Crc32Buffer`: initial value 0, no final
// inversion); 0 for an empty text.
uint32_t StrCrc32(std::string_view s);

// The file name of a path ("/" separates folders) without its extension:
// the name is cut at its last ".". A dot in a folder name is not an extension.
std::string ExtractFileBaseName(std::string_view path);

// `path` without one trailing "/" ("/a/" gives "/a", "/a//" gives "/a/").
// The root "/" stays "/" with kKeep; with kDrop it gives "", the form a folder
// takes when joined as folder + "/" + name.
enum class TRootSlash { kKeep, kDrop };
std::string WithoutTrailingSlash(std::string_view path, TRootSlash root);
// `path` without all its trailing "/"s ("/a//" gives "/a"); the root stays "/".
std::string WithoutTrailingSlashes(std::string_view path);

// Each of : * \ " ? < > | becomes "_" ("/" stays).
std::string SanitizeFileName(std::string_view s);

// "-<< " + text + " >>-" with every ASCII letter rotated by 13 places.
std::string Rot13Wrap(std::string_view text);

// Every CR LF, then every lone CR, then every TAB becomes one blank; a lone LF
// stays.
std::string FlattenLineBreaks(std::string_view s);
// Every CR LF, lone CR and lone LF becomes "<br>".
std::string LineBreaksToBr(std::string_view s);

// Escapes a text for a quoted script string inside HTML: "\" doubled, a
// double quote preceded by "\", "<" to "&lt;" and ">" to "&gt;".
std::string EscapeScriptString(std::string_view s);

// "%" followed by two upper-case hex digits becomes that byte (lower-case hex
// digits are copied as they stand); "+" becomes a blank when plusIsSpace.
std::string UrlDecode(std::string_view s, bool plusIsSpace);

// The len bytes at p; empty when len <= 0.
std::string StrFromBuf(const char* p, long len);

// Copies at most maxLen - 1 bytes of the NUL-terminated source and ends dest
// with a zero; never writes more than maxLen bytes (nothing when maxLen is 0).
void StrLCopyZ(char* dest, const char* source, size_t maxLen);

// Copies count bytes, each zero byte replaced by a blank.
void CopyNulToSpace(const void* src, void* dest, size_t count);

// Zero-fills dest and copies the strings one after another, each with its
// ending zero, stopping before the first string that would leave no room for
// the list's final zero. Returns the number of strings copied.
size_t PackNulList(char* dest, size_t destSize, const std::vector<std::string>& strings);

// UTF-16 text converted into a Windows code page (437, 850, 1250 to 1258,
// 65001 UTF-8, and the others the system converter knows); a character the
// code page lacks becomes "?". An unknown code page gives UTF-8.
std::string WideToCodePage(std::u16string_view text, unsigned codePage);

// Converts `in` from the character set `from` to `to` with the system
// converter. At a sequence that does not convert, `bad` gets the text made so
// far and the sequence's position in `in`; it may append a stand-in and
// returns the position to go on from (past `pos`). Nothing when the system
// does not know the pair of character sets.
using TCharsetFailure = std::function<size_t(std::string& out, size_t pos)>;
std::optional<std::string> ConvertCharset(std::string_view in, const char* to, const char* from,
                                          const TCharsetFailure& bad);

// --- HTML --------------------------------------------------------------------

// Every byte 0 to 31, '"', '&', '<', '>', 127 and 128 to 255 becomes
// "&#" + its decimal value + ";"; other bytes are copied.
std::string HtmlEncodeChars(std::string_view s);

// Turns numeric character references back into bytes: "&#" followed by a
// digit, one to three digits read (value modulo 256), and the character
// right after the digits (normally ";") skipped whatever it is. A reference
// is decoded only when at least four characters follow its "&", so "&#9;"
// at the very end of the text stays as it is.
std::string HtmlDecodeCharRefs(std::string_view s);
// As `HtmlDecodeCharRefs`, but a reference is decoded also when it ends the
// text, so that every text `HtmlEncodeChars` wrote comes back byte for byte
// (the reader of saved searches needs this).
std::string HtmlDecodeAllCharRefs(std::string_view s);

// "amp" gives '&', "lt" '<', "gt" '>' (any case); any other name, and any
// name of 4 or more characters, gives a blank.
char DecodeHtmlEntity(std::string_view name);

// The plain text of an HTML text: every tag (and comment) becomes one
// blank; an entity "&name;" becomes `DecodeHtmlEntity` (name); the content
// of style and script elements is dropped; the text of the head (from a
// "head" tag, with or without attributes, to its closing tag or the body's
// opening tag) is dropped, and kept only when the text ends inside the head.
// The result is never longer than the input.
std::string HtmlToText(std::string_view html);

}  // namespace j8
