/*
 * Decides whether Notes can be used and turns the items of a note into text, dates, numbers and
 * recurrence phrases. A mapping file holds one section per kind of note, giving the item name to
 * read for a field; the reader looks the field up there through Resolve, then asks the note for
 * the item found. A missing item gives an empty or zero result, while text that is no number
 * raises EConvertError to the caller. The availability flags are shared by the whole process and
 * kept under one lock.
 */
#include "lotus/lotus_access.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "base/str_utils.h"
#include "services/identity.h"
#include "services/optional_features.h"
#include "services/settings_safe_ini.h"
#include "services/usage_log.h"

namespace j8 {
namespace {

// Guards both flags below. It is not recursive, so a function holding it must not call
// IsNotesInstalled.
std::mutex& AvailabilityLock() {
  static std::mutex lock;
  return lock;
}
bool g_installed = false;
bool g_unavailable_logged = false;

// The xxx keys carry banner lines; each needs its own name, since a repeated key in a section
// would replace the earlier line. An empty value means "not mapped", which is what Resolve tests
// for.
const char* const kTemplate[][2] = {
    {"xxx1", "----------------------------------------------------------"},
    {"xxx2", "-- These are required fields. If no value is specified, --"},
    {"xxx3", "--  a default will be used instead.                     --"},
    {"xxx4", "----------------------------------------------------------"},
    {"DeliveredDate", ""}, {"From", ""}, {"Subject", ""}, {"Body", ""}, {"SendTo", ""}, {"CopyTo", ""},
    {"BlindCopyTo", ""}, {"LastName", ""}, {"FirstName", ""}, {"FullName", ""}, {"Title", ""},
    {"Suffix", ""}, {"MailAddress", ""}, {"WebSite", ""}, {"OfficePhoneNumber", ""}, {"PhoneNumber", ""},
    {"CellPhoneNumber", ""}, {"PhoneNumber_6", ""}, {"OfficeFAXPhoneNumber", ""}, {"CompanyName", ""},
    {"JobTitle", ""}, {"Birthday", ""}, {"Department", ""}, {"Location", ""}, {"Manager", ""},
    {"Assistant", ""}, {"ShortName", ""}, {"Spouse", ""}, {"Comment", ""}, {"BusinessAddress", ""},
    {"OfficeZip", ""}, {"OfficeCountry", ""}, {"HomeAddress", ""}, {"Zip", ""}, {"country", ""},
    {"Categories", ""}, {"Children", ""}, {"HomeFAXPhoneNumber", ""}, {"InternetAddress", ""},
    {"AppointmentType", ""}, {"STARTDATETIME", ""}, {"EndDateTime", ""}, {"RequiredAttendees", ""},
    {"DueState", ""}, {"Importance", ""}, {"Principal", ""}, {"DueDate", ""}, {"StartDate", ""},
    {"CompletedDateTime", ""}, {"TaskType", ""},
    {"xxx5", "----------------------------------------------------------"},
    {"xxx6", "-- These are optional fields. If no value is specified, --"},
    {"xxx7", "--  the corresponding column will be left empty.        --"},
    {"xxx8", "----------------------------------------------------------"},
    {"Contacts", ""}, {"Sensitivity", ""}, {"FlagText", ""}, {"Anniversary", ""}, {"OtherAddress", ""},
    {"PersonalWebpage", ""}, {"IMAddress", ""}, {"Profession", ""}, {"EmailAddress2", ""},
    {"EmailAddress3", ""}, {"Reminder", ""}, {"FlagComplete", ""}, {"ReadReceipt", ""}, {"Delivery", ""},
    {"OnlineType", ""}, {"OnlineServer", ""}, {"OnlineOrganizer", ""}, {"OnlineDocument", ""},
    {"OnlineAddress", ""}, {"TotalWork", ""}, {"ActualWork", ""}, {"Mileage", ""}, {"Billing", ""},
    {"Company", ""}};

const char* const kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Throws on blank text too, so callers test for that first. The result is finite, which the range
// checks before later integer casts rely on.
double ToNumber(const std::string& text) {
  double d = 0;
  if (!TryStrToFloat(TrimBlanks(text), d) || !std::isfinite(d))
    throw EConvertError("'" + text + "' is not a valid floating point value");
  return d;
}

std::string NumberText(double d) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", d);
  return buf;
}

}  // namespace

