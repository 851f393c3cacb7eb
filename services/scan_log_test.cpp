/*
 * Exercises the scan logs from outside: a test logs through the public functions and then reads
 * the files they leave in its data folder. Lines can be compared exactly because the time stamp in
 * them is a fixed one. Detail levels and the error reporter outlive a test, so TearDown restores
 * them before the base fixture cleans up. The cases run from line format, size limit and level
 * filter to failing files and competing threads.
 */
#include "services/scan_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/sys/system_info.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"
#include "services/usage_log_test_fixture.h"

namespace j8 {
namespace {

class ScanLogTest : public LogTest {
 protected:
  void TearDown() override {
    // Covers Email (0) to Task (5); a kind added to TLogKind needs a higher bound, or its level
    // leaks into the next test.
    for (int k = 0; k < 6; ++k) SetLogDetailLevel(static_cast<TLogKind>(k), 1);
    // A reporter may capture a test's local by reference, so it must be gone before another test
    // logs.
    SetScanLogErrorReporter({});
    LogTest::TearDown();
  }
};

TEST_F(ScanLogTest, LineCarriesTimeAndThreadId) {
  // The % signs must come out unchanged, which fails if the text is ever used as a format string.
  LogFileScan("Filescan: 100% of c:\\%s done");
  EXPECT_EQ(Read("filescan.log"), "12/24/2005 12:00:00:250 PM (" + std::to_string(plat::CurrentThreadId()) +
                                      ") - Filescan: 100% of c:\\%s done\n");
}

TEST_F(ScanLogTest, ALogOverOneMegabyteStartsAgain) {
  // Exactly 1048576 bytes still appends, so the file grows; at 1048577 it starts again and holds
  // just the new line, well under 100 bytes.
  for (long size : {kScanLogMaxBytes, kScanLogMaxBytes + 1}) {
    std::filesystem::resize_file(sandbox_.WriteFile("data/filescan.log", ""), size);
    LogFileScan("next");
    auto now = std::filesystem::file_size(data_ / "filescan.log");
    if (size == kScanLogMaxBytes)
      EXPECT_GT(now, static_cast<uintmax_t>(size));
    else
      EXPECT_LT(now, 100u);
  }
}

TEST_F(ScanLogTest, DetailLevelsPickTheLinesAndPimScanReachesAllSix) {
  SetLogDetailLevel(TLogKind::Email, 3);
  // With the level at 3, a line of level 3 passes (3 >= 3) and one of level 4 does not.
  LogEmailScan("deep", 3);
  LogEmailScan("deeper", 4);
  LogContactScan("deep", 2);  // contact level is 1
  LogPimScan("all", 1);
  EXPECT_THAT(Read("emailscan.log"), ::testing::HasSubstr("- deep\n"));
  EXPECT_THAT(Read("emailscan.log"), ::testing::Not(::testing::HasSubstr("deeper")));
  for (const char* name : {"emailscan.log", "contactscan.log", "calendarscan.log", "notescan.log",
                           "journalscan.log", "otaskscan.log"})
    EXPECT_THAT(Read(name), ::testing::EndsWith("- all\n")) << name;
  EXPECT_THAT(Read("contactscan.log"), ::testing::Not(::testing::HasSubstr("deep")));
}

// The levels come from the settings by the tab of each kind; a kind named
// as its tab names it ("Journal", "Notes", "Contacts") writes its one log.
TEST_F(ScanLogTest, LevelsFromTheSettingsAndOneLogPerKind) {
  AppSettings = std::make_unique<TAdminIni>((data_ / "state.ini").string());
  AppSettings->WriteInteger("General", "JournalLogDetail", 3);
  AppSettings->WriteInteger("General", "EmailLogDetail", 0);
  // Tab 11 belongs to no kind and must leave the levels alone.
  for (int tab : {2, 6, 7, 8, 9, 10, 11}) LoadLogDetailLevel(tab);
  EXPECT_EQ(GetLogDetailLevel(TLogKind::Journal), 3);
  EXPECT_EQ(GetLogDetailLevel(TLogKind::Email), 0);
  EXPECT_EQ(GetLogDetailLevel(TLogKind::Note), 1);
  LogJournalScan("deep", 3);
  LogEmailScan("quiet", 1);
  EXPECT_THAT(Read("journalscan.log"), ::testing::HasSubstr("- deep\n"));
  EXPECT_FALSE(std::filesystem::exists(data_ / "emailscan.log"));
  AppSettings.reset();

  WriteScanLog("Journal", "from the set-up");
  WriteScanLog("Notes", "a note");
  WriteScanLog("Contacts", "a contact");
  EXPECT_THAT(Read("journalscan.log"), ::testing::HasSubstr("- from the set-up\n"));
  EXPECT_THAT(Read("notescan.log"), ::testing::HasSubstr("- a note\n"));
  EXPECT_THAT(Read("contactscan.log"), ::testing::HasSubstr("- a contact\n"));
  std::vector<std::string> logs;
  for (const auto& e : std::filesystem::directory_iterator(data_))
    if (e.path().filename().string().ends_with("scan.log")) logs.push_back(e.path().filename().string());
  std::sort(logs.begin(), logs.end());
  // The exact list proves that "Notes" did not open a second "notesscan.log" beside
  // "notescan.log".
  EXPECT_EQ(logs, (std::vector<std::string>{"contactscan.log", "journalscan.log", "notescan.log"}));
}

TEST_F(ScanLogTest, UnopenableLogLosesTheLineAndAWriteErrorIsReported) {
  std::filesystem::create_directory(data_ / "notescan.log");
  LogNoteScan("lost", 1);  // nothing to see, nothing raised

  // /dev/full opens normally but fails each write for lack of space, which reaches the write error
  // and not the open error.
  std::filesystem::create_symlink("/dev/full", data_ / "filescan.log");
  std::string reported;
  SetScanLogErrorReporter(
      [&](const std::string& description, const std::exception&) { reported = description; });
  LogFileScan("no room");
  EXPECT_EQ(reported, "(NON CRASH): Bug 4750: exception writing to scan log");
  EXPECT_TRUE(LogLock().try_lock());
  LogLock().unlock();
}

TEST_F(ScanLogTest, ThreadsShareTheLogWithoutTearingLines) {
  std::vector<std::thread> threads;
  // 6 threads times 300 lines give 1800. At under 256 bytes a line that is below 460800 bytes, so
  // the size limit cannot restart the log and spoil the count.
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 300; ++i) LogFileScan(std::string(200, 'x'));
    });
  for (auto& t : threads) t.join();
  std::ifstream in(data_ / "filescan.log");
  int lines = 0;
  for (std::string l; std::getline(in, l); ++lines)
    EXPECT_THAT(l, ::testing::EndsWith(") - " + std::string(200, 'x')));
  EXPECT_EQ(lines, 1800);
}

}  // namespace
}  // namespace j8
