/*
 * Keeps an editable copy of the index scope as a map from folder path to kind, and shows it as a
 * tree whose folders are listed from disk only when opened. The constructor builds the map, then
 * the roots; Fill and Reveal grow the tree through the lister, and a folder's kind comes from its
 * nearest rule at or above it. Edits go to the map first and are then copied back into the scope.
 * The free functions at the end tie this to the running program: one reads the current scope, one
 * applies an edited scope to the scanner and the settings, and one gathers mounts, hidden folders
 * and administrator locks.
 */
#include "ui/dialogs/file_tree_model.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/temp_file.h"
#include "scan/file_scanner.h"
#include "scan/folder_rule_settings.h"
#include "scan/folder_rules.h"
#include "scan/network_share.h"
#include "scan/scanner_manager.h"
#include "scan/scanner_thread.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"

namespace j8 {

namespace {

// Kernel trees: never listed, whatever the rules say.
constexpr const char* kKernelTrees[] = {"/proc/", "/sys/", "/dev/", "/run/"};

// Maps a stored kind to one the tree can show. 0 and unknown values count as skListedTypes, so
// callers for which 0 means "off", such as the trash in Kind, must test for 0 before calling.
int NormalKind(int kind) {
  switch (kind) {
    case 0:
      return skListedTypes;
    case skNothing:
    case skNamesOnly:
    case skListedTypes:
    case skFixed:
    case skAllFiles:
      return kind;
    default:
      return skListedTypes;
  }
}

// Expects a path ending in a slash and returns the parent in the same form: the search starts
// before the final slash, so "/home/u/" gives "/home/" and "/home/" gives "/". For "/" the result
// is empty, which ends the upward walk in EffectiveKind.
std::string ParentFolder(const std::string& folder) {
  if (folder.size() <= 1) return "";
  const size_t slash = folder.rfind('/', folder.size() - 2);
  return slash == std::string::npos ? "" : folder.substr(0, slash + 1);
}

// Answers the model's questions from the real file system. It keeps its own copy of the mount
// table, so mounts made later are not noticed.
class TSystemFolderLister : public IFolderLister {
 public:
  explicit TSystemFolderLister(const TMountTable& mounts) : mounts_(mounts) {}

