#include "ui/model/search_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "index/item_results.h"
#include "index/user_search.h"
#include "scan/conduit.h"

namespace j8 {
namespace {

class VectorList : public IItemList {
 public:
  explicit VectorList(std::vector<int32_t> items) : items_(std::move(items)) {}
  int32_t Count() override { return static_cast<int32_t>(items_.size()); }
  int32_t Item(int32_t i) override { return i >= 0 && i < Count() ? items_[static_cast<size_t>(i)] : -1; }
  int32_t GetActiveTapeHead() override { return head_; }
  void SetActiveTapeHead(int32_t v) override { head_ = v; }
  int32_t IndexOf(int32_t n) override {
    for (int32_t i = 0; i < Count(); ++i)
      if (items_[static_cast<size_t>(i)] == n) return i;
    return -1;
  }
  bool IsInList(int32_t n) override { return IndexOf(n) >= 0; }
  IJ8ItemList* GetObject() override { return nullptr; }
  int32_t head_ = 1;

 private:
  std::vector<int32_t> items_;
};

// Runs "searches" that take `stepMs` ticks and report `changes` (true: a new
// list each time).
class FakeEnv : public ISearchEnv {
 public:
  int depth = 0;
  int runs = 0;
  uint32_t tick = 1000;
  uint32_t stepMs = 10;
  bool changes = true;
  bool giveList = true;
  bool throwInRun = false;
  bool mayChange = false;
  int lastKeyCount = -1;
  bool lastForce = false;
  std::shared_ptr<VectorList> list = std::make_shared<VectorList>(std::vector<int32_t>{4, 2, 9});

