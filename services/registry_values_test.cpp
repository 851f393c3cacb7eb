/*
 * Checks which hive and key a product value lands in, when defaults come back, the exact bytes of
 * a multi-string value and the replacing of key trees. The registry key name and the acting user
 * outlive a single test, so the fixture puts both back afterwards.
 */
#include "services/registry_values.h"

#include <gtest/gtest.h>

#include "services/identity.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

using plat::RegAccess;
using plat::RegKey;
using plat::RegValue;

class RegistryValuesTest : public j8::testing::SandboxTest {
 protected:
  // Moves the product key to a test name, seen below as "Software\\LWTestData".
  void SetUp() override { SetRegKeyName(kTestRegKeyName); }
  void TearDown() override {
    SetRegKeyName(GetProductName());
    plat::SetActAsUserForTesting(false);
  }
};

TEST_F(RegistryValuesTest, ProductValuesLiveUnderTheKeyNameInTheChosenHive) {
  WriteAppRegString("dataPath", "/x", true);
  WriteAppRegInteger("J8MainWindowHandle", 42, true);
  WriteAppRegString("Ver", "1500a", false);
  EXPECT_TRUE(plat::RegKeyExists(Hive::CurrentUser, "Software\\LWTestData"));
  EXPECT_EQ(ReadAppRegString("dataPath", "", true), "/x");
  // The value exists only in the user's hive; reading the machine's gives the default, so neither
  // hive stands in for the other.
  EXPECT_EQ(ReadAppRegString("dataPath", "def", false), "def");
  EXPECT_EQ(ReadAppRegInteger("J8MainWindowHandle", 0, true), 42);
  EXPECT_EQ(ReadAppRegString("Ver", "", false), "1500a");
  DeleteAppRegValue("dataPath", true);
  EXPECT_EQ(ReadAppRegString("dataPath", "gone", true), "gone");
}

TEST_F(RegistryValuesTest, WrongTypeOrMissingKeyReadsAsDefault) {
  EXPECT_EQ(ReadAppRegString("x", "d", true), "d");  // no key at all
  WriteAppRegInteger("J8MainWindowHandle", 5, true);
  WriteAppRegString("Text", "12", true);
  EXPECT_EQ(ReadAppRegString("J8MainWindowHandle", "d", true), "d");
  // Digits in a string value are not converted: "12" read as an integer gives the default.
  EXPECT_EQ(ReadAppRegInteger("Text", -1, true), -1);
}

TEST_F(RegistryValuesTest, WritesToAnUnwritableHiveDoNothing) {
  // As an ordinary user the machine hive cannot be opened for writing, so the three calls below
  // must return quietly without throwing.
  plat::SetActAsUserForTesting(true);
  WriteAppRegString("ChannelID", "X", false);
  WriteAppRegInteger("N", 1, false);
  DeleteAppRegValue("N", false);
  // Not even an empty key may be left behind.
  EXPECT_FALSE(plat::RegKeyExists(Hive::LocalMachine, RegKeyPath));
}

TEST_F(RegistryValuesTest, MultiStringLayoutAndReadBack) {
  ASSERT_FALSE(WriteRegMultiString(Hive::CurrentUser, "Software\\M", "L", {"a"}));  // key must exist
  // Opened only to create the key; the handle is dropped at once.
  RegKey::Open(Hive::CurrentUser, "Software\\M", RegAccess::Write, true);
  ASSERT_TRUE(WriteRegMultiString(Hive::CurrentUser, "Software\\M", "L", {"a", "bc"}));
  // "a" and two zeros, "bc" and two zeros, then the closing zero: 3 + 4 + 1 = 8 bytes. The length
  // is passed because the literal itself contains zero bytes.
  EXPECT_EQ(RegKey::Open(Hive::CurrentUser, "Software\\M", RegAccess::Query)->Read("L"),
            RegValue::MultiSz(std::string("a\0\0bc\0\0\0", 8)));

  struct Case {
    std::vector<std::string> written;
    std::vector<std::string> read;
  };
  // The second case is cut at its empty string; the third stores a lone zero byte and still reads
  // back as a success with no strings.
  for (const Case& c : {Case{{"a", "bc"}, {"a", "bc"}}, Case{{"a", "", "c"}, {"a"}}, Case{{}, {}}}) {
    ASSERT_TRUE(WriteRegMultiString(Hive::CurrentUser, "Software\\M", "L", c.written));
    // The old entry shows that reading replaces the list and does not append to it.
    std::vector<std::string> list{"stale"};
    EXPECT_TRUE(ReadRegMultiString(Hive::CurrentUser, "Software\\M", "L", list));
    EXPECT_EQ(list, c.read);
  }

  std::vector<std::string> list{"stale"};
  RegKey::Open(Hive::CurrentUser, "Software\\M", RegAccess::Write)->Write("S", RegValue::String("a"));
  EXPECT_FALSE(ReadRegMultiString(Hive::CurrentUser, "Software\\M", "S", list));
  // The wrong type is reported as a failure, yet the list has been cleared.
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(ReadRegMultiString(Hive::CurrentUser, "Software\\M", "missing", list));
  EXPECT_FALSE(ReadRegMultiString(Hive::CurrentUser, "Software\\None", "L", list));
}

TEST_F(RegistryValuesTest, CopyRegistryKeyReplacesTheTarget) {
  RegKey::Open(Hive::CurrentUser, "Software\\Old\\Sub", RegAccess::Write, true)
      ->Write("v", RegValue::String("1"));
  RegKey::Open(Hive::CurrentUser, "Software\\New", RegAccess::Write, true)
      ->Write("stale", RegValue::String("s"));
  CopyRegistryKey(Hive::CurrentUser, "Software\\Old", "Software\\New");
  EXPECT_TRUE(RegKey::Open(Hive::CurrentUser, "Software\\New\\Sub", RegAccess::Query)->Read("v"));
  // Gone because the target is deleted before the copy, not merged with it.
  EXPECT_FALSE(RegKey::Open(Hive::CurrentUser, "Software\\New", RegAccess::Query)->Read("stale"));
  EXPECT_TRUE(plat::RegKeyExists(Hive::CurrentUser, "Software\\Old\\Sub"));

  CopyRegistryKey(Hive::CurrentUser, "Software\\Missing", "Software\\New");  // target kept
  // "Sub" came from the first copy, so finding it proves the failed second copy removed nothing.
  EXPECT_TRUE(plat::RegKeyExists(Hive::CurrentUser, "Software\\New\\Sub"));
  DeleteRegKeyIfExists(Hive::CurrentUser, "Software\\New");
  // The repeated call finds no key and must do nothing.
  DeleteRegKeyIfExists(Hive::CurrentUser, "Software\\New");
  EXPECT_FALSE(plat::RegKeyExists(Hive::CurrentUser, "Software\\New"));
}

}  // namespace
}  // namespace j8
