/*
 * Runs TAdminIni against a registry key of its own and a state.ini in the sandbox. Most tests
 * first place keys, values and locks with Put and MakeKey, then call ActAsUser, and only then use
 * the store, since the machine hive cannot be written afterwards. Results are checked both through
 * the accessors and by opening the registry or the file directly, which shows where a value really
 * went. The role, the scanner thread id and the base key name outlast a test, so TearDown resets
 * them.
 */
#include "services/settings_admin_ini.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "base/exception.h"
#include "platform/registry/registry.h"
#include "services/identity.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

using j8::testing::ReadFileForTest;
using plat::Hive;
using plat::RegAccess;
using plat::RegKey;
using plat::RegValue;

// The registry is prepared as an administrator; then the test acts as the
// ordinary user, who cannot write the machine hive.
class AdminIniTest : public j8::testing::SandboxTest {
 protected:
  // Moves all Admin paths under a test key, so the tests do not touch the program's own settings.
  void SetUp() override { SetRegKeyName(kTestRegKeyName); }
  void TearDown() override {
    plat::SetActAsUserForTesting(false);
    // Thread ids can be reused; a stale one could make a later test's thread pass for the scanner.
    SetScannerThreadId({});
    SetRegKeyName(GetProductName());
  }
  // Creates the key when it is missing. The acting role must be able to write the hive, so machine
  // values have to be put before ActAsUser.
  static void Put(Hive hive, const std::string& key, std::string_view name, const RegValue& v) {
    RegKey::Open(hive, key, RegAccess::Write, true)->Write(name, v);
  }
  // The opened key is dropped at once; creating it is the whole point, as a key without values is
  // a case of its own for the reads.
  static void MakeKey(Hive hive, const std::string& key) { RegKey::Open(hive, key, RegAccess::Write, true); }
  void ActAsUser() { plat::SetActAsUserForTesting(true); }
  std::string Path() const { return (sandbox_.Root() / "state.ini").string(); }
};

TEST_F(AdminIniTest, UserKeyWithoutTheValueLetsTheMachineValueThrough) {
  MakeKey(Hive::CurrentUser, GetAdminKeyPath("S"));
  Put(Hive::LocalMachine, GetAdminKeyPath("S"), "K", RegValue::Dword(7));
  ActAsUser();
  TAdminIni ini(Path());
  EXPECT_EQ(ini.ReadInteger("S", "K", 0, true, "", ""), 7);
  Put(Hive::CurrentUser, GetAdminKeyPath("S"), "K", RegValue::Dword(3));
  EXPECT_EQ(ini.ReadInteger("S", "K", 0, true, "", ""), 3);  // the user's hive first
}

TEST_F(AdminIniTest, AnAdminKeyWithoutTheValueHidesTheFile) {
  // One empty key in the machine's hive is enough to hide the file: the next reads give the
  // default 0 with use_admin and the file's 5 without it.
  MakeKey(Hive::LocalMachine, GetAdminKeyPath("S"));
  ActAsUser();
  sandbox_.WriteFile("state.ini", "[S]\nK=5\n");
  TAdminIni ini(Path());
  EXPECT_EQ(ini.ReadInteger("S", "K", 0, true, "", ""), 0);
  EXPECT_EQ(ini.ReadInteger("S", "K", 0, false, "", ""), 5);
  EXPECT_EQ(ini.ReadInteger("S", "K", 0), 5);
  EXPECT_FALSE(ini.ValueExists("S", "K", true, "", ""));
  EXPECT_TRUE(ini.ValueExists("S", "K", false, "", ""));
  // The 9 is the default by the other route: no key in either hive, so the file is asked and does
  // not have it either.
  EXPECT_EQ(ini.ReadInteger("Free", "K", 9, true, "", ""), 9);  // no Admin key: the file (here: nothing)
}

TEST_F(AdminIniTest, LockedSectionKeepsTheRegistryButWritesTheFile) {
  Put(Hive::LocalMachine, GetAdminLocksKeyPath(), "Locked", RegValue::Dword(1));
  Put(Hive::LocalMachine, GetAdminLocksKeyPath(), "Open", RegValue::Dword(0));
  ActAsUser();
  const std::string user_hive = plat::HiveFilePath(Hive::CurrentUser);
  TAdminIni ini(Path());
  // Asked in lower case on purpose: the registry finds "Locked" whatever the case.
  EXPECT_TRUE(ini.IsSectionLocked("locked"));
  EXPECT_FALSE(ini.IsSectionLocked("Open"));

  ini.WriteBool("Locked", "Flag", true, true, "", "");
  // The key must not even exist, which holds because the lock is tested before the key is opened
  // for creation.
  EXPECT_FALSE(plat::RegKeyExists(Hive::CurrentUser, GetAdminKeyPath("Locked")));
  EXPECT_EQ(ReadFileForTest(Path()), "[Locked]\nFlag=1\n\n");

  ini.WriteBool("Open", "Flag", true, true, "", "");
  // A lock value of 0 does not lock, so the flag arrives in the registry as the integer 1.
  EXPECT_EQ(RegKey::Open(Hive::CurrentUser, GetAdminKeyPath("Open"), RegAccess::Query)->Read("Flag"),
            RegValue::Dword(1));
  EXPECT_FALSE(plat::RegKeyExists(Hive::LocalMachine, GetAdminKeyPath("Open")));  // never written
}

