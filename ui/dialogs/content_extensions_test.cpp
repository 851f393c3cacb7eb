/*
 * Checks the extension lists against a settings store of their own: where a load gets its values,
 * how saved lists come back through the settings and the conduit, and which typed answers become
 * entries. The loaded lists are kept between calls, so the tests reset them wherever the store has
 * to be read again.
 */
#include "ui/dialogs/content_extensions.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "scan/conduit.h"
#include "scan/document_viewer.h"
#include "scan/scanner_host.h"
#include "scan/scanner_host_services.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

using Strings = std::vector<std::string>;

class ContentExtensionsTest : public j8::testing::SandboxTest {
 protected:
  void SetUp() override {
    saved_data_ = DataPath;
    DataPath = sandbox_.Root().string();
    AppSettings = std::make_unique<TAdminIni>(DataPath + "/state.ini");
    // Lists, viewer switch and conduits outlive a test; they are dropped here so that the first
    // list call reads the new store.
    ResetWhitelists();
    ResetUseStellant();
    ResetVarConduitsForTesting();
    SetScanHost(&host_);
  }
  void TearDown() override {
    SetScanHost(nullptr);
    ResetWhitelists();
    ResetUseStellant();
    AppSettings.reset();
    DataPath = saved_data_;
  }
  TServicesScanHost host_;
  std::string saved_data_;
};

TEST_F(ContentExtensionsTest, ListsComeFromTheSettingsOrTheDefaults) {
  const Strings basic_default = DefaultBasicWhitelist();
  ASSERT_EQ(basic_default.size(), 42u);
  struct Case {
    const char* basic;
    const char* full;
    Strings want_basic;
    // 57 is the 42 basic defaults plus 15 viewer types; 17 is .DOC and .TXT plus the same 15.
    size_t want_full;
  } cases[] = {
      {"", "", basic_default, 57},
      // The full list adds the viewer types to the basic list read.
      {" .txt,.Doc,.txt ", "", {".DOC", ".TXT"}, 17},
      {".txt", ".pdf,.TXT", {".TXT"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.basic) + " / " + c.full);
    // Without this the second case would still see the lists loaded for the first.
    ResetWhitelists();
    AppSettings->WriteString("General", "FileWhitelist", c.basic);
    AppSettings->WriteString("General", "FileWhitelist2", c.full);
    EXPECT_EQ(BasicWhitelist(), c.want_basic);
    EXPECT_EQ(FullWhitelist().size(), c.want_full);
    EXPECT_TRUE(std::is_sorted(FullWhitelist().begin(), FullWhitelist().end()));
  }
}

TEST_F(ContentExtensionsTest, SavedListsReachTheSettingsAndTheConduit) {
  ScopedThreadRole ui(ThreadRole::UI);
  AppSettings->WriteString("General", "UseStellant", "0");
  SetWhitelists({".TXT", ".DOC", ".TXT"}, {".PDF", ".TXT"});
  SaveWhitelists();
  EXPECT_EQ(AppSettings->ReadString("General", "FileWhitelist", ""), ".DOC,.TXT");
  EXPECT_EQ(AppSettings->ReadString("General", "FileWhitelist2", ""), ".PDF,.TXT");
  // The lists are already loaded, so only a forced call hands the active one to the conduit.
  LoadWhitelists(true);
  // The viewer is off: the scanner sees the basic list.
  EXPECT_EQ(GetScannerVarConduit(false)->GetExtensions(), ".doc|.txt|");
  // Forgetting the lists makes the next call parse the saved text, which closes the round trip.
  ResetWhitelists();
  EXPECT_EQ(BasicWhitelist(), (Strings{".DOC", ".TXT"}));
}

TEST_F(ContentExtensionsTest, TypedExtensionsAreCleanedOrRefused) {
  struct Case {
    const char* answer;
    const char* entry;  // nullptr: refused
  } cases[] = {
      {"doc", ".DOC"},   {".doc", ".DOC"},   {" md ", ".MD"},  {"*.odt", ".ODT"}, {"x|y", ".XY"},
      {"*?", nullptr},   {"", nullptr},      {".", nullptr},   {"tar.gz", nullptr}, {".a b", nullptr},
      {"a\tb", nullptr}, {"..doc", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // The preset text shows that a refused answer leaves the entry alone.
    std::string entry = "unchanged", error;
    const bool ok = MakeExtensionEntry(c.answer, entry, error);
    EXPECT_EQ(ok, c.entry != nullptr);
    EXPECT_EQ(entry, c.entry ? c.entry : "unchanged");
    EXPECT_EQ(error.empty(), ok);
  }
}

}  // namespace
}  // namespace j8
