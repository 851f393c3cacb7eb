/*
 * Tests the search address, the parser and the way from a download to finished records. The parser
 * tests go through Parse, which uses a fixed server name, and feed it a stored page, short
 * hand-written blocks and very large or malformed input. The fetch tests run a local server, point
 * the settings at it and let the download fill the attached window state, from which
 * ParseResultsPages reads. That setup is undone after each fetch test because settings and state
 * are global.
 */
#include "web/web_search.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "base/text_utils.h"
#include "services/settings_admin_ini.h"
#include "testing/http_fixture.h"
#include "testing/sandbox.h"
#include "web/downloads.h"
#include "web/web_query.h"

namespace j8 {
namespace {

// The path is relative, so the tests must run in the folder that holds testdata. A missing file
// gives an empty page, which the record counts then catch. Binary mode keeps the bytes as stored.
std::string CannedPage() {
  std::ifstream in("testdata/results_page.html", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool IsValidUtf8(const std::string& s) {
  // The decoder moves `pos` on, so the loop has no step of its own.
  for (size_t pos = 0; pos < s.size();) {
    bool valid = true;
    DecodeUtf8Char(s, pos, &valid);
    if (!valid) return false;
  }
  return true;
}

// With a server given and a limit above 0, the records do not depend on the settings. A limit of 0
// would make the parser read MaxWebResults instead.
std::vector<GoogleResult> Parse(const std::string& page, std::string* next = nullptr, int max = 30) {
  TGoogle engine(2, "http://search.test");
  std::vector<GoogleResult> results;
  std::string next_url;
  engine.ParseResults(page, results, next_url, max);
  if (next) *next = next_url;
  return results;
}

TEST(WebSearchEngine, OneSharedEngineAndTheSearchAddress) {
  // An engine left by an earlier test would still carry that test's server.
  ResetSearchEngineForTesting();
  TWebSearch& engine = GetSearchEngine(0);
  for (uint32_t id : {1u, 2u, 3u}) EXPECT_EQ(&GetSearchEngine(id), &engine);
  EXPECT_EQ(engine.GetEngineID(), 2);
  EXPECT_EQ(engine.GetHostName(), "search.j8.example");  // the default, on a reserved domain
  try {
    GetSearchEngine(4);
    FAIL() << "id 4 was accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "BUG: Invalid engine ID passed to GetSearchEngine");
  }
  // This changes the shared engine itself, hence the reset right after the check.
  engine.EngineID = -1;
  EXPECT_THROW(engine.GetEngineID(), ERangeError);
  ResetSearchEngineForTesting();

  // The trailing "/" must go, or the search address would hold "//search".
  TGoogle g(2, "https://127.0.0.1:8443/");
  EXPECT_EQ(g.GetHostName(), "127.0.0.1:8443");
  EXPECT_EQ(g.GetSearchURL(EscapeWebQuery("a b+c%")),
            "https://127.0.0.1:8443/search?num=30&hl=en&lr=&ie=UTF8&oe=UTF8&q=a+b%2Bc%25");
  g.MaxWebResults = 10;
  // Thirty characters reach just to the first digit of "num=30". The 10 set on `g` belongs to that
  // object and does not show up in a new engine.
  EXPECT_EQ(TGoogle(2, "plain.test").GetSearchURL("x").substr(0, 30), "http://plain.test/search?num=3");
  EXPECT_EQ(g.GetSearchURL("x"), "https://127.0.0.1:8443/search?num=10&hl=en&lr=&ie=UTF8&oe=UTF8&q=x");
}

TEST(WebSearchEngine, TheCannedPageGivesSponsoredThenOrdinaryResults) {
  std::string next;
  const auto r = Parse(CannedPage(), &next);
  // Two sponsored results and ten ordinary ones.
  ASSERT_EQ(r.size(), 12u);
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].Kind, i < 2 ? kWebResultSponsored : kWebResultOrdinary) << i;
    // Ids start again at 0 for the ordinary results, so the record at index 2 has Id 0.
    EXPECT_EQ(r[i].Id, static_cast<int>(i < 2 ? i : i - 2)) << i;
    // The size is random, so the pattern accepts each number from 0 to 29 and nothing else.
    EXPECT_TRUE(std::regex_match(r[i].SizeText, std::regex("- ([0-9]|1[0-9]|2[0-9])k -"))) << r[i].SizeText;
    EXPECT_TRUE(r[i].AltURL.empty() && !r[i].ShowCached && r[i].Spare == 0);
  }
  struct Row {
    std::string url, title, summary, cached, redirect;
  } want[] = {
      {"www.ads.example/land.html", "Ad Title", "Great deal now", "",
       "http://search.test/url?q=http://www.ads.example/land.html&num=1"},
      // The summary that ends the cell is kept.
      {"shop.example/offer?id=7", "Shop & Save", "Cheap things", "",
       "http://search.test/url?q=http://shop.example/offer?id=7&amp;src=ad&num=2"},
      {"www.example.org/a", "Foo Bar &amp; Co", "Sum x", "cache.example/search?q=cache:k1&hl=en", ""},
      {"plain.example/page.html", "Plain page", "A plain resulton two lines", "", ""},
      {"www.example.net/b", "New window", "Opens in a new window", "", ""},
      {"noamp.example/x", "No ampersand", "The redirect has no ampersand", "", ""},
      {"site4.example/doc4.html", "Result number 4", "Summary of result 4 & more",
       "cache.example/search?q=cache:r4", ""},
  };
  // The table covers the first seven records. The title with "&amp;" left in it shows that
  // entities are undone once and not repeatedly.
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(r[i].URL, want[i].url) << i;
    EXPECT_EQ(r[i].Title, want[i].title) << i;
    EXPECT_EQ(r[i].Summary, want[i].summary) << i;
    EXPECT_EQ(r[i].CachedLink, want[i].cached) << i;
    EXPECT_EQ(r[i].RedirectURL, want[i].redirect) << i;
  }
  EXPECT_EQ(r[11].URL, "site9.example/doc9.html");
  // The next-page address is cut out as it stands, so its "&amp;" is not turned into "&".
  EXPECT_EQ(next, "http://search.test/search?q=foo&amp;start=10");

