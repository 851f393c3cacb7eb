#pragma once
// The calendar (7), notes (8), journal (9) and tasks (10) databases and their
// items. Each database is a TFolderDatabase with its field schema; each item
// is filled by a connector and handed to AddToIndex. Dates are TDateTime
// numbers stored as number text and indexed formatted; durations and work
// are whole minutes; Complete is a fraction. The "client" field of each
// database (16, 9, 12, 23) holds the client name and is its scanners'
// source field.
//
// Previews of journal, task and note items are built under DBAccessLock from
// the stored fields (HTML-escaped); the calendar has its pane page written.
#include <cstdint>
#include <string>

#include "index/folder_database.h"
#include "index/index_item.h"

namespace j8 {

class TAppointment : public TIndexItem {
 public:
  TAppointment() { Clear(); }
  void GetFieldTextForStorage(int field, std::string& text) override;
  bool IsDifferentFieldTextForIndexing(int field) override;
  void GetFieldTextForIndexing(int field, std::string& text) override;
  void Clear() override;

  std::string Subject, Location, Label;
  double StartTime = 0, EndTime = 0;
  std::string Notes, Attendees, Contacts, Categories, ShowTimeAs;
  double Reminder = 0;
  std::string Attachments, Recurring, Importance, Sensitivity, OnType, OnServer, OnOrg, OnDoc,
      OnAddr, ModTime, Eid, Eid2, Eid3, FolderPath, Fid, Sid, Profile, Client;
  int32_t SrcId = 0;
  std::string Uid;
};

class TOTask : public TIndexItem {
 public:
  TOTask() { Clear(); }
  void GetFieldTextForStorage(int field, std::string& text) override;
  bool IsDifferentFieldTextForIndexing(int field) override;
  void GetFieldTextForIndexing(int field, std::string& text) override;
  void Clear() override;

  std::string Subject, Status, Importance, Owner;
  double DueDate = 0, StartDate = 0, EndDate = 0, Complete = 0;
  int64_t TotalWork = 0, ActualWork = 0;
  std::string Mileage, Billing, Company, Notes, Contacts, Categories;
  double Reminder = 0;
  std::string Attachments, Recurring, Group, Sensitivity, ModTime, Eid, Eid2, Eid3, FolderPath,
      Fid, Sid, Profile, Client, Uid;
};

class TNote : public TIndexItem {
 public:
  TNote() { Clear(); }
  void GetFieldTextForStorage(int field, std::string& text) override;
  bool IsDifferentFieldTextForIndexing(int field) override;
  void GetFieldTextForIndexing(int field, std::string& text) override;
  void Clear() override;

  std::string Subject;
  double Created = 0;
  std::string Notes, Color, Categories, Contacts, ModTime, Eid, Eid2, Eid3, FolderPath, Fid, Sid,
      Profile, Client, Uid;
};

class TJournal : public TIndexItem {
 public:
  TJournal() { Clear(); }
  void GetFieldTextForStorage(int field, std::string& text) override;
  bool IsDifferentFieldTextForIndexing(int field) override;
  void GetFieldTextForIndexing(int field, std::string& text) override;
  void Clear() override;

  std::string Subject, EntryType, Company;
  double StartTime = 0;
  int64_t Duration = 0;
  std::string Notes, Contacts, Categories, Attachments, Importance, Sensitivity, ModTime, Eid,
      Eid2, Eid3, FolderPath, Fid, Sid, Profile, Client;
  int32_t SrcId = 0;
  std::string Uid;
};

// The four databases (created by the main window's set-up with the tab's id
// and name and the prefixes "calendar", "note", "journal", "otask").
class TAppointmentsDatabase : public TFolderDatabase {
 public:
  TAppointmentsDatabase(int32_t dbId, const std::string& dbName, const std::string& fnPrefix,
                        const std::string& dataPath);
  // Has the calendar pane page written when loaded; answers "".
  std::string GetPreviewHtml(int32_t itemNum, int kind) override;
};

class TNotesDatabase : public TFolderDatabase {
 public:
  TNotesDatabase(int32_t dbId, const std::string& dbName, const std::string& fnPrefix,
                 const std::string& dataPath);
  std::string GetPreviewHtml(int32_t itemNum, int kind) override;
};

class TJournalDatabase : public TFolderDatabase {
 public:
  TJournalDatabase(int32_t dbId, const std::string& dbName, const std::string& fnPrefix,
                   const std::string& dataPath);
  std::string GetPreviewHtml(int32_t itemNum, int kind) override;
};

class TOTasksDatabase : public TFolderDatabase {
 public:
  TOTasksDatabase(int32_t dbId, const std::string& dbName, const std::string& fnPrefix,
                  const std::string& dataPath);
  std::string GetPreviewHtml(int32_t itemNum, int kind) override;
};

// The three entry-id fields of an item, concatenated ("" when the database
// does not exist).
std::string GetAppointmentEntryId(int32_t itemNum);
std::string GetTaskEntryId(int32_t itemNum);
std::string GetNoteEntryId(int32_t itemNum);
std::string GetJournalEntryId(int32_t itemNum);

}  // namespace j8
