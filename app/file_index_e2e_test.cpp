// The program indexes the user's files as a whole: bin/j8 runs in the test's
// sandbox with the user's folder rules, scans, gets the text of a text file
// through its extraction process, and ends on SIGTERM without leaving that
// process behind; the index it leaves holds the files and the word, and no
// file of its data folder is open to other users.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "app/test_paths.h"
#include "extractor/test_documents.h"
#include "index/all_db.h"
#include "index/engine_binding.h"
#include "index/item_results.h"
#include "platform/process/process.h"
#include "platform/sys/clock.h"
#include "scan/folder_rules.h"
#include "services/data_folder.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;
using j8::testing::ReadFileForTest;

constexpr uint32_t kRunLimitMs = 90000;
// A whole scan of many files, also under the sanitizers on a busy machine.
constexpr uint32_t kLongScanLimitMs = 600000;
constexpr int kNameField = 2;
constexpr int kTextField = 7;  // the text of files

// The processes whose program file is `program`.
std::vector<pid_t> ProcessesOf(const fs::path& program) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", link_ec);
    if (!link_ec && exe == program) out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

class FileIndexTest : public j8::testing::SandboxTest {
 protected:
  void SetUp() override {
    app_ = sandbox_.Root() / "app";
    fs::create_directories(app_);
    for (const char* f :
         {"j8", "j8lib.so", "textExtractor", "j8graphics.rcc", "languages.ini", "translations.sil"})
      fs::copy_file(fs::path(testpaths::BinDir()) / f, app_ / f);
    sandbox_.SetEnv("QT_QPA_PLATFORM", "offscreen");
    data_ = fs::path(GetLocalAppDataFolder()) / "J8 Desktop Search";
  }
  void TearDown() override {
    // Never leave a program of ours running, whatever failed.
    for (const char* f : {"j8", "textExtractor"})
      for (pid_t pid : ProcessesOf(app_ / f)) ::kill(pid, SIGKILL);
  }

  static std::string Text(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) ? ReadFileForTest(p) : std::string();
  }
  template <class Pred>
  static bool WaitFor(Pred done, uint32_t limit_ms = kRunLimitMs) {
    for (uint64_t start = plat::TickMillis(); plat::TickMillis() - start < limit_ms; plat::SleepMillis(50))
      if (done()) return true;
    return false;
  }

  // The user's rules: nothing of the disk but `folder`, with rule kind `kind`.
  void WriteRules(const fs::path& folder, int kind) {
    sandbox_.WriteFile(fs::relative(data_ / "state.ini", sandbox_.Root()).string(),
                       "[LocalFilesIndexingOptions]\n000000.Name=/\n000000.State=1\n000001.Name=" +
                           folder.string() + "\n000001.State=" + std::to_string(kind) + "\n");
  }
  pid_t StartJ8() {
    return plat::StartProgram((app_ / "j8").string(), {}, plat::SpawnOptions{"", false, Output()});
  }
  std::string Output() const { return (sandbox_.Root() / "out.txt").string(); }
  bool FullScanDone() const { return fs::exists(data_ / "allFiles-fullscancomplete.dat"); }
  // The documents, with the text of the listed types.
  void IndexOnly(const fs::path& docs) { WriteRules(docs, 3); }

  // Starts the program, waits for its first full scan, ends it with SIGTERM;
  // `output` gets what it wrote.
  void RunUntilScanned(std::string& output) {
    const pid_t pid = StartJ8();
    ASSERT_GT(pid, 0);
    const bool scanned = WaitFor([&] { return FullScanDone(); });
    ::kill(pid, SIGTERM);
    auto status = plat::WaitForExit(pid, kRunLimitMs);
    output = Text(Output());
    ASSERT_TRUE(scanned) << output << Text(data_ / "usage.log");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 64) << "a normal end: " << output;
  }

  fs::path app_;
  fs::path data_;
};

