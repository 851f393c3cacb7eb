/*
 * Runs the saved-search functions against real files in a sandbox folder and checks both what is
 * left on disk and what the catalogue then holds. The tests write small saved searches, call the
 * folder functions or Load, and read the files back. Problems arrive through one callback that
 * stores them, so a test can count them. The tab model is null throughout.
 */
#include "ui/saved/catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/sandbox.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileForTest;

// Going through TSearchState gives text in the program's own file format, and the same argument
// gives the text to compare with later. The factory sources below use the default user type, so
// the factory category seen after installing is not in the source files.
std::string SavedText(const std::string& search, uint8_t type = kStateUser) {
  TSearchState s;
  s.TabName = "Email";
  s.Search = search;
  s.Type = type;
  return s.ToFileText();
}

class CatalogueTest : public testing::SandboxTest {
 protected:
  fs::path Put(const std::string& rel, const std::string& text) { return sandbox_.WriteFile(rel, text); }
  std::vector<std::string> reports_;
  TSavedSearchReport report_ = [this](const std::string& m) { reports_.push_back(m); };
};

TEST_F(CatalogueTest, FlatteningGathersSavedSearchesFromAnyDepthAndKeepsEverythingElse) {
  const fs::path root = sandbox_.Root() / "saved";
  Put("saved/Top.J8", SavedText("top"));
  Put("saved/a/Report.J8", SavedText("a"));
  // Differs from "Report" in folder a by case alone, which makes the two names clash once both
  // land in the root.
  Put("saved/b/c/report.j8", SavedText("bc"));
  Put("saved/b/c/d/Deep.J8", SavedText("deep"));
  Put("saved/keep/notes.txt", "mine");
  Put("saved/keep/x/Other.J8", SavedText("other"));
  Put("outside/Outside.J8", SavedText("outside"));
  fs::create_directory_symlink(sandbox_.Root() / "outside", root / "link");

  EXPECT_TRUE(FlattenSavedSearchFolder(root.string(), report_));
  EXPECT_EQ(ReadFileForTest(root / "Report.J8"), SavedText("a"));
  // The clash is judged ignoring case. The second file keeps its own spelling of the stem, gets
  // "2" added, and its ".j8" becomes ".J8". The name also relies on folder a being handled before
  // b.
  EXPECT_EQ(ReadFileForTest(root / "report2.J8"), SavedText("bc"));
  EXPECT_EQ(ReadFileForTest(root / "Deep.J8"), SavedText("deep"));
  EXPECT_EQ(ReadFileForTest(root / "Other.J8"), SavedText("other"));
  EXPECT_FALSE(fs::exists(root / "a"));
  EXPECT_FALSE(fs::exists(root / "b"));
  // Not a saved search: kept with its folder, and reported once.
  EXPECT_EQ(ReadFileForTest(root / "keep/notes.txt"), "mine");
  EXPECT_FALSE(fs::exists(root / "keep/x"));
  // Only "keep" cannot be emptied; "keep/x" went once its search had moved, and the link causes no
  // message.
  EXPECT_EQ(reports_.size(), 1u);
  // The link is neither followed nor removed.
  EXPECT_TRUE(fs::is_symlink(root / "link"));
  EXPECT_EQ(ReadFileForTest(sandbox_.Root() / "outside/Outside.J8"), SavedText("outside"));
  EXPECT_FALSE(fs::exists(root / "Outside.J8"));

  // Nothing is left to move, so the result is false even though "keep" is still there.
  EXPECT_FALSE(FlattenSavedSearchFolder(root.string(), report_));
}

