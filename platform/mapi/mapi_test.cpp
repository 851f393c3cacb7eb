// The MAPI layer over real personal-folder files (read through libpff) and
// over its in-memory fake: stores, the folder tree, contents rows,
// properties, recipients, attachments with data and embedded messages.
#include "platform/mapi/mapi.h"

#include <gtest/gtest.h>
#include <libpff.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <sys/stat.h>

#include "platform/mapi/fake_store.h"
#include "testing/shared_data.h"

namespace j8::mapi {
namespace {

// An error value reads as an empty string, so callers can compare or print a missing property
// without testing it first. The index is not checked, and a numeric property gives its unused
// Bytes, so this is for string columns only.
std::string Str(const TRow& row, size_t i) { return row[i].IsError() ? "" : row[i].Bytes; }

// The checks here are EXPECT, not ASSERT, because a gtest ASSERT returns without a value and so
// compiles only in void functions. After a failure the code therefore runs on. Ten rows are asked
// for so that an unexpected second store would show in the count.
std::shared_ptr<IMsgStore> OpenOnlyStore(IMapiSession& session) {
  std::unique_ptr<IMapiTable> stores;
  EXPECT_EQ(session.GetMsgStoresTable(stores), plat::S_OK);
  stores->SetColumns({PR_DISPLAY_NAME_A, PR_ENTRYID});
  std::vector<TRow> rows;
  stores->QueryRows(10, rows);
  EXPECT_EQ(rows.size(), 1u);
  std::shared_ptr<IMsgStore> store;
  // Column 1 is the entry id, by the order given to SetColumns. at() throws on an empty table,
  // which ends the test instead of reading past the end.
  EXPECT_EQ(session.OpenMsgStore(rows.at(0)[1].Bytes, store), plat::S_OK);
  return store;
}

// The way into the folders starts at a property of the store, the entry id of its IPM subtree,
// which OpenFolder takes like the id of an ordinary folder.
std::unique_ptr<IMapiFolder> OpenSubtree(IMsgStore& store) {
  TRow v;
  store.GetProps({PR_IPM_SUBTREE_ENTRYID}, v);
  std::unique_ptr<IMapiFolder> root;
  EXPECT_EQ(store.OpenFolder(v[0].Bytes, root), plat::S_OK);
  return root;
}

// Goes from the store down to a file nested two levels deep: folder, message, attached message,
// and the document attached to that. Each step opens the next object with an id or number read
// from the table before it.
TEST(MapiPst, TheFrenchStoreGivesItsSevenMessagesWithTheirParts) {
  std::unique_ptr<IMapiSession> session;
  std::string error;
  ASSERT_EQ(OpenPstSession(j8::test::SharedDataFile("pst/testPST.pst"), session, error), plat::S_OK) << error;
  auto store = OpenOnlyStore(*session);
  auto root = OpenSubtree(*store);
  TRow props;
  root->GetProps({PR_DISPLAY_NAME_A, PR_CONTENT_COUNT, PR_SUBFOLDERS}, props);
  EXPECT_EQ(props[0].Bytes, "Début du fichier de données Outlook");
  EXPECT_EQ(props[1].Int, 7);
  EXPECT_EQ(props[2].Int, 1);

  std::unique_ptr<IMapiTable> hier;
  ASSERT_EQ(root->GetHierarchyTable(hier), plat::S_OK);
  hier->SetColumns({PR_DISPLAY_NAME_A, PR_ENTRYID});
  std::vector<TRow> rows;
  hier->QueryRows(100, rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Str(rows[0], 0), "Éléments supprimés");

  std::unique_ptr<IMapiTable> contents;
  ASSERT_EQ(root->GetContentsTable(contents), plat::S_OK);
  contents->SetColumns({PR_MESSAGE_CLASS_A, PR_ENTRYID, PR_LAST_MODIFICATION_TIME});
  // The vector still holds the hierarchy row read above, so the count of 7 also relies on
  // QueryRows replacing the old rows and not adding to them.
  contents->QueryRows(100, rows);
  ASSERT_EQ(rows.size(), 7u);
  std::vector<std::string> subjects;
  bool saw_docx = false;
  for (const TRow& r : rows) {
    // Only the first eight characters are compared, so a subclass such as IPM.Note.Something
    // passes as well.
    EXPECT_EQ(Str(r, 0).substr(0, 8), "IPM.Note");
    EXPECT_GT(r[2].Int, 0);
    std::unique_ptr<IMessage> m;
    ASSERT_EQ(root->OpenMessage(r[1].Bytes, m), plat::S_OK);
    TRow v;
    m->GetProps({PR_SUBJECT_A, PR_SENDER_NAME_A, PR_BODY_A}, v);
    subjects.push_back(Str(v, 0));
    std::unique_ptr<IMapiTable> att;
    ASSERT_EQ(m->GetAttachmentTable(att), plat::S_OK);
    att->SetColumns({PR_ATTACH_NUM, PR_ATTACH_DATA_OBJ});
    std::vector<TRow> arows;
    att->QueryRows(10, arows);
    for (const TRow& a : arows) {
      // This column has a value only for an attached message. Any other attachment answers with an
      // error value and is passed over.
      if (a[1].IsError()) continue;
      std::unique_ptr<IAttach> at;
      // OpenAttach takes the attachment's PR_ATTACH_NUM, not its row position, which is why that
      // column is asked for.
      ASSERT_EQ(m->OpenAttach(static_cast<uint32_t>(a[0].Int), at), plat::S_OK);
      std::unique_ptr<IMessage> inner;
      ASSERT_EQ(at->OpenEmbeddedMessage(inner), plat::S_OK);
      TRow iv;
      inner->GetProps({PR_SUBJECT_A}, iv);
      EXPECT_EQ(Str(iv, 0), "First email");
      std::unique_ptr<IAttach> docx;
      ASSERT_EQ(inner->OpenAttach(0, docx), plat::S_OK);
      TRow dv;
      docx->GetProps({PR_ATTACH_LONG_FILENAME_A}, dv);
      EXPECT_EQ(Str(dv, 0), "attachment.docx");
      std::string data;
      // A limit of 0 asks for the whole value. A .docx file is a ZIP archive, and those begin with
      // the letters PK, so the first two bytes show that real file data came through.
      ASSERT_EQ(docx->OpenPropertyText(PR_ATTACH_DATA_BIN, 0, data), plat::S_OK);
      EXPECT_EQ(data.substr(0, 2), "PK");
      saw_docx = true;
    }
  }
  // The checks on the nested document sit inside a loop that may skip every attachment, so without
  // this flag the test would pass even if no attached message were found.
  EXPECT_TRUE(saw_docx);
  EXPECT_NE(std::find(subjects.begin(), subjects.end(), "Re: Feature Generators"), subjects.end());
}

TEST(MapiPst, TheDistributionListStoreHasItsContactsAndCalendar) {
  std::unique_ptr<IMapiSession> session;
  std::string error;
  ASSERT_EQ(OpenPstSession(j8::test::SharedDataFile("pst/dist-list.pst"), session, error), plat::S_OK) << error;
  auto store = OpenOnlyStore(*session);
  auto root = OpenSubtree(*store);
  std::unique_ptr<IMapiTable> hier;
  root->GetHierarchyTable(hier);
  hier->SetColumns({PR_DISPLAY_NAME_A, PR_CONTAINER_CLASS_A, PR_CONTENT_COUNT});
  std::vector<TRow> rows;
  hier->QueryRows(100, rows);
  std::map<std::string, std::pair<std::string, int64_t>> folders;
  // Keyed by display name, so the order of the rows does not matter. A folder that is absent gets
  // an empty class and a count of 0 from operator[] below, and so fails the comparison.
  for (const TRow& r : rows) folders[Str(r, 0)] = {Str(r, 1), r[2].Int};
  EXPECT_EQ(folders["Contacts"], std::make_pair(std::string("IPF.Contact"), int64_t{2}));
  EXPECT_EQ(folders["Calendar"].first, "IPF.Appointment");
  EXPECT_EQ(folders["Calendar"].second, 1);
}

// The folder and contents rows come from the tables the file keeps; they
// must agree with what libpff finds in each folder and with each message's
// own properties, also when the tree was read ahead.
TEST(MapiPst, TheStoredTablesAgreeWithTheFoldersAndMessages) {
  struct TCase {
    const char* name;
    int folders, messages;
    bool ahead;
  };
  for (const auto& [name, want_folders, want_messages, ahead] :
       {TCase{"pst/testPST.pst", 1, 7, false}, TCase{"pst/dist-list.pst", 10, 3, false},
        TCase{"pst/dist-list.pst", 10, 3, true}}) {
    const std::string path = j8::test::SharedDataFile(name);
    std::unique_ptr<IMapiSession> session;
    std::string error;
    ASSERT_EQ(OpenPstSession(path, session, error), plat::S_OK) << error;
    // Without a predicate only the folders and their tables are read ahead, no messages. The later
    // checks then run against the kept tables.
    if (ahead) session->ReadFolderTree();
    // A second, separate libpff handle on the same file gives the values to compare with,
    // independent of the session under test. libpff calls return 1 on success.
    libpff_file_t* file = nullptr;
    ASSERT_EQ(libpff_file_initialize(&file, nullptr), 1);
    ASSERT_EQ(libpff_file_open(file, path.c_str(), LIBPFF_OPEN_READ, nullptr), 1);
    auto store = OpenOnlyStore(*session);
    // Folders still to visit, used as a stack. The subtree's root is visited and its messages
    // count, but it is not counted in `folders`, which goes up only for rows of hierarchy tables.
    std::vector<std::unique_ptr<IMapiFolder>> todo;
    todo.push_back(OpenSubtree(*store));
    int folders = 0, messages = 0;
    while (!todo.empty()) {
      std::unique_ptr<IMapiFolder> folder = std::move(todo.back());
      todo.pop_back();
      std::unique_ptr<IMapiTable> hier;
      ASSERT_EQ(folder->GetHierarchyTable(hier), plat::S_OK);
      hier->SetColumns({PR_DISPLAY_NAME_A, PR_CONTENT_COUNT, PR_SUBFOLDERS, PR_ENTRYID});
      std::vector<TRow> rows;
      hier->QueryRows(1000, rows);
      for (const TRow& r : rows) {
        std::string key;
        uint32_t id = 0;
        // The layer's entry id carries the file's own node id, which is what lets libpff look up
        // the same folder.
        ASSERT_TRUE(SplitEntryId(r[3].Bytes, key, id));
        libpff_item_t* item = nullptr;
        ASSERT_EQ(libpff_file_get_item_by_identifier(file, id, &item, nullptr), 1);
        // The starting values make a failed libpff call visible: the name stays empty and the
        // message count stays -1, which no valid row can match.
        uint8_t own[512] = {};
        int count = -1, subs = -1;
        libpff_folder_get_utf8_name(item, own, sizeof own, nullptr);
        libpff_folder_get_number_of_sub_messages(item, &count, nullptr);
        libpff_folder_get_number_of_sub_folders(item, &subs, nullptr);
        libpff_item_free(&item, nullptr);
        EXPECT_EQ(Str(r, 0), reinterpret_cast<char*>(own)) << name;
        EXPECT_EQ(r[1].Int, count) << name << " " << Str(r, 0);
        // The row holds a yes/no flag while libpff gives a number, so both are reduced to a truth
        // value: 3 sub-folders and a flag of 1 agree.
        EXPECT_EQ(r[2].Int != 0, subs > 0) << name << " " << Str(r, 0);
        std::unique_ptr<IMapiFolder> sub;
        ASSERT_EQ(store->OpenFolder(r[3].Bytes, sub), plat::S_OK);
        todo.push_back(std::move(sub));
        ++folders;
      }
      std::unique_ptr<IMapiTable> contents;
      ASSERT_EQ(folder->GetContentsTable(contents), plat::S_OK);
      const std::vector<uint32_t> columns = {PR_MESSAGE_CLASS_A, PR_MESSAGE_FLAGS, PR_LAST_MODIFICATION_TIME};
      // The entry id goes last so that the first three columns keep the same index in the table
      // row and in the message's own properties, and r[3] is the id.
      std::vector<uint32_t> with_id = columns;
      with_id.push_back(PR_ENTRYID);
      contents->SetColumns(with_id);
      contents->QueryRows(1000, rows);
      for (const TRow& r : rows) {
        std::unique_ptr<IMessage> m;
        ASSERT_EQ(folder->OpenMessage(r[3].Bytes, m), plat::S_OK);
        TRow v;
        m->GetProps(columns, v);
        for (size_t i = 0; i < columns.size(); ++i) {
          EXPECT_FALSE(r[i].IsError()) << name;
          // Both fields are compared whatever the property's type. The one a type does not use
          // keeps its default on both sides, so strings and numbers need no separate cases.
          EXPECT_EQ(r[i].Bytes, v[i].Bytes) << name;
          EXPECT_EQ(r[i].Int, v[i].Int) << name;
        }
        ++messages;
      }
    }
    libpff_file_close(file, nullptr);
    libpff_file_free(&file, nullptr);
    // The folder count is a lower bound, while the message count must match exactly.
    EXPECT_GE(folders, want_folders) << name;
    EXPECT_EQ(messages, want_messages) << name;
  }
}

// What a reader sees of every message of a session: properties, body,
// recipients, attachments with their data, embedded messages the same way.
void DumpMessage(IMessage& m, std::string& out, int depth) {
  TRow v;
  m.GetProps({PR_SUBJECT_A, PR_SENDER_NAME_A, PR_MESSAGE_CLASS_A, PR_MESSAGE_DELIVERY_TIME}, v);
  out += std::string(depth, '>') + Str(v, 0) + "|" + Str(v, 1) + "|" + Str(v, 2) + "|" +
         std::to_string(v[3].Int) + "\n";
  std::string body;
  // Read as a stream because GetProps answers with an error for values above kBigProp, 16384
  // bytes. The dump keeps the full length but only the first 40 bytes.
  m.OpenPropertyText(PR_BODY_A, 0, body);
  out += "body " + std::to_string(body.size()) + " " + body.substr(0, 40) + "\n";
  std::unique_ptr<IMapiTable> recips;
  ASSERT_EQ(m.GetRecipientTable(recips), plat::S_OK);
  recips->SetColumns({PR_DISPLAY_NAME_A, PR_EMAIL_ADDRESS_A});
  std::vector<TRow> rows;
  recips->QueryRows(100, rows);
  for (const TRow& r : rows) out += "to " + Str(r, 0) + " " + Str(r, 1) + "\n";
  std::unique_ptr<IMapiTable> atts;
  ASSERT_EQ(m.GetAttachmentTable(atts), plat::S_OK);
  atts->SetColumns({PR_ATTACH_NUM, PR_ATTACH_LONG_FILENAME_A, PR_ATTACH_METHOD});
  atts->QueryRows(100, rows);
  for (const TRow& r : rows) {
    std::unique_ptr<IAttach> a;
    ASSERT_EQ(m.OpenAttach(static_cast<uint32_t>(r[0].Int), a), plat::S_OK);
    std::string data, cut;
    a->OpenPropertyText(PR_ATTACH_DATA_BIN, 0, data);
    // The second read checks the limit: data of 5000 bytes gives a cut of 10, data of 4 bytes a
    // cut of 4.
    a->OpenPropertyText(PR_ATTACH_DATA_BIN, 10, cut);
    // The hash stands for the content, to keep the dump short. std::hash is only sure to repeat
    // within one run of the program, so dumps may be compared with each other but not with stored
    // text.
    out += "att " + Str(r, 1) + " " + std::to_string(data.size()) + " " + std::to_string(std::hash<std::string>{}(data)) +
           " " + std::to_string(cut.size()) + "\n";
    std::unique_ptr<IMessage> embedded;
    // Failure is the normal answer for an attachment that is plain data, so it is not reported. A
    // message inside is dumped by the same function, one level deeper.
    if (plat::Succeeded(a->OpenEmbeddedMessage(embedded)) && embedded) DumpMessage(*embedded, out, depth + 1);
  }
}

// Turns a whole store into one text, so that two ways of reading it can be compared with a single
// string comparison. The walk is depth first and takes the last sub-folder first, so the order
// depends only on the order of the table rows.
std::string DumpStore(IMapiSession& session) {
  std::string out;
  auto store = OpenOnlyStore(session);
  std::vector<std::unique_ptr<IMapiFolder>> todo;
  todo.push_back(OpenSubtree(*store));
  while (!todo.empty()) {
    std::unique_ptr<IMapiFolder> folder = std::move(todo.back());
    todo.pop_back();
    std::unique_ptr<IMapiTable> table;
    folder->GetHierarchyTable(table);
    table->SetColumns({PR_ENTRYID});
    std::vector<TRow> rows;
    table->QueryRows(1000, rows);
    for (const TRow& r : rows) {
      std::unique_ptr<IMapiFolder> sub;
      if (plat::Succeeded(store->OpenFolder(r[0].Bytes, sub))) todo.push_back(std::move(sub));
    }
    // The pointer now holds a new table, so the columns have to be set again before its rows are
    // read.
    folder->GetContentsTable(table);
    table->SetColumns({PR_ENTRYID});
    table->QueryRows(1000, rows);
    for (const TRow& r : rows) {
      std::unique_ptr<IMessage> m;
      EXPECT_EQ(folder->OpenMessage(r[0].Bytes, m), plat::S_OK);
      // EXPECT does not stop the function, so a message that failed to open must be kept from
      // being dereferenced here.
      if (m) DumpMessage(*m, out, 0);
    }
  }
  return out;
}

// Messages read ahead with the folder tree give what reading them on
// demand gives, and a second opening of one reads it again.
TEST(MapiPst, MessagesReadAheadAreTheMessagesReadOnDemand) {
  for (const char* name : {"pst/testPST.pst", "pst/dist-list.pst"}) {
    const std::string path = j8::test::SharedDataFile(name);
    std::unique_ptr<IMapiSession> plain, ahead, only_notes;
    std::string error;
    ASSERT_EQ(OpenPstSession(path, plain, error), plat::S_OK) << error;
    ASSERT_EQ(OpenPstSession(path, ahead, error), plat::S_OK) << error;
    ASSERT_EQ(OpenPstSession(path, only_notes, error), plat::S_OK) << error;
    ahead->ReadFolderTree([](const std::string&) { return true; });
    // rfind with position 0 can match only at the start, so this is a prefix test: IPM.Note.X is
    // accepted, IPM.Contact is not. The session then serves some messages from memory and others
    // from the file.
    only_notes->ReadFolderTree([](const std::string& cls) { return cls.rfind("IPM.Note", 0) == 0; });
    const std::string want = DumpStore(*plain);
    EXPECT_EQ(DumpStore(*ahead), want) << name;
    EXPECT_EQ(DumpStore(*ahead), want) << name;
    EXPECT_EQ(DumpStore(*only_notes), want) << name;
    only_notes->ReadFolderTree([](const std::string&) { return true; });
    // Dropping what was just read ahead must not lose messages: the dump after it has to come out
    // complete from the file.
    only_notes->DropReadAhead();
    EXPECT_EQ(DumpStore(*only_notes), want) << name;
    // Read ahead on another thread while the store is read here: each
    // message comes from one side or the other, whole. A few rounds, so that
    // the two meet on some message.
    for (int round = 0; round < 20; ++round) {
      // Each round needs a fresh session, since the dumps of an earlier round have already taken
      // messages out of the one before.
      std::unique_ptr<IMapiSession> racing;
      ASSERT_EQ(OpenPstSession(path, racing, error), plat::S_OK) << error;
      // The folder tree is read before the thread starts, so the overlap is left to the reading of
      // messages, which the backend serialises with this thread's calls.
      racing->ReadFolderTree();
      std::thread ahead_thread([&] { racing->ReadFolderTree([](const std::string&) { return true; }); });
      const std::string seen = DumpStore(*racing);
      // The thread uses `racing` by reference and must end before the session is destroyed at the
      // end of the round.
      ahead_thread.join();
      EXPECT_EQ(seen, want) << name << " round " << round;
      EXPECT_EQ(DumpStore(*racing), want) << name << " round " << round;
    }
    if (std::string(name) == "pst/testPST.pst") {
      EXPECT_NE(want.find(">"), std::string::npos);  // the attached message
      EXPECT_NE(want.find("att attachment.docx"), std::string::npos) << want;
    }
  }
}

TEST(MapiPst, FilesThatAreNoStoresAreRefusedWithAReason) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "mapi_bad";
  fs::create_directories(dir);
  // The unnamed stream is destroyed at the end of the statement, which leaves a closed file of
  // zero bytes.
  std::ofstream(dir / "empty.pst");
  std::ofstream(dir / "text.pst") << std::string(4096, 'x');
  const std::string fifo = (dir / "fifo.pst").string();
  // The directory outlives the test, and mkfifo fails when the name already exists, so a pipe left
  // by an earlier run is removed first.
  fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The pipe is the delicate case: a plain open for reading would block until a writer came, so a
  // missing check of the file type would show as a hang, not as a failed comparison.
  for (const std::string& p : {(dir / "empty.pst").string(), (dir / "text.pst").string(), fifo, dir.string(),
                               (dir / "missing.pst").string()}) {
    std::unique_ptr<IMapiSession> session;
    std::string error;
    EXPECT_EQ(OpenPstSession(p, session, error), MAPI_E_LOGON_FAILED) << p;
    EXPECT_FALSE(error.empty()) << p;
    EXPECT_FALSE(session) << p;
  }
}

TEST(MapiFake, BigValuesComeThroughTheStreamAndWritesAreRefused) {
  TFakeStore fake("Fake");
  auto inbox = fake.AddFolder(nullptr, "Inbox", "IPF.Note");
  auto msg = fake.AddMessage(inbox, "IPM.Note", "hello", 100);
  // 150000 bytes is well above kBigProp, so the body cannot come back through GetProps.
  msg->Props[PR_BODY_A] = StringProp(PR_BODY_A, std::string(150000, 'b'));
  auto session = fake.Session("/x.pst");
  auto store = OpenOnlyStore(*session);
  auto root = OpenSubtree(*store);
  std::unique_ptr<IMapiTable> hier;
  root->GetHierarchyTable(hier);
  hier->SetColumns({PR_ENTRYID});
  std::vector<TRow> rows;
  hier->QueryRows(1, rows);
  std::unique_ptr<IMapiFolder> folder;
  ASSERT_EQ(store->OpenFolder(rows[0][0].Bytes, folder), plat::S_OK);
  std::unique_ptr<IMapiTable> contents;
  folder->GetContentsTable(contents);
  contents->SetColumns({PR_ENTRYID});
  // The comparison is strict: the message's time is 100, so a search above 100 finds nothing and
  // one above 99 finds it. The searched property need not be among the columns set.
  EXPECT_EQ(contents->FindRowGreater(PR_LAST_MODIFICATION_TIME, 100), MAPI_E_NOT_FOUND);
  // A search goes on from the current row, so the table is put back to its beginning before the
  // second one.
  contents->SeekRow(0, 0);
  EXPECT_EQ(contents->FindRowGreater(PR_LAST_MODIFICATION_TIME, 99), plat::S_OK);
  contents->QueryRows(1, rows);
  std::unique_ptr<IMessage> m;
  ASSERT_EQ(folder->OpenMessage(rows[0][0].Bytes, m), plat::S_OK);
  TRow v;
  // One value too big does not fail the call: the answer is a warning, and the error sits in the
  // body's own slot.
  EXPECT_EQ(m->GetProps({PR_BODY_A, PR_SUBJECT_A}, v), MAPI_W_ERRORS_RETURNED);
  EXPECT_EQ(v[0].Int, MAPI_E_NOT_ENOUGH_MEMORY);
  std::string body;
  // Cutting at the limit counts as success, so a caller learns of it only by comparing the length.
  EXPECT_EQ(m->OpenPropertyText(PR_BODY_A, 100000, body), plat::S_OK);
  EXPECT_EQ(body.size(), 100000u);
  EXPECT_EQ(m->SetReadFlag(0), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(folder->DeleteMessages({rows[0][0].Bytes}), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(MapiErrorName(MAPI_E_NOT_FOUND), "MAPI_E_NOT_FOUND");
  // A code outside the named ones gives an empty name, not a made-up one.
  EXPECT_EQ(MapiErrorName(static_cast<HRESULT>(0x80041234u)), "");
}

}  // namespace
}  // namespace j8::mapi
