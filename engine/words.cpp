#include "engine/words.h"

#include "base/text_utils.h"

namespace j8::engine {
namespace {

bool IsAsciiAlnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char AsciiLower(char32_t c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
}

// Whether a folded character belongs to words.
bool IsWordChar(char32_t f) {
  if (f < 0x80) return IsAsciiAlnum(f);
  if (f < 0xC0) return f == 0xAA || f == 0xB5 || f == 0xBA;
  if (f == 0xD7 || f == 0xF7) return false;
  if (f >= 0x2000 && f <= 0x2BFF) return false;  // punctuation, symbols, arrows, boxes
  if (f >= 0x3000 && f <= 0x303F) return false;  // CJK punctuation
  if (f >= 0xD800 && f <= 0xDFFF) return false;  // unpaired surrogates
  if (f >= 0xFE30 && f <= 0xFE4F) return false;
  if (f >= 0xFF00 && f <= 0xFF0F) return false;  // full-width punctuation
  if ((f >= 0xFF1A && f <= 0xFF20) || (f >= 0xFF3B && f <= 0xFF40) || (f >= 0xFF5B && f <= 0xFF65))
    return false;
  if (f == 0xFEFF || f == 0xFFFD || (f >= 0xFFF0 && f <= 0xFFFF)) return false;
  if (f >= 0x1F000 && f <= 0x1FAFF) return false;  // emoji and pictographs
  return true;
}

// Reads the code point at t[i] and its length in units (a lone surrogate is
// one unit).
char32_t NextUtf16(std::u16string_view t, size_t i, int* units) {
  char32_t c = t[i];
  *units = 1;
  if (c >= 0xD800 && c < 0xDC00 && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] < 0xE000) {
    c = 0x10000 + ((c - 0xD800) << 10) + (t[i + 1] - 0xDC00);
    *units = 2;
  }
  return c;
}

// Splits code points into folded words. `next(c, at, units)` yields the next
// code point with its extent and answers false at the end; `emit(word, start,
// length)` takes each word (it may move the text away).
template <class Next, class Emit>
void SplitWords(Next next, Emit emit) {
  std::string word;
  int32_t start = -1, end = 0;
  char32_t c;
  int32_t at, units;
  auto close = [&] {
    if (start < 0) return;
    emit(word, start, end - start);
    word.clear();
    start = -1;
  };
  while (next(c, at, units)) {
    if (c < 0x80) {
      // ASCII, the common case, without the fold tables.
      if (IsAsciiAlnum(c)) {
        if (start < 0) start = at;
        word.push_back(AsciiLower(c));
        end = at + units;
      } else {
        close();
      }
      continue;
    }
    if (IsCombiningDiacritic(c)) {
      if (start >= 0) end = at + units;
      continue;
    }
    const char32_t f = FoldCharLower(c);
    if (IsWordChar(f)) {
      if (start < 0) start = at;
      AppendUtf8(word, f);
      end = at + units;
    } else {
      close();
    }
  }
  close();
}

template <class Emit>
void SplitUtf16(std::u16string_view t, Emit emit) {
  size_t i = 0;
  SplitWords(
      [&](char32_t& c, int32_t& at, int32_t& units) {
        if (i >= t.size()) return false;
        int u;
        c = NextUtf16(t, i, &u);
        at = static_cast<int32_t>(i);
        units = u;
        i += static_cast<size_t>(u);
        return true;
      },
      emit);
}

}  // namespace

std::vector<Token> Tokenize(std::u16string_view text) {
  std::vector<Token> out;
  SplitUtf16(text, [&](std::string& w, int32_t start, int32_t length) {
    out.push_back({std::move(w), start, length});
  });
  return out;
}

std::vector<std::string> FoldedWords(std::u16string_view text) {
  std::vector<std::string> out;
  SplitUtf16(text, [&](std::string& w, int32_t, int32_t) { out.push_back(std::move(w)); });
  return out;
}

std::vector<std::string> FoldedWords(std::string_view utf8) {
  std::vector<std::string> out;
  size_t pos = 0;
  SplitWords(
      [&](char32_t& c, int32_t& at, int32_t& units) {
        if (pos >= utf8.size()) return false;
        at = static_cast<int32_t>(pos);
        const auto b = static_cast<unsigned char>(utf8[pos]);
        if (b < 0x80) {
          c = b;
          ++pos;
        } else {
          bool valid;
          c = DecodeUtf8Char(utf8, pos, &valid);
          // Text that is not UTF-8 reads as its UTF-16 form does: U+FFFD.
          if (!valid) c = 0xFFFD;
        }
        units = static_cast<int32_t>(pos) - at;
        return true;
      },
      [&](std::string& w, int32_t, int32_t) { out.push_back(std::move(w)); });
  return out;
}

std::string FoldWhole(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    int u;
    const char32_t c = NextUtf16(text, i, &u);
    i += static_cast<size_t>(u);
    if (c < 0x80) {
      out.push_back(AsciiLower(c));
    } else if (!IsCombiningDiacritic(c)) {
      AppendUtf8(out, FoldCharLower(c));
    }
  }
  return out;
}

std::string FoldWhole(std::string_view utf8) {
  return FoldString(utf8);
}

int32_t OriginalPrefixLength(std::u16string_view text, size_t foldedBytes) {
  size_t i = 0, folded = 0;
  std::string buf;
  while (i < text.size()) {
    int u;
    const char32_t c = NextUtf16(text, i, &u);
    if (IsCombiningDiacritic(c)) {
      i += static_cast<size_t>(u);
      continue;
    }
    if (folded >= foldedBytes) break;
    buf.clear();
    AppendUtf8(buf, c < 0x80 ? static_cast<char32_t>(AsciiLower(c)) : FoldCharLower(c));
    folded += buf.size();
    i += static_cast<size_t>(u);
  }
  return static_cast<int32_t>(i);
}

}  // namespace j8::engine
