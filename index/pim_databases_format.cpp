/*
 * Turns stored field text into readable text, computes item ids from CRC32 values and builds the
 * HTML preview of journal, task and note items. The duration formatters parse strictly and throw
 * EConvertError on bad text; BuildPimPreviewHtml catches that for each value, while other callers
 * have to expect it. The page builder knows fields by number alone, so its line tables must match
 * the column order with which the databases were declared.
 */
#include "index/pim_databases_format.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "base/date_utils.h"
#include "base/str_utils.h"
#include "services/scan_log.h"

namespace j8 {

namespace {

// The whole text has to be a number: "", "12x", " 5" and values beyond 64 bits all throw.
int64_t StrictInt(const std::string& text) {
  int64_t value = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // std::from_chars takes a minus sign but no plus sign, so a leading plus is stepped over first.
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (text.empty() || ec != std::errc() || ptr != end)
    throw EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

std::string Units(double value, const char* unit) { return FloatToStr(value) + unit; }

// Joins the checksums by XOR into one 32-bit value. p3 and p4 are hashed as one joined text, so
// changing that grouping would give the same item a different id.
std::string NineUid(const std::string& p1, const std::string& p2, const std::string& p3,
                    const std::string& p4, const std::string& p5, const std::string& p6,
                    const std::string& p7, const std::string& p8, const std::string& p9) {
  const uint32_t crc = StrCrc32(p1) ^ StrCrc32(p2) ^ StrCrc32(p3 + p4) ^ StrCrc32(p5) ^
                       StrCrc32(p6) ^ StrCrc32(p7) ^ StrCrc32(p8) ^ StrCrc32(p9);
  // Eight hex digits and the closing zero. Padding keeps the length fixed: 0x1A2B gives
  // "00001A2B".
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", crc);
  return buf;
}

}  // namespace

// Exact values are tested before the ranges, so 720 gives "0.5 days" and not 12 hours. The rest is
// whole-number division that drops the remainder: 150 gives "2 hours" and 20160 "2 weeks". Zero
// and negative values come out as minutes.
std::string FormatDuration(const std::string& minutes) {
  const int64_t n = StrictInt(minutes);
  if (n < 60) return std::to_string(n) + " minutes";
  if (n == 60) return "1 hour";
  if (n == 720) return "0.5 days";
  if (n == 1440) return "1 day";
  if (n == 10080) return "1 week";
  if (n > 10080) return std::to_string(n / 10080) + " weeks";
  if (n >= 1440) return std::to_string(n / 1440) + " days";
  return std::to_string(n / 60) + " hours";
}

// Counts in working time: 480 minutes are a day and 2400 a week.
std::string FormatWorkDuration(const std::string& minutes) {
  const int64_t n = StrictInt(minutes);
  if (n < 60) return std::to_string(n) + " minutes";
  if (n == 60) return "1 hour";
  if (n == 480) return "1 day";
  if (n == 2400) return "1 week";
  // Half weeks and up, but not 1200 itself: 3600 gives 1.5 weeks, while 1200 falls through to the
  // next line as 2.5 days.
  if (n > 1200 && n % 1200 == 0) return Units(n / 2400.0, " weeks");
  if (n % 240 == 0) return Units(n / 480.0, " days");
  // Hours are used for whole quarters: 90 gives 1.5 hours, but 100 leaves a remainder of 10 and
  // stays "100 minutes".
  if (n % 15 != 0) return std::to_string(n) + " minutes";
  return Units(n / 60.0, " hours");
}

// The four functions share one formula, so equal parts give equal ids whatever the item type.
#define J8_NINE_UID(Name)                                                                        \
  std::string Name(const std::string& p1, const std::string& p2, const std::string& p3,          \
                   const std::string& p4, const std::string& p5, const std::string& p6,          \
                   const std::string& p7, const std::string& p8, const std::string& p9) {        \
    return NineUid(p1, p2, p3, p4, p5, p6, p7, p8, p9);                                          \
  }
J8_NINE_UID(MakeAppointmentUID)
J8_NINE_UID(MakeTaskUID)
J8_NINE_UID(MakeNoteUID)
J8_NINE_UID(MakeJournalUID)
#undef J8_NINE_UID

int MakeContactUID(const std::string& a, const std::string& b, const std::string& c,
                   const std::string& d, const std::string& e, const std::string& f, int n) {
  const uint32_t uid = StrCrc32(a) ^ StrCrc32(b) ^ StrCrc32(c + d) ^ StrCrc32(e) ^ StrCrc32(f) ^
                       static_cast<uint32_t>(n);
  // 0 is not handed out as an id; it is logged and replaced by 1. Other values can be negative as
  // an int when the top bit is set.
  if (uid == 0) {
    LogContactScan("ERROR: UID = 0", 1);
    return 1;
  }
  return static_cast<int>(uid);
}

// Works in one pass over the source, so the ampersands it writes are not escaped again.
std::string HtmlEscapeText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::string BuildPimPreviewHtml(int db_id, const std::function<std::string(int field)>& field) {
  enum Format { kText, kDateTime, kDate, kPercent, kWork, kNotes };
  struct Line {
    const char* label;
    int field;
    Format format;
  };
  // Lines stand in display order, and the number is the field to read: Importance comes second on
  // the page but is field 13 of the journal.
  static const std::vector<Line> kJournal = {
      {"Subject", 0, kText},     {"Importance", 13, kText},     {"Sensitivity", 14, kText},
      {"Entry Type", 1, kText},  {"Company", 2, kText},         {"Start Time", 3, kDateTime},
      {"Duration", 4, kText},    {"Categories", 7, kText},      {"Contacts", 6, kText},
      {"Attachments", 8, kText}, {"Notes", 5, kNotes}};
  static const std::vector<Line> kTasks = {
      {"Subject", 0, kText},      {"Status", 1, kText},         {"Importance", 2, kText},
      {"Sensitivity", 24, kText}, {"Owner", 3, kText},          {"Due Date", 4, kDate},
      {"Start Date", 5, kDate},   {"Date Completed", 6, kDate}, {"% Complete", 7, kPercent},
      {"Total Work", 8, kWork},   {"Actual Work", 9, kWork},    {"Mileage", 10, kText},
      {"Billing Info", 11, kText}, {"Company", 12, kText},      {"Contacts", 15, kText},
      {"Categories", 16, kText},  {"Reminder", 14, kDateTime},  {"Attachments", 17, kText},
      {"Recurring", 18, kText},   {"Notes", 13, kNotes}};
  static const std::vector<Line> kNotesDb = {
      {"Subject", 0, kText},    {"Created", 1, kDateTime}, {"Color", 3, kText},
      {"Categories", 4, kText}, {"Contacts", 5, kText},    {"Notes", 2, kNotes}};
  const std::vector<Line>* lines = db_id == 9 ? &kJournal : db_id == 10 ? &kTasks
                                   : db_id == 8 ? &kNotesDb : nullptr;
  // Other databases, the calendar (7) among them, have no line table and get an empty string.
  if (!lines) return {};
  // A stored number that does not convert shows as it is (escaped).
  auto formatted = [](Format format, const std::string& value) -> std::string {
    try {
      switch (format) {
        case kDateTime: return HtmlEscapeText(FormatDateTimeStr(value));
        case kDate: return HtmlEscapeText(FormatDateStr(value));
        case kPercent: return HtmlEscapeText(value.empty() ? value : FormatPercentStr(value));
        // FormatWorkDuration throws on empty text, so an empty value is passed on as it is.
        case kWork: return HtmlEscapeText(value.empty() ? value : FormatWorkDuration(value));
        // Escaping comes first; the other way round the inserted break tags would be escaped and
        // show as text.
        case kNotes: return LineBreaksToBr(HtmlEscapeText(value));
        case kText: break;
      }
    } catch (const EConvertError&) {
    }
    return HtmlEscapeText(value);
  };
  std::string page = "<HTML><BODY><CODE>";
  bool first = true;
  for (const Line& line : *lines) {
    if (!first) page += "<br>";
    first = false;
    // Labels are fixed text from the tables and go in unescaped, while the value has been through
    // formatted. A line appears even when its field is empty.
    page += std::string("<b>") + line.label + ":</b> " + formatted(line.format, field(line.field));
  }
  return page + "</CODE></BODY></HTML>";
}

}  // namespace j8
