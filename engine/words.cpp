#include "engine/words.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>

#include <memory>

#include "base/text_utils.h"

namespace j8::engine {
namespace {

bool IsAsciiAlnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char AsciiLower(char32_t c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
}

// What a character beyond ASCII is to words, judged on the character as
// written (not its fold: "×" folds to "x" but is no letter).
enum class TRole : uint8_t {
  kSeparator,
  kLetter,      // letters and digits
  kMark,        // belongs to the word before it, folded with it
  kSilent,      // belongs to the word before it, leaves no trace in the fold
  kDictionary,  // a letter of a script written without spaces
};

// Scripts written without spaces between words, whose words ICU's
// dictionaries find: Chinese, Japanese, Thai, Lao, Khmer, Myanmar and the
// other scripts of complex line breaking.
bool IsDictionaryLetter(char32_t c) {
  if (c < 0x0E00) return false;
  if (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_LINE_BREAK) == U_LB_COMPLEX_CONTEXT) return true;
  if (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_WORD_BREAK) == U_WB_KATAKANA) return true;
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
  return script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA;
}

TRole RoleOf(char32_t c) {
  if (IsCombiningDiacritic(c)) return TRole::kSilent;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: {
      if (IsDictionaryLetter(c)) return TRole::kDictionary;
      // A number whose fold is ASCII punctuation ("½" to "/") separates.
      const char32_t f = FoldCharLower(c);
      return f < 0x80 && !IsAsciiAlnum(f) ? TRole::kSeparator : TRole::kLetter;
    }
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK:
      return TRole::kMark;
    case U_FORMAT_CHAR:  // soft hyphen, joiners
      return TRole::kSilent;
    default:
      // Symbols that word boundaries count as letters (circled letters).
      return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_WORD_BREAK) == U_WB_ALETTER
                 ? TRole::kLetter
                 : TRole::kSeparator;
  }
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

// The calling thread's word break iterator (nothing when ICU's data is
// missing; a run of a dictionary script is then one word).
icu::BreakIterator* WordBreaker() {
  thread_local std::unique_ptr<icu::BreakIterator> breaker = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> b(
        icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) b.reset();
    return b;
  }();
  return breaker.get();
}

// A run of characters of dictionary scripts (with their marks), gathered in
// UTF-16 for the break iterator, with each unit's place in the original text.
struct TDictionaryRun {
  std::u16string units;
  std::vector<int32_t> at;  // per unit
  int32_t end = 0;          // where the run ends in the original text

  bool Empty() const { return units.empty(); }
  void Add(char32_t c, int32_t pos, int32_t len) {
    if (c >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      at.push_back(pos);
      at.push_back(pos);
    } else {
      units.push_back(static_cast<char16_t>(c));
      at.push_back(pos);
    }
    end = pos + len;
  }

  // Splits the run into the words ICU's dictionaries find.
  template <class Emit>
  void Flush(Emit& emit) {
    if (units.empty()) return;
    std::string word;
    auto fold = [&](size_t from, size_t to) {
      word.clear();
      for (size_t i = from; i < to;) {
        int u;
        const char32_t c = NextUtf16(units, i, &u);
        i += static_cast<size_t>(u);
        if (RoleOf(c) != TRole::kSilent) AppendUtf8(word, FoldCharLower(c));
      }
    };
    auto end_of = [&](size_t unit) { return unit < units.size() ? at[unit] : end; };
    icu::BreakIterator* breaker = WordBreaker();
    UErrorCode status = U_ZERO_ERROR;
    UText text = UTEXT_INITIALIZER;
    if (breaker) utext_openUChars(&text, units.data(), static_cast<int64_t>(units.size()), &status);
    if (breaker && U_SUCCESS(status)) breaker->setText(&text, status);
    if (!breaker || U_FAILURE(status)) {
      fold(0, units.size());
      emit(word, at[0], end - at[0]);
    } else {
      int32_t from = breaker->first();
      for (int32_t to = breaker->next(); to != icu::BreakIterator::DONE; from = to, to = breaker->next()) {
        if (breaker->getRuleStatus() < UBRK_WORD_NONE_LIMIT) continue;
        fold(static_cast<size_t>(from), static_cast<size_t>(to));
        if (word.empty()) continue;
        emit(word, at[static_cast<size_t>(from)],
             end_of(static_cast<size_t>(to)) - at[static_cast<size_t>(from)]);
      }
    }
    if (breaker) utext_close(&text);
    units.clear();
    at.clear();
  }
};

// Splits code points into folded words. `next(c, at, units)` yields the next
// code point with its extent and answers false at the end; `emit(word, start,
// length)` takes each word (it may move the text away).
template <class Next, class Emit>
void SplitWords(Next next, Emit emit) {
  std::string word;
  int32_t start = -1, end = 0;
  char32_t c;
  int32_t at, units;
  TDictionaryRun run;
  auto close = [&] {
    if (start < 0) return;
    emit(word, start, end - start);
    word.clear();
    start = -1;
  };
  while (next(c, at, units)) {
    if (c < 0x80) {
      // ASCII, the common case, without the character tables.
      if (!run.Empty()) run.Flush(emit);
      if (IsAsciiAlnum(c)) {
        if (start < 0) start = at;
        word.push_back(AsciiLower(c));
        end = at + units;
      } else {
        close();
      }
      continue;
    }
    const TRole role = RoleOf(c);
    if (!run.Empty()) {
      if (role == TRole::kDictionary || role == TRole::kMark || role == TRole::kSilent) {
        run.Add(c, at, units);
        continue;
      }
      run.Flush(emit);
    }
    switch (role) {
      case TRole::kDictionary:
        close();
        run.Add(c, at, units);
        break;
      case TRole::kLetter:
        if (start < 0) start = at;
        AppendUtf8(word, FoldCharLower(c));
        end = at + units;
        break;
      case TRole::kMark:
      case TRole::kSilent:
        // A mark belongs to the word before it; a loose one separates.
        if (start < 0) break;
        if (role == TRole::kMark) AppendUtf8(word, FoldCharLower(c));
        end = at + units;
        break;
      case TRole::kSeparator:
        close();
        break;
    }
  }
  run.Flush(emit);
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
