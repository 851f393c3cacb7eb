/*
 * Pins the exact results of the text, number, buffer, code-page and HTML routines, mostly through
 * tables of inputs and expected outputs. Routines that take one string view and return a string go
 * through a shared table helper; those with further parameters, other result types or output
 * buffers are called directly or looped over local tables. The tests share no state, so their
 * order does not matter. Several rows hold results that look odd, such as "111st" or a skipped
 * character after a reference, and a change to them is a change of behaviour.
 */
#include "base/str_utils.h"

#include <gtest/gtest.h>

#include <cstring>

namespace j8 {
namespace {

// Literals put in here end at their first zero byte, so a row cannot hold an embedded zero; such
// results are compared outside the tables with an explicit length.
struct Case {
  std::string in;
  std::string out;
};

// Takes a plain function pointer, so only routines with exactly this signature fit. A failed row
// does not stop the rest, and the printed input tells which row it was, as they all report the
// same line.
void ExpectAll(std::string (*f)(std::string_view), std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(f(c.in), c.out) << "input: " << c.in;
}

TEST(StrUtilsTest, LineBreaksAndEscapes) {
  ExpectAll(FlattenLineBreaks, {{"a\r\nb\tc\n", "a b c\n"}, {"a\r\rb", "a  b"}, {"", ""}});
  // "\n\r" is not a CR LF pair, so its two characters count as two breaks.
  ExpectAll(LineBreaksToBr, {{"a\r\nb\rc\nd", "a<br>b<br>c<br>d"}, {"\n\r", "<br><br>"}});
  // The input's backslash is doubled and its quote gets one more, hence three in a row. Escaping
  // quotes before backslashes would double the added one too and give four.
  ExpectAll(EscapeScriptString, {{R"(a\"<b>)", R"(a\\\"&lt;b&gt;)"}, {"plain", "plain"}});
  ExpectAll(SanitizeFileName, {{R"(a:b*c\d"e?f<g>h|i/j)", "a_b_c_d_e_f_g_h_i/j"}});
  // Only letters rotate (H to U, J to W); the 8 and the punctuation pass through. An empty text
  // still gets both markers, with their two blanks side by side.
  ExpectAll(Rot13Wrap, {{"Hello, J8!", "-<< Uryyb, W8! >>-"}, {"", "-<<  >>-"}});
}

TEST(StrUtilsTest, ExtractFileBaseName) {
  ExpectAll(ExtractFileBaseName, {
                                     {"/home/u/v1.2 notes.J8", "v1.2 notes"},
                                     {"/home/u/.local/share/J8/saved searches/Mine", "Mine"},
                                     {"/dir.v2/file", "file"},  // a folder's dot is no extension
                                     {"J8.exe", "J8"},
                                     {"archive.tar.gz", "archive.tar"},
                                     {"noext", "noext"},
                                     {"/folder/", ""},
                                     {"", ""},
                                 });
}

TEST(StrUtilsTest, LowerAsciiChangesOnlyAsciiLetters) {
  // The second row is an upper-case and a lower-case umlaut in UTF-8; a locale-aware lowering
  // would turn the first into the second.
  ExpectAll(LowerAscii, {{"AbZ-09.TXT", "abz-09.txt"}, {"\xC3\x84\xC3\xA4", "\xC3\x84\xC3\xA4"}, {"", ""}});
}

TEST(StrUtilsTest, WithoutTrailingSlash) {
  const struct {
    // The root rule looks at the path as given: "//" loses one slash and stays "/" even with
    // kDrop, while "/" itself becomes empty there.
    std::string in, keep, drop, all;
  } cases[] = {
      {"/a/b/", "/a/b", "/a/b", "/a/b"},
      {"/a//", "/a/", "/a/", "/a"},
      {"/a", "/a", "/a", "/a"},
      {"/", "/", "", "/"},
      {"//", "/", "/", "/"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithoutTrailingSlash(c.in, TRootSlash::kKeep), c.keep) << c.in;
    EXPECT_EQ(WithoutTrailingSlash(c.in, TRootSlash::kDrop), c.drop) << c.in;
    EXPECT_EQ(WithoutTrailingSlashes(c.in), c.all) << c.in;
  }
}

TEST(StrUtilsTest, UrlDecode) {
  EXPECT_EQ(UrlDecode("a%2Fb+c", true), "a/b c");
  EXPECT_EQ(UrlDecode("a%2Fb+c", false), "a/b+c");
  EXPECT_EQ(UrlDecode("a%2fb", true), "a%2fb");  // lower-case hex digits stay
  EXPECT_EQ(UrlDecode("%4", true), "%4");
  EXPECT_EQ(UrlDecode("%", true), "%");
  // The length 2 is needed because the decoded text starts with a zero byte, where a plain literal
  // would end.
  EXPECT_EQ(UrlDecode("%00x", true), std::string("\0x", 2));
}

TEST(StrUtilsTest, HexAndNumbers) {
  const unsigned char bytes[] = {0x00, 0x7F, 0xAB, 0xFF};
  EXPECT_EQ(BytesToHex(bytes, 4), "007FABFF");
  EXPECT_EQ(BytesToHex(bytes, 0), "");
  EXPECT_EQ(HexDigitValue('B'), 11);
  EXPECT_EQ(HexDigitValue('b'), -1);
  EXPECT_TRUE(IsUpperHexDigit('F'));
  EXPECT_FALSE(IsUpperHexDigit('f'));

  // A sign is no digit, so "-123" gets no comma after it, while "-1234" gets one between 1 and 2.
  // The five digits after the point in the last row stay ungrouped.
  ExpectAll(InsertThousandSeparators, {{"1234567.891", "1,234,567.891"},
                                       {"-123", "-123"},
                                       {"-1234", "-1,234"},
                                       {"", "0"},
                                       {"999", "999"},
                                       {"1000", "1,000"},
                                       {"12.34567", "12.34567"}});

  const struct {
    // The exception covers the numbers 11, 12 and 13 only, not all numbers ending in them, so 112
    // follows its last digit. The last row is the largest 32-bit value.
    uint32_t n;
    const char* text;
  } ordinals[] = {{0, "0th"},
                  {1, "1st"},
                  {2, "2nd"},
                  {3, "3rd"},
                  {4, "4th"},
                  {11, "11th"},
                  {12, "12th"},
                  {13, "13th"},
                  {21, "21st"},
                  {22, "22nd"},
                  {111, "111st"},
                  {112, "112nd"},
                  {4294967295u, "4294967295th"}};
  for (const auto& o : ordinals) EXPECT_EQ(IntToOrdinal(o.n), o.text);
}

TEST(StrUtilsTest, FloatTextIgnoresLocale) {
  const struct {
    const char* text;
    bool ok;
    // Not compared when ok is false; the 0 in those rows only fills the field.
    double value;
  } cases[] = {{"0.5", true, 0.5}, {" -1.25e2 ", true, -125}, {"+3", true, 3},
               {".5", true, 0.5},  {"1,5", false, 0},         {"", false, 0},
               {"inf", false, 0},  {"nan", false, 0},         {"1.5x", false, 0},
               {"- 1", false, 0}};
  for (const auto& c : cases) {
    // Differs from every expected value, so a call that reports success without storing a number
    // is noticed.
    double v = -99;
    EXPECT_EQ(TryStrToFloat(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
  // "1e18" times 100 needs more than 15 digits, so it comes out in exponent form, without a plus
  // sign or padding zeros.
  ExpectAll(FormatPercentStr, {{"0.5", "50%"},
                               {"0.123", "12.3%"},
                               {"1", "100%"},
                               {"0", "0%"},
                               {"-0.25", "-25%"},
                               {"1e18", "1E20%"},
                               {"1e-7", "1E-5%"}});
  EXPECT_THROW(FormatPercentStr("half"), EConvertError);
}

TEST(StrUtilsTest, StrToCard) {
  EXPECT_EQ(StrToCard("4294967295"), 4294967295u);
  EXPECT_EQ(StrToCard("4294967296"), 0u);  // the low 32 bits
  // -1 as a 64-bit number has all bits set, so its low half is the largest 32-bit value.
  EXPECT_EQ(StrToCard("-1"), 4294967295u);
  EXPECT_EQ(StrToCard("$FF"), 255u);
  EXPECT_EQ(StrToCard("0x10"), 16u);
  EXPECT_EQ(StrToCard(" 7"), 7u);
  // The long number does not fit in 64 bits and fails instead of being cut to 32. A blank is
  // accepted before the digits but not after them.
  for (const char* bad : {"", "abc", "12x", "99999999999999999999", "-", "$", "7 "}) {
    try {
      StrToCard(bad);
      // Reached only when nothing was thrown. The try block is used so that the message can be
      // checked along with the type.
      ADD_FAILURE() << "no error for " << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("StrToCard: Error converting: ") + bad);
    }
  }
}

TEST(StrUtilsTest, BufferCopies) {
  char dest[6];
  // The filler makes bytes that a call did not touch recognisable.
  std::memset(dest, 'x', sizeof dest);
  StrLCopyZ(dest, "abcdefgh", 4);
  EXPECT_STREQ(dest, "abc");
  EXPECT_EQ(dest[4], 'x');  // nothing written past maxLen
  StrLCopyZ(dest, "ab", 6);
  EXPECT_STREQ(dest, "ab");
  // A zero written despite the size of 0 would turn the "ab" of the previous call into an empty
  // string.
  StrLCopyZ(dest, "ab", 0);
  EXPECT_STREQ(dest, "ab");

  const char src[] = {'a', 0, 'b', 0};
  char out[4];
  CopyNulToSpace(src, out, 4);
  // The output has no ending zero, so its length is given.
  EXPECT_EQ(std::string(out, 4), "a b ");

  EXPECT_EQ(StrFromBuf("hello", 3), "hel");
  EXPECT_EQ(StrFromBuf("hello", 0), "");
  EXPECT_EQ(StrFromBuf("hello", -2), "");
}

TEST(StrUtilsTest, PackNulListKeepsRoomForTheFinalZero) {
  char buf[10];
  std::memset(buf, 'x', sizeof buf);
  // "ab" and "cde" take 3 + 4 = 7 bytes with their zeros; "fgh" would need 4 more, 11 in all, and
  // is left out whole.
  EXPECT_EQ(PackNulList(buf, sizeof buf, {"ab", "cde", "fgh"}), 2u);
  // Comparing all 10 bytes also shows that the filler after the last string was zeroed.
  EXPECT_EQ(std::string(buf, 10), std::string("ab\0cde\0\0\0\0", 10));
  // "abcdefgh" + its zero fills 9 of 10 bytes, leaving the list's final zero.
  EXPECT_EQ(PackNulList(buf, sizeof buf, {"abcdefgh"}), 1u);
  // Nine letters and their zero fill all 10 bytes, leaving none for the list's end. The first byte
  // is zero afterwards because the buffer is cleared even when nothing is copied.
  EXPECT_EQ(PackNulList(buf, sizeof buf, {"abcdefghi"}), 0u);
  EXPECT_EQ(buf[0], 0);
}

TEST(StrUtilsTest, WideToCodePage) {
  EXPECT_EQ(WideToCodePage(u"caf\u00e9 \u20ac", 1252), "caf\xE9 \x80");
  EXPECT_EQ(WideToCodePage(u"\u00e9\u65e5x", 437), "\x82?x");  // no CJK in code page 437
  EXPECT_FALSE(ConvertCharset("x", "UTF-8", "NO-SUCH-CHARSET", {}));
  // A stand-in that does not move on still moves on by one byte.
  auto stay = [](std::string& out, size_t pos) { out += '#'; return pos; };
  // The literal is split because "b" is a hex digit and would be read as part of the escape before
  // it.
  EXPECT_EQ(ConvertCharset("a\xFF\xFE" "b", "CP1252", "UTF-8", stay), "a##b");
  EXPECT_EQ(WideToCodePage(u"\u00e9\U0001F600", 65001), "\xC3\xA9\xF0\x9F\x98\x80");
  // The surrogate is built from its number, since a universal character name in a literal may not
  // name one.
  EXPECT_EQ(WideToCodePage(std::u16string(1, char16_t(0xD800)) + u"a", 1252), "?a");  // lone surrogate
}

TEST(HtmlCodecTest, EncodeAndDecodeCharRefs) {
  ExpectAll(HtmlEncodeChars, {{"a<b", "a&#60;b"},
                              {"\"&'>\x7F\t", "&#34;&#38;'&#62;&#127;&#9;"},
                              {"\xC3\xA9", "&#195;&#169;"}});  // UTF-8 goes byte by byte
  // "&#65;" has exactly four characters after its "&" and is decoded at the end of the text;
  // "&#9;" has three and is not. In "&#1234;x" the digits 123 give "{", the 4 is skipped and ";x"
  // remains.
  ExpectAll(HtmlDecodeCharRefs, {{"x&#65;y", "xAy"},
                                 {"&#65;", "A"},
                                 {"ab&#9;", "ab&#9;"},  // fewer than four characters after "&"
                                 {"&#9;x", "\tx"},
                                 {"&#x41;;;", "&#x41;;;"},
                                 {"&#321;xx", "Axx"},  // 321 modulo 256
                                 {"&#1234;x", "{;x"},  // three digits, then one character skipped
                                 {"&#", "&#"},
                                 {"&", "&"}});
  ExpectAll(HtmlDecodeAllCharRefs, {{"ab&#9;", "ab\t"}, {"&#65", "A"}, {"&#", "&#"}, {"x&#6", "x\x06"}});
  // The trailing tab needs the decoder that accepts a short reference at the end. "&#38;" is
  // encoded as "&#38;#38;" and must be decoded in one pass: reading the result again would leave
  // just "&".
  for (const std::string s : {"tab at end\t", "\"q\" & <t> \xC3\xA9\x01", "", "&#38;"})
    EXPECT_EQ(HtmlDecodeAllCharRefs(HtmlEncodeChars(s)), s);
}

TEST(HtmlCodecTest, HtmlToText) {
  // The head's opening and closing tags each leave a blank although the text between them is
  // dropped, hence two blanks before "a". An unclosed "<b" swallows the rest of the text and still
  // leaves one.
  ExpectAll(HtmlToText, {{"<head>x</head>a&amp;b", "  a&b"},
                         {"<HEAD><title>T&lt;</title></Head>body", "    body"},
                         {"a&nbsp;b&LT;c", "a b<c"},
                         {"AT&T rocks; yes", "AT&T rocks; yes"},
                         {"&toolong;x", " x"},
                         {"a<b", "a "},
                         {"<head profile=x>kept", " kept"},
                         // A head with attributes ends at its closing tag; a
                         // stray second closing tag starts nothing.
                         {"<head lang=\"en\"><title>t</title></head>after</head>more", "    after more"},
                         {"<head><meta charset=utf-8><body class=x>text", "   text"},
                         // Style and script are code, whatever their case;
                         // a comment may hold a ">".
                         {"a<STYLE type=x>p{color:red}</Style>b<script>if(a>b)x()</SCRIPT >c", "a b c"},
                         {"x<!-- a > b -->y<style>never closed", "x y "}});
  // Inputs packed with tags and entities, broken ones included, where a replacement longer than
  // its source would show at once.
  for (const std::string s : {"<p>&amp;&lt;", "&;&;", "<<<>>>", "&a;&b;"})
    EXPECT_LE(HtmlToText(s).size(), s.size());
  EXPECT_EQ(DecodeHtmlEntity("AMP"), '&');
  EXPECT_EQ(DecodeHtmlEntity("quot"), ' ');
  EXPECT_EQ(DecodeHtmlEntity(""), ' ');
}

}  // namespace
}  // namespace j8
