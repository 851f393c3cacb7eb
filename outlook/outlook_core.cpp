/*
 * Reads Outlook data files through MAPI and brings the index up to date with them, and also lists
 * their folders for the selection tree. The helper makes one reader per changed file and drives it
 * in small idle steps. A reader first walks the stores into a flat folder list, then scans that
 * list folder by folder through a contents cursor. The State number carries it along: 1 to 4 walk,
 * 5 ends the walk, 6 hands over to SetupKind, 7 scans, 8 is finished. Per-folder counts and time
 * marks kept in the database decide between a full and a newer-items-only pass.
 */
#include "outlook/outlook_core.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "base/str_utils.h"
#include "index/all_db.h"
#include "index/database.h"
#include "index/folder_database.h"
#include "index/index_item.h"
#include "mail/email_message.h"
#include "mail/email_scanner.h"
#include "outlook/pst_files.h"
#include "scan/conduit.h"
#include "scan/folder_selection.h"
#include "scan/scanner_host.h"
#include "services/identity.h"
#include "services/scan_log.h"

namespace j8 {

using namespace mapi;

namespace {

// Eight digits and the terminating zero fill the nine bytes exactly; 0xABCD gives "0000ABCD".
std::string Hex8(uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

// An absent MAPI property comes back with an error type in its tag, so comparing the whole tag
// tells a real value from a missing one.
bool ValueIs(const TPropValue& v, uint32_t tag) { return v.Tag == tag; }

// A conduit that throws counts as an empty list: nothing is then taken as excluded, and nothing as
// included.
std::vector<std::string> ConduitFolderList(bool include, int db, int source) {
  try {
    return GetScannerVarConduit(false)->GetFolderList(include, db, source);
  } catch (const std::exception&) {
    return {};
  }
}

// Searches linearly, so the list need not be in order. The match is exact and case counts.
bool InSorted(const std::vector<std::string>& list, const std::string& key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

// Null when the id has no database or its database keeps no folder records; callers test for this
// before use.
TFolderDatabase* FolderDb(int db_id) { return dynamic_cast<TFolderDatabase*>(DatabaseFromId(db_id)); }

}  // namespace

// A code without a known name is shown as eight hex digits, so context "X" with such a code
// 0x8000ABCD gives "X ERRORCODE: 8000ABCD". The bad-input test searches the log for this form.
std::string MapiErrorText(const std::string& context, HRESULT code) {
  std::string name = MapiErrorName(code);
  if (name.empty()) name = Hex8(static_cast<uint32_t>(code));
  return context + " ERRORCODE: " + name;
}

std::string TMapiItem::GetHex() const { return BytesToHex(EntryId.data(), EntryId.size()); }

// Two digits make one byte and a character that is no hex digit counts as 0. An odd digit at the
// end becomes a byte of its own: "ABC" gives the bytes AB and 0C, so GetHex would then return
// "AB0C" and not the text put in.
void TMapiItem::SetHex(const std::string& hex) {
  EntryId.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigitValue(hex[i]);
    if (i + 1 >= hex.size()) {
      EntryId += static_cast<char>(hi < 0 ? 0 : hi);
      break;
    }
    const int lo = HexDigitValue(hex[i + 1]);
    EntryId += static_cast<char>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo));
  }
}

// Cuts the last 16 characters into two pieces of 8 and leaves the front in a. Twenty characters
// give pieces of 4, 8 and 8; exactly sixteen leave a empty; fifteen or fewer stay whole in a, with
// b and c empty.
void SplitEntryIdHex(const std::string& hex, std::string& a, std::string& b, std::string& c) {
  if (hex.size() > 15) {
    a = hex.substr(0, hex.size() - 16);
    b = hex.substr(hex.size() - 16, 8);
    c = hex.substr(hex.size() - 8);
  } else {
    a = hex;
    b.clear();
    c.clear();
  }
}

// --- the walker -------------------------------------------------------------------------

TOutlook::TOutlook() { Log = LogEmailScan; }
// Matters for a walker destroyed without Close, which does the same and then lets the session go.
TOutlook::~TOutlook() {
  if (Session) Session->DropReadAhead();
}

// SourceIndex counts from 1 while the key table counts from 0. The key is part of where folder
// records are stored, so a changed key would lose touch with the existing records.
std::string TOutlook::SourceKey() const {
  return SourceIndex >= 1 && SourceIndex <= kAllDbSourceCount ? kSourceScannerKeys[SourceIndex - 1] : "Outlook";
}

IScanDatabase* TOutlook::ScanDb() { return GetScanHost().DatabaseFromId(DbId); }

// Sets two flags of different reach. HadErrors stays set from folder to folder and keeps the
// file's stamp from being recorded, so the file is read again at the next scan. Healthy concerns
// the current folder: while it is false a full pass ends without EndFolder, so items that were not
// met are kept. FinishFolder sets it back to true.
void TOutlook::ReportMapiError(const std::string& context, HRESULT code) {
  Log(MapiErrorText(context, code), 1);
  HadErrors = true;
  if (!SelectionMode) Healthy = false;
}

// Opens the session and lists its stores, but walks no folders. State 5 means ready; after a
// failure or with nothing to read State stays 0. CreateReader and WalkStoreFolders both set State
// to 1 afterwards to start a walk.
void TOutlook::Create(const std::string& profile) {
  State = 0;
  DepthLimit = -1;
  FoldersWalked = ItemsDone = 0;
  Stores.clear();
  PSTPath = GetProfilePSTFile(profile);
  ProfileName = profile;
  if (PSTPath.empty()) {
    // Only the data files of the list have profiles here.
    Log("No profile or PST file to scan", 1);
    return;
  }
  // A session can be missing even with a success code, so both are tested. The wording of the log
  // line is matched by the bad-input test.
  std::string why;
  const HRESULT hr = OpenPstStoreSession(PSTPath, Session, why);
  if (Failed(hr) || !Session) {
    Log("Cannot read PST file " + PSTPath + ": " + why, 1);
    ReportMapiError("Create/MAPILogonEx", hr);
    Session.reset();
    return;
  }
  Log("Using stored session for profile: " + ProfileName, 2);
  InitStores();
  if (!Stores.empty() || SelectionMode || HasIncludedFolders) {
    Log("Initialized profile: " + ProfileName, 1);
    State = 5;
  } else {
    Log("No stores found and no folders selected, skipping: " + ProfileName, 1);
    // A profile with no store left to read also loses what was indexed from it earlier.
    RemoveProfileFolders();
  }
}

