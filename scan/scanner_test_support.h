/*
 * Lets scanner code run without the program around it. The fixture registers the host, scanners
 * reach the database through the host by its id, and whatever they report ends up in plain public
 * fields that a test reads back. Tests steer the other way by setting fields such as idle_ms or
 * want_flush before the call under test. The two conduit copies exchange data only when a test
 * calls a sync function, so the thread role and the order of syncs matter.
 */
#pragma once
// Test doubles of the scanner framework: a host that records what it is told,
// an in-memory item database with scripted maintenance answers, a scanner that
// counts its virtual calls, and a fixture that gives each test fresh conduits.
#include <utility>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/exception.h"
#include "scan/conduit.h"
#include "scan/progress_scanner.h"
#include "scan/scanner.h"
#include "scan/scanner_database.h"
#include "scan/scanner_host.h"
#include "scan/scanner_manager.h"
#include "testing/fake_clock.h"

namespace j8::testing {

// Thread roles for a test running both sides on one thread.
inline void BeUi() {
  // Changes only the mark of the calling thread; no thread is started. The mark decides which
  // conduit copy the thread gets and which assertions hold.
  MarkCurrentThread(ThreadRole::UI);
}
inline void BeScanner() {
  MarkCurrentThread(ThreadRole::UI);  // a UI thread is known from now on
  MarkCurrentThread(ThreadRole::Scanner);
}

// Items live in a map from item number to field texts, guarded by the mutex. Maintenance does no
// work: the want_ flags say whether a step begins and the _steps counters say how many idle calls
// it takes.
class FakeScanDatabase : public IScanDatabase {
 public:
  // The prefix becomes part of file names: "all" with the key "Files" leads to
  // allFiles-fullscancomplete.dat.
  explicit FakeScanDatabase(int id, std::string prefix = "all") : id_(id), prefix_(std::move(prefix)) {}

  // Adds an item with the given field texts; returns its number.
  int AddItem(std::map<int, std::string> fields) {
    // Numbers start at 1 and are never reused, because removal erases the item but leaves next_
    // alone.
    std::lock_guard lock(mutex);
    items_[next_] = std::move(fields);
    return next_++;
  }
  bool Has(int item) {
    std::lock_guard lock(mutex);
    return items_.count(item) > 0;
  }
  int ItemCount() {
    std::lock_guard lock(mutex);
    return static_cast<int>(items_.size());
  }

