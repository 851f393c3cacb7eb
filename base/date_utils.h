#pragma once
// Date-time numbers and their texts.
//
// A `TDateTime` is the program's date-time number: days since 30 December
// 1899, the time of day as the fraction (0.5 is noon); the settings, item
// fields and logs store it as decimal text. It carries no time zone: it is
// the wall-clock time it was made from. Texts never depend on the locale
// (English month names, "." decimal point). Pure but for the local-time
// conversion, which reads the time zone; safe from any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace j8 {

using TDateTime = double;

struct TDateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// 1970-01-01 00:00, the start of Unix time.
constexpr TDateTime kUnixEpochDateTime = 25569.0;

// The local wall-clock date-time of a Unix time in nanoseconds: the moment
// moved by the time zone's offset in force at it.
TDateTime UnixNanosToLocalDateTime(int64_t unix_ns);
// The same for whole seconds, over the whole range a date-time holds (years
// 1 to 9999), where nanoseconds would not fit in 64 bits.
TDateTime UnixSecondsToLocalDateTime(int64_t unix_seconds);

// The number of a date and time; false when a part is out of range (years 1
// to 9999, a real day of the month, 0-23, 0-59, 0-59, 0-999).
bool TryEncodeDateTime(const TDateTimeParts& parts, TDateTime& value);
// The parts of a number, rounded to the millisecond; false for a number
// outside years 1 to 9999 (or not a number at all).
bool DecodeDateTime(TDateTime value, TDateTimeParts& parts);

// Reads a year-month-day text with an optional time: year, month and day
// (runs of digits, each pair separated by at most one of blank, "-", "/",
// ":"), then optionally hour and minute, seconds, milliseconds and an "AM" or
// "PM" marker (any case), separators optional. "12 AM" is midnight and
// "12 PM" noon. Text after what was read is ignored. False when the date is
// incomplete or a part is out of range.
bool ParseYMDDateTime(std::string_view text, TDateTime& value);

// A date-time number given as text, formatted "yyyy-mm-dd h:nn AM/PM"
// ("2005-03-07 2:05 PM"); "" for 0 or a text that is not a date-time number.
std::string FormatDateTimeStr(std::string_view number);
// The same as "mmmm dd, yyyy h:nn AM/PM" ("March 07, 2005 2:05 PM").
std::string FormatLongDateTimeStr(std::string_view number);
// The same as "yyyy-mm-dd".
std::string FormatDateStr(std::string_view number);

}  // namespace j8
