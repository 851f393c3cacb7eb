/*
 * Turns the paths of a file scan into items of the ALL_DB database and tells when an existing item
 * is out of date. IndexFile checks the folder rules, chooses a content status, fills the shared
 * FileRecord, adds it and, where text is wanted, sends a request to the text client. IndexPath
 * wraps it: it finds the old item first and removes it once the new result is settled.
 * NeedsReindex compares the stored date and text state with the disk. Lookups use an in-memory
 * table while one is loaded, else database searches. A trailing "/" on the folder argument means
 * the folder itself.
 */
#include "scan/file_record.h"

#include "scan/directory_pusher.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "base/date_utils.h"
#include "base/str_utils.h"
#include "index/all_db.h"
#include "index/database.h"
#include "index/engine_binding.h"
#include "scan/conduit.h"
#include "scan/directory_pusher.h"
#include "scan/document_viewer.h"
#include "scan/file_text_client.h"
#include "scan/file_type_names.h"
#include "scan/folder_rules.h"
#include "scan/scanner_database_adapter.h"

namespace j8 {

namespace {

constexpr const char kFilesSourceName[] = "Files";
// Field numbers as the database knows them. The text field has no case in GetFieldTextForStorage
// and comes out empty there; its content is requested from the text client.
constexpr int kFieldSrc = 0, kFieldType = 1, kFieldName = 2, kFieldPath = 3, kFieldDate = 4, kFieldSize = 5,
              kFieldText = 7, kFieldCli = 8, kFieldFlags = 11, kFieldUid = 59, kFieldContentStat = 71;

std::string WithTrailingSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// The last name of a path without a trailing "/".
std::string LastName(const std::string& path) {
  const std::string p = WithoutTrailingSlash(path, TRootSlash::kDrop);
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

int64_t ContentSizeLimit() {
  return GetScannerVarConduit(false)->GetMaxContentIndexSize();
}

bool TextExtractionAvailable() {
  return GetUseStellant() && GetFileTextClient().IsEnabled();
}

// Flags are three characters: skipped, indexed, folder. A short or empty value read back is filled
// with zeros, so each position can be read.
std::string PadFlags(std::string flags) {
  while (flags.size() < 3) flags += '0';
  return flags;
}

bool IsFolderFlags(const std::string& flags) {
  return PadFlags(flags)[2] == '1';
}

// The type text of a symbolic link: where it points.
std::string LinkTypeText(const std::string& target) {
  return "Link to " + (target.empty() ? std::string("?") : target);
}

TDatabase* AllDb() {
  return DatabaseFromId(ALL_DB);
}

// Bits of a known item's flags.
constexpr uint8_t kKnownSkipped = 1, kKnownIndexed = 2, kKnownFolder = 4;

// Packs the flag characters into bits: "011" gives 2 | 4 = 6, and an empty text gives 0.
uint8_t KnownFlags(const std::string& flags) {
  const std::string f = PadFlags(flags);
  return static_cast<uint8_t>((f[0] == '1' ? kKnownSkipped : 0) | (f[1] == '1' ? kKnownIndexed : 0) |
                              (f[2] == '1' ? kKnownFolder : 0));
}

// 64 + 16 bits of the path, name and kind of an item (the key and a check):
// two of ten million items share both with a chance of about 10^-10, so a
// match is not read back from the database.
void KnownKey(std::string_view path, std::string_view name, bool folder, uint64_t& key, uint16_t& check) {
  // std::hash promises equal results within one run of the program only, so keys and checks must
  // not be stored.
  const uint64_t a = std::hash<std::string_view>{}(path);
  const uint64_t b = std::hash<std::string_view>{}(name);
  const uint64_t k = (a * 0x9E3779B97F4A7C15ull) ^ (b + 0xC2B2AE3D27D4EB4Full + (a << 6) + (a >> 2));
  // A folder and a file can have equal path and name; inverting the folder's key keeps them on
  // different entries.
  key = folder ? ~k : k;
  // The check mixes the hashes in another way than the key. The | 1 keeps the factor from being
  // zero, which would wipe out the path's share, and the shift leaves the top 16 bits.
  check = static_cast<uint16_t>(((a ^ 0x632BE59BD9B4E019ull) * (b | 1)) >> 48);
}

// Runs one search and returns the matching item numbers. The lock covers the search and the
// fetching of the list and is released before the list is read; the shared pointer keeps the list
// alive until then.
std::vector<int32_t> ItemsOf(TDatabase& db, J8FindType type, const std::string& term, int field) {
  std::shared_ptr<IItemList> list;
  {
    DBAccessLockHold hold;
    if (auto results = db.FindItems(type, term, field)) list = results->GetItemList(nullptr);
  }
  return ListedItems(list.get());
}

}  // namespace

// --- TFileRecord ---------------------------------------------------------------

void TFileRecord::Clear() {
  Name.clear();
  Path.clear();
  Date = 0;
  TypeText.clear();
  Flags.clear();
  ContentStat = 0;
  Size = 0;
  HasContent = false;
  Uid = 0;
}

// Gives the text kept for a field. A field without a case clears the text, so the caller's old
// content does not remain.
void TFileRecord::GetFieldTextForStorage(int field, std::string& text) {
  switch (field) {
    case kFieldSrc:
    case kFieldCli:
      text = kFilesSourceName;
      break;
    case kFieldType:
      text = "File (" + TypeText + ")";
      break;
    case kFieldName:
      text = Name;
      break;
    case kFieldPath:
      text = Path;
      break;
    case kFieldDate:
      text = FloatToStr(Date);
      break;
    case kFieldSize:
      text = std::to_string(Size);
      break;
    case kFieldFlags:
      // No flag set is stored as blank; PadFlags turns that back into three zeros on reading.
      text = Flags == "000" ? std::string() : Flags;
      break;
    case kFieldUid:
      text = std::to_string(Uid);
      break;
    case kFieldContentStat:
      text = std::to_string(ContentStat);
      break;
    default:
      text.clear();
  }
}

// Must stay in step with the branches of GetFieldTextForIndexing: date and flags are indexed in a
// readable form, other fields by their stored text.
bool TFileRecord::IsDifferentFieldTextForIndexing(int field) {
  return field == kFieldDate || field == kFieldFlags;
}

void TFileRecord::GetFieldTextForIndexing(int field, std::string& text) {
  if (field == kFieldDate)
    text = FormatDateTimeStr(FloatToStr(Date));
  else if (field == kFieldFlags)
    text = FileFlagsText(Flags);
  else
    GetFieldTextForStorage(field, text);
}

// Like SetFileInfo, fills size, date and type alone; IndexFile must still set name, path, UID,
// flags and status before the record is added.
void TFileRecord::SetFolderInfo(const std::string& folder_path, const TFindData& data) {
  Size = 0;
  Date = UnixNanosToLocalDateTime(data.mtime_ns);
  TypeText = GetFileTypeName(folder_path, true);
}

void TFileRecord::SetFileInfo(const std::string& name, const TFindData& data) {
  const std::string n = WithoutTrailingSlash(name, TRootSlash::kDrop);
  Size = static_cast<int64_t>(data.size);
  Date = UnixNanosToLocalDateTime(data.mtime_ns);
  // A link has no text of its own; its type says where it points.
  TypeText = data.is_link ? LinkTypeText(data.link_target) : GetFileTypeName(n, false);
}

// --- Helpers -----------------------------------------------------------------

bool FindFileData(const std::string& path, TFindData& data) {
  // A trailing "/" would make lstat follow a final symbolic link.
  const std::string p = WithoutTrailingSlash(path, TRootSlash::kKeep);
  struct stat st;
  // An empty path, a failing lstat and an entry that FindDataFromStat refuses all count as not
  // found.
  if (p.empty() || lstat(p.c_str(), &st) != 0 || !FindDataFromStat(st, data)) return false;
  if (data.is_link) data.link_target = ReadLinkTarget(AT_FDCWD, p.c_str());
  data.name = p == "/" ? std::string() : LastName(p);
  return true;
}

// Each word ends with a blank, so "011" gives "Folder Indexed "; fewer than three characters give
// an empty text.
std::string FileFlagsText(const std::string& flags) {
  if (flags.size() < 3) return {};
  std::string out;
  if (flags[2] == '1') out += "Folder ";
  if (flags[1] == '1') out += "Indexed ";
  if (flags[0] == '1') out += "Skipped ";
  return out;
}

// The path loses its last "/" first, so a folder gives the same number with or without it. Names
// that differ only in case share a number, and CRCs can collide, so a match is a candidate whose
// fields FindFileItem still compares.
uint32_t MakeFileUid(const std::string& path, const std::string& name) {
  return StrCrc32(LowerAscii(name)) ^ StrCrc32(LowerAscii(WithoutTrailingSlash(path, TRootSlash::kDrop)));
}

namespace {
// Shared by all callers in the process. The mutex guards list and loaded; loaded is kept apart
// because a setting without entries leaves the list empty too.
struct TIndexAsText {
  std::once_flag once;
  std::mutex mutex;
  std::set<std::string> list;
  bool loaded = false;
};
TIndexAsText& IndexAsTextState() {
  static TIndexAsText s;
  return s;
}
}  // namespace

// Reads the comma-separated setting once and keeps it. Blanks around an entry are cut and empty
// entries dropped: ".log, ,.INI" gives ".log" and ".ini".
void LoadIndexAsTextList() {
  TIndexAsText& s = IndexAsTextState();
  std::lock_guard lock(s.mutex);
  if (s.loaded) return;
  const std::string text =
      LowerAscii(ReadSettingString(GetScanHost().Settings(), "General", "IndexAsText", ""));
  std::stringstream ss(text);
  for (std::string item; std::getline(ss, item, ',');) {
    const std::string t(TrimBlanks(item));
    if (!t.empty()) s.list.insert(t);
  }
  s.loaded = true;
}

void ResetIndexAsTextListForTesting() {
  TIndexAsText& s = IndexAsTextState();
  std::lock_guard lock(s.mutex);
  s.list.clear();
  s.loaded = false;
}

bool IsIndexAsText(const std::string& path) {
  // Loading takes the same mutex, which is not recursive, so it has to finish before the lock
  // below is taken.
  LoadIndexAsTextList();
  TIndexAsText& s = IndexAsTextState();
  std::lock_guard lock(s.mutex);
  return s.list.count(FileExtension(path)) > 0;
}

bool IsIndexedExtension(const std::string& path) {
  std::string ext = FileExtension(path);
  // A name without an extension is looked up as the entry ".|".
  if (ext.empty()) ext = ".";
  // The closing bar keeps ".c" from matching the beginning of ".cpp|".
  const std::string key = ext + "|";
  const std::string list = GetScannerVarConduit(false)->GetExtensions();
  // Each entry is "ext|": a match counts only at the start of an entry.
  for (size_t at = list.find(key); at != std::string::npos; at = list.find(key, at + 1))
    if (at == 0 || list[at - 1] == '|') return true;
  return false;
}

namespace {
// With the compressed tars (".tar.bz2" and ".tar.xz" end in their filter's
// extension); a single compressed file under these names has no members.
const char* const kArchiveExtensions[] = {".zip", ".gz",  ".jar", ".pk4", ".lza", ".lzh",
                                          ".z",   ".tar", ".tgz", ".bz2", ".xz",  ".lha"};
}  // namespace

bool IsArchive(const std::string& path) {
  const std::string ext = FileExtension(path);
  if (ext.empty()) return false;
  for (const char* a : kArchiveExtensions)
    if (ext == a) return true;
  return false;
}

// Returns the path up to and including an archive's name: "/a/B.ZIP/c.txt" gives "/a/B.ZIP", and a
// path without one gives an empty text. The search runs on a lowercased copy of equal length, so
// its positions can cut the original.
std::string GetArchivePath(const std::string& path) {
  const std::string lower = LowerAscii(path);
  for (const char* a : kArchiveExtensions) {
    const std::string ext = a;
    for (size_t at = lower.find(ext); at != std::string::npos; at = lower.find(ext, at + 1)) {
      const size_t end = at + ext.size();
      // The extension must end a path component: in "/a/x.zip" the match of ".z" is passed over
      // because "i" follows.
      if (end == lower.size() || lower[end] == '/') return path.substr(0, end);
    }
  }
  return {};
}

// Explains an item's stored content status. The text is empty when skip is set, while the database
// is absent or not loaded, and for a status without a message.
std::string GetFileIndexStatusText(bool skip, int item_num) {
  if (skip) return {};
  TDatabase* db = AllDb();
  if (!db || !db->IsLoadState(lsLoaded)) return {};
  int status = kContentFailed;
  try {
    // An empty or non-numeric field makes std::stoi throw, and the item is then treated as
    // kContentFailed.
    status = std::stoi(db->GetFieldString(kFieldContentStat, item_num));
  } catch (const std::exception&) {
    status = kContentFailed;
  }
  switch (status) {
    case 2:
      return "file not yet indexed";
    case 5:
      return "file not indexed: $A=too large";
    case 6:
      return "file not indexed: $B=excluded folder";
    case 7:
      return "file not indexed: $C=excluded extension";
    case 8:
      return "file could not be indexed";
    case 1:
    case 3:
    case 4:
      return "file indexed";
    default:
      return {};
  }
}

// Judges by size and extension alone, without the folder rules or the list of indexed extensions.
// Without a usable viewer, .pdf is the one further type turned down.
bool ShouldIndexFileContent(const std::string& file_name, int64_t size) {
  // The limit lets one more byte pass: with a limit of 1000, a size of 1001 is accepted and 1002
  // is not. IndexFile and ComputeContentStatus measure the same way, and the three must agree.
  if (size - 1 > ContentSizeLimit()) return false;
  static const char* const kNoText[] = {".avi", ".bmp", ".cab", ".gif", ".jpg", ".lib", ".lnk",
                                        ".obj", ".pcx", ".png", ".psd", ".ram", ".rle", ".ga",
                                        ".tif", ".vxd", ".wav", ".mov", ".mp3", ".dll", ".wma"};
  const std::string ext = FileExtension(file_name);
  for (const char* e : kNoText)
    if (ext == e) return false;
  if (DocumentViewerUsable()) return true;
  return ext != ".pdf";
}

// --- Indexing ----------------------------------------------------------------

uint8_t TFileIndexer::IndexFile(const std::string& folder, const std::string& name, int& item_num, int known) {
  // Stays -1 on each exit that comes before the database is asked to add the record.
  item_num = -1;
  if (name.empty()) return kIndexExcluded;
  // With a trailing "/" the folder itself is indexed and name is not appended: "/a/b/" with "b"
  // stays "/a/b/", while "/a" with "b" becomes the file "/a/b".
  const bool is_folder = !folder.empty() && folder.back() == '/';
  const std::string full = is_folder ? folder : folder + "/" + name;
  TFindData data;
  if (auto known = known_.find(full); known != known_.end()) {
    // Data noted by RememberFindData is used once and dropped. That saves an lstat here and keeps
    // a later call from working with an old size or date.
    data = std::move(known->second);
    known_.erase(known);
    if (data.is_folder != is_folder) return kIndexMissing;
  } else if (!FindFileData(full, data) || data.is_folder != is_folder) {
    return kIndexMissing;
  }
  uint8_t content = 0;
  bool recurse = false;
  // The rules set content: 0 stores the name without text, 1 allows text for listed extensions,
  // and other values pass over the extension test.
  if (!rules_->EvaluateFolderRules(full, true, content, recurse)) return kIndexExcluded;

  int status;
  std::string flags;
  if (is_folder) {
    FileRecord.SetFolderInfo(full, data);
    flags = "001";
    status = kContentFolder;
  } else {
    FileRecord.SetFileInfo(data.name, data);
    if (data.is_link)
      status = kContentUnavailable;  // never opened: that would follow it
    else if (content == 0)
      status = kContentNamesOnly;
    else if (FileRecord.Size - 1 > ContentSizeLimit())
      status = kContentTooLarge;
    else if (content == 1 && !IsIndexedExtension(full))
      status = kContentExtension;
    else
      status = kContentRequested;
    flags = "000";
  }

  if (WalkPhase) {
    // The walk only measures; one new name in ten is added at once.
    if (status == kContentRequested) {
      // A text file weighs its size plus 1024 and other items weigh 1024, so 5000 bytes count
      // 6024. The same weights apply when items are added after the walk; a name added during the
      // walk counts in neither place.
      WorkUnits += FileRecord.Size + 1024;
      return kIndexDeferred;
    }
    // Items that want text have already returned. The counter picks the 10th, 20th and so on, and
    // since || stops early, the lookup is made for those alone.
    ++SampleCount;
    auto indexed = [&] { return known == kItemNotIndexed ? false : known >= 0 || FindFileItem(folder, name) >= 0; };
    if (SampleCount % 10 != 0 || indexed()) {
      WorkUnits += 1024;
      return kIndexDeferred;
    }
  }

  if (status == kContentRequested) {
    if (!GetUseStellant()) {
      status = kContentUnavailable;
    } else if (!DocumentViewerAvailable()) {
      // Missing filters defer the file instead of storing it without text, and WaitingForFilters
      // records that this happened.
      WaitingForFilters = true;
      return kIndexDeferred;
    }
    if (status == kContentRequested && !GetFileTextClient().IsEnabled()) status = kContentUnavailable;
    if (status == kContentRequested) flags[1] = '1';
  }

  // Stored paths end with "/" for files and folders alike; the lookups compare against that form.
  FileRecord.Path = is_folder ? folder : folder + "/";
  FileRecord.Name = name;
  FileRecord.Uid = MakeFileUid(FileRecord.Path, name);
  FileRecord.Flags = flags;
  FileRecord.HasContent = status == kContentRequested;
  FileRecord.ContentStat = status;

  TDatabase* db = AllDb();
  J8IndexAddResult r = iarKeptNone;
  plat::ComPtr<IJ8OneUse> token;
  // The token from CanModifyIndex is needed to change the index. Without it nothing is added and
  // the result is kIndexRetryLater.
  if (db && db->CanModifyIndex(token)) {
    r = db->AddToIndex(token.Get(), FileRecord, FileRecord.HasContent);
    item_num = db->GetLastItemNum();
    // Gives the token back before the text client is called, so it is not held during the request.
    token = nullptr;
    if (r != iarKeptNone) NoteItemAdded(item_num, FileRecord);
    // A record that was added but not kept whole gets no text request, yet still counts as
    // kIndexAdded.
    if (status == kContentRequested && r == iarKeptAll) {
      TTextRequest request;
      request.DbId = ALL_DB;
      request.Owner = 0;
      request.Field = kFieldText;
      request.Path = full;
      request.ItemNum = item_num;
      request.Mode = IsIndexAsText(full) ? 0 : 1;
      request.HighBit = false;
      request.UseExtensionList = content != 2;
      request.IsArchive = [](const std::string& p) { return IsArchive(p); };
      request.AddArchiveMember = AddArchiveMember;
      // Shared because the callback is copied into the request and may outlive this call. The
      // callback also holds this, so the indexer must live as long as the request can report.
      auto reported = std::make_shared<bool>(false);
      request.OnContentError = [this, reported](int item, int code) {
        *reported = true;
        if (OnContentError) OnContentError(item, code);
      };
      // A request the client does not take would leave the item waiting for
      // text that never comes: unless the client reported an error itself,
      // it is handled as one.
      if (!GetFileTextClient().ExtractText(request) && !*reported && OnContentError)
        OnContentError(item_num, -1);
    }
  } else {
    item_num = -1;
    r = iarKeptNone;
  }
  if (!WalkPhase && r != iarKeptNone)
    WorkUnits += status == kContentRequested ? FileRecord.Size + 1024 : 1024;
  return r == iarKeptNone ? kIndexRetryLater : kIndexAdded;
}

void TFileIndexer::RememberFindData(const std::string& full, const TFindData& data) {
  // A bound for a walk whose pushed files are never indexed (a stop).
  if (known_.size() >= 65536) known_.clear();
  // The key must be spelled as IndexFile builds it, with the trailing "/" for a folder, or the
  // entry is not found.
  known_[full] = data;
}

// Indexes a path and replaces its former item. The old item is looked up before IndexFile runs,
// since afterwards a lookup could return the new one, which has the same path and name.
// kItemNotIndexed spares the lookup; another negative number asks for it.
uint8_t TFileIndexer::IndexPath(const std::string& path, int item_num, bool try_folder_uid) {
  const bool is_folder = !path.empty() && path.back() == '/';
  // A folder is its own "folder" (with its "/"); a file's folder loses it.
  const std::string folder =
      is_folder ? path : WithoutTrailingSlash(ExtractFolderPart(path), TRootSlash::kDrop);
  std::string name = LastName(path);
  // The root "/" has no last name. NeedsReindex uses the same name for it, so both look for one
  // item.
  if (name.empty()) name = "ROOT";
  int new_item = -1;
  if (WalkPhase) return IndexFile(folder, name, new_item, item_num);
  if (item_num == kItemNotIndexed) {
    item_num = -1;
  } else {
    if (item_num < 0) item_num = FindFileItem(folder, name);
    // Lets the file path "/a/b" also find an item left by a folder "/a/b/", so that the folder's
    // item is replaced.
    if (item_num < 0 && try_folder_uid) item_num = FindFileItem(folder + "/" + name + "/", name);
  }
  const uint8_t r = IndexFile(folder, name, new_item);
  // Added, missing and excluded all end the old item. After a retry or deferral it stays, so the
  // path can still be found until a later attempt.
  if (r != kIndexRetryLater && r != kIndexDeferred && item_num >= 0) RemoveFileItem(item_num);
  return r;
}

// Returns the item number or -1. While the table is loaded it alone decides: a miss is not
// followed by a database search.
int TFileIndexer::FindFileItem(const std::string& folder, const std::string& name) {
  TDatabase* db = AllDb();
  if (!db) return -1;
  const std::string path = WithTrailingSlash(folder);
  // A folder's item holds the folder itself as its path, so folder "x/" and
  // its file "x/x" share path and name: the folder flag tells them apart.
  const bool want_folder = !folder.empty() && folder.back() == '/';
  if (known_loaded_) {
    const TKnownItem* k = FindKnown(path, name, want_folder);
    // RemoveFileItem leaves the table as it is, so an entry can name an item that is gone.
    if (!k || db->IsRemovedOrInvalid(k->item)) return -1;
    // Kept so that NeedsReindex and ComputeContentStatus can take date and flags from the entry
    // instead of the database.
    last_known_ = *k;
    return k->item;
  }
  for (int32_t item : ItemsOf(*db, ftEntireExact, std::to_string(MakeFileUid(folder, name)), kFieldUid)) {
    if (db->GetFieldString(kFieldName, item) == name && db->GetFieldString(kFieldPath, item) == path &&
        IsFolderFlags(db->GetFieldString(kFieldFlags, item)) == want_folder)
      return item;
  }
  return -1;
}

// Serves many files of one folder with a single search: the names go into a map that is used until
// the folder or the database version changes. The folder comes without a trailing "/", and folder
// items are left out.
int TFileIndexer::FindFileItemInFolder(const std::string& folder, const std::string& name) {
  if (known_loaded_) return FindFileItem(folder, name);
  TDatabase* db = AllDb();
  if (!db) return -1;
  // Taken before the search, so a change made while the map is being filled makes the next call
  // build it again.
  const uint32_t version = db->GetModifyVersion();
  if (!items_valid_ || items_version_ != version || items_folder_ != folder) {
    folder_items_.clear();
    const std::string path = folder + "/";
    // The engine's whole-value search folds case; paths compare exactly here.
    for (int32_t item : ItemsOf(*db, ftEntireExact, path, kFieldPath))
      if (db->GetFieldString(kFieldPath, item) == path && !IsFolderFlags(db->GetFieldString(kFieldFlags, item)))
        folder_items_.emplace(db->GetFieldString(kFieldName, item), item);
    items_folder_ = folder;
    items_version_ = version;
    items_valid_ = true;
  }
  const auto it = folder_items_.find(name);
  return it == folder_items_.end() ? -1 : it->second;
}

// True means the item was removed or, when the index cannot be changed now, handed to DeleteLater.
// False means there is no database or the item is already gone.
bool TFileIndexer::RemoveFileItem(int item_num) {
  TDatabase* db = AllDb();
  if (!db) return false;
  if (db->IsRemovedOrInvalid(item_num)) return false;
  plat::ComPtr<IJ8OneUse> token;
  if (db->CanModifyIndex(token))
    db->RemoveFromIndex(token.Get(), item_num);
  else
    db->DeleteLater(item_num);
  return true;
}

// A negative item_num is looked up and filled in for the caller. No item means true, but a path
// that cannot be read on disk means false. For a folder, name is ignored and taken from the path.
bool TFileIndexer::NeedsReindex(const std::string& folder, const std::string& name, const TFindData* data,
                                int& item_num) {
  std::string n = name;
  std::string full;
  const bool is_folder = !folder.empty() && folder.back() == '/';
  if (is_folder) {
    n = LastName(folder);
    if (n.empty()) n = "ROOT";
    full = folder;
  } else {
    full = folder + "/" + name;
  }
  if (item_num < 0) {
    item_num = FindFileItem(folder, n);
    if (item_num < 0) return true;
  }
  TFindData found;
  if (!data) {
    if (!FindFileData(full, found)) return false;
    data = &found;
  }
  TDatabase* db = AllDb();
  if (!db) return true;
  // An earlier run ended before this file's text was all in: index it again.
  if (!is_folder && db->WasLeftOpen(item_num)) return true;
  double stored = 0;
  if (const TKnownItem* known = LastKnown(item_num))
    stored = known->date;
  else if (!TryStrToFloat(db->GetFieldString(kFieldDate, item_num), stored))
    stored = 0;
  // The file's date must lie more than 0.00006 above the stored one, so a tiny difference or an
  // older date does not count as a change.
  const bool changed = stored + 0.00006 < UnixNanosToLocalDateTime(data->mtime_ns);
  // A link gets no text; pointing it elsewhere makes it anew (a new date).
  if (is_folder || data->is_link || changed) return changed;
  const uint8_t status = ComputeContentStatus(item_num, full, data);
  // Text that cannot be had now (the viewer is off or the extraction client
  // is disabled) is not a reason to index the file again on every scan.
  if (status == kStatusTextMissing) return TextExtractionAvailable();
  // Text that is no longer allowed makes the item due as well: indexing it again replaces it with
  // an item without text.
  return status == kStatusTextUnwanted;
}

// Compares what the item holds with what the rules, the extension list and the size limit allow
// now. Text present gives kStatusTextIndexed or kStatusTextUnwanted; without text the result is
// kStatusTextMissing or the reason for having none. An empty path is rebuilt from the item, and
// null data means the stored size is used.
uint8_t TFileIndexer::ComputeContentStatus(int item_num, const std::string& path, const TFindData* data) {
  TDatabase* db = AllDb();
  if (!db) return kStatusNotFileItem;
  std::string p;
  int64_t size = 0;
  bool indexed = false;
  try {
    std::string flags;
    if (const TKnownItem* known = LastKnown(item_num)) {
      // Read from the source's items: a file item.
      flags = {known->flags & kKnownSkipped ? '1' : '0', known->flags & kKnownIndexed ? '1' : '0',
               known->flags & kKnownFolder ? '1' : '0'};
    } else {
      if (db->GetFieldString(kFieldCli, item_num) != kFilesSourceName) return kStatusNotFileItem;
      flags = PadFlags(db->GetFieldString(kFieldFlags, item_num));
    }
    if (flags[0] == '1') return kStatusSkipped;
    indexed = flags[1] == '1';
    p = path;
    if (p.empty()) {
      p = db->GetFieldString(kFieldPath, item_num);
      // A file's item keeps folder and name apart, so they are joined. A folder's path already
      // ends with "/", which the test below turns away.
      if (flags[2] != '1') p += db->GetFieldString(kFieldName, item_num);
    }
    if (p.empty() || p.back() == '/') return kStatusNotFileItem;
    // An unreadable stored size makes std::stoll throw, and the item is reported as
    // kStatusNotFileItem.
    size = data ? static_cast<int64_t>(data->size) : std::stoll(db->GetFieldString(kFieldSize, item_num));
  } catch (const std::exception&) {
    return kStatusNotFileItem;
  }
  uint8_t content = 0;
  bool recurse = false;
  rules_->EvaluateFolderRules(p, true, content, recurse);
  uint8_t code;
  if (content == 0)
    code = kContentNamesOnly;
  else if (content == 1 && !IsIndexedExtension(p))
    code = kContentExtension;
  else if (size - 1 > ContentSizeLimit())
    code = kContentTooLarge;
  else
    code = indexed ? kStatusTextIndexed : kStatusTextMissing;
  if (indexed && code != kStatusTextIndexed) code = kStatusTextUnwanted;
  return code;
}

// Returns the items whose stored path starts with prefix, a folder's own item included. The prefix
// needs its trailing "/": "/a" would also take in the items of "/ab/".
std::vector<int32_t> TFileIndexer::ItemsBelow(const std::string& prefix) {
  std::vector<int32_t> out;
  TDatabase* db = AllDb();
  if (!db || prefix.empty()) return out;
  // The engine's prefix search folds case; paths compare exactly here.
  for (int32_t item : ItemsOf(*db, ftEntirePrefix, prefix, kFieldPath))
    if (db->GetFieldString(kFieldPath, item).compare(0, prefix.size(), prefix) == 0) out.push_back(item);
  return out;
}

// The UID serves FindFileItem; the path serves FindFileItemInFolder and ItemsBelow.
void TFileIndexer::PresortLookupFields() {
  if (TDatabase* db = AllDb()) {
    db->Presort(kFieldUid);
    db->Presort(kFieldPath);
  }
}

// Reads the source's items into the lookup table. known_loaded_ is set last, so FindFileItem keeps
// searching the database until the table is complete.
void TFileIndexer::LoadKnownItems() {
  DropKnownItems();
  TDatabase* db = AllDb();
  if (!db) return;
  db->Presort(kFieldSrc);
  // Of two items with one path and name the first is found, as by a search.
  const std::vector<int32_t> items = ItemsOf(*db, ftEntireExact, kFilesSourceName, kFieldSrc);
  known_items_.reserve(items.size());
  for (int32_t item : items) {
    TKnownItem k;
    k.item = item;
    k.flags = KnownFlags(db->GetFieldString(kFieldFlags, item));
    KnownKey(db->GetFieldString(kFieldPath, item), db->GetFieldString(kFieldName, item),
             (k.flags & kKnownFolder) != 0, k.key, k.check);
    // With 0 an ordinary file date looks newer, so NeedsReindex has the file indexed again.
    if (!TryStrToFloat(db->GetFieldString(kFieldDate, item), k.date)) k.date = 0;
    AddKnown(k, false);
  }
  known_loaded_ = true;
}

void TFileIndexer::DropKnownItems() {
  known_loaded_ = false;
  // Swapping with an empty vector releases the memory, which clear() need not do.
  std::vector<TKnownItem>().swap(known_items_);
  std::vector<uint32_t>().swap(known_slots_);
  last_known_ = TKnownItem{};
}

// Keeps a loaded table in step with additions. The new item takes over the entry of the same path,
// name and kind, so later lookups give its number and not the old one.
void TFileIndexer::NoteItemAdded(int item_num, const TFileRecord& record) {
  if (!known_loaded_ || item_num < 0) return;
  TKnownItem k;
  k.item = item_num;
  k.flags = KnownFlags(record.Flags);
  KnownKey(record.Path, record.Name, (k.flags & kKnownFolder) != 0, k.key, k.check);
  k.date = record.Date;
  AddKnown(k, true);
}

// known_slots_ is an open-addressing hash table of positions in known_items_ plus 1, where 0 marks
// a free slot; a taken slot sends the search to the next. Each key is entered once, and replace
// decides whether a newcomer takes over the entry.
void TFileIndexer::AddKnown(const TKnownItem& k, bool replace) {
  // Grows before more than three quarters are in use: 1024 slots take 768 entries, and the 769th
  // doubles them. Free slots therefore remain, and they are what ends the probing loops.
  if ((known_items_.size() + 1) * 4 > known_slots_.size() * 3) {
    std::vector<uint32_t> slots(std::max<size_t>(1024, known_slots_.size() * 2), 0);
    // The slot count stays a power of two, so size - 1 serves as a bit mask. A new mask changes
    // the starting slots, hence all entries are placed again.
    const size_t mask = slots.size() - 1;
    for (size_t i = 0; i < known_items_.size(); ++i) {
      size_t at = known_items_[i].key & mask;
      while (slots[at]) at = (at + 1) & mask;
      slots[at] = static_cast<uint32_t>(i + 1);
    }
    known_slots_.swap(slots);
  }
  const size_t mask = known_slots_.size() - 1;
  size_t at = k.key & mask;
  for (; known_slots_[at]; at = (at + 1) & mask) {
    TKnownItem& old = known_items_[known_slots_[at] - 1];
    if (old.key == k.key) {
      if (replace) old = k;
      return;
    }
  }
  known_items_.push_back(k);
  known_slots_[at] = static_cast<uint32_t>(known_items_.size());
}

// Probes in the same order as AddKnown, up to the key or a free slot. The pointer refers into
// known_items_, so adding or dropping entries can make it invalid.
const TFileIndexer::TKnownItem* TFileIndexer::FindKnown(const std::string& path, const std::string& name,
                                                         bool folder) const {
  if (known_slots_.empty()) return nullptr;
  uint64_t key = 0;
  uint16_t check = 0;
  KnownKey(path, name, folder, key, check);
  const size_t mask = known_slots_.size() - 1;
  for (size_t at = key & mask; known_slots_[at]; at = (at + 1) & mask) {
    const TKnownItem& k = known_items_[known_slots_[at] - 1];
    // As a key is entered once, no later slot can hold the item when the check differs; it counts
    // as unknown.
    if (k.key == key) return k.check == check ? &k : nullptr;
  }
  return nullptr;
}

// Marks the items at and below a folder as seen. An empty path marks nothing.
void TFileIndexer::MarkPathItemsSeen(const std::string& path) {
  TDatabase* db = AllDb();
  if (!db) return;
  for (int32_t item : ItemsBelow(path)) db->MarkSeen(item);
}

}  // namespace j8
