#pragma once
// Character folding and word splitting, the same for indexing, queries and
// hit positions: lower case with diacritics removed (ß -> "ss", æ -> "ae").
// Words are runs of letters and digits; every other character separates.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace j8::engine {

struct Token {
  std::string folded;  // UTF-8
  int32_t start;       // 0-based, UTF-16 code units
  int32_t length;      // UTF-16 code units
};

// Splits UTF-16 text into folded words with their extents.
std::vector<Token> Tokenize(std::u16string_view text);
// The folded words only.
std::vector<std::string> FoldedWords(std::u16string_view text);
// The whole text folded, separators kept (for whole-value look-ups and sort
// keys): "Budget Report.DOC" -> "budget report.doc".
std::string FoldWhole(std::u16string_view text);
std::string FoldWhole(std::string_view utf8);

}  // namespace j8::engine
