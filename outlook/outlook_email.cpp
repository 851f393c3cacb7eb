/*
 * Turns Outlook messages into indexed mail items, and later fetches a single attachment's file
 * from the data file again. A TIncrementalOutlookEmail, made by the scan helper, decides which
 * folders and message classes to take, fills one reused TEmailMessage per message and queues the
 * attachments as separate items. Attachments are numbered by their place in a walk over the
 * message and its embedded messages, and that number is all that is kept to find one again.
 * ReadOutlookAttachments and ExtractOutlookAttachment must therefore walk and count in the same
 * way. The extractor class at the end takes the number and the ids from the database and hands
 * them to ExtractOutlookAttachment.
 */
#include "outlook/outlook_email.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <unistd.h>

#include "base/str_utils.h"
#include "base/temp_file.h"
#include "index/all_db.h"
#include "index/database.h"
#include "index/engine_binding.h"
#include "mail/email_message.h"
#include "outlook/pst_files.h"
#include "scan/conduit.h"
#include "scan/file_record.h"
#include "scan/file_type_names.h"
#include "scan/scanner_host.h"
#include "services/scan_log.h"

namespace j8 {

using namespace mapi;

namespace {

constexpr uint32_t kOrgEmailAddress = 0x403E001E;
constexpr uint32_t kSenderSmtpAddress = 0x5D01001E;
constexpr uint32_t kInternetCodepage = 0x3FDE0003;

// A property the message lacks comes back as an error value, and the Int of such a value holds the
// error code. Reading it directly would turn the code into data, so absent numbers become def
// here, and StrOf makes absent strings empty.
int64_t IntOf(const TRow& v, size_t i, int64_t def = 0) { return v[i].IsError() ? def : v[i].Int; }
std::string StrOf(const TRow& v, size_t i) { return v[i].IsError() ? "" : v[i].Bytes; }

// Tests the byte structure only: each lead byte must be followed by the right number of
// continuation bytes before the string ends. Empty and pure ASCII strings pass. Overlong forms and
// surrogates are not looked for.
bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes the lead byte calls for, or -1 if it cannot start a
    // character. For example 0xC3 >> 5 is 6, so n is 1 and one more byte must follow.
    const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n < 0 || i + static_cast<size_t>(n) >= s.size() + (n == 0 ? 1 : 0)) {
      if (n != 0) return false;
    }
    // A continuation byte has 10 as its top two bits. In code page 1252 text, 0xE9 followed by 't'
    // asks for two such bytes, but 0x74 >> 6 is 1, so the text is judged not to be UTF-8.
    for (int k = 1; k <= n; ++k)
      if (i + static_cast<size_t>(k) >= s.size() || (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) >> 6) != 2)
        return false;
    i += static_cast<size_t>(n) + 1;
  }
  return true;
}

// The HTML body is stored as bytes of the message's code page.
std::string HtmlToUtf8(const std::string& bytes, int64_t codepage) {
  // The bytes are tested before the declared code page is believed, so text that is already UTF-8
  // is not converted a second time even when the message names another code page.
  if (codepage == 65001 || ValidUtf8(bytes)) return bytes;
  // Code page 28591 is passed under its ISO name, and other positive numbers get the CP prefix, so
  // 1251 becomes "CP1251". A missing code page arrives as 0 and is taken as CP1252.
  const std::string from = codepage == 28591 ? "ISO-8859-1" : codepage > 0 ? "CP" + std::to_string(codepage) : "CP1252";
  auto converted = ConvertCharset(bytes, "UTF-8", from.c_str(), nullptr);
  // Second try for a code page the converter does not know or whose bytes do not fit. If this
  // fails too, the bytes are returned unchanged, so the caller still gets a body, though perhaps
  // not valid UTF-8.
  if (!converted) converted = ConvertCharset(bytes, "UTF-8", "CP1252", nullptr);
  return converted ? *converted : bytes;
}

}  // namespace

// --- the reader -------------------------------------------------------------------------

