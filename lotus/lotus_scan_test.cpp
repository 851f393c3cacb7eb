// The Lotus connector end to end: the four scanners on the real scanner
// thread read Notes databases of the fixture backend into the real engine.
// Each kind is found by its words; a database that did not change is not
// walked again, a changed one is; the item actions reach the database; bad
// notes are logged and the scan goes on; without a backend nothing is
// indexed and "not available" is logged once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "index/all_db.h"
#include "index/pim_databases.h"
#include "lotus/lotus_access.h"
#include "lotus/lotus_actions.h"
#include "lotus/lotus_kinds.h"
#include "lotus/notes_fixture.h"
#include "mail/email_message.h"
#include "mail/mail_seams.h"
#include "scan/conduit.h"
#include "scan/scanner_engine_fixture.h"
#include "scan/scanner_thread.h"
#include "services/optional_features.h"
#include "services/usage_log.h"

namespace j8::test {
namespace {

namespace fs = std::filesystem;

// One mail file feeds three kinds: notes 101 to 104 are for the mail scanner, 201 and 202 for the
// calendar and 301 for the to-dos. Each note carries an animal name of its own as a search word,
// so a hit tells exactly which note was indexed. Notes 102, 104 and 202 are there to be left out:
// an unwanted view, no sender or recipient, and a RepeatAdjust that is no number.
const char* const kMailDb = R"(# jdoe's mail
view = ($Inbox)
view = (Rules)
view = Projects\2005
view = ($Meetings)
view = ($ToDo)

note = 101
unid = 0000000000000000000000000000A101
in = ($Inbox)
summary = $106=4096\n
item Subject = text: Quarterly marmot report
item From = text: Ann Lee <ann@example.com>
item SendTo = textlist: jo@example.com|bob@example.com
item DeliveredDate = time: 2026-11-30 09:15:00
item Body = richtext: The figures are in the capybara sheet.\nSee you.
attachment figures.txt = the attached ocelot numbers

note = 102
in = (Rules)
item Subject = text: Rulebook weasel
item From = text: rules@example.com

note = 103
in = Projects\2005
item Subject = text: Project ibex plan
item From = text: Cy <cy@example.com>
item SendTo = text: jo@example.com
item Body = richtext: Ibex details.

note = 104
in = ($Inbox)
item Subject = text: Orphan narwhal

note = 201
unid = 0000000000000000000000000000A201
in = ($Meetings)
item Subject = text: Budget walrus meeting
item Location = text: Room 4
item STARTDATETIME = time: 2026-12-01 10:00:00
item EndDateTime = time: 2026-12-01 11:00:00
item Categories = textlist: P
item Repeats = text: 1
item RepeatUnit = text: W
item RepeatAdjust = text: 3
item RepeatInterval = text: 1
item $AlarmOffset = number: -15
item $AlarmUnit = text: D

note = 202
in = ($Meetings)
item Subject = text: Broken gecko meeting
item STARTDATETIME = time: 2026-12-02 10:00:00
item EndDateTime = time: 2026-12-02 11:00:00
item Repeats = text: 1
item RepeatUnit = text: W
item RepeatAdjust = text: junk

note = 301
unid = 0000000000000000000000000000A301
in = ($ToDo)
item Subject = text: File the yak forms
item STARTDATETIME = time: 2026-12-03 09:00:00
item StartDate = time: 2026-12-03 09:00:00
item DueDate = time: 2026-12-10 17:00:00
item DueState = number: 1
item Importance = text: 99
item TaskType = text: 2
)";

const char* const kNamesDb = R"(view = Contacts
view = ($Users)

note = 401
unid = 0000000000000000000000000000A401
in = Contacts
item FirstName = text: Jo
item LastName = text: Doe
item FullName = text: Jo Doe
item MailAddress = text: jo@example.com
item CompanyName = text: Quokka Ltd
)";

