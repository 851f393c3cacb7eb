/*
 * Checks the page rules on literal text first, then runs whole loads against a local HTTP server.
 * The fixture owns a message window whose procedure passes messages to HandleWebLoaderMessage, so
 * completions run on the test's own thread. Most loads follow one pattern: set routes, Load, then
 * Settle, which waits for the workers and pumps the queue. Callbacks count or record deliveries,
 * so a completion too many shows as clearly as a missing one.
 */
#include "web/web_loader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/window/window.h"
#include "testing/http_fixture.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

TEST(WebLoaderRules, FrameLinksRefreshAndActiveContent) {
  bool instant = false;
  const std::string page =
      "<html><head><meta http-equiv=\"Refresh\" content=\"0; URL='/next.html'\">"
      "<frameset><frame src=\"left.html\"><FRAME SRC=/right.html></frameset></head>"
      "<body><frame src=\"late.html\"><iframe src=\"//cdn.example/ad.html\"></iframe>"
      "<meta http-equiv=refresh content=\"5;url=/never.html\"></body></html>";
  // Links come in document order, with the refresh first. "late.html" is missing because a FRAME
  // after BODY does not count, and so is the refresh inside the body; the IFRAME there is kept.
  EXPECT_EQ(PageFrameLinks(page, &instant),
            (std::vector<std::string>{"/next.html", "left.html", "/right.html", "//cdn.example/ad.html"}));
  EXPECT_TRUE(instant);
  instant = false;
  PageFrameLinks("<meta http-equiv=refresh content=\"10; url=/a\"><body>", &instant);
  EXPECT_FALSE(instant) << "only a refresh of 0 seconds is instant";

  struct Case {
    const char* body;
    bool active;
  } cases[] = {{"<p>plain text about locations</p>", false},
               {"<OBJECT data=x>", true},
               {"<embed src=a.swf>", true},
               {"<script>window.location='x'</script>", true},
               {"<script>location.replace('x')</script>", true},
               {"<bgsound src=a.mid>", true},
               {"<applet code=A>", true}};
  for (const Case& c : cases) EXPECT_EQ(PageHasActiveContent(c.body), c.active) << c.body;
}

TEST(WebLoaderRules, AbsoluteLinksCharsetsAndSubResources) {
  struct Case {
    const char* base;
    const char* link;
    const char* want;
  } cases[] = {{"https://a.example/dir/page.html?q=1", "frame.html", "https://a.example/dir/frame.html"},
               {"https://a.example/dir/page.html", "/top.html", "https://a.example/top.html"},
               {"https://a.example/dir/page.html", "//b.example/x", "https://b.example/x"},
               {"https://a.example", "x.html", "https://a.example/x.html"},
               {"https://a.example/dir/", "HTTP://c.example/y", "HTTP://c.example/y"}};
  for (const Case& c : cases) EXPECT_EQ(AbsoluteLink(c.base, c.link), c.want) << c.base << " + " << c.link;

  EXPECT_EQ(CharsetOfContentType("text/html; charset=\"ISO-8859-1\""), "ISO-8859-1");
  EXPECT_EQ(CharsetOfContentType("text/html;CHARSET = utf-8 "), "utf-8");
  EXPECT_EQ(CharsetOfContentType("text/html"), "");

  // The icon LINK has no text/css type and "c.jsp" only begins like ".js", so both are left out.
  // "x.js" is found as a SRC and again as a text run but listed once. The slash sorts before the
  // letters, which puts "/pics/b.jpg" first.
  EXPECT_EQ(PageSubResources("<img src=a.png><link rel=stylesheet type=\"text/css\" href=s.css>"
                             "<link rel=icon href=f.ico><script src=\"x.js\"></script> see /pics/b.jpg, or c.jsp"),
            (std::vector<std::string>{"/pics/b.jpg", "a.png", "s.css", "x.js"}));
}

