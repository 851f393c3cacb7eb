// The Notes access rules: mapped readers and their fallbacks, reminder and
// recurrence texts, database paths and keys, the list entries, and the
// fixture backend's confinement and changes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/str_utils.h"
#include "lotus/lotus_access.h"
#include "lotus/lotus_actions.h"
#include "lotus/lotus_kinds.h"
#include "lotus/lotus_list_builder.h"
#include "lotus/lotus_scanner.h"
#include "lotus/notes_fixture.h"
#include "services/identity.h"
#include "services/settings_safe_ini.h"
#include "testing/sandbox.h"

namespace j8::test {
namespace {

namespace fs = std::filesystem;

// Each test gets a sandbox of its own. The mapping file is found through the global DataPath, so
// pointing that at the sandbox keeps LotusMapping.ini apart from real data, and the fixture
// backend serves databases from the "notes" folder below it.
class LotusAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value is saved before the overwrite, because TearDown puts it back for tests that
    // run later in the same process.
    saved_ = DataPath;
    DataPath = sandbox_.Home().string();
    folder_ = sandbox_.Home() / "notes";
    fs::create_directories(folder_);
    backend_ = MakeNotesFixtureBackend(folder_.string());
  }
  void TearDown() override { DataPath = saved_; }
  // One note of a database written from `items` ("item ..." lines).
  std::unique_ptr<INotesNote> Note(const std::string& items) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Open reads it. A second call overwrites t.nsf, leaving one note with id 5 in view V.
    std::ofstream(folder_ / "t.nsf") << "view = V\nnote = 5\nin = V\n" << items;
    // The database is kept in a member so that it stays open while the caller uses the returned
    // note; the next call replaces it.
    db_ = backend_->NewDatabase();
    db_->Open("", "t.nsf");
    return db_->OpenNote(5);
  }

  j8::testing::Sandbox sandbox_;
  std::string saved_;
  fs::path folder_;
  std::unique_ptr<INotesBackend> backend_;
  std::unique_ptr<INotesDatabase> db_;
};

// Separates two kinds of reader: the mail readers fall back to the standard field when the mapped
// item is missing, while ReadText returns an empty text.
TEST_F(LotusAccessTest, MappedReadersFallBackOnlyWhereTheyShould) {
  TLotusMapping mapping;
  mapping.WriteMappingTemplate("t.nsf");
  auto note = Note("item Subject = text: Standard subject\nitem Topic2 = text: Mapped\n");
  TLotusNoteReader r(mapping, *note, "t.nsf");
  EXPECT_EQ(r.ReadSubject(), "Standard subject") << "empty mapping value: the standard field";
  EXPECT_EQ(r.ReadText("Subject", true), "Standard subject") << "the key is the default item";
  EXPECT_EQ(r.ReadText("Subject", false), "") << "optional fields need a mapped item";

  // The mapping is changed through a second TSafeIni on the same file. A fresh TLotusMapping is
  // made after each change, so the test does not depend on when an existing one notices new
  // values. "Topic" is not an item of the note; "Topic2" is.
  TSafeIni ini(DataPath + "/LotusMapping.ini");
  ini.WriteString("t.nsf", "Subject", "Topic");
  TLotusMapping remapped;
  TLotusNoteReader r2(remapped, *note, "t.nsf");
  EXPECT_EQ(r2.ReadSubject(), "Standard subject") << "a mapped item that is missing: the standard field";
  EXPECT_EQ(r2.ReadText("Subject", true), "") << "an ordinary reader does not fall back";
  ini.WriteString("t.nsf", "Subject", "Topic2");
  TLotusMapping remapped2;
  EXPECT_EQ(TLotusNoteReader(remapped2, *note, "t.nsf").ReadSubject(), "Mapped");
}

