// The server on real loopback sockets: the refusals of its safe form, the
// framing of requests on kept-alive connections, and the bound on parked
// waits. Clients run on a thread of their own with plain sockets while the
// test's thread runs the event loop.
#include "server/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "server/http_test_client.h"
#include "server/server_test_fakes.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace j8::testing;

// Qt keeps references to argc and argv for the life of the application object, so both are static
// here. The object is made on the first call and never deleted. SetUp makes that first call, which
// ties the event loop to the thread that runs the tests.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "server_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// Reads one answer from each of `fds` until `count` answers beginning with
// `start` are in (or 10 s pass); the sockets that gave none go to `others`.
int AnswersOf(const std::vector<int>& fds, int count, const std::string& start, std::vector<int>* others) {
  // A socket counts as answered as soon as it turns readable, before its text is looked at. One
  // that sends a different start therefore raises neither the result nor `others`; callers see it
  // as a missing answer.
  std::vector<bool> answered(fds.size(), false);
  int got = 0;
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (got < count && Clock::now() < until) {
    // The poll set is rebuilt each round from the sockets still silent. One already read would
    // turn readable again when closed and be counted twice.
    std::vector<pollfd> p;
    for (size_t i = 0; i < fds.size(); ++i)
      if (!answered[i]) p.push_back({fds[i], POLLIN, 0});
    // The 100 ms limit brings control back to the loop condition, so the 10 s deadline holds even
    // when nothing arrives.
    if (::poll(p.data(), p.size(), 100) <= 0) continue;
    for (const pollfd& x : p) {
      if (!(x.revents & POLLIN)) continue;
      // The poll set leaves out answered sockets, so its positions differ from those in `fds`. The
      // lookup by descriptor works because open descriptors are distinct.
      const size_t i = static_cast<size_t>(std::find(fds.begin(), fds.end(), x.fd) - fds.begin());
      answered[i] = true;
      // rfind with position 0 can match only at the beginning, which makes it a prefix test.
      if (Receive(x.fd, 1, 2000).rfind(start, 0) == 0) ++got;
    }
  }
  // When the loop ends at `count`, the sockets not read so far are handed over still open, so that
  // the caller can wait on them later.
  if (others)
    for (size_t i = 0; i < fds.size(); ++i)
      if (!answered[i]) others->push_back(fds[i]);
  return got;
}