// Only success is remembered: after a failure the next call asks the backend again, so Notes can
// become available while the program runs.
bool IsNotesInstalled() {
  std::lock_guard<std::mutex> hold(AvailabilityLock());
  if (!g_installed) g_installed = NotesBackend().Available();
  return g_installed;
}

// The reason is logged once per process, however often callers ask. It is fetched under the lock
// but written after the lock is released, so logging does not hold up other threads.
bool IsLotusNotesAvailable() {
  if (!IsOptionalFeatureOn("Lotus")) return false;
  if (IsNotesInstalled()) return true;
  std::string why;
  {
    std::lock_guard<std::mutex> hold(AvailabilityLock());
    if (g_unavailable_logged) return false;
    g_unavailable_logged = true;
    why = NotesBackend().Unavailable();
  }
  WriteLogLine("Lotus Notes not available: " + why);
  return false;
}

void ResetLotusAvailabilityForTesting() {
  std::lock_guard<std::mutex> hold(AvailabilityLock());
  g_installed = false;
  g_unavailable_logged = false;
}

// Cuts at the first "!" only: "srv!!mail.nsf" gives server "srv" and file "!mail.nsf". Without a
// "!" the whole text is a file with no server.
void SplitDatabasePath(const std::string& path, std::string& server, std::string& file) {
  const size_t bang = path.find('!');
  if (bang == std::string::npos) {
    server.clear();
    file = std::string(TrimBlanks(path));
    return;
  }
  server = std::string(TrimBlanks(std::string_view(path).substr(0, bang)));
  file = std::string(TrimBlanks(std::string_view(path).substr(bang + 1)));
}

// Adds a single "!", which restores "srv!!mail.nsf" from its split parts because the file still
// carries the second one.
void JoinDatabasePath(const std::string& server, const std::string& file, std::string& path) {
  path = server.empty() ? file : server + "!" + file;
}

// Dropping one leading "!" from the file makes "SRV!!Mail.nsf" equal to "srv!mail.nsf".
bool SameDatabasePath(const std::string& a, const std::string& b) {
  std::string sa, fa, sb, fb;
  SplitDatabasePath(a, sa, fa);
  SplitDatabasePath(b, sb, fb);
  if (!fa.empty() && fa[0] == '!') fa.erase(0, 1);
  if (!fb.empty() && fb[0] == '!') fb.erase(0, 1);
  return LowerAscii(sa) == LowerAscii(sb) && LowerAscii(fa) == LowerAscii(fb);
}

// Hashes the path as given, without the splitting and lower-casing of SameDatabasePath, so two
// spellings of one database are not brought to one form first.
std::string LotusDatabaseKey(const std::string& path) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", StrCrc32(path));
  return buf;
}

// Converts days to 100-nanosecond ticks since 1601: day 0 becomes 109205 * 864000000000 =
// 94353120000000000.
uint64_t DateTimeToFileTime(TDateTime value) {
  // 1601-01-01 is day -109205 of the date-time numbers.
  const double ticks = std::round((value + 109205.0) * 86400.0 * 1e7);
  // Written as a negation so that NaN also ends as 0, like dates at or before 1601-01-01.
  if (!(ticks > 0)) return 0;
  // As a double the limit rounds up to 2^64, so equality must be caught too: casting that value
  // would be undefined.
  if (ticks >= static_cast<double>(std::numeric_limits<uint64_t>::max())) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(ticks);
}

// The path is built once, so DataPath must be set before a mapping is constructed.
TLotusMapping::TLotusMapping() : ini_(std::make_unique<TSafeIni>(DataPath + "/LotusMapping.ini")) {}
TLotusMapping::~TLotusMapping() = default;

