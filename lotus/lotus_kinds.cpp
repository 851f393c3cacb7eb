/*
 * Turns Lotus notes into index items for mail, contacts, calendar entries and to-dos. A helper per
 * kind sets its tab, database, columns and view filter, makes the item key from the current entry
 * or note, and fills an item through the mapped note reader before adding it to the index. The key
 * has to be made before IndexNote runs, because IndexNote stores it as the item's Uid. The
 * scanners at the end own these helpers. ExtractLotusAttachmentFile later goes the other way, from
 * an indexed attachment back to its note.
 */
#include "lotus/lotus_kinds.h"

#include <cstdio>
#include <fstream>

#include "base/str_utils.h"
#include "base/temp_file.h"
#include "index/all_db.h"
#include "index/contact.h"
#include "index/database.h"
#include "index/pim_databases.h"
#include "index/pim_databases_format.h"
#include "lotus/lotus_access.h"
#include "mail/attachments.h"
#include "mail/email_message.h"
#include "scan/file_record.h"
#include "scan/file_type_names.h"
#include "services/identity.h"
#include "services/optional_features.h"
#include "services/scan_log.h"

namespace j8 {
namespace {

// The separator is added once the result holds text, so {"", "A", "B"} gives "A, B", while an
// empty entry in the middle stays visible: {"A", "", "B"} gives "A, , B".
std::string Join(const std::vector<std::string>& list, const std::string& sep) {
  std::string out;
  for (const std::string& s : list) out += (out.empty() ? "" : sep) + s;
  return out;
}

// Answers 1 when the index kept the item and 2 when the database is missing, may not be changed,
// or kept nothing. The token comes from CanModifyIndex and is handed to AddToIndex, so the
// permission check must come first.
int AddItem(int db_id, TIndexItem& item) {
  TDatabase* db = DatabaseFromId(db_id);
  plat::ComPtr<IJ8OneUse> token;
  if (!db || !db->CanModifyIndex(token)) return 2;
  return db->AddToIndex(token.Get(), item, false) == iarKeptNone ? 2 : 1;
}

// --- mail ------------------------------------------------------------------

class TLotusEmailScanHelper : public TLotusScanHelper {
 public:
  explicit TLotusEmailScanHelper(TProgressScanner& scanner) : TLotusScanHelper(scanner), message_(false) {
    TabId = 2;
    DbId = ALL_DB;
    // The same number goes to the scanner's constructor, here TEmailScanner(5); the other kinds
    // repeat theirs in the Create functions below.
    ScannerIndex = 5;
    Log = LogEmailScan;
    PathField = mailfield::kProfile;
    KeyField = mailfield::kUid;
    Subfolder = "mail\\";
    ViewFilter = LotusMailViewWanted;
  }

  // The checksum covers the whole entry, view name included, so a note listed in two views gets
  // two keys. It is kept as decimal text, which IndexNote converts back to a number.
  void MakeItemKey() override { ItemKey = std::to_string(StrCrc32(CurrentEntry)); }

  bool MarkItemSeen(int item_num) override {
    TDatabase* db = DatabaseFromId(ALL_DB);
    if (!db) return false;
    // Read before MarkSeen changes it: the attachments are marked along with the message just when
    // it turns from unseen to seen, and the children are looked up just when the message lists
    // attachments.
    const bool was_seen = db->SeenSet().GetBit(item_num);
    const bool ok = db->MarkSeen(item_num);
    if (!was_seen && !db->GetFieldString(mailfield::kAttachments, item_num).empty())
      for (int child : GetChildItems(item_num)) db->MarkSeen(child);
    return ok;
  }

