/*
 * Checks the text conversions against tables of exact results, and the reference counting of
 * ComPtr together with ComObject. Broken input is part of the tables, so the number of replacement
 * characters is fixed too. Object lifetime is observed through a static counter that the test
 * class raises on construction and lowers on destruction.
 */
#include "platform/com/wide_string.h"

#include <gtest/gtest.h>

#include "platform/com/com_ptr.h"

namespace j8::plat {
namespace {

TEST(WideString, ConvertsBothWaysAndReplacesBrokenSequences) {
  const std::vector<std::pair<std::string, std::u16string>> cases = {
      {"plain", u"plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC", u"café €"},
      {"\xF0\x9D\x92\xB3", u"\U0001D4B3"},     // outside the basic plane: a surrogate pair
      {"a\xC3", u"a\uFFFD"},                   // cut sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},           // overlong form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (auto& [utf8, wide] : cases) EXPECT_EQ(Utf8ToWide(utf8), wide) << utf8;
  EXPECT_EQ(WideToUtf8(u"caf\u00E9 \U0001D4B3"), "caf\xC3\xA9 \xF0\x9D\x92\xB3");
  EXPECT_EQ(WideToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD") << "a lone surrogate";
}

TEST(WideString, AppendsOnlyValidUtf8) {
  // 0x7FF, 0xFFFF and 0x10FFFF are the largest values that take two, three and four bytes.
  const std::vector<std::pair<char32_t, std::string>> cases = {
      {U'A', "A"},          {0x7FF, "\xDF\xBF"},         {0xFFFF, "\xEF\xBF\xBF"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0xD800, "\xEF\xBF\xBD"}, {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"}, {0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  for (auto& [cp, utf8] : cases) {
    std::string out;
    AppendUtf8(out, cp);
    EXPECT_EQ(out, utf8) << std::hex << static_cast<uint32_t>(cp);
  }
}

struct Counted : ComObject<IUnknown> {
  static inline int alive = 0;
  Counted() { ++alive; }
  ~Counted() override { --alive; }
};

TEST(ComPtr, CountsReferencesAndFreesOnTheLastRelease) {
  {
    ComPtr<Counted> a = MakeCom<Counted>();
    ComPtr<Counted> b = a;
    ComPtr<Counted> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(Counted::alive, 1);
    // ComObject answers this id itself, so no Implements override is needed. The count is now
    // three: a, c and u.
    ComPtr<IUnknown> u = a.As<IUnknown>();
    EXPECT_TRUE(u);
    // Drops one of three references; c and u still hold the object until the block ends.
    a = nullptr;
    EXPECT_EQ(Counted::alive, 1);
  }
  EXPECT_EQ(Counted::alive, 0);
}

}  // namespace
}  // namespace j8::plat
