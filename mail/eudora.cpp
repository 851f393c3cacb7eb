/*
 * Finds the mailboxes of an Eudora folder, reads their messages through each mailbox's table of
 * contents, and queues the attachments that the bodies name. The scanner's idle call makes a pass,
 * and later idle calls hand that pass to the shared mbox code a slice at a time. The pass supplies
 * what is special to Eudora: the folder list, the reader, the attachment step and the change
 * stamp. A mailbox travels as its .toc path, from which the .mbx path is derived. The attachment
 * folder is the one state kept outside the objects, under its own mutex.
 */
#include "mail/eudora.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/file_utils.h"
#include "base/str_utils.h"
#include "index/all_db.h"
#include "mail/attachments.h"
#include "mail/email_message.h"
#include "mail/mime_message.h"
#include "mail/mozilla_scanner.h"
#include "scan/conduit.h"
#include "scan/folder_selection.h"
#include "scan/document_viewer.h"
#include "scan/file_type_names.h"
#include "services/identity.h"
#include "services/scan_log.h"
#include "services/settings_admin_ini.h"
#include "services/settings_safe_ini.h"

namespace j8 {
namespace {

// The message count is the last two bytes of the header, at 102. Entry i starts at 104 + i * 218,
// so entry 2 starts at 540.
constexpr size_t kTocHeader = 104;
constexpr size_t kTocEntry = 218;
constexpr int kMaxFolderDepth = 64;
// A folder map lists a folder's mailboxes, a line each.
constexpr size_t kMaxMapBytes = 16u << 20;

bool IsDir(const std::string& p) {
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& p) {
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Empty when the path does not exist or cannot be resolved. With a null buffer realpath allocates
// the result, which has to be freed here.
std::string RealPath(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return {};
  std::string out = r;
  ::free(r);
  return out;
}

// Cuts at either kind of slash, because old mail holds Windows paths: "C:\mail\a.pdf" gives
// "a.pdf". A path that ends in a slash gives "".
std::string LastName(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// A dot counts only after the last slash: "/m.d/In" becomes "/m.d/In.toc", while "/m.d/In.mbx" has
// its extension replaced.
std::string WithExtension(const std::string& path, const std::string& ext) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
  return path.substr(0, dot) + ext;
}

// Guards g_attach_folder, where an empty string means that no folder has been found yet.
std::mutex g_attach_mutex;
std::string g_attach_folder;

}  // namespace

std::string GetEudoraFolder() {
  if (!AppSettings) return {};
  const std::string folder = AppSettings->ReadString("General", "EudoraFolder", "");
  return IsDir(folder) ? folder : std::string();
}

// Only a folder that was found is cached; after a failure the next call looks again. The mutex is
// held during the whole look-up and is not recursive, so nothing called from here may call this
// function or the reset.
std::string GetEudoraAttachmentFolder() {
  std::lock_guard<std::mutex> lock(g_attach_mutex);
  if (!g_attach_folder.empty()) return g_attach_folder;
  std::string d;
  try {
    d = GetScannerVarConduit(false)->GetEudoraFolder();
  } catch (const std::exception&) {
  }
  if (d.empty()) return {};
  std::string folder;
  const std::string ini = d + "/eudora.ini";
  if (IsFile(ini)) {
    TSafeIni settings(ini);
    folder = settings.ReadString("Settings", "AutoReceiveAttachmentsDirectory", "");
  }
  if (folder.empty() || !IsDir(folder)) folder = d + "/attach";
  if (!IsDir(folder)) return {};
  g_attach_folder = folder;
  LogEmailScan("Using " + folder + " for Eudora attachment folder.", 1);
  return folder;
}

void ResetEudoraAttachmentFolder() {
  std::lock_guard<std::mutex> lock(g_attach_mutex);
  g_attach_folder.clear();
}

// --- the table of contents -----------------------------------------------------

TEudoraTOC::TEudoraTOC(const std::string& toc_path) : path_(toc_path) {
  std::string header;
  // A file shorter than the header leaves ok_ false, and ReadEntries then gives no entries.
  if (!ReadFileHead(toc_path, kTocHeader, header) || header.size() < kTocHeader) return;
  uint16_t count = 0;
  std::memcpy(&count, header.data() + 102, 2);
  count_ = count;
  ok_ = true;
}

// Splits the seconds into a calendar time and reads that as local time, which shifts the result by
// the zone's offset. With 86400 in a zone one hour ahead of UTC, mktime gives 82800 and the result
// is 25569.9583; 25569 is the day number of 1 January 1970.
TDateTime EudoraTocTime(uint32_t seconds) {
  const time_t s = static_cast<time_t>(seconds);
  struct tm wall {};
  if (!gmtime_r(&s, &wall)) return 0;
  // gmtime_r leaves this 0, which would make mktime take summer dates as standard time; -1 lets it
  // decide by the date.
  wall.tm_isdst = -1;
  const time_t utc = mktime(&wall);  // the wall-clock time read as local
  if (utc == static_cast<time_t>(-1)) return 25569.0 + seconds / 86400.0;
  return 25569.0 + static_cast<double>(utc) / 86400.0;
}

void TEudoraTOC::ReadEntries(std::vector<TEudoraEntry>& entries) {
  entries.clear();
  if (!ok_) return;
  // The count is 16 bits, so the whole table is at most about 14 MB.
  std::string toc;
  ReadFileHead(path_, kTocHeader + static_cast<size_t>(count_) * kTocEntry, toc);
  // The header's count is not enough, as the file may be cut short. With a count of 3 and 500
  // bytes, entry 0 ends at 322 and entry 1 would end at 540, so one entry is returned.
  for (int i = 0; i < count_ && kTocHeader + (i + 1) * kTocEntry <= toc.size(); ++i) {
    const char* e = toc.data() + kTocHeader + i * kTocEntry;
    TEudoraEntry entry;
    uint32_t seconds = 0;
    // Entries are 218 bytes long, so every second one starts off a 4-byte boundary; memcpy reads
    // the numbers without needing alignment.
    std::memcpy(&entry.Offset, e, 4);
    std::memcpy(&entry.Length, e + 4, 4);
    std::memcpy(&seconds, e + 8, 4);
    entry.IsRead = e[12] != 0;
    entry.Time = EudoraTocTime(seconds);
    entries.push_back(entry);
  }
  if (static_cast<int>(entries.size()) < count_)
    LogEmailScan(path_ + " lists " + std::to_string(count_) + " messages and holds " +
                     std::to_string(entries.size()),
                 1);
}

// --- the folder walk -------------------------------------------------------------

namespace {

// Returns the number of mailboxes at and below `dir`, going down into each "F" line before reading
// the next. Full names are joined with a backslash: "Jobs" under "Mail" becomes "Mail\Jobs".
int FindEudoraIn(const std::string& dir, TFolderList& list, bool tree_mode, int level,
                 const std::string& parent_name, int depth, TVisitedFolders& visited) {
  const std::string map = dir + "/descmap.pce";
  // The visited set ends loops between folders, and the depth limit bounds the recursion besides.
  // A folder stopped here counts 0, as an empty one does.
  if (!IsFile(map) || depth > kMaxFolderDepth || !visited.FirstVisit(dir)) return 0;
  std::string text;
  ReadFileHead(map, kMaxMapBytes, text);
  std::istringstream in(text);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1)
      fields.push_back(line.substr(start, comma - start));
    fields.push_back(line.substr(start));
    // Commas are split without regard to quotes, so a display name that contains one makes five
    // fields and its line is passed over.
    if (fields.size() != 4) continue;
    const std::string& display = fields[0];
    const std::string& file = fields[1];
    // Only plain names: the map cannot point out of its folder.
    if (file.empty() || file == "." || file == ".." || file.find_first_of("/\\") != std::string::npos) continue;
    const std::string path = dir + "/" + file;
    const std::string full = parent_name.empty() ? display : parent_name + "\\" + display;
    if (fields[2] == "F") {
      if (tree_mode) list.AddFolder(path, display, full, level, "");
      const int n = FindEudoraIn(path, list, tree_mode, level + 1, full, depth + 1, visited);
      count += n;
      // The row had to be added before its children, to stand above them. With n at 0 the empty
      // subfolders have already taken their own rows out, so the last row is this folder's.
      if (tree_mode && n == 0) list.DeleteLast();
    } else if (IsFile(path)) {
      // The map's file must exist, but the .toc is not checked here; a mailbox without one is
      // turned down when TEudoraFolder opens it.
      list.AddFolder(WithExtension(path, ".toc"), display, full, level, "");
      ++count;
    }
  }
  LogEmailScan("Found " + std::to_string(count) + " Eudora folders in " + dir, 1);
  return count;
}

}  // namespace