void TOutlook::InitStores() {
  std::vector<std::string> excluded;
  // In selection mode the list stays empty, so excluded stores are offered too and the user can
  // tick them again.
  if (!SelectionMode) excluded = ConduitFolderList(false, DbId, SourceIndex);
  std::unique_ptr<IMapiTable> table;
  HRESULT hr = Session->GetMsgStoresTable(table);
  if (Failed(hr)) return ReportMapiError("InitStores/GetMsgStoresTable", hr);
  hr = table->SetColumns({PR_DISPLAY_NAME_A, PR_LONGTERM_ENTRYID_FROM_TABLE, PR_ENTRYID, PR_RESOURCE_FLAGS,
                          PR_DEFAULT_STORE, PR_PROVIDER_DISPLAY_A});
  if (Failed(hr)) return ReportMapiError("InitStores/SetColumns", hr);
  table->SeekRow(0, 0);
  // The bound ends the loop even if a damaged table keeps returning rows.
  for (int guard = 0; guard < 1000; ++guard) {
    std::vector<TRow> rows;
    hr = table->QueryRows(1, rows);
    if (Failed(hr)) return ReportMapiError("InitStores/QueryRows", hr);
    if (rows.empty()) break;
    const TRow& r = rows[0];
    auto store = std::make_shared<TMapiFolder>();
    store->Name = r[0].IsError() ? "" : r[0].Bytes;
    // The long-term id is preferred and the plain entry id is the fallback. The chosen id goes
    // into folder keys and stored items, so the order of preference has to stay the same from scan
    // to scan.
    store->SetEntryId(ValueIs(r[1], PR_LONGTERM_ENTRYID_FROM_TABLE) ? r[1].Bytes : r[2].Bytes);
    store->IsPublic = !r[3].IsError() && (r[3].Int & 0x40);
    store->IsDefaultStore = !r[4].IsError() && r[4].Int;
    // The duplicate test comes first and looks at stores already added, so of two rows with the
    // same entry id the first one wins.
    if (IsStoreListed(*store)) {
      Log("Not adding duplicate store: " + store->Name, 1);
    } else if (store->IsPublic && IgnorePublic) {
      Log("Ignoring public store: " + store->Name, 1);
    } else if (InSorted(excluded, store->GetFolderKey())) {
      Log("Not adding excluded store: " + store->Name, 1);
    } else {
      Log("Added store: " + store->Name, 1);
      AddStore(store);
    }
  }
}

bool TOutlook::IsStoreListed(const TMapiFolder& store) {
  for (const TFolderPtr& s : Stores)
    if (s->SameEntryId(store)) return true;
  return false;
}

// Ignores the container class and the level and hands back the caller's default. The walk passes
// true, so under this version a folder counts as being of the kind.
bool TOutlook::IsFolderOfKind(const TPropValue& cls, bool at_root, bool def) {
  (void)cls;
  (void)at_root;
  return def;
}

// Folders, stores and tables were opened from the session, so they are let go before it. State 8
// makes later calls of Step return true at once.
void TOutlook::Close() {
  if (Session) Session->DropReadAhead();
  ProfileName.clear();
  PSTPath.clear();
  IncludedFolders.clear();
  Folders.clear();
  Stores.clear();
  HierarchyTable.reset();
  expanding_.reset();
  Session.reset();
  State = 8;
}

// Does one small piece of the walk and returns false while the walk has work left. States outside
// 1 to 4 return true and change nothing here.
bool TOutlook::Step() {
  switch (State) {
    case 1: IterateFoldersStart(); return false;
    case 2: AddSubFolders(); return false;
    case 3: AddSubFoldersStep(); return false;
    case 4: IterateFoldersStep(); return false;
    default: return true;
  }
}

// Opens the next store and puts its top folder on the list. A store that cannot be opened, or that
// names no top folder, is reported and passed over so that the remaining stores are still read.
void TOutlook::IterateFoldersStart() {
  if (!Session) {
    Log("IterateFoldersStart: no session or J8 closing", 1);
    State = 5;
    return;
  }
  if (StoreIndex >= StoreEnd || StoreIndex >= static_cast<int>(Stores.size())) {
    Log("IterateFoldersStart: no more stores to check", 1);
    State = 5;
    return;
  }
  CurrentStore = Stores[static_cast<size_t>(StoreIndex)];
  Log("IterateFoldersStart: Opening msg store: " + CurrentStore->Name, 1);
  std::shared_ptr<IMsgStore> store;
  HRESULT hr = Session->OpenMsgStore(CurrentStore->EntryId, store);
  if (Failed(hr) || !store) {
    ReportMapiError("IterateFoldersStart/OpenMsgStore", hr);
    Log("IterateFoldersStart/OpenMsgStore hr = " + Hex8(static_cast<uint32_t>(hr)), 1);
    ++StoreIndex;
    State = StoreIndex < StoreEnd ? 1 : 5;
    return;
  }
  // The open store is kept on its record because the contents cursor opens the folders through it
  // long after the walk has ended.
  CurrentStore->MsgStore = store;
  TRow v;
  store->GetProps({PR_IPM_SUBTREE_ENTRYID}, v);
  if (v.empty() || v[0].IsError()) {
    // An error value carries its code in Int; an empty row has none, so "not found" stands in.
    ReportMapiError("IterateFoldersStart/HrGetOneProp", v.empty() ? MAPI_E_NOT_FOUND : static_cast<HRESULT>(v[0].Int));
    ++StoreIndex;
    State = StoreIndex < StoreEnd ? 1 : 5;
    return;
  }
  // The list is shared by the stores of one walk, so this store's folders begin at its present
  // end. With 7 folders already listed, the new top folder gets index 7.
  FolderIndex = static_cast<int>(Folders.size());
  auto root = std::make_shared<TMapiFolder>();
  root->SetEntryId(v[0].Bytes);
  root->Store = CurrentStore;
  root->Depth = 1;
  root->IsOfKind = true;
  root->IsPublic = CurrentStore->IsPublic;
  // The loop check covers one store at a time, and the top folder goes in first so that a folder
  // leading back to it is recognised.
  visited_.clear();
  visited_.insert(root->EntryId);
  Folders.push_back(root);
  State = 2;
}

// Opens the folder at FolderIndex and prepares the table of its children, which state 3 then reads
// row by row. A folder that fails here stays on the list but gets no children, and the walk goes
// on with the next one.
void TOutlook::AddSubFolders() {
  TMapiFolder& f = *Folders[static_cast<size_t>(FolderIndex)];
  Log("AddSubFolders: Opening entry: " + f.Name, 2);
  expanding_.reset();
  HRESULT hr = CurrentStore->MsgStore->OpenFolder(f.EntryId, expanding_);
  if (Failed(hr) || !expanding_) {
    ReportMapiError("AddSubFolders/OpenEntry", hr);
    State = 4;
    return;
  }
  AtRootLevel = f.Depth == 1;
  TRow v;
  expanding_->GetProps({PR_CONTENT_COUNT, PR_SUBFOLDERS, PR_DISPLAY_NAME_A}, v);
  if (AtRootLevel) {
    // The top folder of a data file is named by the file; its path carries
    // that name, so that the messages kept there show a folder.
    f.Name = v[2].IsError() || v[2].Bytes.empty() ? CurrentStore->Name : v[2].Bytes;
    // The paths of the folders below are built on this one: a top folder "Top" gets "\Top" and its
    // child "Inbox" becomes "\Top\Inbox".
    f.Path = "\\" + f.Name;
  }
  // A child already has its count from its parent's table. This fills in the top folder, which has
  // no such row, and children whose count was 0.
  if (f.ContentCount == 0 && !v[0].IsError()) f.ContentCount = static_cast<int32_t>(v[0].Int);
  Log("Folder contains " + std::to_string(f.ContentCount) + " items.", 2);
  // When the property is missing the table is tried anyway; only a definite "no subfolders" skips
  // it.
  if (v[1].IsError() || v[1].Int) {
    hr = expanding_->GetHierarchyTable(HierarchyTable);
    if (Failed(hr)) {
      ReportMapiError("AddSubFolders/GetHierarchyTable", hr);
      State = 4;
      return;
    }
    HierarchyTable->SetColumns(
        {PR_CONTAINER_CLASS_A, PR_LONGTERM_ENTRYID_FROM_TABLE, PR_ENTRYID, PR_DISPLAY_NAME_A, PR_CONTENT_COUNT});
    HierarchyTable->SeekRow(0, 0);
    State = 3;
  } else {
    State = 4;
  }
}

