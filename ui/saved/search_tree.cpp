/*
 * Keeps the tree of folders and saved searches, stores its shape in a text file and carries out
 * the user's changes to it. Each parent owns its children, while a search node merely points to an
 * entry found in the catalogue. LoadTree restores nodes without entries, so AttachAllNodeData has
 * to follow before code that needs those entries. Creating, renaming and deleting a search work on
 * its files in the catalogue folder first and on the node afterwards. The selection is a plain
 * pointer into the tree, which RemoveNode clears when its node goes away.
 */
#include "ui/saved/search_tree.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/str_utils.h"

namespace j8 {

namespace fs = std::filesystem;

namespace {

// LoadTree compares the whole first line with this text, so changing it makes existing tree files
// unreadable.
constexpr const char* kTreeFileHeader = "J8 saved-search tree 1";
// The last line: a file without it was cut short.
constexpr const char* kTreeFileEnd = "end\n";
// Limits the search for a free default name, for new searches and new folders alike; the last one
// tried ends in 1000.
constexpr int kMaxDefaultNames = 1000;

// Tabs and line breaks separate fields and records in the tree file, so a caption must not contain
// them raw. A tab becomes %09 and the percent sign itself %25. The loop variable is unsigned
// because a negative char would count as below 32.
std::string EscapeCaption(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c < 32 || c == '%' || c == 127) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Reverses EscapeCaption and takes hex digits in either case. On failure out may hold the part
// decoded so far, so callers must not use it.
bool UnescapeCaption(const std::string& s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must lie inside the text: "%41" has size 3 and passes, "%4" has size 2 and is
    // refused.
    if (i + 2 >= s.size()) return false;
    const int hi = HexDigitValue(static_cast<char>(std::toupper(static_cast<unsigned char>(s[i + 1]))));
    const int lo = HexDigitValue(static_cast<char>(std::toupper(static_cast<unsigned char>(s[i + 2]))));
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// The whole text must be a number: "12x", " 12", an empty field and a value too large for int all
// fail. v may have been changed even when the result is false, as "12x" stores 12.
bool ToInt(const std::string& s, int& v) {
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

// Rounds half to even, as the drop zones expect (4.5 gives 4).
int RoundEven(double v) { return static_cast<int>(std::nearbyint(v)); }

// Tests the node itself and then everything below it, so a locked search deep inside a folder is
// found too.
bool HasLockedSearch(const TTreeNode& n) {
  if (n.IsLocked()) return true;
  for (const auto& c : n.Children)
    if (HasLockedSearch(*c)) return true;
  return false;
}

// Adds each node before its children and leaves out n itself. SaveTree depends on this order,
// because LoadTree finds a node's parent among the lines before it.
void Collect(const TTreeNode& n, std::vector<TTreeNode*>& out) {
  for (const auto& c : n.Children) {
    out.push_back(c.get());
    Collect(*c, out);
  }
}

}  // namespace

// A key that is not listed comes back unchanged, so the user sees the key instead of an empty
// message.
std::string TreeDefaultText(const std::string& key) {
  if (key == "IDS_1137") return "A saved search by that name already exists. Please use another name.";
  if (key == "IDS_1138") return "A factory saved search cannot be deleted.";
  if (key == "IDS_1139") return "This folder holds a factory saved search and cannot be deleted.";
  if (key == "IDS_1140") return "A saved search name cannot contain any of the following characters:";
  if (key == "IDS_1141") return "The first character cannot be a";
  if (key == "IDS_1142") return "A saved search by that name already exists in the tree. Please use another name.";
  if (key == "IDS_631") return "Unable to load the saved search.";
  if (key == "IDS_633") return "The saved search you are trying to load has no database.  ";
  if (key == "IDS_634") return "Please re-install the table file for this saved search.";
  return key;
}

// The count starts at -1 because the hidden root is a parent too: a top-level node gets 0 and the
// root itself -1.
int TTreeNode::Level() const {
  int level = -1;
  for (const TTreeNode* p = Parent; p != nullptr; p = p->Parent) ++level;
  return level;
}

// The root has no parent and gives -1, so a caller that uses the result as an offset must rule the
// root out first.
int TTreeNode::IndexInParent() const {
  if (Parent == nullptr) return -1;
  for (size_t i = 0; i < Parent->Children.size(); ++i)
    if (Parent->Children[i].get() == this) return static_cast<int>(i);
  return -1;
}

// A null parent stands for the root. The returned pointer stays valid when more siblings are
// added, since the vector moves the owning pointers and not the nodes.
TTreeNode* TSearchTree::AddFolderNode(TTreeNode* parent, const std::string& name) {
  TTreeNode* p = parent == nullptr ? &root_ : parent;
  auto n = std::make_unique<TTreeNode>();
  n->Caption = name;
  n->Parent = p;
  p->Children.push_back(std::move(n));
  return p->Children.back().get();
}

TTreeNode* TSearchTree::AddSearchNode(TTreeNode* parent, TSearchNodeData* entry) {
  TTreeNode* n = AddFolderNode(parent, entry->Name);
  // This mark is what the tree file stores to tell a search from a folder.
  n->Col1 = "s";
  n->Data = entry;
  n->ImageIndex = static_cast<int32_t>(entry->ImageIndex);
  return n;
}

void TSearchTree::RemoveNode(TTreeNode* node) {
  if (node == nullptr || node->Parent == nullptr) return;
  // Walks up from the selection to see whether it is the node or lies below it. This has to come
  // before the erase, which destroys the whole subtree and would leave selected_ dangling.
  for (const TTreeNode* s = selected_; s != nullptr; s = s->Parent)
    if (s == node) {
      selected_ = nullptr;
      break;
    }
  auto& sib = node->Parent->Children;
  sib.erase(sib.begin() + node->IndexInParent());
}

// index counts the children as they are before the move. The walk from the target up to the root
// also refuses the root as node, since it is an ancestor of every target; after it node->Parent is
// known to be set.
void TSearchTree::MoveNode(TTreeNode* node, TTreeNode* parent, int index) {
  TTreeNode* p = parent == nullptr ? &root_ : parent;
  for (const TTreeNode* a = p; a != nullptr; a = a->Parent)
    if (a == node) return;  // never into its own subtree
  auto& from = node->Parent->Children;
  const int at = node->IndexInParent();
  std::unique_ptr<TTreeNode> owned = std::move(from[static_cast<size_t>(at)]);
  from.erase(from.begin() + at);
  // Taking the node out shifts later siblings down by one. Moving A in A, B, C to index 2 becomes
  // index 1 and gives B, A, C.
  if (p == node->Parent && at < index) --index;
  index = std::clamp(index, 0, static_cast<int>(p->Children.size()));
  owned->Parent = p;
  p->Children.insert(p->Children.begin() + index, std::move(owned));
}

std::vector<TTreeNode*> TSearchTree::AllNodes() const {
  std::vector<TTreeNode*> out;
  Collect(root_, out);
  return out;
}

// Compares the entry's name and not the caption, so a node that has no entry yet is not found.
// Among equal names the first in tree order wins.
TTreeNode* TSearchTree::LocateSearchNode(const std::string& name) const {
  const std::string want = LowerAscii(name);
  for (TTreeNode* n : AllNodes())
    if (n->IsSearch() && n->Data != nullptr && LowerAscii(n->Data->Name) == want) return n;
  return nullptr;
}

// Walks down one name at a time, reusing a child whose caption matches without regard to case and
// adding a folder where there is none. An empty list gives null, which the add functions take as
// the top level.
TTreeNode* TSearchTree::EnsureFolderPath(const std::vector<std::string>& names) {
  TTreeNode* at = nullptr;
  for (const std::string& name : names) {
    TTreeNode* p = at == nullptr ? &root_ : at;
    TTreeNode* found = nullptr;
    for (const auto& c : p->Children)
      if (LowerAscii(c->Caption) == LowerAscii(name)) {
        found = c.get();
        break;
      }
    at = found != nullptr ? found : AddFolderNode(at, name);
  }
  return at;
}

// Splits a row into outer quarters and two middle parts. With height 18, q is 4 (from 4.5) and m
// is 5, so offsets 0 to 3 give zone 1, 4 to 8 zone 2, 9 to 13 zone 3 and the rest 4. A y above the
// row gives 1, one below it 4.
int TSearchTree::GetDropZone(int top, int height, int y) {
  const int q = RoundEven(height / 4.0);
  const int m = RoundEven((height - 2 * q) / 2.0);
  if (y < top + q) return 1;
  if (y < top + q + m) return 2;
  if (y < top + height - q) return 3;
  return 4;
}

// The two middle zones of a folder put the node inside it as first child. Otherwise zone 1, and
// zone 2 of a search, insert before the target, and the remaining zones after it. For a search at
// index 2, zone 2 passes index 2 and zone 3 passes 3; MoveNode corrects for a move within the same
// parent.
void TSearchTree::MoveNodeByZone(TTreeNode* node, TTreeNode* target, int zone) {
  if (node == nullptr || target == nullptr || node == target || zone == 0) return;
  TTreeNode* parent = target->Parent == &root_ ? nullptr : target->Parent;
  const int at = target->IndexInParent();
  if (target->IsFolder() && (zone == 2 || zone == 3)) {
    MoveNode(node, target, 0);
  } else if (zone == 1 || (zone == 2 && target->IsSearch())) {
    MoveNode(node, parent, at);
  } else {
    MoveNode(node, parent, at + 1);
  }
}

// Writes one line per node: level, search mark, image, expanded flag and escaped caption, parted
// by tabs. The text goes to a temporary file beside the target and is renamed over it, so a failed
// write leaves the previous tree file alone.
bool TSearchTree::SaveTree(const std::string& path) const {
  std::string text = std::string(kTreeFileHeader) + "\n";
  for (const TTreeNode* n : AllNodes())
    text += std::to_string(n->Level()) + "\t" + n->Col1 + "\t" + std::to_string(n->ImageIndex) + "\t" +
            (n->Expanded ? "1" : "0") + "\t" + EscapeCaption(n->Caption) + "\n";
  text += kTreeFileEnd;
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing before the test matters: buffered text may only reach the disk here, and a full disk
    // would otherwise go unnoticed.
    out.close();
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return !ec;
}

// The tree is cleared first, so after a false result it is empty, even when the file was merely
// absent. Data stays unset on the nodes read here.
bool TSearchTree::LoadTree(const std::string& path) {
  Clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  if (!std::getline(in, line) || line != kTreeFileHeader) return false;
  std::vector<TTreeNode*> stack;  // the last node of each level
  bool ended = false;
  while (std::getline(in, line)) {
    if (ended) break;
    // If the stream is already at its end, the last line lacks its line break; the file then
    // counts as cut short and fails the field check below.
    if (line + "\n" == kTreeFileEnd && !in.eof()) {
      ended = true;
      continue;
    }
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, '\t');) f.push_back(part);
    // getline yields no last field when the text ends in a tab, so an empty caption is put back
    // here to make five fields.
    if (line.size() > 0 && line.back() == '\t') f.push_back("");
    int level = 0, image = 0;
    std::string caption;
    // The field count is tested first because the later tests index into f. A level may be at most
    // the current depth, so a node goes at most one step below the one before it and stack.back()
    // always exists when level is above 0.
    if (f.size() != 5 || (f[1] != "s" && !f[1].empty()) || (f[3] != "0" && f[3] != "1") ||
        !ToInt(f[0], level) || !ToInt(f[2], image) || level < 0 ||
        level > static_cast<int>(stack.size()) || !UnescapeCaption(f[4], caption)) {
      Clear();
      return false;
    }
    // Drops the nodes that are not ancestors of the new one. After a node of level 2 the stack
    // holds three; a line of level 1 cuts it to one, and the parent is that top-level node.
    stack.resize(static_cast<size_t>(level));
    TTreeNode* n = AddFolderNode(level == 0 ? nullptr : stack.back(), caption);
    n->Col1 = f[1];
    n->ImageIndex = image;
    n->Expanded = f[3] == "1";
    stack.push_back(n);
  }
  if (!ended || !in.eof()) {
    Clear();
    return false;
  }
  return true;
}

void TSearchTree::AttachAllNodeData() {
  // Children first would lose nothing either way: a removed node takes its
  // children with it, so walk by position and re-check after each removal.
  std::function<void(TTreeNode&)> attach = [&](TTreeNode& parent) {
    // Goes by index because RemoveNode erases from this same vector. After a removal the next
    // sibling has moved to i, so i is not advanced.
    for (size_t i = 0; i < parent.Children.size();) {
      TTreeNode* c = parent.Children[i].get();
      if (c->IsSearch()) {
        TSearchNodeData* e = catalogue_.LookUp(c->Caption);
        if (e == nullptr) {
          RemoveNode(c);
          continue;
        }
        c->Data = e;
        // The catalogue's image replaces the one read from the tree file.
        c->ImageIndex = static_cast<int32_t>(e->ImageIndex);
      }
      if (!c->Children.empty()) attach(*c);
      ++i;
    }
  };
  attach(root_);
}

// Tries "My New Search", then "My New Search2" and so on, against the files on disk. An empty
// result means that all names are taken, and CreateSavedSearch reports it.
std::string TSearchTree::GetNewSearchName() const {
  for (int n = 1; n <= kMaxDefaultNames; ++n) {
    const std::string name = n == 1 ? "My New Search" : "My New Search" + std::to_string(n);
    if (FindFileNoCase(catalogue_.Folder(), name + kSavedSearchExt).empty()) return name;
  }
  return {};
}

// state itself takes the new name and the catalogue folder. A null result does not always mean
// failure: with addNode false it is null after success as well.
TTreeNode* TSearchTree::CreateSavedSearch(const std::string& wanted, bool addNode, TSearchState& state) {
  const std::string name = wanted.empty() ? GetNewSearchName() : wanted;
  if (name.empty()) {
    messages_.Error("Error creating search.  Try re-installing and/or clearing out unused saved searches.",
                    "Error");
    return nullptr;
  }
  // Both places are asked, since a file may exist without an entry and an entry without a file.
  if (!FindFileNoCase(catalogue_.Folder(), name + kSavedSearchExt).empty() || catalogue_.LookUp(name)) {
    messages_.Error(messages_.Text("IDS_1137"), "");
    return nullptr;
  }
  TSearchNodeData* entry = nullptr;
  try {
    state.SetFileNameFromStem(name);
    state.Folder = catalogue_.Folder();
    state.SaveToFile();
    // The entry is built from the file just written, so a search that cannot be read back ends in
    // the error message and gets no node.
    auto loaded = LoadSearchNodeData(state.GetFullPath(), tabs_, nullptr);
    if (loaded) entry = catalogue_.Add(std::move(loaded));
  } catch (const Exception&) {
  }
  if (entry == nullptr) {
    messages_.Error("Error creating saved search.", "Error");
    return nullptr;
  }
  if (!addNode) return nullptr;
  // The new node goes into the selected folder; with a search or nothing selected it goes to the
  // top level.
  TTreeNode* parent = selected_ != nullptr && selected_->IsFolder() ? selected_ : nullptr;
  if (parent != nullptr) parent->Expanded = true;
  TTreeNode* n = AddSearchNode(parent, entry);
  selected_ = n;
  return n;
}

// The new folder goes into the selected folder, or beside the selected search. Only sibling
// folders are compared for the name, so the same name may occur elsewhere in the tree or on a
// search.
TTreeNode* TSearchTree::AddNewFolder() {
  TTreeNode* parent = nullptr;
  if (selected_ != nullptr)
    parent = selected_->IsFolder() ? selected_ : (selected_->Parent == &root_ ? nullptr : selected_->Parent);
  const TTreeNode& p = parent == nullptr ? root_ : *parent;
  for (int n = 1; n <= kMaxDefaultNames; ++n) {
    const std::string name = n == 1 ? "New Folder" : "New Folder" + std::to_string(n);
    bool taken = false;
    for (const auto& c : p.Children) taken = taken || (c->IsFolder() && LowerAscii(c->Caption) == LowerAscii(name));
    if (taken) continue;
    if (parent != nullptr) parent->Expanded = true;
    selected_ = AddFolderNode(parent, name);
    return selected_;
  }
  messages_.Error("Error creating folder. Try re-installing.", "Error");
  return nullptr;
}

bool TSearchTree::RenameNode(TTreeNode* node, const std::string& caption) {
  if (node == nullptr || node->IsLocked()) return false;
  const std::string old = node->IsSearch() && node->Data != nullptr ? node->Data->Name : node->Caption;
  if (caption == old) return true;
  if (caption.empty()) return false;
  if (node->IsFolder()) {
    node->Caption = caption;
    return true;
  }
  // A change of case alone, such as "mail" to "Mail", must skip this lookup, because it would find
  // the search's own entry.
  if (LowerAscii(caption) != LowerAscii(old) && catalogue_.LookUp(caption) != nullptr) {
    messages_.Error(messages_.Text("IDS_1137"), "");
    return false;
  }
  if (!IsValidSavedSearchName(caption)) {
    messages_.Error(messages_.Text("IDS_1140") + "\r\n\r\n\\ / : * ? \" < > |\r\n\r\n" + messages_.Text("IDS_1141") +
                        ".' .",
                    "");
    return false;
  }
  // The entry is dereferenced from here on, so a search node must have been attached before it is
  // renamed.
  const std::string from = catalogue_.GetSearchFilePath(*node->Data);
  const std::string to = (fs::path(catalogue_.Folder()) / (caption + kSavedSearchExt)).string();
  std::error_code ec;
  // The file is renamed before anything in memory, so on an error the node, the entry and the
  // loaded states all keep the old name.
  fs::rename(from, to, ec);
  if (ec) {
    messages_.Error("The saved search could not be renamed: " + ec.message(), "Error");
    return false;
  }
  node->Caption = caption;
  node->Data->Name = caption;
  // The loaded states carry the file name they save under, so both must follow or a later save
  // would write to the old name.
  for (TSearchState* s : {node->Data->Working.get(), node->Data->Saved.get()})
    if (s != nullptr) s->SetFileNameFromStem(caption);
  // The working copy follows the search.
  const std::string oldCopy = FindFileNoCase(catalogue_.Folder(), old + kWorkingCopyExt);
  if (!oldCopy.empty())
    fs::rename(oldCopy, (fs::path(catalogue_.Folder()) / (caption + kWorkingCopyExt)).string(), ec);
  if (OnSearchChanged) OnSearchChanged(old, caption, false);
  return true;
}

// Locked searches are refused before the user is asked, first the node itself and then anything
// inside a folder. The result is true once the user has agreed.
bool TSearchTree::DeleteCurrentSelection() {
  TTreeNode* n = selected_;
  if (n == nullptr) return false;
  if (n->IsLocked()) {
    messages_.Error(messages_.Text("IDS_1138"), "");
    return false;
  }
  if (n->IsFolder() && HasLockedSearch(*n)) {
    messages_.Error(messages_.Text("IDS_1139"), "");
    return false;
  }
  const std::string q = n->IsFolder() ? "Delete Folder '" + n->Caption + "' and all of it's contents?"
                                      : "Delete Search '" + n->Caption + "'?";
  if (!messages_.Confirm(q, "Confirm Delete")) return false;
  DeleteNode(n);
  return true;
}

void TSearchTree::DeleteNode(TTreeNode* node) {
  // The list is complete before any file is touched, with the node itself first and then all its
  // descendants.
  std::vector<TTreeNode*> nodes{node};
  Collect(*node, nodes);
  for (TTreeNode* n : nodes) {
    if (!n->IsSearch() || n->Data == nullptr || n->Data->Deleted) continue;
    std::error_code ec;
    const std::string file = FindFileNoCase(catalogue_.Folder(), n->Data->Name + kSavedSearchExt);
    // fs::remove returns false without an error when the file is already gone, so only a real
    // failure ends the loop.
    if (!file.empty() && !fs::remove(file, ec) && ec) break;
    const std::string copy = FindFileNoCase(catalogue_.Folder(), n->Data->Name + kWorkingCopyExt);
    if (!copy.empty()) fs::remove(copy, ec);
    n->Data->Deleted = true;
    if (OnSearchChanged) OnSearchChanged(n->Data->Name, "", true);
  }
  // This comes last because the list above holds plain pointers to nodes that are destroyed here.
  RemoveNode(node);
}

// Gives the place of a known name and 10 for any other, which puts unknown names last. "Inbox"
// ranks 1, or 7 with melvo set. The loop bound must match the length of both lists.
int OrganizeRank(const std::string& name, bool melvo) {
  static const char* const kOrder[] = {"email", "inbox", "sent items", "attachments", "files",
                                       "documents", "pictures", "music", "contacts", "all"};
  static const char* const kMelvoOrder[] = {"email", "attachments", "contacts", "files", "pictures",
                                            "music", "all", "inbox", "sent items", "documents"};
  const std::string u = LowerAscii(name);
  const char* const* order = melvo ? kMelvoOrder : kOrder;
  for (int i = 0; i < 10; ++i)
    if (u == order[i]) return i;
  return 10;
}

void TSearchTree::OrganizeTopLevel(bool melvo) {
  // Stable: nodes of equal rank keep their order.
  std::stable_sort(root_.Children.begin(), root_.Children.end(), [melvo](const auto& a, const auto& b) {
    return OrganizeRank(a->Caption, melvo) < OrganizeRank(b->Caption, melvo);
  });
}

// Returns a text for the first mismatch in tree order, or an empty string when there is none. It
// reads each search's file from disk again, and its working copy if there is one, and changes
// nothing.
std::string CheckTreeConsistency(const TSearchTree& tree, const TSavedSearchCatalogue& catalogue,
                                 const TTabModel* tabs) {
  for (const TTreeNode* n : tree.AllNodes()) {
    const std::string where = "treemanager: node \"" + n->Caption + "\": ";
    if (n->Caption.empty() && (!n->Col1.empty() || n->Data != nullptr)) return where + "no caption but data";
    if (n->IsFolder()) {
      if (!n->Col1.empty() || n->Data != nullptr) return where + "a folder with search data";
      continue;
    }
    const TSearchNodeData* e = n->Data;
    if (e == nullptr) return where + "a search without an entry";
    if (e->Deleted) return where + "its entry is deleted";
    // The name must match the caption exactly here, while the file names of the loaded states are
    // compared without regard to case.
    if (e->Name != n->Caption) return where + "the entry is named \"" + e->Name + "\"";
    const std::string file = FindFileNoCase(catalogue.Folder(), e->Name + kSavedSearchExt);
    if (file.empty()) return where + "its file is missing";
    std::unique_ptr<TSearchState> saved;
    try {
      saved = LoadSavedSearchFile(file, tabs);
    } catch (const Exception& ex) {
      return where + "its file does not read: " + ex.what();
    }
    if (saved->Type != e->Category) return where + "the file's type differs from the entry's";
    for (const TSearchState* s : {e->Working.get(), e->Saved.get()})
      if (s != nullptr && LowerAscii(s->FileName()) != LowerAscii(e->Name + ".j8"))
        return where + "a loaded state carries another name";
    // This reports only if the layouts differ in both directions and the tabs differ too; a
    // working state with other columns on the same tab passes.
    if (e->Working != nullptr && !e->Working->SameLayout(*saved) && !saved->SameLayout(*e->Working) &&
        e->Working->TabName != saved->TabName)
      return where + "the working state does not fit the file";
    const std::string copy = FindFileNoCase(catalogue.Folder(), e->Name + kWorkingCopyExt);
    if (!copy.empty()) {
      try {
        TSearchState w(tabs);
        w.LoadFromPath(copy);
      } catch (const Exception& ex) {
        return where + "its working copy does not read: " + ex.what();
      }
    }
  }
  return {};
}

// Sorts the level that node is on, not its children, mixing folders and searches. For descending
// order the operands are swapped instead of the result negated, so equal captions keep their order
// and the comparison stays valid for the sort.
void TSearchTree::SortLevel(TTreeNode* node, bool ascending) {
  if (node == nullptr || node->Parent == nullptr) return;
  auto& sib = node->Parent->Children;
  std::stable_sort(sib.begin(), sib.end(), [ascending](const auto& a, const auto& b) {
    const std::string ua = LowerAscii(a->Caption), ub = LowerAscii(b->Caption);
    return ascending ? ua < ub : ub < ua;
  });
}

}  // namespace j8
