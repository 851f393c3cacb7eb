/*
 * Drives the registry through its public calls and checks the result at three levels: the text of
 * the hive file on disk, a fresh parse of that text, and the values an open handle returns. Tests
 * share process-wide switches for acting as an ordinary user and for failing a file write, and
 * some point J8_HKLM_ROOT at another folder. Keys are set up before a switch is turned on, since
 * the switch would also stop the setup. Two tests fork, because locking and real permissions only
 * show between processes.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/registry/atomic_file.h"
#include "platform/registry/hive_file.h"
#include "testing/sandbox.h"

namespace j8::plat {
namespace {

namespace fs = std::filesystem;
using j8::testing::ReadFileForTest;

class RegistryTest : public j8::testing::SandboxTest {
 protected:
  // Runs after a failed ASSERT as well, so a switch left on by a test that stopped halfway cannot
  // reach the next test in the same process.
  void TearDown() override {
    SetActAsUserForTesting(false);
    SetAtomicWriteFaultForTesting(nullptr);
  }
  // Opens for writing with the create flag set, so missing parent keys are made too. It uses
  // EXPECT because ASSERT macros only work in functions that return void.
  static std::unique_ptr<RegKey> Create(Hive hive, std::string_view path) {
    auto key = RegKey::Open(hive, path, RegAccess::Write, true);
    EXPECT_TRUE(key) << path;
    return key;
  }
};

// Pins the exact file layout, so a change in the order, spacing or escaping of the output fails
// here even if it would still parse.
TEST_F(RegistryTest, WritesRegeditTextAndReadsEveryTypeBack) {
  // The outer backslashes are dropped: the section below reads Software\J8 Desktop Search, and its
  // parent Software gets a section of its own.
  auto key = Create(Hive::CurrentUser, "\\Software\\J8 Desktop Search\\");
  key->Write("dataPath", RegValue::String("C:\\a \"b\""));
  // The empty name stands for the default value of the key and is written as @ without quotes.
  key->Write("", RegValue::String("default"));
  key->Write("J8MainWindowHandle", RegValue::Dword(42));
  key->Write("Bin", RegValue::Binary(std::string("\x01\xff", 2)));
  // The explicit length keeps both zero bytes, where a plain literal would end at the first. They
  // come out as 61,00,00.
  key->Write("List", RegValue::MultiSz(std::string("a\0\0", 3)));
  // A quoted value has to fit on one line, so text with a line feed is written as hex(1) bytes,
  // 78,0a,79 here, and must still come back as a string and not as binary.
  key->Write("Lines", RegValue::String("x\ny"));

  EXPECT_EQ(ReadFileForTest(HiveFilePath(Hive::CurrentUser)),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n\n"
            "[HKEY_CURRENT_USER\\Software\\J8 Desktop Search]\n"
            "\"dataPath\"=\"C:\\\\a \\\"b\\\"\"\n@=\"default\"\n\"J8MainWindowHandle\"=dword:0000002a\n"
            "\"Bin\"=hex:01,ff\n\"List\"=hex(7):61,00,00\n\"Lines\"=hex(1):78,0a,79\n");

  // A fresh parse of the file gives every value back with its type.
  auto hd = detail::HiveData::Parse(ReadFileForTest(HiveFilePath(Hive::CurrentUser)), Hive::CurrentUser);
  // Parsed keys are looked up without the root name, and case does not matter.
  const detail::KeyData* k = hd.Find("software\\j8 desktop search");
  ASSERT_TRUE(k);
  EXPECT_EQ(*k->Find("DATAPATH"), RegValue::String("C:\\a \"b\""));
  EXPECT_EQ(*k->Find(""), RegValue::String("default"));
  EXPECT_EQ(k->Find("j8mainwindowhandle")->AsDword(), 42u);
  EXPECT_EQ(*k->Find("Bin"), RegValue::Binary(std::string("\x01\xff", 2)));
  EXPECT_EQ(*k->Find("List"), RegValue::MultiSz(std::string("a\0\0", 3)));
  EXPECT_EQ(*k->Find("Lines"), RegValue::String("x\ny"));
  EXPECT_EQ(fs::status(HiveFilePath(Hive::CurrentUser)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// Bad lines cost only themselves: the parser goes on and still finds the good values after them.
TEST_F(RegistryTest, ParsingToleratesForeignText) {
  // Mixes CRLF line ends, a section of the other hive, a root name in lower case, three malformed
  // lines, and a hex value continued on the next line by a trailing backslash.
  const std::string text =
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Other]\r\n\"x\"=\"1\"\r\n"
      "[hkey_current_user\\A]\r\n"
      "garbage line\r\n\"broken\r\n\"n\"=dword:zz\r\n"
      "\"long\"=hex:01,\\\r\n  02,03\r\n\"ok\"=\"v\"\r\n";
  auto hd = detail::HiveData::Parse(text, Hive::CurrentUser);
  EXPECT_FALSE(hd.Find("Other"));
  const detail::KeyData* a = hd.Find("a");
  ASSERT_TRUE(a);
  // Only "long" and "ok" count. The line without a name, the unclosed quote and the dword with
  // non-hex digits yield no value, not an empty or zero one.
  EXPECT_EQ(a->values.size(), 2u);
  EXPECT_EQ(*a->Find("long"), RegValue::Binary("\x01\x02\x03"));
  EXPECT_EQ(*a->Find("ok"), RegValue::String("v"));
}

// What the parser cannot use is still the user's text, so a save has to carry it along.
TEST_F(RegistryTest, LinesNotUnderstoodSurviveASave) {
  const std::string path = HiveFilePath(Hive::CurrentUser);
  // The file is written directly here, before any RegKey write could have made its folder.
  fs::create_directories(fs::path(path).parent_path());
  // The temporary stream closes at the end of this statement, so the whole text is on disk before
  // the key is opened.
  std::ofstream(path) << "REGEDIT4\n; written by hand\n\n"
                         "[HKEY_CURRENT_USER\\A]\n; why A is set\n\"n\"=dword:zz\n\"ok\"=\"v\"\n"
                         "[HKEY_LOCAL_MACHINE\\Other]\n\"x\"=\"1\"\n";
  Create(Hive::CurrentUser, "A")->Write("new", RegValue::Dword(1));
  const std::string saved = ReadFileForTest(path);
  // Searching for pieces leaves their place in the file open, but the foreign section must keep
  // its value directly below its header.
  for (const char* line : {"; written by hand\n", "; why A is set\n", "\"n\"=dword:zz\n",
                           "[HKEY_LOCAL_MACHINE\\Other]\n\"x\"=\"1\"\n", "\"ok\"=\"v\"\n", "\"new\"=dword:00000001\n"})
    EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
  // And a second save keeps them once.
  Create(Hive::CurrentUser, "A")->Write("new", RegValue::Dword(2));
  const std::string again = ReadFileForTest(path);
  // The first and the last match share one offset when the comment has not been doubled by the
  // second save.
  EXPECT_EQ(again.find("; why A is set"), again.rfind("; why A is set"));
  EXPECT_NE(again.find("[HKEY_LOCAL_MACHINE\\Other]"), std::string::npos);
}

// Treating such a file as an empty hive would let the next save replace somebody's data, so
// reading and opening both throw.
TEST_F(RegistryTest, AFileThatIsNotRegeditTextIsRefusedAndKept) {
  const std::string path = HiveFilePath(Hive::CurrentUser);
  fs::create_directories(fs::path(path).parent_path());
  // Truncates first, so nothing of the previous case remains, and closes the stream before the
  // next check reads the file.
  auto put = [&](const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  };
  // Lengths are given because the texts hold zero bytes: 2 mark bytes and 10 two-byte characters
  // make 22. The literals are split where the next character would join the escape, as "\0" before
  // "4" or "\x7F" before "E".
  const std::string refused[] = {
      std::string("\xFF\xFER\0E\0G\0E\0D\0I\0T\0" "4\0\r\0\n\0", 22),  // another encoding
      "[General]\nlanguage=en\n",                                   // another format
      std::string("\x7F" "ELF\x02\x01\x01\0\0", 9),                 // not text at all
  };
  for (const std::string& text : refused) {
    put(text);
    EXPECT_THROW(RegKeyExists(Hive::CurrentUser, "K"), ERegistryError) << text;
    EXPECT_THROW(RegKey::Open(Hive::CurrentUser, "K", RegAccess::Write, true), ERegistryError) << text;
    // Neither the lookup nor the open with the create flag may have touched a byte.
    EXPECT_EQ(ReadFileForTest(path), text);
  }
  // A blank file is an empty hive; a byte order mark before the header is allowed.
  put(" \r\n");
  EXPECT_FALSE(RegKeyExists(Hive::CurrentUser, "K"));
  put("\xEF\xBB\xBFREGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n\"a\"=\"1\"\r\n");
  EXPECT_EQ(RegKey::Open(Hive::CurrentUser, "K", RegAccess::Query)->Read("a"), RegValue::String("1"));
}

TEST_F(RegistryTest, NamesMatchWithoutCaseAndKeepTheirFirstSpelling) {
  Create(Hive::CurrentUser, "Software\\Prod\\Admin\\General")->Write("SendLog", RegValue::Dword(1));
  auto key = RegKey::Open(Hive::CurrentUser, "SOFTWARE\\prod\\ADMIN\\general", RegAccess::Write);
  ASSERT_TRUE(key);
  // The handle reports the stored spelling, not the one it was opened with.
  EXPECT_EQ(key->Path(), "Software\\Prod\\Admin\\General");
  key->Write("SENDLOG", RegValue::Dword(0));
  // Writing SENDLOG replaced the value under its old name; a second entry would make later lookups
  // ambiguous.
  EXPECT_EQ(key->ValueNames(), std::vector<std::string>{"SendLog"});
  EXPECT_EQ(key->Read("sendlog")->AsDword(), 0u);
  // Lists direct children only, so General, one level further down, is not among them.
  EXPECT_EQ(RegKey::Open(Hive::CurrentUser, "software\\PROD", RegAccess::Query)->SubKeyNames(),
            std::vector<std::string>{"Admin"});
}

TEST_F(RegistryTest, MissingKeysAndValuesAreAbsentNotErrors) {
  EXPECT_FALSE(RegKey::Open(Hive::CurrentUser, "Software\\None", RegAccess::Query));
  // Write access alone does not create a key; that takes the separate create flag.
  EXPECT_FALSE(RegKey::Open(Hive::CurrentUser, "Software\\None", RegAccess::Write));
  EXPECT_FALSE(RegKeyExists(Hive::CurrentUser, "Software"));  // opening did not create
  auto key = Create(Hive::CurrentUser, "Software\\P");
  EXPECT_FALSE(key->Read("nothing"));
  EXPECT_FALSE(key->DeleteValue("nothing"));
  EXPECT_TRUE(RegKeyExists(Hive::CurrentUser, "software"));
  EXPECT_FALSE(RegKey::Open(Hive::LocalMachine, "Software\\P", RegAccess::Query));  // hives are separate
}

// A missing key gives null, but misuse of a handle or a name that cannot be stored throws.
TEST_F(RegistryTest, RefusesWritesThroughQueryHandlesAndNamesThatBreakLines) {
  Create(Hive::CurrentUser, "K");
  auto key = RegKey::Open(Hive::CurrentUser, "K", RegAccess::Query);
  ASSERT_TRUE(key);
  EXPECT_FALSE(key->CanWrite());
  EXPECT_THROW(key->Write("v", RegValue::String("x")), ERegistryError);
  auto writable = RegKey::Open(Hive::CurrentUser, "K", RegAccess::Write);
  // Written out unchanged, this name would end its line and start a new section in the hive file.
  EXPECT_THROW(writable->Write("a\n[HKEY_CURRENT_USER\\X]", RegValue::String("x")), ERegistryError);
  EXPECT_THROW(RegKey::Open(Hive::CurrentUser, "K\r\nX", RegAccess::Write, true), ERegistryError);
  // The refused writes must not leave a value behind either.
  EXPECT_TRUE(writable->ValueNames().empty());
}

TEST_F(RegistryTest, OrdinaryUserCannotWriteMachineHiveButReadsIt) {
  // Written while still acting as administrator, because the switch below would refuse it.
  Create(Hive::LocalMachine, "Software\\P\\AdminLocks")->Write("General", RegValue::Dword(1));
  SetActAsUserForTesting(true);
  EXPECT_FALSE(RegIsAdministrator());
  EXPECT_FALSE(RegKey::Open(Hive::LocalMachine, "Software\\P\\AdminLocks", RegAccess::Write));
  EXPECT_FALSE(RegKey::Open(Hive::LocalMachine, "Software\\New", RegAccess::Write, true));
  // Creating a key changes the hive, so the create flag is refused here even with query access.
  EXPECT_FALSE(RegKey::Open(Hive::LocalMachine, "Software\\New", RegAccess::Query, true));
  EXPECT_FALSE(RegDeleteTree(Hive::LocalMachine, "Software\\P"));
  EXPECT_FALSE(RegCanWrite(Hive::LocalMachine, "Software\\P"));
  auto key = RegKey::Open(Hive::LocalMachine, "Software\\P\\AdminLocks", RegAccess::Query);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->Read("general")->AsDword(), 1u);
  // The key does not exist in this hive; the answer is about permission, not presence.
  EXPECT_TRUE(RegCanWrite(Hive::CurrentUser, "Software\\P"));
}

TEST_F(RegistryTest, ProtectedKeyIsWritableOnlyByAnAdministrator) {
  if (!RegIsAdministrator()) GTEST_SKIP() << "only an administrator can protect a key";
  // General gets a child and a sibling, to show how far the protection reaches: down to Sub, but
  // not across to Other.
  Create(Hive::CurrentUser, "Software\\P\\Admin\\General\\Sub");
  Create(Hive::CurrentUser, "Software\\P\\Admin\\Other");
  ASSERT_TRUE(RegSetProtected(Hive::CurrentUser, "Software\\P\\Admin\\General", true));
  SetActAsUserForTesting(true);
  // The user cannot lift the protection, or it would protect nothing.
  EXPECT_FALSE(RegSetProtected(Hive::CurrentUser, "Software\\P\\Admin\\General", false));
  EXPECT_TRUE(RegKey::Open(Hive::CurrentUser, "Software\\P\\Admin\\General", RegAccess::Query));
  EXPECT_FALSE(RegKey::Open(Hive::CurrentUser, "Software\\P\\Admin\\General", RegAccess::Write));
  EXPECT_FALSE(RegKey::Open(Hive::CurrentUser, "Software\\P\\Admin\\General\\Sub", RegAccess::Write));
  EXPECT_FALSE(RegDeleteTree(Hive::CurrentUser, "Software\\P\\Admin"));  // holds a protected key
  EXPECT_TRUE(RegKey::Open(Hive::CurrentUser, "Software\\P\\Admin\\Other", RegAccess::Write));
  SetActAsUserForTesting(false);
  // The administrator gets through while the protection is still set.
  EXPECT_TRUE(RegKey::Open(Hive::CurrentUser, "Software\\P\\Admin\\General", RegAccess::Write));
}

TEST_F(RegistryTest, DeleteAndCopyTrees) {
  Create(Hive::CurrentUser, "S\\Old\\Sub")->Write("v", RegValue::String("1"));
  Create(Hive::CurrentUser, "S\\Old")->Write("top", RegValue::Dword(7));
  // Its path begins with the text of "S\Old" but is not below it, which a plain prefix comparison
  // in the delete would miss.
  Create(Hive::CurrentUser, "S\\Old b")->Write("keep", RegValue::String("k"));
  Create(Hive::CurrentUser, "S\\New")->Write("mine", RegValue::String("m"));

  // A copy into its own subtree would keep meeting the keys it has just made.
  EXPECT_FALSE(RegCopyTree(Hive::CurrentUser, "S\\Old", "S\\Old\\Sub\\Inside"));
  EXPECT_FALSE(RegCopyTree(Hive::CurrentUser, "S\\Missing", "S\\New"));
  ASSERT_TRUE(RegCopyTree(Hive::CurrentUser, "S\\Old", "S\\New"));
  EXPECT_EQ(RegKey::Open(Hive::CurrentUser, "S\\New\\Sub", RegAccess::Query)->Read("v"),
            RegValue::String("1"));
  auto fresh = RegKey::Open(Hive::CurrentUser, "S\\New", RegAccess::Query);
  EXPECT_EQ(fresh->Read("top")->AsDword(), 7u);
  EXPECT_TRUE(fresh->Read("mine"));  // merged, not replaced

  EXPECT_TRUE(RegDeleteTree(Hive::CurrentUser, "s\\old"));
  EXPECT_FALSE(RegKeyExists(Hive::CurrentUser, "S\\Old\\Sub"));
  EXPECT_FALSE(RegKeyExists(Hive::CurrentUser, "S\\Old"));
  EXPECT_TRUE(RegKeyExists(Hive::CurrentUser, "S\\Old b"));  // a sibling sharing the prefix stays
  // Nothing is left to delete, which is reported as false and not thrown.
  EXPECT_FALSE(RegDeleteTree(Hive::CurrentUser, "S\\Old"));
}

// Fails each step of the atomic write in turn; the old file must stay complete whichever step
// breaks.
TEST_F(RegistryTest, FailedWriteLeavesTheOldFileAndReportsTheError) {
  Create(Hive::CurrentUser, "K")->Write("a", RegValue::String("old"));
  const std::string before = ReadFileForTest(HiveFilePath(Hive::CurrentUser));
  for (const char* step : {"open", "write", "fsync", "rename"}) {
    // Returns an errno value for the chosen step and 0 for the others, which lets them run. The
    // comparison is by text, not by pointer.
    SetAtomicWriteFaultForTesting([step](std::string_view s) { return s == step ? ENOSPC : 0; });
    auto key = RegKey::Open(Hive::CurrentUser, "K", RegAccess::Write);
    EXPECT_THROW(key->Write("a", RegValue::String("new")), ERegistryError) << step;
    SetAtomicWriteFaultForTesting(nullptr);
    EXPECT_EQ(ReadFileForTest(HiveFilePath(Hive::CurrentUser)), before) << step;
    // The same handle must give the old value, so memory does not run ahead of the file after a
    // failed save.
    EXPECT_EQ(key->Read("a"), RegValue::String("old")) << step;
  }
  // Failed attempts must also clear away their temporary files.
  for (const auto& e : fs::directory_iterator(fs::path(HiveFilePath(Hive::CurrentUser)).parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// Each write changes one shared file, so without locking, two processes could start from the same
// content and the later save would drop the other's value.
TEST_F(RegistryTest, ConcurrentProcessesLoseNoWrites) {
  Create(Hive::CurrentUser, "K");
  constexpr int kChildren = 4, kValues = 25;
  std::vector<pid_t> pids;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int rc = 0;
      // No exception may leave the child, or it would carry on with the parent's copy of the test
      // run. For the same reason it ends with _exit, which skips exit handlers and buffered
      // output.
      try {
        auto key = RegKey::Open(Hive::CurrentUser, "K", RegAccess::Write);
        for (int i = 0; i < kValues; ++i)
          key->Write("c" + std::to_string(c) + "v" + std::to_string(i),
                     RegValue::Dword(static_cast<uint32_t>(i)));
      } catch (...) {
        rc = 1;
      }
      ::_exit(rc);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The names c0v0 to c3v24 are all different, so 4 times 25 writes must give 100 values; a
  // smaller count means a lost write.
  EXPECT_EQ(RegKey::Open(Hive::CurrentUser, "K", RegAccess::Query)->ValueNames().size(),
            static_cast<size_t>(kChildren * kValues));
}

TEST_F(RegistryTest, AMovedMachineHiveCountsOnlyInAFolderAsSafeAsEtc) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make root-owned folders";
  // The last field tells whether J8_HKLM_ROOT is expected to be followed; if not, the path falls
  // back to the one below /etc.
  struct TCase {
    const char* name;
    mode_t mode;
    uid_t owner;
    bool trusted;
  };
  const TCase cases[] = {
      {"root-only", 0755, 0, true},
      {"writable-by-all", 0777, 0, false},
      {"writable-by-group", 0775, 0, false},
      {"of-a-user", 0755, 65534, false},
  };
  for (const TCase& c : cases) {
    const fs::path root = sandbox_.Root() / c.name;
    fs::create_directories(root);
    // Set explicitly because the umask can take bits away from the mode a new folder gets.
    ASSERT_EQ(::chmod(root.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(root.c_str(), c.owner, 0), 0);
    sandbox_.SetEnv("J8_HKLM_ROOT", root.string());
    EXPECT_EQ(HiveFilePath(Hive::LocalMachine),
              c.trusted ? (root / "j8/machine.reg").string() : std::string("/etc/j8/machine.reg"))
        << c.name;
  }
  // A root-owned folder inside a user's folder is no safer than that folder.
  const fs::path user = sandbox_.Root() / "user-home";
  fs::create_directories(user / "inner");
  // Only the outer folder changes owner; "inner" still belongs to root, so the refusal must come
  // from looking at its parents.
  ASSERT_EQ(::chown(user.c_str(), 65534, 0), 0);
  EXPECT_FALSE(IsTrustedMachineRoot((user / "inner").string()));
  EXPECT_FALSE(IsTrustedMachineRoot("relative/folder"));
}

// The real permission check, without the test switch: a process of another
// user may read a root-owned machine hive but not open it for writing.
TEST_F(RegistryTest, NonRootProcessCannotWriteRootOwnedMachineHive) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a root-owned hive";
  char tmpl[] = "/tmp/j8-hklm-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  const fs::path root(tmpl);
  // mkdtemp makes the folder with mode 0700; the other user needs read and search rights to reach
  // the hive at all.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  sandbox_.SetEnv("J8_HKLM_ROOT", root.string());
  Create(Hive::LocalMachine, "Software\\P")->Write("Ver", RegValue::String("1500a"));

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int rc = 0;
    // The group goes first, since after setuid the process no longer has the right to change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    try {
      // Each failed expectation sets its own bit, so the exit status names them: 3 would mean that
      // both write opens succeeded.
      if (RegKey::Open(Hive::LocalMachine, "Software\\P", RegAccess::Write)) rc |= 1;
      if (RegKey::Open(Hive::LocalMachine, "Software\\Q", RegAccess::Write, true)) rc |= 2;
      auto key = RegKey::Open(Hive::LocalMachine, "Software\\P", RegAccess::Query);
      if (!key || key->Read("Ver") != RegValue::String("1500a")) rc |= 4;
    } catch (...) {
      rc |= 8;
    }
    ::_exit(rc);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Removed before the status checks, so that a failure there does not leave the folder in /tmp.
  fs::remove_all(root);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace j8::plat
