/*
 * Keeps an ini file as ordered sections and keys in memory and writes the whole text back after a
 * change. Load fills the sections once in the constructor; typed reads go through ReadString and
 * parse its text, and typed writes format a text and go through WriteString. From there UpdateFile
 * runs the saver, whose Attempt calls Save, and Save compares Text() with the text last known to
 * be on disk before replacing the file. The state has no lock: public operations on it check for
 * the creating thread instead.
 */
#include "services/settings_safe_ini.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "base/assert.h"
#include "base/date_utils.h"
#include "base/exception.h"
#include "base/log_sink.h"
#include "base/retry.h"
#include "platform/registry/atomic_file.h"
#include "platform/sys/ascii.h"

namespace j8 {
namespace {

using namespace std::chrono;
constexpr sys_days kDayZero = sys_days{year{1899} / December / 30};

bool SameName(std::string_view a, std::string_view b) { return plat::SameTextAscii(a, b); }

using Keys = std::vector<std::pair<std::string, std::string>>;

// The value of `ident` among `keys`; nullptr when it has none.
std::string* FindValue(Keys& keys, std::string_view ident) {
  // A linear search, so the first match decides. The pointer leads into the vector and is good
  // only until keys are added or erased.
  for (auto& [k, v] : keys)
    if (SameName(k, ident)) return &v;
  return nullptr;
}

// Replaces the value of `ident`, or adds the key at the end.
void SetValue(Keys& keys, std::string_view ident, std::string value) {
  // Replacing in place keeps the key's position and its first spelling, so writing "PATH" over
  // "Path" leaves "Path" in the file. It also keeps names unique, which lets DeleteKey stop at its
  // first match.
  if (std::string* v = FindValue(keys, ident))
    *v = std::move(value);
  else
    keys.emplace_back(std::string(ident), std::move(value));
}

// Drops control characters as well as spaces. The cast matters where char is signed: bytes of 0x80
// and up would otherwise be negative, count as blanks and cut UTF-8 text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Splits a TDateTime into its day and its second of the day.
void Split(TDateTime v, int64_t& day, int64_t& second) {
  // Infinity and NaN have no integer value to convert to, so they become day 0, midnight.
  if (!std::isfinite(v)) v = 0;
  day = static_cast<int64_t>(std::trunc(v));
  // The fraction counts forward from midnight even for negative values: -1.25 gives day -1 and
  // 0.25 * 86400 = 21600, which is 1899-12-29 06:00:00.
  second = std::llround(std::fabs(v - static_cast<double>(day)) * 86400.0);
  // Rounding can reach a full day: 0.999999 is 86399.9 seconds and rounds to 86400, which would
  // print as "24:00:00". It stays at 23:59:59 of the same day.
  if (second >= 86400) second = 86399;
}

std::string DateText(int64_t day) {
  year_month_day ymd{kDayZero + days{day}};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

std::string TimeText(int64_t second) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(second / 3600),
                static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
  return buf;
}

// Reads digits into n; false when there are none.
bool Number(std::string_view& s, int& n) {
  // from_chars takes a minus sign, so the n < 0 test refuses the "-1" in "2005--1-01". A number
  // too large for int fails through ec. Leading zeros are optional, so "2005-1-2" reads like
  // "2005-01-02".
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end == s.data() || n < 0) return false;
  s.remove_prefix(static_cast<size_t>(end - s.data()));
  return true;
}

// Consumes one character if it is c, and leaves s alone otherwise.
bool Expect(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

// "hh:nn" with optional ":ss"; the ranges are checked when the parts are encoded.
bool ParseTime(std::string_view& s, TDateTimeParts& p) {
  if (!Number(s, p.hour) || !Expect(s, ':') || !Number(s, p.minute)) return false;
  // Without a second ":" the time is complete and p.second keeps its initial value. Text left over
  // stays in s, and the caller must check that s is empty.
  return s.empty() || s.front() != ':' || (s.remove_prefix(1), Number(s, p.second));
}

// Parses a whole integer: decimal with a sign, or "$" hexadecimal (32 bits).
bool ParseInteger(std::string_view s, int& value) {
  if (s.empty()) return false;
  if (s.front() == '$') {
    s.remove_prefix(1);
    uint32_t u = 0;
    // Eight hexadecimal digits fill 32 bits; longer text is refused even when the extra digits are
    // zeros.
    if (s.empty() || s.size() > 8) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), u, 16);
    if (ec != std::errc() || end != s.data() + s.size()) return false;
    // The bits are taken as they are, so "$FFFFFFFF" becomes -1.
    value = static_cast<int>(u);
    return true;
  }
  if (s.front() == '+') s.remove_prefix(1);
  // from_chars stops at the first character it cannot use. For "12a" it stores 12 in value, but
  // the end test then answers false, so callers must go by the result and not by value.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

}  // namespace

