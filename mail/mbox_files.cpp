/*
 * Scans mail folders into an index in small resumable steps. Init builds the folder list and
 * removes indexed folders that are no longer on it, MeasureStep cuts the list to changed folders
 * and sums their sizes, and Step opens a folder, reads a message, settles its uid against the
 * indexed items and adds it. These steps share one Message, where uid 0 means nothing to add, and
 * message_pending_, which sends the next Step back to the same message instead of reading on.
 * TMBoxFile supplies the raw message text, and the Fill and Extract functions turn parsed mail
 * into index fields.
 */
#include "mail/mbox_files.h"

#include <fcntl.h>
#include <string.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/buffered_file.h"
#include "base/exception.h"
#include "base/str_utils.h"
#include "index/all_db.h"
#include "index/database.h"
#include "index/engine_binding.h"
#include "mail/attachments.h"
#include "mail/email_message.h"
#include "mail/email_scanner.h"
#include "mail/mime_message.h"
#include "platform/sys/clock.h"
#include "scan/conduit.h"
#include "scan/folder_selection.h"
#include "scan/progress_scanner.h"
#include "scan/scanner_database.h"
#include "scan/scanner_host.h"
#include "services/scan_log.h"

namespace j8 {
namespace {

constexpr size_t kChunk = 65536;

int64_t StatNanos(const struct stat& st) {
  return plat::TimespecNanos(st.st_mtim);
}

std::string Hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

// The search resumes at the offset of the erased text, so adjacent copies all go: removing "ab"
// from "abab" leaves nothing. The searched text must not be empty, since an empty string matches
// at the same place forever.
void RemoveAll(std::string& s, const std::string& what) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

}  // namespace

// --- folder records -------------------------------------------------------------

void TFolderList::AddFolder(const std::string& file_name, const std::string& display_name,
                            const std::string& folder_name, int level, const std::string& profile) {
  items_.push_back({file_name, display_name, folder_name, profile, level});
}

void TFolderList::DeleteFolder(int index) {
  if (index < 0 || index >= Count()) return;
  items_.erase(items_.begin() + index);
}

void TFolderList::DeleteLast() {
  if (!items_.empty()) items_.pop_back();
}

TMBoxFolder* TFolderList::FindFolder(const std::string& profile, const std::string& folder_name) {
  for (TMBoxFolder& f : items_)
    if (f.Profile == profile && f.FolderName == folder_name) return &f;
  return nullptr;
}

// The selection tree stores this key and the excluded list is searched for it, so a change of
// separator would stop existing exclusions from matching.
std::string MailFolderKey(const TMBoxFolder& folder) { return folder.Profile + "\\" + folder.FolderName; }

// The list must be sorted in ascending string order, because the binary search can miss keys in an
// unsorted one. Null means that nothing is excluded.
bool IsFolderExcluded(const std::vector<std::string>* excluded, const std::string& key) {
  if (!excluded) return false;
  return std::binary_search(excluded->begin(), excluded->end(), key);
}

void FillMailFolderSelection(TFolderList& list, int source, IFolderSelection& form) {
  std::vector<std::string> excluded;
  try {
    excluded = GetScannerVarConduit(false)->GetFolderList(false, ALL_DB, source);
  } catch (const std::exception&) {
    // No scan state for the source yet: every folder is ticked.
  }
  // The last node of each level and the parent of each node: a record of
  // the current level follows that level's last node, a record of another
  // level hangs below the last node of the level above it (or the top one).
  std::vector<int> last;
  std::unordered_map<int, int> parent_of;
  int level = 0;
  // For levels 0, 1, 1, 2, 0 named A to E: A gets no parent, B hangs below A, C takes over B's
  // parent A, D hangs below C, and E is at the top again. The records must therefore arrive in
  // tree order, parents before children.
  for (int i = 0; i < list.Count(); ++i) {
    const TMBoxFolder& f = *list.GetFolder(i);
    const std::string key = MailFolderKey(f);
    // A negative level is filed as level 0, so it cannot become a huge index.
    const size_t at = static_cast<size_t>(std::max(f.Level, 0));
    if (last.size() <= at) last.resize(at + 1, -1);
    int parent = -1;
    if (f.Level == level) {
      if (last[at] >= 0) parent = parent_of[last[at]];
    } else {
      level = f.Level;
      // When a level is skipped, as from 0 straight to 2, the slot for level 1 still holds -1 and
      // the node goes below the last top-level node.
      if (at > 0) parent = last[at - 1] >= 0 ? last[at - 1] : last[0];
    }
    const int node = form.AddFolderNode(parent, f.DisplayName, IsFolderExcluded(&excluded, key) ? 1 : 2, key);
    parent_of[node] = parent;
    last[at] = node;
  }
  form.ExpandAllNodes();
}

TDateTime FileLocalWriteTime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return UnixNanosToLocalDateTime(StatNanos(st));
}

