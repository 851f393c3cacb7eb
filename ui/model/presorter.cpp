#include "ui/model/presorter.h"

#include <algorithm>

namespace j8 {

namespace {

// A whole-field value no item has (control characters only).
const std::u16string kMatchesNothing = u"\x01\x02\x03";

}  // namespace

std::vector<int32_t> TPresorter::Missing(int32_t dbId, const std::vector<int32_t>& fields) const {
  std::vector<int32_t> missing;
  std::lock_guard lock(mutex_);
  for (int32_t f : fields)
    if (f >= 0 && !built_.count({dbId, f}) && std::find(missing.begin(), missing.end(), f) == missing.end())
      missing.push_back(f);
  return missing;
}

bool TPresorter::Start(int32_t dbId, plat::ComPtr<IJ8Database> db, std::vector<int32_t> fields,
                       std::function<void()> ended) {
  if (Running() || !db) return false;
  stop_ = false;
  ended_ = false;
  job_db_ = dbId;
  ++jobs_started_;
  thread_ = std::thread([this, dbId, db = std::move(db), fields = std::move(fields), ended = std::move(ended)] {
    for (int32_t f : fields) {
      if (stop_) break;
      // One field at a time, so that a stop waits for one build at most. A
      // field the engine refuses counts as done: it is not asked again.
      db->Presort({f}, {0});
      // An empty list sorted by the field: the engine then has all a sort
      // by it needs (the order, and each item's place in it) before a click
      // asks for the whole list. The empty result is asked of no field, so
      // that no whole-value order of the field is built for it.
      plat::ComPtr<IJ8ItemResult> none;
      plat::ComPtr<IJ8ItemList> sorted;
      if (!stop_ && plat::Succeeded(db->FindItems(ftEntireExact, kMatchesNothing, -1, none.Put())) && none)
        none->GetItemList({f}, {0}, sorted.Put());
      std::lock_guard lock(mutex_);
      if (!stop_) built_.insert({dbId, f});
    }
    ended_ = true;
    if (ended) ended();
  });
  return true;
}

void TPresorter::Reap() {
  if (Running() && ended_) thread_.join();
}

void TPresorter::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void TPresorter::MarkStale(int32_t dbId) {
  std::lock_guard lock(mutex_);
  std::erase_if(built_, [dbId](const std::pair<int32_t, int32_t>& k) { return k.first == dbId; });
}

void TPresorter::Forget(int32_t dbId) {
  if (JobDb() == dbId) stop_ = true;
  std::lock_guard lock(mutex_);
  std::erase_if(built_, [dbId](const std::pair<int32_t, int32_t>& k) { return k.first == dbId; });
}

}  // namespace j8
