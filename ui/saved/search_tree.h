#pragma once
// The searches tree and the favourites tree without widgets: nodes with two
// text columns (the caption, and "s" for a saved search or "" for a folder),
// an image index and the catalogue entry of a search node; the tree file;
// and the tree operations that touch saved-search files (create, rename,
// delete) with their messages.
//
// Tree file: text, one node per line after the first line
// "J8 saved-search tree 1": depth, TAB, column 1, TAB, image index, TAB,
// expanded (0/1), TAB, the caption with every byte below 32, '%' and 127
// written as "%" + two hex digits. Nodes in depth-first order, then the
// line "end" (a file without it was cut short).
//
// Thread: the user-interface thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/saved/catalogue.h"

namespace j8 {

struct TTreeNode {
  std::string Caption;
  std::string Col1;  // "s" for a saved search
  int32_t ImageIndex = 0;
  bool Expanded = false;
  TSearchNodeData* Data = nullptr;  // search nodes only
  TTreeNode* Parent = nullptr;
  std::vector<std::unique_ptr<TTreeNode>> Children;

  bool IsSearch() const { return Col1 == "s"; }
  bool IsFolder() const { return !IsSearch(); }
  bool IsLocked() const { return Data != nullptr && Data->Category == kStateFactory; }
  int Level() const;
  int IndexInParent() const;
};

// The answers the tree needs from the user; tests give preset ones.
class ITreeMessages {
 public:
  virtual ~ITreeMessages() = default;
  virtual void Error(const std::string& text, const std::string& title) = 0;
  virtual bool Confirm(const std::string& text, const std::string& title) = 0;
  // A language text by key ("IDS_1137" ...), or its English form.
  virtual std::string Text(const std::string& key) = 0;
};

// Default English texts of the tree's language keys.
std::string TreeDefaultText(const std::string& key);

class TSearchTree {
 public:
  TSearchTree(TSavedSearchCatalogue& catalogue, ITreeMessages& messages, const TTabModel* tabs)
      : catalogue_(catalogue), messages_(messages), tabs_(tabs) {}

  // ---- nodes ----
  TTreeNode& Root() { return root_; }
  const TTreeNode& Root() const { return root_; }
  TTreeNode* AddFolderNode(TTreeNode* parent, const std::string& name);
  TTreeNode* AddSearchNode(TTreeNode* parent, TSearchNodeData* entry);
  void RemoveNode(TTreeNode* node);
  // Moves `node` to be child `index` of `parent` (null: the top level).
  void MoveNode(TTreeNode* node, TTreeNode* parent, int index);
  // Every node, depth first.
  std::vector<TTreeNode*> AllNodes() const;
  TTreeNode* LocateSearchNode(const std::string& name) const;
  TTreeNode* EnsureFolderPath(const std::vector<std::string>& names);
  void Clear() { root_.Children.clear(); selected_ = nullptr; }

  TTreeNode* Selected() const { return selected_; }
  void Select(TTreeNode* node) { selected_ = node; }

  // ---- drag and drop ----
  // 1 above top + q, 2 above top + q + m, 3 above bottom - q, else 4, with
  // q = h / 4 and m = (h - 2q) / 2 rounded half to even.
  static int GetDropZone(int top, int height, int y);
  void MoveNodeByZone(TTreeNode* node, TTreeNode* target, int zone);

  // ---- tree file ----
  bool SaveTree(const std::string& path) const;
  // False (tree empty) for a file that is missing or not of this form.
  bool LoadTree(const std::string& path);
  // Joins search nodes to catalogue entries by caption; a node whose entry
  // is gone is removed with its children.
  void AttachAllNodeData();

  // ---- operations with files and messages ----
  // "My New Search", "My New Search2", ... up to 1000: the first free one;
  // "" when none.
  std::string GetNewSearchName() const;
  // Saves `state` under `name` (or a new name), adds its entry and, with
  // addNode, a node under the selected folder (else at the top level),
  // selected. Null after a message when it cannot.
  TTreeNode* CreateSavedSearch(const std::string& name, bool addNode, TSearchState& state);
  TTreeNode* AddNewFolder();
  // Renames a node to `caption`; false (caption kept) after a message.
  bool RenameNode(TTreeNode* node, const std::string& caption);
  // Asks, then deletes the selection and, for searches, their files.
  bool DeleteCurrentSelection();
  void DeleteNode(TTreeNode* node);
  void SortLevel(TTreeNode* node, bool ascending);
  // Orders the top level by the edition's table of names (OrganizeRank).
  void OrganizeTopLevel(bool melvo);

  // Called after a rename (old, new, false) or a deletion (name, "", true).
  std::function<void(const std::string&, const std::string&, bool)> OnSearchChanged;

 private:
  TSavedSearchCatalogue& catalogue_;
  ITreeMessages& messages_;
  const TTabModel* tabs_;
  TTreeNode root_;
  TTreeNode* selected_ = nullptr;
};

// The rank of a top-level name: Email, Inbox, Sent Items, Attachments,
// Files, Documents, Pictures, Music, Contacts, All (any case) 0 to 9 (the
// Melvo edition has its own order); any other name 10.
int OrganizeRank(const std::string& name, bool melvo);

// The first fault of the tree against the catalogue and the files ("" when
// none): a node whose columns, entry, file, type or working copy do not
// agree.
std::string CheckTreeConsistency(const TSearchTree& tree, const TSavedSearchCatalogue& catalogue,
                                 const TTabModel* tabs);

}  // namespace j8
