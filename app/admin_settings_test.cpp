// The program's machine values and the administrator key's first seeding.
#include "app/admin_settings.h"

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "services/identity.h"
#include "services/registry_values.h"
#include "services/settings_admin_ini.h"
#include "testing/sandbox.h"

namespace j8::test {
namespace {

using plat::Hive;
using plat::RegAccess;
using plat::RegKey;
using plat::RegValue;

// The fixture swaps the process-wide registry key name, data path and settings store for sandbox
// ones, and puts them back or empties them afterwards so that later tests do not inherit them.
class AdminSettingsTest : public j8::testing::SandboxTest {
 protected:
  void SetUp() override {
    SetRegKeyName("J8 Admin Settings Test");
    DataPath = (sandbox_.Root() / "data").string();
    std::filesystem::create_directories(DataPath);
    // InitAdminSettings returns at once while AppSettings is null, so the seeding test needs a
    // real store.
    AppSettings = std::make_unique<TAdminIni>(DataPath + "/state.ini");
  }
  void TearDown() override {
    AppSettings.reset();
    DataPath.clear();
    SetRegKeyName(GetProductName());
  }
  // Gives nullopt for a missing key as well as for a missing value, so one check covers both.
  std::optional<RegValue> AdminValue(const std::string& section, const std::string& name) {
    auto key = RegKey::Open(Hive::CurrentUser, GetAdminKeyPath(section), RegAccess::Query);
    return key ? key->Read(name) : std::nullopt;
  }
};

TEST_F(AdminSettingsTest, TheProgramSaysWhereItIsAndWhichVersion) {
  WriteProgramValues("/opt/j8/j8");
  EXPECT_EQ(ReadAppRegString("ExeLoc", "", false), "/opt/j8/j8");
  EXPECT_EQ(ReadAppRegString("Ver", "", false), GetVersionString());
  // The last argument selects the place: WriteProgramValues wrote with false, so reading with true
  // falls back to the empty default.
  EXPECT_EQ(ReadAppRegString("ExeLoc", "", true), "") << "a machine value";
}

// The first start fills the administrator key with the current values; once
// the key exists, a later start leaves what the administrator set.
TEST_F(AdminSettingsTest, TheAdministratorKeyIsSeededOnce) {
  // A key left from elsewhere would make InitAdminSettings return early, and the checks below
  // would then look at old values.
  ASSERT_FALSE(RegKey::Open(Hive::CurrentUser, GetAdminKeyPath(""), RegAccess::Query));
  InitAdminSettings();
  EXPECT_TRUE(AdminValue("GeneralOptions", "UploadUsage")) << "the upload switch";
  const auto basic = AdminValue("GeneralFilesIndexingOptions", "IndexExtensionsBasic");
  ASSERT_TRUE(basic) << "the content extension lists";
  EXPECT_NE(basic->data.find(".TXT"), std::string::npos) << basic->data;
  auto locks = RegKey::Open(Hive::LocalMachine, RegKeyPath + "\\AdminLocks", RegAccess::Query);
  ASSERT_TRUE(locks);
  EXPECT_TRUE(locks->ValueExists("GeneralOptions")) << "each seeded section gets its lock value";

  // Plays the administrator's edit. ".ABC" differs from the seeded list, which holds ".TXT", so a
  // second seeding would overwrite it visibly.
  RegKey::Open(Hive::CurrentUser, GetAdminKeyPath("GeneralFilesIndexingOptions"), RegAccess::Write)
      ->Write("IndexExtensionsBasic", RegValue::String(".ABC"));
  InitAdminSettings();
  EXPECT_EQ(AdminValue("GeneralFilesIndexingOptions", "IndexExtensionsBasic"), RegValue::String(".ABC"));
}

}  // namespace
}  // namespace j8::test