// An existing section is left whole, so names filled in by hand survive; keys it lacks are not
// added either.
void TLotusMapping::WriteMappingTemplate(const std::string& section) {
  if (ini_->SectionExists(section)) return;
  for (const auto& [key, value] : kTemplate) ini_->WriteString(section, key, value);
}

std::string TLotusMapping::Value(const std::string& section, const std::string& key) {
  return ini_->ReadString(section, key, "");
}

// Returns the item name to read, or "" when there is none. The default, the key itself, applies
// only to an unmapped key: if the mapping names an item the note lacks, the result is "" even with
// use_default.
std::string TLotusNoteReader::Resolve(const std::string& key, bool use_default) {
  std::string name = mapping_.Value(section_, key);
  bool found = !name.empty() && note_.HasItem(name);
  if (name.empty() && use_default && !found) {
    name = key;
    found = note_.HasItem(name);
  }
  return found ? name : "";
}

int TLotusNoteReader::ReadItemType(const std::string& key, bool use_default) {
  const std::string n = Resolve(key, use_default);
  return n.empty() ? 0 : note_.ItemType(n);
}

// 0 stands for "no date", and ReadAlarmTime relies on that for its start.
TDateTime TLotusNoteReader::ReadDateTime(const std::string& key, bool use_default) {
  const std::string n = Resolve(key, use_default);
  return n.empty() ? 0 : note_.ItemTime(n);
}

std::string TLotusNoteReader::ReadText(const std::string& key, bool use_default) {
  const std::string n = Resolve(key, use_default);
  return n.empty() ? "" : note_.ItemText(n);
}

std::vector<std::string> TLotusNoteReader::ReadTextList(const std::string& key, bool use_default) {
  const std::string n = Resolve(key, use_default);
  return n.empty() ? std::vector<std::string>{} : note_.ItemTextList(n);
}

// A missing item and a blank text both read as 0; other text must be a number or EConvertError is
// thrown.
double TLotusNoteReader::ReadNumber(const std::string& key, bool use_default) {
  const std::string n = Resolve(key, use_default);
  if (n.empty()) return 0;
  // A text item holding a number reads as that number, as Notes converts it.
  if (note_.ItemType(n) == kNotesTypeNumberRange) return note_.ItemNumber(n);
  const std::string text = note_.ItemText(n);
  return TrimBlanks(text).empty() ? 0 : ToNumber(text);
}

// Cuts toward zero before the range check: 2.9 gives 2, -2.9 gives -2, and 2147483647.5 still
// fits. Outside the range the cast would be undefined, hence the exception.
int32_t TLotusNoteReader::ReadInteger(const std::string& key, bool use_default) {
  const double d = std::trunc(ReadNumber(key, use_default));
  if (d < std::numeric_limits<int32_t>::min() || d > std::numeric_limits<int32_t>::max())
    throw EConvertError(NumberText(d) + " is not a valid integer value");
  return static_cast<int32_t>(d);
}

// A mapped item that exists wins, even with empty text. Otherwise the note's own mail field is
// asked for by number, so the numbers passed below must agree with MailField.
std::string TLotusNoteReader::ReadMailField(const std::string& key, int number) {
  const std::string n = Resolve(key, false);
  if (!n.empty()) return note_.ItemText(n);
  std::string text;
  return note_.MailField(number, text) ? text : "";
}

std::string TLotusNoteReader::ReadSubject() { return ReadMailField("Subject", 3); }
std::string TLotusNoteReader::ReadFrom() { return ReadMailField("From", 2); }
std::string TLotusNoteReader::ReadSendTo() { return ReadMailField("SendTo", 0); }
std::string TLotusNoteReader::ReadCopyTo() { return ReadMailField("CopyTo", 1); }
std::string TLotusNoteReader::ReadBlindCopyTo() { return ReadMailField("BlindCopyTo", 13); }

