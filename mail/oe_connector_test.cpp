// Outlook Express stores: the .dbx reader over files written in the format
// by the test writer (folder tree, message records, body chains, the
// bounds), files that go bad in each way the reader must survive, and the
// incremental pass into the real engine.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "mail/dbx_file.h"
#include "mail/dbx_test_writer.h"
#include "mail/mail_pass_fixture.h"
#include "mail/mime_message.h"
#include "mail/oe_scanner.h"
#include "platform/registry/registry.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

using W = testing::TDbxTestWriter;

// The body gets a line end of its own, so a reader that keeps the text as stored gives back "the
// heron body\r\n" for "the heron body".
std::string Plain(const std::string& subject, const std::string& body, const std::string& from = "Ann Example <ann@example.org>") {
  return "From: " + from + "\r\nTo: bob@example.com\r\nSubject: " + subject +
         "\r\nDate: Mon, 5 Jan 2004 10:00:00 +0000\r\n\r\n" + body + "\r\n";
}

// Both parts hold the word "puffin", but "plain puffin" and "html puffin" differ, so a test can
// tell which alternative the reader chose.
std::string Alternative(const std::string& subject) {
  return "From: Cy <cy@example.org>\r\nSubject: " + subject +
         "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"aa\"\r\n\r\n"
         "--aa\r\nContent-Type: text/plain\r\n\r\nplain puffin\r\n"
         "--aa\r\nContent-Type: text/html\r\n\r\n<html><body><b>html puffin</b></body></html>\r\n--aa--\r\n";
}

// The line end after `text` belongs to the boundary that follows it, by the MIME rules, so the
// decoded attachment is `text` exactly, without a trailing CR LF.
std::string WithAttachment(const std::string& subject, const std::string& text) {
  return "From: Dee <dee@example.org>\r\nSubject: " + subject +
         "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"bb\"\r\n\r\n"
         "--bb\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
         "--bb\r\nContent-Type: text/plain; name=\"notes.txt\"\r\nContent-Disposition: attachment; filename=\"notes.txt\"\r\n\r\n" +
         text + "\r\n--bb--\r\n";
}

// The record's fields are set apart from the raw text, so a test can make the two disagree.
// Without an `id` the message id is made from the subject, so two messages with the same subject
// share one. The received time is the same moment as the Date line that Plain writes.
W::Message Msg(const std::string& raw, const std::string& subject, uint32_t flags = 0, const std::string& id = "") {
  W::Message m;
  m.raw = raw;
  m.subject = subject;
  m.sender_name = "Ann Example";
  m.sender_address = "ann@example.org";
  m.message_id = id.empty() ? "<" + subject + "@example.org>" : id;
  m.flags = flags;
  m.received = testing::FileTimeOfUnix(1073296800);
  return m;
}

class DbxReaderTest : public j8::testing::SandboxTest {
 protected:
  void SetUp() override {
    // DataPath is a global that the code under test reads; it is put back in TearDown so that
    // later tests do not log into a sandbox that is gone. Log() reads the scan log from this
    // folder.
    saved_ = DataPath;
    DataPath = (sandbox_.Root() / "data").string();
    fs::create_directories(DataPath);
    store_ = sandbox_.Root() / "store";
    fs::create_directories(store_);
    SetOEStoreRoot(store_.string());
  }
  void TearDown() override {
    SetOEStoreRoot("");
    DataPath = saved_;
  }
  std::string Log() { return ReadAll(DataPath + "/emailscan.log"); }
  TOEMessageList Walk(TOEFile& f) {
    TOEMessageList records;
    std::vector<uint32_t> pending{0};
    // The walk starts from the single entry 0 and goes on while steps leave offsets pending. The
    // guard ends it after 100000 steps, so a reader that fails to notice a loop gives a failed
    // check instead of a hanging test.
    for (int guard = 0; guard < 100000 && !pending.empty(); ++guard) f.ReadMessagesStep(records, pending);
    return records;
  }
  fs::path store_;
  std::string saved_;
};

