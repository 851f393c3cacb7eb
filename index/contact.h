#pragma once
// TContact: a contact of the combined database (sources 6 to 10), filled by
// the connectors and handed to AddToIndex. Dates are TDateTime numbers,
// stored as number text and indexed formatted (13 and 27 as date and time,
// 42 and 43 as date).
#include <cstdint>
#include <functional>
#include <string>

#include "index/index_item.h"

namespace j8 {

class TContact : public TIndexItem {
 public:
  TContact() { Clear(); }

  void GetFieldTextForStorage(int field, std::string& text) override;
  bool IsDifferentFieldTextForIndexing(int field) override;
  void GetFieldTextForIndexing(int field, std::string& text) override;
  void Clear() override;

  std::string Attachments, FileAs, Name, Email, Web, WorkPhone, HomePhone, MobilePhone, Pager,
      WorkFax, Company, JobTitle;
  double Birthday = 0, Anniversary = 0;
  std::string BusinessAddress, HomeAddress, OtherAddress, OwnWeb, IM, Department, Office,
      Profession, Manager, Assistant, Nickname, Spouse, Contacts, Categories, Email2, Email3,
      FlagText;
  double Reminder = 0, Completed = 0;
  std::string Importance, Sensitivity, Notes, Other, Time, Eid1, Eid2, Eid3, FolderPath, Fid, Sid,
      Profile, ClientName;
  int32_t SrcId = 0, Uid = 0;
};

// Appends "Label: Value" to Other (CR LF before it when Other is not empty);
// nothing for an empty value.
void AppendContactOther(TContact& contact, const std::string& label, const std::string& value);

// The contacts preview: has the contacts pane page written for the item and
// answers "" (the preview shows the written page).
std::string GetContactPreviewHtml(int32_t itemNum);
// Writes the pane page of a tab kind for an item (set by the main window).
void SetPanePreviewWriter(std::function<void(int tabKind, int32_t itemNum)> writer);
void WritePanePreviewHtml(int tabKind, int32_t itemNum);

// The last path component of a folder path ("/" or "\" separated).
std::string FolderFileNamePart(const std::string& folderPath);
// A TDateTime as stored number text, C locale ("38000", "38000.5").
std::string DateNumberText(double value);

// The three entry-id fields of an item from `firstField` on, concatenated
// ("" when the database does not exist).
std::string EntryIdFields(int32_t dbId, int firstField, int32_t itemNum);
// Fields 62, 63 and 64 of an item of the combined database, concatenated.
std::string GetAllItemEntryId(int32_t itemNum);

}  // namespace j8
