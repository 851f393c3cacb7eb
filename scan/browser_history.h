#pragma once
// The one-time import of the pages the user visited with the web browsers of
// this machine, for the History tab.
//
// The browsers keep their history in SQLite files inside the user's profile
// folders. Each file found is copied (with its write-ahead log) into a
// temporary folder and the copy is opened read-only, so a running browser is
// never disturbed and its files are never written. Only web addresses
// ("http://" and "https://") are taken.
//
// Thread: any (the caller shows the consent question before).
#include <string>
#include <vector>

#include "index/row_databases.h"

namespace j8 {

// One history file found: its path and its kind.
struct TBrowserHistoryFile {
  enum Kind { kPlaces, kUrls };  // the two schemas read
  std::string Path;
  Kind Format = kPlaces;
};

// The history files under the home folder `home`: "places.sqlite" of every
// profile of the profile folders ".mozilla/firefox" (and its confined copy
// "snap/firefox/common/.mozilla/firefox"), and "History" of every profile
// ("Default", "Profile N") of ".config/chromium" and ".config/google-chrome".
std::vector<TBrowserHistoryFile> FindBrowserHistoryFiles(const std::string& home);

// The visited pages of one history file, newest first: url, title and the
// last visit in local time; size, term and content stay empty. Nothing when
// the file cannot be copied or read.
std::vector<THistoryRecord> ReadBrowserHistory(const TBrowserHistoryFile& file, const std::string& tempFolder);

// Reads every history file found under `home` and queues the pages in
// PendingHistory. Answers how many were queued.
int ImportBrowserHistory(const std::string& home, const std::string& tempFolder);

}  // namespace j8
