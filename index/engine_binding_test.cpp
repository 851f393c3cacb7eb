/*
 * Tests the binding against the real library, against folders where loading must fail, and against
 * a scripted engine put in force with SetEngineForTesting. The condition texts need no engine,
 * since a lambda takes the place of the translation. The binding's state is process-wide, so both
 * fixtures take their engine out again in TearDown; the loading test depends on that when it
 * expects no engine at its end.
 */
#include "index/engine_binding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "index/engine_test_support.h"
#include "services/exit_codes.h"
#include "services/identity.h"

namespace j8::test {
namespace {
using ::testing::_;
using ::testing::DoAll;
using ::testing::Return;
using ::testing::SetArgPointee;

TEST_F(EngineTest, LoadsTheEngineAndItsSearchClass) {
  EXPECT_NE(GetEngine(), nullptr);
  EXPECT_NE(GetEngineClassObjectEntry(), nullptr);
  EXPECT_TRUE(CreateEngineSearch());
  EXPECT_TRUE(EnableDiskIOMonitoring());
  // The lock is re-entrant for its holder.
  DBAccessLockHold outer;
  // With a lock that was not re-entrant, this second hold would block the test. Both holds end
  // with the test body, before TearDown releases the engine they refer to.
  DBAccessLockHold inner;
}

TEST(EngineLoading, MissingOrBrokenLibraryIsReported) {
  j8::testing::Sandbox sandbox;
  sandbox.WriteFile("broken/j8lib.so", "not a library");
  // One folder does not exist, the other holds a file of the right name that cannot be loaded;
  // both must give a reason.
  for (const char* dir : {"missing", "broken"}) {
    std::string why;
    EXPECT_FALSE(LoadEngineFrom((sandbox.Root() / dir).string(), &why)) << dir;
    EXPECT_FALSE(why.empty()) << dir;
  }
  // A failed load must publish nothing.
  EXPECT_EQ(GetEngine(), nullptr);
}

TEST(EngineLoadingDeathTest, MissingLibraryShowsTheReinstallMessageAndExits11) {
  j8::testing::Sandbox sandbox;
  ::setenv("J8_LOG_STDERR", "1", 1);
  // Set before EXPECT_EXIT, so that the child process it runs LoadEngine in has the same values.
  AppDir = (sandbox.Root() / "nowhere").string();
  AppDisplayName = "J8";
  EXPECT_EQ(EngineLoadFailureText(),
            "An error occurred while trying to load j8lib.so.\r\nPlease reinstall J8 and try again.");
  // LoadEngine ends the process, hence the child. The system keeps only the low eight bits of an
  // exit status, so the expected code is masked in the same way, and the message is looked for in
  // the child's standard error.
  EXPECT_EXIT(LoadEngine(), ::testing::ExitedWithCode(StoredExitCode(11) & 0xFF),
              "An error occurred while trying to load j8lib.so.");
}

TEST(EngineConditions, MessagesAreTheirKeysLineByLine) {
  AppDisplayName = "J8";
  // Keys whose text takes an argument come back with a "%s" in angle brackets, so the result shows
  // where it went: IDS_1128 becomes "<IDS_1128 %s>" and then "<IDS_1128 J8>". Other keys stand for
  // themselves.
  auto t = [](const std::string& key) { return key == "IDS_1128" || key == "IDS_1112" || key == "IDS_1125" ||
                                                        key == "IDS_1118" || key == "IDS_1119"
                                                    ? "<" + key + " %s>"
                                                    : key; };
  // Each case lists condition, argument, disk-space flag and expected text; ScanError appears
  // twice because the flag changes its first lines.
  const std::vector<std::tuple<TEngineCondition, std::string, bool, std::string>> cases = {
      {TEngineCondition::LoadError, "", false, "IDS_1126\r\nIDS_1127\r\n<IDS_1128 J8>"},
      {TEngineCondition::CommitError, "", false,
       "IDS_1110\r\n<IDS_1119 J8>\r\nIDS_1120\r\nIDS_1121\r\nIDS_1122\r\nIDS_1123"},
      {TEngineCondition::LargeMerge, "All", false, "IDS_1124\r\n<IDS_1125 All>"},
      {TEngineCondition::ScanError, "", true, "IDS_1110\r\nIDS_1111\r\n<IDS_1112 J8>\r\nIDS_1114\r\nIDS_1115"},
      {TEngineCondition::ScanError, "", false, "IDS_1110  IDS_1113\r\nIDS_1114\r\nIDS_1115"},
      {TEngineCondition::LowDisk, "/home", false, "IDS_1116\r\nIDS_1117\r\n<IDS_1118 /home>"},
  };
  for (auto& [c, arg, disk, want] : cases) EXPECT_EQ(EngineConditionText(c, arg, disk, t), want);
}

// An engine whose answers the test scripts.
class MockEngine : public plat::ComObject<IJ8> {
 public:
  MOCK_METHOD(HRESULT, LoadIdle, (bool*), (override));
  MOCK_METHOD(HRESULT, Idle, (bool*), (override));
  MOCK_METHOD(HRESULT, CreateDatabase,
              (int32_t, const std::u16string&, const std::u16string&, intptr_t, const std::u16string&,
               const std::u16string&, IJ8Database**),
              (override));
  MOCK_METHOD(HRESULT, DbCount, (int32_t*), (override));
  MOCK_METHOD(HRESULT, DbFromIndex, (int32_t, IJ8Database**), (override));
  MOCK_METHOD(HRESULT, DbFromId, (int32_t, IJ8Database**), (override));
  MOCK_METHOD(HRESULT, CanBeginIncrementalScan, (double, bool*), (override));
  MOCK_METHOD(HRESULT, EndIncrementalScan, (bool, bool, bool), (override));
  MOCK_METHOD(HRESULT, SetupEvents, (IJ8EventListener*), (override));
  MOCK_METHOD(HRESULT, EnableDiskIOBasedPerformanceMonitoring, (), (override));
  MOCK_METHOD(HRESULT, CreateItemNum, (IJ8ItemNum**), (override));
  MOCK_METHOD(HRESULT, AccessLock, (bool), (override));
};

// Puts a fresh mock in force for each test and removes it afterwards.
class ScriptedEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = new MockEngine;
    // The test's own reference: engine_ stays usable after the binding has dropped its reference.
    engine_->AddRef();
    if (IJ8* old = SetEngineForTesting(engine_)) old->Release();
  }
  void TearDown() override {
    // The mock comes back with an extra reference. Unless it is released, the mock outlives the
    // test and gmock does not check its expectations on destruction.
    if (IJ8* old = SetEngineForTesting(nullptr)) old->Release();
    engine_->Release();
  }
  MockEngine* engine_;
};

