/*
 * Walks Notes databases on a thread of its own and gathers a list of entries, while the owner's
 * thread polls for the end and lends itself for calls that must run there. Execute does the walk;
 * when it needs the owner it parks a call through Synchronize and waits until ServiceSync has run
 * it or a stop is asked for. One mutex guards the done flag, the heartbeat and the parked call,
 * whereas the output list has no lock and may be read only after IsDone answers true.
 */
#include "lotus/lotus_list_builder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "lotus/lotus_access.h"
#include "lotus/notes_api.h"

namespace j8 {
namespace {

// Seconds on the steady clock.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

bool InSorted(const std::vector<std::string>& sorted, const std::string& key) {
  return std::binary_search(sorted.begin(), sorted.end(), key);
}

}  // namespace

uint32_t Summary106(const std::string& summary) {
  const size_t at = summary.find("$106=");
  if (at == std::string::npos) return 0;
  const size_t end = summary.find("\r\n", at);
  if (end == std::string::npos) return 0;
  const std::string value = summary.substr(at + 5, end - at - 5);
  const double d = std::strtod(value.c_str(), nullptr);
  // "$106=4096" before a CR LF gives 4096. The negated test also turns NaN into 0, and the cap is
  // needed because casting a double beyond the range of uint32_t is undefined.
  if (!(d > 0)) return 0;
  return d >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(d);
}

std::string LotusEntry(const std::string& key, const std::string& view, uint32_t note_id) {
  char id[16];
  std::snprintf(id, sizeof id, "%10.10u", note_id);
  return key + "::" + view + "\\" + id;
}

TLotusListBuilder::TLotusListBuilder(TLotusBuilderOptions options) : options_(std::move(options)) {
  // InSorted searches by halves and needs this order. The heartbeat is set before the thread
  // starts, else IsStalled could measure from 0.
  std::sort(options_.Skip.begin(), options_.Skip.end());
  heartbeat_ = Now();
  thread_ = std::thread([this] { Execute(); });
}

// Does not ask for a stop itself: without an earlier Terminate it waits for the whole walk. A
// plain join would hang once the thread parked a call, so calls are served until done.
TLotusListBuilder::~TLotusListBuilder() {
  while (!IsDone()) {
    if (!ServiceSync()) {
      std::unique_lock<std::mutex> hold(lock_);
      sync_cv_.wait_for(hold, std::chrono::milliseconds(20), [&] { return done_ || pending_ != nullptr; });
    }
  }
  if (thread_.joinable()) thread_.join();
}

void TLotusListBuilder::Terminate() {
  terminated_ = true;
  sync_cv_.notify_all();
}

bool TLotusListBuilder::IsDone() {
  std::lock_guard<std::mutex> hold(lock_);
  return done_;
}

bool TLotusListBuilder::IsStalled() {
  std::lock_guard<std::mutex> hold(lock_);
  return !done_ && Now() - heartbeat_ > 60.0;
}

void TLotusListBuilder::Beat() {
  std::lock_guard<std::mutex> hold(lock_);
  heartbeat_ = Now();
}

bool TLotusListBuilder::ServiceSync() {
  const std::function<void()>* call = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    call = pending_;
    // Set in the same locked step that takes the call, so Synchronize can no longer withdraw it;
    // the call and what it captures live on the waiting thread's stack.
    if (call) running_ = true;
  }
  if (!call) return false;
  (*call)();
  {
    std::lock_guard<std::mutex> hold(lock_);
    pending_ = nullptr;
    running_ = false;
    pending_done_ = true;
  }
  sync_cv_.notify_all();
  return true;
}

void TLotusListBuilder::Synchronize(const std::function<void()>& call) {
  std::unique_lock<std::mutex> hold(lock_);
  pending_ = &call;
  pending_done_ = false;
  sync_cv_.notify_all();
  // The owner serves it between its slices; a builder told to stop gives up
  // waiting unless the call already runs.
  while (!pending_done_) {
    if (terminated_ && !running_) {
      pending_ = nullptr;
      return;
    }
    sync_cv_.wait_for(hold, std::chrono::milliseconds(50));
    // Waiting for the owner counts as a sign of life, so a slow owner does not make the builder
    // look stalled.
    heartbeat_ = Now();
  }
}

void TLotusListBuilder::Execute() {
  std::unique_ptr<INotesDatabase> db;
  try {
    db = NotesBackend().NewDatabase();
  } catch (const std::exception&) {
  }
  const bool selection = options_.SelectionMode;
  const auto& dbs = options_.Databases;
  for (size_t i = dbs.size(); db && i-- > 0;) {
    if (Terminated()) break;
    Beat();
    bool failed = false;
    const std::string path = dbs[i];
    const std::string key = LotusDatabaseKey(path);
    if (selection) {
      // Added before the open, so a database that cannot be opened is still listed for selection.
      output_.emplace_back(std::to_string(i), 0);
    } else if (InSorted(options_.Skip, key)) {
      continue;
    }
    std::string server, file;
    SplitDatabasePath(path, server, file);
    try {
      db->Open(server, file);
    } catch (const std::exception&) {
      if (!selection) failed = true;
    }
    if (db->IsOpen()) {
      bool changed = true;
      if (!selection && options_.ChangeTest) {
        const TDateTime modified = db->DataModified();
        // If Terminate ends the wait before the call ran, changed stays true, but the view loop
        // then stops at its first check.
        Synchronize([&] { changed = options_.ChangeTest(path, key, modified); });
      }
      if (changed) {
        try {
          for (const std::string& view : db->Views()) {
            if (Terminated()) break;
            Beat();
            if (options_.ViewFilter && !options_.ViewFilter(view)) continue;
            if (selection) {
              output_.emplace_back(std::to_string(i) + ":" + view, 0);
              continue;
            }
            if (InSorted(options_.Skip, key + "::" + view)) continue;
            const std::vector<TNotesViewEntry> entries = db->ViewEntries(view);
            for (size_t n = 0; n < entries.size(); ++n) {
              if (Terminated()) break;
              if (n % 128 == 0) Beat();
              output_.emplace_back(LotusEntry(key, view, entries[n].NoteId), Summary106(entries[n].Summary));
            }
          }
        } catch (const std::exception&) {
          if (!selection) failed = true;
        }
      }
    }
    if (failed && options_.MarkDatabaseItems && !Terminated())
      Synchronize([&] { options_.MarkDatabaseItems(path); });
    db->Close();
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Set under the lock after the last entry, so whoever sees IsDone true also sees the finished
    // output.
    done_ = true;
  }
  sync_cv_.notify_all();
}

}  // namespace j8
