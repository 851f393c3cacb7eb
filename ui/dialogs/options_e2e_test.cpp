// The options dialog over the running scanner thread, the real engine and
// real folders, driven with clicks and keys: a person changes the file
// scan's schedule, adds a folder to the scope, leaves a sub-folder out, sets
// the size limit and adds a file type to the content list. Cancel leaves
// every settings file as it was; OK writes them, and the next scan indexes
// the added folder, drops the excluded one and reads the new type's text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "index/all_db.h"
#include "scan/document_viewer.h"
#include "scan/file_record.h"
#include "scan/file_scanner.h"
#include "scan/file_text_client.h"
#include "scan/scanner_engine_fixture.h"
#include "ui/dialogs/content_extensions.h"
#include "ui/dialogs/file_tree_form.h"
#include "ui/dialogs/options_form.h"
#include "ui/dialogs/whitelist_form.h"

namespace j8::test {
namespace {

namespace fs = std::filesystem;

// Records the files whose text the scanner asks for (on the scanner thread).
class RecordingTextClient : public IFileTextClient {
 public:
  bool IsEnabled() override { return true; }
  bool IsBusy() override { return false; }
  void SwitchOwner(int) override {}
  void FlushText() override {}
  bool ExtractText(const TTextRequest& r) override {
    std::lock_guard lock(mu_);
    paths_.push_back(r.Path);
    return false;
  }
  std::string TakeRedoPath() override { return {}; }
  void SetAbandonCallback(int, std::function<void(int, const std::string&)>) override {}
  void Abort() override {}
  void TakeCounts(int& s, int& f) override { s = f = 0; }
  bool Asked(const std::string& name) {
    std::lock_guard lock(mu_);
    for (const std::string& p : paths_)
      if (p.ends_with("/" + name)) return true;
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> paths_;
};

class OptionsE2ETest : public ScannerEngineFixture {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
  }
  static void TearDownTestSuite() { delete qApp; }

  void SetUp() override {
    ScannerEngineFixture::SetUp();
    root_ = sandbox_.Root().string();
    home_ = sandbox_.Home().string();
    Write(home_ + "/docs/alphadoc.txt", "letter");
    Write(home_ + "/docs/alphamap.kml", "<kml/>");
    Write(home_ + "/music/alphasong.txt", "song");
    Write(root_ + "/extra/alphaextra.txt", "extra");
    // The whole sandbox is one disk; only the home folder is in the scope.
    AppSettings->WriteString("LocalFilesIndexingOptions", "000000.Name", root_);
    AppSettings->WriteString("LocalFilesIndexingOptions", "000000.State", "1");
    AppSettings->WriteString("LocalFilesIndexingOptions", "000001.Name", home_);
    AppSettings->WriteString("LocalFilesIndexingOptions", "000001.State", "3");
    AppSettings->WriteString("General", "FileWhitelist", ".TXT");
    AppSettings->WriteString("General", "FileWhitelist2", ".TXT");
    ResetUseStellant();
    ResetWhitelists();
    InstallFileScannerSeams();
    const std::string mounts = "36 35 98:0 / " + root_ + " rw - ext4 /dev/sda1 rw\n";
    ConnectorSeams().CreateFileScanner = [mounts] {
      TFileScanEnv env;
      env.Mounts = [mounts] { return TMountTable::Parse(mounts); };
      CreateFileScanner(env);
    };
    SetFileTextClient(&text_);
    db_ = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", DataFolder());
  }
  void TearDown() override {
    StopWorkerThreads();
    SetFileTextClient(nullptr);
    SetFolderRulesChangedHandler(nullptr);
    db_.reset();
    ResetWhitelists();
    ScannerEngineFixture::TearDown();
  }

