/*
 * Keeps the user's list of Outlook data files and opens the sessions through which they are read.
 * Loading and saving move the list between the settings and a snapshot that other threads copy.
 * OpenPstStoreSession tries the test factory, then the cache, then the sessions opened ahead, and
 * only then opens the file itself. TPstReadAhead fills the ahead map before a scan and can go on
 * reading messages while the scan runs. A stamp of size and modification time decides whether a
 * kept session still fits its file.
 */
#include "outlook/pst_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "base/str_utils.h"
#include "services/identity.h"
#include "services/scan_log.h"
#include "services/settings_admin_ini.h"

namespace j8 {

namespace {

// Guards the globals below. It is not held while a store is opened or the factory runs, so a slow
// file does not block the other users. It is not recursive: code holding it must not call
// SetPstFilesSnapshot or the other functions that lock it.
std::mutex g_lock;
std::vector<std::string> g_snapshot;
bool g_cache_on = true;
std::function<std::unique_ptr<mapi::IMapiSession>(const std::string&)> g_factory;
// The stamp is taken before the store is opened. If the file changes during the opening, the next
// lookup sees a different stamp and opens it again.
struct TCached {
  std::string stamp;
  std::shared_ptr<mapi::IMapiSession> session;
};
// The keys are exact paths, so unlike in the list, two spellings that differ in case are two
// entries.
std::map<std::string, TCached> g_sessions;
// Sessions opened ahead for the scan about to begin, each taken once.
std::map<std::string, TCached> g_ahead;

bool LessNoCase(const std::string& a, const std::string& b) { return LowerAscii(a) < LowerAscii(b); }
bool SameNoCase(const std::string& a, const std::string& b) { return LowerAscii(a) == LowerAscii(b); }

// The stable sort keeps the spelling that came first among paths differing only in case: "/b.pst",
// "/A.pst", "/a.pst" becomes "/A.pst", "/b.pst". Both steps must compare without case, as unique
// only sees neighbours.
void SortUnique(std::vector<std::string>& list) {
  std::stable_sort(list.begin(), list.end(), LessNoCase);
  list.erase(std::unique(list.begin(), list.end(), SameNoCase), list.end());
}

std::string OldListFile() { return DataPath + "/ol-pstfiles.txt"; }

}  // namespace

std::string GetPSTOptionsSection() { return "GeneralEmailOutlookPSTOptions"; }

// The settings win; the old file is looked at only when they give no entry. Each way out publishes
// the snapshot, the migration by way of SavePSTFileList.
std::optional<std::vector<std::string>> LoadPSTFileList() {
  std::vector<std::string> list;
  const std::string section = GetPSTOptionsSection();
  if (AppSettings) {
    for (int i = 0;; ++i) {
      const std::string key = FormatIndexedKey(i, "Name");
      const std::string value = AppSettings->ReadString(section, key, "", true, section, key);
      if (value.empty()) break;
      list.push_back(value);
    }
  }
  if (list.empty()) {
    std::ifstream in(OldListFile(), std::ios::binary);
    if (in) {
      std::string line;
      while (std::getline(in, line)) {
        // getline leaves the carriage return of a line that ends in CR LF, and it would become
        // part of the path.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) list.push_back(line);
      }
      in.close();
      SortUnique(list);
      // Saved before the old file goes. Should the removal fail, the next load finds entries in
      // the settings and does not read the old file.
      SavePSTFileList(list);
      std::error_code ec;
      std::filesystem::remove(OldListFile(), ec);
      // An old file without any path answers an empty list, not nullopt.
      return list;
    }
    SetPstFilesSnapshot({});
    return std::nullopt;
  }
  SortUnique(list);
  SetPstFilesSnapshot(list);
  return list;
}

void SavePSTFileList(const std::vector<std::string>& list) {
  const std::string section = GetPSTOptionsSection();
  if (AppSettings) {
    // Without the erasing, a list cut from three entries to two would leave 000002.Name behind. An
    // empty entry ends the list at the next load, so it may only stand last.
    AppSettings->EraseSection(section, true, section);
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string key = FormatIndexedKey(static_cast<int>(i), "Name");
      AppSettings->WriteString(section, key, list[i], true, section, key);
    }
  }
  std::vector<std::string> shown;
  for (const std::string& p : list)
    if (!p.empty()) shown.push_back(p);
  SetPstFilesSnapshot(shown);
}

bool IsPSTListLocked() {
  const std::string section = GetPSTOptionsSection();
  return AppSettings && AppSettings->IsSectionReadOnly(section, true, section);
}

void InitPSTFileListSetting() {
  std::vector<std::string> list = LoadPSTFileList().value_or(std::vector<std::string>{});
  // The one empty entry gives the section a key while still loading as no list; SavePSTFileList
  // leaves it out of the snapshot.
  if (list.empty()) list.push_back("");
  SavePSTFileList(list);
}

