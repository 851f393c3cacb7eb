#include "engine/words.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>

#include <array>
#include <memory>
#include <unordered_map>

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
  if (c < 0x0E00 || (c >= 0xAC00 && c <= 0xD7AF)) return false;  // below Thai; Hangul syllables
  if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF))
    return true;  // kana and the common ideographs
  if (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_LINE_BREAK) == U_LB_COMPLEX_CONTEXT) return true;
  if (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_WORD_BREAK) == U_WB_KATAKANA) return true;
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
  return script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA;
}

TRole RoleFromTables(char32_t c) {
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

// The roles below U+0800 (Latin, Greek, Cyrillic, Hebrew, Arabic and their
// marks), looked up instead of asked of the character tables.
constexpr char32_t kTabled = 0x800;

TRole RoleOf(char32_t c) {
  static const std::array<TRole, kTabled> kRoles = [] {
    std::array<TRole, kTabled> roles{};
    for (char32_t k = 0x80; k < kTabled; ++k) roles[k] = RoleFromTables(k);
    return roles;
  }();
  return c < kTabled ? kRoles[c] : RoleFromTables(c);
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

// The words of a run of dictionary scripts, as pairs of UTF-16 offsets
// (from, to) into the run, by ICU's dictionaries. Short runs recur (names,
// common words), so their answers are kept per thread.
const std::vector<int32_t>& DictionaryWords(const std::u16string& units) {
  constexpr size_t kShortRun = 32, kMaxKept = 4096;
  thread_local std::unordered_map<std::u16string, std::vector<int32_t>> kept;
  thread_local std::vector<int32_t> scratch;
  const bool keep = units.size() <= kShortRun;
  if (keep)
    if (auto it = kept.find(units); it != kept.end()) return it->second;
  std::vector<int32_t> words;
  icu::BreakIterator* breaker = WordBreaker();
  UErrorCode status = U_ZERO_ERROR;
  UText text = UTEXT_INITIALIZER;
  if (breaker) utext_openUChars(&text, units.data(), static_cast<int64_t>(units.size()), &status);
  if (breaker && U_SUCCESS(status)) breaker->setText(&text, status);
  if (!breaker || U_FAILURE(status)) {
    words = {0, static_cast<int32_t>(units.size())};
  } else {
    int32_t from = breaker->first();
    for (int32_t to = breaker->next(); to != icu::BreakIterator::DONE; from = to, to = breaker->next())
      if (breaker->getRuleStatus() >= UBRK_WORD_NONE_LIMIT) words.insert(words.end(), {from, to});
  }
  if (breaker) utext_close(&text);
  if (!keep) {
    scratch = std::move(words);
    return scratch;
  }
  if (kept.size() >= kMaxKept) kept.clear();
  return kept.emplace(units, std::move(words)).first->second;
}

// Splits code points into folded words: ASCII inline, everything else
// through the character tables. `emit(word, start, length)` takes each word
// (it may move the text away).
template <class Emit>
class TSplitter {
 public:
  explicit TSplitter(Emit& emit) : emit_(emit) {}

  void Add(char32_t c, int32_t at, int32_t units) {
    if (c >= 0x80) return AddOther(c, at, units);
    // ASCII, the common case, without the character tables.
    if (!run_.empty()) FlushRun();
    if (IsAsciiAlnum(c)) {
      if (start_ < 0) start_ = at;
      word_.push_back(AsciiLower(c));
      end_ = at + units;
    } else {
      Close();
    }
  }

  void Finish() {
    if (!run_.empty()) FlushRun();
    Close();
  }

 private:
  void Close() {
    if (start_ < 0) return;
    emit_(word_, start_, end_ - start_);
    word_.clear();
    start_ = -1;
  }

  [[gnu::noinline]] void AddOther(char32_t c, int32_t at, int32_t units) {
    const TRole role = RoleOf(c);
    if (!run_.empty()) {
      if (role == TRole::kDictionary || role == TRole::kMark || role == TRole::kSilent) {
        AddToRun(c, at, units);
        return;
      }
      FlushRun();
    }
    switch (role) {
      case TRole::kDictionary:
        Close();
        AddToRun(c, at, units);
        break;
      case TRole::kLetter:
        if (start_ < 0) start_ = at;
        AppendUtf8(word_, FoldCharLower(c));
        end_ = at + units;
        break;
      case TRole::kMark:
      case TRole::kSilent:
        // A mark belongs to the word before it; a loose one separates.
        if (start_ < 0) break;
        if (role == TRole::kMark) AppendUtf8(word_, FoldCharLower(c));
        end_ = at + units;
        break;
      case TRole::kSeparator:
        Close();
        break;
    }
  }

  // A run of dictionary scripts (with their marks) gathers in UTF-16, with
  // each unit's place in the original text.
  void AddToRun(char32_t c, int32_t at, int32_t units) {
    if (c >= 0x10000) {
      run_.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      run_.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      run_at_.push_back(at);
      run_at_.push_back(at);
    } else {
      run_.push_back(static_cast<char16_t>(c));
      run_at_.push_back(at);
    }
    run_end_ = at + units;
  }

  [[gnu::noinline]] void FlushRun() {
    const std::vector<int32_t>& words = DictionaryWords(run_);
    for (size_t w = 0; w + 1 < words.size(); w += 2) {
      const auto from = static_cast<size_t>(words[w]), to = static_cast<size_t>(words[w + 1]);
      word_.clear();
      for (size_t i = from; i < to;) {
        int u;
        const char32_t c = NextUtf16(run_, i, &u);
        i += static_cast<size_t>(u);
        if (RoleOf(c) != TRole::kSilent) AppendUtf8(word_, FoldCharLower(c));
      }
      if (word_.empty()) continue;
      const int32_t start = run_at_[from], end = to < run_.size() ? run_at_[to] : run_end_;
      emit_(word_, start, end - start);
    }
    word_.clear();
    run_.clear();
    run_at_.clear();
  }

  Emit& emit_;
  std::string word_;
  int32_t start_ = -1, end_ = 0;
  std::u16string run_;
  std::vector<int32_t> run_at_;  // per unit of the run
  int32_t run_end_ = 0;          // where the run ends in the original text
};

// `next(c, at, units)` yields the next code point with its extent and
// answers false at the end.
template <class Next, class Emit>
void SplitWords(Next next, Emit emit) {
  TSplitter<Emit> splitter(emit);
  char32_t c;
  int32_t at, units;
  while (next(c, at, units)) splitter.Add(c, at, units);
  splitter.Finish();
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
  AppendFoldedWords(text, out);
  return out;
}

std::vector<std::string> FoldedWords(std::string_view utf8) {
  std::vector<std::string> out;
  AppendFoldedWords(utf8, out);
  return out;
}

void AppendFoldedWords(std::u16string_view text, std::vector<std::string>& out) {
  SplitUtf16(text, [&](std::string& w, int32_t, int32_t) { out.push_back(std::move(w)); });
}

void AppendFoldedWords(std::string_view utf8, std::vector<std::string>& out) {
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
