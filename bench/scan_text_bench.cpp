// The real program (bin/j8, offscreen, a private home) indexing the text of
// every file of a generated tree shaped like /usr/share: 60,000 files of
// real sizes, about half plain text (200 bytes to 64 KB), a third HTML
// (1 to 40 KB) and the rest PDF (1 to 20 pages), in folders of 40. The time
// from the program's start to its first full scan's end, with the extraction
// processes the program starts by default against one extraction process
// (the setting at 1), in the same run.
// J8_BENCH_TEXT_N=<files> sets the size for a quick run.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/gen_corpus.h"
#include "bench/program_run.h"
#include "extractor/test_documents.h"

namespace {

namespace fs = std::filesystem;

// Sizes spread evenly over the logarithm between `lo` and `hi`.
size_t LogSize(std::mt19937_64& rng, double lo, double hi) {
  return static_cast<size_t>(std::exp(std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(rng)));
}

void MakeTree(const std::string& root, size_t n) {
  j8::bench::CorpusGenerator gen(60);
  std::mt19937_64 rng(60);
  std::string dir;
  for (size_t i = 0; i < n; ++i) {
    if (i % 40 == 0) {
      dir = root + "/" + gen.Word() + "_" + std::to_string(i / 2000) + "/" + gen.Word() + "_" + std::to_string(i / 40);
      fs::create_directories(dir);
    }
    const unsigned kind = static_cast<unsigned>(rng() % 100);
    const std::string stem = dir + "/" + gen.Word() + "_" + std::to_string(i);
    if (kind < 50) {
      std::ofstream(stem + ".txt") << gen.Text(LogSize(rng, 200, 65536));
    } else if (kind < 85) {
      const std::string words = gen.Text(LogSize(rng, 1000, 40000));
      std::string html = "<html><head><title>" + gen.Word() + "</title></head><body>\n";
      for (size_t p = 0; p < words.size(); p += 300) html += "<p>" + words.substr(p, 300) + "</p>\n";
      std::ofstream(stem + ".html") << html << "</body></html>\n";
    } else {
      std::vector<std::string> pages;
      const size_t count = 1 + rng() % 20;
      for (size_t p = 0; p < count; ++p) {
        std::vector<std::string> lines;
        for (int l = 0; l < 45; ++l) lines.push_back(gen.Text(70));
        pages.push_back(j8::extract::test::PdfPageOfLines(lines));
      }
      std::ofstream(stem + ".pdf") << j8::extract::test::MakePdfOfPages(pages);
    }
  }
}

// One run of the program over the tree in a new home; the seconds to the
// end of its first full scan (negative when it did not end).
double Run(const std::string& home, const std::string& tree, const std::string& extra_ini, double& cpu) {
  j8::bench::TProgramRun run(home, tree, 4, extra_ini);
  if (!run.Start()) return -1;
  const double s = run.WaitFullScan(3600);
  cpu = run.CpuSeconds();
  run.Stop();
  return s;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* size = std::getenv("J8_BENCH_TEXT_N");
  const size_t n = size && *size ? std::strtoul(size, nullptr, 10) : 60000;
  std::string templ = (fs::temp_directory_path() / "j8-text-XXXXXX").string();
  if (!::mkdtemp(templ.data())) return 1;
  const std::string base = templ;
  const std::string tree = base + "/tree";
  MakeTree(tree, n);
  double cpu_one = 0, cpu_pool = 0;
  const double one = Run(base + "/one", tree, "[TextExtraction]\nProcesses=1\n", cpu_one);
  const double pool = Run(base + "/pool", tree, "", cpu_pool);
  std::printf("scan usr-share-like n=%zu every file's text: %.1f s, one extraction process %.1f s\n", n, pool, one);
  std::printf("  (the program's processor time: %.1f s, and %.1f s with one process; ratio %.2f)\n", cpu_pool, cpu_one,
              pool / one);
  std::error_code ec;
  if (!std::getenv("J8_BENCH_KEEP")) fs::remove_all(base, ec);
  return 0;
}
