// The file scan at a million files: a generated tree of empty files with
// realistic names (folders of 50), names only. Three measures:
// - the first full scan into an empty combined database by the real file
//   scanner, engine and store (slices in a loop, then the engine's build,
//   merge and flush until none is left), against plocate's updatedb over the
//   same tree into a private database;
// - the same again on the unchanged tree (a new scanner, so a full scan
//   checking every file against its item), against updatedb's second run;
//   with the store's removed rows after each scan;
// - the real program (bin/j8, offscreen, a private home) after its own first
//   names-only scan of the tree, once it is idle: its resident memory.
// J8_BENCH_SCAN_NO_PROGRAM and J8_BENCH_SCAN_PROGRAM_ONLY leave out a part.
// J8_BENCH_SCAN_N=<files> sets the size (default 1,000,000) for a quick run
// (and names the size of a given tree).
#include <fcntl.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "bench/db_settle.h"
#include "bench/gen_corpus.h"
#include "bench/program_run.h"
#include "index/all_db.h"
#include "index/engine_binding.h"
#include "scan/conduit.h"
#include "scan/file_scanner.h"
#include "scan/folder_rules.h"
#include "scan/mount_table.h"
#include "scan/scanner_database_adapter.h"
#include "scan/scanner_host.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// The processor time of this process so far (all its threads), in seconds.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// `n` empty files, 50 to a folder, 100 folders to a top folder; names drawn
// from the corpus generator (unique within their folder).
void MakeTree(const std::string& root, size_t n) {
  j8::bench::CorpusGenerator gen(39);
  std::string dir;
  std::set<std::string> names;
  for (size_t i = 0; i < n; ++i) {
    if (i % 50 == 0) {
      const size_t folder = i / 50;
      if (folder % 100 == 0) fs::create_directories(root + "/" + gen.Word() + "_" + std::to_string(folder / 100));
      dir = root + "/" + gen.Word() + "_" + std::to_string(folder / 100);
      dir += "/" + gen.Word() + " " + gen.Word() + "_" + std::to_string(folder % 100);
      fs::create_directories(dir);
      names.clear();
    }
    std::string name = gen.Next().name;
    if (!names.insert(name).second) name = std::to_string(i) + " " + name;
    names.insert(name);
    const int fd = ::open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) ::close(fd);
  }
}

class BenchHost : public j8::TDefaultScanHost {
 public:
  void WriteLogLine(const std::string&) override {}
  std::string DataPath() override { return data_path; }
  j8::IScanDatabase* DatabaseFromId(int id) override { return id == j8::ALL_DB ? adapter : nullptr; }
  std::string data_path;
  j8::IScanDatabase* adapter = nullptr;
};

// The scanner, engine and store in this process, as the scanner thread
// drives them.
class InProcess {
 public:
  InProcess(const std::string& base, const std::string& root) : root_(root) {
    host_.data_path = base + "/data";
    fs::create_directories(host_.data_path);
    std::string why;
    if (!j8::LoadEngineFrom(fs::read_symlink("/proc/self/exe").parent_path().string(), &why)) {
      std::fprintf(stderr, "engine: %s\n", why.c_str());
      std::exit(1);
    }
    j8::SetScanHost(&host_);
    j8::ResetVarConduitsForTesting();
    j8::MarkCurrentThread(j8::ThreadRole::UI);
    {
      auto c = j8::GetScannerVarConduit(true);
      c->CreateFolderRules();
      c->AddFolderRule(root_ + "/", j8::frkNamesOnly);
    }
    j8::SyncVarConduits(j8::ScannerVarConduit(), j8::UiVarConduit());
    j8::MarkCurrentThread(j8::ThreadRole::Scanner);
    db_ = std::make_unique<j8::TAllDatabase>(j8::ALL_DB, "All", "all", host_.data_path);
    db_->LoadNow();
    adapter_ = std::make_unique<j8::TScanDatabaseAdapter>(*db_);
    host_.adapter = adapter_.get();
  }
  ~InProcess() {
    adapter_.reset();
    db_.reset();
    j8::ReleaseEngine();
    j8::SetScanHost(nullptr);
  }

  // One whole scan by a new scanner (so a full scan), then the engine's
  // build, merge and flush steps until it has none left: the store holds
  // the scan.
  void Scan() {
    j8::TFileScanEnv env;
    const std::string r = root_;
    env.Mounts = [r] { return j8::TMountTable::Parse("1 1 8:1 / " + r + " rw - ext4 /dev/sda1 rw\n"); };
    j8::TFileScanner scanner(env);
    scanner.Start();
    while (scanner.GetState().GetState() == j8::kStateScanning) {
      bool done = true;
      scanner.OnScanIdle(done);
    }
    j8::bench::SettleDatabase(*db_);
  }