int FindEudoraFolders(const std::string& dir, TFolderList& list, bool tree_mode, int level,
                      const std::string& parent_name, int depth) {
  // Made anew for each call, so a later walk can visit the same folders again.
  TVisitedFolders visited;
  return FindEudoraIn(dir, list, tree_mode, level, parent_name, depth, visited);
}

// Never returns null: without an Eudora folder the list is empty. In tree mode the root gets a row
// at level 0, but its name is not passed on as a parent, so full names start below it.
std::unique_ptr<TFolderList> GetEudoraFolderList(bool tree_mode, const std::string& dir) {
  auto list = std::make_unique<TFolderList>();
  std::string d = dir;
  if (d.empty()) {
    try {
      d = GetScannerVarConduit(false)->GetEudoraFolder();
    } catch (const std::exception&) {
    }
  }
  if (d.empty()) return list;
  if (tree_mode) list->AddFolder(d, LastName(WithoutTrailingSlashes(d)), LastName(WithoutTrailingSlashes(d)), 0, "");
  FindEudoraFolders(d, *list, tree_mode, 1, "");
  return list;
}

// --- the mailbox reader ------------------------------------------------------------

TEudoraFolder::TEudoraFolder(const TMBoxFolder& folder) : folder_(folder) {
  // Without a .toc, file_ stays null, so HasMailFile is false and OpenFolder gives no reader.
  if (!IsFile(folder.FileName)) return;
  TEudoraTOC toc(folder.FileName);
  toc.ReadEntries(entries_);
  try {
    file_ = std::make_unique<TMBoxFile>(WithExtension(folder.FileName, ".mbx"));
  } catch (const std::exception&) {
    file_.reset();
  }
}

