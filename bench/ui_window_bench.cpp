// The main window offscreen over a generated combined database of file items
// (1,000,000; 100,000 with J8_BENCH_SMALL set): the time from a key event in
// the search box to the result list having painted the rows of the new
// result, for one- to three-letter prefixes typed key by key (150 ms apart,
// as a quick typist types; the search polls at intervals); from a click on
// a column header to the re-sorted rows painted (the whole list); from a Page
// Down in the list to the next page painted; and the processor time the
// window uses while it has nothing to do. The measures start once the
// window's own presort of its columns' orders is done. Then, in a window
// opened over an empty database, the first click on a header once a scan
// has added the items and settled (the engine's build, merge and flush done,
// the window idle for a second), as a person clicks after a first scan
// (J8_BENCH_AFTER_SCAN_ONLY: only this part; J8_BENCH_DETAIL: with the
// hand-over of the list and two later clicks).
#include <sys/resource.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bench/db_settle.h"
#include "bench/gen_corpus.h"
#include "index/all_db.h"
#include "index/engine_binding.h"
#include "scan/conduit.h"
#include "scan/file_record.h"
#include "ui/header/column_strip_view.h"
#include "ui/list/list_pane_widget.h"
#include "ui/main/main_form.h"

namespace {

namespace fs = std::filesystem;
using namespace j8;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double P95(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(0.95 * static_cast<double>(v.size())))];
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// Fills the database with generated file items.
void Fill(TDatabase& db, size_t n) {
  bench::CorpusGenerator gen(42);
  plat::ComPtr<IJ8OneUse> token;
  if (!db.CanModifyIndex(token)) {
    std::fprintf(stderr, "the database cannot be modified\n");
    std::exit(1);
  }
  TFileRecord r;
  for (size_t i = 0; i < n; ++i) {
    bench::CorpusItem item = gen.Next();
    r.Name = item.name;
    r.Path = item.path + "/";
    r.TypeText = "Text";
    r.Flags = "000";
    r.Size = std::atoll(item.size.c_str());
    r.Date = std::atof(item.date.c_str());
    db.AddToIndex(token.Get(), r, i + 1 < n);
  }
}

// A key typed as the user types it: pressed, then released.
void KeyClick(QWidget* w, int key, const QString& text = QString()) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &release);
}

