#pragma once
// The "Folder Selection" tree as a scanner fills it and its owner reads it
// back, without widgets: nodes with a caption, a check state (0 no box,
// 1 not ticked, 2 ticked, 3 partly ticked) and the folder a node stands for
// ("" for a node that carries none). The dialog implements it; so does the
// plain list below, for callers without a window and for tests.
//
// A scanner's FillFolderSelection adds its folders with the states of the
// user's last choice (the conduit's excluded list); the owner saves every
// node that carries a folder, ticked or not, in tree order.
//
// Thread: the thread that shows the tree (the user-interface thread).
#include <string>
#include <utility>
#include <vector>

namespace j8 {

class IFolderSelection {
 public:
  virtual ~IFolderSelection() = default;
  // Appends a node under `parent` (-1: at the top level); answers its id.
  virtual int AddFolderNode(int parent, const std::string& caption, int state, const std::string& folder) = 0;
  // Every node expanded; the first selected and scrolled to the top.
  virtual void ExpandAllNodes() = 0;
  // The nodes that carry a folder, in tree order, each with whether it is
  // ticked (state 2).
  virtual std::vector<std::pair<std::string, bool>> FolderStates() const = 0;
};

// The tree as a list of nodes in the order they were added (which is tree
// order when each node is added after its parent's earlier children).
class TFolderSelectionList : public IFolderSelection {
 public:
  struct TNode {
    int Parent = -1;
    std::string Caption;
    int State = 0;
    std::string Folder;
  };
  int AddFolderNode(int parent, const std::string& caption, int state, const std::string& folder) override;
  void ExpandAllNodes() override { expanded = true; }
  std::vector<std::pair<std::string, bool>> FolderStates() const override;

  std::vector<TNode> nodes;
  bool expanded = false;
};

}  // namespace j8
