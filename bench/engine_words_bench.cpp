// Throughput of the engine's word splitting, which every indexed text goes
// through: UTF-16 text with extents (hit positions), and UTF-8 stored text
// (words only). Bytes per second are of the UTF-8 form.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/gen_corpus.h"
#include "engine/words.h"
#include "platform/com/wide_string.h"

namespace {

// About `size` bytes of the corpus's file names and words; when `mixed`,
// every third word is accented, decomposed or in another script.
std::string MakeText(size_t size, bool mixed) {
  static const char* const kOther[] = {"Ærø",        "naïve",  "Łódź",   "Straße",
                                       "cafe\u0301", "Москва", "日本語", "Ελλάδα"};
  j8::bench::CorpusGenerator gen(7);
  std::string text;
  for (size_t i = 1; text.size() < size; ++i) {
    if (mixed && i % 3 == 0)
      text += kOther[i / 3 % std::size(kOther)];
    else
      text += i % 4 == 0 ? gen.Next().name : gen.Word();
    text += ' ';
  }
  return text;
}

void BM_Tokenize(benchmark::State& state) {
  const std::string text = MakeText(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  const std::u16string wide = j8::plat::Utf8ToWide(text);
  for (auto _ : state) benchmark::DoNotOptimize(j8::engine::Tokenize(wide));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetLabel(state.range(1) ? "mixed" : "ASCII");
}
BENCHMARK(BM_Tokenize)->Args({64 << 10, 0})->Args({64 << 10, 1});

void BM_FoldedWordsUtf8(benchmark::State& state) {
  const std::string text = MakeText(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(j8::engine::FoldedWords(std::string_view(text)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetLabel(state.range(1) ? "mixed" : "ASCII");
}
BENCHMARK(BM_FoldedWordsUtf8)->Args({64 << 10, 0})->Args({64 << 10, 1});

}  // namespace

BENCHMARK_MAIN();
