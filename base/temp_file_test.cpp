/*
 * Checks the temporary folder, the names made in it, the TTempFile registry and the clean-up
 * against real files in a sandbox. The fixture makes the private folders before a test and runs
 * DeleteAllTempFiles after it, because the registry and the folder name live outside the test
 * object. Most tests compare paths with Temp(), built from the sandbox, and then look at the disk.
 * Two tests put a forwarding file system in front of the real one to fake a taken name or a
 * failing delete.
 */
#include "base/temp_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files/file_system.h"
#include "platform/files/win_error.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

using j8::testing::SandboxTest;
namespace fs = std::filesystem;

class TempFileTest : public SandboxTest {
 protected:
  // The private folders exist before a test writes into them.
  void SetUp() override { GetTempFolder(); }
  // A derived destructor runs before its base's, so the folder is cleared while sandbox_ still
  // exists.
  ~TempFileTest() override { DeleteAllTempFiles(); }
  // Built from the sandbox rather than from GetTempFolder, so that comparing the two is a real
  // check. Holds only while the folder name is "J8".
  std::string Temp() const { return (sandbox_.RuntimeDir() / "j8/J8").string() + "/"; }
  // `path` must lie under the sandbox root, since WriteFile is given the part relative to it.
  void Touch(const std::string& path) {
    sandbox_.WriteFile(fs::relative(path, sandbox_.Root()).string(), "x");
  }
};

TEST_F(TempFileTest, TheFolderIsPrivateAndInsideTheRuntimeFolder) {
  EXPECT_EQ(GetSystemTempFolder(), (sandbox_.RuntimeDir() / "j8").string() + "/");
  EXPECT_EQ(GetTempFolder(), Temp());
  struct stat st {};
  ASSERT_EQ(::lstat(Temp().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  SetTempFolderName("Melvo! Desktop Search");
  EXPECT_EQ(GetTempFolder(), (sandbox_.RuntimeDir() / "j8/Melvo! Desktop Search").string() + "/");
  // The name outlives this test, and Temp() counts on "J8".
  SetTempFolderName("J8");
}

// SetUp has already used the folder while it was private, so this also shows that a folder opened
// up later in the run is noticed.
TEST_F(TempFileTest, AFolderOpenToOthersIsReplacedByAFreshPrivateOne) {
  fs::create_directories(sandbox_.RuntimeDir() / "j8");
  fs::permissions(sandbox_.RuntimeDir() / "j8", fs::perms::all, fs::perm_options::replace);
  const std::string folder = GetSystemTempFolder();
  // The end of the name is not fixed, so just the part up to the user id and dash is compared.
  EXPECT_TRUE(folder.starts_with(sandbox_.TempDir().string() + "/j8-" + std::to_string(::geteuid()) + "-"))
      << folder;
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(GetTempFolder(), folder + "J8/");
  EXPECT_EQ(GetSystemTempFolder(), folder);  // made once for the run
}

TEST_F(TempFileTest, EmptyExtractionFoldersAreRemovedAndTheRestStays) {
  const fs::path dir = sandbox_.Root() / "sys-tmp";
  // What stays has a different reason in each case: a folder with a file in it, a name without the
  // prefix, a plain file, and a link to a folder.
  for (const char* sub : {"j8x-empty", "j8x-used", "other"}) fs::create_directories(dir / sub);
  sandbox_.WriteFile("sys-tmp/j8x-used/part.txt", "x");
  sandbox_.WriteFile("sys-tmp/j8x-file", "a file, not a folder");
  fs::create_directory_symlink(dir / "other", dir / "j8x-link");
  RemoveEmptyFolders(dir.string(), "j8x-");
  EXPECT_FALSE(fs::exists(dir / "j8x-empty"));
  for (const char* kept : {"j8x-used/part.txt", "other", "j8x-file", "j8x-link"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / kept))) << kept;
}

// "lpt4." lies outside the guarded range, and "console." shows that the dot must follow the device
// name directly. The case of the name is kept behind the "~".
TEST_F(TempFileTest, SanitizeTempNameReplacesReservedCharactersAndGuardsDeviceNames) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"what?.doc", "what-.doc"}, {"a/b\\c:d*e\"f<g>h|i", "a-b-c-d-e-f-g-h-i"},
      {"con.txt", "~con.txt"},    {"COM3.log", "~COM3.log"},
      {"lpt4.txt", "lpt4.txt"},   {"console.txt", "console.txt"},
      {"nul.", "~nul."},          {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeTempName(c.in), c.out) << c.in;
}