  // The limit holds for each kind on its own.
  const auto three = Parse(CannedPage(), nullptr, 1);
  ASSERT_EQ(three.size(), 2u);
  EXPECT_EQ(three[0].Kind, kWebResultSponsored);
  EXPECT_EQ(three[1].Title, "Foo Bar &amp; Co");
}

TEST(WebSearchEngine, SingleBlocksFollowTheCuttingRules) {
  // Each page isolates one rule. In the translation case "Before" has a valid end marker too, but
  // the block is read from the host name on, which leaves "After". In the case of the unclosed
  // link, the block stops at the second "<p" without any ">", so the complete result behind it is
  // not read either.
  struct Case {
    const char* name;
    std::string page;
    size_t count;
    std::string url, title, summary, cached;
  } cases[] = {
      {"redirect without any ampersand", "<p class=g><a href=/url?q=http://x.example/y>T</a>", 1,
       "x.example/y", "T", "", ""},
      {"redirect with a bare ampersand", "<p class=g><a href=/url?q=http://x.example/y&z=1>T</a>", 1,
       "x.example/y", "T", "", ""},
      {"block runs to the end of the page",
       "<p class=g><a href=http://e.example/>End</a><br><font size=-1>Last one<br><font>", 1, "e.example/",
       "End", "Last one", ""},
      {"no summary end marker", "<p class=g><a href=http://e.example/>E</a><font size=-1>dangling", 1,
       "e.example/", "E", "", ""},
      {"translation link moves the summary start",
       "<p class=g><a href=http://t.example/>T</a><br><font size=-1>Before<br><font>"
       "<a href=http://translate.search.j8.example/x><font size=-1>After<br><span>",
       1, "t.example/", "T", "After", ""},
      {"cached link with nothing between colon and name",
       "<p class=g><a href=http://c.example/>C</a> http:Cached", 1, "c.example/", "C", "", ""},
      {"no closing of the link ends the kind",
       "<p class=g><a href=http://nogt.example/ <p class=g><a href=x>X</a>", 0, "", "", "", ""},
      {"sponsored link without the engine's redirect",
       "<td class=ch nowrap bgcolor=#fff><a href=http://direct.example/p?a=1&b=2 "
       "onMouseOut=\"cs()\">D</a></td>",
       1, "direct.example/p?a=1", "D", "", ""},
      {"sponsored block without a link ends the kind", "<td class=ch nowrap bgcolor=#fff>no link</td>", 0, "",
       "", "", ""},
      {"no markers at all", "<html><body><p>nothing here</p></body></html>", 0, "", "", "", ""},
      {"empty page", "", 0, "", "", "", ""},
  };
  for (const auto& c : cases) {
    const auto r = Parse(c.page);
    // Must stop the test on a wrong count, since the checks below read the first record.
    ASSERT_EQ(r.size(), c.count) << c.name;
    if (!c.count) continue;
    EXPECT_EQ(r[0].URL, c.url) << c.name;
    EXPECT_EQ(r[0].Title, c.title) << c.name;
    EXPECT_EQ(r[0].Summary, c.summary) << c.name;
    EXPECT_EQ(r[0].CachedLink, c.cached) << c.name;
  }

  // The next-page address needs both markers in order, with text between.
  std::string next;
  // Both markers occur, but the image comes first, so there is no address.
  Parse("<img src=/nav_next.gif><td nowrap><a href=/search?q=a>", &next);
  EXPECT_EQ(next, "");
  // The image starts at position 30, so the address is the ten characters from 19 on,
  // "/search?q=". The character before the image, ">", is left out.
  Parse("<td nowrap><a href=/search?q=><img src=/nav_next.gif", &next);
  EXPECT_EQ(next, "http://search.test/search?q=");
}

