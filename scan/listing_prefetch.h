#pragma once
// Folder listings read ahead for the file scan's walkers on helper
// threads: the scanner thread asks for the folders it will walk soon (Want)
// and, when it walks one, takes its listing (Take) instead of reading the
// folder and taking the status of its files itself. The helper reads only
// the file system; the index stays the scanner thread's alone.
//
// The newest wish is read first, as the walk takes the newest entry of its
// work list first; the subfolders of a folder read are wished for next, so
// the reading keeps ahead of the walk, depth first as it goes (not into
// another file system, never into a folder twice). At most kMaxReady
// listings (each holding its folder open) wait to be taken: the reading
// waits for the walk, and drops the oldest when none was taken for
// kReadyWaitMillis or the walk asked for a folder not yet read (the walk
// went past what waits). A walker whose listing was dropped, or not yet
// begun, reads the folder itself.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "scan/directory_pusher.h"

namespace j8 {

class TListingPrefetcher {
 public:
  static constexpr size_t kMaxReady = 32;
  // Threads reading at once: the status of a folder's files costs more than
  // the walk's own work on them.
  static constexpr size_t kReaders = 3;
  static constexpr int kReadyWaitMillis = 1000;
  // Wishes kept at most; beyond, the oldest are forgotten.
  static constexpr size_t kMaxWishes = 65536;

  TListingPrefetcher() = default;
  ~TListingPrefetcher();
  TListingPrefetcher(const TListingPrefetcher&) = delete;
  TListingPrefetcher& operator=(const TListingPrefetcher&) = delete;

  // `folder` ends with "/"; `stat_files`: the status of its files is taken.
  void Want(const std::string& folder, bool stat_files);
  // Whether the files of a folder the reading wishes for itself (a
  // subfolder of one read) get their status; called on the reading threads
  // with the lock held. Unset: as for the folder it lies in.
  using TStatRule = std::function<bool(const std::string& folder)>;
  void SetStatRule(TStatRule rule);
  // The listing of `folder`: null when it was not wished for, was dropped or
  // was not begun (then it is no longer read); waits when it is being read.
  std::unique_ptr<TFolderListing> Take(const std::string& folder);
  // Waits until the reading rests: nothing being read, and no wish left or
  // the cache full.
  void WaitForReading();
  // Forgets every wish and listing (a new phase lists everything again).
  void Clear();

 private:
  void Run();
  bool BeingRead(const std::string& folder) const;  // callers hold mu_
  // The oldest waiting listing when kMaxReady wait (callers hold mu_; it is
  // closed after the lock is let go).
  std::unique_ptr<TFolderListing> DropOldestIfFull();

  std::mutex mu_;
  std::condition_variable wake_;  // a wish or the stop
  std::condition_variable read_;  // a listing is done
  struct TWish {
    std::string folder;
    bool stat_files = false;
    bool chained = false;  // wished by the reading itself, below `dev`
    dev_t dev = 0;
  };
  TStatRule stat_rule_;
  std::vector<TWish> wishes_;  // newest last
  std::set<std::pair<dev_t, ino_t>> read_ids_;  // folders read by a chained wish
  std::unordered_set<std::string> wished_;            // still wanted
  std::unordered_map<std::string, std::unique_ptr<TFolderListing>> ready_;
  std::deque<std::string> ready_order_;
  std::vector<std::string> reading_;  // the folders being read
  uint64_t generation_ = 0;  // Clear() counts up: a read begun before is dropped
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace j8