  int IndexNote(TLotusNoteReader& r) override {
    TEmailMessage& m = message_;
    // One message object serves all notes of this helper, so values of the previous note must be
    // cleared first.
    m.Clear();
    m.Client = "Lotus";
    // With false as second argument a field is read from a mapped item only; the key itself is not
    // tried as an item name.
    m.ReadState = r.ReadText("IsRead", false);
    m.Date = r.ReadDateTime("DeliveredDate", true);
    m.Sender = r.ReadFrom();
    m.Subject = r.ReadSubject();
    m.Body = r.ReadBody();
    // The size is logged before the cut, while the full length is still known.
    if (m.Body.size() > kMaxLotusBodyBytes) {
      LogEmailScan("Lotus note body of " + std::to_string(m.Body.size()) + " bytes cut to " +
                       std::to_string(kMaxLotusBodyBytes) + ": " + CurrentEntry,
                   1);
      m.Body.resize(kMaxLotusBodyBytes);
    }
    m.BodyIsHtml = false;
    m.To = r.ReadSendTo();
    m.Cc = r.ReadCopyTo();
    m.Bcc = r.ReadBlindCopyTo();
    m.Importance = r.ReadText("Importance", false);
    m.FlagText = r.ReadText("FlagText", false);
    m.Categories = r.ReadText("Categories", false);
    m.Sensitivity = r.ReadText("Sensitivity", false);
    m.Eid1 = CurrentUnid;
    m.FolderPath = CurrentView;
    m.Profile = CurrentPath;
    // Relies on MakeItemKey having left a decimal number here; stoul throws on an empty or
    // non-numeric text.
    m.Uid = static_cast<uint32_t>(std::stoul(ItemKey));
    // Keeps the padded number that ends the entry: "0A1B2C3D::($Inbox)\0000000123" gives
    // "0000000123".
    m.Eid2 = CurrentEntry.size() > 10 ? CurrentEntry.substr(CurrentEntry.size() - 10) : CurrentEntry;
    // Capped at the largest signed 32-bit value, since a larger unsigned size such as 0x90000000
    // could turn negative in the cast.
    m.Size = static_cast<int32_t>(std::min<uint32_t>(CurrentDataWord, 0x7FFFFFFF));
    m.SourceId = static_cast<uint32_t>(SourceId);
    // A note with neither sender nor recipient is left out of the index, yet gets the same answer
    // as a stored message without attachments.
    if (m.Sender.empty() && m.To.empty()) return 1;

    // The attachments are written out first, so that their names go with the
    // message; they join the queue only once the message is in the index.
    std::vector<std::unique_ptr<TAttachment>> attachments;
    std::string names;
    // The loop ends at the first position without an attachment. The limit bounds it in any case
    // and matches the range of positions that ExtractLotusAttachmentFile accepts.
    for (int i = 0; i < 65536; ++i) {
      TNotesAttachmentInfo info;
      if (!r.Note().AttachmentInfo(i, info)) break;
      if (!ShouldIndexFileContent(info.FileName, info.Size)) continue;
      TTempFile* temp = TTempFile::Create(info.FileName, false);
      // On failure the temporary file is deleted here, because no attachment has taken it over
      // yet.
      if (!r.Note().ExtractAttachment(i, temp->FileName())) {
        temp->Delete();
        continue;
      }
      auto a = std::make_unique<TAttachment>();
      a->Date = m.Date;
      a->Sender = m.Sender;
      a->To = m.To;
      a->SubjectPrefix = m.SubjectPrefix;
      a->Subject = m.Subject;
      a->ParentUid = m.Uid;
      a->Kind = "Email";
      a->FolderPath = m.FolderPath;
      a->Profile = m.Profile;
      a->Position = static_cast<int64_t>(m.Position);
      a->Client = m.Client;
      a->FileName = info.FileName;
      // Counts positions in the note from 1, including skipped attachments: if the second is not
      // wanted, the third still gets "3". ExtractLotusAttachmentFile subtracts 1 to get back to
      // the position.
      a->AttachmentNumber = std::to_string(i + 1);
      a->Size = static_cast<int32_t>(std::min<int64_t>(info.Size, 0x7FFFFFFF));
      a->TypeText = GetFileTypeName(info.FileName, false);
      a->TempFile = temp;
      names += (names.empty() ? "" : ",") + info.FileName;
      attachments.push_back(std::move(a));
    }
    m.AttachmentNames = names;
    if (AddItem(ALL_DB, m) == 2) return 2;  // the temporary files go with the attachments
    for (auto& a : attachments) Enqueue(std::move(a));
    // 3 tells the caller that the message brought attachments which are now queued, 1 that it
    // brought none.
    return names.empty() ? 1 : 3;
  }