// The paths of the live items of a running program's combined database, read
// from its store without disturbing it (folders end with "/"); empty while
// the store cannot be read.
std::set<std::string> StoredPaths(const fs::path& data) {
  std::set<std::string> out;
  sqlite3* db = nullptr;
  const std::string uri = "file:" + (data / "allj8.db").string() + "?mode=ro";
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT cols FROM items WHERE state != 2", -1, &q, nullptr) == SQLITE_OK) {
      while (sqlite3_step(q) == SQLITE_ROW) {
        // The stored fields: varint tag (field << 1 | indexed text), varint
        // length, the bytes.
        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(q, 0));
        const size_t n = static_cast<size_t>(sqlite3_column_bytes(q, 0));
        auto varint = [&](size_t& pos) {
          uint64_t v = 0;
          for (int shift = 0; pos < n; shift += 7) {
            const unsigned char c = p[pos++];
            v |= static_cast<uint64_t>(c & 0x7F) << shift;
            if (!(c & 0x80)) break;
          }
          return v;
        };
        std::map<uint64_t, std::string> fields;
        for (size_t pos = 0; pos < n;) {
          const uint64_t tag = varint(pos), len = std::min<uint64_t>(varint(pos), n - pos);
          if (!(tag & 1)) fields[tag >> 1] = std::string(reinterpret_cast<const char*>(p + pos), len);
          pos += len;
        }
        out.insert(fields[3] + (fields[11] == "001" ? "" : fields[2]));
      }
    }
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return out;
}

// The items of the combined database holding `word` in `field`.
std::vector<std::string> Find(TDatabase& db, const std::string& word, int field) {
  std::vector<std::string> names;
  DBAccessLockHold hold;
  auto results = db.FindItems(ftContainsPrefix, word, field);
  auto list = results ? results->GetItemList(nullptr) : nullptr;
  for (int i = 0; list && i < list->Count(); ++i)
    names.push_back(db.GetFieldString(kNameField, list->Item(i)));
  return names;
}

// The content status of the items named `name`.
std::vector<std::string> ContentStatus(TDatabase& db, const std::string& name) {
  constexpr int kContentStatField = 71;
  std::vector<std::string> out;
  DBAccessLockHold hold;
  auto results = db.FindItems(ftEntireExact, name, kNameField);
  auto list = results ? results->GetItemList(nullptr) : nullptr;
  for (int i = 0; list && i < list->Count(); ++i)
    out.push_back(db.GetFieldString(kContentStatField, list->Item(i)));
  return out;
}

// The entries of `folder` (itself included) that group or others may use.
std::vector<std::string> OpenToOthers(const fs::path& folder) {
  std::vector<std::string> out;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && (st.st_mode & 077)) out.push_back(folder.string());
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec))
    if (::lstat(e.path().c_str(), &st) == 0 && (st.st_mode & 077) && !S_ISLNK(st.st_mode))
      out.push_back(e.path().filename().string());
  return out;
}

TEST_F(FileIndexTest, TheUsersFilesAreIndexedWithTheirTextAndKeptPrivate) {
  const fs::path docs = sandbox_.Home() / "Documents";
  sandbox_.WriteFile("home/Documents/notes.txt", "a note about the quokkaphant and more");
  sandbox_.WriteFile("home/Documents/plans/budget.csv", "year,amount\n2026,12\n");
  sandbox_.WriteFile("home/Documents/picture.bin", "quokkaphant in a file whose text is not wanted");
  sandbox_.WriteFile("home/outside.txt", "quokkaphant outside the indexed folder");
  IndexOnly(docs);

  // A data folder made with the usual umask, then the program's run under it.
  ASSERT_EQ(::chmod(data_.c_str(), 0755), 0);
  const mode_t umask_before = ::umask(022);
  const std::string output = Output();
  const pid_t pid = StartJ8();
  ::umask(umask_before);
  ASSERT_GT(pid, 0);
  const bool scanned = WaitFor([&] { return FullScanDone(); });
  // The scanner's reports reach the user-interface side while the program
  // runs: the first full scan's count lands in the settings.
  const bool reported =
      WaitFor([&] { return Text(data_ / "state.ini").find("InitiallyIndexedFiles=") != std::string::npos; });
  ::kill(pid, SIGTERM);
  auto status = plat::WaitForExit(pid, kRunLimitMs);
  ASSERT_TRUE(scanned) << Text(output) << Text(data_ / "usage.log");
  EXPECT_TRUE(reported) << Text(data_ / "state.ini");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 64) << "a normal end: " << Text(output);
  // The extraction process ends with the program; its helper launcher sees
  // the channel close and ends right after, once it has removed its folder.
  EXPECT_TRUE(WaitFor([&] { return ProcessesOf(app_ / "textExtractor").empty(); }))
      << "the extraction process outlived the program";
  EXPECT_EQ(OpenToOthers(data_), std::vector<std::string>{}) << "the data folder is private to the user";
  // The usage log is written from the first start, with the scan's report.
  const std::string log = Text(data_ / "usage.log");
  for (const char* line : {"Data folder rights narrowed",
                           "Session Start: ", "FileScan: Content indexing success = ", "Session End: "})
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;

  std::string why;
  ASSERT_TRUE(LoadEngineFrom(testpaths::BinDir(), &why)) << why;
  {
    TAllDatabase db(ALL_DB, "All", "all", data_.string());
    db.LoadNow();
    ASSERT_TRUE(db.IsLoadState(lsLoaded));
    EXPECT_EQ(Find(db, "quokkaphant", kTextField), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(Find(db, "budget", kNameField), std::vector<std::string>{"budget.csv"});
    EXPECT_EQ(Find(db, "picture", kNameField), std::vector<std::string>{"picture.bin"});
    EXPECT_TRUE(Find(db, "outside", kNameField).empty()) << "a folder the rules exclude";
  }
  ReleaseEngine();
}

