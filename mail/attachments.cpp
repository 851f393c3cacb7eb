/*
 * Brings mail attachments into the combined index. QueueMessageAttachments decodes a message's
 * parts, writes those with indexable content to complemented temporary files and queues them;
 * AttachmentQueueStep then adds the head of the queue as an item and has the file text client
 * extract its text. The head stays queued while its text is read, because archive members copy
 * their details from it, and a later step removes it. A text error is kept in the shared queue
 * state and halts the steps until FinishFailedAttachmentText has completed that item. With the
 * queue empty, the steps look for items that an earlier run left open.
 */
#include "mail/attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <deque>
#include <fstream>

#include "base/str_utils.h"
#include "index/all_db.h"
#include "mail/attachment_file.h"
#include "index/database.h"
#include "mail/email_message.h"
#include "mail/mime_message.h"
#include "platform/sys/clock.h"
#include "scan/conduit.h"
#include "scan/document_viewer.h"
#include "scan/file_record.h"
#include "scan/file_text_client.h"
#include "scan/file_type_names.h"
#include "scan/scanner_host.h"
#include "services/scan_log.h"

namespace j8 {
namespace {

// The time one call of QueueMessageAttachments may spend before it returns in the middle of
// decoding. It is tested between decode steps, so a single long step can exceed it.
constexpr uint64_t kSliceMillis = 50;

// Item numbers looked at per step for attachments an earlier run left open.
constexpr int32_t kLeftOpenScanPerStep = 20000;

// The state shared by the queue functions and the callbacks of the text client.
struct TQueue {
  std::deque<std::unique_ptr<TAttachment>> items;
  // True from the moment the head is stored as an item until it is removed. It tells
  // AttachmentQueueStep whether an idle client means that the head is finished or has yet to be
  // added.
  bool head_added = false;
  // The item whose text failed, -1 for none. While it is set the queue does not advance.
  int failed_item = -1;
  // The look for attachments left open: the next item number, -1 once done
  // (until the combined database is loaded again).
  int32_t left_open_next = 0;
};

TQueue& Queue() {
  static TQueue queue;
  return queue;
}

std::function<bool()>& AttachmentTabProbe() {
  static std::function<bool()> probe;
  return probe;
}

TDatabase* AllDb() { return DatabaseFromId(ALL_DB); }

// Takes both kinds of slash, so "a\b/c.txt" gives "c.txt". A name ending in a slash gives "",
// which Enqueue and OnAttachmentMember refuse.
std::string LastComponent(const std::string& name) {
  const size_t at = name.find_last_of("/\\");
  return at == std::string::npos ? name : name.substr(at + 1);
}

// Finds the items whose whole field equals the value. An empty value gives no items and is not
// searched for.
std::vector<int32_t> ItemsWhere(int field, const std::string& value) {
  std::vector<int32_t> out;
  TDatabase* db = AllDb();
  if (!db || value.empty()) return out;
  auto results = db->FindItems(ftEntireExact, value, field);
  auto list = results ? results->GetItemList(nullptr) : nullptr;
  for (int i = 0; list && i < list->Count(); ++i) out.push_back(list->Item(i));
  return out;
}

// Completes an item without text.
void CompleteWithoutText(TDatabase& db, IJ8OneUse* token, int item_num) {
  db.AddMoreToIndex(token, item_num, u"", -1, true);
}

}  // namespace

// --- TAttachment --------------------------------------------------------------

TAttachment::~TAttachment() {
  // The temporary file lives as long as the attachment, so removing the head from the queue before
  // the client has finished would take away the file it reads.
  if (TempFile) TempFile->Delete();
}

// TempFile is left alone, and Kind goes back to "Email", not to an empty string.
void TAttachment::Clear() {
  for (std::string* s : {&FileName, &Sender, &To, &SubjectPrefix, &Subject, &TypeText, &Path, &Client, &FolderPath,
                         &Profile, &AttachmentNumber, &StoreId})
    s->clear();
  Date = 0;
  Size = 0;
  ParentUid = 0;
  Position = 0;
  Kind = "Email";
}

// TempFile is deliberately absent: two attachments holding the same file would both delete it when
// destroyed.
void TAttachment::Assign(const TAttachment& o) {
  FileName = o.FileName, Date = o.Date, Sender = o.Sender, To = o.To, SubjectPrefix = o.SubjectPrefix;
  Subject = o.Subject, Size = o.Size, TypeText = o.TypeText, Path = o.Path, Client = o.Client;
  FolderPath = o.FolderPath, Profile = o.Profile, AttachmentNumber = o.AttachmentNumber, StoreId = o.StoreId;
  ParentUid = o.ParentUid, Position = o.Position, Kind = o.Kind;
}

// StoredAttachment reads these texts back, so a format changed here must be changed there too. The
// source, for instance, is the client, a blank and the kind, as in "Lotus Email", and is cut apart
// again at that blank.
void TAttachment::GetFieldTextForStorage(int field, std::string& text) {
  using namespace mailfield;
  switch (field) {
    case kSrc: text = Client + " " + Kind; return;
    case kType: text = "File (" + TypeText + ", Attached)"; return;
    case kName: text = FileName; return;
    case kPath: text = Path; return;
    case kDate: text = FloatToStr(Date); return;
    case kSize: text = std::to_string(Size); return;
    case kClient: text = Client; return;
    case kFolderName: text = LastFolderComponent(FolderPath); return;
    case kFolderPath: text = FolderPath; return;
    case kFrom: text = Sender; return;
    case kTo: text = To; return;
    case kProfile: text = Profile; return;
    case kParentUid: text = std::to_string(ParentUid); return;
    case kEid1: text = AttachmentNumber; return;
    case kStoreId: text = StoreId; return;
    case kPrefix: text = SubjectPrefix; return;
    case kSubject: text = Subject; return;
    case kPosition: text = std::to_string(Position); return;
    default: text.clear(); return;
  }
}

// Names the two fields whose indexed text is not the stored one; GetFieldTextForIndexing supplies
// the text for exactly these.
bool TAttachment::IsDifferentFieldTextForIndexing(int field) {
  return field == mailfield::kDate || field == mailfield::kSubjectAll;
}

// The date is stored as a plain number but indexed in readable form, with 0 meaning no date. The
// subject is indexed together with its prefix: "Re: " and "Report" give "Re: Report".
void TAttachment::GetFieldTextForIndexing(int field, std::string& text) {
  if (field == mailfield::kDate)
    text = Date == 0 ? std::string() : FormatDateTimeStr(FloatToStr(Date));
  else if (field == mailfield::kSubjectAll)
    text = SubjectPrefix + Subject;
  else
    text.clear();
}

// --- the queue ------------------------------------------------------------------

void SetAttachmentTabProbe(std::function<bool()> probe) { AttachmentTabProbe() = std::move(probe); }

void Enqueue(std::unique_ptr<TAttachment> attachment) {
  const auto& probe = AttachmentTabProbe();
  // Without a probe installed attachments are accepted; a probe that answers false drops them,
  // temporary file included.
  if ((probe && !probe()) || attachment->FileName.empty()) return;  // freed here
  Queue().items.push_back(std::move(attachment));
  GetScanHost().PostToMainForm(kWmPlaceAttachmentTab - 0x0400, 0, 0);
}

size_t AttachmentQueueLength() { return Queue().items.size(); }

// head_added must fall together with the items, or the next step would remove a new head that was
// never added. Setting left_open_next to 0 starts the look for open items over.
void ClearAttachmentQueue() {
  Queue().items.clear();
  Queue().head_added = false;
  Queue().left_open_next = 0;
}

bool LogAttachmentOverSizeLimit(const TEmailMessage& message, const std::string& file_name, int64_t size) {
  const int64_t limit = GetScannerVarConduit(false)->GetMaxContentIndexSize();
  // Lets one byte above the limit pass: with a limit of 1000, a size of 1001 is accepted and 1002
  // is logged.
  if (size - 1 <= limit) return false;
  LogEmailScan("Attachment \"" + file_name + "\" of " + std::to_string(size) + " bytes in " + message.FolderPath +
                   " is over the content size limit of " + std::to_string(limit) + " bytes: its text is not indexed",
               1);
  return true;
}

// Without a document viewer only attachments whose content would not be indexed anyway can be
// queued.
bool CanQueueAttachmentContent(const std::string& file_name, int64_t size) {
  return DocumentViewerAvailable() || !ShouldIndexFileContent(file_name, size);
}

// An attached message without a file name is called after the subject of the message that carries
// it: "Report" gives "Report.eml" before sanitizing. Other parts without a name stay nameless and
// are passed over by QueueMessageAttachments.
std::string AttachmentPartName(TEmailMessage& message, TMailPart& part) {
  std::string name = part.GetFileName();
  if (name.empty() && part.GetContentTypeLower() == "message/rfc822") {
    std::string subject = message.Mime ? message.Mime->GetSubject() : message.Subject;
    name = SanitizeMimeFileName(subject + ".eml");
  }
  return name;
}

// Applying it twice restores the bytes: 0x50 becomes 0xAF and then 0x50 again.
void InvertStreamBytes(std::string& bytes) {
  for (char& c : bytes) c = static_cast<char>(~static_cast<unsigned char>(c));
}

// Works in place on the whole file and refuses a symbolic link. When writing fails midway the file
// is left partly complemented, so after false its content must not be used.
bool InvertFileBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::string bytes;
  if (ok) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (ok && done < bytes.size()) {
      const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      // No bytes before the expected end means an error or a file that became shorter; either
      // counts as failure, so nothing is written back.
      if (n <= 0) ok = false;
      done += n > 0 ? static_cast<size_t>(n) : 0;
    }
  }
  if (ok) {
    InvertStreamBytes(bytes);
    size_t done = 0;
    while (ok && done < bytes.size()) {
      const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n <= 0) ok = false;
      done += n > 0 ? static_cast<size_t>(n) : 0;
    }
  }
  // Closing can still report a write error, so it takes part in the result.
  if (::close(fd) != 0) ok = false;
  return ok;
}

