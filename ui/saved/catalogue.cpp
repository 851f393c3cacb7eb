/*
 * Finds saved-search files in a folder, reads them into catalogue entries, and prepares that
 * folder by flattening subfolders and installing factory searches. Load lists the files, ranks
 * them and reads each through LoadSearchNodeData, which turns a failed read into a report so that
 * one bad file does not stop the rest. Flattening and installing both use FreeSearchName to avoid
 * taking the place of another search. Names are compared without regard to case throughout, and an
 * optional report callback receives the problems that are skipped over. Flattening and installing
 * change files on disk but not the catalogue, so they need to run before Load for their results to
 * appear in it.
 */
#include "ui/saved/catalogue.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/str_utils.h"

namespace j8 {

namespace fs = std::filesystem;

namespace {

bool HasSavedSearchExt(const fs::path& p) { return LowerAscii(p.extension().string()) == ".j8"; }

// The stem of a ".J8" file name (the extension is three characters).
std::string StemOf(const fs::path& p) {
  // Expects a name that ends in the extension: the last three characters are cut unchecked, so
  // "Orders.v2.J8" gives "Orders.v2".
  const std::string name = p.filename().string();
  return name.substr(0, name.size() - 3);
}

bool IsPlainFile(const fs::path& p) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link to a regular file does not count. A missing
  // file or a failed query also gives false.
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

}  // namespace

TSavedSearchCatalogue& SavedSearchCatalogue() {
  // Built on the first call and shared by every caller after it.
  static TSavedSearchCatalogue catalogue;
  return catalogue;
}

// Gives 0 to 4 for the names in the table and 5 for others, so a search called "EMAIL" comes first
// and unlisted names come last as a group.
int SavedSearchRank(const std::string& name) {
  static const char* const kOrder[] = {"email", "attachments", "files", "contacts", "all"};
  const std::string u = LowerAscii(name);
  for (int i = 0; i < 5; ++i)
    if (u == kOrder[i]) return i;
  return 5;
}

std::vector<std::string> ListSavedSearchFiles(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  // A folder that is missing or cannot be opened gives an empty list, and an error on the way ends
  // the listing with the files found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (HasSavedSearchExt(it->path()) && IsPlainFile(it->path())) files.push_back(it->path().string());
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    const std::string ua = LowerAscii(a), ub = LowerAscii(b);
    // Paths that differ only in case fall back to an exact comparison, which keeps the order the
    // same from run to run.
    return ua != ub ? ua < ub : a < b;
  });
  return files;
}

// With "Email" taken the next candidates are "Email2" and "Email3". The name is only looked up,
// not reserved, so it has to be used before another one is asked for.
std::string FreeSearchName(const std::string& folder, const std::string& base) {
  if (FindFileNoCase(folder, base + kSavedSearchExt).empty()) return base;
  for (int n = 2;; ++n) {
    const std::string stem = base + std::to_string(n);
    if (FindFileNoCase(folder, stem + kSavedSearchExt).empty()) return stem;
  }
}

std::unique_ptr<TSearchState> LoadSavedSearchFile(const std::string& path, const TTabModel* tabs) {
  auto state = std::make_unique<TSearchState>(tabs);
  const fs::path p(path);
  // LoadFromFile takes no path and reads the file that the state names, so folder and name must be
  // set first.
  state->Folder = p.parent_path().string();
  state->SetFileNameFromStem(StemOf(p));
  // Links and folders are refused here too, with the same message as a missing file.
  if (!IsPlainFile(p)) throw ESavedSearchFormat(path + ": the file is missing");
  state->LoadFromFile();
  return state;
}

std::unique_ptr<TSearchNodeData> LoadSearchNodeData(const std::string& path, const TTabModel* tabs,
                                                    const TSavedSearchReport& report) {
  std::unique_ptr<TSearchState> state;
  try {
    state = LoadSavedSearchFile(path, tabs);
  } catch (const Exception& e) {
    if (report) report("The saved search \"" + path + "\" cannot be read and is left as it is: " + e.what());
    return nullptr;
  }
  auto entry = std::make_unique<TSearchNodeData>();
  entry->Name = StemOf(fs::path(path));
  // Just the name and the type are kept; the loaded search itself is freed on return.
  entry->Category = state->Type;
  return entry;
}

void TSavedSearchCatalogue::Load(const std::string& folder, const TTabModel* tabs,
                                 const TSavedSearchReport& report) {
  folder_ = folder;
  std::vector<std::string> files = ListSavedSearchFiles(folder);
  // A stable sort keeps the alphabetical order from ListSavedSearchFiles among names of equal
  // rank.
  std::stable_sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return SavedSearchRank(StemOf(fs::path(a))) < SavedSearchRank(StemOf(fs::path(b)));
  });
  for (const std::string& f : files)
    if (auto entry = LoadSearchNodeData(f, tabs, report)) Add(std::move(entry));
}

// Takes ownership. The returned pointer stays valid while the list grows, since the list holds
// pointers and not the entries themselves. The entry must not be null, as LookUp reads each one.
TSearchNodeData* TSavedSearchCatalogue::Add(std::unique_ptr<TSearchNodeData> entry) {
  entries_.push_back(std::move(entry));
  return entries_.back().get();
}

TSearchNodeData* TSavedSearchCatalogue::LookUp(const std::string& name) const {
  const std::string want = LowerAscii(name);
  // Deleted entries are passed over, so their name can be found again on a later entry.
  for (const auto& e : entries_)
    if (!e->Deleted && LowerAscii(e->Name) == want) return e.get();
  return nullptr;
}

