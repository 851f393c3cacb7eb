// The result list widget over a list of 1,000,000 items and one of 1,000, on
// the offscreen platform: time from a key or wheel event to the pane having
// painted its new rows (Page Down, a wheel notch, End then Home), and a full
// repaint of a page. Rows are read as they are painted from a source that
// formats four cells per row and marks a phrase hit, as the engine's does.
// One line per figure: "list n=1000000 scroll-page p95: 1.2 ms (n=1000: 1.1 ms)".
#include <stdlib.h>

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ui/list/list_pane_test_support.h"
#include "ui/list/list_pane_widget.h"

namespace {

using j8::testing::FakeHost;
using j8::testing::VectorItemList;

class BenchRows : public j8::IRowPaintSource {
 public:
  void BeginPaint() override {}
  void EndPaint() override {}
  bool DatabaseReady() override { return true; }
  std::vector<std::vector<j8::TStripHeader>> strip{{{0, 220}, {1, 90}, {2, 130}, {3, 330}}};
  const std::vector<std::vector<j8::TStripHeader>>& StripRows() override { return strip; }
  j8::TCellColumnInfo ColumnInfo(int c) override { return {c == 1, c == 3}; }
  std::string CellText(int column, int32_t item) override {
    switch (column) {
      case 0:
        return "quarterly report quick brown " + std::to_string(item) + ".txt";
      case 1:
        return std::to_string(item % 9973) + " KB";
      case 2:
        return "2024-03-" + std::to_string(1 + item % 28) + " 10:15";
      default:
        return "/home/user/documents/projects/archive/" + std::to_string(item % 1000) + "/";
    }
  }
  std::string IconKey(int32_t) override { return ".txt"; }
  bool HighlightOn() override { return true; }
  std::vector<j8::TTermHits> Hits(int column, const std::u16string& text) override {
    if (column != 0) return {};
    size_t q = text.find(u"quick"), b = text.find(u"brown");
    if (q == std::u16string::npos || b == std::u16string::npos) return {};
    return {{0, {{int32_t(q + 1), 5, j8::pifFirstSubTerm}, {int32_t(b + 1), 5, j8::pifLastSubTerm}}}};
  }
  j8::TEmptyListFacts EmptyFacts() override { return {}; }
  std::string LanguageText(const std::string&) override { return {}; }
};

double P95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * 0.95))];
}

struct Figures {
  double scrollPage, wheel, endHome, repaint;
};

Figures Measure(int32_t n) {
  VectorItemList list = VectorItemList::Range(0, n);
  FakeHost host;
  host.list = &list;
  BenchRows rows;
  j8::TListPane pane(host, rows, nullptr, 96.0);
  pane.resize(900, 700);
  pane.show();
  QCoreApplication::processEvents();
  j8::TSortSpec spec;
  spec.AddField(0, false);
  pane.Model().SetSortSpec(spec);
  pane.Model().HandleResize();
  QWidget* vp = pane.viewport();

  auto timed = [&](const std::function<void()>& act) {
    auto t0 = std::chrono::steady_clock::now();
    act();
    QCoreApplication::processEvents();  // the event's painting, as the event loop does it
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  auto key = [&](int k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(&pane, &press);
  };
  auto wheel = [&](int dy) {
    QPointF at(50, 50);
    QWheelEvent ev(at, vp->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(vp, &ev);
  };
  QCoreApplication::processEvents();
  const int rounds = 300;
  std::vector<double> page, notch, ends, full;
  for (int i = 0; i < rounds; ++i)
    page.push_back(timed([&] { key(i % 40 < 20 ? Qt::Key_PageDown : Qt::Key_PageUp); }));
  for (int i = 0; i < rounds; ++i) notch.push_back(timed([&] { wheel(i % 40 < 20 ? -120 : 120); }));
  for (int i = 0; i < rounds; ++i) ends.push_back(timed([&] { key(i % 2 ? Qt::Key_Home : Qt::Key_End); }));
  for (int i = 0; i < rounds; ++i) full.push_back(timed([&] { vp->update(); }));
  return {P95(page), P95(notch), P95(ends), P95(full)};
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  Figures big = Measure(1000000);
  Figures small = Measure(1000);  // more than a page too: the same rows are painted
  std::printf("list n=1000000 scroll-page p95: %.2f ms (n=1000: %.2f ms)\n", big.scrollPage,
              small.scrollPage);
  std::printf("list n=1000000 wheel-notch p95: %.2f ms (n=1000: %.2f ms)\n", big.wheel, small.wheel);
  std::printf("list n=1000000 end-home p95: %.2f ms (n=1000: %.2f ms)\n", big.endHome, small.endHome);
  std::printf("list n=1000000 repaint p95: %.2f ms (n=1000: %.2f ms)\n", big.repaint, small.repaint);
  return 0;
}
