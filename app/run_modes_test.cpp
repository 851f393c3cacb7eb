/*
 * Checks the run-mode functions mostly through tables of argument lists with the expected outcome.
 * The code under test keeps its state in globals, so a test first stores arguments, edition or
 * StartMode, then calls the function and compares the globals or the returned struct. The fixture
 * resets the edition and the arguments around the tests; StartMode and the start-up flags are put
 * back by the tests that change them.
 */
#include "app/run_modes.h"

#include <gtest/gtest.h>

#include "services/identity.h"

namespace j8 {
namespace {

class RunModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IsMelvoEdition = false;
    // The names depend on IsMelvoEdition, so SetEditionNames has to follow every change of it;
    // otherwise the expected program and product names would be those of the previous edition.
    SetEditionNames();
  }
  void TearDown() override {
    SetProgramArguments({});
    IsMelvoEdition = false;
    SetEditionNames();
  }
};

// The rows separate the two ways into install mode: a foreign file name is enough whatever the
// arguments are, while the own name needs the exact marker. The file name ignores case but the
// marker does not, and "j8.exe" counts as foreign.
TEST_F(RunModesTest, InstallModeFollowsTheProgramFileName) {
  struct Case {
    const char* file;
    std::vector<std::string> args;
    bool install;
  } cases[] = {
      {"/opt/j8/j8", {}, false},
      {"/opt/j8/J8", {"runtests"}, false},
      {"/tmp/setup-x", {}, true},
      {"/tmp/setup-x", {"runtests"}, true},
      {"/opt/j8/j8", {"~!~TestInst~!~"}, true},
      {"/opt/j8/j8", {"~!~testinst~!~"}, false},
      {"/opt/j8/j8.exe", {}, true},
  };
  for (const auto& c : cases) {
    SetProgramArguments(c.args);
    EXPECT_EQ(IsInstallMode(c.file), c.install) << c.file;
  }
  IsMelvoEdition = true;
  SetEditionNames();
  SetProgramArguments({});
  // The file name that was the program's own in the table above is foreign once the edition
  // changes.
  EXPECT_TRUE(IsInstallMode("/opt/j8/j8"));
  EXPECT_FALSE(IsInstallMode("/opt/m/MelvoDesktopSearch"));
}

// Mode words are compared with case, so "RunTests" is a normal start. The refused "basename" rows
// also expect the name to come back unchanged beside ok = false.
TEST_F(RunModesTest, FirstArgumentChoosesModeAndKey) {
  struct Case {
    std::vector<std::string> args;
    int mode;
    std::string key;
    bool ok;
  } cases[] = {
      {{}, kStartModeNormal, "J8 Desktop Search", true},
      {{"embedded", "3"}, kStartModeEmbedded, "J8 Desktop Search", true},
      {{"fileopen"}, kStartModeFileOpen, "J8 Desktop Search", true},
      {{"runtests"}, kStartModeRunTests, "LWTestData", true},
      {{"RunTests"}, kStartModeNormal, "J8 Desktop Search", true},
      {{"basename", "Work Index"}, kStartModeBaseName, "Work Index", true},
      {{"basename"}, kStartModeBaseName, "", false},
      {{"basename", "../../x"}, kStartModeBaseName, "../../x", false},
      {{"basename", "a/b"}, kStartModeBaseName, "a/b", false},
      {{"basename", "a\\b"}, kStartModeBaseName, "a\\b", false},
      {{"basename", "a\nb"}, kStartModeBaseName, "a\nb", false},
  };
  for (const auto& c : cases) {
    TStartModeChoice choice = ChooseStartMode(c.args);
    EXPECT_EQ(choice.start_mode, c.mode);
    EXPECT_EQ(choice.reg_key_name, c.key);
    EXPECT_EQ(choice.key_ok, c.ok) << c.key;
  }
}

TEST_F(RunModesTest, ArgumentsOfTheModes) {
  SetProgramArguments({"-UNINSTALL"});
  EXPECT_TRUE(IsUninstallRun());
  SetProgramArguments({"-uninstallx"});
  EXPECT_FALSE(IsUninstallRun());

  // The numbers stand at arguments 3, 5, 9 and 11 with "x" everywhere between. An "x" converts to
  // 0, so reading a neighbouring position would fail the comparison.
  SetProgramArguments({"fileopen", "x", "30", "x", "50", "x", "x", "x", "1", "x", "110"});
  StartMode = kStartModeFileOpen;
  ReadModeValues();
  EXPECT_TRUE(FileOpenFlag);
  EXPECT_FALSE(EmbeddedFlag);
  EXPECT_EQ(FileOpenValues.arg3, 30);
  EXPECT_EQ(FileOpenValues.arg5, 50);
  EXPECT_TRUE(FileOpenValues.arg9_is_one);
  EXPECT_EQ(FileOpenValues.arg11, 110);
  SetProgramArguments({"embedded", "7"});
  StartMode = kStartModeEmbedded;
  ReadModeValues();
  EXPECT_TRUE(EmbeddedFlag);
  // FileOpenFlag was true from the call before, so this proves that ReadModeValues clears the flag
  // of the earlier mode.
  EXPECT_FALSE(FileOpenFlag);
  EXPECT_EQ(EmbeddedWindowNumber, 7);
  // TearDown does not restore StartMode, so it is put back here for the tests that follow.
  StartMode = kStartModeNormal;

  struct Case {
    std::vector<std::string> args;
    bool recognised, on;
    int port;
  } servers[] = {{{"-setserver", "on", "9000"}, true, true, 9000}, {{"-SetServer", "OFF", "9000"}, true, false, 0},
                 {{"-setserver", "on"}, true, true, 0},            {{"-setserver"}, false, false, 0},
                 {{"-setserver", "maybe"}, false, false, 0},       {{"on", "9000"}, false, false, 0},
                 // A port that is no number, or none an int holds, is not given.
                 {{"-setserver", "on", "90x"}, true, true, 0},
                 {{"-setserver", "on", "4294967297"}, true, true, 0},
                 {{"-setserver", "on", "99999999999999999999"}, true, true, 0}};
  // "OFF" with 9000 expects port 0, since the port is read only for "on". A port that does not
  // convert leaves the switch recognised and on.
  for (const auto& c : servers) {
    TSetServerArgument a = ParseSetServerArgument(c.args);
    EXPECT_EQ(a.recognised, c.recognised);
    EXPECT_EQ(a.on, c.on);
    EXPECT_EQ(a.port, c.port) << (c.args.size() > 2 ? c.args[2] : "");
  }
  EXPECT_TRUE(IsSavedSearchArgument("/home/a/Weekly report.J8"));
  EXPECT_TRUE(IsSavedSearchArgument("x.j8"));
  // The extension alone is no file name: the argument must be longer than three characters.
  EXPECT_FALSE(IsSavedSearchArgument(".j8"));
  EXPECT_FALSE(IsSavedSearchArgument("report.j8b"));
}

TEST_F(RunModesTest, StartupFlags) {
  ReadStartupFlags("nonet tansy");
  EXPECT_TRUE(IsNoNetBuild);
  EXPECT_FALSE(IsGovBuild);
  EXPECT_TRUE(IsMelvoEdition);
  ReadStartupFlags("GOV");
  EXPECT_FALSE(IsNoNetBuild);
  EXPECT_TRUE(IsGovBuild);
  EXPECT_FALSE(IsMelvoEdition);
  // Besides the check, the empty text switches off what the earlier calls set, including the
  // no-network state passed to the platform layer.
  ReadStartupFlags("");
  EXPECT_FALSE(IsGovBuild);
}

}  // namespace
}  // namespace j8
