// The carried-files installer, the packages the program carries, the
// desktop registration of ".J8" files and the small helpers of saved-search
// selection.
#include "ui/saved/installer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "services/settings_admin_ini.h"
#include "testing/sandbox.h"
#include "ui/saved/catalogue.h"
#include "ui/saved/file_type.h"
#include "ui/saved/window_search.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileForTest;

// A plain copy of what one TInstallerFile holds, so that whole lists can be compared with ==,
// which the defaulted operator does member by member.
struct Listed {
  std::string Name;
  uint32_t Size;
  std::string Data;
  bool operator==(const Listed&) const = default;
};

std::vector<Listed> Read(std::string_view stream) {
  TInstaller inst("TTest");
  inst.Files.ReadData(stream, true);
  std::vector<Listed> out;
  for (int i = 0; i < inst.Files.GetCount(); ++i) {
    TInstallerFile* f = inst.Files.GetItem(i);
    const char* d = f->GetData();
    out.push_back({f->Name, f->Size, d ? std::string(d, f->Size) : "<none>"});
  }
  return out;
}

// A record is a letter, a decimal length, a colon and that many bytes. The letter p gives a name
// and d the data, so "p5:a.txtd3:xyz" is one file of 3 bytes; the q record is stepped over by its
// length.
TEST(InstallerStream, RecordsAreReadInAnyOrderAndOthersSkipped) {
  const std::vector<Listed> one{{"a.txt", 3, "xyz"}};
  EXPECT_EQ(Read("p5:a.txtd3:xyz"), one);
  EXPECT_EQ(Read("d3:xyzp5:a.txt"), one);
  EXPECT_EQ(Read("q4:abcdp5:a.txtd3:xyz"), one);
  EXPECT_EQ(Read("p:"), (std::vector<Listed>{{"", 0, ""}}));
  // A length that is no number counts as 0; a record cut short ends the list.
  EXPECT_EQ(Read("pxy:d0:"), (std::vector<Listed>{{"", 0, ""}}));
  // The d record announces 9 bytes and 3 are left, so the file stays in the list with its name and
  // a size of 0.
  EXPECT_EQ(Read("p5:a.txtd9:xyz"), (std::vector<Listed>{{"a.txt", 0, ""}}));
  EXPECT_EQ(Read("p5:a.txtd3:xyzp3:b/cd2:\n\r"), (std::vector<Listed>{{"a.txt", 3, "xyz"}, {"b/c", 2, "\n\r"}}));

  TInstaller inst("TTest");
  inst.Files.ReadData("p5:a.txtd3:xyzp3:b/cd2:\n\r", true);
  // Writing gives back the bytes that were read, including the line-end characters in the data of
  // the second file.
  EXPECT_EQ(inst.Files.WriteData(), "p5:a.txtd3:xyzp3:b/cd2:\n\r");
  EXPECT_EQ(inst.Files.FindFile("b/c"), inst.Files.GetItem(1));
  EXPECT_EQ(inst.Files.FindFile("B/C"), nullptr);
  EXPECT_EQ(inst.Files.GetItem(2), nullptr);
}

class InstallerTest : public testing::SandboxTest {};

