#pragma once
// The model of the file-index scope dialog, without widgets: a working copy
// of the folder rules, the content size limit and the trash setting, and the
// tree of folders the dialog shows.
//
// The tree's roots are the home folder, the mount points of the local disk
// file systems, the network shares the mount table knows, folders the user
// added, and the trash. Folders are listed lazily, when a node is opened;
// the kernel's own trees, the program's data and temporary folders and
// "lost+found" are never listed. Each node shows a kind (nothing, names
// only, names and the text of the listed types, names and the text of every
// file), whether it is set on the node itself (a rule) or inherited from the
// nearest folder above that has one, and whether some folder below it has a
// rule of its own (the override mark). Every shown state is worked out from
// the rule list, so the tree and the rules never disagree.
//
// Nothing reaches the settings or the scanners from here: the dialog hands
// Result() to ApplyFileScope when the user accepts.
//
// Thread: the user-interface thread.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scan/conduit.h"
#include "scan/mount_table.h"

namespace j8 {

// The kinds a folder can be given (rule kinds of the folder rules).
enum TScopeKind : int {
  skNothing = 1,
  skNamesOnly = 2,
  skListedTypes = 3,
  skFixed = 4,  // an older "not indexed" rule: shown, never changed here
  skAllFiles = 5,
};

// What the dialog edits.
struct TFileScope {
  std::vector<TFolderRule> Rules;
  int MaxContentIndexSize = 31457280;  // bytes
  int IndexRecycleBin = 0;             // 0 not indexed, else a kind
  bool operator==(const TFileScope&) const = default;
};

// The file system as the tree reads it; tests replace it.
class IFolderLister {
 public:
  virtual ~IFolderLister() = default;
  // The names of the sub-folders of `folder` (ending with "/"), unsorted;
  // empty when it cannot be read.
  virtual std::vector<std::string> Subfolders(const std::string& folder) = 0;
  // Whether `folder` can be reached now; for a network share this may wait
  // up to `wait_100ms` times 100 ms for the background test.
  virtual bool Reachable(const std::string& folder, int wait_100ms) = 0;
  // "" when `path` is a folder the program can list, else why not.
  virtual std::string FolderProblem(const std::string& path) = 0;
};

// The lister on the real file system; network shares are tested by a
// background thread of its own, so a dead share never blocks the dialog.
std::unique_ptr<IFolderLister> MakeSystemFolderLister(const TMountTable& mounts);

struct TFileTreeEnv {
  TMountTable Mounts;
  std::string Home;                // the user's home folder
  std::vector<std::string> Hidden; // folders never listed (each ending with "/")
  bool NoNetwork = false;          // the branded or Melvo edition: no network roots
  bool LocalLocked = false, NetworkLocked = false, SizeLocked = false;
  IFolderLister* Lister = nullptr;  // not owned; must outlive the model
};

struct TFileTreeNode {
  enum class Type { Folder, Home, Mount, Network, Added, Trash };
  std::string Caption;
  std::string Path;  // ends with "/"; the trash node: empty
  Type NodeType = Type::Folder;
  TFileTreeNode* Parent = nullptr;
  std::vector<std::unique_ptr<TFileTreeNode>> Children;
  bool Filled = false;       // the children were listed
  bool MaySubfolders = true; // the expand mark
  bool IsRoot() const { return Parent == nullptr; }
};

class TFileTreeModel {
 public:
  enum class TAnswer { Yes, No, Cancel };

  TFileTreeModel(TFileScope scope, TFileTreeEnv env);

  // ---- the tree ----
  const std::vector<std::unique_ptr<TFileTreeNode>>& Roots() const { return roots_; }
  // Lists the node's sub-folders once (sorted by name); a network share is
  // listed only when it can be reached (waiting up to a second).
  void Fill(TFileTreeNode& node);
  // Settles the expand mark of a node whose children are not listed yet.
  void SettleMark(TFileTreeNode& node);
  // Opens the tree down to `path` (filling on the way); the deepest node on
  // it, nullptr when no root holds it.
  TFileTreeNode* Reveal(const std::string& path);

  // ---- shown state ----
  // The node's kind (skNothing, skNamesOnly, skListedTypes, skAllFiles or skFixed).
  int Kind(const TFileTreeNode& node) const;
  // The kind is set on this node (a rule), not inherited.
  bool Explicit(const TFileTreeNode& node) const;
  // Some folder below has a rule of its own.
  bool OverrideMark(const TFileTreeNode& node) const;
  // The node cannot be changed (an administrator's lock, or a fixed rule).
  bool Locked(const TFileTreeNode& node) const;

  // ---- changes ----
  // Asked when a folder with rules below it is changed: Yes removes those
  // rules, No keeps them, Cancel changes nothing. Unset: No.
  std::function<TAnswer()> ConfirmNested;
  // Gives the node a kind; false when nothing changed (locked, cancelled).
  bool SetNodeKind(TFileTreeNode& node, int kind);
  // The next kind of the state icon's cycle: names only, listed types, all
  // files, nothing.
  static int NextKind(int kind);
  // Adds a folder to the scope: it must exist and be readable; it gets the
  // kind "listed types" and a root node. False with `error` and nothing
  // changed otherwise; `added` is its node.
  bool AddFolder(const std::string& text, std::string& error, TFileTreeNode** added = nullptr);
  // Removes an added folder or a network share with its rules; false with
  // `error` for other nodes.
  bool DeleteRoot(TFileTreeNode& node, std::string& error);

  // ---- size limit ----
  // The limit as the dialog shows it: a number and Megabyte(s) or Kilobyte(s).
  static void SizeToDisplay(int limit, int& number, bool& megabytes);
  // The limit from the dialog's number (1 to 2048) and unit; false with
  // `error` when the text is no number in that range.
  static bool SizeFromDisplay(const std::string& text, bool megabytes, int& limit, std::string& error);
  // Takes a new limit (from SizeFromDisplay).
  void SetMaxContentIndexSize(int limit);

  bool Changed() const { return changed_; }
  const TFileScope& Result() const { return scope_; }
  const TFileTreeEnv& Env() const { return env_; }

 private:
  void BuildRoots();
  std::unique_ptr<TFileTreeNode> MakeNode(const std::string& caption, const std::string& path,
                                          TFileTreeNode::Type type, TFileTreeNode* parent);
  bool IsHidden(const std::string& path) const;
  bool IsRemote(const std::string& path) const;
  // The kind a folder gets from the nearest rule at or above it.
  int EffectiveKind(const std::string& path) const;
  int InheritedKind(const std::string& path) const;
  void StoreRules();

  TFileScope scope_;
  TFileTreeEnv env_;
  std::map<std::string, int> rules_;  // the working rules, by path
  std::vector<std::unique_ptr<TFileTreeNode>> roots_;
  bool changed_ = false;
};

// The dialog's starting point from the UI copy of the conduit (the rules are
// loaded first when missing).
TFileScope CurrentFileScope();
// Hands an accepted scope to the scanners and the settings: the conduit's
// rules, size limit and trash setting are replaced, the rules are saved to
// the settings, and the file scanner is told that its rules changed and is
// restarted.
void ApplyFileScope(const TFileScope& scope);
// The environment of the running program (the system's mounts, the home,
// data and temporary folders, the locks of the settings).
TFileTreeEnv SystemFileTreeEnv(IFolderLister* lister);

}  // namespace j8