void RemovePSTFile(const std::string& path) {
  auto list = LoadPSTFileList();
  if (!list) return;
  // The loaded list holds no two paths that differ only in case, so erasing one match is enough.
  auto it = std::find_if(list->begin(), list->end(), [&](const std::string& p) { return SameNoCase(p, path); });
  if (it == list->end()) return;
  list->erase(it);
  SavePSTFileList(*list);
  LogEmailScan("RemovePSTFile: " + path, 1);
}

// The checksum covers the whole path, so files of the same name in different folders normally get
// different names. The fixed parts take 22 characters, so a file name of up to 42 fits in 64. A
// longer one keeps its last 39 characters, extension included: 24 + 39 + 1 = 64.
std::string MakePSTProfileName(const std::string& path) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", StrCrc32(path));
  std::string file = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
  std::string name = "J8 Profile " + std::string(hex) + " (" + file + ")";
  if (name.size() > 64) {
    const std::string tail = file.size() > 39 ? file.substr(file.size() - 39) : file;
    name = "J8 Profile " + std::string(hex) + " (..." + tail + ")";
  }
  return name;
}

// A checksum cannot be turned back into a path, so the name of each listed file is made again and
// compared. The extension test first spares that work for other profiles.
std::string GetProfilePSTFile(const std::string& profile) {
  if (LowerAscii(profile).find(".pst") == std::string::npos && LowerAscii(profile).find(".ost") == std::string::npos)
    return "";
  for (const std::string& p : PstFilesSnapshot())
    if (MakePSTProfileName(p) == profile) return p;
  return "";
}

std::vector<std::string> PstFilesSnapshot() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_snapshot;
}

void SetPstFilesSnapshot(std::vector<std::string> list) {
  std::lock_guard<std::mutex> g(g_lock);
  g_snapshot = std::move(list);
}

bool IsAllowedStorePath(const std::string& path, std::string& why) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Resolves symbolic links and "..", so a link in the home folder is judged by the file it leads
  // to.
  const fs::path real = fs::canonical(path, ec);
  if (ec) {
    why = "file does not exist";
    return false;
  }
  const std::string r = real.string();
  // The closing slash matters in the prefix test: "/home/u/" does not match "/home/u2/a.pst".
  std::vector<std::string> roots = {"/media/", "/mnt/", "/run/media/"};
  if (const char* home = std::getenv("HOME"); home && *home) {
    // The home folder is resolved like the path; otherwise a home reached through a link would
    // match none of its own files.
    const fs::path h = fs::weakly_canonical(home, ec);
    if (!ec) roots.push_back(WithoutTrailingSlashes(h.string()) + "/");
  }
  bool inside = false;
  for (const std::string& root : roots)
    if (r.compare(0, root.size(), root) == 0) inside = true;
  if (!inside) {
    why = "outside the home folder";
    return false;
  }
  struct stat st {};
  if (stat(r.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return false;
  }
  return true;
}

std::string StoreFileStamp(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "";
  // A file of 1000 bytes gives a text like "1000:1700000000.5". The nanoseconds are not padded, so
  // stamps are good for testing equality, not for ordering.
  return std::to_string(static_cast<long long>(st.st_size)) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

mapi::HRESULT OpenPstStoreSession(const std::string& path, std::shared_ptr<mapi::IMapiSession>& session,
                                  std::string& why) {
  session.reset();
  std::function<std::unique_ptr<mapi::IMapiSession>(const std::string&)> factory;
  bool cache_on = true;
  {
    // Copied out so that the factory runs without the lock.
    std::lock_guard<std::mutex> g(g_lock);
    factory = g_factory;
    cache_on = g_cache_on;
  }
  if (factory) {
    if (auto s = factory(path)) {
      session = std::move(s);
      return plat::S_OK;
    }
  }
  if (!IsAllowedStorePath(path, why)) return mapi::MAPI_E_LOGON_FAILED;
  const std::string stamp = StoreFileStamp(path);
  if (cache_on) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_sessions.find(path);
    if (it != g_sessions.end() && it->second.stamp == stamp) {
      session = it->second.session;
      return plat::S_OK;
    }
    // Reached with no entry or an outdated one; the outdated session is let go before the file is
    // opened again.
    g_sessions.erase(path);
  }
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_ahead.find(path);
    if (it != g_ahead.end() && it->second.stamp == stamp) session = std::move(it->second.session);
    // The entry is taken out even when its stamp no longer fits, so a session opened ahead is
    // handed out at most once.
    if (it != g_ahead.end()) g_ahead.erase(it);
  }
  if (!session) {
    std::unique_ptr<mapi::IMapiSession> opened;
    const mapi::HRESULT hr = mapi::OpenPstSession(path, opened, why);
    if (plat::Failed(hr)) return hr;
    session = std::move(opened);
  }
  if (cache_on) {
    std::lock_guard<std::mutex> g(g_lock);
    g_sessions[path] = {stamp, session};
  }
  return plat::S_OK;
}