// The table fixes how the repeat items become words. Weekday 3 is Wednesday; in "2.1" the whole
// part is the week and the decimal the weekday, giving the 2nd Monday; a yearly repeat takes its
// day from the start, March 05. Weekday 9 and a note without "Repeats" give an empty text.
TEST_F(LotusAccessTest, ReminderAndRecurrenceTexts) {
  TLotusMapping mapping;
  TDateTime start = 0;
  ASSERT_TRUE(ParseYMDDateTime("2005-03-05 10:00", start));
  struct Case {
    std::string items, recurrence;
  } cases[] = {
      {"item Repeats = text: 1\nitem RepeatUnit = text: W\nitem RepeatAdjust = text: 3\n"
       "item RepeatInterval = text: 1\n",
       "every Wednesday"},
      {"item Repeats = text: 1\nitem RepeatUnit = text: MP\nitem RepeatAdjust = number: 2.1\n"
       "item RepeatInterval = text: 1\n",
       "every 2nd Monday"},
      {"item Repeats = text: 1\nitem RepeatUnit = text: MD\nitem RepeatAdjust = text: 15\n"
       "item RepeatInterval = text: 2\n",
       "every 2nd 15th of the month"},
      {"item Repeats = text: 1\nitem RepeatUnit = text: D\nitem RepeatInterval = text: 1\n", "every day"},
      {"item Repeats = text: 1\nitem RepeatUnit = text: Y\nitem RepeatInterval = text: 1\n", "every March 05"},
      {"item Repeats = text: 1\nitem RepeatUnit = text: W\nitem RepeatAdjust = text: 9\n"
       "item RepeatInterval = text: 1\n",
       ""},
      {"item RepeatUnit = text: D\n", ""},
  };
  for (const Case& c : cases) {
    auto note = Note(c.items);
    EXPECT_EQ(TLotusNoteReader(mapping, *note, "t.nsf").ReadRecurrenceText(start), c.recurrence) << c.items;
  }
  // Text that is no number must raise an error, unlike the out-of-range weekday 9 above, which
  // gives an empty text.
  auto junk = Note("item Repeats = text: 1\nitem RepeatUnit = text: W\nitem RepeatAdjust = text: junk\n");
  EXPECT_THROW(TLotusNoteReader(mapping, *junk, "t.nsf").ReadRecurrenceText(start), EConvertError);

  // The expected offsets are in minutes: with unit D or M the number counts minutes, with H hours
  // (2 gives 120), and without a unit days (1 gives 1440).
  struct Alarm {
    std::string items;
    double minutes;
  } alarms[] = {{"item $AlarmOffset = number: -15\nitem $AlarmUnit = text: D\n", -15},
                {"item $AlarmOffset = number: 2\nitem $AlarmUnit = text: H\n", 120},
                {"item $AlarmOffset = number: 30\nitem $AlarmUnit = text: M\n", 30},
                {"item $AlarmOffset = number: 1\n", 1440}};
  // Times are fractions of a day, so minutes are divided by 1440; the tolerance of 1e-9 day is
  // about 0.09 milliseconds.
  for (const Alarm& a : alarms) {
    auto note = Note(a.items);
    EXPECT_NEAR(TLotusNoteReader(mapping, *note, "t.nsf").ReadAlarmTime(start), start + a.minutes / 1440, 1e-9)
        << a.items;
  }
  // Without an offset the answer is 0, not the start time itself.
  auto none = Note("item Subject = text: x\n");
  EXPECT_EQ(TLotusNoteReader(mapping, *none, "t.nsf").ReadAlarmTime(start), 0);
}