 private:
  TEmailMessage message_;
};

// --- contacts --------------------------------------------------------------

class TLotusContactsScanHelper : public TLotusScanHelper {
 public:
  explicit TLotusContactsScanHelper(TProgressScanner& scanner) : TLotusScanHelper(scanner) {
    TabId = 6;
    DbId = ALL_DB;
    ScannerIndex = 10;
    Log = LogContactScan;
    // The column LotusItemPlace reads as the database path for tab 6; change both together. The
    // calendar and to-do helpers pair up the same way, with columns 15 and 22.
    PathField = 20;
    KeyField = 59;
    ViewFilter = LotusContactsViewWanted;
  }

  // The key depends on the UNID, the view and the source made from the database path. Changing one
  // of these arguments can change the keys, so that contacts already indexed no longer match.
  void MakeItemKey() override {
    const int32_t source = MakeSourceId(CurrentPath, "", "Lotus Email");
    ItemKey = std::to_string(MakeContactUID(CurrentUnid, "", "", CurrentView, "", "", source));
  }

  int IndexNote(TLotusNoteReader& r) override {
    TContact c;
    const std::string last = r.ReadText("LastName", true), first = r.ReadText("FirstName", true);
    c.FileAs = last;
    // Last name "Lee" and first name "Ann" give "Lee , Ann". With no last name FileAs stays empty
    // here and takes the full name further down.
    if (!last.empty() && !first.empty()) c.FileAs += " , " + first;
    std::string full = r.ReadText("FullName", true);
    // Title and suffix are added just to an existing full name, so "Dr." alone does not become a
    // name. "Dr.", "Ann Lee" and "Jr." give "Dr. Ann Lee Jr.".
    if (!full.empty()) {
      const std::string title = r.ReadText("Title", true), suffix = r.ReadText("Suffix", true);
      if (!title.empty()) full = title + " " + full;
      if (!suffix.empty()) full += " " + suffix;
    }
    c.Name = full;
    if (c.FileAs.empty()) c.FileAs = full;
    c.Email = r.ReadText("MailAddress", true);
    c.Web = r.ReadText("WebSite", true);
    c.WorkPhone = r.ReadText("OfficePhoneNumber", true);
    c.HomePhone = r.ReadText("PhoneNumber", true);
    c.MobilePhone = r.ReadText("CellPhoneNumber", true);
    c.Pager = r.ReadText("PhoneNumber_6", true);
    c.WorkFax = r.ReadText("OfficeFAXPhoneNumber", true);
    c.Company = r.ReadText("CompanyName", true);
    c.JobTitle = r.ReadText("JobTitle", true);
    c.Birthday = r.ReadDateTime("Birthday", true);
    c.Department = r.ReadText("Department", true);
    c.Office = r.ReadText("Location", true);
    c.Manager = r.ReadText("Manager", true);
    c.Assistant = r.ReadText("Assistant", true);
    c.Nickname = r.ReadText("ShortName", true);
    c.Spouse = r.ReadText("Spouse", true);
    c.Notes = r.ReadText("Comment", true);
    c.BusinessAddress = Address(r, "BusinessAddress", "OfficeZip", "OfficeCountry");
    c.HomeAddress = Address(r, "HomeAddress", "Zip", "country");
    c.Categories = Join(r.ReadTextList("Categories", true), ", ");
    AppendContactOther(c, "Children", Join(r.ReadTextList("Children", true), ", "));
    AppendContactOther(c, "Home FAX Number", r.ReadText("HomeFAXPhoneNumber", true));
    AppendContactOther(c, "Internet Address", r.ReadText("InternetAddress", true));
    // The fields from here to Sensitivity are optional: they are filled only when the mapping
    // names an item for them.
    c.Anniversary = r.ReadDateTime("Anniversary", false);
    c.Reminder = r.ReadDateTime("Reminder", false);
    c.Completed = r.ReadDateTime("FlagComplete", false);
    c.OtherAddress = r.ReadText("OtherAddress", false);
    c.OwnWeb = r.ReadText("PersonalWebpage", false);
    c.IM = r.ReadText("IMAddress", false);
    c.Profession = r.ReadText("Profession", false);
    c.Contacts = r.ReadText("Contacts", false);
    c.Email2 = r.ReadText("EmailAddress2", false);
    c.Email3 = r.ReadText("EmailAddress3", false);
    c.FlagText = r.ReadText("FlagText", false);
    c.Importance = r.ReadText("Importance", false);
    c.Sensitivity = r.ReadText("Sensitivity", false);
    c.ClientName = "Lotus";
    c.FolderPath = CurrentView;
    c.Profile = CurrentPath;
    c.Eid1 = CurrentUnid;
    c.SrcId = SourceId;
    c.Uid = static_cast<int32_t>(std::stol(ItemKey));
    // A contact with neither name nor mail address is not indexed; a web site or phone number
    // alone does not suffice.
    if (c.Name.empty() && c.Email.empty()) return 1;
    return AddItem(ALL_DB, c);
  }

