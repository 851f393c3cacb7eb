/*
 * Runs the scanner and the tag reader over tables of small HTML pieces and compares the results as
 * lists of strings. Chunks and ReadTag do the conversion, so each row shows its input beside all
 * the output expected from it. Malformed input has rows of its own: unterminated tags, comments,
 * scripts and quotes.
 */
#include "base/html_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace j8 {
namespace {

// Every chunk as "T:" or "X:" (tag or text) followed by its bytes.
std::vector<std::string> Chunks(std::string_view html) {
  THtmlScanner scanner(html);
  std::vector<std::string> out;
  std::string_view chunk;
  bool isTag;
  size_t offset;
  while (scanner.Next(chunk, isTag, offset)) {
    // Checks for each chunk that the reported offset leads back to the same bytes in the source.
    EXPECT_EQ(html.substr(offset, chunk.size()), chunk);
    out.push_back((isTag ? "T:" : "X:") + std::string(chunk));
  }
  return out;
}

using V = std::vector<std::string>;

TEST(HtmlScannerTest, SplitsTagsAndText) {
  const struct {
    const char* html;
    V chunks;
  } cases[] = {
      {"a<b>x</b>", {"T:<b>", "X:x", "T:</b>"}},
      {"<script>if(a<b)x</script>", {"T:<script>", "X:if(a<b)x", "T:</script>"}},
      {"<SCRIPT lang=js>1<2</Script ><p>", {"T:<SCRIPT lang=js>", "X:1<2", "T:</Script >", "T:<p>"}},
      {"<script></script >after", {"T:<script>", "T:</script >", "X:after"}},  // empty script
      {"<!-- a > b -->t", {"T:<!-- a > b -->", "X:t"}},
      {"x<!-- unterminated", {"T:<!-- unterminated"}},
      {"<a href='>'>", {"T:<a href='>", "X:'>"}},  // quotes are not considered
      {"<b>open<i", {"T:<b>", "X:open", "T:<i"}},
      {"<script>never closed <b>", {"T:<script>", "X:never closed <b>"}},
      {"no tags at all", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Chunks(c.html), c.chunks) << c.html;
}

TEST(HtmlScannerTest, ResetStartsOver) {
  const std::string html = "skip<p>text";
  THtmlScanner scanner(html);
  std::string_view chunk;
  bool isTag;
  size_t offset;
  ASSERT_TRUE(scanner.Next(chunk, isTag, offset));
  // "skip" takes bytes 0 to 3, so the first chunk starts at 4.
  EXPECT_EQ(offset, 4u);
  ASSERT_TRUE(scanner.Next(chunk, isTag, offset));
  // The two chunks "<p>" and "text" are used up; Reset must work from this end state too.
  EXPECT_FALSE(scanner.Next(chunk, isTag, offset));
  scanner.Reset();
  ASSERT_TRUE(scanner.Next(chunk, isTag, offset));
  EXPECT_EQ(chunk, "<p>");
}

// The name and every attribute of a tag as "name" and "attr=value" entries.
V ReadTag(std::string_view text) {
  THtmlTag tag;
  if (!tag.Parse(text)) return {"(no tag)"};
  std::string_view name, attr, value;
  EXPECT_TRUE(tag.GetName(name));
  // The name goes first without a "=", which sets it apart from attributes; one without a value
  // shows as "nowrap=".
  V out{std::string(name)};
  while (tag.NextAttribute(attr, value)) out.push_back(std::string(attr) + "=" + std::string(value));
  return out;
}

TEST(HtmlTagTest, ReadsNamesAndAttributes) {
  const struct {
    const char* tag;
    V parts;
  } cases[] = {
      {"<a href=x.htm target='_top' nowrap>", {"a", "href=x.htm", "target=_top", "nowrap="}},
      {"  <META http-equiv = \"Content-Type\" content=\"text/html; charset=utf-8\">",
       {"META", "http-equiv=Content-Type", "content=text/html; charset=utf-8"}},
      {"</body>", {"/body"}},
      {"<br/>", {"br"}},
      {"<img alt=\"\" src=p.png>", {"img", "alt=", "src=p.png"}},  // an empty value goes on
      {"<a title='unclosed>", {"a", "title=unclosed>"}},
      {"<x-y.z a=1>", {"x-y.z", "a=1"}},
      {"< a>", {"(no tag)"}},
      {"</>", {"(no tag)"}},
      {"<!-- c -->", {"(no tag)"}},
      {"<1a>", {"(no tag)"}},
      {"<a href=x", {"(no tag)"}},  // no ">" after the name
      {"<", {"(no tag)"}},
      {"", {"(no tag)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadTag(c.tag), c.parts) << c.tag;
}

TEST(HtmlCharsTest, UrlAndSpaceClasses) {
  // The pairs 09, AZ and az are the ends of the accepted ranges; the next line holds characters
  // just outside them, such as "[" after "Z" and "`" before "a".
  for (char c : std::string("!$%&()*+,-./09:;?@AZ_az")) EXPECT_TRUE(IsUrlChar(c)) << c;
  for (char c : std::string(" \"#'<>[]^`{|}~\t")) EXPECT_FALSE(IsUrlChar(c)) << c;
  EXPECT_FALSE(IsUrlChar('\0'));
  // A byte of a multi-byte UTF-8 character does not count as a URL character.
  EXPECT_FALSE(IsUrlChar('\xC3'));
  for (char c : std::string("\t\n\r ")) EXPECT_TRUE(IsHtmlSpace(c));
  EXPECT_FALSE(IsHtmlSpace('\v'));
}

}  // namespace
}  // namespace j8