// Gives each test its own Notes files, settings and feature switch on top of the engine fixture. A
// test picks the backend itself, creates the three item databases and then calls RunScans, which
// may be called repeatedly to see what a later scan does with items already indexed.
class LotusScanTest : public ScannerEngineFixture {
 protected:
  void SetUp() override {
    ScannerEngineFixture::SetUp();
    notes_ = fs::path(DataFolder()).parent_path() / "notes";
    fs::create_directories(notes_ / "mail");
    Write(notes_ / "mail/jdoe.nsf", kMailDb);
    Write(notes_ / "names.nsf", kNamesDb);
    Write(notes_ / "notes.ini", "MailFile=mail\\jdoe.nsf\nNAMES=names.nsf\n");
    SetFeature(true);
    // The names database is not in the data folder's "mail\" subfolder.
    AppSettings->WriteString("GeneralAllLotusDBOptions", "000000.Name", "mail\\jdoe.nsf");
    AppSettings->WriteString("GeneralAllLotusDBOptions", "000001.Name", "names.nsf");
    ResetLotusAvailabilityForTesting();
  }
  // Clears the backend as well as the feature, since the test without a backend sets none and
  // relies on no earlier test having left one behind.
  void TearDown() override {
    SetFeature(false);
    SetNotesBackend(nullptr);
    ResetLotusAvailabilityForTesting();
    ScannerEngineFixture::TearDown();
  }
  // Binary mode keeps line ends as written on every platform. The temporary stream closes at the
  // end of the statement, so the file is complete before a scan opens it.
  static void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void SetFeature(bool on) {
    AppSettings->WriteString("OptionalFeatures", "Lotus", on ? "1" : "0");
    // The setting is written first and then loaded, so that the new value is the one picked up.
    LoadOptionalFeatures();
  }
  std::string Log(const std::string& name) { return Read(fs::path(DataFolder()) / name); }

  // The items found by a word in a field; in the combined database only
  // messages and contacts (attachments carry their message's subject).
  std::vector<int> Find(TDatabase& db, const std::string& word, int field) {
    std::vector<int> out;
    // Held until the function returns, so the search and the field reads below happen under one
    // hold of the database lock.
    DBAccessLockHold hold;
    auto r = db.FindItems(ftContainsPrefix, word, field);
    auto list = r ? r->GetItemList(nullptr) : nullptr;
    for (int i = 0; list && i < list->Count(); ++i) {
      const int item = list->Item(i);
      // Without this test "marmot" would give two hits in the combined database, the message of
      // note 101 and its figures.txt, which carries the same subject.
      if (db.GetDbId() != ALL_DB || db.GetFieldString(mailfield::kType, item).find("Attached)") == std::string::npos) out.push_back(item);
    }
    return out;
  }

