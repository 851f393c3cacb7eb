/*
 * Tests the hot-key list against a host made of plain fixture members: a set of search names, a
 * launch-key store that can be switched off, and records of selections, focus calls and grabs. The
 * host's functions read those members at call time, so a test can delete a search or switch on the
 * store and the list sees it at its next call. The settings cases go through an ini file in the
 * sandbox.
 */
#include "ui/model/hot_keys.h"

#include <gtest/gtest.h>

#include <set>

#include "base/str_utils.h"
#include "services/settings_safe_ini.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

constexpr uint8_t kCS = kHotKeyCtrl | kHotKeyShift;

class HotKeysTest : public j8::testing::SandboxTest {
 protected:
  // A host over a set of saved-search names and a launch-key store that
  // exists only when `launch_store_` is on.
  THotKeyHost Host() {
    // The functions capture the fixture, and names are lowered before lookup, so searches_ must
    // hold lower-case names.
    THotKeyHost h;
    h.HasSearchNamed = [this](const std::string& n) { return searches_.count(LowerAscii(n)) > 0; };
    h.SelectByName = [this](const std::string& n) {
      if (!searches_.count(LowerAscii(n))) return false;
      selected_.push_back(n);
      return true;
    };
    h.FocusSearchBox = [this] { ++focused_; };
    h.ReadLaunchKey = [this](uint16_t& k, uint8_t& s) {
      k = launch_key_;
      s = launch_shift_;
      return launch_store_;
    };
    h.WriteLaunchKey = [this](uint16_t k, uint8_t s) {
      launch_key_ = k;
      launch_shift_ = s;
      return true;
    };
    // Key in the low 16 bits, modifiers above: 'K' (0x4B) with Ctrl+Alt (6) is recorded as
    // 0x6004B.
    h.GrabLaunchKey = [this](uint16_t k, uint8_t s) { grabs_.push_back(k | (s << 16)); };
    return h;
  }
  std::string Path() const { return (sandbox_.Root() / "state.ini").string(); }

  // There is no "attachments" or "contacts", so two of the five defaults find no search.
  std::set<std::string> searches_ = {"email", "files", "work", "all"};
  std::vector<std::string> selected_;
  int focused_ = 0;
  bool launch_store_ = false;
  uint16_t launch_key_ = 0;
  uint8_t launch_shift_ = 0;
  std::vector<uint32_t> grabs_;
};

TEST_F(HotKeysTest, LoadTakesOnlyCtrlShiftKeysOfExistingSearchesFirstComeFirst) {
  {
    TSafeIni ini(Path());
    const std::pair<const char*, int> entries[] = {
        {"Email", 327749},        // Ctrl+Shift+E
        {"Files", 327749},        // the same key: refused
        {"/x/Work.J8", 0x50057},  // a path with the extension: "Work"
        {"Files", 0x30046},       // Alt+Shift+F: skipped
        {"Gone", 0x50047},        // no such search
        {"", 0x50048},            // no name
        {"All", 0},               // no key
        {"C:\\x\\all.J8", 0x50041},
    };
    int i = 0;
    for (auto [file, value] : entries) {
      ini.WriteString("HotKeys", "SSFile" + std::to_string(i), file);
      // i advances only here, after the file line has used it, so both lines of an entry carry the
      // same number.
      ini.WriteInteger("HotKeys", "SSHotKey" + std::to_string(i++), value);
    }
    ini.WriteInteger("HotKeys", "NumHotKeys", i);
  }
  TSafeIni ini(Path());
  TJ8HotKeyList list(Host());
  list.Load(ini);
  std::vector<std::string> got;
  for (const TJ8HotKey& e : list.Active()) got.push_back(e.Name + "=" + std::to_string(e.Shift) + "+" + char(e.Key));
  // 5 is Ctrl (4) plus Shift (1). Names keep the case they were stored in, hence "all" from the
  // path in the last entry.
  EXPECT_EQ(got, (std::vector<std::string>{"Email=5+E", "Work=5+W", "all=5+A"}));
  EXPECT_TRUE(grabs_.empty()) << "no launch key on this desktop";

  // Written back and read again they stay the same.
  list.Save(ini);
  EXPECT_EQ(ini.ReadInteger("HotKeys", "NumHotKeys", -1), 3);
  // Entries are renumbered on saving: Work was third in the input and is now number 1, with
  // 0x50000 for Ctrl+Shift and 0x57 for 'W'.
  EXPECT_EQ(ini.ReadInteger("HotKeys", "SSHotKey1", -1), 0x50057);
  TJ8HotKeyList again(Host());
  again.Load(ini);
  EXPECT_EQ(again.Active().size(), 3u);
}

