/*
 * Checks the shipped language files against the program's sources, and the parser against small
 * files written into the sandbox. The first test gathers the keys used in lookups and demands a
 * text for each; the second covers choosing the file, line ends, fallbacks and switching the
 * language.
 */
#include "app/language_files.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "app/test_paths.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;
using LanguageFilesTest = j8::testing::SandboxTest;

// Every key the program's code looks up, from its sources.
std::set<std::string> KeysLookedUpInSources(const fs::path& root) {
  // Finds only keys written as a literal first argument; a key put together at run time is not
  // seen.
  const std::regex lookup(R"((Translate|LanguageText)\(\s*"([A-Za-z][A-Za-z0-9_]*)\")");
  std::set<std::string> keys;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    if (it->is_directory() && (p.filename().string().rfind("build", 0) == 0 || p.filename() == ".git")) {
      // Without this the walk would still descend into the skipped folder.
      it.disable_recursion_pending();
      continue;
    }
    if (p.extension() != ".cpp" && p.extension() != ".h") continue;
    // Test sources may look up keys that have no text on purpose.
    if (p.filename().string().find("_test") != std::string::npos) continue;
    std::ifstream in(p);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    for (std::sregex_iterator m(text.begin(), text.end(), lookup), end; m != end; ++m) keys.insert((*m)[2]);
  }
  return keys;
}

TEST_F(LanguageFilesTest, EveryKeyTheCodeLooksUpHasAText) {
  const std::string bin = testpaths::BinDir();
  TLanguageTexts texts;
  texts.Load(bin + "/languages.ini", FindTranslationFile(bin));
  ASSERT_EQ(texts.Languages(), std::vector<std::string>{"English"});
  std::set<std::string> keys = KeysLookedUpInSources(testpaths::SourceDir());
  // With no keys found, the loop below would pass without checking anything.
  EXPECT_FALSE(keys.empty());
  for (const auto& key : keys) EXPECT_TRUE(texts.Has(key)) << key << " has no text in translations.sil";
}

TEST_F(LanguageFilesTest, FilesAndLookups) {
  auto app = sandbox_.Root() / "app";
  EXPECT_EQ(FindTranslationFile(app.string()), "");
  sandbox_.WriteFile("app/languages.ini", "[Languages]\r\n1=English\r\n2=Deutsch\r\n");
  sandbox_.WriteFile("app/translations.sil",
                     "[English]\nIDS_1=Go\nIDS_2=a=b\n[Deutsch]\r\nIDS_1=Los\r\n; a comment\r\n");
  EXPECT_EQ(FindTranslationFile(app.string()), (app / "translations.sil").string());
  // From now on both files exist, and the one in Localization has to win.
  sandbox_.WriteFile("app/Localization/translations.sil", "[English]\nIDS_1=Start\n");
  EXPECT_EQ(FindTranslationFile(app.string()), (app / "Localization/translations.sil").string());

  TLanguageTexts texts;
  texts.Load((app / "languages.ini").string(), (app / "translations.sil").string());
  EXPECT_EQ(texts.Text("IDS_1"), "Go");
  EXPECT_EQ(texts.Text("IDS_2"), "a=b") << "the text is all after the first =";
  EXPECT_EQ(texts.Text("IDS_9", "fallback"), "fallback");
  texts.SetActive(2);
  EXPECT_EQ(texts.Text("IDS_1"), "Los");
  // A key missing in the active language is not taken from the first one, though English has
  // IDS_2.
  EXPECT_FALSE(texts.Has("IDS_2"));
}

}  // namespace
}  // namespace j8