// Takes one child row per call and stays in state 3 until the rows run out or fail. Children go to
// the end of the list, so the walk is breadth first: a top folder at index 0 with two children
// puts them at 1 and 2, and the children of 1 start at 3.
void TOutlook::AddSubFoldersStep() {
  std::vector<TRow> rows;
  const HRESULT hr = HierarchyTable ? HierarchyTable->QueryRows(1, rows) : MAPI_E_CALL_FAILED;
  if (Failed(hr)) ReportMapiError("AddSubFoldersStep/QueryRows", hr);
  if (Failed(hr) || rows.empty()) {
    HierarchyTable.reset();
    State = 4;
    return;
  }
  const TRow& r = rows[0];
  const TFolderPtr parent = Folders[static_cast<size_t>(FolderIndex)];
  auto f = std::make_shared<TMapiFolder>();
  f->Store = CurrentStore;
  f->IsImap = !r[0].IsError() && LowerAscii(r[0].Bytes) == "ipf.imap";
  f->IsOfKind = IsFolderOfKind(r[0], AtRootLevel, true);
  f->SetEntryId(ValueIs(r[1], PR_LONGTERM_ENTRYID_FROM_TABLE) ? r[1].Bytes : r[2].Bytes);
  f->Name = r[3].IsError() ? "" : r[3].Bytes;
  f->Path = parent->Path + "\\" + f->Name;
  f->Depth = parent->Depth + 1;
  MaxDepth = std::max(MaxDepth, f->Depth);
  f->ContentCount = r[4].IsError() ? 0 : static_cast<int32_t>(r[4].Int);
  f->IsPublic = CurrentStore->IsPublic;
  // The id is recorded before the filters below, so even a folder that is not added counts as met.
  // Reporting the loop sets HadErrors, and a file with such a tree is therefore not recorded as
  // unchanged.
  if (!visited_.insert(f->EntryId).second) {
    // A folder met again lies on a loop of a damaged tree: not walked twice.
    ReportMapiError("AddSubFoldersStep: folder met twice (" + f->Name + ")", MAPI_E_FOLDER_CYCLE);
    return;
  }
  const bool skipped_default = AtRootLevel && IsSkippedDefaultFolder(*f);
  const bool public_ok = SelectionMode || !f->IsPublic || IncludeAllPublic || InSorted(IncludedFolders, f->GetFolderKey());
  // A folder left out here is not expanded either, so its whole subtree stays out of the list.
  if (!skipped_default && public_ok) {
    Log("AddSubFoldersStep: adding: " + f->Name, 2);
    Folders.push_back(f);
  } else {
    Log("AddSubFoldersStep: not adding: " + f->Name, 2);
  }
}

void TOutlook::IterateFoldersStep() {
  expanding_.reset();
  ++FolderIndex;
  if (FolderIndex < static_cast<int>(Folders.size())) {
    const int depth = Folders[static_cast<size_t>(FolderIndex)]->Depth;
    // A folder at the limit stays listed but is not expanded; State then remains 4 and the next
    // call moves on. With a limit of 3, folders of depth 2 are expanded and those of depth 3 are
    // only listed. -1 means no limit.
    if (DepthLimit == -1 || depth < DepthLimit) State = 2;
    return;
  }
  ++StoreIndex;
  if (StoreIndex < StoreEnd) {
    State = 1;
    return;
  }
  State = 5;
  // Running from the end keeps the indexes still to be visited valid while entries are erased.
  for (size_t i = Folders.size(); i-- > 0;) {
    if (ExcludeFolder(*Folders[i])) {
      Log("IterateFoldersStep: removing: " + Folders[i]->Name, 2);
      Folders.erase(Folders.begin() + static_cast<long>(i));
    }
  }
}

// Walks one store to its end within the call, unlike the idle-driven scan, and hands the folders
// over to the caller. It needs a session opened by Create, and without one leaves the caller's
// list untouched.
void TOutlook::WalkStoreFolders(int store_index, std::vector<TFolderPtr>& list, int depth_limit,
                                std::vector<std::string> included) {
  if (!Session) return;
  StoreIndex = store_index;
  StoreEnd = store_index + 1;
  Folders.clear();
  IncludedFolders = std::move(included);
  DepthLimit = depth_limit;
  State = 1;
  // Every step advances a bounded walk: each folder is expanded once.
  while (State != 5 && State != 7 && IsInitialized()) Step();
  // A moved-from vector is left in an unspecified state, so it is cleared before the next walk
  // uses it.
  list = std::move(Folders);
  Folders.clear();
  IncludedFolders.clear();
}

// Deletes the indexed items and the folder records of this profile. Items are found by ProfileKey
// but records by ProfileName, so the two must not be swapped. In selection mode nothing is
// deleted.
void TOutlook::RemoveProfileFolders() {
  if (SelectionMode || !Scanner) return;
  TFolderDatabase* db = FolderDb(DbId);
  if (!db) return;
  const std::string key = ProfileKey();
  try {
    for (const std::string& rest : db->ListSubFolderKeys(SourceKey(), ProfileName)) {
      // path|folder id|store id
      const size_t a = rest.find('|');
      const size_t b = a == std::string::npos ? a : rest.find('|', a + 1);
      // For "\Top\Inbox|AA|BB" the two bars give the path "\Top\Inbox" and the store id "BB". A
      // key with fewer than two bars is not a folder record of this form and is left alone.
      if (b == std::string::npos) continue;
      Scanner->DeleteFolderItems(rest.substr(0, a), key, rest.substr(b + 1));
      db->DeleteFolderProps(SourceKey(), ProfileName + "|" + rest);
    }
  } catch (const std::exception& e) {
    Log(std::string("RemoveProfileFolders: ") + e.what(), 1);
  }
}

// --- the contents cursor ----------------------------------------------------------

TMapiFolderItems::TMapiFolderItems(TIncrementalOutlook& reader, bool full, const TMapiFolder& folder)
    : FullPass(full), IsImapFolder(folder.IsImap), reader_(reader) {
  FolderPath = folder.Path;
  FolderIdHex = folder.GetHex();
  StoreIdHex = folder.StoreRecord().GetHex();
  const TMapiFolder& store = folder.StoreRecord();
  // The store is opened by the walk, so a cursor can be made only after IterateFoldersStart has
  // reached that store.
  if (!store.MsgStore) {
    reader_.ReportMapiError("TMapiFolderItems.Create: message store not open", MAPI_E_CALL_FAILED);
    return;
  }
  reader_.Log("Create: Opening folder: " + folder.Name, 2);
  HRESULT hr = store.MsgStore->OpenFolder(folder.EntryId, Folder);
  if (Failed(hr) || !Folder) {
    reader_.ReportMapiError("Create/OpenEntry", hr);
    // The folder's items are counted as done, so that the progress still adds up although none of
    // them is read.
    reader_.ItemsDone += folder.ContentCount;
    Folder.reset();
    return;
  }
  hr = Folder->GetContentsTable(Table);
  if (Failed(hr)) {
    reader_.ReportMapiError("Create/GetContentsTable", hr);
    return;
  }
  Table->SetColumns({PR_MESSAGE_CLASS_A, PR_LONGTERM_ENTRYID_FROM_TABLE, PR_ENTRYID, PR_MESSAGE_FLAGS,
                     PR_CREATION_TIME, PR_LAST_MODIFICATION_TIME});
  Phase = 1;
  // -1 stands for an unknown count, which FinishFolder takes as no proof of a deletion. In a full
  // pass CountAfter starts at 0 because it counts the rows met; otherwise it is asked of the
  // folder at the end.
  reader_.CountBefore = -1;
  if (FullPass) {
    reader_.CountAfter = 0;
  } else {
    TRow v;
    Folder->GetProps({PR_CONTENT_COUNT}, v);
    reader_.CountBefore = v[0].IsError() ? -1 : static_cast<int>(v[0].Int);
    reader_.Log(FolderPath + " count before: " + std::to_string(reader_.CountBefore), 3);
    reader_.CountAfter = -1;
  }
  reader_.BogusRows = 0;
}