 private:
  // Joins the parts without stray separators when some are empty: "1 Main St", "02110" and "USA"
  // give "1 Main St 02110", then "USA" on a new line; a country alone starts without a line break.
  static std::string Address(TLotusNoteReader& r, const char* street, const char* zip, const char* country) {
    std::string out = r.ReadText(street, true);
    const std::string z = r.ReadText(zip, true), c = r.ReadText(country, true);
    if (!z.empty()) out += (out.empty() ? "" : " ") + z;
    if (!c.empty()) out += (out.empty() ? "" : "\r\n") + c;
    return out;
  }
};

// --- calendar --------------------------------------------------------------

class TLotusAppointmentsScanHelper : public TLotusScanHelper {
 public:
  explicit TLotusAppointmentsScanHelper(TProgressScanner& scanner) : TLotusScanHelper(scanner) {
    TabId = 7;
    DbId = 7;
    ScannerIndex = 2;
    Log = LogCalendarScan;
    PathField = 15;
    KeyField = 31;
    Subfolder = "mail\\";
    ViewFilter = LotusCalendarViewWanted;
  }

  // This key is text and goes into Uid unchanged, unlike the numeric keys of mail and contacts.
  void MakeItemKey() override {
    ItemKey = MakeAppointmentUID(CurrentUnid, "", "", CurrentView, "", CurrentPath, "Lotus", "", "");
  }