// Opening a store (its indexes and name map), reading its folder tree and
// its messages through libpff is most of the cost of a first scan; up to
// half the hardware threads (at most 8) do it. The caller helps with the
// opening, which the readers wait for; the messages are read behind its
// back, within the layer's memory budget. A file that fails here is opened
// again by its reader, which logs why.
TPstReadAhead::TPstReadAhead(std::vector<std::string> paths, TWanted wanted)
    : paths_(std::move(paths)), wanted_(std::move(wanted)), opened_(paths_.size()) {
  // hardware_concurrency may answer 0, which the clamp turns into 1.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u);
  // Without `wanted` the caller counts as one of the threads. With it the helpers must carry on
  // alone, so none is saved: 8 hardware threads and 3 paths give 3 helpers, or 2 without `wanted`.
  const size_t helpers = std::min<size_t>(threads, paths_.size()) - (wanted_ ? 0 : 1);
  for (size_t t = 0; t < helpers; ++t) pool_.emplace_back([this] { Run(false); });
  Run(true);
  if (!wanted_) {
    for (std::thread& t : pool_) t.join();
    pool_.clear();
  }
}

TPstReadAhead::~TPstReadAhead() {
  // The flag is set before joining so that the readers end early. The threads use this object's
  // members, so they must be gone before those are destroyed.
  stop_ = true;
  for (std::thread& t : pool_) t.join();
}

void TPstReadAhead::Run(bool caller) {
  // The atomic counter gives each index to one thread, whichever is free next.
  for (size_t i = next_open_++; i < paths_.size(); i = next_open_++) {
    const std::string& path = paths_[i];
    std::string why;
    std::shared_ptr<mapi::IMapiSession> session;
    if (IsAllowedStorePath(path, why)) {
      const std::string stamp = StoreFileStamp(path);
      bool cached = false;
      {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_sessions.find(path);
        // A file with a fitting cached session is not opened again. Its slot stays empty, so its
        // messages are not read ahead either.
        cached = g_cache_on && it != g_sessions.end() && it->second.stamp == stamp;
      }
      std::unique_ptr<mapi::IMapiSession> s;
      if (!cached && plat::Succeeded(mapi::OpenPstSession(path, s, why))) {
        s->ReadFolderTree();
        session = std::move(s);
        std::lock_guard<std::mutex> g(g_lock);
        g_ahead[path] = {stamp, session};
      }
    }
    std::lock_guard<std::mutex> g(mutex_);
    opened_[i] = std::move(session);
    // Counted for failed and cached files too; otherwise the wait below would not end.
    if (++open_done_ == paths_.size()) all_open_.notify_all();
  }
  {
    std::unique_lock<std::mutex> g(mutex_);
    all_open_.wait(g, [this] { return open_done_ == paths_.size(); });
  }
  if (caller || !wanted_) return;
  for (size_t i = next_read_++; i < paths_.size() && !stop_; i = next_read_++) {
    std::shared_ptr<mapi::IMapiSession> session;
    {
      std::lock_guard<std::mutex> g(mutex_);
      // Taken out of the slot so that this object does not keep the session alive after its
      // messages are read.
      session.swap(opened_[i]);
    }
    if (!session) continue;
    const std::string& path = paths_[i];
    // The flag is tested again at each question, so stopping does not wait for a whole store to be
    // accepted.
    session->ReadFolderTree([this, &path](const std::string& cls) { return !stop_ && wanted_(path, cls); });
  }
}

std::unique_ptr<TPstReadAhead> OpenPstSessionsAhead(const std::vector<std::string>& paths,
                                                    TPstReadAhead::TWanted wanted) {
  if (paths.empty()) return nullptr;
  return std::make_unique<TPstReadAhead>(paths, std::move(wanted));
}

void DropPstSessionsAhead() {
  std::map<std::string, TCached> dropped;
  {
    std::lock_guard<std::mutex> g(g_lock);
    // Swapped out so that the sessions are dealt with after the lock is released. A reading thread
    // may still hold one of them, so letting go of the map's reference would not end its reading;
    // DropReadAhead is called for that.
    dropped.swap(g_ahead);
  }
  // No reader took them: their messages are not read ahead any more.
  for (auto& [path, cached] : dropped) cached.session->DropReadAhead();
}

void DropPstSession(const std::string& path) {
  std::lock_guard<std::mutex> g(g_lock);
  // Only the cache's reference goes; a reader that holds the session keeps it.
  g_sessions.erase(path);
}

void SetPstSessionCacheEnabled(bool on) {
  std::lock_guard<std::mutex> g(g_lock);
  g_cache_on = on;
  if (!on) g_sessions.clear();
}

void SetPstSessionFactoryForTesting(
    std::function<std::unique_ptr<mapi::IMapiSession>(const std::string& path)> factory) {
  std::lock_guard<std::mutex> g(g_lock);
  g_factory = std::move(factory);
}

}  // namespace j8
