#pragma once
// File items of the combined database (ALL_DB, source 11 "Files") and the
// indexing of one file or folder.
//
// TFileRecord is the one item object filled for every file, folder and
// archive member. Paths keep their real case and compare exactly: Name is
// the file's name (a folder's own name, "ROOT" for "/"), Path the folder
// that holds it ending with "/" (for a folder item the folder itself). Only
// the item's identity number is built from ASCII-lower-cased texts; the item
// lookups then compare name and path exactly.
//
// TFileIndexer indexes, finds, checks and removes file items on the scanner
// thread. It reads the folder rules through the scanner's evaluator, the
// content settings through the calling thread's conduit copy, and hands the
// files whose text is wanted to the text-extraction client.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "index/index_item.h"
#include "scan/directory_pusher.h"
#include "scan/scanner_host.h"

namespace j8 {

class TFolderRuleEvaluator;

// Content status codes stored in field 71 (contentstat).
enum : uint8_t {
  kContentFolder = 0,
  kContentRequested = 1,
  kContentTooLarge = 5,
  kContentNamesOnly = 6,
  kContentExtension = 7,
  kContentFailed = 8,
  kContentUnavailable = 10,
};
// The further codes ComputeContentStatus answers for an indexed item.
enum : uint8_t {
  kStatusTextMissing = 2,
  kStatusTextIndexed = 3,
  kStatusTextUnwanted = 4,
  kStatusSkipped = 8,
  kStatusNotFileItem = 9,
};
// IndexFile and IndexPath results.
enum : uint8_t {
  kIndexAdded = 0,
  kIndexRetryLater = 1,
  kIndexMissing = 2,
  kIndexExcluded = 3,
  kIndexDeferred = 4,
};

class TFileRecord : public TIndexItem {
 public:
  TFileRecord() { Clear(); }

  std::string Name;
  std::string Path;
  TDateTime Date = 0;  // last write, local time
  std::string TypeText;
  std::string Flags;  // "xyz": skipped, text indexed, folder
  int ContentStat = 0;
  int64_t Size = 0;
  bool HasContent = false;
  uint32_t Uid = 0;

  void GetFieldTextForStorage(int field, std::string& text) override;
  bool IsDifferentFieldTextForIndexing(int field) override;
  void GetFieldTextForIndexing(int field, std::string& text) override;
  void Clear() override;

  // The date from the listing data and the folder type (a folder's size is 0).
  void SetFolderInfo(const std::string& folder_path, const TFindData& data);
  // Size, date and file type from the listing data.
  void SetFileInfo(const std::string& name, const TFindData& data);
};

// Looks up one file or folder (`path` may end with "/") without following a
// final symbolic link; false when it is missing or neither a regular file nor
// a folder. Fills the data's name with the last name of `path`.
bool FindFileData(const std::string& path, TFindData& data);

// "Folder ", "Indexed ", "Skipped " for the set positions 3, 2, 1, in that
// order; "" for flags shorter than 3.
std::string FileFlagsText(const std::string& flags);
// StrCrc32 of the ASCII-lower-cased name xor that of the ASCII-lower-cased
// path without its trailing "/".
uint32_t MakeFileUid(const std::string& path, const std::string& name);

// [General] "IndexAsText" (comma-separated extensions), read on first use.
bool IsIndexAsText(const std::string& path);
void LoadIndexAsTextList();
void ResetIndexAsTextListForTesting();
// The extension ("." when none) is in the conduit's content extensions.
bool IsIndexedExtension(const std::string& path);
// The extension is one of .zip .gz .jar .pk4 .lza .lzh .z .tar .tgz .bz2 .xz .lha.
bool IsArchive(const std::string& path);
// The path cut after the first archive in it ("/d/a.zip/x/b.txt" gives
// "/d/a.zip"); an archive extension counts only at the end of a name. ""
// when the path holds no archive.
std::string GetArchivePath(const std::string& path);
// The index status line of a file item shown by the main window; "" when
// `skip`, when the combined database is missing or not loaded.
std::string GetFileIndexStatusText(bool skip, int item_num);
// Whether an attachment's text is to be indexed: within the content size
// limit, not a media or binary type, and a PDF only with the document viewer.
bool ShouldIndexFileContent(const std::string& file_name, int64_t size);

class TFileIndexer {
 public:
  explicit TFileIndexer(TFolderRuleEvaluator& rules) : rules_(&rules) {}
  // The evaluator to use from now on (kept by reference).
  void SetRules(TFolderRuleEvaluator& rules) { rules_ = &rules; }

  TFileRecord FileRecord;
  // The scan's state that the indexing reads and updates.
  bool WalkPhase = false;
  int64_t SampleCount = 0;
  int64_t WorkUnits = 0;
  bool WaitingForFilters = false;
  // Handed to the text-extraction client with each request.
  std::function<bool(const std::string& member_path, int64_t size, bool indexable, int& item_num,
                     TDateTime date)>
      AddArchiveMember;
  std::function<void(int item_num, int error_code)> OnContentError;