// A file of 2048 bytes written 1.5 seconds after the epoch gives "1500000000:2048". The text is
// saved and later compared as a whole, so a new format would make folders with a saved stamp count
// as changed.
std::string FileStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return std::to_string(StatNanos(st)) + ":" + std::to_string(static_cast<uint64_t>(st.st_size));
}

// --- TMBoxFile --------------------------------------------------------------------

TMBoxFile::TMBoxFile(const std::string& file_name) : name_(file_name) {
  fd_ = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // The size, time and inode come from the open descriptor, not the name, so they describe the
  // very file that will be read even if the name is given to another one meanwhile.
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    // The destructor does not run when a constructor throws, so the descriptor has to be closed
    // here.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw Exception("Could not open mail file: " + file_name);
  }
  size_ = static_cast<uint64_t>(st.st_size);
  mtime_ns_ = StatNanos(st);
  ino_ = static_cast<uint64_t>(st.st_ino);
}

TMBoxFile::~TMBoxFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool TMBoxFile::FileChanged() {
  struct stat st {};
  // Looking the name up again catches a file replaced by a rename: the open descriptor would still
  // show the old file, while the name now leads to another inode.
  if (::stat(name_.c_str(), &st) != 0) return true;
  return StatNanos(st) != mtime_ns_ || static_cast<uint64_t>(st.st_size) != size_ ||
         static_cast<uint64_t>(st.st_ino) != ino_;
}

