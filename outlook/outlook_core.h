#pragma once
// The Outlook connector's core over the read-only MAPI layer
// (platform/mapi): the store and folder walker (TOutlook), the incremental
// folder reader (TIncrementalOutlook with its contents cursor
// TMapiFolderItems), the scan companion that holds one reader per data file
// (TOutlookScanHelper) and the scanner base of the personal-information
// kinds (TOutlookScanner). Each item kind (mail, contacts, calendar, tasks,
// notes, journal) derives a reader and supplies its message classes, its
// key, its same-item test and the reading of one item.
//
// Every profile here is the simulated profile of one data file of the user's
// list (pst_files.h); there is no logon dialog and no server store, so the
// logon runs where the reader is made (the scanner thread).
//
// Thread: readers, companion and scanners run on the scanner thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "index/item_results.h"
#include "outlook/pst_files.h"
#include "platform/mapi/mapi.h"
#include "scan/progress_scanner.h"

namespace j8 {

class TIndexItem;
class IFolderSelection;
class IScanDatabase;
struct TFolderProps;

using TLogProc = std::function<void(const std::string& text, int level)>;

// "Context ERRORCODE: NAME" (or eight upper-case hex digits).
std::string MapiErrorText(const std::string& context, mapi::HRESULT code);

class TMapiItem {
 public:
  std::string EntryId;  // bytes
  void SetEntryId(const std::string& bytes) { EntryId = bytes; }
  std::string GetHex() const;
  // Two hex digits per byte; an odd last digit is a byte of its own.
  void SetHex(const std::string& hex);
  bool SameEntryId(const TMapiItem& other) const { return EntryId == other.EntryId; }
};

class TMapiFolder : public TMapiItem {
 public:
  std::shared_ptr<TMapiFolder> Store;  // null for a store record itself
  std::string Name;
  int32_t ContentCount = 0;
  int32_t Depth = 0;
  std::string Path;
  std::shared_ptr<mapi::IMsgStore> MsgStore;  // store records
  bool IsPublic = false, IsImap = false, IsOfKind = false, IsDefaultStore = false, IsBCM = false;
  const TMapiFolder& StoreRecord() const { return Store ? *Store : *this; }
  // The store's entry id in hex + "\" + the folder's path.
  std::string GetFolderKey() const { return StoreRecord().GetHex() + "\\" + Path; }
};
using TFolderPtr = std::shared_ptr<TMapiFolder>;

class TOutlook : public TStateContainer {
 public:
  TOutlook();
  ~TOutlook() override;
  // Opens the profile's data file and lists its store (state 5 on success,
  // else 0). The kind sets its fields before.
  void Create(const std::string& profile);
  bool IsInitialized() const { return State != 0 && State != 8; }
  int GetState() const { return State; }

  bool Step() override;
  virtual void Close();
  virtual bool IsStoreListed(const TMapiFolder& store);
  virtual void AddStore(const TFolderPtr& store) { Stores.push_back(store); }
  virtual bool IsFolderOfKind(const mapi::TPropValue& container_class, bool at_root, bool def);
  virtual bool IsSkippedDefaultFolder(const TMapiFolder& folder) { (void)folder; return false; }
  virtual bool ExcludeFolder(const TMapiFolder& folder) { (void)folder; return false; }

  // Walks one store into `list` (the caller's).
  void WalkStoreFolders(int store_index, std::vector<TFolderPtr>& list, int depth_limit,
                        std::vector<std::string> included);
  // Removes the index records of this profile and source.
  void RemoveProfileFolders();
  void ReportMapiError(const std::string& context, mapi::HRESULT code);

