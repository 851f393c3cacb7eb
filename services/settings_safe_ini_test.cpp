/*
 * Tests the settings store against real files in a sandbox folder, comparing the exact bytes on
 * disk with what the store answers from memory. Most tests place or omit state.ini, construct a
 * store on it, write through it and read the file back. Failures come from a fault hook in the
 * atomic writer or from paths that cannot be read, and a log sink counts the messages. The hook
 * and the sink outlast a store, so the fixture resets both after each test.
 */
#include "services/settings_safe_ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/exception.h"
#include "base/log_sink.h"
#include "platform/registry/atomic_file.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

using j8::testing::ReadFileForTest;

class SafeIniTest : public j8::testing::SandboxTest {
 protected:
  void TearDown() override {
    // The sinks capture locals of the test body by reference, so none may stay installed for the
    // next test to log into.
    plat::SetAtomicWriteFaultForTesting(nullptr);
    SetLogSink(nullptr);
  }
  std::string Path() const { return (sandbox_.Root() / "state.ini").string(); }
};

TEST_F(SafeIniTest, EveryWriteReachesTheFileInItsExactForm) {
  TSafeIni ini(Path());
  ini.WriteString("General", "A", "1");
  EXPECT_EQ(ReadFileForTest(Path()), "[General]\nA=1\n\n");
  ini.WriteInteger("Tabs", "NumTabs", 0);
  // "general" finds the section written as "General", so b joins it and the first spelling stays
  // in the file.
  ini.WriteBool("general", "b", true);
  EXPECT_EQ(ReadFileForTest(Path()), "[General]\nA=1\nb=1\n\n[Tabs]\nNumTabs=0\n\n");
}

TEST_F(SafeIniTest, ReadsTheFileGrammar) {
  sandbox_.WriteFile(
      "state.ini",
      "stray=dropped\r\n[General]\r\n; comment\r\n\r\nPath=C:\\a=b \r\n Spaced = v \r\nnoequals\r\n"
      "[Other]\r\nx=1\r\n[GENERAL]\r\npath=second\r\nlate=2\r\n");
  TSafeIni ini(Path());
  EXPECT_EQ(ini.ReadString("general", "PATH", ""), "second");   // a repeated section and key merge
  EXPECT_EQ(ini.ReadString("General", " Spaced ", ""), " v ");  // nothing is trimmed
  EXPECT_FALSE(ini.ValueExists("General", "stray"));
  EXPECT_FALSE(ini.ValueExists("General", "noequals"));
  std::vector<std::string> sections, keys, lines;
  ini.ReadSections(sections);
  EXPECT_EQ(sections, (std::vector<std::string>{"General", "Other"}));
  ini.ReadSection("General", keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"Path", " Spaced ", "late"}));
  ini.ReadSectionValues("other", lines);
  EXPECT_EQ(lines, std::vector<std::string>{"x=1"});
  EXPECT_TRUE(ini.SectionExists("OTHER"));
  EXPECT_FALSE(ini.SectionExists("None"));
}

// Each kept line carries the number of keys before it: "; the folder" 0, "noequals" 1, "; at the
// end" 2. The new key C gets index 2, so the last comment is written before it.
TEST_F(SafeIniTest, LinesThatAreNoEntryAreKeptWhereTheyStandThroughASave) {
  sandbox_.WriteFile("state.ini",
                     "; settings of J8\nstray line\n[General]\n; the folder\nPath=/a\nnoequals\nB=1\n; at the end\n"
                     "[Other]\nx=1\n");
  TSafeIni ini(Path());
  ini.WriteString("General", "C", "3");
  ini.WriteString("Other", "x", "2");
  EXPECT_EQ(ReadFileForTest(Path()),
            "; settings of J8\nstray line\n[General]\n; the folder\nPath=/a\nnoequals\nB=1\n; at the end\nC=3\n\n"
            "[Other]\nx=2\n\n");
}

