/*
 * Makes paths for temporary files in a private folder, keeps the objects that stand for them in a
 * registry and removes both again. A wanted name is reduced to its last part, sanitized, shortened
 * and, if taken, moved to a numbered subfolder; Create then registers an object for the path,
 * which lives until its file is deleted or the registry is cleared. One non-recursive mutex guards
 * the folder names and the registry, so code that holds it must not call the public functions that
 * lock it.
 */
#include "base/temp_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "base/file_utils.h"
#include "base/log_sink.h"
#include "base/str_utils.h"
#include "platform/files/file_system.h"
#include "platform/files/win_error.h"
#include "platform/sync/runtime_folder.h"

namespace j8 {
namespace {

// In bytes, for folder, base name and extension together; a numbered subfolder comes on top.
constexpr size_t kMaxTempPath = 250;
constexpr int kMaxSubfolders = 999;

std::mutex g_mutex;  // guards everything below
std::string g_folder_name = "J8";
// Ends with "/" once set, and is then reused so that later calls get the same folder.
std::string g_fallback;  // the stand-in private folder, once made
// Owns the objects; as they are held by pointer, their addresses stay valid when the vector grows.
std::vector<std::unique_ptr<TTempFile>> g_registry;

// A fresh private folder when the runtime folder cannot be used. Needs g_mutex.
std::string FallbackFolder() {
  if (g_fallback.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/j8-" + std::to_string(::geteuid()) + "-XXXXXX";
    // mkdtemp replaces the six X's in place, and they must end the pattern, so the "/" is added
    // only afterwards.
    if (::mkdtemp(pattern.data())) g_fallback = pattern + "/";
  }
  return g_fallback;
}

// Needs g_mutex held by the caller; locking here would deadlock GetTempFolder, which calls this
// under its own lock.
std::string SystemTempFolderLocked() {
  try {
    return plat::RuntimeFolder().string() + "/";
  } catch (const std::exception& e) {
    BaseLog(std::string("Temp folder: ") + e.what() + " (NON CRASH)");
    return FallbackFolder();
  }
}

// Moves `cut` back to the start of the UTF-8 character it falls into.
size_t Utf8Boundary(const std::string& s, size_t cut) {
  while (cut > 0 && cut < s.size() && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  // In "a" plus a two-byte character, a cut at 2 hits the second byte and moves back to 1,
  // dropping the character whole.
  return cut;
}

}  // namespace

// Affects later calls only; paths already handed out keep the old folder.
void SetTempFolderName(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_folder_name = name;
}

std::string GetSystemTempFolder() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return SystemTempFolderLocked();
}

std::string GetTempFolder() {
  std::lock_guard<std::mutex> lock(g_mutex);
  try {
    return plat::RuntimeSubfolder(g_folder_name.c_str()).string() + "/";
  } catch (const std::exception&) {
    std::string folder = SystemTempFolderLocked() + g_folder_name;
    plat::GetFileSystem().MakeDir(folder, 0700);
    return folder + "/";
  }
}

std::string SanitizeTempName(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (std::string_view("\\/?*:\"<>|").find(c) != std::string_view::npos) c = '-';
  // Each device entry is five bytes with its dot, so five are enough: "CON.txt" becomes
  // "~CON.txt", "console.txt" stays.
  const std::string lower = LowerAscii(std::string_view(out).substr(0, 5));
  static constexpr std::string_view kDevices[] = {"con.",  "aux.",  "prn.",  "nul.",  "com1.", "com2.",
                                                  "com3.", "com4.", "lpt1.", "lpt2.", "lpt3."};
  for (std::string_view device : kDevices)
    if (lower.starts_with(device)) return "~" + out;
  return out;
}

std::string MakeTempFileName(const std::string& file_name, bool allow_existing) {
  const std::string folder = GetTempFolder();
  // Both kinds of separator are cut here, before sanitizing would turn them into "-" and keep the
  // folder part in the name.
  size_t cut = file_name.find_last_of("/\\");
  const std::string name = SanitizeTempName(cut == std::string::npos ? file_name : file_name.substr(cut + 1));

  size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  std::string base = name;
  // Removes the extension wherever it occurs: "a.txt.txt" gives base "a". The check for an empty
  // one matters, because an empty string is found in any text and the loop would never end.
  if (!ext.empty())
    for (size_t at; (at = base.find(ext)) != std::string::npos;) base.erase(at, ext.size());
  // A name of nothing but dots (or nothing at all: "dir/", "..") would name the
  // folder itself, which no caller can write as a file.
  if ((base + ext).find_first_not_of('.') == std::string::npos) {
    base = "file";
    ext.clear();
  }
  if (folder.size() + ext.size() + base.size() > kMaxTempPath) {
    // The comparison comes first because the sizes are unsigned and the subtraction would wrap.
    // With a folder of 30 bytes and an extension of 4, the base keeps at most 216.
    size_t room = folder.size() + ext.size() >= kMaxTempPath ? 0 : kMaxTempPath - folder.size() - ext.size();
    base.resize(Utf8Boundary(base, room));
  }

  std::string path = folder + base + ext;
  if (allow_existing) return path;
  plat::FileSystem& fs = plat::GetFileSystem();
  // If "a.txt" exists, "c1/a.txt" is tried, then "c2/a.txt", and so on; subfolders from earlier
  // calls are used again.
  for (int n = 1; plat::PathExists(path); ++n) {
    // When c999 is taken too, the caller gets the plain path, which already exists, rather than an
    // error.
    if (n > kMaxSubfolders) {
      BaseLog("Maximum number of temp directories reached for: " + base + ext);
      return folder + base + ext;
    }
    const std::string sub = folder + "c" + std::to_string(n);
    fs.MakeDir(sub, 0700);
    path = sub + "/" + base + ext;
  }
  return path;
}

TTempFile* TTempFile::Create(const std::string& file_name, bool inverted) {
  // Done before locking, since finding the folder takes g_mutex itself.
  std::unique_ptr<TTempFile> file(new TTempFile(MakeTempFileName(file_name, false), inverted));
  // Fetched before the move empties the unique_ptr. The registry stays the owner, so callers must
  // not delete the pointer.
  TTempFile* result = file.get();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_registry.push_back(std::move(file));
  return result;
}

// A file that is still there afterwards keeps its object registered, so the call can be repeated.
// Otherwise the object is freed and the caller's pointer is dead.
void TTempFile::Delete() {
  plat::GetFileSystem().Remove(file_name_);
  if (plat::PathExists(file_name_)) return;
  Destroy();
}

void TTempFile::Destroy() {
  // Declared before the lock so that it is destroyed after it: the mutex is released first, then
  // the object goes.
  std::unique_ptr<TTempFile> self;  // frees this object when the call ends
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it =
      std::find_if(g_registry.begin(), g_registry.end(), [this](const auto& p) { return p.get() == this; });
  if (it == g_registry.end()) return;
  self = std::move(*it);
  g_registry.erase(it);
}

size_t TTempFile::RegisteredCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_registry.size();
}