// Moves to the next row and fills in the fields the reader works from. True means that a row was
// passed, not that there is something to index: Message stays null for an item already indexed, an
// unwanted class or a message that would not open. False means the end or a failed table.
bool TMapiFolderItems::GetNext() {
  Message.reset();
  EntryIdHex.clear();
  EntryIdHex2.clear();
  EntryIdHex3.clear();
  ItemKey.clear();
  ModTimeText = "0";
  MessageFlags = 0;
  CurrentEntryId.EntryId.clear();
  if (!Table) return false;
  TFolderProps& props = *reader_.FolderProps;
  if (Phase == 1) {
    // The rewind is done once, on the first call; repeating it would make a full pass read the
    // first row for ever.
    Phase = 3;
    Table->SeekRow(0, 0);
  }
  if (!FullPass) {
    // A partial pass looks for a row above the stored mark. The mark rises as rows are passed,
    // which is how the search moves forward through the new items.
    const HRESULT hr = Table->FindRowGreater(reader_.NewerThanTag, static_cast<int64_t>(props.ModifiedTime));
    if (hr == MAPI_E_NOT_FOUND) goto end;
    if (Failed(hr)) {
      reader_.ReportMapiError("GetNext/FindRow", hr);
      return false;
    }
  }
  {
    // These variables live in a block of their own because C++ does not let the goto above jump
    // over initialised variables into their scope.
    std::vector<TRow> rows;
    const HRESULT hr = Table->QueryRows(1, rows);
    if (Failed(hr)) {
      reader_.ReportMapiError("GetNext/QueryRows", hr);
      return false;
    }
    if (rows.empty()) goto end;
    Row = rows[0];
    const TPropValue& cls = Row[0];
    // A row without a message class is kept as a candidate, since nothing shows that it is of
    // another kind.
    if (cls.IsError() || reader_.IsWantedMessageClass(cls)) {
      CurrentEntryId.SetEntryId(Row[1].Tag == PR_LONGTERM_ENTRYID_FROM_TABLE ? Row[1].Bytes : Row[2].Bytes);
      SplitEntryIdHex(CurrentEntryId.GetHex(), EntryIdHex, EntryIdHex2, EntryIdHex3);
      MessageFlags = Row[3].IsError() ? 0 : static_cast<uint32_t>(Row[3].Int);
      ModTimeText = Row[5].IsError() ? "0" : std::to_string(Row[5].Int);
      SourceId = reader_.GetSourceId();
      ItemKey = reader_.GetItemKey();
      // Opening a message is the costly part, so it is done only when the index does not hold the
      // item yet. The key must be set before this call, which searches by it and marks a match as
      // still present.
      if (reader_.IsNewUid()) {
        const HRESULT ohr = Folder->OpenMessage(CurrentEntryId.EntryId, Message);
        if (Failed(ohr) || !Message) {
          // The failure is only logged. By itself it touches neither Healthy nor HadErrors, so one
          // unreadable message does not hold up the rest of the folder or the file's stamp.
          reader_.Log("GetNext/OpenEntry(" + EntryIdHex + ") failed: " + Hex8(static_cast<uint32_t>(ohr)), 1);
          CurrentEntryId.EntryId.clear();
          Message.reset();
        } else {
          ++props.ItemCount;
          reader_.Log("GetNext: folder item count = " + std::to_string(props.ItemCount), 3);
        }
      }
    } else {
      // Unwanted rows are counted too, because the folder's own count includes them. A full pass
      // counts afresh, while a partial pass adds to the stored number.
      if (FullPass)
        ++reader_.BogusRows;
      else
        reader_.Log("GetNext: folder bogus item count = " + std::to_string(++props.OtherCount), 3);
      if (reader_.TabId != 2) ++reader_.ItemsDone;
    }
    // The mark only rises. While HoldHighWater is set it stays put, so the times passed meanwhile
    // are not recorded as read.
    if (!HoldHighWater && !Row[5].IsError() && static_cast<uint64_t>(Row[5].Int) > props.ModifiedTime)
      props.ModifiedTime = static_cast<uint64_t>(Row[5].Int);
    if (FullPass) ++reader_.CountAfter;
    return true;
  }
end:
  // A full pass replaces the stored counts with what it met: 12 rows of which 2 were unwanted give
  // ItemCount 10 and OtherCount 2. A partial pass asks for the folder's count once more, because
  // messages may have come in while it ran.
  if (FullPass) {
    props.OtherCount = reader_.BogusRows;
    props.ItemCount = reader_.CountAfter - reader_.BogusRows;
  } else {
    TRow v;
    Folder->GetProps({PR_CONTENT_COUNT}, v);
    reader_.CountAfter = v[0].IsError() ? -1 : static_cast<int>(v[0].Int);
  }
  return false;
}

// --- the incremental reader ------------------------------------------------------

TIncrementalOutlook::TIncrementalOutlook() = default;
TIncrementalOutlook::~TIncrementalOutlook() = default;

// Create leaves State at 5 with the stores listed; State is set back to 1 here so that the walk
// covers all of them. A file that could not be opened leaves a closed reader, which the helper
// does not keep.
void TIncrementalOutlook::CreateReader(const std::string& profile) {
  Create(profile);
  if (!IsInitialized()) {
    Close();
    return;
  }
  CountBefore = CountAfter = -1;
  BogusRows = 0;
  FolderPos = 0;
  OpenFolderPos = -1;
  NewItemCount = 0;
  FullScan = false;
  Healthy = ItemNumsUnchanged = true;
  Log("Enumerating Outlook Folders", 1);
  State = 1;
  Folders.clear();
  StoreIndex = 0;
  StoreEnd = static_cast<int>(Stores.size());
}

// The open folder and message belong to the session, so they go before the base class releases it.
void TIncrementalOutlook::Close() {
  FolderItems.reset();
  Item.reset();
  TOutlook::Close();
}

// Adds the scan to the walker's steps. True means that this reader has no more to do, but
// Completed is set only when the scan ran through its folders; the helper needs it before it
// records the file as read.
bool TIncrementalOutlook::Step() {
  const bool r = TOutlook::Step();
  if (State == 7) {
    if (ScanStep()) {
      Completed = true;
      State = 8;
      return true;
    }
    return false;
  }
  if (State == 5) {
    Log("Found " + std::to_string(Folders.size()) + " folders", 1);
    // Tells a file with nothing but an empty top folder from one worth scanning. A single folder
    // of depth 1 with 0 items is skipped; with 3 items, or with any folder of depth 2, the file is
    // scanned.
    bool only_root = !Folders.empty() || SelectionMode;
    for (const TFolderPtr& f : Folders)
      if (f->Depth >= 2) only_root = false;
    // A data file's top folder holds mail too: a file with only its top
    // folder is read.
    bool root_has_items = false;
    for (const TFolderPtr& f : Folders)
      if (f->Depth == 1 && f->ContentCount > 0) root_has_items = true;
    if (root_has_items) only_root = false;
    if ((!Folders.empty() || HasIncludedFolders) && Session && !only_root) {
      State = 6;
      SetupKind();
      return false;
    }
    Log("Skipping profile because session is nil or only root folders", 1);
    // With only a top folder the session and the list are left alone, since Close would empty the
    // list that WalkStoreFolders is about to hand out.
    if (!only_root) Close();
    State = 8;
    return true;
  }
  return r;
}

