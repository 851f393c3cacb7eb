// Extraction against the reference tools, in one run on the same files:
//   "extract pdf first-piece 1600 pages: X ms" - from the request to the
//     first piece of text, through the real textExtractor process, for
//     l3kernel's source3.pdf (1,611 pages) when it is installed (texlive's
//     documentation; J8_BENCH_BIG_PDF names another), else a generated PDF of
//     1,600 pages;
//   "extract pdf vs pdftotext: X x" - our time over pdftotext's, each used as
//     it is used: one extraction process started for the whole set (as the
//     program starts it once and sends it file after file, its start and end
//     counted), pdftotext started for every file; both at the same low
//     priority; over the PDFs in J8_BENCH_PDF_DIR (real ones, such as
//     texlive's documentation) or else a generated set of 1 to 400 pages;
//   "extract <format> vs python: X x" - our readers' time over Python's
//     standard ones (html.parser; zipfile with ElementTree) on the same
//     generated documents, each side timed inside its own process.
// A figure below 1 means we are faster.
#include <benchmark/benchmark.h>
#include <zlib.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/extractor_child.h"
#include "extractor/document.h"
#include "extractor/formats.h"
#include "extractor/test_documents.h"

namespace {

namespace ex = j8::extract;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string Words(size_t bytes, int seed = 0) {
  std::string text;
  for (int i = seed; text.size() < bytes; ++i) text += "word" + std::to_string(i % 7919) + (i % 13 ? " " : ". ");
  return text;
}

// A generated PDF of `pages` pages of 50 lines each, written as documents
// usually are: content streams compressed, the text in runs of two fonts
// with kerning, the fonts shared by every page.
std::string GeneratedPdf(int pages) {
  const size_t n = static_cast<size_t>(pages);
  std::string kids;
  for (size_t i = 0; i < n; ++i) kids += std::to_string(5 + 2 * i) + " 0 R ";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>"};
  for (size_t p = 0; p < n; ++p) {
    std::string stream = "BT /F1 10 Tf 72 740 Td 13 TL";
    for (int l = 0; l < 50; ++l) {
      const std::string line = Words(90, static_cast<int>(p) * 50 + l).substr(0, 90);
      const size_t cut = line.find(' ', 30);
      stream += " [(" + line.substr(0, cut) + ") -20 (" + line.substr(cut) + ")] TJ";
      if (l % 10 == 0) stream += " /F2 10 Tf (Section) Tj /F1 10 Tf";
      stream += " T*";
    }
    stream += " ET";
    uLongf size = compressBound(static_cast<uLong>(stream.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(stream.data()),
              static_cast<uLong>(stream.size()), 6);
    packed.resize(size);
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(6 + 2 * p) +
                      " 0 R /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> >>");
    objects.push_back("<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode >>\nstream\n" + packed +
                      "\nendstream");
  }
  return ex::test::PdfOfObjects(objects);
}

class TScratch {
 public:
  TScratch() : dir_(fs::temp_directory_path() / ("j8-refbench-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
  }
  ~TScratch() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    ex::test::WriteFile(path, bytes);
    return path;
  }

 private:
  fs::path dir_;
};

// Runs a program with its output on /dev/null, at the priority the
// extraction process gives itself (nice 19) when `low`; its exit status, -1
// when it did not run.
int Run(const std::vector<std::string>& args, const std::string& output = "/dev/null", bool low = false) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_WRONLY);
    if (out < 0 || null < 0 || ::dup2(out, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
    if (low) ::setpriority(PRIO_PROCESS, 0, 19);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) != 127 ? WEXITSTATUS(status) : -1;
}

std::string BigPdf(TScratch& scratch, std::string& what) {
  std::vector<std::string> candidates;
  if (const char* p = std::getenv("J8_BENCH_BIG_PDF")) candidates.push_back(p);
  candidates.push_back("/usr/share/doc/texlive-doc/latex/l3kernel/source3.pdf");
  for (const std::string& c : candidates)
    if (fs::is_regular_file(c)) {
      what = c;
      return c;
    }
  what = "a generated PDF of 1,600 pages";
  return scratch.Write("big.pdf", GeneratedPdf(1600));
}

