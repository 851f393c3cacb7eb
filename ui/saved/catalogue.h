#pragma once
// The saved-search catalogue: one entry per saved-search file of the
// saved-searches folder, shared by the searches tree and the favourites tree
// (a search in both has one entry). Entries are added, and marked deleted,
// never removed until the catalogue is freed. Also the start-up work on the
// folder: gathering saved searches from sub-folders, installing the factory
// searches, loading the catalogue in rank order.
//
// Nothing here deletes a file the user made: a file that does not read is
// reported once and left where it is, a user's search that has the name of
// a factory search is moved aside to a free name before the factory search
// takes its place, and sub-folders are removed only once they are empty.
//
// Thread: the user-interface thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/saved/search_state.h"

namespace j8 {

class TTabModel;

// Receives one clear message per problem (a file that does not read, a
// folder that could not be emptied).
using TSavedSearchReport = std::function<void(const std::string& message)>;

struct TSearchNodeData {
  std::string Name;  // the file's base name and the node's caption
  uint8_t Category = kStateUser;
  bool Favourite = false;
  // Mirrors of the ".J8B" and ".J8" files; null until needed.
  std::unique_ptr<TSearchState> Working;
  std::unique_ptr<TSearchState> Saved;
  bool PendingSelection = false;
  std::string PendingText;
  bool CarryOver = false;
  uint32_t ImageIndex = 1;
  bool Deleted = false;
};

class TSavedSearchCatalogue {
 public:
  // Adds an entry for every saved search of `folder`, by rank (Email,
  // Attachments, Files, Contacts, All, then the others by name ignoring
  // case). Remembers the folder for the paths below.
  void Load(const std::string& folder, const TTabModel* tabs, const TSavedSearchReport& report);
  TSearchNodeData* Add(std::unique_ptr<TSearchNodeData> entry);
  // The entry of that name ignoring case that is not deleted; null when none.
  TSearchNodeData* LookUp(const std::string& name) const;
  void Free() { entries_.clear(); }

  const std::vector<std::unique_ptr<TSearchNodeData>>& Entries() const { return entries_; }
  const std::string& Folder() const { return folder_; }
  void SetFolder(const std::string& folder) { folder_ = folder; }
  std::string GetSearchFilePath(const TSearchNodeData& entry) const;
  std::string GetWorkingCopyPath(const TSearchNodeData& entry) const;

 private:
  std::string folder_;
  std::vector<std::unique_ptr<TSearchNodeData>> entries_;
};

// The window's catalogue.
TSavedSearchCatalogue& SavedSearchCatalogue();

// Reads the saved search at `path` (its name "<stem>.J8", any case). Throws
// as TSearchState::LoadFromFile does, and EInvalidStateName for a name the
// folder cannot hold.
std::unique_ptr<TSearchState> LoadSavedSearchFile(const std::string& path, const TTabModel* tabs);
// A new entry for one saved-search file; null (after one report) when the
// file does not read.
std::unique_ptr<TSearchNodeData> LoadSearchNodeData(const std::string& path, const TTabModel* tabs,
                                                    const TSavedSearchReport& report);

// 0 Email, 1 Attachments, 2 Files, 3 Contacts, 4 All (any case), 5 others.
int SavedSearchRank(const std::string& name);
// The saved-search files directly in `folder` (regular files, not links,
// ending in ".J8" in any case), sorted by name ignoring case.
std::vector<std::string> ListSavedSearchFiles(const std::string& folder);
// `base`, else base + "2", "3", ... : the first stem with no ".J8" of that
// name (any case) in `folder`.
std::string FreeSearchName(const std::string& folder, const std::string& base);

// Moves every saved-search file found in a sub-folder of `root`, at any
// depth, into `root` under a free name, then removes the sub-folders that
// are left empty. Links are never followed; other files stay where they are
// (their folders with them, reported). True when any file was moved.
bool FlattenSavedSearchFolder(const std::string& root, const TSavedSearchReport& report);

// Copies every saved search of `factoryDir` into `savedDir` as a factory
// search (type factory, read-only). Without `force`, a factory search
// already there is left alone. A user's own search of that name is moved
// aside to a free name first.
void InstallFactorySearches(const std::string& factoryDir, const std::string& savedDir, bool force,
                            const TTabModel* tabs, const TSavedSearchReport& report);

// The factory searches the program carries, one per main tab (Email,
// Attachments, Files, Contacts) with empty terms, written into `dir` for
// InstallFactorySearches when the program folder holds none.
void WriteCarriedFactorySearches(const std::string& dir);

}  // namespace j8
