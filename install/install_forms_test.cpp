/*
 * Drives the wizard and the survey as real dialogs, with mouse clicks and typed text, and checks
 * their pages, texts, styles and answers. The fixture installs its own message handler for the
 * length of a test, so a question from a form is answered at once and its text is kept for
 * comparison. Folders and ini files are made below the sandbox's root. Widgets are found by object
 * name, so the names in the strings are part of what is tested.
 */
#include "install/install_forms.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <filesystem>

#include "services/message_wrappers.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;

// Records the questions the wizard asks and gives the scripted answer.
class AnsweringUi : public IMessageUi {
 public:
  // What MessageDlg returns next; a test changes it between clicks to play the other reply.
  int answer = mrYes;
  std::vector<std::string> texts;
  int MessageDlg(const std::string& msg, TMsgDlgType, TMsgDlgButtons, int, int) override {
    texts.push_back(msg);
    return answer;
  }
  // `answer` steers MessageDlg alone: a plain box is acknowledged with IDOK, while the modal form
  // and the check-box variant return the caller's default.
  int MessageBox(TWindowHandle, const std::string& text, const std::string&, uint32_t, int) override {
    texts.push_back(text);
    return IDOK;
  }
  int ShowModal(TModalForm&, int default_result) override { return default_result; }
  int MessageDlgWithCheckBox(const std::string& msg, TMsgDlgType, TMsgDlgButtons, const std::string&, bool&,
                             int default_result) override {
    texts.push_back(msg);
    return default_result;
  }
};

class InstallFormTest : public j8::testing::SandboxTest {
 protected:
  // Widgets need a QApplication and a process may have only one, hence the qApp test. It keeps
  // references to argc and argv, so these are static and outlive the call.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "install_tests";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
  }
  // The earlier handler is kept for TearDown; without putting it back, the pointer to ui_ would
  // outlive the fixture.
  void SetUp() override { previous_ = SetMessageUi(&ui_); }
  void TearDown() override { SetMessageUi(previous_); }
  std::string Text(const std::string& ini) { return sandbox_.WriteFile("installtext.ini", ini).string(); }
  // Asks whether the widget would show if its window did, so it also works for a dialog that is
  // not on the screen.
  static bool Shown(QWidget& w) { return w.isVisibleTo(w.window()); }

  AnsweringUi ui_;
  IMessageUi* previous_ = nullptr;
};

TEST_F(InstallFormTest, PagesButtonsAndTheLicenceGate) {
  TInstallForm form("", "<p>licence</p>");
  form.Dialog().show();
  EXPECT_EQ(form.Dialog().size(), QSize(551, 378));
  EXPECT_EQ(form.Dialog().windowTitle(), "J8 Installation -- Step 1 of 4");
  EXPECT_TRUE(Shown(form.Button("StartInstallButton")));
  EXPECT_FALSE(Shown(form.Button("BackButton")));
  EXPECT_FALSE(Shown(form.Button("NextButton")));
  form.BackButtonClick();  // nothing before the first page
  EXPECT_EQ(form.PageIndex(), 0);

  QTest::mouseClick(&form.Button("StartInstallButton"), Qt::LeftButton);
  ASSERT_EQ(form.PageIndex(), 1);
  EXPECT_TRUE(Shown(form.Button("BackButton")) && Shown(form.Button("NextButton")));
  // Back sits 4 pixels left of the button in use on its right, so the same sum is checked against
  // Finish on the last page.
  EXPECT_EQ(form.Button("BackButton").x() + form.Button("BackButton").width() + 4, form.Button("NextButton").x());
  // Without the tick the licence page stays, with the Part's message.
  QTest::mouseClick(&form.Button("NextButton"), Qt::LeftButton);
  EXPECT_EQ(form.PageIndex(), 1);
  ASSERT_EQ(ui_.texts, std::vector<std::string>{"Please acknowledge the license agreement to continue."});
  form.LicenseCheck().setChecked(true);
  QTest::mouseClick(&form.Button("NextButton"), Qt::LeftButton);
  ASSERT_EQ(form.PageIndex(), 2);

  // A missing folder: No stays, Yes makes it and goes on.
  const fs::path folder = sandbox_.Root() / "a/b/j8";
  // None of a, a/b and a/b/j8 exists yet, so a single Yes has to make three folders and
  // CreatedFolders has to list three.
  form.InstallLocEdit().setText(QString::fromStdString(folder.string()));
  ui_.answer = mrNo;
  form.NextButtonClick();
  EXPECT_EQ(form.PageIndex(), 2);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(ui_.texts.back(), "The directory " + folder.string() + " does not exist.  Do you want to create it?");
  ui_.answer = mrYes;
  form.NextButtonClick();
  EXPECT_TRUE(fs::is_directory(folder));
  // What it made, innermost first, for a cancel to take back.
  EXPECT_EQ(form.CreatedFolders(), (std::vector<std::string>{folder.string(), folder.parent_path().string(),
                                                             folder.parent_path().parent_path().string()}));
  ASSERT_EQ(form.PageIndex(), 3);
  EXPECT_TRUE(Shown(form.Button("FinishInstallButton")));
  EXPECT_FALSE(Shown(form.Button("NextButton")));
  EXPECT_EQ(form.Button("BackButton").x() + form.Button("BackButton").width() + 4,
            form.Button("FinishInstallButton").x());
  form.NextButtonClick();  // not beyond the last page
  EXPECT_EQ(form.PageIndex(), 3);
  QTest::mouseClick(&form.Button("FinishInstallButton"), Qt::LeftButton);
  EXPECT_EQ(form.Dialog().result(), mrOk);
  EXPECT_TRUE(form.DesktopIconCheck().isChecked() && form.StartWithWinCheck().isChecked());
}

