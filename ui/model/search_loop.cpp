/*
 * Runs the current search in steps, either from the idle poll or on demand for an operation that
 * needs the item list. Both ways take the access lock and go through RunStep, but each compares
 * against its own last state: the conduit's for the poll, the global one for forced steps. They
 * keep each other up to date, so a list found by one is not searched for or shown again by the
 * other. The cost of a poll step then sets the wait before the next.
 */
#include "ui/model/search_loop.h"

#include <algorithm>
#include <thread>

#include "base/assert.h"
#include "index/database.h"
#include "index/engine_binding.h"
#include "index/user_search.h"
#include "platform/sys/system_info.h"
#include "scan/conduit.h"
#include "services/identity.h"

namespace j8 {

uint32_t NextPollInterval(uint32_t stepMs, bool changed) {
  const uint32_t floor = changed ? kPollChangedMinMs : kPollUnchangedMinMs;
  // The limit is tested before doubling because the product could wrap: 0x80000000 doubled is 0
  // and would end up at the floor. A changed step of 40 ms gives 80; an unchanged one of 10 ms
  // gives 20, raised to 100.
  const uint32_t twice = stepMs > kPollMaxMs ? kPollMaxMs : 2 * stepMs;
  return std::min(kPollMaxMs, std::max(floor, twice));
}

bool PollDue(uint32_t now, uint32_t lastStep, uint32_t interval) {
  // After a wrap the step runs at once, even if little time passed. When this is false, now is not
  // below lastStep, which MillisUntilDue relies on.
  return now < lastStep || now - lastStep >= interval;
}

namespace {

class TEngineSearchEnv : public ISearchEnv {
 public:
  void AcquireAccess() override { DBAccessLock::Acquire(); }
  void ReleaseAccess() override { DBAccessLock::Release(); }
  std::shared_ptr<IItemList> RunUserSearch(TSearchVarConduit& conduit, int32_t dbId,
                                           const TSortSpec* sortSpec, TSearchLastState& last, bool force,
                                           bool& changed) override {
    return conduit.GetUserSearch().Run(dbId, sortSpec, last, force, changed);
  }
  bool ResultsMayChange(TSearchVarConduit& conduit, const TSearchLastState& last) override {
    TDatabase* db = DatabaseFromId(conduit.DbId);
    if (!db) return false;
    // A database still loading keeps the poll alive, so its results appear without a further edit.
    if (!db->IsLoadState(lsLoaded)) return true;
    return db->GetModifyVersion() != last.ModifyVersion || last.DbId != conduit.DbId;
  }
  uint32_t TickCount() override { return plat::SystemTickCount(); }
};

// Releases the access lock on every way out of a step.
class AccessHold {
 public:
  explicit AccessHold(ISearchEnv& env) : env_(env) { env_.AcquireAccess(); }
  ~AccessHold() { env_.ReleaseAccess(); }
  AccessHold(const AccessHold&) = delete;
  AccessHold& operator=(const AccessHold&) = delete;

