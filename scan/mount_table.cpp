/*
 * Turns the text of mountinfo into mount entries in file order and answers which of them holds a
 * path. Each line is split into fields, unescaped, given a closing slash and sorted into a kind by
 * its type name and source. The look-ups rest on that order and that slash: Find compares plain
 * prefixes and lets the later of equal mount points win, and MountPoints asks Find which mounts
 * are hidden.
 */
#include "scan/mount_table.h"

#include <dirent.h>

#include <algorithm>
#include <array>

#include "base/file_utils.h"

namespace j8 {
namespace {

constexpr std::array<std::string_view, 20> kFixedTypes = {
    "ext2", "ext3",  "ext4",    "xfs", "btrfs",   "f2fs", "jfs",      "reiserfs", "vfat",  "exfat",
    "ntfs", "ntfs3", "fuseblk", "hfs", "hfsplus", "zfs",  "bcachefs", "nilfs2",   "msdos", "overlay"};

constexpr std::array<std::string_view, 20> kRemoteTypes = {
    "nfs",    "nfs4",  "cifs", "smb3",  "smbfs", "sshfs", "9p",     "afs",      "ceph", "glusterfs",
    "lustre", "ncpfs", "coda", "davfs", "ocfs2", "gfs2",  "beegfs", "orangefs", "gpfs", "fuse.sshfs"};

constexpr std::array<std::string_view, 24> kPseudoTypes = {
    "proc",    "sysfs",    "devtmpfs",   "devpts", "cgroup",    "cgroup2",  "securityfs",  "debugfs",
    "tracefs", "pstore",   "bpf",        "mqueue", "hugetlbfs", "configfs", "fusectl",     "binfmt_misc",
    "autofs",  "efivarfs", "rpc_pipefs", "nsfs",   "selinuxfs", "nfsd",     "fuse.portal", "fuse.gvfsd-fuse"};

template <size_t N>
bool In(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Mount points and sources escape space, tab, newline and backslash as octal.
std::string Unescape(std::string_view s) {
  // Three digits make one byte: \040 gives 0*64 + 4*8 + 0 = 32, a space. The first digit stops at
  // 3, so the largest value is 3*64 + 7*8 + 7 = 255. A backslash without three such digits after
  // it is copied as it stands.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

TMountKind ClassifyFileSystem(std::string_view fs_type, std::string_view source) {
  // The exact names come before the "fuse." rule below: fuse.portal and fuse.gvfsd-fuse have to be
  // Pseudo, and fuse.sshfs Remote, whatever their source says.
  if (In(kRemoteTypes, fs_type)) return TMountKind::Remote;
  if (In(kPseudoTypes, fs_type)) return TMountKind::Pseudo;
  if (In(kFixedTypes, fs_type)) return TMountKind::Fixed;
  // FUSE file systems name their program after "fuse."; those that reach
  // across the network (rclone, s3fs, davfs2, ...) give a host in the source.
  if (fs_type.substr(0, 5) == "fuse.") {
    return source.find(':') != std::string_view::npos ? TMountKind::Remote : TMountKind::Other;
  }
  return TMountKind::Other;
}

TMountTable TMountTable::Parse(std::string_view text) {
  TMountTable table;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::vector<std::string_view> f = Fields(line);
    // The number of optional fields varies, so type and source are found from the lone "-", which
    // needs six fields before it and two after.
    auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
    if (f.size() < 6 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3) continue;
    TMountEntry e;
    // Unescaped only after the split, since a decoded space would otherwise cut the mount point in
    // two.
    e.mount_point = Unescape(f[4]);
    if (e.mount_point.empty() || e.mount_point[0] != '/') continue;
    if (e.mount_point.back() != '/') e.mount_point += '/';
    e.fs_type = std::string(dash[1]);
    e.source = Unescape(dash[2]);
    e.kind = ClassifyFileSystem(e.fs_type, e.source);
    table.entries_.push_back(std::move(e));
  }
  return table;
}

TMountTable TMountTable::ReadCurrent() {
  // What was read before a failure is still parsed; a missing table parses as empty.
  std::string text;
  ReadWholeFile("/proc/self/mountinfo", text);
  TMountTable table = Parse(text);
  table.AddGvfsShares([](const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
      // DT_UNKNOWN is let in because some file systems do not report the type; names with a
      // leading dot, "." and ".." among them, are left out.
      while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.' && (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN)) names.push_back(e->d_name);
      ::closedir(dir);
    }
    return names;
  });
  return table;
}

void TMountTable::AddGvfsShares(const std::function<std::vector<std::string>(const std::string&)>& list) {
  // Collected apart and appended after the loop: growing entries_ while it is walked would
  // invalidate the loop's iterators.
  std::vector<TMountEntry> shares;
  for (const TMountEntry& e : entries_) {
    if (e.fs_type != "fuse.gvfsd-fuse") continue;
    for (const std::string& name : list(e.mount_point))
      shares.push_back({e.mount_point + name + "/", "gvfs", name, TMountKind::Remote});
  }
  entries_.insert(entries_.end(), shares.begin(), shares.end());
}

const TMountEntry* TMountTable::Find(const std::string& path) const {
  if (path.empty() || path[0] != '/') return nullptr;
  // With the slash added, a path that is itself a mount point matches, while /mnt/nfsx/ does not
  // match /mnt/nfs/, as their ninth characters differ.
  std::string p = path;
  if (p.back() != '/') p += '/';
  const TMountEntry* best = nullptr;
  for (const TMountEntry& e : entries_) {
    if (p.compare(0, e.mount_point.size(), e.mount_point) != 0) continue;
    if (!best || e.mount_point.size() >= best->mount_point.size()) best = &e;
  }
  // Points into entries_, so it is good only while the table lives and its entries do not change.
  return best;
}

std::vector<std::string> TMountTable::MountPoints(TMountKind kind) const {
  std::vector<std::string> out;
  for (const TMountEntry& e : entries_) {
    if (e.kind != kind) continue;
    // A mount point hidden by a later mount of another kind does not count.
    const TMountEntry* visible = Find(e.mount_point);
    if (visible && visible->mount_point == e.mount_point && visible->kind != kind) continue;
    if (std::find(out.begin(), out.end(), e.mount_point) == out.end()) out.push_back(e.mount_point);
  }
  return out;
}

}  // namespace j8
