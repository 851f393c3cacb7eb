#pragma once
// TLotusListBuilder: lists the notes to index (scan mode) or the databases
// and their wanted views (selection mode) on a thread of its own, since
// opening a Notes database or walking a view can block for long.
//
// Scan mode entries: database key + "::" + view + "\" + note id in ten
// digits, with the note's "$106" summary value as data word. Selection mode
// entries: the database's index in the list, and index + ":" + view for each
// wanted view.
//
// Each builder has its own done flag and heartbeat, so builders of several
// kinds (or a scan and a selection tree) never answer for each other.
//
// The change test and the marking of a database's items touch the item
// databases; the builder hands them to its owner's thread (Synchronize),
// which runs them when it calls ServiceSync, so the databases are only
// touched there.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/date_utils.h"

namespace j8 {

using TLotusEntries = std::vector<std::pair<std::string, uint32_t>>;

struct TLotusBuilderOptions {
  bool SelectionMode = false;
  std::vector<std::string> Databases;
  // Excluded selection keys, sorted (scan mode).
  std::vector<std::string> Skip;
  std::function<bool(const std::string& view)> ViewFilter;
  // Scan mode, run on the owner's thread: whether the database changed
  // since its last complete scan (the owner marks its items seen when not),
  // and the marking of a database that failed so that it keeps its items.
  std::function<bool(const std::string& path, const std::string& key, TDateTime modified)> ChangeTest;
  std::function<void(const std::string& path)> MarkDatabaseItems;
};

// The "$106" value of a summary: the number after "$106=" up to the next
// CR LF, truncated; 0 when either is missing.
uint32_t Summary106(const std::string& summary);
// key + "::" + view + "\" + note id in ten digits.
std::string LotusEntry(const std::string& key, const std::string& view, uint32_t note_id);

class TLotusListBuilder {
 public:
  // Starts the thread at once.
  explicit TLotusListBuilder(TLotusBuilderOptions options);
  // Waits for the thread to end, serving its Synchronize calls meanwhile.
  ~TLotusListBuilder();
  TLotusListBuilder(const TLotusListBuilder&) = delete;
  TLotusListBuilder& operator=(const TLotusListBuilder&) = delete;

  // Asks the thread to stop at its next check.
  void Terminate();
  bool IsDone();
  // No heartbeat for more than a minute.
  bool IsStalled();
  // The owner's thread: runs the Synchronize call that waits, if any.
  bool ServiceSync();
  // Read only once IsDone.
  const TLotusEntries& Output() const { return output_; }

 private:
  void Execute();
  void Beat();
  bool Terminated() const { return terminated_.load(); }
  void Synchronize(const std::function<void()>& call);

  TLotusBuilderOptions options_;
  TLotusEntries output_;
  std::atomic<bool> terminated_{false};
  std::mutex lock_;
  std::condition_variable sync_cv_;
  bool done_ = false;
  double heartbeat_ = 0;
  const std::function<void()>* pending_ = nullptr;
  bool pending_done_ = false;
  bool running_ = false;
  std::thread thread_;
};

}  // namespace j8
