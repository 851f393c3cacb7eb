#include "mail/mail_watch.h"

#include <algorithm>
#include <set>

#include "base/dir_monitor.h"
#include "mail/mozilla_profiles.h"
#include "platform/sys/clock.h"
#include "scan/scanner.h"
#include "scan/scanner_thread.h"
#include "services/scan_log.h"

namespace j8 {

namespace {

// File name, folder name, size and last write: appends, new and renamed
// mail files, and the files a compaction writes in place of the old one.
constexpr uint8_t kWatchOptions = 1 | 2 | 8 | 16;
// How often the mail files are looked at while the start hold-off lasts
// (the monitors start with the first pass).
constexpr uint64_t kHoldRecheckMs = 2000;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::vector<std::string> MailWatchRoots(const std::vector<std::string>& mail_files) {
  std::set<std::string> folders;
  for (const std::string& f : mail_files) {
    const std::string folder = FolderOf(f);
    if (!folder.empty()) folders.insert(folder);
  }
  std::vector<std::string> roots;
  for (const std::string& folder : folders) {
    // Sorted, so a folder's parent trees come before it.
    const bool below = std::any_of(roots.begin(), roots.end(), [&](const std::string& r) {
      return folder.compare(0, r.size(), r) == 0;
    });
    if (!below) roots.push_back(folder);
  }
  return roots;
}

TMailFileWatch::TMailFileWatch() = default;
TMailFileWatch::~TMailFileWatch() { Stop(); }

void TMailFileWatch::Watch(const std::vector<std::string>& mail_files) {
  files_.clear();
  folders_.clear();
  for (const std::string& f : mail_files) {
    files_.insert(f);
    folders_.insert(FolderOf(f));
  }
  std::vector<std::string> roots = MailWatchRoots(mail_files);
  if (roots == roots_) return;
  Stop();
  roots_ = std::move(roots);
  for (const std::string& root : roots_) {
    auto monitor = std::make_unique<TSFDirMon>();
    try {
      monitor->SetOptions(kWatchOptions);
      monitor->SetWatchSubtree(true);
      monitor->SetOnChanges(WakeScannerThread);
      monitor->SetDirectory(root);
      if (monitor->Directory().empty()) throw EDirMonError("no such folder");
      monitor->SetActive(true);
      monitors_.push_back(std::move(monitor));
    } catch (const std::exception& e) {
      LogEmailScan("Cannot watch the mail folder " + root + ": " + e.what(), 1);
    }
  }
}

bool TMailFileWatch::TakeChanges() {
  bool changed = false;
  for (auto& m : monitors_) {
    const std::string dir = m->Directory();
    TSFWordList& queue = m->LockChanges();
    for (int32_t i = 0; i < queue.GetCount() && !changed; ++i) {
      const std::string name = queue.GetWord(i);
      if (name.empty() && queue.GetData(i) == 0) {
        changed = true;  // changes may have been missed
        break;
      }
      const std::string path = dir + name;
      // A known mail file, or a new one beside them (not the client's index,
      // lock and session files).
      if (files_.count(path) || (folders_.count(FolderOf(path)) && !IsNonMailFile(path) &&
                                 path.compare(FolderOf(path).size(), 1, ".") != 0))
        changed = true;
    }
    queue.Clear();
    m->UnlockChanges();
  }
  return changed;
}

void TMailFileWatch::Poll(TScanner& scanner, const std::function<bool()>& changed_since_scan) {
  TScannerState& state = scanner.GetState();
  const uint64_t now = plat::TickMillis();
  if (state.GetNotBefore() <= NowDateTime()) {
    hold_checked_at_ = 0;
  } else if (state.GetState() == kStateScanning &&
             (hold_checked_at_ == 0 || now - hold_checked_at_ >= kHoldRecheckMs)) {
    hold_checked_at_ = now ? now : 1;
    if (changed_since_scan()) {
      LogEmailScan(scanner.SourceName + ": mail changed since the last scan, scanning now", 1);
      state.SetNotBefore(0);
    }
  }
  if (monitors_.empty()) return;
  if (TakeChanges()) pending_ = true;
  if (!pending_ || scanner.GetState().GetState() != kStateComplete) return;
  pending_ = false;
  LogEmailScan("Mail files changed: scanning " + scanner.SourceName, 1);
  scanner.Start();
}

void TMailFileWatch::Stop() {
  for (auto& m : monitors_) {
    try {
      m->SetActive(false);
    } catch (const std::exception&) {
      // Stopping never matters here.
    }
  }
  monitors_.clear();
  roots_.clear();
}

}  // namespace j8