std::string FormatSettingsDate(TDateTime value) {
  int64_t day, second;
  Split(value, day, second);
  return DateText(day);
}

std::string FormatSettingsTime(TDateTime value) {
  int64_t day, second;
  Split(value, day, second);
  return TimeText(second);
}

std::string FormatSettingsDateTime(TDateTime value) {
  int64_t day, second;
  Split(value, day, second);
  return DateText(day) + " " + TimeText(second);
}

bool ParseSettingsDateTime(std::string_view text, TDateTime& value) {
  std::string_view s = Trim(text);
  TDateTimeParts p;  // a time alone belongs to day 0
  // A "-" anywhere selects the date form, in which the time is optional; without one the text must
  // be a time.
  if (s.find('-') != std::string_view::npos) {
    if (!Number(s, p.year) || !Expect(s, '-') || !Number(s, p.month) || !Expect(s, '-') || !Number(s, p.day))
      return false;
    if (!s.empty() && (!Expect(s, ' ') || !ParseTime(s, p))) return false;
  } else if (!ParseTime(s, p)) {
    return false;
  }
  // Leftover text is refused before encoding, so "12:00:00x" fails although its time was read.
  // Number and Expect check the form alone; ranges such as month 13 are left to TryEncodeDateTime.
  return s.empty() && TryEncodeDateTime(p, value);
}

// Saves its store's file. Without retry budgets: a failed save is not
// retried, the next write tries again.
class TSafeUpdateFile : public TTryTryAgain {
 public:
  explicit TSafeUpdateFile(TSafeIni& ini) : TTryTryAgain(0, 0), ini_(ini) {}

 protected:
  void Attempt() override {
    ini_.CheckThread();
    ini_.Save();
  }

 private:
  // Not owned. The store owns this object through saver_, so the store outlives it.
  TSafeIni& ini_;
};

TSafeIni::TSafeIni(std::string file_name)
    : file_name_(std::move(file_name)), owner_(std::this_thread::get_id()) {
  Load();
}

// Defined here, where TSafeUpdateFile is complete, because saver_ is a unique_ptr to a type the
// header merely declares.
TSafeIni::~TSafeIni() = default;

void TSafeIni::CheckThread() const {
  J8_ASSERT(std::this_thread::get_id() == owner_);
}

TSafeIni::Section* TSafeIni::FindSection(std::string_view name) {
  for (Section& s : sections_)
    if (SameName(s.name, name)) return &s;
  return nullptr;
}

// The reference is good until sections_ next grows or shrinks.
TSafeIni::Section& TSafeIni::FindOrAddSection(std::string_view name) {
  if (Section* s = FindSection(name)) return *s;
  return sections_.emplace_back(Section{std::string(name), {}, {}});
}

void TSafeIni::Load() {
  std::ifstream in(file_name_, std::ios::binary);
  if (!in) {
    // A missing file is the normal first start: the store stays empty and on_disk_ unset, so the
    // first save writes. Other errors, such as denied access, block saving.
    if (errno != ENOENT) LoadFailed(std::strerror(errno));
    return;
  }
  std::string line;
  Section* current = nullptr;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // No single character is both "[" and "]", so a match has at least two and size() - 2 cannot
    // wrap. A repeated header continues the earlier section. `current` stays valid between headers
    // because nothing else here adds sections.
    if (line.front() == '[' && line.back() == ']') {
      current = &FindOrAddSection(std::string_view(line).substr(1, line.size() - 2));
      continue;
    }
    const size_t eq = line.find('=');
    // The order of the tests matters: a comment such as "; a=b" contains "=" and must be kept as a
    // line, not stored as a key named "; a".
    if (!current)
      preamble_.push_back(line);
    else if (line.front() == ';' || eq == std::string::npos)
      current->kept.emplace_back(current->keys.size(), line);
    else
      SetValue(current->keys, std::string_view(line).substr(0, eq), line.substr(eq + 1));
  }
  // Reaching the end of the file sets eof and fail but not bad, so bad() singles out real read
  // errors. on_disk_ takes the normalized text rather than the raw bytes, so a file with CR LF is
  // not rewritten just for its line ends.
  if (in.bad())
    LoadFailed("read error");
  else
    on_disk_ = Text();
}

