#include "scan/mount_table.h"

#include <gtest/gtest.h>

namespace j8 {
namespace {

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
  EXPECT_EQ(t.MountPoints(TMountKind::Fixed), (std::vector<std::string>{"/"}));
  EXPECT_EQ(t.MountPoints(TMountKind::Remote),
            (std::vector<std::string>{"/mnt/nfs/", "/mnt/smb share/", "/home/u/remote/", "/mnt/vm/",
                                      "/mnt/cloud/", "/media/usb/"}));
}

TEST(MountTableTest, ReadsTheProcesssOwnTable) {
  TMountTable t = TMountTable::ReadCurrent();
  const TMountEntry* root = t.Find("/");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->mount_point, "/");
}

}  // namespace
}  // namespace j8
