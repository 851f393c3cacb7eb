#pragma once
// The query language of searches:
//   words          AND-ed, each matches words that begin with it
//   "a phrase"     the words in this order, each matched whole
//   -word          items that do not match
//   a OR b         either
//   Name:word      restricted to the column named Name (SetupColumn)
//   #15:word       restricted to field 15 (what SearchString writes)
// Text is data: nothing here reaches SQL.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace j8::engine {

struct QueryTerm {
  std::u16string raw;               // as typed, without quotes, "-" or column prefix
  std::vector<std::string> words;   // folded
  bool phrase = false;
  bool negate = false;
  bool orWithPrev = false;          // "prev OR this"
  int32_t field = -1;
};

// Answers the field of a folded column name, or -1.
using ColumnLookup = std::function<int32_t(const std::string& foldedName)>;

// Appends the terms of `text`; `column` is the field of terms without a
// column prefix (-1: all fields).
void ParseTerms(std::u16string_view text, int32_t column, const ColumnLookup& columns,
                std::vector<QueryTerm>* out);

// The canonical text of terms: ParseTerms(SerializeTerms(t), -1) == t.
std::u16string SerializeTerms(const std::vector<QueryTerm>& terms);

}  // namespace j8::engine