// Takes the message's place and length from the table, not from separator lines in the mail file.
// index_ moves on only after a message was filled, so the progress position counts the messages
// read.
bool TEudoraFolder::ReadMessage(TEmailMessage& message) {
  message.Uid = 0;
  if (!file_ || index_ >= entries_.size()) return false;
  const TEudoraEntry& e = entries_[index_];
  message.Position = e.Offset;
  file_->SetPosition(e.Offset);
  if (e.Length == 0 || !file_->ReadMessage(e.Length)) return false;
  if (!message.Mime) message.Mime = std::make_unique<TMailMessage2000>();
  message.Mime->LoadMessage(file_->MessageText);
  file_->MessageText.clear();
  message.ReadState = e.IsRead ? "Read" : "Unread";
  FillMBoxMessage(message, e.Length, folder_.FolderName, e.Time);
  ++index_;
  return true;
}

// --- attachments -----------------------------------------------------------------

std::string ResolveEudoraAttachment(const std::string& path, std::string& name) {
  // Set before any return, so the caller can list the name of an attachment whose file is not
  // found.
  name = LastName(path);
  const std::string folder = GetEudoraAttachmentFolder();
  const std::string root = folder.empty() ? std::string() : RealPath(folder);
  // Both sides are resolved first, so neither ".." nor a link can lead out of the folder. The
  // added "/" keeps "/m/attach2/a.pdf" from passing as inside "/m/attach". An empty root accepts
  // nothing.
  auto inside = [&](const std::string& p) {
    const std::string real = RealPath(p);
    return !root.empty() && !real.empty() && real.starts_with(root + "/") && IsFile(real);
  };
  if (IsFile(path) && inside(path)) return path;
  LogEmailScan("Could not locate Eudora attachment: " + path, 1);
  if (root.empty() || name.empty() || name == "." || name == "..") return {};
  const std::string by_name = folder + "/" + name;
  return inside(by_name) ? by_name : std::string();
}

// Queues a TAttachment for each named file that is found. `names` gets the names of missing files
// too, joined by commas. The message's uid must be set before the call, since it ties the
// attachments to their message and ReadMessage starts by setting it to 0.
void ProcessEudoraAttachments(TEmailMessage& message, bool& stop, std::string& names) {
  stop = false;
  names.clear();
  static const std::string kMarker = "\r\nAttachment Converted: ";
  const std::string body = message.Body;
  for (size_t at = body.find(kMarker); at != std::string::npos; at = body.find(kMarker, at)) {
    size_t from = at + kMarker.size() + 1;  // the opening quote
    // A marker at the very end of the body puts `from` one past the size, where substr would
    // throw; std::min holds it at the end and the path is then empty.
    const size_t eol = body.find("\r\n", std::min(from, body.size()));
    std::string path = body.substr(std::min(from, body.size()), (eol == std::string::npos ? body.size() : eol) - std::min(from, body.size()));
    for (const char* drop : {"\"", "#10", "#13"})
      for (size_t d = path.find(drop); d != std::string::npos; d = path.find(drop)) path.erase(d, std::strlen(drop));
    // Goes on from the line break itself, not after it: the marker begins with a line break, so
    // the one that ends this line may start the next marker.
    at = eol == std::string::npos ? body.size() : eol;
    std::string name;
    const std::string file = ResolveEudoraAttachment(path, name);
    if (!names.empty()) names += ",";
    names += name;
    if (file.empty()) continue;
    const int64_t size = static_cast<int64_t>(static_cast<uint32_t>(GetFileSize64(file)));
    // A refusal ends the loop and is reported through `stop`; the attachments before this one have
    // already gone to Enqueue.
    if (!CanQueueAttachmentContent(name, size)) {
      stop = true;
      break;
    }
    LogAttachmentOverSizeLimit(message, name, size);
    auto a = std::make_unique<TAttachment>();
    a->FileName = name;
    a->Date = message.Date;
    a->SubjectPrefix = message.SubjectPrefix;
    a->Subject = message.Subject;
    a->Sender = message.Sender;
    a->To = message.To;
    // The field is 32 bits signed, so 3,000,000,000 bytes are stored as 2,147,483,647.
    a->Size = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
    a->TypeText = GetFileTypeName(file, false);
    a->Path = file;
    a->ParentUid = message.Uid;
    a->Kind = "Email";
    a->Position = static_cast<int64_t>(message.Position);
    a->Client = message.Client;
    a->FolderPath = message.FolderPath;
    a->Profile = message.Profile;
    Enqueue(std::move(a));
  }
  message.AttachmentsDone = true;
}