// "- 29k -" gives 29 * 1024 = 29696. The long row of nines passes the limit of 2000000 after seven
// digits, so the eighth one ends the reading with 0.
TEST(WebSearchEngine, ResultSizesAreReadFromTheSizeText) {
  struct Case {
    const char* text;
    int size;
  } cases[] = {{"- 17k -", 17408}, {"- 0k -", 0}, {"- 29k -", 29696},     {"garbage", 0}, {"- k -", 0},
               {"- 1x7k -", 0},    {"", 0},       {"- 99999999999k -", 0}};
  for (const auto& c : cases) {
    GoogleResult r;
    r.SizeText = c.text;
    EXPECT_EQ(GetGoogleResultSize(r), c.size) << c.text;
  }
}

TEST(WebSearchEngine, BadPagesGiveBoundedSoundResults) {
  // 16 MB of results: only the first 30 are read.
  std::string huge;
  huge.reserve(16u << 20);
  while (huge.size() < (16u << 20)) huge += "<p class=g><a href=http://h.example/>H</a>\xff\xfe junk ";
  // Parse's default limit of 30 ends the scan early, so the rest of the text is not cut into
  // records.
  auto r = Parse(huge);
  EXPECT_EQ(r.size(), 30u);
  // One block of 16 MB.
  std::string one_block = "<p class=g><a href=http://h.example/>" + std::string(16u << 20, 'x') + "</a>";
  r = Parse(one_block);
  ASSERT_EQ(r.size(), 1u);
  // Titles have no length limit: all 16 MB come back.
  EXPECT_EQ(r[0].Title.size(), 16u << 20);

  // HTML nested 100,000 deep is only text to the parser.
  std::string deep;
  // None of these tags begins with "<p", so they neither open nor close a result block.
  for (int i = 0; i < 100000; ++i) deep += "<div><table><tr><td>";
  deep += "<p class=g><a href=http://deep.example/>Deep</a><br><font size=-1>Down<br><font>";
  for (int i = 0; i < 100000; ++i) deep += "</td></tr></table></div>";
  r = Parse(deep);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Title, "Deep");

  // Invalid UTF-8 in every field comes back as valid UTF-8.
  r = Parse(
      "<p class=g><a href=http://u.example/\xc3(>Caf\xe9 \xf0\x9f<b>x</b></a><br><font size=-1>\x80\xbf"
      "sum\xed\xa0\x80<br><font> <td class=ch nowrap bgcolor=x><a href=/url?q=http://ad\xff.example/&a "
      "onMouse"
      "Out=\"cs()\">\xc0\xafT</a></td>");
  // The ad is the first record although it stands last on the page, because sponsored results are
  // parsed first. The ordinary title is therefore in the second record.
  ASSERT_EQ(r.size(), 2u);
  for (const auto& row : r)
    for (const std::string* f : {&row.URL, &row.Title, &row.Summary, &row.RedirectURL, &row.CachedLink})
      EXPECT_TRUE(IsValidUtf8(*f)) << *f;
  EXPECT_EQ(r[1].Title, "Caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbdx");  // a cut-off sequence: each byte
}