TEST_F(AdminIniTest, RegistryNamesAndRegistryOnlyAccess) {
  TAdminIni ini(Path());
  // An empty section reaches the registry only, under the admin names.
  EXPECT_TRUE(ini.ReadBool("", "UploadUsage", true, true, "GeneralOptions", ""));
  // The later read passes true as default, so its false can only come from the value written here.
  // With admin_ident empty, the value goes under the plain name "UploadUsage".
  ini.WriteBool("", "UploadUsage", false, true, "GeneralOptions", "");
  EXPECT_FALSE(ini.ReadBool("", "UploadUsage", true, true, "GeneralOptions", ""));
  EXPECT_FALSE(std::filesystem::exists(Path()));

  // Uses different names on the two sides: General/Key in the file and RegSection/RegKey in the
  // registry.
  ini.WriteString("General", "Key", "v", true, "RegSection", "RegKey");
  EXPECT_EQ(RegKey::Open(Hive::CurrentUser, GetAdminKeyPath("RegSection"), RegAccess::Query)->Read("RegKey"),
            RegValue::String("v"));
  EXPECT_EQ(ini.ReadString("General", "Key", ""), "v");
  EXPECT_TRUE(ini.ValueExists("General", "Key", true, "RegSection", "RegKey"));
}

TEST_F(AdminIniTest, TypedRegistryValues) {
  TAdminIni ini(Path());
  ini.WriteFloat("S", "F", 2.25, true, "", "");
  // Reads the raw value to pin the stored form, which a round trip through WriteFloat and
  // ReadFloat alone would not show.
  auto raw = RegKey::Open(Hive::CurrentUser, GetAdminKeyPath("S"), RegAccess::Query)->Read("F");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->type, plat::RegType::Binary);
  EXPECT_EQ(raw->data.size(), 8u);
  EXPECT_EQ(ini.ReadFloat("S", "F", 0, true, "", ""), 2.25);

  ini.WriteDateTime("S", "D", 38710.75, true, "", "");
  EXPECT_DOUBLE_EQ(ini.ReadDateTime("S", "D", 0, true, "", ""), 38710.75);
  // An empty date text counts as absent: the machine's value is taken.
  Put(Hive::CurrentUser, GetAdminKeyPath("S"), "D", RegValue::String(""));
  // The user's empty text is passed over and the machine's date, day 38710, is the answer. The
  // machine hive can be written here because this test never calls ActAsUser.
  Put(Hive::LocalMachine, GetAdminKeyPath("S"), "D", RegValue::String("2005-12-24"));
  EXPECT_DOUBLE_EQ(ini.ReadDateTime("S", "D", 0, true, "", ""), 38710);

  // Text that looks like a number is still the wrong type: "12" is not converted but raises the
  // error. The string read below checks the opposite mix-up.
  Put(Hive::CurrentUser, GetAdminKeyPath("S"), "N", RegValue::String("12"));
  EXPECT_THROW(ini.ReadInteger("S", "N", 0, true, "", ""), plat::ERegistryError);
  Put(Hive::CurrentUser, GetAdminKeyPath("S"), "T", RegValue::Dword(1));
  EXPECT_THROW(ini.ReadString("S", "T", "", true, "", ""), plat::ERegistryError);
}

TEST_F(AdminIniTest, ReadOnlySections) {
  if (!plat::RegIsAdministrator()) GTEST_SKIP() << "only an administrator can protect a key";
  MakeKey(Hive::CurrentUser, GetAdminKeyPath("Guarded"));
  // Asserted, because without the protection the "Guarded" cases would test an ordinary key.
  ASSERT_TRUE(plat::RegSetProtected(Hive::CurrentUser, GetAdminKeyPath("Guarded"), true));
  MakeKey(Hive::CurrentUser, GetAdminKeyPath("Mine"));
  // Uses 5 to show that any non-zero number locks, not just 1.
  Put(Hive::LocalMachine, GetAdminLocksKeyPath(), "Locked", RegValue::Dword(5));
  ActAsUser();
  TAdminIni ini(Path());
  struct Case {
    const char* section;
    bool use_admin;
    bool read_only;
  };
  // "Guarded" comes twice because without use_admin the registry has no say. "Absent" has no key
  // at all, which must not count as read-only.
  for (const Case& c : {Case{"Guarded", true, true}, Case{"Guarded", false, false},
                        Case{"Locked", true, true}, Case{"Mine", true, false}, Case{"Absent", true, false}})
    EXPECT_EQ(ini.IsSectionReadOnly(c.section, c.use_admin, ""), c.read_only) << c.section << c.use_admin;
  // Writes into the guarded key are refused; the file still takes them.
  ini.WriteString("Guarded", "k", "v", true, "", "");
  EXPECT_FALSE(
      RegKey::Open(Hive::CurrentUser, GetAdminKeyPath("Guarded"), RegAccess::Query)->ValueExists("k"));
  EXPECT_EQ(ini.ReadString("Guarded", "k", ""), "v");
}