// Partial reads are continued and interrupted ones repeated, so a count below the requested one
// means the end of the file or a read error. The offset is passed explicitly; pos_ plays no part
// and stays as it is.
size_t TMBoxFile::ReadAt(uint64_t at, char* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool TMBoxFile::AtMessageStart() {
  char buf[256];
  const size_t n = ReadAt(pos_, buf, sizeof buf);
  size_t len = 0;
  while (len < n && buf[len] != '\r' && buf[len] != '\n') ++len;
  // At the end of the file nothing is read and the length is 0, so a normal end, like a short
  // stray line, gives false without a log entry.
  if (len < 5) return false;
  if (std::memcmp(buf, "From ", 5) == 0) return true;
  LogEmailScan("Error finding message boundary in " + name_, 1);
  return false;
}

// Reads in blocks of 4096 bytes, so the 64 KB limit is reached after 16 blank blocks. Only pos_
// changes; the caller still has to check that a message starts there.
void TMBoxFile::SkipLeadingBlankLines() {
  char buf[4096];
  uint64_t at = 0;
  while (at < kMaxLeadingBlankBytes) {
    const size_t n = ReadAt(at, buf, sizeof buf);
    size_t i = 0;
    while (i < n && IsMBoxBlank(buf[i])) ++i;
    at += i;
    if (i < n || n < sizeof buf) break;
  }
  // Back to the start of the line that holds the first non-blank byte.
  while (at > 0 && ReadAt(at - 1, buf, 1) == 1 && buf[0] != '\n') --at;
  pos_ = at;
}

bool TMBoxFile::ReadMessage(uint64_t length) {
  MessageText.clear();
  Truncated = false;
  // Some tools write blank lines before the first "From " line; the first
  // message starts at that line.
  if (length == 0 && pos_ == 0) SkipLeadingBlankLines();
  if (!AtMessageStart()) return false;
  const uint64_t start = pos_;
  if (length > 0) {
    const uint64_t want = std::min(length, kMaxMBoxMessageBytes);
    Truncated = want < length;
    MessageText.resize(static_cast<size_t>(want));
    // The text is first sized for the wanted bytes and then cut to those the file delivered, so no
    // zero padding is left when the file ends early.
    MessageText.resize(ReadAt(start, MessageText.data(), MessageText.size()));
    pos_ = start + MessageText.size();
    return true;
  }
  // Split mode: look for LF "From " in chunks; each search also covers the
  // last bytes before the new chunk, so a boundary across two chunks is found.
  static constexpr char kPattern[] = "\nFrom ";
  // The length leaves out the terminating null. As the pattern begins with LF and the search
  // begins at the F of the message's own "From " line, that line cannot end the message at once.
  constexpr size_t kPatternLen = 6;
  std::string skip;  // the chunk in use once the message is over its cap
  uint64_t at = start;  // file offset of the next chunk
  uint64_t end = size_;  // where the message ends
  std::string tail;      // the last bytes of the previous chunk, when skipping
  for (;;) {
    // The cap is 1024 full chunks, so the kept text lands exactly on it. From then on chunks go
    // through the skip buffer, which is overwritten each round, and memory stays bounded however
    // long the message is.
    const bool keep = MessageText.size() < kMaxMBoxMessageBytes;
    std::string& buf = keep ? MessageText : skip;
    size_t base = keep ? MessageText.size() : 0;
    if (!keep) {
      skip.assign(tail);
      base = skip.size();
    }
    buf.resize(base + kChunk);
    const size_t n = ReadAt(at, buf.data() + base, kChunk);
    buf.resize(base + n);
    // A match cut by the chunk border has at most 5 of its 6 bytes before the new data, so with
    // 65536 bytes already held the search starts at 65531. Earlier bytes were searched in the
    // previous round.
    const size_t from = base >= kPatternLen - 1 ? base - (kPatternLen - 1) : 0;
    const void* hit = n == 0 ? nullptr : ::memmem(buf.data() + from, buf.size() - from, kPattern, kPatternLen);
    if (hit) {
      // Adding 1 steps over the LF, which stays with the message. With start 100 and the text
      // "From a", "x", an empty line and "From b", each ended by LF, the hit is at 9, off is 10,
      // and the next message starts at file offset 110.
      const size_t off = static_cast<size_t>(static_cast<const char*>(hit) - buf.data()) + 1;
      // off is the offset of "From " in buf; its file offset:
      end = at - base + off;
      if (keep) MessageText.resize(off);
      break;
    }
    at += n;
    // A short chunk is taken as the end of the file, and end keeps its initial value, the size
    // recorded at opening.
    if (n < kChunk) break;
    if (!keep) tail = skip.substr(skip.size() - std::min(skip.size(), kPatternLen - 1));
  }
  // When bytes were skipped, end has moved on while MessageText stopped growing, so the difference
  // reveals the cut. A 70 MB message is logged as 70 MB and keeps 64 MB.
  if (MessageText.size() > kMaxMBoxMessageBytes || end - start > MessageText.size()) {
    if (MessageText.size() > kMaxMBoxMessageBytes) MessageText.resize(kMaxMBoxMessageBytes);
    Truncated = true;
    LogEmailScan("A message of " + std::to_string((end - start) >> 20) + " MB in " + name_ +
                     " is indexed from its first " + std::to_string(kMaxMBoxMessageBytes >> 20) + " MB",
                 1);
  }
  pos_ = end;
  return true;
}

// --- members of a message -----------------------------------------------------------

uint32_t MakeMBoxUid(TEmailMessage& message) {
  std::string text = message.Profile + "\\" + message.FolderPath + "\r\n";
  if (message.Mime)
    for (const std::string& h : message.Mime->HeaderLines) text.append(h).append("\r\n");
  text += message.ReadState;
  if (message.DuplicateCount > 0) text += "#" + std::to_string(message.DuplicateCount);
  return StrCrc32(text);
}

void FillMBoxMessage(TEmailMessage& message, int64_t size, const std::string& folder_name,
                     TDateTime fallback_date) {
  // The uid is computed last because it covers the folder path set here and the header lines of
  // Mime. Profile and Client must already be filled in, as ReadNext does before each read.
  message.FolderPath = folder_name;
  if (!message.Mime) message.Mime = std::make_unique<TMailMessage2000>();
  TMailMessage2000& mime = *message.Mime;
  if (mime.NeedsClassifying) mime.Reset();
  message.Sender = FormatNameAddress(mime.GetFromName(), mime.GetFromAddress());
  message.Date = mime.GetDate();
  if (message.Date == 0) message.Date = fallback_date;
  SplitSubjectPrefix(mime.GetSubject(), message.SubjectPrefix, message.Subject);
  // The index field has 32 bits, so a size of 3,000,000,000 becomes 2,147,483,647 rather than a
  // negative number, and a negative size becomes 0.
  message.Size = static_cast<int32_t>(std::clamp<int64_t>(size, 0, INT32_MAX));
  message.SourceId = static_cast<uint32_t>(MakeSourceId("", message.Profile, message.Client + " Email"));
  message.Uid = MakeMBoxUid(message);
}

void ExtractMBoxBody(TEmailMessage& message) {
  TakeMimeBody(message);
  if (message.Client == "Eudora") {
    if (message.Body.find("<html>") != std::string::npos || message.Body.find("<HTML>") != std::string::npos)
      message.BodyIsHtml = true;
    // The marks with CR LF come before the bare ones; in the other order the bare mark would go
    // first and leave its line end behind as an extra blank line.
    for (const char* mark : {"<x-flowed>\r\n", "<x-flowed>", "</x-flowed>\r\n", "</x-flowed>"})
      RemoveAll(message.Body, mark);
  }
}

bool TMailFolder::PrepareBody(TEmailMessage& message) {
  if (message.Mime && message.Mime->NeedsClassifying) message.Mime->Reset();
  ExtractMBoxBody(message);
  FillEmailFromMime(message);
  return true;
}

void TMailFolder::Reidentify(TEmailMessage& message, const TMBoxFolder& folder) {
  FillMBoxMessage(message, message.Size, folder.FolderName, 0);
}

// --- the pass ---------------------------------------------------------------------

TIncrementalMBox::TIncrementalMBox(TProgressScanner& scanner)
    : Message(std::make_unique<TEmailMessage>(true)), Scanner(scanner) {}

// Defined here rather than in the header, where TEmailMessage is only declared: destroying the
// unique_ptr needs the complete type.
TIncrementalMBox::~TIncrementalMBox() = default;

std::string TIncrementalMBox::FolderStamp(const TMBoxFolder& folder) { return FileStamp(folder.FileName); }

bool TIncrementalMBox::UnchangedSinceScan(const TMBoxFolder& f) {
  const TDateTime saved = ReadFolderScanTime(f.FileName);
  const std::string saved_stamp = ReadFolderScanStamp(f.FileName);
  // A saved time of 0 means no complete scan is on record. An empty saved stamp leaves the
  // decision to the time alone; otherwise both must match.
  return saved != 0 && SameScanTime(saved, FileLocalWriteTime(f.FileName)) &&
         (saved_stamp.empty() || saved_stamp == FolderStamp(f));
}

// Works on a folder list of its own, so it needs no Init and does not disturb a pass in progress.
bool TIncrementalMBox::HasChangedFolders() {
  auto folders = GetFolderList();
  if (!folders) return false;
  const std::vector<std::string> excluded = GetExcludedFolders();
  for (int i = 0; i < folders->Count(); ++i) {
    const TMBoxFolder& f = *folders->GetFolder(i);
    if (!IsFolderExcluded(&excluded, MailFolderKey(f)) && !UnchangedSinceScan(f)) return true;
  }
  return false;
}

void TIncrementalMBox::Init() {
  client_ = GetClientName();
  Message->Client = client_;
  folders_ = GetFolderList();
  if (!folders_) folders_ = std::make_unique<TFolderList>();
  const std::vector<std::string> excluded = GetExcludedFolders();
  if (!excluded.empty()) {
    // Runs from the end because a deletion shifts the later records down, and a forward loop would
    // step over one of them.
    for (int i = folders_->Count() - 1; i >= 0; --i) {
      TMBoxFolder& f = *folders_->GetFolder(i);
      if (!IsFolderExcluded(&excluded, MailFolderKey(f))) continue;
      // The items of an excluded folder are deleted further down. Its scan state must go with
      // them, or the folder would pass as unchanged when it is included again and its mail would
      // stay out of the index.
      EraseFolderScanState(f.FileName);
      folders_->DeleteFolder(i);
    }
  }
  MailFiles.clear();
  // Taken before MeasureStep removes unchanged folders, so these files are listed too.
  for (int i = 0; i < folders_->Count(); ++i) MailFiles.push_back(folders_->GetFolder(i)->FileName);
  measuring_ = true;
  grand_total_ = 0;
  Scanner.Progress().SetTotal(0);
  LogEmailScan("Actually scanning " + std::to_string(folders_->Count()) + " folders", 1);
  folder_index_ = new_count_ = 0;
  done_total_ = 0;
  Ready = true;
  // The items of folders that vanished or were excluded go; every listed
  // folder has its properties.
  auto* db = dynamic_cast<TFolderDatabase*>(DatabaseFromId(ALL_DB));
  if (!db) return;
  try {
    // This must happen before MeasureStep, while the list still holds unchanged folders;
    // afterwards they would look vanished and lose their items. A key such as "Work|Inbox" splits
    // at the first bar into profile and folder, and a key without a bar is a profile with an empty
    // folder name.
    for (const std::string& rest : db->ListFolderKeys(client_)) {
      const size_t bar = rest.find('|');
      const std::string profile = bar == std::string::npos ? rest : rest.substr(0, bar);
      const std::string folder = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
      if (!folders_->FindFolder(profile, folder)) {
        Scanner.DeleteFolderItems(folder, profile, "");
        db->DeleteFolderProps(client_, rest);
      }
    }
    for (int i = 0; i < folders_->Count(); ++i) {
      const TMBoxFolder& f = *folders_->GetFolder(i);
      db->GetFolderProps(client_, f.Profile + "|" + f.FolderName);
    }
  } catch (const std::exception& e) {
    LogEmailScan(std::string("Folder properties not available: ") + e.what(), 2);
  }
}

void TIncrementalMBox::SetProgress(int64_t position) {
  // The progress counts in units that fit the display's numbers.
  const int64_t scale = grand_total_ / INT32_MAX + 1;
  Scanner.Progress().SetPosition(static_cast<int>(std::min(position, grand_total_) / scale));
}

bool TIncrementalMBox::MeasureStep() {
  if (!measuring_) return false;
  if (folder_index_ >= folders_->Count()) {
    measuring_ = false;
    // Must be the same formula as in SetProgress. For 5,000,000,000 bytes the scale is 2 + 1 = 3
    // and the total becomes 1,666,666,666, which fits an int.
    const int64_t scale = grand_total_ / INT32_MAX + 1;
    Scanner.Progress().SetTotal(static_cast<int>(grand_total_ / scale));
    // OpenNextFolder increments before it looks, so -1 makes it begin with folder 0.
    folder_index_ = -1;
    return false;
  }
  TMBoxFolder& f = *folders_->GetFolder(folder_index_);
  if (UnchangedSinceScan(f)) {
    // The index stays put, because the next folder moves into the freed place. Unopenable folders
    // are dropped below in the same way.
    folders_->DeleteFolder(folder_index_);  // unchanged since its last complete scan
    return true;
  }
  std::unique_ptr<TMailFolder> reader;
  try {
    // This reader serves only to give the folder's total and is destroyed on return;
    // OpenNextFolder opens the folder again for the scan.
    reader = OpenFolder(f);
  } catch (const std::exception&) {
  }
  if (reader) {
    grand_total_ += std::max<int64_t>(reader->GetProgressTotal(), 0);
    ++folder_index_;
  } else {
    LogEmailScan("Unable to open mailbox folder " + f.FileName, 1);
    folders_->DeleteFolder(folder_index_);
  }
  return true;
}

bool TIncrementalMBox::OpenNextFolder() {
  ++folder_index_;
  if (folder_index_ >= folders_->Count()) return false;
  const TMBoxFolder& f = *folders_->GetFolder(folder_index_);
  folder_time_ = FileLocalWriteTime(f.FileName);
  folder_stamp_ = FolderStamp(f);
  try {
    reader_ = OpenFolder(f);
  } catch (const std::exception& e) {
    GetScanHost().ReportException("Error opening " + f.FileName, e.what());
    reader_.reset();
  }
  if (!reader_) {
    LogEmailScan("ERROR opening " + f.FileName, 1);
    // True with no reader means this folder failed but others may follow: Step returns, and its
    // next call tries the following index.
    return true;
  }
  Scanner.BeginFolder(f.FolderName, f.Profile, "");
  // Must come after BeginFolder, since the uids are gathered from the scanner's items for the
  // folder just begun.
  LoadFolderUids();
  Message->Profile = f.Profile;
  // After a restart ReadNext answers true without having read a message; uid 0 makes
  // AddCurrentMessage return at once instead of adding stale contents.
  Message->Uid = 0;
  folder_skipped_ = message_pending_ = false;
  new_count_ = 0;
  ++FoldersRead;
  LogEmailScan("Scanning \"" + f.DisplayName + "\"", 1);
  return true;
}

void TIncrementalMBox::RestartFolder() {
  LogEmailScan(folders_->GetFolder(folder_index_)->FileName + " changed during scan.  Restarting.", 1);
  ++Restarts;
  reader_.reset();
  // Stepping back lets OpenNextFolder enter the same folder again. It also sets new_count_ to 0,
  // so the count is carried across: messages added before the restart are already in the index.
  --folder_index_;
  const int keep = new_count_;
  OpenNextFolder();
  new_count_ = keep;
}

bool TIncrementalMBox::ReadNext() {
  // Checked for every message, because folder_uids_ holds item numbers: if these have changed, the
  // map would point at the wrong items and has to be rebuilt by a restart.
  if (reader_->FileChanged() || !Scanner.FolderItemNumsUnchanged()) {
    RestartFolder();
    return true;
  }
  const TMBoxFolder& f = *folders_->GetFolder(folder_index_);
  TEmailMessage& m = *Message;
  m.Clear();
  m.Client = client_;
  m.Profile = f.Profile;
  bool read = false;
  try {
    read = reader_->ReadMessage(m);
  } catch (const EWriteError&) {
    throw;
  } catch (const std::exception& e) {
    if (reader_->FileChanged()) {
      RestartFolder();
      return true;
    }
    GetScanHost().ReportException("Error in TIncrementalMBox.GetNext", e.what());
    LogEmailScan("ERROR in GetNext: " + Hex8(m.Uid), 1);
    read = false;
  }
  // A change during the read may have mixed old and new bytes in the message, so it is discarded
  // before its uid is compared or added.
  if (reader_->FileChanged()) {
    RestartFolder();
    return true;
  }
  if (read && m.Uid != 0 && AlreadyIndexed(m, f)) m.Uid = 0;
  // An attachment stop sets folder_skipped_ after this line has run for that message. The next
  // read carries it over, and since a folder ends only through this method, a stop on the last
  // message is not lost.
  if (folder_skipped_) RestartWanted = true;
  if (!read) {
    // The finished folder counts in full from here on. FinishFolder then drops the reader, so Step
    // does not add its position a second time.
    done_total_ += std::max<int64_t>(reader_->GetProgressTotal(), 0);
  }
  return read;
}

void TIncrementalMBox::LoadFolderUids() {
  folder_uids_.clear();
  added_uids_.clear();
  IScanDatabase* db = GetScanHost().DatabaseFromId(ALL_DB);
  if (!db) return;
  for (int item : Scanner.FolderItems()) {
    const uint32_t uid =
        static_cast<uint32_t>(std::strtoul(db->GetFieldString(mailfield::kUid, item).c_str(), nullptr, 10));
    folder_uids_[uid].push_back(item);
  }
}

// Suppose two identical messages are indexed as uid 100 (item 7) and, with count 1, uid 200 (item
// 9). The first one read marks item 7 and is known. The second finds item 7 already seen, raises
// its count to 1, gets uid 200 from Reidentify, marks item 9 and is known too. A third copy would
// reach a uid with no item and be added.
bool TIncrementalMBox::AlreadyIndexed(TEmailMessage& m, const TMBoxFolder& f) {
  // Each round raises the count; there are never more rounds than copies.
  for (int round = 0; round < 1000000; ++round) {
    // folder_uids_ is not extended during the pass, so a second copy of a message added moments
    // ago can be recognised only through added_uids_.
    bool duplicate = added_uids_.count(m.Uid) > 0;
    if (!duplicate) {
      auto it = folder_uids_.find(m.Uid);
      if (it == folder_uids_.end()) return false;
      for (int item : it->second) {
        bool seen = false;
        if (!Scanner.MarkFolderItem(item, seen)) continue;
        if (!seen) return true;
        duplicate = true;
        break;
      }
      if (!duplicate) return false;
    }
    ++m.DuplicateCount;
    reader_->Reidentify(m, f);
  }
  return false;
}

bool TIncrementalMBox::PrepareMessage(bool& stop) {
  stop = false;
  TEmailMessage& m = *Message;
  // The body is prepared on the first attempt only; a retry of a pending message goes straight to
  // what is still unfinished.
  if (!message_pending_) {
    if (!reader_->PrepareBody(m)) {
      m.Uid = 0;  // skipped
      return false;
    }
    m.AttachmentsDone = false;
  }
  if (!m.AttachmentsDone) {
    std::string names;
    ProcessAttachments(m, stop, names);
    if (m.AttachmentsDone) m.AttachmentNames = names;
  }
  if (stop) return false;
  if (m.AttachmentsDone) {
    // The message is ready only once this call answers false; until then it stays pending and is
    // tried again.
    if (!AttachmentQueueStep()) return true;
  }
  message_pending_ = true;
  return false;
}

bool TIncrementalMBox::AddCurrentMessage() {
  TEmailMessage& m = *Message;
  if (m.Uid == 0) return false;
  bool stop = false;
  const bool ready = PrepareMessage(stop);
  // Uid 0 after the call means the body could not be prepared. It is tested before ready, since
  // otherwise the message would be taken for a waiting one and retried.
  if (m.Uid == 0) {
    message_pending_ = false;
    return false;
  }
  if (stop) {
    // Without this message the folder is incomplete, so FinishFolder will not save its stamp and a
    // later pass reads it again.
    folder_skipped_ = true;
    message_pending_ = false;
    return false;
  }
  if (!ready) {
    waiting_ = true;
    return false;
  }
  TDatabase* db = DatabaseFromId(ALL_DB);
  plat::ComPtr<IJ8OneUse> token;
  if (db && db->CanModifyIndex(token)) {
    if (db->AddToIndex(token.Get(), m, false) != iarKeptNone) {
      ++new_count_;
      // Recorded only after a successful add; recorded earlier, a message waiting for a retry
      // would claim its uid without being in the index.
      added_uids_.insert(m.Uid);
      return true;
    }
  }
  // No write access, or nothing was kept: the prepared message is held for the next Step, and
  // waiting_ tells the caller to end its slice.
  message_pending_ = true;
  waiting_ = true;
  return false;
}

void TIncrementalMBox::FinishFolder() {
  if (folder_index_ >= 0 && folder_index_ < folders_->Count()) {
    const TMBoxFolder& f = *folders_->GetFolder(folder_index_);
    Scanner.EndFolder();
    if (!folder_skipped_) {
      // Saved after EndFolder, so an exception there leaves the folder marked as unscanned. The
      // values date from before the file was opened.
      WriteFolderScanTime(f.FileName, folder_time_);
      WriteFolderScanStamp(f.FileName, folder_stamp_);
    }
    LogEmailScan("Indexed " + std::to_string(new_count_) + " new emails", 1);
  }
  reader_.reset();
}

bool TIncrementalMBox::Step() {
  waiting_ = false;
  if (!reader_) {
    if (!OpenNextFolder()) return true;
    if (!reader_) return false;
  }
  if (!message_pending_) {
    if (ReadNext()) {
      // A restart inside ReadNext can fail to reopen the folder and leave no reader, hence the
      // test. The flag is cleared only after an add; in the other cases AddCurrentMessage has
      // already set it as needed.
      if (reader_ && AddCurrentMessage()) message_pending_ = false;
    } else {
      FinishFolder();
    }
  } else if (AddCurrentMessage()) {
    message_pending_ = false;
  }
  SetProgress(done_total_ + (reader_ ? reader_->GetProgressPosition() : 0));
  return false;
}

}  // namespace j8
