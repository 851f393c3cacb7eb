// The browser pool on a private X display, over pages of a loopback HTTPS
// server: the pages around the selection are preloaded and kept, no more
// browsers live than the pool has slots and no more items load at once than
// it allows, the browsers go with the pool, links to refused schemes are
// logged and go nowhere, and a page that never ends or redirects forever
// leaves the event loop free.
#include "preview/multi_browser.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <filesystem>
#include <map>
#include <memory>

#include "platform/sys/clock.h"
#include "platform/window/window.h"
#include "preview/test_display.h"
#include "testing/http_fixture.h"
#include "testing/sandbox.h"
#include "web/downloads.h"
#include "web/web_loader.h"

namespace j8::test {
namespace {


// Checks the first and last preloaded row for a given number of browser slots. The slots centre on
// the selection: 5 slots at row 10 of 30 give rows 8 to 12. With an even number the spare slot
// goes after it, so 4 slots give 9 to 12. At either end the window slides instead of shrinking, so
// row 29 gives 25 to 29, and more slots than rows cover the whole list.
TEST(MultiBrowserWindow, SlotsSpreadAroundTheSelection) {
  struct Case {
    int browsers, count, selected, first, last;
  } cases[] = {{5, 30, 0, 0, 4},  {5, 30, 29, 25, 29}, {5, 30, 10, 8, 12}, {4, 30, 10, 9, 12},
               {5, 3, 1, 0, 2},   {1, 30, 7, 7, 7},    {32, 30, 3, 0, 29}};
  for (const Case& c : cases) {
    // No case expects -1, so a call that leaves its outputs untouched fails.
    int first = -1, last = -1;
    PreloadWindow(c.browsers, c.count, c.selected, first, last);
    EXPECT_EQ(first, c.first) << c.browsers << " slots, row " << c.selected << " of " << c.count;
    EXPECT_EQ(last, c.last) << c.browsers << " slots, row " << c.selected << " of " << c.count;
  }
}

// Gives each test a shown host window, an HTTPS fixture server and the lists that collect refused
// and mail links. Tests build the pool themselves through MakePool, since the limits differ from
// test to test.
class MultiBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!kBrowserRuns) return;
    ASSERT_TRUE(TestDisplay::StartForBrowser()) << "Xvfb could not start";
  }
  void SetUp() override {
    // A skip here ends SetUp with host_ and pool_ still null. TearDown runs even so, which works
    // because resetting an empty pointer does nothing.
    if (!kBrowserRuns) GTEST_SKIP() << "the browser does not run in a sanitizer build";
    plat::SetUiDispatcher(&dispatcher_);
    host_ = std::make_unique<QWidget>();
    // The pool and the web loader each hold their own trust file, so both must be given the
    // fixture server's certificate before a page is fetched.
    SetPoolTrustFileForTesting(server_.CaFile());
    SetWebLoaderTrustFileForTesting(server_.CaFile());
    host_->resize(800, 600);
    host_->show();
    // The later mouse clicks and key strokes need a window that is really on the display.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host_.get()));
  }
  void TearDown() override {
    // The pool was built on the host widget, so it goes while its parent still exists. The
    // dispatcher is a member of this fixture, and clearing the global pointer keeps it from
    // outliving the object.
    pool_.reset();
    host_.reset();
    SetPoolTrustFileForTesting("");
    SetWebLoaderTrustFileForTesting("");
    plat::SetUiDispatcher(nullptr);
  }
  // A pool of `browsers` browsers over `count` pages /p0.html ..., shown in the
  // host window.
  void MakePool(int active, int browsers, int count) {
    // The refusal and mail hooks are set before the pool has any item, so no early event is
    // missed. Nothing is selected here; each test calls Select once its own events are in place.
    pool_ = std::make_unique<TMultiBrowser>(host_.get());
    pool_->Widget()->setGeometry(0, 0, 800, 600);
    pool_->Widget()->show();
    pool_->OnRefused = [this](const std::string& url) { refused_.push_back(url); };
    pool_->OpenMailto = [this](const std::string& url) { mailto_.push_back(url); };
    pool_->Init(active, browsers);
    std::vector<std::string> urls, keys;
    // The key of a page is its row number as text, and its title is "Page " plus that number. The
    // tests use both to tell which page a browser shows. A route exists before the pool hears of
    // its address.
    for (int i = 0; i < count; ++i) {
      const std::string path = "/p" + std::to_string(i) + ".html";
      server_.SetRoute(path, testing::HttpRoute(200, "<html><head><title>Page " + std::to_string(i) +
                                                         "</title></head><body><p>page " + std::to_string(i) +
                                                         "</p></body></html>",
                                                1, false, {"Content-Type: text/html"}));
      urls.push_back(server_.BaseUrl() + path);
      keys.push_back(std::to_string(i));
    }
    pool_->SetItems(urls, keys);
  }
  // Browser page loads of `path` the server saw (the loader's fetches carry
  // the program's own user agent, but the log only has paths: both count).
  int Requests(const std::string& path) const {
    int n = 0;
    // The comparison adds 1 for an exact match of the request target and 0 otherwise.
    for (const auto& r : server_.Requests()) n += r.target == path;
    return n;
  }
  std::string RunInPage(QWebEngineView* view, const QString& js) {
    QString answer;
    bool done = false;
    // The engine answers later through the event loop, so the helper waits until the callback has
    // run. A script without a result, such as a click(), comes back as an empty string.
    view->page()->runJavaScript(js, [&](const QVariant& v) {
      answer = v.toString();
      done = true;
    });
    WaitUntil([&] { return done; });
    return answer.toStdString();
  }

  TestUiDispatcher dispatcher_;
  testing::Sandbox sandbox_;
  // Built from the sandbox's root, so it must stay declared after sandbox_: members are
  // initialised in the order of their declaration.
  testing::HttpFixtureServer server_{sandbox_.Root().string(), true};
  std::unique_ptr<QWidget> host_;  // made once the test runs: a sanitizer build has no application
  std::unique_ptr<TMultiBrowser> pool_;
  // These lists are destroyed before pool_, whose hooks write to them. That works because TearDown
  // has already reset the pool by then.
  std::vector<std::string> refused_, mailto_;
};