TIncrementalOutlookEmail::TIncrementalOutlookEmail(TProgressScanner* scanner) {
  Log = LogEmailScan;
  SourceIndex = 1;
  TabId = 2;
  DbId = ALL_DB;
  ProfileField = 20;
  StoreIdField = 65;
  IgnorePublic = false;
  Scanner = scanner;
  // If the folder list cannot be had, the exception stops here and the reader is still
  // constructed, with whatever IncludedFolders held before.
  try {
    IncludedFolders = GetScannerVarConduit(false)->GetFolderList(true, ALL_DB, 1);
  } catch (const std::exception&) {
  }
  std::sort(IncludedFolders.begin(), IncludedFolders.end());
}

// The cast is unchecked. It holds because SetupKind puts a TEmailMessage into Item, so this must
// not be called before SetupKind has got that far.
TEmailMessage& TIncrementalOutlookEmail::Message() { return static_cast<TEmailMessage&>(*Item); }

// Sets the mail-specific fields first, then lets PrepareKindFolders build the folder list. When
// that returns false, the method leaves early with no Item made and State unchanged; State becomes
// 7 only once the folders are counted and the message object exists.
void TIncrementalOutlookEmail::SetupKind() {
  ItemsDone = 0;
  UidField = 59;
  FolderField = 10;
  SourceName = "Outlook Email";
  SourceField = 0;
  if (IScanDatabase* db = ScanDb()) DbPrefix = db->GetFileNamePrefix();
  if (!PrepareKindFolders()) return;
  for (const TFolderPtr& f : Folders) ItemsDone += f->ContentCount;
  Log("Total item count = " + std::to_string(ItemsDone), 1);
  auto m = std::make_unique<TEmailMessage>(false);
  m->Client = "Outlook";
  Item = std::move(m);
  State = 7;
}

bool TIncrementalOutlookEmail::IsStoreListed(const TMapiFolder& store) { return TOutlook::IsStoreListed(store); }

// A folder with no container class, or an empty one, counts as mail; otherwise the class must be
// one of the two below, in any letter case. The two flags play no part in the decision for mail.
bool TIncrementalOutlookEmail::IsFolderOfKind(const TPropValue& cls, bool, bool) {
  if (cls.IsError()) return true;
  const std::string c = LowerAscii(cls.Bytes);
  return c.empty() || c == "ipf.note" || c == "ipf.imap";
}

// The names are compared exactly, letter case included, so a folder called "Tasks" is skipped
// while "tasks" or a translated name is not.
bool TIncrementalOutlookEmail::IsSkippedDefaultFolder(const TMapiFolder& f) {
  for (const char* n : {"Outbox", "Calendar", "Contacts", "Journal", "Notes", "Tasks"})
    if (f.Name == n) return true;
  return false;
}

// "ipm" must match as a whole, while the other two are prefixes. "IPM.Note.SMIME" is therefore
// taken and "IPM.Appointment" is not.
bool TIncrementalOutlookEmail::WantsMessageClass(const std::string& cls) const {
  const std::string c = LowerAscii(cls);
  return c == "ipm" || c.compare(0, 8, "ipm.note") == 0 || c.compare(0, 8, "ipm.post") == 0;
}

// The key is the uid written in decimal, and ReadItem parses it back into Uid. The message flags
// and modification time go into it as well as the ids, so the same message with changed flags
// gives different input to MakeEmailUid. FolderItems must be set.
std::string TIncrementalOutlookEmail::GetItemKey() {
  const TMapiFolderItems& c = *FolderItems;
  return std::to_string(MakeEmailUid(std::to_string(c.MessageFlags), c.ModTimeText, c.EntryIdHex, c.EntryIdHex2,
                                     c.EntryIdHex3, c.FolderPath, c.FolderIdHex, c.SourceId));
}

// Compares the stored columns themselves rather than the uid. The entry id is spread over three
// columns, so the parts are joined on both sides before comparing. With no database or no current
// folder items the answer is "not the same".
bool TIncrementalOutlookEmail::IsSameItem(int item_num) {
  IScanDatabase* db = ScanDb();
  if (!db || !FolderItems) return false;
  const TMapiFolderItems& c = *FolderItems;
  const std::string eid = db->GetFieldString(mailfield::kEid1, item_num) +
                          db->GetFieldString(mailfield::kEid2, item_num) + db->GetFieldString(mailfield::kEid3, item_num);
  return db->GetFieldString(mailfield::kTime, item_num) == c.ModTimeText &&
         eid == c.EntryIdHex + c.EntryIdHex2 + c.EntryIdHex3 &&
         db->GetFieldString(mailfield::kFolderPath, item_num) == c.FolderPath &&
         db->GetFieldString(mailfield::kFolderId, item_num) == c.FolderIdHex &&
         db->GetFieldString(mailfield::kStoreId, item_num) == c.StoreIdHex &&
         db->GetFieldString(mailfield::kClient, item_num) == "Outlook";
}

