/*
 * Checks the help window, the preparation of help pages, the bundle's bitmaps and the choice of
 * files for a crash mail. The suite shares one Qt application object, while each test gets a data
 * folder of its own in the sandbox. DataPath, AppDir, the send hook and the loaded graphics bundle
 * are state of the whole process, so the tests set what they need and put back what would disturb
 * a later one.
 */
#include "app/help_forms.h"

#include <QPixmap>
#include <filesystem>

#include "app/installation.h"
#include "app/test_paths.h"
#include "base/exception.h"
#include "services/identity.h"
#include "app/qt_test_app.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

// Qt widgets need the application object (offscreen in tests).
class HelpFormsTest : public j8::testing::SandboxTest {
 protected:
  static void SetUpTestSuite() { testpaths::CreateTestApplication(); }
  static void TearDownTestSuite() { testpaths::DestroyTestApplication(); }
  void SetUp() override {
    std::filesystem::create_directories(sandbox_.Root() / "data");
    SetDataPath((sandbox_.Root() / "data").string());
  }
  // The crash mail test installs a hook that refers to its own local variables; it must be gone
  // before another test could call it.
  void TearDown() override { SetSendFilesHook(nullptr); }
};

TEST_F(HelpFormsTest, BitmapsComeFromTheGraphicsBundle) {
  // An ASSERT, because without the bundle the next line would throw.
  ASSERT_TRUE(LoadGraphicsLibrary(testpaths::BinDir()));
  auto banner = LoadResourceBitmap("OPTIONS_BANNER");
  EXPECT_FALSE(banner->GetBitmap().isNull());
  // A weak pointer does not hold the bitmap, so it tells whether `banner` was the last holder.
  std::weak_ptr<IResourceBitmap> watch = banner;
  banner.reset();
  EXPECT_TRUE(watch.expired()) << "the last holder frees it";
  EXPECT_THROW(LoadResourceBitmap("NO_SUCH_BITMAP"), Exception);
  UnloadGraphicsLibrary();
  EXPECT_THROW(LoadResourceBitmap("OPTIONS_BANNER"), Exception);
}

// The Help menu's pages are installed beside the program, come into the
// data folder with the version filled in and link to one another there.
TEST_F(HelpFormsTest, HelpPagesAreInstalledAndPrepared) {
  // AppDir is a global. It is put back before the first ASSERT below, which would leave the test
  // early.
  const std::string saved_app_dir = AppDir;
  AppDir = testpaths::BinDir();
  EXPECT_TRUE(ShowHelpPage(THelpPage::About, "About J8"));
  // Only the About page was asked for, yet all three must be there: one call prepares the whole
  // set, as the pages link to one another.
  for (const char* page : {"usehelp.html", "usewhatsnew.html", "useabout.html"}) {
    const std::string text = j8::testing::ReadFileForTest(sandbox_.Root() / ("data/" + std::string(page)));
    EXPECT_EQ(text.find("<!--Ver-->"), std::string::npos) << page;
    EXPECT_FALSE(text.empty()) << page;
  }
  EXPECT_NE(j8::testing::ReadFileForTest(sandbox_.Root() / "data/useabout.html").find(GetVersionString()), std::string::npos);
  EXPECT_NE(j8::testing::ReadFileForTest(sandbox_.Root() / "data/usehelp.html").find("usewhatsnew.html"), std::string::npos);
  AppDir = (sandbox_.Root() / "nowhere").string();
  EXPECT_FALSE(ShowHelpPage(THelpPage::Help, "J8 Desktop Search Help")) << "not installed";
  AppDir = saved_app_dir;

  // Two spellings of the marker check both that case is ignored and that more than the first one
  // is replaced.
  sandbox_.WriteFile("page.html", "a <!--VER--> b <!--ver-->");
  ASSERT_TRUE(PrepareHelpPage((sandbox_.Root() / "page.html").string(), (sandbox_.Root() / "out.html").string()));
  EXPECT_EQ(j8::testing::ReadFileForTest(sandbox_.Root() / "out.html"), "a " + GetVersionString() + " b " + GetVersionString());
  EXPECT_FALSE(PrepareHelpPage((sandbox_.Root() / "missing.html").string(), (sandbox_.Root() / "o2.html").string()));
}

TEST_F(HelpFormsTest, HelpWindowTitles) {
  auto about = THelpAboutForm::CreateForPage("About", "about:blank", "");
  EXPECT_EQ(about->Caption(), "About");
  EXPECT_EQ(about->BannerTitle(), "About") << "an empty title shows the caption";
  auto help = THelpAboutForm::CreateForPage("Help", "about:blank", "Searching");
  EXPECT_EQ(help->BannerTitle(), "Searching");
}

// The log files stay in place from one offer to the next, so the order counts: first no log, then
// only usage.log, then both, where crash.log must win and usage.log is left out.
TEST_F(HelpFormsTest, CrashFilesGoWithTheLogThatExists) {
  std::vector<std::vector<std::string>> sent;
  SetSendFilesHook([&](const std::string&, const std::string& subject, const std::vector<std::string>& files) {
    EXPECT_EQ(subject, "J8 logs");
    sent.push_back(files);
    return true;
  });
  EXPECT_TRUE(OfferToSend("/x/p.jpg")) << "no user: the default is to send";
  sandbox_.WriteFile("data/usage.log", "u");
  EXPECT_TRUE(OfferToSend("/x/p.jpg"));
  sandbox_.WriteFile("data/crash.log", "c");
  EXPECT_TRUE(OfferToSend("/x/p.jpg"));
  // Stops here on a wrong count, since the lines below index three entries.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], std::vector<std::string>{"/x/p.jpg"});
  EXPECT_EQ(sent[1], (std::vector<std::string>{"/x/p.jpg", DataPath + "/usage.log"}));
  EXPECT_EQ(sent[2], (std::vector<std::string>{"/x/p.jpg", DataPath + "/crash.log"}));
}

}  // namespace
}  // namespace j8
