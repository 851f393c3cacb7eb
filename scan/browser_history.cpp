/*
 * Imports visited web pages from browser history databases by reading temporary copies of them.
 * ImportBrowserHistory drives the work: FindBrowserHistoryFiles lists the databases,
 * ReadBrowserHistory copies one, opens the copy with SQLite and turns its rows into records, and
 * each record is moved into PendingHistory. A file that cannot be copied, opened or queried is
 * logged and gives no pages, so the import goes on with the next one. The copy and its side files
 * are deleted on every path that made a complete copy.
 */
#include "scan/browser_history.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/date_utils.h"
#include "base/file_utils.h"
#include "base/log_sink.h"

namespace j8 {

namespace {

namespace fs = std::filesystem;

bool IsWebAddress(const std::string& url) { return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0; }

// Profiles of a profile folder with "profiles.ini": each [Profile...]
// section's Path, relative to the folder unless IsRelative=0. Folders that
// hold the file without being listed are taken too.
std::vector<fs::path> PlacesProfiles(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  std::string text;
  ReadFileHead((root / "profiles.ini").string(), 1u << 20, text);  // a regular file only, never a FIFO
  std::istringstream ini(text);
  std::string line;
  bool relative = true;
  std::string path;
  // A section is known to be complete only when the next header or the end of the text comes, so
  // this runs at both. Sections without a Path add nothing, and IsRelative falls back to true for
  // the next section.
  auto flush = [&] {
    if (!path.empty()) out.push_back(relative ? root / path : fs::path(path));
    path.clear();
    relative = true;
  };
  while (std::getline(ini, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') flush();
    if (line.rfind("Path=", 0) == 0) path = line.substr(5);
    if (line == "IsRelative=0") relative = false;
  }
  flush();
  // Listed profiles come first. With "Path=abc" the folder root/abc is already in the list when
  // the scan meets it, so it is not added twice.
  for (const auto& e : fs::directory_iterator(root, ec))
    if (e.is_directory(ec) && std::find(out.begin(), out.end(), e.path()) == out.end()) out.push_back(e.path());
  return out;
}

// Copies the file and its write-ahead log into `folder`; the copy's path, or
// "" when it cannot be copied.
std::string CopyForReading(const std::string& file, const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The process id keeps two running processes apart. The files of one import use the same name in
  // turn, so whatever is left under it is removed first.
  const fs::path dest = fs::path(folder) / ("history-import-" + std::to_string(getpid()) + ".sqlite");
  fs::remove(dest, ec);
  if (!fs::copy_file(file, dest, fs::copy_options::overwrite_existing, ec)) return "";
  // The write-ahead log can hold commits that the main file does not have yet. Old side files go
  // first, because SQLite would otherwise pair them with the new main copy.
  for (const char* side : {"-wal", "-shm"}) {
    fs::remove(dest.string() + side, ec);
    if (fs::exists(file + side, ec)) fs::copy_file(file + side, dest.string() + side, ec);
  }
  return dest.string();
}

void RemoveCopy(const std::string& copy) {
  std::error_code ec;
  // The empty suffix stands for the copy itself.
  for (const char* side : {"", "-wal", "-shm", "-journal"}) fs::remove(copy + side, ec);
}

std::string Column(sqlite3_stmt* st, int i) {
  // SQLite answers a null pointer for an SQL NULL, such as a page without a title, and a
  // std::string must not be built from that.
  const unsigned char* t = sqlite3_column_text(st, i);
  return t ? reinterpret_cast<const char*>(t) : "";
}

}  // namespace

std::vector<TBrowserHistoryFile> FindBrowserHistoryFiles(const std::string& home) {
  std::vector<TBrowserHistoryFile> out;
  std::error_code ec;
  const fs::path h(home);
  for (const char* root : {".mozilla/firefox", "snap/firefox/common/.mozilla/firefox"}) {
    if (!fs::is_directory(h / root, ec)) continue;
    for (const fs::path& p : PlacesProfiles(h / root))
      if (fs::is_regular_file(p / "places.sqlite", ec))
        out.push_back({(p / "places.sqlite").string(), TBrowserHistoryFile::kPlaces});
  }
  for (const char* root : {".config/chromium", ".config/google-chrome"}) {
    if (!fs::is_directory(h / root, ec)) continue;
    std::vector<fs::path> profiles;
    for (const auto& e : fs::directory_iterator(h / root, ec)) {
      const std::string name = e.path().filename().string();
      if (name == "Default" || name.rfind("Profile ", 0) == 0) profiles.push_back(e.path());
    }
    // Directory order is unspecified, so sorting keeps the result stable. It is a text order:
    // "Profile 10" comes before "Profile 2".
    std::sort(profiles.begin(), profiles.end());
    for (const fs::path& p : profiles)
      if (fs::is_regular_file(p / "History", ec)) out.push_back({(p / "History").string(), TBrowserHistoryFile::kUrls});
  }
  return out;
}

std::vector<THistoryRecord> ReadBrowserHistory(const TBrowserHistoryFile& file, const std::string& tempFolder) {
  std::vector<THistoryRecord> pages;
  const std::string copy = CopyForReading(file.Path, tempFolder);
  if (copy.empty()) {
    BaseLog("History import: " + file.Path + " could not be copied");
    return pages;
  }
  sqlite3* db = nullptr;
  // Read-only on the copy: nothing is ever written to the browser's file.
  if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    BaseLog("History import: " + file.Path + " could not be opened");
    // SQLite can hand back a handle even when opening fails, and that handle still has to be
    // closed.
    sqlite3_close(db);
    RemoveCopy(copy);
    return pages;
  }
  // Both schemas keep the last visit in microseconds: from 1970 in the
  // places file, from 1601 in the urls file.
  const char* sql = file.Format == TBrowserHistoryFile::kPlaces
                        ? "SELECT url, title, last_visit_date FROM moz_places "
                          "WHERE last_visit_date IS NOT NULL ORDER BY last_visit_date DESC"
                        : "SELECT url, title, last_visit_time FROM urls ORDER BY last_visit_time DESC";
  // The span is 134774 days of 86400 seconds, which is 11644473600 seconds.
  constexpr int64_t k1601To1970Micros = 11644473600LL * 1000000;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      THistoryRecord p;
      p.Url = Column(st, 0);
      if (!IsWebAddress(p.Url)) continue;
      p.Title = Column(st, 1);
      int64_t micros = sqlite3_column_int64(st, 2);
      if (file.Format == TBrowserHistoryFile::kUrls) micros -= k1601To1970Micros;
      // A page with no visit time has 0 in the urls schema, which turns negative after the
      // subtraction. It gets time 0 instead of a date before 1970.
      p.Time = micros > 0 ? UnixNanosToLocalDateTime(micros * 1000) : 0;
      pages.push_back(std::move(p));
    }
  } else {
    BaseLog("History import: " + file.Path + " has no history table: " + sqlite3_errmsg(db));
  }
  // The statement has to be finalized before the close, since sqlite3_close refuses while one is
  // open. Finalizing null, after a failed prepare, does nothing.
  sqlite3_finalize(st);
  sqlite3_close(db);
  RemoveCopy(copy);
  return pages;
}

int ImportBrowserHistory(const std::string& home, const std::string& tempFolder) {
  int queued = 0;
  for (const TBrowserHistoryFile& f : FindBrowserHistoryFiles(home)) {
    for (THistoryRecord& p : ReadBrowserHistory(f, tempFolder)) {
      PendingHistory().Push(std::move(p));
      ++queued;
    }
  }
  BaseLog("History import: " + std::to_string(queued) + " pages queued");
  return queued;
}

}  // namespace j8
