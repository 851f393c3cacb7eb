#pragma once
// Lotus Notes access for the connector: whether Notes can be used, how
// Notes databases are named and compared, time conversions, and the reading
// of a note's fields through the per-database mapping file
// "LotusMapping.ini" (one section per database path; a key is a logical
// field, its value the Notes item to read, the key itself by default).
//
// Notes is reached through the Notes layer (notes_api.h). The program never
// changes PATH or the library path to find it.
//
// Threads: the readers run on the thread that made their TLotusMapping (one
// per thread: the scanner thread's readers, the user-interface thread's
// template writes).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/date_utils.h"
#include "lotus/notes_api.h"

namespace j8 {

class TSafeIni;

// A Notes backend is installed and can be used; cached once true.
bool IsNotesInstalled();
// Notes is installed and the optional feature "Lotus" is on. The first call
// that finds the backend missing logs "Lotus Notes not available: " and why,
// once per run.
bool IsLotusNotesAvailable();
// Test seam: forgets the cached answers and the logged line.
void ResetLotusAvailabilityForTesting();

// "server!file": split at the first "!", both parts trimmed; no "!" means no
// server.
void SplitDatabasePath(const std::string& path, std::string& server, std::string& file);
void JoinDatabasePath(const std::string& server, const std::string& file, std::string& path);
// Equal servers and files ignoring case, a file's leading "!" dropped.
bool SameDatabasePath(const std::string& a, const std::string& b);
// The database key: StrCrc32 of the path as 8 upper-case hex digits.
std::string LotusDatabaseKey(const std::string& path);

// A date-time as a FILETIME (100 ns since 1601) without time-zone change.
uint64_t DateTimeToFileTime(TDateTime value);

// The mapping file of one thread.
class TLotusMapping {
 public:
  TLotusMapping();
  ~TLotusMapping();
  TLotusMapping(const TLotusMapping&) = delete;
  TLotusMapping& operator=(const TLotusMapping&) = delete;

  // Writes the template of a new section; nothing when the section exists.
  void WriteMappingTemplate(const std::string& section);
  std::string Value(const std::string& section, const std::string& key);

 private:
  std::unique_ptr<TSafeIni> ini_;
};

// The mapped readers of one note (section = the note's database path).
class TLotusNoteReader {
 public:
  TLotusNoteReader(TLotusMapping& mapping, INotesNote& note, std::string section)
      : mapping_(mapping), note_(note), section_(std::move(section)) {}

  int ReadItemType(const std::string& key, bool use_default);
  TDateTime ReadDateTime(const std::string& key, bool use_default);
  std::string ReadText(const std::string& key, bool use_default);
  std::vector<std::string> ReadTextList(const std::string& key, bool use_default);
  double ReadNumber(const std::string& key, bool use_default);
  // Throws EConvertError for a number outside 32 bits.
  int32_t ReadInteger(const std::string& key, bool use_default);

  // The fixed-key mail readers: the mapped item, else the standard mail
  // field (an empty text when the note has none).
  std::string ReadSubject();
  std::string ReadFrom();
  std::string ReadSendTo();
  std::string ReadCopyTo();
  std::string ReadBlindCopyTo();
  // "Body" through the mapping, else the note's item "Body".
  std::string ReadBody();

  // The reminder: Start moved by "$AlarmOffset" in "$AlarmUnit"; 0 when
  // Start is 0 or the note has no "$AlarmOffset".
  TDateTime ReadAlarmTime(TDateTime start);
  // "every day", "every 2nd Monday", "every 15th of the month", ...; ""
  // when the note does not repeat. Throws EConvertError for "RepeatAdjust"
  // or "RepeatInterval" texts that are not numbers.
  std::string ReadRecurrenceText(TDateTime start);

  INotesNote& Note() { return note_; }

 private:
  // The item name to read for the key; "" when nothing is to be read.
  std::string Resolve(const std::string& key, bool use_default);
  std::string ReadMailField(const std::string& key, int number);

  TLotusMapping& mapping_;
  INotesNote& note_;
  std::string section_;
};

}  // namespace j8
