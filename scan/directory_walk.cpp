#include "scan/directory_walk.h"

#include <algorithm>
#include <set>

#include "scan/folder_rules.h"
#include "scan/mount_table.h"
#include "scan/network_share.h"

namespace j8 {

void PushRoots(TPendingStack& stack, const TScanRootsInput& in) {
  const TFolderRules& rules = *in.rules;
  const TMountTable& mounts = *in.mounts;
  const std::vector<std::string> fixed = mounts.MountPoints(TMountKind::Fixed);
  for (const std::string& root : fixed) stack.PushPath(root, -1, false);

  // Outermost network rules, minus those excluded as a whole (kind 1 with no
  // differently ruled folder inside).
  std::vector<std::string> outer_network;
  std::set<std::string> excluded;
  if (!in.melvo_edition) {
    for (int i = 0; i < rules.Count(); ++i) {
      const std::string& path = rules.GetPath(i);
      if (!IsNetworkPath(path, mounts)) continue;
      const bool outermost = rules.GetParentFileRoot(i) < 0;
      const bool exclude = rules.GetFileRootState(i) == frkExclude;
      if (outermost) {
        outer_network.push_back(path);
        if (exclude) excluded.insert(path);
      } else if (!exclude) {
        int outer = rules.GetOutermostFileRoot(i);
        if (outer >= 0) excluded.erase(rules.GetPath(outer));
      }
    }
    for (const std::string& path : outer_network) {
      if (excluded.count(path)) continue;
      if (in.network) in.network->InvalidateDrive(path);
      stack.PushPath(path, -1, false);
    }
  }

  if (!in.can_use_change_list) {
    for (const std::string& root : fixed) stack.PushPath(root, -1, true);
  }

  if (!in.melvo_edition) {
    const std::vector<std::string> remote = mounts.MountPoints(TMountKind::Remote);
    for (const std::string& root : remote) {
      if (!excluded.count(root)) stack.PushPath(root, -1, true);
    }
    for (const std::string& path : outer_network) {
      if (excluded.count(path) || std::find(remote.begin(), remote.end(), path) != remote.end()) continue;
      stack.PushPath(path, -1, true);
    }
  }

  if (!in.walk_phase) {
    for (const std::string* folder : {&in.desktop, &in.documents}) {
      if (folder->empty()) continue;
      std::string f = NormalizeFolderPath(*folder);
      stack.PushPath(f, -1, false);
      stack.PushPath(f, -1, true);
    }
  }
}

TDirectoryWalk::TDirectoryWalk(TPendingStack& stack, TFolderRuleEvaluator& rules, IDirectoryWalkHost& host,
                               TWalkGuard* guard)
    : stack_(stack), rules_(rules), host_(host), guard_(guard) {}

TDirectoryWalk::~TDirectoryWalk() = default;

bool TDirectoryWalk::Step() {
  if (walker_) {
    if (!walker_->Step()) walker_.reset();
    return true;
  }
  std::string path;
  int item = -1;
  bool recheck = false;
  if (!stack_.PopPath(path, item, recheck)) return false;
  uint8_t content = 0;
  bool recurse = false;
  const bool index = rules_.EvaluateFolderRules(path, true, content, recurse);
  if (!recheck && !path.empty() && path.back() == '/') {
    if (recurse) walker_ = std::make_unique<TDirectoryPusher>(path, index, stack_, host_, guard_);
  } else if (index) {
    host_.IndexEntry(path, item, recheck, content);
  }
  return true;
}

}  // namespace j8
