#pragma once
// Folder rules: which parts of the disks are indexed, and how. A rule is a
// folder path (ending with "/", real case, compared exactly) with a kind;
// everything no rule covers is indexed with the text of the listed file
// types. The list is kept sorted in byte order, with each rule linked to the
// nearest rule that contains it, so that evaluating a path is one sorted
// search and a short walk up the chain.
//
// TFolderRules is a plain value: the scanner thread's copy of the list that
// the conduit carries, and the list the settings are loaded into and saved
// from. Not thread-safe; each thread keeps its own copy.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace j8 {

class TMountTable;

// Rule kinds: 0 and 3 names and text of the listed types (0 the older
// value), 1 and 4 not indexed, 2 names only, 5 names and text of all files.
enum TFolderRuleKind : int {
  frkContentOld = 0,
  frkExclude = 1,
  frkNamesOnly = 2,
  frkContent = 3,
  frkExcludeOld = 4,
  frkAllContent = 5,
};

// Content answers: 0 no text, 1 text of the listed types, 2 text of all files.
struct TKindAnswer {
  bool index;
  uint8_t content;
};
// What a kind means for the folders it covers.
TKindAnswer KindAnswer(int kind);

// Kind 5 is stored as 4 and a stored 4 is read as 5; others unchanged.
int FolderStateToIni(int kind);
int FolderStateFromIni(int value);

// The path with one "/" at the end and runs of "/" made one. No case change:
// paths compare exactly.
std::string NormalizeFolderPath(const std::string& path);

// The folder part of a path: up to and including its last "/".
std::string ExtractFolderPart(const std::string& path);

class TFolderRules {
 public:
  // "Missing" (no list yet) differs from an empty list.
  bool Missing() const { return !rules_; }
  // Creates an empty list (keeps an existing one).
  void Create();
  // Back to missing.
  void Reset() { rules_.reset(); }
  void Clear();

  // 0 while missing.
  int Count() const;
  // Index must be in 0 .. Count() - 1.
  const std::string& GetPath(int index) const;
  // Appends a rule (creating the list); `path` passes through
  // NormalizeFolderPath and the kind keeps its low four bits. The list is
  // unsorted and unlinked until Sort() or LinkFileRoots().
  void Add(const std::string& path, int kind);
  void SetKind(int index, int kind);
  void Delete(int index);
  // Sorts in byte order (links are dropped: call LinkFileRoots()).
  void Sort();
  // Sorted search: true when `path` is in the list, with its index; else
  // false with the insertion position. False and 0 while missing.
  bool LocateFolderRule(const std::string& path, int& index) const;

  // Sorts and removes repeated paths.
  void RemoveDuplicateFileRoots();
  // Recomputes every rule's link to its nearest containing rule and the
  // "has a nested rule" mark. Needs a sorted list.
  void LinkFileRoots();

  // The kind; 0 while missing.
  int GetFileRootState(int index) const;
  // Another rule lies inside this folder.
  bool FileRootHasNestedRoot(int index) const;
  // The nearest containing rule; -1 when none or missing.
  int GetParentFileRoot(int index) const;
  // The last ancestor along the parent chain; -1 when the rule has none.
  int GetOutermostFileRoot(int index) const;
  // Some rule lies on a remote file system of `mounts`.
  bool HasNetworkFileRoots(const TMountTable& mounts) const;

  // The raw state word (kind, nested bit, parent index + 1 from bit 5).
  uint32_t StateWord(int index) const;

 private:
  struct Rule {
    std::string path;
    uint32_t state;
  };
  const Rule& At(int index) const;
  std::optional<std::vector<Rule>> rules_;
};

// A path on a remote file system (the mount that holds it is remote).
bool IsNetworkPath(const std::string& path, const TMountTable& mounts);

// The settings store as the rule store uses it: values in sections, with
// administrator overrides under the same section and key. The program's
// settings store is bound to it by an adapter; tests keep values in memory.
class IFolderRuleSettings {
 public:
  virtual ~IFolderRuleSettings() = default;
  virtual std::string ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) = 0;
  // A value that does not convert reads as `def`.
  virtual int ReadInteger(const std::string& section, const std::string& key, int def) = 0;
  virtual void WriteString(const std::string& section, const std::string& key, const std::string& value) = 0;
  virtual void WriteInteger(const std::string& section, const std::string& key, int value) = 0;
  virtual void EraseSection(const std::string& section) = 0;
};

extern const char kLocalRulesSection[];    // "LocalFilesIndexingOptions"
extern const char kNetworkRulesSection[];  // "NetworkFilesIndexingOptions"