// Gives "name [address]", or the name alone when no address is found. An address starting with '/'
// is a directory path rather than a mail address, and is replaced by the SMTP property even if
// that is empty.
std::string TIncrementalOutlookEmail::GetSenderText(IMessage& m) {
  TRow v;
  m.GetProps({PR_SENDER_NAME_A, PR_SENDER_EMAIL_ADDRESS_A, kSenderSmtpAddress}, v);
  const std::string name = StrOf(v, 0);
  std::string address = StrOf(v, 1);
  if (address.empty() || address[0] == '/') {
    // A directory address: there is no address book here; the message
    // carries the sender's SMTP address itself.
    address = StrOf(v, 2);
  }
  return address.empty() ? name : name + " [" + address + "]";
}

// Builds one "; "-separated list of the recipients of one type: 1 for To, 2 for Cc, 3 for Bcc. A
// message whose recipient table cannot be opened gives an empty list, the same as one without
// recipients.
std::string TIncrementalOutlookEmail::GetRecipientsText(IMessage& m, int type) {
  std::unique_ptr<IMapiTable> table;
  if (Failed(m.GetRecipientTable(table))) return "";
  table->SetColumns({PR_RECIPIENT_TYPE, PR_DISPLAY_NAME_A, PR_EMAIL_ADDRESS_A, PR_ADDRTYPE_A, PR_SMTP_ADDRESS_A,
                     kOrgEmailAddress});
  std::vector<TRow> rows;
  table->QueryRows(10000, rows);
  std::string out;
  for (const TRow& r : rows) {
    // A row without a recipient type reads as -1 and so lands in none of the three lists.
    if (IntOf(r, 0, -1) != type) continue;
    const std::string name = StrOf(r, 1);
    const std::string kind = StrOf(r, 3);
    std::string address;
    // For address types other than these two, PR_EMAIL_ADDRESS_A may hold a directory path, so the
    // SMTP properties are used instead. It is the last resort only when the row has no address
    // type at all; an "EX" row without an SMTP address shows just its name.
    if (kind != "SMTP" && kind != "MAPIPDL") {
      address = StrOf(r, 4);
      if (address.empty()) address = StrOf(r, 5);
      if (address.empty() && kind.empty()) address = StrOf(r, 2);
    } else {
      address = StrOf(r, 2);
    }
    const std::string entry = !name.empty() && name != address ? (address.empty() ? name : name + " [" + address + "]")
                                                               : address;
    if (entry.empty()) continue;
    out += (out.empty() ? "" : "; ") + entry;
  }
  return out;
}

// HTML wins over plain text whenever it is not empty. Only the HTML is converted from the
// message's code page; the plain body is stored as ReadString returns it.
void TIncrementalOutlookEmail::GetBodyText(IMessage& m, std::string& body, bool& is_html) {
  TRow cp;
  m.GetProps({kInternetCodepage}, cp);
  body = ReadString(m, PR_BODY_HTML_A, 100000);
  if (!body.empty()) {
    body = HtmlToUtf8(body, IntOf(cp, 0));
    is_html = true;
    return;
  }
  is_html = false;
  body = ReadString(m, PR_BODY_A, 100000);
}