// --- the pass and the scanner ------------------------------------------------------

std::unique_ptr<TFolderList> TIncrementalEudora::GetFolderList() { return GetEudoraFolderList(false, ""); }

std::vector<std::string> TIncrementalEudora::GetExcludedFolders() {
  try {
    return GetScannerVarConduit(false)->GetFolderList(false, ALL_DB, 3);
  } catch (const std::exception&) {
    // An empty list excludes nothing when the conduit cannot answer.
    return {};
  }
}

std::unique_ptr<TMailFolder> TIncrementalEudora::OpenFolder(const TMBoxFolder& folder) {
  auto reader = std::make_unique<TEudoraFolder>(folder);
  if (!reader->HasMailFile()) return nullptr;
  return reader;
}

void TIncrementalEudora::ProcessAttachments(TEmailMessage& message, bool& stop, std::string& names) {
  ProcessEudoraAttachments(message, stop, names);
}

// Covers both files, so a change to the .toc alone, such as a new read state, also changes the
// stamp.
std::string TIncrementalEudora::FolderStamp(const TMBoxFolder& folder) {
  return FileStamp(folder.FileName) + "|" + FileStamp(WithExtension(folder.FileName, ".mbx"));
}

TEudoraEmailScanner::TEudoraEmailScanner() : TEmailScanner(3) {
  if (IsMelvoEdition) Disable();
}

TEudoraEmailScanner::~TEudoraEmailScanner() = default;

void TEudoraEmailScanner::FillFolderSelection(IFolderSelection& form) {
  auto list = GetEudoraFolderList(true, "");
  FillMailFolderSelection(*list, 3, form);
}

void TEudoraEmailScanner::OnScanIdle(bool& done) {
  (void)done;
  // This call only sets the pass up; reading starts with the next one. MailFiles and Ready are
  // taken from the pass after Init.
  if (NewScan || !Pass) {
    LogEmailScan(std::string(50, '*'), 1);
    LogEmailScan("Starting Incremental Eudora Scan", 1);
    Pass = std::make_unique<TIncrementalEudora>(*this);
    Pass->Init();
    // The watch starts before any mail is read, so that a change made during the pass can still be
    // noticed.
    Watch.Watch(Pass->MailFiles);
    BeginRescan(Pass->Ready);
    return;
  }
  RunMBoxScanSlice(*this, *Pass);
}

void TEudoraEmailScanner::PollChanges() {
  // Compares through a temporary pass object, which leaves a running Pass untouched.
  Watch.Poll(*this, [this] { return TIncrementalEudora(*this).HasChangedFolders(); });
}

void TEudoraEmailScanner::OnScanStop() { Watch.Stop(); }

void TEudoraEmailScanner::OnScanComplete() {
  // Without a Pass the next idle call sets up a new one, even when NewScan is not set.
  Pass.reset();
  LogEmailScan("Done Incrementally Scanning Eudora", 1);
}

void TEudoraEmailScanner::StellentHasArrived() {
  if (Pass && Pass->RestartWanted) Restart(false);
}

// Installed means here that the conduit knows an Eudora folder; the program itself is not looked
// for.
bool TEudoraEmailScanner::IsClientInstalled() {
  try {
    return !GetScannerVarConduit(false)->GetEudoraFolder().empty();
  } catch (const std::exception&) {
    return false;
  }
}

// The pointer is not kept here, as the base constructor registers the scanner under source 3.
void CreateEudoraEmailScanner() { new TEudoraEmailScanner(); }

}  // namespace j8
