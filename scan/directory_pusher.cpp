/*
 * Walks one folder in small steps and turns its entries into work for the indexer. Step makes up
 * to three passes over a listing that is read once: the first pushes the subfolders on the pending
 * stack, the second pushes them again marked for recheck, and the third decides which files keep
 * their items and which must be indexed. The host supplies ready listings and what the index
 * knows, and an optional guard stops repeated folders and barred mount points. The directory
 * handle stays open between passes because entry status is read relative to it.
 */
#include "scan/directory_pusher.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/log_sink.h"
#include "base/text_utils.h"
#include "platform/sys/clock.h"

namespace j8 {

// --- Work list --------------------------------------------------------------

TPendingStack::TPendingStack() {
  ResetPendingStack();
}

void TPendingStack::ResetPendingStack() {
  list_ = std::make_unique<TSFWordList>();
  list_->Stack = true;
  list_->SetIndexCapacity(1024);
  list_->SetBulkSize(256 * 1024);
}

void TPendingStack::PushPath(const std::string& path, int item_num, bool recheck) {
  const char* p = path.c_str();
  if (path.size() > 2 && p[0] == '/' && p[1] == '/') ++p;
  const int32_t index = list_->Push(p);
  // One number carries both facts: -2 means recheck and discards item_num, any other value is
  // item_num itself. PeekPath returns an item number such as 7 with recheck true although it was
  // pushed with false; -1 and kItemNotIndexed come back with recheck false.
  list_->SetData(index, static_cast<uint32_t>(recheck ? -2 : item_num));
}

bool TPendingStack::PeekPath(std::string& path, int& item_num, bool& recheck) const {
  const int32_t count = list_->GetCount();
  if (count == 0) return false;
  path = list_->GetWord(count - 1);
  const int32_t data = static_cast<int32_t>(list_->GetData(count - 1));
  if (data == -1 || data == kItemNotIndexed) {
    item_num = data;
    recheck = false;
  } else if (data == -2) {
    item_num = -1;
    recheck = true;
  } else {
    item_num = static_cast<int>(static_cast<uint32_t>(data) & 0x7FFFFFFFu);
    recheck = true;
  }
  return true;
}

bool TPendingStack::PopPath(std::string& path, int& item_num, bool& recheck) {
  if (!PeekPath(path, item_num, recheck)) return false;
  list_->Pop();
  return true;
}

// --- Text checks ------------------------------------------------------------

bool IsValidUtf8(const std::string& s) {
  for (size_t pos = 0; pos < s.size();) {
    bool valid = true;
    DecodeUtf8Char(s, pos, &valid);
    if (!valid) return false;
  }
  return true;
}

// Valid text from 0x20 up is copied unchanged; a control character or a broken sequence becomes
// the hex of its first byte, so a newline is written as \x0A.
std::string EscapeForLog(const std::string& s) {
  std::string out;
  for (size_t pos = 0; pos < s.size();) {
    const size_t start = pos;
    bool valid = true;
    char32_t c = DecodeUtf8Char(s, pos, &valid);
    if (!valid || c < 0x20) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(s[start]));
      out += buf;
    } else {
      out.append(s, start, pos - start);
    }
  }
  return out;
}

// --- Walker -----------------------------------------------------------------

bool FindDataFromStat(const struct stat& st, TFindData& data) {
  // Other kinds, such as devices and pipes, are refused before data is touched. The name is left
  // for the caller to set.
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
  data.is_folder = S_ISDIR(st.st_mode);
  data.is_link = S_ISLNK(st.st_mode);
  data.link_target.clear();
  data.size = static_cast<uint64_t>(st.st_size);
  data.mtime_ns = plat::TimespecNanos(st.st_mtim);
  data.dev = st.st_dev;
  data.ino = st.st_ino;
  return true;
}

std::string ReadLinkTarget(int dir_fd, const char* name) {
  char buf[PATH_MAX];
  const ssize_t n = readlinkat(dir_fd, name, buf, sizeof buf);
  // readlinkat adds no terminating NUL, so the string is built from the length. A target that
  // fills the whole buffer may have been cut, and gives an empty string like a failed read.
  return n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n))
                                                      : std::string();
}

void IDirectoryPusherHost::Log(const std::string& line) {
  BaseLog(line);
}

// Trailing slashes are cut, so /srv/docs/ becomes /srv/docs and the root becomes the empty string.
// A null guard turns off the visited and mount point checks.
TDirectoryPusher::TDirectoryPusher(const std::string& path, bool index_files, TPendingStack& stack,
                                   IDirectoryPusherHost& host, TWalkGuard* guard)
    : folder_(path), index_files_(index_files), stack_(stack), host_(host), guard_(guard) {
  while (!folder_.empty() && folder_.back() == '/') folder_.pop_back();
}