TEST_F(FileIndexTest, EveryDocumentOfTheDefaultListsIsFoundByItsOwnWord) {
  // Documents the readers once got wrong (office packages with blank runs,
  // encodings, scripts, compressed and damaged archives, a two-column PDF),
  // scanned with the default content lists.
  const fs::path docs = sandbox_.Home() / "Documents";
  const std::vector<extract::test::TWordFixture> fixtures = extract::test::WordFixtures();
  for (const auto& f : fixtures) sandbox_.WriteFile("home/Documents/" + f.name, f.bytes);
  IndexOnly(docs);
  std::string output;
  RunUntilScanned(output);
  if (HasFatalFailure()) return;

  std::string why;
  ASSERT_TRUE(LoadEngineFrom(testpaths::BinDir(), &why)) << why;
  {
    TAllDatabase db(ALL_DB, "All", "all", data_.string());
    db.LoadNow();
    ASSERT_TRUE(db.IsLoadState(lsLoaded));
    for (const auto& f : fixtures) {
      if (f.word.empty()) continue;
      // A damaged archive's word is in the member read before the damage.
      const std::string holder = f.name.starts_with("damaged.") ? "first.txt" : f.name;
      EXPECT_EQ(Find(db, f.word, kTextField), std::vector<std::string>{holder}) << f.name << ": " << f.word;
    }
    constexpr const char* kFailed = "8";
    EXPECT_EQ(ContentStatus(db, "damaged.zip"), std::vector<std::string>{kFailed});
    EXPECT_EQ(ContentStatus(db, "damaged.tar"), std::vector<std::string>{kFailed});
    EXPECT_EQ(ContentStatus(db, "noslides.pptx"), std::vector<std::string>{"1"}) << "no slides is no damage";
    EXPECT_EQ(ContentStatus(db, "notes.txt.gz"), std::vector<std::string>{"1"});
    EXPECT_TRUE(Find(db, "data", kNameField).empty()) << "a compressed file has no member";
  }
  ReleaseEngine();
}

// Changes made while the program runs reach its index without a restart:
// each one is in (or gone from) the committed store soon after.
TEST_F(FileIndexTest, ChangesWhileRunningReachTheIndex) {
  const fs::path docs = sandbox_.Home() / "Documents";
  sandbox_.WriteFile("home/Documents/first.txt", "one");
  WriteRules(docs, 3);
  const pid_t pid = StartJ8();
  ASSERT_GT(pid, 0);
  const std::string d = docs.string() + "/";
  ASSERT_TRUE(WaitFor([&] { return FullScanDone() && StoredPaths(data_).count(d + "first.txt"); }))
      << Text(Output());
  auto write = [](const fs::path& p) { std::ofstream(p) << "words"; };
  struct Step {
    std::function<void()> change;
    std::vector<std::string> present, absent;
  };
  const std::vector<Step> steps = {
      {[&] { write(docs / "new.txt"); }, {d + "new.txt"}, {}},
      {[&] { fs::rename(docs / "new.txt", docs / "renamed.txt"); }, {d + "renamed.txt"}, {d + "new.txt"}},
      {[&] { fs::remove(docs / "renamed.txt"); }, {}, {d + "renamed.txt"}},
      {[&] {
         fs::create_directory(docs / "folder");
         write(docs / "folder" / "inner.txt");
       },
       {d + "folder/", d + "folder/inner.txt"},
       {}},
      {[&] { fs::remove_all(docs / "folder"); }, {}, {d + "folder/", d + "folder/inner.txt"}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    steps[i].change();
    const bool reflected = WaitFor([&] {
      const std::set<std::string> stored = StoredPaths(data_);
      for (const std::string& p : steps[i].present)
        if (!stored.count(p)) return false;
      for (const std::string& p : steps[i].absent)
        if (stored.count(p)) return false;
      return true;
    });
    EXPECT_TRUE(reflected) << "change " << i;
  }
  ::kill(pid, SIGTERM);
  auto status = plat::WaitForExit(pid, kRunLimitMs);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 64) << Text(Output());
}