TEST_F(SafeIniTest, MissingFileGivesAnEmptyStore) {
  TSafeIni ini(Path());
  EXPECT_EQ(ini.ReadString("General", "x", "def"), "def");
  // Neither loading nor reading creates the file; that takes a write.
  EXPECT_FALSE(std::filesystem::exists(Path()));
}

TEST_F(SafeIniTest, AFileThatCannotBeReadIsNeverSavedOver) {
  namespace fs = std::filesystem;
  std::vector<std::string> logged;
  SetLogSink([&](std::string_view line) { logged.emplace_back(line); });
  // A link to itself cannot be opened; a folder opens but cannot be read.
  for (bool as_folder : {false, true}) {
    // Clears what the previous pass left at the path. For a link this removes the link itself.
    fs::remove_all(Path());
    if (as_folder)
      fs::create_directory(Path());
    else
      fs::create_symlink(Path(), Path());
    logged.clear();
    TSafeIni ini(Path());
    // The link fails on opening with an error other than "no such file"; the folder fails at the
    // first getline, which sets bad(). Both end in LoadFailed, which logs once.
    ASSERT_EQ(logged.size(), 1u) << as_folder;
    EXPECT_NE(logged[0].find("could not read " + Path()), std::string::npos) << logged[0];
    ini.WriteString("General", "A", "1");
    // The value is in memory although Save refused to write, which adds the second log line.
    EXPECT_EQ(ini.ReadString("General", "A", ""), "1");
    EXPECT_TRUE(as_folder ? fs::is_directory(Path()) : fs::is_symlink(Path())) << as_folder;
    EXPECT_EQ(logged.size(), 2u);  // the refused save
  }
}

TEST_F(SafeIniTest, IntegerAndBooleanTexts) {
  struct Case {
    const char* text;
    int expected;
  };
  // The default is -1. "12a" fails because text is left over, "99999999999" because it does not
  // fit an int, and "0x" because it has no digits. " 12 " passes since integers are trimmed on
  // reading.
  const Case cases[] = {{"0x1F", 31}, {"0X10", 16}, {" 12 ", 12}, {"-5", -5},          {"abc", -1},
                        {"", -1},     {"0x", -1},   {"12a", -1},  {"99999999999", -1}, {"0xFFFFFFFF", -1}};
  TSafeIni ini(Path());
  for (const Case& c : cases) {
    ini.WriteString("S", "k", c.text);
    EXPECT_EQ(ini.ReadInteger("S", "k", -1), c.expected) << '"' << c.text << '"';
  }
  ini.WriteString("S", "b", "2");
  EXPECT_TRUE(ini.ReadBool("S", "b", false));
  ini.WriteString("S", "b", "0");
  EXPECT_FALSE(ini.ReadBool("S", "b", true));
  // "yes" is no integer, so the answer is the default and not a reading of the word.
  ini.WriteString("S", "b", "yes");
  EXPECT_TRUE(ini.ReadBool("S", "b", true));
  EXPECT_FALSE(ini.ReadBool("S", "missing", false));
}

TEST_F(SafeIniTest, FloatsAndDatesUseFixedForms) {
  TSafeIni ini(Path());
  ini.WriteFloat("S", "f", 1.5);
  EXPECT_EQ(ini.ReadString("S", "f", ""), "1.5");
  EXPECT_EQ(ini.ReadFloat("S", "f", 0), 1.5);
  // Parsing stops at the comma after 1, and the leftover text turns the result into the default 9.
  ini.WriteString("S", "f", "1,5");
  EXPECT_EQ(ini.ReadFloat("S", "f", 9), 9);

  // The fraction 0.75 is 64800 seconds, which is 18:00:00.
  ini.WriteDateTime("S", "d", 38710.75);
  EXPECT_EQ(ini.ReadString("S", "d", ""), "2005-12-24 18:00:00");
  EXPECT_DOUBLE_EQ(ini.ReadDateTime("S", "d", 0), 38710.75);
  // The day is cut off, not rounded: 45351.9 is still 2024-02-29.
  ini.WriteDate("S", "d", 45351.9);
  EXPECT_EQ(ini.ReadString("S", "d", ""), "2024-02-29");
  ini.WriteTime("S", "t", 0.5);
  EXPECT_EQ(ini.ReadString("S", "t", ""), "12:00:00");
  EXPECT_DOUBLE_EQ(ini.ReadTime("S", "t", 0), 0.5);

  // Fields out of range are refused, not wrapped into range ("257" is not month 1).
  for (const char* bad : {"", "2005-02-30", "2005-12-24 25:00", "12:61", "2005-12-24x", "tomorrow",
                          "2005-257-01", "2005-01-257", "67536-01-01", "2005-12-24 12:00:60"}) {
    // The texts fail at different stages: "tomorrow" has no number to start with, "2005-12-24x"
    // lacks the blank before a time, and "2005-02-30" has the right form but is no real date. The
    // default -7 shows that no partial result gets through.
    ini.WriteString("S", "d", bad);
    EXPECT_EQ(ini.ReadDateTime("S", "d", -7), -7) << bad;
  }
}

