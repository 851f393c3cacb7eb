/*
 * Checks two plain functions against fixed strings: the icon key derived from a row's type, name,
 * path and flags, and the one-line report about missing databases.
 */
#include "ui/list/engine_row_source.h"

#include <gtest/gtest.h>

namespace j8 {
namespace {

TEST(FileIconKey, ComesFromTheTypeTheFolderFlagOrTheExtension) {
  struct Case {
    const char* type;
    const char* name;
    const char* path;
    const char* flags;
    const char* key;
  } cases[] = {
      {"Email Message", "x.eml", "/m/", "000", ".msg"},
      {"Contact", "bob", "/c/", "", ".vcf"},
      {"Text Document", "notes.tar.gz", "/home/u/", "010", ".gz"},
      {"Folder", "docs", "/home/u/docs", "001", "/home/u/docs/"},
      {"Folder", "docs", "", "001", "."},   // a folder without a path: by its name
      {"File", "README", "/x/", "1", "."},  // short flags are padded with "0"
      {"", "a.txt", "/x/", "000", ""},
  };
  // Only the last extension counts, so "notes.tar.gz" gives ".gz". EXPECT_EQ lets the loop go on
  // after a mismatch, and the name tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(FileIconKey(c.type, c.name, c.path, c.flags), c.key) << c.name;
}

TEST(MissingDatabaseReport, NamesTheTabAndEveryDatabase) {
  EXPECT_EQ(MissingDatabaseReport(7, {100, 101}), "tab.id=7: 100 101 (NON CRASH)");
  EXPECT_EQ(MissingDatabaseReport(0, {}), "tab.id=0: (NON CRASH)");
}

}  // namespace
}  // namespace j8
