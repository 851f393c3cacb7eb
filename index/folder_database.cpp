/*
 * Keeps one small record per folder, with counts, a modified time and a Seen mark, under keys of
 * the form "a|b" in a sorted word list; each word's data is the slot of its record in props_.
 * TFolderDatabase reaches the store through its load events, which fill it after a load and save
 * or drop it on unload. A source rescan clears the marks at its start and deletes the entries
 * still unmarked at its end. On disk, record i belongs to word i, so the three side files must
 * come from the same save: saving goes through temporary names and a commit marker, and loading
 * first completes or discards an interrupted save.
 */
#include "index/folder_database.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "base/exception.h"
#include "base/log_sink.h"
#include "base/safe_file.h"
#include "platform/files/file_system.h"

namespace j8 {

namespace {

// Lowest byte first, whatever the machine's order: 0x01020304 is stored as 04 03 02 01. GetU32
// reads the same order.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t GetU32(const unsigned char* p) {
  // The top byte is widened before the shift; as an int, a value of 0x80 or more shifted by 24
  // would overflow.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The name a side file is written under before it replaces the real one.
std::string TempName(const std::string& path) { return path + ".new"; }

// Writes `data` as the whole of `path` and flushes it to the disk; the file
// is created through the retry runner, since a virus scanner or a backup
// may hold the old one for a moment.
void WriteAndSync(const std::string& path, std::string_view data) {
  auto file = CreateFileStreamRetry(path, fmCreate, 0600);
  if (!file) throw std::runtime_error("cannot create " + path);
  // Empty data skips the write, which leaves a file of length zero; the commit marker is made that
  // way.
  if (!data.empty() && file->Write(data.data(), data.size()) != static_cast<int64_t>(data.size()))
    throw std::runtime_error("cannot write " + path);
  if (!file->Sync()) throw std::runtime_error("cannot flush " + path);
}

// Flushes the already written file `path` to the disk.
void SyncFile(const std::string& path) {
  auto file = plat::GetFileSystem().Open(path, plat::Access::kRead, plat::Disposition::kOpenExisting, 0666);
  if (!file || !file->Sync()) throw std::runtime_error("cannot flush " + path);
}

// Runs before each rename in FinishReplacing, so a test can step in between two of them.
std::function<void(const std::string&)> g_replace_hook;

// Makes the renames in `dir` durable; a folder that cannot be opened is left.
void SyncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

TFolderPropsStore::TFolderPropsStore(std::string words_file) : words_file_(std::move(words_file)) {
  // Needs a name ending in a four-character extension: "allfprop.dat" gives "allfprop-offs.dat"
  // and "allfprop-obj.dat". The common beginning is what DeleteSideFiles matches.
  const std::string stem = words_file_.substr(0, words_file_.size() - 4);  // without ".dat"
  offsets_file_ = stem + "-offs.dat";
  objects_file_ = stem + "-obj.dat";
}

TFolderPropsStore::~TFolderPropsStore() = default;

int TFolderPropsStore::Count() const { return list_ ? list_->GetCount() : 0; }

// Needs a loaded list and a valid position. Positions shift as words come and go, slots do not;
// and as each record is allocated on its own, a reference to it survives growth of props_.
TFolderProps& TFolderPropsStore::PropsAt(int32_t index) {
  const uint32_t slot = list_->GetData(index);
  return *props_[slot];
}

void TFolderPropsStore::LoadFolderProps() {
  // A list that exists means already loaded; reading again would throw away unsaved changes.
  if (list_) return;
  // Must come before any file is read, or a half-renamed set could pair new words with old
  // records.
  RecoverInterruptedSave();
  auto list = std::make_unique<TSFWordListCaseIns>();
  list->Sorted = true;
  list->SetIndexCapacity(64);
  list->SetBulkSize(65536);
  std::error_code ec;
  if (std::filesystem::exists(words_file_, ec)) {
    // A damaged or unreadable pair: the folders are scanned again.
    try {
      list->LoadFromFiles(words_file_, offsets_file_);
    } catch (const Exception& e) {
      // Removes whatever was read before the error. With no words left, ReadObjectsFile below
      // reads no records either.
      list->Clear();
      BaseLog(std::string("TFolderPropsStore: ") + e.what() + " (NON CRASH)");
    }
  }
  list_ = std::move(list);
  props_.clear();
  free_slots_.clear();
  // Loading replaces every data word with a new record.
  for (int32_t i = 0; i < list_->GetCount(); ++i) {
    props_.push_back(std::make_unique<TFolderProps>());
    // Word i gets slot i, so the records read next land on the right folders, whatever data words
    // the file held.
    list_->SetData(i, static_cast<uint32_t>(i));
  }
  ReadObjectsFile();
}

void TFolderPropsStore::ReadObjectsFile() {
  std::error_code ec;
  if (!std::filesystem::exists(objects_file_, ec)) return;
  std::unique_ptr<plat::File> in;
  try {
    in = CreateFileStreamRetry(objects_file_, fmOpenRead | fmShareDenyNone);
  } catch (const Exception& e) {
    BaseLog(std::string("TFolderPropsStore: ") + e.what() + " (NON CRASH)");
  }
  if (!in) return;  // the folders are scanned again
  // Sixteen bytes per folder: two counts of four bytes and a time of eight. The list sets the
  // size, so surplus records in the file are not read.
  std::string bytes(static_cast<size_t>(list_->GetCount()) * 16, '\0');
  const int64_t got = bytes.empty() ? 0 : in->Read(bytes.data(), bytes.size());
  // Only whole records count: 40 bytes read for three folders fill two and leave the third at its
  // defaults. A failed read counts as none.
  const int32_t whole = got > 0 ? static_cast<int32_t>(got / 16) : 0;
  for (int32_t i = 0; i < whole; ++i) {  // the rest stays cleared
    const auto* rec = reinterpret_cast<const unsigned char*>(bytes.data()) + 16 * static_cast<size_t>(i);
    TFolderProps& p = PropsAt(i);
    p.ItemCount = static_cast<int32_t>(GetU32(rec));
    p.OtherCount = static_cast<int32_t>(GetU32(rec + 4));
    p.ModifiedTime = GetU32(rec + 8) | (static_cast<uint64_t>(GetU32(rec + 12)) << 32);
  }
}

// Finds or creates the record. The reference holds until that folder is deleted or the store is
// released, so it must not be kept across a rescan's end or an unload.
TFolderProps& TFolderPropsStore::GetFolderProps(const std::string& a, const std::string& b) {
  if (!list_) throw Exception("No FolderProps");
  const std::string key = a + "|" + b;
  int32_t index = 0;
  // On a miss, index is the place where the key belongs in the sorted list; the list must not
  // change before the Insert below uses it.
  if (list_->Find(key.c_str(), index)) return PropsAt(index);
  uint32_t slot;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
    // A new record, so a reused slot carries nothing over from the deleted folder.
    props_[slot] = std::make_unique<TFolderProps>();
  } else {
    slot = static_cast<uint32_t>(props_.size());
    props_.push_back(std::make_unique<TFolderProps>());
  }
  list_->Insert(index, key.c_str());
  list_->SetData(index, slot);
  return *props_[slot];
}

void TFolderPropsStore::DeleteFolderProps(const std::string& a, const std::string& b) {
  if (!list_) return;
  const std::string key = a + "|" + b;
  int32_t index = 0;
  if (!list_->Find(key.c_str(), index)) return;
  const uint32_t slot = list_->GetData(index);
  // The emptied slot stays in props_ and its number goes to free_slots_; removing the element
  // would shift the slots that other words refer to.
  props_[slot].reset();
  free_slots_.push_back(slot);
  list_->Delete(index);
}

std::vector<std::string> TFolderPropsStore::ListFolderKeys(const std::string& a) {
  std::vector<std::string> out;
  if (!list_) return out;
  // The separator belongs to the prefix, so "src" matches "src|docs" and answers "docs", but does
  // not match "src2|docs".
  const std::string prefix = a + "|";
  for (int32_t i = 0; i < list_->GetCount(); ++i) {
    const char* word = list_->GetWord(i);
    if (std::strncmp(word, prefix.c_str(), prefix.size()) == 0) out.emplace_back(word + prefix.size());
  }
  return out;
}

std::vector<std::string> TFolderPropsStore::ListSubFolderKeys(const std::string& a,
                                                              const std::string& b) {
  // Works because a deeper key continues with another separator: with "a" and "b", the word
  // "a|b|c" answers "c".
  return ListFolderKeys(a + "|" + b);
}

bool TFolderPropsStore::Selected(int32_t index, const std::string& prefix, bool all) const {
  return all || std::strncmp(list_->GetWord(index), prefix.c_str(), prefix.size()) == 0;
}

void TFolderPropsStore::ClearSeen(const std::string& value, bool all) {
  if (!list_) return;
  const std::string prefix = value + "|";
  for (int32_t i = 0; i < list_->GetCount(); ++i)
    if (Selected(i, prefix, all)) PropsAt(i).Seen = false;
}

void TFolderPropsStore::DeleteUnseen(const std::string& value, bool all) {
  if (!list_) return;
  const std::string prefix = value + "|";
  // Runs backwards because Delete moves the later words down; going forwards would skip the word
  // after each deleted one.
  for (int32_t i = list_->GetCount() - 1; i >= 0; --i) {
    if (!Selected(i, prefix, all) || PropsAt(i).Seen) continue;
    const uint32_t slot = list_->GetData(i);
    props_[slot].reset();
    free_slots_.push_back(slot);
    list_->Delete(i);
  }
}

void TFolderPropsStore::Unload(bool save, bool release) {
  if (!list_) return;
  // Saving reads the list, so it comes before the release. Without save, changes since the last
  // one are lost on release; without release, the store stays usable.
  if (save) SaveSideFiles();
  if (release) {
    list_.reset();
    props_.clear();
    free_slots_.clear();
  }
}

void TFolderPropsStore::SaveSideFiles() {
  const std::string files[] = {words_file_, offsets_file_, objects_file_};
  std::string bytes;
  // Records are written in list order and slots are not stored. Words at positions 0 and 1 with
  // slots 7 and 2 become records 0 and 1, and get slots 0 and 1 at the next load.
  for (int32_t i = 0; i < list_->GetCount(); ++i) {
    const TFolderProps& p = PropsAt(i);
    PutU32(bytes, static_cast<uint32_t>(p.ItemCount));
    PutU32(bytes, static_cast<uint32_t>(p.OtherCount));
    PutU32(bytes, static_cast<uint32_t>(p.ModifiedTime & 0xFFFFFFFFu));
    PutU32(bytes, static_cast<uint32_t>(p.ModifiedTime >> 32));
  }
  // All three go to temporary names first and reach the disk; only then do
  // they replace the old set, so a failure up to here leaves it whole.
  try {
    list_->SaveToFiles(TempName(words_file_), TempName(offsets_file_));
    SyncFile(TempName(words_file_));
    SyncFile(TempName(offsets_file_));
    WriteAndSync(TempName(objects_file_), bytes);
  } catch (const std::exception& e) {
    for (const std::string& f : files) plat::GetFileSystem().Remove(TempName(f));
    BaseLog(std::string("TFolderPropsStore: cannot save ") + words_file_ + ": " + e.what() + " (NON CRASH)");
    return;
  }
  // The new set is whole on disk: the commit marker says so, and from here
  // on a load that finds the marker finishes the renames (a crash between
  // two renames would otherwise pair new key files with old records).
  const std::string dir = std::filesystem::path(words_file_).parent_path().string();
  try {
    // The marker is empty, as its existence is the whole message. Syncing the folder makes it and
    // the temporary names durable before the first rename.
    WriteAndSync(CommitName(), "");
    SyncFolder(dir.empty() ? "." : dir);
  } catch (const std::exception& e) {
    // No file has been renamed yet, so removing the new names returns to the old set.
    for (const std::string& f : files) plat::GetFileSystem().Remove(TempName(f));
    plat::GetFileSystem().Remove(CommitName());
    BaseLog(std::string("TFolderPropsStore: cannot save ") + words_file_ + ": " + e.what() + " (NON CRASH)");
    return;
  }
  FinishReplacing();
}

// Serves both a normal save and the recovery at load, and can be repeated: after a crash behind
// the first rename, the next run skips the words file and renames the other two.
void TFolderPropsStore::FinishReplacing() {
  const std::string files[] = {words_file_, offsets_file_, objects_file_};
  for (const std::string& f : files) {
    std::error_code ec;
    if (!std::filesystem::exists(TempName(f), ec)) continue;  // renamed before a crash
    if (g_replace_hook) g_replace_hook(f);
    std::filesystem::rename(TempName(f), f, ec);
    if (ec) {
      // The marker stays: the next load tries again.
      BaseLog("TFolderPropsStore: cannot replace " + f + ": " + ec.message() + " (NON CRASH)");
      return;
    }
  }
  const std::string dir = std::filesystem::path(words_file_).parent_path().string();
  // The renames must be durable before the marker goes. If its removal reached the disk first, a
  // load after a power loss would discard the remaining new files and mix two sets. A bare file
  // name has no folder part, hence ".".
  SyncFolder(dir.empty() ? "." : dir);
  plat::GetFileSystem().Remove(CommitName());
  SyncFolder(dir.empty() ? "." : dir);
}

void TFolderPropsStore::RecoverInterruptedSave() {
  std::error_code ec;
  if (std::filesystem::exists(CommitName(), ec)) {
    FinishReplacing();
    return;
  }
  // Without the marker the new set was not whole: the old one stands.
  for (const std::string& f : {words_file_, offsets_file_, objects_file_}) plat::GetFileSystem().Remove(TempName(f));
}

void SetFolderPropsReplaceHookForTesting(std::function<void(const std::string&)> hook) {
  g_replace_hook = std::move(hook);
}

// --- TFolderDatabase ----------------------------------------------------------

TFolderDatabase::TFolderDatabase(int32_t dbId, const std::string& dbName, const std::string& fnPrefix,
                                 const std::string& dataPath)
    : TDatabase(dbId, dbName, fnPrefix, dataPath), data_path_(dataPath), prefix_(fnPrefix) {
  auto events = std::make_unique<TFolderLoadEvents>(dataPath + "/" + fnPrefix + "fprop.dat");
  // Taken before the events move into the base class. The move passes on ownership without moving
  // the object, so the pointer holds as long as the base keeps these events.
  props_ = &events->Store();
  SetLoadEvents(std::move(events));
}

TFolderDatabase::~TFolderDatabase() = default;

bool TFolderDatabase::BeginSourceRescan(TScanner* scanner, const std::string& sourceValue,
                                        int32_t field) {
  const bool answer = TDatabase::BeginSourceRescan(scanner, sourceValue, field);
  // Marks are cleared only when the base class accepts the rescan. A field of -1 selects the
  // folders of every source.
  if (answer) props_->ClearSeen(sourceValue, field == -1);
  return answer;
}

int TFolderDatabase::EndSourceRescan(TScanner* scanner, const std::string& sourceValue,
                                     int32_t field) {
  const int answer = TDatabase::EndSourceRescan(scanner, sourceValue, field);
  // Deletes the folders whose mark was not set since the matching begin, so both calls need the
  // same source value and field; otherwise old marks decide what stays.
  props_->DeleteUnseen(sourceValue, field == -1);
  return answer;
}

// With the prefix "all" this covers "allfprop.dat", "allfprop-offs.dat" and "allfprop-obj.dat",
// and their ".new" forms too.
void TFolderDatabase::DeleteSideFiles() { DeleteFilesWithPrefix(data_path_, prefix_ + "fprop"); }

void TFolderLoadEvents::OnLoadComplete(int32_t, bool) { store_.LoadFolderProps(); }

void TFolderLoadEvents::OnUnload(int32_t, bool saveSideFiles, bool releaseState) {
  store_.Unload(saveSideFiles, releaseState);
}

void DeleteFilesWithPrefix(const std::string& dir, const std::string& prefix) {
  std::error_code ec;
  // The error-code forms keep a missing or unreadable folder from throwing: the loop just ends.
  // Subfolders stay, even if their name matches.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0 && it->is_regular_file(ec))
      std::filesystem::remove(it->path(), ec);
  }
}

}  // namespace j8