TEST_F(TempFileTest, MakeTempFileNameTakesTheNamePartAndMovesTakenNamesIntoSubfolders) {
  EXPECT_EQ(MakeTempFileName("C:\\mail\\con.txt", false), Temp() + "~con.txt");
  EXPECT_EQ(MakeTempFileName("/home/u/what?.doc", false), Temp() + "what-.doc");
  // Every occurrence of the extension leaves the base name.
  EXPECT_EQ(MakeTempFileName("a.b.a.b", false), Temp() + "a.a.b");

  Touch(Temp() + "report.pdf");
  EXPECT_EQ(MakeTempFileName("report.pdf", true), Temp() + "report.pdf");
  EXPECT_EQ(MakeTempFileName("report.pdf", false), Temp() + "c1/report.pdf");
  // Naming alone creates the subfolder, so the caller can write the file at once.
  EXPECT_TRUE(fs::is_directory(Temp() + "c1"));
  Touch(Temp() + "c1/report.pdf");
  // "c1" now exists and holds the name, so the search goes on to the next number.
  EXPECT_EQ(MakeTempFileName("report.pdf", false), Temp() + "c2/report.pdf");
}

TEST_F(TempFileTest, ANameWithoutCharactersOtherThanDotsNeverNamesTheFolder) {
  for (const char* name : {"", "dir/", "..", "/tmp/.", "..."}) {
    SCOPED_TRACE(name);
    // Existing names are allowed here, so the result depends on the name alone and not on what the
    // folder holds.
    EXPECT_EQ(MakeTempFileName(name, true), Temp() + "file");
  }
  EXPECT_EQ(MakeTempFileName(".txt", true), Temp() + ".txt");
}

TEST_F(TempFileTest, WhenEverySubfolderIsTakenThePlainPathIsUsed) {
  // Everything seems to exist.
  struct Crowded : plat::ForwardingFileSystem {
    Crowded() : ForwardingFileSystem(plat::PosixFileSystem()) {}
    bool Stat(const std::string& path, plat::FileInfo& info, bool follow) override {
      // The faked answer leaves `info` unfilled; other paths get the real one.
      return path.ends_with("busy.txt") || target_.Stat(path, info, follow);
    }
    bool MakeDir(const std::string& path, uint32_t perms) override {
      ++made;
      return target_.MakeDir(path, perms);
    }
    // Counts the attempts to make a folder, whether or not they succeed.
    int made = 0;
  } crowded;
  // The folder exists before the counting starts, so `made` holds just the attempts for "c1" to
  // "c999".
  GetTempFolder();
  plat::ScopedFileSystem scope(crowded);
  // After the last subfolder the plain path comes back although it is reported as taken.
  EXPECT_EQ(MakeTempFileName("busy.txt", false), Temp() + "busy.txt");
  EXPECT_EQ(crowded.made, 999);
}

TEST_F(TempFileTest, LongNamesAreCutToTwoHundredFiftyBytesKeepingTheExtension) {
  const std::string folder = GetTempFolder();
  std::string path = MakeTempFileName(std::string(300, 'n') + ".pdf", false);
  EXPECT_EQ(path.size(), 250u);
  EXPECT_TRUE(path.starts_with(folder));
  EXPECT_TRUE(path.ends_with("n.pdf"));

  // The cut never splits a character: "é" is two bytes.
  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "\xc3\xa9";
  path = MakeTempFileName(accents + ".txt", false);
  // The 4 is the length of ".txt". With a folder of 51 bytes, room is 195, of which 97 whole
  // characters fill 194, and the path has 249 bytes.
  const size_t room = 250 - folder.size() - 4;
  EXPECT_EQ(path.size(), folder.size() + room / 2 * 2 + 4);
  EXPECT_TRUE(path.ends_with("\xc3\xa9.txt"));
}

