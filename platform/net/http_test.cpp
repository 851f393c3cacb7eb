/*
 * Exercises the request layer against local servers, mostly an HTTPS one that each test gets
 * afresh from the fixture. A test sets routes, sends a request with options from Trusting(), then
 * checks both the HttpResult and what the server recorded. The recorded requests matter because
 * they show what was really sent, which a failed result alone cannot. Two tests use bare loopback
 * ports instead, to get a peer that stays silent or a connection that fails.
 */
#include "platform/net/http.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/http_fixture.h"
#include "testing/sandbox.h"

namespace j8::plat::net {
namespace {

using j8::testing::HttpFixtureServer;
using j8::testing::HttpRoute;

// server_ is built from sandbox_, which the base class has already constructed by then. A new
// server per test means Requests() starts empty, so the exact counts below hold.
class HttpTest : public j8::testing::SandboxTest {
 protected:
  HttpOptions Trusting() const {
    HttpOptions o;
    o.ca_file = server_.CaFile();
    o.connect_timeout_ms = 5000;
    return o;
  }
  HttpFixtureServer server_{sandbox_.Root().string(), /*https=*/true};
};

TEST_F(HttpTest, GetsOverHttpsWithTheTrustedCertificateOnly) {
  server_.SetRoute("/a", {200, "hello body"});
  std::string body;
  HttpResult r = HttpGet(server_.BaseUrl() + "/a?x=1", Trusting(), body);
  EXPECT_TRUE(r.Ok()) << r.error;
  EXPECT_EQ(body, "hello body");
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].target, "/a?x=1");

  // The system's trust store does not know the test certificate.
  HttpOptions plain;
  plain.connect_timeout_ms = 5000;
  // Only ca_file is left out compared with the request above, so the certificate check is what
  // makes this one fail.
  r = HttpGet(server_.BaseUrl() + "/a", plain, body);
  EXPECT_FALSE(r.Ok());
  EXPECT_FALSE(r.error.empty());
}

TEST_F(HttpTest, PostsTheBodyAsItIs) {
  server_.SetRoute("/up", {200, "size:5"});
  std::string reply;
  // Five bytes: a, NUL, b, 0xff, c. The literal is split because c is a hex digit and would
  // otherwise be read as part of the \xff escape; the length is given because the NUL would end
  // the string early.
  HttpResult r = HttpRequest("POST", server_.BaseUrl() + "/up", std::string("a\0b\xff" "c", 5), Trusting(),
                             [&](std::string_view p) {
                               reply.append(p);
                               return true;
                             });
  EXPECT_TRUE(r.Ok()) << r.error;
  EXPECT_EQ(reply, "size:5");
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].method, "POST");
  EXPECT_EQ(server_.Requests()[0].body, std::string("a\0b\xff" "c", 5));
}

TEST_F(HttpTest, BadAnswersAreBoundedAndReportedAsFailures) {
  server_.SetRoute("/loop", {302, "", 1, false, {"Location: /loop"}});
  // The 64 KiB body repeated 32 times is twice the 1 MiB max_body set below.
  server_.SetRoute("/big", {200, std::string(64 * 1024, 'x'), 32});  // 2 MiB
  server_.SetRoute("/cut", {200, "only half", 1, /*truncate=*/true});
  server_.SetRoute("/error", {500, "no new"});
  server_.SetRoute("/to-file", {302, "", 1, false, {"Location: file:///etc/passwd"}});

  HttpOptions o = Trusting();
  o.max_redirects = 3;
  o.max_body = 1 << 20;
  std::string body;
  HttpResult loop = HttpGet(server_.BaseUrl() + "/loop", o, body);
  EXPECT_FALSE(loop.Ok());
  // The first request plus the three redirects allowed makes four.
  EXPECT_LE(server_.Requests().size(), 4u);

  HttpResult big = HttpGet(server_.BaseUrl() + "/big", o, body);
  EXPECT_FALSE(big.Ok());
  EXPECT_TRUE(big.too_large);
  EXPECT_LE(body.size(), size_t{1} << 20);

  HttpResult cut = HttpGet(server_.BaseUrl() + "/cut", o, body);
  EXPECT_FALSE(cut.Ok());

  HttpResult error = HttpGet(server_.BaseUrl() + "/error", o, body);
  // A server error is still an answer: sent is true, and it is the status that makes Ok() false.
  EXPECT_TRUE(error.sent);
  EXPECT_EQ(error.status, 500);
  EXPECT_FALSE(error.Ok());

  HttpResult to_file = HttpGet(server_.BaseUrl() + "/to-file", o, body);
  EXPECT_FALSE(to_file.Ok());
  EXPECT_TRUE(body.empty());
}

