#pragma once
// Search as you type: the search box and the column filter edits only record
// that the terms changed (`TermsEdited`); the header's Go action commits
// them into the user search (IHeader::ApplySearchTerms); the search itself runs step
// by step in the user-interface thread's idle time (PollSearch), one step
// being the current tab's user search run under the engine's access lock
// that hands the sorted item list to the result list when it changed.
//
// The poll interval follows the cost of the last step: twice its time, at
// least 33 ms after a step that changed the results (or was forced), at
// least 100 ms after one that did not, at most 2000 ms. Key presses waiting
// for the search box postpone the step. At most three sort keys are used.
//
// Thread: the user-interface thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/sort_spec.h"

namespace j8 {

class IItemList;
class TSearchLastState;
class TSearchVarConduit;

constexpr uint32_t kPollChangedMinMs = 33;
constexpr uint32_t kPollUnchangedMinMs = 100;
constexpr uint32_t kPollMaxMs = 2000;
constexpr int kMaxSortKeys = 3;

// The poll interval after a step that took `stepMs`: min(2000, max(33 or
// 100, 2 x stepMs)).
uint32_t NextPollInterval(uint32_t stepMs, bool changed);
// Whether a poll at tick `now` runs a step: the interval has passed since
// `lastStep`, or the tick count wrapped below it.
bool PollDue(uint32_t now, uint32_t lastStep, uint32_t interval);

// What a search step needs around it; the program's implementation uses the
// engine's access lock, the conduit's user search and the system tick count.
class ISearchEnv {
 public:
  virtual ~ISearchEnv() = default;
  virtual void AcquireAccess() = 0;
  virtual void ReleaseAccess() = 0;
  // TUserSearch::Run of the conduit's user search.
  virtual std::shared_ptr<IItemList> RunUserSearch(TSearchVarConduit& conduit, int32_t dbId,
                                                   const TSortSpec* sortSpec, TSearchLastState& last,
                                                   bool force, bool& changed) = 0;
  // Whether the conduit's database may deliver other results than the last
  // state holds (it changed, or it is not loaded yet); the poll keeps running
  // while it may.
  virtual bool ResultsMayChange(TSearchVarConduit& conduit, const TSearchLastState& last) = 0;
  virtual uint32_t TickCount() = 0;
};
// The program's environment (engine lock, user search, system ticks).
ISearchEnv& EngineSearchEnv();

// Receives a step's item list (null when the database is missing, unloaded
// or the search failed: the list shows no rows).
using TResultsCallback = std::function<void(const std::shared_ptr<IItemList>& list)>;

class TSearchLoop {
 public:
  // `conduit` is the user-interface thread's search conduit; `env` what a
  // step runs on. Both must outlive the loop.
  TSearchLoop(TSearchVarConduit& conduit, ISearchEnv& env) : conduit_(conduit), env_(env) {}

  // The result list's side: where a forced step without a callback hands
  // its list (the list pane's ShowResults), the list pane's sort keys, and
  // whether key presses for the search box or a column filter are waiting.
  void SetShowResults(TResultsCallback show) { show_ = std::move(show); }
  void SetSortKeys(std::function<const TSortSpec*()> keys) { sort_keys_ = std::move(keys); }
  void SetInputPendingProbe(std::function<bool()> probe) { input_probe_ = std::move(probe); }

  // The terms changed and are not committed yet; no step runs meanwhile.
  bool TermsEdited = false;

  // One pass of the idle poll. Clears `done` when the step changed the
  // results, so that the idle handler runs again at once.
  void PollSearch(bool& done);
  // At most once per tick value: whether a key press is waiting (a second
  // call within the same tick answers false).
  bool IsInputPending();
  // One step (see the header comment): false without a database or while
  // TermsEdited; otherwise whether the results changed or the step was
  // forced, in which case `callback` (when given) got the list. `changed`
  // tells whether the search reported a change. A step on a last state other
  // than the global one sets the conduit's force flag when the search changed
  // but brought no list, and clears it otherwise; a new list it brought is
  // the one the next forced steps hand over. The access lock is
  // released on every way out, exceptions included.
  bool DoSearchStep(TSearchLastState& last, const TResultsCallback& callback, bool& changed, bool force);
  // A step on the global last state with force on, handing the list to
  // `callback`, or to the list pane's ShowResults without one. Every
  // operation that needs the current item list runs inside one. While the
  // search, its sort and the database are unchanged since the last forced
  // step, its list is handed over again without a new search; a new list
  // handed to the list pane (no callback) is not handed over again by the
  // next poll. False (no callback) without a database or while TermsEdited.
  bool ForcedSearchStep(const TResultsCallback& callback = {});

  // Whether the poll must come back by itself (the idle window stops polling
  // otherwise): the last step changed or was forced, the force flag is set,
  // new terms were committed since the last step, or the database may still
  // change.
  bool PollWanted();
  // Milliseconds until the next poll is due (0: now).
  uint32_t MillisUntilDue();
  // Forgets the list kept from the last forced step (before the engine is
  // released).
  void DropLists() {
    forced_list_.reset();
    forced_valid_ = false;
  }
  // Duration of the last step that ran, in milliseconds.
  uint32_t LastStepMillis() const { return last_step_ms_; }

  TSearchVarConduit& Conduit() { return conduit_; }

 private:
  std::shared_ptr<IItemList> RunStep(TSearchLastState& last, bool force, bool& changed);

  TSearchVarConduit& conduit_;
  ISearchEnv& env_;
  TResultsCallback show_;
  std::function<const TSortSpec*()> sort_keys_;
  std::function<bool()> input_probe_;
  bool have_probe_tick_ = false;
  uint32_t probe_tick_ = 0;
  bool last_changed_ = false;
  uint32_t last_step_ms_ = 0;
  std::shared_ptr<IItemList> forced_list_;  // of the last forced step
  bool forced_valid_ = false;
  int stepped_version_ = -1;  // the conduit's SearchVersion at the last poll step
};

}  // namespace j8