TEST_F(DbxReaderTest, FolderTreeWithPathsAndMissingFiles) {
  for (const char* f : {"Inbox.dbx", "Sub.dbx", "Deep.dbx"}) W::Save((store_ / f).string(), "");
  // The rows are id, parent id, name and file. Five of the seven survive: "Local Folders" has no
  // file and is kept as a parent, "Old" and "Up" are dropped, and "Orphan" becomes a top folder
  // because no row has the id 99.
  W::Save((store_ / "Folders.dbx").string(),
          W::FoldersFile({{1, 0, "Local Folders", ""},
                          {2, 1, "Inbox", "inbox.DBX"},  // found whatever its case
                          {3, 2, "Sub", "Sub.dbx"},
                          {4, 3, "Deep", "Deep.dbx"},
                          {5, 1, "Old", "Old.dbx"},  // its file is gone
                          {6, 1, "Up", "../Inbox.dbx"},
                          {7, 99, "Orphan", "Sub.dbx"}}));
  // Saved as "Folders.dbx" and opened as "folders.dbx": the store's files are found without regard
  // to case.
  TOEFile file("folders.dbx");
  ASSERT_TRUE(file.IsOpen());
  // Node by node and in one go give the same list.
  TOEFolderList whole, stepped;
  ASSERT_TRUE(file.ReadFolders(whole, nullptr));
  std::vector<uint32_t> pending;
  // The first call, with nothing pending, starts the walk and each further call takes it on, so
  // the list is complete once `pending` is empty.
  ASSERT_TRUE(file.ReadFolders(stepped, &pending));
  while (!pending.empty()) file.ReadFolders(stepped, &pending);
  ASSERT_EQ(whole.size(), stepped.size());
  std::map<std::string, std::pair<std::string, int>> got;
  for (const auto& f : stepped) got[f.Name] = {f.Path, f.Depth};
  EXPECT_EQ(got.size(), 5u);
  EXPECT_EQ(got["Inbox"], std::make_pair(std::string("Local Folders\\Inbox"), 1));
  // The path is built by going up the parents: 4, 3, 2, 1. Three steps up give the depth 3.
  EXPECT_EQ(got["Deep"], std::make_pair(std::string("Local Folders\\Inbox\\Sub\\Deep"), 3));
  EXPECT_EQ(got["Orphan"], std::make_pair(std::string("Orphan"), 0));
  EXPECT_FALSE(got.count("Old"));
  EXPECT_FALSE(got.count("Up")) << "a name with a path is not a store file";
  // The folder record says "inbox.DBX"; the list must give the name as it is on the disk, since
  // the file is opened by it.
  for (const auto& f : stepped)
    if (f.Name == "Inbox") EXPECT_EQ(f.FileName, "Inbox.dbx");
}

// Three places can name the store, and the test fills them from the weakest to the strongest: the
// older registry value, the identity's own value, then the program's setting. A value whose folder
// does not exist is passed over in favour of the next. The folder comes back with a slash at its
// end.
TEST_F(DbxReaderTest, StoreFolderFromTheSettingsElseTheRegistry) {
  const fs::path hive = sandbox_.Root() / "hive", older = sandbox_.Root() / "older store";
  fs::create_directories(older);
  // Set before the first registry write, so that the keys go to a hive in the sandbox and not to
  // the user's own.
  setenv("J8_HKCU_ROOT", hive.c_str(), 1);
  setenv("J8_OE_TEST_HOME", sandbox_.Root().c_str(), 1);
  auto put = [](const std::string& key, const std::string& name, const std::string& value) {
    plat::RegKey::Open(plat::Hive::CurrentUser, key, plat::RegAccess::Write, true)->Write(name, plat::RegValue::String(value));
  };
  put("\\Identities", "Default User ID", "{ID-1}");
  put("\\Software\\Microsoft\\Outlook Express", "Store Root", "%J8_OE_TEST_HOME%/older store");
  // The identity's folder is missing: the older value, its variables expanded.
  put("\\Identities\\{ID-1}\\Software\\Microsoft\\Outlook Express\\5.0", "Store Root", "/no/such/folder");
  // Called before each check so that the root is looked up again; otherwise the folder found
  // earlier could hide the newly written value.
  SetOEStoreRoot("");
  EXPECT_EQ(GetOEStoreRoot(), older.string() + "/");
  put("\\Identities\\{ID-1}\\Software\\Microsoft\\Outlook Express\\5.0", "Store Root", store_.string());
  SetOEStoreRoot("");
  EXPECT_EQ(GetOEStoreRoot(), store_.string() + "/");
  // The setting comes first.
  AppSettings = std::make_unique<TAdminIni>(DataPath + "/state.ini");
  AppSettings->WriteString("General", "OEStoreRoot", older.string());
  SetOEStoreRoot("");
  EXPECT_EQ(GetOEStoreRoot(), older.string() + "/");
  // The checks above are EXPECT ones, which do not leave the test, so this clean-up runs even when
  // one has failed and the next test starts without these settings.
  AppSettings.reset();
  unsetenv("J8_HKCU_ROOT");
  unsetenv("J8_OE_TEST_HOME");
}

