/*
 * Turns inotify notices for a folder, and optionally its subfolders, into DirChange entries with
 * paths relative to the root. The constructor places the watches; Wait then polls, reads a batch
 * and hands it to Process. A notice carries just a watch descriptor and a bare name, so paths_,
 * which maps descriptors to relative paths, must follow creations, moves and removals. The two
 * halves of a move arrive as separate notices, so the first is held as pending until its partner,
 * another notice or a timeout settles it.
 */
#include "platform/dirwatch/dir_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace j8::plat {
namespace {

// Name events are requested whatever the filter says, because the watch tree depends on them; the
// filter is applied when entries are emitted. The last three flags refuse anything but a folder,
// do not follow a symbolic link, and silence files that are unlinked but still open.
constexpr uint32_t kBaseMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                               IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// How long to wait for the new name of a move whose old name ended a read.
constexpr int kMovePairWaitMs = 10;

uint32_t MaskFromFilter(uint32_t filter) {
  uint32_t mask = kBaseMask;
  if (filter & (kFilterSize | kFilterLastWrite)) mask |= IN_MODIFY;
  if (filter & kFilterLastWrite) mask |= IN_CLOSE_WRITE;
  if (filter & (kFilterAttributes | kFilterSecurity | kFilterCreation)) mask |= IN_ATTRIB;
  if (filter & kFilterLastAccess) mask |= IN_ACCESS;
  return mask;
}

std::string Join(const std::string& rel, const std::string& name) {
  return rel.empty() ? name : rel + "/" + name;
}

// The slash test keeps siblings apart: "ab/c" begins with "a" but does not lie in folder "a".
bool HasPrefixFolder(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

}  // namespace

DirWatch::DirWatch(const std::string& root, const Options& options) : root_(root), options_(options) {
  while (!root_.empty() && root_.back() == '/') root_.pop_back();
  mask_ = MaskFromFilter(options.filter);
  inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ < 0) throw std::system_error(errno, std::generic_category(), "inotify_init1");
  stop_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop_fd_ < 0) {
    // Saved first, since close may overwrite errno.
    int err = errno;
    close(inotify_fd_);
    throw std::system_error(err, std::generic_category(), "eventfd");
  }
  int wd = inotify_add_watch(inotify_fd_, FullPath("").c_str(), mask_);
  if (wd < 0) {
    int err = errno;
    close(inotify_fd_);
    close(stop_fd_);
    throw std::system_error(err, std::generic_category(), FullPath(""));
  }
  paths_[wd] = "";
  watch_count_ = paths_.size();
  // Existing contents are not reported. Watches that could not be placed for lack of room leave a
  // loss entry in startup_, which the first Wait hands over.
  if (options_.recursive) AddTree("", false, startup_);
}

DirWatch::~DirWatch() {
  if (inotify_fd_ >= 0) close(inotify_fd_);
  if (stop_fd_ >= 0) close(stop_fd_);
}

// Wait does not read the counter back, so a Stop made before Wait is called still takes effect.
void DirWatch::Stop() {
  uint64_t one = 1;
  // A full counter still wakes the poll; nothing to do on failure.
  [[maybe_unused]] ssize_t n = write(stop_fd_, &one, sizeof one);
}

std::string DirWatch::FullPath(const std::string& rel) const {
  // The constructor strips trailing slashes, so the root "/" is stored as an empty string and
  // restored here.
  if (rel.empty()) return root_.empty() ? "/" : root_;
  return root_ + "/" + rel;
}

// Anything but kNew tells AddTree not to descend, which is why an unwanted folder is answered as
// kKnown.
DirWatch::AddResult DirWatch::AddOne(const std::string& rel, std::vector<DirChange>& out) {
  // A folder the caller does not want is neither watched nor entered.
  if (!rel.empty() && options_.watch_folder && !options_.watch_folder(FullPath(rel) + "/"))
    return AddResult::kKnown;
  // The root counts too: with max_watches at 1, the first subfolder already fails. Zero means no
  // limit.
  if (options_.max_watches != 0 && paths_.size() >= options_.max_watches) {
    LoseChanges(out, true);
    return AddResult::kFailed;
  }
  int wd = inotify_add_watch(inotify_fd_, FullPath(rel).c_str(), mask_);
  if (wd < 0) {
    // Out of watches loses changes; a folder that vanished, cannot be read or
    // is not a folder any more has nothing to watch.
    if (errno == ENOSPC || errno == ENOMEM) LoseChanges(out, true);
    return AddResult::kFailed;
  }
  // inotify answers the same descriptor for a folder it already watches, so a failed insertion
  // reveals a folder that is already known.
  auto [it, inserted] = paths_.emplace(wd, rel);
  watch_count_ = paths_.size();
  if (!inserted) {
    // The same folder reached by a second path (a bind mount looping back)
    // keeps its first path and is not descended again.
    return AddResult::kKnown;
  }
  return AddResult::kNew;
}

