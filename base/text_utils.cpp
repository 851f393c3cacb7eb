/*
 * Reduces characters to simple forms for comparing and sorting into classes, decodes UTF-8, and
 * maps charset names to groups and font charsets. The fold tables are built once, on first use,
 * from the generated Unicode runs with the code-page 1252 table laid over them; the fold functions
 * read them, and the character classes are derived from the folds. The charset part keeps its
 * groups and the font probe in one shared state behind a mutex. LoadCharsetMap has to fill the
 * groups before CharsetGroupOf, and GetFontCharset through it, can recognise a name.
 */
#include "base/text_utils.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/str_utils.h"
#include "platform/com/wide_string.h"

namespace j8 {
namespace {

// One run of the generated Unicode fold: code points first, first + stride,
// ... (count of them) fold to target, target + targetStride, ...
struct FoldRun {
  char32_t first;
  // At least 1, since LookupRuns finds the run's last code point from count - 1.
  uint16_t count;
  // Must not be 0: LookupRuns divides by it.
  uint8_t stride;
  char32_t target;
  // With 0 the whole run folds to the one target.
  uint8_t targetStride;
};

#include "base/text_fold_table.inc"

constexpr char32_t kMaxCodePoint = 0x10FFFF;

// The code-page 1252 fold: the bytes (decimal) that map to each ASCII target.
struct Cp1252Group {
  char target;
  // The numbers live as long as the `groups` array they are written in, so a group must not be
  // copied out of BuildCp1252Fold.
  std::initializer_list<int> bytes;
};

// Starts from a table that maps each byte to itself and overwrites the listed ones: 228 becomes
// 'a', while 169, which is in no group, stays 169.
std::array<uint8_t, 256> BuildCp1252Fold() {
  const Cp1252Group groups[] = {
      {' ', {160}},
      {'!', {134, 135, 161}},
      {'"', {132, 147, 148, 171, 187}},
      {'$', {128, 162, 163, 164, 165}},
      {'\'', {130, 139, 145, 146, 155}},
      {'+', {177}},
      {'-', {149, 150, 151, 173}},
      {'.', {133, 183}},
      {'/', {137, 188, 189, 190, 247}},
      {'1', {185}},
      {'2', {178}},
      {'3', {179}},
      {'?', {191}},
      {'^', {176}},
      {'|', {166}},
      {'A', {192, 193, 194, 195, 196, 197, 198}},
      {'C', {199}},
      {'E', {200, 201, 202, 203}},
      {'I', {204, 205, 206, 207}},
      {'N', {209}},
      {'O', {140, 210, 211, 212, 213, 214, 216}},
      {'S', {138}},
      {'T', {208, 222}},
      {'U', {217, 218, 219, 220}},
      {'Y', {159, 221}},
      {'Z', {142}},
      {'a', {170, 224, 225, 226, 227, 228, 229, 230}},
      {'c', {231}},
      {'e', {232, 233, 234, 235}},
      {'f', {131}},
      {'i', {236, 237, 238, 239}},
      {'n', {241}},
      {'o', {156, 242, 243, 244, 245, 246, 248}},
      {'s', {154, 223}},
      {'t', {240, 254}},
      {'u', {181, 249, 250, 251, 252}},
      {'x', {215}},
      {'y', {253, 255}},
      {'z', {158}},
  };
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = static_cast<uint8_t>(b);
  for (const auto& g : groups)
    for (int b : g.bytes) table[b] = static_cast<uint8_t>(g.target);
  return table;
}

const std::array<uint8_t, 256>& Cp1252Fold() {
  // A local static is initialised once even when several threads come here first.
  static const std::array<uint8_t, 256> table = BuildCp1252Fold();
  return table;
}

// Code points of the bytes 128 to 159 of code page 1252.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The code-page 1252 fold applied to a code point: the table's target when c
// is a character of code page 1252 that the table changes, else c.
char32_t ApplyCp1252Fold(char32_t c) {
  // In this range the code point equals the byte, so it serves as the index.
  if (c >= 0xA0 && c <= 0xFF) return Cp1252Fold()[c];
  if (c >= 0x80) {
    // The position in the list gives the byte: U+20AC is at 0, hence byte 128, which folds to '$'.
    for (int i = 0; i < 32; ++i)
      if (kCp1252High[i] == c) return Cp1252Fold()[0x80 + i];
  }
  return c;
}

// The complete fold for the Basic Multilingual Plane, built once; the other
// planes are looked up in the runs.
struct FoldTables {
  // Indexed directly by code point, 65536 entries in both vectors.
  std::vector<char16_t> fold;
  std::vector<char16_t> lower;
  std::vector<FoldRun> highFold;
  std::vector<FoldRun> highLower;
};

// Writes the runs of the lower plane out into `bmp` and keeps the others as runs. A run with first
// 0x100, count 3 and stride 2 sets the entries 0x100, 0x102 and 0x104. A run is sorted by its
// first code point alone, so none may cross 0xFFFF.
template <size_t N>
void Expand(const FoldRun (&runs)[N], std::vector<char16_t>& bmp, std::vector<FoldRun>& high) {
  for (const FoldRun& r : runs) {
    if (r.first > 0xFFFF) {
      // Appending keeps the table's order, on which LookupRuns relies.
      high.push_back(r);
      continue;
    }
    for (uint32_t i = 0; i < r.count; ++i)
      bmp[r.first + i * r.stride] = static_cast<char16_t>(r.target + i * r.targetStride);
  }
}

char32_t LookupRuns(const std::vector<FoldRun>& runs, char32_t c) {
  for (const FoldRun& r : runs) {
    // Ends the search early, which needs the runs in ascending order of `first`.
    if (c < r.first) break;
    const char32_t span = r.first + (r.count - 1) * r.stride;
    // A code point inside the span but between two strides is not part of this run; the search
    // goes on because a later run may hold it.
    if (c <= span && (c - r.first) % r.stride == 0)
      return r.target + (c - r.first) / r.stride * r.targetStride;
  }
  return c;
}

// For values below 0x80; the cast would cut off a larger code point. Both callers check this
// first.
char AsciiLower(char32_t c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
}

FoldTables BuildFoldTables() {
  FoldTables t;
  t.fold.resize(0x10000);
  t.lower.resize(0x10000);
  // Code points that no run mentions fold to themselves.
  for (char32_t c = 0; c < 0x10000; ++c) t.fold[c] = t.lower[c] = static_cast<char16_t>(c);
  Expand(kFoldRuns, t.fold, t.highFold);
  Expand(kFoldLowerRuns, t.lower, t.highLower);
  // The code-page 1252 table goes over the Unicode fold: "Ǽ" folds to "Æ",
  // which the table turns into "A".
  for (char32_t c = 0x80; c < 0x10000; ++c) {
    const char32_t f = ApplyCp1252Fold(t.fold[c]);
    t.fold[c] = static_cast<char16_t>(f);
    const char32_t l = ApplyCp1252Fold(t.lower[c]);
    // The code-page table also has capital targets, so a character it turns into 'A' must still
    // become 'a'. A result outside ASCII is kept as it is.
    t.lower[c] = static_cast<char16_t>(l < 0x80 ? AsciiLower(l) : l);
  }
  // The loop above starts at 0x80, so the ASCII capitals are set here.
  for (char32_t c = 'A'; c <= 'Z'; ++c) t.lower[c] = static_cast<char16_t>(c + 32);
  return t;
}

const FoldTables& Tables() {
  static const FoldTables tables = BuildFoldTables();
  return tables;
}

bool IsAsciiAlnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// NUL counts as blank although it is not printable.
bool IsBlankClass(char32_t c) {
  return c == 0 || c == 9 || c == 10 || c == 13 || c == ' ';
}
// Tab, line feed and carriage return count as printable; the other control characters and 127 do
// not.
bool IsAsciiPrintable(char32_t c) {
  return (c >= 32 && c <= 126) || c == 9 || c == 10 || c == 13;
}

struct CharClasses {
  TCharSet printable, lettersDigits, digits, spaceOrPunct;
};

// Classifies single bytes by the fold of the character they stand for.
CharClasses BuildClasses() {
  CharClasses k;
  for (int b = 0; b < 256; ++b) {
    // Such a byte is normally a piece of a UTF-8 character and says nothing by itself. Counting it
    // as a letter keeps words with accents together; it is neither a digit nor punctuation.
    if (b >= 128) {
      k.printable.set(b);
      k.lettersDigits.set(b);
      continue;
    }
    // The cast picks the FoldChar for code points, not the one for char.
    const char32_t f = FoldChar(static_cast<char32_t>(b));
    if (IsAsciiPrintable(f)) k.printable.set(b);
    if (IsAsciiAlnum(f)) k.lettersDigits.set(b);
    if (f >= '0' && f <= '9') k.digits.set(b);
    if (IsBlankClass(f) || (IsAsciiPrintable(f) && !IsAsciiAlnum(f))) k.spaceOrPunct.set(b);
  }
  return k;
}

const CharClasses& Classes() {
  static const CharClasses classes = BuildClasses();
  return classes;
}

}  // namespace

// `pos` must be below s.size(), as the first byte is read unchecked. Malformed input returns the
// raw byte, which looks like a code point from 0x80 to 0xFF, so a caller that must tell them apart
// has to pass `valid`.
char32_t DecodeUtf8Char(std::string_view s, size_t& pos, bool* valid) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const unsigned char b0 = p[pos];
  // Skips a single byte, so that a good character behind a broken one is not lost: C3 41 gives
  // 0xC3 and then 'A'.
  auto fail = [&]() -> char32_t {
    if (valid) *valid = false;
    ++pos;
    return b0;
  };
  if (valid) *valid = true;
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len;
  char32_t c;
  // The smallest code point that needs this length; anything lower is an overlong form, such as C0
  // 80 for 0.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return fail();
  }
  // Checked before the loop so that a character cut off at the end is not read past the text.
  if (n - pos < static_cast<size_t>(len)) return fail();
  for (int i = 1; i < len; ++i) {
    const unsigned char b = p[pos + i];
    if ((b & 0xC0) != 0x80) return fail();
    // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms, values above Unicode's range and the surrogates, which UTF-8 does not allow,
  // count as malformed.
  if (c < min || c > kMaxCodePoint || (c >= 0xD800 && c <= 0xDFFF)) return fail();
  pos += len;
  return c;
}

