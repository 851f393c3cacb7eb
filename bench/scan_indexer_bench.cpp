// The file scanner over a generated tree of about 5,000 files in 50 folders
// in a temporary folder, into the real index engine: files per second for a
// first full scan into an emptied combined database, for a full scan of the
// unchanged tree (every file checked against its item), both with the
// scanner's slices called in a loop, and for a first full scan run by the
// scanner thread and its scheduler (one slice per loop pass). With
// J8_BENCH_TREE=<folder> both scan that folder instead (for example
// /usr/share).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <thread>
#include "index/all_db.h"
#include "index/engine_binding.h"
#include "scan/conduit.h"
#include "scan/connector_seams.h"
#include "scan/file_scanner.h"
#include "scan/scanner_database_adapter.h"
#include "scan/scanner_host.h"
#include "scan/scanner_thread.h"

namespace {

namespace fs = std::filesystem;

class BenchHost : public j8::TDefaultScanHost {
 public:
  void WriteLogLine(const std::string&) override { ++lines; }
  std::string DataPath() override { return data_path; }
  j8::IScanDatabase* DatabaseFromId(int id) override { return id == j8::ALL_DB ? adapter : nullptr; }
  std::string data_path;
  j8::IScanDatabase* adapter = nullptr;
  int lines = 0;
};

struct World {
  World() {
    std::string templ = (fs::temp_directory_path() / "j8-indexer-XXXXXX").string();
    base = mkdtemp(templ.data());
    if (const char* t = getenv("J8_BENCH_TREE"); t && *t) {
      root = fs::weakly_canonical(t).string();
    } else {
      root = base + "/tree";
      for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 10; ++b) {
          fs::path dir = fs::path(root) / ("top" + std::to_string(a)) / ("sub" + std::to_string(b));
          fs::create_directories(dir);
          for (int f = 0; f < 100; ++f) std::ofstream(dir / ("file" + std::to_string(f) + ".txt")) << f;
        }
    }
    host.data_path = base + "/data";
    fs::create_directories(host.data_path);
    std::string why;
    if (!j8::LoadEngineFrom(fs::read_symlink("/proc/self/exe").parent_path().string(), &why)) {
      std::fprintf(stderr, "engine: %s\n", why.c_str());
      std::exit(1);
    }
    j8::SetScanHost(&host);
    j8::ResetVarConduitsForTesting();
    j8::MarkCurrentThread(j8::ThreadRole::UI);
    {
      auto c = j8::GetScannerVarConduit(true);
      c->CreateFolderRules();
      c->AddFolderRule(root + "/", j8::frkContent);
    }
    j8::SyncVarConduits(j8::ScannerVarConduit(), j8::UiVarConduit());
    j8::MarkCurrentThread(j8::ThreadRole::Scanner);
    db = std::make_unique<j8::TAllDatabase>(j8::ALL_DB, "All", "all", host.data_path);
    db->LoadNow();
    adapter = std::make_unique<j8::TScanDatabaseAdapter>(*db);
    host.adapter = adapter.get();
  }
  ~World() {
    adapter.reset();
    db.reset();
    j8::ReleaseEngine();
    j8::SetScanHost(nullptr);
    fs::remove_all(base);
  }

  j8::TFileScanEnv Env() const {
    j8::TFileScanEnv env;
    const std::string r = root;
    env.Mounts = [r] { return j8::TMountTable::Parse("1 1 8:1 / " + r + " rw - ext4 /dev/sda1 rw\n"); };
    return env;
  }

  // One whole scan by a new scanner (so a full scan); answers the items of
  // the database afterwards.
  int64_t Scan() {
    j8::TFileScanner scanner(Env());
    scanner.Start();
    while (scanner.GetState().GetState() == j8::kStateScanning) {
      bool done = true;
      scanner.OnScanIdle(done);
    }
    return db->GetLastItemNum() + 1;
  }

  std::string base, root;
  BenchHost host;
  std::unique_ptr<j8::TAllDatabase> db;
  std::unique_ptr<j8::TScanDatabaseAdapter> adapter;
};

World& TheWorld() {
  static World world;
  return world;
}

// Files and folders below the root, as the scan should find them.
int64_t CountEntries(const std::string& root) {
  int64_t n = 1;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_symlink(ec)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(ec) || it->is_directory(ec)) ++n;
  }
  return n;
}

// The walked entries per second over all iterations.
void ReportEntryRate(benchmark::State& state, int64_t entries) {
  state.counters["entries/s"] =
      benchmark::Counter(static_cast<double>(entries) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_FirstFullScan(benchmark::State& state) {
  World& w = TheWorld();
  const int64_t entries = CountEntries(w.root);
  int64_t items = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.db->Erase("benchmark");
    w.db->LoadNow();
    state.ResumeTiming();
    items = w.Scan();
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["items"] = static_cast<double>(items);
  ReportEntryRate(state, entries);
}
BENCHMARK(BM_FirstFullScan)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RescanUnchanged(benchmark::State& state) {
  World& w = TheWorld();
  const int64_t entries = CountEntries(w.root);
  w.Scan();
  for (auto _ : state) benchmark::DoNotOptimize(w.Scan());
  ReportEntryRate(state, entries);
}
BENCHMARK(BM_RescanUnchanged)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FirstFullScanOnScannerThread(benchmark::State& state) {
  World& w = TheWorld();
  const int64_t entries = CountEntries(w.root);
  const j8::TFileScanEnv env = w.Env();
  j8::ConnectorSeams().CreateFileScanner = [env] { j8::CreateFileScanner(env); };
  for (auto _ : state) {
    state.PauseTiming();
    w.db->Erase("benchmark");
    w.db->LoadNow();
    j8::MarkCurrentThread(j8::ThreadRole::UI);
    j8::ResetScannerThreadForTesting();
    j8::StartWorkerThreads(60000);
    {
      auto c = j8::GetScannerVarConduit(true);
      auto e = c->CopyScanState(j8::ALL_DB, j8::kFilesSource);
      e->SetCommand(1);
      e->SetInitiatedByUser(true);
      c->WriteScanState(*e);
    }
    state.ResumeTiming();
    j8::SignalUIReady();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      j8::SyncScannerToUI();
      if (j8::GetScannerVarConduit(false)->CopyScanState(j8::ALL_DB, j8::kFilesSource)->State() ==
          j8::kStateComplete)
        break;
    }
    state.PauseTiming();
    j8::StopWorkerThreads();
    j8::MarkCurrentThread(j8::ThreadRole::Scanner);
    state.ResumeTiming();
  }
  j8::ConnectorSeams() = j8::TConnectorSeams{};
  ReportEntryRate(state, entries);
}
BENCHMARK(BM_FirstFullScanOnScannerThread)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
