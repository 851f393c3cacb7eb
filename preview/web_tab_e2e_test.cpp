// The web tab in the real main window on a private X display, against a
// loopback HTTPS search engine: a query's results are listed, the first
// result's page shows in the tab's browser pool in the preview's place and
// joins the history, Enter on another row shows its preloaded page at once,
// and leaving the tab gives every browser back.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QStackedWidget>
#include <QToolButton>
#include <QTest>
#include <QWebEngineView>
#include <algorithm>
#include <filesystem>

#include "index/all_db.h"
#include "index/engine_test_support.h"
#include "preview/multi_browser.h"
#include "preview/preview_pane.h"
#include "preview/test_display.h"
#include "scan/conduit.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"
#include "testing/http_fixture.h"
#include "ui/header/header_form.h"
#include "ui/list/list_pane_widget.h"
#include "ui/main/main_form.h"
#include "web/downloads.h"
#include "web/web_loader.h"
#include "web/web_search.h"

namespace j8::test {
namespace {

// A results page in the engine's form: ordinary results `first` ..
// `first` + `count` - 1, each a page of the loopback server, and a link to
// the next results page `next` when given.
std::string ResultsPage(const std::string& base, int first, int count, const std::string& next = "") {
  // The markup, with its unquoted attributes and unclosed paragraphs, is what the result parser
  // has to cope with. The number n ties title, summary and address together, so a test can tell
  // from a title which row it came from.
  std::string page = "<html><head><title>results</title></head><body>\n";
  for (int i = first; i < first + count; ++i) {
    const std::string n = std::to_string(i);
    page += "<p class=g><a href=" + base + "/r" + n + ".html>Result page " + n +
            "</a><br><font size=-1>About result " + n + "<br><span class=a>127.0.0.1/r" + n +
            ".html - 1k</span><br><font color=#6f6f6f>more</font>\n";
  }
  // The address goes in as given, so the caller has to write '&' as "&amp;". Without a next
  // address the page is the last one.
  if (!next.empty())
    page += "<table><tr><td nowrap><a href=" + next + "><img src=/nav_next.gif><br>Next</a></td></tr></table>";
  return page + "</body></html>\n";
}

// Each test gets a fresh server, settings, database and main window, while the display and the
// browser processes are started once for the suite. SetUp puts the trust files, settings and
// routes in place before the form is built; TearDown takes things apart from the form downwards.
class WebTabE2E : public EngineTest {
 protected:
  static void SetUpTestSuite() {
    if (!kBrowserRuns) return;
    ASSERT_TRUE(TestDisplay::StartForBrowser()) << "Xvfb could not start";
  }
  void SetUp() override {
    // The skip returns before the base class is set up, which is why TearDown makes the same test
    // and leaves before undoing anything.
    if (!kBrowserRuns) GTEST_SKIP() << "the browser does not run in a sanitizer build";
    EngineTest::SetUp();
    std::filesystem::create_directories(DataFolder());
    DataPath = DataFolder();
    // Posted messages, among them the page loaders' completions, reach the test's event loop
    // through this object. It has to be in place before the first load.
    plat::SetUiDispatcher(&dispatcher_);
    // The loopback server has its own certificate authority. Downloads, the web loader and the
    // browser pool each take their trust file separately, so each must be told.
    SetDownloadTrustFileForTesting(server_.CaFile());
    SetWebLoaderTrustFileForTesting(server_.CaFile());
    SetPoolTrustFileForTesting(server_.CaFile());
    AppSettings = std::make_unique<TAdminIni>((sandbox_.Root() / "state.ini").string());
    AppSettings->WriteBool("General", "EnableWebTab", true);
    AppSettings->WriteString("General", "WebSearchServer", server_.BaseUrl());
    // Fewer than the six results of the first page, so the pool cannot give each row a live
    // browser. The first test checks this bound with LivePages.
    AppSettings->WriteInteger("General", "MaxBrowsersPerMultibrowser", 3);
    ResetSearchEngineForTesting();
    // Rows 0 to 5 and a link to the rest. The request for start=6 has a route of its own with rows
    // 6 and 7 and no further link, so the eight pages r0 to r7 below are just what the results
    // refer to.
    server_.SetRoute("/search", testing::HttpRoute(200, ResultsPage(server_.BaseUrl(), 0, 6,
                                                                    "/search?q=desktop+search&amp;start=6")));
    server_.SetRoute("/search?q=desktop+search&start=6", testing::HttpRoute(200, ResultsPage(server_.BaseUrl(), 6, 2)));
    for (int i = 0; i < 8; ++i)
      server_.SetRoute("/r" + std::to_string(i) + ".html",
                       testing::HttpRoute(200,
                                          "<html><head><title>Result page " + std::to_string(i) +
                                              "</title></head><body><h1>words of page " + std::to_string(i) +
                                              "</h1></body></html>",
                                          1, false, {"Content-Type: text/html"}));
    db_ = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", DataFolder());
    db_->LoadNow();
    TMainFormOptions o;
    // Starting away from the web tab lets the tests see the switch to it and what is hidden
    // before.
    o.FirstTabId = kTabFiles;
    o.PreviewPaneFactory = [](QWidget* parent) { return new TPreviewPane(parent); };
    o.MultiBrowserFactory = [this](QWidget* parent) -> std::unique_ptr<IMultiBrowser> {
      auto pool = std::make_unique<TMultiBrowser>(parent);
      // The form owns the pool; this plain pointer only lets the test count the pools and is not
      // valid after the form is gone.
      pools_.push_back(pool.get());
      return pool;
    };
    form_ = std::make_unique<TMainForm>(o);
    // Collects the pages in arrival order in place of a real history.
    form_->HistorySink = [this](THistoryRecord page) { history_.push_back(std::move(page)); };
    form_->resize(1200, 800);
    form_->show();
    // Key presses and clicks are sent to real widgets, so the window has to be on the display
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  }
  void TearDown() override {
    if (!kBrowserRuns) return;
    // The form goes first: it owns the pools, and its history sink points into this fixture. The
    // database and settings it was running with are released only after it.
    form_.reset();
    db_.reset();
    ReleaseSearchConduits();
    AppSettings.reset();
    ResetSearchEngineForTesting();
    SetPoolTrustFileForTesting("");
    SetWebLoaderTrustFileForTesting("");
    SetDownloadTrustFileForTesting("");
    // The dispatcher is a member of this fixture, so the platform layer must drop its pointer
    // before the fixture dies.
    plat::SetUiDispatcher(nullptr);
    DataPath.clear();
    EngineTest::TearDown();
  }
  // The cast holds because the factory in SetUp makes no other kind of pool.
  TMultiBrowser& WebPool() { return *static_cast<TMultiBrowser*>(form_->MultiBrowser(kTabWeb)); }
  // Types the query on the web tab and presses Enter.
  void Query(const char* text) {
    // The tab is selected first, so that Enter starts a web search and not a search on the Files
    // tab.
    form_->HeaderWidget()->ClickTabButton(kTabWeb);
    QLineEdit* edit = form_->SearchBox()->lineEdit();
    edit->setFocus();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  }