TEST_F(SafeIniTest, EraseAndDeleteChangeMemoryUntilTheNextSave) {
  sandbox_.WriteFile("state.ini", "[A]\nx=1\ny=2\n\n[B]\nz=3\n\n");
  TSafeIni ini(Path());
  // "a" and "Z" differ in case from the file, so the lookups of both calls are covered too.
  ini.EraseSection("a");
  ini.DeleteKey("B", "Z");
  EXPECT_FALSE(ini.SectionExists("A"));
  EXPECT_EQ(ReadFileForTest(Path()), "[A]\nx=1\ny=2\n\n[B]\nz=3\n\n");
  ini.WriteString("C", "k", "v");
  // B lost its last key but stays as an empty section; A is gone entirely. The write to C carries
  // both earlier changes to disk.
  EXPECT_EQ(ReadFileForTest(Path()), "[B]\n\n[C]\nk=v\n\n");
}

TEST_F(SafeIniTest, FailedSaveKeepsTheOldFileAndTheValueInMemory) {
  std::vector<std::string> logged;
  std::mutex m;
  SetLogSink([&](std::string_view line) {
    std::lock_guard<std::mutex> lock(m);
    logged.emplace_back(line);
  });
  TSafeIni ini(Path());
  ini.WriteString("General", "A", "old");
  const std::string before = ReadFileForTest(Path());

  for (const char* step : {"open", "write", "fsync", "rename"}) {
    // The hook is asked at each step of the write, and a value other than 0 makes that step fail
    // with this error. Going through the steps shows that the old file survives a failure at any
    // of the four.
    plat::SetAtomicWriteFaultForTesting([step](std::string_view s) { return s == step ? ENOSPC : 0; });
    EXPECT_NO_THROW(ini.WriteString("General", "A", std::string("new-") + step));
    EXPECT_EQ(ReadFileForTest(Path()), before) << step;
    EXPECT_EQ(ini.ReadString("General", "A", ""), std::string("new-") + step);
  }
  // One line for each failed save; the first successful write logs nothing.
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_NE(logged[0].find("(NON CRASH)"), std::string::npos);
  EXPECT_NE(logged[0].find("state.ini"), std::string::npos);

  plat::SetAtomicWriteFaultForTesting(nullptr);
  ini.WriteString("General", "B", "1");
  // A holds the value of the last failed write, which memory kept, and it reaches the file
  // together with B.
  EXPECT_EQ(ReadFileForTest(Path()), "[General]\nA=new-rename\nB=1\n\n");
  // The failed attempts must not leave temporary files behind.
  for (const auto& e : std::filesystem::directory_iterator(sandbox_.Root()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(SafeIniTest, OnlyAWriteThatChangesTheTextRewritesTheFile) {
  // CR LF and the missing empty line at the end differ from the form Save writes, so this also
  // shows that the comparison uses the normalized text.
  sandbox_.WriteFile("state.ini", "[General]\r\nA=1\r\n");
  TSafeIni ini(Path());
  struct stat before {};
  ASSERT_EQ(::stat(Path().c_str(), &before), 0);
  ini.WriteString("general", "A", "1");
  ini.WriteInteger("General", "A", 1);
  ini.UpdateFile();
  struct stat same {};
  ASSERT_EQ(::stat(Path().c_str(), &same), 0);
  EXPECT_EQ(same.st_ino, before.st_ino);  // each save replaces the file with a new one
  EXPECT_EQ(ReadFileForTest(Path()), "[General]\r\nA=1\r\n");

  // A change whose save failed is saved by the next save, even one that
  // changes nothing more.
  plat::SetAtomicWriteFaultForTesting([](std::string_view s) { return s == "rename" ? ENOSPC : 0; });
  // The rename fails, so the store still takes A=1 as the text on disk. The UpdateFile below
  // therefore finds a difference and saves without a new value.
  ini.WriteString("General", "A", "2");
  plat::SetAtomicWriteFaultForTesting(nullptr);
  ini.UpdateFile();
  EXPECT_EQ(ReadFileForTest(Path()), "[General]\nA=2\n\n");
  struct stat after {};
  ASSERT_EQ(::stat(Path().c_str(), &after), 0);
  ini.WriteString("General", "A", "2");
  struct stat last {};
  ASSERT_EQ(::stat(Path().c_str(), &last), 0);
  // The same inode means that the file was not replaced.
  EXPECT_EQ(last.st_ino, after.st_ino);
}

TEST_F(SafeIniTest, HeldSavesWriteTheFileOnceWhenTheLastHoldEnds) {
  TSafeIni ini(Path());
  ini.WriteString("General", "A", "1");
  {
    TSafeIniSaveHold outer(&ini);
    {
      TSafeIniSaveHold inner(&ini);
      ini.WriteString("General", "A", "2");
      ini.WriteInteger("General", "B", 3);
    }
    // The inner hold has ended but the count is still 1, so even a direct UpdateFile just notes
    // that a save is due.
    ini.UpdateFile();
    EXPECT_EQ(ReadFileForTest(Path()), "[General]\nA=1\n\n");
    EXPECT_EQ(ini.ReadString("General", "A", ""), "2");
  }
  // The end of the outer hold brings the count to 0 and writes both changes in one save.
  EXPECT_EQ(ReadFileForTest(Path()), "[General]\nA=2\nB=3\n\n");
  // A null store is allowed, and the hold then does nothing at either end.
  TSafeIniSaveHold none(nullptr);
}

TEST_F(SafeIniTest, TextWithLineBreaksCannotMakeEntriesOfItsOwn) {
  std::vector<std::string> logged;
  SetLogSink([&](std::string_view line) { logged.emplace_back(line); });
  TSafeIni ini(Path());
  ini.WriteString("Tabs", "Tab0File", "/data/x.table");
  // Written as it stands, this value would come back on the next load as a section General with a
  // key ServerMode. The write is refused whole, so the earlier value remains.
  ini.WriteString("Tabs", "Tab0File", "/data/evil\n[General]\nServerMode=1");
  // The section name is checked like the value, and no section is added to memory or file.
  ini.WriteString("Tabs\r\n[General]", "k", "v");
  EXPECT_EQ(ini.ReadString("Tabs", "Tab0File", ""), "/data/x.table");
  EXPECT_EQ(ReadFileForTest(Path()), "[Tabs]\nTab0File=/data/x.table\n\n");
  EXPECT_EQ(logged.size(), 2u);
}

TEST_F(SafeIniTest, UseFromAnotherThreadFailsAnAssertionNamingThisStore) {
  TSafeIni ini(Path());
  std::string message;
  std::thread other([&] {
    // Caught inside the thread, since an exception leaving a thread function ends the process.
    try {
      ini.ReadString("General", "A", "");
    } catch (const EAssertionFailed& e) {
      message = e.what();
    }
  });
  // join makes the message written by the other thread visible here before it is read.
  other.join();
  EXPECT_NE(message.find("settings_safe_ini"), std::string::npos) << message;
}

}  // namespace
}  // namespace j8
