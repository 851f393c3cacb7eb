/*
 * Drives the importer with lines held in memory and checks what reaches the registry, so no .reg
 * file is needed. One test imports a sample of each value form and reads the values back; the
 * other feeds faulty inputs and compares the whole error text. Both go through the fixture, which
 * turns an import error into a string and a missing value into an empty optional.
 */
#include "install/reg_import.h"

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "services/identity.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

using plat::Hive;
using plat::RegAccess;
using plat::RegKey;
using plat::RegType;
using namespace std::string_literals;

class RegImportTest : public j8::testing::SandboxTest {
 protected:
  // The importer accepts keys below "Software\" + RegKeyName only, so the name has to be set
  // before an import runs.
  void SetUp() override { SetRegKeyName(GetProductName()); }
  // Returns the error text, or an empty string on success. Each call uses a fresh TExRegistry, so
  // a key opened by one import cannot serve the next.
  std::string Import(const std::vector<std::string>& lines) {
    try {
      TExRegistry().ImportRegLines(lines, "t.reg");
      return "";
    } catch (const ERegImportError& e) {
      return e.what();
    }
  }
  // Gives nullopt for a missing key as well as for a missing value.
  std::optional<plat::RegValue> Value(const std::string& key, const std::string& name) {
    auto k = RegKey::Open(Hive::CurrentUser, key, RegAccess::Query);
    return k ? k->Read(name) : std::nullopt;
  }
  const std::string own = "Software\\J8 Desktop Search";
};

TEST_F(RegImportTest, ValuesOfEveryKind) {
  ASSERT_EQ(Import({"; made by the build", "REGEDIT4", "", "[HKEY_CURRENT_USER\\" + own + "\\T]",
                    "\"b\"=hex:01,02,03", "\"e\" = hex(2):41,00", "\"d\"=dword:0000000a", R"("s"="a\\b\"c")",
                    "@=\"def\"", "\"c\"=hex:01,\\", "  02,03"}),
            "");
  const std::string key = own + "\\T";
  EXPECT_EQ(Value(key, "b"), (plat::RegValue{RegType::Binary, std::string("\x01\x02\x03", 3)}));
  // The explicit length 2 keeps the final zero byte, which a plain C string would lose.
  EXPECT_EQ(Value(key, "e"), (plat::RegValue{RegType::ExpandSz, std::string("A\0", 2)}));
  EXPECT_EQ(Value(key, "d"), plat::RegValue::Dword(10));
  // The file text a\\b\"c has seven characters and is stored as five: each backslash only makes
  // the next one literal.
  EXPECT_EQ(Value(key, "s"), plat::RegValue::String("a\\b\"c"));
  EXPECT_EQ(Value(key, ""), plat::RegValue::String("def"));
  EXPECT_EQ(Value(key, "c"), (plat::RegValue{RegType::Binary, std::string("\x01\x02\x03", 3)}));
}

TEST_F(RegImportTest, ErrorsNameTheLineAndKeepWhatCameBefore) {
  const std::string head = "[HKEY_CURRENT_USER\\" + own + "]";
  struct Case {
    std::vector<std::string> lines;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"  REGEDIT4", head}, "Bad file format.  Missing REGEDIT4 in first line."},
      {{"REGEDIT4"}, "Bad file format.  Missing REGEDIT4 in first line."},
      {{"REGEDIT4", "[HKEY_LOCAL_MACHINE]"}, "Syntax error in reg file t.reg at line 1"},
      {{"REGEDIT4", "[HKLM\\Software]"}, "Syntax error in reg file t.reg at line 1"},
      {{"REGEDIT4", "\"v\"=\"before any key\""}, "Syntax error in reg file t.reg at line 1"},
      {{"REGEDIT4", head, "\"x\"=\"1\"", "", "\"y\"=qword:1"}, "Syntax error in reg file t.reg at line 4"},
      {{"REGEDIT4", head, "[-HKEY_CURRENT_USER\\" + own + "]"}, "Syntax error in reg file t.reg at line 2"},
      {{"REGEDIT4", head, "\"z\"=hex:123"}, "Syntax error in reg file t.reg at line 2"},
      // Keys outside the product's own are refused.
      {{"REGEDIT4", "[HKEY_CURRENT_USER\\Software\\Other]"}, "Syntax error in reg file t.reg at line 1"},
      {{"REGEDIT4", "[HKEY_CURRENT_USER\\" + own + "x]"}, "Syntax error in reg file t.reg at line 1"},
      // Names the registry refuses (a zero byte) are errors of the file (the
      // message ends at the zero byte).
      {{"REGEDIT4", head, "\"a\0b\"=\"1\""s}, "Unable to set registry data for a"},
      {{"REGEDIT4", head, "\"a\0b\"=dword:1"s}, "Unable to set registry data for a"},
      {{"REGEDIT4", head, "\"a\0b\"=hex:01"s}, "Unable to set registry data for a"},
      {{"REGEDIT4", "[HKEY_CURRENT_USER\\" + own + "\\a\0b]"s},
       "Unable to open registry key HKEY_CURRENT_USER\\" + own + "\\a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.back());
    EXPECT_EQ(Import(c.lines), c.error);
  }
  // The cases share one registry, so the value written by the qword case is still there after the
  // loop.
  EXPECT_EQ(Value(own, "x"), plat::RegValue::String("1"));  // the line before the error stays
  EXPECT_FALSE(plat::RegKeyExists(Hive::CurrentUser, "Software\\Other"));
}

}  // namespace
}  // namespace j8