// May be called several times for one message. The first call reads the properties and queues
// attachments; while AttachmentQueueStep returns true, the method sets ItemQueued and returns
// false, and later calls go straight to the next queue step. It returns true once that step
// returns false and the message itself can be stored.
bool TIncrementalOutlookEmail::ReadItem() {
  if (!FolderItems || !FolderItems->Message) {
    Log("Nil msg", 2);
    return false;
  }
  TEmailMessage& e = Message();
  if (!ItemQueued) {
    IMessage& m = *FolderItems->Message;
    const TMapiFolderItems& c = *FolderItems;
    // The same object serves every message, so it is cleared before anything is set. Optional
    // fields further down are assigned only when present and would otherwise keep the previous
    // message's values.
    e.Clear();
    e.Client = "Outlook";
    e.FolderPath = c.FolderPath;
    e.StoreId = c.StoreIdHex;
    e.FolderId = c.FolderIdHex;
    // The file path is preferred over the profile name. ExtractOutlookAttachment later receives
    // this column and recognises a path by its .pst or .ost.
    e.Profile = PSTPath.empty() ? ProfileName : PSTPath;
    e.Sender = GetSenderText(m);
    TRow v;
    // The values come back in the order of this list and are read by position below, so a tag
    // inserted in the middle shifts every later index.
    m.GetProps({PR_MESSAGE_DELIVERY_TIME, PR_CREATION_TIME, PR_SUBJECT_A, PR_MESSAGE_SIZE, PR_IMPORTANCE,
                PR_MESSAGE_FLAGS, PR_SENSITIVITY, PR_EXPIRY_TIME, PR_READ_RECEIPT_REQUESTED,
                PR_ORIGINATOR_DELIVERY_REPORT_REQUESTED, PR_REPLY_RECIPIENT_NAMES_A, PR_FLAG_COMPLETE_TIME},
               v);
    // A message that has no delivery time, such as an unsent one, is dated by its creation time.
    const int64_t delivery = IntOf(v, 0);
    e.Date = FileTimeToLocalDateTime(static_cast<uint64_t>(delivery != 0 ? delivery : IntOf(v, 1)));
    SplitSubjectPrefix(StrOf(v, 2), e.SubjectPrefix, e.Subject);
    e.Size = static_cast<int32_t>(std::max<int64_t>(0, IntOf(v, 3)));
    e.Eid1 = c.EntryIdHex;
    e.Eid2 = c.EntryIdHex2;
    e.Eid3 = c.EntryIdHex3;
    e.SourceId = c.SourceId;
    e.Uid = static_cast<uint32_t>(std::strtoul(c.ItemKey.c_str(), nullptr, 10));
    e.ModTime = c.ModTimeText;
    e.To = GetRecipientsText(m, 1);
    e.Cc = GetRecipientsText(m, 2);
    e.Bcc = GetRecipientsText(m, 3);
    e.Importance = ImportanceText(v[4]);
    // The lowest bit of the message flags is the read mark. Missing flags read as 0 and so give
    // "Unread".
    e.ReadState = (IntOf(v, 5) & 1) ? "Read" : "Unread";
    e.Sensitivity = SensitivityText(v[6]);
    if (!v[7].IsError()) e.Expiry = FileTimeToLocalDateTime(static_cast<uint64_t>(v[7].Int));
    if (!v[8].IsError() && v[8].Int) e.ReadReceipt = "Yes";
    if (!v[9].IsError() && v[9].Int) e.DeliveryReceipt = "Yes";
    e.ReplyTo = StrOf(v, 10);
    if (!v[11].IsError()) e.Completed = FileTimeToLocalDateTime(static_cast<uint64_t>(v[11].Int));
    // Named properties have no fixed tags, so these are looked up for the message first; a tag of
    // 0 means that the property is not available.
    GetNamedPropTags(m);
    std::vector<uint32_t> named;
    for (uint32_t t : {ContactsTag, CategoriesTag, FlagTextTag, ReminderTag})
      if (t) named.push_back(t);
    TRow nv;
    if (!named.empty()) m.GetProps(named, nv);
    // nv holds values only for the tags that are not 0, so k must advance in the same order in
    // which named was filled. With only CategoriesTag and ReminderTag set, nv[0] is the categories
    // and nv[1] the reminder.
    size_t k = 0;
    if (ContactsTag) e.Contacts = StrOf(nv, k++);
    if (CategoriesTag) e.Categories = MultiValueText(nv[k++]);
    if (FlagTextTag) e.FlagText = StrOf(nv, k++);
    if (ReminderTag && !nv[k].IsError()) e.Reminder = FileTimeToLocalDateTime(static_cast<uint64_t>(nv[k].Int));
    GetBodyText(m, e.Body, e.BodyIsHtml);
    Log("Email properties:", 3);
    Log("\tFolder: " + e.FolderPath, 3);
    Log("\tSender: " + e.Sender, 3);
    Log("\tSubject: " + e.Subject, 3);
    std::string names;
    bool skipped = false;
    // Comes after the other fields because each attachment item is filled from e as it stands at
    // this moment.
    ReadOutlookAttachments(*this, m, e, names, skipped);
    if (skipped) {
      // Content that must wait for the document filters holds back the whole message: it is not
      // stored now, and HoldHighWater is set on the folder's items.
      FolderItems->HoldHighWater = true;
      return false;
    }
    e.AttachmentNames = names;
  }
  if (AttachmentQueueStep()) {
    ItemQueued = true;
    return false;
  }
  return true;
}