TEST_F(InstallFormTest, TextsAndStylesOfTheInstallTextFile) {
  TInstallForm form(Text("[Default]\nFont=DejaVu Serif\nHeadSize=20\n"
                         "[WelcomePage]\nTitle=Hello<line>there\nHead=Hi\n"
                         "[OptionsPage]\nBodyColor=255\n"
                         "[FinalPage]\nBody=One<LINE>Two\n"),
                    "<p>licence</p>");
  EXPECT_EQ(form.Dialog().windowTitle(), "Hello\r\nthere");
  EXPECT_EQ(form.Label("Page1Header").text(), "Hi");
  EXPECT_EQ(form.Label("Page1Text").text(), "");  // a missing key empties the text
  EXPECT_FALSE(form.Label("Page1Link").isVisibleTo(&form.Dialog()));
  EXPECT_EQ(form.Label("FinalPageBody").text(), "One\r\nTwo");
  const QFont head = form.Label("OptionsPageHeader").font();
  EXPECT_EQ(head.family(), "DejaVu Serif");
  EXPECT_TRUE(head.bold());
  // Sizes are scaled by 4/3 in integer arithmetic: 20 gives 26. The edit field has no size in the
  // file and falls back to 12, which gives 16.
  EXPECT_EQ(head.pixelSize(), 20 * 4 / 3);
  EXPECT_EQ(form.InstallLocEdit().font().pixelSize(), 12 * 4 / 3);
  // The lowest byte of the number is red, so 255 means pure red, not blue.
  EXPECT_EQ(form.Label("OptionsPageBody").palette().color(QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_EQ(form.DesktopIconCheck().text(), "");

  TInstallForm linked(Text("[WelcomePage]\nLinkText=More\nLinkURL=https://example.org/\n"), "<p>x</p>");
  EXPECT_TRUE(linked.Label("Page1Link").isVisibleTo(&linked.Dialog()));
  EXPECT_THROW(TInstallForm("", ""), std::logic_error);  // the licence must be there
}

// The address given to the constructor comes back unedited as the third answer, and the untouched
// phone field as an empty string, so the list has four entries either way.
TEST_F(InstallFormTest, TheSurveyHoldsItsFourAnswers) {
  TUninstQueryForm form("me@example.org");
  EXPECT_EQ(form.Dialog().windowTitle(), "Uninstalling J8");
  auto* memo = form.Dialog().findChild<QWidget*>("Memo1");
  ASSERT_NE(memo, nullptr);
  QTest::keyClicks(memo, "too slow");
  QTest::keyClicks(form.Dialog().findChild<QLineEdit*>("NameEdit"), "Ann");
  QTest::mouseClick(form.Dialog().findChild<QPushButton*>("Submit"), Qt::LeftButton);
  EXPECT_EQ(form.Answers(), (std::vector<std::string>{"too slow", "Ann", "me@example.org", ""}));
  EXPECT_EQ(form.Dialog().result(), mrOk);
}

}  // namespace
}  // namespace j8
