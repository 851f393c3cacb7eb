/*
 * Runs the mark-and-sweep that brings an index into line with a store read folder by folder.
 * BeginFolder searches the database for the items it holds for one folder, MarkFolderItem ticks
 * off those the store still has, and EndFolder deletes the rest through the virtual DeleteItem.
 * The steps share one list of item numbers, so they must run in that order and for one folder at a
 * time. BeginRescan and EndRescan hand the same job for a whole source to the database. A missing
 * database ends these calls with an exception from DatabaseFor.
 */
#include "scan/progress_scanner.h"

#include <algorithm>

#include "base/assert.h"
#include "base/exception.h"
#include "scan/scanner_host.h"

namespace j8 {

namespace {

IScanDatabase& DatabaseFor(int db_id) {
  IScanDatabase* db = GetScanHost().DatabaseFromId(db_id);
  if (!db) throw Exception("Database " + std::to_string(db_id) + " does not exist");
  return *db;
}

}  // namespace

// The source value a whole-source rescan matches: none without a source field.
std::string TProgressScanner::RescanValue() const {
  return SourceField == -1 ? std::string() : SourceName;
}

TProgressScanner::TProgressScanner(int db_id, int source, int source_field,
                                   std::string source_name, std::string name, std::string key)
    : TScanner(db_id, source, source_field, std::move(source_name), std::move(name),
               std::move(key)) {
  Progress().SetShown(true);
  // Virtual calls in a constructor reach this class's slots only; a derived
  // scanner with its own fields calls FillFields again from its constructor.
  if (DbId == ALL_DB) FillFields();
}

// Both getters are virtual, so the result depends on which constructor is running. The base getter
// throws for a database other than ALL_DB, which is why the constructor skips this call there and
// the four fields stay -1 until a derived constructor calls it.
void TProgressScanner::FillFields() {
  GetProgressScannerFields(SourceIdField, FolderField);
  GetChildItemFields(IdField, ParentIdField);
}

void TProgressScanner::GetProgressScannerFields(int& source_id_field, int& folder_field) {
  if (DbId != ALL_DB)
    throw EAssertionFailed(
        "You must override TProgressScanner.GetProgressScannerFields if your DB is not ALL_DB");
  source_id_field = 70;
  folder_field = 10;
}

void TProgressScanner::GetChildItemFields(int& id_field, int& parent_id_field) {
  id_field = -1;
  parent_id_field = -1;
}

// With start false no rescan is opened and the scanner goes straight to Complete.
void TProgressScanner::BeginRescan(bool start) {
  J8_ASSERT(IsScannerThread());
  if (!start) {
    Complete();
    return;
  }
  DatabaseFor(DbId).BeginSourceRescan(this, RescanValue(), SourceField);
}

void TProgressScanner::EndRescan() {
  J8_ASSERT(IsScannerThread());
  // The database finishes the rescan before Complete runs, so an exception here leaves the scan
  // unfinished instead of recorded as a full scan.
  DatabaseFor(DbId).EndSourceRescan(this, RescanValue(), SourceField);
  Complete();
}

void TProgressScanner::BeginFolder(const std::string& folder, const std::string& profile,
                                   const std::string& store) {
  J8_ASSERT(IsScannerThread());
  IScanDatabase& db = DatabaseFor(DbId);
  db.Presort(SourceIdField);
  db.Presort(FolderField);
  // The source id combines store, profile and source name, so a folder "Inbox" of another source
  // or profile is not swept along.
  const std::string sid = std::to_string(MakeSourceId(store, profile, SourceName));
  std::vector<int> items = db.FindItemsExact({{FolderField, folder}, {SourceIdField, sid}});
  ClearFolder();
  folder_items_ = std::move(items);
  for (size_t i = 0; i < folder_items_.size(); ++i) position_.emplace(folder_items_[i], i);
  highest_item_num_ = 0;
  for (int n : folder_items_) highest_item_num_ = std::max(highest_item_num_, n);
  seen_.assign(folder_items_.size(), false);
  // Holding the highest number lets EndFolder notice a renumbering: the holder's current number
  // then differs from the one noted here. An empty folder holds nothing.
  if (highest_item_num_ > 0) highest_item_ = db.HoldItemNum(highest_item_num_);
}

bool TProgressScanner::MarkFolderItem(int item_num, bool& already_seen) {
  already_seen = false;
  auto it = position_.find(item_num);
  if (it == position_.end()) return false;
  if (seen_[it->second])
    already_seen = true;
  else
    seen_[it->second] = true;
  return true;
}

// Without a held item there is nothing to compare, so the numbers count as unchanged.
bool TProgressScanner::FolderItemNumsUnchanged() {
  return !highest_item_ || highest_item_->Current() == highest_item_num_;
}

void TProgressScanner::EndFolder() {
  J8_ASSERT(IsScannerThread());
  if (FolderItemNumsUnchanged()) {
    int count = 0;
    // Works on copies because DeleteItem is virtual and an override may call ClearFolder or
    // BeginFolder, which change the members.
    const std::vector<int> items = folder_items_;
    const std::vector<bool> seen = seen_;
    for (size_t i = 0; i < items.size(); ++i)
      if (!seen[i] && DeleteItem(items[i])) ++count;
    ClearFolder();
    GetScanHost().LogLargeRemoval(count, 0);
  } else {
    // The stored numbers may now name other items, so nothing is deleted and the folder's items
    // stay until a later sweep.
    GetScanHost().ReportException(Name + " scanner is not handling merge with deletes (NON CRASH)",
                                  "ItemNums changed during folder scan");
    ClearFolder();
  }
}

void TProgressScanner::ClearFolder() {
  folder_items_.clear();
  position_.clear();
  seen_.clear();
  highest_item_.reset();
}

bool TProgressScanner::DeleteItem(int item_num) {
  IScanDatabase& db = DatabaseFor(DbId);
  // Asked before the removal, since DeleteItemAndChildren returns nothing; afterwards the item
  // would look removed in either case.
  const bool already = db.IsRemovedOrInvalid(item_num);
  if (HasChildFields())
    DeleteItemAndChildren(db, item_num, IdField, ParentIdField);
  else
    DeleteIndexItem(db, item_num);
  return !already;
}

void TProgressScanner::DeleteFolderItems(const std::string& folder, const std::string& profile,
                                         const std::string& store_id) {
  J8_ASSERT(IsScannerThread());
  IScanDatabase& db = DatabaseFor(DbId);
  db.Presort(SourceIdField);
  db.Presort(FolderField);
  // Matches source name, store and profile in their own fields, not through the combined source id
  // that BeginFolder uses.
  db.RemoveItemsExact({{FolderField, folder}, {0, SourceName}, {65, store_id}, {20, profile}});
}

bool DeleteIndexItem(IScanDatabase& db, int item_num) {
  if (db.IsRemovedOrInvalid(item_num)) return false;
  // An item that cannot be removed now is queued, and the result is true for both.
  if (!db.RemoveFromIndex(item_num)) db.DeleteLater(item_num);
  return true;
}

void DeleteItemAndChildren(IScanDatabase& db, int item_num, int id_field, int parent_id_field) {
  const std::string id = db.GetFieldString(id_field, item_num);
  // An empty id or "0" means the item has no id of its own. Searching for "0" would find unrelated
  // items whose parent field is "0" and delete them.
  if (id.empty() || id == "0" || parent_id_field == -1) {
    DeleteIndexItem(db, item_num);
    return;
  }
  db.Presort(parent_id_field);
  const std::vector<int> children = db.FindItemsExact({{parent_id_field, id}});
  int count = 0;
  // Goes one level deep: children of children are not looked up. With two children and the item
  // itself the count is 3.
  for (int child : children)
    if (DeleteIndexItem(db, child)) ++count;
  if (DeleteIndexItem(db, item_num)) ++count;
  GetScanHost().LogLargeRemoval(count, 0);
}

}  // namespace j8