// --- attachments ----------------------------------------------------------------------

std::string GetAttachmentDisplayName(IAttach& attach) {
  TRow v;
  attach.GetProps({PR_ATTACH_LONG_FILENAME_A, PR_ATTACH_FILENAME_A, PR_ATTACH_DATA_OBJ}, v);
  std::string name = StrOf(v, 0);
  if (name.empty()) name = StrOf(v, 1);
  // For an embedded message, its subject replaces any file name: "First email" becomes "First
  // email.htm". An empty subject, or a message that cannot be opened, leaves the file name found
  // above.
  if (!v[2].IsError()) {
    std::unique_ptr<IMessage> inner;
    if (Succeeded(attach.OpenEmbeddedMessage(inner))) {
      TRow s;
      inner->GetProps({PR_SUBJECT_A}, s);
      if (!StrOf(s, 0).empty()) name = StrOf(s, 0) + ".htm";
    }
  }
  return name;
}

// Tries the attachment's binary data first and falls back to an embedded message's body when there
// is none. A true result means that data is not empty. An embedded body is returned in its stored
// bytes, without conversion to UTF-8.
bool ReadAttachmentData(IAttach& attach, std::string& data) {
  data.clear();
  if (Succeeded(attach.OpenPropertyText(PR_ATTACH_DATA_BIN, 0, data)) && !data.empty()) return true;
  std::unique_ptr<IMessage> inner;
  if (Failed(attach.OpenEmbeddedMessage(inner))) return false;
  for (uint32_t tag : {PR_BODY_HTML_A, PR_BODY_A}) {
    TRow v;
    inner->GetProps({tag}, v);
    if (!v[0].IsError() && !v[0].Bytes.empty()) {
      data = v[0].Bytes;
      return true;
    }
    // MAPI_E_NOT_ENOUGH_MEMORY marks a property that exists but is too large to be returned by
    // GetProps, so it is read through OpenPropertyText instead. Any other error moves on to the
    // next body type.
    if (v[0].IsError() && v[0].Int == MAPI_E_NOT_ENOUGH_MEMORY && Succeeded(inner->OpenPropertyText(tag, 0, data)) &&
        !data.empty())
      return true;
  }
  return false;
}