// Fills only what comes from the message. The file name, size, type text and number are the
// attachment's own and are set by the caller.
void FillAttachmentFromMessage(TAttachment& a, const TEmailMessage& message) {
  a.Date = message.Date;
  a.Sender = message.Sender;
  a.To = message.To;
  a.SubjectPrefix = message.SubjectPrefix;
  a.Subject = message.Subject;
  a.ParentUid = message.Uid;
  a.Kind = "Email";
  a.Position = static_cast<int64_t>(message.Position);
  a.Client = message.Client;
  a.FolderPath = message.FolderPath;
  a.Profile = message.Profile;
}

// Made to be called repeatedly until AttachmentsDone is set: each call goes through the parts from
// the start, skips the queued ones and continues with the first that is not. `names` is rebuilt
// each time and is filled only when the call reaches the end.
void QueueMessageAttachments(TEmailMessage& message, bool& skipped_for_filters, std::string& names) {
  names.clear();
  if (!message.Mime) {
    message.AttachmentsDone = true;
    return;
  }
  TMailMessage2000& mime = *message.Mime;
  const uint64_t start = plat::TickMillis();
  for (size_t index = 0; index < mime.Attachments.size(); ++index) {
    TMailPart& part = *mime.Attachments[index];
    const std::string name = AttachmentPartName(message, part);
    if (name.empty()) continue;
    if (!names.empty()) names += ",";
    names += name;
    // Comes after the name is noted, so parts queued by an earlier call still appear in the list.
    if (part.Queued) continue;
    const std::string file_name = LastComponent(name);
    while (!part.IsDecoded()) {
      if (part.DecodeStep()) break;
      if (plat::TickMillis() - start > kSliceMillis) {
        // A partial list must not be taken for the full one. Parts already queued stay so, and the
        // next call resumes at this part.
        names.clear();
        return;
      }
    }
    const int64_t size = static_cast<int64_t>(part.DecodedBody.size());
    if (!CanQueueAttachmentContent(file_name, size)) {
      // Stops the whole message, not just this part; AttachmentsDone stays false, and the flag
      // tells the caller why.
      skipped_for_filters = true;
      names.clear();
      return;
    }
    LogAttachmentOverSizeLimit(message, file_name, size);
    auto attachment = std::make_unique<TAttachment>();
    // Without indexable content no file is written, and the attachment is stored with its name and
    // details only.
    if (ShouldIndexFileContent(file_name, size)) {
      TTempFile* temp = TTempFile::Create(file_name, true);
      InvertStreamBytes(part.DecodedBody);
      std::ofstream out(temp->FileName(), std::ios::binary | std::ios::trunc);
      out.write(part.DecodedBody.data(), static_cast<std::streamsize>(part.DecodedBody.size()));
      out.close();
      // Tested after the close, so errors of the last flush count as well. The attachment is still
      // queued, without a file, and its item is then completed without text.
      if (!out) {
        LogEmailScan("Error extracting attachment \"" + name + "\"", 1);
        temp->Delete();
      } else {
        attachment->TempFile = temp;
      }
    }
    attachment->FileName = file_name;
    // Limited to what the field holds: 3000000000 bytes are recorded as 2147483647.
    attachment->Size = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
    attachment->TypeText = GetFileTypeName(file_name, false);
    FillAttachmentFromMessage(*attachment, message);
    // Counts from 1 over all parts, nameless ones included, so the number gives the part's place
    // in the message and not its place in the name list.
    attachment->AttachmentNumber = std::to_string(index + 1);
    // The decoded bytes (complemented now when written) are in the temp file;
    // the reader's copy is not needed again for indexing.
    part.DecodedBody.clear();
    part.DecodedBody.shrink_to_fit();
    Enqueue(std::move(attachment));
    // Set even when Enqueue dropped the attachment: the decoded bytes are gone, so the part must
    // not be taken a second time.
    part.Queued = true;
  }
  message.AttachmentsDone = true;
}

