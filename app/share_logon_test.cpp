/*
 * Runs the logon question from form to logon program without a person or a real share. A stub user
 * interface fills in the form, and a shell script placed first in PATH records what it receives.
 * Ask turns the callback into a value the test can wait for, because the answer may come from a
 * background thread.
 */
#include "app/share_logon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "app/qt_test_app.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

// Answers the logon question as a user would: fills in the form and says OK.
class AnsweringUi : public IMessageUi {
 public:
  int MessageDlg(const std::string&, TMsgDlgType, TMsgDlgButtons, int, int d) override { return d; }
  int MessageBox(TWindowHandle, const std::string&, const std::string&, uint32_t, int d) override { return d; }
  int ShowModal(TModalForm& form, int) override {
    auto* logon = dynamic_cast<TShareLogonForm*>(&form);
    // Other forms are cancelled before the counter, so asked counts logon questions only.
    if (!logon) return mrCancel;
    ++asked;
    logon->User()->setText("bob");
    logon->Password()->setText("pw of bob");
    return mrOk;
  }
  int MessageDlgWithCheckBox(const std::string&, TMsgDlgType, TMsgDlgButtons, const std::string&, bool&,
                             int d) override {
    return d;
  }
  TWindowHandle FocusedWindow() override { return 0; }
  int asked = 0;
};

class ShareLogonTest : public j8::testing::SandboxTest {
 protected:
  static void SetUpTestSuite() { testpaths::CreateTestApplication(); }
  static void TearDownTestSuite() { testpaths::DestroyTestApplication(); }

  // Calls AskShareLogon and waits (bounded) for its answer.
  std::optional<bool> Ask(const TMountEntry& drive) {
    // Shared with the callback, which may still run after the wait below has given up and Ask has
    // returned.
    auto box = std::make_shared<std::pair<std::mutex, std::optional<bool>>>();
    auto cv = std::make_shared<std::condition_variable>();
    AskShareLogon(drive, [box, cv](bool ok) {
      std::lock_guard<std::mutex> lock(box->first);
      box->second = ok;
      cv->notify_all();
    });
    // Locked only after AskShareLogon returns: a refused question calls back on this same thread
    // and would otherwise block on the mutex. The predicate catches an answer that came before the
    // wait, and a timeout returns an empty optional, which equals neither true nor false.
    std::unique_lock<std::mutex> lock(box->first);
    cv->wait_for(lock, std::chrono::seconds(30), [&] { return box->second.has_value(); });
    return box->second;
  }
  const TMountEntry cifs_{"/mnt/docs/", "cifs", "//nas/docs", TMountKind::Remote};
};

TEST_F(ShareLogonTest, WithoutAUserTheAnswerIsNo) {
  EXPECT_EQ(Ask(cifs_), std::optional<bool>(false));
}

// The user's answer goes to the logon program of the share's kind: the user
// name in its arguments, the password only on its standard input.
TEST_F(ShareLogonTest, TheAnswerLogsOnThroughTheSharesProgram) {
  const std::filesystem::path bin = sandbox_.Root() / "bin";
  std::filesystem::create_directories(bin);
  const std::string record = (sandbox_.Root() / "record").string();
  sandbox_.WriteFile("bin/cifscreds", "#!/bin/sh\necho \"args: $*\" > '" + record +
                                          "'\nread pw; echo \"input: $pw\" >> '" + record + "'\n");
  std::filesystem::permissions(bin / "cifscreds", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The sandbox directory goes first so that the script is found before an installed cifscreds.
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  AnsweringUi ui;
  IMessageUi* previous = SetMessageUi(&ui);
  const std::optional<bool> ok = Ask(cifs_);
  SetMessageUi(previous);
  // Restored only after Ask has its answer, because the program is looked up on the background
  // thread.
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(ui.asked, 1);
  EXPECT_EQ(ok, std::optional<bool>(true));
  // The source "//nas/docs" is reduced to the host "nas", and the password shows up in the input
  // line but not among the arguments.
  EXPECT_EQ(j8::testing::ReadFileForTest(record), "args: add -u bob -- nas\ninput: pw of bob\n");
}

}  // namespace
}  // namespace j8
