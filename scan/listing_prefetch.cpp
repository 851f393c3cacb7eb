#include "scan/listing_prefetch.h"

#include <dirent.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace j8 {

TListingPrefetcher::~TListingPrefetcher() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  read_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool TListingPrefetcher::BeingRead(const std::string& folder) const {
  return std::find(reading_.begin(), reading_.end(), folder) != reading_.end();
}

void TListingPrefetcher::Want(const std::string& folder, bool stat_files) {
  {
    std::lock_guard lock(mu_);
    if (threads_.empty())
      for (size_t i = 0; i < kReaders; ++i) threads_.emplace_back([this] { Run(); });
    if (ready_.count(folder) || BeingRead(folder) || !wished_.insert(folder).second) return;
    wishes_.push_back({folder, stat_files, false, 0});
    if (wishes_.size() > kMaxWishes) {
      const size_t drop = wishes_.size() - kMaxWishes;
      for (size_t i = 0; i < drop; ++i) wished_.erase(wishes_[i].folder);
      wishes_.erase(wishes_.begin(), wishes_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
  }
  wake_.notify_one();
}

void TListingPrefetcher::SetStatRule(TStatRule rule) {
  std::lock_guard lock(mu_);
  stat_rule_ = std::move(rule);
}

std::unique_ptr<TFolderListing> TListingPrefetcher::Take(const std::string& folder) {
  std::unique_lock lock(mu_);
  read_.wait(lock, [&] { return !BeingRead(folder); });
  if (auto it = ready_.find(folder); it != ready_.end()) {
    std::unique_ptr<TFolderListing> l = std::move(it->second);
    ready_.erase(it);
    lock.unlock();
    read_.notify_all();  // room for the reading ahead
    return l;
  }
  wished_.erase(folder);  // its wish is passed over when its turn comes
  // A full cache the walk passes by holds listings it went past: the oldest
  // gives way at once, so that the reading goes on with the walk's next
  // folders instead of waiting for the cache to age.
  std::unique_ptr<TFolderListing> passed = DropOldestIfFull();
  lock.unlock();
  if (passed) read_.notify_all();
  return nullptr;
}

std::unique_ptr<TFolderListing> TListingPrefetcher::DropOldestIfFull() {
  std::unique_ptr<TFolderListing> dropped;
  while (!ready_order_.empty() && ready_.size() >= kMaxReady) {
    auto it = ready_.find(ready_order_.front());
    ready_order_.pop_front();
    if (it == ready_.end()) continue;
    dropped = std::move(it->second);
    ready_.erase(it);
  }
  return dropped;
}

void TListingPrefetcher::WaitForReading() {
  std::unique_lock lock(mu_);
  read_.wait(lock, [&] { return reading_.empty() && (wishes_.empty() || ready_.size() >= kMaxReady); });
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
      std::unique_ptr<TFolderListing> dropped = DropOldestIfFull();
      lock.unlock();
      dropped.reset();  // closes the folder without the lock
      lock.lock();
      continue;  // the wishes may have changed meanwhile
    }
    if (stop_) return;
    if (wishes_.empty()) continue;
    TWish wish = std::move(wishes_.back());
    wishes_.pop_back();
    if (!wished_.erase(wish.folder)) {  // taken (and read) by the walker meanwhile
      read_.notify_all();
      continue;
    }
    reading_.push_back(wish.folder);
    const uint64_t generation = generation_;
    lock.unlock();
    std::string path = wish.folder;
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path == "/") path.clear();
    std::unique_ptr<TFolderListing> l = ReadFolderListing(path, wish.stat_files);
    lock.lock();
    reading_.erase(std::find(reading_.begin(), reading_.end(), wish.folder));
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
        if (ready_.count(child) || BeingRead(child) || !wished_.insert(child).second) continue;
        const bool stat_files = stat_rule_ ? stat_rule_(child) : wish.stat_files;
        wishes_.push_back({std::move(child), stat_files, true, l->dev});
      }
    if (!wishes_.empty()) wake_.notify_all();
    while (!ready_order_.empty() && !ready_.count(ready_order_.front())) ready_order_.pop_front();
    ready_[wish.folder] = std::move(l);
    ready_order_.push_back(wish.folder);
    read_.notify_all();
  }
}

}  // namespace j8
