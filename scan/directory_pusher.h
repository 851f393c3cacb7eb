#pragma once
// The file scan's work list and the walker that lists one folder onto it.
//
// TPendingStack holds paths with a data word: -1 a walk entry (a folder,
// ending with "/", whose contents are to be listed, or a file with no known
// item), -2 a recheck entry without a known item (a folder or file whose own
// item is to be brought up to date), n >= 0 a file or folder with its known
// item number (read back as a recheck entry with that item).
//
// TDirectoryPusher lists one folder in three passes, one directory entry per
// Step(): it pushes the subfolders as walk entries, then (when the folder's
// files are indexed) the subfolders again as recheck entries, then every file
// that needs indexing; files that are up to date are marked seen. Because the
// stack is last-in first-out, a folder's files are handled first, then its
// subfolders' own items, then the subfolders are walked: depth first.
//
// Symbolic links are neither followed nor indexed; a folder reached a second
// time (a bind mount looping back) is not walked again; mount points of
// network and kernel file systems are not entered; entries whose names are
// not valid UTF-8 or whose paths are too long to open, and entries that
// vanish or cannot be read, are logged and skipped. Scanner thread.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/word_list.h"

namespace j8 {

// The item number of a file the walk looked up and found not indexed: the
// indexer need not look it up again.
constexpr int kItemNotIndexed = -3;

class TPendingStack {
 public:
  TPendingStack();
  // Pushes with data -2 when `recheck`, else `item_num` (-1: a walk entry).
  // A doubled "/" at the start loses one.
  void PushPath(const std::string& path, int item_num, bool recheck);
  // False when empty; else the top entry (PopPath removes it). Data -1 gives
  // item -1 and recheck false; -2 gives -1 and true; kItemNotIndexed gives
  // itself and false; n >= 0 gives n (bit 31 cleared) and true.
  bool PeekPath(std::string& path, int& item_num, bool& recheck) const;
  bool PopPath(std::string& path, int& item_num, bool& recheck);
  // Frees the stack's memory and starts an empty one.
  void ResetPendingStack();
  size_t Count() const { return static_cast<size_t>(list_->GetCount()); }