void AppendUtf8(std::string& out, char32_t c) {
  plat::AppendUtf8(out, c);
}

uint8_t FoldCp1252Byte(uint8_t b) {
  return Cp1252Fold()[b];
}

// Apart from the 32 bytes in the list, byte and code point are equal.
char32_t Cp1252ToUnicode(uint8_t b) {
  if (b >= 0x80 && b < 0xA0) return kCp1252High[b - 0x80];
  return b;
}

// The lower plane is one array access; higher code points need the search through the runs, and
// values beyond Unicode come back unchanged.
char32_t FoldChar(char32_t c) {
  if (c < 0x10000) return Tables().fold[c];
  if (c > kMaxCodePoint) return c;
  return LookupRuns(Tables().highFold, c);
}

char32_t FoldCharLower(char32_t c) {
  if (c < 0x10000) return Tables().lower[c];
  if (c > kMaxCodePoint) return c;
  return LookupRuns(Tables().highLower, c);
}

// Bytes from 0x80 up pass unchanged, as they may belong to a UTF-8 character. The unsigned cast
// matters where char is signed and such bytes are negative.
char FoldChar(char c) {
  return static_cast<unsigned char>(c) < 0x80 ? static_cast<char>(FoldChar(static_cast<char32_t>(c))) : c;
}