// Walks the tree with an explicit stack, so depth costs no recursion. Each folder is watched
// before it is listed, so an entry made in between appears in the listing or as a notice rather
// than in neither.
void DirWatch::AddTree(const std::string& rel, bool report_contents, std::vector<DirChange>& out) {
  std::vector<std::string> todo{rel};
  bool first = true;
  while (!todo.empty()) {
    std::string dir = std::move(todo.back());
    todo.pop_back();
    // The root's watch exists already; every other folder gets its own.
    if (!(first && rel.empty())) {
      if (AddOne(dir, out) != AddResult::kNew) {
        first = false;
        continue;
      }
    }
    first = false;
    if (!options_.recursive) continue;
    DIR* d = opendir(FullPath(dir).c_str());
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      bool is_dir = e->d_type == DT_DIR;
      // Some file systems do not fill in d_type. Links are not followed, so a link to a folder
      // counts as a file and cannot lead the walk out of the tree.
      if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        is_dir = fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      std::string child = Join(dir, e->d_name);
      // Entries made before the folder's watch existed are reported here, so
      // that a folder filled right after its creation loses nothing.
      if (report_contents && (options_.filter & (is_dir ? kFilterDirName : kFilterFileName))) {
        Emit(out, child, kAdded);
      }
      if (is_dir) todo.push_back(std::move(child));
    }
    closedir(d);
  }
}

// Watches stay with a folder wherever it moves, so those of a folder that left the tree must be
// removed explicitly. The IN_IGNORED notices this causes find no entry in paths_ and are skipped.
void DirWatch::RemoveTree(const std::string& rel) {
  for (auto it = paths_.begin(); it != paths_.end();) {
    if (HasPrefixFolder(it->second, rel)) {
      inotify_rm_watch(inotify_fd_, it->first);
      it = paths_.erase(it);
      watch_count_ = paths_.size();
    } else {
      ++it;
    }
  }
}

// The kernel watches survive a rename, so only the paths change: from "a" to "b/c", "a/x" becomes
// "b/c/x".
void DirWatch::RenameTree(const std::string& from, const std::string& to) {
  for (auto& [wd, path] : paths_) {
    if (HasPrefixFolder(path, from)) path = to + path.substr(from.size());
  }
}

void DirWatch::Emit(std::vector<DirChange>& out, std::string name, int action) {
  // One write makes several notices (each write, then the close): one entry.
  if (action == kModified && !out.empty() && out.back().action == kModified && out.back().name == name)
    return;
  out.push_back(DirChange{std::move(name), action});
}

// The nameless entry tells the caller that the list is incomplete. Lost coverage adds it the first
// time only; other losses, such as a queue overflow, add it each time.
void DirWatch::LoseChanges(std::vector<DirChange>& out, bool coverage) {
  if (coverage) {
    coverage_complete_ = false;
    if (limit_reported_) return;
    limit_reported_ = true;
  }
  out.push_back(DirChange{"", kChangeLost});
}

void DirWatch::FlushPendingMove(std::vector<DirChange>& out) {
  if (!pending_move_) return;
  pending_move_ = false;
  // Moved out of the tree: for the watcher the name is gone.
  if (options_.filter & (pending_is_dir_ ? kFilterDirName : kFilterFileName)) {
    Emit(out, pending_name_, kRemoved);
  }
  if (pending_is_dir_) RemoveTree(pending_name_);
}

