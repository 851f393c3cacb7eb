/*
 * Drives TServerPages against a fake backend and a sandbox folder holding copies of the real
 * templates, and checks the status, headers and body of its answers. Requests go through Get,
 * which decodes an address and hands it to Dispatch. The fake backend records the last sort and
 * terms it was asked for, so tests can check what a request turned into. Conversion tests depend
 * on order: a request starts the work, ReleaseConversions lets the held workers finish, WaitDone
 * notes the end, and only then does a repeated request show the result.
 */
#include "server/server_pages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/str_utils.h"
#include "server/server_test_fakes.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;
using j8::testing::FakeBackend;
using j8::testing::FakeResults;

class ServerPagesTest : public j8::testing::SandboxTest {
 protected:
  void SetUp() override {
    app_ = sandbox_.Root() / "app";
    temp_ = sandbox_.Root() / "j8tmp";
    fs::create_directories(app_ / "server");
    fs::create_directories(temp_);
    // Copies are used so that a test may delete or replace a template without touching the source
    // tree. J8_SOURCE_DIR must be set, because getenv otherwise returns null and no path can be
    // built from it.
    for (const char* f : {"search_template.htm", "results_template.htm", "dotclear.png", "style.css"})
      fs::copy_file(fs::path(std::getenv("J8_SOURCE_DIR")) / "server/pages" / f, app_ / "server" / f);
    TServerPagesSettings s;
    s.AppDir = app_.string();
    // The trailing slash is required here, since conversion folders such as "s1" are appended
    // directly; AppDir has none because "/server/" is added to it.
    s.TempFolder = temp_.string() + "/";
    pages_ = std::make_unique<TServerPages>(backend_, s, [this](const std::string& t) { log_.push_back(t); });
  }
  void TearDown() override {
    // Must come before the reset: the destructor of TServerPages joins its workers, and a worker
    // still held by the fake backend would keep it waiting.
    backend_.ReleaseConversions();
    pages_.reset();
  }
  // The whole target is decoded once before it is split into a command, so a "%" that must survive
  // to a later decoding has to be sent as "%25". The token is given by default; tests of public
  // files or refusals pass false.
  TPageAnswer Get(const std::string& target, bool token = true, std::time_t ims = 0) {
    TDispatchContext ctx;
    ctx.TokenOk = token;
    ctx.IfModifiedSince = ims;
    return pages_->Dispatch(ParseCommand(UrlDecode(target, true)), ctx);
  }
  // The results page's placeholders as the template holds them.
  static std::string Between(const std::string& page, const std::string& a, const std::string& b) {
    const size_t p = page.find(a);
    // A visible marker keeps a lost opening text from passing as an empty list, which some tests
    // expect as "".
    if (p == std::string::npos) return "<missing>";
    const size_t q = page.find(b, p + a.size());
    // If the closing text is missing, q is npos and the length exceeds what is left, so substr
    // returns the rest of the page and the comparison shows it.
    return page.substr(p + a.size(), q - p - a.size());
  }
  // Waits at most 400 rounds of 5 ms, about two seconds, and then carries on without failing; the
  // checks that follow in the test catch a conversion that did not end.
  void WaitDone() {
    for (int i = 0; i < 400; ++i) {
      bool all = true;
      for (const auto& c : pages_->Conversions()) all = all && c->Done;
      if (all) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Done is set on the worker's side, but Recorded is cleared only by Poll, so the finish is not
    // complete until this call. Both callbacks may be null.
    pages_->Poll(nullptr, nullptr);
  }

  fs::path app_, temp_;
  FakeBackend backend_;
  std::vector<std::string> log_;
  // Declared last and so destroyed first: it holds a reference to backend_ and a log callback that
  // writes to log_.
  std::unique_ptr<TServerPages> pages_;
};

// Pairs of cases with the same target show the order of checks. The wait for item 11 gives 403
// without the token and 404 with it, so the token is judged before the conversion is looked up.
TEST_F(ServerPagesTest, DispatchTableAndTheTokenRule) {
  struct {
    const char* target;
    bool token;
    int status;
    const char* reason;
  } cases[] = {
      {"j8?cmd=results&search=Files", true, 200, "OK"},
      {"results?search=Files", true, 200, "OK"},
      {"results?search=Files", false, 403, "Forbidden"},
      {"", false, 403, "Forbidden"},
      {"search?search=Files", false, 403, "Forbidden"},
      {"contents?search=Files&item=11", false, 403, "Forbidden"},
      {"wait?search=Files&item=11", false, 403, "Forbidden"},
      {"j8?cmd=contents&search=Files&item=11", false, 403, "Forbidden"},
      {"j8", true, 404, "Invalid Request"},
      {"results?search=Nope", true, 404, "Invalid search"},
      {"results?search=Files&firstRow=-1", true, 404, "Invalid Request"},
      {"wait?search=Files&item=11", true, 404, "File not found"},  // no conversion waited for
      {"", true, 200, "OK"},                                        // the first saved search's page
      {"style.css", false, 200, "OK"},                              // the folder's files are public
      {"file?name=style.css", false, 200, "OK"},
  };
  for (const auto& c : cases) {
    TPageAnswer a = Get(c.target, c.token);
    EXPECT_EQ(a.Response.Status, c.status) << c.target;
    EXPECT_EQ(a.Response.Reason, c.reason) << c.target;
  }
  EXPECT_EQ(Get("j8?cmd=results&search=Files").Response.Body, Get("results?search=Files").Response.Body);
  // The reason phrase stays the general "Invalid Request" while the body names the parameter and
  // echoes its value.
  EXPECT_EQ(Get("results?search=Files&firstRow=-1").Response.Body, "Illegal value for firstRow:  -1");
  // The name comes from the address and is put into the answer's body, so it must be escaped
  // there.
  EXPECT_EQ(Get("results?search=<b>").Response.Body, "Invalid search &lt;b&gt;");
}

// Get sends a valid token by default, so these refusals come from the account check alone. The
// name is compared with its case: "Ann" is refused where "ann" is accepted. TempFolder can stay
// empty because no request here gets as far as a conversion.
TEST_F(ServerPagesTest, TheAccountCheckCoversResultsAndContents) {
  TServerPagesSettings s;
  s.AppDir = app_.string();
  s.RequireUserName = true;
  s.UserName = "ann";
  pages_ = std::make_unique<TServerPages>(backend_, s, [](const std::string&) {});
  EXPECT_EQ(Get("results?search=Files").Response.Status, 403);
  EXPECT_EQ(Get("results?search=Files&user=bob").Response.Status, 403);
  EXPECT_EQ(Get("contents?search=Files&item=11&user=Ann").Response.Status, 403);
  EXPECT_EQ(Get("results?search=Files&user=ann").Response.Status, 200);
}

TEST_F(ServerPagesTest, StaticFilesStayInsideTheirFolders) {
  sandbox_.WriteFile("app/logo.gif", "GIF-app");
  // These files really exist, so a 404 for them below shows a refusal and not mere absence. One
  // lies above the program folder, one directly in the temporary folder, one is empty and one is a
  // link leading out of the server folder.
  sandbox_.WriteFile("secret.gif", "GIF-secret");
  sandbox_.WriteFile("j8tmp/left.gif", "GIF-temp");
  sandbox_.WriteFile("app/server/empty.css", "");
  fs::create_symlink("/etc/passwd", app_ / "server" / "link.css");
  // The picture of the program folder when the server folder lacks it.
  EXPECT_EQ(Get("logo.gif", false).Response.Body, "GIF-app");
  // The server folder takes precedence once it has the file, and the earlier answer from the
  // program folder must not be reused.
  sandbox_.WriteFile("app/server/logo.gif", "GIF-server");
  EXPECT_EQ(Get("logo.gif", false).Response.Body, "GIF-server");
  for (std::string target : {"file?name=..%5Cx", "c:x", "file?name=/etc/passwd", "/etc/passwd",
                             "file?name=%2E%2E/x", "x%00.gif", "file?name=../secret.gif", "left.gif",
                             "link.css", "empty.css", "style.css/", "file?name=", "nothing.css"}) {
    // The token is given, so the 404 cannot be put down to a missing token: even a trusted page
    // may not reach these paths.
    TPageAnswer a = Get(target, true);
    EXPECT_EQ(a.Response.Status, 404) << target;
    EXPECT_EQ(a.Response.Body.find("root:"), std::string::npos) << target;
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(a.Response.Body.rfind("File not found: ", 0), 0u) << target;
  }
  // The message shows the decoded name: "%5C" has become a backslash.
  EXPECT_EQ(Get("file?name=..%5Cx").Response.Body, "File not found: ..\\x");
  EXPECT_EQ(Get("c:x").Response.Body, "File not found: c:x");
  EXPECT_EQ(Get("empty.css").Response.Body, "File not found: empty.css");
}

TEST_F(ServerPagesTest, ConditionalPicturesAnswerNotModified) {
  const fs::path pic = app_ / "server" / "dotclear.png";
  // Access and modification time in whole seconds, the precision of an HTTP date, so the equality
  // case below is exact.
  utimbuf times{784111777, 784111777};
  ASSERT_EQ(::utime(pic.c_str(), &times), 0);
  TPageAnswer a = Get("dotclear.png", false);
  EXPECT_EQ(a.Response.Modified, 784111777);
  EXPECT_EQ(a.Response.ContentType, "image/png");
  EXPECT_EQ(Get("dotclear.png", false, 784111777).Response.Status, 304);
  // A browser date at or after the file's time counts as unchanged: both the same second and 100
  // seconds later give 304.
  TPageAnswer nm = Get("dotclear.png", false, 784111777 + 100);
  EXPECT_EQ(nm.Response.Status, 304);
  EXPECT_EQ(nm.Response.Body, "");
  EXPECT_EQ(nm.Response.Modified, 0);  // so "Cache-Control: no-cache"
  // Changed after the browser's copy: the new bytes.
  EXPECT_EQ(Get("dotclear.png", false, 784111777 - 1).Response.Status, 200);
}

TEST_F(ServerPagesTest, ResultRowsWindowsAndFormats) {
  std::string page = Get("results?search=Files&firstRow=0&count=15&seq=7").Response.Body;
  EXPECT_NE(page.find("var seq = 7;"), std::string::npos);
  // totRows counts all rows found, not those in the window; it stays 3 even when firstRow=5 lies
  // past the end and the arrays are empty.
  EXPECT_NE(page.find("var totRows = 3;"), std::string::npos);
  EXPECT_NE(page.find("new Array(11,12,13)"), std::string::npos);
  const std::string cells = Between(page, "var cells = new Array(\n", "\n);");
  EXPECT_EQ(cells,
            "  new Array(\"alpha.txt\",\"/docs\"),\r\n"
            "  new Array(\"say &quot;hi&quot; &lt;now&gt;.html\",\"/web\"),\r\n"
            "  new Array(\"gamma.png\",\"/pics\")");
  page = Get("results?search=Files&firstRow=5").Response.Body;
  EXPECT_NE(page.find("var totRows = 3;"), std::string::npos);
  EXPECT_NE(page.find("var items = new Array();"), std::string::npos);
  EXPECT_EQ(Between(page, "var cells = new Array(\n", "\n);"), "");
  page = Get("results?search=Files&firstRow=1&count=1").Response.Body;
  // In JavaScript, new Array(12) makes twelve empty slots instead of a list holding 12. The extra
  // 0 makes a one-row window a real list, so the page must take the row count from elsewhere than
  // this array's length.
  EXPECT_NE(page.find("new Array(12,0)"), std::string::npos);

  // Hits are marked in the escaped cell text, then the cell is escaped for
  // its script string.
  page = Get("results?search=Files&term=hi").Response.Body;
  // The quotes of the added tags become \" so they do not end the script string, and "</" becomes
  // "<\/" so that no cell can close the script element. The cell's own quotes are already &quot;
  // by then.
  EXPECT_NE(page.find("\"say &quot;<span style=\\\"background-color:#ffff00\\\"><a name=\\\"_j8_m_000001\\\">hi"
                      "<\\/a><\\/span>&quot; &lt;now&gt;.html\""),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("var totRows = 1;"), std::string::npos);

  TPageAnswer tab = Get("results?search=Files&format=tab");
  EXPECT_EQ(tab.Response.ContentType, "text/plain; charset=UTF-8");
  // Plain text, so quotes and angle brackets stay unescaped. Lines end in a lone carriage return,
  // and the Size column appears here though the page's cells leave it out.
  EXPECT_EQ(tab.Response.Body,
            "1\t3\rItem\tName\tFolder\tSize\r11\talpha.txt\t/docs\t10\r12\tsay \"hi\" <now>.html\t/web\t20\r"
            "13\tgamma.png\t/pics\t30\r");
}

TEST_F(ServerPagesTest, SortAndTermsReachTheSearch) {
  Get("results?search=Files&sort=-2");
  // The sort parameter counts visible columns from 1, with the sign as direction: -2 is the second
  // column, field 3, descending. Zero names no column and gives field -1.
  EXPECT_EQ(backend_.LastSortField, 3);
  EXPECT_TRUE(backend_.LastDescending);
  Get("results?search=Files&sort=0");
  EXPECT_EQ(backend_.LastSortField, -1);
  EXPECT_FALSE(backend_.LastDescending);
  // "term" is decoded once more after the whole address; "term1" is on the
  // second visible column's field.
  Get("results?search=Files&term=a%2520b&term1=web");
  ASSERT_EQ(backend_.LastTerms.size(), 2u);
  // Traced: "a%2520b" becomes "a%20b" when the address is decoded and "a b" when the term is. The
  // plain term is tied to no column, hence field -1.
  EXPECT_EQ(backend_.LastTerms[0].Text, "a b");
  EXPECT_EQ(backend_.LastTerms[0].Field, -1);
  EXPECT_EQ(backend_.LastTerms[1].Text, "web");
  EXPECT_EQ(backend_.LastTerms[1].Field, 3);

  // The reverse mapping: a stored key on field 3, descending, must come back to the page as column
  // -2.
  backend_.SortKeys = {{3, true}};
  std::string page = Get("search?search=Files").Response.Body;
  EXPECT_NE(page.find("var sortColumn = -2;"), std::string::npos);
  EXPECT_NE(page.find("var columnNames = [\"Name\",\"Folder\"];"), std::string::npos);
  EXPECT_NE(page.find("var columnWidths = [200,150];"), std::string::npos);
  EXPECT_NE(page.find("var tabNames = [\"Files\",\"Email\"];"), std::string::npos);
  EXPECT_NE(page.find("<body data-search=\"Files\">"), std::string::npos);
  // A leftover placeholder mark would mean that the template holds a name the code does not fill
  // in.
  EXPECT_EQ(page.find("<!--%"), std::string::npos);
  // The template was read a moment ago, so this also shows that a remembered copy does not stand
  // in for a deleted file.
  fs::remove(app_ / "server" / "search_template.htm");
  TPageAnswer missing = Get("search?search=Files");
  EXPECT_EQ(missing.Response.Status, 404);
  EXPECT_EQ(missing.Response.Body, "Could not find search_template.htm");
}

TEST_F(ServerPagesTest, HitMarkingSkipsTagsAndOverlaps) {
  // The first list holds the rows, not needed for marking, and the second the terms with their
  // fields. The "foo" inside the title attribute is passed over and takes no number, so the one in
  // the text is 000001.
  FakeResults terms({}, {{"foo", -1}});
  EXPECT_EQ(MarkHitsInHtml("<a title=foo>bar</a> foo", terms, -1),
            "<a title=foo>bar</a> <span style=\"background-color:#ffff00\"><a name=\"_j8_m_000001\">foo</a></span>");
  FakeResults two({}, {{"aaa", -1}});
  // "aaaa" holds "aaa" at 1 and at 2: the second starts inside the first.
  const std::string marked = MarkHitsInHtml("aaaa é aaa", two, -1);
  // The first hit covers three letters and leaves the fourth "a" outside the mark. The "é" takes
  // two bytes in UTF-8, so mixing up byte and character positions would shift the second mark.
  EXPECT_NE(marked.find("_j8_m_000001\">aaa</a></span>a é "), std::string::npos) << marked;
  EXPECT_NE(marked.find("_j8_m_000002\">aaa</a>"), std::string::npos) << marked;
  // The skipped overlapping hit uses up no number, so the marks stay consecutive.
  EXPECT_EQ(marked.find("_j8_m_000003"), std::string::npos);
  FakeResults field({}, {{"foo", 3}});
  EXPECT_EQ(MarkHitsInHtml("foo", field, 2), "foo");  // a term of another column
}

TEST_F(ServerPagesTest, ContentsByKindWithSandboxedItemPages) {
  const fs::path page = sandbox_.WriteFile("docs/page.html", "<p>say hello</p><script>x</script>");
  // Folder and file names that look like tags check that names are escaped when a page shows them.
  const fs::path dir = sandbox_.Root() / "docs" / "a<b>";
  fs::create_directories(dir);
  const fs::path song = sandbox_.WriteFile("docs/<i>.mp3", "ID3");
  // Item 20 has a path with no file behind it, while 99999 below has no path at all; the two take
  // different ways to their answers.
  backend_.Files = {{11, page.string()}, {12, dir.string()}, {13, song.string()}, {20, "/nonexistent/x.html"}};
  TPageAnswer a = Get("contents?search=Files&item=11&term=hello");
  EXPECT_EQ(a.Response.Status, 200);
  EXPECT_EQ(a.Response.ContentType, "text/html");  // the file tells its own encoding
  EXPECT_NE(a.Response.Body.find("_j8_m_000001\">hello</a>"), std::string::npos);
  ASSERT_FALSE(a.Response.Extra.empty());
  // The item's script is still in the page; the sandbox directive, which grants no scripts, is
  // what keeps a browser from running it.
  EXPECT_EQ(a.Response.Extra[0].rfind("Content-Security-Policy: sandbox;", 0), 0u);
  EXPECT_NE(Get("contents?search=Files&item=12").Response.Body.find("a&lt;b&gt; is a directory"), std::string::npos);
  EXPECT_NE(Get("contents?search=Files&item=13").Response.Body.find("&lt;i&gt;.mp3<p>This is an audio file."),
            std::string::npos);
  EXPECT_EQ(Get("contents?search=Files&item=20").Response.Status, 404);
  EXPECT_EQ(Get("contents?search=Files&item=99999").Response.Body,
            "<html><body><p>The requested item (99999) was not found.</body></html>");

  // Mail: the preview page, frames disabled, hits marked, sandboxed;
  // "launch" opens it on the desktop instead.
  backend_.Previews[11] = "<html><body>hello<IFRAME src=x></body></html>";
  a = Get("contents?search=Email&item=11&term=hello");
  EXPECT_EQ(a.Response.Body.find("<IFRAME"), std::string::npos);
  EXPECT_NE(a.Response.Body.find("<!-- src=x>"), std::string::npos);
  EXPECT_NE(a.Response.Body.find("_j8_m_000001\">hello"), std::string::npos);
  EXPECT_FALSE(a.Response.Extra.empty());
  EXPECT_EQ(Get("contents?search=Email&item=11&launch=1").Response.Body, "1");
  // Exactly one entry: the earlier request without "launch" only showed the preview.
  EXPECT_EQ(backend_.Launched, std::vector<int32_t>{11});
}

TEST_F(ServerPagesTest, DocumentsConvertOnceAndTheWaitEnds) {
  const fs::path doc = sandbox_.WriteFile("docs/notes.txt", "plain");
  backend_.Files[12] = doc.string();
  TPageAnswer a = Get("contents?search=Files&item=12&term=hello&frag=top'x");
  EXPECT_EQ(a.Response.Status, 200);
  EXPECT_EQ(a.Response.Reason, "Conversion in progress");
  const std::string& body = a.Response.Body;
  // The picture's address is the wait command, whose answer is held back until the conversion
  // ends. Its arrival fires onload, which loads the contents address again. The quote in frag is
  // sent as %27, since a bare one would end the script string early.
  EXPECT_EQ(body.rfind("<html><body><p>Document conversion in progress, please wait...<p><img onload=\"location.href='"
                       "contents?search=Files&item=12&term=hello&frag=top%27x&x=x#top%27x'\" src=\"j8?cmd=wait&search=Files&item=12&unique=",
                       0),
            0u)
      << body;
  // stoi stops at the quote after the digits, so only the number is read.
  const int unique = std::stoi(body.substr(body.find("&unique=") + 8));
  EXPECT_GE(unique, 0);
  EXPECT_LT(unique, 1000000);
  // A second request while it runs: the same page, no second conversion.
  EXPECT_EQ(Get("contents?search=Files&item=12").Response.Reason, "Conversion in progress");
  ASSERT_EQ(pages_->Conversions().size(), 1u);
  EXPECT_EQ(pages_->Conversions()[0]->Folder, "s1");
  TPageAnswer w = Get("wait?search=Files&item=12");
  // The wait is parked, not answered: the caller keeps the connection open until Poll reports this
  // conversion.
  ASSERT_EQ(w.Kind, TPageAnswer::Park);
  // The output is served to the token only, and only while it lives.
  backend_.ReleaseConversions();
  WaitDone();
  // Two contents requests and a wait led to a single conversion.
  EXPECT_EQ(backend_.Conversions, 1);
  bool answered = false;
  // WaitDone has already polled once without callbacks, yet the finished conversion is still
  // reported here, so an earlier Poll does not use up the notice.
  pages_->Poll([&](const TConversion& c) { answered = answered || c.Item == 12; }, nullptr);
  EXPECT_TRUE(answered);
  EXPECT_EQ(pages_->WaitDoneResponse().ContentType, "image/png");
  EXPECT_EQ(pages_->WaitDoneResponse().Modified, 0);
  a = Get("contents?search=Files&item=12&term=hello");
  EXPECT_EQ(a.Response.Reason, "OK");
  EXPECT_NE(a.Response.Body.find("_j8_m_000001\">hello</a>"), std::string::npos) << a.Response.Body;
  // The backslash separates the conversion's folder from the file. Unlike the public files of the
  // server folder, converted text is index content and needs the token.
  EXPECT_EQ(Get("file?name=s1\\out.html", true).Response.Status, 200);
  EXPECT_EQ(Get("file?name=s1\\out.html", false).Response.Status, 403);
  EXPECT_NE(std::find(log_.begin(), log_.end(), "Export process 1 completed.  Exit code: 0"), log_.end());
  // Past its life the conversion and its folder are gone.
  pages_->Now = [] { return std::chrono::steady_clock::now() + std::chrono::hours(1); };
  // The default lifetime is 864000 ms, 14.4 minutes, so moving the clock on by an hour passes it
  // without sleeping.
  bool expired = false;
  pages_->Poll(nullptr, [&](const TConversion&) { expired = true; });
  EXPECT_TRUE(expired);
  EXPECT_FALSE(fs::exists(temp_ / "s1"));
  EXPECT_EQ(Get("file?name=s1\\out.html", true).Response.Status, 404);
}

// A failed worker still counts as done, so the wait ends, and the next request gets the apology
// instead of another progress page or a new attempt.
TEST_F(ServerPagesTest, AFailedConversionSaysSorry) {
  backend_.Files[11] = sandbox_.WriteFile("docs/bad.doc", "x").string();
  backend_.ConversionError = 3;
  Get("contents?search=Files&item=11");
  backend_.ReleaseConversions();
  WaitDone();
  EXPECT_EQ(Get("contents?search=Files&item=11").Response.Body,
            "<html><body><p><p>Sorry, this file could not be converted for display.</body></html>");
}

}  // namespace
}  // namespace j8