  // Runs the four Lotus scans on a fresh scanner thread until each is
  // complete (or a minute passed); answers whether all completed.
  bool RunScans() {
    // Scan states and thread start afresh on each call; a "complete" left from an earlier run
    // would otherwise end the wait below at once.
    ResetVarConduitsForTesting();
    ResetScannerThreadForTesting();
    InstallMailSeams();
    TConnectorSeams& seams = ConnectorSeams();
    // Set after InstallMailSeams, so the Lotus creators stand whatever that call puts in place.
    seams.CreateLotusEmailScanner = CreateLotusEmailScanner;
    seams.CreateLotusContactsScanner = CreateLotusContactsScanner;
    seams.CreateCalendarScanners = CreateLotusCalendarScanner;
    seams.CreateTaskScanners = CreateLotusTasksScanner;
    StartWorkerThreads(60000);
    // Pairs of database and source: mail, contacts, calendar entries and to-dos, as the scanners
    // are registered for them.
    const std::pair<int, int> scans[] = {{ALL_DB, 5}, {ALL_DB, 10}, {7, 2}, {10, 5}};
    {
      auto c = GetScannerVarConduit(true);
      for (auto [db, source] : scans) {
        // This is a copy, so the command has no effect until WriteScanState hands it back. The
        // surrounding block lets go of the conduit before the scanners are released to work.
        auto e = c->CopyScanState(db, source);
        e->SetCommand(1);
        e->SetInitiatedByUser(true);
        c->WriteScanState(*e);
      }
    }
    SignalUIReady();
    auto complete = [&] {
      for (auto [db, source] : scans)
        if (GetScannerVarConduit(false)->CopyScanState(db, source)->State() != kStateComplete) return false;
      return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The test thread plays the part of the UI here and must keep calling SyncScannerToUI between
    // its checks, not just sleep until the deadline.
    while (std::chrono::steady_clock::now() < deadline && !complete()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      SyncScannerToUI();
    }
    // Asked once more after the loop, so scans that finish right at the deadline still count, and
    // before the stop, so that stopping cannot colour the answer.
    const bool done = complete();
    StopWorkerThreads();
    return done;
  }

  fs::path notes_;
};

// Follows the same databases through four scans: a first one that fills the index, one with
// nothing changed, one after a note was added and one after the actions altered the file. The
// steps build on each other, so a new check must fit the state the earlier ones leave.
TEST_F(LotusScanTest, IndexesEveryKindRereadsOnlyChangedDatabasesAndActsOnNotes) {
  SetNotesBackend(MakeNotesFixtureBackend(notes_.string()));
  // These objects live across all the scans of the test; items that a later scan does not walk
  // again must still be found in them.
  auto all = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", DataFolder());
  auto calendar = std::make_unique<TAppointmentsDatabase>(7, "Calendar", "cal", DataFolder());
  auto tasks = std::make_unique<TOTasksDatabase>(10, "Tasks", "tasks", DataFolder());
  ASSERT_TRUE(RunScans()) << Log("usage.log") << Log("emailscan.log");

  // Mail: subject, body, sender, recipient and date; views other than the
  // wanted ones are passed over, and a note with neither sender nor
  // recipient is not indexed.
  const auto marmot = Find(*all, "marmot", mailfield::kSubjectAll);
  // Asserted, not merely expected, because the next line takes the first hit. Comparing later
  // searches with this whole vector shows that body and sender belong to the same single item.
  ASSERT_EQ(marmot.size(), 1u) << Log("emailscan.log");
  const int mail = marmot[0];
  EXPECT_EQ(Find(*all, "capybara", mailfield::kBody), marmot);
  EXPECT_EQ(Find(*all, "Lee", mailfield::kFrom), marmot);
  // bob is the second name in the SendTo list, so this fails if just the first recipient is kept.
  EXPECT_FALSE(Find(*all, "bob", mailfield::kTo).empty());
  EXPECT_EQ(all->GetFieldString(mailfield::kClient, mail), "Lotus");
  EXPECT_EQ(all->GetFieldString(mailfield::kFolderPath, mail), "Inbox");
  EXPECT_EQ(all->GetFieldString(mailfield::kProfile, mail), "mail\\jdoe.nsf");
  EXPECT_EQ(all->GetFieldString(mailfield::kSize, mail), "4096");
  TDateTime delivered = 0;
  ASSERT_TRUE(ParseYMDDateTime("2026-11-30 09:15:00", delivered));
  // Dates count in days, so the tolerance of 1e-4 is about 8.6 seconds and absorbs the rounding of
  // the date's text form.
  EXPECT_NEAR(std::stod(all->GetFieldString(mailfield::kDate, mail)), delivered, 1e-4);
  EXPECT_EQ(Find(*all, "ibex", mailfield::kSubjectAll).size(), 1u) << "Projects\\2005 is a mail view";
  EXPECT_TRUE(Find(*all, "weasel", mailfield::kSubjectAll).empty()) << "(Rules) is not";
  EXPECT_TRUE(Find(*all, "narwhal", mailfield::kSubjectAll).empty());
  EXPECT_EQ(all->GetFieldString(mailfield::kAttachments, mail), "figures.txt");

  // Contacts, calendar entries and to-dos.
  const auto doe = Find(*all, "Doe", 2);
  ASSERT_EQ(doe.size(), 1u) << Log("contactscan.log");
  EXPECT_EQ(all->GetFieldString(31, doe[0]), "Doe , Jo");
  EXPECT_EQ(all->GetFieldString(48, doe[0]), "Quokka Ltd");
  const auto walrus = Find(*calendar, "walrus", 0);
  ASSERT_EQ(walrus.size(), 1u) << Log("calendarscan.log");
  EXPECT_EQ(calendar->GetFieldString(1, walrus[0]), "Room 4");
  EXPECT_EQ(calendar->GetFieldString(2, walrus[0]), "Projects");
  // 1 December 2026 is a Tuesday, so "Wednesday" cannot come from the start date; it follows from
  // RepeatUnit W with RepeatAdjust 3.
  EXPECT_EQ(calendar->GetFieldString(12, walrus[0]), "every Wednesday");
  TDateTime start = 0;
  ASSERT_TRUE(ParseYMDDateTime("2026-12-01 10:00:00", start));
  // The alarm offset of -15 is in minutes: 15 / 1440 of a day before 10:00 gives 09:45.
  EXPECT_NEAR(std::stod(calendar->GetFieldString(10, walrus[0])), start - 15.0 / 1440, 1e-4);
  // A note whose recurrence cannot be read is logged and passed over.
  EXPECT_TRUE(Find(*calendar, "gecko", 0).empty());
  // RunScans has already answered true at this point, so the unreadable note 202 neither stopped
  // its scan nor left it incomplete.
  EXPECT_NE(Log("calendarscan.log").find("Lotus error for "), std::string::npos);
  const auto yak = Find(*tasks, "yak", 0);
  ASSERT_EQ(yak.size(), 1u) << Log("taskscan.log");
  EXPECT_EQ(tasks->GetFieldString(1, yak[0]), "Current");
  EXPECT_EQ(tasks->GetFieldString(2, yak[0]), "None");
  EXPECT_EQ(tasks->GetFieldString(19, yak[0]), "Yes");

  // Nothing changed: the databases are not walked again and every item stays.
  ASSERT_TRUE(RunScans());
  // The log line shows that the change test held the walk back. The searches after it matter as
  // much: notes that are not listed again must not be taken for deleted ones.
  EXPECT_NE(Log("emailscan.log").find("Lotus database unchanged: mail\\jdoe.nsf"), std::string::npos);
  EXPECT_EQ(Find(*all, "marmot", mailfield::kSubjectAll).size(), 1u);
  EXPECT_EQ(Find(*tasks, "yak", 0).size(), 1u);

  // A new note in the mail database is found at the next scan.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The file is rewritten whole with note 105 at its end, after a pause that gives it a later
  // write time.
  Write(notes_ / "mail/jdoe.nsf", std::string(kMailDb) +
                                      "\nnote = 105\nin = ($Inbox)\nitem Subject = text: Late tapir news\n"
                                      "item From = text: dee@example.com\n");
  ASSERT_TRUE(RunScans());
  EXPECT_EQ(Find(*all, "tapir", mailfield::kSubjectAll).size(), 1u) << Log("emailscan.log");
  // Still one hit: walking the changed database again must not index a known note twice.
  EXPECT_EQ(Find(*all, "marmot", mailfield::kSubjectAll).size(), 1u);

  // The actions reach the database: the to-do is completed, the message deleted.
  ASSERT_TRUE(MarkLotusTaskComplete(Find(*tasks, "yak", 0)[0]));
  EXPECT_NE(Read(notes_ / "mail/jdoe.nsf").find("item DueState = number: 9"), std::string::npos);
  ASSERT_TRUE(DeleteLotusItem(2, Find(*all, "marmot", mailfield::kSubjectAll)[0]));
  EXPECT_EQ(Read(notes_ / "mail/jdoe.nsf").find("marmot"), std::string::npos);
  // doe was found after the first scan; this relies on the item number staying valid while
  // names.nsf is left untouched. The log must name the unid of note 401.
  ASSERT_TRUE(OpenLotusItem(6, doe[0]));
  EXPECT_NE(Read(notes_ / "client-requests.log").find("open names.nsf 0000000000000000000000000000A401"),
            std::string::npos);
  // The deleted note's message leaves the index at the next scan.
  ASSERT_TRUE(RunScans());
  // The scan drops the message because the changed database no longer lists its note, while ibex,
  // still listed, stays.
  EXPECT_TRUE(Find(*all, "marmot", mailfield::kSubjectAll).empty());
  EXPECT_EQ(Find(*all, "ibex", mailfield::kSubjectAll).size(), 1u);
}

// Replaces the mail file by two notes, the first with a body far above kMaxLotusBodyBytes. The
// second comes after it in the file, so finding egret shows that cutting the big one did not end
// the scan.
TEST_F(LotusScanTest, AHugeNoteIsCutAndLoggedAndTheScanGoesOn) {
  SetNotesBackend(MakeNotesFixtureBackend(notes_.string()));
  // heronword opens the body, inside the part that is kept, so it must stay searchable after the
  // cut.
  std::string big = "view = ($Inbox)\nnote = 7\nin = ($Inbox)\nitem Subject = text: Enormous heron\n"
                    "item From = text: big@example.com\nitem Body = richtext: heronword ";
  big.append(10 * 1024 * 1024, 'x');
  big += "\nnote = 8\nin = ($Inbox)\nitem Subject = text: Small egret\nitem From = text: s@example.com\n";
  Write(notes_ / "mail/jdoe.nsf", big);
  auto all = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", DataFolder());
  auto calendar = std::make_unique<TAppointmentsDatabase>(7, "Calendar", "cal", DataFolder());
  auto tasks = std::make_unique<TOTasksDatabase>(10, "Tasks", "tasks", DataFolder());
  ASSERT_TRUE(RunScans()) << Log("emailscan.log");
  EXPECT_EQ(Find(*all, "heron", mailfield::kSubjectAll).size(), 1u);
  EXPECT_EQ(Find(*all, "heronword", mailfield::kBody).size(), 1u);
  EXPECT_EQ(Find(*all, "egret", mailfield::kSubjectAll).size(), 1u);
  // The logged size is that of the uncut body: 10 bytes for "heronword " with its space, plus 10 *
  // 1024 * 1024, makes 10485770.
  EXPECT_NE(Log("emailscan.log").find("Lotus note body of 10485770 bytes cut to"), std::string::npos);
}

// No backend is set, yet the scans must still reach the complete state, or RunScans would wait out
// its minute and answer false.
TEST_F(LotusScanTest, WithoutABackendNothingIsIndexedAndNotAvailableIsLoggedOnce) {
  LogSessionStart();
  auto all = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", DataFolder());
  auto calendar = std::make_unique<TAppointmentsDatabase>(7, "Calendar", "cal", DataFolder());
  auto tasks = std::make_unique<TOTasksDatabase>(10, "Tasks", "tasks", DataFolder());
  ASSERT_TRUE(RunScans());
  // The second run is what tests "once": the usage log may not gain another line from it.
  ASSERT_TRUE(RunScans());
  EXPECT_TRUE(Find(*all, "marmot", mailfield::kSubjectAll).empty());
  const std::string usage = Log("usage.log");
  const size_t first = usage.find("Lotus Notes not available: ");
  // Must be an assertion: with npos, first + 1 would wrap to 0 and the next search would start at
  // the beginning.
  ASSERT_NE(first, std::string::npos) << usage;
  EXPECT_EQ(usage.find("Lotus Notes not available: ", first + 1), std::string::npos);
  EXPECT_NE(Log("emailscan.log").find("Unable to load Lotus DLL"), std::string::npos);
  LogSessionEnd();
}

}  // namespace
}  // namespace j8::test