char FoldCharLower(char c) {
  return static_cast<unsigned char>(c) < 0x80 ? static_cast<char>(FoldCharLower(static_cast<char32_t>(c)))
                                              : c;
}

// Takes in whole blocks of combining marks, not single characters; U+0301, the acute accent, is in
// the first.
bool IsCombiningDiacritic(char32_t c) {
  return (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

// Folds to lower case without accents, in one pass. "E" followed by the combining accent U+0301
// gives "e": the letter goes through the table and the mark is dropped.
std::string FoldString(std::string_view s) {
  const FoldTables& t = Tables();
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      // A run of ASCII, the common case, in one step.
      size_t end = pos + 1;
      while (end < s.size() && static_cast<unsigned char>(s[end]) < 0x80) ++end;
      const size_t at = out.size();
      // ASCII folds byte for byte, so the space is made once and filled through a pointer. The
      // pointer is taken after the resize, which may move the text.
      out.resize(at + (end - pos));
      char* d = out.data() + at;
      for (; pos < end; ++pos) *d++ = static_cast<char>(t.lower[static_cast<unsigned char>(s[pos])]);
      continue;
    }
    bool valid;
    const char32_t c = DecodeUtf8Char(s, pos, &valid);
    if (!valid) {
      // A stray 8-bit byte: fold it as code page 1252 where that gives ASCII.
      const uint8_t f = FoldCp1252Byte(b);
      // A lone 0xE9 becomes 'e'. A byte without an ASCII fold, such as 169, is copied as it is, so
      // malformed input can leave malformed output.
      out += static_cast<char>(f < 0x80 ? AsciiLower(f) : b);
      continue;
    }
    if (IsCombiningDiacritic(c)) continue;
    AppendUtf8(out, FoldCharLower(c));
  }
  return out;
}

