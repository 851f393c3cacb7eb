#pragma once
// Character folding, character classes and character-set names.
//
// Text inside the program is UTF-8. Folding works on Unicode code points:
// - the characters of code page 1252 fold as the program's fold table says
//   (accented letters to their base letter, typographic quotes to plain
//   quotes, dashes to "-", "€" to "$", "½" to "/" ...);
// - every other character has its diacritics removed (canonical
//   decomposition into a base and combining diacritical marks, plus letters
//   such as "Ł" and "đ" that carry a stroke); case is kept by `FoldChar`
//   and made lower by `FoldCharLower`.
// The fold is always on: there is no ANSI code page to switch it.
//
// How the byte calls map onto UTF-8: the `char` forms of `FoldChar` and
// `FoldCharLower` fold ASCII bytes and return a byte of 128 or more (a piece
// of a multi-byte character) unchanged; decode the text (`DecodeUtf8Char`) to
// fold other characters. The 256-bit classes treat every
// byte of 128 or more as a printable letter, so that non-ASCII characters stay
// inside words; the code-point classes below look at the folded character.
// Bytes that are not valid UTF-8 are read as code page 1252 by `FoldString`.
//
// All functions here are pure and safe from any thread, except the
// character-set map, which is loaded once at start-up (see below).
#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace j8 {

// --- UTF-8 -------------------------------------------------------------

// Reads the code point that starts at s[pos] and moves pos past it. A
// malformed or truncated sequence yields its first byte alone: pos moves by
// one and `valid` (when given) becomes false. Needs pos < s.size().
char32_t DecodeUtf8Char(std::string_view s, size_t& pos, bool* valid = nullptr);

// Appends the UTF-8 form of a code point (U+FFFD for a surrogate or a value
// above U+10FFFF).
void AppendUtf8(std::string& out, char32_t c);

// --- Folding -----------------------------------------------------------

// The code-page 1252 fold table: byte b of code page 1252 to its ASCII
// look-alike, or b itself.
uint8_t FoldCp1252Byte(uint8_t b);
// The Unicode code point of byte b in code page 1252 (undefined bytes map to
// the C1 control of the same value).
char32_t Cp1252ToUnicode(uint8_t b);

// The folded form of c (diacritics removed, case kept). Values that are not
// code points come back unchanged.
char32_t FoldChar(char32_t c);
// `FoldChar`, then lower case.
char32_t FoldCharLower(char32_t c);
// The byte forms: ASCII folds, bytes of 128 or more come back unchanged.
char FoldChar(char c);
char FoldCharLower(char c);
// Every character of s through `FoldCharLower`; combining diacritical marks
// (left when an accent was written as a separate character) are dropped.
std::string FoldString(std::string_view s);
// `FoldChar` (c) is a digit 0 to 9 (so "¹", "²" and "³" count).
bool IsFoldedDigit(char32_t c);

// True for the combining diacritical marks that `FoldString` drops.
bool IsCombiningDiacritic(char32_t c);

// --- Character classes ---------------------------------------------------

using TCharSet = std::bitset<256>;

// Byte classes (a byte belongs when its folded form does; bytes of 128 or
// more count as printable letters, see above).
// Printable: 32 to 126, TAB, LF, CR.
const TCharSet& CharSetPrintable();
// Letters and digits: A-Z, a-z, 0-9.
const TCharSet& CharSetLettersDigits();
// Digits: 0-9.
const TCharSet& CharSetDigits();
// Blanks (NUL, TAB, LF, CR, blank) and ASCII punctuation.
const TCharSet& CharSetSpaceOrPunct();

// The same classes for a code point: an ASCII fold decides as above; any
// other non-ASCII character counts as a printable letter.
bool IsPrintableChar(char32_t c);
bool IsLetterOrDigitChar(char32_t c);
bool IsSpaceOrPunctChar(char32_t c);

// --- Strings -------------------------------------------------------------

// A new string with the same characters, for handing text to another thread.
std::string UniqueCopy(std::string_view s);

// --- Character sets ----------------------------------------------------

// The character-set name of a content type: the text after the first "="
// that follows "CHARSET", upper-cased and trimmed, without a closing quote;
// empty when there is none.
std::string ExtractCharset(std::string_view contentType);

// Loads the character-set map from "charsetmap.txt" in `folder` (the program
// folder), replacing the map held before. Each line up to the first empty one
// is cut at TAB and "," into names; the first non-empty name is the group.
// A missing file leaves the map empty. Call at start-up, before other threads
// read the map; reads are safe from any thread afterwards.
void LoadCharsetMap(const std::string& folder);
// Empties the map (shutdown, tests).
void ClearCharsetMap();
// The first group (in file order) that lists `name` (case-insensitive), or "".
std::string CharsetGroupOf(std::string_view name);
// The font character set of a character-set name, from the words of its group
// (WESTERN 0, SYMBOL 2, SHIFT_JIS and JAPANESE 128, ... BALTIC 186); 1 (the
// default set) when the group names none of them or there is no group.
uint8_t GetFontCharset(std::string_view name);

// Answers whether some installed font covers a font character set. The
// platform layer installs one; without it no fonts are known.
using TFontCharsetProbe = std::function<bool(uint8_t charset)>;
// Installs the probe (an empty function removes it). Call at start-up.
void SetFontCharsetProbe(TFontCharsetProbe probe);
// True when every comma-separated name (trimmed) maps to a font character set
// that has a font; false for an empty list, without a probe, and at the first
// set without a font.
bool FontsInstalledForCharsets(std::string_view names);

}  // namespace j8