// Does one step of the folder walk and returns true if there was one to do. It does not touch a
// reader that is already scanning, so all files can be walked before the first is read and the
// total is known.
bool TIncrementalOutlook::StepWalk() {
  if (State == 4) {
    ++FoldersWalked;
    Step();
    return true;
  }
  if (State >= 1 && State <= 3) {
    Step();
    return true;
  }
  if (State == 5) Step();
  return false;
}

// Narrows the list to the folders to be read, then removes from the index what belongs to folders
// no longer on it. Excluded folders are taken off first, so the second half deletes their items as
// well.
void TIncrementalOutlook::PrepareFolders() {
  const std::vector<std::string> excluded = ConduitFolderList(false, DbId, SourceIndex);
  for (size_t i = Folders.size(); i-- > 0;) {
    const TMapiFolder& f = *Folders[i];
    if (!f.IsOfKind || InSorted(excluded, f.GetFolderKey())) {
      Log("Excluding folder: " + f.Name, 2);
      Folders.erase(Folders.begin() + static_cast<long>(i));
    }
  }
  Log("Actually Scanning " + std::to_string(Folders.size()) + " folders", 1);
  TFolderDatabase* db = FolderDb(DbId);
  if (!db || !Scanner) return;
  try {
    for (const std::string& rest : db->ListSubFolderKeys(SourceKey(), ProfileName)) {
      const size_t a = rest.find('|');
      const size_t b = a == std::string::npos ? a : rest.find('|', a + 1);
      if (b == std::string::npos) continue;
      const std::string path = rest.substr(0, a);
      const std::string store_id = rest.substr(b + 1);
      bool present = false;
      // The comparison uses path, folder id and store id together. A renamed or moved folder
      // therefore counts as a new one, and the items under its old path are deleted.
      for (const TFolderPtr& f : Folders)
        if (FolderPropsKey(*f) == ProfileName + "|" + rest) present = true;
      if (!present || (IgnorePublic && path.rfind("\\All Public Folders", 0) == 0)) {
        Scanner->DeleteFolderItems(path, ProfileKey(), store_id);
        db->DeleteFolderProps(SourceKey(), ProfileName + "|" + rest);
      }
    }
  } catch (const std::exception& e) {
    Log(std::string("PrepareFolders: ") + e.what(), 1);
  }
}

// False tells the caller that no folder is left and the reader is closed. Completed is not set on
// this way out, so no stamp is recorded for the file.
bool TIncrementalOutlook::PrepareKindFolders() {
  if (SelectionMode) return true;
  PrepareFolders();
  if (!Folders.empty()) return true;
  IncludedFolders.clear();
  Close();
  State = 8;
  return false;
}

// Gives "profile|path|folder id|store id". The database lists these keys without the profile,
// which is why the clean-up loops put it back in front, and they split at the bars, so the order
// of the parts must not change.
std::string TIncrementalOutlook::FolderPropsKey(const TMapiFolder& folder) const {
  return ProfileName + "|" + folder.Path + "|" + folder.GetHex() + "|" + folder.StoreRecord().GetHex();
}

// The mere existence of this file makes ScanStep read folders in full.
std::string TIncrementalOutlook::FullScanMarker() const {
  if (DbId == ALL_DB) return EmailFullScanMarker(SourceKey());
  return DataPath + "/" + DbPrefix + "fullscan-" + SourceKey() + ".dat";
}

bool TIncrementalOutlook::IsWantedMessageClass(const TPropValue& cls) {
  const bool wanted = WantsMessageClass(cls.Bytes);
  Log(std::string(wanted ? "Indexing item of type: " : "Skipping item of type: ") + cls.Bytes, 2);
  return wanted;
}

// Compares without regard to case. With the prefix "IPM.Note", "ipm.note.x" is accepted and
// "IPM.Contact" is not; plain "IPM" is accepted whatever the prefix. The read-ahead's threads call
// this as well, so it must not change the reader or write to its log as IsWantedMessageClass does.
bool TIncrementalOutlook::WantsMessageClass(const std::string& cls) const {
  const std::string c = LowerAscii(cls);
  const std::string p = LowerAscii(ClassPrefix);
  return c == "ipm" || (!p.empty() && c.compare(0, p.size(), p) == 0);
}

// Returns 0 when the name cannot be resolved, which callers take as "no such property". The type
// becomes part of the tag, so it decides in what form the value is asked for.
uint32_t TIncrementalOutlook::NamedTag(IMapiProp& obj, const char* guid, uint32_t number, uint32_t type,
                                       const std::string& name) {
  TNamedProp n;
  n.Guid = GuidBytes(guid);
  n.Number = number;
  n.Name = name;
  uint32_t id = 0;
  if (Failed(obj.GetIDsFromNames(n, id))) return 0;
  return MakeTag(id, type);
}

void TIncrementalOutlook::GetNamedPropTags(IMessage& message) {
  static const char* kCommon = "{00062008-0000-0000-C000-000000000046}";
  Log("Getting common named properties - start", 2);
  auto resolve = [&](uint32_t& tag, const char* guid, uint32_t id, uint32_t type, const char* what,
                     const std::string& name = "") {
    // A tag once found is kept for later messages, while one that is still 0 is tried again with
    // the next message.
    if (tag != 0) return;
    tag = NamedTag(message, guid, id, type, name);
    if (tag) Log(std::string("Got ") + what + " tag", 3);
  };
  resolve(ReminderTag, kCommon, 0x8502, PT_SYSTIME, "reminder");
  resolve(ReminderOnTag, kCommon, 0x8503, PT_BOOLEAN, "reminderOn");
  resolve(ContactsTag, kCommon, 0x8586, PT_STRING8, "contacts");
  resolve(CompanyTag, kCommon, 0x8539, PT_MV_STRING8, "company");
  resolve(FlagTextTag, kCommon, 0x8530, PT_STRING8, "flag text");
  resolve(RecurringTag, "{00062002-0000-0000-C000-000000000046}", 0x8232, PT_STRING8, "recurring");
  resolve(CategoriesTag, "{00020329-0000-0000-C000-000000000046}", 0, PT_MV_STRING8, "categories", "Keywords");
  Log("Getting common named properties - end", 2);
}

// MAPI answers "not enough memory" for a value too large to return with the other properties. Such
// text is then opened by itself, with limit passed on; any other error gives an empty string.
std::string TIncrementalOutlook::ReadString(IMapiProp& obj, uint32_t tag, size_t limit) {
  TRow v;
  obj.GetProps({tag}, v);
  if (v.empty()) return "";
  if (!v[0].IsError()) return v[0].Bytes;
  if (v[0].Int == MAPI_E_NOT_ENOUGH_MEMORY) {
    std::string text;
    if (Succeeded(obj.OpenPropertyText(tag, limit, text))) return text;
  }
  return "";
}

// The store part comes from the open folder, so the id is complete only while FolderItems is set.
uint32_t TIncrementalOutlook::GetSourceId() {
  const std::string store = FolderItems ? FolderItems->StoreIdHex : "";
  return static_cast<uint32_t>(MakeSourceId(store, ProfileKey(), SourceName));
}

// A missing property arrives with an error tag and gives "", as does a value outside 0 to 2.
// SensitivityText works the same way for 0 to 3.
std::string TIncrementalOutlook::ImportanceText(const TPropValue& v) {
  if (v.Tag != PR_IMPORTANCE) return "";
  switch (v.Int) {
    case 0: return "Low";
    case 1: return "Normal";
    case 2: return "High";
    default: return "";
  }
}

std::string TIncrementalOutlook::SensitivityText(const TPropValue& v) {
  if (v.Tag != PR_SENSITIVITY) return "";
  switch (v.Int) {
    case 0: return "Normal";
    case 1: return "Personal";
    case 2: return "Private";
    case 3: return "Confidential";
    default: return "";
  }
}

