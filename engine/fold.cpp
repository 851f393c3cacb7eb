/*
 * Turns text into a folded form in which case and many accents no longer count, either as one
 * string or as words with their places in the source. Both ways decode UTF-16 into code points and
 * pass them through FoldInto, so a character folds alike in a word and in a whole value. Tokenize
 * also decides where words begin and end. Nothing is kept between calls.
 */
#include "engine/fold.h"

#include "platform/com/wide_string.h"

namespace j8::engine {
namespace {

// Base letters of U+0100..U+017F; 'O' stands for "oe".
constexpr char kLatinExtA[] =
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiiiiijjkkkllllllllllnnnnnnnnnooooooOOrrrrrrssssssssttttttuuuuuuuuuuuuwwyyyzzzzzzs";
// Base letters of U+00C0..U+00FF; 'A' "ae", 'T' "th", 'S' "ss", '_' not a letter.
constexpr char kLatin1[] = "aaaaaaAceeeeiiiidnooooo_ouuuuyTSaaaaaaAceeeeiiiidnooooo_ouuuuyTy";

bool IsCombining(char32_t c) {
  return (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

// ASCII lists what is accepted, while higher ranges list what is refused, so a letter of a script
// not named here counts as a word character.
bool IsWordChar(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA;
  if (c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x2BFF) return false;
  if (c >= 0x3000 && c <= 0x303F) return false;
  // ForEachCodePoint hands on an unpaired surrogate as it is, and here it becomes a separator.
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c >= 0xFE30 && c <= 0xFE4F) return false;
  if (c >= 0xFF00 && c <= 0xFF0F) return false;
  if ((c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65))
    return false;
  if (c == 0xFEFF || c == 0xFFFD || (c >= 0xFFF0 && c <= 0xFFFF)) return false;
  if (c >= 0x1F000 && c <= 0x1FAFF) return false;  // emoji and pictographs
  return true;
}

void AppendBase(std::string& out, char b) {
  switch (b) {
    case 'A': out += "ae"; break;
    case 'O': out += "oe"; break;
    case 'T': out += "th"; break;
    case 'S': out += "ss"; break;
    default: out.push_back(b);
  }
}

// Appends the folded form of one code point (nothing for combining marks).
void FoldInto(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return;
  }
  if (IsCombining(c)) return;
  // U+00C9 gives index 9, an 'e'. The two '_' entries (U+00D7, U+00F7) fall through and are
  // written unchanged.
  if (c >= 0xC0 && c <= 0xFF && kLatin1[c - 0xC0] != '_') return AppendBase(out, kLatin1[c - 0xC0]);
  if (c >= 0x100 && c <= 0x17F) return AppendBase(out, kLatinExtA[c - 0x100]);
  // The micro sign joins Greek mu, so both spellings fold alike.
  if (c == 0xB5) c = 0x3BC;
  // Greek.
  if (c >= 0x391 && c <= 0x3A9) c += 0x20;
  switch (c) {
    case 0x386: case 0x3AC: c = 0x3B1; break;
    case 0x388: case 0x3AD: c = 0x3B5; break;
    case 0x389: case 0x3AE: c = 0x3B7; break;
    case 0x38A: case 0x3AF: case 0x3CA: case 0x390: c = 0x3B9; break;
    case 0x38C: case 0x3CC: c = 0x3BF; break;
    case 0x38E: case 0x3CD: case 0x3CB: case 0x3B0: c = 0x3C5; break;
    case 0x38F: case 0x3CE: c = 0x3C9; break;
    case 0x3C2: c = 0x3C3; break;
    default: break;
  }
  // Cyrillic.
  if (c >= 0x410 && c <= 0x42F) c += 0x20;
  else if (c >= 0x400 && c <= 0x40F) c += 0x50;
  else if (((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F)) &&
           (c % 2) == 0)
    c += 1;
  // Must follow the lower-casing above: U+0401 first becomes U+0451, then U+0435.
  if (c == 0x451) c = 0x435;
  // Latin Extended Additional: lower case.
  if (c >= 0x1E00 && c <= 0x1EFF && (c % 2) == 0) c += 1;
  // Full-width forms.
  if (c >= 0xFF21 && c <= 0xFF3A) c = 'a' + (c - 0xFF21);
  else if (c >= 0xFF41 && c <= 0xFF5A) c = 'a' + (c - 0xFF41);
  else if (c >= 0xFF10 && c <= 0xFF19) c = '0' + (c - 0xFF10);
  plat::AppendUtf8(out, c);
}

// Calls f(codepoint, start, units) for each code point of UTF-16 text.
template <class F>
void ForEachCodePoint(std::u16string_view t, F f) {
  for (size_t i = 0; i < t.size();) {
    char32_t c = t[i];
    int units = 1;
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The bounds test
    // comes before the read of the second unit.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (t[i + 1] - 0xDC00);
      units = 2;
    }
    f(c, static_cast<int32_t>(i), units);
    i += units;
  }
}

}  // namespace

std::vector<Token> Tokenize(std::u16string_view text) {
  std::vector<Token> out;
  // A start of -1 means no word is open.
  Token cur{{}, -1, 0};
  ForEachCodePoint(text, [&](char32_t c, int32_t at, int units) {
    // Some marks, such as U+20D0, lie in ranges IsWordChar refuses; inside an open word they must
    // not split it.
    bool word = IsWordChar(c) || (cur.start >= 0 && IsCombining(c));
    if (word && !IsCombining(c)) {
      if (cur.start < 0) cur.start = at;
      FoldInto(cur.folded, c);
      cur.length = at + units - cur.start;
    } else if (word) {
      // A mark adds no folded text but widens the extent: "e" with U+0301 folds to "e" with length
      // 2.
      cur.length = at + units - cur.start;
    } else if (cur.start >= 0) {
      out.push_back(std::move(cur));
      // A moved-from string has no promised content, so the next word needs a fresh token.
      cur = Token{{}, -1, 0};
    }
  });
  // A word that runs to the end of the text meets no separator to close it.
  if (cur.start >= 0) out.push_back(std::move(cur));
  return out;
}

std::vector<std::string> FoldedWords(std::u16string_view text) {
  std::vector<std::string> out;
  for (auto& t : Tokenize(text)) out.push_back(std::move(t.folded));
  return out;
}

std::string FoldWhole(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachCodePoint(text, [&](char32_t c, int32_t, int) { FoldInto(out, c); });
  return out;
}

std::string FoldWhole(std::string_view utf8) {
  bool ascii = true;
  for (char ch : utf8)
    if (static_cast<unsigned char>(ch) >= 0x80) ascii = false;
  // One byte of 0x80 or more sends the whole text through UTF-16; pure ASCII skips that and gets
  // the same result as FoldInto.
  if (!ascii) return FoldWhole(plat::Utf8ToWide(utf8));
  std::string out(utf8);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  return out;
}

}  // namespace j8::engine