namespace {

// Answers false only when the queue is empty. The head is not removed here; that is left to a
// later AttachmentQueueStep, once the client is no longer busy with it.
bool AddNextQueuedAttachment() {
  TQueue& q = Queue();
  if (q.items.empty()) return false;
  TAttachment& head = *q.items.front();
  IFileTextClient& client = GetFileTextClient();
  client.SetAbandonCallback(kAttachmentTextOwner, OnAttachmentAbandoned);
  const bool want_text = client.IsEnabled() && ShouldIndexFileContent(head.FileName, head.Size);
  TDatabase* db = AllDb();
  plat::ComPtr<IJ8OneUse> token;
  if (!db || !db->CanModifyIndex(token)) return true;  // tried again at the next step
  // Nothing was stored, so head_added stays false and the next step tries the same head again.
  if (db->AddToIndex(token.Get(), head, want_text) == iarKeptNone) return true;
  q.head_added = true;
  const int item = db->GetLastItemNum();
  if (!want_text) return true;
  std::string path;
  bool inverted = false;
  // A stored path goes before the temporary file, and its bytes are taken as plain; only a
  // temporary file can be complemented.
  if (!head.Path.empty()) {
    path = head.Path;
  } else if (head.TempFile) {
    path = head.TempFile->FileName();
    inverted = head.TempFile->Inverted();
  }
  // The item was added as one that waits for text, so it has to be completed here when there is no
  // file to read.
  if (path.empty()) {
    CompleteWithoutText(*db, token.Get(), item);
    return true;
  }
  token = nullptr;  // the client takes its own token for the text
  TTextRequest request;
  request.DbId = ALL_DB;
  request.Owner = kAttachmentTextOwner;
  request.Field = mailfield::kContent;
  request.Path = path;
  request.ItemNum = item;
  request.Mode = 1;
  request.HighBit = inverted;
  request.UseExtensionList = true;
  request.IsArchive = [](const std::string& p) { return IsArchive(p); };
  request.AddArchiveMember = OnAttachmentMember;
  // Shared with the callback, which may run inside ExtractText or after this function has
  // returned. It keeps an error that was already reported from being reported again below as -1.
  auto reported = std::make_shared<bool>(false);
  request.OnContentError = [reported](int item_num, int code) {
    *reported = true;
    OnAttachmentTextError(item_num, code);
  };
  // A request the client does not take would leave the item waiting for text
  // that never comes.
  if (!client.ExtractText(request) && !*reported) OnAttachmentTextError(item, -1);
  return true;
}

}  // namespace

