/*
 * Checks the folder rules' round trip through TAdminIni: rules saved to the file, an
 * administrator's section that takes their place on loading, and a save that removes that section
 * again. It runs on a sandbox file and under the test's registry key name.
 */
#include "scan/folder_rule_settings.h"

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "scan/mount_table.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

using plat::Hive;
using plat::RegAccess;
using plat::RegKey;
using plat::RegValue;

class FolderRuleSettingsTest : public j8::testing::SandboxTest {
 protected:
  void SetUp() override { SetRegKeyName(kTestRegKeyName); }
  // Puts the product's key name back, so that later tests don't run under the test's name.
  void TearDown() override { SetRegKeyName(GetProductName()); }
  std::string Path() const { return (sandbox_.Root() / "state.ini").string(); }
};

TEST_F(FolderRuleSettingsTest, AdministratorOverridesWinUntilTheUserSavesRules) {
  // One local ext4 mount holds all paths, so each rule here is saved to the local section.
  TMountTable mounts = TMountTable::Parse("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n");
  TAdminIni ini(Path());
  TAdminIniFolderRuleSettings settings(ini);
  TFolderRules rules;
  rules.Add("/home/u/private/", frkContent);
  SaveFileRoots(rules, settings, mounts);
  EXPECT_EQ(ini.ReadString(kLocalRulesSection, "000000.Name", ""), "/home/u/private");

  // An administrator's section hides the file's whole section.
  auto admin = RegKey::Open(Hive::CurrentUser, GetAdminKeyPath(kLocalRulesSection), RegAccess::Write, true);
  admin->Write("000000.Name", RegValue::String("/srv"));
  admin->Write("000000.State", RegValue::Dword(1));
  admin.reset();
  TFolderRules loaded;
  ASSERT_TRUE(LoadFileRoots(loaded, settings, sandbox_.Root().string(), mounts));
  ASSERT_EQ(loaded.Count(), 1);
  // The loader puts the closing slash back; the state 1 written above is frkExclude.
  EXPECT_EQ(loaded.GetPath(0), "/srv/");
  EXPECT_EQ(loaded.GetFileRootState(0), frkExclude);

  // Saving erases the section together with the user's override of it.
  loaded.Add("/x/", frkNamesOnly);
  SaveFileRoots(loaded, settings, mounts);
  EXPECT_FALSE(plat::RegKeyExists(Hive::CurrentUser, GetAdminKeyPath(kLocalRulesSection)));
  ASSERT_TRUE(LoadFileRoots(loaded, settings, sandbox_.Root().string(), mounts));
  // With the override gone, these two rules come from the file.
  ASSERT_EQ(loaded.Count(), 2);
  EXPECT_EQ(loaded.GetPath(1), "/x/");
  EXPECT_EQ(loaded.GetFileRootState(1), frkNamesOnly);
}

}  // namespace
}  // namespace j8
