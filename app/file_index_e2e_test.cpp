// The program indexes the user's files as a whole: bin/j8 runs in the test's
// sandbox with the user's folder rules, scans, gets the text of a text file
// through its extraction process, and ends on SIGTERM without leaving that
// process behind; the index it leaves holds the files and the word, and no
// file of its data folder is open to other users.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "app/test_paths.h"
#include "extractor/test_documents.h"
#include "index/all_db.h"
#include "index/engine_binding.h"
#include "index/item_results.h"
#include "platform/process/process.h"
#include "platform/sys/clock.h"
#include "services/data_folder.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;
using j8::testing::ReadFileForTest;

constexpr uint32_t kRunLimitMs = 90000;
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
  static bool WaitFor(Pred done) {
    for (uint64_t start = plat::TickMillis(); plat::TickMillis() - start < kRunLimitMs; plat::SleepMillis(50))
      if (done()) return true;
    return false;
  }

  // The user's rules: nothing of the disk but `docs`, with the text of the
  // listed types.
  void IndexOnly(const fs::path& docs) {
    sandbox_.WriteFile(fs::relative(data_ / "state.ini", sandbox_.Root()).string(),
                       "[LocalFilesIndexingOptions]\n000000.Name=/\n000000.State=1\n000001.Name=" +
                           docs.string() + "\n000001.State=3\n");
  }

  // Starts the program, waits for its first full scan, ends it with SIGTERM;
  // `output` gets what it wrote.
  void RunUntilScanned(std::string& output) {
    const std::string output_path = (sandbox_.Root() / "out.txt").string();
    const pid_t pid =
        plat::StartProgram((app_ / "j8").string(), {}, plat::SpawnOptions{"", false, output_path});
    ASSERT_GT(pid, 0);
    const bool scanned = WaitFor([&] { return fs::exists(data_ / "allFiles-fullscancomplete.dat"); });
    ::kill(pid, SIGTERM);
    auto status = plat::WaitForExit(pid, kRunLimitMs);
    output = Text(output_path);
    ASSERT_TRUE(scanned) << output << Text(data_ / "usage.log");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 64) << "a normal end: " << output;
  }

  fs::path app_;
  fs::path data_;
};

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
  const std::string output = (sandbox_.Root() / "out.txt").string();
  const pid_t pid = plat::StartProgram((app_ / "j8").string(), {}, plat::SpawnOptions{"", false, output});
  ::umask(umask_before);
  ASSERT_GT(pid, 0);
  const bool scanned = WaitFor([&] { return fs::exists(data_ / "allFiles-fullscancomplete.dat"); });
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
  EXPECT_TRUE(ProcessesOf(app_ / "textExtractor").empty()) << "the extraction process outlived the program";
  EXPECT_EQ(OpenToOthers(data_), std::vector<std::string>{}) << "the data folder is private to the user";
  EXPECT_NE(Text(data_ / "usage.log").find("Data folder rights narrowed"), std::string::npos)
      << Text(data_ / "usage.log");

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

}  // namespace
}  // namespace j8