TEST_F(MultiBrowserTest, PreloadsAroundTheSelectionWithinItsLimitsAndKeepsWhatItLoaded) {
  // At most two items may load at once, over three browsers and ten rows.
  MakePool(2, 3, 10);
  int most_pages = 0, most_loading = 0;
  // The peaks are sampled whenever a wait below polls its condition, so the limits are checked
  // while pages load and not just at the end.
  auto watch = [&] {
    most_pages = std::max(most_pages, TMultiBrowser::LivePages());
    most_loading = std::max(most_loading, pool_->LoadingCount());
  };
  std::vector<std::string> events;
  TMultiBrowserEvents ev;
  ev.OnSelected = [&](const std::string& key) { events.push_back("selected " + key); };
  ev.OnDocumentComplete = [&](const std::string& key) { events.push_back("complete " + key); };
  pool_->SetEvents(ev);

  // With three slots and nothing before row 0, the window is rows 0 to 2. Row 3 is the first one
  // outside it, which is why the checks below single it out.
  pool_->Select(0);
  EXPECT_EQ(pool_->GetSelectedKey(), "0");
  ASSERT_TRUE(WaitUntil([&] {
    watch();
    return pool_->IsLoadedByKey("0") && pool_->IsLoadedByKey("1") && pool_->IsLoadedByKey("2");
  })) << "the selection and the two rows after it";
  EXPECT_EQ(pool_->GetProgressByKey("0"), 100);
  EXPECT_EQ(pool_->SelectedBrowser()->title().toStdString(), "Page 0");
  EXPECT_FALSE(pool_->IsLoadedByKey("3"));
  EXPECT_EQ(Requests("/p3.html"), 0) << "nothing outside the window is fetched";
  // The selection must be reported before any page is reported complete.
  EXPECT_EQ(events.front(), "selected 0");

  // Moving within the window reuses the loaded pages.
  const int before = Requests("/p1.html");
  // Around row 1 the window is still rows 0 to 2, so no slot changes hands and the request count
  // for /p1.html must stand still.
  pool_->Select(1);
  EXPECT_TRUE(pool_->IsLoadedByKey("1")) << "shown at once, from its preloaded browser";
  EXPECT_EQ(pool_->SelectedBrowser(), pool_->BrowserByKey("1"));
  QTest::qWait(700);  // two timer ticks
  EXPECT_EQ(Requests("/p1.html"), before);

  // Far away: the farthest slots are taken over.
  pool_->Select(7);
  ASSERT_TRUE(WaitUntil([&] {
    watch();
    return pool_->IsLoadedByKey("6") && pool_->IsLoadedByKey("7") && pool_->IsLoadedByKey("8");
  }));
  EXPECT_FALSE(pool_->IsLoadedByKey("0"));
  EXPECT_EQ(pool_->GetProgressByKey("0"), 0) << "its slot went to another row";
  EXPECT_LE(most_pages, 3) << "never more browsers than slots";
  EXPECT_LE(most_loading, 2) << "never more items loading than allowed";
  ASSERT_TRUE(WaitUntil([&] { return TMultiBrowser::LivePages() == 3; })) << "released browsers are freed";

  // The selected key stays selected over a reordered list, and its page stays.
  QWebEngineView* shown = pool_->SelectedBrowser();
  std::vector<std::string> urls, keys;
  // The list is reversed, so key k moves to row 9 - k and key 7 lands on row 2. The window around
  // row 2 is rows 1 to 3, which hold keys 8, 7 and 6: the same three pages as before, so none
  // needs a new load.
  for (int i = 9; i >= 0; --i) {
    urls.push_back(server_.BaseUrl() + "/p" + std::to_string(i) + ".html");
    keys.push_back(std::to_string(i));
  }
  pool_->UpdateItems(urls, keys);
  EXPECT_EQ(pool_->GetSelectedKey(), "7");
  EXPECT_EQ(pool_->IndexOfKey("7"), 2);
  EXPECT_EQ(pool_->SelectedBrowser(), shown);
  EXPECT_TRUE(pool_->IsLoadedByKey("8"));
  pool_->UpdateItems({"a"}, {"1", "2"});  // lists of different lengths change nothing
  EXPECT_EQ(pool_->Count(), 10);

  // The tab's pool goes: so do its browsers.
  pool_.reset();
  // Read without waiting, unlike the count above: the browsers must be gone by the time reset()
  // returns.
  EXPECT_EQ(TMultiBrowser::LivePages(), 0);
}

