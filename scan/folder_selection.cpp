/*
 * Keeps the selection tree as a flat list, where a node's id is its index, and reads its folders
 * back depth first.
 */
#include "scan/folder_selection.h"


namespace j8 {

// A parent id that names no earlier node, such as 5 in a list of 3, puts the node at the top
// level.
int TFolderSelectionList::AddFolderNode(int parent, const std::string& caption, int state,
                                        const std::string& folder) {
  nodes.push_back({parent < 0 || parent >= static_cast<int>(nodes.size()) ? -1 : parent, caption, state, folder});
  return static_cast<int>(nodes.size()) - 1;
}

std::vector<std::pair<std::string, bool>> TFolderSelectionList::FolderStates() const {
  // Depth first from the top nodes, children in the order they were added.
  std::vector<std::vector<int>> children(nodes.size() + 1);
  // The extra last slot gathers the top nodes.
  for (size_t i = 0; i < nodes.size(); ++i)
    children[nodes[i].Parent < 0 ? nodes.size() : static_cast<size_t>(nodes[i].Parent)].push_back(static_cast<int>(i));
  std::vector<std::pair<std::string, bool>> out;
  std::vector<int> stack(children[nodes.size()].rbegin(), children[nodes.size()].rend());
  while (!stack.empty()) {
    const int n = stack.back();
    stack.pop_back();
    const TNode& node = nodes[static_cast<size_t>(n)];
    if (!node.Folder.empty()) out.emplace_back(node.Folder, node.State == 2);
    const auto& kids = children[static_cast<size_t>(n)];
    // Pushed in reverse, so the first child is popped first and its subtree finishes before its
    // siblings.
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  return out;
}

}  // namespace j8