TEST_F(InstallerTest, InstallsIntoTheTargetFolderWithTheEventsSaying) {
  const fs::path target = sandbox_.Root() / "into";
  sandbox_.WriteFile("into/keep.txt", "mine");
  TInstaller inst("TTest");
  inst.Files.ReadData("p8:keep.txtd3:newp9:sub/b.txtd2:bbp8:next.txtd1:n", true);
  inst.InstallDir = TStdDir::dirUser;
  inst.TargetDir = target.string();
  std::vector<std::string> copied;
  // The target holds a keep.txt before the run, so this handler is asked about it and its answer
  // must leave the user's text in place.
  inst.OnFileExists = [](TInstaller&, std::string&, bool& skip) { skip = true; };
  inst.OnAfterCopyFile = [&](TInstaller&, const std::string& path) { copied.push_back(path); };
  inst.Install();
  EXPECT_EQ(ReadFileForTest(target / "keep.txt"), "mine");
  EXPECT_EQ(ReadFileForTest(target / "sub/b.txt"), "bb");
  EXPECT_EQ(ReadFileForTest(target / "next.txt"), "n");
  // The skipped keep.txt brings no after-copy event; the other two report their full paths in the
  // order of the stream.
  EXPECT_EQ(copied, (std::vector<std::string>{(target / "sub/b.txt").string(), (target / "next.txt").string()}));

  // A name that would leave the folder, and bytes that cannot be found.
  TInstaller bad("TTest");
  bad.Files.ReadData("p9:../x.txtd1:x", true);
  bad.InstallDir = TStdDir::dirUser;
  bad.TargetDir = target.string();
  EXPECT_THROW(bad.Install(), EInstallerError);
  EXPECT_FALSE(fs::exists(sandbox_.Root() / "x.txt"));
  TInstaller missing("TNoSuchForm");
  // Read with false, the stream does not supply the bytes for Install. The expected outcome is an
  // exception and no partly written y.txt.
  missing.Files.ReadData("p5:y.txtd4:yyyy", false);
  missing.InstallDir = TStdDir::dirUser;
  missing.TargetDir = target.string();
  EXPECT_THROW(missing.Install(), EInstallerError);
  EXPECT_FALSE(fs::exists(target / "y.txt"));
}

TEST_F(InstallerTest, TheProgramCarriesTheStandardAndSampleSearches) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> packages{
      {"standardSearchesInstaller", {"Inbox.J8", "Sent Items.J8", "Pictures.J8", "Music.J8", "Documents.J8"}},
      {"tansyStandardSearchesInstaller", {"Pictures.J8", "Music.J8"}},
      {"sampleSearchesInstaller",
       {"Email - Multi-Line.J8", "Inbox - Multi-Line.J8", "Sent Items - Multi-Line.J8",
        "Attachments - Multi-Line.J8", "Files - Multi-Line.J8", "Pictures - Multi-Line.J8",
        "Contacts - Multi-Line.J8", "All - Multi-Line.J8", "Music - Multi-Line.J8",
        "Documents - Multi-Line.J8"}}};
  const fs::path target = sandbox_.Root() / "saved";
  // The packages go into one folder in turn. Pictures.J8 and Music.J8 are in two of them, so
  // Install also runs over files that are there already, with no OnFileExists handler set.
  for (const auto& [name, files] : packages) {
    auto inst = MakeCarriedInstaller(name);
    std::vector<std::string> names;
    for (int i = 0; i < inst->Files.GetCount(); ++i) names.push_back(inst->Files.GetItem(i)->Name);
    EXPECT_EQ(names, files) << name;
    inst->InstallDir = TStdDir::dirUser;
    inst->TargetDir = target.string();
    inst->Install();
    for (const std::string& f : files) {
      auto state = LoadSavedSearchFile((target / f).string(), nullptr);
      EXPECT_FALSE(state->TabName.empty()) << f;
      EXPECT_EQ(state->NumRows, name == "sampleSearchesInstaller" ? 2 : 1) << f;
    }
  }
  // A name that is not known gives an installer without files, not a null pointer or an exception,
  // so the result can be used unchecked.
  EXPECT_EQ(MakeCarriedInstaller("noSuchInstaller")->Files.GetCount(), 0);
}

