#pragma once
// The actions on Lotus Notes items from the result list: open an item in
// the Notes client, reply, reply to all, forward, delete, complete or assign
// a to-do, and compose new memos, to-dos, calendar entries and contacts.
// They go through the Notes layer: the database and note are found again
// from the columns the scanners stored (the database path and the UNID).
//
// Deleting a contact, calendar entry or to-do (which keep no note id) finds
// the note by its UNID.
//
// Thread: the user-interface thread.
#include <cstdint>
#include <string>
#include <vector>

namespace j8 {

struct TLotusItemPlace {
  std::string DatabasePath, Unid, NoteId;
};
// The columns of the item's tab (2, 6, 7 or 10); empty texts for any other.
TLotusItemPlace LotusItemPlace(int tab_id, int32_t item_num);

// The user's mail database or address book (the Notes client's "MailFile"
// and "NAMES" settings).
std::string GetNotesEnvironmentPath(bool address_book);

// Each answers whether the request reached Notes.
bool OpenLotusItem(int tab_id, int32_t item_num);
bool DeleteLotusItem(int tab_id, int32_t item_num);
bool ForwardLotusItem(int tab_id, int32_t item_num);
bool ReplyToLotusMessage(int32_t item_num);
bool ReplyAllToLotusMessage(int32_t item_num);
bool IsGroupTask(int32_t item_num);
bool MarkLotusTaskComplete(int32_t item_num);
bool AssignLotusTask(int32_t item_num);
bool NewLotusMemo();
bool NewLotusTask();
bool NewLotusCalendarEntry();
bool NewLotusContact();
bool NewLotusMemoToContacts(const std::vector<std::string>& addresses);

// The entries joined by ","; an entry holding a blank, a control character,
// a double quote or a comma is quoted, inner quotes doubled; one empty entry
// gives "\"\"".
std::string CommaText(const std::vector<std::string>& entries);

}  // namespace j8
