/*
 * Checks that the default content lists cover the formats the extraction can read, and that
 * LoadContentSettings() carries the settings into the conduit. The fixture gives each test its own
 * settings file in a sandbox folder and clears the whitelists and conduits. The second test writes
 * settings, loads a conduit and reads back its extensions and folder rules, first with stored
 * rules and then without.
 */
#include "app/file_indexing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

#include "extractor/document.h"

#include "scan/conduit.h"
#include "scan/document_viewer.h"
#include "scan/folder_rules.h"
#include "scan/scanner_host.h"
#include "scan/scanner_host_services.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"
#include "testing/sandbox.h"
#include "ui/dialogs/content_extensions.h"

namespace j8 {
namespace {

using Strings = std::vector<std::string>;

class FileIndexingSettingsTest : public j8::testing::SandboxTest {
 protected:
  // The lists and conduits can outlive a single test, so they are reset here; otherwise a test
  // could read values loaded from an earlier settings file.
  void SetUp() override {
    saved_data_ = DataPath;
    DataPath = sandbox_.Root().string();
    AppSettings = std::make_unique<TAdminIni>(DataPath + "/state.ini");
    ResetWhitelists();
    ResetUseStellant();
    ResetVarConduitsForTesting();
    SetScanHost(&host_);
  }
  void TearDown() override {
    // host_ belongs to the fixture, so the global pointer to it is cleared before it is destroyed.
    SetScanHost(nullptr);
    ResetWhitelists();
    ResetUseStellant();
    AppSettings.reset();
    DataPath = saved_data_;
  }
  TServicesScanHost host_;
  std::string saved_data_;
};

TEST_F(FileIndexingSettingsTest, TheDefaultListsNameEveryFormatTheExtractionReads) {
  const Strings& full = FullWhitelist();
  for (std::string ext : extract::ReadableExtensions()) {
    // The list holds upper-case names; ext is a copy, so it can be changed in place.
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(std::binary_search(full.begin(), full.end(), ext)) << ext;
  }
  // The office packages are on the basic list too.
  for (const char* ext : {".DOCX", ".XLSX", ".PPTX", ".ODT", ".ODS", ".ODP"})
    EXPECT_TRUE(std::binary_search(BasicWhitelist().begin(), BasicWhitelist().end(), ext)) << ext;
}

TEST_F(FileIndexingSettingsTest, TheConduitGetsTheActiveListAndTheUsersRules) {
  AppSettings->WriteString("General", "FileWhitelist", ".Txt,.doc");
  AppSettings->WriteString("General", "UseStellant", "0");
  AppSettings->WriteString("LocalFilesIndexingOptions", "000000.Name", "/");
  AppSettings->WriteString("LocalFilesIndexingOptions", "000000.State", "1");
  AppSettings->WriteString("LocalFilesIndexingOptions", "000001.Name", "/home/u/docs");
  AppSettings->WriteString("LocalFilesIndexingOptions", "000001.State", "3");
  ScopedThreadRole ui(ThreadRole::UI);
  auto conduit = GetScannerVarConduit(true);
  LoadContentSettings(*conduit);
  // ".Txt,.doc" comes out lower-cased and sorted, with a bar after each entry.
  EXPECT_EQ(conduit->GetExtensions(), ".doc|.txt|");
  const std::vector<TFolderRule> rules = conduit->GetFolderRules();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].Path, "/");
  EXPECT_EQ(rules[0].Kind, 1);
  EXPECT_EQ(rules[1].Path, "/home/u/docs/");
  EXPECT_EQ(rules[1].Kind, 3);
  // LoadFolderRules() does nothing while the conduit has rules, so the default rules can only show
  // in a fresh one.
  conduit.reset();

  // Without rules in the settings the default scope applies: the home
  // folder, and not the rest of the disk.
  ResetVarConduitsForTesting();
  AppSettings->EraseSection("LocalFilesIndexingOptions");
  auto fresh = GetScannerVarConduit(true);
  LoadContentSettings(*fresh);
  EXPECT_FALSE(fresh->FolderRulesMissing());
  std::map<std::string, int> kinds;
  for (const TFolderRule& r : fresh->GetFolderRules()) kinds[r.Path] = r.Kind;
  EXPECT_EQ(kinds["/"], 1);
  EXPECT_EQ(kinds[NormalizeFolderPath(std::getenv("HOME"))], 3);
}

}  // namespace
}  // namespace j8
