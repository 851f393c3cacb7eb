/*
 * Runs the log functions against real files in the data_ folder of the fixture, with clock_
 * standing in for time, so retry pauses are counted and dates are fixed. Lines reads a log back.
 * Many checks look at the end of the file, because header and session lines come first. Failures
 * are made real: a directory or a full device under the log's name, a size limit in a child
 * process. Callbacks and sinks are process-wide, so tests that install one take it out again.
 */
#include "services/usage_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

#include "base/exception.h"
#include "base/log_sink.h"
#include "platform/sys/clock.h"
#include "platform/sys/system_info.h"
#include "services/counters.h"
#include "services/identity.h"
#include "services/registry_values.h"
#include "services/scan_log.h"
#include "services/usage_log_test_fixture.h"

namespace j8 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class UsageLogTest : public LogTest {};

TEST_F(UsageLogTest, NewFileStartsWithTheHeaderAndLinesNeedASessionUnlessForced) {
  WriteLogLine("dropped");
  EXPECT_FALSE(std::filesystem::exists(data_ / "usage.log"));
  WriteLogLine("forced", true);
  // The two blanks in a row stand around an empty product type; the service pack is expected to be
  // empty as well.
  std::string os = "OS: " + plat::OsName() + "  Service Pack: ";
  EXPECT_THAT(Lines("usage.log"), ElementsAre("Version: 23", "LogID: " + GetLogId(), os, "", "forced"));

  // Deleted during a session: the next line starts a new file with the header.
  StartSession();
  std::filesystem::remove(data_ / "usage.log");
  WriteLogLine("x");
  auto lines = Lines("usage.log");
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Version: 23");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines.back(), "x");
  LogSessionEnd();
  WriteLogLine("after the end");
  EXPECT_NE(Lines("usage.log").back(), "after the end");
}

// Past its bound the log moves aside and starts again: steady changes no
// longer grow it without end.
TEST_F(UsageLogTest, ALogPastItsBoundMovesAsideAndStartsAgain) {
  WriteLogLine("first", true);
  // Growing the file by resizing avoids writing megabytes. One byte past the bound is the smallest
  // size that moves it.
  std::filesystem::resize_file(data_ / "usage.log", kUsageLogMaxBytes + 1);
  WriteLogLine("second", true);
  EXPECT_EQ(std::filesystem::file_size(data_ / "usage.log.old"), static_cast<uintmax_t>(kUsageLogMaxBytes + 1));
  auto lines = Lines("usage.log");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Version: 23");
  EXPECT_EQ(lines.back(), "second");
  // The next move replaces the one moved before: at most twice the bound.
  std::filesystem::resize_file(data_ / "usage.log", kUsageLogMaxBytes + 7);
  WriteLogLine("third", true);
  EXPECT_EQ(std::filesystem::file_size(data_ / "usage.log.old"), static_cast<uintmax_t>(kUsageLogMaxBytes + 7));
  EXPECT_EQ(Lines("usage.log").back(), "third");
}

