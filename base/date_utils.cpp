/*
 * Converts between calendar dates, Unix times and day numbers counted from 1899-12-30, whose
 * fraction is the time of day. Calendar arithmetic goes through a count of days from 1970-01-01,
 * which DaysFromCivil and CivilFromDays turn from and into a date. TryEncodeDateTime checks ranges
 * and is the last step of parsing, while the text formatters begin with a numeric string and go
 * through DecodeDateTime.
 */
#include "base/date_utils.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "base/str_utils.h"

namespace j8 {
namespace {

constexpr int64_t kMsPerDay = 86400000;

// Days from 1970-01-01 of a proleptic Gregorian date.
constexpr int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count to the year before, so a leap day is the last day of its counted
  // year.
  y -= m <= 2;
  // Rounds down for negative years too, which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Five months from March have 153 days, and the formula spreads them as 31, 30, 31, 30, 31.
  // April 1 gives (153 + 2) / 5 = 31.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 days make 400 years, and 719468 is the distance from 0000-03-01 to 1970-01-01.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Removes the leap days from the day count before dividing by 365; the last term keeps the final
  // day of the 400 years in year 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

constexpr int64_t kEpochDays = DaysFromCivil(1899, 12, 30);
// Ties the constant used for Unix times to the calendar code: both must give 25569 days.
static_assert(kUnixEpochDateTime == static_cast<double>(-kEpochDays));

bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

bool DecodeText(std::string_view number, TDateTimeParts& parts) {
  double v;
  // Zero is treated as no date, so the formatters return an empty string for it.
  if (!TryStrToFloat(number, v) || v == 0) return false;
  return DecodeDateTime(v, parts);
}

std::string TimeText(const TDateTimeParts& p) {
  char buf[32];
  // Hours 0 and 12 are both shown as 12, and 13 as 1.
  const int h12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
  std::snprintf(buf, sizeof buf, "%d:%02d %s", h12, p.minute, p.hour < 12 ? "AM" : "PM");
  return buf;
}

// Cursor over the text of `ParseYMDDateTime`.
struct YmdReader {
  std::string_view s;
  size_t pos = 0;

