// The directory walker over a generated tree of about 20,000 files in 200
// folders (two levels) in a temporary folder: files walked per second, with
// the folder rules evaluated for every entry.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "scan/directory_walk.h"
#include "scan/folder_rules.h"

namespace {

namespace fs = std::filesystem;

// Stands in for the index: it reports each entry as needing indexing and stores nothing, so every
// pass over the tree does the same work.
class CountingHost : public j8::IDirectoryWalkHost {
 public:
  bool NeedsReindex(const std::string&, const std::string&, const j8::TFindData&, int& item) override {
    item = -1;
    return true;
  }
  void MarkSeen(int) override {}
  bool IsArchive(const std::string&) override { return false; }
  void MarkPathItemsSeen(const std::string&) override {}
  void Log(const std::string&) override {}
  // Only calls with recheck false add to the count, so an entry handed over for a recheck is not
  // counted as a walked file.
  void IndexEntry(const std::string&, int, bool recheck, uint8_t) override {
    if (!recheck) ++files;
  }
  int64_t files = 0;
};

// 20 top folders of 10 subfolders with 100 files each give 20,000 files; each holds just its own
// number.
struct Tree {
  Tree() {
    std::string templ = (fs::temp_directory_path() / "j8-walker-XXXXXX").string();
    root = mkdtemp(templ.data());
    for (int a = 0; a < 20; ++a) {
      for (int b = 0; b < 10; ++b) {
        fs::path dir = fs::path(root) / ("top" + std::to_string(a)) / ("sub" + std::to_string(b));
        fs::create_directories(dir);
        for (int f = 0; f < 100; ++f) std::ofstream(dir / ("file" + std::to_string(f) + ".txt")) << f;
      }
    }
  }
  ~Tree() { fs::remove_all(root); }
  std::string root;
};

void BM_WalkTree(benchmark::State& state) {
  // Static, because the benchmark library may call this function several times: the tree is built
  // once, before the timed loop, and removed at exit.
  static Tree tree;
  j8::TFolderRules rules;
  rules.Add(tree.root + "/top3/", j8::frkNamesOnly);
  rules.Add(tree.root + "/top4/sub1/", j8::frkExclude);
  rules.RemoveDuplicateFileRoots();
  rules.LinkFileRoots();
  int64_t total = 0;
  for (auto _ : state) {
    // The walk state is built anew for each pass; the host's count thus starts at 0 and total adds
    // each pass once.
    j8::TFolderRuleEvaluator eval(rules, j8::TFolderRuleEnv{});
    j8::TPendingStack stack;
    stack.PushPath(tree.root + "/", -1, false);
    j8::TWalkGuard guard;
    CountingHost host;
    j8::TDirectoryWalk walk(stack, eval, host, &guard);
    walk.Run();
    total += host.files;
    benchmark::DoNotOptimize(host.files);
  }
  // The sum over all passes, from which the library works out files per second.
  state.SetItemsProcessed(total);
}
BENCHMARK(BM_WalkTree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