TEST_F(CatalogueTest, FactorySearchesAreInstalledReadOnlyAndAUsersSearchOfTheirNameIsKeptAside) {
  const fs::path app = sandbox_.Root() / "app", saved = sandbox_.Root() / "saved";
  Put("app/Email.J8", SavedText("factory email"));
  Put("app/Files.J8", SavedText("factory files"));
  Put("saved/email.J8", SavedText("my email"));  // the user's own, another case

  InstallFactorySearches(app.string(), saved.string(), false, nullptr, report_);
  TSavedSearchCatalogue cat;
  cat.Load(saved.string(), nullptr, report_);
  // Email, Files and the user's search under its new name.
  ASSERT_EQ(cat.Entries().size(), 3u);
  const TSearchNodeData* email = cat.LookUp("EMAIL");
  ASSERT_NE(email, nullptr);
  EXPECT_EQ(email->Category, kStateFactory);
  auto state = LoadSavedSearchFile(cat.GetSearchFilePath(*email), nullptr);
  EXPECT_EQ(state->Search, "factory email");
  EXPECT_EQ(fs::status(cat.GetSearchFilePath(*email)).permissions() & fs::perms::owner_write, fs::perms::none);
  ASSERT_NE(cat.LookUp("Email2"), nullptr);
  // The exact path matters on a case-sensitive file system: the moved file takes the factory
  // spelling "Email2", not "email2".
  EXPECT_EQ(LoadSavedSearchFile((saved / "Email2.J8").string(), nullptr)->Search, "my email");

  // Installed factory searches stay unless forced.
  Put("app/Email.J8", SavedText("factory email v2"));
  InstallFactorySearches(app.string(), saved.string(), false, nullptr, report_);
  // The catalogue is not loaded again; its entry only supplies the path, and the file is read
  // afresh.
  EXPECT_EQ(LoadSavedSearchFile(cat.GetSearchFilePath(*email), nullptr)->Search, "factory email");
  InstallFactorySearches(app.string(), saved.string(), true, nullptr, report_);
  EXPECT_EQ(LoadSavedSearchFile(cat.GetSearchFilePath(*email), nullptr)->Search, "factory email v2");
  // Still three: the forced run replaced the factory files in place and moved nothing aside.
  EXPECT_EQ(ListSavedSearchFiles(saved.string()).size(), 3u);
}

TEST_F(CatalogueTest, TheCarriedFactorySearchesInstallInRankOrder) {
  const fs::path factory = sandbox_.Root() / "factory", saved = sandbox_.Root() / "saved";
  WriteCarriedFactorySearches(factory.string());
  InstallFactorySearches(factory.string(), saved.string(), false, nullptr, report_);
  TSavedSearchCatalogue cat;
  cat.Load(saved.string(), nullptr, report_);
  std::vector<std::string> names;
  for (const auto& e : cat.Entries()) {
    names.push_back(e->Name);
    EXPECT_EQ(e->Category, kStateFactory);
  }
  // Sorting by name would put Attachments first, so this order shows the ranking.
  EXPECT_EQ(names, (std::vector<std::string>{"Email", "Attachments", "Files", "Contacts"}));
  EXPECT_EQ(LoadSavedSearchFile((saved / "Attachments.J8").string(), nullptr)->TabName, "Attachment");
  EXPECT_TRUE(reports_.empty());
}

TEST_F(CatalogueTest, LoadsByRankSkipsUnreadableFilesOnceAndLooksUpIgnoringCase) {
  const fs::path saved = sandbox_.Root() / "saved";
  // Written out of order and in mixed case, so that neither creation order nor exact spelling can
  // give the expected list.
  for (const char* name : {"zeta", "All", "email", "beta", "Files", "attachments", "CONTACTS"})
    Put("saved/" + std::string(name) + ".J8", SavedText(name));
  Put("saved/Broken.J8", "");
  Put("saved/Cut.J8", SavedText("cut").substr(0, 40));
  Put("saved/notes.txt", "x");

  TSavedSearchCatalogue cat;
  cat.Load(saved.string(), nullptr, report_);
  std::vector<std::string> names;
  for (const auto& e : cat.Entries()) names.push_back(e->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"email", "attachments", "Files", "CONTACTS", "All", "beta", "zeta"}));
  // One each for the empty and the cut file; notes.txt is not a saved-search file and is passed
  // over silently.
  EXPECT_EQ(reports_.size(), 2u);
  EXPECT_EQ(ReadFileForTest(saved / "Broken.J8"), "");

  TSearchNodeData* e = cat.LookUp("EMAIL");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(cat.GetSearchFilePath(*e), (saved / "email.J8").string());
  EXPECT_EQ(cat.GetWorkingCopyPath(*e), (saved / "email.J8B").string());
  e->Deleted = true;
  EXPECT_EQ(cat.LookUp("Email"), nullptr);
  // The folder is consulted, not the catalogue: zeta.J8 takes the name in any case.
  EXPECT_EQ(FreeSearchName(saved.string(), "ZETA"), "ZETA2");
  EXPECT_EQ(FreeSearchName(saved.string(), "new"), "new");
}

}  // namespace
}  // namespace j8