void FirstPiece(TScratch& scratch) {
  std::string what;
  const std::string path = BigPdf(scratch, what);
  std::vector<double> runs;
  for (int i = 0; i < 3; ++i) {
    j8::bench::TExtractorChild child;
    if (!child.ok()) {
      std::printf("extract pdf first-piece: the textExtractor process did not start\n");
      return;
    }
    const auto start = Clock::now();
    if (!child.Request(path) || child.NextPiece() <= 0) {
      std::printf("extract pdf first-piece: %s gave no text\n", what.c_str());
      return;
    }
    runs.push_back(Ms(start, Clock::now()));
    child.Abort();
  }
  std::sort(runs.begin(), runs.end());
  std::printf("(first piece of %s, median of 3)\n", what.c_str());
  std::printf("extract pdf first-piece 1600 pages: %.0f ms\n", runs[1]);
}

void VsPdftotext(TScratch& scratch) {
  if (ex::FindProgram("pdftotext").empty()) {
    std::printf("extract pdf vs pdftotext: pdftotext is not installed (poppler-utils)\n");
    return;
  }
  std::vector<std::string> files;
  std::string what;
  if (const char* dir = std::getenv("J8_BENCH_PDF_DIR")) {
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file() && e.path().extension() == ".pdf") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    what = std::to_string(files.size()) + " PDFs of " + dir;
  }
  if (files.empty()) {
    for (int pages : {1, 2, 3, 5, 10, 20, 50, 100, 200, 400})
      files.push_back(scratch.Write("p" + std::to_string(files.size()) + ".pdf", GeneratedPdf(pages)));
    what = "10 generated PDFs of 1 to 400 pages";
  }
  double ours = 0, theirs = 0;
  size_t failed = 0;
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    // Each tool as it is used: the program starts one extraction process and
    // sends it file after file (its start and its end are in our time);
    // pdftotext is started for each file.
    double ours_round = 0, theirs_round = 0;
    auto start = Clock::now();
    auto child = std::make_unique<j8::bench::TExtractorChild>();
    ours_round += Ms(start, Clock::now());
    for (const std::string& f : files) {
      auto a = Clock::now();
      if (!child->ok() || child->Extract(f) < 0) ++failed;
      auto b = Clock::now();
      // At the priority our process runs at, so that a busy machine slows
      // both alike.
      Run({"pdftotext", f, "-"}, "/dev/null", true);
      auto c = Clock::now();
      ours_round += Ms(a, b);
      theirs_round += Ms(b, c);
      if (round > 0 && std::getenv("J8_BENCH_VERBOSE"))
        std::printf("  %s: ours %.1f ms, pdftotext %.1f ms\n", f.c_str(), Ms(a, b), Ms(b, c));
    }
    start = Clock::now();
    child.reset();
    ours_round += Ms(start, Clock::now());
    // The first round only warms the file cache.
    if (round > 0) {
      ours += ours_round;
      theirs += theirs_round;
    }
  }
  std::printf("(%s: ours %.0f ms in one process started for the set, pdftotext %.0f ms in one process per file; %zu "
              "without text)\n",
              what.c_str(), ours, theirs, failed / kRounds);
  std::printf("extract pdf vs pdftotext: %.2f x\n", ours / theirs);
}

// Python's standard readers: prints the best of 5 times (ms) of turning
// every file named on the command line into text.
constexpr const char* kPython = R"PY(
import sys, time, zipfile, io
from html.parser import HTMLParser
import xml.etree.ElementTree as ET
kind = sys.argv[1]
docs = [open(p, 'rb').read() for p in sys.argv[2:]]
class Text(HTMLParser):
    def __init__(self):
        super().__init__(); self.out = []; self.skip = 0
    def handle_starttag(self, tag, attrs):
        if tag in ('script', 'style'): self.skip += 1
    def handle_endtag(self, tag):
        if tag in ('script', 'style'): self.skip -= 1
    def handle_data(self, d):
        if not self.skip: self.out.append(d)
def html(b):
    p = Text(); p.feed(b.decode('utf-8', 'replace')); p.close(); return ''.join(p.out)
def part_text(z, name):
    return ' '.join(ET.fromstring(z.read(name)).itertext())
