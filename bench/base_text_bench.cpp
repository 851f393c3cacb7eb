// Throughput of character folding and CRC-32 (bytes per second in the
// report's bytes_per_second column).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "base/crc32.h"
#include "base/text_utils.h"

namespace {

// About `size` bytes of words: plain ASCII, or with one word in three
// accented or in another script, as in European mail and file names.
std::string MakeText(size_t size, bool mixed) {
  static const char* const kAscii[] = {"search", "Index", "mail", "Folder", "report", "2005", "the"};
  static const char* const kMixed[] = {"Ærø", "naïve", "Łódź", "Straße", "“quoted”", "Москва", "日本語"};
  std::mt19937 rng(7);
  std::string text;
  while (text.size() < size) {
    const bool other = mixed && rng() % 3 == 0;
    text += other ? kMixed[rng() % std::size(kMixed)] : kAscii[rng() % std::size(kAscii)];
    text += ' ';
  }
  return text;
}

void BM_FoldString(benchmark::State& state) {
  const std::string text = MakeText(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(j8::FoldString(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetLabel(state.range(1) ? "mixed UTF-8" : "ASCII");
}
BENCHMARK(BM_FoldString)->Args({64 << 10, 0})->Args({64 << 10, 1});

void BM_FoldCharLower(benchmark::State& state) {
  std::u32string text;
  for (char32_t c = 0x20; text.size() < 4096; c = c * 7 % 0x3000 + 0x20) text += c;
  for (auto _ : state)
    for (char32_t c : text) benchmark::DoNotOptimize(j8::FoldCharLower(c));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size() * 4));
  state.SetLabel("code points");
}
BENCHMARK(BM_FoldCharLower);

void BM_Crc32(benchmark::State& state) {
  const std::string data = MakeText(static_cast<size_t>(state.range(0)), true);
  for (auto _ : state) benchmark::DoNotOptimize(j8::Crc32Buffer(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Crc32)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