void ReadOutlookAttachments(TIncrementalOutlook& reader, IMessage& message, const TEmailMessage& parent,
                            std::string& names, bool& skipped, const std::string& kind) {
  names.clear();
  skipped = false;
  // Finished items wait here until the whole walk is over, so that an early return for skipped
  // content queues none of them.
  std::vector<std::unique_ptr<TAttachment>> made;
  // Keeps the embedded messages open while list refers to them by plain pointer. The outer message
  // belongs to the caller, which is why list cannot own its entries.
  std::deque<std::unique_ptr<IMessage>> owned;
  std::deque<IMessage*> list{&message};
  int number_base = 0;
  // Nested messages are bounded: a damaged file cannot make this loop run on.
  for (int depth = 0; !list.empty() && depth < 64; ++depth) {
    // Taking from the front and appending at the back gives the breadth-first order. The loop's
    // counter goes up for each message taken, not for each level of nesting, so at most 64
    // messages are visited.
    IMessage* m = list.front();
    list.pop_front();
    std::unique_ptr<IMapiTable> table;
    if (Failed(m->GetAttachmentTable(table))) continue;
    table->SetColumns({PR_ATTACH_NUM, PR_ENTRYID});
    std::vector<TRow> rows;
    table->QueryRows(1000, rows);
    for (size_t i = 0; i < rows.size(); ++i) {
      std::unique_ptr<IAttach> a;
      if (rows[i][0].IsError() || Failed(m->OpenAttach(static_cast<uint32_t>(rows[i][0].Int), a))) continue;
      TRow v;
      a->GetProps({PR_ATTACH_SIZE, PR_ATTACH_DATA_OBJ, PR_ATTACH_PATHNAME_A}, v);
      auto item = std::make_unique<TAttachment>();
      FillAttachmentFromMessage(*item, parent);
      item->Kind = kind;
      item->StoreId = parent.StoreId;
      // Numbers start at 1 and run on across messages. If the outer message has 2 attachments, the
      // first embedded message's own start at 3. Rows passed over in this loop still use up their
      // number, since i and rows.size() count them.
      item->AttachmentNumber = std::to_string(number_base + static_cast<int>(i) + 1);
      item->Client = "Outlook";
      item->Size = static_cast<int32_t>(IntOf(v, 0));
      item->FileName = GetAttachmentDisplayName(*a);
      item->Path = StrOf(v, 2);
      item->TypeText = GetFileTypeName(item->FileName, false);
      // The embedded message is put on the list before the checks on the name, so its attachments
      // are walked even when the attachment holding it has no name and is itself left out.
      if (!v[1].IsError()) {
        std::unique_ptr<IMessage> inner;
        if (Succeeded(a->OpenEmbeddedMessage(inner))) {
          list.push_back(inner.get());
          owned.push_back(std::move(inner));
        }
      }
      if (item->FileName.empty()) continue;
      if (!CanQueueAttachmentContent(item->FileName, item->Size)) {
        reader.Log("Skipping attachment " + item->FileName + " because Stellent isn't available.", 1);
        skipped = true;
        names.clear();
        return;
      }
      names += (names.empty() ? "" : ", ") + item->FileName;
      // Only the content depends on this test. An attachment of an unsupported type, or one whose
      // data cannot be read, is still kept as an item with its name and other details.
      if (ShouldIndexFileContent(item->FileName, item->Size)) {
        std::string data;
        if (ReadAttachmentData(*a, data) && !data.empty()) {
          // The size is taken from the data only when the attachment table gave none, and is
          // capped at INT32_MAX because the field has 32 bits.
          if (item->Size == 0) item->Size = static_cast<int32_t>(std::min<size_t>(data.size(), INT32_MAX));
          InvertStreamBytes(data);
          TTempFile* temp = TTempFile::Create(item->FileName, true);
          std::ofstream out(temp->FileName(), std::ios::binary | std::ios::trunc);
          out.write(data.data(), static_cast<std::streamsize>(data.size()));
          out.close();
          // The stream is tested after close, so that a failure while flushing the last bytes
          // counts too. The item gets the file only if all of it was written.
          if (out) {
            item->TempFile = temp;
          } else {
            reader.Log("Exception writing temp file for attachment", 1);
            temp->Delete();
          }
        } else {
          reader.Log("Failed to get attachment contents", 2);
        }
      } else {
        reader.Log("Not extracting unsupported file", 2);
      }
      made.push_back(std::move(item));
    }
    // Moves on by the number of rows, not of items made, so numbers depend on a position in the
    // table rather than on what could be read.
    number_base += static_cast<int>(rows.size());
  }
  for (auto& item : made) Enqueue(std::move(item));
}

// --- the scanner ----------------------------------------------------------------------

std::unique_ptr<TIncrementalOutlook> TOutlookEmailScanHelper::NewReader() { return std::make_unique<TIncrementalOutlookEmail>(&Scanner); }

void TOutlookEmailScanHelper::OnItemsSkipped() {
  Log("Items were skipped.  Waiting for the document filters", 1);
}

// The helper keeps a reference to this scanner while the scanner owns the helper, so neither is
// meant to be used without the other.
TOutlookEmailScanner::TOutlookEmailScanner() : TEmailScanner(1) {
  Companion = std::make_unique<TOutlookEmailScanHelper>(*this);
  Companion->Log = LogEmailScan;
}

