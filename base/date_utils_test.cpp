/*
 * Checks the date-time conversions against literal day numbers, the C library's local time and a
 * table of accepted and refused texts. Make builds numbers through TryEncodeDateTime, so the
 * encoder, pinned to literals in the first test, is the reference for the decoding, local-time and
 * parsing checks. The formatting test starts from literal number texts instead.
 */
#include "base/date_utils.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace j8 {
namespace {

// A refused date fails the test but still returns a value, since gtest's ASSERT macros cannot be
// used in a function that returns one.
TDateTime Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  TDateTime v = 0;
  EXPECT_TRUE(TryEncodeDateTime({y, mo, d, h, mi, s, ms}, v));
  return v;
}

TEST(DateTimeTest, EncodeAndDecode) {
  EXPECT_DOUBLE_EQ(Make(1899, 12, 30), 0);
  // 1 January 1900 is two days after day 0, and noon adds 0.5.
  EXPECT_DOUBLE_EQ(Make(1900, 1, 1, 12), 2.5);
  EXPECT_DOUBLE_EQ(Make(2005, 3, 7), 38418);
  // 29 December is day -1 and 6:00 a quarter day, added away from zero: -1.25, not -0.75.
  EXPECT_DOUBLE_EQ(Make(1899, 12, 29, 6), -1.25);  // before the epoch the time counts up
  TDateTime v;
  EXPECT_FALSE(TryEncodeDateTime({2005, 2, 29}, v));
  EXPECT_TRUE(TryEncodeDateTime({2004, 2, 29}, v));
  EXPECT_FALSE(TryEncodeDateTime({10000, 1, 1}, v));
  EXPECT_FALSE(TryEncodeDateTime({2005, 1, 1, 24}, v));

  TDateTimeParts p;
  ASSERT_TRUE(DecodeDateTime(Make(2005, 3, 7, 14, 5, 9, 250), p));
  EXPECT_EQ((std::vector<int>{p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond}),
            (std::vector<int>{2005, 3, 7, 14, 5, 9, 250}));
  ASSERT_TRUE(DecodeDateTime(-1.25, p));
  EXPECT_EQ((std::vector<int>{p.year, p.month, p.day, p.hour}), (std::vector<int>{1899, 12, 29, 6}));
  // About 9 microseconds short of midnight, so rounding to the millisecond must carry into the
  // day.
  ASSERT_TRUE(DecodeDateTime(38418.9999999999, p));  // rounds up to the next midnight
  EXPECT_EQ((std::vector<int>{p.day, p.hour, p.minute}), (std::vector<int>{8, 0, 0}));
  EXPECT_FALSE(DecodeDateTime(1e300, p));
  EXPECT_FALSE(DecodeDateTime(std::numeric_limits<double>::quiet_NaN(), p));
}

TEST(DateTimeTest, UnixNanosToLocalDateTimeKeepsTheFraction) {
  // Moments after and before 1970, each half a second past a whole second.
  for (const int64_t whole : {int64_t{1110204305}, int64_t{-2}}) {
    const time_t t = static_cast<time_t>(whole);
    struct tm tm {};
    ASSERT_NE(localtime_r(&t, &tm), nullptr);
    TDateTime expected = 0;
    ASSERT_TRUE(TryEncodeDateTime(
        {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 500}, expected));
    // For -2 the argument is -1.5 seconds, which must give second -2 plus 500 ms; a division
    // truncating toward zero would pick second -1. The tolerance, 1e-9 day, is about 0.09 ms, so
    // an error of one millisecond shows.
    EXPECT_NEAR(UnixNanosToLocalDateTime(whole * 1000000000 + 500000000), expected, 1e-9) << whole;
  }
}

TEST(DateTimeTest, ParseYMDDateTime) {
  const struct {
    const char* text;
    bool ok;
    TDateTimeParts want;
  } cases[] = {
      {"2005-03-07 14:05:09:250", true, {2005, 3, 7, 14, 5, 9, 250}},
      {"2005/3/7 2:05 PM", true, {2005, 3, 7, 14, 5}},
      {"2005-03-07", true, {2005, 3, 7}},
      {"2005 3 7 9:30:15 am", true, {2005, 3, 7, 9, 30, 15}},
      {"2005-03-07 12:30 PM", true, {2005, 3, 7, 12, 30}},
      {"2005-03-07 12:30 AM", true, {2005, 3, 7, 0, 30}},
      {"2005-03-07 1:02:03 PM", true, {2005, 3, 7, 13, 2, 3}},
      {"2005-03-07 1:02:03:004PM and more", true, {2005, 3, 7, 13, 2, 3, 4}},
      {"20050307", false, {}},
      {"2005-13-01", false, {}},
      {"2005-03", false, {}},
      {"2005-03-07 14", false, {}},  // an hour needs its minute
      {"2005-03-07 14:61", false, {}},
      {"2005-03-07 13:00 PM", false, {}},
      {"2005--03-07", false, {}},  // one separator at most
      {"9999999999-1-1", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    TDateTime v = 0;
    EXPECT_EQ(ParseYMDDateTime(c.text, v), c.ok) << c.text;
    // Refused texts carry a default `want`, which is not compared.
    if (!c.ok) continue;
    TDateTime want;
    ASSERT_TRUE(TryEncodeDateTime(c.want, want));
    EXPECT_DOUBLE_EQ(v, want) << c.text;
  }
}

TEST(DateTimeTest, FormatsNumberTexts) {
  const std::string noon = "38418.5";
  EXPECT_EQ(FormatDateTimeStr(noon), "2005-03-07 12:00 PM");
  EXPECT_EQ(FormatDateTimeStr("38418.0868055556"), "2005-03-07 2:05 AM");
  EXPECT_EQ(FormatDateTimeStr("38418"), "2005-03-07 12:00 AM");
  EXPECT_EQ(FormatLongDateTimeStr("38418.5868055556"), "March 07, 2005 2:05 PM");
  EXPECT_EQ(FormatDateStr(noon), "2005-03-07");
  // 0 is a day the encoder accepts, but as text it formats to nothing; 1e300 is a number outside
  // the year range.
  for (const char* bad : {"0", "", "x", "38418,5", "1e300"}) {
    EXPECT_EQ(FormatDateTimeStr(bad), "") << bad;
    EXPECT_EQ(FormatLongDateTimeStr(bad), "") << bad;
    EXPECT_EQ(FormatDateStr(bad), "") << bad;
  }
}

}  // namespace
}  // namespace j8
