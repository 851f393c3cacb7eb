// The personal-information kinds of the Outlook data files on the real
// scanner thread and engine: the appointment, the contact and the
// distribution list of the real store, and a task, a note and a journal
// entry of a fake store (the real stores have none).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "index/all_db.h"
#include "index/contact.h"
#include "index/pim_databases.h"
#include "mail/mail_test_support.h"
#include "outlook/outlook_pim.h"
#include "outlook/pst_files.h"
#include "platform/mapi/fake_store.h"
#include "scan/conduit.h"
#include "scan/scanner_engine_fixture.h"
#include "scan/scanner_thread.h"
#include "testing/shared_data.h"

namespace j8::test {
namespace {

namespace fs = std::filesystem;
using namespace mapi;

// Drives the Outlook scanners on the worker threads while the test thread keeps calling
// SyncScannerToUI; both tests set up a store, call RunScans, then read the databases.
class OutlookPimTest : public ScannerEngineFixture {
 protected:
  // The snapshot and the session factory are globals that outlive a test. The factory of the
  // fake-store test captures that test's locals by reference, so it must not stay installed for
  // the next one.
  void TearDown() override {
    SetPstFilesSnapshot({});
    SetPstSessionFactoryForTesting(nullptr);
    ScannerEngineFixture::TearDown();
  }
  std::string Log(const std::string& name) { return ReadDataFile(DataFolder(), name); }
  // Runs the scanners of the kinds until each logs that it is done.
  bool RunScans(const std::vector<std::pair<int, int>>& scanners, const std::vector<std::string>& logs) {
    // The scanner makers are put in place before the worker threads start, so no thread can look
    // for one that is not there yet.
    TConnectorSeams& seams = ConnectorSeams();
    seams.CreateOutlookContactsScanner = CreateOutlookContactsScanner;
    seams.CreateCalendarScanners = CreateOutlookCalendarScanner;
    seams.CreateTaskScanners = CreateOutlookTasksScanner;
    seams.CreateNoteScanners = CreateOutlookNotesScanner;
    seams.CreateJournalScanners = CreateOutlookJournalScanner;
    StartWorkerThreads(60000);
    // Each pair is a database number and a source, such as {7, 1} for the calendar. The state is
    // fetched, given its command and written back through the conduit.
    for (auto [db, source] : scanners) {
      auto c = GetScannerVarConduit(true);
      auto e = c->CopyScanState(db, source);
      e->SetCommand(1);
      e->SetInitiatedByUser(true);
      c->WriteScanState(*e);
    }
    SignalUIReady();
    // The logs are read afresh on each call, and one log without the closing line is enough to
    // answer false.
    auto done = [&] {
      for (const std::string& l : logs)
        if (Log(l).find("Done Incrementally Scanning Outlook") == std::string::npos) return false;
      return true;
    };
    // The limit keeps a scan that never finishes from hanging the test. A steady clock is used so
    // that a change of the system time cannot shorten or stretch the 60 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && !done()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      SyncScannerToUI();
    }
    // The threads are stopped before the caller reads the databases. Asking done() once more
    // counts a closing line written after the last poll.
    StopWorkerThreads();
    return done();
  }
};

TEST_F(OutlookPimTest, TheAppointmentContactAndDistributionListOfTheRealStore) {
  // The store is copied into the sandbox's home folder because IsAllowedStorePath turns away files
  // outside the home folder and the mount folders.
  const fs::path to = sandbox_.Home() / "dist-list.pst";
  fs::copy_file(SharedDataFile("pst/dist-list.pst"), to);
  // Saving also publishes the list to the snapshot, which is the copy meant for the scanner
  // thread.
  SavePSTFileList({to.string()});
  auto all = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", DataFolder());
  auto cal = std::make_unique<TAppointmentsDatabase>(7, "Calendar", "calendar", DataFolder());
  ASSERT_TRUE(RunScans({{ALL_DB, 6}, {7, 1}}, {"contactscan.log", "calendarscan.log"}))
      << Log("contactscan.log") << Log("calendarscan.log") << Log("usage.log");

  const auto appt = FindWord(*cal, "Test appointment", 0);
  ASSERT_EQ(appt.size(), 1u) << Log("calendarscan.log");
  EXPECT_EQ(cal->GetFieldString(16, appt[0]), "Outlook");
  EXPECT_EQ(cal->GetFieldString(12, appt[0]), "every Tuesday from 8:00 AM to 8:30 AM");
  EXPECT_EQ(cal->GetFieldString(13, appt[0]), "\\Top of Personal Folders\\Calendar");
  EXPECT_NE(cal->GetFieldString(3, appt[0]), "");  // the start time

  const auto contact = FindWord(*all, "contact name", 2);
  ASSERT_EQ(contact.size(), 1u) << Log("contactscan.log");
  EXPECT_EQ(all->GetFieldString(32, contact[0]), "contact1@rjohnson.id.au");
  EXPECT_EQ(all->GetFieldString(0, contact[0]), "Outlook Contacts");
  // Distribution lists land in the same database as contacts; the text of field 58 marks this item
  // as a list.
  const auto list = FindWord(*all, "test dist list", 2);
  ASSERT_EQ(list.size(), 1u) << Log("contactscan.log");
  EXPECT_NE(all->GetFieldString(58, list[0]).find("Distribution List"), std::string::npos);
}

TEST_F(OutlookPimTest, TasksNotesAndJournalEntriesOfAFakeStore) {
  TFakeStore fake("Personal Folders");
  auto top = fake.AddFolder(nullptr, "Top of Personal Folders", "");
  auto tasks = fake.AddFolder(top, "Tasks", "IPF.Task");
  auto notes = fake.AddFolder(top, "Notes", "IPF.StickyNote");
  auto journal = fake.AddFolder(top, "Journal", "IPF.Journal");
  const char* kTask = "{00062003-0000-0000-C000-000000000046}";
  const char* kNote = "{0006200E-0000-0000-C000-000000000046}";
  const char* kLog = "{0006200A-0000-0000-C000-000000000046}";
  // Turns a property set and a number into the tag this store uses for it. It is called twice per
  // property, for the map key and for the value, and both must get the same tag.
  auto named = [&](const char* guid, uint32_t id, uint32_t type) {
    TNamedProp n;
    n.Guid = GuidBytes(guid);
    n.Number = id;
    return fake.NamedTag(n, type);
  };
  auto t = fake.AddMessage(tasks, "IPM.Task", "File the wombat report", 1000);
  // The stored status 1 has to come out as "In Progress" in field 1 of the task.
  t->Props[named(kTask, 0x8101, PT_LONG)] = IntProp(named(kTask, 0x8101, PT_LONG), 1);
  t->Props[PR_BODY_A] = StringProp(PR_BODY_A, "before the numbat meeting");
  auto n = fake.AddMessage(notes, "IPM.StickyNote", "Quokka phone number", 1000);
  // The stored colour 3 has to come out as "Yellow" in field 3 of the note.
  n->Props[named(kNote, 0x8B00, PT_LONG)] = IntProp(named(kNote, 0x8B00, PT_LONG), 3);
  n->Props[PR_BODY_A] = StringProp(PR_BODY_A, std::string(20000, 'q'));
  auto j = fake.AddMessage(journal, "IPM.Activity", "Call with the echidna", 1000);
  j->Props[named(kLog, 0x8712, PT_STRING8)] = StringProp(named(kLog, 0x8712, PT_STRING8), "Phone call");
  j->Props[named(kLog, 0x8707, PT_LONG)] = IntProp(named(kLog, 0x8707, PT_LONG), 45);
  const std::string path = (sandbox_.Home() / "fake.pst").string();
  // OpenPstStoreSession asks the factory before it looks at the file, so this text is not parsed
  // as a store there.
  std::ofstream(path) << "a stand-in for the fake store";
  // A null answer for another path lets OpenPstStoreSession go on to its normal opening. The
  // captured fake and path stay alive for as long as scans run, since RunScans stops the threads
  // before it returns.
  SetPstSessionFactoryForTesting([&](const std::string& p) { return p == path ? fake.Session(p) : nullptr; });
  // Only the snapshot is set here; the list in the settings stays as it was.
  SetPstFilesSnapshot({path});

  auto notes_db = std::make_unique<TNotesDatabase>(8, "Notes", "note", DataFolder());
  auto journal_db = std::make_unique<TJournalDatabase>(9, "Journal", "journal", DataFolder());
  auto tasks_db = std::make_unique<TOTasksDatabase>(10, "Tasks", "otask", DataFolder());
  ASSERT_TRUE(RunScans({{8, 1}, {9, 1}, {10, 1}}, {"otaskscan.log", "notescan.log", "journalscan.log"}))
      << Log("otaskscan.log") << Log("notescan.log") << Log("journalscan.log");

  const auto task = FindWord(*tasks_db, "wombat", 0);
  ASSERT_EQ(task.size(), 1u) << Log("otaskscan.log");
  EXPECT_EQ(tasks_db->GetFieldString(1, task[0]), "In Progress");
  // A word of the body must lead to the very item that the word of the subject found.
  EXPECT_EQ(FindWord(*tasks_db, "numbat", 13), task);
  const auto note = FindWord(*notes_db, "Quokka", 0);
  ASSERT_EQ(note.size(), 1u) << Log("notescan.log");
  EXPECT_EQ(notes_db->GetFieldString(3, note[0]), "Yellow");
  EXPECT_EQ(notes_db->GetFieldString(2, note[0]).size(), 1024u) << "a body too long for the property read comes through the stream, cut at 1024";
  const auto entry = FindWord(*journal_db, "echidna", 0);
  ASSERT_EQ(entry.size(), 1u) << Log("journalscan.log");
  EXPECT_EQ(journal_db->GetFieldString(1, entry[0]), "Phone call");
  EXPECT_EQ(journal_db->GetFieldString(4, entry[0]), "45");
}

}  // namespace
}  // namespace j8::test
