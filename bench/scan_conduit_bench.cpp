// The conduit's synchronisation at the scale of a full run: every scanner of
// the combined database and a few table tabs, both directions, with and
// without changes to carry. Each pass holds both conduit locks for one copy of
// the values, so this time bounds how long either thread can wait on the other.
#include <benchmark/benchmark.h>

#include "scan/conduit.h"
#include "scan/scanner_host.h"

namespace {

using namespace j8;

void Fill(int entries) {
  ResetVarConduitsForTesting();
  MarkCurrentThread(ThreadRole::Scanner);
  {
    auto c = GetScannerVarConduit(true);
    for (int i = 0; i < entries; ++i) c->AddScanState(i < 11 ? 100 : 1000 + i, i < 11 ? i + 1 : 1, -1);
  }
  MarkCurrentThread(ThreadRole::UI);
  SyncScannerToUI();
}

// Copies the state of each of the first `entries` scanners, lets `change`
// alter it and writes it back, as the thread marked current.
template <class Change>
void ChangeEveryState(int entries, Change change) {
  auto c = GetScannerVarConduit(true);
  for (int i = 0; i < entries; ++i) {
    auto [db, src] = c->GetScanStateId(i);
    auto e = c->CopyScanState(db, src);
    change(*e);
    c->WriteScanState(*e);
  }
}

void BM_SyncBothWaysIdle(benchmark::State& state) {
  Fill(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    MarkCurrentThread(ThreadRole::Scanner);
    SyncUIToScanner();
    MarkCurrentThread(ThreadRole::UI);
    SyncScannerToUI();
  }
  MarkCurrentThread(ThreadRole::Other);
}
BENCHMARK(BM_SyncBothWaysIdle)->Arg(11)->Arg(40);

void BM_SyncWithRequestsAndReports(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  Fill(entries);
  for (auto _ : state) {
    MarkCurrentThread(ThreadRole::UI);
    ChangeEveryState(entries, [](auto& e) { e.SetIncludedFolders("/home/u/Documents\n/home/u/Mail\n"); });
    MarkCurrentThread(ThreadRole::Scanner);
    SyncUIToScanner();
    ChangeEveryState(entries, [](auto& e) { e.ReportStatusText("Files: Indexing %p complete"); });
    MarkCurrentThread(ThreadRole::UI);
    SyncScannerToUI();
  }
  MarkCurrentThread(ThreadRole::Other);
}
BENCHMARK(BM_SyncWithRequestsAndReports)->Arg(11)->Arg(40);

}  // namespace

BENCHMARK_MAIN();