TEST_F(MultiBrowserTest, ClearGivesEveryBrowserBackAndNoPreloadWaitsForTheSelection) {
  MakePool(2, 3, 4);
  // Set before Select, because selecting a row is what starts the preloads around it.
  pool_->SetNoPreload("1");
  pool_->Select(0);
  // Rows 0 to 2 are in the window and row 1 lies between the two that load, so its request count
  // of zero shows that it was passed over and not merely out of range.
  ASSERT_TRUE(WaitUntil([&] { return pool_->IsLoadedByKey("0") && pool_->IsLoadedByKey("2"); }));
  EXPECT_EQ(Requests("/p1.html"), 0) << "an advertisement loads only when selected";
  pool_->Select(1);
  ASSERT_TRUE(WaitUntil([&] { return pool_->IsLoadedByKey("1"); }));
  pool_->Clear();
  EXPECT_EQ(pool_->Count(), 0);
  EXPECT_EQ(pool_->GetSelectedKey(), "");
  // Clear leaves the pool itself alive and its browsers may be freed a little later, so the count
  // is waited for.
  EXPECT_TRUE(WaitUntil([] { return TMultiBrowser::LivePages() == 0; }));
}

TEST_F(MultiBrowserTest, LinksToOtherSchemesAreRefusedAndLogged) {
  server_.SetRoute(
      "/links.html",
      testing::HttpRoute(200,
                         "<html><head><title>links</title></head><body>"
                         "<a id=f href=\"file:///etc/passwd\">f</a>"
                         "<a id=j href=\"javascript:document.title='ran'\">j</a>"
                         "<a id=d href=\"data:text/html,<title>data</title>\">d</a>"
                         "<a id=c href=\"j8custom:open-something\">c</a>"
                         "<a id=m href=\"mailto:someone@example.org\">m</a>"
                         "<a id=h href=\"/p0.html\">h</a></body></html>",
                         1, false, {"Content-Type: text/html"}));
  MakePool(1, 2, 1);
  // Replaces the single item MakePool set. The route for /p0.html stays on the server, and the
  // last link of this page leads there.
  pool_->SetItems({server_.BaseUrl() + "/links.html"}, {"0"});
  pool_->Select(0);
  ASSERT_TRUE(WaitUntil([&] { return pool_->IsLoadedByKey("0"); }));
  QWebEngineView* view = pool_->SelectedBrowser();
  // The address before any click; the checks below compare against it to show that the page never
  // left.
  const QUrl page = view->url();
  // The clicks run one after the other, and the expected list of refusals has the same order.
  for (const char* id : {"f", "j", "d", "c"}) RunInPage(view, QString("document.getElementById('%1').click()").arg(id));
  // Scripts of the page itself that send it to a local file, a custom
  // scheme or a pop-up nobody asked for.
  RunInPage(view, "window.location.href = 'file:///etc/hostname'");
  RunInPage(view, "window.location.href = 'j8custom:from-script'");
  RunInPage(view, "window.open('" + QString::fromStdString(server_.BaseUrl()) + "/p0.html')");
  // Five refusals are expected from seven attempts: the four links and the script's file address.
  // The script's custom scheme and its pop-up are not in the list; for those the test relies on
  // the page address and the browser count below.
  ASSERT_TRUE(WaitUntil([&] { return refused_.size() >= 5; })) << refused_.size();
  EXPECT_EQ(refused_, (std::vector<std::string>{"file:///etc/passwd", "javascript:document.title='ran'",
                                                "data:text/html,<title>data</title>", "j8custom:open-something",
                                                "file:///etc/hostname"}));
  // A navigation that slipped through would need time to commit, so the address is compared after
  // a pause.
  QTest::qWait(300);
  EXPECT_EQ(view->url(), page);
  // The javascript: link would have set the title to "ran".
  EXPECT_EQ(RunInPage(view, "document.title"), "links") << "the javascript: link did not run";
  // A pop-up that got through could have added a second browser.
  EXPECT_EQ(TMultiBrowser::LivePages(), 1);
  EXPECT_TRUE(mailto_.empty()) << "no mail link was clicked by the user";

  // A user's click on the mail link hands it to the mail program; the page stays.
  const QString rect = QString::fromStdString(
      RunInPage(view, "(function(){var r=document.getElementById('m').getBoundingClientRect();"
                      "return Math.round(r.left+2)+','+Math.round(r.top+2);})()"));
  // The script answers "x,y", a point two pixels inside the link's top left corner, so "12,40"
  // becomes QPoint(12, 40).
  const QPoint at(rect.section(',', 0, 0).toInt(), rect.section(',', 1, 1).toInt());
  // The web view draws its page in a child widget that takes the input and is set as its focus
  // proxy. A click sent to the view itself would not reach the page. Unlike click() from a script,
  // this counts as the user's own action.
  QWidget* target = view->focusProxy() ? view->focusProxy() : view;
  QTest::mouseClick(target, Qt::LeftButton, {}, at);
  ASSERT_TRUE(WaitUntil([&] { return !mailto_.empty(); }));
  EXPECT_EQ(mailto_[0], "mailto:someone@example.org");
  EXPECT_EQ(view->url(), page);

  // An http link is an ordinary navigation.
  RunInPage(view, "document.getElementById('h').click()");
  EXPECT_TRUE(WaitUntil([&] { return view->url().path() == "/p0.html"; }));
}

