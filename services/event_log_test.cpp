/*
 * Checks event reporting, its notice dialog and the optional feature switches against a settings
 * store made afresh for each test. A recording sink takes the place of the system log, and a fake
 * dialog keeps its counters in the fixture, so they can be read whichever object owns the dialog.
 * The fixtures build on each other: settings first, then sink and factory, taken down in reverse.
 */
#include "services/event_log.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/exception.h"
#include "platform/eventlog/event_log.h"
#include "services/optional_features.h"
#include "services/settings_admin_ini.h"
#include "services/usage_log_test_fixture.h"

namespace j8 {
namespace {

struct DialogState {
  int created = 0, shown = 0;
  bool visible = false, can_show = true;
};

class FakeDialog : public INewEventViewerMsgsDlg {
 public:
  explicit FakeDialog(DialogState& s) : s_(s) { ++s_.created; }
  bool IsVisible() override { return s_.visible; }
  bool Show() override {
    if (!s_.can_show) return false;
    ++s_.shown;
    s_.visible = true;
    return true;
  }

 private:
  // Refers to the fixture's state, which must therefore outlive the dialog.
  DialogState& s_;
};

// A settings store in the data folder, as the start-up opens it.
class SettingsTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    AppSettings = std::make_unique<TAdminIni>(DataPath + "/state.ini");
  }
  void TearDown() override {
    AppSettings.reset();
    LogTest::TearDown();
  }
};

class EventLogTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    plat::SetEventSinkForTesting(&sink_);
    SetNewEventViewerMsgsDlgFactory([this] { return std::make_unique<FakeDialog>(dialog_); });
  }
  void TearDown() override {
    // The factory captures this fixture and the dialog refers to dialog_, while both are held in
    // globals that outlive the test; the empty factory drops them in time.
    SetNewEventViewerMsgsDlgFactory({});
    plat::SetEventSinkForTesting(nullptr);
    SettingsTest::TearDown();
  }
  RecordingEventSink sink_;
  DialogState dialog_;
};

TEST_F(EventLogTest, RecordsGoToTheSinkAndTheDialogShowsOnceUntilHidden) {
  ReportToEventLog(0, "first");
  // Type 7 is neither 0 nor 1, so it is recorded as information. The dialog is still visible, so
  // shown stays 1 but the flag is left set.
  ReportToEventLog(7, "second");
  ASSERT_EQ(sink_.records.size(), 2u);
  EXPECT_EQ(sink_.records[0].source, "J8");
  EXPECT_EQ(sink_.records[0].type, plat::EventType::Error);
  EXPECT_EQ(sink_.records[0].event_id, 1u);
  EXPECT_EQ(sink_.records[1].type, plat::EventType::Information);
  EXPECT_EQ(dialog_.created, 1);
  EXPECT_EQ(dialog_.shown, 1);
  dialog_.visible = false;  // OK
  ReportToEventLog(1, "third");
  EXPECT_EQ(sink_.records[2].type, plat::EventType::Warning);
  EXPECT_EQ(dialog_.shown, 2);
}

TEST_F(EventLogTest, WithoutAShownDialogTheNoticeWaitsForTheNextRun) {
  dialog_.can_show = false;
  ReportToEventLog(0, "x");
  // The default is the opposite of the expected value here and in the last check, so a missing key
  // cannot pass for a stored one.
  EXPECT_TRUE(AppSettings->ReadBool("General", "NewEventViewerMsgs", false));
  dialog_.can_show = true;
  ShowNewEventViewerMessages();
  EXPECT_EQ(dialog_.shown, 1);
  EXPECT_FALSE(AppSettings->ReadBool("General", "NewEventViewerMsgs", true));
}

TEST_F(EventLogTest, AFailedWriteRaisesAndSetsNothing) {
  sink_.fail = true;
  EXPECT_THROW(ReportToEventLog(0, "x"), Exception);
  // Asks for the key itself, since a read with a default could not tell an unwritten flag from a
  // stored false.
  EXPECT_FALSE(AppSettings->ValueExists("General", "NewEventViewerMsgs"));
  EXPECT_EQ(dialog_.created, 0);
}

class OptionalFeaturesTest : public SettingsTest {};

TEST_F(OptionalFeaturesTest, OwnKeyWinsOverTheMasterSwitch) {
  LoadOptionalFeatures();
  EXPECT_FALSE(IsOptionalFeatureOn("Lotus"));
  AppSettings->WriteInteger("OptionalFeatures", "Master35Features", 1);
  AppSettings->WriteInteger("OptionalFeatures", "Lotus", 0);
  AppSettings->WriteInteger("OptionalFeatures", "BCM", 2);  // only 1 counts
  LoadOptionalFeatures();
  // Lotus at 0 and BCM at 2 have keys of their own that are not 1, so the master switch at 1 does
  // not turn them on.
  EXPECT_FALSE(IsOptionalFeatureOn("lotus"));
  EXPECT_FALSE(IsOptionalFeatureOn("BCM"));
  EXPECT_TRUE(IsOptionalFeatureOn("calendartab"));
  EXPECT_TRUE(IsOptionalFeatureOn("DragAndDrop"));
  EXPECT_FALSE(IsOptionalFeatureOn("NoSuchFeature"));
  AppSettings->WriteInteger("OptionalFeatures", "Master35Features", 0);
  AppSettings->WriteInteger("OptionalFeatures", "Lotus", 1);
  // ReadOptionalFeature sees the 1 just written, while IsOptionalFeatureOn still answers from the
  // last load.
  EXPECT_TRUE(ReadOptionalFeature("Lotus"));
  EXPECT_FALSE(IsOptionalFeatureOn("Lotus"));  // the list is built once
}

}  // namespace
}  // namespace j8
