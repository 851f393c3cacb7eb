// The browser-history import over profile folders made here in the two
// schemas read: the pages reach the History database, searchable by title
// and address, and the browsers' files are left exactly as they were.
#include "scan/browser_history.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>

#include "index/engine_test_support.h"
#include "scan/tab_data.h"

namespace j8::test {
namespace {

namespace fs = std::filesystem;

// ASSERT_EQ returns only from the function it stands in, so a failing statement marks the test as
// failed but the caller still goes on.
void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
}

// Creates the parent folders and a database file filled by the given statements. Closing it here
// matters, because the tests later copy the file and compare its bytes.
void MakeDb(const fs::path& file, const std::string& sql) {
  fs::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  Exec(db, sql);
  sqlite3_close(db);
}

// Reads in binary mode so that the comparison before and after the import covers the exact
// content.
std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 2024-03-01 12:00 UTC in microseconds from 1970 and from 1601.
constexpr int64_t kUnixMicros = 1709294400LL * 1000000;
// Gives 13353768000000000. The reader takes the same offset off again and must arrive at
// kUnixMicros.
constexpr int64_t k1601Micros = kUnixMicros + 11644473600LL * 1000000;

// Builds a home folder with one profile for each schema. Each database holds exactly one row that
// should be imported, next to rows that must be dropped.
class BrowserHistoryTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    fs::create_directories(DataFolder());
    home_ = sandbox_.Root() / "home";
    places_ = home_ / ".mozilla/firefox/x1y2.default-release/places.sqlite";
    fs::create_directories(places_.parent_path());
    // The profile is listed here and also exists as a folder, so it can be found in two ways. The
    // tests expect it once.
    std::ofstream(home_ / ".mozilla/firefox/profiles.ini")
        << "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=default-release\nIsRelative=1\n"
           "Path=x1y2.default-release\nDefault=1\n";
    // Of the three places rows only the first survives: the "place:" row fails the web address
    // test, and the row with a NULL visit date is left out by the query.
    MakeDb(places_,
           "CREATE TABLE moz_origins (id INTEGER PRIMARY KEY, prefix TEXT NOT NULL, host TEXT NOT NULL, "
           "frecency INTEGER NOT NULL, UNIQUE (prefix, host));"
           "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR, "
           "rev_host LONGVARCHAR, visit_count INTEGER DEFAULT 0, hidden INTEGER DEFAULT 0 NOT NULL, "
           "typed INTEGER DEFAULT 0 NOT NULL, frecency INTEGER DEFAULT -1 NOT NULL, last_visit_date INTEGER, "
           "guid TEXT, foreign_count INTEGER DEFAULT 0 NOT NULL, url_hash INTEGER DEFAULT 0 NOT NULL, "
           "description TEXT, preview_image_url TEXT, origin_id INTEGER REFERENCES moz_origins(id));"
           "INSERT INTO moz_places (url, title, visit_count, last_visit_date) VALUES "
           "('https://docs.example.org/guide', 'Pumpkin soup guide', 3, " + std::to_string(kUnixMicros) + "),"
           "('place:sort=8&maxResults=10', 'Most visited', 0, " + std::to_string(kUnixMicros) + "),"
           "('https://never.example/', 'Bookmarked only', 0, NULL);");
    chromium_ = home_ / ".config/chromium/Default/History";
    MakeDb(chromium_,
           "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR);"
           "CREATE TABLE urls(id INTEGER PRIMARY KEY AUTOINCREMENT,url LONGVARCHAR,title LONGVARCHAR,"
           "visit_count INTEGER DEFAULT 0 NOT NULL,typed_count INTEGER DEFAULT 0 NOT NULL,"
           "last_visit_time INTEGER NOT NULL,hidden INTEGER DEFAULT 0 NOT NULL);"
           "INSERT INTO urls (url, title, visit_count, last_visit_time) VALUES "
           "('http://news.example.com/story?id=4', 'Turnip harvest news', 1, " + std::to_string(k1601Micros) + "),"
           "('chrome://settings/', 'Settings', 1, " + std::to_string(k1601Micros) + ");");
    // This name ends in "Profile" but does not start with "Profile ", so the folder is not taken
    // as a profile.
    fs::create_directories(home_ / ".config/chromium/System Profile");
  }
  fs::path home_, places_, chromium_;
};