TDirectoryPusher::~TDirectoryPusher() {
  CloseListing();
}

void TDirectoryPusher::CloseListing() {
  if (dir_) closedir(static_cast<DIR*>(dir_));
  dir_ = nullptr;
}

// StartListing clears dir when it takes the handle over, so this closes only a handle that was not
// taken.
TFolderListing::~TFolderListing() {
  if (dir) closedir(static_cast<DIR*>(dir));
}

// Settles the entry's state: 1 means e.data is filled and usable, 2 means skip the entry, and 0 is
// one whose status was not read yet. The returned text is a line for the caller to log, empty when
// there is nothing to report.
std::string StatListedEntry(int dir_fd, const std::string& folder, TListedEntry& e) {
  struct stat st;
  if (fstatat(dir_fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A name may hold control characters: escaped, the log line stays one line.
    const int err = errno;
    e.state = 2;
    e.failed = true;
    return "Filescan: skipped " + EscapeForLog(folder + "/" + e.name) + ": " + std::strerror(err);
  }
  if (!FindDataFromStat(st, e.data)) {
    // Links are listed but never followed (no loops, nothing outside the
    // rules).
    e.state = 2;
    return {};
  }
  if (e.data.is_link) e.data.link_target = ReadLinkTarget(dir_fd, e.name.c_str());
  e.data.name = e.name;
  e.state = 1;
  return {};
}

// The result is never null: a folder that cannot be opened gives a listing with a null dir and a
// log line. Messages are collected here and logged by StartListing once it accepts the listing.
std::unique_ptr<TFolderListing> ReadFolderListing(const std::string& folder, bool stat_files) {
  auto l = std::make_unique<TFolderListing>();
  const std::string path = folder.empty() ? "/" : folder + "/";
  DIR* d = opendir(path.c_str());
  if (!d) {
    // Vanished or unreadable: the walker ends; the folder's items are not
    // marked seen and go at the end of the scan unless found again.
    l->logs.push_back("Filescan: cannot list " + EscapeForLog(path) + ": " + std::strerror(errno));
    return l;
  }
  l->dir = d;
  struct stat st;
  if (fstat(dirfd(d), &st) == 0) {
    l->dev = st.st_dev;
    l->ino = st.st_ino;
    l->have_id = true;
  }
  // The folder is read once; each problem with a name is logged once.
  while (dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0 || strcmp(n, "NetHood") == 0) continue;
    std::string name(n);
    if (!IsValidUtf8(name)) {
      l->logs.push_back("Filescan: skipped a name that is not valid UTF-8: " + EscapeForLog(folder + "/" + name));
      continue;
    }
    // Room for the "/" of a folder and the terminating NUL.
    if (folder.size() + name.size() + 3 > PATH_MAX) {
      l->logs.push_back("Filescan: skipped a path too long to open: " +
                        EscapeForLog((folder + "/" + name).substr(0, 200)) + "...");
      continue;
    }
    TListedEntry entry;
    entry.name = std::move(name);
    entry.type = e->d_type;
    l->entries.push_back(std::move(entry));
  }
  for (TListedEntry& e : l->entries) {
    const unsigned char t = e.type;
    // Some file systems report no type, so such an entry needs its status even when stat_files is
    // false.
    if (t == DT_UNKNOWN || (stat_files && (t == DT_REG || t == DT_LNK))) {
      std::string line = StatListedEntry(dirfd(d), folder, e);
      if (!line.empty()) l->logs.push_back(std::move(line));
    }
  }
  return l;
}

// Rewinds to the first entry for a new pass. Later passes reuse entries_ with the states settled
// so far and skip the visited check, which would otherwise find this folder's own mark.
bool TDirectoryPusher::StartListing() {
  next_ = 0;
  const std::string path = folder_.empty() ? "/" : folder_ + "/";
  if (listed_) {
    // A later pass: the folder must still be there (an open folder that was
    // removed has no links left).
    struct stat st;
    if (dir_ && fstat(dirfd(static_cast<DIR*>(dir_)), &st) == 0 && st.st_nlink == 0) {
      host_.Log("Filescan: cannot list " + EscapeForLog(path) + ": " + std::strerror(ENOENT));
      CloseListing();
    }
    return dir_ != nullptr;
  }
  listed_ = true;
  std::unique_ptr<TFolderListing> l = host_.TakeListing(path);
  if (!l) l = ReadFolderListing(folder_, false);
  // emplace adds nothing when the device and inode pair is already there, as when a bind mount
  // shows one folder under two paths. The early return lets the listing close its handle.
  if (l->dir && guard_ && l->have_id && !guard_->visited.emplace(l->dev, l->ino).second) {
    host_.Log("Filescan: already walked " + EscapeForLog(path));
    return false;
  }
  for (const std::string& line : l->logs) host_.Log(line);
  if (!l->dir) return false;
  dir_ = std::exchange(l->dir, nullptr);
  entries_ = std::move(l->entries);
  for (TListedEntry& e : entries_) {
    status_failed_ = status_failed_ || e.failed;
    // Mount points not to be entered, known only here.
    if (e.state == 1 && e.data.is_folder && guard_ && guard_->no_entry.count(Child(e.name) + "/")) e.state = 2;
  }
  return true;
}

