/*
 * These tests pin the word rules down to exact results: one table compares the folded words of the
 * UTF-8 and UTF-16 overloads for many scripts, and one sample checks the position and length of
 * each token. Non-ASCII text is mostly written as escapes, so a failing row is read by code point.
 * The rows for Chinese, Japanese, Thai and Khmer rest on ICU's dictionaries, so other dictionary
 * data can change them without a change to the splitter.
 */
#include "engine/words.h"

#include <gtest/gtest.h>

#include "platform/com/wide_string.h"

namespace j8::engine {
namespace {

using Words = std::vector<std::string>;

TEST(Words, PunctuationOfEveryScriptSeparatesAndSpacelessScriptsAreSplit) {
  // Each row pairs one text with its complete word list in order, so an extra, missing or merged
  // word fails the row.
  const std::pair<const char*, Words> cases[] = {
      {"report.pdf foo_bar can't", {"report", "pdf", "foo", "bar", "can", "t"}},
      {"3\u00D74 = 12", {"3", "4", "12"}},  // "×" folds to "x" but is no letter
      {"\u1230\u120B\u121D\u1361\u12D3\u1208\u121D\u1362", {"\u1230\u120B\u121D", "\u12D3\u1208\u121D"}},
      {"\u0643\u062A\u0627\u0628\u060C\u0642\u0644\u0645\u06D4",
       {"\u0643\u062A\u0627\u0628", "\u0642\u0644\u0645"}},
      {"\u0928\u092E\u0938\u094D\u0924\u0947\u0964\u0926\u0941\u0928\u093F\u092F\u093E",
       {"\u0928\u092E\u0938\u094D\u0924\u0947", "\u0926\u0941\u0928\u093F\u092F\u093E"}},
      {"\u1000\u103B\u103D\u1014\u103A\u104A\u1019\u103C\u1014\u103A\u1019\u102C",
       {"\u1000\u103B\u103D\u1014\u103A", "\u1019\u103C\u1014\u103A\u1019\u102C"}},
      {"\u0F56\u0F7C\u0F51\u0F0B\u0F61\u0F72\u0F42", {"\u0F56\u0F7C\u0F51", "\u0F61\u0F72\u0F42"}},
      {"\u2D5C\u2D30\u2D70\u2D4E\u2D30", {"\u2D5C\u2D30", "\u2D4E\u2D30"}},
      // Words found by the dictionaries.
      {"\u6211\u559C\u6B22\u5317\u4EAC\u5929\u5B89\u95E8",
       {"\u6211", "\u559C\u6B22", "\u5317\u4EAC", "\u5929\u5B89\u95E8"}},
      {"\u79C1\u306F\u6771\u4EAC\u5927\u5B66\u306E\u5B66\u751F\u3067\u3059",
       {"\u79C1", "\u306F", "\u6771\u4EAC", "\u5927\u5B66", "\u306E", "\u5B66\u751F", "\u3067\u3059"}},
      {"\u0E09\u0E31\u0E19\u0E23\u0E31\u0E01\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22",
       {"\u0E09\u0E31\u0E19", "\u0E23\u0E31\u0E01", "\u0E20\u0E32\u0E29\u0E32", "\u0E44\u0E17\u0E22"}},
      {"\u1781\u17D2\u1789\u17BB\u17C6\u179F\u17D2\u179A\u17A1\u17B6\u1789\u17CB\u17D4\u1797\u17B6\u179F"
       "\u17B6",
       {"\u1781\u17D2\u1789\u17BB\u17C6", "\u179F\u17D2\u179A\u17A1\u17B6\u1789\u17CB",
        "\u1797\u17B6\u179F\u17B6"}},
      // Between scripts, and marks, joiners and soft hyphens inside words.
      {"Tokyo\u6771\u4EAC", {"tokyo", "\u6771\u4EAC"}},
      {"Cafe\u0301 hy\u00ADphen \u0301loose", {"cafe", "hyphen", "loose"}},
      {"\u00BD \u00B2 \u24B6", {"2", "\u24D0"}},
  };
  // Both overloads are held to one expected list, which keeps words indexed from UTF-8 equal to
  // words queried in UTF-16.
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(FoldedWords(std::string_view(text)), want) << text;
    EXPECT_EQ(FoldedWords(plat::Utf8ToWide(text)), want) << text << " (UTF-16)";
  }
}

TEST(Words, ExtentsAreUtf16UnitsOfTheOriginalText) {
  // A character outside the basic plane inside a dictionary run, and a mark.
  const std::u16string text = u"\U00020000\u6771\u4EAC\u5927\u5B66 x\u0301y";
  std::vector<std::array<int32_t, 2>> extents;
  for (const Token& t : Tokenize(text)) extents.push_back({t.start, t.length});
  // U+20000 takes two code units, so it gives {0, 2} and pushes the next word to 2. The space is
  // unit 6; "x", its accent and "y" are units 7 to 9, hence {7, 3}, although the folded word has
  // only two letters.
  const std::vector<std::array<int32_t, 2>> want = {{0, 2}, {2, 2}, {4, 2}, {7, 3}};
  EXPECT_EQ(extents, want);
}

}  // namespace
}  // namespace j8::engine
