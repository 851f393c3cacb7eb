/*
 * Checks when each wrapper asks the user and when it falls back to the default. A recording UI and
 * a recording event sink stand on the two possible ways out, so a text turns up in one or the
 * other. Expected answers differ from the defaults passed in wherever the source of an answer
 * matters: mrYes comes from the recording UI, mrOk from the form. Probes, UI, sink and StartMode
 * are global and have to be put back after use.
 */
#include "services/message_wrappers.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/exception.h"
#include "platform/eventlog/event_log.h"
#include "services/identity.h"
#include "services/usage_log_test_fixture.h"

namespace j8 {
namespace {

// Records what the wrappers asked the user; answers `answer`.
class RecordingUi : public IMessageUi {
 public:
  int MessageDlg(const std::string& msg, TMsgDlgType, TMsgDlgButtons, int, int) override {
    shown.push_back(msg);
    return answer;
  }
  int MessageBox(TWindowHandle, const std::string& text, const std::string&, uint32_t, int) override {
    shown.push_back(text);
    return answer;
  }
  int ShowModal(TModalForm& form, int) override {
    // Captured during the call, because the wrapper clears the handle as soon as this returns.
    modal_during_show = ShowingModalForm();
    shown.push_back("form");
    // The form's own result is passed on instead of `answer`, which shows that the wrapper hands
    // it through.
    return form.ShowModal();
  }
  int MessageDlgWithCheckBox(const std::string& msg, TMsgDlgType, TMsgDlgButtons, const std::string&,
                             bool& ticked_out, int) override {
    shown.push_back(msg);
    ticked_out = ticked;
    return answer;
  }
  TWindowHandle FocusedWindow() override { return focused; }
  std::vector<std::string> shown;
  TWindowHandle focused = 0;
  int answer = mrYes;
  bool ticked = false;
  TWindowHandle modal_during_show = 0;
};

// The handle 77 belongs to no real window; it only has to be nonzero and recognizable.
class Form : public TModalForm {
 public:
  TWindowHandle Handle() override { return 77; }
  int ShowModal() override { return mrOk; }
};

class MessageWrappersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ui_ = SetMessageUi(&ui_);
    previous_sink_ = plat::SetEventSinkForTesting(&sink_);
  }
  void TearDown() override {
    // The UI and the sink are members of this fixture, so the globals must stop pointing at them
    // before it is destroyed.
    SetMessageUi(nullptr);
    plat::SetEventSinkForTesting(nullptr);
    SetServerProbes({}, {});
  }
  // Installs both probes, so StartMode and [General] ServerMode are no longer consulted until
  // TearDown empties them.
  void SetNoUser(bool server_running, bool server_mode) {
    SetServerProbes([server_running] { return server_running; }, [server_mode] { return server_mode; });
  }
  RecordingUi ui_;
  RecordingEventSink sink_;
  IMessageUi* previous_ui_ = nullptr;
  plat::EventSink* previous_sink_ = nullptr;
};

TEST_F(MessageWrappersTest, EachWrapperAsksItsOwnTestForAMissingUser) {
  // Server mode (embedded start or [General] ServerMode) without the server
  // object: only MessageDlgOrLog still asks.
  SetNoUser(false, true);
  Form form;
  bool show_it = true;
  EXPECT_EQ(MessageDlgOrLog("dlg", TMsgDlgType::mtInformation, mbOK, 0, mrCancel), mrYes);
  EXPECT_EQ(MessageBoxOrLog(0, "box", "cap", MB_OK, IDCANCEL, false, 1), IDCANCEL);
  EXPECT_EQ(ShowModalOrDefault(form, mrCancel), mrCancel);
  EXPECT_EQ(MessageDlgWithCheckBox("check", TMsgDlgType::mtWarning, mbYes | mbNo, mrNo, "Don't ask", show_it),
            mrNo);
  EXPECT_EQ(ui_.shown, std::vector<std::string>{"dlg"});
  // Nobody saw the check box, so the flag must come back unchanged.
  EXPECT_TRUE(show_it);
  EXPECT_EQ(ShowingModalForm(), 0u);
  // The unseen texts went to the event log with their types (the form logs nothing).
  ASSERT_EQ(sink_.records.size(), 2u);
  EXPECT_EQ(sink_.records[0].text, "box");
  EXPECT_EQ(sink_.records[0].type, plat::EventType::Warning);
  EXPECT_EQ(sink_.records[1].text, "check");
  EXPECT_EQ(sink_.records[1].type, plat::EventType::Information);
  EXPECT_EQ(sink_.records[0].source, "J8");

  // The server object exists: MessageDlgOrLog logs too, unless ShowAlways.
  SetNoUser(true, false);
  EXPECT_EQ(MessageDlgOrLog("err", TMsgDlgType::mtError, mbOK, 0, mrAbort, false, 0), mrAbort);
  EXPECT_EQ(sink_.records.back().type, plat::EventType::Error);
  // show_always skips the probe, so the same server state that logged "err" now shows the dialog.
  EXPECT_EQ(MessageDlgOrLog("always", TMsgDlgType::mtError, mbOK, 0, mrAbort, true), mrYes);
  EXPECT_EQ(ui_.shown.back(), "always");
}