TEST_F(DbxReaderTest, AChangedFileIsSeenOnce) {
  W::Save((store_ / "Inbox.dbx").string(), W::FolderFile({Msg(Plain("One", "x"), "One")}));
  TOEFile file("Inbox.dbx");
  EXPECT_EQ(file.ItemCount(), 1);
  EXPECT_FALSE(file.HasChanged());
  W::Save((store_ / "Inbox.dbx").string(), W::FolderFile({Msg(Plain("One", "x"), "One"), Msg(Plain("Two", "y"), "Two")}));
  struct stat st {};
  ::stat((store_ / "Inbox.dbx").c_str(), &st);
  // Moves the modification time five seconds on, so the change shows even when both writes fall
  // within one tick of the file system's clock.
  const struct timespec times[2] = {{st.st_atim.tv_sec, 0}, {st.st_mtim.tv_sec + 5, 0}};
  ::utimensat(AT_FDCWD, (store_ / "Inbox.dbx").c_str(), times, 0);
  EXPECT_TRUE(file.HasChanged());
  EXPECT_EQ(file.ItemCount(), 2) << "the count is read again";
  // The change was reported once already, so the new state is now the one to compare with; a
  // reader that kept the old state would have the folder read again at each check.
  EXPECT_FALSE(file.HasChanged());
}

// Each case holds a single loop and expects the result 1. In the last one, going up from A meets
// C, then B, whose parent is A again; the link from B to A is cut, B becomes the top, and the
// paths are "B", "B\\C" and "B\\C\\A".
TEST_F(DbxReaderTest, ParentLoopsAreCut) {
  struct Case {
    std::vector<Toe5_FolderInfo> folders;
    std::vector<std::string> paths;
  } cases[] = {
      {{{1, 2, "A", "a", "", 0}, {2, 1, "B", "b", "", 0}}, {"B\\A", "B"}},
      {{{1, 1, "Self", "s", "", 0}}, {"Self"}},
      {{{1, 3, "A", "a", "", 0}, {2, 1, "B", "b", "", 0}, {3, 2, "C", "c", "", 0}}, {"B\\C\\A", "B", "B\\C"}},
  };
  for (Case& c : cases) {
    EXPECT_EQ(BuildFolderPaths(c.folders), 1);
    for (size_t i = 0; i < c.paths.size(); ++i) EXPECT_EQ(c.folders[i].Path, c.paths[i]);
  }
}

TEST_F(DbxReaderTest, MessagesAndBodiesReadBack) {
  std::vector<W::Message> ms = {
      Msg(Plain("Plain heron", "the heron body"), "Plain heron", 0x80),
      Msg(Alternative("Alt puffin"), "Alt puffin"),
      Msg(WithAttachment("Attached wren", "wren notes"), "Attached wren"),
      Msg(Plain("Gone gannet", "deleted"), "Gone gannet"),
      Msg(Plain("Long lark", std::string(5000, 'l') + " lark end"), "Long lark"),
  };
  ms[3].deleted = true;
  // At 37 bytes a block the 5009 body characters alone need more than 135 blocks, so the
  // comparison with `raw` at the end shows that a long chain is joined in order with no byte lost
  // or doubled.
  ms[4].per_block = 37;  // many short blocks
  W::Save((store_ / "Inbox.dbx").string(), W::FolderFile(ms, 2));
  TOEFile file("Inbox.dbx");
  ASSERT_TRUE(file.IsOpen());
  TOEMessageList records = Walk(file);
  ASSERT_EQ(records.size(), 4u);
  std::map<std::string, TOEMessageInfo> by;
  // The subjects differ within this file, so they can serve as keys, and the order in which the
  // walk returns the records does not matter.
  for (const auto& r : records) by[r.Subject] = r;
  EXPECT_FALSE(by.count("Gone gannet"));
  EXPECT_EQ(by["Plain heron"].Flags & 0x80, 0x80u);
  EXPECT_EQ(by["Plain heron"].SenderName, "Ann Example");
  EXPECT_EQ(by["Plain heron"].MessageId, "<Plain heron@example.org>");
  EXPECT_EQ(by["Plain heron"].TimeReceived, testing::FileTimeOfUnix(1073296800));
  // One message object takes all three bodies in turn, so a read must also replace what the one
  // before it left behind.
  TEmailMessage m(true);
  ASSERT_TRUE(file.ReadMessageBody(by["Plain heron"].BodyOffset, m));
  EXPECT_EQ(m.Body, "the heron body\r\n");
  EXPECT_NE(m.Sender.find("ann@example.org"), std::string::npos);
  ASSERT_TRUE(file.ReadMessageBody(by["Alt puffin"].BodyOffset, m));
  EXPECT_TRUE(m.BodyIsHtml);
  EXPECT_NE(m.Body.find("html puffin"), std::string::npos);
  ASSERT_TRUE(file.ReadMessageBody(by["Attached wren"].BodyOffset, m));
  ASSERT_EQ(m.Mime->Attachments.size(), 1u);
  m.Mime->Attachments[0]->Decode();
  EXPECT_EQ(m.Mime->Attachments[0]->DecodedBody, "wren notes");
  std::string raw;
  ASSERT_TRUE(file.ReadBodyBytes(by["Long lark"].BodyOffset, raw));
  EXPECT_EQ(raw, ms[4].raw);
}