  // Members are destroyed in reverse order. The server takes its folder from the base class's
  // sandbox, which is built earlier, and it outlives the database and the form declared after it.
  TestUiDispatcher dispatcher_;
  testing::HttpFixtureServer server_{sandbox_.Root().string(), true};
  std::unique_ptr<TAllDatabase> db_;
  std::unique_ptr<TMainForm> form_;
  std::vector<TMultiBrowser*> pools_;
  std::vector<THistoryRecord> history_;
};

TEST_F(WebTabE2E, AQueryListsItsResultsAndTheirPagesShowFromThePool) {
  ASSERT_EQ(pools_.size(), 2u) << "the web and favourites tabs each have a pool";
  auto* view_pane = form_->findChild<QStackedWidget*>("ViewPanePanel");
  ASSERT_NE(view_pane, nullptr);
  Query("desktop search");
  // Results arrive through the event loop, so the test runs the loop until they are there. The
  // checks that follow without a wait describe what must hold at that same moment.
  ASSERT_TRUE(WaitUntil([&] { return form_->WebTab().Results().size() == 6; }));
  EXPECT_EQ(form_->ListPane().ItemCount(), 6);
  auto& pane = static_cast<TListPane*>(form_->ListPaneWidget())->Model();
  EXPECT_EQ(pane.RowHeight(), kWebRowHeight) << "a web row: title, two summary lines, address";
  EXPECT_EQ(view_pane->currentWidget(), WebPool().Widget()) << "the pool is in the preview's place";
  // Counts the addresses handed to the pool, not live browsers: six here, though at most three may
  // be live.
  EXPECT_EQ(WebPool().Count(), 6);
  // Keys are the row numbers written as text.
  EXPECT_EQ(WebPool().GetSelectedKey(), "0") << "the first ordinary result";
  ASSERT_TRUE(WaitUntil([&] { return WebPool().IsLoadedByKey("0"); }));
  EXPECT_EQ(WebPool().SelectedBrowser()->title().toStdString(), "Result page 0");
  EXPECT_EQ(form_->WebTab().RowLoad(0).Status, 2) << "the row knows its page is loaded";
  EXPECT_EQ(form_->WebTab().RowLoad(0).Progress, 100);
  // The history entry needs the page's text as well as its title, so it may come later than the
  // load and is waited for separately.
  ASSERT_TRUE(WaitUntil([&] { return !history_.empty(); })) << "the opened page joins the history";
  EXPECT_EQ(history_[0].Title, "Result page 0");
  EXPECT_EQ(history_[0].Term, "desktop search");
  EXPECT_NE(history_[0].Content.find("words of page 0"), std::string::npos);

  // Enter on a preloaded row shows its page at once.
  ASSERT_TRUE(WaitUntil([&] { return WebPool().IsLoadedByKey("1"); }));
  auto& list = *static_cast<TListPane*>(form_->ListPaneWidget());
  form_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  list.setFocus();
  ASSERT_EQ(form_->ListPane().FocusedItem(), 0);
  QTest::keyClick(&list, Qt::Key_Down);  // the next row, whichever way the list runs
  // In a list that runs upwards, Down cannot leave row 0, and Up then leads to row 1.
  if (form_->ListPane().FocusedItem() != 1) QTest::keyClick(&list, Qt::Key_Up);
  const int32_t row = form_->ListPane().FocusedItem();
  ASSERT_EQ(row, 1);
  QTest::keyClick(&list, Qt::Key_Return);
  EXPECT_EQ(WebPool().GetSelectedKey(), "1");
  EXPECT_EQ(WebPool().SelectedBrowser()->title().toStdString(), "Result page 1");
  EXPECT_TRUE(WaitUntil([&] { return history_.size() >= 2; }));
  // The limit is the MaxBrowsersPerMultibrowser value set in SetUp.
  EXPECT_LE(TMultiBrowser::LivePages(), 3);

  EXPECT_EQ(form_->ListPane().ItemCount(), 6) << "the next page waits until the person reaches the end";
  // Reaching the last result fetches the next results page; its rows are
  // appended and join the pool.
  list.setFocus();  // Enter gave the keys to the page
  // Finds the last row by its index in either direction. It reads the count anew on each call, so
  // the same lambda reaches row 5 first and row 7 after the list has grown.
  auto to_last = [&] {
    QTest::keyClick(&list, Qt::Key_End);  // the list's end, whichever way it runs
    if (form_->ListPane().FocusedItem() != form_->ListPane().ItemCount() - 1) QTest::keyClick(&list, Qt::Key_Home);
  };
  to_last();
  ASSERT_TRUE(WaitUntil([&] { return form_->ListPane().ItemCount() == 8; }));
  EXPECT_EQ(form_->WebTab().Results()[7].Title, "Result page 7");
  EXPECT_EQ(WebPool().Count(), 8);
  EXPECT_EQ(form_->WebTab().RowLoad(1).Status, 2) << "the rows shown keep their load states";
  // Kept in one variable so that begin and end belong to the same container. Exactly one request
  // for the second page is expected: reaching the end must not fetch it twice.
  const auto requests = server_.Requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const auto& r) { return r.target == "/search?q=desktop+search&start=6"; }),
            1);
  to_last();
  QTest::keyClick(&list, Qt::Key_Return);
  EXPECT_EQ(WebPool().GetSelectedKey(), "7");
  // Row 7 may not be preloaded, so unlike row 1 it is waited for, and the browser pointer is
  // tested because there may be none yet.
  EXPECT_TRUE(WaitUntil([&] {
    return WebPool().SelectedBrowser() && WebPool().SelectedBrowser()->title().toStdString() == "Result page 7";
  }));
  EXPECT_EQ(form_->WebTab().NextPageUrl(), "") << "the second page has no next page";

  // Leaving the tab gives the pool's browsers back; the preview is shown again.
  form_->HeaderWidget()->ClickTabButton(kTabFiles);
  EXPECT_NE(view_pane->currentWidget(), WebPool().Widget());
  EXPECT_EQ(pane.RowHeight(), pane.LineHeight());
  EXPECT_EQ(WebPool().Count(), 0);
  // The pool forgets its keys at once, but the pages themselves may go only as the event loop
  // runs.
  EXPECT_TRUE(WaitUntil([] { return TMultiBrowser::LivePages() == 0; }));
}

