#include "base/text_utils.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/sandbox.h"

namespace j8 {
namespace {

TEST(FoldStringTest, FoldsAccentsCaseAndTypography) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Ærø", "aro"},
      {"naïve", "naive"},
      {"ABC xyz 09", "abc xyz 09"},
      {"“Quote” – ‘x’ …", "\"quote\" - 'x' ."},  // typographic characters of code page 1252
      {"€5 ½ ß Þorn ÿ Ÿ", "$5 / s torn y y"},
      {"Łódź Đakovo ŞİŞLİ", "lodz dakovo sisli"},  // beyond code page 1252
      {"Ǽ", "a"},                                  // decomposes to Æ, which the table folds
      {"ΆΈΉ Ωμέγα", "αεη ωμεγα"},
      {"Йод", "иод"},
      {"e\xCC\x81t\xC3\xA9", "ete"},             // a decomposed accent folds as a precomposed one
      {"日本語 한국어", "日本語 한국어"},        // no decomposition of Hangul, nothing to fold
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret capital to small (outside the BMP)
      {"caf\xE9 \x93q\x94", "cafe \"q\""},       // stray 8-bit bytes read as code page 1252
      {"x\xC3", "xa"},                           // a truncated sequence is a stray byte too
      {"\x81\x9D", "\x81\x9D"},                  // bytes the table leaves alone stay
  };
  for (const auto& c : cases) EXPECT_EQ(FoldString(c.in), std::string(c.out)) << c.in;
}

TEST(FoldCharTest, KeepsCaseAndLeavesBytesAlone) {
  EXPECT_EQ(FoldChar(U'É'), U'E');
  EXPECT_EQ(FoldCharLower(U'É'), U'e');
  EXPECT_EQ(FoldChar(U'Q'), U'Q');
  EXPECT_EQ(FoldCharLower(U'Q'), U'q');
  // The byte forms: ASCII folds, a piece of a multi-byte character stays.
  EXPECT_EQ(FoldCharLower('Q'), 'q');
  EXPECT_EQ(FoldChar('q'), 'q');
  EXPECT_EQ(FoldChar('\xC3'), '\xC3');
  EXPECT_EQ(FoldCharLower('\xC3'), '\xC3');
  // Every byte the code-page table leaves alone stays itself.
  for (int b : {129, 136, 141, 143, 144, 152, 153, 157, 167, 168, 169, 172, 174, 175, 180, 182, 184, 186})
    EXPECT_EQ(FoldCp1252Byte(static_cast<uint8_t>(b)), b) << b;
  EXPECT_EQ(FoldCp1252Byte(198), 'A');
  EXPECT_EQ(Cp1252ToUnicode(0x80), U'€');
}

TEST(FoldCharTest, DigitsAndClasses) {
  EXPECT_TRUE(IsFoldedDigit(U'¹'));
  EXPECT_TRUE(IsFoldedDigit(U'7'));
  EXPECT_FALSE(IsFoldedDigit(U'a'));
  EXPECT_TRUE(CharSetDigits().test('5'));
  EXPECT_FALSE(CharSetDigits().test('a'));
  EXPECT_TRUE(CharSetLettersDigits().test('z'));
  EXPECT_TRUE(CharSetLettersDigits().test(0xC3));  // inside a multi-byte letter
  EXPECT_FALSE(CharSetLettersDigits().test('-'));
  for (int b : {0, 9, 10, 13, 32, '.' + 0, '-' + 0, '~' + 0}) EXPECT_TRUE(CharSetSpaceOrPunct().test(b)) << b;
  EXPECT_FALSE(CharSetSpaceOrPunct().test('a'));
  EXPECT_FALSE(CharSetSpaceOrPunct().test(0xC3));
  EXPECT_TRUE(CharSetPrintable().test('\t'));
  EXPECT_FALSE(CharSetPrintable().test(1));
  EXPECT_TRUE(IsSpaceOrPunctChar(U'“'));   // folds to a quote
  EXPECT_TRUE(IsLetterOrDigitChar(U'ж'));  // other scripts stay inside words
  EXPECT_TRUE(IsLetterOrDigitChar(U'ê'));
  EXPECT_FALSE(IsLetterOrDigitChar(U'—'));
  EXPECT_TRUE(IsPrintableChar(U'日'));
}