// Also true for characters that fold to a digit, such as the superscript two, so the caller cannot
// assume '0' to '9' in the text itself.
bool IsFoldedDigit(char32_t c) {
  const char32_t f = FoldChar(c);
  return f >= '0' && f <= '9';
}

const TCharSet& CharSetPrintable() {
  return Classes().printable;
}
const TCharSet& CharSetLettersDigits() {
  return Classes().lettersDigits;
}
const TCharSet& CharSetDigits() {
  return Classes().digits;
}
const TCharSet& CharSetSpaceOrPunct() {
  return Classes().spaceOrPunct;
}

// A character whose fold stays outside ASCII counts as printable, whatever it is.
bool IsPrintableChar(char32_t c) {
  const char32_t f = FoldChar(c);
  return f >= 0x80 || IsAsciiPrintable(f);
}

// Letters of scripts without an ASCII fold count as well, because a fold from 0x80 up is taken for
// a letter.
bool IsLetterOrDigitChar(char32_t c) {
  const char32_t f = FoldChar(c);
  return f >= 0x80 || IsAsciiAlnum(f);
}

// Works on the fold, so the quotation mark 171 counts because it folds to '"'. The test for f <
// 0x80 keeps this class apart from the letters and digits.
bool IsSpaceOrPunctChar(char32_t c) {
  const char32_t f = FoldChar(c);
  return f < 0x80 && (IsBlankClass(f) || (IsAsciiPrintable(f) && !IsAsciiAlnum(f)));
}

std::string UniqueCopy(std::string_view s) {
  return std::string(s.data(), s.size());
}

// --- Character sets ----------------------------------------------------

namespace {

char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Changes a to z only, so the length and the bytes of other characters stay the same.
std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

struct CharsetGroup {
  // Kept in the spelling of the file, unlike the members.
  std::string name;
  std::vector<std::string> members;  // upper-cased, sorted
};

struct CharsetState {
  // Guards both fields below: lookups share it, changes take it alone.
  std::shared_mutex mutex;
  std::vector<CharsetGroup> groups;
  TFontCharsetProbe probe;
};

CharsetState& Charsets() {
  static CharsetState state;
  return state;
}

}  // namespace