  std::shared_ptr<mapi::IMapiSession> Session;
  int ProfileField = 20, StoreIdField = 65;
  bool IncludeAllPublic = false, IgnorePublic = false, SelectionMode = false;
  int StoreIndex = 0, StoreEnd = 0;
  TFolderPtr CurrentStore;
  int FolderIndex = 0;
  std::vector<std::string> IncludedFolders;  // sorted
  bool HasIncludedFolders = false;
  std::unique_ptr<mapi::IMapiTable> HierarchyTable;
  std::vector<TFolderPtr> Folders;
  bool AtRootLevel = false;
  int DepthLimit = -1;
  bool Healthy = true;
  bool ItemNumsUnchanged = true;
  TProgressScanner* Scanner = nullptr;
  int TabId = 2, DbId = 100, SourceIndex = 1;
  std::vector<TFolderPtr> Stores;
  int MaxDepth = 0;
  std::string ProfileName, PSTPath;
  TLogProc Log;
  int FoldersWalked = 0, ItemsDone = 0;
  // Sticky over the whole read: an error was met (the file is read again).
  bool HadErrors = false;

 protected:
  std::string SourceKey() const;
  std::string ProfileKey() const { return PSTPath.empty() ? ProfileName : PSTPath; }
  IScanDatabase* ScanDb();
  void InitStores();

 private:
  void IterateFoldersStart();
  void AddSubFolders();
  void AddSubFoldersStep();
  void IterateFoldersStep();
  std::unique_ptr<mapi::IMapiFolder> expanding_;
  std::set<std::string> visited_;  // folder entry ids met in this walk (a damaged tree may loop)
};

class TIncrementalOutlook;

// The cursor over one folder's contents (rows modified after the folder's
// high-water mark, or every row in a full pass).
class TMapiFolderItems {
 public:
  TMapiFolderItems(TIncrementalOutlook& reader, bool full, const TMapiFolder& folder);
  // One row per call: true when a row was handled, false at the end.
  bool GetNext();
  bool IsOpen() const { return Phase != 0; }

  std::unique_ptr<mapi::IMapiTable> Table;
  int Phase = 0;
  bool FullPass = false, IsImapFolder = false;
  std::unique_ptr<mapi::IMapiFolder> Folder;
  std::unique_ptr<mapi::IMessage> Message;
  TMapiItem CurrentEntryId;
  bool HoldHighWater = false;
  std::string EntryIdHex, EntryIdHex2, EntryIdHex3, FolderPath, FolderIdHex, StoreIdHex, ItemKey;
  uint32_t SourceId = 0;
  std::string ModTimeText = "0";
  uint32_t MessageFlags = 0;
  mapi::TRow Row;

 private:
  TIncrementalOutlook& reader_;
};

class TIncrementalOutlook : public TOutlook {
 public:
  TIncrementalOutlook();
  ~TIncrementalOutlook() override;
  // TOutlook::Create, then the reader's start (state 1, the walk).
  void CreateReader(const std::string& profile);

  bool Step() override;
  void Close() override;
  // Whether an item of the class is read (and logs which); WantsMessageClass
  // only answers, and may be asked on any thread.
  bool IsWantedMessageClass(const mapi::TPropValue& cls);
  virtual bool WantsMessageClass(const std::string& cls) const;
  virtual void GetNamedPropTags(mapi::IMessage& message);
  virtual bool ReadItem() { return true; }
  virtual bool ScanStep();
  virtual std::string GetItemKey() { return ""; }
  virtual bool IsSameItem(int item_num) { (void)item_num; return false; }
  // The kind's item and fields, set at state 6 (SetupKind).
  virtual void SetupKind() = 0;

  // Walk steps for the companion's first phase; whether it stepped.
  bool StepWalk();
  void PrepareFolders();
  // The kind's set-up of the folders (unless in selection mode): false, and
  // the reader closed, when no folder is left to read.
  bool PrepareKindFolders();

  // Kind helpers.
  std::string ReadString(mapi::IMapiProp& obj, uint32_t tag, size_t limit = 100000);
  std::string GetSourceIdText();
  uint32_t GetSourceId();
  static std::string ImportanceText(const mapi::TPropValue& v);
  static std::string SensitivityText(const mapi::TPropValue& v);
  static std::string MultiValueText(const mapi::TPropValue& v);
  static std::string FileTimeTextToDateText(const std::string& text);
  // A named property's tag of `type` (0 when the store does not know it).
  uint32_t NamedTag(mapi::IMapiProp& obj, const char* guid, uint32_t number, uint32_t type,
                    const std::string& name = "");