TEST_F(DbxReaderTest, LimitsOfRecordsAndBlocks) {
  // A record with a data area above 16384 bytes: its first 16384 are read.
  W w;
  std::string big(20000, 'x');
  // Each replacement is as long as what it replaces, five letters and a zero byte, so the area
  // stays 20000 bytes long and the offsets 100 and 17000 hold.
  big.replace(100, 6, std::string("short") + '\0');
  big.replace(17000, 6, std::string("later") + '\0');
  // Two properties give offsets into the 20000-byte area. The one at 100 lies within the part that
  // is read and yields the subject; the one at 17000 lies past 16384 and yields an empty message
  // id.
  const uint32_t rec = w.AddRecord({{0x80, 1, {}}, {0x0B, 0, big}, {0x08, 0, {}, 100}, {0x07, 0, {}, 17000}});
  // A body whose block claims 600 bytes in use, and a chain whose second
  // block points back to the first.
  const uint32_t body = w.AddBody(std::string(600, 'b'), 512);
  // The writer splits the 600 bytes into blocks of 512 and 88. The first block is made to claim
  // all 600, and its link at 0x0C is cleared so that the second is not reached. Reading back 512
  // shows that the claim is cut to the size of the block.
  w.Put32(body + 8, 600);
  w.Put32(body + 0x0C, 0);
  const uint32_t loop = w.AddBody(std::string(20, 'c'), 10);
  // Twenty bytes at ten a block make two blocks. The second's link, zero at the end of a chain,
  // now leads to the first, and the reader must return both blocks once and then stop.
  w.Put32(w.Get32(loop + 0x0C) + 0x0C, loop);
  w.AddTree({rec});
  W::Save((store_ / "Big.dbx").string(), w.Bytes());
  TOEFile file("Big.dbx");
  TOEMessageList records = Walk(file);
  ASSERT_EQ(records.size(), 1u) << Log();
  EXPECT_EQ(records[0].Subject, "short");
  EXPECT_EQ(records[0].MessageId, "") << "beyond the 16384 bytes read";
  std::string raw;
  ASSERT_TRUE(file.ReadBodyBytes(body, raw));
  EXPECT_EQ(raw.size(), 512u);
  ASSERT_TRUE(file.ReadBodyBytes(loop, raw));
  EXPECT_EQ(raw, std::string(20, 'c'));
  EXPECT_NE(Log().find("comes back to the block"), std::string::npos);

  // A file whose item count is 0 has no records and no body text.
  std::string& b = w.Bytes();
  // The tree and the body are still in the bytes; the count at 0xC4 alone makes the reader treat
  // the file as empty. "Big.dbx" was saved before this edit and is not affected.
  b.replace(0xC4, 4, std::string(4, '\0'));
  W::Save((store_ / "Empty.dbx").string(), b);
  TOEFile empty("Empty.dbx");
  EXPECT_TRUE(Walk(empty).empty());
  TEmailMessage m(true);
  // Text left from before shows that a read which finds nothing still succeeds and empties the
  // body.
  m.Body = "left";
  EXPECT_TRUE(empty.ReadMessageBody(body, m));
  EXPECT_EQ(m.Body, "");
}