// Gives each test its own server, settings file and window state. The sandbox belongs to the base
// class, so it exists before the server that takes its folder.
class WebSearchFetchTest : public testing::SandboxTest {
 protected:
  void SetUp() override {
    SetDownloadTrustFileForTesting(server_.CaFile());
    // Execute gets no state argument; the tests find its pages and errors in the state attached
    // here.
    AttachMainWindowNetState(state_);
    AppSettings = std::make_unique<TAdminIni>((sandbox_.Root() / "state.ini").string());
    // Must be stored before a test creates its TGoogle, whose constructor reads the server once.
    AppSettings->WriteString("General", "WebSearchServer", server_.BaseUrl());
  }
  void TearDown() override {
    // Without settings GetWebSearchServer answers the default again, which the shared-engine test
    // expects.
    AppSettings.reset();
    AttachMainWindowNetState(nullptr);
    SetDownloadTrustFileForTesting("");
  }

  testing::HttpFixtureServer server_{sandbox_.Root().string(), true};
  std::shared_ptr<TMainWindowNetState> state_ = std::make_shared<TMainWindowNetState>();
};

TEST_F(WebSearchFetchTest, TheResultsPageComesFromTheSettingsServerAndIsParsed) {
  // Set before the engine is created, because the engine copies the value for "num=". The parser
  // reads the setting again for its own limit, so both use 5.
  AppSettings->WriteInteger("General", "MaxWebResults", 5);
  server_.SetRoute("/search", {200, CannedPage()});
  TGoogle engine(2);
  // The call returns when the download is done, so the request and the page can be checked without
  // waiting. The "&" in the text must arrive as "%26", or it would start a new parameter.
  TDownloadPageThread::Execute(engine.GetSearchURL(EscapeWebQuery("caf\xc3\xa9 & co")), true, false);
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].target,
            "/search?num=5&hl=en&lr=&ie=UTF8&oe=UTF8&q=caf\xc3\x83\xc2\xa9+%26+co");  // sent as UTF-8, logged
                                                                                      // as read in Latin-1

  std::vector<GoogleResult> results;
  std::string next;
  ParseResultsPages(*state_, engine, results, next);
  ASSERT_EQ(results.size(), 7u);  // 2 sponsored, then 5 of the 10 ordinary ones
  EXPECT_EQ(results[2].URL, "www.example.org/a");
  // The fifth ordinary result, counted from 0 and apart from the two sponsored ones.
  EXPECT_EQ(results[6].Id, 4);
  EXPECT_EQ(next, server_.BaseUrl() + "/search?q=foo&amp;start=10");
  EXPECT_EQ(state_->page_error, "");
}

TEST_F(WebSearchFetchTest, AFailedOrOversizedPageSaysWhyAndKeepsTheOldPage) {
  server_.SetRoute("/search", {500, "engine down"});
  server_.SetRoute("/big", {200, std::string(1u << 20, 'b'), 17});
  // Stands for a page loaded earlier; none of the three failures below may replace it.
  state_->page_buffer = {"old page"};
  TGoogle engine(2);
  TDownloadPageThread::Execute(engine.GetSearchURL("x"), true, false);
  // Each failure overwrites the message of the one before, so it is checked after every call.
  EXPECT_EQ(state_->page_error, "status 500");
  TDownloadPageThread::Execute(server_.BaseUrl() + "/big", true, false);
  EXPECT_EQ(state_->page_error, "the page is larger than 16 MB");
  // Refused for its scheme, with a message of its own rather than a status.
  TDownloadPageThread::Execute("file:///etc/passwd", true, false);
  EXPECT_EQ(state_->page_error, "the address is not an http or https address");
  EXPECT_EQ(state_->page_buffer, std::vector<std::string>{"old page"});
}

}  // namespace
}  // namespace j8
