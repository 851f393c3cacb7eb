#pragma once
// Per-day usage counters: how often the user searched each kind of item. The
// day's counts live in DataPath/"counts.ini" [Counts]; each finished day
// appends one line to DataPath/"counts.log": the day number (days since
// 1899-12-30) and "&" letter "=" count for every counter above 0, e.g.
// "38710&e=3&c=2". Every file error is swallowed: a locked file costs
// counts, never an error message.
//
// Thread: the user-interface thread (the usage log calls Increment there).
#include <array>
#include <cstdint>
#include <string>

namespace j8 {

class TUsageCounts {
 public:
  static constexpr int kCount = 15;

  // Reads the counts; the day stamp is the file date of "counts.ini" when it
  // exists, else now. Any failure leaves the object not loaded, and then
  // every other call does nothing.
  void Load();
  // Writes the counts when loaded; failures are ignored.
  void Save();
  // Save, then not loaded.
  void Unload();
  void Clear();
  // Adds 1 to the counter of a tab kind: 0 file, 1 web, 2 e-mail, 6 contacts,
  // 7 calendar, 8 notes, 9 journal, 10 tasks of the PIM source; another kind
  // is looked up as a tab whose lower-case name picks "favorites", "history",
  // "attachments", "tasks", "stats", "movies" or "crashes".
  void Increment(int tab_kind);
  // When the day changed since the stamp: appends the old day's line to
  // "counts.log", then clears and saves the counters. The stamp becomes now.
  void RollOverDay();
  // Removes the last line of "counts.log"; true when the file held more than
  // one line. False without the file.
  bool DropLastLogLine();

  bool Loaded() const { return loaded_; }
  uint32_t Count(int index) const { return counts_[index]; }
  double DayStamp() const { return day_stamp_; }

  // Keys in "counts.ini" and letters in "counts.log", in counter order.
  static const char* Key(int index);
  static char Letter(int index);

 private:
  std::array<uint32_t, kCount> counts_{};
  bool loaded_ = false;
  double day_stamp_ = 0;
};

// The process-wide instance.
TUsageCounts& TheUsageCounts();

}  // namespace j8