// The values "Work" and "Home" give "Work, Home". Empty values at the start add neither text nor a
// comma.
std::string TIncrementalOutlook::MultiValueText(const TPropValue& v) {
  if (PropType(v.Tag) != PT_MV_STRING8) return "";
  std::string out;
  for (const std::string& s : v.Multi) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// Expects decimal digits only: "" and "12x" both give "0.0".
std::string TIncrementalOutlook::FileTimeTextToDateText(const std::string& text) {
  char* end = nullptr;
  const unsigned long long ft = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || (end && *end)) return "0.0";
  return EmailDateText(FileTimeToLocalDateTime(ft));
}

// Does more than ask: when the item is known it is also marked as met, and without that mark a
// full pass would remove it at the end of the folder. With no database or no open folder the item
// counts as new.
bool TIncrementalOutlook::IsNewUid() {
  IScanDatabase* db = ScanDb();
  if (!db || !FolderItems) return true;
  // The key alone does not prove identity, since different items can share one. Each hit is
  // checked with IsSameItem, and if none matches the item is new in spite of the hits.
  const std::vector<int> found = db->FindItemsExact({{UidField, FolderItems->ItemKey}});
  if (found.empty()) return true;
  if (found.size() > 1) {
    Log("UID collision: " + FolderItems->ItemKey + "; count = " + std::to_string(found.size()), 1);
    for (int item : found) {
      const bool same = IsSameItem(item);
      Log("\tItem UID: " + db->GetFieldString(UidField, item), 1);
      Log(same ? "\tMatch" : "\tNon-match", 1);
      if (!same) {
        const std::string src = db->GetFieldString(SourceField, item);
        const std::string fold = db->GetFieldString(FolderField, item);
        Log("\tSource: " + src + " (" + std::to_string(StrCrc32(src)) + ") vs. " + SourceName + " (" +
                std::to_string(StrCrc32(SourceName)) + ")",
            1);
        Log("\tFolder: " + fold + " (" + std::to_string(StrCrc32(fold)) + ") vs. " + FolderItems->FolderPath +
                " (" + std::to_string(StrCrc32(FolderItems->FolderPath)) + ")",
            1);
      }
    }
  }
  for (int item : found) {
    if (!IsSameItem(item)) continue;
    bool seen = false;
    if (Scanner) Scanner->MarkFolderItem(item, seen);
    Log("Marking existing item as seen", 3);
    return false;
  }
  if (found.size() > 1) Log("No match found", 1);
  return true;
}

// Reads the current row's item and adds it. If the index cannot be modified just now, ItemQueued
// makes the next ScanStep try the same item again before it moves to another row.
bool TIncrementalOutlook::IndexCurrentItem() {
  if (!ReadItem()) {
    if (!ItemQueued) ++ItemsDone;
    return false;
  }
  TDatabase* db = DatabaseFromId(DbId);
  plat::ComPtr<IJ8OneUse> token;
  if (db && db->CanModifyIndex(token)) {
    db->AddToIndex(token.Get(), *Item, false);
    ++NewItemCount;
    ++ItemsDone;
    ItemQueued = false;
    Retries = 0;
    return true;
  }
  // Without a database the item is dropped at once. Otherwise the refusal after the last allowed
  // retry drops it: with a limit of 3, that is the fourth refusal in a row.
  if (!db || ++Retries > kMaxRetries) {
    // An index that keeps refusing the item: it is dropped, the scan goes on.
    Log("Item not added after " + std::to_string(kMaxRetries) + " tries; skipped", 1);
    ItemQueued = false;
    Retries = 0;
    return false;
  }
  ItemQueued = true;
  return false;
}

bool TIncrementalOutlook::GetFirst(bool& full) {
  TFolderDatabase* db = FolderDb(DbId);
  // It is static because FolderProps keeps pointing at it after this call. The cursor uses
  // FolderProps without a test, so it has to point at something even when the database has no
  // record to give.
  static TFolderProps scratch;
  FolderProps = &scratch;
  if (db) {
    try {
      // This points into the database's own record, so the counts and the mark raised by the
      // cursor go straight into it.
      FolderProps = &db->GetFolderProps(SourceKey(), FolderPropsKey(*CurrentFolder));
    } catch (const std::exception&) {
      scratch.Clear();
    }
  }
  FolderProps->Seen = true;
  Log(CurrentFolder->Path + " count = " + std::to_string(FolderProps->ItemCount), 2);
  // No mark means that the folder was not read before, so it is read in full even when no full
  // scan was asked for.
  if (FolderProps->ModifiedTime == 0) full = true;
  FolderItems.reset();
  try {
    FolderItems = std::make_unique<TMapiFolderItems>(*this, full, *CurrentFolder);
    if (Scanner) Scanner->BeginFolder(CurrentFolder->Path, ProfileKey(), CurrentFolder->StoreRecord().GetHex());
  } catch (const std::exception& e) {
    FolderItems.reset();
    Log(std::string("Error in TIncrementalOutlook.GetFirst: ") + e.what(), 1);
    Healthy = false;
  }
  if (!FolderItems || !FolderItems->Folder) {
    FolderItems.reset();
    Log("TIncrementalOutlook.GetFirst: nil items or folder", 1);
    Healthy = false;
    return false;
  }
  return GetNext();
}

// Wraps the cursor's step: an exception ends the folder as a failure, and a change of item numbers
// makes it start over.
bool TIncrementalOutlook::GetNext() {
  if (!FolderItems) return false;
  bool row = false;
  try {
    row = FolderItems->GetNext();
  } catch (const std::exception& e) {
    Log(std::string("Error in TIncrementalOutlook.GetNext: ") + e.what(), 1);
    Healthy = false;
    row = false;
  }
  if (FolderItems->HoldHighWater) ItemsSkipped = true;
  ItemNumsUnchanged = Scanner ? Scanner->FolderItemNumsUnchanged() : true;
  // The marks of items met so far are no longer valid, so they are dropped. Lowering OpenFolderPos
  // below FolderPos makes ScanStep open the same folder again, and the items added so far are
  // taken off the progress because they will be passed once more.
  if (!ItemNumsUnchanged) {
    Log("Folder items invalidated; rescanning folder", 1);
    if (Scanner) Scanner->ClearFolder();
    OpenFolderPos -= 1;
    ItemsDone -= NewItemCount;
    return false;
  }
  return row;
}

void TIncrementalOutlook::FinishFolder() {
  // Must be read before the cursor is released on the next line.
  const bool was_full = FolderItems ? FolderItems->FullPass : FullScan;
  FolderItems.reset();
  if (was_full) {
    ++FolderPos;
    FullScan = false;
    // EndFolder removes the items that were not met, so it runs only after a pass without errors;
    // otherwise messages that merely could not be read would vanish from the index.
    if (Healthy && Scanner) Scanner->EndFolder();
  } else {
    // Compares what the index has accounted for with what the folder holds. With 10 known and 2
    // new, n is 12: a folder count of 12 means nothing was deleted, while 11 means that one old
    // message is gone. Matching either count is enough, as mail may arrive during the pass.
    const int n = FolderProps ? FolderProps->ItemCount + FolderProps->OtherCount : 0;
    if (CountBefore < 0 || CountAfter < 0 || n == CountBefore || n == CountAfter) {
      ++FolderPos;
      Log("Skipping folder: " + CurrentFolder->Name, 1);
      Log("count = " + std::to_string(n), 2);
      int count = 0;
      if (IScanDatabase* db = ScanDb())
        count = db->CountItemsExact({{FolderField, CurrentFolder->Path},
                                     {StoreIdField, CurrentFolder->StoreRecord().GetHex()},
                                     {ProfileField, ProfileKey()},
                                     {SourceField, SourceName}});
      Log("Showing " + std::to_string(count) + " items for: " + CurrentFolder->Path + " in " + ProfileKey(), 2);
      // A partial pass meets only the newer items, so its marks are thrown away rather than used
      // to remove the others.
      if (Scanner) Scanner->ClearFolder();
      ItemsDone += count;
    } else {
      // Something was deleted: the folder is read again in full, and swept.
      OpenFolderPos -= 1;
      FullScan = true;
    }
  }
  Healthy = ItemNumsUnchanged = true;
  if (FolderPos >= static_cast<int>(Folders.size())) {
    Log("Finished Scanning Folders", 1);
    NewItemCount = 0;
  }
}