TEST_F(BrowserHistoryTest, FindsProfilesAndReadsWebPagesOnly) {
  const auto files = FindBrowserHistoryFiles(home_.string());
  // The positions below rely on the search order, which puts the places files before the urls
  // files.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].Path, places_.string());
  EXPECT_EQ(files[1].Path, chromium_.string());
  const std::string temp = (sandbox_.Root() / "tmp").string();
  auto a = ReadBrowserHistory(files[0], temp);
  auto b = ReadBrowserHistory(files[1], temp);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].Title, "Pumpkin soup guide");
  EXPECT_EQ(b[0].Url, "http://news.example.com/story?id=4");
  // Both schemas' times are the same moment.
  EXPECT_NEAR(a[0].Time, b[0].Time, 1e-9);
  EXPECT_NEAR(a[0].Time, UnixNanosToLocalDateTime(kUnixMicros * 1000), 1e-9);
  EXPECT_TRUE(fs::is_empty(temp)) << "the copies are removed";
  // A file that does not exist fails at the copy step and gives an empty list, not an exception. A
  // home folder without browsers gives no files in the same way.
  EXPECT_TRUE(ReadBrowserHistory({(home_ / "missing").string(), TBrowserHistoryFile::kUrls}, temp).empty());
  EXPECT_TRUE(FindBrowserHistoryFiles((sandbox_.Root() / "nobody").string()).empty());
}

TEST_F(BrowserHistoryTest, ImportedPagesAreSearchableAndTheBrowserFilesUntouched) {
  // Taken before the import, to be compared with the files after it.
  const std::string beforePlaces = Bytes(places_), beforeChromium = Bytes(chromium_);
  const auto placesTime = fs::last_write_time(places_);
  auto db = std::make_unique<THistoryDatabase>(DataFolder());
  db->LoadNow();
  // Pages queued earlier would otherwise reach the database along with the two expected ones.
  PendingHistory().Clear();
  EXPECT_EQ(ImportBrowserHistory(home_.string(), (sandbox_.Root() / "tmp").string()), 2);
  {
    // The scanner role lasts for this block only, so the searches below run without it.
    ScopedThreadRole role(ThreadRole::Scanner);
    THistoryScanner scanner;
    bool done = true;
    // The limit of ten rounds turns a queue that never drains into failed searches instead of an
    // endless loop.
    for (int i = 0; i < 10 && PendingHistory().Count(); ++i) scanner.OnScanIdle(done);
  }
  // Answers the addresses of the matching pages, read from field 1. A null result or a null list
  // counts as no match, so a failed search shows up as a plain mismatch.
  auto find = [&](const std::string& term) {
    DBAccessLockHold hold;
    std::vector<std::string> urls;
    auto r = db->FindItems(ftContainsPrefix, term, -1);
    auto list = r ? r->GetItemList(nullptr) : nullptr;
    for (int32_t i = 0; list && i < list->Count(); ++i) urls.push_back(db->GetFieldString(1, list->Item(i)));
    return urls;
  };
  EXPECT_EQ(find("pumpkin"), (std::vector<std::string>{"https://docs.example.org/guide"}));
  EXPECT_EQ(find("turnip"), (std::vector<std::string>{"http://news.example.com/story?id=4"}));
  EXPECT_EQ(find("news.example"), (std::vector<std::string>{"http://news.example.com/story?id=4"}));
  // Both pages were visited at noon UTC on 1 March 2024, so the local year is 2024 in every time
  // zone.
  EXPECT_EQ(find("2024").size(), 2u) << "the visit date is searchable";
  EXPECT_EQ(Bytes(places_), beforePlaces);
  EXPECT_EQ(Bytes(chromium_), beforeChromium);
  EXPECT_EQ(fs::last_write_time(places_), placesTime);
  // SQLite puts a rollback journal next to a database it writes to, so one found here would mean
  // that the browser's own file had been opened for writing.
  EXPECT_FALSE(fs::exists(places_.string() + "-journal"));
}

}  // namespace
}  // namespace j8::test