  int IndexNote(TLotusNoteReader& r) override {
    // Views can list other notes as well, so a note whose start item is not of the time type is
    // passed over before its other fields are read.
    if (r.ReadItemType("STARTDATETIME", true) != kNotesTypeTime) return 1;
    TAppointment a;
    a.Subject = r.ReadSubject();
    a.Location = r.ReadText("Location", true);
    const std::vector<std::string> cats = r.ReadTextList("Categories", true);
    // The label is the readable name of the first category, while Categories below keeps the codes
    // as stored: "PC" and "T" give the label "Phone Calls" and the categories "PC, T".
    a.Label = cats.empty() ? "" : LotusCategoryName(cats.front());
    a.StartTime = r.ReadDateTime("STARTDATETIME", true);
    a.EndTime = r.ReadDateTime("EndDateTime", true);
    a.Notes = r.ReadBody();
    a.Attendees = Join(r.ReadTextList("RequiredAttendees", true), ", ");
    a.Categories = Join(cats, ", ");
    static const char* const kShowAs[] = {"Appointment", "Anniversary", "All Day Event", "Meeting", "Reminder"};
    const std::string type = r.ReadText("AppointmentType", true);
    double t = -1;
    // The range is tested before the cast to int, so a huge number never reaches it. "3" gives
    // "Meeting"; "2.5", "7" and plain words leave ShowTimeAs unset.
    if (TryStrToFloat(TrimBlanks(type), t) && t >= 0 && t <= 4 && t == static_cast<int>(t))
      a.ShowTimeAs = kShowAs[static_cast<int>(t)];
    // The reminder and the recurrence text are worked out from the start time, which therefore has
    // to be read first.
    a.Reminder = r.ReadAlarmTime(a.StartTime);
    a.Recurring = r.ReadRecurrenceText(a.StartTime);
    a.FolderPath = CurrentView;
    a.Profile = CurrentPath;
    a.Client = "Lotus";
    a.Eid = CurrentUnid;
    a.SrcId = SourceId;
    a.Uid = ItemKey;
    a.Contacts = r.ReadText("Contacts", false);
    a.Importance = r.ReadText("Importance", false);
    a.Sensitivity = r.ReadText("Sensitivity", false);
    a.OnType = r.ReadText("OnlineType", false);
    a.OnServer = r.ReadText("OnlineServer", false);
    a.OnOrg = r.ReadText("OnlineOrganizer", false);
    a.OnDoc = r.ReadText("OnlineDocument", false);
    a.OnAddr = r.ReadText("OnlineAddress", false);
    // Subject, start and end are all required; without one of them the entry is not indexed.
    if (a.Subject.empty() || a.StartTime == 0 || a.EndTime == 0) return 1;
    return AddItem(7, a);
  }
};

// --- to-dos ----------------------------------------------------------------

class TLotusTasksScanHelper : public TLotusScanHelper {
 public:
  explicit TLotusTasksScanHelper(TProgressScanner& scanner) : TLotusScanHelper(scanner) {
    TabId = 10;
    DbId = 10;
    ScannerIndex = 5;
    Log = LogTaskScan;
    PathField = 22;
    KeyField = 31;
    Subfolder = "mail\\";
    ViewFilter = LotusTasksViewWanted;
  }

  void MakeItemKey() override {
    ItemKey = MakeTaskUID(CurrentUnid, "", "", CurrentView, "", CurrentPath, "Lotus", "", "");
  }

