/*
 * Carries out the result list's commands on Lotus items. An item's tab and number are turned into
 * a database path, a UNID and a note id from index columns; the database is then opened through
 * the Notes layer, and the note is either changed directly or named in a text request to the Notes
 * client. Composing starts from the client's own settings instead of an indexed item. Errors
 * thrown while opening a database, deleting a note or writing its items are logged and answered
 * with false.
 */
#include "lotus/lotus_actions.h"

#include <memory>

#include "base/date_utils.h"
#include "index/database.h"
#include "lotus/lotus_access.h"
#include "lotus/notes_api.h"
#include "scan/scanner_host.h"
#include "services/usage_log.h"

namespace j8 {
namespace {

// Tabs 2 and 6 share one database; LotusItemPlace tells them apart by the columns it reads.
int TabDbId(int tab_id) {
  switch (tab_id) {
    case 2:
    case 6: return 100;
    case 7: return 7;
    case 10: return 10;
    default: return -1;
  }
}

// Opens the item's database through the layer; null (logged) when it cannot.
std::unique_ptr<INotesDatabase> OpenDatabase(const std::string& path) {
  // The empty path is tested first, so an item without a stored database does not set off the
  // availability check and its log line.
  if (path.empty() || !IsLotusNotesAvailable()) return nullptr;
  std::unique_ptr<INotesDatabase> db = NotesBackend().NewDatabase();
  if (!db) return nullptr;
  std::string server, file;
  // "srv!mail\x.nsf" opens mail\x.nsf on srv; a path without "!" is opened with an empty server.
  SplitDatabasePath(path, server, file);
  try {
    db->Open(server, file);
  } catch (const std::exception& e) {
    WriteLogLine(std::string("Lotus action: ") + e.what());
    return nullptr;
  }
  return db;
}

// Builds a request of the form "open srv!mail.nsf UNID", with the path as stored and not its split
// parts.
bool Show(const std::string& verb, const TLotusItemPlace& place) {
  if (place.DatabasePath.empty() || !IsLotusNotesAvailable()) return false;
  // The client's own view of the note: the request names the database and
  // the note; a UNID that is gone leaves it to the client to say so.
  auto db = OpenDatabase(place.DatabasePath);
  // When the UNID finds no note, the answer is false and no request is sent to the client.
  if (!db || !db->OpenNoteByUnid(place.Unid)) return false;
  return NotesBackend().ShowInClient(verb + " " + place.DatabasePath + " " + place.Unid);
}

// The extra text is appended as it is, so it must bring its own leading blank: " EnterSendTo=Jo"
// gives "compose mail.nsf Memo EnterSendTo=Jo".
bool Compose(bool address_book, const std::string& form, const std::string& extra = "") {
  if (!IsLotusNotesAvailable()) return false;
  const std::string path = GetNotesEnvironmentPath(address_book);
  if (path.empty()) return false;
  return NotesBackend().ShowInClient("compose " + path + " " + form + extra);
}

}  // namespace

// For tabs 6, 7 and 10 the UNID and note columns are the same, so NoteId then holds the UNID. Tab
// 2 alone has a separate note id. The path columns must agree with PathField in the scan helpers.
TLotusItemPlace LotusItemPlace(int tab_id, int32_t item_num) {
  int path = -1, unid = -1, note = -1;
  switch (tab_id) {
    case 2: path = 20, unid = 62, note = 63; break;
    case 6: path = 20, unid = 62, note = 62; break;
    case 7: path = 15, unid = 25, note = 25; break;
    case 10: path = 22, unid = 26, note = 26; break;
    default: return {};
  }
  TDatabase* db = DatabaseFromId(TabDbId(tab_id));
  if (!db) return {};
  return {db->GetFieldString(path, item_num), db->GetFieldString(unid, item_num), db->GetFieldString(note, item_num)};
}

// Makes no availability check of its own; Compose does that before calling.
std::string GetNotesEnvironmentPath(bool address_book) {
  return NotesBackend().EnvironmentString(address_book ? "NAMES" : "MailFile");
}

bool OpenLotusItem(int tab_id, int32_t item_num) { return Show("open", LotusItemPlace(tab_id, item_num)); }
bool ForwardLotusItem(int tab_id, int32_t item_num) { return Show("forward", LotusItemPlace(tab_id, item_num)); }
bool ReplyToLotusMessage(int32_t item_num) { return Show("reply", LotusItemPlace(2, item_num)); }
bool ReplyAllToLotusMessage(int32_t item_num) { return Show("replyall", LotusItemPlace(2, item_num)); }
bool AssignLotusTask(int32_t item_num) { return Show("edit", LotusItemPlace(10, item_num)); }

bool DeleteLotusItem(int tab_id, int32_t item_num) {
  const TLotusItemPlace place = LotusItemPlace(tab_id, item_num);
  auto db = OpenDatabase(place.DatabasePath);
  if (!db) return false;
  try {
    uint32_t note_id = 0;
    // Mail keeps the note id; the other kinds are found by their UNID.
    if (tab_id == 2 && !place.NoteId.empty() &&
        place.NoteId.find_first_not_of("0123456789") == std::string::npos && place.NoteId.size() <= 10) {
      // The tests above leave between one and ten digits, which stoull can convert without
      // throwing. An empty or non-numeric id goes to the UNID lookup instead.
      note_id = static_cast<uint32_t>(std::stoull(place.NoteId));
    } else if (auto note = db->OpenNoteByUnid(place.Unid)) {
      note_id = note->NoteId();
    }
    // Zero means that neither way led to a note, so nothing is deleted.
    if (note_id == 0) return false;
    db->DeleteNote(note_id);
    return true;
  } catch (const std::exception& e) {
    WriteLogLine(std::string("Lotus delete: ") + e.what());
    return false;
  }
}

// Reads the index alone, so it answers even when Notes is not available. The to-do scanner stores
// "Yes" for a note whose TaskType is "2".
bool IsGroupTask(int32_t item_num) {
  TDatabase* db = DatabaseFromId(10);
  return db && db->GetFieldString(19, item_num) == "Yes";
}

// The note is looked up before anything is written. If a write throws, the remaining ones are
// skipped, the client is not refreshed and the answer is false; writes already made are not undone
// here.
bool MarkLotusTaskComplete(int32_t item_num) {
  const TLotusItemPlace place = LotusItemPlace(10, item_num);
  auto db = OpenDatabase(place.DatabasePath);
  if (!db || !db->OpenNoteByUnid(place.Unid)) return false;
  try {
    db->ReplaceItemTime(place.Unid, "CompletedDateTime", NowDateTime());
    // The to-do scanner reads 9 as "Complete", and takes a nonzero CompletedDateTime as a finished
    // task.
    db->ReplaceItemNumber(place.Unid, "DueState", 9);
    db->ReplaceItemNumber(place.Unid, "ASSIGNSTATE", 9);
    db->ReplaceItemNumber(place.Unid, "_ViewIcon", 82);
    db->ReplaceItemText(place.Unid, "NoticeType", "F");
    db->RemoveItem(place.Unid, "tmpNoActionBar");
    db->RemoveItem(place.Unid, "tmpOwnerHW");
  } catch (const std::exception& e) {
    WriteLogLine(std::string("Lotus mark complete: ") + e.what());
    return false;
  }
  // The result is ignored because the note has already been changed, whether or not the client
  // redraws.
  NotesBackend().ShowInClient("refresh " + place.DatabasePath);
  return true;
}

bool NewLotusMemo() { return Compose(false, "Memo"); }
bool NewLotusTask() { return Compose(false, "To Do"); }
bool NewLotusCalendarEntry() { return Compose(false, "Calendar Entry"); }
bool NewLotusContact() { return Compose(true, "Contact"); }
bool NewLotusMemoToContacts(const std::vector<std::string>& addresses) {
  return Compose(false, "Memo", " EnterSendTo=" + CommaText(addresses));
}

std::string CommaText(const std::vector<std::string>& entries) {
  // A lone empty entry is quoted to tell it from an empty list, which gives an empty text.
  if (entries.size() == 1 && entries[0].empty()) return "\"\"";
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& e = entries[i];
    bool quote = false;
    // Read as unsigned, bytes from 0x80 up, as in UTF-8 letters, do not turn negative and count as
    // control characters.
    for (unsigned char c : e)
      if (c <= ' ' || c == '"' || c == ',') quote = true;
    std::string item = e;
    if (quote) {
      item = "\"";
      for (char c : e) item += c == '"' ? std::string("\"\"") : std::string(1, c);
      item += "\"";
    }
    out += (i ? "," : "") + item;
  }
  return out;
}

}  // namespace j8