// The disk fills part way through a line (a file size limit stands in for
// the full disk): the usage log and a scan log keep whole lines only.
TEST_F(UsageLogTest, ADiskThatFillsMidLineLeavesNoHalfLine) {
  WriteLogLine("before", true);
  WriteScanLog("file", "before");
  for (const char* name : {"usage.log", "filescan.log"}) {
    SCOPED_TRACE(name);
    const auto path = data_ / name;
    const uintmax_t size = std::filesystem::file_size(path);
    // The size limit cannot be raised again by an ordinary process and would hit all later tests,
    // so it is set in a child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Without ignoring SIGXFSZ the kernel would kill the child at the limit; ignored, the write
    // fails with an error as on a full disk. _exit leaves without running the parent's test
    // teardown.
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      // Ten bytes are free, but the line needs 201 with its newline, so the write can start and
      // not finish.
      const struct rlimit limit = {static_cast<rlim_t>(size + 10), static_cast<rlim_t>(size + 10)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      const std::string longLine(200, 'z');
      if (std::string(name) == "usage.log") {
        try {
          WriteLogLine(longLine, true);
        } catch (const std::exception&) {
        }
      } else {
        WriteScanLog("file", longLine);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Equal size means the bytes that did fit were taken back, not just that the line is
    // incomplete.
    EXPECT_EQ(std::filesystem::file_size(path), size);
    const std::string text = Read(name);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
  }
}

TEST_F(UsageLogTest, NothingIsWrittenBeforeTheDataFolderIsKnown) {
  // With an empty folder name LogPath would give "/usage.log", so the root is checked as well as
  // data_.
  SetDataPath("");
  WriteLogLine("early", true);
  SetDataPath(data_.string());
  EXPECT_FALSE(std::filesystem::exists("/usage.log"));
  EXPECT_TRUE(std::filesystem::is_empty(data_));
}

TEST_F(UsageLogTest, PendingScanCountsPrecedeTheNextLineAndAreReset) {
  WriteLogLine("start", true);
  NoteScanStarted(11);
  NoteScanStarted(11);
  NoteScanCompleted(11);
  // Noted last yet printed first: the counts follow source order, not call order.
  NoteScanStarted(1);
  NoteScanStarted(99);  // no such source
  WriteLogLine("a", true);
  WriteLogLine("b", true);
  auto lines = Lines("usage.log");
  EXPECT_THAT(std::vector<std::string>(lines.end() - 3, lines.end()),
              ElementsAre("Scan Counts: Outlook=1,0 Files=2,1 ", "a", "b"));
}

TEST_F(UsageLogTest, AFailingWriteIsRetriedTenTimesThenThrowsWithTheLockFree) {
  std::filesystem::create_directory(data_ / "usage.log");  // cannot be opened as a file, even by root
  EXPECT_THROW(WriteLogLine("x", true), Exception);
  EXPECT_EQ(clock_.SleptMillis(), 1000u);  // 10 pauses of 100 ms
  // Needs another thread: LogLock is re-entrant, so try_lock on this one would succeed even with
  // the lock still held.
  std::thread other([] {
    EXPECT_TRUE(LogLock().try_lock());
    LogLock().unlock();
  });
  other.join();
}

// A clock whose first sleep runs a hook: the retry pause of a failed write.
class HookedSleepClock final : public plat::Clock {
 public:
  explicit HookedSleepClock(std::function<void()> hook)
      : hook_(std::move(hook)), previous_(plat::SetClockForTesting(this)) {}
  ~HookedSleepClock() override { plat::SetClockForTesting(previous_); }
  int64_t NowUnixMillis() override { return 1767225600000; }
  uint64_t TickMillis() override { return tick_; }
  void SleepMillis(uint32_t ms) override {
    tick_ += ms;
    // The hook is taken out before it runs, so it runs once even if it sleeps itself or more
    // pauses follow.
    if (auto hook = std::exchange(hook_, nullptr)) hook();
  }

 private:
  std::function<void()> hook_;
  uint64_t tick_ = 1000;
  plat::Clock* previous_;
};

TEST_F(UsageLogTest, ScanCountsTakenByAFailedAttemptReachTheRetriedLine) {
  namespace fs = std::filesystem;
  WriteLogLine("start", true);
  NoteScanStarted(11);
  fs::rename(data_ / "usage.log", data_ / "kept.log");
  // /dev/full accepts the open but fails writes with ENOSPC. As it is no regular file, the size
  // check leaves it alone.
  fs::create_symlink("/dev/full", data_ / "usage.log");  // the first attempt opens it, its write fails
  {
    // Puts the real file back during the pause; the retry opens by path and so finds it.
    HookedSleepClock clock([&] {
      fs::remove(data_ / "usage.log");
      fs::rename(data_ / "kept.log", data_ / "usage.log");
    });
    WriteLogLine("after", true);
  }
  auto lines = Lines("usage.log");
  EXPECT_THAT(std::vector<std::string>(lines.end() - 3, lines.end()),
              ElementsAre("Scan Counts: Files=1,0 ", "Try #2 to write this line.", "after"));
}

TEST_F(UsageLogTest, ManyThreadsWriteWholeLinesAndEveryScanCountOnce) {
  constexpr int kThreads = 8, kLines = 200;
  StartSession();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        // Another thread's line may carry this count, so only the sum is checked. Each thread
        // writes after its last note, which leaves nothing pending at the end.
        NoteScanStarted(11);
        WriteLogLine("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                     std::string(100, '.'));
      }
    });
  for (auto& t : threads) t.join();
  int written = 0, started = 0;
  for (const auto& l : Lines("usage.log")) {
    if (l.rfind("thread ", 0) == 0) {
      ++written;
      EXPECT_THAT(l, ::testing::MatchesRegex("thread [0-9] line [0-9]+ \\.{100}"));
    } else if (l.rfind("Scan Counts: Files=", 0) == 0) {
      // 19 is the length of "Scan Counts: Files="; stoi stops at the comma, so it reads the
      // started count alone.
      started += std::stoi(l.substr(19));
    }
  }
  EXPECT_EQ(written, kThreads * kLines);
  EXPECT_EQ(started, kThreads * kLines);
}