void TSafeIni::LoadFailed(const std::string& reason) {
  unreadable_ = true;
  BaseLog("TSafeIni: could not read " + file_name_ + ": " + reason +
          "; it is not saved over, changes stay in memory (NON CRASH)");
}

std::string TSafeIni::Text() const {
  std::string out;
  for (const std::string& line : preamble_) out += line + "\n";
  for (const Section& s : sections_) {
    out += "[" + s.name + "]\n";
    auto kept = s.kept.begin();
    for (size_t i = 0; i <= s.keys.size(); ++i) {
      // A kept line stands before key i once its count is at most i. The pass with i ==
      // keys.size() writes all that remain, including those whose count exceeds the number of keys
      // after DeleteKey.
      for (; kept != s.kept.end() && (kept->first <= i || i == s.keys.size()); ++kept) out += kept->second + "\n";
      if (i < s.keys.size()) out += s.keys[i].first + "=" + s.keys[i].second + "\n";
    }
    out += "\n";
  }
  return out;
}

void TSafeIni::Save() {
  if (unreadable_) throw Exception("not saving over " + file_name_ + ", which could not be read");
  std::string text = Text();
  // Most writes store a value the file already holds (a close saves every
  // setting), and each rewrite costs a flush to the disk.
  if (on_disk_ && *on_disk_ == text) return;
  if (int err = plat::WriteFileAtomically(file_name_, text, 0600))
    throw Exception("could not save " + file_name_ + ": " + std::strerror(err));
  // Set only after the file was replaced. After a failure the old text stays here, so the next
  // save still sees a difference and writes.
  on_disk_ = std::move(text);
}

std::string TSafeIni::ReadString(std::string_view section, std::string_view ident, const std::string& def) {
  CheckThread();
  if (Section* s = FindSection(section))
    if (const std::string* v = FindValue(s->keys, ident)) return *v;
  return def;
}

void TSafeIni::WriteString(std::string_view section, std::string_view ident, const std::string& value) {
  CheckThread();
  // The file holds one entry a line: a line break would let the text make
  // sections and keys of its own when the file is read again.
  for (std::string_view part : {section, ident, std::string_view(value)}) {
    // The check comes before any change, so a refused write leaves memory and file as they were.
    if (part.find_first_of("\r\n") != std::string_view::npos) {
      BaseLog("TSafeIni: not writing [" + std::string(section) + "] " + std::string(ident) +
              ": the text holds a line break (NON CRASH)");
      return;
    }
  }
  SetValue(FindOrAddSection(section).keys, ident, value);
  UpdateFile();
}

int TSafeIni::ReadInteger(std::string_view section, std::string_view ident, int def) {
  std::string text = ReadString(section, ident, "");
  // "0x1F" becomes " $1F"; Trim drops the blank and ParseInteger reads "$1F" as 31. A bare "0x" is
  // too short, is parsed as decimal, stops at the "x" and gives the default.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.replace(0, 2, " $");
  int value = 0;
  return ParseInteger(Trim(text), value) ? value : def;
}

void TSafeIni::WriteInteger(std::string_view section, std::string_view ident, int value) {
  WriteString(section, ident, std::to_string(value));
}

