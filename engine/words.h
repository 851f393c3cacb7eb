#pragma once
// Word splitting for indexing, queries and hit positions, on the program's
// one character fold (base/text_utils.h: lower case, diacritics removed).
// Words are runs of letters and digits by their Unicode character classes,
// judged on the character as written; every punctuation mark and symbol
// separates, whatever its script (so "report.pdf" and "foo_bar" are two words
// each, and "3×4" too). A mark written after a letter belongs to its word
// (a combining diacritic or a format character folds to nothing); a loose one
// separates. Scripts written without spaces (Chinese, Japanese, Thai, Lao,
// Khmer, Myanmar) are split into words by ICU's dictionary-based word
// boundaries.
//
// Pure functions, safe from any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace j8::engine {

// The version of these rules: an index whose words were made by other rules
// is rebuilt.
inline constexpr const char* kWordRulesVersion = "v3";

struct Token {
  std::string folded;  // UTF-8
  int32_t start;       // 0-based, UTF-16 code units of the original text
  int32_t length;      // UTF-16 code units of the original text
};

// Splits UTF-16 text into folded words with their extents in that text.
std::vector<Token> Tokenize(std::u16string_view text);
// The folded words only, of UTF-16 or UTF-8 text (the same words for the same
// text).
std::vector<std::string> FoldedWords(std::u16string_view text);
std::vector<std::string> FoldedWords(std::string_view utf8);
// The same words appended to `out`.
void AppendFoldedWords(std::u16string_view text, std::vector<std::string>& out);
void AppendFoldedWords(std::string_view utf8, std::vector<std::string>& out);
// The whole text folded, separators kept (for whole-value look-ups and sort
// keys): "Budget Report.DOC" -> "budget report.doc".
std::string FoldWhole(std::u16string_view text);
std::string FoldWhole(std::string_view utf8);
// The UTF-16 length of the shortest start of `text` whose fold is at least
// `foldedBytes` long, with the combining marks that follow it.
int32_t OriginalPrefixLength(std::u16string_view text, size_t foldedBytes);

}  // namespace j8::engine
