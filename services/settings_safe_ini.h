#pragma once
// TSafeIni: an ini file held in memory that belongs to the thread that
// created it. Every write goes through to disk at once (a write that leaves
// the text as the file holds it is not saved again); the file is replaced
// atomically, so a crash or a full disk never leaves it truncated. A failed
// save is logged as "(NON CRASH)" and leaves the old file on disk and the
// change in memory (the next write tries again). A file that is there but
// cannot be read is logged the same way and never saved over: the changes of
// the run stay in memory.
//
// File form: "[name]" starts a section; "name=value" lines follow, the value
// being everything after the first "=" (no trimming); empty lines are
// skipped. Section and key names match without regard to ASCII case. Lines
// that are no entry (comments starting with ";", lines without "=", lines
// before the first section) are kept as they stand and written back where
// they were: before the first section, or in their section before the key
// they preceded. Saving writes each section as its name line, its key lines
// in order and one empty line, with LF line ends (CR LF is accepted on
// reading). Booleans are "1"/"0"; integers decimal
// (reading also takes a "0x" prefix for hexadecimal); numbers use "." and
// dates and times the fixed forms "yyyy-mm-dd", "hh:nn:ss" and
// "yyyy-mm-dd hh:nn:ss", whatever the locale.
//
// Thread: every operation asserts that it runs on the creating thread.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace j8 {

// Days since 1899-12-30, the fraction being the time of day.
using TDateTime = double;

// Text forms of dates and times in the settings (and the administrator's
// registry values); parsing answers false on text it does not understand.
std::string FormatSettingsDate(TDateTime value);
std::string FormatSettingsTime(TDateTime value);
std::string FormatSettingsDateTime(TDateTime value);
bool ParseSettingsDateTime(std::string_view text, TDateTime& value);

class TSafeUpdateFile;

class TSafeIni {
 public:
  // Loads `file_name` (a missing file gives an empty store; of one that
  // cannot be read, what was read) and records the calling thread as the
  // owner.
  explicit TSafeIni(std::string file_name);
  virtual ~TSafeIni();
  TSafeIni(const TSafeIni&) = delete;
  TSafeIni& operator=(const TSafeIni&) = delete;

  const std::string& FileName() const { return file_name_; }

  virtual std::string ReadString(std::string_view section, std::string_view ident, const std::string& def);
  // Writes into memory, then saves the whole file (UpdateFile). A section,
  // name or value holding a line break is not written (it is logged).
  virtual void WriteString(std::string_view section, std::string_view ident, const std::string& value);
  // The text trimmed and read as a decimal (or "0x" hexadecimal) integer; the
  // default when it is missing or not a number.
  virtual int ReadInteger(std::string_view section, std::string_view ident, int def);
  virtual void WriteInteger(std::string_view section, std::string_view ident, int value);
  // Any integer other than 0 is true.
  virtual bool ReadBool(std::string_view section, std::string_view ident, bool def);
  virtual void WriteBool(std::string_view section, std::string_view ident, bool value);
  virtual TDateTime ReadDate(std::string_view section, std::string_view ident, TDateTime def);
  virtual TDateTime ReadDateTime(std::string_view section, std::string_view ident, TDateTime def);
  virtual double ReadFloat(std::string_view section, std::string_view ident, double def);
  virtual TDateTime ReadTime(std::string_view section, std::string_view ident, TDateTime def);
  virtual void WriteDate(std::string_view section, std::string_view ident, TDateTime value);
  virtual void WriteDateTime(std::string_view section, std::string_view ident, TDateTime value);
  virtual void WriteFloat(std::string_view section, std::string_view ident, double value);
  virtual void WriteTime(std::string_view section, std::string_view ident, TDateTime value);
  // Key names of the section, in file order.
  virtual void ReadSection(std::string_view section, std::vector<std::string>& keys);
  virtual void ReadSections(std::vector<std::string>& sections);
  // "name=value" lines of the section.
  virtual void ReadSectionValues(std::string_view section, std::vector<std::string>& lines);
  // Change memory only; the file follows with the next save.
  virtual void EraseSection(std::string_view section);
  virtual void DeleteKey(std::string_view section, std::string_view ident);
  // Saves the whole file from memory; failures are logged and swallowed.
  // While saves are held, it only notes that a save is due.
  virtual void UpdateFile();
  // Holds saves (nested holds count) until the last ReleaseSaves, which saves
  // once if any save came due: for a run of writes that belong together, such
  // as everything the close stores.
  void HoldSaves();
  void ReleaseSaves();

  bool SectionExists(std::string_view section);
  bool ValueExists(std::string_view section, std::string_view ident);

 protected:
  // Fails an assertion naming this file unless called on the owner thread.
  void CheckThread() const;

 private:
  friend class TSafeUpdateFile;
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
    // Lines that are no entry, each with the number of keys before it.
    std::vector<std::pair<size_t, std::string>> kept;
  };
  Section* FindSection(std::string_view name);
  Section& FindOrAddSection(std::string_view name);
  void Load();
  // Logs why the file could not be read and stops saves over it.
  void LoadFailed(const std::string& reason);
  std::string Text() const;
  // Writes the file; throws on failure.
  void Save();

  std::string file_name_;
  std::thread::id owner_;
  std::vector<Section> sections_;
  // Lines before the first section, kept as they stand.
  std::vector<std::string> preamble_;
  // The file could not be read: saving would replace what it holds.
  bool unreadable_ = false;
  // What the file holds, in the form Text() gives: the text last read or
  // saved (a failed save leaves the file as it was); unset while the file is
  // missing.
  std::optional<std::string> on_disk_;
  int holds_ = 0;
  bool save_due_ = false;
  std::unique_ptr<TSafeUpdateFile> saver_;
};

// Holds a store's saves for a scope (nothing without a store).
class TSafeIniSaveHold {
 public:
  explicit TSafeIniSaveHold(TSafeIni* ini) : ini_(ini) {
    if (ini_) ini_->HoldSaves();
  }
  ~TSafeIniSaveHold() {
    if (ini_) ini_->ReleaseSaves();
  }
  TSafeIniSaveHold(const TSafeIniSaveHold&) = delete;
  TSafeIniSaveHold& operator=(const TSafeIniSaveHold&) = delete;

 private:
  TSafeIni* ini_;
};

}  // namespace j8