TOutlookEmailScanner::~TOutlookEmailScanner() = default;

void TOutlookEmailScanner::FillFolderSelection(IFolderSelection& form) { Companion->InitOutlookSelectTree(form); }

void TOutlookEmailScanner::OnScanStart() {
  TEmailScanner::OnScanStart();
  Companion->LogonState = 0;
}

void TOutlookEmailScanner::OnScanIdle(bool& more) { Companion->ScannerIdle(NewScan, more); }

void TOutlookEmailScanner::OnScanComplete() {
  Companion->FreeReaders();
  ScanDone();
}

// Does nothing unless LogonState is 2; OnScanStart sets it back to 0. The scan is restarted only
// when one of the current readers has left items out, since otherwise another pass would have
// nothing to gain from the filters.
void TOutlookEmailScanner::StellentHasArrived() {
  if (Companion->LogonState != 2) return;
  bool skipped = false;
  for (auto& r : Companion->Readers)
    if (r->ItemsSkipped) skipped = true;
  if (skipped) {
    LogEmailScan("StellentHasArrived: restarting Outlook scan", 1);
    Restart(false);
  } else {
    LogEmailScan("StellentHasArrived: not restarting Outlook scan because no items were skipped", 1);
  }
}

bool TOutlookEmailScanner::IsClientInstalled() { return IsOutlookInstalled(); }

void CreateOutlookEmailScanner() { new TOutlookEmailScanner(); }

// One usable file is enough. The path must be allowed and readable, but the file is not opened, so
// its contents are not checked here.
bool IsOutlookInstalled() {
  for (const std::string& p : PstFilesSnapshot()) {
    std::string why;
    if (!p.empty() && IsAllowedStorePath(p, why) && access(p.c_str(), R_OK) == 0) return true;
  }
  return false;
}

// --- one attachment's file ---------------------------------------------------------------

std::string ExtractOutlookAttachment(const std::string& profile, const std::string& store_id_hex,
                                     const std::string& entry_id_hex, int number, bool invert) {
  if (number < 1) {
    LogEmailScan("ExtractAttachment - Bad index", 1);
    return "";
  }
  // The profile column may hold a file path or a profile name. Text containing .pst or .ost in any
  // letter case is used as a path; anything else is looked up, and an empty result ends in the
  // failure below.
  std::string path = profile;
  if (LowerAscii(path).find(".pst") == std::string::npos && LowerAscii(path).find(".ost") == std::string::npos)
    path = GetProfilePSTFile(profile);
  std::shared_ptr<IMapiSession> session;
  std::string why;
  if (path.empty() || Failed(OpenPstStoreSession(path, session, why))) {
    LogEmailScan("ExtractAttachment - Failed to open message store", 1);
    return "";
  }
  TMapiItem store_id, entry_id;
  store_id.SetHex(store_id_hex);
  entry_id.SetHex(entry_id_hex);
  std::shared_ptr<IMsgStore> store;
  if (Failed(session->OpenMsgStore(store_id.EntryId, store))) {
    LogEmailScan("ExtractAttachment - Failed to open message store", 1);
    return "";
  }
  TRow v;
  store->GetProps({PR_IPM_SUBTREE_ENTRYID}, v);
  // The message is opened by its entry id through the store's top folder, so the folder it really
  // lies in need not be known.
  std::unique_ptr<IMapiFolder> any;
  std::unique_ptr<IMessage> message;
  if (v[0].IsError() || Failed(store->OpenFolder(v[0].Bytes, any)) || Failed(any->OpenMessage(entry_id.EntryId, message))) {
    LogEmailScan("ExtractAttachment - Failed to open message", 1);
    return "";
  }
  // The numbering of the reader: breadth first over embedded messages.
  std::deque<std::unique_ptr<IMessage>> list;
  list.push_back(std::move(message));
  // From here index is the zero-based position still to go. With 2 attachments on the outer
  // message, number 4 starts as 3, becomes 1 after that message, and picks the second attachment
  // of the first embedded one.
  int index = number - 1;
  for (int depth = 0; !list.empty() && depth < 64; ++depth) {
    std::unique_ptr<IMessage> m = std::move(list.front());
    list.pop_front();
    std::unique_ptr<IMapiTable> table;
    if (Failed(m->GetAttachmentTable(table))) continue;
    table->SetColumns({PR_ATTACH_NUM});
    std::vector<TRow> rows;
    table->QueryRows(1000, rows);
    if (index < static_cast<int>(rows.size())) {
      std::unique_ptr<IAttach> a;
      // Leaving the loop here ends in the log line and empty result at the bottom. Going on would
      // count past the wanted attachment and return a different one.
      if (Failed(m->OpenAttach(static_cast<uint32_t>(rows[static_cast<size_t>(index)][0].Int), a))) break;
      std::string data;
      if (!ReadAttachmentData(*a, data)) {
        LogEmailScan("ExtractAttachment - Failed to get attachment contents", 1);
        return "";
      }
      std::string name = GetAttachmentDisplayName(*a);
      if (name.empty()) {
        LogEmailScan("ExtractAttachment - Failed to get attachment name", 1);
        name = "attachment";
      }
      if (invert) InvertStreamBytes(data);
      // The name comes from the message, so it goes through SanitizeFileName before it becomes
      // part of a file name on disk.
      const std::string file = MakeTempFileName(SanitizeFileName(name), false);
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(data.data(), static_cast<std::streamsize>(data.size()));
      out.close();
      if (!out) {
        LogEmailScan("ExtractAttachment - Exception writing file", 1);
        return "";
      }
      LogEmailScan("ExtractAttachment - Completed", 1);
      return file;
    }
    index -= static_cast<int>(rows.size());
    // Embedded messages are opened only once the wanted number is known to lie beyond this
    // message. They join the end of the list in row order, as in the reader.
    for (const TRow& r : rows) {
      std::unique_ptr<IAttach> a;
      std::unique_ptr<IMessage> inner;
      if (Succeeded(m->OpenAttach(static_cast<uint32_t>(r[0].Int), a)) && Succeeded(a->OpenEmbeddedMessage(inner)))
        list.push_back(std::move(inner));
    }
  }
  LogEmailScan("ExtractAttachment - Bad index or FindAttachment error", 1);
  return "";
}