TEST_F(InstallerTest, TheFileTypeIsRegisteredInTheUsersDataFolderOnce) {
  const fs::path data = sandbox_.Root() / "home/.local/share";
  // Registration writes below this folder. The test stops here unless the variable points into the
  // sandbox, because the writes would otherwise reach the real data folder.
  ASSERT_EQ(std::string(std::getenv("XDG_DATA_HOME")), data.string());
  ASSERT_TRUE(RegisterSavedSearchFileType("/opt/my j8/j8"));
  const std::string entry = ReadFileForTest(data / "applications/j8.desktop");
  EXPECT_NE(entry.find("\nExec=\"/opt/my j8/j8\" %f\n"), std::string::npos);
  EXPECT_NE(entry.find("\nMimeType=application/x-j8-saved-search;\n"), std::string::npos);
  const std::string mime = ReadFileForTest(data / "mime/packages/j8-saved-search.xml");
  EXPECT_NE(mime.find("<glob pattern=\"*.J8\" case-sensitive=\"false\"/>"), std::string::npos);
  const auto written = fs::last_write_time(data / "applications/j8.desktop");
  // Setting the time back by an hour makes a second write visible even where file times are
  // coarse: the time must still be the old one after registering again.
  fs::last_write_time(data / "applications/j8.desktop", written - std::chrono::hours(1));
  ASSERT_TRUE(RegisterSavedSearchFileType("/opt/my j8/j8"));
  EXPECT_EQ(fs::last_write_time(data / "applications/j8.desktop"), written - std::chrono::hours(1));

  EXPECT_EQ(DesktopExecQuote("/a/b"), "\"/a/b\"");
  // The characters $, ` and " each get two backslashes, one for quoting in Exec and one because
  // string values in a desktop file escape the backslash itself. A % is doubled, since a single
  // one begins a field code such as %f.
  EXPECT_EQ(DesktopExecQuote("/a/$x`y\"z%"), "\"/a/\\\\$x\\\\`y\\\\\"z%%\"");
}

TEST(SavedSearchSelection, CarryOverAmpersandsAndTheStoredSelection) {
  struct Case {
    bool on;
    int type;
    bool shift;
    bool carry;
  };
  // With type 0 the terms carry over when the option is on and Shift is up. With type 1 Shift
  // decides in these cases: it carries with the option off, and without Shift nothing carries even
  // with the option on.
  for (const Case& c : {Case{true, 0, false, true}, Case{true, 0, true, false}, Case{false, 1, true, true},
                        Case{false, 1, false, false}, Case{true, 1, false, false}, Case{false, 0, false, false}})
    EXPECT_EQ(ShouldCarryOverTerms(c.on, c.type, c.shift), c.carry) << c.on << c.type << c.shift;
  EXPECT_EQ(EscapeAmpersands("R&D & more"), "R&&D && more");
  EXPECT_EQ(UnescapeAmpersands("R&&D && more"), "R&D & more");
  // Text that has doubled ampersands already must survive too: "a&&b&" becomes "a&&&&b&&" and
  // comes back unchanged.
  EXPECT_EQ(UnescapeAmpersands(EscapeAmpersands("a&&b&")), "a&&b&");
}

TEST_F(InstallerTest, TheStoredSelectionComesBackAndAPathOutsideTheFolderDoesNot) {
  TAdminIni ini((sandbox_.Root() / "state.ini").string());
  TCurSearchSelectionInfo s;
  s.Location = TCurSearchSelectionInfo::kFile;
  s.Name = "Weekly";
  s.SetPath("/tmp/Weekly.J8");
  s.Save(ini);
  TCurSearchSelectionInfo back;
  back.Load(ini);
  EXPECT_EQ(back.Location, TCurSearchSelectionInfo::kFile);
  EXPECT_EQ(back.GetFileName("/saved"), "/tmp/Weekly.J8");
  s.Location = TCurSearchSelectionInfo::kSearchesTree;
  s.Name = "Email";
  s.Save(ini);
  // The same object is loaded again, so Load has to replace what the file selection left in it; a
  // remaining path would still win over the name.
  back.Load(ini);
  EXPECT_EQ(back.GetFileName("/saved"), "/saved/Email.J8");
  // The default "x" tells an emptied key from a missing one: saving a tree selection must
  // overwrite the path stored before.
  EXPECT_EQ(ini.ReadString("General", "CurSearchSelectionInfo.m_path", "x"), "");
  // The stored name becomes part of a file path, so one that would lead out of the folder loads as
  // no selection at all.
  s.Name = "../../etc/passwd";
  s.Save(ini);
  back.Load(ini);
  EXPECT_EQ(back.Location, TCurSearchSelectionInfo::kNone);
  EXPECT_EQ(back.Name, "");
}

}  // namespace
}  // namespace j8
