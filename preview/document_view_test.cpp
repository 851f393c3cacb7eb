// The document viewer with a PDF of many pages, offscreen: its hits (and a
// text to find) are searched in the background, so showing it returns at
// once with its first page, the hits arrive while the window goes on, and
// the view moves to the first one; a document shown meanwhile is never
// given the old one's hits.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "extractor/test_documents.h"
#include "platform/sys/clock.h"
#include "preview/file_viewer.h"

namespace j8 {
namespace {

template <class Pred>
bool WaitUntil(Pred done, uint64_t ms = 60000) {
  for (uint64_t start = plat::TickMillis(); plat::TickMillis() - start < ms; QTest::qWait(10))
    if (done()) return true;
  return done();
}

// Every `needle` in a page's text, as a hit of colour 0.
THitFinder Finder(const std::u16string& needle) {
  return [needle](const std::u16string& text) {
    TTermHits h{0, {}};
    for (size_t at = text.find(needle); at != std::u16string::npos; at = text.find(needle, at + 1))
      h.positions.push_back({int32_t(at + 1), int32_t(needle.size()), pifFirstSubTerm | pifLastSubTerm});
    return h.positions.empty() ? std::vector<TTermHits>{} : std::vector<TTermHits>{h};
  };
}

// `pages` pages of filler; "needle" only on the last one.
std::string BigPdf(int pages) {
  std::vector<std::string> streams;
  for (int p = 0; p < pages; ++p) {
    std::vector<std::string> lines;
    for (int l = 0; l < 40; ++l) lines.push_back("filler line " + std::to_string(l) + " of page " + std::to_string(p));
    if (p == pages - 1) lines.push_back("the needle is here");
    streams.push_back(extract::test::PdfPageOfLines(lines));
  }
  return extract::test::MakePdfOfPages(streams);
}

TEST(DocumentView, ABigPdfsHitsAreFoundInTheBackgroundAndTheViewMovesToTheFirst) {
  static int argc = 1;
  static char name[] = "preview_tests";
  static char* argv[] = {name, nullptr};
  if (!qApp) new QApplication(argc, argv);
  constexpr int kPages = 300;
  const std::string pdf = BigPdf(kPages);

  TDocumentView view(nullptr);
  view.resize(500, 600);
  ASSERT_TRUE(view.ShowPdf(pdf, Finder(u"needle")));
  // Back before any page was searched: page 1 is shown, the hits come later.
  EXPECT_TRUE(view.HitsPending());
  EXPECT_EQ(view.HitCount(), 0);
  EXPECT_EQ(view.CurrentPage(), 0);
  EXPECT_FALSE(view.PageLabel()->pixmap().isNull());
  ASSERT_TRUE(WaitUntil([&] { return !view.HitsPending(); }));
  EXPECT_EQ(view.HitTexts(), std::vector<std::string>{"needle"});
  EXPECT_EQ(view.CurrentHit(), 0);
  EXPECT_EQ(view.CurrentPage(), kPages - 1) << "moved to the first hit";
  EXPECT_EQ(view.PageHitRects().size(), 1u);

  // The search changes: the old hits go at once, the new ones follow.
  view.RemarkHits(Finder(u"filler line 3 "));
  EXPECT_EQ(view.HitCount(), 0);
  ASSERT_TRUE(WaitUntil([&] { return !view.HitsPending(); }));
  EXPECT_EQ(view.HitCount(), kPages);
  EXPECT_EQ(view.CurrentPage(), 0);

  // Ctrl+F's search runs in the background too and then shows its page.
  ASSERT_TRUE(WaitUntil([] { return TDocumentView::HitSearchesRunning() == 0; }));
  EXPECT_TRUE(view.FindText("NEEDLE", true));
  EXPECT_EQ(view.CurrentPage(), 0);
  ASSERT_TRUE(WaitUntil([&] { return view.CurrentPage() == kPages - 1; }));

  // A search still running when another document is shown hands it nothing.
  ASSERT_TRUE(view.ShowPdf(pdf, Finder(u"filler")));
  view.ShowText(u"plain filler text", Finder(u"text"));
  EXPECT_FALSE(view.HitsPending());
  ASSERT_TRUE(WaitUntil([] { return TDocumentView::HitSearchesRunning() == 0; }));
  QApplication::processEvents();  // what the search handed over, were it not dropped
  EXPECT_EQ(view.HitTexts(), std::vector<std::string>{"text"});
}

}  // namespace
}  // namespace j8