TEST_F(MultiBrowserTest, PagesWithActiveContentStayAsPicturesAndGiveTheirBrowserBack) {
  // The replace() call sits behind "if (false)", so the page never moves on. It is expected to be
  // treated as active content all the same.
  server_.SetRoute("/active.html",
                   testing::HttpRoute(200,
                                      "<html><body style='background:#c0ffc0'><h1>moving</h1>"
                                      "<script>if (false) window.location.replace('/p0.html');</script></body></html>",
                                      1, false, {"Content-Type: text/html"}));
  MakePool(2, 3, 3);
  pool_->SetItems({server_.BaseUrl() + "/p0.html", server_.BaseUrl() + "/active.html", server_.BaseUrl() + "/p2.html"},
                  {"0", "1", "2"});
  std::vector<std::string> released;
  TMultiBrowserEvents ev;
  ev.OnSlotReleased = [&](const std::string& key) { released.push_back(key); };
  pool_->SetEvents(ev);
  pool_->Select(0);
  // Row 1 is in the window but not selected, so it should end as a picture while its neighbours
  // keep live browsers.
  ASSERT_TRUE(WaitUntil([&] { return pool_->HasSnapshotByKey("1") && pool_->IsLoadedByKey("2"); }));
  EXPECT_EQ(pool_->GetProgressByKey("1"), 100) << "a picture counts as loaded";
  EXPECT_EQ(pool_->BrowserByKey("1"), nullptr) << "its browser was given back";
  EXPECT_NE(std::find(released.begin(), released.end(), "1"), released.end());
  // Three slots, of which row 1 gave its browser back, leave two.
  EXPECT_TRUE(WaitUntil([] { return TMultiBrowser::LivePages() == 2; }));
  // Selected, it is rendered live again.
  pool_->Select(1);
  // Both halves are needed: the picture already counts as loaded, so only a browser that is not
  // null shows that the page is live again.
  EXPECT_TRUE(WaitUntil([&] { return pool_->BrowserByKey("1") && pool_->IsLoadedByKey("1"); }));
}