namespace j8::test {
namespace {

// Tests the same exclusion from both sides: the selection tree still shows an excluded view but
// unticked, whereas the builder in scan mode leaves its notes out.
TEST_F(LotusScanTest, TheSelectionTreeListsDatabasesAndWantedViewsAndTheBuilderSkipsExcludedOnes) {
  SetNotesBackend(MakeNotesFixtureBackend(notes_.string()));
  const std::vector<std::string> dbs = {"mail\\jdoe.nsf", "names.nsf"};
  const std::string key = LotusDatabaseKey(dbs[0]);
  std::vector<TLotusSelectionNode> nodes;
  ASSERT_TRUE(BuildLotusSelectionNodes(LotusMailViewWanted, dbs, {key + "::Projects\\2005"}, nodes));
  TFolderSelectionList tree;
  AddLotusSelectionNodes(nodes, tree);
  std::vector<std::string> shown;
  for (const auto& n : tree.nodes)
    shown.push_back(std::to_string(n.Parent) + " " + n.Caption + " " + std::to_string(n.State));
  // Both databases, then the mail database's wanted views below it; the
  // excluded view is shown unticked.
  EXPECT_EQ(shown, (std::vector<std::string>{"-1 jdoe 2", "0 Inbox 2", "1 2005 1", "-1 names 2", "3 Contacts 2"}))
      << "views are filtered by the kind: ($Users) is no mail view";
  // The node's folder has the form of a skip key, database key + "::" + view, the same string that
  // was passed in as the exclusion.
  EXPECT_EQ(tree.nodes[2].Folder, key + "::Projects\\2005");

  TLotusBuilderOptions o;
  o.Databases = dbs;
  // A key with a view leaves out that view, a bare database key the whole database before it is
  // opened. The order here is free, since the builder sorts its own copy.
  o.Skip = {key + "::($Inbox)", LotusDatabaseKey(dbs[1])};
  o.ViewFilter = LotusMailViewWanted;
  TLotusListBuilder builder(o);
  while (!builder.IsDone()) builder.ServiceSync();
  std::vector<std::string> entries;
  for (const auto& e : builder.Output()) entries.push_back(e.first);
  // With ($Inbox) and names.nsf skipped and the other views refused by the filter, Projects\2005
  // remains, whose one note 103 ends the entry as 0000000103.
  EXPECT_EQ(entries, (std::vector<std::string>{LotusEntry(key, "Projects\\2005", 103)}));
}

}  // namespace
}  // namespace j8::test