  void AcquireAccess() override { ++depth; }
  void ReleaseAccess() override { --depth; }
  std::shared_ptr<IItemList> RunUserSearch(TSearchVarConduit&, int32_t, const TSortSpec* spec,
                                           TSearchLastState&, bool force, bool& changed) override {
    EXPECT_GE(depth, 1);  // runs under the access lock (held again inside a hand-over)
    ++runs;
    lastForce = force;
    lastKeyCount = spec ? spec->GetCount() : -1;
    tick += stepMs;
    if (throwInRun) throw std::runtime_error("engine failure");
    changed = changes;
    if (!changed && !force) return nullptr;  // as the user search: nothing fetched
    return giveList ? list : nullptr;
  }
  bool ResultsMayChange(TSearchVarConduit&, const TSearchLastState&) override { return mayChange; }
  uint32_t TickCount() override { return tick; }
};

struct LoopFixture : ::testing::Test {
  TSearchVarConduit conduit;
  FakeEnv env;
  TSearchLoop loop{conduit, env};
  int delivered = 0;
  void SetUp() override {
    conduit.DbId = 100;
    loop.SetShowResults([this](const std::shared_ptr<IItemList>&) { ++delivered; });
  }
};

TEST(SearchLoopMath, PollIntervalAndDue) {
  const std::vector<std::tuple<uint32_t, bool, uint32_t>> cases = {
      {10, true, 33},   {40, true, 80}, {1500, true, 2000},       {10, false, 100},
      {60, false, 120}, {0, true, 33},  {0xFFFFFFFF, false, 2000}};
  for (const auto& [step, changed, want] : cases) EXPECT_EQ(NextPollInterval(step, changed), want) << step;
  EXPECT_TRUE(PollDue(0x10, 0xFFFFFFF0u, 2000));  // the tick count wrapped
  EXPECT_FALSE(PollDue(1050, 1000, 100));
  EXPECT_TRUE(PollDue(1100, 1000, 100));
}

TEST_F(LoopFixture, PollRunsStepsAtTheirInterval) {
  conduit.LastStepTick = 0;
  conduit.PollInterval = 0;
  bool done = true;
  loop.PollSearch(done);
  EXPECT_EQ(env.runs, 1);
  EXPECT_EQ(delivered, 1);
  EXPECT_FALSE(done);  // changed: the idle handler comes back at once
  EXPECT_EQ(conduit.PollInterval, 33);
  EXPECT_EQ(env.list->head_, 0);  // the read head is switched off after the hand-over
  // A list operation right after takes the delivered list without a search.
  env.changes = false;
  std::shared_ptr<IItemList> got;
  EXPECT_TRUE(loop.ForcedSearchStep([&](const std::shared_ptr<IItemList>& l) { got = l; }));
  EXPECT_EQ(got, env.list);
  EXPECT_FALSE(env.lastForce);
  env.changes = true;

  // Within the interval nothing runs.
  env.tick += 20;
  done = true;
  loop.PollSearch(done);
  EXPECT_EQ(env.runs, 2);
  EXPECT_TRUE(done);

  // An unchanged step: no hand-over, the slower floor.
  env.tick += 20;
  env.changes = false;
  loop.PollSearch(done);
  EXPECT_EQ(env.runs, 3);
  EXPECT_EQ(delivered, 1);
  EXPECT_TRUE(done);
  EXPECT_EQ(conduit.PollInterval, 100);
  EXPECT_FALSE(loop.PollWanted());
  ++conduit.SearchVersion;  // the Go action committed new terms
  EXPECT_TRUE(loop.PollWanted());
  --conduit.SearchVersion;
  env.mayChange = true;
  EXPECT_TRUE(loop.PollWanted());
  EXPECT_EQ(loop.MillisUntilDue(), 100u);
}

TEST_F(LoopFixture, StepsThatDoNotRunOrFail) {
  bool changed = true;
  loop.TermsEdited = true;
  EXPECT_FALSE(loop.DoSearchStep(
      conduit.LastState, [&](auto&) { ++delivered; }, changed, true));
  loop.TermsEdited = false;
  conduit.DbId = -1;  // the Web tab
  EXPECT_FALSE(loop.ForcedSearchStep());
  EXPECT_EQ(env.runs, 0);
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(env.depth, 0);

  conduit.DbId = 100;
  env.throwInRun = true;
  EXPECT_THROW(loop.ForcedSearchStep(), std::runtime_error);
  EXPECT_EQ(env.depth, 0);  // released on the way out
}

TEST_F(LoopFixture, ForceFlagAndSortKeys) {
  TSortSpec keys;
  for (int f : {4, 2, 3, 5}) keys.AddField(f, false);
  loop.SetSortKeys([&] { return &keys; });

  // A change without a list (database unloading): the next poll forces.
  env.giveList = false;
  bool changed = false;
  EXPECT_TRUE(loop.DoSearchStep(conduit.LastState, {}, changed, false));
  EXPECT_TRUE(conduit.SearchAgain);
  EXPECT_EQ(env.lastKeyCount, kMaxSortKeys);
  env.giveList = true;
  EXPECT_TRUE(loop.DoSearchStep(conduit.LastState, {}, changed, conduit.SearchAgain));
  EXPECT_FALSE(conduit.SearchAgain);

  // Forced steps use the global state and leave the flag alone; a forced
  // step hands over a list even when nothing changed.
  env.changes = false;
  conduit.SearchAgain = true;
  std::shared_ptr<IItemList> got;
  EXPECT_TRUE(loop.ForcedSearchStep([&](const std::shared_ptr<IItemList>& l) { got = l; }));
  EXPECT_EQ(got, env.list);
  EXPECT_TRUE(conduit.SearchAgain);
  // Unchanged since the last forced step: the same list again.
  got.reset();
  const int runs = env.runs;
  EXPECT_TRUE(loop.ForcedSearchStep([&](const std::shared_ptr<IItemList>& l) { got = l; }));
  EXPECT_EQ(got, env.list);
  EXPECT_EQ(env.runs, runs + 1);  // asked, but not forced
  EXPECT_EQ(env.lastForce, false);
}

// List operations inside a poll step's hand-over (the count, the focused
// row's position) get the list being handed over, without a new search.
TEST_F(LoopFixture, HandOverServesListOperationsWithoutSearchingAgain) {
  EXPECT_TRUE(loop.ForcedSearchStep([](const std::shared_ptr<IItemList>&) {}));  // an older list is kept
  env.list = std::make_shared<VectorList>(std::vector<int32_t>{7, 8});
  std::shared_ptr<IItemList> handed, inner;
  bool changed = false;
  EXPECT_TRUE(loop.DoSearchStep(
      conduit.LastState,
      [&](const std::shared_ptr<IItemList>& l) {
        handed = l;
        env.changes = false;  // the search is the one just run
        loop.ForcedSearchStep([&](const std::shared_ptr<IItemList>& x) { inner = x; });
        EXPECT_FALSE(env.lastForce);
      },
      changed, false));
  EXPECT_EQ(handed, env.list);
  EXPECT_EQ(inner, env.list);
}

TEST_F(LoopFixture, InputPendingOncePerTick) {
  int asked = 0;
  loop.SetInputPendingProbe([&] {
    ++asked;
    return true;
  });
  EXPECT_TRUE(loop.IsInputPending());
  EXPECT_FALSE(loop.IsInputPending());  // same tick
  env.tick += 1;
  bool done = true;
  loop.PollSearch(done);  // typing goes first
  EXPECT_EQ(env.runs, 0);
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace j8