TEST_F(WebTabE2E, TheWebButtonsGoBackAndTheAddressBoxGoesOnlyToWebAddresses) {
  // Replaces the plain page 0 before the query loads it. The link is a block 200 pixels high, so a
  // click near the top left corner hits it whatever the font.
  server_.SetRoute("/r0.html", testing::HttpRoute(200,
                                                  "<html><head><title>Result page 0</title></head><body>"
                                                  "<a id=on href=/r5.html style='display:block;height:200px'>on</a></body></html>",
                                                  1, false, {"Content-Type: text/html"}));
  auto* panel = form_->findChild<QWidget*>("WebButtonsPanel");
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->isVisible()) << "not on the Files tab";
  auto* back = panel->findChild<QToolButton*>("BackButton");
  auto* forward = panel->findChild<QToolButton*>("ForwardButton");
  auto* edit = panel->findChild<QLineEdit*>("UrlEdit");
  Query("desktop search");
  ASSERT_TRUE(WaitUntil([&] { return WebPool().IsLoadedByKey("0"); }));
  EXPECT_TRUE(panel->isVisible());
  const std::string r0 = server_.BaseUrl() + "/r0.html";
  ASSERT_TRUE(WaitUntil([&] { return edit->text().toStdString() == r0; })) << "the address box shows the page";
  // The first page has nothing before or after it, so both buttons start disabled.
  EXPECT_FALSE(back->isEnabled());
  EXPECT_FALSE(forward->isEnabled());

  // A link followed by a click: Back is enabled and goes back.
  QWebEngineView* view = WebPool().SelectedBrowser();
  // The web view passes input to an inner widget, its focus proxy; a click sent to the view itself
  // might not reach the page.
  QWidget* target = view->focusProxy() ? view->focusProxy() : view;
  QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(20, 20));
  // The title shows that the new page has arrived; the button and the address box follow through
  // their own signals and are waited for one by one.
  ASSERT_TRUE(WaitUntil([&] { return WebPool().SelectedBrowser()->title() == "Result page 5"; }));
  ASSERT_TRUE(WaitUntil([&] { return back->isEnabled(); }));
  EXPECT_TRUE(WaitUntil([&] { return edit->text().toStdString() == server_.BaseUrl() + "/r5.html"; }));
  back->click();
  ASSERT_TRUE(WaitUntil([&] { return WebPool().SelectedBrowser()->title() == "Result page 0"; }))
      << WebPool().SelectedBrowser()->url().toString().toStdString() << " "
      << WebPool().SelectedBrowser()->title().toStdString() << " " << back->isEnabled() << back->isVisible();
  EXPECT_TRUE(WaitUntil([&] { return forward->isEnabled(); }));

  // The address box: Enter goes to a web address.
  edit->setFocus();
  edit->setText(QString::fromStdString(server_.BaseUrl() + "/r7.html"));
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_TRUE(WaitUntil([&] { return WebPool().SelectedBrowser()->title() == "Result page 7"; }));
  // Any other scheme goes nowhere.
  for (const char* refused : {"file:///etc/hostname", "javascript:document.title='ran'", "data:text/html,<title>d</title>"}) {
    edit->setText(refused);
    QTest::keyClick(edit, Qt::Key_Return);
  }
  // That nothing happens cannot be waited for, so the loop runs for a fixed time in which a wrong
  // navigation would show.
  QTest::qWait(500);
  // Each refusal replaces the message before it, so the text names the last address tried.
  EXPECT_EQ(form_->StatusPanel(1)->text().toStdString(),
            "Only web addresses (http, https) open here: data:text/html,<title>d</title>")
      << "the person is told";
  // One title covers several failures: a script that ran would have made it "ran", and the data
  // page would have made it "d". The scheme below also rules out the local file.
  EXPECT_EQ(WebPool().SelectedBrowser()->title().toStdString(), "Result page 7");
  EXPECT_EQ(WebPool().SelectedBrowser()->url().scheme().toStdString(), "https")
      << WebPool().SelectedBrowser()->url().toString().toStdString() << " " << edit->text().toStdString();

  // Hidden again on a tab without web pages.
  form_->HeaderWidget()->ClickTabButton(kTabFiles);
  EXPECT_FALSE(panel->isVisible());
}

}  // namespace
}  // namespace j8::test
