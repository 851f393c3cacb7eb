/*
 * Builds the starting work list of a full scan and then works it off. PushRoots takes the local
 * roots from LocalScanRoots, adds network and user folders and leaves them all on one stack.
 * TDirectoryWalk::Step pops from that stack, and the walker it starts pushes what it finds back
 * onto it, so the walk ends only when no walker is active and the stack is empty. The roots must
 * be pushed before the first Step.
 */
#include "scan/directory_walk.h"

#include <algorithm>
#include <set>

#include "scan/folder_rules.h"
#include "scan/mount_table.h"
#include "scan/network_share.h"

namespace j8 {

namespace {

// Whether the rules index the folder itself (its nearest rule, or none).
bool RulesAdmit(const TFolderRules& rules, const std::string& folder) {
  int d = 0;
  int k = -1;
  if (rules.LocateFolderRule(folder, d)) {
    k = d;
  } else if (d > 0) {
    // No exact rule: climb from the rule before `d` to one that holds the folder. With rules "/a/"
    // and "/a/b/", folder "/a/c/" and `d` 2, "/a/b/" fails the prefix test and its parent "/a/"
    // answers.
    k = d - 1;
    while (k >= 0 && !folder.starts_with(rules.GetPath(k))) k = rules.GetParentFileRoot(k);
  }
  return k < 0 || KindAnswer(rules.GetFileRootState(k)).index;
}

}  // namespace

std::vector<std::string> LocalScanRoots(const TFolderRules& rules, const TMountTable& mounts, bool trash) {
  std::vector<std::string> roots;
  std::vector<std::string> inner;
  for (const std::string& m : mounts.MountPoints(TMountKind::Fixed)) {
    const std::string mount = NormalizeFolderPath(m);
    // An excluded disk is still walked to reach its trash folder when the
    // trash is indexed.
    if (trash || RulesAdmit(rules, mount)) {
      roots.push_back(mount);
      continue;
    }
    // Otherwise it is entered only at the indexed folders inside it.
    for (int i = 0; i < rules.Count(); ++i) {
      const std::string& path = rules.GetPath(i);
      if (!path.starts_with(mount) || IsNetworkPath(path, mounts)) continue;
      if (!KindAnswer(rules.GetFileRootState(i)).index) continue;
      const int parent = rules.GetParentFileRoot(i);
      // Walking the indexed parent reaches this folder anyway.
      if (parent >= 0 && KindAnswer(rules.GetFileRootState(parent)).index) continue;
      inner.push_back(path);
    }
  }
  // With nested mounts such as "/" and "/media/disk/", one rule can be collected twice. Sorting
  // also puts outer folders first, which the prefix test below needs: if "/a/" is indexed, "/a/b/"
  // excluded and "/a/b/c/" indexed, "/a/" is already a root when "/a/b/c/" is tested.
  std::sort(inner.begin(), inner.end());
  inner.erase(std::unique(inner.begin(), inner.end()), inner.end());
  for (const std::string& folder : inner) {
    const bool covered = std::any_of(roots.begin(), roots.end(), [&](const std::string& r) {
      return folder.starts_with(r);
    });
    if (!covered) roots.push_back(folder);
  }
  return roots;
}

void PushRoots(TPendingStack& stack, const TScanRootsInput& in) {
  const TFolderRules& rules = *in.rules;
  const TMountTable& mounts = *in.mounts;
  const std::vector<std::string> fixed = LocalScanRoots(rules, mounts, in.walk_trash);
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
        // One inner rule that is not an exclusion keeps the outer folder in the walk. The erase
        // works only if the outer rule came earlier in this loop.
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
      // Network mount points were pushed just above; a second recheck entry would repeat the work.
      if (excluded.count(path) || std::find(remote.begin(), remote.end(), path) != remote.end()) continue;
      stack.PushPath(path, -1, true);
    }
  }

  if (!in.walk_phase) {
    for (const std::string* folder : {&in.desktop, &in.documents}) {
      if (folder->empty()) continue;
      // Step walks only paths ending with "/", so the ending must be there before the push.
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
    // A finished walker still answers true, because its entries wait on the stack.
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
    // A folder that is not indexed itself may still be walked, with `index` false, to reach
    // indexed folders below it.
    if (recurse) walker_ = std::make_unique<TDirectoryPusher>(path, index, stack_, host_, guard_);
  } else if (index) {
    host_.IndexEntry(path, item, recheck, content);
  }
  return true;
}

}  // namespace j8