  static void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
  }
  void StartScan() {
    auto c = GetScannerVarConduit(true);
    auto e = c->CopyScanState(ALL_DB, kFilesSource);
    e->SetCommand(1);
    e->SetInitiatedByUser(true);
    c->WriteScanState(*e);
  }
  uint8_t State() { return GetScannerVarConduit(false)->CopyScanState(ALL_DB, kFilesSource)->State(); }
  int Hits(const std::string& word) {
    DBAccessLockHold hold;
    auto r = db_->FindItems(ftContainsPrefix, word, 2);
    auto list = r ? r->GetItemList(nullptr) : nullptr;
    return list ? list->Count() : -1;
  }
  // Waits (a guard, not a measurement) until `ready` holds, starting the
  // completed file scan again meanwhile, as the schedule would.
  bool AwaitScanned(const std::function<bool()>& ready) {
    for (int i = 0; i < 6000; ++i) {
      QApplication::processEvents();
      SyncScannerToUI();
      const bool complete = State() == kStateComplete;
      if (complete && ready()) return true;
      if (complete && i % 100 == 50) StartScan();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Every settings file: the settings store, the registry hives and the
  // autostart entries.
  std::map<std::string, std::string> SettingsFiles() {
    std::map<std::string, std::string> files;
    for (const fs::path& dir : {sandbox_.ConfigHome(), sandbox_.MachineRoot(), fs::path(DataFolder())}) {
      if (!fs::exists(dir)) continue;
      for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string p = e.path().string();
        if (!e.is_regular_file()) continue;
        if (p.find("/data/") != std::string::npos && !p.ends_with(".ini")) continue;  // the index itself
        files[p] = j8::testing::ReadFileForTest(e.path());
      }
    }
    return files;
  }

  // What the person does in the dialog, up to OK or Cancel.
  void ChangeEverything(TOptionsForm2& form) {
    ASSERT_EQ(form.NodeIndex(), 4);  // opened on the Files page
    ASSERT_EQ(form.Node(4).Text, "Files");
    EXPECT_FALSE(form.ApplyButton().isEnabled());
    auto* daily = form.Control<QRadioButton>("ScanDaily");
    ASSERT_TRUE(daily->isVisible() && daily->isEnabled()) << form.Node(4).Locked;
    QTest::mouseClick(daily, Qt::LeftButton, {}, QPoint(6, daily->height() / 2));
    ASSERT_TRUE(daily->isChecked());
    ASSERT_EQ(form.Node(4).ScanType, 2);
    auto* time = form.Control<QTimeEdit>("ScanTime");
    ASSERT_TRUE(time->isEnabled());
    time->setFocus();
    time->setTime(QTime(4, 30));
    EXPECT_TRUE(form.ApplyButton().isEnabled());

    // A data folder in the temporary folder is refused.
    form.BrowseForFolder = [this](const std::string&) { return (sandbox_.TempDir() / "here").string(); };
    fs::create_directories(sandbox_.TempDir() / "here");
    QTest::mouseClick(form.Control<QPushButton>("StoreLocationButton"), Qt::LeftButton);
    EXPECT_EQ(form.PendingDataPath(), "");

    form.ScopeDialogHook = [this](TFileTreeForm& scope) {
      scope.WhitelistHook = [](TWhiteListForm& list) {
        list.AskExtension = [](std::string& a) {
          a = "kml";
          return true;
        };
        for (auto* b : list.Dialog().findChildren<QPushButton*>())
          if (b->text() == "&Add") QTest::mouseClick(b, Qt::LeftButton);
      };
      QTimer::singleShot(0, &scope.Dialog(), [this, &scope] { DriveScope(scope); });
      return scope.ShowModal();
    };
    auto* more = form.Control<QPushButton>("SelectFoldersButton");
    ASSERT_EQ(more->text(), "More Indexing Options");
    QTest::mouseClick(more, Qt::LeftButton);
  }

  void DriveScope(TFileTreeForm& scope) {
    // Add the folder outside the scope; a folder that is not there first.
    QTest::keyClicks(&scope.FolderEdit(), QString::fromStdString(root_ + "/missing"));
    QTest::keyClick(&scope.FolderEdit(), Qt::Key_Return);
    QTest::keyClicks(&scope.FolderEdit(), QString::fromStdString(root_ + "/extra"));
    QTest::keyClick(&scope.FolderEdit(), Qt::Key_Return);
    // Leave the music folder out: open the home folder and pick "Nothing".
    QTreeWidget& tree = scope.Tree();
    QTreeWidgetItem* music = nullptr;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
      QTreeWidgetItem* top = tree.topLevelItem(i);
      if (!top->text(0).startsWith("Home")) continue;
      top->setExpanded(true);
      for (int c = 0; c < top->childCount(); ++c)
        if (top->child(c)->text(0) == "music") music = top->child(c);
    }
    if (music) {
      tree.setCurrentItem(music);
      QRadioButton& nothing = scope.KindButton(skNothing);
      QTest::mouseClick(&nothing, Qt::LeftButton, {}, QPoint(6, nothing.height() / 2));
    }
    // The size limit: 0 is refused, 10 megabytes taken.
    scope.SizeEdit().selectAll();
    QTest::keyClicks(&scope.SizeEdit(), "0");
    for (auto* b : scope.Dialog().findChildren<QPushButton*>())
      if (b->text() == "OK") QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_TRUE(scope.Dialog().isVisible());
    scope.SizeEdit().selectAll();
    QTest::keyClicks(&scope.SizeEdit(), "10");
    scope.SizeUnit().setCurrentIndex(1);
    for (auto* b : scope.Dialog().findChildren<QPushButton*>())
      if (b->text() == "Specify Extensions") QTest::mouseClick(b, Qt::LeftButton);
    for (auto* b : scope.Dialog().findChildren<QPushButton*>())
      if (b->text() == "OK") QTest::mouseClick(b, Qt::LeftButton);
  }

