#include "scan/text_access_pool.h"

#include <gtest/gtest.h>

#include <array>

#include "extractor/protocol.h"
#include "scan/text_access_test_support.h"

namespace j8 {
namespace {

namespace ex = j8::extract;
using namespace j8::test;

class TextAccessPoolTest : public ::testing::Test {
 protected:
  TextAccessPoolTest()
      : pool_(3, [this](TTextAccess& a) {
          TScript& s = scripts_[configured_++];
          s.pid_base = 1000 * static_cast<pid_t>(configured_);
          a.SetLauncher(std::make_unique<TScriptedLauncher>(s));
          a.SetReplySink([](TScannerMessage) {});
          a.DatabaseFromId = [this](int id) -> ITextAccessDatabase* { return id == 100 ? &db_ : nullptr; };
          a.Extensions = [] { return std::string(".txt|"); };
        }) {}
  void SetUp() override { SetScanHost(&host_); }
  void TearDown() override { SetScanHost(nullptr); }

  // A request for `item`; a process started for it announces itself.
  void Request(int item) {
    TTextRequest r;
    r.DbId = 100;
    r.Field = 7;
    r.Path = "/d/" + std::to_string(item) + ".txt";
    r.ItemNum = item;
    r.OnContentError = [this](int i, int code) { errors_.emplace_back(i, code); };
    ASSERT_TRUE(pool_.ExtractText(r));
    for (size_t i = 0; i < pool_.Size(); ++i)
      if (scripts_[i].launches != announced_[i]) {
        announced_[i] = scripts_[i].launches;
        pool_.OnProcessInit(0, pool_.Member(i).ProcessId());
      }
  }
  // The end of the text from member `i`'s process.
  void End(size_t i) {
    pool_.OnCopyData(static_cast<uintptr_t>(pool_.Member(i).ProcessId()), ex::kCodeEndOfText, "");
  }

  TDefaultScanHost host_;
  std::array<TScript, 3> scripts_;
  std::array<int, 3> announced_{};
  size_t configured_ = 0;
  TFakeTextDatabase db_;
  std::vector<std::pair<int, int>> errors_;
  TTextAccessPool pool_;
};

TEST_F(TextAccessPoolTest, EachRequestGoesToAFreeProcessAndEachReplyToItsOwnRequest) {
  Request(1);
  EXPECT_FALSE(pool_.IsBusy());
  EXPECT_TRUE(pool_.IsAnyBusy());
  Request(2);
  Request(3);
  EXPECT_TRUE(pool_.IsBusy());  // all three work
  for (const TScript& s : scripts_) {
    EXPECT_EQ(s.launches, 1);
    EXPECT_EQ(s.requests.size(), 1u);
  }

  // The second process ends its text: its own item is closed, and the next
  // request goes to it without a new process.
  End(1);
  ASSERT_EQ(db_.adds.size(), 1u);
  EXPECT_EQ(db_.adds[0].item, 2);
  EXPECT_TRUE(db_.adds[0].final_add);
  EXPECT_FALSE(pool_.IsBusy());
  Request(4);
  EXPECT_EQ(scripts_[1].requests.size(), 2u);
  EXPECT_EQ(scripts_[1].launches, 1);

  // A reply from a process no member runs is dropped.
  pool_.OnCopyData(4242, ex::kCodeEndOfText, "");
  EXPECT_EQ(db_.adds.size(), 1u);

  End(0);
  End(1);
  End(2);
  EXPECT_FALSE(pool_.IsAnyBusy());
  int success = 0, fail = 0;
  pool_.TakeCounts(success, fail);
  EXPECT_EQ(success, 4);
  EXPECT_EQ(fail, 0);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(TextAccessPoolTest, WhileACommitIsDueNoNewRequestIsTakenUntilAllTextsAreIn) {
  Request(1);
  Request(2);
  pool_.HoldNewRequests(true);
  EXPECT_TRUE(pool_.IsBusy());  // a member is free, but texts are open
  End(0);
  EXPECT_TRUE(pool_.IsBusy());
  End(1);
  EXPECT_FALSE(pool_.IsBusy());  // nothing open: the commit can run
  EXPECT_FALSE(pool_.IsAnyBusy());
  pool_.HoldNewRequests(false);
  Request(3);
  EXPECT_FALSE(pool_.IsBusy());
}

TEST_F(TextAccessPoolTest, WhileThePersonIsBusyOnlyOneTextIsOpenAtATime) {
  bool user_busy = true;
  pool_.SetUserBusyProbe([&] { return user_busy; });
  Request(1);
  EXPECT_TRUE(pool_.IsBusy());  // two members are free, but one text is open
  End(0);
  EXPECT_FALSE(pool_.IsBusy());
  Request(2);  // the member whose process runs takes it
  EXPECT_EQ(scripts_[0].requests.size(), 2u);
  EXPECT_EQ(scripts_[1].launches, 0);

  // Idle again: the pool grows back.
  user_busy = false;
  EXPECT_FALSE(pool_.IsBusy());
  Request(3);
  Request(4);
  EXPECT_TRUE(pool_.IsBusy());
  // Busy again: the open texts end as they are, no new one starts before
  // the last of them.
  user_busy = true;
  End(0);
  End(2);
  EXPECT_TRUE(pool_.IsBusy());
  End(1);
  EXPECT_FALSE(pool_.IsBusy());
  ASSERT_EQ(db_.adds.size(), 4u);
  EXPECT_TRUE(errors_.empty());
}

TEST(TextExtractorCount, TheSettingOrHalfTheProcessors) {
  TMemoryScanSettings settings;
  EXPECT_EQ(TextExtractorCountSetting(settings), DefaultTextExtractorCount());
  EXPECT_GE(DefaultTextExtractorCount(), 1);
  WriteSettingInt(settings, "TextExtraction", "Processes", 1);
  EXPECT_EQ(TextExtractorCountSetting(settings), 1);
  WriteSettingInt(settings, "TextExtraction", "Processes", 1000);
  EXPECT_EQ(TextExtractorCountSetting(settings), 64);
}

}  // namespace
}  // namespace j8
