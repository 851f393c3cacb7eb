// The mail-file connectors: the mail-file splitter, the Mozilla-family
// profiles (registry file, profiles.ini, prefs.js, the folder walk), the
// status header, and the incremental passes of Thunderbird and Eudora over
// folders made by the tests as the clients lay them out, into the real
// engine.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/str_utils.h"
#include "index/all_db.h"
#include "index/engine_test_support.h"
#include "mail/attachments.h"
#include "mail/email_message.h"
#include "mail/email_scanner.h"
#include "mail/eudora.h"
#include "mail/mbox_actions.h"
#include "mail/mbox_files.h"
#include "mail/mime_message.h"
#include "mail/mozilla_profiles.h"
#include "mail/mozilla_scanner.h"
#include "mail/mail_pass_fixture.h"
#include "scan/conduit.h"
#include "scan/file_text_client.h"
#include "scan/folder_selection.h"
#include "scan/scanner_database_adapter.h"
#include "scan/scanner_host.h"
#include "scan/scanner_manager.h"
#include "scan/scanner_thread.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"
#include "platform/sys/clock.h"
#include "testing/fake_clock.h"
#include "testing/fifo.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> SplitAll(const std::string& path) {
  std::vector<std::string> out;
  TMBoxFile f(path);
  while (f.ReadMessage(0)) out.push_back(f.MessageText);
  return out;
}

// --- the splitter -------------------------------------------------------------------

class MBoxFileTest : public j8::testing::SandboxTest {
 protected:
  std::string Path(const std::string& name) { return (sandbox_.Root() / name).string(); }
};