TEST_F(DbxReaderTest, TooDeepAWalkStops) {
  W w;
  uint32_t next = 0;
  // Builds one node more than the depth limit, each linking to the node made before it, so the
  // last one made is the top. The count of 1 set below keeps the file from being taken as empty.
  for (int i = 0; i < kOEMaxWalkDepth + 1; ++i) next = w.AddNode({}, next);
  w.Put32(0x30, next);
  w.Put32(0xC4, 1);
  W::Save((store_ / "folders.dbx").string(), w.Bytes());
  TOEFile file("folders.dbx");
  TOEFolderList folders;
  EXPECT_TRUE(file.ReadFolders(folders, nullptr));
  TOEFile again("folders.dbx");
  // ReadFolders succeeded above on the same tree; the walk itself reports that it went too deep,
  // and the lines checked in the usage log tell of it.
  EXPECT_FALSE(again.WalkTree(next, nullptr, &folders, nullptr));
  const std::string usage = ReadAll(DataPath + "/usage.log");
  EXPECT_NE(usage.find("********************"), std::string::npos);
  EXPECT_NE(usage.find("Recurse error during OE scan"), std::string::npos);
  // Node by node the same tree is walked to its end without recursion.
  std::vector<uint32_t> pending;
  folders.clear();
  int steps = 0;
  // The call that starts the loop reads the top node, so the limit plus one nodes leave exactly
  // the limit as further steps.
  for (file.ReadFolders(folders, &pending); !pending.empty(); file.ReadFolders(folders, &pending)) ++steps;
  EXPECT_EQ(steps, kOEMaxWalkDepth);
}

// --- the pass, into the real engine ---------------------------------------------------

class OEPassTest : public MailPassTest {
 protected:
  void SetUp() override {
    MailPassTest::SetUp();
    store_ = sandbox_.Root() / "OE Store";
    fs::create_directories(store_);
    SetOEStoreRoot(store_.string());
    // The scanner is made and destroyed under the scanner thread's role, as in the running
    // program, where that thread owns it.
    ScopedThreadRole role(ThreadRole::Scanner);
    scanner_ = std::make_unique<TOEEmailScanner>();
  }
  void TearDown() override {
    {
      ScopedThreadRole role(ThreadRole::Scanner);
      // The pass was made from the scanner, so it goes first; the base class then takes down what
      // both of them used.
      pass_.reset();
      scanner_.reset();
    }
    SetOEStoreRoot("");
    MailPassTest::TearDown();
  }
  void Pass() {
    RunPass<TIncrementalOE>(*scanner_, pass_, [](TIncrementalOE& p) { return p.OpenStore(); });
  }
  void SetFolders(bool include, const std::string& text) {
    // The user-interface side is brought up to date first, so the copy edited here starts from
    // what the scanner last knew. The change goes back through SyncUIToScanner, under the
    // scanner's role.
    SyncScannerToUI();
    auto c = GetScannerVarConduit(true);
    auto state = c->CopyScanState(ALL_DB, 2);
    if (include)
      state->SetIncludedFolders(text);
    else
      state->SetExcludedFolders(text);
    c->WriteScanState(*state);
    c.reset();
    ScopedThreadRole role(ThreadRole::Scanner);
    SyncUIToScanner();
  }
  void Folders(const std::vector<W::Folder>& folders) {
    W::Save((store_ / "Folders.dbx").string(), W::FoldersFile(folders));
  }
  fs::path store_;
  std::unique_ptr<TOEEmailScanner> scanner_;
  std::unique_ptr<TIncrementalOE> pass_;
};