  bool AtDigit() const { return pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; }
  // Skips at most one character and accepts none, so "1:30PM" and "1:30 PM" both parse.
  void SkipSeparator() {
    if (pos < s.size() && (s[pos] == ' ' || s[pos] == '-' || s[pos] == '/' || s[pos] == ':')) ++pos;
  }
  // A run of digits; false when there is none or it is too long to be a part.
  bool Number(int& value) {
    if (!AtDigit()) return false;
    value = 0;
    int digits = 0;
    while (AtDigit()) {
      // Nine digits at most keep the value within an int.
      if (++digits > 9) return false;
      value = value * 10 + (s[pos++] - '0');
    }
    return true;
  }
  // An "AM" or "PM" marker: 1 AM, 2 PM, 0 none.
  int Marker() {
    if (s.size() - pos < 2) return 0;
    // Clearing bit 0x20 turns lowercase letters into uppercase, so "pm" matches too.
    const char a = static_cast<char>(s[pos] & ~0x20), m = static_cast<char>(s[pos + 1] & ~0x20);
    if (m != 'M' || (a != 'A' && a != 'P')) return 0;
    pos += 2;
    return a == 'A' ? 1 : 2;
  }
};

}  // namespace

TDateTime UnixNanosToLocalDateTime(int64_t unix_ns) {
  // The zone offset of the whole second the moment falls in (rounded down, also before 1970).
  const int64_t secs = unix_ns >= 0 ? unix_ns / 1000000000 : (unix_ns - 999999999) / 1000000000;
  const time_t t = static_cast<time_t>(secs);
  struct tm local {};
  // Gives the offset in force at that moment, including daylight saving time.
  localtime_r(&t, &local);
  const double local_secs = static_cast<double>(unix_ns) / 1e9 + static_cast<double>(local.tm_gmtoff);
  return local_secs / 86400.0 + kUnixEpochDateTime;
}

TDateTime UnixSecondsToLocalDateTime(int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm local {};
  localtime_r(&t, &local);
  const double local_secs = static_cast<double>(unix_seconds) + static_cast<double>(local.tm_gmtoff);
  return local_secs / 86400.0 + kUnixEpochDateTime;
}

bool TryEncodeDateTime(const TDateTimeParts& p, TDateTime& value) {
  // The month is tested before the day because DaysInMonth uses it as an array index.
  if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
      p.day > DaysInMonth(p.year, p.month) || p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 ||
      p.second < 0 || p.second > 59 || p.millisecond < 0 || p.millisecond > 999)
    return false;
  const double days = static_cast<double>(DaysFromCivil(p.year, p.month, p.day) - kEpochDays);
  const double time = (((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.millisecond) / kMsPerDay;
  // Before the epoch the day counts down while the time still counts up.
  value = days < 0 ? days - time : days + time;
  return true;
}

bool DecodeDateTime(TDateTime value, TDateTimeParts& parts) {
  // Bounds the value before the conversion to an integer; the year 9999 ends below 3.0e6 days.
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) return false;
  // Truncation matches the encoding of negative values: -1.25 splits into day -1 and a quarter
  // day, which is 1899-12-29 06:00.
  const double whole = std::trunc(value);
  int64_t days = static_cast<int64_t>(whole);
  int64_t ms = std::llround(std::fabs(value - whole) * kMsPerDay);
  if (ms >= kMsPerDay) {  // rounded up to the next midnight
    ms -= kMsPerDay;
    days += value < 0 ? -1 : 1;
  }
  CivilFromDays(days + kEpochDays, parts.year, parts.month, parts.day);
  if (parts.year < 1 || parts.year > 9999) return false;
  parts.hour = static_cast<int>(ms / 3600000);
  parts.minute = static_cast<int>(ms / 60000 % 60);
  parts.second = static_cast<int>(ms / 1000 % 60);
  parts.millisecond = static_cast<int>(ms % 1000);
  return true;
}

bool ParseYMDDateTime(std::string_view text, TDateTime& value) {
  YmdReader r{text};
  TDateTimeParts p;
  // A run of digits is taken whole, so "20050307" is a single number and fails for want of a
  // month.
  if (!r.Number(p.year)) return false;
  r.SkipSeparator();
  if (!r.Number(p.month)) return false;
  r.SkipSeparator();
  if (!r.Number(p.day)) return false;
  r.SkipSeparator();
  int marker = 0;
  // The time is optional, but an hour needs a minute after it. Seconds and milliseconds may be
  // absent, and a marker may follow whichever part comes last.
  if (r.AtDigit()) {
    r.Number(p.hour);
    r.SkipSeparator();
    if (!r.Number(p.minute)) return false;
    r.SkipSeparator();
    marker = r.Marker();
    if (marker == 0 && r.AtDigit()) {
      r.Number(p.second);
      r.SkipSeparator();
      marker = r.Marker();
      if (marker == 0) {
        r.SkipSeparator();
        if (r.AtDigit()) r.Number(p.millisecond);
        r.SkipSeparator();
        marker = r.Marker();
      }
    }
    if (marker != 0) {
      // PM adds 12 hours, except to 12 (noon); 12 AM is midnight.
      if (marker == 1 && p.hour == 12) p.hour = 0;
      if (marker == 2 && p.hour != 12) p.hour += 12;
    }
  }
  // Out-of-range parts, such as month 13 or hour 25, are refused here and not while reading
  // digits.
  return TryEncodeDateTime(p, value);
}

// The text "38418.5" gives "2005-03-07 12:00 PM".
std::string FormatDateTimeStr(std::string_view number) {
  TDateTimeParts p;
  if (!DecodeText(number, p)) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d ", p.year, p.month, p.day);
  return buf + TimeText(p);
}

std::string FormatLongDateTimeStr(std::string_view number) {
  TDateTimeParts p;
  if (!DecodeText(number, p)) return {};
  char buf[48];
  // The same value reads "March 07, 2005 12:00 PM"; the table starts at 0, hence month - 1.
  std::snprintf(buf, sizeof buf, "%s %02d, %04d ", kMonthNames[p.month - 1], p.day, p.year);
  return buf + TimeText(p);
}

std::string FormatDateStr(std::string_view number) {
  TDateTimeParts p;
  if (!DecodeText(number, p)) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
  return buf;
}

}  // namespace j8
