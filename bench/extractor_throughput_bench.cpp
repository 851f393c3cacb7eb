// Extraction throughput: bytes of text produced per second for each kind of
// document the extractor reads, over generated documents of about 1 MB of
// text each (the PDF one full page). Reports bytes/s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "extractor/document.h"
#include "extractor/protocol.h"
#include "extractor/server.h"
#include "extractor/test_documents.h"
#include "bench/extractor_child.h"

namespace {

namespace ex = j8::extract;

// Overshoots `bytes` by at most 9. Every thirteenth word, from the first on, ends a sentence:
// "word0. word1 word2 ... word13. ". The numbers start again after 4999, which caps the distinct
// words at 5,000.
std::string Words(size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) text += "word" + std::to_string(i % 5000) + (i % 13 ? " " : ". ");
  return text;
}

std::string HtmlOf(const std::string& words) {
  std::string html = "<html><head><title>t</title><script>var x = 1;</script></head><body>";
  for (size_t i = 0; i < words.size(); i += 400) html += "<p>" + words.substr(i, 400) + " &amp; more</p>\n";
  return html + "</body></html>";
}

std::string PdfOf(const std::string& words) {
  // One page of text lines of 80 characters, 14 points apart.
  std::string lines;
  // Each round closes the open PDF string, shows it, moves 14 points down and opens the next
  // string. The words hold no parentheses or backslashes, which would need escaping here. For
  // 3,800 bytes this gives 48 lines, 672 points in all.
  for (size_t i = 0; i < words.size(); i += 80) lines += words.substr(i, 80) + ") Tj 0 -14 Td (";
  return ex::test::MakePdf(lines);
}

// The callers build `bytes` before the loop begins, so making the document is not timed. The rate
// counts the text that came out, not the size of the input, which lets compressed and plain
// formats be compared.
void Run(benchmark::State& state, ex::TDocKind kind, const std::string& bytes) {
  size_t text = 0;
  for (auto _ : state) {
    const ex::TExtractResult r = ex::ExtractDocument(kind, bytes);
    if (r.error) state.SkipWithError("extraction failed");
    text += r.text.size();
    benchmark::DoNotOptimize(r.text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(text));
}

void BM_PlainUtf8(benchmark::State& s) {
  Run(s, ex::TDocKind::Plain, Words(1 << 20));
}
void BM_PlainCp1252(benchmark::State& s) {
  std::string t = Words(1 << 20);
  // 0xE9 is an accented letter in Windows-1252, but in UTF-8 it must be followed by two
  // continuation bytes. Here ASCII follows, so the text cannot pass as UTF-8.
  for (size_t i = 0; i < t.size(); i += 97) t[i] = '\xE9';
  Run(s, ex::TDocKind::Plain, t);
}
void BM_Html(benchmark::State& s) {
  Run(s, ex::TDocKind::Html, HtmlOf(Words(1 << 20)));
}
void BM_Pdf(benchmark::State& s) {
  Run(s, ex::TDocKind::Pdf, PdfOf(Words(3800)));
}
void BM_Docx(benchmark::State& s) {
  Run(s, ex::TDocKind::Docx, ex::test::MakeDocx(Words(1 << 20)));
}
void BM_Xlsx(benchmark::State& s) {
  Run(s, ex::TDocKind::Xlsx, ex::test::MakeXlsx(Words(1 << 20), "42"));
}
void BM_Odt(benchmark::State& s) {
  Run(s, ex::TDocKind::OpenDocument, ex::test::MakeOdt(Words(1 << 20)));
}

// A document of 4,000 small header parts (about 560 KB): the package is
// read once, whatever the number of its parts.
void BM_DocxManyParts(benchmark::State& s) {
  Run(s, ex::TDocKind::Docx, ex::test::MakeDocxWithHeaders(4000));
}

// Through the helper program (one process start per document).
void BM_LegacyDoc(benchmark::State& s) {
  Run(s, ex::TDocKind::Doc, ex::test::MakeLegacyDoc(Words(56 << 10)));
}

void BM_SplitIntoPieces(benchmark::State& state) {
  const std::string text = Words(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(ex::SplitIntoPieces(text).size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void RunProcess(benchmark::State& state, const char* name, const std::string& bytes) {
  // The process id keeps runs side by side from sharing a file, and `name` comes last so that the
  // path keeps its extension.
  const std::string path = (std::filesystem::temp_directory_path() / ("j8-bench-" + std::to_string(::getpid()) + name)).string();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // Started once, ahead of the loop, so the start of the process is not in the measured time.
  j8::bench::TExtractorChild child;
  if (!child.ok()) state.SkipWithError("the textExtractor process did not start");
  size_t text = 0;
  for (auto _ : state) {
    const long n = child.ok() ? child.Extract(path) : -1;
    // Tested before the cast below, which would turn -1 into the largest size_t.
    if (n < 0) {
      state.SkipWithError("extraction failed");
      break;
    }
    text += static_cast<size_t>(n);
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(text));
}

void BM_ProcessPlain(benchmark::State& s) {
  RunProcess(s, "plain.txt", Words(1 << 20));
}
void BM_ProcessDocx(benchmark::State& s) {
  RunProcess(s, "letter.docx", ex::test::MakeDocx(Words(1 << 20)));
}
void BM_ProcessPdf(benchmark::State& s) {
  RunProcess(s, "paper.pdf", PdfOf(Words(3800)));
}
void BM_ProcessLegacyDoc(benchmark::State& s) {
  RunProcess(s, "old.doc", ex::test::MakeLegacyDoc(Words(56 << 10)));
}

BENCHMARK(BM_PlainUtf8);
BENCHMARK(BM_PlainCp1252);
BENCHMARK(BM_Html);
BENCHMARK(BM_Pdf);
BENCHMARK(BM_Docx);
BENCHMARK(BM_Xlsx);
BENCHMARK(BM_Odt);
BENCHMARK(BM_DocxManyParts);
// The work is done in another process, whose CPU time is not counted for this thread. Without
// UseRealTime the rate would be taken from the little CPU time spent waiting here and come out far
// too high. The same holds for the BM_Process runs.
BENCHMARK(BM_LegacyDoc)->UseRealTime();
BENCHMARK(BM_SplitIntoPieces);
BENCHMARK(BM_ProcessPlain)->UseRealTime();
BENCHMARK(BM_ProcessDocx)->UseRealTime();
BENCHMARK(BM_ProcessPdf)->UseRealTime();
BENCHMARK(BM_ProcessLegacyDoc)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