// A kill during a long first scan keeps what was committed before it, and the
// next start completes the index from there.
TEST_F(FileIndexTest, AKillDuringTheFirstScanKeepsWhatWasCommitted) {
  const fs::path tree = sandbox_.Home() / "many";
  constexpr int kFolders = 20, kPerFolder = 1000;
  for (int f = 0; f < kFolders; ++f) {
    fs::create_directories(tree / ("d" + std::to_string(f)));
    for (int i = 0; i < kPerFolder; ++i)
      std::ofstream(tree / ("d" + std::to_string(f)) / ("f" + std::to_string(i)));
  }
  WriteRules(tree, 2);  // names only: a long scan of many items
  pid_t pid = StartJ8();
  ASSERT_GT(pid, 0);
  size_t committed = 0;
  ASSERT_TRUE(WaitFor([&] { return FullScanDone() || (committed = StoredPaths(data_).size()) > 0; },
                      kLongScanLimitMs));
  ASSERT_FALSE(FullScanDone()) << "nothing was committed before the scan ended";
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(plat::WaitForExit(pid, kRunLimitMs).has_value());
  const size_t kept = StoredPaths(data_).size();
  EXPECT_GE(kept, committed);

  pid = StartJ8();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return FullScanDone(); }, kLongScanLimitMs)) << Text(Output());
  ::kill(pid, SIGTERM);
  ASSERT_TRUE(plat::WaitForExit(pid, kRunLimitMs).has_value());
  const std::set<std::string> stored = StoredPaths(data_);
  EXPECT_GE(stored.size(), kept);
  size_t files = 0;
  for (const std::string& p : stored) files += p.starts_with(tree.string() + "/d") && p.back() != '/';
  EXPECT_EQ(files, static_cast<size_t>(kFolders * kPerFolder));
}

}  // namespace
}  // namespace j8

namespace j8 {
namespace {

// A new user's first start: with a fresh data folder and no rules of their
// own, the home folder is indexed, the walker starts there and nothing of the
// system's trees, the cache or the program's own data is walked or indexed.
TEST_F(FileIndexTest, ANewUsersHomeIsIndexedAndNothingOfTheSystem) {
  sandbox_.WriteFile("home/Documents/report.txt", "the wombatquill report");
  sandbox_.WriteFile("home/.cache/junk.txt", "cached wombatquill");
  std::string output;
  RunUntilScanned(output);
  if (HasFatalFailure()) return;

  const std::string home = sandbox_.Home().string() + "/";
  const std::string log = Text(data_ / "usage.log");
  std::vector<std::string> roots;
  for (size_t pos = 0; (pos = log.find("Filescan: walking ", pos)) != std::string::npos;) {
    pos += 18;
    roots.push_back(log.substr(pos, log.find('\n', pos) - pos));
  }
  ASSERT_FALSE(roots.empty()) << log;
  EXPECT_NE(std::find(roots.begin(), roots.end(), home), roots.end()) << log;
  for (const std::string& r : roots) EXPECT_FALSE(IsSystemFolder(r) && !r.starts_with(home)) << r;
  EXPECT_EQ(std::count(roots.begin(), roots.end(), "/"), 0) << "the whole disk is not walked";

  const std::set<std::string> stored = StoredPaths(data_);
  EXPECT_TRUE(stored.count(home + "Documents/report.txt"));
  for (const std::string& p : stored) {
    EXPECT_TRUE(p.starts_with(home)) << p;
    EXPECT_FALSE(p.starts_with(home + ".cache/")) << p;
    EXPECT_FALSE(p.starts_with(data_.string() + "/")) << "the program's own data: " << p;
  }
}

}  // namespace
}  // namespace j8