namespace {

// Works in three steps, each method setting the StepNumber that comes next; 3 is the end, reached
// after success and failure alike. A failure in the first step goes to 3 without touching
// FileName.
class TOutlookAttachmentExtractor : public TAttachmentExtractor {
 public:
  using TAttachmentExtractor::TAttachmentExtractor;

 protected:
  void ReadItemInfo() override {
    TDatabase* db = DatabaseFromId(ALL_DB);
    if (!db) {
      StepNumber = 3;
      return;
    }
    {
      // The lock covers just the column reads and is released at the end of this block, before the
      // parent is looked up.
      DBAccessLockHold hold;
      // For an attachment item this column holds its number, not an entry id. Text that is not a
      // number gives 0, which ExtractOutlookAttachment refuses as a bad index.
      number_ = std::atoi(db->GetFieldString(mailfield::kEid1, ItemNum).c_str());
      profile_ = db->GetFieldString(mailfield::kProfile, ItemNum);
      store_ = db->GetFieldString(mailfield::kStoreId, ItemNum);
    }
    const int32_t parent = GetParentItem(ItemNum);
    if (parent < 0) {
      LogEmailScan("GetOutlookAttachmentEmailInfo: parent fot found", 1);
      StepNumber = 3;
      return;
    }
    // The entry id has to come from the parent message, because the attachment can only be reached
    // by opening that message and counting.
    entry_ = GetEmailEntryId(parent);
    StepNumber = 1;
  }
  void LocateAttachmentPart() override { StepNumber = 2; }
  void SaveAttachmentPart() override {
    FileName = ExtractOutlookAttachment(profile_, store_, entry_, number_, Invert);
    StepNumber = 3;
  }

 private:
  int number_ = 0;
  std::string profile_, store_, entry_;
};

}  // namespace

std::unique_ptr<TAttachmentExtractor> CreateOutlookAttachmentExtractor(int32_t item_num, bool invert) {
  return std::make_unique<TOutlookAttachmentExtractor>(item_num, invert);
}

}  // namespace j8
