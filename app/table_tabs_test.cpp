// Table tabs in the running window, over the real engine and scanner thread:
// a ".table" file imported from the window becomes a tab with column classes
// from its values, its rows are found as you type, and tab, rows and hidden
// tabs come back after a restart; removing a tab renumbers the others.
#include "app/table_tabs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <fstream>

#include "app/qt_test_app.h"
#include "app/tab_databases.h"
#include "app/test_paths.h"
#include "outlook/pst_options.h"
#include "platform/sys/clock.h"
#include "scan/conduit.h"
#include "scan/scanner_engine_fixture.h"
#include "testing/http_fixture.h"
#include "testing/sandbox.h"
#include "testing/shared_data.h"
#include "ui/header/header_form.h"
#include "ui/list/list_pane_widget.h"
#include "ui/main/main_form.h"
#include "ui/dialogs/network_forms.h"
#include "ui/main/web_page_commands.h"
#include "ui/tabs/tab_manager_form.h"

namespace j8::test {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kDeadlineMs = 60000;

class TableTabsTest : public ScannerEngineFixture {
 protected:
  static void SetUpTestSuite() { testpaths::CreateTestApplication(); }
  static void TearDownTestSuite() { testpaths::DestroyTestApplication(); }
  void SetUp() override {
    ScannerEngineFixture::SetUp();
    host_.RunOnUi = [](std::function<void()> f) {
      QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection);
    };
    Start();
  }
  void TearDown() override {
    Stop();
    ScannerEngineFixture::TearDown();
  }
  void Start() {
    InstallTabDatabases();
    StartWorkerThreads(60000);
    SignalUIReady();
    TMainFormOptions o;
    o.Settings = &ProgramTabSettings();
    o.Databases = &ProgramTabDatabases();
    o.PreviewPaneFactory = preview_factory_;
    form_ = std::make_unique<TMainForm>(o);
    form_->resize(1000, 500);
    form_->show();
    tabs_ = TableTabsManagerHost(InstallTableTabs(*form_));
  }
  void Stop() {
    form_.reset();
    StopWorkerThreads();
    ReleaseSearchConduits();
    FreeTabDatabases();
  }
  // A restart of the program: the window, the scanner thread and the
  // engine go and come back on the same data folder.
  void Restart() {
    Stop();
    ReleaseEngine();
    std::string why;
    ASSERT_TRUE(LoadEngineFrom(ProgramFolder(), &why)) << why;
    ResetVarConduitsForTesting();
    ResetScannerThreadForTesting();
    AppSettings = std::make_unique<TAdminIni>(DataPath + "/state.ini");
    Start();
  }
  template <class Pred>
  bool WaitUntil(Pred done) {
    for (uint64_t start = plat::TickMillis(); plat::TickMillis() - start < kDeadlineMs; QTest::qWait(10)) {
      SyncScannerToUI();
      if (done()) return true;
    }
    return done();
  }
  // Types `text` into the search box of the current tab and answers the
  // texts of `field` of the rows the list shows, sorted, once they are
  // `want` (or at the deadline).
  std::vector<std::string> Search(const std::string& text, int field, std::vector<std::string> want) {
    QLineEdit* box = form_->SearchBox()->lineEdit();
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);  // an edit, so the empty text is searched too
    QTest::keyClicks(box, QString::fromStdString(text));
    form_->Header().GoButtonClick();
    form_->KickIdle();
    std::sort(want.begin(), want.end());
    std::vector<std::string> rows;
    WaitUntil([&] {
      rows = Shown(field);
      return rows == want;
    });
    return rows;
  }
  std::vector<std::string> Shown(int field) {
    std::vector<std::string> rows;
    TDatabase* db = DatabaseFromId(form_->TabModel().CurTab()->DbId);
    auto* pane = static_cast<TListPane*>(form_->ListPaneWidget());
    DBAccessLockHold hold;
    pane->Model().ForEachPaintedRow([&](int, int, int32_t item) {
      if (item >= 0 && db) rows.push_back(db->GetFieldString(field, item));
    });
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // The search finds exactly `want` in `field`.
  void ExpectFound(const std::string& text, int field, const std::vector<std::string>& want) {
    std::vector<std::string> sorted = want;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(Search(text, field, want), sorted) << "searching \"" << text << "\"";
  }
  std::string WriteTable(const std::string& name, const std::string& text) {
    const std::string path = DataFolder() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::unique_ptr<TMainForm> form_;
  ITabManagerHost* tabs_ = nullptr;
  TPreviewPaneFactory preview_factory_;
};

// Keeps what the window asks its preview pane to show.
class RecordingPreview : public QObject, public IPreviewPane {
 public:
  explicit RecordingPreview(QWidget* parent) : QObject(parent), widget_(new QWidget(parent)) {}
  QWidget* Widget() override { return widget_; }
  void ShowItem(const TPreviewRequest& r) override { shown = r.PageUrl; }
  void GoToHit(bool) override {}
  void StopTimers() override {}
  std::string shown;

 private:
  QWidget* widget_;
};

const char* kOrders =
    "Order\tCustomer\tAmount\tShipped\tNote\tCode\r\n"
    "1001\tAcme Tools\t12.50\t2024-03-01\t\"Rush\" order, fragile\t007\r\n"
    "1002\tBlue Heron Bakery\t\t2024-03-04\t\t012\r\n"
    "1003\tAcme Tools\t7\t\tcall before \"noon\"\tA-1\r\n"
    "1004\tZephyr Ltd\t-3.25\t2024-02-29 10:15\tstandard\t3\r\n";

TEST_F(TableTabsTest, ImportSearchRestartAndRemove) {
  const std::string orders = WriteTable("orders.table", kOrders);
  const int32_t id = tabs_->AddTableTab(orders);
  ASSERT_EQ(id, 1001);
  const TTabInfo* tab = form_->TabModel().GetTabInfo(id);
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->Name, "Orders");
  EXPECT_EQ(form_->TabModel().CurTab()->TabId, id) << "the new tab is shown";
  ASSERT_EQ(tab->NumCols(), 6);
  // Whole numbers, decimals (an empty cell does not count), dates with and
  // without a time, text, and codes with leading zeros kept as text.
  const std::vector<uint8_t> kinds = {kColSize, kColText, kColText, kColDateTime, kColText, kColText};
  const std::vector<int> types = {fdtInt64, fdtString, fdtDouble, fdtDate, fdtString, fdtString};
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(tab->Columns[c].Kind, kinds[c]) << c;
    EXPECT_EQ(AppSettings->ReadInteger("Tabs", "Tab0Column" + std::to_string(c) + "FieldDataType", -1), types[c]) << c;
  }
  EXPECT_TRUE(tab->Columns[2].RightAlign);
  EXPECT_NE(form_->HeaderWidget()->TabButton(id), nullptr);

  ExpectFound("fragile", 1, {"Acme Tools"});
  ExpectFound("acme", 0, {"1001", "1003"});
  ExpectFound("noon", 0, {"1003"});
  // Dates are kept as date numbers: they show as dates and are found by them.
  ExpectFound("zephyr", 0, {"1004"});
  const std::vector<std::string> shipped = Shown(3);
  ASSERT_EQ(shipped.size(), 1u);
  EXPECT_EQ(FormatColumnValue(shipped[0], kColDateTime), "2024-02-29 10:15 AM");
  ExpectFound("2024-03-04", 0, {"1002"});
  ExpectFound("", 0, {"1001", "1002", "1003", "1004"});

  // A second and third tab; the real time-zone table when the system has it.
  std::string zones = "codes\tcoordinates\tTZ\tcomments\n";
  std::ifstream tz("/usr/share/zoneinfo/zone1970.tab");
  for (std::string line; std::getline(tz, line);)
    if (!line.empty() && line[0] != '#') zones += line + "\n";
  const bool haveZones = zones.size() > 200;
  if (!haveZones) zones += "NZ\t-3652+17446\tPacific/Auckland\tmost of New Zealand\n";
  const int32_t zonesId = tabs_->AddTableTab(WriteTable("zones.table", zones));
  const int32_t notesId = tabs_->AddTableTab(WriteTable("notes.table", "Word\nauckland\n"));
  ASSERT_EQ(zonesId, 1002);
  ASSERT_EQ(notesId, 1003);
  form_->Header().SelectTab(zonesId, false);
  ExpectFound("auckland", 2, {"Pacific/Auckland"});
  EXPECT_EQ(tabs_->AddTableTab(DataFolder() + "/missing.table"), -1);
  EXPECT_EQ(AppSettings->ReadInteger("Tabs", "NumTabs", 0), 3);

  // Hiding a tab is kept.
  TTabTickResult r = ApplyTabTick(form_->TabModel(), *tabs_->TabStrip(), kTabEmail, false);
  tabs_->TabTicked(kTabEmail, r);
  EXPECT_TRUE(form_->TabModel().GetTabInfo(kTabEmail)->Hidden);

  Restart();
  tab = form_->TabModel().GetTabInfo(id);
  ASSERT_NE(tab, nullptr) << "the tab survives the restart";
  EXPECT_EQ(tab->NumCols(), 6);
  EXPECT_EQ(tab->Columns[3].Kind, kColDateTime);
  EXPECT_TRUE(form_->TabModel().GetTabInfo(kTabEmail)->Hidden) << "the hidden tab stays hidden";
  form_->Header().SelectTab(id, false);
  ExpectFound("zephyr", 0, {"1004"});

  // Rows appended while the program was away are read at the start.
  { std::ofstream(orders, std::ios::binary | std::ios::app) << "1005\tYarrow Farm\t3\t2024-04-01\tlate\t9\r\n"; }
  Restart();
  form_->Header().SelectTab(id, false);
  ExpectFound("yarrow", 0, {"1005"});
  ExpectFound("", 0, {"1001", "1002", "1003", "1004", "1005"});  // nothing read twice

  // Removing the second of three renumbers the third.
  ASSERT_TRUE(tabs_->DeleteTab(zonesId));
  EXPECT_EQ(form_->TabModel().GetTabInfo(zonesId), nullptr);
  EXPECT_EQ(AppSettings->ReadInteger("Tabs", "NumTabs", 0), 2);
  EXPECT_EQ(AppSettings->ReadInteger("Tabs", "Tab1ID", 0), notesId);
  EXPECT_EQ(AppSettings->ReadString("Tabs", "Tab1Name", ""), "Notes");
  EXPECT_EQ(AppSettings->ReadString("Tabs", "Tab2Name", ""), "");
  EXPECT_FALSE(tabs_->DeleteTab(kTabFiles)) << "built-in tabs are never deleted";
  Restart();
  EXPECT_EQ(form_->TabModel().GetTabInfo(zonesId), nullptr);
  ASSERT_NE(form_->TabModel().GetTabInfo(notesId), nullptr);
  form_->Header().SelectTab(notesId, false);
  ExpectFound("auckland", 0, {"auckland"});
}