TEST_F(OEPassTest, StoreIsIndexedIncrementally) {
  Folders({{1, 0, "Local Folders", ""},
           {2, 1, "Inbox", "Inbox.dbx"},
           {3, 2, "Projects", "Projects.dbx"},
           {5, 1, "News", "News.dbx"},
           {8, 5, "Group", "Group.dbx"}});
  std::vector<W::Message> inbox = {
      Msg(Plain("Plain heron", "the heron body"), "Plain heron"),
      Msg(Alternative("Alt puffin"), "Alt puffin", 0x80),
      Msg(WithAttachment("Attached wren", "wren notes"), "Attached wren"),
      Msg(Plain("Gone gannet", "deleted"), "Gone gannet"),
      Msg(Plain("Twin tern", "same"), "Twin tern"),
      Msg(Plain("Twin tern", "same"), "Twin tern"),
  };
  inbox[3].deleted = true;
  W::Save((store_ / "Inbox.dbx").string(), W::FolderFile(inbox, 2));
  W::Save((store_ / "Projects.dbx").string(),
          W::FolderFile({Msg(Plain("Project kestrel", "plans", "Kim Kestrel <kim@example.org>"), "Project kestrel")}));
  W::Save((store_ / "News.dbx").string(), W::FolderFile({Msg(Plain("News ibis", "x"), "News ibis")}));
  W::Save((store_ / "Group.dbx").string(), W::FolderFile({Msg(Plain("Group egret", "x"), "Group egret")}));
  EXPECT_TRUE(scanner_->IsClientInstalled());
  Pass();

  const auto heron = Emails("heron");
  ASSERT_EQ(heron.size(), 1u) << Log();
  EXPECT_EQ(F(mailfield::kClient, heron[0]), "OE");
  EXPECT_EQ(F(mailfield::kFolderPath, heron[0]), "Local Folders\\Inbox");
  EXPECT_EQ(F(mailfield::kFolderId, heron[0]), "2");
  EXPECT_EQ(F(mailfield::kRead, heron[0]), "Unread");
  EXPECT_EQ(Find("heron", mailfield::kBody), heron) << "found by its body";
  EXPECT_EQ(F(mailfield::kRead, Emails("puffin").at(0)), "Read");
  EXPECT_EQ(Emails("kestrel", mailfield::kFrom).size(), 1u) << "found by its sender";
  EXPECT_EQ(F(mailfield::kFolderPath, Emails("kestrel").at(0)), "Local Folders\\Inbox\\Projects");
  const auto wren = Emails("wren");
  ASSERT_EQ(wren.size(), 1u);
  EXPECT_EQ(F(mailfield::kAttachments, wren[0]), "notes.txt");
  const auto children = GetChildItems(wren[0]);
  ASSERT_EQ(children.size(), 1u);
  {
    auto extractor = CreateOEAttachmentExtractor(children[0], false);
    extractor->Run();
    ASSERT_FALSE(extractor->FileName.empty());
    EXPECT_EQ(ReadAll(extractor->FileName), "wren notes");
    fs::remove(extractor->FileName);
  }
  EXPECT_TRUE(Emails("gannet").empty()) << "deleted";
  const auto tern = Emails("tern");
  ASSERT_EQ(tern.size(), 2u) << "identical copies are both indexed";
  EXPECT_NE(F(mailfield::kUid, tern[0]), F(mailfield::kUid, tern[1]));
  EXPECT_TRUE(Emails("ibis").empty()) << "the subtree of folder 5 is left out";
  EXPECT_TRUE(Emails("egret").empty());
  // Inbox and Projects: "Local Folders" has no file, and the two folders of the news tree are left
  // out.
  EXPECT_NE(Log().find("Found 2 folders"), std::string::npos) << Log();

  // Unchanged: no folder file is read.
  ClearLog();
  Pass();
  EXPECT_EQ(pass_->FoldersRead, 0) << Log();
  EXPECT_EQ(Emails("heron"), heron);

  // The heron read in the client: its folder file changes, the message is
  // indexed again as read and its old item goes; the rest keep theirs.
  inbox[0].flags = 0x80;
  W::Save((store_ / "Inbox.dbx").string(), W::FolderFile(inbox, 2));
  struct stat st {};
  ::stat((store_ / "Inbox.dbx").c_str(), &st);
  const struct timespec times[2] = {{st.st_atim.tv_sec, 0}, {st.st_mtim.tv_sec + 5, 0}};
  ::utimensat(AT_FDCWD, (store_ / "Inbox.dbx").c_str(), times, 0);
  Pass();
  // The Inbox alone is read. The changed message gets a new item, while the wren and both terns
  // must come out with the same item numbers as before.
  EXPECT_EQ(pass_->FoldersRead, 1);
  const auto read_heron = Emails("heron");
  ASSERT_EQ(read_heron.size(), 1u);
  EXPECT_NE(read_heron, heron);
  EXPECT_EQ(F(mailfield::kRead, read_heron[0]), "Read");
  EXPECT_EQ(Emails("wren"), wren);
  EXPECT_EQ(Emails("tern"), tern);

  // The selection tree: every folder below its parent, keyed by id and path.
  SyncScannerToUI();
  TFolderSelectionList tree;
  scanner_->FillFolderSelection(tree);
  EXPECT_TRUE(tree.expanded);
  std::vector<std::string> shape;
  for (const auto& n : tree.nodes) {
    int depth = 0;
    // The depth is the number of Parent indexes followed before a negative one, which marks a top
    // node.
    for (int p = n.Parent; p >= 0; p = tree.nodes[static_cast<size_t>(p)].Parent) ++depth;
    shape.push_back(std::to_string(depth) + " " + n.Caption + " = " + n.Folder + " " + std::to_string(n.State));
  }
  EXPECT_EQ(shape, (std::vector<std::string>{"0 Local Folders = 1\\Local Folders 2",
                                             "1 Inbox = 2\\Local Folders\\Inbox 2",
                                             "2 Projects = 3\\Local Folders\\Inbox\\Projects 2",
                                             "1 News = 5\\Local Folders\\News 2",
                                             "2 Group = 8\\Local Folders\\News\\Group 2"}));
  // Projects unticked in the tree: its items go. Folder 5's child included:
  // its subtree comes in.
  std::string excluded;
  for (auto& n : tree.nodes)
    if (n.Caption == "Projects") n.State = 1;
  // The keys that are not ticked are joined with CR LF, the form in which the scan state takes its
  // folder lists. State 1 is unticked and 2 is ticked.
  for (const auto& [folder, ticked] : tree.FolderStates())
    if (!ticked) excluded += folder + "\r\n";
  SetFolders(true, "8\\Local Folders\\News\\Group");
  SetFolders(false, excluded);
  Pass();
  EXPECT_EQ(Emails("egret").size(), 1u) << Log();
  // Including the child brings in its own mail and not its parent's, so the message in News itself
  // stays out.
  EXPECT_TRUE(Emails("ibis").empty());
  EXPECT_TRUE(Emails("kestrel").empty());
  EXPECT_EQ(ReadFolderScanTime((store_ / "Projects.dbx").string()), 0);
  TFolderSelectionList again;
  scanner_->FillFolderSelection(again);
  for (const auto& n : again.nodes) EXPECT_EQ(n.State, n.Caption == "Projects" ? 1 : 2) << n.Caption;
}

