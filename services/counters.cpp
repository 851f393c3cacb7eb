/*
 * Keeps one usage counter per kind of tab, saved in an ini file, and turns each finished day into
 * a line of a log. Load must succeed first: until then Increment, RollOverDay, Save and Unload do
 * nothing. Increment changes memory only; Save, Unload or a change of day writes the counts out.
 * The ini file's modification time serves as the day the counts belong to, so a day that ended
 * while the program was closed is still noticed.
 */
#include "services/counters.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <fstream>

#include "platform/registry/atomic_file.h"
#include "platform/sys/ascii.h"
#include "services/helpers.h"
#include "services/identity.h"
#include "services/usage_log.h"

namespace j8 {

namespace {

// These names, kLetters and Index share one order. An entry added or moved in one must change in
// all three, or counts are saved under the wrong name.
const char* const kKeys[TUsageCounts::kCount] = {
    "Email", "File",    "Web",    "Favorites", "History", "Attachments", "Contacts", "Calendar",
    "Notes", "Journal", "OTasks", "Tasks",     "Stats",   "Movies",      "Crashes"};
const char kLetters[TUsageCounts::kCount + 1] = "efwhvaclnjotsmx";

enum Index {
  kEmail,
  kFile,
  kWeb,
  kFavorites,
  kHistory,
  kAttachments,
  kContacts,
  kCalendar,
  kNotes,
  kJournal,
  kOTasks,
  kTasks,
  kStats,
  kMovies,
  kCrashes
};

std::string IniPath() {
  return DataPath + "/counts.ini";
}
std::string LogPath() {
  return DataPath + "/counts.log";
}

TDateTime FileDate(const struct stat& st) {
  std::tm tm{};
  std::time_t t = st.st_mtim.tv_sec;
  TDateTime date = 0;
  // A leap second can give tm_sec 60, hence the cap at 59. A time that cannot be converted falls
  // back to the current one.
  if (!localtime_r(&t, &tm) || !TryEncodeDateTime({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                                   tm.tm_min, std::min(tm.tm_sec, 59)},
                                                  date))
    return SafeNow();
  return date;
}

}  // namespace

const char* TUsageCounts::Key(int index) {
  return kKeys[index];
}
char TUsageCounts::Letter(int index) {
  return kLetters[index];
}

TUsageCounts& TheUsageCounts() {
  static TUsageCounts counts;
  return counts;
}

void TUsageCounts::Load() {
  // Cleared first, so every early return below leaves the counters off and Save cannot overwrite a
  // file that was not read.
  loaded_ = false;
  if (DataPath.empty()) return;
  try {
    // Read into a local array and copied only at the end, so a failure halfway leaves the earlier
    // counts untouched.
    std::array<uint32_t, kCount> counts{};
    double stamp = 0;
    struct stat st {};
    if (::stat(IniPath().c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return;
      std::ifstream in(IniPath());
      if (!in) return;
      stamp = FileDate(st);
      std::string line;
      bool in_section = false;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
          in_section = line == "[Counts]";
          continue;
        }
        size_t eq = line.find('=');
        if (!in_section || eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        for (int i = 0; i < kCount; ++i) {
          if (key != kKeys[i]) continue;
          uint32_t v = 0;
          const char* b = line.data() + eq + 1;
          const char* e = line.data() + line.size();
          // Text that is no number, or one too large for 32 bits, leaves the count as it was.
          // Parsing stops at the first other character, so "12x" counts as 12; for a repeated key
          // the last valid value wins.
          if (std::from_chars(b, e, v).ec == std::errc()) counts[i] = v;
        }
      }
    } else {
      // No file yet: the counts start at zero and belong to today.
      stamp = SafeNow();
    }
    counts_ = counts;
    day_stamp_ = stamp;
    loaded_ = true;
  } catch (const std::exception&) {
    loaded_ = false;
  }
}

void TUsageCounts::Save() {
  if (!loaded_) return;
  // Replaced whole, so that a crash while saving keeps the earlier counts.
  std::string text = "[Counts]\n";
  for (int i = 0; i < kCount; ++i) text += std::string(kKeys[i]) + '=' + std::to_string(counts_[i]) + '\n';
  plat::WriteFileAtomically(IniPath(), text);
}

void TUsageCounts::Unload() {
  if (!loaded_) return;
  Save();
  loaded_ = false;
}

void TUsageCounts::Clear() {
  // Changes memory only; the file keeps the old counts until the next Save.
  counts_.fill(0);
}

void TUsageCounts::Increment(int tab_kind) {
  if (!loaded_) return;
  int index = -1;
  switch (tab_kind) {
    case 0:
      index = kFile;
      break;
    case 1:
      index = kWeb;
      break;
    case 2:
      index = kEmail;
      break;
    case 6:
      index = kContacts;
      break;
    case 7:
      index = kCalendar;
      break;
    case 8:
      index = kNotes;
      break;
    case 9:
      index = kJournal;
      break;
    case 10:
      index = kOTasks;
      break;
    default: {
      // Kinds without a fixed number here are recognized by their tab name. If none matches, index
      // stays -1 and nothing is counted.
      const std::string name = LookUpTabName(tab_kind);
      static const std::pair<const char*, int> kByName[] = {
          {"favorites", kFavorites}, {"history", kHistory}, {"attachments", kAttachments}, {"tasks", kTasks},
          {"stats", kStats},         {"movies", kMovies},   {"crashes", kCrashes}};
      for (const auto& [n, i] : kByName)
        if (plat::SameTextAscii(name, n)) index = i;
    }
  }
  if (index >= 0) ++counts_[index];
}

void TUsageCounts::RollOverDay() {
  if (!loaded_) return;
  TDateTime now = SafeNow();
  // The whole part of the date is the day: from 45000.9 to 45001.1 the floors go from 45000 to
  // 45001, so the day has changed though only 0.2 has passed.
  double old_day = std::floor(day_stamp_);
  double new_day = std::floor(now);
  day_stamp_ = now;
  // A clock set back to an earlier day writes no line; the counts carry on under the new stamp.
  if (!(old_day < new_day)) return;
  // The line holds the day number and the counts above zero, such as "45000&e=3&f=12" for three
  // Email and twelve File. A day without any use gives the number alone.
  std::string line = std::to_string(static_cast<long long>(old_day));
  for (int i = 0; i < kCount; ++i)
    if (counts_[i] > 0) line += std::string("&") + kLetters[i] + "=" + std::to_string(counts_[i]);
  try {
    std::ofstream out(LogPath(), std::ios::app);
    out << line << '\n';
    out.flush();
  } catch (const std::exception&) {
  }
  Clear();
  // Saving at once puts the zeros on disk and gives the file today's date, so a restart does not
  // log the same day again.
  Save();
}

bool TUsageCounts::DropLastLogLine() {
  std::ifstream in(LogPath());
  if (!in) return false;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  in.close();
  // Taken before the last line is removed: the result tells whether lines remain. It is also false
  // when the log cannot be opened or rewritten.
  bool more_than_one = lines.size() > 1;
  if (!lines.empty()) lines.pop_back();
  std::string text;
  for (const auto& l : lines) text += l + '\n';
  // A failed write keeps the whole log rather than a cut one.
  return plat::WriteFileAtomically(LogPath(), text) == 0 && more_than_one;
}

}  // namespace j8