  std::unique_ptr<TMapiFolderItems> FolderItems;
  std::unique_ptr<TIndexItem> Item;
  bool ItemQueued = false, ItemsSkipped = false;
  int FolderPos = 0, OpenFolderPos = -1;
  TFolderPtr CurrentFolder;
  int NewItemCount = 0;
  bool FullScan = false;
  std::string DbPrefix, ClassPrefix;
  uint32_t FlagTextTag = 0, ReminderTag = 0, ReminderOnTag = 0, ContactsTag = 0, CategoriesTag = 0,
           RecurringTag = 0, CompanyTag = 0;
  int UidField = 59;
  uint32_t NewerThanTag = mapi::PR_LAST_MODIFICATION_TIME;
  int FolderField = 10;
  std::string SourceName;
  int SourceField = 0;
  TFolderProps* FolderProps = nullptr;
  int CountBefore = -1, CountAfter = -1, BogusRows = 0;
  // Items the index refused in a row; after kMaxRetries the item is dropped.
  int Retries = 0;
  // The data file read and its stamp when the reading began; Completed when
  // every folder was read.
  std::string StorePath, StoreStamp;
  bool Completed = false;
  static constexpr int kMaxRetries = 1000;

  // Used by the cursor.
  bool IsNewUid();

 protected:
  bool GetFirst(bool& full);
  bool GetNext();
  bool IndexCurrentItem();
  void FinishFolder();
  std::string FolderPropsKey(const TMapiFolder& folder) const;
  std::string FullScanMarker() const;
};

class TOutlookScanHelper {
 public:
  explicit TOutlookScanHelper(TProgressScanner& scanner) : Scanner(scanner) {}
  virtual ~TOutlookScanHelper() = default;
  void FreeReaders();
  // One slice: readers are made at the first (one per listed data file),
  // then walked, then stepped.
  void DoScanIdle(bool& more);
  // The scanner's idle slice: the first of a scan only begins the rescan
  // (which does nothing more here), the others step the readers.
  void ScannerIdle(bool new_scan, bool& more);
  // The kind's reader, its fields set, not yet logged on.
  virtual std::unique_ptr<TIncrementalOutlook> NewReader() = 0;
  // The kind's reader logged on to `profile`.
  std::unique_ptr<TIncrementalOutlook> CreateReader(const std::string& profile);
  virtual void OnItemsSkipped() {}
  virtual void RemoveExcludedProfile(const std::string& profile, const std::string& profile_key);
  // Readers for the data files; false while none could be made yet.
  void StartIncrementalOutlookScan();
  // The Folder Selection tree: one node per data file's profile, under it
  // the folders of its store with their item counts, ticked as the user
  // last chose (the conduit's excluded and included lists).
  void InitOutlookSelectTree(IFolderSelection& form);

  bool TotalKnown = false;
  TLogProc Log;
  std::vector<std::unique_ptr<TIncrementalOutlook>> Readers;
  // Reads the readers' messages ahead while they run; ended before they are.
  std::unique_ptr<TPstReadAhead> ReadAhead;
  int LogonState = 0;
  TProgressScanner& Scanner;
};

// The tree order of folders: by the path without the name (each "\\" as
// 0x01), then the name, lower-case.
int CompareTreeFolders(const TMapiFolder& a, const TMapiFolder& b);

// The data files to read now: the list minus the missing ones (kept in the
// list: a file on a disk not mounted now comes back) and minus the excluded.
std::vector<std::string> GetPSTFilesToScan(const std::vector<std::string>& excluded, const TLogProc& log);

// The record of a store file met at a scan: the file's stamp when its scan
// completed. A store whose stamp is unchanged is not read again.
std::string ReadStoreScanStamp(int db_id, int source, const std::string& path);
void WriteStoreScanStamp(int db_id, int source, const std::string& path, const std::string& stamp);

// The split of an entry id's hex for fields 62 to 64.
void SplitEntryIdHex(const std::string& hex, std::string& a, std::string& b, std::string& c);

}  // namespace j8
