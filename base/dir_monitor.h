#pragma once
// TSFDirMon: watches a folder (optionally with its whole subtree) for created,
// deleted, renamed and written files on a background thread, and queues the
// changed names with their action codes for the file scanner, which drains
// the queue from time to time instead of walking the disk.
//
// Queue entries: a name relative to Directory() ("/"-separated, raw bytes)
// and its action (1 added, 2 removed, 3 modified, 4 old name of a rename,
// 5 new name of a rename). A rename inside the tree is queued as its two
// entries, 4 then 5, always together. An entry with an empty name and action
// 0 means "changes may have been missed here" (queue overflow, watch limit,
// the folder itself went away): the consumer must not trust the queue alone
// and falls back to a full scan; ChangesMayBeMissed() says the same.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "base/word_list.h"

namespace j8 {

namespace plat {
class DirWatch;
struct DirChange;
}  // namespace plat

// A failure to start watching; the message is the system's error text.
class EDirMonError : public Exception {
 public:
  using Exception::Exception;
};

class TSFDirMon {
 public:
  // Default Options: file name + folder name + last write + creation.
  static constexpr uint8_t kDefaultOptions = 83;

  // Not active; options 83; no folder.
  TSFDirMon();
  // Stops a running monitor first.
  ~TSFDirMon();
  TSFDirMon(const TSFDirMon&) = delete;
  TSFDirMon& operator=(const TSFDirMon&) = delete;

  // The watched folder, always ending in "/" (empty until set).
  const std::string& Directory() const { return directory_; }
  // Takes `dir` (a trailing "/" added) only when it names an existing folder;
  // otherwise the old value stays. An active monitor is stopped and started
  // again (on the old folder when `dir` was refused). Throws EDirMonError
  // when the restart fails.
  void SetDirectory(const std::string& dir);

  bool WatchSubtree() const { return watch_subtree_; }
  // Takes effect at the next Start.
  void SetWatchSubtree(bool value) { watch_subtree_ = value; }
  // With WatchSubtree: which folders below Directory() are watched (full
  // path, ending with "/"); a folder refused is not entered, so changes
  // below it are not seen. Called on the thread that starts the monitor and
  // then on the worker. Empty (the default): every folder. Takes effect at
  // the next Start.
  void SetFolderFilter(std::function<bool(const std::string& folder)> filter) { filter_ = std::move(filter); }
  // The number of folders watched now (0 while inactive). Any thread.
  size_t WatchCount() const;
  // Called on the worker after each batch of entries was queued (outside the
  // queue's lock), so that the consumer can drain at once. Set before Start.
  void SetOnChanges(std::function<void()> handler) { on_changes_ = std::move(handler); }

  // Bits 0 to 6 select the change kinds of the same value (1 file name,
  // 2 folder name, 4 attributes, 8 size, 16 last write, 32 last access,
  // 64 creation); bit 7 selects owner and permission changes. Takes effect at
  // the next Start.
  uint8_t Options() const { return options_; }
  void SetOptions(uint8_t value) { options_ = value; }

  bool Active() const { return active_; }
  // Start when true, Stop when false.
  void SetActive(bool value);

  // Starts watching. Does nothing when already active or when Options select
  // no change kind (the monitor stays inactive). Throws EDirMonError with the
  // system's message when the folder cannot be watched; the monitor then
  // stays inactive and holds nothing.
  void Start();
  // Stops the worker (promptly, whatever the folder is doing) and waits for
  // it. Does nothing when inactive. Call on the thread that owns the monitor.
  void Stop();

  // Enters the queue's lock and returns the queue; the caller reads the
  // entries, calls Clear(), then must call UnlockChanges(). Any thread.
  TSFWordList& LockChanges();
  void UnlockChanges();

  // True when changes may have been missed since the last Start or
  // ClearMissedChanges(): a queue overflow, or folders of the tree left
  // unwatched because the system's watch limit was reached (which stays
  // true while the monitor runs). Any thread.
  bool ChangesMayBeMissed() const;
  // Forgets past overflows (the caller has just done a full scan); a watch
  // limit still in force keeps ChangesMayBeMissed() true.
  void ClearMissedChanges();

  // Tests: the largest number of folders watched at once (0: the system's
  // limit). Takes effect at the next Start.
  void SetMaxWatchesForTesting(size_t value) { max_watches_ = value; }

 private:
  void Run();
  void QueueBatch(std::vector<plat::DirChange>& batch);

  std::string directory_;
  bool watch_subtree_ = false;
  uint8_t options_ = kDefaultOptions;
  bool active_ = false;
  size_t max_watches_ = 0;
  std::function<bool(const std::string&)> filter_;
  std::function<void()> on_changes_;
  std::unique_ptr<plat::DirWatch> watch_;
  std::thread worker_;

  mutable std::mutex lock_;  // guards changes_, missed_, incomplete_
  TSFWordList changes_;      // unsorted; data word = action
  bool missed_ = false;
  bool incomplete_ = false;
};

}  // namespace j8
