#include "scan/listing_prefetch.h"

#include <dirent.h>
#include <pthread.h>

#include <chrono>

namespace j8 {

TListingPrefetcher::~TListingPrefetcher() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TListingPrefetcher::Want(const std::string& folder, bool stat_files) {
  {
    std::lock_guard lock(mu_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    if (ready_.count(folder) || reading_ == folder || !wished_.insert(folder).second) return;
    wishes_.push_back({folder, stat_files, false, 0});
    if (wishes_.size() > kMaxWishes) {
      const size_t drop = wishes_.size() - kMaxWishes;
      for (size_t i = 0; i < drop; ++i) wished_.erase(wishes_[i].folder);
      wishes_.erase(wishes_.begin(), wishes_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
  }
  wake_.notify_one();
}

std::unique_ptr<TFolderListing> TListingPrefetcher::Take(const std::string& folder) {
  std::unique_lock lock(mu_);
  read_.wait(lock, [&] { return reading_ != folder; });
  if (auto it = ready_.find(folder); it != ready_.end()) {
    std::unique_ptr<TFolderListing> l = std::move(it->second);
    ready_.erase(it);
    lock.unlock();
    read_.notify_all();  // room for the reading ahead
    return l;
  }
  wished_.erase(folder);  // its wish is passed over when its turn comes
  return nullptr;
}

void TListingPrefetcher::Clear() {
  std::unique_lock lock(mu_);
  ++generation_;
  wishes_.clear();
  wished_.clear();
  read_ids_.clear();
  std::unordered_map<std::string, std::unique_ptr<TFolderListing>> old;
  old.swap(ready_);
  ready_order_.clear();
  lock.unlock();
  old.clear();  // closes the folders without the lock
}

void TListingPrefetcher::Run() {
  pthread_setname_np(pthread_self(), "J8ListingAhead");
  std::unique_lock lock(mu_);
  while (true) {
    wake_.wait(lock, [&] { return stop_ || !wishes_.empty(); });
    if (stop_) return;
    // The walk takes what waits before more is read.
    if (ready_.size() >= kMaxReady &&
        !read_.wait_for(lock, std::chrono::milliseconds(kReadyWaitMillis),
                        [&] { return stop_ || ready_.size() < kMaxReady; })) {
      while (!ready_order_.empty() && ready_.size() >= kMaxReady) {
        auto it = ready_.find(ready_order_.front());
        ready_order_.pop_front();
        if (it != ready_.end()) ready_.erase(it);
      }
    }
    if (stop_) return;
    if (wishes_.empty()) continue;
    TWish wish = std::move(wishes_.back());
    wishes_.pop_back();
    if (!wished_.erase(wish.folder)) continue;  // taken (and read) by the walker meanwhile
    reading_ = wish.folder;
    const uint64_t generation = generation_;
    lock.unlock();
    std::string path = wish.folder;
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path == "/") path.clear();
    std::unique_ptr<TFolderListing> l = ReadFolderListing(path, wish.stat_files);
    lock.lock();
    reading_.clear();
    read_.notify_all();
    if (generation != generation_) {
      lock.unlock();
      l.reset();
      lock.lock();
      continue;
    }
    if (wish.chained && (!l->have_id || l->dev != wish.dev || !read_ids_.emplace(l->dev, l->ino).second)) {
      lock.unlock();
      l.reset();  // another file system, or a folder reached twice: the walk decides
      lock.lock();
      continue;
    }
    // Its subfolders next, the last listed first, as the walk goes.
    if (l->dir && l->have_id)
      for (const TListedEntry& e : l->entries) {
        if (e.type != DT_DIR) continue;
        std::string child = wish.folder + e.name + "/";
        if (ready_.count(child) || !wished_.insert(child).second) continue;
        wishes_.push_back({std::move(child), wish.stat_files, true, l->dev});
      }
    while (!ready_order_.empty() && !ready_.count(ready_order_.front())) ready_order_.pop_front();
    ready_[wish.folder] = std::move(l);
    ready_order_.push_back(wish.folder);
    read_.notify_all();
  }
}

}  // namespace j8