// Empties `rules` and reads both settings sections (each ends at its first
// empty Name); sorts, removes repeats and links. When no rule was read and
// the older files "fileIndex_ListL.txt" and "fileIndex_ListL.dat" both exist
// in `data_folder`, converts them once (kind 0 becomes 3) and saves the result
// to the settings. True when some rule was read.
bool LoadFileRoots(TFolderRules& rules, IFolderRuleSettings& settings, const std::string& data_folder,
                   const TMountTable& mounts);

// Writes the list to the two sections (network rules to the network one),
// each numbered from 0; names lose their trailing "/" except the root "/".
// A section that gets no rule holds 000000.Name = "" and 000000.State = 0.
void SaveFileRoots(const TFolderRules& rules, IFolderRuleSettings& settings, const TMountTable& mounts);

// A check of the list (order aside), written beside the rules by
// SaveFileRoots as [LocalFilesIndexingOptions] "RulesCheck", so that a start
// can tell a list that was edited while the program was closed.
std::string FileRootsCheck(const TFolderRules& rules);

// True when `loaded` (what LoadFileRoots read; `any`: its answer) differs
// from the check saved with the rules, or rules were read that carry no
// check. The check is brought up to date, so a change is told once.
bool FileRootsChangedOutside(const TFolderRules& loaded, bool any, IFolderRuleSettings& settings);

// Folders that are never indexed unless the user says otherwise: the system's
// temporary folder, the system's own trees (/proc, /sys, /dev, /run) and the
// user's cache folder.
std::vector<std::string> DefaultExcludedFolders();

// The default scope: the home folder and the local data file systems
// mounted outside the system's trees are indexed with the text of the
// listed types; the rest of the disk (the system's programs, settings,
// variable data and the like), the temporary folders and the user's cache
// folder are not. Without a home of its own, the disk minus the system's
// trees. Sorts and links the list.
void AddDefaultFileRoots(TFolderRules& rules, const TMountTable& mounts);
// A folder in one of the system's trees (/usr, /etc, /var, ...).
bool IsSystemFolder(const std::string& path);

// When the list is missing: creates and loads it; when nothing could be
// loaded, adds the default rules (AddDefaultFileRoots).
void EnsureFileRootsLoaded(TFolderRules& rules, IFolderRuleSettings& settings, const std::string& data_folder,
                           const TMountTable& mounts);

// The facts besides the rules that decide about a folder.
struct TFolderRuleEnv {
  // The recycle-bin setting: a rule kind for the trash folders (0 = not
  // indexed).
  int index_recycle_bin = 0;
  // The program's temporary folder and data folder, each ending with "/".
  std::string temp_folder;
  std::string data_folder;
  // Folders of publisher databases (listed by name only), each ending "/".
  std::vector<std::string> publisher_folders;
  // The program's runtime folder, ending with "/": never indexed, like the
  // data folder.
  std::string runtime_folder;
  // The user's trash folder ($XDG_DATA_HOME/Trash/).
  std::string home_trash;
  // Mount points of the local file systems, each ending with "/": the
  // "drive roots" whose trash folders (".Trash-<uid>/", ".Trash/") count.
  std::vector<std::string> drive_roots;
};

// The facts as this system has them: the local mount points of `mounts` and
// the user's trash under $XDG_DATA_HOME (or ~/.local/share); the folders are
// normalized.
TFolderRuleEnv MakeFolderRuleEnv(const TMountTable& mounts, int index_recycle_bin,
                                 const std::string& temp_folder, const std::string& data_folder);

// The evaluation of paths against one rule list, with a one-folder cache.
// Keeps a reference to `rules`: call InvalidateFolderRuleCache() whenever the
// list changes. Scanner thread.
class TFolderRuleEvaluator {
 public:
  TFolderRuleEvaluator(const TFolderRules& rules, TFolderRuleEnv env);

  // Whether items in the folder of `path` are indexed (the result), with
  // what text (`content` 0, 1 or 2) and whether the folder's subfolders must
  // be visited (`recurse`). Never throws.
  bool EvaluateFolderRules(const std::string& path, bool use_cache, uint8_t& content, bool& recurse);
  void InvalidateFolderRuleCache() { stale_ = true; }

  // A folder inside a trash folder (the user's, or one at a drive root).
  bool IsRecycleBinPath(const std::string& folder) const;
  // In the data folder, the runtime folder or a publisher database.
  bool IsInDataFolder(const std::string& path) const;
  // In the program's own data or runtime folder (never indexed).
  bool IsInOwnFolder(const std::string& path) const;

  const TFolderRuleEnv& Env() const { return env_; }

 private:
  void Evaluate(const std::string& folder, bool& index, uint8_t& content, bool& recurse);

  const TFolderRules& rules_;
  TFolderRuleEnv env_;
  bool stale_ = true;
  std::string cached_folder_;
  bool cached_index_ = true;
  uint8_t cached_content_ = 1;
  bool cached_recurse_ = true;
};

}  // namespace j8