  int IndexNote(TLotusNoteReader& r) override {
    // The type test uses "STARTDATETIME", but the start stored below comes from the key
    // "StartDate", which is checked separately at the end.
    if (r.ReadItemType("STARTDATETIME", true) != kNotesTypeTime) return 1;
    TOTask t;
    t.Subject = r.ReadSubject();
    static const char* const kStatus[] = {"Overdue", "Current", "Future", "Complete"};
    // 0 stands for "Overdue", so a missing state is sorted out first and leaves Status empty
    // instead of being taken for 0.
    if (!r.ReadText("DueState", true).empty()) {
      int32_t state = r.ReadInteger("DueState", true);
      // 9 is the finished state that MarkLotusTaskComplete writes; it becomes index 3, "Complete".
      // Other values outside 0 to 3 leave Status empty.
      if (state == 9) state = 3;
      if (state >= 0 && state <= 3) t.Status = kStatus[state];
    }
    static const char* const kImportance[] = {"None", "High", "Medium", "Low"};
    std::string importance = r.ReadText("Importance", true);
    // "99" is treated as no importance and so ends up as "None", the first name in the table.
    if (importance == "99") importance = "0";
    double imp = -1;
    if (!importance.empty() && TryStrToFloat(importance, imp) && imp >= 0 && imp <= 3 && imp == static_cast<int>(imp))
      t.Importance = kImportance[static_cast<int>(imp)];
    t.Owner = r.ReadText("Principal", true);
    t.DueDate = r.ReadDateTime("DueDate", true);
    t.StartDate = r.ReadDateTime("StartDate", true);
    t.EndDate = r.ReadDateTime("CompletedDateTime", true);
    // Completion follows from the completion date and not from DueState, so the two can differ in
    // one note.
    t.Complete = t.EndDate != 0 ? 1.0 : 0.0;
    t.Notes = r.ReadBody();
    t.Reminder = r.ReadAlarmTime(t.StartDate);
    const std::vector<std::string> cats = r.ReadTextList("Categories", true);
    // Unlike the calendar, a to-do stores just the name of its first category; an unknown code
    // gives an empty text.
    t.Categories = cats.empty() ? "" : LotusCategoryName(cats.front());
    t.Recurring = r.ReadRecurrenceText(t.StartDate);
    t.Group = r.ReadText("TaskType", true) == "2" ? "Yes" : "";
    t.FolderPath = CurrentView;
    t.Profile = CurrentPath;
    t.Client = "Lotus";
    t.Eid = CurrentUnid;
    t.Uid = ItemKey;
    t.TotalWork = r.ReadInteger("TotalWork", false);
    t.ActualWork = r.ReadInteger("ActualWork", false);
    t.Mileage = r.ReadText("Mileage", false);
    t.Billing = r.ReadText("Billing", false);
    t.Company = r.ReadText("Company", false);
    t.Contacts = r.ReadText("Contacts", false);
    t.Sensitivity = r.ReadText("Sensitivity", false);
    // A to-do needs a subject and a start date; the due date may be missing.
    if (t.Subject.empty() || t.StartDate == 0) return 1;
    return AddItem(10, t);
  }
};

// The contacts, calendar and to-do scanners: progress scanners with a helper.
class TLotusKindScanner : public TLotusScanner {
 public:
  TLotusKindScanner(int db_id, int source, int source_field, std::string source_name, std::string name,
                    std::string key, int source_id_field, int folder_field)
      : TLotusScanner(db_id, source, source_field, std::move(source_name), std::move(name), std::move(key)),
        source_id_field_(source_id_field),
        folder_field_(folder_field) {
    // Called here, once both numbers are set, because a virtual call made in the base constructor
    // would not reach the override below.
    if (folder_field_ >= 0) FillFields();
  }
  // A negative folder field, as the contacts scanner passes, selects the base class's answer.
  void GetProgressScannerFields(int& source_id_field, int& folder_field) override {
    if (folder_field_ < 0) return TLotusScanner::GetProgressScannerFields(source_id_field, folder_field);
    source_id_field = source_id_field_;
    folder_field = folder_field_;
  }

