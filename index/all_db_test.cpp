/*
 * Runs the item databases against a real engine in a temporary data folder and checks what comes
 * back. Items are added through the fixture's helper, then read as stored text, searched as
 * indexed text and rendered as previews, since those three forms of a value may differ. Other
 * cases cover folder properties across unload and reload, the exact set of side files deleted, and
 * source ids. The preview writers are process-wide, so the tests that install them also remove
 * them.
 */
#include "index/all_db.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "index/contact.h"
#include "index/engine_test_support.h"
#include "index/pim_databases.h"
#include "index/pim_databases_format.h"

namespace j8::test {
namespace {
namespace fs = std::filesystem;

// Shared by all the tests here; the helpers take a TDatabase reference, so they work for the
// combined database and the four others alike.
class ItemDatabaseTest : public EngineTest {
 protected:
  // The base set-up runs first, and the folder is then created because the side-file test writes
  // straight into it with ofstream, which does not create directories.
  void SetUp() override {
    EngineTest::SetUp();
    fs::create_directories(DataFolder());
  }
  // Adds one complete item: willAddMore is false, so no further text follows. The returned number
  // is the database's last one, which is right only because nothing else adds items in between.
  int32_t Add(TDatabase& db, TIndexItem& item) {
    plat::ComPtr<IJ8OneUse> token;
    EXPECT_TRUE(db.CanModifyIndex(token));
    EXPECT_EQ(db.AddToIndex(token.Get(), item, false), iarKeptAll);
    return db.GetLastItemNum();
  }
  // Answers -1 when the search itself fails, so an expected 0 really means that the search ran and
  // found nothing.
  int Found(TDatabase& db, const std::string& term, int32_t field) {
    auto r = db.FindItems(ftContainsPrefix, term, field);
    return r ? r->GetItemList(nullptr)->Count() : -1;
  }
};

TEST_F(ItemDatabaseTest, ContactStoresNumbersAndIndexesFormattedDates) {
  TAllDatabase db(ALL_DB, "All", "all", DataFolder());
  db.LoadNow();
  TContact c;
  c.Name = "Ann Lee";
  c.ClientName = "OE";
  // A TDateTime counts days from 1899-12-30, so 38000 is 2004-01-14. Storage must keep the number
  // while the index holds the date.
  c.Birthday = 38000;
  c.FolderPath = "Main/Friends";
  c.Uid = 77;
  // An empty value must leave no trace: the expected field 58 starts with "Radio" and has no blank
  // line before it.
  AppendContactOther(c, "Pager", "");
  AppendContactOther(c, "Radio", "12");
  AppendContactOther(c, "Car", "34");
  const int32_t n = Add(db, c);
  // Expected storage text by field number. Field 43 shows that a date never set is stored as "0",
  // not as empty text.
  const struct {
    int field;
    const char* text;
  } stored[] = {{0, "OE Contacts"}, {1, "Contact"}, {2, "Ann Lee"},   {9, "Friends"},
                {42, "38000"},      {59, "77"},     {58, "Radio: 12\r\nCar: 34"}, {43, "0"}};
  for (const auto& s : stored) EXPECT_EQ(db.GetFieldString(s.field, n), s.text) << s.field;
  EXPECT_EQ(Found(db, "2004", 42), 1);  // indexed as 2004-01-14
  // The raw number must not be searchable, which proves that the indexing text replaced the
  // storage text for this field.
  EXPECT_EQ(Found(db, "38000", 42), 0);
  c.Clear();
  EXPECT_TRUE(c.Name.empty());
  EXPECT_EQ(c.Birthday, 0);
}

TEST_F(ItemDatabaseTest, FolderPropsSurviveAnUnloadAndReload) {
  TAllDatabase db(ALL_DB, "All", "all", DataFolder());
  db.LoadNow();
  db.LoadFolderProps();
  TFolderProps& p = db.GetFolderProps("Outlook", "Inbox");
  p.ItemCount = 3;
  p.ModifiedTime = 42;
  // Destroying is a reason that both saves and releases, hence the check that the properties are
  // no longer loaded. OnLoadComplete is then called by hand to read them back.
  db.HandleUnload(ALL_DB, urDestroy);  // saves and releases
  EXPECT_FALSE(db.FolderProps().IsLoaded());
  EXPECT_EQ(fs::file_size(DataFolder() + "/allfprop-obj.dat"), 16u);
  db.Events()->OnLoadComplete(ALL_DB, false);
  // The lower-case lookup must find the entry made as "Outlook" and "Inbox", so the keys ignore
  // case.
  EXPECT_EQ(db.GetFolderProps("outlook", "inbox").ItemCount, 3);
  EXPECT_EQ(db.GetFolderProps("Outlook", "Inbox").ModifiedTime, 42u);
  // A scan error drops the index's uncommitted work: what was noted since
  // the last save (a store recorded as read) is dropped with it.
  db.GetFolderProps("Outlook", "Inbox").ModifiedTime = 43;
  db.GetFolderProps("Outlook", "Sent").ModifiedTime = 44;
  // This reason releases without saving. The change from 42 to 43 is lost and the last saved 42
  // returns, while "Sent", never saved, comes back as a fresh entry with time 0.
  db.HandleUnload(ALL_DB, urScanError);
  db.Events()->OnLoadComplete(ALL_DB, false);
  EXPECT_EQ(db.GetFolderProps("Outlook", "Inbox").ModifiedTime, 42u);
  EXPECT_EQ(db.GetFolderProps("Outlook", "Sent").ModifiedTime, 0u);
}

TEST_F(ItemDatabaseTest, SideFilesAndPreviewKinds) {
  TAllDatabase db(ALL_DB, "All", "all", DataFolder());
  for (const char* f : {"allfprop.dat", "allfprop-offs.dat", "allfprop-obj.dat", "allinc.ini",
                        "all-email-inc.ini", "calendarfprop.dat"})
    std::ofstream(DataFolder() + "/" + f) << "x";
  db.DeleteSideFiles();
  for (const char* gone : {"allfprop.dat", "allfprop-offs.dat", "allfprop-obj.dat", "allinc.ini"})
    EXPECT_FALSE(fs::exists(DataFolder() + "/" + gone)) << gone;
  // This name starts with the same prefix "all" but must survive, so deletion goes by exact file
  // names and not by a wildcard.
  EXPECT_TRUE(fs::exists(DataFolder() + "/all-email-inc.ini"));
  EXPECT_TRUE(fs::exists(DataFolder() + "/calendarfprop.dat"));

  // The lambda keeps a reference to this local vector, so the writer has to be cleared before the
  // test ends.
  std::vector<std::pair<int, int32_t>> panes;
  SetPanePreviewWriter([&](int kind, int32_t n) { panes.emplace_back(kind, n); });
  SetEmailPreviewWriter([](int32_t n) { return "mail " + std::to_string(n); });
  EXPECT_EQ(db.GetPreviewHtml(5, 0), "");
  EXPECT_EQ(db.GetPreviewHtml(5, kPreviewKindEmail), "mail 5");
  EXPECT_EQ(db.GetPreviewHtml(6, kPreviewKindContacts), "");
  // Exactly one pane call is expected: kinds 0 and 2 must not reach the pane writer, and the
  // contacts kind passes its own number, 6, along with item 6.
  EXPECT_EQ(panes, (std::vector<std::pair<int, int32_t>>{{6, 6}}));
  SetPanePreviewWriter(nullptr);
  SetEmailPreviewWriter(nullptr);
}

TEST_F(ItemDatabaseTest, SourceIdOfCancellingTextsIsOne) {
  // The two equal texts cancel in the exclusive or, leaving 0, which is replaced by 1.
  EXPECT_EQ(MakeSourceId("x", "x", ""), 1);
  EXPECT_NE(MakeSourceId("store", "profile", "Outlook Email"), 1);
}

TEST_F(ItemDatabaseTest, PimItemsRoundTripAndPreview) {
  TJournalDatabase journal(9, "Journal", "journal", DataFolder());
  TOTasksDatabase tasks(10, "OTasks", "otask", DataFolder());
  TNotesDatabase notes(8, "Notes", "note", DataFolder());
  TAppointmentsDatabase calendar(7, "Calendar", "calendar", DataFolder());
  for (TDatabase* db : std::initializer_list<TDatabase*>{&journal, &tasks, &notes, &calendar})
    db->LoadNow();

  TJournal j;
  // Markup in the subject checks escaping: the page may contain it as &lt;script&gt; but never as
  // a tag.
  j.Subject = "<script>x</script>";
  j.Duration = 90;
  // The fraction is the part of the day gone by, so .5 is noon and the preview shows 12:00 PM.
  j.StartTime = 38000.5;
  j.Notes = "a\r\nb";
  j.Client = "Outlook";
  j.FolderPath = "Journal/Work";
  const int32_t jn = Add(journal, j);
  EXPECT_EQ(journal.GetFieldString(4, jn), "90");
  EXPECT_EQ(journal.GetFieldString(3, jn), "38000.5");
  EXPECT_EQ(journal.GetFieldString(10, jn), "Work");
  EXPECT_EQ(journal.GetFieldString(12, jn), "Outlook");
  // The stored text is "90" but the indexed text is a worded duration, so a search for the unit
  // finds the item.
  EXPECT_EQ(Found(journal, "hours", 4), 1);  // indexed as "1 hours"
  const std::string page = journal.GetPreviewHtml(jn, 0);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("<b>Subject:</b> &lt;script&gt;x&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("<b>Notes:</b> a<br>b"), std::string::npos);
  EXPECT_NE(page.find("<b>Start Time:</b> 2004-01-14 12:00 PM"), std::string::npos);

  TOTask t;
  t.Subject = "Plan";
  // Stored as the fraction "0.25" and shown as 25% in the preview.
  t.Complete = 0.25;
  t.TotalWork = 2400;
  t.Eid = "E1";
  t.Eid2 = "E2";
  t.Eid3 = "E3";
  const int32_t tn = Add(tasks, t);
  EXPECT_EQ(tasks.GetFieldString(7, tn), "0.25");
  // TotalWork was given as 2400, yet the word "week" finds it, so this field too is indexed as a
  // worded duration.
  EXPECT_EQ(Found(tasks, "week", 8), 1);
  // The three parts must be joined in order and without a separator.
  EXPECT_EQ(GetTaskEntryId(tn), "E1E2E3");
  EXPECT_NE(tasks.GetPreviewHtml(tn, 0).find("<b>% Complete:</b> 25%"), std::string::npos);

  TNote note;
  note.Subject = "Idea";
  note.Created = 38000;
  const int32_t nn = Add(notes, note);
  EXPECT_EQ(notes.GetFieldString(0, nn), "Idea");
  EXPECT_EQ(notes.GetFieldString(17, nn), "");  // cols

  std::vector<std::pair<int, int32_t>> panes;
  SetPanePreviewWriter([&](int kind, int32_t n) { panes.emplace_back(kind, n); });
  TAppointment a;
  a.Subject = "Meet";
  a.SrcId = -5;
  a.Reminder = 38000.25;
  const int32_t an = Add(calendar, a);
  // A negative source id must survive as signed text, since the ids are 32-bit hashes cast to a
  // signed type.
  EXPECT_EQ(calendar.GetFieldString(30, an), "-5");
  EXPECT_EQ(calendar.GetPreviewHtml(an, 0), "");
  // Like contacts, appointments answer an empty string and have the pane written instead, here
  // with kind 7.
  EXPECT_EQ(panes, (std::vector<std::pair<int, int32_t>>{{7, an}}));
  SetPanePreviewWriter(nullptr);
}

}  // namespace
}  // namespace j8::test
