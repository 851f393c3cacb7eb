// Parse of a 1 MB web results page (target: under 20 ms). The page is made
// here in the engine's markup: sponsored cells, then ordinary results with
// summaries and cached links, each padded with the tables such pages carry, and the next-page link at the
// end. Prints "web results-page parse: X ms" (the mean of Google Benchmark's runs).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "web/web_search.h"

namespace {

std::string MakeResultsPage(size_t size) {
  std::mt19937 rng(11);
  auto word = [&] {
    static const char* const kWords[] = {"search",      "<b>desktop</b>",
                                         "index",       "mail",
                                         "report",      "&amp;",
                                         "files",       "quarterly",
                                         "caf\xc3\xa9", "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0"};
    return std::string(kWords[rng() % std::size(kWords)]);
  };
  auto words = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + word();
    return s;
  };
  std::string page = "<html><head><title>results</title><script>";
  page += std::string(20000, 'j');
  page += "</script></head><body><table>";
  for (int i = 0; i < 3; ++i)
    page += "<tr><td class=ch nowrap bgcolor=#ffffff><a href=/url?sa=L&ai=a" + std::to_string(i) +
            "&q=http://ads" + std::to_string(i) +
            ".example/land.html&num=1 onMouseOver=\"return ss('x')\" "
            "onMouseOut=\"cs()\">" +
            words(4) + "</a><br><font size=-1>" + words(12) + "<br><font color=green>ads" +
            std::to_string(i) + ".example</font></td></tr>";
  page += "</table>";
  // 30 results (the default limit), each block padded with the markup a
  // result carries, so that the parser reads the whole page.
  const size_t per_result = size / 30;
  for (int n = 0; n < 30; ++n) {
    std::string padding;
    while (padding.size() < per_result)
      padding += "<div class=s><table><tr><td>" + words(8) + "</td></tr></table></div>";
    const std::string host = "site" + std::to_string(n) + ".example";
    page += "<div><table><tr><td><p class=g><a href=/url?sa=U&start=" + std::to_string(n) + "&q=http://" +
            host + "/doc.html&amp;e=" + std::to_string(n) + ">" + words(6) + "</a><br><font size=-1>" +
            words(30) + "<br><span class=a>" + host +
            "/doc.html - 12k</span> - <a class=fl href=\"http://cache.example/search?q=cache:" +
            std::to_string(n) + "&amp;hl=en\">Cached</a><br><font color=#6f6f6f>" + words(3) + "</font>" +
            padding + "</td></tr></table></div>\n";
  }
  page +=
      "<p><table><tr><td nowrap><a href=/search?q=desktop&amp;start=30><img src=/nav_next.gif></a></td></tr>"
      "</table></body></html>";
  return page;
}

const std::string& Page() {
  static const std::string page = MakeResultsPage(1 << 20);
  return page;
}

void BM_ParseResultsPage(benchmark::State& state) {
  j8::TGoogle engine(2, "http://search.j8.example");
  size_t count = 0;
  for (auto _ : state) {
    std::vector<j8::GoogleResult> results;
    std::string next;
    engine.ParseResults(Page(), results, next, 30);
    count = results.size();
    benchmark::DoNotOptimize(results.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Page().size()));
  state.counters["results"] = static_cast<double>(count);
}
BENCHMARK(BM_ParseResultsPage)->Unit(benchmark::kMillisecond);

// Keeps the mean time of the run instead of printing Google Benchmark's table.
class TMeanReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) ms = run.GetAdjustedRealTime();
  }
  double ms = -1;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  {
    j8::TGoogle engine(2, "http://search.j8.example");
    std::vector<j8::GoogleResult> results;
    std::string next;
    engine.ParseResults(Page(), results, next, 30);
    if (results.size() != 33 || next.empty()) {
      std::fprintf(stderr, "web results-page parse: the made-up page gave %zu results\n", results.size());
      return 1;
    }
  }
  TMeanReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (reporter.ms < 0) {
    std::fprintf(stderr, "web results-page parse: no run\n");
    return 1;
  }
  std::printf("web results-page parse: %.2f ms\n", reporter.ms);
  return 0;
}
