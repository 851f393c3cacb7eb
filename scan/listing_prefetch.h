#pragma once
// Folder listings read ahead for the file scan's walkers on a helper
// thread: the scanner thread asks for the folders it will walk soon (Want)
// and, when it walks one, takes its listing (Take) instead of reading the
// folder and taking the status of its files itself. The helper reads only
// the file system; the index stays the scanner thread's alone.
//
// The newest wish is read first, as the walk takes the newest entry of its
// work list first; the subfolders of a folder read are wished for next, so
// the reading keeps ahead of the walk, depth first as it goes (not into
// another file system, never into a folder twice). At most kMaxReady
// listings (each holding its folder open) wait to be taken: the reading
// waits for the walk, and only when none was taken for kReadyWaitMillis
// (a listing the walk will not take) drops the oldest. A walker
// whose listing was dropped, or not yet begun, reads the folder itself.
#include <condition_variable>
#include <cstddef>
#include <deque>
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
  static constexpr int kReadyWaitMillis = 1000;
  // Wishes kept at most; beyond, the oldest are forgotten.
  static constexpr size_t kMaxWishes = 65536;

  TListingPrefetcher() = default;
  ~TListingPrefetcher();
  TListingPrefetcher(const TListingPrefetcher&) = delete;
  TListingPrefetcher& operator=(const TListingPrefetcher&) = delete;

  // `folder` ends with "/"; `stat_files`: the status of its files is taken.
  void Want(const std::string& folder, bool stat_files);
  // The listing of `folder`: null when it was not wished for, was dropped or
  // was not begun (then it is no longer read); waits when it is being read.
  std::unique_ptr<TFolderListing> Take(const std::string& folder);
  // Forgets every wish and listing (a new phase lists everything again).
  void Clear();

 private:
  void Run();

  std::mutex mu_;
  std::condition_variable wake_;  // a wish or the stop
  std::condition_variable read_;  // a listing is done
  struct TWish {
    std::string folder;
    bool stat_files = false;
    bool chained = false;  // wished by the reading itself, below `dev`
    dev_t dev = 0;
  };
  std::vector<TWish> wishes_;  // newest last
  std::set<std::pair<dev_t, ino_t>> read_ids_;  // folders read by a chained wish
  std::unordered_set<std::string> wished_;            // still wanted
  std::unordered_map<std::string, std::unique_ptr<TFolderListing>> ready_;
  std::deque<std::string> ready_order_;
  std::string reading_;  // the folder being read, "" none
  uint64_t generation_ = 0;  // Clear() counts up: a read begun before is dropped
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace j8
