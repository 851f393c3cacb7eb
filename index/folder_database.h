#pragma once
// Folder properties of the item databases whose sources are organised in
// folders: one small record per folder key "A|B" (whether the folder was met
// in the current scan, two counts and a modification time), with which the
// connectors skip folders that did not change. Keys compare case-insensitively
// in lookups; the prefix selections (ListFolderKeys, rescans) compare exactly.
//
// The store keeps three side files in the data folder: the words file
// (<prefix>fprop.dat) and the offsets file (<prefix>fprop-offs.dat) of the
// key list, and the objects file (<prefix>fprop-obj.dat): one 16-byte record
// per key in list order (ItemCount, OtherCount, ModifiedTime low 32 bits,
// high 32 bits; little-endian, no header).
//
// Thread: the store has no lock; it belongs to its database's owner (the
// scanner thread and the engine's load events on it).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/word_list.h"
#include "index/database.h"

namespace j8 {

struct TFolderProps {
  bool Seen = false;  // not stored
  int32_t ItemCount = 0;
  int32_t OtherCount = 0;
  uint64_t ModifiedTime = 0;  // a FILETIME: 100 ns units since 1601
  void Clear() { *this = TFolderProps{}; }
};

class TFolderPropsStore {
 public:
  // `words_file` is DataPath + "/" + prefix + "fprop.dat".
  explicit TFolderPropsStore(std::string words_file);
  ~TFolderPropsStore();
  TFolderPropsStore(const TFolderPropsStore&) = delete;
  TFolderPropsStore& operator=(const TFolderPropsStore&) = delete;

  const std::string& WordsFile() const { return words_file_; }
  const std::string& OffsetsFile() const { return offsets_file_; }
  const std::string& ObjectsFile() const { return objects_file_; }

  bool IsLoaded() const { return list_ != nullptr; }
  // Does nothing when loaded. Otherwise creates the list and, when the words
  // file exists, reads the key list and the objects file. A damaged or
  // unreadable pair of key files gives an empty list (logged "(NON CRASH)");
  // a short objects file leaves the records from the damaged one on cleared.
  void LoadFolderProps();
  // The record of A|B, created cleared when absent. Throws "No FolderProps"
  // while not loaded.
  TFolderProps& GetFolderProps(const std::string& a, const std::string& b);
  void DeleteFolderProps(const std::string& a, const std::string& b);
  // The part after "A|" of every key that begins with it (exact comparison),
  // in list order; ListSubFolderKeys the same for "A|B|".
  std::vector<std::string> ListFolderKeys(const std::string& a);
  std::vector<std::string> ListSubFolderKeys(const std::string& a, const std::string& b);
  // Seen := false for every key beginning with value + "|" (all keys when
  // `all`); DeleteUnseen frees the unseen ones of the same selection.
  void ClearSeen(const std::string& value, bool all);
  void DeleteUnseen(const std::string& value, bool all);
  // The unload: with `save` the three files are written anew; with `release`
  // every record and the list are freed. The new files are written under
  // temporary names and flushed, and replace the old ones only when all three
  // are complete: a failed save (a full disk) is logged "(NON CRASH)" and
  // leaves the old set as it was. The three replace the old ones as one set:
  // a commit marker (<words file>.commit) is written once the new set is
  // whole, and a load that finds it finishes the renames before it reads, so
  // that after a crash at any point a reader sees the old set or the new one,
  // never a mix.
  void Unload(bool save, bool release);
  int Count() const;

 private:
  TFolderProps& PropsAt(int32_t index);
  bool Selected(int32_t index, const std::string& prefix, bool all) const;
  void ReadObjectsFile();
  void SaveSideFiles();
  std::string CommitName() const { return words_file_ + ".commit"; }
  // Renames the temporary files still there into place, then drops the marker.
  void FinishReplacing();
  // At load: finishes a committed save, or drops the files of an unfinished one.
  void RecoverInterruptedSave();

  std::string words_file_, offsets_file_, objects_file_;
  std::unique_ptr<TSFWordListCaseIns> list_;
  // The records; an entry's data word is its index here (slots of deleted
  // entries are reused).
  std::vector<std::unique_ptr<TFolderProps>> props_;
  std::vector<uint32_t> free_slots_;
};

// Test seam: called with each file's name just before its new version is
// renamed into place (a test ends a child process there, as a crash would).
void SetFolderPropsReplaceHookForTesting(std::function<void(const std::string&)> hook);

// An item database of folder-organised sources: a TDatabase with folder
// properties, loaded at every load completion and saved at the unloads that
// ask for it. The base of the combined database and the PIM databases.
class TFolderDatabase : public TDatabase {
 public:
  // DataPath is the data folder; sets the folder load events.
  TFolderDatabase(int32_t dbId, const std::string& dbName, const std::string& fnPrefix,
                  const std::string& dataPath);
  ~TFolderDatabase() override;

  TFolderPropsStore& FolderProps() { return *props_; }
  void LoadFolderProps() { props_->LoadFolderProps(); }
  TFolderProps& GetFolderProps(const std::string& a, const std::string& b) {
    return props_->GetFolderProps(a, b);
  }
  void DeleteFolderProps(const std::string& a, const std::string& b) {
    props_->DeleteFolderProps(a, b);
  }
  std::vector<std::string> ListFolderKeys(const std::string& a) { return props_->ListFolderKeys(a); }
  std::vector<std::string> ListSubFolderKeys(const std::string& a, const std::string& b) {
    return props_->ListSubFolderKeys(a, b);
  }

  // The inherited rescans, and the folders of the same selection: Seen
  // cleared at the start, the unseen ones dropped at the end.
  bool BeginSourceRescan(TScanner* scanner, const std::string& sourceValue, int32_t field) override;
  int EndSourceRescan(TScanner* scanner, const std::string& sourceValue, int32_t field) override;
  // Deletes every "<prefix>fprop*" file of the data folder.
  void DeleteSideFiles() override;

 private:
  // Owned by the load events, which the base keeps until it has detached
  // them from the engine, so a late unload event never meets a freed store.
  TFolderPropsStore* props_;
  std::string data_path_;
  std::string prefix_;
};

// The folder database's load events: folder properties loaded at every load
// completion, saved and released as the unload asks.
class TFolderLoadEvents : public TLoadEvents {
 public:
  explicit TFolderLoadEvents(std::string words_file) : store_(std::move(words_file)) {}
  void OnLoadComplete(int32_t dbId, bool initialLoad) override;
  void OnUnload(int32_t dbId, bool saveSideFiles, bool releaseState) override;
  TFolderPropsStore& Store() { return store_; }

 private:
  TFolderPropsStore store_;
};

// Deletes the files of `dir` whose names begin with `prefix` (exactly).
void DeleteFilesWithPrefix(const std::string& dir, const std::string& prefix);

}  // namespace j8