TEST_F(HotKeysTest, KeysOfTheWindowMenuAndTakenKeysAreRefused) {
  TJ8HotKeyList list(Host());
  for (uint16_t key : {uint16_t('F'), uint16_t(0x20), uint16_t(0x73)})
    EXPECT_FALSE(list.Put("Files", kHotKeyKindSearch, kHotKeyAlt, key)) << key;
  EXPECT_TRUE(list.Put("Email", kHotKeyKindSearch, kCS, 'E'));
  EXPECT_FALSE(list.Put("Files", kHotKeyKindSearch, kCS, 'E'));
  EXPECT_TRUE(list.Put("Email", kHotKeyKindSearch, kCS, 'M')) << "an entry may change its own key";
  // Key 0 removes the entry instead of leaving an empty one in the active list.
  EXPECT_TRUE(list.Put("Email", kHotKeyKindSearch, 0, 0));
  EXPECT_TRUE(list.Active().empty());
}

TEST_F(HotKeysTest, APressedKeySelectsItsSearchOrIsDroppedWhenTheSearchIsGone) {
  TJ8HotKeyList list(Host());
  list.PutDefaults();  // All, Email and Files exist here
  ASSERT_EQ(list.Active().size(), 3u);
  EXPECT_TRUE(list.HandleShortCut('E', kCS));
  EXPECT_EQ(selected_, (std::vector<std::string>{"Email"}));
  EXPECT_EQ(focused_, 1);
  EXPECT_FALSE(list.HandleShortCut('E', kHotKeyCtrl)) << "other modifiers";
  EXPECT_FALSE(list.HandleShortCut(0, kCS));

  searches_.erase("all");  // deleted outside the program
  // The press finds the entry, fails to select, sees that the search is gone and drops the key;
  // the next check shows it is free.
  EXPECT_FALSE(list.HandleShortCut('A', kCS));
  EXPECT_FALSE(list.IsKeyUsed('A', kCS));
}

TEST_F(HotKeysTest, RenamesAndDeletionsAreFollowedPendingChangesIncluded) {
  TJ8HotKeyList list(Host());
  list.Put("Work", kHotKeyKindSearch, kCS, 'W');
  // The different case still finds the active "Work", so this becomes a pending change of that
  // entry and not a second one.
  EXPECT_TRUE(list.SetPending("work", kHotKeyKindSearch, kCS, 'J'));
  // The rename comes before "job" exists in the set: renaming compares names only and does not ask
  // the host.
  list.RenameOrPrune("WORK", "Job", false);
  searches_.insert("job");
  uint8_t shift = 0;
  uint16_t key = 0;
  // Without also_active only the pending list is read, so this shows the rename reached it. The
  // call with true still finds the pending 'J' before the active 'W'.
  ASSERT_TRUE(list.GetHotKey("Job", kHotKeyKindSearch, false, shift, key));
  EXPECT_EQ(key, 'J');
  ASSERT_TRUE(list.GetHotKey("Job", kHotKeyKindSearch, true, shift, key));
  EXPECT_EQ(list.Active()[0].Name, "Job");

  searches_.erase("job");
  // Pruning ignores both names and asks the host about each entry.
  list.RenameOrPrune("", "", true);
  EXPECT_TRUE(list.Active().empty());
  EXPECT_TRUE(list.Pending().empty());
}

