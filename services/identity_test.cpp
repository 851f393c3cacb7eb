/*
 * Checks the names, markers and stored ids against a sandboxed registry under the test key name.
 * The tests change process-wide globals, so the fixture puts the edition, key name, user mode and
 * kept log number back after each one. The id tests then tell a value read from the registry from
 * one remembered only for the run.
 */
#include "services/identity.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "services/registry_values.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

class IdentityTest : public j8::testing::SandboxTest {
 protected:
  void SetUp() override { SetRegKeyName(kTestRegKeyName); }
  // The edition flag is reset first, because both SetEditionNames and GetProductName read it.
  void TearDown() override {
    IsMelvoEdition = false;
    SetEditionNames();
    SetRegKeyName(GetProductName());
    plat::SetActAsUserForTesting(false);
    ResetLogIdForTesting();
  }
};

TEST_F(IdentityTest, EditionNamesAndProductNameSubstitution) {
  EXPECT_EQ(SubstituteProductName("J8 Deskband"), "J8 Deskband");
  IsMelvoEdition = true;
  SetEditionNames();
  EXPECT_EQ(GetProductName(), "Melvo! Desktop Search");
  EXPECT_EQ(AppExeName, "MelvoDesktopSearch.exe");
  EXPECT_EQ(TrayExeName, "MDSsystray.exe");
  EXPECT_EQ(SubstituteProductName("J8 Deskband"), "Melvo! Desktop Search Deskband");
  // Adjacent matches are both replaced, and the lower-case "j8" stays because the search is
  // case-sensitive.
  EXPECT_EQ(SubstituteProductName("J8J8 and j8"), "Melvo! Desktop SearchMelvo! Desktop Search and j8");
}

TEST_F(IdentityTest, KeyNameAndDataPathSetTheirDerivedValues) {
  SetRegKeyName("Foo");
  EXPECT_EQ(RegKeyPath, "\\Software\\Foo");
  SetDataPath("/d/x/");
  EXPECT_EQ(DataPath, "/d/x");
  EXPECT_EQ(SavedSearchesPath, "/d/x/saved searches");
}

TEST_F(IdentityTest, VersionStringMarksDeveloperBuilds) {
  EXPECT_FALSE(GetVersionCode().empty());
  if (GetBuiltInChannel() == "coder")
    EXPECT_EQ(GetVersionString(), GetVersionCode() + ".coder");
  else
    EXPECT_EQ(GetVersionString(), GetVersionCode());
}

TEST_F(IdentityTest, ChannelIdIsStoredOnFirstUseAndAStoredOneWins) {
  // Nothing is stored yet, so the call falls back to the built-in channel and writes it; the next
  // line reads it back.
  EXPECT_EQ(GetChannelID(), GetBuiltInChannel());
  EXPECT_EQ(ReadAppRegString("ChannelID", "", false), GetBuiltInChannel());
  WriteAppRegString("ChannelID", "X1", false);
  EXPECT_EQ(GetChannelID(), "X1");
}

TEST_F(IdentityTest, LogIdIsDrawnOnceAndStored) {
  std::string id = GetLogId();
  EXPECT_NE(id, "0");
  EXPECT_LT(std::stoll(id), 2000000000LL);
  EXPECT_EQ(ReadAppRegString("LogID", "", false), id);
  EXPECT_EQ(GetLogId(), id);
  // Changing the stored number after the draw shows that the registry is asked on every call,
  // ahead of the number kept in memory.
  WriteAppRegString("LogID", "77", false);
  EXPECT_EQ(GetLogId(), "77");
}

TEST_F(IdentityTest, LogIdStaysTheSameForTheRunWhenMachineHiveIsReadOnly) {
  // Acting as a plain user makes writes to the machine hive fail. The "none" read below proves
  // that nothing was stored, so the equal second id can only come from memory.
  plat::SetActAsUserForTesting(true);
  std::string id = GetLogId();
  EXPECT_EQ(ReadAppRegString("LogID", "none", false), "none");
  EXPECT_EQ(GetLogId(), id);
}

TEST_F(IdentityTest, ScrambledStartupFlags) {
  // Empty flags become "NORMAL", hence six bytes. The third, for example, is R (52) XOR "2" (32),
  // which is 60, and with the high bit E0.
  EXPECT_EQ(GetScrambledStartupFlags("", "0123456789"), "\xFE\xFE\xE0\xFE\xF5\xF9");
  // Upper-cased first; the key repeats after ten bytes.
  EXPECT_EQ(GetScrambledStartupFlags("nonet gov t", "0123456789"),
            GetScrambledStartupFlags("NONET GOV T", "0123456789"));
  std::string eleven = GetScrambledStartupFlags("AAAAAAAAAAA", "0123456789");
  // Byte 10 uses key position 10 mod 10, which is 0, so it matches the first byte.
  EXPECT_EQ(eleven[10], eleven[0]);
  for (char c : GetScrambledStartupFlags()) EXPECT_TRUE(static_cast<unsigned char>(c) & 0x80);
}

TEST_F(IdentityTest, ProgramFolderIsTheTestBinarysFolder) {
  std::string dir = FindProgramFolder();
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), '/');
  EXPECT_TRUE(std::filesystem::exists(dir + "/" + program_invocation_short_name));
}

}  // namespace
}  // namespace j8