TEST_F(MultiBrowserTest, APageThatRefreshesAtOnceCountsFromItsTarget) {
  server_.SetRoute("/refresh.html", testing::HttpRoute(200,
                                                       "<html><head><meta http-equiv=refresh content=\"0;url=/p0.html\">"
                                                       "</head><body>moving on</body></html>",
                                                       1, false, {"Content-Type: text/html"}));
  MakePool(1, 2, 1);
  pool_->SetItems({server_.BaseUrl() + "/refresh.html"}, {"0"});
  std::vector<std::string> navigated;
  TMultiBrowserEvents ev;
  // The address is read inside the event, so the list would show the refreshing page if its commit
  // were reported.
  ev.OnNavigated = [&](const std::string& key) { navigated.push_back(pool_->LocationByKey(key)); };
  pool_->SetEvents(ev);
  pool_->Select(0);
  // Loading the refreshing page must not satisfy this wait, or the title below would not yet be
  // "Page 0".
  ASSERT_TRUE(WaitUntil([&] { return pool_->IsLoadedByKey("0"); }));
  EXPECT_EQ(pool_->SelectedBrowser()->title().toStdString(), "Page 0");
  EXPECT_EQ(navigated.size(), 1u) << "the first commit was not counted";
  EXPECT_EQ(pool_->LocationByKey("0"), server_.BaseUrl() + "/p0.html");
}

TEST_F(MultiBrowserTest, PopUpsNeedAGestureAndDownloadsGoToTheDownloadsFolder) {
  auto state = std::make_shared<TMainWindowNetState>();
  AttachMainWindowNetState(state);
  // Downloads have a trust file of their own, apart from the two that SetUp sets. TearDown does
  // not know of it or of the attached state, so the test clears both at its end.
  SetDownloadTrustFileForTesting(server_.CaFile());
  server_.SetRoute("/tool.zip", testing::HttpRoute(200, std::string("PK\x03\x04 not really a zip", 24), 1, false,
                                                   {"Content-Type: application/zip",
                                                    "Content-Disposition: attachment; filename=\"../../tool.zip\""}));
  server_.SetRoute("/pop.html",
                   testing::HttpRoute(200,
                                      "<html><head><title>pop</title></head><body>"
                                      "<a id=p href=\"/p1.html\" target=_blank "
                                      "style='display:block;width:300px;height:100px'>pop up</a>"
                                      "<a id=z href=\"/tool.zip\">get it</a></body></html>",
                                      1, false, {"Content-Type: text/html"}));
  MakePool(1, 2, 2);
  const std::string folder = (sandbox_.Root() / "downloads").string();
  std::filesystem::create_directories(folder);
  // Set before the page is selected, so any download it starts already has a destination inside
  // the sandbox.
  pool_->DownloadFolder = folder;
  std::vector<std::string> downloaded;
  pool_->OnDownloaded = [&](const std::string& file) { downloaded.push_back(file); };
  pool_->SetItems({server_.BaseUrl() + "/pop.html"}, {"0"});
  pool_->Select(0);
  ASSERT_TRUE(WaitUntil([&] { return pool_->IsLoadedByKey("0"); }));
  QWebEngineView* view = pool_->SelectedBrowser();

  // A script's pop-up on its own is blocked.
  RunInPage(view, "window.open('/p1.html')");
  // A blocked pop-up gives no signal to wait for, so the test allows it half a second to appear.
  // The request count also rules out a fetch in the background.
  QTest::qWait(500);
  EXPECT_EQ(view->url().path(), "/pop.html");
  EXPECT_EQ(Requests("/p1.html"), 0);

  // The page's download goes to the downloads folder under a plain name.
  RunInPage(view, "document.getElementById('z').click()");
  ASSERT_TRUE(WaitUntil([&] { return !downloaded.empty(); }));
  // The server offers the name "../../tool.zip", yet the file must land directly in the folder:
  // the directory parts are dropped.
  EXPECT_EQ(downloaded[0], folder + "/tool.zip");
  EXPECT_TRUE(std::filesystem::exists(folder + "/tool.zip"));
  // Masks out everything but the three execute bits, so other permissions do not matter to the
  // check.
  EXPECT_EQ(std::filesystem::status(folder + "/tool.zip").permissions() &
                (std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                 std::filesystem::perms::others_exec),
            std::filesystem::perms::none)
      << "a downloaded file is never made runnable";

  // A click on a link that opens a new window: allowed, in the same browser.
  QWidget* target = view->focusProxy() ? view->focusProxy() : view;
  // The link is a block of 300 by 100 pixels behind the page's default margin of 8, so the point
  // (20, 20) falls inside it.
  QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_TRUE(WaitUntil([&] { return view->url().path() == "/p1.html"; }));
  AttachMainWindowNetState(nullptr);
  SetDownloadTrustFileForTesting("");
}