TEST_F(HotKeysTest, PendingChangesApplyOnlyWhenAskedAndConflictsRecordAnEmptyKey) {
  TJ8HotKeyList list(Host());
  list.Put("Email", kHotKeyKindSearch, kCS, 'E');
  list.Put("Files", kHotKeyKindSearch, kCS, 'F');
  // Files cannot take Email's key while Email keeps it.
  EXPECT_FALSE(list.SetPending("Files", kHotKeyKindSearch, kCS, 'E'));
  uint8_t shift = 0;
  // Starts at 1, so that the 0 expected below must have been written by the call.
  uint16_t key = 1;
  ASSERT_TRUE(list.GetHotKey("Files", kHotKeyKindSearch, false, shift, key));
  EXPECT_EQ(key, 0);
  EXPECT_TRUE(list.IsKeyUsed('F', kCS)) << "the active twin keeps its key until Apply";
  // Once Email moves, the key is free for Files.
  EXPECT_TRUE(list.SetPending("Email", kHotKeyKindSearch, kCS, 'M'));
  // The active Email still holds E, but its own pending change frees the key. This also replaces
  // the empty key recorded for Files by the refusal above.
  EXPECT_TRUE(list.SetPending("Files", kHotKeyKindSearch, kCS, 'E'));
  // All has no active entry and the key is 0, so there is nothing to remove and nothing is
  // recorded.
  EXPECT_FALSE(list.SetPending("All", kHotKeyKindSearch, 0, 0)) << "nothing to change";
  // Cancel: nothing changes.
  const std::vector<TJ8HotKey> before = list.Active();
  list.ClearPending();
  ASSERT_EQ(list.Active().size(), before.size());
  EXPECT_EQ(list.Active()[0].Key, 'E');

  list.SetPending("Email", kHotKeyKindSearch, kCS, 'M');
  list.SetPending("Files", kHotKeyKindSearch, kCS, 'E');
  // Email moves to M first, then Files can take E; the press below therefore selects Files.
  list.ApplyPending();
  EXPECT_TRUE(list.Pending().empty());
  EXPECT_TRUE(list.HandleShortCut('E', kCS));
  EXPECT_EQ(selected_.back(), "Files");
}

TEST_F(HotKeysTest, TheLaunchKeyIsStoredAndGrabbedWhereTheDesktopAllowsIt) {
  EXPECT_EQ(ShiftStateToHotKeyFlags(5), 3);
  EXPECT_EQ(HotKeyFlagsToShiftState(6), 6);
  {
    TJ8HotKeyList none(Host());
    // Non-zero starting values show that a failed read clears its outputs.
    uint16_t key = 9;
    uint8_t shift = 9;
    EXPECT_FALSE(none.GetLaunchHotKey(key, shift));
    EXPECT_EQ(key, 0);
    EXPECT_FALSE(none.SetLaunchHotKey('J', kHotKeyCtrl | kHotKeyAlt));
  }
  launch_store_ = true;
  // Set before the list is built, because the constructor reads and grabs the stored key.
  launch_key_ = 'K';
  launch_shift_ = kHotKeyCtrl | kHotKeyAlt;
  TJ8HotKeyList list(Host());
  EXPECT_EQ(grabs_, (std::vector<uint32_t>{'K' | (6u << 16)})) << "the stored key is grabbed at once";
  TSafeIni ini(Path());
  // The settings list no hot keys here, so the one entry comes from the host's store.
  list.Load(ini);
  ASSERT_EQ(list.Active().size(), 1u);
  EXPECT_EQ(list.Active()[0].Name, kLaunchHotKeyName);
  EXPECT_FALSE(list.HandleShortCut('K', kHotKeyCtrl | kHotKeyAlt)) << "the launch key is the desktop's";
  // The empty name is enough: launch entries are matched by kind and stored under the fixed name.
  // Put also writes 'J' to the store and has it grabbed.
  EXPECT_TRUE(list.Put("", kHotKeyKindLaunch, kHotKeyCtrl | kHotKeyAlt, 'J'));
  EXPECT_EQ(launch_key_, 'J');
  EXPECT_EQ(grabs_.back(), 'J' | (6u << 16));
  list.Save(ini);
  EXPECT_EQ(ini.ReadInteger("HotKeys", "NumHotKeys", -1), 0) << "the launch key is not written there";
}

}  // namespace
}  // namespace j8
