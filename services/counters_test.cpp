/*
 * Checks the usage counters through the two files they leave behind: each test drives a counter
 * object with calls such as Increment, RollOverDay or Save, then compares the counters or the
 * exact text of "counts.ini" and "counts.log". The fixture base supplies the data folder and a
 * clock that the tests move by whole days. Counting needs a successful Load first, while
 * DropLastLogLine is also tested without one.
 */
#include "services/counters.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/registry/atomic_file.h"
#include "services/helpers.h"
#include "services/usage_log_test_fixture.h"

namespace j8 {
namespace {

// The clock counts in milliseconds: 24 * 60 * 60 * 1000.
constexpr int64_t kDay = 86400000;

class CountersTest : public LogTest {
 protected:
  TUsageCounts counts_;
};

TEST_F(CountersTest, FinishedDayIsAppendedOnceAndTheCountersStartAgain) {
  counts_.Load();
  ASSERT_TRUE(counts_.Loaded());
  for (int i = 0; i < 3; ++i) counts_.Increment(2);  // e-mail
  counts_.Increment(6);
  counts_.Increment(6);
  counts_.RollOverDay();  // still the same day
  EXPECT_FALSE(std::filesystem::exists(data_ / "counts.log"));
  clock_.Advance(kDay);
  // The first call after the advance books day 38710 and moves the stamp on, so the second finds
  // no new day and adds no line.
  counts_.RollOverDay();
  counts_.RollOverDay();
  EXPECT_EQ(Read("counts.log"), "38710&e=3&c=2\n");
  clock_.Advance(kDay);  // a day without searches
  counts_.RollOverDay();
  EXPECT_EQ(Read("counts.log"), "38710&e=3&c=2\n38711\n");
  std::string ini = Read("counts.ini");
  EXPECT_THAT(ini, ::testing::HasSubstr("[Counts]\nEmail=0\n"));
  EXPECT_THAT(ini, ::testing::HasSubstr("Contacts=0\n"));
}

TEST_F(CountersTest, LoadReadsCountsAndTakesTheDayFromTheFileDate) {
  // The same key in another section must not win: Email=9 under [Other] is skipped and Email=4
  // under [Counts] is read.
  sandbox_.WriteFile("data/counts.ini", "[Other]\nEmail=9\n[Counts]\r\nEmail=4\r\nCrashes=2\r\nWeb=bad\r\n");
  // File written on 23 December 2005: the first roll-over books it to that day.
  timespec times[2] = {{1135339200, 0}, {1135339200, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (data_ / "counts.ini").c_str(), times, 0), 0);
  counts_.Load();
  EXPECT_EQ(counts_.Count(0), 4u);
  EXPECT_EQ(counts_.Count(2), 0u);
  EXPECT_EQ(counts_.Count(14), 2u);
  counts_.RollOverDay();
  EXPECT_EQ(Read("counts.log"), "38709&e=4&x=2\n");
}

TEST_F(CountersTest, NothingHappensBeforeOrWithoutALoad) {
  counts_.Increment(2);
  counts_.RollOverDay();
  counts_.Save();
  EXPECT_EQ(counts_.Count(0), 0u);
  EXPECT_FALSE(std::filesystem::exists(data_ / "counts.ini"));
  std::filesystem::create_directory(data_ / "counts.ini");  // cannot be read
  counts_.Load();
  EXPECT_FALSE(counts_.Loaded());
  counts_.Increment(2);
  EXPECT_EQ(counts_.Count(0), 0u);
}

TEST_F(CountersTest, TabKindsAndTabNamesPickTheirCounters) {
  counts_.Load();
  SetTabNameLookup([](int id) {
    return id == 4 ? std::string("Favorites") : id == 1002 ? std::string("MOVIES") : "";
  });
  // Kinds 4 and 1002 count by their looked-up names; 1003 gets an empty name and raises nothing.
  for (int kind : {0, 1, 2, 6, 7, 8, 9, 10, 4, 1002, 1003}) counts_.Increment(kind);
  SetTabNameLookup({});
  //                        e  f  w  h  v  a  c  l  n  j  o  t  s  m  x
  const uint32_t want[] = {1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 1, 0};
  for (int i = 0; i < TUsageCounts::kCount; ++i) EXPECT_EQ(counts_.Count(i), want[i]) << TUsageCounts::Key(i);
}

TEST_F(CountersTest, DropLastLogLine) {
  EXPECT_FALSE(counts_.DropLastLogLine());
  sandbox_.WriteFile("data/counts.log", "38710&e=3\n");
  // The only line is removed although the answer is false: the result tells whether more than one
  // line was there.
  EXPECT_FALSE(counts_.DropLastLogLine());
  EXPECT_EQ(Read("counts.log"), "");
  sandbox_.WriteFile("data/counts.log", "38709\n38710&e=3\n");
  EXPECT_TRUE(counts_.DropLastLogLine());
  EXPECT_EQ(Read("counts.log"), "38709\n");
}

TEST_F(CountersTest, AFailedSaveKeepsTheEarlierFiles) {
  counts_.Load();
  counts_.Increment(2);
  counts_.Save();
  sandbox_.WriteFile("data/counts.log", "38709\n38710&e=3\n");
  const std::string ini = Read("counts.ini");
  counts_.Increment(2);
  // A full disk at the write step: both the save and the log change must leave the old bytes in
  // place.
  plat::SetAtomicWriteFaultForTesting([](std::string_view step) { return step == "write" ? ENOSPC : 0; });
  counts_.Save();
  EXPECT_FALSE(counts_.DropLastLogLine());
  plat::SetAtomicWriteFaultForTesting({});
  EXPECT_EQ(Read("counts.ini"), ini);
  EXPECT_EQ(Read("counts.log"), "38709\n38710&e=3\n");
}

}  // namespace
}  // namespace j8