// Unlike Resolve with a default, this falls back to the "Body" item even when the mapping names an
// item the note lacks.
std::string TLotusNoteReader::ReadBody() {
  const std::string n = Resolve("Body", false);
  if (!n.empty()) return note_.ItemText(n);
  return note_.HasItem("Body") ? note_.ItemText("Body") : "";
}

// Returns 0 for no alarm. The offset is turned into days: with start 45000.5, offset -30 and unit
// "M" it adds -30/1440, half an hour earlier. With no unit, or an unknown one and a positive
// offset, the number already counts as days.
TDateTime TLotusNoteReader::ReadAlarmTime(TDateTime start) {
  if (start == 0 || !note_.HasItem("$AlarmOffset")) return 0;
  double offset = ReadNumber("$AlarmOffset", true);
  const std::string unit = ReadText("$AlarmUnit", true);
  if (!unit.empty()) {
    if (unit == "M" || offset < 0)
      offset /= 1440.0;
    else if (unit == "H")
      offset /= 24.0;
  }
  return start + offset;
}

// Builds a phrase from an interval and a unit text, and returns "" unless both exist. Unit "W"
// with adjust 1 and interval 2 gives "every 2nd Monday". Adjust or interval text that is no number
// throws EConvertError.
std::string TLotusNoteReader::ReadRecurrenceText(TDateTime start) {
  const std::string repeats = ReadText("Repeats", true);
  const std::string unit = ReadText("RepeatUnit", true);
  if (repeats.empty() || unit.empty()) return "";
  std::string unit_text;
  if (unit == "Y") {
    const std::string date = FormatLongDateTimeStr(NumberText(start));
    // Keeps the part before the first comma, or the whole text when there is none.
    unit_text = date.substr(0, date.find(','));
  } else if (unit == "W") {
    const std::string adjust = ReadText("RepeatAdjust", true);
    if (!adjust.empty()) {
      const double day = ToNumber(adjust);
      // The check keeps the index inside kWeekdays; a day outside 0 to 6 leaves the unit text
      // empty and so the whole result.
      if (day >= 0 && day <= 6) unit_text = kWeekdays[static_cast<int>(day)];
    }
  } else if (unit == "D") {
    unit_text = "day";
  } else if (unit == "MP") {
    const std::string adjust = ReadText("RepeatAdjust", true);
    const double a = ToNumber(adjust.empty() ? "0" : adjust);
    // The fraction is rounded, not cut, because 2.3 - 2 is slightly below 0.3 in binary: cutting
    // would give 2, Tuesday, instead of 3, Wednesday. The remainder turns a round-up to 10 into 0.
    const double whole = std::trunc(a);
    // The first decimal digit names the weekday (2.1: the 2nd Monday).
    const int weekday = static_cast<int>(std::lround((a - whole) * 10.0)) % 10;
    // 4294967296 is 2^32, the first value that no longer fits the cast. Weekday digits 7 to 9 give
    // no text.
    if (whole >= 0 && whole < 4294967296.0 && weekday >= 0 && weekday <= 6)
      unit_text = IntToOrdinal(static_cast<uint32_t>(whole)) + " " + kWeekdays[weekday];
  } else if (unit == "MD") {
    const std::string adjust = ReadText("RepeatAdjust", true);
    const double a = std::trunc(ToNumber(adjust.empty() ? "0" : adjust));
    if (a >= 0 && a < 4294967296.0) unit_text = IntToOrdinal(static_cast<uint32_t>(a)) + " of the month";
  }
  std::string prefix;
  const std::string interval = ReadText("RepeatInterval", true);
  if (!interval.empty()) {
    // An interval of 1 or less adds no ordinal, so 1 reads "every Monday"; a missing interval
    // leaves the prefix empty and thus the result.
    const double n = std::trunc(ToNumber(interval));
    prefix = "every ";
    if (n > 1 && n < 4294967296.0) prefix += IntToOrdinal(static_cast<uint32_t>(n)) + " ";
  }
  return !prefix.empty() && !unit_text.empty() ? prefix + unit_text : "";
}

}  // namespace j8