  std::string StorePath() const { return host_.data_path + "/allj8.db"; }

 private:
  std::string root_;
  BenchHost host_;
  std::unique_ptr<j8::TAllDatabase> db_;
  std::unique_ptr<j8::TScanDatabaseAdapter> adapter_;
};

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* size = std::getenv("J8_BENCH_SCAN_N");
  const size_t n = size && *size ? std::strtoul(size, nullptr, 10) : 1000000;
  std::string templ = (fs::temp_directory_path() / "j8-scale-XXXXXX").string();
  if (!::mkdtemp(templ.data())) return 1;
  const std::string base = templ;
  // J8_BENCH_SCAN_TREE=<folder>: a tree made earlier (by a run with
  // J8_BENCH_SCAN_KEEP_TREE=<folder>), kept.
  const char* given = std::getenv("J8_BENCH_SCAN_TREE");
  const char* keep = std::getenv("J8_BENCH_SCAN_KEEP_TREE");
  const std::string root = given && *given ? std::string(given) : keep && *keep ? std::string(keep) : base + "/tree";
  auto t0 = Clock::now();
  if (!(given && *given)) MakeTree(root, n);
  std::fprintf(stderr, "generated %zu files in %.1f s\n", n, Seconds(t0));

  // updatedb over the tree alone (no pruned paths or file systems: the tree
  // lies in the temporary folder, which its configuration leaves out).
  const std::string locate_db = base + "/locate.db";
  auto updatedb = [&] {
    return j8::bench::TimedRun({"updatedb", "-U", root, "-o", locate_db, "-l", "no", "--prunepaths", "",
                                "--prunefs", "", "--prunenames", "", "--prune-bind-mounts", "no"});
  };
  int64_t live = 0, removed = 0;
  if (!std::getenv("J8_BENCH_SCAN_PROGRAM_ONLY")) {
    InProcess p(base, root);
    const double locate1 = updatedb();
    t0 = Clock::now();
    double cpu0 = CpuSeconds();
    p.Scan();
    const double first = Seconds(t0);
    const double first_cpu = CpuSeconds() - cpu0;
    std::printf("scan n=%zu names first scan: %.1f s, updatedb %.1f s\n", n, first, locate1);
    j8::bench::StoreRows(p.StorePath(), live, removed);
    std::printf("  (after the first scan: %lld live rows, %lld removed rows; ratio %.1f; processor %.1f s)\n",
                static_cast<long long>(live), static_cast<long long>(removed), first / locate1, first_cpu);
    const double locate2 = updatedb();
    t0 = Clock::now();
    cpu0 = CpuSeconds();
    p.Scan();
    const double again = Seconds(t0);
    const double again_cpu = CpuSeconds() - cpu0;
    std::printf("scan n=%zu names rescan unchanged: %.1f s, updatedb %.1f s\n", n, again, locate2);
    j8::bench::StoreRows(p.StorePath(), live, removed);
    std::printf("  (after the rescan: %lld live rows, %lld removed rows; ratio %.1f; processor %.1f s)\n",
                static_cast<long long>(live), static_cast<long long>(removed), again / locate2, again_cpu);
  }

  // The real program: its own first scan, then idle.
  if (!std::getenv("J8_BENCH_SCAN_NO_PROGRAM")) {
    j8::bench::TProgramRun run(base + "/home", root, 2);
    if (!run.Start()) {
      std::printf("program n=%zu idle resident: the program did not start\n", n);
    } else {
      const double scanned = run.WaitFullScan(3600);
      const bool idle = scanned >= 0 && run.WaitIdle(300);
      std::printf("program n=%zu idle resident: %.0f MB\n", n, run.ResidentMb());
      // J8_BENCH_SCAN_SMAPS=<file>: the idle program's memory map, kept
      // there for a look at what is resident.
      if (const char* smaps = std::getenv("J8_BENCH_SCAN_SMAPS"); smaps && *smaps)
        std::ofstream(smaps) << std::ifstream("/proc/" + std::to_string(run.Pid()) + "/smaps").rdbuf();
      std::printf("  (first scan done %.1f s after the start, processor %.1f s; %s)\n", scanned, run.CpuSeconds(),
                  idle ? "idle" : "NOT idle");
      run.Stop();
      j8::bench::StoreRows(run.DataFolder() + "/allj8.db", live, removed);
      std::printf("  (the program's store: %lld live rows, %lld removed rows)\n", static_cast<long long>(live),
                  static_cast<long long>(removed));
    }
  }
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