// Runs `f` on a thread while this thread runs the event loop.
template <class F>
auto WithLoop(F f) {
  // The async policy is required: a deferred task would start only at get(), so wait_for would
  // never report ready and the loop below would not end.
  auto fut = std::async(std::launch::async, std::move(f));
  // Waiting without a pause keeps the event loop turning. The server works on this thread, so a
  // blocking wait would leave the client thread without answers.
  while (fut.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    App().processEvents(QEventLoop::AllEvents, 10);
  // get() also rethrows here whatever `f` threw on its own thread.
  return fut.get();
}

// Builds a private application folder, temp folder and log path in the sandbox for each test. The
// server is not started in SetUp, so a test can change config_ or backend_ first and then call
// Start; Get and Log need a started server.
class ServerTest : public j8::testing::SandboxTest {
 protected:
  void SetUp() override {
    App();
    const fs::path app = sandbox_.Root() / "app";
    fs::create_directories(app / "server");
    // The pages come from the source tree, so J8_SOURCE_DIR must be set in the environment. A
    // missing page makes copy_file throw and the test fail here.
    for (const char* f : {"search_template.htm", "results_template.htm", "dotclear.png", "style.css"})
      fs::copy_file(fs::path(std::getenv("J8_SOURCE_DIR")) / "server/pages" / f, app / "server" / f);
    fs::create_directories(sandbox_.Root() / "j8tmp");
    // Port 0 lets the system choose a free port, so tests can run side by side. The real number is
    // known only from server_->Port() after Start.
    config_.Port = 0;
    config_.Token = "0123456789abcdef0123456789abcdef";
    config_.VersionCode = "1000a";
    config_.LogPath = (sandbox_.Root() / "server.log").string();
    config_.MaxParkedWaits = 32;
    config_.Pages.AppDir = app.string();
    config_.Pages.TempFolder = (sandbox_.Root() / "j8tmp").string() + "/";
  }
  void TearDown() override {
    // A conversion may still be blocked in the fake's ConvertToText. It is let go before the
    // server is destroyed, so that the teardown does not depend on a thread that is still waiting.
    backend_.ReleaseConversions();
    server_.reset();
  }
  void Start() { server_ = std::make_unique<TServer>(backend_, config_); }
  // `extra` must be whole header lines, each with its own \r\n, because the blank line that ends
  // the headers is added straight after it.
  std::string Get(const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->Port()) + "\r\n" + extra +
           "\r\n";
  }
  std::string Log() {
    server_->Poll();  // which writes the lines out
    std::ifstream in(config_.LogPath);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Declared before server_, so it would also outlive the server if members were destroyed in
  // reverse order without TearDown.
  j8::testing::FakeBackend backend_;
  TServerConfig config_;
  std::unique_ptr<TServer> server_;
};

// Each case differs from an acceptable request in one respect, and goes out on its own exchange
// from the given source address. The expected text is only the start of the answer, so headers and
// body may vary.
TEST_F(ServerTest, RefusedRequests) {
  Start();
  const uint16_t port = server_->Port();
  const std::string tok = "token=" + config_.Token;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  struct {
    const char* what;
    std::string request;
    std::string source;
    std::string expect;  // the start of the answer; "" none at all
  } cases[] = {
      {"no token", Get("/results?search=Files"), "127.0.0.1", "HTTP/1.1 403 Forbidden"},
      {"a wrong token", Get("/results?search=Files&token=0123"), "127.0.0.1", "HTTP/1.1 403 Forbidden"},
      {"wrong Host", "GET /results?search=Files&" + tok + " HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) + "\r\n\r\n",
       "127.0.0.1", "HTTP/1.1 403 Forbidden"},
      {"no Host", "GET /results?search=Files&" + tok + " HTTP/1.1\r\n\r\n", "127.0.0.1", "HTTP/1.1 403 Forbidden"},
      {"/etc/passwd by name", Get("/file?name=/etc/passwd&" + tok), "127.0.0.1", "HTTP/1.1 404 File not found"},
      {"//etc/passwd", Get("//etc/passwd"), "127.0.0.1", "HTTP/1.1 404 File not found"},
      {"encoded dots", Get("/%2E%2E/x"), "127.0.0.1", "HTTP/1.1 404 File not found"},
      {"encoded dots by name", Get("/file?name=%2E%2E/server.log"), "127.0.0.1", "HTTP/1.1 404 File not found"},
      {"a NUL", Get("/x%00.gif"), "127.0.0.1", "HTTP/1.1 404 File not found"},
      {"POST", "POST /results?search=Files&" + tok + " HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\nab",
       "127.0.0.1", "HTTP/1.1 405 Method Not Allowed"},
      {"a GET with a body", Get("/?" + tok, "Content-Length: 5\r\n") + "hello", "127.0.0.1", "HTTP/1.1 400 Bad Request"},
      {"a header of 1 MB", "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n",
       "127.0.0.1", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a peer from 127.0.0.2", Get("/results?search=Files&" + tok), "127.0.0.2", ""},
  };
  // The request is sent on the client thread while this thread serves it; WithLoop returns only
  // when the exchange is over, so capturing `c` by reference holds.
  for (const auto& c : cases) {
    const std::string answer = WithLoop([&] { return Exchange(port, c.request, c.source); });
    // No answer needs an exact comparison: as a prefix, "" would match any answer at all.
    if (c.expect.empty()) EXPECT_EQ(answer, "") << c.what;
    else EXPECT_EQ(answer.rfind(c.expect, 0), 0u) << c.what << ": " << answer.substr(0, 200);
    // Whatever the status line says, the body must not carry the content of a password file or a
    // row of the fake's index.
    EXPECT_EQ(answer.find("root:"), std::string::npos) << c.what;
    EXPECT_EQ(answer.find("alpha.txt"), std::string::npos) << c.what;
  }
  EXPECT_NE(Log().find("127.0.0.2 Non-local connection rejected"), std::string::npos);
  // The token is never written to the log.
  EXPECT_EQ(Log().find(config_.Token), std::string::npos);
  EXPECT_NE(Log().find("GET /results?search=Files&token=*"), std::string::npos);
  Log();
  // Masking with perms::all leaves the nine permission bits, which must be exactly 0600: read and
  // write for the owner, nothing for group or others.
  EXPECT_EQ(fs::status(config_.LogPath).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ServerTest, TheTokenOpensTheIndexAndStaysInACookie) {
  Start();
  const uint16_t port = server_->Port();
  const std::string first = WithLoop([&] { return Exchange(port, Get("/results?search=Files&token=" + config_.Token)); });
  EXPECT_EQ(first.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(first.find("alpha.txt"), std::string::npos);
  EXPECT_NE(first.find("Set-Cookie: j8token=" + config_.Token + "; Path=/; HttpOnly; SameSite=Strict\r\n"),
            std::string::npos);
  EXPECT_NE(first.find("Content-Type: text/html; charset=UTF-8\r\n"), std::string::npos);
  // This request has no token in its address, so the cookie alone must open the index. It also
  // reaches the results through the /j8?cmd= form instead of /results.
  const std::string byCookie = WithLoop(
      [&] { return Exchange(port, Get("/j8?cmd=results&search=Files", "Cookie: j8token=" + config_.Token + "\r\n")); });
  EXPECT_EQ(byCookie.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(byCookie.find("alpha.txt"), std::string::npos);
  // Also under its own name.
  const std::string local = WithLoop([&] {
    // The capitals check that the host name is compared without regard to case.
    return Exchange(port, "GET /?token=" + config_.Token + " HTTP/1.1\r\nHost: LOCALHOST:" + std::to_string(port) + "\r\n\r\n");
  });
  EXPECT_EQ(local.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(server_->StartAddress(), "http://127.0.0.1:" + std::to_string(port) + "/?token=" + config_.Token);
}

// One connection carries three requests: the first cut into single bytes, the other two joined in
// one send. The parser must therefore neither expect a whole request in one read nor drop what
// follows the first one.
TEST_F(ServerTest, KeptAliveConnectionsTakeSplitAndPipelinedRequests) {
  Start();
  const uint16_t port = server_->Port();
  const std::string cookie = "Cookie: j8token=" + config_.Token + "\r\n";
  const std::string answers = WithLoop([&] {
    const int fd = Connect("127.0.0.1", port);
    // Byte by byte, then two at once.
    for (char ch : Get("/style.css")) SendAll(fd, std::string(1, ch));
    // The first answer is taken before more is sent, so the two later requests are the only ones
    // waiting together.
    std::string r = Receive(fd, 1, 5000);
    SendAll(fd, Get("/results?search=Files&format=tab", cookie) + Get("/results?search=Files&firstRow=2&format=tab", cookie));
    r += Receive(fd, 2, 5000);
    ::close(fd);
    return r;
  });
  EXPECT_EQ(answers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  const size_t a = answers.find("\r\n\r\n1\t3\rItem");
  const size_t b = answers.find("13\tgamma.png");
  ASSERT_NE(a, std::string::npos) << answers;
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(a, b);
  // Nobody asked for the connection to end, so none of the three answers may announce it.
  EXPECT_EQ(answers.find("Connection: close"), std::string::npos);
  // "Connection: close" is honoured.
  const std::string closed = WithLoop([&] {
    const int fd = Connect("127.0.0.1", port);
    SendAll(fd, Get("/style.css", "Connection: close\r\n"));
    // Two answers are requested though one will come, so Receive reads on until the connection
    // ends instead of stopping after the first.
    std::string r = Receive(fd, 2, 3000);  // ends early: the server closes
    ::close(fd);
    return r;
  });
  EXPECT_NE(closed.find("Connection: close\r\n"), std::string::npos);
}

TEST_F(ServerTest, ParkedWaitsAreBoundedAndAnsweredWhenTheConversionEnds) {
  const fs::path doc = sandbox_.WriteFile("docs/notes.txt", "x");
  // Gives item 12 a real file, which the fake's ItemFile then returns. The fake's conversion
  // blocks until ReleaseConversions, so the test decides how long the waits stay parked.
  backend_.Files[12] = doc.string();
  Start();
  const uint16_t port = server_->Port();
  const std::string cookie = "Cookie: j8token=" + config_.Token + "\r\n";
  // This first request starts the conversion, and its status line confirms that it is still
  // running before any client asks to wait for it.
  const std::string progress = WithLoop([&] { return Exchange(port, Get("/contents?search=Files&item=12", cookie)); });
  ASSERT_EQ(progress.rfind("HTTP/1.1 200 Conversion in progress\r\n", 0), 0u);

  constexpr int kClients = 500;
  // With 500 clients and a limit of 32, 468 must be refused at once and 32 must stay silent.
  const int parkedLimit = static_cast<int>(config_.MaxParkedWaits);
  // Every client asks to wait; the answers that come at once are refusals.
  std::vector<int> fds, waiting;
  const int busy = WithLoop([&] {
    for (int i = 0; i < kClients; ++i) {
      const int fd = Connect("127.0.0.1", port);
      // A failed connection is left out of `fds`. The expected counts are not lowered for it, so
      // it shows up as a failed check below.
      if (fd < 0) continue;
      SendAll(fd, Get("/wait?search=Files&item=12", cookie));
      fds.push_back(fd);
    }
    // Returns as soon as 468 refusals are in; the silent sockets land in `waiting`. The refused
    // ones stay open too and are closed only at the end.
    return AnswersOf(fds, kClients - parkedLimit, "HTTP/1.1 503 Service Unavailable", &waiting);
  });
  EXPECT_EQ(busy, kClients - parkedLimit);
  // An ASSERT, because the next phase expects an answer from exactly these sockets.
  ASSERT_EQ(static_cast<int>(waiting.size()), parkedLimit);
  EXPECT_EQ(server_->ParkedCount(), config_.MaxParkedWaits);

  // Wakes the conversion, whose end must answer every parked wait. Only the sockets in `waiting`
  // are read after this.
  backend_.ReleaseConversions();
  const int pictures = WithLoop([&] { return AnswersOf(waiting, parkedLimit, "HTTP/1.1 200 OK\r\n", nullptr); });
  EXPECT_EQ(pictures, parkedLimit);
  for (int fd : fds) ::close(fd);
  // Every client gone: so are their connections.
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (server_->ConnectionCount() > 0 && Clock::now() < until) App().processEvents(QEventLoop::AllEvents, 10);
  // The server learns of a closed client only through its event loop, so the loop above keeps
  // running until the count is zero or 10 s have passed.
  EXPECT_EQ(server_->ConnectionCount(), 0u);
  EXPECT_EQ(server_->ParkedCount(), 0u);
}

TEST_F(ServerTest, TwoHundredKeptAliveClientsAreAllAnsweredAndLeaveNothingOpen) {
  Start();
  const uint16_t port = server_->Port();
  // Counts the entries of /proc/self/fd. The directory iterator's own descriptor is in every
  // count, so it cancels out when two counts are compared.
  auto descriptors = [] {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  server_->Poll();  // the log is open from here on
  const int before = descriptors();
  const std::string request = Get("/results?search=Files&term=a&seq=3", "Cookie: j8token=" + config_.Token + "\r\n");
  // Bounded: 25 answers each, or 60 s at the most.
  const TLoad load = WithLoop([&] { return RunLoad(port, request, 200, 60.0, 25); });
  EXPECT_EQ(load.errors, 0u);
  // 200 clients with 25 answers each make 5000; a smaller number means the 60 s limit ended the
  // run first.
  EXPECT_EQ(load.answers, 200u * 25u);
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (server_->ConnectionCount() > 0 && Clock::now() < until) App().processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(server_->ConnectionCount(), 0u);
  // Clients and server share this process, so a socket left open on either side would raise the
  // count. Fewer than before is fine.
  EXPECT_LE(descriptors(), before);
}

// The same request is sent from two loopback addresses. Only the source differs, so the refusal
// must rest on the peer's address and not on the token or Host.
TEST_F(ServerTest, BehindAProxyOnlyTheProxyIsServed) {
  config_.LocalOnly = false;
  config_.BindAddress = "127.0.0.1";  // tests listen on loopback only
  config_.ProxyHost = "proxy.example";
  config_.ProxyAddress = "127.0.0.3";
  Start();
  const uint16_t port = server_->Port();
  const std::string request = "GET /results?search=Files&format=tab&token=" + config_.Token +
                              " HTTP/1.1\r\nHost: proxy.example\r\n\r\n";
  EXPECT_EQ(WithLoop([&] { return Exchange(port, request, "127.0.0.1"); }), "");
  const std::string proxied = WithLoop([&] { return Exchange(port, request, "127.0.0.3"); });
  EXPECT_EQ(proxied.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << proxied;
  EXPECT_NE(proxied.find("alpha.txt"), std::string::npos);
  EXPECT_NE(Log().find("127.0.0.1 Non-proxy connection rejected"), std::string::npos);
}

TEST_F(ServerTest, APortInUseFailsToStart) {
  Start();
  TServerConfig again = config_;
  // The port must come from the running server. config_.Port is still 0, and a copy of that would
  // simply get another free port.
  again.Port = server_->Port();
  EXPECT_THROW(TServer(backend_, again), EServerStart);
}

}  // namespace
}  // namespace j8