// Returns the value in upper case: "text/html; charset=utf-8" gives "UTF-8". The result is empty
// when the word, the "=" or anything behind it is missing.
std::string ExtractCharset(std::string_view contentType) {
  const std::string upper = UpperAscii(contentType);
  const size_t at = upper.find("CHARSET");
  if (at == std::string::npos) return {};
  // The 7 is the length of "CHARSET", so an "=" before the word is not taken.
  const size_t eq = upper.find('=', at + 7);
  if (eq == std::string::npos || eq + 1 >= upper.size()) return {};
  std::string_view value = TrimBlanks(std::string_view(upper).substr(eq + 1));
  if (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
  return std::string(value);
}

// Replaces the whole map. A file that cannot be opened leaves an empty map, not the previous one.
void LoadCharsetMap(const std::string& folder) {
  std::vector<CharsetGroup> groups;
  std::ifstream in(folder + "/charsetmap.txt", std::ios::binary);
  std::string line;
  while (in && std::getline(in, line)) {
    // The file is read in binary mode, so lines ending in CR LF still carry the CR.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // An empty line ends the map; what follows it is not read.
    if (line.empty()) break;
    CharsetGroup group;
    size_t start = 0;
    while (true) {
      const size_t cut = line.find_first_of("\t,", start);
      const std::string_view part = TrimBlanks(
          std::string_view(line).substr(start, cut == std::string::npos ? std::string::npos : cut - start));
      // The first part with text names the group and is a member too: "Western", a tab and
      // "iso-8859-1" give the group "Western" with the members "ISO-8859-1" and "WESTERN".
      if (group.name.empty() && !part.empty()) group.name = std::string(part);
      group.members.push_back(UpperAscii(part));
      if (cut == std::string::npos) break;
      start = cut + 1;
    }
    // CharsetGroupOf uses a binary search, which needs sorted members.
    std::sort(group.members.begin(), group.members.end());
    groups.push_back(std::move(group));
  }
  CharsetState& state = Charsets();
  // The lock is taken after the file has been read, so lookups wait for the exchange and not for
  // the disk.
  std::unique_lock lock(state.mutex);
  state.groups = std::move(groups);
}

void ClearCharsetMap() {
  CharsetState& state = Charsets();
  std::unique_lock lock(state.mutex);
  state.groups.clear();
}

// Needs the whole name, in any ASCII case. When several groups hold it, the first in the file
// wins. The name is returned as a copy made under the lock, so a later reload cannot touch it.
std::string CharsetGroupOf(std::string_view name) {
  const std::string key = UpperAscii(name);
  CharsetState& state = Charsets();
  std::shared_lock lock(state.mutex);
  for (const CharsetGroup& g : state.groups)
    if (std::binary_search(g.members.begin(), g.members.end(), key)) return g.name;
  return {};
}

// Looks for a known word inside the group's name, not in `name` itself. The result is 1 when the
// name has no group or the group has none of the words.
uint8_t GetFontCharset(std::string_view name) {
  static const std::pair<const char*, uint8_t> kWords[] = {
      {"WESTERN", 0},    {"SYMBOL", 2},           {"SHIFT_JIS", 128},
      {"JAPANESE", 128}, {"KOREAN", 129},         {"CHINESE SIMPLIFIED", 134},
      {"CHINESE", 136},  {"HEBREW", 177},         {"ARABIC", 178},
      {"GREEK", 161},    {"TURKISH", 162},        {"VIETNAMESE", 163},
      {"THAI", 222},     {"CENTRAL EUROPE", 238}, {"CYRILLIC", 204},
      {"BALTIC", 186}};
  const std::string group = UpperAscii(CharsetGroupOf(name));
  if (group.empty()) return 1;
  // The first match wins, so the order of the words matters: "CHINESE SIMPLIFIED" stands before
  // "CHINESE", or a simplified group would get 136 instead of 134.
  for (const auto& [word, charset] : kWords)
    if (group.find(word) != std::string::npos) return charset;
  return 1;
}

// An empty probe switches the check off: FontsInstalledForCharsets then returns false.
void SetFontCharsetProbe(TFontCharsetProbe probe) {
  CharsetState& state = Charsets();
  std::unique_lock lock(state.mutex);
  state.probe = std::move(probe);
}

// True when the probe accepts the font charset of all names in the comma-separated list; the first
// refusal ends the search.
bool FontsInstalledForCharsets(std::string_view names) {
  TFontCharsetProbe probe;
  {
    CharsetState& state = Charsets();
    std::shared_lock lock(state.mutex);
    // Works on a copy so that the lock is released before the loop. GetFontCharset locks the same
    // mutex, which one thread must not do twice, and the probe may run for as long as it needs.
    probe = state.probe;
  }
  if (names.empty() || !probe) return false;
  size_t start = 0;
  while (true) {
    const size_t comma = names.find(',', start);
    const std::string_view name = TrimBlanks(
        names.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // An unknown name is not skipped: the probe is asked about charset 1.
    if (!probe(GetFontCharset(name))) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

}  // namespace j8