TEST_F(AdminIniTest, EraseSectionRemovesTheUserOverridesUnlessLocked) {
  Put(Hive::CurrentUser, GetAdminKeyPath("A"), "k", RegValue::Dword(1));
  Put(Hive::CurrentUser, GetAdminKeyPath("L"), "k", RegValue::Dword(1));
  Put(Hive::LocalMachine, GetAdminLocksKeyPath(), "L", RegValue::Dword(1));
  ActAsUser();
  sandbox_.WriteFile("state.ini", "[A]\nk=1\n\n[L]\nk=1\n\n");
  TAdminIni ini(Path());
  // The same call is made on an open and a locked section. The user's key survives only for "L",
  // while both sections leave the store.
  ini.EraseSection("A", true, "");
  ini.EraseSection("L", true, "");
  EXPECT_FALSE(plat::RegKeyExists(Hive::CurrentUser, GetAdminKeyPath("A")));
  EXPECT_TRUE(plat::RegKeyExists(Hive::CurrentUser, GetAdminKeyPath("L")));
  EXPECT_FALSE(ini.SectionExists("A"));
  EXPECT_FALSE(ini.SectionExists("L"));
}

TEST_F(AdminIniTest, InitAdminLocksSeedsMissingLocksOnly) {
  MakeKey(Hive::CurrentUser, GetAdminKeyPath("General"));
  MakeKey(Hive::CurrentUser, GetAdminKeyPath("Tabs"));
  // Written in lower case while the user's key is "General": the existing 1 must be recognised as
  // the same name and not be reset to 0.
  Put(Hive::LocalMachine, GetAdminLocksKeyPath(), "general", RegValue::Dword(1));
  InitAdminLocks();
  auto locks = RegKey::Open(Hive::LocalMachine, GetAdminLocksKeyPath(), RegAccess::Query);
  EXPECT_EQ(locks->Read("General"), RegValue::Dword(1));
  EXPECT_EQ(locks->Read("Tabs"), RegValue::Dword(0));

  MakeKey(Hive::CurrentUser, GetAdminKeyPath("Later"));
  ActAsUser();
  // The user's hive has a new section to seed, but the machine's AdminLocks cannot be opened for
  // writing, so the function returns early.
  EXPECT_NO_THROW(InitAdminLocks());  // no write access: nothing happens
  EXPECT_FALSE(locks->ValueExists("Later"));
}

TEST_F(AdminIniTest, KeyPathsAndIndexedKeys) {
  EXPECT_EQ(GetAdminKeyPath(""), "\\Software\\LWTestData\\Admin");
  EXPECT_EQ(GetAdminKeyPath("General"), "\\Software\\LWTestData\\Admin\\General");
  EXPECT_EQ(GetAdminLocksKeyPath(), "\\Software\\LWTestData\\AdminLocks");
  EXPECT_EQ(FormatIndexedKey(3, "Tab"), "000003.Tab");
  // Seven digits go past the padding width and must be kept whole.
  EXPECT_EQ(FormatIndexedKey(1234567, "x"), "1234567.x");
}

TEST_F(AdminIniTest, ScannerThreadMayNotUseTheStore) {
  TAdminIni ini(Path());
  std::string message;
  std::thread scanner([&] {
    // Registers the new thread itself as the scanner, so the call below comes from the forbidden
    // thread.
    SetScannerThreadId(std::this_thread::get_id());
    try {
      // The empty section keeps the call away from the file, so the owner-thread check of TSafeIni
      // cannot be the one that fires.
      ini.ReadBool("", "UploadUsage", true, true, "GeneralOptions", "");  // registry only
    } catch (const EAssertionFailed& e) {
      // Caught inside the thread, since an exception leaving a thread function ends the program.
      message = e.what();
    }
  });
  // The join must come before `message` is read; it makes the other thread's write visible here.
  scanner.join();
  // The assertion text names its source, which shows that the check in this store raised it.
  EXPECT_NE(message.find("settings_admin_ini"), std::string::npos) << message;
}

}  // namespace
}  // namespace j8