  std::string root_, home_;
  RecordingTextClient text_;
  std::unique_ptr<TAllDatabase> db_;
};

TEST_F(OptionsE2ETest, ScheduleScopeAndExtensionsReachTheScannersOnOKAndNothingOnCancel) {
  {
    ScopedThreadRole ui(ThreadRole::UI);
    auto conduit = GetScannerVarConduit(true);
    LoadWhitelistsInto(*conduit);
  }
  CurrentFileScope();  // the rules of the settings into the conduit
  StartWorkerThreads(60000);
  StartScan();
  SignalUIReady();
  ASSERT_TRUE(AwaitScanned([&] { return Hits("alphadoc") == 1 && Hits("alphasong") == 1; }));
  EXPECT_EQ(Hits("alphaextra"), 0);
  EXPECT_TRUE(text_.Asked("alphadoc.txt"));
  EXPECT_FALSE(text_.Asked("alphamap.kml"));

  // Cancel: every settings file stays as it was, byte for byte.
  AppSettings->UpdateFile();
  const std::map<std::string, std::string> before = SettingsFiles();
  ASSERT_FALSE(before.empty());
  {
    TOptionsForm2 form(1, 0, false);
    form.Dialog().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form.Dialog()));
    ChangeEverything(form);
    EXPECT_TRUE(form.ApplyButton().isEnabled());
    for (auto* b : form.Dialog().findChildren<QPushButton*>())
      if (b->text() == "Cancel") QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_FALSE(form.Dialog().isVisible());
  }
  EXPECT_EQ(SettingsFiles(), before);
  EXPECT_EQ(GetScannerVarConduit(false)->GetMaxContentIndexSize(), 31457280);

  // OK: the settings change and the scanners take them.
  {
    TOptionsForm2 form(1, 0, false);
    form.Dialog().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form.Dialog()));
    ChangeEverything(form);
    for (auto* b : form.Dialog().findChildren<QPushButton*>())
      if (b->text() == "OK") QTest::mouseClick(b, Qt::LeftButton);
  }
  EXPECT_EQ(AppSettings->ReadInteger("General", "IncrementalAllFilesScanType", 1), 2);
  EXPECT_NEAR(AppSettings->ReadFloat("General", "DailyAllFilesScanTime", 0), 4.5 / 24, 1e-6);
  EXPECT_EQ(GetScannerVarConduit(false)->GetMaxContentIndexSize(), 10485759);
  EXPECT_NE(AppSettings->ReadString("General", "FileWhitelist", "").find(".KML"), std::string::npos);
  const std::string ini = j8::testing::ReadFileForTest(DataFolder() + "/state.ini");
  EXPECT_NE(ini.find("=" + root_ + "/extra"), std::string::npos);
  EXPECT_NE(ini.find("=" + home_ + "/music"), std::string::npos);
  EXPECT_NE(ini.find("10485759"), std::string::npos);

  EXPECT_TRUE(AwaitScanned([&] {
    return Hits("alphaextra") == 1 && Hits("alphasong") == 0 && text_.Asked("alphamap.kml");
  })) << Hits("alphaextra") << " " << Hits("alphasong") << " " << text_.Asked("alphamap.kml");
  EXPECT_EQ(Hits("alphadoc"), 1);
}

}  // namespace
}  // namespace j8::test