bool TSafeIni::ReadBool(std::string_view section, std::string_view ident, bool def) {
  // The default travels as 1 or 0, so text that is no integer, such as "yes", gives def back.
  return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TSafeIni::WriteBool(std::string_view section, std::string_view ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

TDateTime TSafeIni::ReadDate(std::string_view section, std::string_view ident, TDateTime def) {
  return ReadDateTime(section, ident, def);
}

TDateTime TSafeIni::ReadDateTime(std::string_view section, std::string_view ident, TDateTime def) {
  TDateTime value = 0;
  // A missing value arrives as "", which does not parse, so it takes the same path to def as bad
  // text.
  return ParseSettingsDateTime(ReadString(section, ident, ""), value) ? value : def;
}

double TSafeIni::ReadFloat(std::string_view section, std::string_view ident, double def) {
  std::string text = ReadString(section, ident, "");
  std::string_view t = Trim(text);
  // from_chars accepts a leading "-" but no "+".
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  return (ec == std::errc() && end == t.data() + t.size() && !t.empty()) ? value : def;
}

TDateTime TSafeIni::ReadTime(std::string_view section, std::string_view ident, TDateTime def) {
  return ReadDateTime(section, ident, def);
}

void TSafeIni::WriteDate(std::string_view section, std::string_view ident, TDateTime value) {
  WriteString(section, ident, FormatSettingsDate(value));
}

void TSafeIni::WriteDateTime(std::string_view section, std::string_view ident, TDateTime value) {
  WriteString(section, ident, FormatSettingsDateTime(value));
}

void TSafeIni::WriteFloat(std::string_view section, std::string_view ident, double value) {
  char buf[64];
  // Gives the shortest text that reads back as the same double, with "." in every locale: 1.5 is
  // stored as "1.5".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  WriteString(section, ident, ec == std::errc() ? std::string(buf, end) : "0");
}

void TSafeIni::WriteTime(std::string_view section, std::string_view ident, TDateTime value) {
  WriteString(section, ident, FormatSettingsTime(value));
}

void TSafeIni::ReadSection(std::string_view section, std::vector<std::string>& keys) {
  CheckThread();
  // Cleared before the lookup, so an unknown section gives an empty list. `section` must therefore
  // not view text held in `keys`.
  keys.clear();
  if (Section* s = FindSection(section))
    for (const auto& [k, v] : s->keys) keys.push_back(k);
}

void TSafeIni::ReadSections(std::vector<std::string>& sections) {
  CheckThread();
  sections.clear();
  for (const Section& s : sections_) sections.push_back(s.name);
}

void TSafeIni::ReadSectionValues(std::string_view section, std::vector<std::string>& lines) {
  CheckThread();
  lines.clear();
  if (Section* s = FindSection(section))
    for (const auto& [k, v] : s->keys) lines.push_back(k + "=" + v);
}

void TSafeIni::EraseSection(std::string_view section) {
  CheckThread();
  for (auto it = sections_.begin(); it != sections_.end(); ++it) {
    if (SameName(it->name, section)) {
      // The kept lines of the section go with it. Load and WriteString merge equal names, so there
      // is no second match to look for, and returning at once avoids using the iterator after the
      // erase.
      sections_.erase(it);
      return;
    }
  }
}

void TSafeIni::DeleteKey(std::string_view section, std::string_view ident) {
  CheckThread();
  if (Section* s = FindSection(section)) {
    for (auto it = s->keys.begin(); it != s->keys.end(); ++it) {
      if (SameName(it->first, ident)) {
        s->keys.erase(it);
        return;
      }
    }
  }
}

void TSafeIni::HoldSaves() {
  CheckThread();
  ++holds_;
}

void TSafeIni::ReleaseSaves() {
  CheckThread();
  // A release without a hold is ignored. With two holds the first release counts down to 1 and
  // returns; the second reaches 0 and saves if a save came due.
  if (holds_ == 0 || --holds_ > 0 || !save_due_) return;
  save_due_ = false;
  UpdateFile();
}

void TSafeIni::UpdateFile() {
  CheckThread();
  if (holds_ > 0) {
    save_due_ = true;
    return;
  }
  if (!saver_) saver_ = std::make_unique<TSafeUpdateFile>(*this);
  try {
    saver_->Run();
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const std::exception& e) {
    BaseLog(std::string("TSafeIni: ") + e.what() + " (NON CRASH)");
  }
}

bool TSafeIni::SectionExists(std::string_view section) {
  CheckThread();
  return FindSection(section) != nullptr;
}

bool TSafeIni::ValueExists(std::string_view section, std::string_view ident) {
  CheckThread();
  Section* s = FindSection(section);
  // True for a key with an empty value too, which ReadString with a default of "" cannot tell from
  // a missing one.
  return s && FindValue(s->keys, ident);
}

}  // namespace j8
