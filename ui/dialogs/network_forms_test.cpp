/*
 * Runs the forms as real dialogs. A test that shows one first queues a click or an End() with a
 * zero timer, then calls ShowModal(), which blocks in exec() until that event closes the dialog;
 * in the other order nothing would end it. The fixture shares one QApplication across the suite
 * and gives each test its own settings object.
 */
#include "ui/dialogs/network_forms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "services/identity.h"
#include "services/log_upload.h"
#include "services/settings_admin_ini.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

// Gives nullptr when no button has exactly this text.
QPushButton* Button(QDialog& dialog, const QString& text) {
  for (auto* b : dialog.findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// Clicks `text` in the dialog once its modal loop runs.
void ClickWhenShown(QDialog& dialog, const QString& text) {
  QTimer::singleShot(0, &dialog, [&dialog, text] { QTest::mouseClick(Button(dialog, text), Qt::LeftButton); });
}

class NetworkFormsTest : public testing::SandboxTest {
 protected:
  // The suite owns its application object, so Qt's font caches are freed with it.
  static void SetUpTestSuite() {
    // Static, because QApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
  }
  static void TearDownTestSuite() { delete qApp; }
  void SetUp() override {
    // The path comes first: the settings file's name is built from DataPath.
    SetDataPath((sandbox_.Root() / "data").string());
    std::filesystem::create_directories(DataPath);
    AppSettings = std::make_unique<TAdminIni>(DataPath + "/state.ini");
  }
  void TearDown() override { AppSettings.reset(); }
};

TEST_F(NetworkFormsTest, TheUpgradeNoticeAnswersAndRemembersItsCheckBox) {
  std::string opened;
  TNewUpgradeForm form([&](const std::string& url) { opened = url; });
  EXPECT_EQ(form.Dialog().windowTitle(), "New Version of J8 Now Available!");
  form.DisableUpgradeCheck().setChecked(true);
  ClickWhenShown(form.Dialog(), "Yes");
  EXPECT_EQ(form.ShowModal(), mrYes);
  // The default is the opposite of the expected value, here and below, so the result must come
  // from what ShowModal() wrote.
  EXPECT_TRUE(AppSettings->ReadBool("Upgrades", "DisableCheck", false));
  form.DisableUpgradeCheck().setChecked(false);
  ClickWhenShown(form.Dialog(), "No");
  EXPECT_EQ(form.ShowModal(), mrNo);
  EXPECT_FALSE(AppSettings->ReadBool("Upgrades", "DisableCheck", true));
}

TEST_F(NetworkFormsTest, TheProgressDialogStartsOnceAndCancelStopsTheDownload) {
  int starts = 0, cancels = 0;
  TUpdateProg prog([&] { ++starts; }, [&] { ++cancels; });
  QTimer::singleShot(0, &prog.Dialog(), [&] { prog.End(true); });
  EXPECT_EQ(prog.ShowModal(), mrOk);
  // The second showing must not start again, and the End(true) before it must not have counted as
  // a cancel.
  ClickWhenShown(prog.Dialog(), "Cancel");
  EXPECT_EQ(prog.ShowModal(), mrCancel);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(cancels, 1);
}

TEST_F(NetworkFormsTest, TheConsentFormRecordsTheAnswerAndTheCheckBox) {
  std::string opened;
  InstallLogConsentForm([&](const std::string& url) { opened = url; });
  TNagLogForm form("/tmp/usage.txt", [&](const std::string& url) { opened = url; });
  form.NoShowAgainCheck().setChecked(true);
  ClickWhenShown(form.Dialog(), "Yes");
  EXPECT_EQ(form.ShowModal(), mrOk);
  EXPECT_TRUE(form.NoShowAgain());
  // The installed callback refers to the local `opened`, so it has to go before the test returns.
  SetLogConsentForm({});
}

TEST_F(NetworkFormsTest, AddToFavoritesAcceptsOnlyValidAddresses) {
  TAddFavoriteForm form("example.org", "Please enter a valid address.");
  EXPECT_TRUE(form.UrlEdit().hasSelectedText());
  // Accept() is what OK runs, so no modal loop is needed.
  EXPECT_TRUE(form.Accept(false));
  EXPECT_EQ(form.Url(), "http://example.org");
  form.UrlEdit().setText("word");
  EXPECT_TRUE(form.Accept(true));
  EXPECT_EQ(form.Url(), "http://www.word.com");
  form.UrlEdit().setText("a..b c");
  EXPECT_FALSE(form.Accept(false));
  // The refused text leaves the address accepted before.
  EXPECT_EQ(form.Url(), "http://www.word.com");
}

}  // namespace
}  // namespace j8
