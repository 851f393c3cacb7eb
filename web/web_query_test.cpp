#include "web/web_query.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "services/settings_safe_ini.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

TEST(WebQuery, EscapingChangesOnlyTheListedCharactersOnce) {
  struct Case {
    std::string text, escaped;
  } cases[] = {
      {"a b+c%", "a+b%2Bc%25"},
      {"#1", "%231"},
      {"%41", "%2541"},  // never decoded, never escaped twice
      {"!:/=?&", "%21%3A%2F%3D%3F%26"},
      {"caf\xc3\xa9 \xd0\x9c", "caf\xc3\xa9+\xd0\x9c"},  // other scripts pass unchanged
      {"tab\there\n", "tab%09here%0A"},                  // no address may hold a control character
      {"\"quoted\" <x>;", "\"quoted\"+<x>;"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeWebQuery(c.text), c.escaped) << c.text;
}

class RecentSearchesTest : public testing::SandboxTest {
 protected:
  std::string File() const { return (sandbox_.Root() / "Searches.ini").string(); }
  // Slots 1.. from `values` ("" for an empty slot).
  void Fill(const std::vector<std::string>& values) {
    std::ofstream out(File(), std::ios::trunc);
    out << "[Searches]\n";
    for (size_t i = 0; i < values.size(); ++i) out << i + 1 << "=" << values[i] << "\n";
  }
  std::vector<std::string> Slots() {
    TSafeIni ini(File());
    std::vector<std::string> v;
    for (int i = 1; i <= kRecentSearchSlots; ++i)
      v.push_back(ini.ReadString("Searches", std::to_string(i), "?"));
    return v;
  }
};

TEST_F(RecentSearchesTest, ANewSearchMovesToTheTopAndItsOldCopyGoes) {
  Fill({"old1", "old2", "foo", "x"});
  std::vector<std::string> list;
  {
    TSafeIni ini(File());
    list = AddRecentSearch(ini, "Foo");
  }
  auto slots = Slots();
  EXPECT_EQ(std::vector<std::string>(slots.begin(), slots.begin() + 5),
            (std::vector<std::string>{"Foo", "old1", "old2", "x", "?"}));
  EXPECT_EQ(list, (std::vector<std::string>{"Foo", "old1", "old2", "x"}));

  // The text already in slot 1, in another case: only slot 1 changes.
  {
    TSafeIni ini(File());
    list = AddRecentSearch(ini, "FOO");
  }
  slots = Slots();
  EXPECT_EQ(std::vector<std::string>(slots.begin(), slots.begin() + 5),
            (std::vector<std::string>{"FOO", "old1", "old2", "x", "?"}));
}

TEST_F(RecentSearchesTest, AFullListDropsItsLastAndEmptySlotsAreSkipped) {
  std::vector<std::string> full;
  for (int i = 1; i <= 25; ++i) full.push_back("s" + std::to_string(i));
  Fill(full);
  std::vector<std::string> list;
  {
    TSafeIni ini(File());
    list = AddRecentSearch(ini, "new");
  }
  auto slots = Slots();
  EXPECT_EQ(slots.front(), "new");
  EXPECT_EQ(slots[24], "s24");  // s25 fell off
  EXPECT_EQ(list.size(), 25u);

  // A missing file: the shifted slots are written, empty ones too, and the
  // list shows only the text.
  std::filesystem::remove(File());
  {
    TSafeIni ini(File());
    list = AddRecentSearch(ini, "first");
  }
  EXPECT_EQ(list, std::vector<std::string>{"first"});
  slots = Slots();
  EXPECT_EQ(slots[0], "first");
  EXPECT_EQ(slots[24], "");  // written, empty

  // An empty slot between entries shifts like any other and is not listed;
  // a value is read as at most 499 bytes.
  Fill({"a", "", std::string(600, 'l'), "b"});
  {
    TSafeIni ini(File());
    list = AddRecentSearch(ini, "b");
    EXPECT_EQ(ReadRecentSearches(ini), list);
  }
  EXPECT_EQ(list, (std::vector<std::string>{"b", "a", std::string(499, 'l')}));
  slots = Slots();
  EXPECT_EQ(slots[1], "a");
  EXPECT_EQ(slots[2], "");
}

}  // namespace
}  // namespace j8