// Does one piece of the scan and returns true once all folders are done. A queued item comes
// first, then the next row of the open folder, then the opening of the next folder.
bool TIncrementalOutlook::ScanStep() {
  if (ItemQueued) {
    if (IndexCurrentItem()) Log("Indexed queued item", 2);
    return false;
  }
  if (FolderItems && OpenFolderPos >= FolderPos) {
    if (GetNext()) {
      IndexCurrentItem();
    } else if (ItemNumsUnchanged) {
      Log("Indexed " + std::to_string(NewItemCount) + " new items", 1);
      FinishFolder();
    }
    return false;
  }
  if (FolderPos >= static_cast<int>(Folders.size())) return true;
  // Set before GetFirst, because GetNext and FinishFolder lower it when the folder has to be read
  // again.
  OpenFolderPos = FolderPos;
  CurrentFolder = Folders[static_cast<size_t>(FolderPos)];
  std::error_code ec;
  if (!FullScan && std::filesystem::exists(FullScanMarker(), ec)) FullScan = true;
  NewItemCount = 0;
  bool full = FullScan;
  if (GetFirst(full)) {
    Log("Scanning \"" + CurrentFolder->Name + "\"", 1);
    IndexCurrentItem();
  } else if (ItemNumsUnchanged) {
    if (!FolderItems) {
      // The folder could not be opened: nothing of it is swept.
      ++FolderPos;
      Healthy = true;
      if (Scanner) Scanner->ClearFolder();
      return false;
    }
    Log("Folder \"" + CurrentFolder->Name + "\" had no new items", 1);
    FinishFolder();
  }
  return false;
}

// --- the companion --------------------------------------------------------------------

std::vector<std::string> GetPSTFilesToScan(const std::vector<std::string>& excluded, const TLogProc& log) {
  std::vector<std::string> out;
  for (const std::string& path : PstFilesSnapshot()) {
    if (path.empty() || InSorted(excluded, path)) continue;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      // The file is only left out of this scan; nothing indexed from it is removed here, so a
      // drive that is unplugged for a while costs no items.
      log("PST file not found now, not read: " + path, 1);
      continue;
    }
    out.push_back(path);
  }
  return out;
}

// Builds the stamp "size:seconds.nanoseconds" from a folder record stored under "store|" and the
// path. An empty result means that no finished scan is on record. Source counts from 1.
std::string ReadStoreScanStamp(int db_id, int source, const std::string& path) {
  TFolderDatabase* db = FolderDb(db_id);
  if (!db) return "";
  try {
    const TFolderProps& p = db->GetFolderProps(kSourceScannerKeys[source - 1], "store|" + path);
    if (p.ModifiedTime == 0) return "";
    // The size is split over two signed 32-bit fields, the low 31 bits in ItemCount and the rest
    // in OtherCount. 5000000000 is stored as 705032704 and 2, since 2 times 2147483648 plus
    // 705032704 gives it back.
    const uint64_t size = (static_cast<uint64_t>(static_cast<uint32_t>(p.OtherCount)) << 31) |
                          static_cast<uint32_t>(p.ItemCount);
    return std::to_string(size) + ":" + std::to_string(p.ModifiedTime / 1000000000ull) + "." +
           std::to_string(p.ModifiedTime % 1000000000ull);
  } catch (const std::exception&) {
    return "";
  }
}

void WriteStoreScanStamp(int db_id, int source, const std::string& path, const std::string& stamp) {
  TFolderDatabase* db = FolderDb(db_id);
  if (!db) return;
  try {
    TFolderProps& p = db->GetFolderProps(kSourceScannerKeys[source - 1], "store|" + path);
    // An empty stamp clears the record, so the file counts as not yet read.
    if (stamp.empty()) {
      p.Clear();
      return;
    }
    const uint64_t size = std::strtoull(stamp.c_str(), nullptr, 10);
    const size_t colon = stamp.find(':'), dot = stamp.find('.');
    const uint64_t sec = std::strtoull(stamp.c_str() + colon + 1, nullptr, 10);
    // The part after the dot is a whole number of nanoseconds, not a decimal fraction: ".5" means
    // 5 ns. It is written back without leading zeros, which matters because stamps are compared as
    // text.
    const uint64_t ns = std::strtoull(stamp.c_str() + dot + 1, nullptr, 10);
    p.ItemCount = static_cast<int32_t>(size & 0x7FFFFFFF);
    p.OtherCount = static_cast<int32_t>(size >> 31);
    p.ModifiedTime = sec * 1000000000ull + ns;
    p.Seen = true;
  } catch (const std::exception&) {
  }
}

namespace {

std::string TreeKey(const TMapiFolder& f) {
  if (f.Depth <= 1) return "\x01";
  const size_t slash = f.Path.find_last_of('\\');
  std::string key = f.Path.substr(0, slash == std::string::npos ? 0 : slash);
  for (char& c : key)
    if (c == '\\') c = '\x01';
  return LowerAscii(key + f.Name);
}

}  // namespace

