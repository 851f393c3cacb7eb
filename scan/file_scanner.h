#pragma once
// The file-system scanner: keeps the files and folders the folder rules
// admit in the combined database as source 11 ("Files"). A scan has a walk
// phase (find what is there, measure the work, add one new name in ten) and
// a recheck phase (bring every item up to date, request text) over the same
// work list. It is a full scan (every root is walked; items not seen again
// are removed at the end) unless the change monitors watched every indexed
// tree without a gap since the last full scan: then only the changed paths
// are visited (a changes scan).
//
// Change notices: one recursive monitor per watched root feeds ChangeList
// (sorted, exact, at most 5000 paths) while gathering is on; a notice for a
// path already seen within 5 seconds is dropped. A monitor that could not be
// started, lost changes or left folders unwatched makes the next scan a full
// scan.
//
// Thread: scanner thread, every operation.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/dir_monitor.h"
#include "base/word_list.h"
#include "scan/directory_pusher.h"
#include "scan/file_record.h"
#include "scan/folder_rules.h"
#include "scan/listing_prefetch.h"
#include "scan/mount_table.h"
#include "scan/network_share.h"
#include "scan/scanner.h"

namespace j8 {

// What the scanner reads of the system; tests replace it.
struct TFileScanEnv {
  // The mount table (drive roots and network drives). Empty: the system's.
  std::function<TMountTable()> Mounts;
  // The user's desktop and documents folders, walked in the recheck phase
  // too; empty: none.
  std::string Desktop;
  std::string Documents;
};

class TFileScanner : public TScanner, public IDirectoryPusherHost {
 public:
  explicit TFileScanner(TFileScanEnv env = {});
  ~TFileScanner() override;

  // The scanner of the process (nullptr before CreateFileScanner).
  static TFileScanner* Get();

  void OnScanIdle(bool& done) override;
  void OnScanComplete() override;
  void OnDatabaseErased() override;
  void OnWorkLost() override;
  void StellentHasArrived() override;

  // Per pass of the scanner loop.
  void DrainMonitors();
  void RetryFailedContentItem();
  // The 5000 ms timer.
  void ClearSeenChanges();
  // Scanner-thread events: the folder rules or content list changed; the
  // document filters were installed.
  void RulesChangedEvent();
  void FiltersInstalledEvent();
  // One changed path (a folder ends with "/") from the monitors.
  void QueueChange(const std::string& path, bool is_delete);

  // Callbacks of the text-extraction client (owner 0).
  void OnContentError(int item_num, int error_code);
  bool AddArchiveMember(const std::string& member_path, int64_t size, bool indexable, int& item_num,
                        TDateTime date);
  void SetAbandonedPath(int item_num, const std::string& path);

  // The desktop main window exists: change notices are gathered only then.
  static void SetDesktopWindowPresent(bool present);
  // Changes are queued that a changes scan can bring in now (the monitors
  // watched without a gap since the last full scan). The scan scheduling
  // starts the scan when it reads this. Any thread.
  static bool ChangesWaiting();
  // Called on the scanner thread each time ChangesWaiting() becomes true, so
  // that the scheduling need not poll for it. Set before the scanner thread
  // starts.
  static void SetChangesWaitingHandler(std::function<void()> handler);

  // State, for the status display and tests.
  bool ChangesMode() const { return changes_mode_; }
  bool Gathering() const { return gathering_; }
  bool GatherComplete() const { return gather_complete_; }
  bool ScanActive() const { return scan_active_; }
  bool WalkPhase() const { return indexer_.WalkPhase; }
  int64_t WorkUnits() const { return indexer_.WorkUnits; }
  int WalkCount() const { return walk_count_; }
  int FailedItem() const { return failed_items_.empty() ? -1 : failed_items_.front(); }
  std::vector<std::string> ChangeListEntries() const;
  TFileIndexer& Indexer() { return indexer_; }
  // The tops of the trees the monitors watch (ending with "/"): the local
  // drive roots and the folders of admitting rules that the rules admit,
  // without those inside another. Below a top only the folders the rules
  // admit are watched: not excluded folders, the data folder, or the mount
  // points of kernel, network and other non-disk file systems.
  std::vector<std::string> MonitorRoots() const;
  // The folders watched now, over every monitor.
  size_t WatchCount() const;