 private:
  int source_id_field_, folder_field_;
};

}  // namespace

// Accepts names that do not start with "(" and four special views, so "Projects\2005" passes while
// "(Rules)" and an empty name do not.
bool LotusMailViewWanted(const std::string& view) {
  return (!view.empty() && view[0] != '(') || view == "($Inbox)" || view == "($JunkMail)" ||
         view == "($Drafts)" || view == "($Sent)";
}
// rfind with position 0 tests for a prefix, case included: "Contacts\By Category" passes. The
// calendar and to-do filters below work the same way.
bool LotusContactsViewWanted(const std::string& view) { return view.rfind("Contacts", 0) == 0; }
bool LotusCalendarViewWanted(const std::string& view) { return view.rfind("($Meetings)", 0) == 0; }
bool LotusTasksViewWanted(const std::string& view) { return view.rfind("($ToDo)", 0) == 0; }

std::string LotusCategoryName(const std::string& code) {
  static const std::pair<const char*, const char*> kNames[] = {{"H", "Holiday"}, {"V", "Vacation"},
                                                               {"P", "Projects"}, {"C", "Clients"},
                                                               {"PC", "Phone Calls"}, {"T", "Travel"}};
  // Whole codes are compared, so "PC" is not mistaken for "P".
  for (const auto& [c, name] : kNames)
    if (code == c) return name;
  return "";
}

TLotusEmailScanner::TLotusEmailScanner() : TEmailScanner(5) {
  // The helper is made even when the scanner is then disabled, so the methods below can use it
  // without a null check.
  Helper = std::make_unique<TLotusEmailScanHelper>(*this);
  if (IsMelvoEdition || !IsOptionalFeatureOn("Lotus")) Disable();
}

TLotusEmailScanner::~TLotusEmailScanner() = default;

void TLotusEmailScanner::FillFolderSelection(IFolderSelection& form) { Helper->FillSelection(form); }

// The done flag is left as the caller set it; the helper's step does the work.
void TLotusEmailScanner::OnScanIdle(bool& done) {
  (void)done;
  Helper->Step(NewScan);
}

void TLotusEmailScanner::OnScanComplete() {
  LogEmailScan("Done Incrementally Scanning Lotus", 1);
  Helper->Close();
}

bool TLotusEmailScanner::IsClientInstalled() { return IsLotusNotesAvailable(); }

void CreateLotusEmailScanner() { new TLotusEmailScanner(); }

void CreateLotusContactsScanner() {
  // The two -1 values keep the base class's source and folder fields.
  auto* s = new TLotusKindScanner(ALL_DB, 10, 0, "Lotus Contacts", "Lotus", "ContactsLotus", -1, -1);
  s->Helper = std::make_unique<TLotusContactsScanHelper>(*s);
}

void CreateLotusCalendarScanner() {
  auto* s = new TLotusKindScanner(7, 2, 16, "Lotus Calendar", "Lotus", "Lotus", 30, 13);
  // The helper takes a reference to the scanner, so it can be attached only after the scanner
  // exists.
  s->Helper = std::make_unique<TLotusAppointmentsScanHelper>(*s);
}

void CreateLotusTasksScanner() {
  // The tasks database has no source-id field; the Lotus kinds sweep by the
  // source rescan, so the pair only has to suit the database.
  auto* s = new TLotusKindScanner(10, 5, 23, "Lotus", "Lotus", "Lotus", 23, 20);
  s->Helper = std::make_unique<TLotusTasksScanHelper>(*s);
}

bool ExtractLotusAttachmentFile(int item_num, std::string& path) {
  // Cleared at once, so that a failure at any later point leaves the caller an empty path.
  path.clear();
  if (!IsNotesInstalled() || !IsLotusNotesAvailable()) return false;
  TDatabase* db = DatabaseFromId(ALL_DB);
  if (!db) return false;
  const int parent = GetParentItem(item_num);
  if (parent < 0) return false;
  // The same column serves two purposes: in the parent message it holds the UNID, in the
  // attachment the attachment's number. The database path can come from the attachment itself,
  // which copied it from the message.
  const std::string unid = db->GetFieldString(mailfield::kEid1, parent);
  const std::string db_path = db->GetFieldString(mailfield::kProfile, item_num);
  std::string number = db->GetFieldString(mailfield::kEid1, item_num);
  // A missing number means the first attachment.
  if (number.empty()) number = "1";
  // "3" gives position 2; text without a leading number counts as 0, gives -1 and is refused by
  // the next test.
  long index = std::strtol(number.c_str(), nullptr, 10) - 1;
  if (index < 0 || index > 65535) return false;
  std::unique_ptr<INotesDatabase> notes = NotesBackend().NewDatabase();
  if (!notes) return false;
  try {
    std::string server, file;
    SplitDatabasePath(db_path, server, file);
    notes->Open(server, file);
    std::unique_ptr<INotesNote> note = notes->OpenNoteByUnid(unid);
    TNotesAttachmentInfo info;
    if (!note || !note->AttachmentInfo(static_cast<int>(index), info)) return false;
    const std::string out = MakeTempFileName(info.FileName, false);
    if (!note->ExtractAttachment(static_cast<int>(index), out)) return false;
    // Set only after the extraction succeeded. The file is not deleted here, so it stays for the
    // caller to use.
    path = out;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace j8
