// The preview pane on a private X display: time from a selection's
// ShowFile to the first view shown, for a 100-page PDF (first page drawn
// with its marks), a 5 MB HTML file (marked and loaded by the browser) and
// a 20-megapixel JPEG (decoded to the pane's size). Median of 5 runs, each
// on a fresh name so nothing is reused. One line per figure:
// "preview pdf-100-pages first view: 120 ms".
#include <QApplication>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "extractor/test_documents.h"
#include "preview/browser_view.h"
#include "preview/file_viewer.h"
#include "preview/test_display.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Gives the hits of the fixed word "alpha", matching case, in the form the viewer asks for.
// Positions count from 1: in "an alpha" find answers 3 and the hit is stored as 4, with length 5.
// The word is a single piece, so each hit carries both the first and the last sub-term flag. Text
// without a hit gives an empty list, not a term with no positions.
std::vector<j8::TTermHits> FindAlpha(const std::u16string& text) {
  j8::TTermHits h{0, {}};
  for (size_t at = text.find(u"alpha"); at != std::u16string::npos; at = text.find(u"alpha", at + 1))
    h.positions.push_back({int32_t(at + 1), 5, j8::pifFirstSubTerm | j8::pifLastSubTerm});
  return h.positions.empty() ? std::vector<j8::TTermHits>{} : std::vector<j8::TTermHits>{h};
}

std::string MakePdf(int pages) {
  std::vector<std::string> streams;
  for (int p = 0; p < pages; ++p) {
    std::vector<std::string> lines;
    for (int line = 0; line < 45; ++line)
      lines.push_back("Page " + std::to_string(p + 1) + " line " + std::to_string(line) +
                      (line % 9 == 0 ? " with an alpha word" : " of plain text for the benchmark"));
    streams.push_back(j8::extract::test::PdfPageOfLines(lines));
  }
  return j8::extract::test::MakePdfOfPages(streams);
}

// Polls about once a millisecond for at most 60 seconds. The pause is qWait, which runs the Qt
// event loop; a plain sleep would stall the viewer's work on this same thread. The condition is
// tested before the first pause, so one that already holds costs no wait.
template <class Pred>
bool WaitUntil(Pred done) {
  for (auto start = Clock::now(); Clock::now() - start < std::chrono::seconds(60); QTest::qWait(1))
    if (done()) return true;
  return false;
}

// Sorts its own copy, so the caller's run order stays. Needs at least one value; with five it
// answers index 2.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc, (void)argv;
  if (!j8::test::TestDisplay::Start()) {
    std::fprintf(stderr, "preview bench: no display (Xvfb)\n");
    return 1;
  }
  j8::test::TestDisplay::App();
  char tpl[] = "/tmp/j8-preview-bench-XXXXXX";
  const std::string dir = mkdtemp(tpl);
  const std::string pdf = MakePdf(100);
  std::string html = "<html><body>";
  // The shift binds before the comparison: paragraphs are added until the text reaches 5,242,880
  // bytes, every fiftieth holding a word to mark.
  for (int i = 0; html.size() < 5u << 20; ++i)
    html += "<p>Paragraph " + std::to_string(i) + " of the long page, " + (i % 50 == 0 ? "alpha " : "") +
            "with <b>some</b> markup &amp; text.</p>\n";
  html += "</body></html>";
  QImage big(5472, 3648, QImage::Format_RGB32);  // 20 megapixels
  for (int y = 0; y < big.height(); ++y) {
    // RGB32 keeps four bytes a pixel, the size of a QRgb, so whole rows can be written in place.
    QRgb* line = reinterpret_cast<QRgb*>(big.scanLine(y));
    for (int x = 0; x < big.width(); ++x) line[x] = qRgb((x * 7) & 255, (y * 3) & 255, (x + y) & 255);
  }
  big.save(QString::fromStdString(dir + "/big.jpg"), "JPG", 85);

  j8::TFileViewerEnv env;
  env.FindHits = FindAlpha;
  // Lies inside the temporary folder, so the final removal takes it too.
  env.DataPath = dir + "/data";
  fs::create_directories(env.DataPath);
  j8::TFileViewer viewer(env, nullptr);
  viewer.resize(700, 900);
  viewer.show();
  QTest::qWaitForWindowExposed(&viewer);
  int loads = 0;
  viewer.Browser()->OnDocumentComplete([&](bool) { ++loads; });

  std::vector<double> t_pdf, t_html, t_jpeg;
  for (int run = 0; run < 5; ++run) {
    const std::string n = std::to_string(run);
    // Each temporary stream closes at the end of its statement, so the file is complete on disk
    // before the clock starts.
    std::ofstream(dir + "/doc" + n + ".pdf", std::ios::binary) << pdf;
    std::ofstream(dir + "/page" + n + ".html", std::ios::binary) << html;
    fs::copy_file(dir + "/big.jpg", dir + "/pic" + n + ".jpg", fs::copy_options::overwrite_existing);

    auto t0 = Clock::now();
    viewer.ShowFile(dir + "/doc" + n + ".pdf", false, false, j8::pkChoose);
    WaitUntil([&] { return !viewer.Viewer()->PageLabel()->pixmap().isNull(); });
    t_pdf.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());

    // Read before ShowFile, so that a load completing during the call itself still counts.
    const int before = loads;
    t0 = Clock::now();
    viewer.ShowFile(dir + "/page" + n + ".html", false, false, j8::pkChoose);
    WaitUntil([&] { return loads > before; });
    t_html.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());

    t0 = Clock::now();
    viewer.ShowFile(dir + "/pic" + n + ".jpg", false, false, j8::pkChoose);
    WaitUntil([&] { return viewer.PictureReady(); });
    t_jpeg.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::printf("preview pdf-100-pages first view: %.0f ms\n", Median(t_pdf));
  std::printf("preview html-5mb first view: %.0f ms\n", Median(t_html));
  std::printf("preview jpeg-20mp first view: %.0f ms\n", Median(t_jpeg));
  // With an error code the removal reports failure without throwing, after the figures are
  // printed.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