 private:
  bool ReAddFailedItem(TDatabase& db, IJ8OneUse* token, int old);
  // IDirectoryPusherHost.
  bool NeedsReindex(const std::string& folder, const std::string& name, const TFindData& data,
                    int& item_num) override;
  void MarkSeen(int item_num) override;
  bool IsArchive(const std::string& path) override;
  void MarkPathItemsSeen(const std::string& path) override;
  void CountWalked() override { ++walk_count_; }
  void FoundFilesCurrent(const std::string& folder) override;
  bool FilesFoundCurrent(const std::string& folder) override;
  int FileItemOf(const std::string& folder, const std::string& name) override;
  void WantListing(const std::string& folder) override;
  std::unique_ptr<TFolderListing> TakeListing(const std::string& folder) override;
  void Log(const std::string& line) override;

  void BeginScan();
  void BeginPhase(bool walk);
  void EndScan();
  void PushChanges();
  void ClearSeenForChanges();
  bool CanUseChangeList() const;
  TDateTime StartGathering();
  void StopGathering();
  void MarkGatheringComplete(TDateTime scan_start);
  void RestartGatheringIfActive();
  void CreateMonitors();
  // The monitors of the roots, made on any thread, then taken by the scanner.
  struct TMonitorPlan {
    std::string root;
    std::function<bool(const std::string&)> filter;
  };
  struct TMadeMonitors {
    std::vector<std::unique_ptr<TSFDirMon>> monitors;
    std::vector<std::string> failures;  // log lines
  };
  std::vector<TMonitorPlan> MonitorPlans() const;
  // Whether the read-ahead takes the status of a folder's files, as the walk
  // of this phase will want.
  TListingPrefetcher::TStatRule ListingStatRule() const;
  static TMadeMonitors MakeMonitors(std::vector<TMonitorPlan> plans);
  void TakeMonitors(TMadeMonitors made);
  void FreeMonitors();
  bool IsIgnoredChange(const std::string& path);
  void RefreshRules();
  void ShowViewerDownloadStatus();
  void StepWalker();
  // One entry of the work list (steps 8 and 9 of a slice); false when the
  // slice is to end after it.
  bool TakeEntry();
  void UpdateProgress();
  // Whether a monitor watches `folder` (ending with "/"); each monitor gets
  // its own copy of the rules, as it asks on its own thread.
  std::function<bool(const std::string&)> MakeWatchFilter() const;
  // Publishes whether ChangesWaiting() holds.
  void UpdateChangesWaiting();

  TFileScanEnv env_;
  TMountTable mounts_;
  TFolderRules rules_;
  std::unique_ptr<TFolderRuleEvaluator> evaluator_;
  TFileIndexer indexer_;
  std::unique_ptr<TNetworkTestThread> network_;
  int rules_version_ = -1;

  std::unique_ptr<TPendingStack> pending_;
  std::unique_ptr<TDirectoryPusher> walker_;
  TWalkGuard guard_;
  // A full scan: the folders (by a hash of the path) whose files the walk
  // phase found all up to date; the recheck phase takes no second status of
  // their files. A file changed since is in the changes gathered from the
  // scan's start, or the next full scan finds it.
  std::unordered_set<uint64_t> current_folders_;
  // Reads the folders the walk comes to next, ahead of it.
  std::unique_ptr<TListingPrefetcher> prefetch_;
  TSFWordList change_list_;
  TSFWordList seen_changes_;
  // Items whose text the extraction reported failed, oldest first: several
  // processes can report before the loop re-adds the first.
  std::deque<int> failed_items_;
  bool scan_active_ = false;
  int walk_count_ = 0;
  TDateTime scan_start_time_ = 0;
  TDateTime next_status_time_ = 0;

  bool monitors_created_ = false;
  std::vector<std::unique_ptr<TSFDirMon>> monitors_;
  bool monitors_complete_ = false;  // every root's monitor started
  bool changes_mode_ = false;
  bool restart_recheck_ = false;
  std::string abandoned_path_;
  bool gathering_ = false;
  TDateTime gather_start_ = 0;
  bool gather_complete_ = false;
};

// How long one slice goes on taking work-list entries.
constexpr uint64_t kEntrySliceMillis = 50;

// The change-list cap: the 5001st distinct path stops gathering.
constexpr int kMaxChangeListEntries = 5000;

// Scanner thread, while the scanners are created: the file scanner and its
// 5000 ms timer.
void CreateFileScanner(TFileScanEnv env = {});
// UI thread, at start-up with the settings store open, before the scanner
// thread starts: reads the file scan's settings ([General] IndexAsText and
// UseStellant) and hooks the file scanner into the scanner thread (its
// creator and per-pass steps) and the folder-rule changes of the conduit.
// The main window then calls TFileScanner::SetDesktopWindowPresent(true).
void InstallFileScannerSeams();

}  // namespace j8