TEST_F(UsageLogTest, FormatLogTimeUsesFixedSeparatorsAndTheTwelveHourClock) {
  // Noon must give 12 PM, 15:05 gives 3:05 PM and five past midnight gives 12:05 AM. The July
  // dates also show the month without and the day with a leading zero.
  struct Case {
    int64_t unix_ms;
    bool date_only, with_ms;
    std::string text;
  } cases[] = {
      {kChristmasEve2005Noon, false, true, "12/24/2005 12:00:00:250 PM"},
      {1120489509042, false, true, "7/04/2005 3:05:09:042 PM"},
      {1120435509042, false, false, "7/04/2005 12:05:09 AM"},
      {1120435509042, true, false, "7/04/2005"},
  };
  for (const auto& c : cases) {
    clock_.SetNow(c.unix_ms);
    EXPECT_EQ(FormatLogTime(c.date_only, c.with_ms), c.text);
  }
}

TEST_F(UsageLogTest, MarkersTakeVersionAndStackWithoutUsingTheTextAsAFormat) {
  EXPECT_EQ(ExpandLogMarker("plain %s %n"), "plain %s %n");
  // Two of the three "%s" are filled; the third stays, as do "%n" and "%d", while "%%" shrinks to
  // "%".
  std::string lock = ExpandLogMarker("[lock]held 5000 ms (Version: %s Stack:%s) at 100%% of c:\\%n%s%d");
  EXPECT_THAT(lock, StartsWith("held 5000 ms (Version: " + GetVersionString() + " Stack: "));
  EXPECT_THAT(lock, HasSubstr(") at 100% of c:\\%n%s%d"));

  StartSession();
  LogLargeRemoval(999, 0);
  EXPECT_THAT(Lines("usage.log"), ::testing::Not(::testing::Contains(HasSubstr("Removing"))));
  LogLargeRemoval(1000, 1);
  std::string last = Lines("usage.log").back();
  EXPECT_THAT(last, StartsWith("Removing 1000(later=1) items! (Version: " + GetVersionString() + " Stack: "));
  // The closing bracket ends the last line, so the stack text holds no line break.
  EXPECT_EQ(last.back(), ')');
}

TEST_F(UsageLogTest, SingleLinesOfTheSession) {
  StartSession();
  LogFileType("", "");
  LogFileType("PDF Document", "pdf");
  LogUserComment("\"works well\"");
  LogAppLaunch((data_ / "no-such.zzz").string());
  LogIndexedCount({"All", "Files", 12});
  LogIndexedCount({"Notes", "", -1});
  auto lines = Lines("usage.log");
  EXPECT_THAT(std::vector<std::string>(lines.end() - 6, lines.end()),
              ElementsAre("File type: Folder", "File type: PDF Document (pdf)", "User Comment: works well",
                          "App Launch: -<< Ab nffbpvngrq rkr >>-", "CurrentlyIndexedAllFiles: 12",
                          "CurrentlyIndexedNotes: (unknown)"));
}

