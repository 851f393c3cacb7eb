#pragma once
// The roots of a full file scan, and the loop that walks them: it takes
// entries off the work list, asks the folder rules about each, lets one
// TDirectoryPusher at a time list a folder that is to be visited, and hands
// every admitted file and recheck entry to its host. Scanner thread.
#include <cstdint>
#include <memory>
#include <string>

#include "scan/directory_pusher.h"

namespace j8 {

class TFolderRules;
class TFolderRuleEvaluator;
class TMountTable;
class TNetworkTestThread;

struct TScanRootsInput {
  const TFolderRules* rules = nullptr;  // needed
  const TMountTable* mounts = nullptr;  // needed
  bool melvo_edition = false;           // the edition that indexes no network folders
  bool can_use_change_list = false;     // the scan may trust the change notices
  bool walk_phase = false;              // the scan is in its walk phase
  bool walk_trash = false;              // the drives' trash folders are indexed
  // The user's desktop and documents folders, ending with "/"; empty: none.
  std::string desktop;
  std::string documents;
  // Told to test again every network root that is pushed; may be null.
  TNetworkTestThread* network = nullptr;
};

// The local folders a full scan walks: every local disk's mount point that
// the rules index (or every one, when `trash`: the drives' trash folders are
// indexed), and on a disk they do not index the outermost indexed folders
// inside it that no walked mount point holds.
std::vector<std::string> LocalScanRoots(const TFolderRules& rules, const TMountTable& mounts, bool trash);

// Pushes the roots of a full scan, so that the last pushed are handled
// first: every local root (LocalScanRoots) as a walk entry; the outermost
// network rules that are not wholly excluded as walk entries (their drives
// invalidated); without the change list, every local root again as a
// recheck entry; every network mount point and outermost network rule not
// excluded as a recheck entry; outside the walk phase, the desktop and the
// documents folder, each as a walk entry and then as a recheck entry.
void PushRoots(TPendingStack& stack, const TScanRootsInput& input);

class IDirectoryWalkHost : public IDirectoryPusherHost {
 public:
  // A file to index, or the own item of a file or folder to recheck, that
  // the rules admit, with their content answer (0 no text, 1 listed types,
  // 2 all files).
  virtual void IndexEntry(const std::string& path, int item_num, bool recheck, uint8_t content) = 0;
};

class TDirectoryWalk {
 public:
  // Keeps references; `guard` may be null.
  TDirectoryWalk(TPendingStack& stack, TFolderRuleEvaluator& rules, IDirectoryWalkHost& host,
                 TWalkGuard* guard);
  ~TDirectoryWalk();

  // One work-list entry or one walker step; false when nothing is left.
  bool Step();
  void Run() {
    while (Step()) {
    }
  }

 private:
  TPendingStack& stack_;
  TFolderRuleEvaluator& rules_;
  IDirectoryWalkHost& host_;
  TWalkGuard* guard_;
  std::unique_ptr<TDirectoryPusher> walker_;
};

}  // namespace j8
