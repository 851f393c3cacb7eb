/*
 * Runs one table of mount entries through ShareLogonCommand and ShareDisplayName and compares the
 * arguments, the input and the shown name. The rows cover CIFS, NFS and gvfs drives, a user that
 * looks like an option, a user that needs encoding, and kinds that have no logon. A new kind of
 * drive needs only a new row.
 */
#include "scan/share_logon.h"

#include <gtest/gtest.h>

namespace j8 {
namespace {

// The logon of each kind of drive; the password is only in the answers.
TEST(ShareLogonTest, EachKindHasItsLogonWithThePasswordOnlyInTheInput) {
  struct Case {
    TMountEntry drive;
    std::string user;
    std::vector<std::string> argv;  // empty: no logon
    std::string input;
    std::string shown;
  };
  // The space shows that the password reaches the input as it is, without quoting.
  const std::string pw = "s3cret pw";
  const Case cases[] = {
      {{"/mnt/docs/", "cifs", "//nas/docs", TMountKind::Remote}, "bob",
       {"cifscreds", "add", "-u", "bob", "--", "nas"}, pw + "\n", "//nas/docs"},
      {{"/mnt/docs/", "smb3", "//nas/docs", TMountKind::Remote}, "-x",  // a name is never an option
       {"cifscreds", "add", "-u", "-x", "--", "nas"}, pw + "\n", "//nas/docs"},
      {{"/mnt/home/", "nfs4", "srv:/home", TMountKind::Remote}, "bob", {"kinit", "--", "bob"}, pw + "\n",
       "/mnt/home/"},
      {{"/run/user/1000/gvfs/smb-share:server=nas,share=docs/", "gvfs", "smb-share:server=nas,share=docs",
        TMountKind::Remote},
       "bob", {"gio", "mount", "smb://nas/docs"}, "bob\n\n" + pw + "\n", "smb://nas/docs"},
      {{"/run/user/1000/gvfs/sftp:host=build,port=2222,user=u/", "gvfs", "sftp:host=build,port=2222,user=u",
        TMountKind::Remote},
       "", {"gio", "mount", "sftp://u@build:2222/"}, pw + "\n", "sftp://build/"},
      {{"/run/user/1000/gvfs/sftp:host=build/", "gvfs", "sftp:host=build", TMountKind::Remote}, "a b@c",
       {"gio", "mount", "sftp://a%20b%40c@build/"}, pw + "\n", "sftp://build/"},
      {{"/run/user/1000/gvfs/mtp:host=phone/", "gvfs", "mtp:host=phone", TMountKind::Remote}, "bob", {}, "",
       "/run/user/1000/gvfs/mtp:host=phone/"},
      {{"/mnt/x/", "sshfs", "u@host:", TMountKind::Remote}, "bob", {}, "", "/mnt/x/"},
  };
  for (const Case& c : cases) {
    // Names the mount source in a failure, since the rows share the same checks.
    SCOPED_TRACE(c.drive.source);
    const auto cmd = ShareLogonCommand(c.drive, c.user, pw);
    EXPECT_EQ(ShareDisplayName(c.drive), c.shown);
    // A row without arguments expects no command, so the loop must go on before cmd is
    // dereferenced.
    if (c.argv.empty()) {
      EXPECT_FALSE(cmd.has_value());
      continue;
    }
    // Stops the test here on a missing command, because the next lines read through it.
    ASSERT_TRUE(cmd.has_value());
    EXPECT_EQ(cmd->argv, c.argv);
    EXPECT_EQ(cmd->input, c.input);
    for (const std::string& a : cmd->argv) EXPECT_EQ(a.find(pw), std::string::npos);
  }
}

}  // namespace
}  // namespace j8
