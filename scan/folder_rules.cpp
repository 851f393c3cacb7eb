/*
 * Keeps the list of folder rules, stores it in the settings and answers for a path whether it is
 * indexed, with what content, and whether the walk goes on below it. Loading or the defaults fill
 * the list, RemoveDuplicateFileRoots sorts it, and LinkFileRoots then records each rule's nearest
 * enclosing rule. TFolderRuleEvaluator relies on that order and those links: it finds a folder's
 * place by binary search and climbs to the rule that covers it. Paths are compared as text, so
 * rules are kept with a closing slash.
 */
#include "scan/folder_rules.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "base/file_utils.h"
#include "base/str_utils.h"
#include "scan/mount_table.h"
#include "services/settings_admin_ini.h"

namespace j8 {
namespace {

// Layout of a rule's state word: bits 0 to 3 hold the kind, bit 4 tells that another rule lies
// below, and the bits from 5 up hold the parent's index plus one, with 0 for no parent. Kind 2
// under the rule at index 3 is (4 << 5) | 2 = 130.
constexpr uint32_t kKindMask = 0xF;
constexpr uint32_t kNestedBit = 0x10;
constexpr int kParentShift = 5;

// The folder above a folder path ("/a/b/" gives "/a/"); "" above "/".
std::string ParentFolder(const std::string& folder) {
  if (folder.size() <= 1) return "";
  // Starting at size - 2 steps over the closing slash, which would otherwise be found again and
  // keep LinkFileRoots climbing forever.
  size_t slash = folder.rfind('/', folder.size() - 2);
  return slash == std::string::npos ? "" : folder.substr(0, slash + 1);
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// The older two-file form: one path per line, and one 32-bit little-endian
// kind per rule in the same order.
bool LoadOlderFiles(TFolderRules& rules, const std::string& data_folder) {
  std::string base = data_folder;
  if (!base.empty() && base.back() != '/') base += '/';
  std::string text, kinds;
  if (!ReadWholeFile(base + "fileIndex_ListL.txt", text) ||
      !ReadWholeFile(base + "fileIndex_ListL.dat", kinds)) {
    return false;
  }
  std::istringstream lines(text);
  std::string line;
  size_t i = 0;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    int kind = 0;
    if (kinds.size() >= (i + 1) * 4) {
      const auto* b = reinterpret_cast<const unsigned char*>(kinds.data() + i * 4);
      kind = static_cast<int>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
    }
    // Blank lines are skipped before this, so they use up no kind: the second path takes bytes 4
    // to 7.
    ++i;
    rules.Add(line, kind == frkContentOld ? frkContent : kind);
  }
  return true;
}

}  // namespace

const char kLocalRulesSection[] = "LocalFilesIndexingOptions";
// The key of FileRootsCheck's value.
constexpr char kRulesCheckKey[] = "RulesCheck";
const char kNetworkRulesSection[] = "NetworkFilesIndexingOptions";

TKindAnswer KindAnswer(int kind) {
  switch (kind) {
    case frkExclude:
    case frkExcludeOld:
      return {false, 0};
    case frkNamesOnly:
      return {true, 0};
    case frkAllContent:
      return {true, 2};
    default:
      return {true, 1};
  }
}

// The settings store frkAllContent under the number of frkExcludeOld, and FolderStateFromIni turns
// it back. The two must change together, or saved rules would load as another kind.
int FolderStateToIni(int kind) {
  return kind == frkAllContent ? frkExcludeOld : kind;
}
int FolderStateFromIni(int value) {
  return value == frkExcludeOld ? frkAllContent : value;
}

std::string NormalizeFolderPath(const std::string& path) {
  std::string out;
  out.reserve(path.size() + 1);
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

// "/a/b.txt" gives "/a/"; a path that ends in a slash is returned whole, which is how a folder
// itself is evaluated.
std::string ExtractFolderPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// --- The rule list ----------------------------------------------------------

void TFolderRules::Create() {
  if (!rules_) rules_.emplace();
}

void TFolderRules::Clear() {
  if (rules_) rules_->clear();
}

int TFolderRules::Count() const {
  return rules_ ? static_cast<int>(rules_->size()) : 0;
}

const TFolderRules::Rule& TFolderRules::At(int index) const {
  return rules_.value().at(static_cast<size_t>(index));
}

const std::string& TFolderRules::GetPath(int index) const {
  return At(index).path;
}

uint32_t TFolderRules::StateWord(int index) const {
  return At(index).state;
}

// Appends at the end, so the list must be sorted and linked again before the next lookup. The kind
// is cut to 4 bits.
void TFolderRules::Add(const std::string& path, int kind) {
  Create();
  rules_->push_back(Rule{NormalizeFolderPath(path), static_cast<uint32_t>(kind) & kKindMask});
}

void TFolderRules::SetKind(int index, int kind) {
  Rule& r = rules_.value().at(static_cast<size_t>(index));
  r.state = (r.state & ~kKindMask) | (static_cast<uint32_t>(kind) & kKindMask);
}

// The other rules' parent numbers still count the old positions; LinkFileRoots has to run before
// they are used.
void TFolderRules::Delete(int index) {
  rules_.value().erase(rules_->begin() + index);
}

void TFolderRules::Sort() {
  if (!rules_) return;
  std::stable_sort(rules_->begin(), rules_->end(),
                   [](const Rule& a, const Rule& b) { return a.path < b.path; });
  for (Rule& r : *rules_) r.state &= kKindMask;
}

// Needs a sorted list. On a miss `index` is the place where the path would go: with "/a/" and
// "/c/", "/b/" gives false and 1. Evaluate uses that place to find the neighbours.
bool TFolderRules::LocateFolderRule(const std::string& path, int& index) const {
  index = 0;
  if (!rules_) return false;
  auto it = std::lower_bound(rules_->begin(), rules_->end(), path,
                             [](const Rule& r, const std::string& p) { return r.path < p; });
  index = static_cast<int>(it - rules_->begin());
  return it != rules_->end() && it->path == path;
}

void TFolderRules::RemoveDuplicateFileRoots() {
  if (!rules_ || rules_->size() < 2) return;
  Sort();
  // Goes backwards so that an erasure doesn't move the entries still to be compared. As Sort is
  // stable and the later of two equals goes, the rule added first wins.
  for (size_t i = rules_->size() - 1; i >= 1; --i) {
    if ((*rules_)[i].path == (*rules_)[i - 1].path) rules_->erase(rules_->begin() + static_cast<long>(i));
  }
}

void TFolderRules::LinkFileRoots() {
  if (!rules_) return;
  for (Rule& r : *rules_) r.state &= kKindMask;
  for (size_t i = 0; i < rules_->size(); ++i) {
    // Climbs one folder at a time and stops at the first rule found, the nearest one. With "/",
    // "/a/" and "/a/b/c/", the third misses "/a/b/", finds "/a/" at 1, stores 2 << 5 and marks
    // "/a/" as having a nested rule.
    for (std::string a = ParentFolder((*rules_)[i].path); !a.empty(); a = ParentFolder(a)) {
      int j;
      if (LocateFolderRule(a, j)) {
        (*rules_)[i].state |= static_cast<uint32_t>(j + 1) << kParentShift;
        (*rules_)[static_cast<size_t>(j)].state |= kNestedBit;
        break;
      }
    }
  }
}

int TFolderRules::GetFileRootState(int index) const {
  return rules_ ? static_cast<int>(At(index).state & kKindMask) : 0;
}

bool TFolderRules::FileRootHasNestedRoot(int index) const {
  return rules_ && (At(index).state & kNestedBit);
}

int TFolderRules::GetParentFileRoot(int index) const {
  return rules_ ? static_cast<int>(At(index).state >> kParentShift) - 1 : -1;
}

int TFolderRules::GetOutermostFileRoot(int index) const {
  int parent = GetParentFileRoot(index);
  while (parent >= 0) {
    int next = GetParentFileRoot(parent);
    if (next < 0) break;
    parent = next;
  }
  return parent;
}

bool TFolderRules::HasNetworkFileRoots(const TMountTable& mounts) const {
  for (int i = 0; i < Count(); ++i) {
    if (IsNetworkPath(GetPath(i), mounts)) return true;
  }
  return false;
}

bool IsNetworkPath(const std::string& path, const TMountTable& mounts) {
  const TMountEntry* m = mounts.Find(path);
  return m && m->kind == TMountKind::Remote;
}

// --- Settings ---------------------------------------------------------------

bool LoadFileRoots(TFolderRules& rules, IFolderRuleSettings& settings, const std::string& data_folder,
                   const TMountTable& mounts) {
  rules.Create();
  rules.Clear();
  bool any = false;
  for (const char* section : {kLocalRulesSection, kNetworkRulesSection}) {
    for (int i = 0;; ++i) {
      std::string name = settings.ReadString(section, FormatIndexedKey(i, "Name"), "");
      // Rules are numbered from 0 without gaps; the first empty name ends the section, and what
      // follows it isn't read.
      if (name.empty()) break;
      int state = FolderStateFromIni(settings.ReadInteger(section, FormatIndexedKey(i, "State"), 0));
      rules.Add(name, state);
      any = true;
    }
  }
  // The older files count only when both sections give no rule, and are saved in the new form at
  // once so that the next load finds them there.
  if (!any && LoadOlderFiles(rules, data_folder)) {
    SaveFileRoots(rules, settings, mounts);
    any = true;
  }
  // Must come before LinkFileRoots: the links are positions in the sorted list and are found by
  // binary search.
  rules.RemoveDuplicateFileRoots();
  rules.LinkFileRoots();
  return any;
}

void SaveFileRoots(const TFolderRules& rules, IFolderRuleSettings& settings, const TMountTable& mounts) {
  // Both sections go first; otherwise entries of a longer earlier list would stay behind the new
  // ones and be read as rules.
  settings.EraseSection(kLocalRulesSection);
  settings.EraseSection(kNetworkRulesSection);
  int local = 0, network = 0;
  for (int i = 0; i < rules.Count(); ++i) {
    std::string name = rules.GetPath(i);
    bool is_network = IsNetworkPath(name, mounts);
    if (name.size() > 1) name.pop_back();  // the root keeps its "/"
    const char* section = is_network ? kNetworkRulesSection : kLocalRulesSection;
    int& n = is_network ? network : local;
    settings.WriteString(section, FormatIndexedKey(n, "Name"), name);
    settings.WriteInteger(section, FormatIndexedKey(n, "State"), FolderStateToIni(rules.GetFileRootState(i)));
    ++n;
  }
  for (auto [section, n] : {std::pair{kLocalRulesSection, local}, std::pair{kNetworkRulesSection, network}}) {
    if (n > 0) continue;
    settings.WriteString(section, FormatIndexedKey(0, "Name"), "");
    settings.WriteInteger(section, FormatIndexedKey(0, "State"), 0);
  }
  // Written after the erasures, which would remove it, and kept in the local section even when the
  // rules are all network ones.
  settings.WriteString(kLocalRulesSection, kRulesCheckKey, FileRootsCheck(rules));
}

std::string FileRootsCheck(const TFolderRules& rules) {
  std::vector<std::string> lines;
  for (int i = 0; i < rules.Count(); ++i)
    lines.push_back(NormalizeFolderPath(rules.GetPath(i)) + "|" + std::to_string(rules.GetFileRootState(i)));
  // Sorting makes the check independent of the rules' order; a rule "/srv/" of kind 1 contributes
  // "/srv/|1". Links aren't part of it.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", StrCrc32(text));
  return hex;
}

// Rules without a saved check count as changed. The new check is stored, so one outside change is
// reported once.
bool FileRootsChangedOutside(const TFolderRules& loaded, bool any, IFolderRuleSettings& settings) {
  const std::string saved = settings.ReadString(kLocalRulesSection, kRulesCheckKey, "");
  if (saved.empty() && !any) return false;  // nothing saved yet: the defaults
  const std::string now = FileRootsCheck(loaded);
  if (saved == now) return false;
  settings.WriteString(kLocalRulesSection, kRulesCheckKey, now);
  return true;
}

std::vector<std::string> DefaultExcludedFolders() {
  std::string home = EnvOr("HOME", "/");
  return {NormalizeFolderPath(EnvOr("TMPDIR", "/tmp")),
          "/proc/",
          "/sys/",
          "/dev/",
          "/run/",
          NormalizeFolderPath(EnvOr("XDG_CACHE_HOME", home + "/.cache"))};
}

namespace {

// The trees of the operating system: programs, libraries, configuration,
// variable data, boot files, services' data, packages and the kernel's own.
constexpr const char* kSystemTrees[] = {"/bin/",  "/boot/",  "/dev/",   "/etc/",        "/lib/",  "/lib32/",
                                        "/lib64/", "/libx32/", "/lost+found/", "/nix/", "/opt/", "/proc/",
                                        "/root/", "/run/",    "/sbin/",  "/snap/",       "/srv/",  "/sys/",
                                        "/tmp/",  "/usr/",    "/var/"};

// The folder needs its closing slash: "/usr/" matches, while "/usr" and "/usrlocal/" don't.
bool InSystemTree(const std::string& folder) {
  for (const char* tree : kSystemTrees)
    if (folder.starts_with(tree)) return true;
  return false;
}

}  // namespace

bool IsSystemFolder(const std::string& path) {
  return InSystemTree(NormalizeFolderPath(path));
}

void AddDefaultFileRoots(TFolderRules& rules, const TMountTable& mounts) {
  const std::string home = NormalizeFolderPath(EnvOr("HOME", "/"));
  // The home folder is the person's wherever it lies (a service account's
  // may be under /var).
  if (home == "/") {
    // No home of its own: the disk without the system's trees.
    for (const char* tree : kSystemTrees) rules.Add(tree, frkExclude);
  } else {
    rules.Add("/", frkExclude);
    rules.Add(home, frkContent);
  }
  // Local data file systems mounted outside the system's trees (a second
  // disk under /mnt, /media or /data); the ones that hold the home folder
  // are left to it.
  for (const std::string& m : mounts.MountPoints(TMountKind::Fixed)) {
    const std::string mount = NormalizeFolderPath(m);
    if (mount == "/" || InSystemTree(mount) || home.starts_with(mount) || mount.starts_with(home)) continue;
    rules.Add(mount, frkContent);
  }
  // Added last, so a folder that already got a rule keeps it when duplicates are removed.
  for (const std::string& folder : DefaultExcludedFolders()) rules.Add(folder, frkExclude);
  rules.RemoveDuplicateFileRoots();
  rules.LinkFileRoots();
}

void EnsureFileRootsLoaded(TFolderRules& rules, IFolderRuleSettings& settings, const std::string& data_folder,
                           const TMountTable& mounts) {
  if (!rules.Missing()) return;
  rules.Create();
  if (LoadFileRoots(rules, settings, data_folder, mounts)) return;
  AddDefaultFileRoots(rules, mounts);
}

// --- Evaluation -------------------------------------------------------------

TFolderRuleEnv MakeFolderRuleEnv(const TMountTable& mounts, int index_recycle_bin,
                                 const std::string& temp_folder, const std::string& data_folder) {
  TFolderRuleEnv env;
  env.index_recycle_bin = index_recycle_bin;
  // The evaluator tests by prefix, so these need a closing slash; without it "/tmp" would also
  // match "/tmpfiles/". Neither name may be empty, as "" becomes "/", the start of every absolute
  // path.
  env.temp_folder = NormalizeFolderPath(temp_folder);
  env.data_folder = NormalizeFolderPath(data_folder);
  const std::string data_home = EnvOr("XDG_DATA_HOME", EnvOr("HOME", "") + "/.local/share");
  env.home_trash = NormalizeFolderPath(data_home + "/Trash");
  env.drive_roots = mounts.MountPoints(TMountKind::Fixed);
  const std::string runtime = EnvOr("XDG_RUNTIME_DIR", "");
  env.runtime_folder = NormalizeFolderPath(runtime.empty() ? "/tmp/j8-" + std::to_string(::geteuid()) : runtime + "/j8");
  return env;
}

TFolderRuleEvaluator::TFolderRuleEvaluator(const TFolderRules& rules, TFolderRuleEnv env)
    : rules_(rules), env_(std::move(env)) {}

bool TFolderRuleEvaluator::IsRecycleBinPath(const std::string& folder) const {
  if (!env_.home_trash.empty() && folder.starts_with(env_.home_trash)) return true;
  for (const std::string& root : env_.drive_roots) {
    if (!folder.starts_with(root)) continue;
    const std::string_view rest = std::string_view(folder).substr(root.size());
    if (rest.starts_with(".Trash/")) return true;
    // ".Trash-<uid>/"
    if (rest.starts_with(".Trash-")) {
      // 7 is the length of ".Trash-". In ".Trash-1000/" the digits end at 11, where the slash is
      // found; ".Trash-/" stays at 7 and is refused.
      size_t i = 7;
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
      if (i > 7 && i < rest.size() && rest[i] == '/') return true;
    }
  }
  return false;
}

bool TFolderRuleEvaluator::IsInOwnFolder(const std::string& path) const {
  return (!env_.data_folder.empty() && path.starts_with(env_.data_folder)) ||
         (!env_.runtime_folder.empty() && path.starts_with(env_.runtime_folder));
}

bool TFolderRuleEvaluator::IsInDataFolder(const std::string& path) const {
  if (IsInOwnFolder(path)) return true;
  if (!env_.data_folder.empty() && path.starts_with(env_.data_folder)) return true;
  for (const std::string& f : env_.publisher_folders) {
    if (path.starts_with(f)) return true;
  }
  return false;
}

bool TFolderRuleEvaluator::EvaluateFolderRules(const std::string& path, bool use_cache, uint8_t& content,
                                               bool& recurse) {
  std::string folder = ExtractFolderPart(path);
  // Successive files of one folder share one answer, so the rules aren't searched for each of
  // them. stale_ forces a fresh evaluation even when the cache is asked for.
  if (use_cache && !stale_ && folder == cached_folder_) {
    content = cached_content_;
    recurse = cached_recurse_;
    return cached_index_;
  }
  stale_ = false;
  // These answers stand when no rule covers the folder: indexed, content 1, walked.
  bool index = true;
  content = 1;
  recurse = true;
  try {
    Evaluate(folder, index, content, recurse);
  } catch (...) {
    // Evaluation never fails: the answers so far stand.
  }
  if (IsInOwnFolder(folder)) {
    // The program's own data and runtime files are never indexed.
    index = false;
    content = 0;
    recurse = false;
  } else if (IsInDataFolder(folder)) {
    content = 0;  // a publisher database: names only
  }
  cached_folder_ = folder;
  cached_index_ = index;
  cached_content_ = content;
  cached_recurse_ = recurse;
  return index;
}

void TFolderRuleEvaluator::Evaluate(const std::string& folder, bool& index, uint8_t& content, bool& recurse) {
  const int rb = env_.index_recycle_bin;
  // The trash and then the temporary folder are settled before the list is consulted, so rules for
  // folders inside them have no effect.
  if (IsRecycleBinPath(folder)) {
    TKindAnswer a = rb == 0 ? TKindAnswer{false, 0} : KindAnswer(rb);
    index = a.index;
    content = a.content;
    recurse = index;
    return;
  }
  if (!env_.temp_folder.empty() && folder.starts_with(env_.temp_folder)) {
    index = false;
    content = 0;
    recurse = false;
    return;
  }
  int k = -1;
  int d = 0;
  const bool found = rules_.LocateFolderRule(folder, d);
  if (found) {
    k = d;
    if (rules_.GetFileRootState(k) == frkExclude) recurse = rules_.FileRootHasNestedRoot(k);
  } else if (d > 0) {
    // No rule names the folder itself, so its covering rule is the sorted predecessor or one of
    // that rule's parents. With "/a/", "/a/b/" and "/a/d/", the folder "/a/c/" gives d = 2;
    // "/a/b/" isn't a prefix, its parent "/a/" is, and k ends at 0.
    k = d - 1;
    while (k >= 0 && !folder.starts_with(rules_.GetPath(k))) k = rules_.GetParentFileRoot(k);
  }
  if (k >= 0) {
    TKindAnswer a = KindAnswer(rules_.GetFileRootState(k));
    index = a.index;
    content = a.content;
  }
  if (recurse && !index && !found && d > 0) {
    // An excluded folder is still walked when some rule lies below it.
    recurse = d < rules_.Count() && rules_.GetPath(d).starts_with(folder);
  }
  if (!recurse && (rb == 2 || rb == 3 || rb == 5) &&
      std::find(env_.drive_roots.begin(), env_.drive_roots.end(), folder) != env_.drive_roots.end()) {
    recurse = true;  // the drive's trash folder must be reached
  }
}

}  // namespace j8