  // Returns bare names in directory order; Fill sorts them. A folder that cannot be opened gives
  // an empty list, the same as one without subfolders. `folder` must end in a slash because names
  // are appended to it directly.
  std::vector<std::string> Subfolders(const std::string& folder) override {
    std::vector<std::string> out;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      bool is_dir = e->d_type == DT_DIR;
      // Some file systems do not report entry types, so those entries need a stat call. lstat
      // keeps symbolic links out, as the DT_DIR test does; following them could lead the tree into
      // loops.
      if (e->d_type == DT_UNKNOWN) {
        struct stat st {};
        is_dir = lstat((folder + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      if (is_dir) out.push_back(name);
    }
    closedir(dir);
    return out;
  }

  bool Reachable(const std::string& folder, int wait_100ms) override {
    // Folders that are not on a remote mount are answered at once; the tester is only created when
    // the first remote one is asked about.
    const TMountEntry* m = mounts_.Find(folder);
    if (!m || m->kind != TMountKind::Remote) return true;
    if (!tester_) tester_ = std::make_unique<TNetworkTestThread>();
    if (wait_100ms > 0) tester_->InvalidateDrive(folder);
    return WaitForDriveReachable(*tester_, folder, wait_100ms);
  }

  // Returns an empty string when the folder is usable. Unlike Subfolders, stat follows symbolic
  // links, so a link to a folder is accepted here although the tree would not list it.
  std::string FolderProblem(const std::string& path) override {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
      return errno == ENOENT || errno == ENOTDIR ? "The folder does not exist." : std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "This is a file, not a folder.";
    // Listing a folder needs read permission, reaching its entries needs execute permission, so
    // both are asked for.
    if (access(path.c_str(), R_OK | X_OK) != 0) return "The folder cannot be read.";
    return "";
  }

 private:
  TMountTable mounts_;
  std::unique_ptr<TNetworkTestThread> tester_;
};

// A variable that is set but empty counts as unset.
std::string EnvOr(const char* name, const std::string& def) {
  const char* v = std::getenv(name);
  return v && *v ? v : def;
}

}  // namespace

std::unique_ptr<IFolderLister> MakeSystemFolderLister(const TMountTable& mounts) {
  return std::make_unique<TSystemFolderLister>(mounts);
}

TFileTreeModel::TFileTreeModel(TFileScope scope, TFileTreeEnv env) : scope_(std::move(scope)), env_(std::move(env)) {
  // Rules whose paths normalize to the same folder collapse into one, and the last wins. Hidden
  // folders are normalized too, because all later tests compare path prefixes. Both must be done
  // before BuildRoots, which reads them.
  for (const TFolderRule& r : scope_.Rules) rules_[NormalizeFolderPath(r.Path)] = r.Kind;
  for (std::string& h : env_.Hidden) h = NormalizeFolderPath(h);
  BuildRoots();
}

std::unique_ptr<TFileTreeNode> TFileTreeModel::MakeNode(const std::string& caption, const std::string& path,
                                                        TFileTreeNode::Type type, TFileTreeNode* parent) {
  auto node = std::make_unique<TFileTreeNode>();
  node->Caption = caption;
  node->Path = path;
  node->NodeType = type;
  node->Parent = parent;
  node->MaySubfolders = type != TFileTreeNode::Type::Trash;
  return node;
}

// Works on prefixes, so `path` must end in a slash: "/proc/" is hidden, "/process/" is not. Empty
// hidden entries are skipped since every path starts with an empty string.
bool TFileTreeModel::IsHidden(const std::string& path) const {
  for (const char* k : kKernelTrees)
    if (path.starts_with(k)) return true;
  if (path.ends_with("/lost+found/")) return true;
  for (const std::string& h : env_.Hidden)
    if (!h.empty() && path.starts_with(h)) return true;
  return false;
}

bool TFileTreeModel::IsRemote(const std::string& path) const {
  const TMountEntry* m = env_.Mounts.Find(path);
  return m && m->kind == TMountKind::Remote;
}

// The order decides who gets a path that occurs twice: the home folder is added first, so a mount
// at the same place does not appear again.
void TFileTreeModel::BuildRoots() {
  std::vector<std::string> shown;
  auto add_root = [&](const std::string& caption, const std::string& path, TFileTreeNode::Type type) {
    if (path.empty() || IsHidden(path) || std::find(shown.begin(), shown.end(), path) != shown.end()) return;
    shown.push_back(path);
    roots_.push_back(MakeNode(caption, path, type, nullptr));
  };
  if (!env_.Home.empty()) {
    const std::string home = NormalizeFolderPath(env_.Home);
    add_root("Home (" + home + ")", home, TFileTreeNode::Type::Home);
  }
  for (const std::string& m : env_.Mounts.MountPoints(TMountKind::Fixed)) add_root(m, m, TFileTreeNode::Type::Mount);
  if (!env_.NoNetwork) {
    for (const std::string& m : env_.Mounts.MountPoints(TMountKind::Remote))
      add_root(m, m, TFileTreeNode::Type::Network);
  }
  // Rules that admit something outside every shown tree get a root of their
  // own, so that no part of the scope is out of sight.
  for (const auto& [path, kind] : rules_) {
    if (NormalKind(kind) == skNothing || NormalKind(kind) == skFixed) continue;
    // `shown` grows as roots are added and the rules come in path order. With no wider root, a
    // rule for "/srv/a/" gets a root and a following one for "/srv/a/b/" is then covered by it.
    const bool covered =
        std::any_of(shown.begin(), shown.end(), [&path = path](const std::string& s) { return path.starts_with(s); });
    if (covered || (env_.NoNetwork && IsRemote(path))) continue;
    add_root(path, path, IsRemote(path) ? TFileTreeNode::Type::Network : TFileTreeNode::Type::Added);
  }
  // The trash has no path, so path lookups must skip it, and it must stay the last root because
  // AddFolder inserts just before the end.
  roots_.push_back(MakeNode("Trash", "", TFileTreeNode::Type::Trash, nullptr));
}

// Lists a node's subfolders once; later calls return at once. Children point back to `node`, so it
// must stay at its address, which holds because nodes are owned through unique_ptr.
void TFileTreeModel::Fill(TFileTreeNode& node) {
  if (node.Filled || node.NodeType == TFileTreeNode::Type::Trash) return;
  if (!env_.Lister) return;
  if (IsRemote(node.Path) && !env_.Lister->Reachable(node.Path, 10)) {
    node.MaySubfolders = false;
    return;  // tried again when it is opened next
  }
  node.Filled = true;
  std::vector<std::string> names = env_.Lister->Subfolders(node.Path);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = node.Path + name + "/";
    if (IsHidden(path)) continue;
    node.Children.push_back(MakeNode(name, path, TFileTreeNode::Type::Folder, &node));
  }
  node.MaySubfolders = !node.Children.empty();
}

// Finds out whether a node has visible subfolders without creating children or marking it filled.
// It passes a zero wait for remote folders, and an unreachable one keeps the mark it had.
void TFileTreeModel::SettleMark(TFileTreeNode& node) {
  if (node.Filled || node.NodeType == TFileTreeNode::Type::Trash || !env_.Lister) return;
  if (IsRemote(node.Path) && !env_.Lister->Reachable(node.Path, 0)) return;
  const std::vector<std::string> names = env_.Lister->Subfolders(node.Path);
  node.MaySubfolders = std::any_of(names.begin(), names.end(),
                                   [&](const std::string& n) { return !IsHidden(node.Path + n + "/"); });
}

// Starts at the longest matching root, so with roots "/" and "/home/u/" the path "/home/u/docs/"
// is sought under the second. It then fills level by level and returns the deepest node reached,
// which may be only an ancestor of the target; callers must compare Path to know. The result is
// null when no root matches.
TFileTreeNode* TFileTreeModel::Reveal(const std::string& path) {
  const std::string target = NormalizeFolderPath(path);
  TFileTreeNode* best = nullptr;
  for (auto& root : roots_)
    if (!root->Path.empty() && target.starts_with(root->Path) && (!best || root->Path.size() > best->Path.size()))
      best = root.get();
  while (best && best->Path != target) {
    Fill(*best);
    TFileTreeNode* next = nullptr;
    for (auto& child : best->Children)
      if (target.starts_with(child->Path)) next = child.get();
    if (!next) break;
    best = next;
  }
  return best;
}

// The nearest rule wins. With a single rule skNothing on "/home/", the path "/home/u/x/" is looked
// up, then "/home/u/", then "/home/", which gives skNothing.
int TFileTreeModel::EffectiveKind(const std::string& path) const {
  for (std::string p = path; !p.empty(); p = ParentFolder(p)) {
    auto it = rules_.find(p);
    if (it != rules_.end()) return NormalKind(it->second);
  }
  return skListedTypes;  // what no rule covers is indexed with the listed types
}

int TFileTreeModel::InheritedKind(const std::string& path) const {
  const std::string parent = ParentFolder(path);
  return parent.empty() ? skListedTypes : EffectiveKind(parent);
}

int TFileTreeModel::Kind(const TFileTreeNode& node) const {
  if (node.NodeType == TFileTreeNode::Type::Trash)
    return scope_.IndexRecycleBin == 0 ? skNothing : NormalKind(scope_.IndexRecycleBin);
  return EffectiveKind(node.Path);
}

bool TFileTreeModel::Explicit(const TFileTreeNode& node) const {
  if (node.NodeType == TFileTreeNode::Type::Trash) return scope_.IndexRecycleBin > 1;
  return rules_.count(node.Path) > 0;
}

// True when some folder below has its own rule. Paths sharing a prefix are adjacent in the ordered
// map, so the first key after the node's own decides: after "/a/", the key "/a/b/" counts and
// "/b/" does not. Without the empty test the trash would match any rule.
bool TFileTreeModel::OverrideMark(const TFileTreeNode& node) const {
  if (node.Path.empty()) return false;
  auto it = rules_.upper_bound(node.Path);
  return it != rules_.end() && it->first.starts_with(node.Path);
}

// Kind includes inherited rules, so everything below a skFixed folder is locked too unless a
// nearer rule says otherwise.
bool TFileTreeModel::Locked(const TFileTreeNode& node) const {
  if (Kind(node) == skFixed) return true;
  if (node.NodeType == TFileTreeNode::Type::Trash) return env_.LocalLocked;
  return IsRemote(node.Path) ? env_.NetworkLocked : env_.LocalLocked;
}

int TFileTreeModel::NextKind(int kind) {
  switch (kind) {
    case skNamesOnly:
      return skListedTypes;
    case skListedTypes:
      return skAllFiles;
    case skAllFiles:
      return skNothing;
    default:
      return skNamesOnly;
  }
}

// Returns false with nothing changed when the node is locked, the kind is not one a user may
// choose, or the nested question is cancelled. That question must therefore come before the first
// edit of the rules. Without a ConfirmNested hook the nested rules are kept.
bool TFileTreeModel::SetNodeKind(TFileTreeNode& node, int kind) {
  if (Locked(node) || (kind != skNothing && kind != skNamesOnly && kind != skListedTypes && kind != skAllFiles))
    return false;
  if (node.NodeType == TFileTreeNode::Type::Trash) {
    const int value = kind == skNothing ? 0 : kind;
    if (value == scope_.IndexRecycleBin) return false;
    scope_.IndexRecycleBin = value;
    changed_ = true;
    return true;
  }
  bool clear_below = false;
  if (OverrideMark(node)) {
    const TAnswer a = ConfirmNested ? ConfirmNested() : TAnswer::No;
    if (a == TAnswer::Cancel) return false;
    clear_below = a == TAnswer::Yes;
  }
  if (clear_below) {
    // upper_bound skips the node's own rule, which is settled below; erase returns the next valid
    // position.
    for (auto it = rules_.upper_bound(node.Path); it != rules_.end() && it->first.starts_with(node.Path);)
      it = rules_.erase(it);
  }
  // A kind equal to what the folder would inherit needs no rule of its own,
  // but an added folder or a share keeps its rule: it names a root to walk.
  const bool keeps_rule =
      node.NodeType == TFileTreeNode::Type::Network || node.NodeType == TFileTreeNode::Type::Added;
  // For example, choosing skAllFiles under a parent that already has skAllFiles removes the
  // folder's rule, and from then on it follows changes made to the parent.
  if (kind == InheritedKind(node.Path) && !keeps_rule)
    rules_.erase(node.Path);
  else
    rules_[node.Path] = kind;
  changed_ = true;
  StoreRules();
  return true;
}

// Fills `error` and changes nothing on refusal. The edition and administrator checks precede the
// lister calls, so a network folder that is not allowed is never contacted.
bool TFileTreeModel::AddFolder(const std::string& text, std::string& error, TFileTreeNode** added) {
  std::string t = text;
  const size_t b = t.find_first_not_of(" \t");
  const size_t e = t.find_last_not_of(" \t");
  t = b == std::string::npos ? "" : t.substr(b, e - b + 1);
  if (t.starts_with("~/") || t == "~") t = env_.Home + t.substr(1);
  if (t.empty() || t[0] != '/') {
    error = "Please give the folder's full path, starting with \"/\".";
    return false;
  }
  const std::string path = NormalizeFolderPath(t);
  if (IsHidden(path)) {
    error = "The folder " + path + " holds the system's or the program's own files and is never indexed.";
    return false;
  }
  const bool remote = IsRemote(path);
  if (remote && env_.NoNetwork) {
    error = "Network folders cannot be indexed in this edition.";
    return false;
  }
  if (remote ? env_.NetworkLocked : env_.LocalLocked) {
    error = "Your administrator has fixed which folders are indexed.";
    return false;
  }
  if (!env_.Lister) {
    error = "The folder cannot be read.";
    return false;
  }
  if (remote && !env_.Lister->Reachable(path, 10)) {
    error = "The network folder " + path + " cannot be reached.";
    return false;
  }
  if (std::string problem = env_.Lister->FolderProblem(path); !problem.empty()) {
    error = problem + " (" + path + ")";
    return false;
  }
  TFileTreeNode* node = nullptr;
  // Only roots are compared, so a folder already visible deeper in the tree still gets a root of
  // its own.
  for (auto& r : roots_)
    if (r->Path == path) node = r.get();
  if (!node) {
    auto root = MakeNode(path, path, remote ? TFileTreeNode::Type::Network : TFileTreeNode::Type::Added, nullptr);
    node = root.get();
    roots_.insert(roots_.end() - 1, std::move(root));  // the trash stays last
  }
  // Adding a folder must not leave it excluded, so a missing or skNothing rule becomes
  // skListedTypes. Another kind already chosen, such as skAllFiles, is kept.
  auto it = rules_.find(path);
  if (it == rules_.end() || NormalKind(it->second) == skNothing) rules_[path] = skListedTypes;
  changed_ = true;
  StoreRules();
  if (added) *added = node;
  return true;
}

bool TFileTreeModel::DeleteRoot(TFileTreeNode& node, std::string& error) {
  const bool removable = node.IsRoot() && (node.NodeType == TFileTreeNode::Type::Network ||
                                           node.NodeType == TFileTreeNode::Type::Added);
  if (!removable) {
    error = "Only folders you added and network folders can be removed from the list. To leave this folder out, "
            "choose \"Nothing - do not index\".";
    return false;
  }
  if (Locked(node)) {
    error = "Your administrator has fixed which folders are indexed.";
    return false;
  }
  // lower_bound includes the folder's own rule, so it goes together with those below it. This must
  // precede the erase from roots_, which destroys `node` and its children; callers must drop their
  // pointers to them.
  for (auto it = rules_.lower_bound(node.Path); it != rules_.end() && it->first.starts_with(node.Path);)
    it = rules_.erase(it);
  changed_ = true;
  StoreRules();
  roots_.erase(std::remove_if(roots_.begin(), roots_.end(), [&](const auto& r) { return r.get() == &node; }),
               roots_.end());
  return true;
}

// Needed after every edit of rules_, since the scope handed out holds its own list. Until the
// first edit that list stays as it was passed in.
void TFileTreeModel::StoreRules() {
  scope_.Rules.clear();
  for (const auto& [path, kind] : rules_) scope_.Rules.push_back({path, kind});
}

// The stored limit is one byte below the shown size, so 1 is added back, in 64 bits because the
// largest int would overflow. Up to 2097152 the result is in kilobytes: 2097151 shows as 2048 KB,
// while 3145727 shows as 3 MB. Odd sizes are rounded down.
void TFileTreeModel::SizeToDisplay(int limit, int& number, bool& megabytes) {
  int64_t a = static_cast<int64_t>(limit) + 1;
  megabytes = a > 2097152;
  if (megabytes) a /= 1024;
  number = static_cast<int>(a / 1024);
}

bool TFileTreeModel::SizeFromDisplay(const std::string& text, bool megabytes, int& limit, std::string& error) {
  // At most nine digits are accepted, so strtol cannot overflow. Signs, spaces and empty text
  // become 0 and are refused by the range test.
  const bool digits = !text.empty() && text.size() <= 9 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  const long n = digits ? std::strtol(text.c_str(), nullptr, 10) : 0;
  if (n < 1 || n > 2048) {
    error = "The maximum file size for content indexing must be a whole number from 1 to 2048.";
    return false;
  }
  // The 1 is subtracted before narrowing: 2048 MB is 2147483648, one more than an int holds, and
  // 2147483647 just fits.
  limit = static_cast<int>(n * 1024 * (megabytes ? 1024 : 1) - 1);
  return true;
}

void TFileTreeModel::SetMaxContentIndexSize(int limit) {
  if (env_.SizeLocked || limit == scope_.MaxContentIndexSize) return;
  scope_.MaxContentIndexSize = limit;
  changed_ = true;
}

// --- The running program ------------------------------------------------------

TFileScope CurrentFileScope() {
  auto conduit = GetScannerVarConduit(true);
  // When the conduit has no folder rules yet, they are loaded from the settings and handed to it
  // first, so that the scope read below includes them.
  if (conduit->FolderRulesMissing() && AppSettings) {
    TFolderRules rules;
    TAdminIniFolderRuleSettings settings(*AppSettings);
    EnsureFileRootsLoaded(rules, settings, DataPath, TMountTable::ReadCurrent());
    std::vector<TFolderRule> list;
    for (int i = 0; i < rules.Count(); ++i) list.push_back({rules.GetPath(i), rules.GetFileRootState(i)});
    conduit->CreateFolderRules();
    conduit->AddFolderRules(list);
  }
  TFileScope scope;
  scope.Rules = conduit->GetFolderRules();
  scope.MaxContentIndexSize = conduit->GetMaxContentIndexSize();
  scope.IndexRecycleBin = conduit->GetIndexRecycleBin();
  return scope;
}

// Replaces the conduit's rules as a whole rather than merging, so folders dropped from the scope
// vanish. The inner block releases the conduit before the settings file is updated and the scanner
// thread woken.
void ApplyFileScope(const TFileScope& scope) {
  {
    auto conduit = GetScannerVarConduit(true);
    conduit->SetMaxContentIndexSize(scope.MaxContentIndexSize);
    conduit->SetIndexRecycleBin(scope.IndexRecycleBin);
    conduit->ClearFolderRules();
    conduit->AddFolderRules(scope.Rules);
    conduit->SortFolderRules();
    if (AppSettings) {
      TFolderRules rules;
      rules.Create();
      // The saved copy is built separately from the scope, with duplicates removed and the roots
      // linked before it is written.
      for (const TFolderRule& r : scope.Rules) rules.Add(r.Path, r.Kind);
      rules.RemoveDuplicateFileRoots();
      rules.LinkFileRoots();
      TAdminIniFolderRuleSettings settings(*AppSettings);
      SaveFileRoots(rules, settings, TMountTable::ReadCurrent());
    }
    // The event captures nothing and looks up the scanner objects when it runs, because they may
    // not exist then.
    conduit->QueueEvent(std::make_unique<TScannerThreadEvent>([] {
      if (TFileScanner* s = TFileScanner::Get()) s->RulesChangedEvent();
      if (TScannerManager* m = TScannerManager::Get())
        if (TScanner* s = m->LocateScanner(100, 11)) {
          // The user's own change: what it added is scanned now, without
          // waiting for the computer to be idle or for the next interval.
          s->GetState().SetInitiatedByUser(true);
          s->GetState().SetNotBefore(0);
          if (s->GetState().GetState() == kStateComplete)
            s->Start();
          else
            s->Restart(true);
        }
    }));
    conduit->SaveSettings();
  }
  if (AppSettings) AppSettings->UpdateFile();
  WakeScannerThread();
}

// `lister` is only borrowed and must outlive the environment's users. Without AppSettings the
// locks and the network switch keep their defaults.
TFileTreeEnv SystemFileTreeEnv(IFolderLister* lister) {
  TFileTreeEnv env;
  env.Mounts = TMountTable::ReadCurrent();
  env.Home = EnvOr("HOME", "");
  if (!DataPath.empty()) env.Hidden.push_back(DataPath);
  try {
    env.Hidden.push_back(GetTempFolder());
  } catch (const std::exception&) {
    // No private temporary folder: nothing of ours to hide there.
  }
  if (AppSettings) {
    env.NoNetwork = IsMelvoEdition || AppSettings->ReadBool("Branded", "UseBranded", false);
    env.LocalLocked = AppSettings->IsSectionReadOnly("LocalFilesIndexingOptions", true, "");
    env.NetworkLocked = AppSettings->IsSectionReadOnly("NetworkFilesIndexingOptions", true, "");
    env.SizeLocked = AppSettings->IsSectionReadOnly("General", true, "GeneralFilesIndexingOptions");
  }
  env.Lister = lister;
  return env;
}

}  // namespace j8