namespace {

// A stored whole number; 0 when there is none.
int64_t StoredNumber(const std::string& text) {
  // from_chars leaves the value alone when no digits come first, so an empty or odd text gives
  // this 0; "12x" gives 12.
  int64_t v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

// The attachment as its item stores it (what TAttachment writes, read back).
std::unique_ptr<TAttachment> StoredAttachment(TDatabase& db, int item) {
  using namespace mailfield;
  auto a = std::make_unique<TAttachment>();
  auto f = [&](int field) { return db.GetFieldString(field, item); };
  a->FileName = f(kName);
  a->Path = f(kPath);
  a->Client = f(kClient);
  const std::string src = f(kSrc);
  // "Lotus Email" with the client "Lotus" gives "Email". If the source does not begin with the
  // client, Kind keeps its default.
  if (src.size() > a->Client.size() + 1 && src.starts_with(a->Client + " ")) a->Kind = src.substr(a->Client.size() + 1);
  double date = 0;
  if (TryStrToFloat(f(kDate), date)) a->Date = date;
  a->Size = static_cast<int32_t>(std::clamp<int64_t>(StoredNumber(f(kSize)), 0, INT32_MAX));
  // Worked out again from the name, because the stored type is wrapped as "File (..., Attached)".
  a->TypeText = GetFileTypeName(a->FileName, false);
  a->FolderPath = f(kFolderPath);
  a->Sender = f(kFrom);
  a->To = f(kTo);
  a->Profile = f(kProfile);
  a->ParentUid = static_cast<uint32_t>(StoredNumber(f(kParentUid)));
  a->AttachmentNumber = f(kEid1);
  a->StoreId = f(kStoreId);
  a->SubjectPrefix = f(kPrefix);
  a->Subject = f(kSubject);
  a->Position = StoredNumber(f(kPosition));
  return a;
}

// An attachment whose text an earlier run left unfinished (it ended while
// the text was being extracted) is taken again from its message: its file
// is written anew and the attachment queued as a new item in place of the
// old one, as a file left open is indexed again. One whose file cannot be
// had any more is stored again without text. Answers true when it queued
// one.
bool RedoLeftOpenAttachment(TDatabase& db, int item) {
  const std::string parent = db.GetFieldString(mailfield::kParentUid, item);
  // Without a parent message there is nothing to take the attachment from, so the item is left as
  // it is.
  if (parent.empty() || parent == "0") return false;
  std::unique_ptr<TAttachment> a = StoredAttachment(db, item);
  bool temporary = false;
  std::string path;
  if (a->Path.empty()) {
    // Asked for in complemented form, to match the kind of temporary file made below and in
    // QueueMessageAttachments.
    path = GetAttachmentFile(item, true, temporary);
    if (!path.empty() && temporary) {
      a->TempFile = TTempFile::Create(a->FileName, true);
      // Moves the extracted bytes over the new temporary file, whose life is tied to the
      // attachment. If that fails, the extracted copy is deleted here, as nothing else would do
      // it.
      if (::rename(path.c_str(), a->TempFile->FileName().c_str()) != 0) {
        ::unlink(path.c_str());
        path.clear();
      }
    } else if (!path.empty()) {
      path.clear();  // a file of its own stands only in the stored path
    }
  }
  plat::ComPtr<IJ8OneUse> token;
  if (!db.CanModifyIndex(token)) return false;  // looked at again at the next load
  // Neither a stored path nor an extracted file. The replacement is added before the old item is
  // removed, so the old one goes only when something was kept in its place.
  if (a->Path.empty() && path.empty()) {
    LogEmailScan("Attachment \"" + a->FileName + "\" in " + a->FolderPath +
                     " was left without its text by an earlier run and cannot be read again",
                 1);
    // The store keeps no open item across runs: a complete item without
    // text takes the old one's place.
    if (db.AddToIndex(token.Get(), *a, false) != iarKeptNone) db.RemoveFromIndex(token.Get(), item);
    return false;
  }
  LogEmailScan("Attachment \"" + a->FileName + "\" in " + a->FolderPath +
                   " was left without its text by an earlier run: it is indexed again",
               1);
  // The new item is not made here but when the queue reaches the attachment.
  db.RemoveFromIndex(token.Get(), item);
  // Bypasses Enqueue, so the tab probe cannot drop an attachment whose old item has just been
  // removed.
  Queue().items.push_back(std::move(a));
  return true;
}

// One slice of the look for attachments left open; true while it goes on.
bool LookForLeftOpenAttachments() {
  TQueue& q = Queue();
  if (q.left_open_next < 0) return false;
  TDatabase* db = AllDb();
  // Leaves the position untouched, so the look starts once the database is loaded.
  if (!db || !db->IsLoadState(lsLoaded)) return false;
  const int32_t last = db->GetLastItemNum();
  // Added in 64 bits so that large item numbers cannot overflow. With 50000 as the last item, the
  // slices end before 20000, 40000 and 50001, and the third one finishes the look.
  const int32_t end = static_cast<int32_t>(std::min<int64_t>(int64_t{q.left_open_next} + kLeftOpenScanPerStep, int64_t{last} + 1));
  for (int32_t item = q.left_open_next; item < end; ++item) {
    if (!db->WasLeftOpen(item)) continue;
    // Moved on before the item is handled, so the next slice starts behind it whatever the
    // outcome.
    q.left_open_next = item + 1;
    if (RedoLeftOpenAttachment(*db, item)) return true;
  }
  q.left_open_next = end > last ? -1 : end;
  return q.left_open_next >= 0;
}

}  // namespace

// The order matters: a pending failure blocks everything, a busy client is waited for, then a
// finished head is removed, and only then is the next one added. True means that the step should
// be called again.
bool AttachmentQueueStep() {
  TQueue& q = Queue();
  if (q.failed_item != -1) return true;
  IFileTextClient& client = GetFileTextClient();
  client.SwitchOwner(kAttachmentTextOwner);
  client.FlushText();
  if (client.IsEnabled() && client.IsBusy()) return true;
  // Tested again because an error reported during the calls above must be dealt with before the
  // head is removed.
  if (q.failed_item != -1) return true;
  if (q.head_added) {
    // Frees the attachment and deletes its temporary file, which the client is done with by now.
    if (!q.items.empty()) q.items.pop_front();
    q.head_added = false;
  }
  // Only an empty queue gets here, so newly queued attachments go before those left open by an
  // earlier run.
  if (q.items.empty() && LookForLeftOpenAttachments()) return true;
  return AddNextQueuedAttachment();
}

// The head stays queued but counts as not added, so a later step adds it and asks for its text
// anew.
void OnAttachmentAbandoned(int, const std::string&) { Queue().head_added = false; }

// Called by the client for each member of an archive being read. The member takes its message
// details from the head, which is why the head must still be queued. `item_num` hands back the new
// item; on an early false it is not touched.
bool OnAttachmentMember(const std::string& member_path, int64_t size, bool, int& item_num, TDateTime) {
  TQueue& q = Queue();
  const std::string name = LastComponent(member_path);
  TDatabase* db = AllDb();
  plat::ComPtr<IJ8OneUse> token;
  if (q.items.empty() || name.empty() || !db || !db->CanModifyIndex(token)) return false;
  TAttachment member;
  member.Assign(*q.items.front());
  member.FileName = name;
  // A negative size becomes 0, and one too large for the field becomes its maximum.
  member.Size = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(size, 0), INT32_MAX));
  member.TypeText = GetFileTypeName(name, false);
  // The member's own text follows through the client.
  const J8IndexAddResult r = db->AddToIndex(token.Get(), member, true);
  item_num = db->GetLastItemNum();
  return r == iarKeptAll;
}

