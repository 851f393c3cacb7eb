/*
 * Checks that a name counts as held exactly while some handle to it is open, in this process or
 * another, and that the runtime folder holding the lock files is private. Handles are opened,
 * dropped or lost with a killed child, and Exists() is asked after each step. The folder tests
 * move XDG_RUNTIME_DIR, which is read again on every call.
 */
#include "platform/sync/named_mutex.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base/exception.h"
#include "platform/sync/runtime_folder.h"
#include "testing/sandbox.h"

namespace j8::plat {
namespace {

using NamedMutexTest = j8::testing::SandboxTest;

TEST_F(NamedMutexTest, HoldingInThisProcessCountsAndReleaseEndsIt) {
  const std::string name = "Stonefly_J8 Desktop Search_running";
  EXPECT_FALSE(NamedMutex::Exists(name));
  // Starts as true so that the check below proves Create wrote the answer.
  bool existed = true;
  auto first = NamedMutex::Create(name, &existed);
  ASSERT_TRUE(first);
  EXPECT_FALSE(existed);
  EXPECT_TRUE(NamedMutex::Exists(name));

  // Each Create opens the lock file anew, and flock counts separate opens as separate holders even
  // within one process.
  auto second = NamedMutex::Create(name, &existed);
  ASSERT_TRUE(second);
  EXPECT_TRUE(existed);

  first.reset();
  EXPECT_TRUE(NamedMutex::Exists(name)) << "the second handle still holds it";
  second.reset();
  EXPECT_FALSE(NamedMutex::Exists(name));
}

// The percent sign is escaped too: "a b" becomes a%20b.lock, while "a%20b" becomes a%2520b.lock. A
// leading dot and slashes are escaped as well, so no name leaves the folder.
TEST_F(NamedMutexTest, NamesThatLookAlikeAfterEscapingStayApart) {
  auto a = NamedMutex::Create("a b", nullptr);
  EXPECT_TRUE(NamedMutex::Exists("a b"));
  EXPECT_FALSE(NamedMutex::Exists("a%20b"));
  EXPECT_FALSE(NamedMutex::Exists("a_b"));
  EXPECT_FALSE(NamedMutex::Exists("../a b"));
}

TEST_F(NamedMutexTest, AnotherProcessHoldsUntilItDies) {
  // The child writes to the pipe only after taking the name, so the read below keeps the parent
  // from asking too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    auto held = NamedMutex::Create("shared", nullptr);
    char c = held ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_TRUE(NamedMutex::Exists("shared"));
  bool existed = false;
  // This handle is a temporary and is gone after the statement; kept longer, it would hold the
  // name past the child's death.
  EXPECT_TRUE(NamedMutex::Create("shared", &existed));
  EXPECT_TRUE(existed);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // SIGKILL runs no destructors, so the release is the kernel's doing, and waitpid has made sure
  // that the child is gone.
  EXPECT_FALSE(NamedMutex::Exists("shared"));
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(NamedMutexTest, RuntimeFolderMustBePrivate) {
  auto dir = RuntimeFolder();
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // A planted symbolic link in place of the folder is refused.
  auto other = sandbox_.Root() / "elsewhere";
  std::filesystem::create_directories(other / "run2");
  std::filesystem::create_directories(other / "target");
  // The target is a proper folder, so only the link itself can cause the refusal; lstat does not
  // follow it.
  std::filesystem::create_symlink(other / "target", other / "run2" / "j8");
  sandbox_.SetEnv("XDG_RUNTIME_DIR", (other / "run2").string());
  EXPECT_THROW(RuntimeFolder(), Exception);

  // So is a folder that others may enter.
  std::filesystem::create_directories(other / "run3" / "j8");
  // Mode 0755 leaves 055 under the 077 mask, and an existing folder is refused, not repaired.
  std::filesystem::permissions(other / "run3" / "j8", std::filesystem::perms(0755));
  sandbox_.SetEnv("XDG_RUNTIME_DIR", (other / "run3").string());
  EXPECT_THROW(RuntimeFolder(), Exception);
}

// Without XDG_RUNTIME_DIR the folder is below the user's own cache folder, not
// a name in /tmp that another user could create first and so stop the start.
TEST_F(NamedMutexTest, WithoutARuntimeDirTheFolderIsInTheUsersOwnCache) {
  const auto cache = sandbox_.Root() / "own-cache";
  sandbox_.SetEnv("XDG_CACHE_HOME", cache.string());
  sandbox_.SetEnv("XDG_RUNTIME_DIR", std::nullopt);
  const auto dir = RuntimeFolder();
  EXPECT_EQ(dir.parent_path(), cache);
  // rfind from position 0 is a prefix test; the rest is the host name, which differs between
  // machines.
  EXPECT_EQ(dir.filename().string().rfind("j8-runtime-", 0), 0u) << dir;
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(RuntimeFolder(), dir);  // every process of the user finds the same one
  bool existed = true;
  EXPECT_TRUE(NamedMutex::Create("fallback", &existed));
  EXPECT_FALSE(existed);
}

}  // namespace
}  // namespace j8::plat
