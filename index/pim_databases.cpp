/*
 * Maps calendar, task, note and journal items to numbered database fields through one static
 * column table per item type. A column's position in its table is its field number, and the same
 * table declares the schema in the database constructor, supplies the stored text and decides
 * which fields are indexed in another form. Items give text to the index through the three methods
 * that J8_PIM_ITEM generates; previews and entry ids later read fields back by number. Moving a
 * column therefore also means changing the numbers in the entry-id functions and in
 * BuildPimPreviewHtml.
 */
#include "index/pim_databases.h"

#include <functional>
#include <vector>

#include "base/date_utils.h"
#include "base/str_utils.h"
#include "index/contact.h"
#include "index/engine_binding.h"
#include "index/pim_databases_format.h"

namespace j8 {

namespace {

// How an item's field is indexed when not as stored.
enum class IndexAs { Stored, DateTime, Date, Percent, Work, Duration };

// One field of an item type T: how the database declares it and how its text is taken from an
// item. The tables below list these in field-number order.
template <class T>
struct Column {
  const char* name;
  J8FieldDataType type;
  // DeclareFields singles out ftCols and passes different flags for it; the other kinds share one
  // set of flags.
  J8FieldType kind;
  // Gives the text to store. The same text is the input of IndexText, so a column's stored form
  // has to be one that its index format can read.
  std::function<std::string(const T&)> store;
  // Columns that leave this out are indexed as stored.
  IndexAs index = IndexAs::Stored;
};

// The helpers from here to Nothing make the store function of a column. This one captures a member
// pointer and not an item, so one static table serves all items of the type.
template <class T>
auto Text(std::string T::*m) {
  return [m](const T& t) { return t.*m; };
}
// For double members, which hold dates but also the Complete fraction of a task; both are stored
// as number text and made readable by IndexText.
template <class T>
auto Number(double T::*m) {
  return [m](const T& t) { return DateNumberText(t.*m); };
}
// N is deduced from the member, so this serves the int32_t SrcId as well as the int64_t minutes.
// Plain digits matter for the minutes: FormatDuration and FormatWorkDuration throw on text that is
// not a whole integer.
template <class T, class N>
auto Decimal(N T::*m) {
  return [m](const T& t) { return std::to_string(t.*m); };
}
// Derived from FolderPath on request, so "foln" has no member of its own and follows "folder"
// without being set by a connector.
template <class T>
auto FileNamePart() {
  return [](const T& t) { return FolderFileNamePart(t.FolderPath); };
}
// For the "cols" column, which takes no value from the item: its stored text is empty.
template <class T>
auto Nothing() {
  return [](const T&) { return std::string(); };
}

std::string IndexText(IndexAs how, const std::string& stored) {
  switch (how) {
    case IndexAs::DateTime: return FormatDateTimeStr(stored);
    case IndexAs::Date: return FormatDateStr(stored);
    case IndexAs::Percent: return FormatPercentStr(stored);
    case IndexAs::Work: return FormatWorkDuration(stored);
    case IndexAs::Duration: return FormatDuration(stored);
    // Stored ends in the empty string below. Indexed does not get here with it, because Different
    // is false for such columns.
    case IndexAs::Stored: break;
  }
  return {};
}

using A = TAppointment;
// Builds the table once, on the first call, and hands out the same one after that. Counting from
// 0, "starttime" is field 3, "client" 16 and "eid" 25; GetAppointmentEntryId relies on the last of
// these.
const std::vector<Column<A>>& CalendarColumns() {
  static const std::vector<Column<A>> cols = {
      {"subject", fdtString, ftIndexed, Text(&A::Subject)},
      {"location", fdtString, ftIndexed, Text(&A::Location)},
      {"label", fdtString, ftIndexed, Text(&A::Label)},
      {"starttime", fdtDate, ftIndexed, Number(&A::StartTime), IndexAs::DateTime},
      {"endtime", fdtDate, ftIndexed, Number(&A::EndTime), IndexAs::DateTime},
      {"notes", fdtString, ftIndexed, Text(&A::Notes)},
      {"attendees", fdtString, ftIndexed, Text(&A::Attendees)},
      {"contacts", fdtString, ftIndexed, Text(&A::Contacts)},
      {"categories", fdtString, ftIndexed, Text(&A::Categories)},
      {"showtimeas", fdtString, ftIndexed, Text(&A::ShowTimeAs)},
      {"reminder", fdtString, ftIndexed, Number(&A::Reminder), IndexAs::DateTime},
      {"attachments", fdtString, ftIndexed, Text(&A::Attachments)},
      {"recurring", fdtString, ftIndexed, Text(&A::Recurring)},
      {"folder", fdtString, ftIndexed, Text(&A::FolderPath)},
      {"foln", fdtString, ftIndexed, FileNamePart<A>()},
      {"prof", fdtString, ftIndexed, Text(&A::Profile)},
      {"client", fdtString, ftIndexed, Text(&A::Client)},
      {"importance", fdtString, ftIndexed, Text(&A::Importance)},
      {"sensitivity", fdtString, ftIndexed, Text(&A::Sensitivity)},
      {"ontype", fdtString, ftIndexed, Text(&A::OnType)},
      {"onserver", fdtString, ftIndexed, Text(&A::OnServer)},
      {"onorg", fdtString, ftIndexed, Text(&A::OnOrg)},
      {"ondoc", fdtString, ftIndexed, Text(&A::OnDoc)},
      {"onaddr", fdtString, ftIndexed, Text(&A::OnAddr)},
      {"modtime", fdtString, ftExtra, Text(&A::ModTime)},
      {"eid", fdtString, ftExtra, Text(&A::Eid)},
      {"eid2", fdtString, ftExtra, Text(&A::Eid2)},
      {"eid3", fdtString, ftExtra, Text(&A::Eid3)},
      {"fid", fdtString, ftExtra, Text(&A::Fid)},
      {"sid", fdtString, ftExtra, Text(&A::Sid)},
      {"srcid", fdtInt32, ftExtra, Decimal(&A::SrcId)},
      {"uid", fdtString, ftExtra, Text(&A::Uid)},
      {"cols", fdtOther, ftCols, Nothing<A>()},
  };
  return cols;
}

using K = TOTask;
// The field numbers are used outside this table: "eid" is 26 for GetTaskEntryId, and the preview
// reads fields such as "notes" (13) and "sensitivity" (24) by number. A column put in before them
// shifts the numbers, and nothing at compile time would notice.
const std::vector<Column<K>>& TaskColumns() {
  static const std::vector<Column<K>> cols = {
      {"subject", fdtString, ftIndexed, Text(&K::Subject)},
      {"status", fdtString, ftIndexed, Text(&K::Status)},
      {"importance", fdtString, ftIndexed, Text(&K::Importance)},
      {"owner", fdtString, ftIndexed, Text(&K::Owner)},
      {"duedate", fdtDate, ftIndexed, Number(&K::DueDate), IndexAs::Date},
      {"startdate", fdtDate, ftIndexed, Number(&K::StartDate), IndexAs::Date},
      {"enddate", fdtDate, ftIndexed, Number(&K::EndDate), IndexAs::Date},
      {"complete", fdtDouble, ftIndexed, Number(&K::Complete), IndexAs::Percent},
      {"totalwork", fdtInt64, ftIndexed, Decimal(&K::TotalWork), IndexAs::Work},
      {"actualwork", fdtInt64, ftIndexed, Decimal(&K::ActualWork), IndexAs::Work},
      {"mileage", fdtString, ftIndexed, Text(&K::Mileage)},
      {"billing", fdtString, ftIndexed, Text(&K::Billing)},
      {"company", fdtString, ftIndexed, Text(&K::Company)},
      {"notes", fdtString, ftIndexed, Text(&K::Notes)},
      {"reminder", fdtDate, ftIndexed, Number(&K::Reminder), IndexAs::DateTime},
      {"contacts", fdtString, ftIndexed, Text(&K::Contacts)},
      {"categories", fdtString, ftIndexed, Text(&K::Categories)},
      {"attachments", fdtString, ftIndexed, Text(&K::Attachments)},
      {"recurring", fdtString, ftIndexed, Text(&K::Recurring)},
      {"group", fdtString, ftIndexed, Text(&K::Group)},
      {"folder", fdtString, ftIndexed, Text(&K::FolderPath)},
      {"foln", fdtString, ftIndexed, FileNamePart<K>()},
      {"prof", fdtString, ftIndexed, Text(&K::Profile)},
      {"client", fdtString, ftIndexed, Text(&K::Client)},
      {"sensitivity", fdtString, ftIndexed, Text(&K::Sensitivity)},
      {"modtime", fdtString, ftExtra, Text(&K::ModTime)},
      {"eid", fdtString, ftExtra, Text(&K::Eid)},
      {"eid2", fdtString, ftExtra, Text(&K::Eid2)},
      {"eid3", fdtString, ftExtra, Text(&K::Eid3)},
      {"fid", fdtString, ftExtra, Text(&K::Fid)},
      {"sid", fdtString, ftExtra, Text(&K::Sid)},
      {"uid", fdtString, ftExtra, Text(&K::Uid)},
      {"cols", fdtOther, ftCols, Nothing<K>()},
  };
  return cols;
}

using N = TNote;
// The shortest table: "client" is field 9 and "eid" 11. The preview reads fields 0 to 5, so a
// change to the order of the first six columns has to be made there as well.
const std::vector<Column<N>>& NoteColumns() {
  static const std::vector<Column<N>> cols = {
      {"subject", fdtString, ftIndexed, Text(&N::Subject)},
      {"created", fdtDate, ftIndexed, Number(&N::Created), IndexAs::DateTime},
      {"notes", fdtString, ftIndexed, Text(&N::Notes)},
      {"color", fdtString, ftIndexed, Text(&N::Color)},
      {"categories", fdtString, ftIndexed, Text(&N::Categories)},
      {"contacts", fdtString, ftIndexed, Text(&N::Contacts)},
      {"folder", fdtString, ftIndexed, Text(&N::FolderPath)},
      {"foln", fdtString, ftIndexed, FileNamePart<N>()},
      {"prof", fdtString, ftIndexed, Text(&N::Profile)},
      {"client", fdtString, ftIndexed, Text(&N::Client)},
      {"modtime", fdtString, ftExtra, Text(&N::ModTime)},
      {"eid", fdtString, ftExtra, Text(&N::Eid)},
      {"eid2", fdtString, ftExtra, Text(&N::Eid2)},
      {"eid3", fdtString, ftExtra, Text(&N::Eid3)},
      {"fid", fdtString, ftExtra, Text(&N::Fid)},
      {"sid", fdtString, ftExtra, Text(&N::Sid)},
      {"uid", fdtString, ftExtra, Text(&N::Uid)},
      {"cols", fdtOther, ftCols, Nothing<N>()},
  };
  return cols;
}

using J = TJournal;
// "client" is field 12 and "eid" 16. "duration" holds minutes and is indexed through
// FormatDuration, which counts in calendar days of 1440 minutes, unlike the 480-minute days that
// the task columns get from IndexAs::Work.
const std::vector<Column<J>>& JournalColumns() {
  static const std::vector<Column<J>> cols = {
      {"subject", fdtString, ftIndexed, Text(&J::Subject)},
      {"entrytype", fdtString, ftIndexed, Text(&J::EntryType)},
      {"company", fdtString, ftIndexed, Text(&J::Company)},
      {"starttime", fdtDate, ftIndexed, Number(&J::StartTime), IndexAs::DateTime},
      {"duration", fdtInt64, ftIndexed, Decimal(&J::Duration), IndexAs::Duration},
      {"notes", fdtString, ftIndexed, Text(&J::Notes)},
      {"contacts", fdtString, ftIndexed, Text(&J::Contacts)},
      {"categories", fdtString, ftIndexed, Text(&J::Categories)},
      {"attachments", fdtString, ftIndexed, Text(&J::Attachments)},
      {"folder", fdtString, ftIndexed, Text(&J::FolderPath)},
      {"foln", fdtString, ftIndexed, FileNamePart<J>()},
      {"prof", fdtString, ftIndexed, Text(&J::Profile)},
      {"client", fdtString, ftIndexed, Text(&J::Client)},
      {"importance", fdtString, ftIndexed, Text(&J::Importance)},
      {"sensitivity", fdtString, ftIndexed, Text(&J::Sensitivity)},
      {"modtime", fdtString, ftExtra, Text(&J::ModTime)},
      {"eid", fdtString, ftExtra, Text(&J::Eid)},
      {"eid2", fdtString, ftExtra, Text(&J::Eid2)},
      {"eid3", fdtString, ftExtra, Text(&J::Eid3)},
      {"fid", fdtString, ftExtra, Text(&J::Fid)},
      {"sid", fdtString, ftExtra, Text(&J::Sid)},
      {"srcid", fdtInt32, ftExtra, Decimal(&J::SrcId)},
      {"uid", fdtString, ftExtra, Text(&J::Uid)},
      {"cols", fdtOther, ftCols, Nothing<J>()},
  };
  return cols;
}

// A field number below 0 or past the table gives empty text and not an error. The old content of
// text is replaced in either case.
template <class T>
void Store(const std::vector<Column<T>>& cols, const T& item, int field, std::string& text) {
  text = field >= 0 && field < static_cast<int>(cols.size()) ? cols[field].store(item) : "";
}
// True when the index needs other text than the store. The range tests come first, so cols[field]
// is not reached with a bad number.
template <class T>
bool Different(const std::vector<Column<T>>& cols, int field) {
  return field >= 0 && field < static_cast<int>(cols.size()) && cols[field].index != IndexAs::Stored;
}
// Empty text here means "index the stored text" or a bad field number, not an empty field, so ask
// IsDifferentFieldTextForIndexing before using the result.
template <class T>
void Indexed(const std::vector<Column<T>>& cols, const T& item, int field, std::string& text) {
  text = Different(cols, field) ? IndexText(cols[field].index, cols[field].store(item)) : "";
}

// Declares the columns to the database in table order, which is what makes the numbers used by
// Store and Indexed agree with the database's own.
template <class T>
void DeclareFields(TDatabase& db, const std::vector<Column<T>>& cols) {
  // The count is given before the single fields are set up; it includes the "cols" column.
  db.SetupFieldCount(static_cast<int32_t>(cols.size()));
  int32_t i = 0;
  for (const auto& c : cols) {
    // The "cols" column passes true, false, false as its last three arguments and the others pass
    // false, true, false.
    const bool is_cols = c.kind == ftCols;
    db.SetupField(i++, c.name, c.type, c.kind, is_cols, !is_cols, false);
  }
}

// The preview page of a journal, task or note item: under the access lock,
// the empty page unless the database is loaded.
std::string PimPreview(TDatabase& db, int kind_db, int32_t itemNum) {
  // Held until the function returns, so the load test and the field reads fall under one lock and
  // the database cannot change state between them by way of code that takes the same lock.
  DBAccessLockHold hold;
  if (!db.IsLoadState(lsLoaded)) return kEmptyPreviewHtml;
  // The lambda refers to db and itemNum by reference, so it must not outlive this call; the page
  // builder uses it just while it runs.
  return BuildPimPreviewHtml(kind_db, [&](int field) { return db.GetFieldString(field, itemNum); });
}

}  // namespace

// Writes the three field-text methods of an item class on top of its column table. Pairing a class
// with another type's table does not compile, because Store and Indexed deduce T from both the
// table and the item.
#define J8_PIM_ITEM(Class, Columns)                                                     \
  void Class::GetFieldTextForStorage(int field, std::string& text) {                    \
    Store(Columns(), *this, field, text);                                                \
  }                                                                                      \
  bool Class::IsDifferentFieldTextForIndexing(int field) { return Different(Columns(), field); } \
  void Class::GetFieldTextForIndexing(int field, std::string& text) {                   \
    Indexed(Columns(), *this, field, text);                                              \
  }
J8_PIM_ITEM(TAppointment, CalendarColumns)
J8_PIM_ITEM(TOTask, TaskColumns)
J8_PIM_ITEM(TNote, NoteColumns)
J8_PIM_ITEM(TJournal, JournalColumns)
#undef J8_PIM_ITEM

void TAppointment::Clear() {
  // Each string member is listed by hand, here and in the other Clear methods. A new member has to
  // be added, or an item object used again would carry the previous item's value into the next
  // one.
  for (std::string* t : {&Subject, &Location, &Label, &Notes, &Attendees, &Contacts, &Categories,
                         &ShowTimeAs, &Attachments, &Recurring, &Importance, &Sensitivity, &OnType,
                         &OnServer, &OnOrg, &OnDoc, &OnAddr, &ModTime, &Eid, &Eid2, &Eid3,
                         &FolderPath, &Fid, &Sid, &Profile, &Client, &Uid})
    t->clear();
  StartTime = EndTime = Reminder = 0;
  SrcId = 0;
}

void TOTask::Clear() {
  for (std::string* t : {&Subject, &Status, &Importance, &Owner, &Mileage, &Billing, &Company,
                         &Notes, &Contacts, &Categories, &Attachments, &Recurring, &Group,
                         &Sensitivity, &ModTime, &Eid, &Eid2, &Eid3, &FolderPath, &Fid, &Sid,
                         &Profile, &Client, &Uid})
    t->clear();
  // Complete is reset along with the dates because it is a double too; 0 means nothing done.
  DueDate = StartDate = EndDate = Complete = Reminder = 0;
  TotalWork = ActualWork = 0;
}

void TNote::Clear() {
  for (std::string* t : {&Subject, &Notes, &Color, &Categories, &Contacts, &ModTime, &Eid, &Eid2,
                         &Eid3, &FolderPath, &Fid, &Sid, &Profile, &Client, &Uid})
    t->clear();
  Created = 0;
}

void TJournal::Clear() {
  for (std::string* t : {&Subject, &EntryType, &Company, &Notes, &Contacts, &Categories,
                         &Attachments, &Importance, &Sensitivity, &ModTime, &Eid, &Eid2, &Eid3,
                         &FolderPath, &Fid, &Sid, &Profile, &Client, &Uid})
    t->clear();
  StartTime = 0;
  Duration = 0;
  SrcId = 0;
}

TAppointmentsDatabase::TAppointmentsDatabase(int32_t dbId, const std::string& dbName,
                                             const std::string& fnPrefix,
                                             const std::string& dataPath)
    : TFolderDatabase(dbId, dbName, fnPrefix, dataPath) {
  // Runs in the constructor body, once the TFolderDatabase part exists, since it calls the setup
  // methods on this object. The other three databases do the same with their own tables.
  DeclareFields(*this, CalendarColumns());
}

std::string TAppointmentsDatabase::GetPreviewHtml(int32_t itemNum, int) {
  DBAccessLockHold hold;
  // The page goes out through WritePanePreviewHtml and not through the return value, which is
  // empty whether or not the database is loaded. The other databases return their page.
  if (IsLoadState(lsLoaded)) WritePanePreviewHtml(7, itemNum);
  return {};
}

TNotesDatabase::TNotesDatabase(int32_t dbId, const std::string& dbName, const std::string& fnPrefix,
                               const std::string& dataPath)
    : TFolderDatabase(dbId, dbName, fnPrefix, dataPath) {
  DeclareFields(*this, NoteColumns());
}

std::string TNotesDatabase::GetPreviewHtml(int32_t itemNum, int) { return PimPreview(*this, 8, itemNum); }

TJournalDatabase::TJournalDatabase(int32_t dbId, const std::string& dbName,
                                   const std::string& fnPrefix, const std::string& dataPath)
    : TFolderDatabase(dbId, dbName, fnPrefix, dataPath) {
  DeclareFields(*this, JournalColumns());
}

std::string TJournalDatabase::GetPreviewHtml(int32_t itemNum, int) {
  return PimPreview(*this, 9, itemNum);
}

TOTasksDatabase::TOTasksDatabase(int32_t dbId, const std::string& dbName,
                                 const std::string& fnPrefix, const std::string& dataPath)
    : TFolderDatabase(dbId, dbName, fnPrefix, dataPath) {
  DeclareFields(*this, TaskColumns());
}

std::string TOTasksDatabase::GetPreviewHtml(int32_t itemNum, int) {
  return PimPreview(*this, 10, itemNum);
}

// The second number is the position of "eid" in the type's column table; "eid2" and "eid3" follow
// it directly, here as fields 26 and 27. The first number is the database. Keep these three
// columns together and in this order in all four tables.
std::string GetAppointmentEntryId(int32_t itemNum) { return EntryIdFields(7, 25, itemNum); }
std::string GetTaskEntryId(int32_t itemNum) { return EntryIdFields(10, 26, itemNum); }
std::string GetNoteEntryId(int32_t itemNum) { return EntryIdFields(8, 11, itemNum); }
std::string GetJournalEntryId(int32_t itemNum) { return EntryIdFields(9, 16, itemNum); }

}  // namespace j8
