/*
 * Turns a contact into the texts the combined database stores and indexes, field by field. The
 * engine side asks for storage text by field number, and for the four date fields it can ask for a
 * separate indexing text, so a date is kept as a number but searched as a date. The rest are
 * helpers for composing a contact's extra text, for handing a preview to an installed pane writer,
 * and for joining an item's entry-id fields.
 */
#include "index/contact.h"

#include "base/date_utils.h"
#include "base/str_utils.h"
#include "index/all_db.h"
#include "index/database.h"

namespace j8 {

namespace {

// Function-local static, so the writer exists before its first use no matter which source file
// sets it.
std::function<void(int, int32_t)>& PaneWriter() {
  static std::function<void(int, int32_t)> writer;
  return writer;
}

}  // namespace

// "Main/Friends" gives "Friends"; a path without a separator is returned whole, and one that ends
// in a separator gives an empty name.
std::string FolderFileNamePart(const std::string& folderPath) {
  const size_t pos = folderPath.find_last_of("/\\");
  return pos == std::string::npos ? folderPath : folderPath.substr(pos + 1);
}

std::string DateNumberText(double value) { return FloatToStr(value); }

// Runs from the constructor and again whenever an item is reused. A member missing from this list
// would carry its value from one contact into the next, so new members must be added here.
void TContact::Clear() {
  for (std::string* text :
       {&Attachments, &FileAs, &Name, &Email, &Web, &WorkPhone, &HomePhone, &MobilePhone, &Pager,
        &WorkFax, &Company, &JobTitle, &BusinessAddress, &HomeAddress, &OtherAddress, &OwnWeb,
        &IM, &Department, &Office, &Profession, &Manager, &Assistant, &Nickname, &Spouse,
        &Contacts, &Categories, &Email2, &Email3, &FlagText, &Importance, &Sensitivity, &Notes,
        &Other, &Time, &Eid1, &Eid2, &Eid3, &FolderPath, &Fid, &Sid, &Profile, &ClientName})
    text->clear();
  Birthday = Anniversary = Reminder = Completed = 0;
  SrcId = Uid = 0;
}

// The output text is always overwritten, also for fields a contact does not have, because the
// caller's string may still hold the previous field.
void TContact::GetFieldTextForStorage(int field, std::string& text) {
  // Both tables follow field numbers, not the order in which the members are declared.
  const std::string* members_31_41[] = {&FileAs,  &Email,    &Email2,      &Email3,
                                        &Web,     &OwnWeb,   &WorkPhone,   &HomePhone,
                                        &MobilePhone, &Pager, &WorkFax};
  const std::string* members_44_56[] = {&BusinessAddress, &HomeAddress, &OtherAddress, &IM,
                                        &Company,         &JobTitle,    &Department,   &Office,
                                        &Profession,      &Manager,     &Assistant,    &Nickname,
                                        &Spouse};
  if (field >= 31 && field <= 41) {
    // Field 33 reads entry 2, which is Email2. The range test above keeps the index within the 11
    // entries.
    text = *members_31_41[field - 31];
    return;
  }
  if (field >= 44 && field <= 56) {
    text = *members_44_56[field - 44];
    return;
  }
  switch (field) {
    // Makes "OE Contacts" from the client name "OE", while field 8 keeps the plain name.
    case 0: text = ClientName + " Contacts"; break;
    case 1: text = "Contact"; break;
    case 2: text = Name; break;
    case 8: text = ClientName; break;
    case 9: text = FolderFileNamePart(FolderPath); break;
    case 10: text = FolderPath; break;
    case 12: text = FlagText; break;
    case 13: text = DateNumberText(Completed); break;
    case 19: text = Attachments; break;
    case 20: text = Profile; break;
    case 21: text = Importance; break;
    case 23: text = Contacts; break;
    case 24: text = Categories; break;
    case 25: text = Sensitivity; break;
    case 27: text = DateNumberText(Reminder); break;
    case 42: text = DateNumberText(Birthday); break;
    case 43: text = DateNumberText(Anniversary); break;
    case 57: text = Notes; break;
    case 58: text = Other; break;
    case 59: text = std::to_string(Uid); break;
    case 61: text = Time; break;
    case 62: text = Eid1; break;
    case 63: text = Eid2; break;
    case 64: text = Eid3; break;
    case 65: text = Sid; break;
    case 66: text = Fid; break;
    case 70: text = std::to_string(SrcId); break;
    default: text.clear(); break;
  }
}

// These four numbers must match the cases in GetFieldTextForIndexing: a field accepted here
// without a case there would be indexed as empty text.
bool TContact::IsDifferentFieldTextForIndexing(int field) {
  return field == 13 || field == 27 || field == 42 || field == 43;
}

// Completion and reminder keep their time of day; birthday and anniversary are cut to the date.
// 38000 in field 42 is indexed as 2004-01-14.
void TContact::GetFieldTextForIndexing(int field, std::string& text) {
  switch (field) {
    case 13: text = FormatDateTimeStr(DateNumberText(Completed)); break;
    case 27: text = FormatDateTimeStr(DateNumberText(Reminder)); break;
    case 42: text = FormatDateStr(DateNumberText(Birthday)); break;
    case 43: text = FormatDateStr(DateNumberText(Anniversary)); break;
    default: text.clear(); break;
  }
}

void AppendContactOther(TContact& contact, const std::string& label, const std::string& value) {
  if (value.empty()) return;
  // The separator goes before the new line rather than after it, so the text never ends in a line
  // break. Adding Radio 12 and Car 34 gives "Radio: 12", CR LF, "Car: 34".
  if (!contact.Other.empty()) contact.Other += "\r\n";
  contact.Other += label + ": " + value;
}

void SetPanePreviewWriter(std::function<void(int, int32_t)> writer) {
  PaneWriter() = std::move(writer);
}

void WritePanePreviewHtml(int tabKind, int32_t itemNum) {
  // Without an installed writer the request is dropped silently.
  if (auto& writer = PaneWriter()) writer(tabKind, itemNum);
}

std::string GetContactPreviewHtml(int32_t itemNum) {
  WritePanePreviewHtml(kPreviewKindContacts, itemNum);
  return {};
}

// A field that cannot be read adds an empty string, so the result may be a shortened id; the
// caller cannot see from it which part was absent.
std::string EntryIdFields(int32_t dbId, int firstField, int32_t itemNum) {
  TDatabase* db = DatabaseFromId(dbId);
  if (!db) return {};
  return db->GetFieldString(firstField, itemNum) + db->GetFieldString(firstField + 1, itemNum) +
         db->GetFieldString(firstField + 2, itemNum);
}

std::string GetAllItemEntryId(int32_t itemNum) { return EntryIdFields(ALL_DB, 62, itemNum); }

}  // namespace j8