TEST_F(MBoxFileTest, SplitsAtFromLinesWithEitherLineEnd) {
  struct Case {
    std::string text;
    std::vector<std::string> messages;
  } cases[] = {
      {"From a\r\nX\r\nFrom b\r\nY", {"From a\r\nX\r\n", "From b\r\nY"}},
      {"From a\nX\nFrom b\nY\n", {"From a\nX\n", "From b\nY\n"}},
      {"From a\nFrom:x\n>From c\nFrom b\n", {"From a\nFrom:x\n>From c\n", "From b\n"}},
      // A truncated last message is read as far as it is there.
      {"From a\nSubject: s\n\nbody\nFrom b\nSubject: cut of", {"From a\nSubject: s\n\nbody\n", "From b\nSubject: cut of"}},
      {"Xfrom a\nbody\n", {}},
      // Blank lines before the first "From " line are passed over.
      {"\n\r\n \nFrom a\nX\n\nFrom b\nY\n", {"From a\nX\n\n", "From b\nY\n"}},
      {"\n\n  Xfrom a\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    Write(Path("box"), c.text);
    EXPECT_EQ(SplitAll(Path("box")), c.messages) << c.text;
  }
  // Positions: the second message starts where the first ended.
  Write(Path("box"), "From a\r\nX\r\nFrom b\r\nY");
  TMBoxFile f(Path("box"));
  ASSERT_TRUE(f.ReadMessage(0));
  EXPECT_EQ(f.GetPosition(), 11u);
}

TEST_F(MBoxFileTest, BoundaryAcrossAChunkAndMessagesOverTheCap) {
  // The boundary's LF falls in one 64 KB chunk and "From " in the next.
  for (size_t at : {size_t{65533}, size_t{65535}, size_t{65536}, size_t{131069}}) {
    std::string first = "From a\n" + std::string(at - 7, 'x');
    Write(Path("box"), first + "\nFrom b\nY\n");
    const auto m = SplitAll(Path("box"));
    ASSERT_EQ(m.size(), 2u) << at;
    EXPECT_EQ(m[0].size(), first.size() + 1);
    EXPECT_EQ(m[1], "From b\nY\n");
  }
  // An mbox of one 2 GB message (sparse) then a small one: the big one is
  // kept to the cap, the next is found.
  const std::string path = Path("big");
  Write(path, "From a\nSubject: big\n\n");
  ::truncate(path.c_str(), static_cast<off_t>(2ull << 30));
  Write(path, "\nFrom b\nSubject: after\n\nsmall\n", true);
  TMBoxFile f(path);
  ASSERT_TRUE(f.ReadMessage(0));
  EXPECT_TRUE(f.Truncated);
  EXPECT_EQ(f.MessageText.size(), kMaxMBoxMessageBytes);
  ASSERT_TRUE(f.ReadMessage(0));
  EXPECT_EQ(f.MessageText, "From b\nSubject: after\n\nsmall\n");
}

TEST_F(MBoxFileTest, LfAndCrLfCopiesGiveTheSameIdentity) {
  const std::string lf = "From - x\nSubject: same\nFrom: a@b\n\nbody line\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  uint32_t uids[2];
  int i = 0;
  for (const std::string& text : {lf, crlf}) {
    TEmailMessage m(true);
    m.Mime->LoadMessage(text);
    m.Client = "Mozilla";
    m.Profile = "p";
    m.ReadState = "Read";
    FillMBoxMessage(m, 1, "Inbox", 0);
    ExtractMBoxBody(m);
    EXPECT_EQ(m.Subject, "same");
    EXPECT_EQ(m.Body, "body line\r\n");
    uids[i++] = m.Uid;
  }
  EXPECT_EQ(uids[0], uids[1]);
  // The folder is part of the identity.
  TEmailMessage m(true);
  m.Mime->LoadMessage(lf);
  m.Profile = "p";
  m.ReadState = "Read";
  FillMBoxMessage(m, 1, "Sent", 0);
  EXPECT_NE(m.Uid, uids[0]);
}

TEST(MozillaStatus, DeletedSkippedAndReadStateTaken) {
  struct Case {
    std::string headers;
    bool indexed;
    std::string state;
  } cases[] = {
      {"X-Mozilla-Status: 0009\n", false, ""}, {"X-Mozilla-Status: 0001\n", true, "Read"},
      {"X-Mozilla-Status: 0000\n", true, "Unread"}, {"X-Mozilla-Status: 001\n", true, ""},
      {"X-Mozilla-Status: 0000\nX-Mozilla-Status: 0001\n", true, "Read"}, {"", true, ""},
      {"X-Mozilla-Status: 000z\n", false, ""},
  };
  for (const Case& c : cases) {
    TEmailMessage m(true);
    m.Mime->LoadMessage("From: a@b\n" + c.headers + "Subject: s\n\nx\n");
    m.ReadState = "?";
    EXPECT_EQ(ReadMozillaStatus(m), c.indexed) << c.headers;
    if (c.indexed) {
      EXPECT_EQ(m.ReadState, c.state) << c.headers;
    }
  }
}

// --- profiles ------------------------------------------------------------------------

// A registry file: blocks of 32 bytes after a 16-byte header.
class RegistryWriter {
 public:
  RegistryWriter() : bytes_(16, '\0') {}
  // A block; returns its offset. Links are patched later.
  uint32_t Block(const std::string& name, uint16_t type, uint32_t parent, const std::string& value = "") {
    const uint32_t at = static_cast<uint32_t>(bytes_.size());
    bytes_.resize(at + 32);
    Put(at, at);
    Put(at + 28, parent);
    std::memcpy(&bytes_[at + 10], &type, 2);
    const uint32_t name_at = Text(name + std::string(1, '\0'));
    Put(at + 4, name_at);
    const uint16_t len = static_cast<uint16_t>(name.size() + 1);
    std::memcpy(&bytes_[at + 8], &len, 2);
    if (type > 4) {
      Put(at + 20, Text(value));
      Put(at + 24, static_cast<uint32_t>(value.size()));
    }
    return at;
  }
  void Put(uint32_t at, uint32_t v) { std::memcpy(&bytes_[at], &v, 4); }
  uint32_t Text(const std::string& t) {
    const uint32_t at = static_cast<uint32_t>(bytes_.size());
    bytes_ += t;
    return at;
  }
  std::string bytes_;
};

class ProfilesTest : public j8::testing::SandboxTest {};

TEST_F(ProfilesTest, RegistryFileListsProfilesAndSurvivesALoop) {
  RegistryWriter w;
  const uint32_t root = w.Block("/", 1, 0);
  w.Put(12, root);
  const uint32_t common = w.Block("Common", 1, root);
  w.Put(root + 16, common);
  const uint32_t profiles = w.Block("Profiles", 1, common);
  w.Put(common + 16, profiles);
  uint32_t prev = 0;
  for (const char* name : {"A", "B", "C"}) {
    const uint32_t key = w.Block(name, 1, profiles);
    const uint32_t dir = w.Block("directory", 5, key, std::string("/home/") + name);
    w.Put(key + 20, dir);
    if (prev)
      w.Put(prev + 12, key);
    else
      w.Put(profiles + 16, key);
    prev = key;
  }
  const fs::path file = sandbox_.Home() / ".mozilla/appreg";
  Write(file, w.bytes_);
  TNSRegistry reg(file.string());
  EXPECT_EQ(reg.ListSubkeys("/\\Common\\Profiles"), "C\r\nB\r\nA");
  EXPECT_EQ(reg.ReadValue("/\\common\\profiles\\b\\DIRECTORY"), "/home/B");
  std::vector<std::string> names, dirs;
  EXPECT_TRUE(ReadMozillaRegistryProfiles(names, dirs));
  EXPECT_EQ(names, (std::vector<std::string>{"Mozilla\\C", "Mozilla\\B", "Mozilla\\A"}));

  // The last sibling points back at itself, and the first key's entry at
  // its own key: each chain ends where it meets a block again.
  w.Put(prev + 12, prev);
  Write(file, w.bytes_);
  TNSRegistry looped(file.string());
  EXPECT_EQ(looped.ListSubkeys("/\\Common\\Profiles"), "C\r\nB\r\nA");
}

TEST_F(ProfilesTest, ProfilesIniPathsAndPrefsServers) {
  const fs::path base = sandbox_.Home() / ".thunderbird";
  Write(base / "profiles.ini",
        "[General]\nStartWithLastProfile=1\n\n"
        "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default\n\n"
        "[Profile1]\nName=abs\nIsRelative=0\nPath=" + (sandbox_.Home() / "elsewhere").string() + "\n\n"
        "[Profile2]\nName=escape\nIsRelative=1\nPath=../../etc\n\n"
        "[Profile3]\nName=noprefs\nIsRelative=1\nPath=empty\n\n"
        "[Profile10]\nName=eleventh\nIsRelative=1\nPath=abc.default\n");
  Write(base / "abc.default/prefs.js", "x");
  Write(sandbox_.Home() / "elsewhere/prefs.js", "x");
  fs::create_directories(base / "empty");
  std::vector<std::string> names, dirs;
  EXPECT_TRUE(ReadThunderbirdProfiles({base.string(), "Thunderbird\\"}, names, dirs));
  EXPECT_EQ(names, (std::vector<std::string>{"Thunderbird\\default", "Thunderbird\\abs"}));
  EXPECT_EQ(dirs[0], (base / "abc.default").string());

  // Sorted by name with more than ten servers, garbage lines among them.
  std::string prefs = "# Mozilla User Preferences\n\ngarbage(\"\n user_pref(\"mail.server.server\", \"x\");\n";
  for (int n : {1, 10, 11, 2, 3, 4, 5, 6, 7, 8, 9})
    prefs += "user_pref(\"mail.server.server" + std::to_string(n) + ".hostname\", \"h" + std::to_string(n) +
             "\");\nuser_pref(\"mail.server.server" + std::to_string(n) + ".type\", \"imap\");\n";
  prefs += "user_pref(\"mail.server.server3.directory\", \"C:\\\\Mail\\\\x\");\nnot a pref line\n";
  Write(base / "abc.default/prefs.js", prefs);
  const auto servers = ReadPrefsServers((base / "abc.default/prefs.js").string());
  ASSERT_EQ(servers.size(), 11u);
  for (size_t i = 0; i < servers.size(); ++i) EXPECT_EQ(servers[i].HostName, "h" + std::to_string(i + 1));
  EXPECT_EQ(servers[2].Directory, "C:\\Mail\\x");
}

TEST_F(ProfilesTest, MailFilesAndFolderTree) {
  const fs::path d = sandbox_.Root() / "Local Folders";
  Write(d / "Trash", "");
  Write(d / "lower", "from x\n");
  Write(d / "blanks", "\n\r\nFrom x\n");
  Write(d / "Inbox", "From - a\n\n");
  Write(d / "Inbox.msf", "// <!-- <mdb:mork");
  Write(d / "a.html", "From x");
  Write(d / "notmail", "Hello");
  Write(d / "Inbox.sbd/Sub", "From - b\n\n");
  Write(d / "Inbox.sbd/Sub.msf", "x");
  fs::create_directories(d / "Empty.sbd");
  TFolderList scan;
  EXPECT_EQ(FindMailFolders(d.string(), scan, false, "Local Folders", "P", 2), 5);
  std::vector<std::string> names;
  for (int i = 0; i < scan.Count(); ++i) names.push_back(scan.GetFolder(i)->FolderName);
  EXPECT_EQ(names, (std::vector<std::string>{"Local Folders\\Inbox\\Sub", "Local Folders\\Inbox",
                                             "Local Folders\\Trash", "Local Folders\\blanks",
                                             "Local Folders\\lower"}));
  TFolderList tree;
  FindMailFolders(d.string(), tree, true, "Local Folders", "P", 2);
  ASSERT_GE(tree.Count(), 2);
  EXPECT_EQ(tree.GetFolder(0)->FolderName, "Local Folders\\Inbox");  // the .sbd node, the file merged in
  EXPECT_EQ(tree.GetFolder(1)->FolderName, "Local Folders\\Inbox\\Sub");
  EXPECT_FALSE(tree.FindFolder("P", "Local Folders\\Empty"));
}

TEST_F(ProfilesTest, PipesAndLinkLoopsInMailFoldersNeitherBlockNorBranch) {
  // A FIFO among the mailboxes is passed over, without waiting for a writer.
  const fs::path d = sandbox_.Root() / "Local Folders";
  Write(d / "Inbox", "From - a\n\n");
  ASSERT_TRUE(j8::testing::MakeFifo((d / "FifoFolder").string()));
  TFolderList scan;
  int found = -1;
  EXPECT_TRUE(j8::testing::FinishesBeside((d / "FifoFolder").string(), [&] {
    found = FindMailFolders(d.string(), scan, false, "Local Folders", "P", 2);
  }));
  EXPECT_EQ(found, 1);

  // Eudora folder maps whose folders are links back to their own folder: each
  // folder is read once, not 3^64 times.
  const fs::path e = sandbox_.Root() / "Eudora";
  Write(e / "In.mbx", "From ???@??? Mon Jan 05 10:00:00 2004\r\n\r\nx\r\n");
  Write(e / "descmap.pce", "In,In.mbx,S,N\r\nOne,one,F,N\r\nTwo,two,F,N\r\nThree,three,F,N\r\n");
  for (const char* link : {"one", "two", "three"}) fs::create_directory_symlink(".", e / link);
  ASSERT_TRUE(j8::testing::MakeFifo((e / "Pipe.mbx").string()));
  Write(e / "descmap.pce", "Pipe,Pipe.mbx,S,N\r\n", true);
  TFolderList eudora;
  EXPECT_TRUE(j8::testing::FinishesBeside((e / "Pipe.mbx").string(), [&] {
    found = FindEudoraFolders(e.string(), eudora, false, 1, "");
  }));
  EXPECT_EQ(found, 1);
  ASSERT_EQ(eudora.Count(), 1);
  EXPECT_EQ(eudora.GetFolder(0)->FolderName, "In");
}

// --- the passes, into the real engine --------------------------------------------

std::string Msg(const std::string& subject, const std::string& status, const std::string& body,
                const std::string& from = "Ann Example <ann@example.org>") {
  return "From - Mon Jan  5 10:00:00 2004\nX-Mozilla-Status: " + status + "\nX-Mozilla-Status2: 00000000\n"
         "From: " + from + "\nTo: bob@example.com\nSubject: " + subject +
         "\nDate: Mon, 5 Jan 2004 10:00:00 +0000\n\n" + body + "\n\n";
}

std::string WithAttachment(const std::string& subject, const std::string& text) {
  return "From - Tue Jan  6 10:00:00 2004\nX-Mozilla-Status: 0001\nFrom: Cy <cy@example.org>\n"
         "Subject: " + subject + "\nDate: Tue, 6 Jan 2004 10:00:00 +0000\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"bb\"\n\n--bb\nContent-Type: text/plain\n\nsee attached\n"
         "--bb\nContent-Type: text/plain; name=\"notes.txt\"\nContent-Disposition: attachment; filename=\"notes.txt\"\n\n" +
         text + "\n--bb--\n\n";
}

// A Thunderbird profile as Thunderbird lays it out on Linux.
struct ThunderbirdProfile {
  explicit ThunderbirdProfile(const fs::path& home) {
    base = home / ".thunderbird";
    prof = base / "abc123.default-release";
    local = prof / "Mail/Local Folders";
    imap_a = prof / "ImapMail/imap.a.example";
    imap_b = prof / "ImapMail/imap.b.example";
    Write(base / "profiles.ini",
          "[Install4F96D1932A9F858E]\nDefault=abc123.default-release\nLocked=1\n\n"
          "[Profile0]\nName=default-release\nIsRelative=1\nPath=abc123.default-release\nDefault=1\n\n"
          "[General]\nStartWithLastProfile=1\nVersion=2\n");
    std::string prefs = "// Mozilla User Preferences\n";
    auto server = [&](int n, const std::string& type, const std::string& name, const fs::path& dir) {
      const std::string s = "user_pref(\"mail.server.server" + std::to_string(n) + ".";
      prefs += s + "directory\", \"" + dir.string() + "\");\n";
      prefs += s + "directory-rel\", \"[ProfD]" + dir.lexically_relative(prof).string() + "\");\n";
      prefs += s + "name\", \"" + name + "\");\n" + s + "type\", \"" + type + "\");\n";
      prefs += s + "hostname\", \"" + name + "\");\n";
    };
    server(1, "none", "Local Folders", local);
    server(2, "imap", "imap.a.example", imap_a);
    server(3, "imap", "imap.b.example", imap_b);
    Write(prof / "prefs.js", prefs);
    Write(local / "Inbox", Msg("Wombat local hello", "0001", "the quokkabody text") +
                               Msg("Deleted numbat", "0009", "gone") + WithAttachment("Report attached", "the attachtext"));
    Write(local / "Inbox.msf", "// <!-- <mdb:mork:z v=\"1.4\"/> -->");
    // Two identical messages in one folder: both indexed.
    Write(local / "Inbox.sbd/Projects", Msg("Project kestrel", "0000", "sub folder body") +
                                            Msg("Project kestrel", "0000", "sub folder body"));
    Write(local / "Inbox.sbd/Projects.msf", "x");
    Write(local / "Trash", "");
    Write(imap_a / "INBOX", Msg("Imap albatross", "0000", "first account", "Dee <dee@a.example>"));
    Write(imap_a / "INBOX.msf", "x");
    Write(imap_b / "INBOX", Msg("Imap bittern", "0001", "second account"));
    Write(imap_b / "Sent", Msg("Imap bittern", "0001", "second account"));  // the same message in two folders
  }
  fs::path base, prof, local, imap_a, imap_b;
};

TEST_F(MailPassTest, ThunderbirdProfileIndexedThenIncremental) {
  ThunderbirdProfile tb(sandbox_.Home());
  std::unique_ptr<TNetscapeEmailScanner> scanner;
  {
    ScopedThreadRole role(ThreadRole::Scanner);
    scanner = std::make_unique<TNetscapeEmailScanner>();
  }
  EXPECT_TRUE(scanner->IsClientInstalled());
  std::unique_ptr<TIncrementalNetscape> pass;
  RunPass(*scanner, pass);

  const auto hello = Emails("wombat");
  ASSERT_EQ(hello.size(), 1u) << Log();
  EXPECT_EQ(F(mailfield::kFolderPath, hello[0]), "Local Folders\\Inbox");
  EXPECT_EQ(F(mailfield::kProfile, hello[0]), "Thunderbird\\default-release");
  EXPECT_EQ(F(mailfield::kRead, hello[0]), "Read");
  EXPECT_EQ(F(mailfield::kSrc, hello[0]), "Mozilla Email");
  EXPECT_EQ(Emails("quokkabody", mailfield::kBody), hello);
  EXPECT_EQ(Emails("dee", mailfield::kFrom).size(), 1u);
  EXPECT_TRUE(Emails("numbat").empty()) << "marked deleted";
  const auto kestrel = Emails("kestrel");
  ASSERT_EQ(kestrel.size(), 2u);
  EXPECT_NE(F(mailfield::kUid, kestrel[0]), F(mailfield::kUid, kestrel[1]));
  EXPECT_EQ(F(mailfield::kFolderPath, kestrel[0]), "Local Folders\\Inbox\\Projects");
  EXPECT_EQ(F(mailfield::kRead, kestrel[0]), "Unread");
  EXPECT_EQ(F(mailfield::kFolderPath, Emails("albatross").at(0)), "imap.a.example\\INBOX");
  const auto report = Emails("report");
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(F(mailfield::kAttachments, report[0]), "notes.txt");
  const auto children = GetChildItems(report[0]);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(F(mailfield::kName, children[0]), "notes.txt");
  // The same message in two folders: two items, each with its own uid.
  const auto bittern = Emails("bittern");
  ASSERT_EQ(bittern.size(), 2u);
  EXPECT_NE(F(mailfield::kUid, bittern[0]), F(mailfield::kUid, bittern[1]));

  // The attachment's file comes from the mail file at the message's place.
  {
    auto extractor = CreateNetscapeAttachmentExtractor(children[0], false);
    extractor->Run();
    ASSERT_FALSE(extractor->FileName.empty());
    EXPECT_EQ(ReadAll(extractor->FileName), "the attachtext");
    fs::remove(extractor->FileName);
  }

  // Unchanged: every folder is skipped without being read.
  ClearLog();
  RunPass(*scanner, pass);
  EXPECT_EQ(pass->FoldersRead, 0) << Log();
  EXPECT_EQ(Emails("wombat"), hello);

  // One message appended to each of two folders: only they are read again,
  // and the duplicates keep their items.
  Write(tb.local / "Inbox", Msg("Appended pelican", "0000", "new one"), true);
  Write(tb.local / "Inbox.sbd/Projects", Msg("Appended plover", "0000", "another"), true);
  RunPass(*scanner, pass);
  EXPECT_EQ(pass->FoldersRead, 2);
  EXPECT_EQ(Emails("kestrel"), kestrel);
  EXPECT_EQ(Emails("plover").size(), 1u);
  EXPECT_EQ(Emails("pelican").size(), 1u);
  EXPECT_EQ(Emails("wombat"), hello) << "kept its item";

  // Deleted in place (the status rewritten, as the client does) and then
  // compacted away: the item goes, with its attachment.
  std::string inbox = ReadAll(tb.local / "Inbox");
  const size_t at = inbox.find("X-Mozilla-Status: 0001\nFrom: Cy");
  ASSERT_NE(at, std::string::npos);
  inbox.replace(at, 22, "X-Mozilla-Status: 0009");
  Write(tb.local / "Inbox", inbox);
  RunPass(*scanner, pass);
  EXPECT_TRUE(Emails("report").empty());
  EXPECT_TRUE(Find("notes", mailfield::kName).empty());
  EXPECT_EQ(Emails("bittern").size(), 2u) << "the other folders' items stay";

  // A folder that vanished loses its items.
  fs::remove(tb.imap_a / "INBOX");
  RunPass(*scanner, pass);
  EXPECT_TRUE(Emails("albatross").empty());
  {
    ScopedThreadRole role(ThreadRole::Scanner);
    scanner.reset();
  }
}

// The Mozilla-family scanner, made on the scanner thread and known to the
// window's conduit copy, after one whole pass.
class NetscapePassTest : public MailPassTest {
 protected:
  std::unique_ptr<TNetscapeEmailScanner> ScannedNetscape(std::unique_ptr<TIncrementalNetscape>& pass) {
    std::unique_ptr<TNetscapeEmailScanner> scanner;
    {
      ScopedThreadRole role(ThreadRole::Scanner);
      scanner = std::make_unique<TNetscapeEmailScanner>();
    }
    SyncScannerToUI();
    RunPass(*scanner, pass);
    return scanner;
  }
};

// The Folder Selection tree of the Mozilla family: profile, identities and
// folders as the client shows them, each ticked unless the user's last
// choice excluded it; a folder unticked there leaves the index at the next
// scan, and comes back when it is ticked again.
TEST_F(NetscapePassTest, FolderSelectionTreeAndAnExcludedFolderLeavesTheIndex) {
  ThunderbirdProfile tb(sandbox_.Home());
  std::unique_ptr<TIncrementalNetscape> pass;
  auto scanner = ScannedNetscape(pass);
  ASSERT_EQ(Emails("albatross").size(), 1u) << Log();

  TFolderSelectionList tree;
  scanner->FillFolderSelection(tree);
  EXPECT_TRUE(tree.expanded);
  std::vector<std::string> shape;  // depth, caption, key
  for (const auto& n : tree.nodes) {
    int depth = 0;
    for (int p = n.Parent; p >= 0; p = tree.nodes[static_cast<size_t>(p)].Parent) ++depth;
    shape.push_back(std::to_string(depth) + " " + n.Caption + " = " + n.Folder);
    EXPECT_EQ(n.State, 2) << n.Caption;
  }
  EXPECT_EQ(shape, (std::vector<std::string>{
                       "0 Thunderbird\\default-release = \\Thunderbird\\default-release",
                       "1 Local Folders = \\Local Folders",
                       "2 Inbox = Thunderbird\\default-release\\Local Folders\\Inbox",
                       "3 Projects = Thunderbird\\default-release\\Local Folders\\Inbox\\Projects",
                       "2 Trash = Thunderbird\\default-release\\Local Folders\\Trash",
                       "1 imap.a.example = \\imap.a.example",
                       "2 INBOX = Thunderbird\\default-release\\imap.a.example\\INBOX",
                       "1 imap.b.example = \\imap.b.example",
                       "2 INBOX = Thunderbird\\default-release\\imap.b.example\\INBOX",
                       "2 Sent = Thunderbird\\default-release\\imap.b.example\\Sent"}));

  // Unticking the first account (and so its folder) in the dialog.
  for (auto& n : tree.nodes)
    if (n.Folder.find("imap.a.example") != std::string::npos) n.State = 1;
  std::string excluded;
  for (const auto& [folder, ticked] : tree.FolderStates())
    if (!ticked) excluded += folder + "\r\n";
  auto choose = [&](const std::string& text) {
    {
      auto c = GetScannerVarConduit(true);
      auto e = c->CopyScanState(ALL_DB, 4);
      e->SetExcludedFolders(text);
      c->WriteScanState(*e);
    }
    ScopedThreadRole role(ThreadRole::Scanner);
    SyncUIToScanner();
  };
  choose(excluded);
  RunPass(*scanner, pass);
  EXPECT_TRUE(Emails("albatross").empty()) << Log();
  EXPECT_EQ(Emails("bittern").size(), 2u) << "the other account stays";
  EXPECT_EQ(Emails("wombat").size(), 1u);

  // The dialog shows the choice; ticked again, the folder is read again.
  TFolderSelectionList again;
  scanner->FillFolderSelection(again);
  for (const auto& n : again.nodes)
    EXPECT_EQ(n.State, n.Folder.find("imap.a.example") != std::string::npos ? 1 : 2) << n.Folder;
  choose("");
  RunPass(*scanner, pass);
  EXPECT_EQ(Emails("albatross").size(), 1u);
  {
    ScopedThreadRole role(ThreadRole::Scanner);
    scanner.reset();
  }
}

// After start-up (or a long sleep) every scanner waits out a minute's hold;
// a mail client whose mail changed while the program was not running scans
// at once, one whose mail is as it was waits.
TEST_F(NetscapePassTest, MailChangedWhileClosedSkipsTheStartHold) {
  ThunderbirdProfile tb(sandbox_.Home());
  std::unique_ptr<TIncrementalNetscape> pass;
  auto scanner = ScannedNetscape(pass);
  ScopedThreadRole role(ThreadRole::Scanner);
  auto start_held = [&] {
    scanner->GetState().SetNotBefore(0);  // the last hold is over
    scanner->PollChanges();
    TScannerManager::Get()->HoldAfterGap();
    scanner->GetState().SetState(kStateScanning);
    scanner->PollChanges();
    return scanner->GetState().GetNotBefore() > NowDateTime();
  };
  EXPECT_TRUE(start_held()) << "nothing changed: the hold stays";
  Write(tb.imap_b / "Sent", Msg("Sent while closed", "0001", "x"), true);
  EXPECT_FALSE(start_held()) << Log();
  EXPECT_NE(Log().find("Mozilla Email: mail changed since the last scan, scanning now"), std::string::npos);

  // Mail that arrives while the hold lasts ends it within 2 seconds.
  RunPass(*scanner, pass);
  {
    testing::FakeClock clock(plat::NowUnixMillis());
    EXPECT_TRUE(start_held());
    Write(tb.imap_b / "Sent", Msg("Sent during the hold", "0001", "y"), true);
    scanner->PollChanges();
    EXPECT_GT(scanner->GetState().GetNotBefore(), NowDateTime()) << "looked at again only after 2 s";
    clock.Advance(2000);
    scanner->PollChanges();
    EXPECT_LE(scanner->GetState().GetNotBefore(), NowDateTime()) << Log();
  }
  scanner.reset();
}

// Mail whose adds the index dropped (a full disk lost the work since its last
// commit) is read again at the next pass, though its files did not change;
// what is still indexed keeps its items.
TEST_F(NetscapePassTest, MailTheIndexDroppedIsReadAgainAtTheNextPass) {
  ThunderbirdProfile tb(sandbox_.Home());
  std::unique_ptr<TIncrementalNetscape> pass;
  auto scanner = ScannedNetscape(pass);
  const auto kestrel = Emails("kestrel");
  ASSERT_EQ(kestrel.size(), 2u);
  {
    ScopedThreadRole role(ThreadRole::Scanner);
    ASSERT_TRUE(adapter_->MaybeStartFlush());
    bool done = true;
    for (int i = 0; i < 1000 && !adapter_->FlushIdle(done); ++i) {
    }
  }
  Write(tb.local / "Inbox.sbd/Projects", Msg("Appended plover", "0000", "another"), true);
  RunPass(*scanner, pass);
  ASSERT_EQ(Emails("plover").size(), 1u);
  {
    ScopedThreadRole role(ThreadRole::Scanner);
    scanner->WorkLost();
    adapter_->HandleScanError(true);
  }
  db_->LoadNow();
  ASSERT_TRUE(Emails("plover").empty()) << "the second pass's work was lost";
  RunPass(*scanner, pass);
  EXPECT_EQ(Emails("plover").size(), 1u);
  EXPECT_EQ(Emails("kestrel"), kestrel) << "kept their items";
  EXPECT_EQ(Emails("wombat").size(), 1u);
  {
    ScopedThreadRole role(ThreadRole::Scanner);
    scanner.reset();
  }
}

// A real mail file that starts with a blank line (Mail::Mbox::MessageParser's
// t/mailboxes/newlines_at_beginning.txt; GPL-2, testdata/GPL-2.txt): it is
// listed as a mail folder and its message is read.
TEST_F(NetscapePassTest, ARealMailFileStartingWithABlankLine) {
  ThunderbirdProfile tb(sandbox_.Home());
  std::ifstream in("testdata/mmp_blank_lines_first.mbox", std::ios::binary);
  std::ostringstream real;
  real << in.rdbuf();
  ASSERT_EQ(real.str().rfind("\nFrom dblank@comp.uark.edu", 0), 0u);
  Write(tb.local / "handyboard", real.str());
  std::unique_ptr<TIncrementalNetscape> pass;
  auto scanner = ScannedNetscape(pass);
  const auto found = Emails("hexmon", mailfield::kBody);
  ASSERT_EQ(found.size(), 1u) << Log();
  EXPECT_EQ(F(mailfield::kFolderPath, found[0]), "Local Folders\\handyboard");
  EXPECT_EQ(F(mailfield::kSubject, found[0]), "Serial Interface");  // the reply prefix is dropped
  ScopedThreadRole role(ThreadRole::Scanner);
  scanner.reset();
}

// A real message with an attachment (CPython's e-mail test data, msg_26.txt;
// PSF License), in a mail file that starts with blank lines: the message is
// read, and its attachment, over the content size limit, is logged as such.
TEST_F(NetscapePassTest, BlankLinesBeforeTheFirstMessageAndAnAttachmentOverTheLimit) {
  ThunderbirdProfile tb(sandbox_.Home());
  std::ifstream in("testdata/cpython_attachment_bmp.eml", std::ios::binary);
  std::ostringstream real;
  real << in.rdbuf();
  ASSERT_FALSE(real.str().empty());
  Write(tb.local / "Imported", "\n\n\nFrom - Sun May 12 08:56:15 2002\n" + real.str() + "\n");
  GetScannerVarConduit(true)->SetMaxContentIndexSize(100);
  {
    ScopedThreadRole role(ThreadRole::Scanner);
    SyncUIToScanner();
  }
  std::unique_ptr<TIncrementalNetscape> pass;
  auto scanner = ScannedNetscape(pass);
  const auto imap = Emails("simple", mailfield::kBody);
  ASSERT_EQ(imap.size(), 1u) << Log();
  EXPECT_EQ(F(mailfield::kFolderPath, imap[0]), "Local Folders\\Imported");
  EXPECT_EQ(F(mailfield::kAttachments, imap[0]), "clock.bmp,69c");
  EXPECT_NE(Log().find("Attachment \"clock.bmp,69c\" of 630 bytes in Local Folders\\Imported is over the content size "
                       "limit of 100 bytes: its text is not indexed"),
            std::string::npos)
      << Log();
  ScopedThreadRole role(ThreadRole::Scanner);
  scanner.reset();
}

// The client actions that change the mail files: a mark rewrites the status
// digits in place (nothing else moves), a delete sets the expunged flag, a
// move appends the message to the target and only then marks the source; a
// running client, another writer's lock or a changed file change nothing.
TEST_F(MailPassTest, MarkDeleteAndMoveInTheMailFiles) {
  ThunderbirdProfile tb(sandbox_.Home());
  std::unique_ptr<TNetscapeEmailScanner> scanner;
  {
    ScopedThreadRole role(ThreadRole::Scanner);
    scanner = std::make_unique<TNetscapeEmailScanner>();
  }
  std::unique_ptr<TIncrementalNetscape> pass;
  RunPass(*scanner, pass);
  const auto hello = Emails("wombat");
  ASSERT_EQ(hello.size(), 1u);
  const fs::path inbox = tb.local / "Inbox";
  const std::string before = ReadAll(inbox);
  std::string error;

  // Unread, then read again: the same bytes but the one digit; the index's
  // uid was made with the old state and the message is still found.
  ASSERT_EQ(MarkMozillaMessageRead(hello[0], false, error), TMailEditResult::Done) << error;
  std::string after = ReadAll(inbox);
  ASSERT_EQ(after.size(), before.size());
  const size_t at = before.find("X-Mozilla-Status: 0001");
  EXPECT_EQ(after.substr(at, 22), "X-Mozilla-Status: 0000");
  EXPECT_EQ(after.substr(0, at) + after.substr(at + 22), before.substr(0, at) + before.substr(at + 22));
  ASSERT_EQ(MarkMozillaMessageRead(hello[0], true, error), TMailEditResult::Done);
  EXPECT_EQ(ReadAll(inbox), before);

  // A running client (its lock links to a live process): nothing changes.
  fs::create_symlink("127.0.0.1:+" + std::to_string(::getpid()), tb.prof / "lock");
  EXPECT_EQ(MarkMozillaMessageRead(hello[0], false, error), TMailEditResult::ClientRunning);
  EXPECT_EQ(DeleteMozillaMessage(hello[0], error), TMailEditResult::ClientRunning);
  EXPECT_EQ(ReadAll(inbox), before);
  fs::remove(tb.prof / "lock");
  fs::create_symlink("127.0.0.1:+999999999", tb.prof / "lock");  // a stale lock of a client that ended
  EXPECT_FALSE(IsMozillaProfileInUse(tb.prof.string()));
  fs::remove(tb.prof / "lock");

  // Another writer holds the file's lock.
  {
    const int fd = ::open(inbox.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(MarkMozillaMessageRead(hello[0], false, error), TMailEditResult::Busy);
    ::close(fd);
  }
  EXPECT_EQ(ReadAll(inbox), before);

  // The folder changed and another message now sits at the place: untouched.
  Write(inbox, Msg("Other toucan", "0001", "different") + before.substr(before.find("\nFrom - ", 10) + 1));
  const std::string changed = ReadAll(inbox);
  EXPECT_EQ(DeleteMozillaMessage(hello[0], error), TMailEditResult::NotFound);
  EXPECT_EQ(ReadAll(inbox), changed);
  Write(inbox, before);

  // Move to Trash: the message is appended there whole, then marked deleted
  // here; the next scan finds it in its new folder only.
  const auto kestrel = Emails("kestrel");
  ASSERT_EQ(kestrel.size(), 2u);
  // Server folders (IMAP) are offline copies: not changed, and no targets.
  EXPECT_EQ(MozillaFolderNames("Thunderbird\\default-release"),
            (std::vector<std::string>{"Local Folders\\Inbox", "Local Folders\\Inbox\\Projects",
                                      "Local Folders\\Trash"}));
  const std::string imap = ReadAll(tb.imap_a / "INBOX");
  EXPECT_EQ(DeleteMozillaMessage(Emails("albatross").at(0), error), TMailEditResult::ServerFolder);
  EXPECT_EQ(CopyMozillaMessage(hello[0], "imap.a.example\\INBOX", false, error), TMailEditResult::ServerFolder);
  EXPECT_EQ(ReadAll(tb.imap_a / "INBOX"), imap);
  ASSERT_EQ(CopyMozillaMessage(hello[0], "Local Folders\\Trash", true, error), TMailEditResult::Done) << error;
  EXPECT_NE(ReadAll(tb.local / "Trash").find("the quokkabody text"), std::string::npos);
  uint16_t flags = 0;
  ASSERT_TRUE(ReadMozillaStatusFlags(inbox.string(), 0, flags));
  EXPECT_EQ(flags, kMozillaExpunged | kMozillaRead);
  // Deleted in place; a message file of an item opens from a private copy.
  const std::string eml = WriteMozillaMessageFile(kestrel[0]);
  ASSERT_FALSE(eml.empty());
  EXPECT_EQ(ReadAll(eml).rfind("X-Mozilla-Status: 0000\n", 0), 0u);
  ASSERT_EQ(DeleteMozillaMessage(kestrel[0], error), TMailEditResult::Done);
  RunPass(*scanner, pass);
  const auto moved = Emails("wombat");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(F(mailfield::kFolderPath, moved[0]), "Local Folders\\Trash");
  EXPECT_EQ(Emails("kestrel").size(), 1u);
  {
    ScopedThreadRole role(ThreadRole::Scanner);
    scanner.reset();
  }
}

// A reader that appends a message to its file after the first message.
class AppendingFolder : public TMailFolder {
 public:
  AppendingFolder(const TMBoxFolder& f, bool& done) : inner_(f), path_(f.FileName), done_(done) {}
  bool ReadMessage(TEmailMessage& m) override {
    const bool r = inner_.ReadMessage(m);
    if (!done_) {
      done_ = true;
      Write(path_, Msg("Arrived during the read", "0000", "ibis"), true);
    }
    return r;
  }
  int64_t GetProgressPosition() override { return inner_.GetProgressPosition(); }
  int64_t GetProgressTotal() override { return inner_.GetProgressTotal(); }
  bool FileChanged() override { return inner_.FileChanged(); }

 private:
  TNetscapeFolder inner_;
  std::string path_;
  bool& done_;
};

class AppendingPass : public TIncrementalNetscape {
 public:
  using TIncrementalNetscape::TIncrementalNetscape;
  bool appended = false;

 protected:
  std::unique_ptr<TMailFolder> OpenFolder(const TMBoxFolder& f) override {
    if (f.FolderName.ends_with("\\Inbox")) return std::make_unique<AppendingFolder>(f, appended);
    return TIncrementalNetscape::OpenFolder(f);
  }
};

TEST_F(MailPassTest, FolderChangedDuringTheReadIsReadAgain) {
  ThunderbirdProfile tb(sandbox_.Home());
  std::unique_ptr<TNetscapeEmailScanner> scanner;
  {
    ScopedThreadRole role(ThreadRole::Scanner);
    scanner = std::make_unique<TNetscapeEmailScanner>();
  }
  std::unique_ptr<AppendingPass> pass;
  RunPass(*scanner, pass);
  EXPECT_EQ(pass->Restarts, 1);
  EXPECT_EQ(Count(Log(), "Inbox changed during scan.  Restarting."), 1) << Log();
  EXPECT_EQ(Emails("arrived").size(), 1u);
  EXPECT_EQ(Emails("wombat").size(), 1u) << "read twice, indexed once";
  {
    ScopedThreadRole role(ThreadRole::Scanner);
    scanner.reset();
  }
}

// --- Eudora -----------------------------------------------------------------------------

std::string Toc(const std::vector<std::tuple<uint32_t, uint32_t, uint8_t>>& entries, uint16_t claimed) {
  std::string t(104, '\0');
  std::memcpy(&t[102], &claimed, 2);
  for (auto [offset, length, state] : entries) {
    std::string e(218, '\0');
    std::memcpy(&e[0], &offset, 4);
    std::memcpy(&e[4], &length, 4);
    const uint32_t when = 1073296800;
    std::memcpy(&e[8], &when, 4);
    e[12] = static_cast<char>(state);
    t += e;
  }
  return t;
}

TEST_F(MailPassTest, EudoraFolderWithAttachmentsAndABadToc) {
  const fs::path d = sandbox_.Root() / "Eudora";
  const std::string m1 = "From ???@??? Mon Jan 05 10:00:00 2004\r\nFrom: Eve <eve@example.org>\r\n"
                         "Subject: Eudora heron\r\nDate: Mon, 5 Jan 2004 10:00:00 +0000\r\n\r\nbody\r\n"
                         "Attachment Converted: \"C:\\Eudora\\attach\\plan.txt\"\r\n"
                         "Attachment Converted: \"" + (sandbox_.Home() / ".ssh/id_rsa").string() + "\"\r\n\r\n";
  const std::string m2 = "From ???@??? Tue Jan 06 10:00:00 2004\r\nFrom: Eve <eve@example.org>\r\n"
                         "Subject: Eudora egret\r\n\r\nsecond\r\n\r\n";
  Write(d / "In.mbx", m1 + m2);
  Write(d / "In.toc", Toc({{0, static_cast<uint32_t>(m1.size()), 1}, {static_cast<uint32_t>(m1.size()), static_cast<uint32_t>(m2.size()), 0}}, 5));
  Write(d / "descmap.pce", "In,In.mbx,S,N\r\nArchive,Archive.fol,F,N\r\nbad line,x\r\nUp,../In.mbx,S,N\r\n");
  const std::string m3 = "From ???@??? Wed Jan 07 10:00:00 2004\r\nSubject: Archived stork\r\n\r\nold\r\n";
  Write(d / "Archive.fol/Old.mbx", m3);
  Write(d / "Archive.fol/Old.toc", Toc({{0, static_cast<uint32_t>(m3.size()), 0}, {2, 10, 0}}, 2));
  Write(d / "Archive.fol/descmap.pce", "Old,Old.mbx,S,N\r\n");
  Write(d / "attach/plan.txt", "the plan");
  Write(sandbox_.Home() / ".ssh/id_rsa", "PRIVATE KEY");
  AppSettings->WriteString("General", "EudoraFolder", d.string());
  {
    auto c = GetScannerVarConduit(true);
    c->SetEudoraFolder(GetEudoraFolder());
  }
  {
    ScopedThreadRole role(ThreadRole::Scanner);
    SyncUIToScanner();
  }
  std::unique_ptr<TEudoraEmailScanner> scanner;
  {
    ScopedThreadRole role(ThreadRole::Scanner);
    scanner = std::make_unique<TEudoraEmailScanner>();
  }
  EXPECT_TRUE(scanner->IsClientInstalled());
  std::unique_ptr<TIncrementalEudora> pass;
  RunPass(*scanner, pass);

  const auto heron = Emails("heron");
  ASSERT_EQ(heron.size(), 1u) << Log();
  EXPECT_EQ(F(mailfield::kRead, heron[0]), "Read");
  EXPECT_EQ(F(mailfield::kFolderPath, heron[0]), "In");
  EXPECT_EQ(F(mailfield::kAttachments, heron[0]), "plan.txt,id_rsa");
  const auto children = GetChildItems(heron[0]);
  ASSERT_EQ(children.size(), 1u) << "the file outside the attachment folder is not taken";
  EXPECT_EQ(F(mailfield::kPath, children[0]), (d / "attach/plan.txt").string());
  const auto egret = Emails("egret");
  ASSERT_EQ(egret.size(), 1u);
  EXPECT_EQ(F(mailfield::kRead, egret[0]), "Unread");
  EXPECT_EQ(F(mailfield::kFolderPath, Emails("stork").at(0)), "Archive\\Old");
  EXPECT_NE(Log().find("lists 5 messages and holds 2"), std::string::npos) << Log();
  EXPECT_NE(Log().find("Error finding message boundary"), std::string::npos);

  // Its Folder Selection tree: the data folder, its mailboxes and folders.
  TFolderSelectionList tree;
  scanner->FillFolderSelection(tree);
  std::vector<std::string> shape;
  for (const auto& n : tree.nodes) shape.push_back(std::to_string(n.Parent) + " " + n.Caption + " = " + n.Folder);
  EXPECT_EQ(shape, (std::vector<std::string>{"-1 Eudora = \\Eudora", "0 In = \\In", "0 Archive = \\Archive",
                                             "2 Old = \\Archive\\Old"}))
      << "a mailbox outside the data folder is not listed";
  {
    ScopedThreadRole role(ThreadRole::Scanner);
    scanner.reset();
  }
}

TEST(EudoraToc, TimeIsLocalConvertedToUtc) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  TDateTimeParts p;
  ASSERT_TRUE(DecodeDateTime(EudoraTocTime(0), p));
  EXPECT_EQ(p.year, 1969);
  EXPECT_EQ(p.hour, 23);
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_DOUBLE_EQ(EudoraTocTime(86400), 25570.0);
}

}  // namespace
}  // namespace j8
