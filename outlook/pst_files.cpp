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

std::mutex g_lock;
std::vector<std::string> g_snapshot;
bool g_cache_on = true;
std::function<std::unique_ptr<mapi::IMapiSession>(const std::string&)> g_factory;
struct TCached {
  std::string stamp;
  std::shared_ptr<mapi::IMapiSession> session;
};
std::map<std::string, TCached> g_sessions;
// Sessions opened ahead for the scan about to begin, each taken once.
std::map<std::string, TCached> g_ahead;

bool LessNoCase(const std::string& a, const std::string& b) { return LowerAscii(a) < LowerAscii(b); }
bool SameNoCase(const std::string& a, const std::string& b) { return LowerAscii(a) == LowerAscii(b); }

void SortUnique(std::vector<std::string>& list) {
  std::stable_sort(list.begin(), list.end(), LessNoCase);
  list.erase(std::unique(list.begin(), list.end(), SameNoCase), list.end());
}

std::string OldListFile() { return DataPath + "/ol-pstfiles.txt"; }

}  // namespace

std::string GetPSTOptionsSection() { return "GeneralEmailOutlookPSTOptions"; }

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
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) list.push_back(line);
      }
      in.close();
      SortUnique(list);
      SavePSTFileList(list);
      std::error_code ec;
      std::filesystem::remove(OldListFile(), ec);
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
  if (list.empty()) list.push_back("");
  SavePSTFileList(list);
}

void RemovePSTFile(const std::string& path) {
  auto list = LoadPSTFileList();
  if (!list) return;
  auto it = std::find_if(list->begin(), list->end(), [&](const std::string& p) { return SameNoCase(p, path); });
  if (it == list->end()) return;
  list->erase(it);
  SavePSTFileList(*list);
  LogEmailScan("RemovePSTFile: " + path, 1);
}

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
  const fs::path real = fs::canonical(path, ec);
  if (ec) {
    why = "file does not exist";
    return false;
  }
  const std::string r = real.string();
  std::vector<std::string> roots = {"/media/", "/mnt/", "/run/media/"};
  if (const char* home = std::getenv("HOME"); home && *home) {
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
  return std::to_string(static_cast<long long>(st.st_size)) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

mapi::HRESULT OpenPstStoreSession(const std::string& path, std::shared_ptr<mapi::IMapiSession>& session,
                                  std::string& why) {
  session.reset();
  std::function<std::unique_ptr<mapi::IMapiSession>(const std::string&)> factory;
  bool cache_on = true;
  {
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
    g_sessions.erase(path);
  }
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_ahead.find(path);
    if (it != g_ahead.end() && it->second.stamp == stamp) session = std::move(it->second.session);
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

void OpenPstSessionsAhead(
    const std::vector<std::string>& paths,
    const std::function<bool(const std::string& path, const std::string& message_class)>& read_ahead) {
  // The test factory's sessions are asked for first when a reader opens
  // its file (OpenPstStoreSession); a file opened here for nothing is freed.
  if (paths.size() < 2) return;
  // Opening a store (its indexes and name map), reading its folder tree and
  // its messages through libpff is most of the cost of a first scan; up to
  // half the hardware threads (at most 8) do it for all the stores at once,
  // each store on one thread, within the layer's memory budget for messages
  // read ahead. A file that fails here is opened again by its reader, which
  // logs why.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u);
  std::atomic<size_t> next{0};
  auto open = [&] {
    for (size_t i = next++; i < paths.size(); i = next++) {
      const std::string& path = paths[i];
      std::string why;
      if (!IsAllowedStorePath(path, why)) continue;
      const std::string stamp = StoreFileStamp(path);
      {
        std::lock_guard<std::mutex> g(g_lock);
        if (auto it = g_sessions.find(path); g_cache_on && it != g_sessions.end() && it->second.stamp == stamp)
          continue;
      }
      std::unique_ptr<mapi::IMapiSession> s;
      if (plat::Failed(mapi::OpenPstSession(path, s, why))) continue;
      if (read_ahead)
        s->ReadFolderTree([&](const std::string& cls) { return read_ahead(path, cls); });
      else
        s->ReadFolderTree();
      std::lock_guard<std::mutex> g(g_lock);
      g_ahead[path] = {stamp, std::move(s)};
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < std::min<size_t>(threads, paths.size()); ++t) pool.emplace_back(open);
  open();
  for (std::thread& t : pool) t.join();
}

void DropPstSessionsAhead() {
  std::lock_guard<std::mutex> g(g_lock);
  g_ahead.clear();
}

void DropPstSession(const std::string& path) {
  std::lock_guard<std::mutex> g(g_lock);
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
