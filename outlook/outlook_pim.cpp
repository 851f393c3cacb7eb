/*
 * Turns messages from Outlook folders into contact, appointment, task, note and journal records,
 * and runs the scans around that. The kind given to a constructor picks a row of kKinds, and the
 * shared code works from that row's class names and field numbers instead of from subclasses. For
 * a message, ReadItem resolves the named properties, fetches the values in one request and passes
 * them to one Read method, which fills the reusable Item; SetupKind must have created Item before.
 * The scanner hands its idle work to a companion that makes the readers, and keeps a marker file
 * on disk while a full scan is unfinished.
 */
#include "outlook/outlook_pim.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "base/str_utils.h"
#include "index/all_db.h"
#include "index/contact.h"
#include "index/pim_databases.h"
#include "index/pim_databases_format.h"
#include "mail/attachments.h"
#include "mail/email_message.h"
#include "mail/email_scanner.h"
#include "outlook/outlook_email.h"
#include "scan/conduit.h"
#include "scan/scanner_host.h"
#include "services/identity.h"
#include "services/scan_log.h"

namespace j8 {

using namespace mapi;

namespace {

// GUIDs of the property sets. A named property is identified by the set and the id together, so an
// id such as 0x8232 means nothing without the right GUID beside it.
constexpr const char* kCommon = "{00062008-0000-0000-C000-000000000046}";
constexpr const char* kAppointment = "{00062002-0000-0000-C000-000000000046}";
constexpr const char* kTask = "{00062003-0000-0000-C000-000000000046}";
constexpr const char* kAddress = "{00062004-0000-0000-C000-000000000046}";
constexpr const char* kNote = "{0006200E-0000-0000-C000-000000000046}";
constexpr const char* kLog = "{0006200A-0000-0000-C000-000000000046}";

// Indexed directly by the TPimKind value, so the rows must stay in the order of the enum. The
// initializers are positional too: the numbers follow the member order of TPimKindInfo, and
// swapping two of them compiles but reads or writes the wrong database field. A SrcIdField of -1
// says the kind has no such field.
const TPimKindInfo kKinds[] = {
    {TPimKind::Contacts, "IPF.Contact", {"IPM.Contact", "IPM.DistList"}, ALL_DB, 6, 6, LogContactScan, 20, 65, 59,
     10, "Outlook Contacts", 0, 8, 62, 66, 61, 70,
     {"Calendar", "Journal", "Drafts", "Notes", "Outbox", "Sent Items", "Tasks", "Junk E-mail", "Sync Issues"}, 100000},
    {TPimKind::Calendar, "IPF.Appointment", {"IPM.Appointment"}, 7, 7, 1, LogCalendarScan, 15, 29, 31, 13,
     "Outlook Calendar", 16, 16, 25, 28, 24, 30,
     {"Contacts", "Inbox", "Journal", "Drafts", "Notes", "Outbox", "Sent Items", "Tasks", "Junk E-mail", "Sync Issues"},
     100000},
    {TPimKind::Tasks, "IPF.Task", {"IPM.Task"}, 10, 10, 1, LogTaskScan, 22, 30, 31, 20, "Outlook", 23, 23, 26, 29, 25, -1,
     {"Contacts", "Inbox", "Journal", "Drafts", "Notes", "Outbox", "Sent Items", "Calendar", "Junk E-mail",
      "Sync Issues"},
     100000},
    {TPimKind::Notes, "IPF.StickyNote", {"IPM.StickyNote"}, 8, 8, 1, LogNoteScan, 8, 15, 16, 6, "Outlook", 9, 9, 11, 14,
     10, -1,
     {"Calendar", "Contacts", "Inbox", "Journal", "Drafts", "Outbox", "Sent Items", "Tasks", "Junk E-mail",
      "Sync Issues"},
     1024},
    {TPimKind::Journal, "IPF.Journal", {"IPM.Activity"}, 9, 9, 1, LogJournalScan, 11, 20, 22, 9, "Outlook Journal", 12,
     12, 16, 19, 15, 21,
     {"Calendar", "Contacts", "Inbox", "Notes", "Drafts", "Outbox", "Sent Items", "Tasks", "Junk E-mail",
      "Sync Issues"},
     100000},
};

// An absent property and one that came back as an error both read as an empty string. Tag 0, which
// N gives for an unresolved name, is never put into the map and so reads as empty as well.
std::string Str(const TPropMap& p, uint32_t tag) {
  auto it = p.find(tag);
  return it == p.end() || it->second.IsError() ? "" : it->second.Bytes;
}
// Returns a pointer into the map, valid only as long as the map is unchanged. Null covers tag 0,
// an absent property and an error value, so callers can tell "not there" from a stored 0.
const TPropValue* Get(const TPropMap& p, uint32_t tag) {
  if (tag == 0) return nullptr;
  auto it = p.find(tag);
  return it == p.end() || it->second.IsError() ? nullptr : &it->second;
}
// Gives 0 for "no date"; a present value is taken as a FILETIME count and converted to local time.
double Date(const TPropMap& p, uint32_t tag) {
  const TPropValue* v = Get(p, tag);
  return v ? FileTimeToLocalDateTime(static_cast<uint64_t>(v->Int)) : 0;
}
std::string Multi(const TPropMap& p, uint32_t tag) {
  const TPropValue* v = Get(p, tag);
  return v ? TIncrementalOutlook::MultiValueText(*v) : "";
}
// Maps a number to its text by position, so the order of the table is part of the mapping. With
// the four texts of ShowTimeAs, 2 gives "Busy" while 4 or -1 gives an empty string.
std::string FromTable(const TPropMap& p, uint32_t tag, const std::vector<const char*>& table) {
  const TPropValue* v = Get(p, tag);
  if (!v || v->Int < 0 || v->Int >= static_cast<int64_t>(table.size())) return "";
  return table[static_cast<size_t>(v->Int)];
}
// The identity fields that the calendar, task, note and journal items
// share (the same names in each).
template <class T>
void FillPimIdentity(T& item, const TMapiFolderItems& r, const std::string& profile) {
  item.Client = "Outlook";
  item.Eid = r.EntryIdHex;
  item.Eid2 = r.EntryIdHex2;
  item.Eid3 = r.EntryIdHex3;
  item.FolderPath = r.FolderPath;
  item.Fid = r.FolderIdHex;
  item.Sid = r.StoreIdHex;
  // ItemKey has to be set on the folder reader before the item is mapped, because it becomes the
  // Uid of the record here.
  item.Uid = r.ItemKey;
  item.ModTime = r.ModTimeText;
  item.Profile = profile;
}

// Joins the parts into lines, with the box line on top when there is one. "1 Main St",
// "Springfield", "IL", "62701", "USA" gives "1 Main St", then "Springfield, IL  62701", then
// "USA". The separators are not dropped for missing parts: a country alone still yields an empty
// first line and a line with just the comma and spaces. Only when all six parts are empty is the
// result empty.
std::string Address(const std::string& street, const std::string& city, const std::string& state,
                    const std::string& code, const std::string& country, const std::string& box) {
  if ((street + city + state + code + country + box).empty()) return "";
  std::string a = street + "\r\n" + city + ", " + state + "  " + code + "\r\n" + country;
  return box.empty() ? a : box + "\r\n" + a;
}

}  // namespace

const TPimKindInfo& PimKindInfo(TPimKind kind) { return kKinds[static_cast<int>(kind)]; }

// Copies the row of the kind into the fields of the base class. info_ is a reference into the
// static table, so it stays valid for the life of the reader.
TIncrementalOutlookPim::TIncrementalOutlookPim(TPimKind kind, TProgressScanner* scanner) : info_(PimKindInfo(kind)) {
  Log = info_.Log;
  TabId = info_.TabId;
  DbId = info_.DbId;
  SourceIndex = info_.SourceIndex;
  ProfileField = info_.ProfileField;
  StoreIdField = info_.StoreIdField;
  Scanner = scanner;
  try {
    // If the folder list can't be had and this throws, construction goes on and IncludedFolders
    // keeps the value it had.
    IncludedFolders = GetScannerVarConduit(false)->GetFolderList(true, DbId, SourceIndex);
  } catch (const std::exception&) {
  }
  std::sort(IncludedFolders.begin(), IncludedFolders.end());
  // Only the first class goes here. Contacts have a second one, IPM.DistList, which
  // WantsMessageClass accepts through the full list.
  ClassPrefix = info_.MessageClasses[0];
}

// Prepares a run over the folders of the kind. When PrepareKindFolders returns false, it leaves
// early with ItemsDone at 0, no new Item and State untouched, so State 7 is reached only with Item
// in place.
void TIncrementalOutlookPim::SetupKind() {
  ItemsDone = 0;
  if (!PrepareKindFolders()) return;
  UidField = info_.UidField;
  FolderField = info_.FolderField;
  SourceName = info_.SourceName;
  SourceField = info_.SourceField;
  if (IScanDatabase* db = ScanDb()) DbPrefix = db->GetFileNamePrefix();
  // Despite its name, ItemsDone holds the sum of the content counts of the folders at this point,
  // the total that is logged next.
  for (const TFolderPtr& f : Folders) ItemsDone += f->ContentCount;
  Log("Total item count = " + std::to_string(ItemsDone), 1);
  // The type made here must agree with the Read method that ReadItem picks for the same kind,
  // since those methods downcast Item with an unchecked static_cast.
  switch (info_.Kind) {
    case TPimKind::Contacts: Item = std::make_unique<TContact>(); break;
    case TPimKind::Calendar: Item = std::make_unique<TAppointment>(); break;
    case TPimKind::Tasks: Item = std::make_unique<TOTask>(); break;
    case TPimKind::Notes: Item = std::make_unique<TNote>(); break;
    case TPimKind::Journal: Item = std::make_unique<TJournal>(); break;
  }
  State = 7;
}

// The class must match in full, ignoring case: "ipf.contact" is a contacts folder,
// "IPF.Contact.Custom" is not. A folder whose class can't be read gets the caller's default.
bool TIncrementalOutlookPim::IsFolderOfKind(const TPropValue& cls, bool, bool def) {
  if (cls.IsError()) return def;
  return LowerAscii(cls.Bytes) == LowerAscii(info_.FolderClass);
}

// Compares the name exactly, case included, with the English folder names of the kind's row.
bool TIncrementalOutlookPim::IsSkippedDefaultFolder(const TMapiFolder& f) {
  for (const char* n : info_.SkippedFolders)
    if (f.Name == n) return true;
  return false;
}

// In selection mode nothing is excluded. Otherwise public folders are kept only when they are of
// the kind, and contacts also leave out "Inbox", which is missing from their SkippedFolders row
// although the other kinds list it there.
bool TIncrementalOutlookPim::ExcludeFolder(const TMapiFolder& f) {
  if (SelectionMode) return false;
  if (info_.Kind == TPimKind::Contacts && f.Name == "Inbox") return true;
  return f.IsPublic && !f.IsOfKind;
}

// Accepts the bare class "IPM" and whatever begins with one of the kind's prefixes, ignoring case.
// "IPM.Task.Custom" therefore passes for tasks; an empty class matches nothing.
bool TIncrementalOutlookPim::WantsMessageClass(const std::string& cls) const {
  const std::string c = LowerAscii(cls);
  bool wanted = c == "ipm";
  for (const char* prefix : info_.MessageClasses) {
    const std::string p = LowerAscii(prefix);
    if (c.compare(0, p.size(), p) == 0) wanted = true;
  }
  return wanted;
}

// Builds the key from the modification time, entry id and folder, so an edited or moved item gets
// different inputs. The contact key also takes the source id; the other kinds take the store id,
// the profile and the client name instead. The contact number is written as unsigned decimal, the
// form ReadContact parses: -1 becomes "4294967295" and is cast back to -1 there.
std::string TIncrementalOutlookPim::GetItemKey() {
  const TMapiFolderItems& c = *FolderItems;
  if (info_.Kind == TPimKind::Contacts)
    return std::to_string(static_cast<uint32_t>(MakeContactUID(c.ModTimeText, c.EntryIdHex, c.EntryIdHex2,
                                                               c.EntryIdHex3, c.FolderPath, c.FolderIdHex,
                                                               static_cast<int>(c.SourceId))));
  // For a data file the path stands in for the profile name. The Read methods use the same rule
  // for the Profile they store, and the two should change together.
  const std::string profile = PSTPath.empty() ? ProfileName : PSTPath;
  auto uid = info_.Kind == TPimKind::Calendar ? MakeAppointmentUID
             : info_.Kind == TPimKind::Tasks  ? MakeTaskUID
             : info_.Kind == TPimKind::Notes  ? MakeNoteUID
                                              : MakeJournalUID;
  return uid(c.ModTimeText, c.EntryIdHex, c.EntryIdHex2, c.EntryIdHex3, c.FolderPath, c.FolderIdHex, c.StoreIdHex,
             profile, "Outlook");
}

// Tells whether a database row still describes the current message. One difference is enough for
// false, and so is a missing database or folder reader. "Outlook" is compared because it is the
// client name that the mappings write.
bool TIncrementalOutlookPim::IsSameItem(int item_num) {
  IScanDatabase* db = ScanDb();
  if (!db || !FolderItems) return false;
  const TMapiFolderItems& c = *FolderItems;
  // The entry id is spread over three consecutive fields starting at EidField. The parts are
  // joined on both sides before comparing, so it doesn't matter where the id was cut.
  const int e = info_.EidField;
  return db->GetFieldString(info_.ModTimeField, item_num) == c.ModTimeText &&
         db->GetFieldString(e, item_num) + db->GetFieldString(e + 1, item_num) + db->GetFieldString(e + 2, item_num) ==
             c.EntryIdHex + c.EntryIdHex2 + c.EntryIdHex3 &&
         db->GetFieldString(info_.FolderField, item_num) == c.FolderPath &&
         db->GetFieldString(info_.FidField, item_num) == c.FolderIdHex &&
         db->GetFieldString(info_.StoreIdField, item_num) == c.StoreIdHex &&
         db->GetFieldString(info_.ClientField, item_num) == "Outlook";
}

// The limit comes from the row of the kind: 1024 for notes, 100000 for the others.
std::string TIncrementalOutlookPim::Body(IMessage& m) { return ReadString(m, PR_BODY_A, info_.BodyLimit); }

// Lists the display names for the kinds that store attachments as text, for example "a.doc,
// b.pdf". An attachment that can't be opened or has no name is left out without failing the rest,
// and no attachment table gives an empty string. Contacts don't come here; theirs become child
// items.
std::string TIncrementalOutlookPim::AttachmentNames(IMessage& m) {
  std::unique_ptr<IMapiTable> table;
  if (Failed(m.GetAttachmentTable(table))) return "";
  table->SetColumns({PR_ATTACH_NUM});
  std::vector<TRow> rows;
  // One request for up to 1000 rows; with PR_ATTACH_NUM as the sole column, r[0] below is the
  // attachment number.
  table->QueryRows(1000, rows);
  std::string names;
  for (const TRow& r : rows) {
    std::unique_ptr<IAttach> a;
    if (r[0].IsError() || Failed(m.OpenAttach(static_cast<uint32_t>(r[0].Int), a))) continue;
    const std::string n = GetAttachmentDisplayName(*a);
    if (!n.empty()) names += (names.empty() ? "" : ", ") + n;
  }
  return names;
}

// Maps the current message into Item and returns true when the item is complete. False means
// either no message, a contact with skipped attachments, or a contact whose attachment queue still
// has a step to do. In the last case a later call, with ItemQueued still set, resumes at the
// queue.
bool TIncrementalOutlookPim::ReadItem() {
  if (!FolderItems || !FolderItems->Message) {
    Log("Nil msg", 2);
    return false;
  }
  // A queued contact has been mapped already. Reading it again would clear Item and put its
  // attachments through ReadOutlookAttachments a second time.
  if (!ItemQueued) {
    IMessage& m = *FolderItems->Message;
    GetNamedPropTags(m);
    // Every property of the message: the kinds map what they know.
    std::vector<uint32_t> tags;
    TPropMap props;
    {
      // The layer gives the whole map through GetProps of the tags asked;
      // ask for the tags each kind maps (and the named ones resolved).
      static const uint32_t kStd[] = {
          PR_SUBJECT_A, PR_IMPORTANCE, PR_SENSITIVITY, PR_FLAG_COMPLETE_TIME, PR_DISPLAY_TO_A, PR_BODY_A,
          PR_LAST_MODIFICATION_TIME, PR_DISPLAY_NAME_A, PR_MESSAGE_CLASS_A, 0x3A08001E, 0x3A09001E, 0x3A1C001E,
          0x3A21001E, 0x3A24001E, 0x3A16001E, 0x3A17001E, 0x3A18001E, 0x3A19001E, 0x3A46001E, 0x3A4E001E, 0x3A30001E,
          0x3A4F001E, 0x3A48001E, 0x3A51001E, 0x3A50001E, 0x3A420040, 0x3A410040, 0x3A06001E, 0x3A44001E, 0x3A11001E,
          0x3A05001E, 0x3A45001E, PR_SMTP_ADDRESS_A, PR_EMAIL_ADDRESS_A, 0x3A5D001E, 0x3A59001E, 0x3A5C001E,
          0x3A5B001E, 0x3A5A001E, 0x3A5E001E, 0x3A63001E, 0x3A5F001E, 0x3A62001E, 0x3A61001E, 0x3A60001E, 0x3A64001E,
          0x3A1A001E, 0x3A1F001E, 0x3A2F001E, 0x3A57001E, 0x3A43001E, 0x3A4D0002};
      tags.assign(std::begin(kStd), std::end(kStd));
      // Resolves one named property and adds its tag to the request. An unresolved name returns 0
      // and is not requested, yet it is still recorded in named_, where Get and Str treat 0 as
      // absent.
      auto named = [&](const char* guid, uint32_t id, uint32_t type, const std::string& name = "") {
        const uint32_t t = NamedTag(m, guid, id, type, name);
        if (t) tags.push_back(t);
        return t;
      };
      // Tags of named properties are assigned at run time and can differ between stores, so
      // nothing resolved for an earlier message may be kept. An id used by a Read method must be
      // in the list below, or N returns 0 and the field silently stays empty.
      named_.clear();
      for (auto [guid, id, type] : std::initializer_list<std::tuple<const char*, uint32_t, uint32_t>>{
               {kCommon, 0x8586, PT_STRING8}, {kCommon, 0x8530, PT_STRING8}, {kCommon, 0x8502, PT_SYSTIME},
               {kCommon, 0x8503, PT_BOOLEAN}, {kCommon, 0x8539, PT_MV_STRING8}, {kCommon, 0x8534, PT_STRING8},
               {kCommon, 0x8535, PT_STRING8}, {kCommon, 0x8516, PT_SYSTIME}, {kAppointment, 0x8232, PT_STRING8},
               {kAppointment, 0x8208, PT_STRING8}, {kAppointment, 0x8214, PT_LONG}, {kAppointment, 0x820D, PT_SYSTIME},
               {kAppointment, 0x820E, PT_SYSTIME}, {kAppointment, 0x8205, PT_LONG}, {kAppointment, 0x8240, PT_BOOLEAN},
               {kAppointment, 0x8241, PT_LONG}, {kAppointment, 0x8242, PT_STRING8}, {kAppointment, 0x8243, PT_STRING8},
               {kAppointment, 0x8247, PT_STRING8}, {kAppointment, 0x8248, PT_STRING8}, {kTask, 0x8101, PT_LONG},
               {kTask, 0x811F, PT_STRING8}, {kTask, 0x8105, PT_SYSTIME}, {kTask, 0x8104, PT_SYSTIME},
               {kTask, 0x810F, PT_SYSTIME}, {kTask, 0x8102, PT_DOUBLE}, {kTask, 0x8111, PT_LONG},
               {kTask, 0x8110, PT_LONG}, {kTask, 0x8103, PT_BOOLEAN}, {kAddress, 0x8005, PT_STRING8},
               {kAddress, 0x802B, PT_STRING8}, {kAddress, 0x8062, PT_STRING8}, {kAddress, 0x8084, PT_STRING8},
               {kAddress, 0x8094, PT_STRING8}, {kAddress, 0x80A4, PT_STRING8}, {kAddress, 0x8045, PT_STRING8},
               {kAddress, 0x8046, PT_STRING8}, {kAddress, 0x8047, PT_STRING8}, {kAddress, 0x8049, PT_STRING8},
               {kAddress, 0x8048, PT_STRING8}, {kAddress, 0x804A, PT_STRING8}, {kNote, 0x8B00, PT_LONG},
               {kLog, 0x8712, PT_STRING8}, {kLog, 0x8707, PT_LONG}})
        named_[std::string(guid) + std::to_string(id)] = named(guid, id, type);
      // Categories are found by the name "Keywords" and not by a number, so they have a key of
      // their own in named_ and can't be looked up with N.
      named_["keywords"] = named("{00020329-0000-0000-C000-000000000046}", 0, PT_MV_STRING8, "Keywords");
      TRow values;
      m.GetProps(tags, values);
      // Values pair with tags by position. They are stored under the tag that was asked for,
      // because MAPI reports a missing property with an error type in the returned tag; this way
      // the lookup still finds the entry and IsError rejects it.
      for (size_t i = 0; i < tags.size() && i < values.size(); ++i) props[tags[i]] = values[i];
    }
    // One Item serves all messages, and many fields are assigned only when their property is
    // present. Without this clear, a value such as Importance could carry over from the message
    // before.
    Item->Clear();
    switch (info_.Kind) {
      case TPimKind::Contacts: ReadContact(m, props); break;
      case TPimKind::Calendar: ReadAppointment(m, props); break;
      case TPimKind::Tasks: ReadTask(m, props); break;
      case TPimKind::Notes: ReadNote(m, props); break;
      case TPimKind::Journal: ReadJournal(m, props); break;
    }
    // ReadContact sets HoldHighWater when attachments were skipped. The contact is then not
    // reported as read, and this return comes before the queue gets a step.
    if (info_.Kind == TPimKind::Contacts && FolderItems->HoldHighWater) return false;
  }
  if (info_.Kind == TPimKind::Contacts && AttachmentQueueStep()) {
    ItemQueued = true;
    return false;
  }
  return true;
}

// The key is the GUID followed by the id in decimal, exactly as ReadItem builds it. Returns 0 for
// an id that was not resolved or not listed.
uint32_t TIncrementalOutlookPim::N(const char* guid, uint32_t id) const {
  auto it = named_.find(std::string(guid) + std::to_string(id));
  return it == named_.end() ? 0 : it->second;
}

void TIncrementalOutlookPim::ReadContact(IMessage& m, const TPropMap& p) {
  TContact& c = static_cast<TContact&>(*Item);
  const TMapiFolderItems& r = *FolderItems;
  c.ClientName = "Outlook";
  c.Eid1 = r.EntryIdHex;
  c.Eid2 = r.EntryIdHex2;
  c.Eid3 = r.EntryIdHex3;
  c.FolderPath = r.FolderPath;
  c.Fid = r.FolderIdHex;
  c.Sid = r.StoreIdHex;
  c.SrcId = static_cast<int32_t>(r.SourceId);
  // The key is parsed as unsigned first, since values above 2147483647 occur in it, and then cast
  // to the signed field.
  c.Uid = static_cast<int32_t>(std::strtoul(r.ItemKey.c_str(), nullptr, 10));
  c.Time = r.ModTimeText;
  c.Profile = PSTPath.empty() ? ProfileName : PSTPath;
  if (const TPropValue* v = Get(p, PR_IMPORTANCE)) c.Importance = ImportanceText(*v);
  if (const TPropValue* v = Get(p, PR_SENSITIVITY)) c.Sensitivity = SensitivityText(*v);
  c.Completed = Date(p, PR_FLAG_COMPLETE_TIME);
  c.WorkPhone = Str(p, 0x3A08001E);
  c.HomePhone = Str(p, 0x3A09001E);
  c.MobilePhone = Str(p, 0x3A1C001E);
  c.Pager = Str(p, 0x3A21001E);
  c.WorkFax = Str(p, 0x3A24001E);
  c.Company = Str(p, 0x3A16001E);
  c.JobTitle = Str(p, 0x3A17001E);
  c.Department = Str(p, 0x3A18001E);
  c.Office = Str(p, 0x3A19001E);
  c.Profession = Str(p, 0x3A46001E);
  c.Manager = Str(p, 0x3A4E001E);
  c.Assistant = Str(p, 0x3A30001E);
  c.Nickname = Str(p, 0x3A4F001E);
  c.Spouse = Str(p, 0x3A48001E);
  c.Web = Str(p, 0x3A51001E);
  // The named web address wins over the standard property when it is not empty.
  if (const std::string w = Str(p, N(kAddress, 0x802B)); !w.empty()) c.Web = w;
  c.OwnWeb = Str(p, 0x3A50001E);
  c.Birthday = Date(p, 0x3A420040);
  c.Anniversary = Date(p, 0x3A410040);
  c.Notes = Body(m);
  c.Contacts = Str(p, N(kCommon, 0x8586));
  c.Categories = Multi(p, named_["keywords"]);
  c.FlagText = Str(p, N(kCommon, 0x8530));
  c.Reminder = Date(p, N(kCommon, 0x8502));
  c.FileAs = Str(p, N(kAddress, 0x8005));
  c.IM = Str(p, N(kAddress, 0x8062));
  // The name: composed from its parts when there are given name or surname.
  const std::string given = Str(p, 0x3A06001E), middle = Str(p, 0x3A44001E), sur = Str(p, 0x3A11001E),
                    gen = Str(p, 0x3A05001E), prefix = Str(p, 0x3A45001E);
  // A given name or surname is required for composing; a middle name or prefix alone falls through
  // to the display name. "Dr.", "Ann", "B", "Lee", "Jr." gives "Dr. Ann B Lee Jr.".
  if (!given.empty() || !sur.empty()) {
    std::string n = given;
    if (!prefix.empty()) n = prefix + " " + n;
    for (const std::string& part : {middle, sur, gen})
      if (!part.empty()) n += " " + part;
    c.Name = n;
  } else {
    c.Name = Str(p, PR_DISPLAY_NAME_A);
  }
  if (c.FileAs.empty()) c.FileAs = c.Name;
  // E-mail: the SMTP address, else the named addresses 1 to 3, else the
  // plain address.
  const std::string e1 = Str(p, N(kAddress, 0x8084)), e2 = Str(p, N(kAddress, 0x8094)),
                    e3 = Str(p, N(kAddress, 0x80A4));
  // The first address that is not empty wins, so the order of this list is the priority. If only
  // the second named address exists, Email and Email2 both hold it.
  for (const std::string& e : {Str(p, PR_SMTP_ADDRESS_A), e1, e2, e3, Str(p, PR_EMAIL_ADDRESS_A)})
    if (c.Email.empty() && !e.empty()) c.Email = e;
  c.Email2 = e2;
  c.Email3 = e3;
  c.BusinessAddress = Address(Str(p, N(kAddress, 0x8045)), Str(p, N(kAddress, 0x8046)), Str(p, N(kAddress, 0x8047)),
                              Str(p, N(kAddress, 0x8048)), Str(p, N(kAddress, 0x8049)), Str(p, N(kAddress, 0x804A)));
  // The tags follow the parameter order of Address (street, city, state, code, country, box),
  // which is not their numeric order.
  c.HomeAddress = Address(Str(p, 0x3A5D001E), Str(p, 0x3A59001E), Str(p, 0x3A5C001E), Str(p, 0x3A5B001E),
                          Str(p, 0x3A5A001E), Str(p, 0x3A5E001E));
  c.OtherAddress = Address(Str(p, 0x3A63001E), Str(p, 0x3A5F001E), Str(p, 0x3A62001E), Str(p, 0x3A61001E),
                           Str(p, 0x3A60001E), Str(p, 0x3A64001E));
  AppendContactOther(c, "Primary Phone Number", Str(p, 0x3A1A001E));
  AppendContactOther(c, "Other Phone Number", Str(p, 0x3A1F001E));
  AppendContactOther(c, "Second Home Phone Number", Str(p, 0x3A2F001E));
  AppendContactOther(c, "Company Main Phone Number", Str(p, 0x3A57001E));
  AppendContactOther(c, "Hobbies", Str(p, 0x3A43001E));
  // Only 1 and 2 are stored. Another value, 0 included, is logged and adds nothing to the contact.
  if (const TPropValue* g = Get(p, 0x3A4D0002)) {
    if (g->Int == 1 || g->Int == 2)
      AppendContactOther(c, "Gender", g->Int == 1 ? "Female" : "Male");
    else
      Log("Invalid value for Gender property: " + std::to_string(g->Int), 1);
  }
  // A prefix test on the lowercased class. FileAs is tried again inside because its first attempt
  // above may have copied a name that was still empty.
  if (LowerAscii(Str(p, PR_MESSAGE_CLASS_A)).rfind("ipm.distlist", 0) == 0) {
    // A distribution list: its name is its display name.
    if (c.Name.empty()) c.Name = Str(p, PR_DISPLAY_NAME_A);
    if (c.Name.empty()) c.Name = Str(p, PR_SUBJECT_A);
    if (c.FileAs.empty()) c.FileAs = c.Name;
    AppendContactOther(c, "Type", "Distribution List");
  }
  // Attachments become child items of the contact.
  TEmailMessage parent(false);
  // The attachments need a message as their parent, so a temporary one carries the identity of the
  // contact. It has to be filled after Uid, Name, FolderPath, Profile and Sid are final.
  parent.Uid = static_cast<uint32_t>(c.Uid);
  parent.Sender = c.Name;
  parent.FolderPath = c.FolderPath;
  parent.Profile = c.Profile;
  parent.StoreId = c.Sid;
  parent.Client = "Outlook";
  bool skipped = false;
  ReadOutlookAttachments(*this, m, parent, c.Attachments, skipped, "Contacts");
  // Makes ReadItem return false for this contact.
  if (skipped) FolderItems->HoldHighWater = true;
  Log("Contact properties:", 3);
  Log("\tName: " + c.Name, 3);
  Log("\tEmailAddress: " + c.Email, 3);
}

// Fills the appointment; fields whose property is missing keep the state that Clear left.
void TIncrementalOutlookPim::ReadAppointment(IMessage& m, const TPropMap& p) {
  TAppointment& a = static_cast<TAppointment&>(*Item);
  const TMapiFolderItems& r = *FolderItems;
  FillPimIdentity(a, r, PSTPath.empty() ? ProfileName : PSTPath);
  a.SrcId = static_cast<int32_t>(r.SourceId);
  a.Subject = Str(p, PR_SUBJECT_A);
  a.Attendees = Str(p, PR_DISPLAY_TO_A);
  if (const TPropValue* v = Get(p, PR_IMPORTANCE)) a.Importance = ImportanceText(*v);
  if (const TPropValue* v = Get(p, PR_SENSITIVITY)) a.Sensitivity = SensitivityText(*v);
  a.Notes = Body(m);
  a.Attachments = AttachmentNames(m);
  a.Location = Str(p, N(kAppointment, 0x8208));
  // Label numbers run from 0, "None", to 10, "Phone Call"; a number beyond that leaves the label
  // empty.
  a.Label = FromTable(p, N(kAppointment, 0x8214),
                      {"None", "Important", "Business", "Personal", "Vacation", "Must Attend", "Travel Required",
                       "Needs Preparation", "Birthday", "Anniversary", "Phone Call"});
  a.StartTime = Date(p, N(kAppointment, 0x820D));
  a.EndTime = Date(p, N(kAppointment, 0x820E));
  a.ShowTimeAs = FromTable(p, N(kAppointment, 0x8205), {"Free", "Tentative", "Busy", "Out of Office"});
  const TPropValue* online = Get(p, N(kAppointment, 0x8240));
  // The meeting details are read only when the online flag is set, so details stored with the flag
  // off don't reach the record.
  if (online && online->Int) {
    a.OnType = FromTable(p, N(kAppointment, 0x8241),
                         {"Microsoft NetMeeting", "Windows Media Services", "Microsoft Exchange Conferencing"});
    a.OnServer = Str(p, N(kAppointment, 0x8242));
    a.OnOrg = Str(p, N(kAppointment, 0x8243));
    a.OnDoc = Str(p, N(kAppointment, 0x8247));
    a.OnAddr = Str(p, N(kAppointment, 0x8248));
  }
  a.Contacts = Str(p, N(kCommon, 0x8586));
  a.Categories = Multi(p, named_["keywords"]);
  const TPropValue* rem_on = Get(p, N(kCommon, 0x8503));
  // A reminder time can be stored while the reminder is off, so the flag decides and 0 means no
  // reminder. ReadContact takes the time without this check.
  a.Reminder = rem_on && rem_on->Int ? Date(p, N(kCommon, 0x8502)) : 0;
  a.Recurring = Str(p, N(kAppointment, 0x8232));
  Log("Appointment properties:", 3);
  Log("\tSubject: " + a.Subject, 3);
}

// Fills the task. There is no source id to set, in line with the SrcIdField of -1 in the row for
// tasks.
void TIncrementalOutlookPim::ReadTask(IMessage& m, const TPropMap& p) {
  TOTask& t = static_cast<TOTask&>(*Item);
  const TMapiFolderItems& r = *FolderItems;
  FillPimIdentity(t, r, PSTPath.empty() ? ProfileName : PSTPath);
  t.Subject = Str(p, PR_SUBJECT_A);
  if (const TPropValue* v = Get(p, PR_IMPORTANCE)) t.Importance = ImportanceText(*v);
  if (const TPropValue* v = Get(p, PR_SENSITIVITY)) t.Sensitivity = SensitivityText(*v);
  t.Notes = Body(m);
  t.Attachments = AttachmentNames(m);
  t.Status = FromTable(p, N(kTask, 0x8101),
                       {"Not started", "In Progress", "Completed", "Waiting on someone else", "Deferred"});
  t.Owner = Str(p, N(kTask, 0x811F));
  t.DueDate = Date(p, N(kTask, 0x8105));
  t.StartDate = Date(p, N(kTask, 0x8104));
  t.EndDate = Date(p, N(kTask, 0x810F));
  // Requested as PT_DOUBLE, so the value is in Double and not in Int as for the work figures
  // below.
  if (const TPropValue* v = Get(p, N(kTask, 0x8102))) t.Complete = v->Double;
  if (const TPropValue* v = Get(p, N(kTask, 0x8111))) t.TotalWork = v->Int;
  if (const TPropValue* v = Get(p, N(kTask, 0x8110))) t.ActualWork = v->Int;
  if (const TPropValue* v = Get(p, N(kTask, 0x8103)); v && v->Int) t.Group = "Yes";
  t.Mileage = Str(p, N(kCommon, 0x8534));
  t.Billing = Str(p, N(kCommon, 0x8535));
  t.Company = Multi(p, N(kCommon, 0x8539));
  t.Contacts = Str(p, N(kCommon, 0x8586));
  t.Categories = Multi(p, named_["keywords"]);
  const TPropValue* rem_on = Get(p, N(kCommon, 0x8503));
  t.Reminder = rem_on && rem_on->Int ? Date(p, N(kCommon, 0x8502)) : 0;
  // The recurrence text is looked up in the appointment set for tasks too; with kTask the lookup
  // would give 0.
  t.Recurring = Str(p, N(kAppointment, 0x8232));
}

// Fills the note. Attachments, importance and sensitivity are not mapped for this kind.
void TIncrementalOutlookPim::ReadNote(IMessage& m, const TPropMap& p) {
  TNote& n = static_cast<TNote&>(*Item);
  const TMapiFolderItems& r = *FolderItems;
  FillPimIdentity(n, r, PSTPath.empty() ? ProfileName : PSTPath);
  n.Subject = Str(p, PR_SUBJECT_A);
  n.Created = Date(p, PR_LAST_MODIFICATION_TIME);
  n.Notes = Body(m);
  n.Color = FromTable(p, N(kNote, 0x8B00), {"Blue", "Green", "Pink", "Yellow", "White"});
  n.Categories = Multi(p, named_["keywords"]);
  n.Contacts = Str(p, N(kCommon, 0x8586));
}

// Fills the journal entry. Company comes from a multi-valued property and therefore goes through
// Multi, as it does for tasks.
void TIncrementalOutlookPim::ReadJournal(IMessage& m, const TPropMap& p) {
  TJournal& j = static_cast<TJournal&>(*Item);
  const TMapiFolderItems& r = *FolderItems;
  FillPimIdentity(j, r, PSTPath.empty() ? ProfileName : PSTPath);
  j.SrcId = static_cast<int32_t>(r.SourceId);
  j.Subject = Str(p, PR_SUBJECT_A);
  j.EntryType = Str(p, N(kLog, 0x8712));
  j.Company = Multi(p, N(kCommon, 0x8539));
  j.StartTime = Date(p, N(kCommon, 0x8516));
  if (const TPropValue* v = Get(p, N(kLog, 0x8707))) j.Duration = v->Int;
  j.Notes = Body(m);
  j.Contacts = Str(p, N(kCommon, 0x8586));
  j.Categories = Multi(p, named_["keywords"]);
  j.Attachments = AttachmentNames(m);
  if (const TPropValue* v = Get(p, PR_IMPORTANCE)) j.Importance = ImportanceText(*v);
  if (const TPropValue* v = Get(p, PR_SENSITIVITY)) j.Sensitivity = SensitivityText(*v);
}

// --- scanners ------------------------------------------------------------------------

std::unique_ptr<TIncrementalOutlook> TOutlookPimScanHelper::NewReader() { return std::make_unique<TIncrementalOutlookPim>(kind_, &Scanner); }

// The base class is built before kind_, so its arguments come from the parameter and the table.
// The companion gets a reference to this scanner and is owned by it, and its log is set once it
// exists.
TOutlookScanner::TOutlookScanner(TPimKind kind)
    : TProgressScanner(PimKindInfo(kind).DbId, PimKindInfo(kind).SourceIndex, PimKindInfo(kind).SourceField,
                       PimKindInfo(kind).SourceName, "Outlook",
                       kind == TPimKind::Contacts ? "ContactsOutlook" : "Outlook"),
      kind_(kind) {
  FillFields();
  Companion = std::make_unique<TOutlookPimScanHelper>(*this, kind);
  Companion->Log = PimKindInfo(kind).Log;
}

TOutlookScanner::~TOutlookScanner() = default;

// Path of the file that marks an unfinished full scan. Contacts use the marker helper of the
// e-mail scanner, as they live in the combined database. For the rest, prefix P and key K give
// "Pfullscan-K.dat" in DataPath, without the prefix when the database is not found. ResetProgress
// and EndRescan each work out the path anew, and it must come out the same for the marker to be
// removed.
std::string TOutlookScanner::FullScanMarker() {
  if (DbId == ALL_DB) return EmailFullScanMarker(Key);
  IScanDatabase* db = GetScanHost().DatabaseFromId(DbId);
  return DataPath + "/" + (db ? db->GetFileNamePrefix() : std::string()) + "fullscan-" + Key + ".dat";
}

void TOutlookScanner::FillFolderSelection(IFolderSelection& form) { Companion->InitOutlookSelectTree(form); }

// ResetProgress comes first and may turn the run into a full scan by writing the marker;
// LogonState 0 then starts the companion's logon state over.
void TOutlookScanner::OnScanStart() {
  ResetProgress();
  Companion->LogonState = 0;
}

void TOutlookScanner::OnScanIdle(bool& more) { Companion->ScannerIdle(NewScan, more); }

void TOutlookScanner::OnScanComplete() { Companion->FreeReaders(); }

// Only contacts put attachments into the queue from this scanner, so the other kinds leave it
// alone.
void TOutlookScanner::OnDatabaseUnloaded() {
  if (kind_ == TPimKind::Contacts) ClearAttachmentQueue();
}

void TOutlookScanner::ResetProgress() {
  TProgressScanner::ResetProgress();
  // Times are in days, so 1.0 is 24 hours: a last full scan 1.5 days ago forces a new one, one
  // exactly 24 hours ago does not. A user's request counts whatever the age.
  if (ForceFullScan || NowDateTime() - GetState().GetLastFullTime() > 1.0) {
    Companion->Log(ForceFullScan ? "Forcing full scan at user request" : "Forcing full scan after at least 24 hours", 1);
    // The temporary stream creates an empty file and closes it at once; the file's existence is
    // the signal. It stays until EndRescan, so an interrupted full scan leaves it behind.
    // ForceFullScan is then cleared so that one request forces one scan.
    std::ofstream(FullScanMarker(), std::ios::trunc);
    ForceFullScan = false;
  }
}

// With start false there is nothing to rescan, and the scan completes here. With true, completion
// is left to EndRescan.
void TOutlookScanner::BeginRescan(bool start) {
  if (!start) Complete();
}

// Ends a full scan. The error code overload keeps a missing or locked marker file from throwing,
// so Complete is reached either way.
void TOutlookScanner::EndRescan() {
  std::error_code ec;
  std::filesystem::remove(FullScanMarker(), ec);
  Complete();
  Companion->Log("Scan finished", 1);
}

// Supplies the database fields for source and folder. Calendar gives 30 and 13; tasks, with a
// SrcIdField of -1, give their client field 23 and folder 20. Contacts keep the answer of the base
// class.
void TOutlookScanner::GetProgressScannerFields(int& source_id_field, int& folder_field) {
  const TPimKindInfo& k = PimKindInfo(kind_);
  if (kind_ == TPimKind::Contacts) {
    TProgressScanner::GetProgressScannerFields(source_id_field, folder_field);
    return;
  }
  // Tasks and notes have no source-id field: their client field stands in.
  source_id_field = k.SrcIdField >= 0 ? k.SrcIdField : k.ClientField;
  folder_field = k.FolderField;
}

// Contacts have attachments as child items, linked by field 59, which is also the UidField in
// their row, and by the parent's id in field 60. If the UidField of contacts moves, this number
// must move with it.
void TOutlookScanner::GetChildItemFields(int& id_field, int& parent_id_field) {
  if (kind_ == TPimKind::Contacts) {
    id_field = 59;
    parent_id_field = 60;
    return;
  }
  TProgressScanner::GetChildItemFields(id_field, parent_id_field);
}

// One function for each kind. A new kind needs an enum value, a kKinds row at the same position,
// cases in SetupKind and ReadItem, and a branch in GetItemKey, which otherwise falls back to the
// journal key.
void CreateOutlookContactsScanner() { new TOutlookScanner(TPimKind::Contacts); }
void CreateOutlookCalendarScanner() { new TOutlookScanner(TPimKind::Calendar); }
void CreateOutlookTasksScanner() { new TOutlookScanner(TPimKind::Tasks); }
void CreateOutlookNotesScanner() { new TOutlookScanner(TPimKind::Notes); }
void CreateOutlookJournalScanner() { new TOutlookScanner(TPimKind::Journal); }

}  // namespace j8
