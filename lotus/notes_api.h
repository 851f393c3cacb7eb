#pragma once
// The Notes layer: what the Lotus connector asks of a Notes installation,
// behind one seam. A backend opens Notes databases by path (server + "!" +
// file, or the file alone, relative to the Notes data folder), lists their
// views and the notes in each view, reads a note's items, its attachments
// and its standard mail fields, and makes the few changes the item actions
// need.
//
// Two backends exist: the default one, which answers that Notes is not
// available (nothing here can read a Notes database), and the fixture
// backend of notes_fixture.h, which reads databases kept in a small text
// form. The process has one backend at a time (SetNotesBackend).
//
// Threads: every object is used by one thread at a time; objects of one
// backend may be used from several threads at once (each thread opens its
// own database objects).
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/date_utils.h"

namespace j8 {

// The type words of a note's items.
constexpr int kNotesTypeRichText = 1;
constexpr int kNotesTypeNumberRange = 769;
constexpr int kNotesTypeTime = 1024;
constexpr int kNotesTypeTimeRange = 1025;
constexpr int kNotesTypeText = 1280;
constexpr int kNotesTypeTextList = 1281;

// A Notes failure (a database that cannot be opened, a note that is gone).
class ENotesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TNotesAttachmentInfo {
  std::string FileName;
  int64_t Size = 0;
};

class INotesNote {
 public:
  virtual ~INotesNote() = default;
  virtual uint32_t NoteId() = 0;
  // The universal id as 32 upper-case hexadecimal digits.
  virtual std::string Unid() = 0;
  virtual bool HasItem(const std::string& name) = 0;
  // 0 when the note has no such item.
  virtual int ItemType(const std::string& name) = 0;
  // The item as text: rich text as plain text with CR LF line ends, lists
  // joined by "; ", numbers and times as Notes writes them.
  virtual std::string ItemText(const std::string& name) = 0;
  virtual std::vector<std::string> ItemTextList(const std::string& name) = 0;
  // The first number of a number or number-range item; 0 otherwise.
  virtual double ItemNumber(const std::string& name) = 0;
  // The first time of a time or time-range item (local time); 0 otherwise.
  virtual TDateTime ItemTime(const std::string& name) = 0;
  // A standard mail field by number (0 SendTo, 1 CopyTo, 2 From, 3 Subject,
  // 13 BlindCopyTo): false when the note does not have it; other failures
  // throw ENotesError.
  virtual bool MailField(int number, std::string& text) = 0;
  // The attachment of number `index` (0, 1, ...); false when there is none.
  virtual bool AttachmentInfo(int index, TNotesAttachmentInfo& info) = 0;
  // Writes attachment `index` into `path`; false when it cannot.
  virtual bool ExtractAttachment(int index, const std::string& path) = 0;
};

struct TNotesViewEntry {
  uint32_t NoteId = 0;
  // The entry's summary: lines of name "=" value, CR LF separated.
  std::string Summary;
};

class INotesDatabase {
 public:
  virtual ~INotesDatabase() = default;
  // Opens the database; throws ENotesError when it cannot be opened.
  virtual void Open(const std::string& server, const std::string& file) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() = 0;
  // The local time of the last change of the database's data.
  virtual TDateTime DataModified() = 0;
  virtual std::vector<std::string> Views() = 0;
  virtual std::vector<TNotesViewEntry> ViewEntries(const std::string& view) = 0;
  // Null when there is no such note.
  virtual std::unique_ptr<INotesNote> OpenNote(uint32_t note_id) = 0;
  virtual std::unique_ptr<INotesNote> OpenNoteByUnid(const std::string& unid) = 0;
  // Changes; each throws ENotesError when the note is gone or the
  // database cannot be written.
  virtual void DeleteNote(uint32_t note_id) = 0;
  virtual void ReplaceItemText(const std::string& unid, const std::string& item, const std::string& value) = 0;
  virtual void ReplaceItemNumber(const std::string& unid, const std::string& item, double value) = 0;
  virtual void ReplaceItemTime(const std::string& unid, const std::string& item, TDateTime value) = 0;
  virtual void RemoveItem(const std::string& unid, const std::string& item) = 0;
};

class INotesBackend {
 public:
  virtual ~INotesBackend() = default;
  // Notes can be used at all; a backend that cannot answers false always.
  virtual bool Available() = 0;
  // Why not, for the log ("" when available).
  virtual std::string Unavailable() = 0;
  // The Notes data folder (the "Directory" setting), "" when none.
  virtual std::string DataDirectory() = 0;
  // An environment value of the Notes client ("MailFile", "NAMES").
  virtual std::string EnvironmentString(const std::string& name) = 0;
  virtual std::unique_ptr<INotesDatabase> NewDatabase() = 0;
  // The database files below the data folder's `subfolder` ("" or "mail\")
  // whose names end ".nsf", as file names without the folder.
  virtual std::vector<std::string> ListDatabaseFiles(const std::string& subfolder) = 0;
  // Asks the Notes client to show a note or compose a form. The fixture
  // records the request; false when no client can be reached.
  virtual bool ShowInClient(const std::string& request) = 0;
};

// The backend in force; the default answers "not available".
INotesBackend& NotesBackend();
// Installs a backend (null: the default). Call before the scanner thread
// starts or while no Notes object is alive.
void SetNotesBackend(std::unique_ptr<INotesBackend> backend);

}  // namespace j8