void OnAttachmentTextError(int item_num, int error_code) {
  // Only notes the item. Completing it takes a modify token, so FinishFailedAttachmentText does
  // that and then lets the queue go on.
  Queue().failed_item = item_num;
  GetScanHost().WriteLogLine(ContentErrorLine("Attachscan: ", error_code));
}

void FinishFailedAttachmentText() {
  TQueue& q = Queue();
  if (q.failed_item == -1) return;
  TDatabase* db = AllDb();
  plat::ComPtr<IJ8OneUse> token;
  // The failure stays noted when the index cannot be changed now, so the next call tries again.
  if (!db || !db->CanModifyIndex(token)) return;
  CompleteWithoutText(*db, token.Get(), q.failed_item);
  q.failed_item = -1;
}

// --- parents and children -------------------------------------------------------

bool IsZipMemberItem(int32_t item_num) {
  TDatabase* db = AllDb();
  if (!db || item_num < 0) return false;
  const std::string path = LowerAscii(db->GetFieldString(mailfield::kPath, item_num));
  const std::string name = LowerAscii(db->GetFieldString(mailfield::kName, item_num));
  // The same test as in GetAttachmentFile: "docs.zip" with the name "a.txt" is a member, while a
  // zip attached as itself has a name ending in .zip and is not.
  return path.ends_with(".zip") && !name.ends_with(".zip");
}