TEST(WebLoaderRules, NoUrlIsMarked) {
  EXPECT_FALSE(IsUrlMarked("https://a.example/"));
  EXPECT_FALSE(IsUrlMarked(""));
}

// A loader on a message window of the test's thread; completions arrive
// when the test pumps.
class WebLoaderTest : public testing::SandboxTest {
 protected:
  struct Proc : plat::WindowProc {
    intptr_t HandleMessage(plat::Hwnd, uint32_t msg, uintptr_t w, intptr_t l) override {
      HandleWebLoaderMessage(msg, w, l);
      return 0;
    }
  };
  void SetUp() override {
    // Set before any load, because the file is read for each request.
    SetWebLoaderTrustFileForTesting(server_.CaFile());
    window_ = plat::CreateMessageWindow("TWebLoaderTest", "", &proc_);
    ASSERT_NE(window_, 0u);
  }
  void TearDown() override {
    plat::DestroyWindow(window_);
    // The trust file is global to the process and would otherwise carry over into later tests.
    SetWebLoaderTrustFileForTesting("");
  }
  // Waits until the loader's workers have ended, then delivers what they
  // posted.
  static void Settle(TWebLoader& loader) {
    const auto start = std::chrono::steady_clock::now();
    // A worker posts its completion before it leaves the count, so at zero the message is already
    // queued and one pump delivers it. After 30 seconds the loop gives up, and the test fails on
    // its expectations instead of hanging.
    while (loader.ThreadCount() > 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    plat::PumpMessages();
  }
  std::string Url(const std::string& path) const { return server_.BaseUrl() + path; }

  Proc proc_;
  plat::Hwnd window_ = 0;
  // Built from the sandbox's root, which exists by then because base class members are constructed
  // first.
  testing::HttpFixtureServer server_{sandbox_.Root().string(), true};
};

TEST_F(WebLoaderTest, FetchesThePageAndItsFramesAndReportsTheFlags) {
  // The page names two others, a refresh target in its head and then a frame, and that order
  // decides where they stand in GetPages below.
  server_.SetRoute("/page.html",
                   testing::HttpRoute(200,
                                      "<html><head><meta http-equiv=refresh content=\"0;url=/next.html\">"
                                      "<frameset><frame src=\"frame.html\"></frameset></head><body></body></html>",
                                      1, false, {"Content-Type: text/html; charset=windows-1252"}));
  server_.SetRoute("/frame.html", testing::HttpRoute(200, "<embed src=movie.swf>"));
  server_.SetRoute("/next.html", testing::HttpRoute(200, "<p>next</p>"));
  TWebLoader loader(window_);
  loader.FetchSubResources = false;  // as the pool has it
  int calls = 0;
  loader.OnLoaded = [&](TWebLoader& l) {
    ++calls;
    EXPECT_EQ(&l, &loader);
  };
  loader.Load(Url("/page.html"));
  Settle(loader);
  ASSERT_EQ(calls, 1);
  // The flag belongs to the run, not to the first page: only frame.html has an EMBED.
  EXPECT_TRUE(loader.HasActiveContent()) << "the frame embeds an object";
  EXPECT_TRUE(loader.InstantRefresh());
  EXPECT_FALSE(loader.NeedsLogin());
  const std::vector<TWebLoaderPage> pages = loader.GetPages();
  // The page comes before what it links to, because it is stored before its links are followed.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].Charset, "windows-1252");
  EXPECT_EQ(pages[0].FinalURL, Url("/page.html"));
  EXPECT_EQ(pages[1].RequestedURL, Url("/next.html"));
  EXPECT_EQ(pages[2].RequestedURL, Url("/frame.html"));
  auto fetched = [&](const std::string& path) {
    int n = 0;
    for (const auto& r : server_.Requests()) n += r.target == path;
    return n;
  };
  EXPECT_EQ(fetched("/movie.swf"), 0) << "sub-resources are off";
  loader.FetchSubResources = true;
  loader.Load(Url("/page.html"));
  Settle(loader);
  // ".swf" is not among the extensions looked for in text, so the address is found through the SRC
  // of the EMBED, and only frame.html names it.
  EXPECT_EQ(fetched("/movie.swf"), 1) << "a page with active content has its pieces fetched";
}

TEST_F(WebLoaderTest, LoginRedirectLoopsAndDeadAddressesEndWithACompletion) {
  server_.SetRoute("/login", testing::HttpRoute(401, "who are you", 1, false, {"WWW-Authenticate: Basic realm=x"}));
  // Redirects to itself, so the limit of 10 redirects ends it with an error, and no page is
  // stored.
  server_.SetRoute("/loop", testing::HttpRoute(302, "", 1, false, {"Location: /loop"}));
  TWebLoader loader(window_);
  int calls = 0;
  loader.OnLoaded = [&](TWebLoader&) { ++calls; };
  loader.Load(Url("/login"));
  Settle(loader);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(loader.NeedsLogin());
  EXPECT_TRUE(loader.GetPages().empty());

  loader.Load(Url("/loop"));
  Settle(loader);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(loader.NeedsLogin()) << "each load starts with the flags cleared";
  EXPECT_TRUE(loader.GetPages().empty());

  for (const char* bad : {"file:///etc/passwd", "ftp://127.0.0.1/x", "http://127.0.0.1:1/closed"}) {
    loader.Load(bad);
    Settle(loader);
    EXPECT_TRUE(loader.GetPages().empty()) << bad;
  }
  // Two loads above and three here: a run without pages still reports back.
  EXPECT_EQ(calls, 5);
}

TEST_F(WebLoaderTest, OnlyTheLastLoadIsDeliveredAndACancelledCompletionIsDropped) {
  server_.SetRoute("/a", testing::HttpRoute(200, "a"));
  server_.SetRoute("/b", testing::HttpRoute(200, "b"));
  TWebLoader loader(window_);
  std::vector<std::string> delivered;
  loader.OnLoaded = [&](TWebLoader& l) { delivered.push_back(l.URL()); };
  loader.Load(Url("/a"));
  // The first run either ends before posting or has its posted event marked as cancelled; both
  // ways only "/b" arrives. ThreadCount includes the cancelled worker, so Settle waits for both.
  loader.Load(Url("/b"));
  Settle(loader);
  EXPECT_EQ(delivered, std::vector<std::string>{Url("/b")});

  // Posted, then cancelled before the message is delivered.
  loader.Load(Url("/a"));
  const auto start = std::chrono::steady_clock::now();
  // Waits without pumping, unlike Settle, so that the completion is still queued when Cancel is
  // called.
  while (loader.ThreadCount() > 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Without this check the test would also pass if nothing had been posted at all.
  ASSERT_TRUE(plat::PeekMessage(window_, WM_WEBLOADER_DONE));
  loader.Cancel();
  plat::PumpMessages();
  EXPECT_EQ(delivered.size(), 1u);
  EXPECT_TRUE(HandleWebLoaderMessage(WM_WEBLOADER_DONE, 0, 0)) << "a zero event is ignored";
}

TEST_F(WebLoaderTest, TheLoaderOutlivesNoneOfItsWorkers) {
  server_.SetRoute("/big", testing::HttpRoute(200, std::string(64 * 1024, 'x'), 64));
  // Declared outside the block because the callback refers to it and the pump runs after the
  // loader is gone.
  int calls = 0;
  {
    TWebLoader loader(window_);
    loader.OnLoaded = [&](TWebLoader&) { ++calls; };
    loader.Load(Url("/big"));
  }  // waits for the worker, which was told to end
  // If the run had already posted, the destructor's Cancel marked the event, and the handler drops
  // it here without touching the destroyed loader.
  plat::PumpMessages();
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace j8