TEST_F(ScriptedEngineTest, StepWrappersKeepDoneOnFailure) {
  // Three answers in turn: more work clears done; a failed call leaves it set although true was
  // written; a success without more work leaves it set too.
  EXPECT_CALL(*engine_, LoadIdle(_))
      .WillOnce(DoAll(SetArgPointee<0>(true), Return(plat::S_OK)))
      .WillOnce(DoAll(SetArgPointee<0>(true), Return(plat::E_FAIL)))
      .WillOnce(DoAll(SetArgPointee<0>(false), Return(plat::S_OK)));
  const bool want[] = {false, true, true};
  for (bool w : want) {
    bool done = true;
    EngineLoadIdle(done);
    EXPECT_EQ(done, w);
  }
  EXPECT_CALL(*engine_, CanBeginIncrementalScan(_, _)).WillOnce(Return(plat::E_FAIL));
  EXPECT_FALSE(CanBeginIncrementalScan(45000.0));
}

TEST_F(ScriptedEngineTest, EndIncrementalScanFoldsPoliteBackgroundIntoForeground) {
  // An active program and a polite background scan must reach the engine as the same call, hence
  // two times; with neither, the second argument is false.
  EXPECT_CALL(*engine_, EndIncrementalScan(false, true, false)).Times(2);
  EXPECT_CALL(*engine_, EndIncrementalScan(true, false, false)).Times(1);
  EndIncrementalScan(false, false, true);
  EndIncrementalScan(false, true, false);
  EndIncrementalScan(true, false, false);
}

}  // namespace
}  // namespace j8::test