def docx(b):
    z = zipfile.ZipFile(io.BytesIO(b)); return part_text(z, 'word/document.xml')
def odt(b):
    z = zipfile.ZipFile(io.BytesIO(b)); return part_text(z, 'content.xml')
def xlsx(b):
    z = zipfile.ZipFile(io.BytesIO(b))
    return ' '.join(part_text(z, n) for n in z.namelist() if n == 'xl/sharedStrings.xml' or n.startswith('xl/worksheets/sheet'))
read = {'html': html, 'docx': docx, 'odt': odt, 'xlsx': xlsx}[kind]
best = None
for _ in range(5):
    t = time.perf_counter()
    for d in docs: read(d)
    e = (time.perf_counter() - t) * 1000
    best = e if best is None or e < best else best
print(best)
)PY";

void VsPython(TScratch& scratch) {
  if (ex::FindProgram("python3").empty()) {
    std::printf("extract vs python: python3 is not installed\n");
    return;
  }
  const std::string script = scratch.Write("readers.py", kPython);
  struct TFormat {
    const char* name;
    ex::TDocKind kind;
    std::string (*make)(int);
  };
  const TFormat formats[] = {
      {"html", ex::TDocKind::Html,
       [](int i) {
         std::string html = "<html><head><title>t</title><script>var x = 1;</script></head><body>";
         const std::string words = Words(1 << 20, i);
         for (size_t at = 0; at < words.size(); at += 400)
           html += "<p>" + words.substr(at, 400) + " &amp; <b>more</b></p>\n";
         return html + "</body></html>";
       }},
      {"docx", ex::TDocKind::Docx, [](int i) { return ex::test::MakeDocx(Words(1 << 20, i)); }},
      {"odt", ex::TDocKind::OpenDocument, [](int i) { return ex::test::MakeOdt(Words(1 << 20, i)); }},
      {"xlsx", ex::TDocKind::Xlsx, [](int i) { return ex::test::MakeXlsx(Words(1 << 20, i), "42"); }},
  };
  for (const TFormat& f : formats) {
    std::vector<std::string> docs, paths;
    for (int i = 0; i < 3; ++i) {
      docs.push_back(f.make(i * 1000));
      paths.push_back(scratch.Write(std::string("doc") + std::to_string(i) + "." + f.name, docs.back()));
    }
    double ours = -1;
    for (int round = 0; round < 5; ++round) {
      const auto a = Clock::now();
      for (const std::string& d : docs) benchmark::DoNotOptimize(ex::ExtractDocument(f.kind, d).text.size());
      const double ms = Ms(a, Clock::now());
      ours = ours < 0 ? ms : std::min(ours, ms);
    }
    std::vector<std::string> args = {"python3", script, f.name};
    args.insert(args.end(), paths.begin(), paths.end());
    const std::string out_path = scratch.Write(std::string("python-") + f.name + ".out", "");
    double theirs = 0;
    if (Run(args, out_path) == 0) {
      if (FILE* in = std::fopen(out_path.c_str(), "r")) {
        if (std::fscanf(in, "%lf", &theirs) != 1) theirs = 0;
        std::fclose(in);
      }
    }
    if (theirs <= 0) {
      std::printf("extract %s vs python: python's reader failed\n", f.name);
      continue;
    }
    std::printf("(%s, 3 documents of 1 MB of words: ours %.1f ms, python %.1f ms)\n", f.name, ours, theirs);
    std::printf("extract %s vs python: %.2f x\n", f.name, ours / theirs);
  }
}

// A Google Benchmark figure of the same path: the first piece of the big PDF.
void BM_PdfFirstPiece(benchmark::State& state) {
  TScratch scratch;
  std::string what;
  const std::string path = BigPdf(scratch, what);
  j8::bench::TExtractorChild child;
  if (!child.ok()) state.SkipWithError("the textExtractor process did not start");
  for (auto _ : state) {
    if (!child.ok() || !child.Request(path) || child.NextPiece() <= 0) {
      state.SkipWithError("no text");
      break;
    }
    child.Abort();
  }
}
BENCHMARK(BM_PdfFirstPiece)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  TScratch scratch;
  FirstPiece(scratch);
  VsPdftotext(scratch);
  VsPython(scratch);
  return 0;
}