// Works from what is on disk, not from the registry, and goes one level down to reach the numbered
// subfolders.
void ClearTempFolder() {
  const std::string folder = GetTempFolder();
  DeleteFolderEntries(folder, false, -1);
  std::vector<plat::DirEntry> entries;
  plat::FileSystem& fs = plat::GetFileSystem();
  if (!fs.ListDir(folder, entries)) return;
  for (const plat::DirEntry& e : entries) {
    if (e.type != plat::DirEntry::kDir) continue;
    DeleteFolderEntries(folder + e.name, false, -1);
    fs.RemoveDir(folder + e.name);
  }
}

void RemoveEmptyFolders(const std::string& folder, std::string_view prefix) {
  std::vector<plat::DirEntry> entries;
  plat::FileSystem& fs = plat::GetFileSystem();
  if (!fs.ListDir(folder, entries)) return;
  // An empty folder name stays empty, as adding "/" would point at the root.
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (const plat::DirEntry& e : entries)
    if (e.type == plat::DirEntry::kDir && e.name.starts_with(prefix)) fs.RemoveDir(base + e.name);  // only if empty
}

void DeleteAllTempFiles() {
  // Delete locks the mutex and erases from the registry, so looping over the registry itself would
  // deadlock or break the iteration.
  std::vector<TTempFile*> copy;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& p : g_registry) copy.push_back(p.get());
  }
  for (TTempFile* file : copy) file->Delete();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Frees the objects whose files could not be removed; pointers to them end here.
    g_registry.clear();
  }
  ClearTempFolder();
}

}  // namespace j8