TEST(Utf8Test, DecodesAndRejectsMalformedSequences) {
  const struct {
    std::string in;
    char32_t cp;
    size_t len;
    bool valid;
  } cases[] = {
      {"A", U'A', 1, true},
      {"\xC3\xA9", U'é', 2, true},
      {"\xE2\x82\xAC", U'€', 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xC0\x80", 0xC0, 1, false},          // overlong
      {"\xED\xA0\x80", 0xED, 1, false},      // surrogate
      {"\xE2\x82", 0xE2, 1, false},          // truncated
      {"\xF4\x90\x80\x80", 0xF4, 1, false},  // above U+10FFFF
      {"\x80", 0x80, 1, false},
  };
  for (const auto& c : cases) {
    size_t pos = 0;
    bool valid;
    EXPECT_EQ(DecodeUtf8Char(c.in, pos, &valid), c.cp);
    EXPECT_EQ(pos, c.len);
    EXPECT_EQ(valid, c.valid);
    if (c.valid) {
      std::string back;
      AppendUtf8(back, c.cp);
      EXPECT_EQ(back, c.in);
    }
  }
}

TEST(ExtractCharsetTest, Cases) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"text/html; charset=utf-8", "UTF-8"},
      {"text/html; charset = \"iso-8859-1\"", "\"ISO-8859-1"},  // only a closing quote goes
      {"text/html; CharSet=koi8-r; format=flowed", "KOI8-R; FORMAT=FLOWED"},
      {"text/html", ""},
      {"text/html; charset=", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractCharset(c.in), c.out) << c.in;
}

class CharsetMapTest : public j8::testing::SandboxTest {
 protected:
  void TearDown() override {
    ClearCharsetMap();
    SetFontCharsetProbe({});
    SandboxTest::TearDown();
  }
  void WriteMap(const std::string& text) {
    sandbox_.WriteFile("charsetmap.txt", text);
    LoadCharsetMap(sandbox_.Root().string());
  }
};

TEST_F(CharsetMapTest, GroupsAndFontCharsets) {
  WriteMap(
      "Western European, iso-8859-1,windows-1252\n"
      "Thai\twindows-874, tis-620\r\n"
      "Chinese Simplified, gb2312\n"
      "Chinese Traditional, big5\n"
      "Klingon, x-klingon\n"
      "\n"
      "Japanese, shift_jis\n");
  EXPECT_EQ(CharsetGroupOf("ISO-8859-1"), "Western European");
  EXPECT_EQ(CharsetGroupOf("western european"), "Western European");  // the group is a member
  EXPECT_EQ(CharsetGroupOf("shift_jis"), "");                         // after the empty line
  const struct {
    const char* name;
    int charset;
  } cases[] = {{"windows-1252", 0}, {"tis-620", 222}, {"gb2312", 134},
               {"big5", 136},       {"x-klingon", 1}, {"unknown", 1}};
  for (const auto& c : cases) EXPECT_EQ(GetFontCharset(c.name), c.charset) << c.name;
}

TEST_F(CharsetMapTest, MissingFileLeavesMapEmpty) {
  WriteMap("Thai, tis-620\n");
  LoadCharsetMap((sandbox_.Root() / "nowhere").string());
  EXPECT_EQ(CharsetGroupOf("tis-620"), "");
  EXPECT_EQ(GetFontCharset("tis-620"), 1);
}

TEST_F(CharsetMapTest, FontsInstalledAsksTheProbeForEachSet) {
  WriteMap("Western, iso-8859-1\nThai, tis-620\n");
  EXPECT_FALSE(FontsInstalledForCharsets("iso-8859-1"));  // no probe: no fonts known
  std::vector<int> asked;
  SetFontCharsetProbe([&](uint8_t cs) {
    asked.push_back(cs);
    return cs != 222;
  });
  EXPECT_TRUE(FontsInstalledForCharsets(" iso-8859-1 "));
  EXPECT_FALSE(FontsInstalledForCharsets(""));
  asked.clear();
  EXPECT_FALSE(FontsInstalledForCharsets("tis-620, iso-8859-1"));
  EXPECT_EQ(asked, std::vector<int>{222});  // stops at the first set without a font
}

}  // namespace
}  // namespace j8
