// The web tab's browser pool on a private X display, over a loopback HTTP
// server: the time from Enter on a result row whose page the pool has
// preloaded to that page's first paint in the shown browser. Median of 9
// openings. One line: "web pool open-result: 40 ms".
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QKeyEvent>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/window/window.h"
#include "preview/multi_browser.h"
#include "preview/test_display.h"

namespace {
using Clock = std::chrono::steady_clock;

// Answers every GET with a page of about 20 kB named after its path.
class PageServer {
 public:
  PageServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
          const QByteArray request = s->readAll();
          const QByteArray path = request.mid(4, request.indexOf(' ', 4) - 4);
          QByteArray body = "<html><head><title>" + path + "</title></head><body><h1>" + path + "</h1>";
          for (int i = 0; body.size() < 20000; ++i)
            body += "<p>Paragraph " + QByteArray::number(i) + " of a result page, with <b>some</b> markup.</p>";
          body += "</body></html>";
          s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size()) +
                   "\r\n\r\n" + body);
        });
      }
    });
  }
  std::string Url(int i) const {
    return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + "/result" + std::to_string(i) + ".html";
  }

 private:
  QTcpServer server_;
};

// Notes the first paint of any widget of a browser after it is armed.
class PaintWatch : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* e) override {
    if (armed && e->type() == QEvent::Paint && painted == Clock::time_point{}) painted = Clock::now();
    return false;
  }
  void Watch(QWidget* w) {
    w->installEventFilter(this);
    for (QWidget* c : w->findChildren<QWidget*>()) c->installEventFilter(this);
  }
  bool armed = false;
  Clock::time_point painted{};
};

// The result list's stand-in: Enter opens the next row in the pool, as the
// window's Enter on a web row does.
class Rows : public QWidget {
 public:
  explicit Rows(j8::TMultiBrowser& pool) : pool_(pool) { setFocusPolicy(Qt::StrongFocus); }
  int row = 0;
  Clock::time_point entered{};

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() != Qt::Key_Return) return;
    entered = Clock::now();
    pool_.Select(row);
  }

 private:
  j8::TMultiBrowser& pool_;
};

// Whether the top of the picture holds dark (text) pixels.
bool HasDark(const QImage& image) {
  for (int y = 0; y < std::min(image.height(), 150); ++y)
    for (int x = 0; x < std::min(image.width(), 600); ++x)
      if (qGray(image.pixel(x, y)) < 100) return true;
  return false;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int, char**) {
  if (!j8::test::TestDisplay::StartForBrowser()) {
    std::fprintf(stderr, "web pool bench: no display (Xvfb)\n");
    return 1;
  }
  j8::test::TestUiDispatcher dispatcher;
  j8::plat::SetUiDispatcher(&dispatcher);
  PageServer server;
  QWidget window;
  window.resize(1200, 800);
  j8::TMultiBrowser pool(&window);
  pool.Widget()->setGeometry(300, 0, 900, 800);
  Rows rows(pool);
  rows.setParent(&window);
  rows.setGeometry(0, 0, 300, 800);
  window.show();
  QTest::qWaitForWindowExposed(&window);
  pool.Init(2, 5);
  constexpr int kRows = 30;
  std::vector<std::string> urls, keys;
  for (int i = 0; i < kRows; ++i) {
    urls.push_back(server.Url(i));
    keys.push_back(std::to_string(i));
  }
  pool.SetItems(urls, keys);
  pool.Select(0);
  rows.setFocus();

  std::vector<double> times;
  for (int run = 1; run <= 9; ++run) {
    const std::string key = std::to_string(run);
    // The next row's page is preloaded behind the shown one.
    j8::test::WaitUntil([&] { return pool.IsLoadedByKey(key); });
    if (!pool.IsLoadedByKey(key)) {
      std::fprintf(stderr, "web pool bench: row %d was not preloaded\n", run);
      return 1;
    }
    j8::test::WaitUntil([] { return false; }, 100);  // the pool settles
    PaintWatch watch;
    watch.Watch(pool.BrowserByKey(key));
    watch.armed = true;
    rows.row = run;
    QTest::keyClick(&rows, Qt::Key_Return);
    j8::test::WaitUntil([&] { return watch.painted != Clock::time_point{}; }, 10000);
    if (watch.painted == Clock::time_point{}) {
      std::fprintf(stderr, "web pool bench: row %d was never painted\n", run);
      return 1;
    }
    // The paint must show the page (its heading's dark pixels), not an
    // empty surface: until it does, the time runs on.
    QWebEngineView* view = pool.BrowserByKey(key);
    Clock::time_point shown{};
    j8::test::WaitUntil(
        [&] {
          if (HasDark(view->grab().toImage()))
            shown = Clock::now();
          return shown != Clock::time_point{};
        },
        10000);
    if (shown == Clock::time_point{}) {
      std::fprintf(stderr, "web pool bench: row %d never showed its page\n", run);
      return 1;
    }
    times.push_back(std::chrono::duration<double, std::milli>(std::max(watch.painted, shown) - rows.entered).count());
  }
  std::printf("web pool open-result: %.0f ms\n", Median(times));
  j8::plat::SetUiDispatcher(nullptr);
  return 0;
}