TEST(LotusNamesTest, PathsKeysEntriesAndViews) {
  EXPECT_TRUE(SameDatabasePath("Srv1!Mail\\JDoe.nsf", "srv1 ! mail\\jdoe.NSF"));
  EXPECT_TRUE(SameDatabasePath("!mail.nsf", "mail.nsf"));
  EXPECT_FALSE(SameDatabasePath("a!mail.nsf", "mail.nsf"));
  EXPECT_EQ(LotusDatabaseKey("mail\\jdoe.nsf").size(), 8u);
  // An entry is the database key, "::", the view, a backslash and the number padded to ten digits.
  // View names may hold backslashes too, so the view has to end at the last one, as the
  // "Projects\2005" case below shows.
  EXPECT_EQ(LotusEntry("0A1B2C3D", "($Inbox)", 123), "0A1B2C3D::($Inbox)\\0000000123");
  EXPECT_EQ(EntryViewName("0A1B2C3D::($Inbox)\\0000000123"), "Inbox");
  EXPECT_EQ(EntryViewName("0A1B2C3D::Projects\\2005\\0000000123"), "Projects\\2005");
  EXPECT_EQ(Summary106("$Name=x\r\n$106=2048.7\r\nmore"), 2048u);
  EXPECT_EQ(Summary106("$106=2048"), 0u) << "no line end";
  EXPECT_TRUE(LotusMailViewWanted("Projects\\2005"));
  EXPECT_TRUE(LotusMailViewWanted("($Sent)"));
  EXPECT_FALSE(LotusMailViewWanted("(Rules)"));
  EXPECT_TRUE(LotusContactsViewWanted("Contacts\\By Category"));
  EXPECT_EQ(LotusCategoryName("PC"), "Phone Calls");
  EXPECT_EQ(CommaText({"Jo", "Lee, Ann"}), "Jo,\"Lee, Ann\"");
  EXPECT_EQ(CommaText({"say \"hi\""}), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CommaText({""}), "\"\"");
}

TEST_F(LotusAccessTest, TheFixtureStaysInsideItsFolderAndNeverBlocks) {
  // This file exists, so the refusals of its two paths below come from where it lies and not from
  // its absence.
  std::ofstream(sandbox_.Home() / "outside.nsf") << "view = V\n";
  auto db = backend_->NewDatabase();
  for (const std::string& path : std::vector<std::string>{"../outside.nsf", (sandbox_.Home() / "outside.nsf").string(),
                                                          "srv!x.nsf", "missing.nsf"})
    EXPECT_THROW(db->Open("", path), ENotesError) << path;
  EXPECT_THROW(db->Open("srv", "t.nsf"), ENotesError);
  // Opening a FIFO for reading normally waits for a writer, so a backend that opened it plainly
  // would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((folder_ / "fifo.nsf").c_str(), 0600), 0);
  EXPECT_THROW(db->Open("", "fifo.nsf"), ENotesError) << "a FIFO is refused without blocking";
  fs::create_directories(folder_ / "dir.nsf");
  EXPECT_THROW(db->Open("", "dir.nsf"), ENotesError);
}

TEST_F(LotusAccessTest, FixtureChangesKeepTheOtherNotes) {
  // The file holds a backslash and an "n" in Body, which must read back as a CR LF line break; the
  // bar separates the entries of a text list.
  std::ofstream(folder_ / "t.nsf") << "view = V\nnote = 1\nunid = AA\nin = V\nitem Body = richtext: a\\nb\n"
                                      "note = 2\nunid = BB\nin = V\nitem Subject = textlist: keep | this\n";
  auto db = backend_->NewDatabase();
  db->Open("", "t.nsf");
  EXPECT_EQ(db->OpenNote(1)->ItemText("Body"), "a\r\nb");
  db->ReplaceItemNumber("BB", "DueState", 9);
  db->DeleteNote(1);
  EXPECT_THROW(db->DeleteNote(1), ENotesError);
  // A new database object reads the file again, which shows that the change and the deletion
  // reached the disk and not just the first object's memory.
  auto again = backend_->NewDatabase();
  again->Open("", "t.nsf");
  EXPECT_EQ(again->OpenNote(1), nullptr);
  auto kept = again->OpenNote(2);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->ItemTextList("Subject"), (std::vector<std::string>{"keep", "this"}));
  EXPECT_EQ(kept->ItemNumber("DueState"), 9);
  EXPECT_EQ(again->ViewEntries("V").size(), 1u);
}

}  // namespace
}  // namespace j8::test