int CompareTreeFolders(const TMapiFolder& a, const TMapiFolder& b) {
  const std::string x = TreeKey(a), y = TreeKey(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Opens the listed data files one after another on the calling thread and adds a node for each
// file, with its folders below. A file that cannot be opened is logged and gets no node.
void TOutlookScanHelper::InitOutlookSelectTree(IFolderSelection& form) {
  Log(std::string(50, '*'), 1);
  Log("Selecting Outlook Folders", 1);
  const std::vector<std::string> excluded = ConduitFolderList(false, Scanner.DbId, Scanner.Source);
  const std::vector<std::string> included = ConduitFolderList(true, Scanner.DbId, Scanner.Source);
  for (const std::string& path : GetPSTFilesToScan({}, Log)) {
    const std::string profile = MakePSTProfileName(path);
    std::unique_ptr<TIncrementalOutlook> reader = NewReader();
    // Must be set before Create, which already lists the stores and would otherwise leave out the
    // excluded ones.
    reader->SelectionMode = true;
    reader->Create(profile);
    if (!reader->IsInitialized()) {
      Log("InitOutlookSelectTree: PST session not initialized: " + path, 1);
      continue;
    }
    Log("InitSelectTreeProfile: " + profile, 1);
    const bool profile_off = InSorted(excluded, profile);
    const int top = form.AddFolderNode(-1, profile, profile_off ? 1 : 2, profile);
    for (int store = 0; store < static_cast<int>(reader->Stores.size()); ++store) {
      std::vector<TFolderPtr> folders;
      reader->WalkStoreFolders(store, folders, -1, {});
      std::stable_sort(folders.begin(), folders.end(),
                       [](const TFolderPtr& a, const TFolderPtr& b) { return CompareTreeFolders(*a, *b) < 0; });
      // The last node added at each depth; the profile node is depth 0.
      std::vector<int> at_depth = {top};
      bool root_off = false;
      for (const TFolderPtr& f : folders) {
        const int d = std::max(1, f->Depth);
        // Cutting the list to d entries leaves the last node of depth d - 1 at its end, which
        // becomes the parent. With nodes for depths 0, 1 and 2 and a folder of depth 2 next, two
        // entries remain and the depth 1 node is the parent.
        if (static_cast<int>(at_depth.size()) > d) at_depth.resize(static_cast<size_t>(d));
        const int parent = at_depth.back();
        const std::string key = f->GetFolderKey();
        // A public folder, or one not of this kind, starts unticked unless the user included it by
        // name; an excluded key wins over both.
        bool on = !InSorted(excluded, key) && ((!f->IsPublic && f->IsOfKind) || InSorted(included, key));
        // An unticked top folder or profile unticks all the folders beneath it, whatever their own
        // keys say.
        if (d == 1) root_off = !on || profile_off;
        if (d > 1 && root_off) on = false;
        const int node = form.AddFolderNode(parent, f->Name + " (" + std::to_string(f->ContentCount) + " items)",
                                            on ? 2 : 1, key);
        at_depth.push_back(node);
      }
    }
  }
  form.ExpandAllNodes();
  Log("Finished Initializing Outlook Folder Selection", 1);
  Log(std::string(50, '*'), 1);
}

std::unique_ptr<TIncrementalOutlook> TOutlookScanHelper::CreateReader(const std::string& profile) {
  auto r = NewReader();
  r->CreateReader(profile);
  return r;
}

// The bad-input test waits for this log text to know that a scan has ended, so a change of wording
// has to be made there too.
void TOutlookScanHelper::FreeReaders() {
  ReadAhead.reset();
  Readers.clear();
  Log("Done Incrementally Scanning Outlook", 1);
}

// Takes two names for one profile: records are filed under the plain name and items under the key.
// Unlike RemoveProfileFolders it lets database errors through to the caller.
void TOutlookScanHelper::RemoveExcludedProfile(const std::string& profile, const std::string& profile_key) {
  TFolderDatabase* db = FolderDb(Scanner.DbId);
  if (!db) return;
  const std::string key = kSourceScannerKeys[Scanner.Source - 1];
  for (const std::string& rest : db->ListSubFolderKeys(key, profile)) {
    const size_t a = rest.find('|');
    const size_t b = a == std::string::npos ? a : rest.find('|', a + 1);
    if (b == std::string::npos) continue;
    Scanner.DeleteFolderItems(rest.substr(0, a), profile_key, rest.substr(b + 1));
    db->DeleteFolderProps(key, profile + "|" + rest);
  }
}

// Picks the files that changed, opens a reader for each and leaves the walking and reading to
// later idle calls.
void TOutlookScanHelper::StartIncrementalOutlookScan() {
  Log(std::string(50, '*'), 1);
  Log("Starting Incremental Outlook Scan", 1);
  ReadAhead.reset();
  Readers.clear();
  const std::vector<std::string> excluded = ConduitFolderList(false, Scanner.DbId, Scanner.Source);
  std::error_code ec;
  const bool forced = std::filesystem::exists(
      Scanner.DbId == ALL_DB ? EmailFullScanMarker(kSourceScannerKeys[Scanner.Source - 1]) : std::string(), ec);
  std::vector<std::pair<std::string, std::string>> to_read;  // path, stamp
  std::set<std::string> read_whole;  // never read yet, or a full scan forced
  for (const std::string& path : GetPSTFilesToScan(excluded, Log)) {
    // Taken before the file is opened. If the file changes during the scan, the recorded stamp is
    // already out of date and the next scan reads it again.
    const std::string stamp = StoreFileStamp(path);
    const std::string last = ReadStoreScanStamp(Scanner.DbId, Scanner.Source, path);
    // An empty stamp does not count as unchanged, so a file whose stamp could not be made is read.
    if (!forced && !stamp.empty() && stamp == last) {
      Log("PST file unchanged since the last scan, not read: " + path, 1);
      continue;
    }
    to_read.emplace_back(path, stamp);
    if (forced || last.empty()) read_whole.insert(path);
  }
  std::vector<std::string> paths;
  for (const auto& [path, stamp] : to_read) paths.push_back(path);
  // The messages this kind reads are read ahead with the stores that are
  // read whole (a changed store's reader opens only its new messages), on
  // the read-ahead's threads while the readers below run.
  std::shared_ptr<const TIncrementalOutlook> kind = NewReader();
  auto whole = std::make_shared<const std::set<std::string>>(std::move(read_whole));
  TPstReadAhead::TWanted wanted;
  if (!whole->empty())
    wanted = [kind, whole](const std::string& path, const std::string& cls) {
      return whole->count(path) && kind->WantsMessageClass(cls);
    };
  // Started before the readers are created so that the files can be opening side by side while the
  // loop below takes them in turn.
  ReadAhead = OpenPstSessionsAhead(paths, std::move(wanted));
  for (const auto& [path, stamp] : to_read) {
    auto reader = CreateReader(MakePSTProfileName(path));
    if (reader) {
      reader->StorePath = path;
      reader->StoreStamp = stamp;
    }
    if (reader && reader->IsInitialized()) Readers.push_back(std::move(reader));
  }
  // Comes after the last reader has been created, when no one is left to claim a session opened
  // ahead.
  DropPstSessionsAhead();
  LogonState = 2;
  Scanner.Progress().SetTotalUnknown(true);
  TotalKnown = false;
  Log("Successfully logged on", 1);
}

void TOutlookScanHelper::ScannerIdle(bool new_scan, bool& more) {
  if (new_scan)
    Scanner.BeginRescan(true);
  else
    DoScanIdle(more);
}

// Runs the scan in short turns: the first call opens the files, later ones walk the folders, then
// read the items, and the last one closes the rescan.
void TOutlookScanHelper::DoScanIdle(bool& more) {
  if (LogonState != 2) {
    StartIncrementalOutlookScan();
    more = true;
    return;
  }
  if (!TotalKnown) {
    int walked = 0;
    for (auto& r : Readers) walked += r->FoldersWalked;
    for (auto& r : Readers)
      if (r->StepWalk()) {
        // The total is not known during the walk, so the position only shows movement: 100 for
        // each folder walked.
        Scanner.Progress().SetPosition(walked * 100);
        return;
      }
    TotalKnown = true;
    Scanner.Progress().SetTotalUnknown(false);
    int total = 0;
    // At this point ItemsDone serves as each reader's share of the total. It is then set to 0 and
    // counts the items actually passed.
    for (auto& r : Readers) total += r->ItemsDone;
    Scanner.Progress().SetTotal(total);
    for (auto& r : Readers) r->ItemsDone = 0;
  } else {
    int pos = 0;
    for (auto& r : Readers) pos += r->ItemsDone;
    Scanner.Progress().SetPosition(pos);
  }
  bool skipped = false;
  for (auto& r : Readers) {
    if (!r->IsInitialized()) continue;
    // One step of the first unfinished reader is a turn, so the files are read one after another
    // and not side by side.
    if (!r->Step()) return;
    if (r->ItemsSkipped) skipped = true;
  }
  // With items skipped the rescan is not ended and no stamp is written, so none of these files is
  // taken as unchanged next time on the strength of this pass.
  if (skipped) {
    Log("TOutlookScanHelper.DoScanIdle: Items skipped", 1);
    OnItemsSkipped();
    return;
  }
  // A file read to its end without an error is recorded at the stamp it had
  // when its reading began.
  for (auto& r : Readers)
    if (r->Completed && !r->HadErrors) WriteStoreScanStamp(Scanner.DbId, Scanner.Source, r->StorePath, r->StoreStamp);
  Scanner.EndRescan();
}

}  // namespace j8