bool TDirectoryPusher::NextEntry(TFindData& data, bool need_status) {
  DIR* d = static_cast<DIR*>(dir_);
  if (!d) return false;
  while (next_ < entries_.size()) {
    TListedEntry& e = entries_[next_++];
    if (e.state == 0) {
      // Devices, pipes and sockets hold no documents (a pipe would block the
      // text extraction); the listing's type spares the status of a folder
      // or, until the last pass, of a file.
      const unsigned char t = e.type;
      if (t == DT_CHR || t == DT_BLK || t == DT_FIFO || t == DT_SOCK) {
        e.state = 2;
      } else if (t == DT_DIR || ((t == DT_REG || t == DT_LNK) && !need_status)) {
        e.data.name = e.name;
        e.data.is_folder = t == DT_DIR;
        e.data.is_link = t == DT_LNK;
        if (e.data.is_folder && guard_ && guard_->no_entry.count(Child(e.name) + "/")) e.state = 2;
        // The state stays 0 when the listed type was enough. Data then has a name and kind but no
        // size or time, and the last pass can still read the status.
        if (e.state == 0) {
          data = e.data;
          return true;
        }
      } else {
        StatEntry(e);
      }
    }
    if (e.state == 1) {
      data = e.data;
      return true;
    }
  }
  return false;
}

bool TDirectoryPusher::StatEntry(TListedEntry& e) {
  const std::string line = StatListedEntry(dirfd(static_cast<DIR*>(dir_)), folder_, e);
  if (!line.empty()) host_.Log(line);
  if (e.failed) all_current_ = false;
  if (e.state == 1 && e.data.is_folder && guard_ && guard_->no_entry.count(Child(e.name) + "/")) e.state = 2;
  return e.state == 1;
}

// Even phases up to 4 start a pass and odd ones handle one entry per call. True means there is
// more to do, false ends the walk.
bool TDirectoryPusher::Step() {
  TFindData data;
  switch (phase_) {
    case 0: {
      const bool started = StartListing();
      phase_ = 1;
      return started;
    }
    case 1:
      if (NextEntry(data, false)) {
        host_.CountWalked();
        if (data.is_folder) {
          stack_.PushPath(Child(data.name) + "/", -1, false);
          host_.WantListing(Child(data.name) + "/");
        }
        return true;
      }
      phase_ = 2;
      if (!index_files_) CloseListing();
      return index_files_;
    case 2:
      phase_ = 3;
      return StartListing();
    case 3:
      if (NextEntry(data, false)) {
        if (data.is_folder) stack_.PushPath(Child(data.name) + "/", -1, true);
        return true;
      }
      phase_ = 4;
      return true;
    case 4:
      phase_ = 5;
      // If the host already found this folder's files current, the pass asks for names without
      // status, which spares a stat for files the index knows.
      trusted_ = host_.FilesFoundCurrent(folder_);
      all_current_ = !status_failed_;
      return StartListing();
    case 5:
      if (NextEntry(data, !trusted_)) {
        if (!data.is_folder) {
          std::string path = Child(data.name);
          int item = -1;
          if (trusted_) {
            // Found current a moment ago: a file still listed keeps its item.
            item = host_.FileItemOf(folder_, data.name);
            // NextEntry has moved next_ on, so next_ - 1 is the entry just returned. A name
            // without an item needs its size and time after all before NeedsReindex is asked; if
            // they cannot be read, the file is passed over.
            if (item < 0 && !StatEntry(entries_[next_ - 1])) return true;
            if (item < 0) data = entries_[next_ - 1].data;
          }
          if (item < 0 && host_.NeedsReindex(folder_, data.name, data, item)) {
            all_current_ = false;
            stack_.PushPath(path, item < 0 ? kItemNotIndexed : item, false);
          } else if (item >= 0) {
            // Items not marked seen go at the end of the scan, so a file that needs no reindexing
            // is marked here, and for an archive the items under its path as well.
            host_.MarkSeen(item);
            if (host_.IsArchive(path)) host_.MarkPathItemsSeen(path);
          }
        }
        return true;
      }
      // One file to reindex or one unreadable status withholds this report. With dir_ null the
      // pass saw no entries at all, which must not count as everything being current.
      if (all_current_ && dir_) host_.FoundFilesCurrent(folder_);
      CloseListing();
      phase_ = 6;
      return false;
    default:
      return false;
  }
}

}  // namespace j8