TEST_F(MessageWrappersTest, EmbeddedStartModeCountsAsServerModeUntilTheServerSaysOtherwise) {
  // No probes are installed here, so the server mode is taken from StartMode.
  StartMode = kStartModeEmbedded;
  Form form;
  EXPECT_EQ(ShowModalOrDefault(form, mrCancel), mrCancel);
  EXPECT_EQ(MessageBoxOrLog(0, "box", "cap", MB_OK, IDCANCEL), IDCANCEL);
  // An empty `server_running` probe answers false, so this wrapper asks even in embedded mode.
  EXPECT_EQ(MessageDlgOrLog("dlg", TMsgDlgType::mtInformation, mbOK, 0, mrCancel), mrYes);
  EXPECT_EQ(ui_.shown, std::vector<std::string>{"dlg"});
  // The installed probe overrides StartMode, which is still embedded at this point.
  SetNoUser(false, false);  // the server mode's own answer
  EXPECT_EQ(MessageBoxOrLog(0, "box", "cap", MB_OK, IDCANCEL), mrYes);
  // TearDown does not reset StartMode, so the test does it itself.
  StartMode = kStartModeNormal;
}

TEST_F(MessageWrappersTest, ModalFormIsTrackedWhileShownAndCheckBoxSetsShowIt) {
  Form form;
  EXPECT_EQ(ShowModalOrDefault(form, mrCancel), mrOk);
  EXPECT_EQ(ui_.modal_during_show, 77u);
  EXPECT_EQ(ShowingModalForm(), 0u);

  bool show_it = false;  // ticked earlier: not shown again
  EXPECT_EQ(MessageDlgWithCheckBox("q", TMsgDlgType::mtConfirmation, mbYes | mbNo, mrNo, "c", show_it), mrNo);
  // The only entry is the form from above; the silenced dialog never reached the UI.
  EXPECT_TRUE(ui_.shown.size() == 1 && ui_.shown[0] == "form");
  show_it = true;
  ui_.ticked = true;
  EXPECT_EQ(MessageDlgWithCheckBox("q", TMsgDlgType::mtConfirmation, mbYes | mbNo, mrNo, "c", show_it),
            mrYes);
  // The user's answer mrYes and the ticked box are independent: the answer is returned, and the
  // tick turns `show_it` off.
  EXPECT_FALSE(show_it);
}

TEST_F(MessageWrappersTest, FailingEventLogStillGivesTheDefault) {
  SetNoUser(true, true);
  // With the sink failing, LogUnseen has to swallow the exception, or the caller would get an
  // error in place of its default.
  sink_.fail = true;
  EXPECT_EQ(MessageBoxOrLog(0, "x", "c", MB_YESNO, IDNO), IDNO);
  EXPECT_EQ(MessageDlgOrLog("x", TMsgDlgType::mtError, mbOK, 0, mrOk), mrOk);
}

TEST_F(MessageWrappersTest, DefaultUiAnswersTheDefaultWithoutShowing) {
  SetMessageUi(nullptr);
  Form form;
  bool show_it = true;
  // show_always takes the call past the probes, so these defaults come from the logging UI itself.
  // Each call passes a different value, so a fixed answer would not pass.
  EXPECT_EQ(MessageDlgOrLog("x", TMsgDlgType::mtError, mbOK, 0, mrIgnore, true), mrIgnore);
  EXPECT_EQ(MessageBoxOrLog(0, "x", "c", MB_OK, IDRETRY, true), IDRETRY);
  EXPECT_EQ(ShowModalOrDefault(form, mrNo, true), mrNo);
  EXPECT_EQ(MessageDlgWithCheckBox("x", TMsgDlgType::mtError, mbOK, mrAll, "c", show_it, true), mrAll);
  // The logging UI reports the box as unticked, hence `show_it` = !false = true.
  EXPECT_TRUE(show_it);
}

class NullProc : public plat::WindowProc {
 public:
  intptr_t HandleMessage(plat::Hwnd, uint32_t, uintptr_t, intptr_t) override { return 0; }
};

TEST_F(MessageWrappersTest, WindowQueriesHaveWindowlessDefaults) {
  NullProc proc;
  plat::Hwnd wnd = plat::CreateMessageWindow("TSearchForm", "x", &proc);
  ASSERT_NE(wnd, 0u);
  EXPECT_EQ(GetWindowClassName(wnd), "TSearchForm");
  EXPECT_EQ(GetWindowClassName(0), "");  // nothing has the focus
  ui_.focused = wnd;
  // Now 0 resolves to the focused window the recording UI reports, whereas it gave an empty name
  // before.
  EXPECT_EQ(GetWindowClassName(0), "TSearchForm");
  plat::DestroyWindow(wnd);

  // The logging UI overrides none of these queries, so the defaults of IMessageUi answer; no form
  // is being shown, hence no modal window is open.
  SetMessageUi(nullptr);
  EXPECT_FALSE(IsModalWindowOpen());
  EXPECT_FALSE(IsOwnFormForeground());
  EXPECT_EQ(GetModalParentHandle(), 0u);
  EXPECT_FALSE(IsLeftButtonDown());
}

}  // namespace
}  // namespace j8