TEST_F(UsageLogTest, SessionStartAndEndLines) {
  WriteAppRegString("J8SystrayLog", "tray said hello", true);
  // The session starts at noon on 12/24/2005, which is day 38710.5, so the difference is 10 days.
  WriteAppRegString("InitialInstallTime", "38700.5", true);
  LogSessionStart();
  // Two values for twenty labels: the other eighteen must read 0.
  SetClickCountsSource([] { return std::vector<int>{3, 1}; });
  LogSessionEnd();
  SetClickCountsSource({});
  auto lines = Lines("usage.log");
  std::vector<std::string> body(lines.begin() + 4, lines.end());
  ASSERT_GE(body.size(), 12u);
  EXPECT_EQ(body[0], "tray said hello");
  EXPECT_EQ(body[1], "Session Start: 12/24/2005 12:00:00 PM  Ver: " + GetVersionString());
  EXPECT_THAT(body[2],
              ::testing::MatchesRegex("TickCount: [0-9]+ \\([0-9]+ days, [0-9]+ hours, [0-9]+ minutes, "
                                      "[0-9]+ seconds, [0-9]+ milliseconds"));
  EXPECT_EQ(body[3], "App Kind: Kesp");
  EXPECT_EQ(body[4], "10 Days since initial install");
  EXPECT_EQ(body[5], "InitiallyIndexedFiles: 0");
  // Entries 5 to 9 are the five InitiallyIndexed lines, which puts the channel at 10.
  EXPECT_EQ(body[10], "Channel: " + GetChannelID());
  EXPECT_EQ(ReadAppRegString("J8SystrayLog", "x", true), "");
  auto it = std::find(body.begin(), body.end(), "<Click Counts>");
  ASSERT_NE(it, body.end());
  EXPECT_EQ(it[1], "Go Button: 3");
  EXPECT_EQ(it[2], "Stop Button: 1");
  EXPECT_EQ(it[20], "Stellant Viewer: 0");
  EXPECT_EQ(it[21], "<End Click Counts>");
  EXPECT_EQ(it[22], "Session End: 12/24/2005 12:00:00 PM");
  EXPECT_EQ(it[23], "");
  EXPECT_NE(std::find(body.begin(), it, "<Metrics>"), it);
  EXPECT_FALSE(SessionRunning());
}

TEST_F(UsageLogTest, UnreadableInstallTimeDoesNotStopTheSession) {
  // Numbers that are no date-time ("inf", far past the year 9999) are as unreadable as words.
  for (const char* stored : {"yesterday", "inf", "1e300"}) {
    WriteAppRegString("InitialInstallTime", stored, true);
    LogSessionStart();
    auto lines = Lines("usage.log");
    EXPECT_THAT(lines,
                ::testing::Contains(std::string("(NON CRASH): unreadable InitialInstallTime: ") + stored));
    // The channel comes at the end of LogInstallDetails, so the bad value did not cut the rest
    // short.
    EXPECT_EQ(lines.back(), "Channel: " + GetChannelID());
  }
}

TEST_F(UsageLogTest, BaseLogGoesToTheUsageLogOnceTheSinkIsInstalled) {
  StartSession();
  InstallUsageLogSink();
  BaseLog("from below %s%n");
  // Removing the sink keeps "after" out of the file and later tests free of it.
  SetLogSink({});
  BaseLog("after");
  auto lines = Lines("usage.log");
  EXPECT_EQ(lines.back(), "from below %s%n");
}

TEST_F(UsageLogTest, ActivityLinesFollowTheStates) {
  StartSession();
  TheUsageCounts().Load();
  SetActivitySource(2, true);   // Email Entry
  NoteActivityActive();         // Email Active
  NoteActivityActive();         // logged already
  NoteSearchActivity(true, 5);  // enters Search; the new state is not logged yet
  LogActivity(true);            // Email Search More
  SetTabNameLookup([](int id) { return id == 1001 ? std::string("Stats") : std::string(); });
  SetActivitySource(1001, true);  // Stats Entry
  SetActivitySource(0, false);    // back to none: nothing
  SetTabNameLookup({});
  auto lines = Lines("usage.log");
  EXPECT_THAT(std::vector<std::string>(lines.end() - 4, lines.end()),
              ElementsAre("Email Entry", "Email Active", "Email Search More", "Stats Entry"));
  // Entry, Active and Search More each added one. The index is not the source number: source 2 is
  // read at 0 and tab 1001 at 12.
  EXPECT_EQ(TheUsageCounts().Count(0), 3u);   // Email
  EXPECT_EQ(TheUsageCounts().Count(12), 1u);  // Stats
  TheUsageCounts().Unload();
}

}  // namespace
}  // namespace j8