// The calendar, notes, journal and tasks tabs come with a listed mail data
// file: adding one in the options shows them at once, removing it hides
// them again.
TEST_F(TableTabsTest, ADataFileListedInTheOptionsBringsTheCalendarAndItsSiblingTabs) {
  testing::Sandbox sandbox;
  const fs::path pst = sandbox.Home() / "mail.pst";
  fs::create_directories(sandbox.Home());
  fs::copy_file(SharedDataFile("pst/dist-list.pst"), pst);
  TCustomizePanel* strip = form_->Header().TabStrip();
  const int kTabs[] = {kTabCalendar, kTabNotes, kTabJournal, kTabOTasks};
  auto shown = [&](int tab) { return strip->HasPanelId(form_->TabModel().GetTabInfo(tab)->TabButtonIndex); };
  for (int tab : kTabs) ASSERT_FALSE(shown(tab)) << tab;
  ASSERT_TRUE(AddPSTFileForScanning(pst.string()));
  for (int tab : kTabs) EXPECT_TRUE(shown(tab)) << tab;
  ASSERT_TRUE(RemovePSTFileFromList(pst.string()));
  for (int tab : kTabs) EXPECT_FALSE(shown(tab)) << tab;
}

TEST_F(TableTabsTest, AnOpenedWebPageIsFoundOnTheHistoryAndAsAFavouriteByAWordOfItsTitle) {
  GoogleResult result;
  result.URL = "127.0.0.1:8/quokka.html";
  result.Title = "Island marsupials: the quokka";
  result.SizeText = "- 12k -";
  // Without the web tabs the History tab is not shown and keeps nothing.
  form_->AddHistoryPage(result, "first visit");
  EXPECT_EQ(PendingHistory().Count(), 0u);

  AppSettings->WriteBool("General", "EnableWebTab", true);
  AppSettings->UpdateFile();
  RecordingPreview* preview = nullptr;
  preview_factory_ = [&preview](QWidget* parent) { return preview = new RecordingPreview(parent); };
  Restart();
  ASSERT_NE(preview, nullptr);
  auto previewOfFirstRow = [&] {
    form_->RunWithResultList([&](IItemList* list) { form_->ListPane().SelectPosition(0, list, true); });
    form_->UpdateRightPane(true);
    return preview->shown;
  };
  form_->SearchBox()->setEditText("small wallaby");
  form_->AddHistoryPage(result, "Rottnest\tIsland\nbody");
  form_->Header().SelectTab(kTabHistory, false);
  ExpectFound("marsupials", 1, {"http://127.0.0.1:8/quokka.html"});
  ExpectFound("rottnest", 2, {"Island marsupials: the quokka"});  // the page's text is searched too
  const std::vector<std::string> term = Shown(4), size = Shown(3);
  EXPECT_EQ(term, std::vector<std::string>{"small wallaby"});
  EXPECT_EQ(size, std::vector<std::string>{"12288"});

  EXPECT_EQ(previewOfFirstRow(), "http://127.0.0.1:8/quokka.html") << "the visited page is previewed";

  // The history row is kept as a favourite: the dialog offers its address,
  // and the Favorite tab finds it by a word of its title.
  std::string offered;
  form_->WebPageCommands().RunAddFavoriteForm = [&offered](TAddFavoriteForm& dialog) {
    offered = dialog.UrlEdit().text().toStdString();
    return dialog.Accept(false) ? mrOk : mrCancel;
  };
  EXPECT_GE(form_->WebPageCommands().AddFavoritesButtonClick(), 0);
  EXPECT_EQ(offered, "http://127.0.0.1:8/quokka.html");
  form_->Header().SelectTab(kTabFavorite, false);
  ExpectFound("marsupials", 0, {"http://127.0.0.1:8/quokka.html"});
  EXPECT_EQ(previewOfFirstRow(), "http://127.0.0.1:8/quokka.html") << "the favourite is previewed";
  // Removed again, it goes from the tab and from its recovery file.
  ASSERT_TRUE(form_->WebPageCommands().RemoveFavoritesButtonClick());
  ExpectFound("marsupials", 0, {});
  std::ifstream recovery(DataPath + "/favoriterecovery.dat", std::ios::binary);
  ASSERT_TRUE(recovery.is_open());
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(recovery)), {}).find("quokka"), std::string::npos);

  // A web result is previewed as its page.
  testing::HttpFixtureServer server(DataFolder(), false);
  std::ifstream in(testpaths::SourceDir() + "/web/testdata/results_page.html", std::ios::binary);
  server.SetRoute("/search", {200, std::string((std::istreambuf_iterator<char>(in)), {})});
  AppSettings->WriteString("General", "WebSearchServer", server.BaseUrl());
  form_->Header().SelectTab(kTabWeb, false);
  form_->RunWebQuery("marsupials");
  ASSERT_TRUE(WaitUntil([&] { return !form_->WebTab().Pending(); }));
  const auto& results = form_->WebTab().Results();
  const auto plain = std::find_if(results.begin(), results.end(), [](auto& r) { return r.Title == "Plain page"; });
  ASSERT_NE(plain, results.end());
  const int32_t row = static_cast<int32_t>(plain - results.begin());
  for (int32_t p = 0; p < static_cast<int32_t>(results.size()) && form_->ListPane().FirstSelected() != row; ++p)
    form_->ListPane().SelectPosition(p, nullptr, true);
  ASSERT_EQ(form_->ListPane().FirstSelected(), row);
  form_->UpdateRightPane(true);
  EXPECT_EQ(preview->shown, "http://plain.example/page.html");

  AppSettings->WriteBool("General", "HistoryIndexing", false);
  result.Title = "Numbat burrows";
  form_->AddHistoryPage(result, "");
  EXPECT_EQ(PendingHistory().Count(), 0u) << "history indexing off queues nothing";
}

}  // namespace
}  // namespace j8::test