// The damaged folder stands between two good ones in the tree. Finding the osprey shows that the
// damage harms nothing read before it, and finding the hawk that the pass goes on afterwards;
// `log` is the reason the scan log must give.
TEST_F(OEPassTest, BadFilesAreLoggedAndTheRestIsIndexed) {
  const std::string good_raw = Plain("Good osprey", "fine");
  auto good = [&] { return W::FolderFile({Msg(good_raw, "Good osprey")}); };
  auto one = [&](const std::string& subject) { return W::FolderFile({Msg(Plain(subject, "x"), subject)}); };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // writes Bad.dbx
    const char* log;
  } cases[] = {
      {"truncated", [&](const fs::path& p) { W::Save(p.string(), one("Cut").substr(0, 0x300)); }, "that does not hold"},
      {"block past the end",
       [&](const fs::path& p) {
         std::string b = one("Past");
         W w;
         w.Bytes() = b;
         // The body offset property (the fourth) points past the end.
         const uint32_t root = w.Get32(0x30), rec = w.Get32(root + 0x18);
         // A record is a 12-byte header, here nine 4-byte properties, then the data area. The
         // fourth property stands at 12 + 3 * 4, and its upper 24 bits are an offset into that
         // area. If they held 20, the body offset would lie at rec + 48 + 20.
         const uint32_t body_at = rec + 12 + 4 * 9 + (w.Get32(rec + 12 + 12) >> 8);
         w.Put32(body_at, static_cast<uint32_t>(b.size() + 4096));
         W::Save(p.string(), w.Bytes());
       },
       "oeFile.ReadMessage FAILED"},
      {"looping chain",
       [&](const fs::path& p) {
         W w;
         w.Bytes() = one("Loop");
         const uint32_t root = w.Get32(0x30);
         w.Put32(root + 8, root);  // the node links to itself
         w.Put32(root + 0x1C, root);  // and its entry's child is itself
         W::Save(p.string(), w.Bytes());
       },
       "links back to one met before"},
      {"block length 2^31",
       [&](const fs::path& p) {
         W w;
         w.Bytes() = one("Huge");
         const uint32_t rec = w.Get32(w.Get32(0x30) + 0x18);
         // The length field of the record. The value is far above the file's size and would turn
         // negative in a signed 32-bit number, so a check made with such a number would let it
         // through.
         w.Put32(rec + 4, 0x80000000u);
         W::Save(p.string(), w.Bytes());
       },
       "longer than the file"},
      {"zero-length file", [&](const fs::path& p) { W::Save(p.string(), ""); }, "too short for a header"},
      {"directory", [&](const fs::path& p) { fs::create_directory(p); }, "is a directory"},
      {"FIFO", [&](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bad.dbx may be a file, a directory or a FIFO from the case before, so the whole store is
    // removed. Opening a FIFO to read can wait for a writer, so that case would hang if the reader
    // did not look at the kind of file first.
    fs::remove_all(store_);
    fs::create_directories(store_);
    Folders({{1, 0, "Inbox", "Inbox.dbx"}, {2, 0, "Bad", "Bad.dbx"}, {3, 0, "After", "After.dbx"}});
    W::Save((store_ / "Inbox.dbx").string(), good());
    W::Save((store_ / "After.dbx").string(), one("After hawk"));
    c.make(store_ / "Bad.dbx");
    ClearLog();
    // The good files have the same content in each case; with the state of the last pass cleared
    // they are scanned afresh, and one osprey must still be the result.
    ClearEmailIncState();
    Pass();
    EXPECT_EQ(Emails("osprey").size(), 1u) << Log();
    EXPECT_EQ(Emails("hawk").size(), 1u) << Log();
    EXPECT_NE(Log().find(c.log), std::string::npos) << Log();
  }

  // A folder tree that references itself: its loops are cut and logged.
  {
    fs::remove_all(store_);
    fs::create_directories(store_);
    W w;
    // Properties 0x80 and 0x81, the folder's id and its parent's, are both 4, so the folder is its
    // own parent. The node below links to itself as well, which makes two separate loops with a
    // log line each.
    const uint32_t self = w.AddRecord({{0x80, 4, {}}, {0x81, 4, {}}, {0x02, 0, W::Text("Self")}, {0x03, 0, W::Text("Self.dbx")}});
    const uint32_t node = w.AddNode({{self, 0}});
    w.Put32(node + 0x0C, node);
    w.Put32(0x30, node);
    w.Put32(0xC4, 1);
    W::Save((store_ / "Folders.dbx").string(), w.Bytes());
    W::Save((store_ / "Self.dbx").string(), one("Self shrike"));
    ClearLog();
    Pass();
    const auto shrike = Emails("shrike");
    ASSERT_EQ(shrike.size(), 1u) << Log();
    EXPECT_EQ(F(mailfield::kFolderPath, shrike[0]), "Self");
    EXPECT_NE(Log().find("whose parents loop"), std::string::npos) << Log();
    EXPECT_NE(Log().find("links back to one met before"), std::string::npos) << Log();
  }
}

TEST_F(OEPassTest, MessageFileOfAnIndexedItem) {
  Folders({{1, 0, "Inbox", "Inbox.dbx"}});
  // The raw message has a plain subject, while the record's subject holds a line break followed by
  // a header name. Written out as it stands, it would put a further recipient line into the file.
  W::Save((store_ / "Inbox.dbx").string(),
          W::FolderFile({Msg(Plain("Plain heron", "the heron body", "Harriet Heron <harriet@marsh.example>"),
                             "Plain heron\r\nBcc: all@example.org")}));
  Pass();
  const auto heron = Emails("heron");
  ASSERT_EQ(heron.size(), 1u) << Log();
  const std::string path = sandbox_.Root() / "msg.eml";
  ASSERT_EQ(WriteOEMessageFile(heron[0], path, false), path);
  const std::string eml = ReadAll(path);
  EXPECT_EQ(eml.substr(0, 6), "Date: ");
  // Checks the month and year alone, which are the same in any time zone.
  EXPECT_NE(eml.find(" Jan 2004 "), std::string::npos) << eml;
  // The CR and the LF of the stored subject each become a space, hence the two spaces before
  // "Bcc:". The sender is written as the bare address, and the body goes out as HTML although the
  // message was plain text.
  EXPECT_NE(eml.find("\r\nTo: bob@example.com\r\nFrom: harriet@marsh.example\r\n"
                     "Subject: Plain heron  Bcc: all@example.org\r\nContent-Type: text/html\r\n\r\n<html>"),
            std::string::npos)
      << eml;
  EXPECT_NE(eml.find("the heron body"), std::string::npos);
  // The letters "Bcc:" do remain within the subject line, so the search asks for them at the start
  // of a line.
  EXPECT_EQ(eml.find("\nBcc:"), std::string::npos) << "a stored value adds no header line";
}

}  // namespace
}  // namespace j8