  // Indexes one file (`folder` without trailing "/", "" for "/") or folder
  // (`folder` ending with "/", `name` its own name). `item_num` gets the new
  // item or -1. Results kIndexAdded ... kIndexDeferred.
  // `known` is what the walker found of its item: -1 not looked up,
  // kItemNotIndexed none, else the item.
  uint8_t IndexFile(const std::string& folder, const std::string& name, int& item_num, int known = -1);
  // Indexes the file or folder (ending with "/") at a full path and removes
  // its previous item (looked up when `item_num` < 0) unless the result is
  // kIndexRetryLater or kIndexDeferred.
  uint8_t IndexPath(const std::string& path, int item_num, bool try_folder_uid);
  // The item of a file or folder, or -1.
  int FindFileItem(const std::string& folder, const std::string& name);
  // The same for a file (`folder` without trailing "/") while a walker goes
  // through the files of its folder: the folder's file items are looked up
  // once, by their path, and kept while the database is unchanged.
  int FindFileItemInFolder(const std::string& folder, const std::string& name);
  // Removes now or later; false when already removed or invalid.
  bool RemoveFileItem(int item_num);
  // Whether the file or folder must be indexed again; looks the item up
  // when `item_num` < 0. `data` may be null (the file is looked up).
  bool NeedsReindex(const std::string& folder, const std::string& name, const TFindData* data, int& item_num);
  // kStatusTextMissing ... kStatusNotFileItem for an indexed item; `path`
  // empty: the item's own.
  uint8_t ComputeContentStatus(int item_num, const std::string& path, const TFindData* data);
  // Marks seen every file item whose path begins with `path`.
  void MarkPathItemsSeen(const std::string& path);
  // Tells the engine that look-ups by uid and path follow. Once per scan
  // phase: the engine brings its sort orders up to date on every hint, so a
  // hint per look-up would cost a pass over the items each time.
  void PresortLookupFields();
  // Every live file item whose path begins with `prefix` (exact).
  std::vector<int32_t> ItemsBelow(const std::string& prefix);

  TFolderRuleEvaluator& Rules() { return *rules_; }

  // The walker's status of a file it just pushed to be indexed (full path),
  // taken by the next IndexFile of that path in place of a second lstat.
  void RememberFindData(const std::string& full, const TFindData& data);
  void ForgetFindData() { known_.clear(); }

  // For the length of a full scan: every file item of the source, read once
  // from the database (its path, name, flags and date), so that the scan's
  // look-ups and checks of unchanged files ask the engine nothing but
  // whether the item is still there. The items this indexer adds join it;
  // NoteItemAdded takes those the scanner adds itself. Without it (a changes
  // scan, outside a scan) items are looked up in the engine.
  void LoadKnownItems();
  void DropKnownItems();
  bool KnownItemsLoaded() const { return known_loaded_; }
  void NoteItemAdded(int item_num, const TFileRecord& record);

 private:
  TFolderRuleEvaluator* rules_;
  // Entries of the folders being walked; a folder's files are indexed
  // right after it was listed, so this stays small.
  std::unordered_map<std::string, TFindData> known_;
  // The file items of one folder by name, and the folder and database
  // version they were read at.
  std::unordered_map<std::string, int32_t> folder_items_;
  std::string items_folder_;
  uint32_t items_version_ = 0;
  bool items_valid_ = false;

  // One known item: `key` and `check` of its path, name and kind (KnownKey).
  struct TKnownItem {
    uint64_t key = 0;
    double date = 0;
    int32_t item = -1;
    uint16_t check = 0;
    uint8_t flags = 0;  // kKnownSkipped | kKnownIndexed | kKnownFolder
  };
  const TKnownItem* FindKnown(const std::string& path, const std::string& name, bool folder) const;
  // `replace`: a later item of the same path and name takes the place of
  // the earlier (an item the scan adds); else the first stays (as read).
  void AddKnown(const TKnownItem& k, bool replace);
  // The known item last found, for the checks that follow its look-up.
  const TKnownItem* LastKnown(int item_num) const {
    return known_loaded_ && last_known_.item == item_num && item_num >= 0 ? &last_known_ : nullptr;
  }
  bool known_loaded_ = false;
  // An open-addressing table: `known_slots_` (a power of two long, at most
  // three quarters full) holds 1 + the index of an item of `known_items_`,
  // 0 when free. One probe or two find an item, where a search of a sorted
  // list of a million would miss the cache twenty times.
  std::vector<TKnownItem> known_items_;
  std::vector<uint32_t> known_slots_;
  TKnownItem last_known_;
};

}  // namespace j8
