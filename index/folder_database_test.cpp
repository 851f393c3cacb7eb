#include "index/folder_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/exception.h"

namespace j8 {
namespace {

class FolderPropsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = ::testing::TempDir() + "fprops_" + std::to_string(reinterpret_cast<uintptr_t>(this));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir;
};

TEST_F(FolderPropsTest, KeysAreCaseInsensitiveButPrefixListsAreExact) {
  TFolderPropsStore store(dir + "/allfprop.dat");
  EXPECT_THROW(store.GetFolderProps("Outlook", "Inbox"), Exception);
  store.LoadFolderProps();
  TFolderProps& p = store.GetFolderProps("Outlook", "Inbox");
  EXPECT_EQ(&store.GetFolderProps("OUTLOOK", "INBOX"), &p);
  store.GetFolderProps("Outlook", "a");
  store.GetFolderProps("Outlook", "b|c");
  store.GetFolderProps("OE", "d");
  EXPECT_EQ(store.ListFolderKeys("Outlook"), (std::vector<std::string>{"a", "b|c", "Inbox"}));
  EXPECT_TRUE(store.ListFolderKeys("outlook").empty());
  EXPECT_EQ(store.ListSubFolderKeys("Outlook", "b"), std::vector<std::string>{"c"});
  EXPECT_EQ(&store.GetFolderProps("outlook", "a"), &store.GetFolderProps("Outlook", "a"));
  store.DeleteFolderProps("oe", "D");
  EXPECT_EQ(store.Count(), 3);
}

TEST_F(FolderPropsTest, SideFilesRoundTripByteExact) {
  {
    TFolderPropsStore store(dir + "/allfprop.dat");
    store.LoadFolderProps();
    TFolderProps& p = store.GetFolderProps("Outlook", "Inbox");
    p.ItemCount = 3;
    p.OtherCount = 4;
    p.ModifiedTime = 0x01D2000012345678ull;
    p.Seen = true;
    store.Unload(true, true);
    EXPECT_FALSE(store.IsLoaded());
  }
  EXPECT_EQ(Bytes(dir + "/allfprop-obj.dat"),
            std::string("\x03\0\0\0\x04\0\0\0\x78\x56\x34\x12\0\0\xD2\x01", 16));
  EXPECT_TRUE(std::filesystem::exists(dir + "/allfprop-offs.dat"));
  TFolderPropsStore again(dir + "/allfprop.dat");
  again.LoadFolderProps();
  const TFolderProps& p = again.GetFolderProps("outlook", "inbox");
  EXPECT_EQ(p.ItemCount, 3);
  EXPECT_EQ(p.ModifiedTime, 0x01D2000012345678ull);
  EXPECT_FALSE(p.Seen);  // not stored
}

TEST_F(FolderPropsTest, ShortObjectsFileClearsTheRest) {
  {
    TFolderPropsStore store(dir + "/notefprop.dat");
    store.LoadFolderProps();
    for (const char* b : {"a", "b", "c"}) store.GetFolderProps("X", b).ItemCount = 7;
    store.Unload(true, true);
  }
  std::filesystem::resize_file(dir + "/notefprop-obj.dat", 40);
  TFolderPropsStore store(dir + "/notefprop.dat");
  store.LoadFolderProps();
  EXPECT_EQ(store.GetFolderProps("X", "a").ItemCount, 7);
  EXPECT_EQ(store.GetFolderProps("X", "b").ItemCount, 7);
  EXPECT_EQ(store.GetFolderProps("X", "c").ItemCount, 0);
}

TEST_F(FolderPropsTest, DamagedKeyFilesGiveAnEmptyList) {
  std::ofstream(dir + "/allfprop.dat") << "junk";
  std::ofstream(dir + "/allfprop-offs.dat") << "\xFF\xFF\xFF\x7F";
  TFolderPropsStore store(dir + "/allfprop.dat");
  store.LoadFolderProps();
  EXPECT_TRUE(store.IsLoaded());
  EXPECT_EQ(store.Count(), 0);
}

TEST_F(FolderPropsTest, RescanDropsUnseenFoldersOfTheSource) {
  TFolderPropsStore store(dir + "/allfprop.dat");
  store.LoadFolderProps();
  for (const char* b : {"a", "b"}) store.GetFolderProps("Outlook", b).Seen = true;
  store.GetFolderProps("OE", "c").Seen = true;
  store.ClearSeen("Outlook", false);
  store.GetFolderProps("Outlook", "a").Seen = true;
  store.DeleteUnseen("Outlook", false);
  EXPECT_EQ(store.ListFolderKeys("Outlook"), std::vector<std::string>{"a"});
  EXPECT_EQ(store.ListFolderKeys("OE"), std::vector<std::string>{"c"});
  store.ClearSeen("", true);
  store.DeleteUnseen("", true);
  EXPECT_EQ(store.Count(), 0);
}

}  // namespace
}  // namespace j8
