/*
 * EngineTest installs its recording hooks once the engine is loaded and takes them out before
 * releasing it. A test can open a TTestDatabase on DataFolder, fill it through AddItems and
 * compare the strings collected by Hooks or TRecordingEvents with the expected ones. AddItems
 * relies on the field numbers that TTestDatabase sets up, 0 for the name, 1 for the source and 2
 * for the size, so the two must change together.
 */
#pragma once
// Test helpers of the program side: loads the built engine library from the
// test binary's folder and records what the databases ask of the scanners.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "index/database.h"
#include "index/engine_binding.h"
#include "index/scanner_hooks.h"
#include "testing/sandbox.h"

namespace j8::test {

// J8_BIN_DIR takes precedence; without it the folder comes from the running executable's link in
// /proc.
inline std::string ProgramFolder() {
  const char* bin = std::getenv("J8_BIN_DIR");
  return bin ? bin : std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// Loads the real engine for the test's life.
class EngineTest : public j8::testing::SandboxTest {
 protected:
  void SetUp() override {
    std::string why;
    // A failure here skips the test body but not TearDown, which copes with an engine that was
    // never loaded.
    ASSERT_TRUE(LoadEngineFrom(ProgramFolder(), &why)) << why;
    SetScannerHooks(&hooks_);
  }
  void TearDown() override {
    // The hooks are a member of the fixture, so the pointer must be withdrawn before the fixture
    // dies.
    SetScannerHooks(nullptr);
    ReleaseEngine();
  }
  std::string DataFolder() { return (sandbox_.Root() / "data").string(); }

  struct Hooks : IScannerHooks {
    // Lets calls be noted from several threads while a test takes them.
    std::mutex mu;
    std::vector<std::string> calls;
    // Default answers: no other scanner is busy and the caller counts as the scanner thread. A
    // test changes them to reach the other branches.
    bool otherScanning = false;
    bool scannerThread = true;
    void Note(const std::string& s) {
      std::lock_guard<std::mutex> g(mu);
      calls.push_back(s);
    }
    void StopScanners(int32_t id) override { Note("stop " + std::to_string(id)); }
    void NotifyScannersOfUnload(int32_t id) override { Note("notify " + std::to_string(id)); }
    bool AnyOtherInStates(int32_t, std::initializer_list<int>, const TScanner*) override { return otherScanning; }
    void PauseScannersExcept(int32_t id, int keep, const std::string& msg) override {
      // An entry reads, for example, "pause 7 3 Error after index commit".
      Note("pause " + std::to_string(id) + " " + std::to_string(keep) + " " + msg);
    }
    void ResetAfterErase(int32_t id) override { Note("reset " + std::to_string(id)); }
    bool IsScannerThread() override { return scannerThread; }
    std::vector<std::string> Take() {
      std::lock_guard<std::mutex> g(mu);
      // Empties the record as it hands it over, so the next Take shows only later calls.
      return std::exchange(calls, {});
    }
  } hooks_;
};

// A database with two text fields and a number, loaded.
class TTestDatabase : public TDatabase {
 public:
  TTestDatabase(int32_t id, const std::string& folder, const std::string& prefix = "all")
      : TDatabase(id, "All", prefix, folder) {
    SetupFieldCount(3);
    SetupField(0, "Name", fdtString, ftIndexed, false, true, false);
    SetupField(1, "Source", fdtString, ftExtra, false, true, false);
    SetupField(2, "Size", fdtInt64, ftIndexed, false, true, false);
  }
  // Counts the requests and leaves the files in place.
  void DeleteSideFiles() override { ++sideFilesDeleted; }
  int sideFilesDeleted = 0;
};

class TTestItem : public TIndexItem {
 public:
  std::map<int, std::string> texts;
  // A field without a text is stored as an empty string, because the map's index operator creates
  // the missing entry.
  void GetFieldTextForStorage(int field, std::string& text) override { text = texts[field]; }
  bool IsDifferentFieldTextForIndexing(int) override { return false; }
  void GetFieldTextForIndexing(int, std::string& text) override { text.clear(); }
};

class TRecordingEvents : public TLoadEvents {
 public:
  std::vector<std::string> seen;
  // Flags are written as 1 or 0: an initial load of database 7 gives "start 7 1".
  void OnLoadStart(int32_t id, bool initial) override { seen.push_back("start " + std::to_string(id) + " " + std::to_string(initial)); }
  void OnLoadComplete(int32_t id, bool initial) override {
    seen.push_back("complete " + std::to_string(id) + " " + std::to_string(initial));
  }
  void OnUnload(int32_t id, bool save, bool release) override {
    seen.push_back("unload " + std::to_string(id) + " " + std::to_string(save) + " " + std::to_string(release));
  }
};

// Adds items named by `names` with source "src"; answers their numbers.
inline std::vector<int32_t> AddItems(TDatabase& db, const std::vector<std::string>& names,
                                     const std::string& source = "src") {
  // The modification token is obtained once and passed to each AddToIndex below.
  plat::ComPtr<IJ8OneUse> token;
  EXPECT_TRUE(db.CanModifyIndex(token));
  std::vector<int32_t> out;
  TTestItem item;
  for (const std::string& n : names) {
    // The whole map is replaced for each name, so nothing of the previous item remains. The size
    // is the name's length in bytes: "abc" gives "3".
    item.texts = {{0, n}, {1, source}, {2, std::to_string(n.size())}};
    EXPECT_EQ(db.AddToIndex(token.Get(), item, false), iarKeptAll);
    // Read right after the add, before the next item changes the last number.
    out.push_back(db.GetLastItemNum());
  }
  return out;
}

}  // namespace j8::test