// Looks for the message whose uid equals the stored parent uid. Gives -1 when none is found and
// the first hit when there are several.
int32_t GetParentItem(int32_t item_num) {
  TDatabase* db = AllDb();
  if (!db || item_num < 0) return -1;
  const auto items = ItemsWhere(mailfield::kUid, db->GetFieldString(mailfield::kParentUid, item_num));
  return items.empty() ? -1 : items.front();
}

std::vector<int32_t> GetChildItems(int32_t item_num) {
  TDatabase* db = AllDb();
  if (!db || item_num < 0) return {};
  const std::string uid = db->GetFieldString(mailfield::kUid, item_num);
  // "0" is what an attachment without a parent stores, so searching for it would return all of
  // those as children.
  if (uid.empty() || uid == "0") return {};
  return ItemsWhere(mailfield::kParentUid, uid);
}

// --- the extractor base -----------------------------------------------------------

bool TAttachmentExtractor::Step() {
  // Does not advance StepNumber itself: the called step has to raise it, or the same one runs
  // again. From 3 on the extraction is finished.
  switch (StepNumber) {
    case 0: ReadItemInfo(); break;
    case 1: LocateAttachmentPart(); break;
    case 2: SaveAttachmentPart(); break;
    default: break;
  }
  return StepNumber >= 3;
}

}  // namespace j8