TEST_F(HttpTest, AnUnfollowedRedirectIsAnsweredWithItsAddress) {
  // Trusting() leaves max_redirects at 0, so this address is only reported and nothing has to
  // listen there.
  server_.SetRoute("/r", {301, "", 1, false, {"Location: https://127.0.0.1:1/i.gif"}});
  std::string body;
  HttpResult r = HttpGet(server_.BaseUrl() + "/r", Trusting(), body);
  EXPECT_TRUE(r.sent);
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.location, "https://127.0.0.1:1/i.gif");
}

// A redirect is followed from https to https, never down to plain http.
TEST_F(HttpTest, ARedirectFromHttpsToHttpIsRefused) {
  std::filesystem::create_directories(sandbox_.Root() / "plain");
  HttpFixtureServer plain((sandbox_.Root() / "plain").string(), /*https=*/false);
  plain.SetRoute("/a", {200, "in the clear"});
  server_.SetRoute("/a", {200, "kept secret"});
  server_.SetRoute("/down", {302, "", 1, false, {"Location: " + plain.BaseUrl() + "/a"}});
  server_.SetRoute("/same", {302, "", 1, false, {"Location: " + server_.BaseUrl() + "/a"}});
  HttpOptions o = Trusting();
  o.max_redirects = 5;
  std::string body;
  HttpResult r = HttpGet(server_.BaseUrl() + "/down", o, body);
  EXPECT_FALSE(r.Ok());
  EXPECT_TRUE(body.empty()) << body;
  // Shows that the refusal came before any request went out in the clear, not after an answer was
  // thrown away.
  EXPECT_TRUE(plain.Requests().empty());
  // The same options follow a redirect that stays on https, so the failure above was due to the
  // scheme and not to redirects as such.
  r = HttpGet(server_.BaseUrl() + "/same", o, body);
  EXPECT_TRUE(r.Ok()) << r.error;
  EXPECT_EQ(body, "kept secret");
}

TEST_F(HttpTest, PiecesAreNoLargerThanAskedAndTheCallbackCanStop) {
  server_.SetRoute("/d", {200, std::string(10000, 'y')});
  HttpOptions o = Trusting();
  o.chunk = 1024;
  size_t largest = 0, total = 0;
  HttpResult r = HttpRequest("GET", server_.BaseUrl() + "/d", {}, o, [&](std::string_view p) {
    largest = std::max(largest, p.size());
    total += p.size();
    return true;
  });
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(total, 10000u);
  // 10000 bytes need at least ten pieces at this limit, nine of 1024 and one of 784.
  EXPECT_LE(largest, 1024u);

  r = HttpRequest("GET", server_.BaseUrl() + "/d", {}, o, [](std::string_view) { return false; });
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(r.Ok());
}

TEST_F(HttpTest, NothingLeavesWithTheSwitchOffOrForOtherSchemes) {
  std::string body;
  SetNoNetwork(true);
  HttpResult r = HttpGet(server_.BaseUrl() + "/a", Trusting(), body);
  // The switch is process-wide, so it is turned back before the checks; left on, it would block
  // the requests of later tests.
  SetNoNetwork(false);
  EXPECT_TRUE(r.blocked);
  EXPECT_TRUE(server_.Requests().empty());

  // The last address has an accepted scheme and is refused for its blank; the others fail on the
  // scheme.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "-o/tmp/x", "gopher://a", "http://a b/"}) {
    EXPECT_FALSE(IsAllowedUrl(url)) << url;
    EXPECT_TRUE(HttpGet(url, Trusting(), body).blocked) << url;
  }
  EXPECT_TRUE(IsAllowedUrl("HTTPS://example.invalid/x?y=1"));
}

TEST_F(HttpTest, ACancelEndsARequestThatNeverGetsAnAnswer) {
  // A listening socket that never answers: the TLS handshake would wait for
  // the stall timeout.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which lets the system pick a free one; getsockname reads it back for the
  // URL.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The system completes TCP connections for a listening socket without accept, so the client
  // connects and then waits for a TLS reply.
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::atomic<bool> cancel{false};
  HttpOptions o = Trusting();
  o.cancel = &cancel;
  // Far longer than the 300 ms before the cancel. Should a timeout end the request first,
  // cancelled would stay false and the test would fail.
  o.stall_timeout_ms = 120000;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  std::string body;
  HttpResult r = HttpGet("https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x", o, body);
  // The thread holds a reference to cancel, so it must finish before that variable goes out of
  // scope.
  stopper.join();
  ::close(listener);
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(r.Ok());
}

TEST_F(HttpTest, AClosedPortFailsAtOnce) {
  std::string body;
  HttpResult r = HttpGet("https://127.0.0.1:1/x", Trusting(), body);
  EXPECT_FALSE(r.sent);
  EXPECT_FALSE(r.error.empty());
  // The failure happens below HTTP, so there is no status, but the errno of the failed connect is
  // passed on.
  EXPECT_NE(r.sys_error, 0);
}

}  // namespace
}  // namespace j8::plat::net
