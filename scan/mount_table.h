#pragma once
// The system's mount table, in place of drive letters and drive types: the
// mount points of local disk file systems are the "fixed drives", those of
// network file systems (nfs, cifs, smb3, sshfs, 9p, ...) the network drives,
// and the kernel's own trees (/proc, /sys, ...) are neither.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace j8 {

enum class TMountKind {
  Fixed,   // a local disk file system
  Remote,  // a network file system: may be slow or absent
  Pseudo,  // the kernel's own trees (proc, sysfs, cgroup, ...)
  Other,   // memory, optical and image file systems
};

// The kind of a file system by its type name (as /proc/self/mountinfo
// spells it) and its source.
TMountKind ClassifyFileSystem(std::string_view fs_type, std::string_view source);

struct TMountEntry {
  std::string mount_point;  // ends with "/"
  std::string fs_type;
  std::string source;
  TMountKind kind = TMountKind::Other;
};

class TMountTable {
 public:
  TMountTable() = default;
  // Reads the text of a mountinfo file; lines that do not parse are skipped.
  static TMountTable Parse(std::string_view mountinfo);
  // The calling process's table; empty when /proc/self/mountinfo cannot be read.
  static TMountTable ReadCurrent();

  const std::vector<TMountEntry>& Entries() const { return entries_; }
  // The mount that holds `path` (absolute): the longest mount point that is
  // a folder prefix of it, the later one of equal mount points (it hides the
  // earlier). nullptr when none.
  const TMountEntry* Find(const std::string& path) const;
  // The desktop's own network mounts (gvfs) live as folders in one FUSE
  // mount (/run/user/<uid>/gvfs/smb-share:server=...,share=.../): each
  // folder that `list` (names of the folders in a folder) gives in such a
  // mount becomes a network drive of its own, of type "gvfs" with the
  // folder's name as its source. ReadCurrent does this.
  void AddGvfsShares(const std::function<std::vector<std::string>(const std::string&)>& list);
  // Distinct mount points of one kind, in table order.
  std::vector<std::string> MountPoints(TMountKind kind) const;

 private:
  std::vector<TMountEntry> entries_;
};

}  // namespace j8