  int GetDbId() override { return id_; }
  std::string GetFileNamePrefix() override { return prefix_; }
  bool IsLoaded() override { return loaded; }
  bool EnsureLoaded() override { return loaded; }
  bool EnsureIncrementalLoaded() override { return loaded; }
  bool CanModifyIndex() override { return can_modify; }
  bool MaybeStartBuild() override { return want_build; }
  bool MaybeStartMerge() override { return want_merge; }
  bool MaybeStartFlush() override {
    if (!want_flush) return false;
    // Counts every accepted request. want_flush stays on until the last flush step, so asking
    // again before then counts again.
    ++flushes_started;
    return true;
  }
  bool IsBuilding() override { return false; }
  int GetLastItemNum() override {
    std::lock_guard lock(mutex);
    // The highest number ever given out, not the number of items: after adding three and removing
    // the third it is still 3, and it is 0 before the first item.
    return next_ - 1;
  }
  bool BuildIdle(bool& done) override { return Step(build_steps, done); }
  bool MergeIdle(bool& done) override { return Step(merge_steps, done); }
  bool FlushIdle(bool& done) override {
    ++flush_steps_run;
    if (Step(flush_steps, done)) {
      // Cleared only with the final step, so that the next MaybeStartFlush answers false and the
      // flush does not repeat.
      want_flush = false;
      return true;
    }
    return false;
  }
  void GetBuildProgress(int& c, int& t) override { c = 100, t = 100; }
  void GetMergeProgress(int& c, int& t) override { c = 100, t = 100; }
  void HandleScanError(bool out_of_disk) override {
    // Recorded before the hook runs, so the hook already sees this error. The hook is optional,
    // and calling an empty std::function would throw.
    scan_errors.push_back(out_of_disk);
    if (on_scan_error) on_scan_error();
  }
  std::function<void()> on_scan_error;  // the program's database pauses the scanners here
  // The engine lost its uncommitted work (taken once).
  bool TakeLostWork(bool& disk_full) override {
    // disk_full is filled in on every call, but the exchange clears lost_work, so a second call
    // reports nothing lost.
    disk_full = lost_to_full_disk;
    return std::exchange(lost_work, false);
  }
  bool lost_work = false, lost_to_full_disk = false;
  void KeepAlive() override {}
  void Presort(int) override {}
  // An item matches when all terms match exactly. An empty list of terms therefore matches every
  // item, and the results come in ascending order because the map is sorted.
  std::vector<int> FindItemsExact(const std::vector<std::pair<int, std::string>>& terms) override {
    std::lock_guard lock(mutex);
    std::vector<int> out;
    for (auto& [n, fields] : items_) {
      bool all = true;
      for (auto& [field, text] : terms) {
        // A negative field number makes the term match anything.
        if (field < 0) continue;
        auto it = fields.find(field);
        // A missing field is read as empty text, so a term with empty text also finds items that
        // lack the field.
        if ((it == fields.end() ? std::string() : it->second) != text) all = false;
      }
      if (all) out.push_back(n);
    }
    return out;
  }
  std::string GetFieldString(int field, int item) override {
    std::lock_guard lock(mutex);
    // Uses find rather than the index operator, which would create the item; an unknown item or
    // field gives empty text.
    auto it = items_.find(item);
    if (it == items_.end()) return {};
    auto f = it->second.find(field);
    return f == it->second.end() ? std::string() : f->second;
  }
  bool IsRemovedOrInvalid(int item) override { return !Has(item); }
  // The holder reads renumber_shift at each call, so a test can renumber after the item is held:
  // item 5 with a shift of -2 is then reported as 3. It keeps a plain pointer, so the database
  // must outlive it.
  std::unique_ptr<IItemNumHolder> HoldItemNum(int item) override {
    struct Holder : IItemNumHolder {
      FakeScanDatabase* db;
      int n;
      int Current() override { return n + db->renumber_shift; }
    };
    auto h = std::make_unique<Holder>();
    h->db = this;
    h->n = item;
    return h;
  }
  bool RemoveFromIndex(int item) override {
    // A refusal leaves the item in place and tells the caller to use DeleteLater instead.
    if (!can_modify) return false;
    std::lock_guard lock(mutex);
    items_.erase(item);
    // Noted even if the number was unknown, since erasing an absent key does nothing and the call
    // still succeeds.
    removed.push_back(item);
    return true;
  }
  // Only notes the number; the item can still be found afterwards.
  void DeleteLater(int item) override { later.push_back(item); }
  void RemoveItemsExact(const std::vector<std::pair<int, std::string>>& terms) override {
    // The search returns its own list and has released the mutex by now. Both matter:
    // RemoveFromIndex locks the same non-recursive mutex and erases from the map that was
    // searched.
    for (int n : FindItemsExact(terms))
      if (!RemoveFromIndex(n)) DeleteLater(n);
  }
  bool BeginSourceRescan(TScanner*, const std::string&, int) override { return true; }
  int EndSourceRescan(TScanner*, const std::string&, int) override { return 0; }

  // Scripted answers.
  bool loaded = true;
  bool can_modify = true;
  bool want_build = false, want_merge = false, want_flush = false;
  int build_steps = 1, merge_steps = 1, flush_steps = 1;
  int flushes_started = 0, flush_steps_run = 0;
  int renumber_shift = 0;
  std::vector<bool> scan_errors;
  std::vector<int> removed, later;
  std::mutex mutex;