 private:
  std::unique_ptr<TSFWordList> list_;  // a stack; data word = the entry's data
};

// One directory entry as the walker saw it (never through a symbolic link:
// a link is an entry of its own, with the link's own size and date).
struct TFindData {
  std::string name;
  bool is_folder = false;
  bool is_link = false;
  std::string link_target;  // what a link points to, as stored in the link
  uint64_t size = 0;
  int64_t mtime_ns = 0;  // last write, nanoseconds since 1970 UTC
  dev_t dev = 0;
  ino_t ino = 0;
};

// Fills `data` but its name and link target from the status of an entry
// (taken without following a final symbolic link); false, with `data`
// untouched, for anything but a regular file, a folder or a symbolic link.
bool FindDataFromStat(const struct stat& st, TFindData& data);
// The target stored in the link `name` of the folder open as `dir_fd`
// (AT_FDCWD: `name` is a path); empty when it cannot be read.
std::string ReadLinkTarget(int dir_fd, const char* name);

// One entry of a folder's listing: its name, the type the listing gave (a
// d_type value) and, once its status is taken, that status (`state` 1
// usable, 2 skipped; `failed` when the status could not be taken).
struct TListedEntry {
  std::string name;
  unsigned char type = 0;
  uint8_t state = 0;
  bool failed = false;
  TFindData data;
};

// A folder read once: its open handle, its identity, its usable entries and
// the lines to log about it. It touches nothing but the file system, so any
// thread may read one.
struct TFolderListing {
  TFolderListing() = default;
  TFolderListing(const TFolderListing&) = delete;
  TFolderListing& operator=(const TFolderListing&) = delete;
  ~TFolderListing();
  void* dir = nullptr;  // DIR*, open; null when the folder could not be opened
  dev_t dev = 0;
  ino_t ino = 0;
  bool have_id = false;
  std::vector<TListedEntry> entries;
  std::vector<std::string> logs;
};

// Reads `folder` (without trailing "/", "" for the root): skips ".", "..",
// "NetHood", names that are not UTF-8 and paths too long to open (logged).
// `stat_files`: the status of every file and link is taken as well (that of
// entries of unknown type always is).
std::unique_ptr<TFolderListing> ReadFolderListing(const std::string& folder, bool stat_files);
// Takes the status of one entry of the folder open as `dir_fd` (without
// following a link); answers the line to log when it cannot ("" else).
std::string StatListedEntry(int dir_fd, const std::string& folder, TListedEntry& e);

// What the walker asks of the file index (the file items of the scan).
class IDirectoryPusherHost {
 public:
  virtual ~IDirectoryPusherHost() = default;
  // Whether the file `name` in `folder` (without trailing "/") must be
  // indexed again; sets `item_num` to its known item, or -1.
  virtual bool NeedsReindex(const std::string& folder, const std::string& name, const TFindData& data,
                            int& item_num) = 0;
  virtual void MarkSeen(int item_num) = 0;
  virtual bool IsArchive(const std::string& path) = 0;
  // Marks the items of an archive's members seen.
  virtual void MarkPathItemsSeen(const std::string& path) = 0;
  // Called for every entry of the first pass (the scan's walk count).
  virtual void CountWalked() {}
  // The last pass found every file of `folder` (without trailing "/") up to
  // date, each with the status it has now.
  virtual void FoundFilesCurrent(const std::string& folder) { (void)folder; }
  // Whether the files of `folder` were all found up to date earlier in this
  // scan, so that a later walk of it need not take their status again: a
  // file listed that has a known item (FileItemOf) is then marked seen.
  virtual bool FilesFoundCurrent(const std::string& folder) {
    (void)folder;
    return false;
  }
  virtual int FileItemOf(const std::string& folder, const std::string& name) {
    (void)folder;
    (void)name;
    return -1;
  }
  // `folder` (ending with "/") is to be walked soon: it may be read ahead.
  virtual void WantListing(const std::string& folder) { (void)folder; }
  // The listing of `folder` (ending with "/") read ahead, or null.
  virtual std::unique_ptr<TFolderListing> TakeListing(const std::string& folder) {
    (void)folder;
    return nullptr;
  }
  // One log line; by default through BaseLog.
  virtual void Log(const std::string& line);
};

// What one walk shares between its walkers.
struct TWalkGuard {
  // Folders already walked, by device and inode.
  std::set<std::pair<dev_t, ino_t>> visited;
  // Mount points (ending with "/") not to be entered from above.
  std::set<std::string> no_entry;
};

class TDirectoryPusher {
 public:
  // `path`: the folder, with or without its trailing "/". `guard` may be
  // null (no loop or mount checks beyond symbolic links). Keeps references.
  TDirectoryPusher(const std::string& path, bool index_files, TPendingStack& stack,
                   IDirectoryPusherHost& host, TWalkGuard* guard = nullptr);
  ~TDirectoryPusher();
  TDirectoryPusher(const TDirectoryPusher&) = delete;
  TDirectoryPusher& operator=(const TDirectoryPusher&) = delete;

  // One step; false when the folder is finished.
  bool Step();

  const std::string& Folder() const { return folder_; }
  int Phase() const { return phase_; }

 private:
  // Opens and reads the folder once (the first pass); later passes go over
  // the entries read.
  bool StartListing();
  // The next usable entry of the listing; false at its end. Files are
  // stat'ed only when `need_status` (the last pass), folders only when the
  // listing does not tell their type; each entry at most once.
  bool NextEntry(TFindData& data, bool need_status);
  void CloseListing();
  std::string Child(const std::string& name) const { return folder_ + "/" + name; }

  std::string folder_;  // without trailing "/" ("" for the root)
  bool index_files_;
  TPendingStack& stack_;
  IDirectoryPusherHost& host_;
  TWalkGuard* guard_;
  void* dir_ = nullptr;  // DIR*, open from the first pass to the last
  std::vector<TListedEntry> entries_;
  bool status_failed_ = false;  // a status taken ahead could not be had
  // Takes the status of one listed entry (state 1 usable, else 2); false
  // when it is skipped.
  bool StatEntry(TListedEntry& e);
  size_t next_ = 0;
  bool listed_ = false;
  int phase_ = 0;
  // The last pass: the host found this folder's files current before (no
  // status is taken of a file it knows); every file was found up to date.
  bool trusted_ = false;
  bool all_current_ = true;
};

// Whether `s` is well-formed UTF-8.
bool IsValidUtf8(const std::string& s);
// `s` with bytes of broken UTF-8 written as "\xNN" (for log lines).
std::string EscapeForLog(const std::string& s);

}  // namespace j8
