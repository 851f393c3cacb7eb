/*
 * Exercises the download code in two layers: the plain rules (splitting addresses, joining page
 * text, decoding bodies, reading update answers) are called directly on local values, while the
 * jobs run against a fixture HTTP server. The job tests get their results through one shared
 * TMainWindowNetState, which has to be attached before a job starts and is detached afterwards.
 * The static Execute calls finish their work before returning, so their results are checked at
 * once; a constructed TDownloadFileThread and the pings work in the background and are awaited
 * with WaitFor.
 */
#include "web/downloads.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/net/http.h"
#include "testing/fake_clock.h"
#include "testing/http_fixture.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

using testing::HttpFixtureServer;
using testing::HttpRoute;

// Builds a gzip body by hand: a ten-byte header, a raw deflate stream and eight zero bytes where
// checksum and length belong. Window bits of -15 make zlib leave out its own wrapper, which would
// otherwise sit between header and data.
std::string Gzip(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // The explicit length of 10 keeps the NUL bytes; without it the string would end after its third
  // byte.
  std::string out("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
  // deflateBound gives room for the worst case, so a single deflate call with Z_FINISH can
  // complete the stream.
  std::vector<char> buf(deflateBound(&z, text.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(buf.data());
  z.avail_out = static_cast<uInt>(buf.size());
  deflate(&z, Z_FINISH);
  out.append(buf.data(), buf.size() - z.avail_out);
  deflateEnd(&z);
  return out + std::string(8, '\0');  // the trailer is not read
}

// Polls `done` on the calling thread, with pauses of 10 ms, for up to 20 seconds.
template <typename F>
bool WaitFor(F done) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20); std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, for a condition that came true during the final sleep.
  return done();
}

// CrackUrl hands back the completed address, not the text it was given: a missing scheme becomes
// http, and the port then defaults to 80.
TEST(DownloadRules, AddressesAreSplitAndRefusedAsTheRulesSay) {
  TUrlParts p;
  ASSERT_TRUE(CrackUrl("example.invalid/search?q=a", p));
  EXPECT_EQ(p.url, "http://example.invalid/search?q=a");
  EXPECT_EQ(p.host, "example.invalid");
  EXPECT_EQ(p.port, 80);
  EXPECT_EQ(p.path, "/search");
  EXPECT_EQ(p.extra, "?q=a");
  ASSERT_TRUE(CrackUrl("https://127.0.0.1:8443", p));
  EXPECT_EQ(p.url, "https://127.0.0.1:8443");  // https stays https
  EXPECT_EQ(p.port, 8443);
  // The path is reported as "/" although `url` itself stays without a final slash.
  EXPECT_EQ(p.path, "/");

  // Refused are schemes other than http and https, an empty host, a port above 65535, user
  // information, overlong input and a blank in the host.
  for (const std::string& bad : {std::string("file:///etc/passwd"), std::string("ftp://h/x"), std::string("http://"),
                                std::string("http://h:99999/"), std::string("http://user@h/"),
                                "http://" + std::string(2050, 'a') + ".com", "http://" + std::string(257, 'h') + "/",
                                std::string("http://a b/")})
    EXPECT_FALSE(CrackUrl(bad, p)) << bad;
}

// A lone LF, a lone CR and a CR LF pair each come out as one CR LF. The second piece continues the
// last entry of the buffer, so two calls still leave one entry, but each call gives its own
// notice.
TEST(DownloadRules, PageTextJoinsTheLastLineWithCrLfLineBreaks) {
  TMainWindowNetState state;
  int notices = 0;
  state.on_page_appended = [&] { ++notices; };
  AppendToPageBuffer(state, "ab\ncd\r");
  AppendToPageBuffer(state, "ef\r\ngh");
  ASSERT_EQ(state.page_buffer.size(), 1u);
  EXPECT_EQ(state.page_buffer[0], "ab\r\ncd\r\nef\r\ngh");
  EXPECT_EQ(notices, 2);
}

TEST(DownloadRules, PageBodiesAreDecodedAsFarAsTheyAreSound) {
  EXPECT_EQ(DecodePageBody("<html>plain</html>"), "<html>plain</html>");  // its first two bytes too
  const std::string page(100000, 'p');
  bool ok = false;
  EXPECT_EQ(DecodePageBody(Gzip(page), &ok), page);
  EXPECT_TRUE(ok);
  // Cut in the middle, the stream still yields its sound beginning: the text that was decoded is
  // returned and `ok` alone tells that the end is missing.
  const std::string gz = Gzip(page + std::string(50000, 'q'));
  const std::string half = DecodePageBody(gz.substr(0, gz.size() / 2), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(half.substr(0, 1000), page.substr(0, 1000));
  // The first two bytes are those of gzip, but the third is a blank instead of the deflate method
  // 8. Such a body must end with `ok` false and not with an exception.
  EXPECT_NO_THROW(DecodePageBody(std::string("\x1f\x8b garbage that is no deflate stream", 36), &ok));
  EXPECT_FALSE(ok);
}

// Each reply is applied to a fresh state. "0" stands for no new version and "-" for a failed
// check, the same values that TUpdateChecker::CheckStep reads later.
TEST(DownloadRules, UpdateAnswersSetTheWindowFields) {
  struct Case {
    std::string reply;
    std::string result;  // UpdateCheckResult afterwards ("?" = unchanged)
    std::string file;
    int64_t size;
  } cases[] = {
      {"no new version", "0", "", 0},
      {"size:1234file:https://dl.example.invalid/pub/x.exe\r\n", "https://dl.example.invalid/pub/x.exe",
       "/dl/x.exe", 1234},
      {"size:12a4file:https://dl.example.invalid/x.exe", "-", "", 0},   // no number
      {"size:5file:https://h.invalid/..", "-", "", 0},                   // no plain name
      {"size:5file:https://h.invalid/a b.exe", "-", "", 0},
      {"size:5file:file:///etc/passwd", "-", "", 0},                     // no http address
      {"size:file:https://h.invalid/x.exe", "?", "", 0},                 // p + 5 is not before q
      {"", "-", "", 0},
      {"\xff\xfe garbage", "?", "", 0},
  };
  for (const auto& c : cases) {
    TMainWindowNetState state;
    // The preset "?" is a value that no reply produces, which makes "left alone" distinguishable
    // from "set to empty".
    state.UpdateCheckResult = "?";
    ApplyUpdateReply(state, c.reply, "/dl");
    EXPECT_EQ(state.UpdateCheckResult, c.result) << c.reply;
    EXPECT_EQ(state.UpdateFileName, c.file) << c.reply;
    EXPECT_EQ(state.UpdateSize, c.size) << c.reply;
  }
}

// The reply also contains "no new", which alone would give "0"; the result staying "?" shows that
// the message page was taken instead.
TEST(DownloadRules, AMessagePageWinsOverTheOtherAnswers) {
  TMainWindowNetState state;
  state.UpdateCheckResult = "?";
  ApplyUpdateReply(state,
                   "no new\n<?xml version=\"1.0\"?><HTMLMessageMode><WindowTitle>Win</WindowTitle>"
                   "<BannerTitle>Ban</BannerTitle><HTMLFile><![CDATA[<p>hi</p>]]></HTMLFile></HTMLMessageMode>"
                   "<URL>after.html</URL>",
                   "/dl");
  EXPECT_EQ(state.UpdateCheckResult, "?");
  EXPECT_TRUE(state.MessagePending);
  EXPECT_EQ(state.MessageCaption, "Win");
  EXPECT_EQ(state.MessageTitle, "Ban");
  EXPECT_EQ(state.MessageHtml, "<p>hi</p>");
  EXPECT_EQ(state.MessagePage, "");  // after the end of the message mode

  // No version in the declaration, or HTML that is text instead of CDATA: nothing to show.
  ApplyUpdateReply(state, "<?xml encoding=\"x\"?><HTMLMessageMode><URL>u</URL></HTMLMessageMode>", "/dl");
  // The state still has MessagePending set from the first reply, so this also demands that a
  // refused page clears the flag.
  EXPECT_FALSE(state.MessagePending);
  ApplyUpdateReply(state, "<?xml version=\"1.0\"?><HTMLMessageMode><HTMLFile>text</HTMLFile></HTMLMessageMode>", "/dl");
  EXPECT_FALSE(state.MessagePending);
}

// With `true` a single word is trimmed and completed to a www and .com address; with `false` just
// a missing scheme is added. The scheme is recognised in any letter case and kept as typed.
TEST(DownloadRules, FavouriteAddressesAsTheDialogMakesThem) {
  EXPECT_EQ(FavoriteUrlFromText(" word ", true), "http://www.word.com");
  EXPECT_EQ(FavoriteUrlFromText("example.org/a", false), "http://example.org/a");
  EXPECT_EQ(FavoriteUrlFromText("HTTPS://example.org", false), "HTTPS://example.org");
  for (const char* good : {"http://example.org", "https://a.b/c?d=e"}) EXPECT_TRUE(IsValidFavoriteUrl(good)) << good;
  for (const char* bad : {"http://a..b", "http://a b.com", "http://example.", "http://localhost", "ftp://a.b",
                          "http://\xc3\xa9.com"})
    EXPECT_FALSE(IsValidFavoriteUrl(bad)) << bad;
}

// Gives each job test its own server and window state. The trusted CA file and the attached state
// are global to the download code, so TearDown has to undo both or they would leak into later
// tests.
class DownloadJobTest : public testing::SandboxTest {
 protected:
  void SetUp() override {
    SetDownloadTrustFileForTesting(server_.CaFile());
    AttachMainWindowNetState(state_);
  }
  void TearDown() override {
    AttachMainWindowNetState(nullptr);
    SetDownloadTrustFileForTesting("");
  }
  std::string Url(const std::string& path) const { return server_.BaseUrl() + path; }

  // `sandbox_` belongs to the base class and therefore exists before this initialiser asks for its
  // root.
  HttpFixtureServer server_{sandbox_.Root().string(), true};
  std::shared_ptr<TMainWindowNetState> state_ = std::make_shared<TMainWindowNetState>();
};

TEST_F(DownloadJobTest, AFileDownloadsWithProgressAndCountsAsDone) {
  // The route sends its 1000-byte body 10 times, which gives the 10000 bytes named in UpdateSize;
  // the percentages are reckoned against that number.
  server_.SetRoute("/x.bin", {200, std::string(1000, 'z'), 10});
  state_->UpdateSize = 10000;
  const std::string target = (sandbox_.Root() / "x.bin").string();
  std::vector<int> percents;
  std::atomic<int> counter{0};
  std::string finished = "?";
  // A leading 0 means a plain download, where the third field is the target file. In query mode
  // (1) the same field carries the query data and the fourth the download folder.
  TDownloadFileThread::Execute({0, Url("/x.bin"), target, "", [&](int p) { percents.push_back(p); }, &counter,
                                [&](const std::string& f) { finished = f; }});
  EXPECT_EQ(finished, target);
  EXPECT_EQ(std::filesystem::file_size(target), 10000u);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(counter.load(), 10000);
}

// All runs share one target, so a single check at the end shows that none of them left a file. A
// failure is reported as an empty name; the preset "?" would remain if the callback were not
// called at all.
TEST_F(DownloadJobTest, FailedCancelledOrOversizedDownloadsLeaveNoFile) {
  server_.SetRoute("/err", {500, "server error page"});
  server_.SetRoute("/huge", {200, std::string(64 * 1024, 'h'), 200});  // 12.5 MiB against a named 1000
  server_.SetRoute("/slow", {200, std::string(1024, 's'), 4000});
  const std::string target = (sandbox_.Root() / "t.bin").string();
  auto run = [&](const std::string& path, std::function<void(int)> progress = {}) {
    std::string finished = "?";
    TDownloadFileThread::Execute({0, Url(path), target, "", progress, nullptr,
                                  [&](const std::string& f) { finished = f; }});
    return finished;
  };
  state_->UpdateSize = 1000;
  EXPECT_EQ(run("/err"), "");
  EXPECT_EQ(run("/huge"), "");
  // Matches the /slow route exactly (1024 * 4000 bytes), so that this run fails through the
  // cancelling and not through its size.
  state_->UpdateSize = 4096000;
  EXPECT_EQ(run("/slow", [&](int) {
              std::lock_guard lock(state_->UpdateCheckLock);
              state_->DownloadActive = false;  // the user cancels at the first piece
            }),
            "");
  EXPECT_FALSE(std::filesystem::exists(target));
  // A target that cannot be created: nothing is fetched.
  const size_t before = server_.Requests().size();
  std::string finished = "?";
  TDownloadFileThread::Execute({0, Url("/err"), (sandbox_.Root() / "no/such/dir/t").string(), "", {}, nullptr,
                                [&](const std::string& f) { finished = f; }});
  EXPECT_EQ(finished, "");
  EXPECT_EQ(server_.Requests().size(), before);
}

TEST_F(DownloadJobTest, TheUpdateQueryCarriesItsDataAndLeavesTheAnswer) {
  server_.SetRoute("/kespclient_checkver", {200, "size:77file:" + Url("/J8setup.bin")});
  // The constructor starts the work on its own thread, hence the wait for Finished() before
  // anything is read.
  TDownloadFileThread job({1, Url("/kespclient_checkver"), "ver=1.0&logid=5&chan=a%20b", "/dl", {}, nullptr, {}});
  ASSERT_TRUE(WaitFor([&] { return job.Finished(); }));
  ASSERT_EQ(server_.Requests().size(), 1u);
  // The data is joined to the address with "?" and sent as given; "%20" is not escaped a second
  // time.
  EXPECT_EQ(server_.Requests()[0].target, "/kespclient_checkver?ver=1.0&logid=5&chan=a%20b");
  std::lock_guard lock(state_->UpdateCheckLock);
  EXPECT_EQ(state_->UpdateCheckResult, Url("/J8setup.bin"));
  EXPECT_EQ(state_->UpdateFileName, "/dl/J8setup.bin");
  EXPECT_EQ(state_->UpdateSize, 77);
}

// The error page's text "no new" would read as "0" if the body were looked at, so "-" proves that
// the status is checked first.
TEST_F(DownloadJobTest, AFailedQueryIsAFailureAndNoWindowMeansNoRequest) {
  server_.SetRoute("/q", {500, "no new"});  // an error page is no answer
  TDownloadFileThread::Execute({1, Url("/q"), "", "/dl", {}, nullptr, {}});
  EXPECT_EQ(state_->UpdateCheckResult, "-");

  AttachMainWindowNetState(nullptr);
  TDownloadFileThread::Execute({1, Url("/q"), "", "/dl", {}, nullptr, {}});
  // Still the one request from before: with no state attached the job ends without asking the
  // server.
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(DownloadJobTest, PagesReachTheBufferAndPingsAreThrottled) {
  server_.SetRoute("/plain", {200, "<html>one\ntwo</html>"});
  server_.SetRoute("/gz", {200, Gzip("zipped\rpage"), 1, false, {"Content-Encoding: gzip"}});
  state_->page_buffer = {"old"};
  // The first flag set to true starts the buffer anew, which is why "old" is gone afterwards.
  TDownloadPageThread::Execute(Url("/plain"), true, false);
  EXPECT_EQ(state_->page_buffer, (std::vector<std::string>{"<html>one\r\ntwo</html>"}));
  TDownloadPageThread::Execute(Url("/gz"), false, false);
  EXPECT_EQ(state_->page_buffer.back(), "zipped\r\npage");

  testing::FakeClock clock;
  // The throttle outlives a single test, so a ping sent earlier could otherwise block the first
  // one here.
  ResetPingThrottleForTesting();
  const size_t before = server_.Requests().size();
  EXPECT_TRUE(PingSearchEngine(Url("/plain")));
  clock.Advance(199999);
  // 199999 units after the first ping is one too few. The refused attempt does not restart the
  // interval, since one unit more is enough for the next ping.
  EXPECT_FALSE(PingSearchEngine(Url("/plain")));
  clock.Advance(1);
  EXPECT_TRUE(PingSearchEngine(Url("/plain")));
  // Pings are sent in the background; two requests must arrive, for the two accepted calls out of
  // three.
  EXPECT_TRUE(WaitFor([&] { return server_.Requests().size() == before + 2; }));
  EXPECT_EQ(state_->page_buffer.back(), "zipped\r\npage");  // pings store nothing
}

}  // namespace
}  // namespace j8