// Handles one batch of packed records in order. A pending move carries over to the next batch, so
// its second half may arrive in a later read.
void DirWatch::Process(const char* buffer, size_t length, std::vector<DirChange>& out) {
  size_t pos = 0;
  while (pos + sizeof(inotify_event) <= length) {
    inotify_event ev;
    // Copied out so that the buffer needs no particular alignment.
    memcpy(&ev, buffer + pos, sizeof ev);
    const char* raw_name = buffer + pos + sizeof(inotify_event);
    // The name is padded with zero bytes up to ev.len, so its real length is measured, within the
    // bytes that are left.
    size_t name_len = ev.len ? strnlen(raw_name, std::min<size_t>(ev.len, length - pos - sizeof ev)) : 0;
    std::string name(raw_name, name_len);
    pos += sizeof(inotify_event) + ev.len;

    if (ev.mask & IN_Q_OVERFLOW) {
      FlushPendingMove(out);
      LoseChanges(out, false);
      continue;
    }
    // The cookie ties the halves together. An old name "a" and a new name "b" with equal cookies
    // give kRenamedOld and kRenamedNew; with different cookies they give "a" removed and "b"
    // added.
    bool is_pair_end = (ev.mask & IN_MOVED_TO) && pending_move_ && ev.cookie == pending_cookie_;
    // Settled before the current notice is handled, so entries keep the order of events.
    if (pending_move_ && !is_pair_end) FlushPendingMove(out);

    auto it = paths_.find(ev.wd);
    if (it == paths_.end()) continue;  // a watch already removed
    // A copy, because the erase below destroys the mapped string before dir is tested.
    const std::string dir = it->second;
    const bool is_dir = ev.mask & IN_ISDIR;
    const bool wants_name = options_.filter & (is_dir ? kFilterDirName : kFilterFileName);
    std::string child = Join(dir, name);

    if (ev.mask & IN_IGNORED) {
      paths_.erase(it);
      watch_count_ = paths_.size();
      if (dir.empty()) LoseChanges(out, true);
      continue;
    }
    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
      // Only the watched folder itself matters here; subfolders are reported
      // by their parent.
      if (dir.empty()) LoseChanges(out, true);
      continue;
    }
    if (ev.mask & IN_MOVED_FROM) {
      pending_move_ = true;
      pending_cookie_ = ev.cookie;
      pending_name_ = child;
      pending_is_dir_ = is_dir;
      continue;
    }
    if (ev.mask & IN_MOVED_TO) {
      if (is_pair_end) {
        pending_move_ = false;
        if (wants_name) {
          Emit(out, pending_name_, kRenamedOld);
          Emit(out, child, kRenamedNew);
        }
        if (is_dir) RenameTree(pending_name_, child);
      } else {
        if (wants_name) Emit(out, child, kAdded);
        // A folder moved in from outside has no watches yet, and its contents were never
        // announced, so it is treated like a new one.
        if (is_dir && options_.recursive) AddTree(child, true, out);
      }
      continue;
    }
    if (ev.mask & IN_CREATE) {
      if (wants_name) Emit(out, child, kAdded);
      if (is_dir && options_.recursive) AddTree(child, true, out);
      continue;
    }
    if (ev.mask & IN_DELETE) {
      if (wants_name) Emit(out, child, kRemoved);
      continue;
    }
    if ((ev.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_ACCESS)) && !name.empty()) {
      Emit(out, child, kModified);
    }
  }
}

// No poll timeout follows here, so an unmatched old name is settled at once.
void DirWatch::ProcessForTesting(const char* buffer, size_t length, std::vector<DirChange>& out) {
  Process(buffer, length, out);
  FlushPendingMove(out);
}

// Blocks until there are entries to deliver and answers true, or answers false once stopped.
// Entries are appended to out, and those already in it do not count as news.
bool DirWatch::Wait(std::vector<DirChange>& out) {
  if (stopped_) return false;
  const size_t before = out.size();
  if (!startup_.empty()) {
    out.insert(out.end(), startup_.begin(), startup_.end());
    startup_.clear();
    return true;
  }
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
    // Waits without limit unless half a move is pending; then a timeout (n of 0) means that the
    // new name is not coming.
    int n = poll(fds, 2, pending_move_ ? kMovePairWaitMs : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The wait itself failed: report it as lost changes and stop.
      LoseChanges(out, true);
      stopped_ = true;
      return true;
    }
    // Checked before the notices, so a stop wins even while changes are waiting to be read.
    if (fds[0].revents & POLLIN) {
      stopped_ = true;
      return false;
    }
    if (n == 0) {
      FlushPendingMove(out);
    } else if (fds[1].revents & POLLIN) {
      ssize_t got = read(inotify_fd_, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        LoseChanges(out, false);
        return true;
      }
      Process(buffer, static_cast<size_t>(got), out);
    }
    // Entries are held back while a move is pending, so both halves of a rename reach the caller
    // in one call.
    if (!pending_move_ && out.size() > before) return true;
  }
}

}  // namespace j8::plat