void MouseClick(QWidget* w, QPoint at) {
  const QPointF local(at), global(w->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

// Time between two keys of a word: a quick typist's.
constexpr int kKeyGapMs = 150;

class Bench : public QObject {
 public:
  Bench(TMainForm& form, size_t n) : form_(form), n_(n) {
    pane_ = static_cast<TListPane*>(form.ListPaneWidget());
    pane_->viewport()->installEventFilter(this);
    // Notes each hand-over of a new result to the list.
    form.SearchLoop().SetShowResults([this](const std::shared_ptr<IItemList>& list) {
      form_.ListPane().SyncWithList(list.get());
      form_.UpdateResultCountStatus();
      delivered_ = true;
      deliveredAt_ = Clock::now();
    });
  }

  // Spins the event loop until a result was handed over; then the list
  // paints. Answers the milliseconds from `start` to the painted rows.
  // Spins the event loop until a result was handed over and the list has
  // painted it (when the rows shown did not change, nothing is painted: the
  // hand-over ends the wait). Answers the milliseconds from `start`.
  double UntilPainted(Clock::time_point start) {
    const auto limit = Clock::now() + std::chrono::seconds(10);
    const int paints = paints_;
    while (!delivered_ && Clock::now() < limit) QCoreApplication::processEvents();
    Clock::time_point end = deliveredAt_;
    for (int i = 0; i < 3 && paints_ == paints; ++i) QCoreApplication::processEvents();
    if (paints_ != paints) end = paintedAt_;
    delivered_ = false;
    return Ms(start, end);
  }
  // The same after an operation that paints without a new result.
  double UntilRepainted(Clock::time_point start) {
    const int paints = paints_;
    for (int i = 0; i < 3 && paints_ == paints; ++i) QCoreApplication::processEvents();
    return Ms(start, paints_ != paints ? paintedAt_ : Clock::now());
  }

  // Times the end of each paint of the list: the paint runs inside this
  // call, the filter only lets it through.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::Paint || inPaint_) return false;
    inPaint_ = true;
    static_cast<QWidget*>(watched)->removeEventFilter(this);
    QApplication::sendEvent(watched, e);
    watched->installEventFilter(this);
    inPaint_ = false;
    ++paints_;
    paintedAt_ = Clock::now();
    return true;
  }

  static void Wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  }

  void Clear() {
    delivered_ = false;
    form_.SearchBox()->setEditText(QString());
    form_.SearchLoop().TermsEdited = true;
    form_.Header().GoButtonClick();
    form_.KickIdle();
    UntilPainted(Clock::now());
  }

  void Run() {
    QLineEdit* box = form_.SearchBox()->lineEdit();
    box->setFocus();
    Clear();
    // The window builds the sort orders of its visible columns once the
    // database is loaded and nothing else is pending; everything below is
    // measured after that, as a user meets it once the window has settled.
    const auto presort0 = Clock::now();
    const auto presortLimit = presort0 + std::chrono::seconds(120);
    while (!form_.PresortSettled() && Clock::now() < presortLimit) Wait(5);
    std::printf("window n=%zu presort before the measures: %.0f ms (%s)\n", n_, Ms(presort0, Clock::now()),
                form_.PresortSettled() ? "done" : "NOT done");

    // Prefixes of words of the corpus, typed key by key at a typist's pace.
    bench::CorpusGenerator gen(7);
    std::set<std::string> seen;
    std::vector<double> keys, steps, clicks, delivers;
    while (seen.size() < 12) {
      std::string w = gen.Word();
      if (w.size() < 3 || !seen.insert(w.substr(0, 3)).second) continue;
      for (int i = 0; i < 3; ++i) {
        Wait(kKeyGapMs);  // a typist's pace between keys
        delivered_ = false;
        const auto t0 = Clock::now();
        const char c = w[static_cast<size_t>(i)];
        KeyClick(box, Qt::Key_A + (c >= 'a' && c <= 'z' ? c - 'a' : 0), QString(QChar(c)));
        clicks.push_back(Ms(t0, Clock::now()));
        keys.push_back(UntilPainted(t0));
        delivers.push_back(Ms(t0, deliveredAt_));
        steps.push_back(form_.SearchLoop().LastStepMillis());
      }
      Clear();
    }
    std::printf("window n=%zu key-to-painted p95: %.1f ms\n", n_, P95(keys));
    std::printf("window n=%zu key-to-painted median: %.1f ms\n", n_, Median(keys));
    if (std::getenv("J8_BENCH_DETAIL"))
      std::printf("  search step %.1f ms (median), %.1f ms (p95); key handled %.1f ms, list synced %.1f ms\n",
                  Median(steps), P95(steps), Median(clicks), Median(delivers));

    // Re-sorting the whole list by header clicks (Name, Size, Date/Time).
    std::vector<double> sorts;
    TColumnStripView* strip = form_.StripView(kTabFiles);
    for (int round = 0; round < 4; ++round)
      for (int column : {1, 4, 3}) {
        delivered_ = false;
        const auto t0 = Clock::now();
        MouseClick(strip->Header(column), QPoint(20, 6));
        sorts.push_back(UntilPainted(t0));
      }
    std::printf("window n=%zu resort p95: %.1f ms\n", n_, P95(sorts));
    if (std::getenv("J8_BENCH_DETAIL")) {
      std::printf("  clicks (Name, Size, Date/Time):");
      for (double t : sorts) std::printf(" %.1f", t);
      std::printf(" ms\n");
    }
    std::printf("window n=%zu resort median: %.1f ms\n", n_, Median(sorts));

    // A page down in the list, painted.
    pane_->setFocus();
    std::vector<double> pages;
    for (int i = 0; i < 40; ++i) {
      const auto t0 = Clock::now();
      KeyClick(pane_, Qt::Key_PageDown);
      pages.push_back(UntilRepainted(t0));
    }
    std::printf("window n=%zu scroll-page p95: %.2f ms\n", n_, P95(pages));

    // Nothing to do: the processor time over three seconds of waiting.
    Wait(500);
    const double cpu0 = CpuMs();
    Wait(3000);
    std::printf("window n=%zu idle cpu: %.1f ms/s\n", n_, (CpuMs() - cpu0) / 3.0);
  }

  // The window is open over an empty database; a scan adds the items and
  // settles; a second later the person clicks the Name header.
  void RunAfterScan(TDatabase& db) {
    Clear();
    const auto limit = Clock::now() + std::chrono::seconds(120);
    while (!form_.PresortSettled() && Clock::now() < limit) Wait(5);
    const auto t0 = Clock::now();
    Fill(db, n_);
    bench::SettleDatabase(db);
    std::fprintf(stderr, "scanned %zu items in %.1f s\n", n_, Ms(t0, Clock::now()) / 1000.0);
    const auto settled = Clock::now();
    form_.KickIdle();
    Wait(1000);
    while (!form_.PresortSettled() && Clock::now() < limit + std::chrono::seconds(120)) Wait(5);
    std::printf("  (the window's orders were up to date %.0f ms after the scan)\n", Ms(settled, Clock::now()));
    TColumnStripView* strip = form_.StripView(kTabFiles);
    delivered_ = false;
    const auto c0 = Clock::now();
    MouseClick(strip->Header(1), QPoint(20, 6));
    const double painted = UntilPainted(c0);
    std::printf("window n=%zu first resort after scan: %.0f ms\n", n_, painted);
    if (std::getenv("J8_BENCH_DETAIL")) {
      std::printf("  (the sorted list handed over after %.1f ms, search step %.1f ms)\n", Ms(c0, deliveredAt_),
                  form_.SearchLoop().LastStepMillis());
      // The same click again, and back, as later clicks are.
      for (int round = 0; round < 2; ++round) {
        delivered_ = false;
        const auto t = Clock::now();
        MouseClick(strip->Header(round == 0 ? 4 : 1), QPoint(20, 6));
        const double later = UntilPainted(t);
        std::printf("  (a later click: %.1f ms, handed over after %.1f ms)\n", later, Ms(t, deliveredAt_));
      }
    }
  }

 private:
  TMainForm& form_;
  size_t n_;
  TListPane* pane_;
  bool delivered_ = false;
  int paints_ = 0;
  bool inPaint_ = false;
  Clock::time_point paintedAt_;
  Clock::time_point deliveredAt_;
};

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QApplication app(argc, argv);
  QApplication::setFont(QFont("DejaVu Sans", 9));
  const size_t n = std::getenv("J8_BENCH_SMALL") ? 100000 : 1000000;

  char tmpl[] = "/tmp/j8-window-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path folder = tmpl;
  std::string why;
  if (!LoadEngineFrom(fs::read_symlink("/proc/self/exe").parent_path().string(), &why)) {
    std::fprintf(stderr, "engine: %s\n", why.c_str());
    return 1;
  }
  // A database in `at`, filled with the items when `fill`, and the window
  // over it for `run`.
  auto session = [n](const fs::path& at, bool fill, auto run) {
    fs::create_directories(at);
    TAllDatabase db(ALL_DB, "All", "all", at.string());
    db.LoadNow();
    if (fill) {
      const auto t0 = Clock::now();
      Fill(db, n);
      std::fprintf(stderr, "generated %zu items in %.1f s\n", n, Ms(t0, Clock::now()) / 1000.0);
    }
    {
      TMainFormOptions o;
      o.FirstTabId = kTabFiles;
      TMainForm form(o);
      form.resize(1200, 800);
      form.show();
      Bench bench(form, n);
      run(bench, db);
      form.SearchLoop().DropLists();
    }
    ReleaseSearchConduits();
  };
  if (!std::getenv("J8_BENCH_AFTER_SCAN_ONLY")) session(folder, true, [](Bench& bench, TDatabase&) { bench.Run(); });
  session(folder / "after-scan", false, [](Bench& bench, TDatabase& db) { bench.RunAfterScan(db); });
  ReleaseEngine();
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
