#pragma once
// Builds a database's sort orders in the background before the first sort
// asks for them: one job at a time, a thread that calls the engine
// database's Presort field by field, outside the access lock, and stops
// between fields when asked. The fields done (built, or refused by the
// engine) are remembered by database until the database is forgotten (it
// unloaded and its orders went with it).
//
// Thread: every call on one thread (the user-interface thread); a job's
// `ended` runs on its worker thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "engine/j8lib.h"
#include "platform/com/com_ptr.h"

namespace j8 {

class TPresorter {
 public:
  TPresorter() = default;
  // Stops the job and waits for the field it builds.
  ~TPresorter() { Stop(); }
  TPresorter(const TPresorter&) = delete;
  TPresorter& operator=(const TPresorter&) = delete;

  // The fields of `fields` (negative ones and repeats left out) that have no
  // order built for `dbId` yet, in their order.
  std::vector<int32_t> Missing(int32_t dbId, const std::vector<int32_t>& fields) const;
  // Starts a job building `fields` of `db` (the engine object of `dbId`,
  // kept alive by the job). False, with nothing started, while a job runs.
  // `ended` runs on the worker thread once the job ended, stopped or not.
  bool Start(int32_t dbId, plat::ComPtr<IJ8Database> db, std::vector<int32_t> fields,
             std::function<void()> ended);
  // A job is started and not yet reaped.
  bool Running() const { return thread_.joinable(); }
  // The jobs started so far.
  int JobsStarted() const { return jobs_started_; }
  // The database of the running job (-1: none).
  int32_t JobDb() const { return Running() ? job_db_ : -1; }
  // Asks the job to stop after the field it builds; does not wait.
  void RequestStop() { stop_ = true; }
  // Joins a job that ended (never waits for one still building).
  void Reap();
  // Stops the job and waits for it.
  void Stop();
  // The database unloaded: its orders are no longer remembered and a job on
  // it stops.
  void Forget(int32_t dbId);
  // The database's items changed since its orders were built: they are
  // built again (merged up to date) when next asked for; a job runs on.
  void MarkStale(int32_t dbId);

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  int32_t job_db_ = -1;
  int jobs_started_ = 0;
  mutable std::mutex mutex_;
  std::set<std::pair<int32_t, int32_t>> built_;  // (dbId, field); guarded by mutex_
};

}  // namespace j8
