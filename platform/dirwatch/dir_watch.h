#pragma once
// Change notices for a folder tree, on inotify. inotify watches single
// folders, so a subtree is watched by adding one watch per folder, also for
// folders that appear later. Moves inside the tree come as pairs (old name,
// new name); a move out of the tree reads as a removal and a move into it as
// an addition. When changes may have been lost (the kernel's queue overflowed,
// the watch limit was reached, the watched folder itself went away) a change
// with an empty name and action kChangeLost is delivered, and a watch limit
// also clears CoverageComplete(), so that the caller can fall back to full
// scans: nothing is missed silently.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace j8::plat {

// Action codes of a change (the values the directory monitor stores).
enum DirAction : int {
  kChangeLost = 0,  // with an empty name: changes may have been missed
  kAdded = 1,
  kRemoved = 2,
  kModified = 3,
  kRenamedOld = 4,
  kRenamedNew = 5,
};

// Notification filter bits: which kinds of change are reported.
enum DirFilter : uint32_t {
  kFilterFileName = 0x1,     // files created, deleted, renamed
  kFilterDirName = 0x2,      // folders created, deleted, renamed
  kFilterAttributes = 0x4,   // attribute changes
  kFilterSize = 0x8,         // writes
  kFilterLastWrite = 0x10,   // writes and the close after writing
  kFilterLastAccess = 0x20,  // reads
  kFilterCreation = 0x40,    // time stamp changes
  kFilterSecurity = 0x100,   // owner and permission changes
};

struct DirChange {
  std::string name;  // relative to the watched folder, "/"-separated, raw bytes
  int action = kChangeLost;
  bool operator==(const DirChange&) const = default;
};

class DirWatch {
 public:
  struct Options {
    bool recursive = false;
    uint32_t filter = 0;
    // Largest number of watches this object may hold, 0 for the kernel's
    // limit. Lets tests reach a watch limit with a small tree.
    size_t max_watches = 0;
    // With `recursive`: whether a folder below the root (its full path,
    // ending with "/") is watched; one that is not is not entered either.
    // Empty: every folder. Called on the constructor's thread and then on
    // the thread of Wait(), never on both at once.
    std::function<bool(const std::string& folder)> watch_folder;
  };

  // Starts watching `root` (an existing folder). Throws std::system_error
  // with the errno when inotify or the eventfd cannot be created or the
  // root cannot be watched; subfolders that cannot be watched are skipped
  // (vanished or unreadable) or reported as a lost change (watch limit).
  DirWatch(const std::string& root, const Options& options);
  ~DirWatch();
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;

  // Blocks until changes arrive or Stop() is called; appends the changes to
  // `out` in order (a rename's two entries always in the same call). Returns
  // false once stopped. Call from one thread only.
  bool Wait(std::vector<DirChange>& out);

  // Makes Wait() return false now and from then on. Any thread.
  void Stop();

  // False once some folder of the tree could not be watched for lack of
  // watches: changes there are not seen. Thread of Wait().
  bool CoverageComplete() const { return coverage_complete_; }

  // Number of folders watched now. Any thread.
  size_t WatchCount() const { return watch_count_.load(); }

  // Feeds a buffer of raw inotify records as if read from the kernel (tests
  // use it for the queue-overflow record). Thread of Wait().
  void ProcessForTesting(const char* buffer, size_t length, std::vector<DirChange>& out);

 private:
  enum class AddResult { kNew, kKnown, kFailed };
  void AddTree(const std::string& rel, bool report_contents, std::vector<DirChange>& out);
  AddResult AddOne(const std::string& rel, std::vector<DirChange>& out);
  void RemoveTree(const std::string& rel);
  void RenameTree(const std::string& from, const std::string& to);
  void Process(const char* buffer, size_t length, std::vector<DirChange>& out);
  void FlushPendingMove(std::vector<DirChange>& out);
  void Emit(std::vector<DirChange>& out, std::string name, int action);
  void LoseChanges(std::vector<DirChange>& out, bool coverage);
  std::string FullPath(const std::string& rel) const;

  std::string root_;  // without trailing "/" ("" for the file system root)
  Options options_;
  uint32_t mask_ = 0;
  int inotify_fd_ = -1;
  int stop_fd_ = -1;
  bool stopped_ = false;
  bool coverage_complete_ = true;
  bool limit_reported_ = false;
  std::unordered_map<int, std::string> paths_;  // watch descriptor -> relative folder
  std::atomic<size_t> watch_count_{0};          // paths_.size(), for other threads
  std::vector<DirChange> startup_;              // lost changes met while starting
  // A move's old name waiting for its new name.
  bool pending_move_ = false;
  uint32_t pending_cookie_ = 0;
  std::string pending_name_;
  bool pending_is_dir_ = false;
};

}  // namespace j8::plat
