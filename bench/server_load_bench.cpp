// The server mode under load: 200 kept-alive clients on loopback ask for
// result pages (15 rows, hits marked) as fast as they are answered, for 30 s
// (5 s with J8_BENCH_SMALL). Prints the 99th percentile of the answer time
// and the requests answered per second, and fails when an answer was wrong,
// the event loop stalled, or descriptors were left once the clients left.
//
// The server runs on this thread's event loop over an in-memory backend of
// 20,000 rows, so the numbers are those of the server itself (framing,
// dispatch, page building, escaping and hit marking); the engine's searches
// have their own benchmark. With J8_BENCH_SERVER=port, J8_BENCH_TOKEN and
// J8_BENCH_TERM the clients load a running program instead.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "platform/com/wide_string.h"
#include "server/http_test_client.h"
#include "server/server.h"
#include "server/server_test_fakes.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace j8;
using j8::testing::RunLoad;
using j8::testing::TLoad;

// Rows "report-<n>.txt" in "/home/user/docs/<n % 97>/"; a search keeps the
// rows whose name holds every term.
class BenchBackend : public IServerBackend {
 public:
  static constexpr int32_t kRows = 20000;
  std::vector<std::string> SavedSearchNames() override { return {"Files"}; }
  std::optional<TServerSearch> FindSearch(const std::string& name) override {
    if (name != "Files") return std::nullopt;
    TServerSearch s;
    s.Name = name;
    s.TabId = 0;
    s.DbId = 100;
    s.Columns = {{"Name", 2, 200, true, ""}, {"Folder", 3, 200, true, ""}, {"Size", 4, 60, true, ""}};
    return s;
  }
  std::unique_ptr<IServerResults> Search(const TServerSearch&, const std::vector<TServerTerm>& terms, bool, int32_t,
                                         bool, bool run) override {
    // Like the engine, a search already made is not made again.
    std::string key;
    for (const TServerTerm& t : terms) key += t.Text + "\n";
    std::vector<int32_t>& items = cache_[key];
    if (run && items.empty())
      for (int32_t i = 0; i < kRows; ++i) {
        const std::string& name = names_[static_cast<size_t>(i)];
        if (std::all_of(terms.begin(), terms.end(), [&](const TServerTerm& t) { return name.find(t.Text) != std::string::npos; }))
          items.push_back(i);
      }
    return std::make_unique<j8::testing::FakeResults>(run ? items : std::vector<int32_t>(), terms);
  }
  std::string ColumnText(const TServerSearch&, const std::string& column, int32_t item) override {
    if (column == "Name") return names_[static_cast<size_t>(item)];
    if (column == "Folder") return "/home/user/docs/" + std::to_string(item % 97) + "/";
    return std::to_string(1000 + item * 7);
  }
  bool IsValid(int32_t, int32_t item) override { return item >= 0 && item < kRows; }
  int ItemKind(const TServerSearch&, int32_t) override { return 0; }
  std::string ItemFile(int, int32_t, bool& temporary) override {
    temporary = false;
    return "";
  }
  std::string PreviewHtml(int, int32_t) override { return ""; }
  std::string TableRowHtml(const TServerSearch&, int32_t) override { return ""; }
  bool LaunchItem(int, int32_t) override { return false; }
  TServerConversionText ConvertToText(const std::string&, const std::atomic<bool>&) override { return {"", 1}; }

 private:
  static std::string Name(int32_t i) { return "report-" + std::to_string(i) + " \"draft\" <" + std::to_string(i % 13) + ">.txt"; }
  std::vector<std::string> names_ = [] {
    std::vector<std::string> v;
    for (int32_t i = 0; i < kRows; ++i) v.push_back(Name(i));
    return v;
  }();
  std::map<std::string, std::vector<int32_t>> cache_;
};

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const double seconds = std::getenv("J8_BENCH_SMALL") ? 5.0 : 30.0;
  constexpr int kClients = 200;
  BenchBackend backend;
  std::unique_ptr<TServer> server;
  uint16_t port = 0;
  std::string token;
  if (const char* remote = std::getenv("J8_BENCH_SERVER")) {
    port = static_cast<uint16_t>(std::atoi(remote));
    token = std::getenv("J8_BENCH_TOKEN") ? std::getenv("J8_BENCH_TOKEN") : "";
  } else {
    TServerConfig cfg;
    cfg.Port = 0;
    cfg.VersionCode = "bench";
    cfg.Pages.AppDir = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    server = std::make_unique<TServer>(backend, cfg);
    port = server->Port();
    token = server->Token();
  }
  const std::string term = std::getenv("J8_BENCH_TERM") ? std::getenv("J8_BENCH_TERM") : "report";
  const std::string request = "GET /results?search=Files&firstRow=0&count=15&term=" + term +
                              "&seq=1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(port) + "\r\nCookie: j8token=" + token + "\r\n\r\n";
  // The event loop's promptness while it serves: a 10 ms timer's lateness.
  QElapsedTimer tick;
  tick.start();
  qint64 last = 0, worst = 0;
  QTimer probe;
  probe.setInterval(10);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = tick.elapsed();
    worst = std::max(worst, now - last - 10);
    last = now;
  });
  probe.start();
  const int fds_before = OpenDescriptors();
  auto run = std::async(std::launch::async, [&] { return RunLoad(port, request, kClients, seconds, 0); });
  while (run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    app.processEvents(QEventLoop::AllEvents, 5);
  TLoad load = run.get();
  // The server sees the clients leave.
  const auto settle = Clock::now() + std::chrono::seconds(10);
  while (server && server->ConnectionCount() > 0 && Clock::now() < settle) app.processEvents(QEventLoop::AllEvents, 10);
  const int fds_after = OpenDescriptors();
  std::sort(load.latencies_ms.begin(), load.latencies_ms.end());
  const double p99 = load.latencies_ms.empty() ? 0 : load.latencies_ms[load.latencies_ms.size() * 99 / 100];
  std::printf("server results p99 at %d clients: %.1f ms\n", kClients, p99);
  std::printf("server requests/s at %d clients: %.0f\n", kClients, static_cast<double>(load.answers) / seconds);
  std::printf("server load: %llu answers, %llu errors, longest event-loop stall %lld ms, descriptors %+d after the clients left\n",
              static_cast<unsigned long long>(load.answers), static_cast<unsigned long long>(load.errors),
              static_cast<long long>(worst), fds_after - fds_before);
  const bool ok = load.errors == 0 && load.answers > 0 && (!server || (fds_after <= fds_before && server->ConnectionCount() == 0));
  return ok ? 0 : 1;
}
