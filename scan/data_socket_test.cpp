/*
 * Checks the line parser and the connection handling of the socket line source. The parser tests
 * feed bytes with AppendReceived and read the outcome back, so no connection is involved. The
 * connection tests step the source through Pump against a loopback listener or its closed port;
 * two of them give it an atomic counter as clock, so pauses of up to ten minutes pass at once.
 * Dropped lines and failed attempts are recognised by their log text.
 */
#include "scan/data_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/log_sink.h"
#include "scan/loopback_listener.h"

namespace j8 {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(30);

// Collects the log lines of one test.
class LogCapture {
 public:
  // The sink points to this object, so the tests declare the capture first: it is then destroyed
  // last, after the source that may still log.
  LogCapture() {
    SetLogSink([this](std::string_view line) {
      std::lock_guard<std::mutex> g(lock_);
      text_ += std::string(line) + "\n";
    });
  }
  ~LogCapture() { SetLogSink({}); }
  std::string Text() {
    std::lock_guard<std::mutex> g(lock_);
    return text_;
  }

 private:
  std::mutex lock_;
  std::string text_;
};

struct Parsed {
  bool hasRow;
  uint8_t command;
  int32_t position;
  std::string line;
};

// ReadLine is called even when no row waits, which shows the command that a line such as WAIT left
// behind. GetPosition comes after it, since the position is that of the line handed out.
Parsed ParseOne(TBufferedDataSocket& s, const std::string& bytes) {
  s.AppendReceived(bytes);
  Parsed p{};
  p.hasRow = s.ParseLine();
  s.ReadLine(p.command, p.line);
  p.position = s.GetPosition();
  return p;
}

// Values are kept and column names dropped: name, Smith, city, Oslo comes out as Smith, TAB, Oslo,
// TAB. A name without a value gives no row yet still moves the position to 6. The literals are
// split before the last e because the hex escape would take it as another digit.
TEST(DataSocketTest, ParsesServerLines) {
  struct Case {
    std::string bytes;
    bool hasRow;
    uint8_t command;
    int32_t position;
    std::string line;
  };
  // One source for all: a line keeps the previous command when its word is
  // unknown, and "wait" leaves the position where it was.
  const std::vector<Case> cases = {
      {"update\t17\tname\tSmith\tcity\tOslo\n", true, kSocketUpdate, 17, "Smith\tOslo\t"},
      {"OK:fine\ninsert\t3\tn\tv\n", true, kSocketInsert, 3, "v\t"},
      {"WAIT\n", false, kSocketWait, 3, ""},
      {"expect\t250\n", true, kSocketExpect, 3, "250"},
      {"DELETE\t9\tid\t42\r\n", true, kSocketDelete, 9, "42\t"},
      {"bogus\t11\tn\tx\n", true, kSocketDelete, 11, "x\t"},
      {"insert\tnot-a-number\tn\ty\n", true, kSocketInsert, 0, "y\t"},
      {"insert\t5\tn\tGr\xc3\xbc\xc3\x9f" "e\n", true, kSocketInsert, 5, "Gr\xc3\xbc\xc3\x9f" "e\t"},
      {"insert\t6\tn\n", false, kSocketInsert, 6, ""},
  };
  TBufferedDataSocket s("127.0.0.1", "1");
  for (const Case& c : cases) {
    const Parsed p = ParseOne(s, c.bytes);
    EXPECT_EQ(p.hasRow, c.hasRow) << c.bytes;
    EXPECT_EQ(p.command, c.command) << c.bytes;
    EXPECT_EQ(p.position, c.position) << c.bytes;
    EXPECT_EQ(p.line, c.line) << c.bytes;
  }
}

TEST(DataSocketTest, DropsOverlongAndInvalidLines) {
  LogCapture log;
  TBufferedDataSocket s("127.0.0.1", "1");
  // An over-long line arriving in pieces is dropped up to its end; the line
  // after it comes through.
  const std::string piece(TBufferedDataSocket::kReadChunk, 'x');
  s.AppendReceived("insert\t1\tn\t");
  // The 11 bytes of the line's start plus three pieces make 98315, within the limit; the fourth
  // piece reaches 131083 and is over it, and the fifth arrives while the rest is being skipped.
  for (int i = 0; i < 5; ++i) {
    s.AppendReceived(piece);
    EXPECT_FALSE(s.ParseLine());
  }
  EXPECT_NE(log.Text().find("longer than 128000 bytes was dropped"), std::string::npos);
  Parsed p = ParseOne(s, "tail of the long line\ninsert\t2\tn\tok\n");
  EXPECT_TRUE(p.hasRow);
  EXPECT_EQ(p.line, "ok\t");
  // Bytes that UTF-8 does not use, a lead byte without its continuation, and an encoded surrogate.
  // One ParseLine call has to get past the bad line and answer with the good one behind it.
  for (const char* bad : {"insert\t3\tn\t\xff\xfe\n", "insert\t3\tn\t\xc3\n", "insert\t3\tn\t\xed\xa0\x80\n"}) {
    p = ParseOne(s, std::string(bad) + "insert\t4\tn\tgood\n");
    EXPECT_TRUE(p.hasRow);
    EXPECT_EQ(p.line, "good\t");
    EXPECT_EQ(p.position, 4);
  }
  EXPECT_NE(log.Text().find("not valid UTF-8"), std::string::npos);
}

struct Row {
  uint8_t command;
  int32_t position;
  std::string values;
};

// Steps the source until `done` holds or the deadline passes.
template <class Pred>
bool Pump(TBufferedDataSocket& s, std::vector<Row>& rows, Pred done) {
  // Real time, not the clock given to the source, so a source that makes no progress still ends
  // the test.
  const auto end = Clock::now() + kDeadline;
  while (Clock::now() < end) {
    if (s.HasMore()) {
      Row r{};
      s.ReadLine(r.command, r.values);
      r.position = s.GetPosition();
      rows.push_back(r);
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

TEST(DataSocketTest, ReceivesRowsSurvivesBadLinesAndReconnects) {
  LogCapture log;
  Listener server;
  std::atomic<uint32_t> now{1000};
  // Held by pointer so that the test can destroy the client before it joins the peer thread.
  auto source = std::make_unique<TBufferedDataSocket>("localhost", server.Port(), [&] { return now.load(); });
  TBufferedDataSocket& s = *source;
  std::string firstLine, secondLine;
  std::atomic<bool> sentAll{false};
  std::thread peer([&] {
    const int fd = server.Accept(30000);
    if (fd < 0) return;
    firstLine = ReadConnectLine(fd);
    SendAll(fd, "OK:hello\ninsert\t1\tid\t1\tname\tAnn\n");
    SendAll(fd, "insert\t2\tid\t2\tname\tBob\nupdate\t3\tid\t1\tname\tAnne\n");
    // 2^20 bytes are about eight times the 128000 limit; the newline that starts the next send
    // ends this line.
    SendAll(fd, "insert\t4\tid\t3\tname\t" + std::string(1 << 20, 'z'));  // 1 MB, no end
    SendAll(fd, "\ninsert\t5\tid\t4\tname\t\xc0\xaf\n");                   // invalid UTF-8
    SendAll(fd, "delete\t6\tid\t2\n");
    SendAll(fd, "insert\t7\tid\t5\tname\tCut");  // closed mid-line
    sentAll = true;
    ::close(fd);
    const int again = server.Accept(30000);
    if (again < 0) return;
    secondLine = ReadConnectLine(again);
    SendAll(again, "insert\t8\tid\t6\tname\tDee\n");
    ::shutdown(again, SHUT_WR);
    char c;
    while (::recv(again, &c, 1, 0) > 0) {
    }
    ::close(again);
  });

  std::vector<Row> rows;
  // Both conditions are needed: sentAll is set after firstLine is written and so makes that string
  // readable here, while the log text shows that the client has noticed the close.
  ASSERT_TRUE(Pump(s, rows, [&] { return sentAll && log.Text().find("closed the connection") != std::string::npos; }))
      << log.Text();
  EXPECT_EQ(firstLine, "2\t0\t0\t\n");
  // Rows 1, 2, 3 and 6 arrive; 4 is too long, 5 is not valid UTF-8 and 7 has no line end.
  ASSERT_EQ(rows.size(), 4u) << log.Text();
  EXPECT_EQ(rows[0].values, "1\tAnn\t");
  EXPECT_EQ(rows[1].position, 2);
  EXPECT_EQ(rows[2].command, kSocketUpdate);
  EXPECT_EQ(rows[2].values, "1\tAnne\t");
  EXPECT_EQ(rows[3].command, kSocketDelete);
  EXPECT_EQ(rows[3].position, 6);
  const std::string text = log.Text();
  EXPECT_NE(text.find("longer than 128000"), std::string::npos);
  EXPECT_NE(text.find("not valid UTF-8"), std::string::npos);
  EXPECT_NE(text.find("unfinished line"), std::string::npos);
  EXPECT_EQ(s.GetDelayText(), "10 seconds");

  // No new attempt before the pause has passed; one after it, announcing the
  // position of the last row taken.
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(s.HasMore());
  EXPECT_TRUE(secondLine.empty());
  // The first attempt was made at 1000 on this clock, so the 10 s pause is over at exactly 11000.
  now += 10000;
  ASSERT_TRUE(Pump(s, rows, [&] { return rows.size() == 5; }));
  EXPECT_EQ(rows[4].values, "6\tDee\t");
  source.reset();  // the peer waits for the client to go
  peer.join();
  EXPECT_EQ(secondLine, "2\t6\t0\t\n");
}

TEST(DataSocketTest, PausesGrowAndStayAtTenMinutes) {
  LogCapture log;
  int port;
  {
    Listener closed;  // a port nobody listens on once it is closed
    port = std::stoi(closed.Port());
  }
  std::atomic<uint32_t> now{5000};
  TBufferedDataSocket s("127.0.0.1", std::to_string(port), [&] { return now.load(); });
  const std::vector<std::pair<uint32_t, std::string>> steps = {
      {10000, "10 seconds"}, {60000, "1 minute"}, {600000, "10 minutes"}, {600000, "10 minutes"}};
  size_t failures = 0;
  auto countFailures = [&] {
    const std::string t = log.Text();
    size_t n = 0;
    for (size_t at = t.find("cannot connect"); at != std::string::npos; at = t.find("cannot connect", at + 1)) ++n;
    return n;
  };
  std::vector<Row> rows;
  for (const auto& [pause, text] : steps) {
    ASSERT_TRUE(Pump(s, rows, [&] { return countFailures() > failures; })) << log.Text();
    ++failures;
    EXPECT_EQ(s.CurrentPauseMs(), pause);
    EXPECT_EQ(s.GetDelayText(), text);
    // One millisecond short of the pause: after the first failure at 5000 the clock goes to 14999,
    // where no attempt may start, and then to 15000, where the next one is due.
    now += pause - 1;
    for (int i = 0; i < 20; ++i) s.HasMore();
    EXPECT_EQ(countFailures(), failures);  // no attempt before the pause ends
    now += 1;
  }
  EXPECT_TRUE(rows.empty());
}

TEST(DataSocketTest, NeverConnectsToTheUnspecifiedAddress) {
  LogCapture log;
  Listener local;  // a local service that 0.0.0.0 would reach
  for (const std::string host : {"0.0.0.0", "no-such-host.invalid"}) {
    TBufferedDataSocket s(host, local.Port());
    std::vector<Row> rows;
    ASSERT_TRUE(Pump(s, rows, [&] { return log.Text().find(host) != std::string::npos; })) << host;
    // The source was given the listener's own port, so a connection to this machine would turn up
    // here; -1 means none came.
    EXPECT_EQ(local.Accept(200), -1) << host;
    EXPECT_FALSE(s.Connected());
  }
}

}  // namespace
}  // namespace j8