 private:
  ISearchEnv& env_;
};

}  // namespace

ISearchEnv& EngineSearchEnv() {
  static TEngineSearchEnv env;
  return env;
}

bool TSearchLoop::IsInputPending() {
  const uint32_t tick = env_.TickCount();
  // The flag is needed because 0 is a valid tick and also the initial probe_tick_; without it a
  // first call at tick 0 would pass for a repeat.
  if (have_probe_tick_ && tick == probe_tick_) return false;
  have_probe_tick_ = true;
  probe_tick_ = tick;
  return input_probe_ && input_probe_();
}

void TSearchLoop::PollSearch(bool& done) {
  // Leaves before LastStepTick is touched, so a postponed step stays due for the next poll.
  if (IsInputPending()) return;
  const uint32_t now = env_.TickCount();
  const uint32_t last = static_cast<uint32_t>(conduit_.LastStepTick);
  if (!PollDue(now, last, static_cast<uint32_t>(conduit_.PollInterval))) return;
  bool newResults = false;
  // Taken before the step, so a version raised while the step or its callback runs still differs
  // afterwards and PollWanted asks for another poll.
  stepped_version_ = conduit_.SearchVersion;
  const bool changed = DoSearchStep(conduit_.LastState, show_, newResults, conduit_.SearchAgain);
  const uint32_t after = env_.TickCount();
  conduit_.LastStepTick = static_cast<int>(after);
  // Includes the callback's time, and the wait counts from the end: a changed step from tick 1000
  // to 1040 sets 80 ms, so the next is due at 1120.
  last_step_ms_ = after - now;
  last_changed_ = changed;
  if (changed) done = false;
  conduit_.PollInterval = static_cast<int>(NextPollInterval(last_step_ms_, changed));
}

std::shared_ptr<IItemList> TSearchLoop::RunStep(TSearchLastState& last, bool force, bool& changed) {
  TSortSpec spec;
  if (const TSortSpec* keys = sort_keys_ ? sort_keys_() : nullptr) {
    // Keys beyond the limit are dropped from the end: fields 4, 2, 3, 5 sort by 4, 2, 3. Without
    // keys an empty spec is passed, not null.
    const int n = std::min(keys->GetCount(), kMaxSortKeys);
    for (int i = 0; i < n; ++i)
      if (const TFieldSortInfo* k = keys->GetItem(i)) spec.AddField(k->Field, k->Backward);
  }
  return env_.RunUserSearch(conduit_, conduit_.DbId, &spec, last, force, changed);
}

bool TSearchLoop::DoSearchStep(TSearchLastState& last, const TResultsCallback& callback, bool& changed,
                               bool force) {
  changed = false;
  // Held during the callback too. A forced step inside the callback acquires it again, so the lock
  // must nest on one thread.
  AccessHold hold(env_);
  if (conduit_.DbId == -1 || TermsEdited) return false;
  std::shared_ptr<IItemList> list = RunStep(last, force, changed);
  const bool result = force || changed;
  // The states are told apart by address; a step on the global one leaves SearchAgain and the kept
  // list alone.
  if (&last != &OnDemandLastState()) {
    conduit_.SearchAgain = changed && !list;
    // The list operations that follow (counts, scrolling), those the
    // callback runs included, take this list instead of searching again.
    if (changed && list) {
      // Must come before the callback: a forced step inside it then compares with this search,
      // finds no change and takes forced_list_.
      OnDemandLastState().Assign(last);
      forced_list_ = list;
      forced_valid_ = true;
    }
  }
  if (result && callback) {
    callback(list);
    if (list) list->SetActiveTapeHead(0);
  }
  return result;
}

bool TSearchLoop::ForcedSearchStep(const TResultsCallback& callback) {
  // A default MainThreadId means none was recorded, and the check then passes.
  J8_ASSERT(MainThreadId == std::thread::id() || std::this_thread::get_id() == MainThreadId);
  AccessHold hold(env_);
  if (conduit_.DbId == -1 || TermsEdited) return false;
  // The list of the last forced step is handed over again while the search,
  // its sort and the database are unchanged: list operations (scrolling,
  // selecting, copying) then cost no new search of a large index.
  bool changed = false;
  std::shared_ptr<IItemList> list = RunStep(OnDemandLastState(), !forced_valid_, changed);
  if (changed || !forced_valid_) {
    forced_list_ = list;
    // Kept apart from the pointer because a null list is a valid result too: it is handed over
    // again until the search reports a change.
    forced_valid_ = true;
    // The list pane got the new list: the next poll need not hand it over.
    if (!callback && list) conduit_.LastState.Assign(OnDemandLastState());
  } else {
    list = forced_list_;
  }
  if (const TResultsCallback& cb = callback ? callback : show_) {
    cb(list);
    if (list) list->SetActiveTapeHead(0);
  }
  return true;
}

bool TSearchLoop::PollWanted() {
  // A changed step earns at least one more poll; if that finds nothing new, last_changed_ is
  // cleared and polling can end.
  if (last_changed_ || conduit_.SearchAgain || stepped_version_ != conduit_.SearchVersion) return true;
  if (conduit_.DbId == -1 || TermsEdited) return false;
  return env_.ResultsMayChange(conduit_, conduit_.LastState);
}

uint32_t TSearchLoop::MillisUntilDue() {
  const uint32_t now = env_.TickCount();
  const uint32_t last = static_cast<uint32_t>(conduit_.LastStepTick);
  const uint32_t interval = static_cast<uint32_t>(conduit_.PollInterval);
  if (PollDue(now, last, interval)) return 0;
  // Cannot underflow, as PollDue was false: with the last step at 1000, an interval of 100 and now
  // 1040, 60 remain.
  return interval - (now - last);
}

}  // namespace j8
