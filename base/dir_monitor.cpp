/*
 * Runs a directory watch on a worker thread and collects its changes in a locked list. Start
 * builds the watch, then the worker, which loops in Run: wait for a batch, queue it, call the
 * handler. A consumer drains the list between LockChanges and UnlockChanges, while Stop ends the
 * wait and joins the worker.
 */
#include "base/dir_monitor.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/dirwatch/dir_watch.h"
#include "platform/files/file_system.h"

namespace j8 {
namespace {

// The default 83 (64 + 16 + 2 + 1) passes unchanged; 128 alone gives just kFilterSecurity.
uint32_t FilterFromOptions(uint8_t options) {
  uint32_t filter = options & 0x7F;
  if (options & 0x80) filter |= plat::kFilterSecurity;
  return filter;
}

bool IsFolder(const std::string& path) {
  plat::FileInfo info;
  return !path.empty() && plat::GetFileSystem().Stat(path, info) && info.IsDir();
}

}  // namespace

TSFDirMon::TSFDirMon() {
  changes_.SetIndexCapacity(1024);
  changes_.SetBulkSize(64 * 1024);
}

// Destroying a std::thread that is still joinable would terminate the program.
TSFDirMon::~TSFDirMon() {
  Stop();
}

void TSFDirMon::SetDirectory(const std::string& dir) {
  if (IsFolder(dir)) {
    directory_ = dir;
    if (directory_.back() != '/') directory_ += '/';
  }
  if (active_) {
    Stop();
    Start();
  }
}

void TSFDirMon::SetActive(bool value) {
  if (value) {
    Start();
  } else {
    Stop();
  }
}

void TSFDirMon::Start() {
  if (active_) return;
  uint32_t filter = FilterFromOptions(options_);
  if (filter == 0) return;
  if (directory_.empty()) throw EDirMonError(std::strerror(ENOENT));
  plat::DirWatch::Options opts;
  opts.recursive = watch_subtree_;
  opts.filter = filter;
  opts.max_watches = max_watches_;
  opts.watch_folder = filter_;
  try {
    watch_ = std::make_unique<plat::DirWatch>(directory_, opts);
  } catch (const std::system_error& e) {
    throw EDirMonError(std::strerror(e.code().value()));
  }
  {
    // Reset before the worker exists, so nothing it reports is wiped. Entries still queued from an
    // earlier run stay.
    std::lock_guard<std::mutex> guard(lock_);
    missed_ = false;
    incomplete_ = false;
  }
  worker_ = std::thread([this] { Run(); });
  active_ = true;
}

void TSFDirMon::Stop() {
  if (!active_) return;
  // The order matters: ending the wait lets Run return, and the watch is freed only after the join
  // because the worker uses it.
  watch_->Stop();
  worker_.join();
  watch_.reset();
  active_ = false;
}

void TSFDirMon::Run() {
  std::vector<plat::DirChange> batch;
  while (watch_->Wait(batch)) {
    QueueBatch(batch);
    if (on_changes_) on_changes_();
  }
}

void TSFDirMon::QueueBatch(std::vector<plat::DirChange>& batch) {
  bool complete = watch_->CoverageComplete();
  // One lock for the whole batch keeps a drain from splitting it, such as between the two names of
  // a rename.
  std::lock_guard<std::mutex> guard(lock_);
  for (const plat::DirChange& c : batch) {
    // A name too long for one bulk block cannot be queued: it reads as
    // lost changes, which the consumer answers with a full scan.
    const bool fits = static_cast<int64_t>(c.name.size()) + 5 <= changes_.GetBulkSize();
    const int32_t i = changes_.Add(fits ? c.name.c_str() : "");
    changes_.SetData(i, static_cast<uint32_t>(fits ? c.action : plat::kChangeLost));
    if (!fits || c.action == plat::kChangeLost) missed_ = true;
  }
  if (!complete) incomplete_ = true;
  batch.clear();
}

size_t TSFDirMon::WatchCount() const {
  // watch_ changes only on the owning thread, between Start and Stop.
  return active_ && watch_ ? watch_->WatchCount() : 0;
}

// The lock stays held after the return. It is not recursive, so calling ChangesMayBeMissed before
// UnlockChanges would block the caller on itself.
TSFWordList& TSFDirMon::LockChanges() {
  lock_.lock();
  return changes_;
}

void TSFDirMon::UnlockChanges() {
  lock_.unlock();
}

bool TSFDirMon::ChangesMayBeMissed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return missed_ || incomplete_;
}

void TSFDirMon::ClearMissedChanges() {
  std::lock_guard<std::mutex> guard(lock_);
  // incomplete_ is left alone; only Start resets it.
  missed_ = false;
}

}  // namespace j8