// Refuses to delete the files whose names end in "held".
class HoldingFileSystem : public plat::ForwardingFileSystem {
 public:
  HoldingFileSystem() : ForwardingFileSystem(plat::PosixFileSystem()) {}
  bool Remove(const std::string& path) override {
    if (hold && path.ends_with("held")) {
      // EBUSY does not mean that the file is missing, so Delete cannot take this failure for a
      // file already gone.
      plat::SetLastErrorFromErrno(EBUSY);
      return false;
    }
    return target_.Remove(path);
  }
  bool hold = true;
};

TEST_F(TempFileTest, DeleteFreesTheObjectOnceTheFileIsGoneAndShutdownRetriesTheRest) {
  HoldingFileSystem holding;
  plat::ScopedFileSystem scope(holding);
  // The registry owns the three objects; `done` and `never_written` must not be used after their
  // Delete below.
  TTempFile* done = TTempFile::Create("C:\\att\\done", true);
  TTempFile* held = TTempFile::Create("held");
  TTempFile* never_written = TTempFile::Create("never");
  EXPECT_EQ(done->FileName(), Temp() + "done");
  EXPECT_TRUE(done->Inverted());
  EXPECT_FALSE(held->Inverted());
  Touch(done->FileName());
  Touch(held->FileName());
  EXPECT_EQ(TTempFile::RegisteredCount(), 3u);

  done->Delete();
  never_written->Delete();  // missing before: gone as well
  held->Delete();
  EXPECT_EQ(TTempFile::RegisteredCount(), 1u);
  EXPECT_FALSE(fs::exists(Temp() + "done"));
  EXPECT_TRUE(fs::exists(Temp() + "held"));

  holding.hold = false;
  DeleteAllTempFiles();
  EXPECT_EQ(TTempFile::RegisteredCount(), 0u);
  EXPECT_FALSE(fs::exists(Temp() + "held"));

  // Destroy leaves the file.
  TTempFile* kept = TTempFile::Create("kept");
  Touch(kept->FileName());
  kept->Destroy();
  EXPECT_EQ(TTempFile::RegisteredCount(), 0u);
  // The file stays until the fixture's destructor clears the folder.
  EXPECT_TRUE(fs::exists(Temp() + "kept"));
}

TEST_F(TempFileTest, ClearTempFolderEmptiesOneLevelAndNeverFollowsLinks) {
  Touch(Temp() + "a.txt");
  Touch(Temp() + ".dot");
  Touch(Temp() + "c1/b.txt");
  Touch(Temp() + "c2/deeper/kept.txt");
  sandbox_.WriteFile("outside/precious.txt", "x");
  // One link lies in the folder itself and one in a subfolder, as the two levels are cleared in
  // separate steps.
  ASSERT_EQ(::symlink((sandbox_.Root() / "outside").c_str(), (Temp() + "link").c_str()), 0);
  ASSERT_EQ(::symlink((sandbox_.Root() / "outside").c_str(), (Temp() + "c1/link").c_str()), 0);

  ClearTempFolder();
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(Temp()))
    left.push_back(e.path().lexically_relative(Temp()));
  // Directory iteration has no fixed order.
  std::sort(left.begin(), left.end());
  // "c1" is gone because its file and link could be removed; "c2" stays because the clearing does
  // not go down into "deeper".
  EXPECT_EQ(left, (std::vector<std::string>{"c2", "c2/deeper", "c2/deeper/kept.txt"}));
  EXPECT_TRUE(fs::exists(sandbox_.Root() / "outside/precious.txt"));
}

}  // namespace
}  // namespace j8