 private:
  // Counts down and finishes when the counter reaches zero. With steps = 3 the first two calls
  // return false and clear done, and the third returns true and leaves done as the caller set it.
  // The counter is not refilled, so later calls finish at once until a test sets it again.
  static bool Step(int& steps, bool& done) {
    if (--steps > 0) {
      done = false;
      return false;
    }
    return true;
  }
  int id_;
  std::string prefix_;
  std::map<int, std::map<int, std::string>> items_;
  int next_ = 1;
};

// Log lines, queued procedures, posted messages and reports are added under mutex_. What is not
// overridden behaves as in TDefaultScanHost.
class FakeScanHost : public TDefaultScanHost {
 public:
  void WriteLogLine(const std::string& line) override {
    std::lock_guard lock(mutex_);
    log_.push_back(line);
  }
  void WriteScanLog(const std::string& category, int level, const std::string& line) override {
    // Joins the parts with colons, so CountLog can search for category and level too. The lock is
    // taken inside WriteLogLine and must not be taken here as well.
    WriteLogLine(category + ":" + std::to_string(level) + ":" + line);
  }
  std::string ExpandLogMarker(const std::string& marker) override {
    // Each filler replaces the first %s still left: "a%sb%s" becomes "a<ver>b<stack>", and a
    // marker with a single %s gets only <ver>.
    std::string out = marker;
    for (const char* fill : {"<ver>", "<stack>"})
      if (auto pos = out.find("%s"); pos != std::string::npos) out.replace(pos, 2, fill);
    return out;
  }
  uint32_t UserIdleMillis() override { return idle_ms; }
  // Counted by source alone, so scanners of two databases with the same source share a counter.
  void NoteScanStarted(int source) override { ++started[source]; }
  void NoteScanCompleted(int source) override { ++ended[source]; }
  std::map<int, int> started, ended;
  bool FreeDiskSpace(const std::string&, uint64_t& avail, uint64_t& total) override {
    ++disk_queries;
    // The sizes are filled in even when disk_ok is false; the return value alone signals the
    // failure.
    avail = free_bytes;
    total = total_bytes;
    return disk_ok;
  }
  std::string DataPath() override { return data_path; }
  void RunOnUiThread(std::function<void()> proc) override {
    std::lock_guard lock(mutex_);
    // Procedures are kept and not run. A test that needs their effect must call them itself.
    ui_procs.push_back(std::move(proc));
  }
  void PostToMainForm(uint32_t message, uintptr_t w, intptr_t l) override {
    std::lock_guard lock(mutex_);
    posted.push_back({message, static_cast<int64_t>(w), static_cast<int64_t>(l)});
  }
  void ReportException(const std::string& description, const std::string& what) override {
    std::lock_guard lock(mutex_);
    reports.push_back(description + "|" + what);
  }
  bool IsTabFeatureEnabled(int id) override { return !disabled_tabs.count(id); }
  bool AppClosing() override { return closing; }
  IScanDatabase* DatabaseFromId(int id) override {
    // An id that was not registered gives null. The map does not own the databases.
    auto it = databases.find(id);
    return it == databases.end() ? nullptr : it->second;
  }
  IScanEngine& Engine() override { return engine ? *engine : TDefaultScanHost::Engine(); }

  TMemoryScanSettings& Store() { return settings_; }
  std::vector<std::string> Log() {
    // Returns a copy made under the lock, so the caller can walk through it while more lines are
    // written.
    std::lock_guard lock(mutex_);
    return log_;
  }
  int CountLog(const std::string& needle) {
    auto lines = Log();
    // Counts lines that contain the text, so two matches within one line count once.
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(needle) != std::string::npos;
    }));
  }

  struct Posted {
    uint32_t msg;
    int64_t w, l;
  };
  // The largest value means a user who has been away for long, so no test sees a busy user unless
  // it lowers this.
  uint32_t idle_ms = UINT32_MAX;
  uint64_t free_bytes = 100ull << 30, total_bytes = 200ull << 30;
  bool disk_ok = true;
  int disk_queries = 0;
  std::string data_path;
  std::vector<std::function<void()>> ui_procs;
  std::vector<Posted> posted;
  std::vector<std::string> reports;
  std::set<int> disabled_tabs;
  bool closing = false;
  std::map<int, IScanDatabase*> databases;
  IScanEngine* engine = nullptr;

 private:
  std::mutex mutex_;
  std::vector<std::string> log_;
};

