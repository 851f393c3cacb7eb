/*
 * Checks the mount table on fixed mountinfo texts, so that kinds, hidden mounts and shares do not
 * depend on the machine; the last test alone reads the running process's own table. The texts go
 * through Parse, and the results are read back through Find and MountPoints. The share folders
 * come from a lambda instead of a real directory.
 */
#include "scan/mount_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace j8 {
namespace {

// Covers the edge cases of the format: none, one or two optional fields before the "-", an
// octal-escaped space, a line that does not parse, a carriage return before the newline, and two
// mounts on /media/usb.
const char kMountInfo[] =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "23 22 0:5 / /proc rw,nosuid - proc proc rw\n"
    "24 22 0:40 / /mnt/nfs rw,relatime shared:7 master:2 - nfs4 srv:/export rw,vers=4.2\n"
    "25 22 0:41 / /mnt/smb\\040share rw - cifs //srv/share rw\n"
    "26 22 0:42 / /home/u/remote rw - fuse.sshfs u@host: rw\n"
    "27 22 0:43 / /mnt/vm rw - 9p hostshare rw\n"
    "28 22 0:44 / /run rw - tmpfs tmpfs rw\n"
    "29 22 0:45 / /mnt/cloud rw - fuse.rclone drive: rw\n"
    "30 22 0:46 / /run/user/0/doc rw - fuse.portal portal rw\n"
    "not a mount line\n"
    "31 22 8:17 / /media/usb rw - vfat /dev/sdb1 rw\r\n"
    "32 22 0:47 / /media/usb rw - nfs srv2:/x rw\n";

TEST(MountTableTest, ClassifiesMountLines) {
  TMountTable t = TMountTable::Parse(kMountInfo);
  // Twelve lines less the one that does not parse; both mounts on /media/usb count, as Parse keeps
  // hidden ones.
  ASSERT_EQ(t.Entries().size(), 11u);
  struct Case {
    const char* path;
    const char* mount_point;
    TMountKind kind;
  };
  const Case cases[] = {
      {"/home/u/doc.txt", "/", TMountKind::Fixed},
      {"/proc/1/maps", "/proc/", TMountKind::Pseudo},
      {"/mnt/nfs/a/b", "/mnt/nfs/", TMountKind::Remote},
      {"/mnt/nfsx/a", "/", TMountKind::Fixed},  // a folder prefix, not a text prefix
      {"/mnt/smb share/x", "/mnt/smb share/", TMountKind::Remote},
      {"/home/u/remote", "/home/u/remote/", TMountKind::Remote},
      {"/mnt/vm/", "/mnt/vm/", TMountKind::Remote},
      {"/run/x", "/run/", TMountKind::Other},
      {"/mnt/cloud/f", "/mnt/cloud/", TMountKind::Remote},
      {"/run/user/0/doc/x", "/run/user/0/doc/", TMountKind::Pseudo},
      {"/media/usb/f", "/media/usb/", TMountKind::Remote},  // the later mount hides the earlier
  };
  for (const Case& c : cases) {
    const TMountEntry* e = t.Find(c.path);
    ASSERT_NE(e, nullptr) << c.path;
    EXPECT_EQ(e->mount_point, c.mount_point) << c.path;
    EXPECT_EQ(e->kind, c.kind) << c.path;
  }
  EXPECT_EQ(t.Find("relative/path"), nullptr);
  // /media/usb/ is absent here, as the later nfs mount hides the vfat one.
  EXPECT_EQ(t.MountPoints(TMountKind::Fixed), (std::vector<std::string>{"/"}));
  EXPECT_EQ(t.MountPoints(TMountKind::Remote),
            (std::vector<std::string>{"/mnt/nfs/", "/mnt/smb share/", "/home/u/remote/", "/mnt/vm/",
                                      "/mnt/cloud/", "/media/usb/"}));
}

// Each share the desktop mounted through gvfs is a network drive of its
// own; the gvfs folder itself is not one.
TEST(MountTableTest, GvfsSharesAreNetworkDrives) {
  TMountTable t = TMountTable::Parse(
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "40 22 0:50 / /run/user/1000/gvfs rw,nosuid,nodev - fuse.gvfsd-fuse gvfsd-fuse rw,user_id=1000\n");
  std::vector<std::string> listed;
  t.AddGvfsShares([&](const std::string& folder) {
    listed.push_back(folder);
    return std::vector<std::string>{"smb-share:server=nas,share=docs", "sftp:host=build,user=u"};
  });
  // The lister is called once, for the gvfs mount and not for the ext4 root.
  EXPECT_EQ(listed, std::vector<std::string>{"/run/user/1000/gvfs/"});
  const TMountEntry* share = t.Find("/run/user/1000/gvfs/smb-share:server=nas,share=docs/2025/a.odt");
  ASSERT_NE(share, nullptr);
  EXPECT_EQ(share->mount_point, "/run/user/1000/gvfs/smb-share:server=nas,share=docs/");
  EXPECT_EQ(share->kind, TMountKind::Remote);
  EXPECT_EQ(share->fs_type, "gvfs");
  EXPECT_EQ(share->source, "smb-share:server=nas,share=docs");
  // The gvfs folder itself still belongs to the FUSE mount, which keeps its kind when shares are
  // added.
  EXPECT_EQ(t.Find("/run/user/1000/gvfs/")->kind, TMountKind::Pseudo);
  EXPECT_EQ(t.MountPoints(TMountKind::Remote).size(), 2u);
}

TEST(MountTableTest, ReadsTheProcesssOwnTable) {
  TMountTable t = TMountTable::ReadCurrent();
  // Needs a readable /proc/self/mountinfo that lists a mount at /; without it Find gives nullptr
  // and the assertion ends the test before the pointer is used.
  const TMountEntry* root = t.Find("/");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->mount_point, "/");
}

}  // namespace
}  // namespace j8
