#pragma once
// The base of every scanner that reads a store organised in folders and shows
// its progress: the whole-source rescan (begin, mark what was seen, end and
// remove the rest), a per-folder mark-and-sweep, and removal of items with
// their children or of a whole folder. Scanner thread, inside a slice.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "scan/scanner.h"
#include "scan/scanner_database.h"

namespace j8 {

class TProgressScanner : public TScanner {
 public:
  TProgressScanner(int db_id, int source, int source_field, std::string source_name,
                   std::string name, std::string key);

  // Filled at construction from GetProgressScannerFields / GetChildItemFields.
  int SourceIdField = -1;
  int FolderField = -1;
  int IdField = -1;
  int ParentIdField = -1;

  bool HasChildFields() const { return ParentIdField != -1; }
  void BeginFolder(const std::string& folder, const std::string& profile, const std::string& store);
  // True when the item belongs to the folder being scanned; already_seen is
  // set when it was marked before.
  bool MarkFolderItem(int item_num, bool& already_seen);
  bool FolderItemNumsUnchanged();
  // Removes the folder's items that were not marked (unless numbers changed).
  void EndFolder();
  void ClearFolder();
  void DeleteFolderItems(const std::string& folder, const std::string& profile,
                         const std::string& store_id);
  const std::vector<int>& FolderItems() const { return folder_items_; }

  // Slots added after those of TScanner.
  virtual void ResetProgress() { Progress().Reset(); }
  virtual void BeginRescan(bool start);
  virtual void EndRescan();
  virtual bool DeleteItem(int item_num);
  virtual void GetProgressScannerFields(int& source_id_field, int& folder_field);
  virtual void GetChildItemFields(int& id_field, int& parent_id_field);

 protected:
  // Call from a derived constructor that overrides the two field slots.
  void FillFields();

 private:
  std::string RescanValue() const;

  std::vector<int> folder_items_;
  std::vector<bool> seen_;
  std::unordered_map<int, size_t> position_;  // item number -> index in folder_items_
  std::unique_ptr<IItemNumHolder> highest_item_;
  int highest_item_num_ = 0;
};

// Removes one item now (with a write token) or queues it; false when it was
// already removed or invalid.
bool DeleteIndexItem(IScanDatabase& db, int item_num);
// Removes an item and every item whose parent-id field names it.
void DeleteItemAndChildren(IScanDatabase& db, int item_num, int id_field, int parent_id_field);

}  // namespace j8