// A scanner that counts its virtual calls and runs a scripted slice.
class TTestScanner : public TProgressScanner {
 public:
  // The source name and the key change places on the way to the base class, and the key is passed
  // twice. Tests that need a particular key or source name must keep the order used here.
  TTestScanner(int db_id, int source, std::string key = "Test", std::string source_name = "Test")
      : TProgressScanner(db_id, source, db_id == ALL_DB ? 0 : -1, std::move(source_name), key, key) {}
  void OnScanStart() override { ++starts; }
  void OnScanResume() override { ++resumes; }
  void OnScanIdle(bool& done) override {
    ++slices;
    // Without a script the slice leaves done untouched.
    if (slice) slice(done);
  }
  void OnScanPause() override { ++pauses; }
  void OnScanComplete() override { ++completes; }
  void OnScanStop() override { ++stops; }
  void OnDatabaseUnloaded() override { ++unloads; }
  void GetProgressScannerFields(int& a, int& b) override { a = 70, b = 10; }

  std::function<void(bool&)> slice;
  int starts = 0, resumes = 0, slices = 0, pauses = 0, completes = 0, stops = 0, unloads = 0;
};

// Fresh conduits, a fake host with a temporary data folder, and the
// scanners of the test destroyed on the scanner side at the end.
class ScanFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetVarConduitsForTesting();
    ResetLowDiskCheckForTesting();
    // The fixture's address keeps the folders of fixtures that exist at the same time in one
    // process apart.
    host.data_path = ::testing::TempDir() + "j8scan_" + std::to_string(reinterpret_cast<uintptr_t>(this));
    std::filesystem::create_directories(host.data_path);
    host.databases[ALL_DB] = &all_db;
    SetScanHost(&host);
    // The scanner role comes last, so test bodies can create scanners right away; constructing one
    // as the UI fails an assertion.
    BeScanner();
  }
  void TearDown() override {
    // A test may end in the UI role, but scanners belong to the scanner side. They are destroyed
    // while the host is still registered, and only then is the host detached and its folder
    // deleted.
    BeScanner();
    scanners.clear();
    SetScanHost(nullptr);
    std::filesystem::remove_all(host.data_path);
    MarkCurrentThread(ThreadRole::Other);
  }
  TTestScanner& AddScanner(int db_id, int source, std::string key = "Test",
                           std::string source_name = "Test") {
    // Each scanner has its own allocation, so the returned reference survives growth of the vector
    // and ends only when scanners is cleared.
    scanners.push_back(std::make_unique<TTestScanner>(db_id, source, key, source_name));
    return *scanners.back();
  }
  // The scanner's reported state in the calling thread's conduit copy.
  uint8_t Reported(const TScanner& s) {
    return GetScannerVarConduit(false)->CopyScanState(s.DbId, s.Source)->State();
  }
  // Turns a source's postponement on through the UI copy and carries it to
  // the scanner copy; the test goes on as the scanner thread.
  void EnablePostponement(int db_id, int source, int minutes, int wait_ms) {
    BeUi();
    // Brings the scanner's entries into the UI copy first, so that the source to be edited is
    // there.
    SyncScannerToUI();
    {
      auto c = GetScannerVarConduit(true);
      // This is a copy: the changes take effect only through WriteScanState, and the scanner side
      // sees them only after the sync at the end.
      auto e = c->CopyScanState(db_id, source);
      e->SetPostponeEnabled(true);
      e->SetPostponeValue(minutes);
      e->SetPostponeWaitTime(wait_ms);
      c->WriteScanState(*e);
    }
    BeScanner();
    SyncUIToScanner();
  }
  // Conduit order as (db, source) pairs of the calling thread's copy.
  std::vector<std::pair<int, int>> Order() {
    auto c = GetScannerVarConduit(false);
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < c->GetScanStateCount(); ++i) out.push_back(c->GetScanStateId(i));
    return out;
  }

  FakeScanHost host;
  FakeScanDatabase all_db{ALL_DB};
  // Declared last, so any scanner still left is destroyed before the database and the host.
  std::vector<std::unique_ptr<TTestScanner>> scanners;
};

}  // namespace j8::testing