// A loopback server that answers with headers and a first piece, then
// never finishes.
class HangingServer {
 public:
  HangingServer() {
    // Port 0 lets the system pick a free port, which Url() reads back from the listening server.
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        sockets_.push_back(s);
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
          s->readAll();
          // The header promises 100000 bytes but only a few follow and the socket stays open, so
          // the browser sees a page that has begun and never ends.
          s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n<html><body><p>partial");
        });
      }
    });
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + "/slow"; }

 private:
  QTcpServer server_;
  // The sockets are children of server_, which deletes them; this list only refers to them.
  std::vector<QTcpSocket*> sockets_;
};

TEST_F(MultiBrowserTest, APageThatNeverEndsAndARedirectLoopLeaveTheWindowResponsive) {
  HangingServer hanging;
  // The page redirects to itself, so following it can only stop at a limit.
  server_.SetRoute("/loop", testing::HttpRoute(302, "", 1, false, {"Location: /loop"}));
  MakePool(2, 3, 3);
  // With three slots all three rows are in the window: one that hangs, one that loops and one
  // ordinary page.
  pool_->SetItems({hanging.Url(), server_.BaseUrl() + "/loop", server_.BaseUrl() + "/p2.html"}, {"0", "1", "2"});
  // A stack object with a parent: it is destroyed when the test body ends, before TearDown deletes
  // host_, and so takes itself off the parent in time.
  QLineEdit box(host_.get());
  box.show();
  pool_->Select(0);
  // The event loop answers keys while the pages load.
  box.setFocus();
  // A load that blocked this thread would show up as elapsed time around the typing. The limit of
  // five seconds leaves room for a slow machine.
  const uint64_t start = plat::TickMillis();
  QTest::keyClicks(&box, "still typing");
  EXPECT_EQ(box.text().toStdString(), "still typing");
  EXPECT_LT(plat::TickMillis() - start, 5000u);
  ASSERT_TRUE(WaitUntil([&] { return pool_->IsLoadedByKey("1"); })) << "the loop ends as a failed page";
  EXPECT_FALSE(pool_->IsLoadedByKey("0"));
  // Its prefetch gives up on it; then the browser shows what came.
  EXPECT_TRUE(WaitUntil([&] { return pool_->GetProgressByKey("0") > 0; })) << "the hanging page committed";
  EXPECT_FALSE(pool_->IsLoadedByKey("0"));
  // The hanging page keeps its slot; the others still load when selected.
  pool_->Select(2);
  EXPECT_TRUE(WaitUntil([&] { return pool_->IsLoadedByKey("2"); }));
  EXPECT_LE(Requests("/loop"), 40) << "the loop is followed a bounded number of times";
}

}  // namespace
}  // namespace j8::test
