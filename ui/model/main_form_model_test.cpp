/*
 * Tests the window rules without a window. The free functions are run on small tables of inputs
 * and results; for TAppIdle, callbacks add their names to a list, so a comparison covers both
 * which steps ran and in what order.
 */
#include "ui/model/main_form_model.h"

#include <gtest/gtest.h>

namespace j8 {
namespace {

TEST(MainFormModel, StartUpDecisions) {
  // Each entry is the value of the last run, whether the viewer is usable now, and the code. An
  // empty value gives 0 either way, as there is nothing to compare with.
  const std::vector<std::tuple<std::string, bool, int>> viewer = {
      {"", true, 0}, {"", false, 0}, {"No", true, 1}, {"Yes", false, 2}, {"Yes", true, 0}, {"No", false, 0}};
  for (const auto& [prev, usable, code] : viewer) EXPECT_EQ(ViewerChangeCode(prev, usable), code) << prev;

  EXPECT_EQ(SearchBoxTextFromArgs({"foo", "bar"}, 0, false, false), " foo bar");
  EXPECT_EQ(SearchBoxTextFromArgs({}, 0, false, false), "");
  // The flag alone decides here; the function does not look into the argument's text.
  EXPECT_EQ(SearchBoxTextFromArgs({"x.J8"}, 0, true, false), "");
  EXPECT_EQ(SearchBoxTextFromArgs({"-deskband"}, 0, false, true), "");
  EXPECT_EQ(SearchBoxTextFromArgs({"foo"}, 2, false, false), "");
}

TEST(MainFormModel, DeletePreviousWord) {
  struct Case {
    std::u16string text;
    int caret, selection;
    std::u16string want;
    int wantCaret;
    bool changed;
  };
  // A caret inside a word removes only the part before it: "foo bar" at 5 loses just the "b".
  const std::vector<Case> cases = {
      {u"foo bar  ", 9, 0, u"foo ", 4, true},         {u"foo bar", 7, 0, u"foo ", 4, true},
      {u"foo bar", 5, 0, u"foo ar", 4, true},         {u"word", 4, 0, u"", 0, true},
      {u"foo bar", 7, 3, u"foo bar", 7, false},  // a selection: unchanged
      {u"foo bar", 0, 0, u"foo bar", 0, false},  // caret at the start
      {u"caf\u00e9 x", 6, 0, u"caf\u00e9 ", 5, true},
  };
  for (Case c : cases) {
    std::u16string text = c.text;
    int caret = c.caret;
    EXPECT_EQ(DeletePreviousWord(text, caret, c.selection), c.changed);
    EXPECT_EQ(text, c.want);
    EXPECT_EQ(caret, c.wantCaret);
  }
}

TEST(MainFormModel, SearchRequests) {
  TSearchRequestData r = ParseSearchRequest("-2\tWork\tinvoice");
  EXPECT_TRUE(r.Valid && r.Named);
  EXPECT_EQ(r.Name, "Work");
  EXPECT_EQ(r.Query, "invoice");
  r = ParseSearchRequest("3\tinvoice\twith tab");
  EXPECT_TRUE(r.Valid && !r.Named);
  EXPECT_EQ(r.TabId, 3);
  EXPECT_EQ(r.Query, "invoice\twith tab");
  // In order: no number, an empty id, a character after the number, no data, and a number beyond
  // int.
  for (const char* bad : {"abc\tx", "\tx", "3x\tq", "", "99999999999\tq"})
    EXPECT_FALSE(ParseSearchRequest(bad).Valid) << bad;
  EXPECT_EQ(ParseSearchRequest("-1").Query, "");
}

TEST(MainFormModel, IdlePassOrderAndGate) {
  std::vector<std::string> calls;
  // The poll callback is written before idle exists, so it reaches the object through this
  // pointer, set before the first Run.
  TAppIdle* self = nullptr;
  bool nested = false;
  // The callbacks are matched to the members of Steps by position, so their order must follow the
  // struct.
  TAppIdle idle({[&] { calls.push_back("sync"); }, [&] { calls.push_back("go"); },
                 [&] { calls.push_back("db"); },
                 [&](bool& done) {
                   calls.push_back("poll");
                   done = false;
                   if (nested) {  // a dialog inside the pass pumps idle notifications
                     bool d = true;
                     self->Run(d);
                   }
                 },
                 [&] { calls.push_back("status"); }, [&] { calls.push_back("first"); }});
  self = &idle;
  bool done = true;
  idle.Run(done);  // still being created: only the sync
  EXPECT_EQ(calls, std::vector<std::string>{"sync"});
  idle.SetReady();
  idle.GoPending = true;
  calls.clear();
  idle.Run(done);
  EXPECT_EQ(calls, (std::vector<std::string>{"sync", "go", "db", "poll", "status", "first"}));
  EXPECT_FALSE(done);
  EXPECT_FALSE(idle.FirstIdle());
  EXPECT_EQ(idle.Gate(), 1);

  calls.clear();
  nested = true;
  idle.Run(done);
  // The second "sync" comes from the nested Run, which then stops at gate 2, so only the outer
  // pass is counted. "go" and "first" are gone because the earlier pass used them up.
  EXPECT_EQ(calls, (std::vector<std::string>{"sync", "db", "poll", "sync", "status"}));  // one poll
  EXPECT_EQ(idle.Passes(), 2);

  idle.Shutdown();
  calls.clear();
  idle.Run(done);
  EXPECT_EQ(calls, std::vector<std::string>{"sync"});
}

TEST(MainFormModel, EnterTarget) {
  TEnterTarget t;
  t.KeyDown(TEnterTarget::kOther);  // pressed in the search box
  EXPECT_FALSE(t.KeyUp(TEnterTarget::kList, true));
  // The key-up above cleared the target, so this key-down starts anew.
  t.KeyDown(TEnterTarget::kList);
  t.KeyDown(TEnterTarget::kOther);  // auto-repeat elsewhere keeps the first target
  EXPECT_TRUE(t.KeyUp(TEnterTarget::kList, true));
  t.KeyDown(TEnterTarget::kList);
  // Without a selected row nothing opens, even with both events on the list.
  EXPECT_FALSE(t.KeyUp(TEnterTarget::kList, false));
}

}  // namespace
}  // namespace j8
