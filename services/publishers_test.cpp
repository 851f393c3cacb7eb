/*
 * Registers publisher folders under a sandbox fixture, then checks the merged list and the path
 * lookups against it. The list is process-wide and built once, so the fixture frees it after each
 * test; otherwise the next load would return at once with the old folders.
 */
#include "services/publishers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "services/identity.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

class PublishersTest : public j8::testing::SandboxTest {
 protected:
  void TearDown() override { FreePublisherDatabases(); }
  void Register(plat::Hive hive, const std::string& publisher, const std::string& name,
                const std::string& folder) {
    auto key = plat::RegKey::Open(
        hive, "\\Software\\" + GetProductName() + "\\Publishers\\" + publisher + "\\Databases",
        plat::RegAccess::Write, true);
    // A failure here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(key);
    key->Write(name, plat::RegValue::String(folder));
  }
};

TEST_F(PublishersTest, FoldersMergeAndMatchByWholeComponents) {
  Register(plat::Hive::CurrentUser, "A", "1", "/pub/docs");
  Register(plat::Hive::CurrentUser, "A", "2", "/pub/docs/old");  // inside the first: not added
  Register(plat::Hive::CurrentUser, "B", "1", "/data/x/");
  Register(plat::Hive::CurrentUser, "B", "2", "/data");  // holds /data/x: replaces it
  Register(plat::Hive::CurrentUser, "C", "1", "/Mixed/Case");
  Register(plat::Hive::LocalMachine, "M", "1", "/machine");
  LoadPublisherDatabases(true);
  // Compared without order, since the list follows the order in which the registry names its
  // values. Of publisher B's two folders "/data" alone remains whichever is read first.
  EXPECT_THAT(PublisherDatabases(), ::testing::UnorderedElementsAre("/pub/docs", "/data", "/Mixed/Case"));
  struct Case {
    const char* path;
    bool in;
  } cases[] = {{"/pub/docs", true},      {"/pub/docs/a.txt", true}, {"/pub/docsx/a.txt", false},
               {"/pub", false},          {"/data/y/z", true},       {"/database", false},
               {"/mixed/case/f", false}, {"/Mixed/Case/f", true},   {"/machine/f", false}};
  // The path is printed on failure to tell which row went wrong.
  for (const auto& c : cases) EXPECT_EQ(IsInPublisherDatabase(c.path), c.in) << c.path;

  // Built once per run: a second load changes nothing until the list is freed.
  LoadPublisherDatabases(false);
  EXPECT_FALSE(IsInPublisherDatabase("/machine/f"));
  FreePublisherDatabases();
  LoadPublisherDatabases(false);
  EXPECT_TRUE(IsInPublisherDatabase("/machine/f"));
}

// A missing Publishers key gives an empty list, not an error.
TEST_F(PublishersTest, NoKeysNoFolders) {
  LoadPublisherDatabases(true);
  EXPECT_TRUE(PublisherDatabases().empty());
  EXPECT_FALSE(IsInPublisherDatabase("/anything"));
}

}  // namespace
}  // namespace j8