std::string TSavedSearchCatalogue::GetSearchFilePath(const TSearchNodeData& entry) const {
  const std::string found = FindFileNoCase(folder_, entry.Name + kSavedSearchExt);
  // A file already on disk is returned with its own spelling, which matters where file names are
  // case-sensitive; otherwise the path is the one a new file would get.
  return found.empty() ? (fs::path(folder_) / (entry.Name + kSavedSearchExt)).string() : found;
}

std::string TSavedSearchCatalogue::GetWorkingCopyPath(const TSearchNodeData& entry) const {
  const std::string found = FindFileNoCase(folder_, entry.Name + kWorkingCopyExt);
  return found.empty() ? (fs::path(folder_) / (entry.Name + kWorkingCopyExt)).string() : found;
}

bool FlattenSavedSearchFolder(const std::string& root, const TSavedSearchReport& report) {
  std::error_code ec;
  std::vector<fs::path> subFolders;
  // The subfolders are collected before anything is moved, because the moves add files to the
  // folder being listed.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (fs::symlink_status(it->path(), ec).type() == fs::file_type::directory) subFolders.push_back(it->path());
  std::sort(subFolders.begin(), subFolders.end());
  bool moved = false;
  for (const fs::path& sub : subFolders) {
    // Saved searches at any depth; links (to files or folders) are not followed.
    std::vector<fs::path> found, dirs{sub};
    for (fs::recursive_directory_iterator it(sub, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      const auto type = it->symlink_status(ec).type();
      if (type == fs::file_type::directory) dirs.push_back(it->path());
      else if (type == fs::file_type::regular && HasSavedSearchExt(it->path())) found.push_back(it->path());
    }
    // Sorting fixes which of several equal names stays plain and which ones get a number.
    std::sort(found.begin(), found.end());
    for (const fs::path& f : found) {
      // The name is chosen again for each file, after the previous move: two subfolders that both
      // hold "Orders" give "Orders" and "Orders2". A rename onto a taken name could replace that
      // file.
      const fs::path to = fs::path(root) / (FreeSearchName(root, StemOf(f)) + kSavedSearchExt);
      fs::rename(f, to, ec);
      if (ec) {
        if (report) report("The saved search \"" + f.string() + "\" could not be moved: " + ec.message());
        continue;
      }
      moved = true;
    }
    // Deepest first; a folder that still holds something stays.
    std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) {
      // A path inside a folder is longer than the folder's own, so children are removed before
      // their parents.
      return a.string().size() > b.string().size();
    });
    // remove deletes a directory only when it is empty, and its failure is ignored here; the test
    // below reports what remains.
    for (const fs::path& d : dirs) fs::remove(d, ec);
    if (fs::exists(fs::symlink_status(sub, ec)) && report)
      report("The folder \"" + sub.string() + "\" holds files that are not saved searches and is left in place.");
  }
  return moved;
}

void InstallFactorySearches(const std::string& factoryDir, const std::string& savedDir, bool force,
                            const TTabModel* tabs, const TSavedSearchReport& report) {
  std::error_code ec;
  fs::create_directories(savedDir, ec);
  for (const std::string& file : ListSavedSearchFiles(factoryDir)) {
    const std::string stem = StemOf(fs::path(file));
    const std::string existing = FindFileNoCase(savedDir, stem + kSavedSearchExt);
    if (!existing.empty()) {
      // Stays false when the file cannot be read, so a damaged file is kept under another name
      // rather than overwritten.
      bool isFactory = false;
      try {
        isFactory = LoadSavedSearchFile(existing, tabs)->IsFactory();
      } catch (const Exception&) {
      }
      // An installed factory search is left alone unless force is set, and then it is written
      // again in place. Force does not affect a user's own search, which is moved aside either
      // way.
      if (isFactory && !force) continue;
      if (!isFactory) {
        // The user's own search (or a file that does not read) keeps its
        // content under a free name.
        const fs::path aside = fs::path(savedDir) / (FreeSearchName(savedDir, stem) + kSavedSearchExt);
        fs::rename(existing, aside, ec);
        if (ec) {
          if (report) report("The saved search \"" + existing + "\" could not be moved aside: " + ec.message());
          // Going on would write the factory search over the file that could not be moved.
          continue;
        }
        if (report) report("The saved search \"" + existing + "\" has the name of a factory search and is now \"" +
                           aside.string() + "\".");
      }
    }
    try {
      auto state = LoadSavedSearchFile(file, tabs);
      // The type and folder change only in memory, so the save writes a copy marked as factory
      // into savedDir and leaves the source file alone.
      state->Type = kStateFactory;
      state->Folder = savedDir;
      state->SaveToFile();
      // Write permission goes after the save, once the file exists. A failure here is ignored, as
      // the search is already installed.
      fs::permissions(state->GetFullPath(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove, ec);
    } catch (const Exception& e) {
      if (report) report("The factory search \"" + file + "\" could not be installed: " + e.what());
    }
  }
}

void WriteCarriedFactorySearches(const std::string& dir) {
  // Pairs of search name and tab name, which differ for Attachments and Contacts. Everything else
  // in these searches keeps the defaults of a new TSearchState, and an exception from a save goes
  // to the caller.
  static const std::pair<const char*, const char*> kCarried[] = {
      {"Email", "Email"}, {"Attachments", "Attachment"}, {"Files", "Files"}, {"Contacts", "Contact"}};
  for (const auto& [name, tab] : kCarried) {
    TSearchState s;
    s.TabName = tab;
    s.Type = kStateFactory;
    s.Folder = dir;
    s.SetFileNameFromStem(name);
    s.SaveToFile();
  }
}

}  // namespace j8
