// Random and truncated input for the readers of outside text. Each input is
// copied into a heap block of exactly its size, so that a read past its end
// is caught by the address sanitizer.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/date_utils.h"
#include "base/html_scanner.h"
#include "base/str_utils.h"
#include "base/text_utils.h"

namespace j8 {
namespace {

// Each round checks several cuts of one text, so the readers run far more often than this.
constexpr int kIterations = 20000;

// A block of exactly the text's size.
class ExactBuffer {
 public:
  // A std::string would have a terminator behind the text, which could hide a read one byte too
  // far. An empty text gives a block of length 0, which new[] allows.
  explicit ExactBuffer(std::string_view s) : data_(new char[s.size()]), size_(s.size()) {
    std::copy(s.begin(), s.end(), data_.get());
  }
  // The view is valid only while this buffer lives.
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_;
};

// Random text drawn mostly from HTML's own pieces, so that tags, comments,
// scripts, quotes and references meet each other in every order.
std::string RandomHtml(std::mt19937& rng) {
  // Some pieces are deliberately incomplete, such as "&#9" or the first two bytes of a four-byte
  // character. The NUL piece needs its explicit length, since a plain literal would end before it.
  static const std::string_view kPieces[] = {"<",
                                             ">",
                                             "</",
                                             "/>",
                                             "<!--",
                                             "-->",
                                             "<script",
                                             "</script>",
                                             "</SCRIPT",
                                             "<a",
                                             " href=",
                                             "=",
                                             "\"",
                                             "'",
                                             " ",
                                             "\t",
                                             "&#",
                                             "&#65;",
                                             "&#9",
                                             "&amp;",
                                             "&lt",
                                             ";",
                                             "head",
                                             "<head>",
                                             "x",
                                             "1",
                                             "\xC3",
                                             "\xA9",
                                             "\xE2\x82\xAC",
                                             "\xF0\x9F",
                                             std::string_view("\0", 1),
                                             "é",
                                             "Ærø",
                                             "12:30",
                                             "PM",
                                             "-"};
  std::uniform_int_distribution<size_t> count(0, 40);
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
  // int, because the standard does not allow the distribution for char types.
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s;
  for (size_t n = count(rng); n > 0; --n) {
    // About one piece in eight is a random byte, to reach values the list lacks.
    if (rng() % 8 == 0)
      s += static_cast<char>(byte(rng));
    else
      s += kPieces[piece(rng)];
  }
  return s;
}

// Checks that the chunks follow each other without gap or overlap. The assertions leave just this
// function, so the caller has to look for a fatal failure itself.
void CheckScanner(std::string_view text) {
  THtmlScanner scanner(text);
  std::string_view chunk;
  bool isTag;
  size_t offset;
  // Text before the first "<" is skipped. Without a "<", find gives npos and min turns it into the
  // size, so no chunk may come.
  size_t expected = std::min(text.find('<'), text.size());
  size_t chunks = 0;
  while (scanner.Next(chunk, isTag, offset)) {
    ASSERT_EQ(offset, expected);
    ASSERT_FALSE(chunk.empty());
    // Chunks are views into the text, not copies.
    ASSERT_EQ(chunk.data(), text.data() + offset);
    expected += chunk.size();
    ASSERT_LE(expected, text.size());
    // A chunk has at least one byte, so more chunks than bytes would mean that the scanner is
    // stuck.
    ASSERT_LE(++chunks, text.size());
    if (isTag) {
      // Inside the full text, a read past the tag would land in the following text unnoticed; in
      // its own block it is caught.
      const ExactBuffer tagCopy(chunk);
      THtmlTag tag;
      // Random tags may be refused; what counts is that refusing them reads nothing out of bounds.
      if (!tag.Parse(tagCopy.view())) continue;
      std::string_view name, attr, value;
      ASSERT_TRUE(tag.GetName(name));
      size_t attrs = 0;
      while (tag.NextAttribute(attr, value)) {
        ASSERT_FALSE(attr.empty());
        ASSERT_GE(attr.data(), tagCopy.view().data());
        ASSERT_LE(value.data() + value.size(), tagCopy.view().data() + tagCopy.view().size());
        ASSERT_LE(++attrs, chunk.size());
      }
    }
  }
  ASSERT_EQ(expected, text.size());  // every byte from the first "<" on was returned
}

void CheckAll(std::string_view text) {
  CheckScanner(text);
  // Decoding may shorten the text but must not lengthen it.
  EXPECT_LE(HtmlDecodeCharRefs(text).size(), text.size());
  EXPECT_LE(HtmlDecodeAllCharRefs(text).size(), text.size());
  EXPECT_LE(HtmlToText(text).size(), text.size());
  EXPECT_EQ(HtmlDecodeAllCharRefs(HtmlEncodeChars(text)), text);
  // The results of this and the next calls are ignored: they run for the address sanitizer.
  UrlDecode(text, true);
  ExtractCharset(text);
  TDateTime when;
  ParseYMDDateTime(text, when);
  const std::string folded = FoldString(text);
  // Folding can lengthen a text: a two-byte character whose fold lies above U+07FF takes three
  // bytes.
  EXPECT_LE(folded.size(), 2 * text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t before = pos;
    DecodeUtf8Char(text, pos);
    // No progress here would make this loop endless, as it would in FoldString.
    ASSERT_GT(pos, before);
    ASSERT_LE(pos, text.size());
  }
}

TEST(TextFuzzTest, RandomAndTruncatedInput) {
  // The fixed seed repeats the same inputs, so a failure can be reproduced.
  std::mt19937 rng(20051207);
  for (int i = 0; i < kIterations; ++i) {
    const std::string html = RandomHtml(rng);
    // The whole text and every cut of it: truncation must never make a reader
    // look past the end.
    const size_t step = std::max<size_t>(1, html.size() / 7);
    // With 100 bytes the step is 14 and the cuts are 100, 86, 72, 58, 44, 30, 16, 2 and 0.
    for (size_t cut = html.size();; cut = cut > step ? cut - step : 0) {
      const ExactBuffer buffer(std::string_view(html).substr(0, cut));
      CheckAll(buffer.view());
      // Stops at the first fatal failure and shows the input that caused it.
      if (::testing::Test::HasFatalFailure()) FAIL() << "input: " << html.substr(0, cut);
      if (cut == 0) break;
    }
  }
}

}  // namespace
}  // namespace j8
