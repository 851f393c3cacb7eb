/*
 * Reads an OE mail store in short slices: the folder list from folders.dbx, then the message
 * records of one folder file at a time, then single bodies. A pass opens the store, trims the
 * folder list by the conduit's selection and maps paths to folders, so that a folder can be opened
 * as a reader. The reader walks its file over several calls before it hands out messages. A later
 * fetch walks the folder again and finds its message by a computed uid, so scan and fetch must
 * derive uids in the same way.
 */
#include "mail/oe_scanner.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <unordered_map>
#include <unordered_set>

#include "base/temp_file.h"
#include "index/all_db.h"
#include "index/database.h"
#include "index/engine_binding.h"
#include "mail/email_message.h"
#include "mail/mime_message.h"
#include "mail/mozilla_scanner.h"
#include "platform/sys/clock.h"
#include "scan/conduit.h"
#include "scan/document_viewer.h"
#include "services/identity.h"
#include "services/scan_log.h"

namespace j8 {
namespace {

constexpr uint64_t kSliceMs = 50;
constexpr const char* kFoldersFile = "folders.dbx";

bool FileStat(const std::string& path, int64_t& mtime_ns, uint64_t& size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // Widened before the multiplication so that it runs in 64 bits. 2 s and 5 ns give 2000000005.
  mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

// The whole folder list, read node by node (no recursion).
bool ReadFolderList(TOEFile& file, TOEFolderList& folders) {
  // Work list shared with ReadFolders, which takes nodes from it and adds new ones. Only a failure
  // of the first call is reported; after that the loop runs until the list is empty.
  std::vector<uint32_t> pending;
  if (!file.ReadFolders(folders, &pending)) return false;
  while (!pending.empty()) file.ReadFolders(folders, &pending);
  return true;
}

// A conduit that throws a standard exception counts as an empty list, so callers can't tell it
// from a conduit with no folders.
std::vector<std::string> ConduitFolders(bool include) {
  try {
    return GetScannerVarConduit(false)->GetFolderList(include, ALL_DB, 2);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

// The id in front keeps two folders with the same path apart. Id 5 with path a\b gives 5\a\b. The
// conduit's include and exclude lists are compared with this form.
std::string OEFolderKey(const Toe5_FolderInfo& folder) { return std::to_string(folder.Id) + "\\" + folder.Path; }

TOEFolderList ReadOEFolders() {
  TOEFolderList folders;
  TOEFile file(kFoldersFile);
  ReadFolderList(file, folders);
  return folders;
}

// Reads the folder list anew on each call. Folders without a file name are passed over because
// they have no file to open; the first match wins.
bool LocateOEFolderByPath(const std::string& path, Toe5_FolderInfo& folder) {
  for (const Toe5_FolderInfo& f : ReadOEFolders()) {
    if (f.Path == path && !f.FileName.empty()) {
      folder = f;
      return true;
    }
  }
  return false;
}

// Walks down from the folders with id 5 and drops those not in included, stopping at an included
// one. With 5 over 7 over 9 and only 7 included, 5 goes while 7 and 9 stay. Folders outside that
// tree aren't tested against included.
void PruneOEFolders(TOEFolderList& folders, const std::vector<std::string>& included) {
  const std::unordered_set<std::string> keep(included.begin(), included.end());
  std::unordered_multimap<uint32_t, size_t> children;
  for (size_t i = 0; i < folders.size(); ++i) children.emplace(folders[i].ParentId, i);
  std::vector<size_t> todo;
  for (size_t i = 0; i < folders.size(); ++i)
    if (folders[i].Id == 5) todo.push_back(i);
  // Parent ids come from the file and may form a loop; visiting an index once makes the walk end.
  std::unordered_set<size_t> seen;
  while (!todo.empty()) {
    const size_t i = todo.back();
    todo.pop_back();
    if (!seen.insert(i).second) continue;
    Toe5_FolderInfo& f = folders[i];
    if (keep.count(OEFolderKey(f))) continue;  // the whole subtree stays
    f.FileName.clear();
    auto [from, to] = children.equal_range(f.Id);
    for (auto it = from; it != to; ++it) todo.push_back(it->second);
  }
  folders.erase(std::remove_if(folders.begin(), folders.end(),
                               [](const Toe5_FolderInfo& f) { return f.FileName.empty(); }),
                folders.end());
}

// Fills the summary fields from the record and derives the uid from them. DuplicateCount is an
// input: set it before the call if the message is a further copy.
void FillOEMessage(TEmailMessage& m, const Toe5_FolderInfo& folder, const TOEMessageInfo& r) {
  m.Client = "OE";
  m.FolderPath = folder.Path;
  m.StoreId.clear();
  m.FolderId = std::to_string(folder.Id);
  m.ReadState = (r.Flags & 0x80) ? "Read" : "Unread";
  m.Sender = r.SenderName;
  m.Date = FileTimeToLocalDateTime(r.TimeReceived);
  SplitSubjectPrefix(r.Subject, m.SubjectPrefix, m.Subject);
  // A negative size in the record becomes 0.
  m.Size = std::max<int32_t>(r.Size, 0);
  // The key is made from m itself, so the fields above must be set first. Eid1 serves only as
  // input to the uid and is cleared afterwards.
  m.Eid1 = r.MessageId + MakeEmailSummaryKey(m);
  // Tells identical copies apart: a count of 2 appends #2, which changes the text the uid is made
  // from. The first copy gets no suffix.
  if (m.DuplicateCount > 0) m.Eid1 += "#" + std::to_string(m.DuplicateCount);
  m.SourceId = static_cast<uint32_t>(MakeSourceId(m.StoreId, "", m.Client + " Email"));
  m.Uid = MakeEmailUid(m.ReadState, "", m.Eid1, "", "", m.FolderPath, m.FolderId, m.SourceId);
  m.Eid1.clear();
}

// --- the reader of one folder file --------------------------------------------------

TOEFolderItems::TOEFolderItems(const Toe5_FolderInfo& folder) : folder_(folder), file_(folder.FileName) {
  // Time and size as of opening, the baseline that FileChanged compares with.
  if (file_.IsOpen()) FileStat(file_.Path(), mtime_ns_, size_);
  walking_ = file_.IsOpen();
}

// A file that can no longer be queried counts as changed; a reader that never opened its file
// reports no change.
bool TOEFolderItems::FileChanged() {
  if (!file_.IsOpen()) return false;
  int64_t ns = 0;
  uint64_t size = 0;
  return !FileStat(file_.Path(), ns, size) || ns != mtime_ns_ || size != size_;
}

void TOEFolderItems::WalkStep() {
  const uint64_t start = plat::TickMillis();
  // Time is checked between steps, so one long step can overrun the slice. What is left in
  // pending_ is taken up by the next call.
  while (!pending_.empty() && plat::TickMillis() - start <= kSliceMs) {
    if (!file_.ReadMessagesStep(records_, pending_)) {
      if (!pending_.empty()) LogEmailScan("OE walk of " + file_.Path() + " stopped at a record that does not hold", 1);
      // Dropping the rest ends the walk, and the records gathered so far are still handed out.
      pending_.clear();
    }
  }
  walking_ = !pending_.empty();
}

// True with Uid 0 and no current record means that the walk is still under way and the caller
// should call again. False means the end, or a file that isn't open.
bool TOEFolderItems::ReadMessage(TEmailMessage& m) {
  current_ = nullptr;
  m.Uid = 0;
  if (!file_.IsOpen()) return false;
  if (walking_) {
    WalkStep();
    if (walking_) return true;  // call again
  }
  if (index_ + 1 >= static_cast<int64_t>(records_.size())) {
    // Parks the index at the end so that repeated calls keep returning false. With 3 records and
    // index 2, it becomes 3 and stays there.
    index_ = static_cast<int64_t>(records_.size());
    return false;
  }
  // The pointer into records_ holds because records are handed out only after the walk, when the
  // vector no longer grows.
  current_ = &records_[static_cast<size_t>(++index_)];
  FillOEMessage(m, folder_, *current_);
  m.Position = current_->Offset;
  return true;
}

// Derives the uid again from the current record, so that a changed DuplicateCount takes effect.
// Without a current record m is left alone.
void TOEFolderItems::Reidentify(TEmailMessage& m, const TMBoxFolder&) {
  if (current_) FillOEMessage(m, folder_, *current_);
}

// Needs a preceding ReadMessage that delivered a record. The record's fields are saved first
// because reading the body writes into the same m.
bool TOEFolderItems::PrepareBody(TEmailMessage& m) {
  if (!current_) return false;
  const TOEMessageInfo& r = *current_;
  if (GetLogDetailLevel(TLogKind::Email) > 1) {
    LogEmailScan("Email properties:", 3);
    LogEmailScan("\tSender: " + m.Sender, 3);
    LogEmailScan("\tReceived: " + FormatDateTimeStr(EmailDateText(m.Date)), 3);
    LogEmailScan("\tReFwd: " + m.SubjectPrefix, 3);
    LogEmailScan("\tSubject: " + m.Subject, 3);
    LogEmailScan("\tSize: " + std::to_string(m.Size), 3);
  }
  // The record's fields are the message's; the body's headers fill the rest.
  const std::string sender = m.Sender, prefix = m.SubjectPrefix, subject = m.Subject;
  const TDateTime date = m.Date;
  const int32_t size = m.Size;
  if (!file_.ReadMessageBody(r.BodyOffset, m)) {
    LogEmailScan("oeFile.ReadMessage FAILED", 1);
    return false;
  }
  // The sender goes the other way round from the fields below: the one from the body wins and the
  // record's is only a fallback.
  if (m.Sender.empty()) m.Sender = sender;
  // Prefix and subject are restored as a pair, so a prefix from the record is never joined to a
  // subject from the headers.
  if (!subject.empty() || !prefix.empty()) {
    m.SubjectPrefix = prefix;
    m.Subject = subject;
  }
  if (date != 0) m.Date = date;
  if (size > 0) m.Size = size;
  return true;
}

// --- the pass ------------------------------------------------------------------------

bool TIncrementalOE::OpenStore() {
  TOEFile file(kFoldersFile);
  if (!file.IsOpen()) return false;
  LogEmailScan("Enumerating OE Folders", 1);
  folders_.clear();
  ReadFolderList(file, folders_);
  return true;
}

std::unique_ptr<TFolderList> TIncrementalOE::GetFolderList() {
  // Prunes folders_ in place, so OpenStore must have filled it before.
  PruneOEFolders(folders_, ConduitFolders(true));
  const std::vector<std::string> excluded = ConduitFolders(false);
  const std::unordered_set<std::string> out(excluded.begin(), excluded.end());
  const std::string root = GetOEStoreRoot();
  auto list = std::make_unique<TFolderList>();
  by_path_.clear();
  for (const Toe5_FolderInfo& f : folders_) {
    if (out.count(OEFolderKey(f))) {
      // The state is erased under the same full path that AddFolder gets for a listed folder.
      // Exclusion matches this folder's own key only, not its subfolders.
      EraseFolderScanState(root + f.FileName);
      continue;
    }
    if (!by_path_.emplace(f.Path, f).second) continue;  // two folders of one path: the first
    list->AddFolder(root + f.FileName, f.Name, f.Path, f.Depth, "");
  }
  LogEmailScan("Found " + std::to_string(list->Count()) + " folders", 1);
  return list;
}

// FolderName has to equal a path that GetFolderList put into by_path_. An unknown path or a file
// that doesn't open gives null.
std::unique_ptr<TMailFolder> TIncrementalOE::OpenFolder(const TMBoxFolder& folder) {
  auto it = by_path_.find(folder.FolderName);
  if (it == by_path_.end()) return nullptr;
  auto reader = std::make_unique<TOEFolderItems>(it->second);
  if (!reader->IsOpen()) return nullptr;
  return reader;
}

void TIncrementalOE::ProcessAttachments(TEmailMessage& message, bool& stop, std::string& names) {
  bool skipped = false;
  QueueMessageAttachments(message, skipped, names);
  stop = skipped;
}

// --- the scanner -------------------------------------------------------------------

TOEEmailScanner::TOEEmailScanner() : TEmailScanner(2) {}

TOEEmailScanner::~TOEEmailScanner() = default;

// The first call, or one with NewScan set, opens the store and begins the rescan; later calls each
// run one slice of the pass.
void TOEEmailScanner::OnScanIdle(bool& done) {
  (void)done;
  if (NewScan || !Pass) {
    LogEmailScan(std::string(50, '*'), 1);
    LogEmailScan("Starting Incremental OE Scan", 1);
    Pass = std::make_unique<TIncrementalOE>(*this);
    if (!Pass->OpenStore()) {
      // No store: nothing is removed, the scan completes.
      LogEmailScan("Unable to open " + GetOEStoreRoot() + kFoldersFile, 1);
      BeginRescan(false);
      return;
    }
    Pass->Init();
    BeginRescan(Pass->Ready);
    return;
  }
  RunMBoxScanSlice(*this, *Pass);
}

void TOEEmailScanner::OnScanComplete() {
  // Without a pass, the next OnScanIdle starts from a newly opened store.
  Pass.reset();
  LogEmailScan("Done Incrementally Scanning OE", 1);
  ScanDone();
}

void TOEEmailScanner::StellentHasArrived() {
  if (Pass && Pass->RestartWanted) Restart(false);
}

void TOEEmailScanner::FillFolderSelection(IFolderSelection& form) {
  LogEmailScan("Enumerating OE folders for folder selection dialog...", 1);
  const std::vector<std::string> list = ConduitFolders(false);
  const std::unordered_set<std::string> excluded(list.begin(), list.end());
  TOEFolderList folders = ReadOEFolders();
  // After this sort an index also stands for path order, which the index sort of the children
  // below relies on.
  std::stable_sort(folders.begin(), folders.end(),
                   [](const Toe5_FolderInfo& a, const Toe5_FolderInfo& b) { return a.Path < b.Path; });
  std::unordered_multimap<uint32_t, size_t> children;
  for (size_t i = 0; i < folders.size(); ++i) children.emplace(folders[i].ParentId, i);
  std::vector<char> added(folders.size(), 0);
  // Depth first with a stack, children in path order; a folder is added
  // once, so a parent loop ends.
  std::vector<std::pair<size_t, int>> todo;  // folder, parent node
  // Pushed from last to first, so that the first root in path order comes off the stack first.
  for (size_t i = folders.size(); i-- > 0;)
    if (folders[i].Depth == 0) todo.push_back({i, -1});
  while (!todo.empty()) {
    const auto [i, parent] = todo.back();
    todo.pop_back();
    const Toe5_FolderInfo& f = folders[i];
    // The children of a folder skipped here aren't pushed, so they don't appear through it either.
    if (added[i] || f.Id == 0 || f.Name.empty()) continue;
    added[i] = 1;
    const std::string key = OEFolderKey(f);
    // State 1 marks a folder on the conduit's exclude list, 2 any other.
    const int node = form.AddFolderNode(parent, f.Name, excluded.count(key) ? 1 : 2, key);
    std::vector<size_t> below;
    auto [from, to] = children.equal_range(f.Id);
    for (auto it = from; it != to; ++it) below.push_back(it->second);
    std::sort(below.rbegin(), below.rend());  // so that the first comes off the stack first
    for (size_t c : below) todo.push_back({c, node});
  }
  form.ExpandAllNodes();
}

bool TOEEmailScanner::IsClientInstalled() {
  const std::string root = GetOEStoreRoot();
  struct stat st {};
  return !root.empty() && ::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void CreateOEEmailScanner() { new TOEEmailScanner(); }

// --- fetching a message and its attachments ------------------------------------------

std::unique_ptr<TEmailMessage> FetchOEMessage(const std::string& folder_path, uint32_t uid) {
  Toe5_FolderInfo folder;
  if (!LocateOEFolderByPath(folder_path, folder)) return nullptr;
  TOEFolderItems reader(folder);
  auto m = std::make_unique<TEmailMessage>(true);
  // Identical copies share a uid but for their count: count them as the
  // scan did.
  std::unordered_map<uint32_t, int> met;
  for (;;) {
    m->Clear();
    m->Client = "OE";
    if (!reader.ReadMessage(*m)) return nullptr;
    // The walk isn't finished yet and m holds no message, so go round again.
    if (!reader.Current()) continue;
    // A first copy with uid A keeps it. A second also starts as A, finds it met, takes count 1 and
    // gets a new uid B. A third passes A and B and ends with count 2.
    while (met[m->Uid]++ > 0) {
      ++m->DuplicateCount;
      FillOEMessage(*m, folder, *reader.Current());
    }
    if (m->Uid == uid) break;
  }
  if (!reader.PrepareBody(*m)) return nullptr;
  if (m->Mime && m->Mime->NeedsClassifying) m->Mime->Reset();
  return m;
}

// Builds a small HTML message from the indexed fields of an item, not from the mail store. Returns
// the path written, or an empty string on failure.
std::string WriteOEMessageFile(int32_t item_num, const std::string& file_name, bool temporary) {
  TDatabase* db = DatabaseFromId(ALL_DB);
  if (!db) return {};
  std::string date, to, from, subject, body;
  {
    // Held only while the fields are copied; formatting and writing the file happen without the
    // lock.
    DBAccessLockHold hold;
    if (!db->IsValid(item_num)) return {};
    date = db->GetFieldString(mailfield::kDate, item_num);
    to = db->GetFieldString(mailfield::kTo, item_num);
    from = db->GetFieldString(mailfield::kFrom, item_num);
    subject = db->GetFieldString(mailfield::kSubjectAll, item_num);
    body = db->GetFieldString(mailfield::kBody, item_num);
  }
  // A stored value never adds a header line of its own.
  auto one_line = [](std::string v) {
    for (char& c : v)
      if (c == '\r' || c == '\n') c = ' ';
    return v;
  };
  std::string text;
  char* end = nullptr;
  const double day = std::strtod(date.c_str(), &end);
  // The date is stored as a number in text form. 45000.5 is used, while an empty value, 0 or
  // trailing text such as 45000 x leaves the Date line out.
  if (!date.empty() && end && *end == '\0' && day != 0) {
    const std::string rfc = FormatRFC822Date(day);
    if (!rfc.empty()) text += "Date: " + rfc + "\r\n";
  }
  text += "To: " + one_line(to) + "\r\n";
  std::vector<std::string> addresses;
  ParseAddressList(from, addresses);
  // Exactly one parsed address is written by itself; with none or several the stored text is used
  // whole.
  text += "From: " + one_line(addresses.size() == 1 ? addresses[0] : from) + "\r\n";
  text += "Subject: " + one_line(subject) + "\r\n";
  text += "Content-Type: text/html\r\n\r\n" + body + "\r\n";
  std::string path = file_name;
  if (temporary) {
    const size_t slash = file_name.find_last_of("/\\");
    path = TTempFile::Create(slash == std::string::npos ? file_name : file_name.substr(slash + 1))->FileName();
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  // Tested after close, so a failed open, write or final flush all give an empty path.
  return out ? path : std::string();
}

// StepNumber drives the extractor: 1 means the item is known, 2 that the part is ready to save, 3
// that it ended, by success or failure.
void TOEAttachmentExtractor::ReadItemInfo() {
  TAttachmentItemInfo info;
  if (!ReadAttachmentItemInfo(ItemNum, info)) {
    StepNumber = 3;
    return;
  }
  FolderPath = info.FolderPath;
  ParentUid = info.ParentUid;
  PartIndex = info.PartIndex;
  StepNumber = 1;
}

void TOEAttachmentExtractor::LocateAttachmentPart() {
  Message = FetchOEMessage(FolderPath, ParentUid);
  if (!Message || !BeginAttachmentPart(*Message, PartIndex, FileName)) {
    Message.reset();
    StepNumber = 3;
    return;
  }
  StepNumber = 2;
}

void TOEAttachmentExtractor::SaveAttachmentPart() {
  // While the slice function returns false the step stays at 2 and Message is kept for the next
  // call.
  if (!SaveAttachmentPartSlice(*Message, PartIndex, Invert, FileName)) return;
  Message.reset();
  StepNumber = 3;
}

std::unique_ptr<TAttachmentExtractor> CreateOEAttachmentExtractor(int32_t item_num, bool invert) {
  return std::make_unique<TOEAttachmentExtractor>(item_num, invert);
}

}  // namespace j8
