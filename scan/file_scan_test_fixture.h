/*
 * Builds everything a file index test needs in order of dependence: engine, conduits, host,
 * database, adapter, rules, evaluator and indexer. Later objects hold pointers or references to
 * earlier ones, so TearDown goes the other way round. The host and the text client are registered
 * globally and must be taken out again before the fixture dies. Tests steer a run through the
 * public members of the host and client, the rules and max_content.
 */
#pragma once
// Test set-up of the file index: the real engine with the combined database
// in the sandbox's data folder, fresh conduits, a host that records the
// usage log, the calling thread as the scanner thread, a folder tree to
// index, and a text-extraction client that records its requests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "index/all_db.h"
#include "index/engine_test_support.h"
#include "scan/conduit.h"
#include "scan/file_record.h"
#include "scan/file_text_client.h"
#include "scan/folder_rules.h"
#include "scan/mount_table.h"
#include "scan/scanner_database_adapter.h"
#include "scan/scanner_host.h"

namespace j8::testing {

class TRecordingTextClient : public IFileTextClient {
 public:
  bool IsEnabled() override { return enabled; }
  bool IsBusy() override { return false; }
  void SwitchOwner(int) override {}
  void FlushText() override {}
  bool ExtractText(const TTextRequest& r) override {
    // A request is kept even when it is then refused, so tests can count attempts as well as
    // accepted ones.
    requests.push_back(r);
    return accept;
  }
  // Hands the path out once and leaves it empty, so a second call finds nothing to redo.
  std::string TakeRedoPath() override { return std::exchange(redo, {}); }
  void SetAbandonCallback(int, std::function<void(int, const std::string&)>) override {}
  void Abort() override {}
  void TakeCounts(int& s, int& f) override { s = f = 0; }

  bool enabled = true;
  bool accept = true;
  std::string redo;
  std::vector<TTextRequest> requests;
};

class TLogHost : public TDefaultScanHost {
 public:
  void WriteLogLine(const std::string& line) override {
    std::lock_guard lock(mu_);
    lines_.push_back(line);
  }
  std::string DataPath() override { return data_path; }
  IScanDatabase* DatabaseFromId(int id) override { return id == ALL_DB ? adapter : nullptr; }
  // Counts the lines that contain the text, not its occurrences: a line holding it twice counts
  // once. It takes the same lock as WriteLogLine.
  int Count(const std::string& needle) {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
      return l.find(needle) != std::string::npos;
    }));
  }
  TMemoryScanSettings& Store() { return settings_; }
  std::string data_path;
  IScanDatabase* adapter = nullptr;

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class FileIndexTest : public j8::test::EngineTest {
 protected:
  void SetUp() override {
    j8::test::EngineTest::SetUp();
    ResetVarConduitsForTesting();
    MarkCurrentThread(ThreadRole::UI);
    MarkCurrentThread(ThreadRole::Scanner);
    std::filesystem::create_directories(DataFolder());
    host.data_path = DataFolder();
    SetScanHost(&host);
    db = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", DataFolder());
    db->LoadNow();
    adapter = std::make_unique<TScanDatabaseAdapter>(*db);
    host.adapter = adapter.get();
    tree = (sandbox_.Root() / "tree").string();
    std::filesystem::create_directories(tree);
    rules.Create();
    evaluator = std::make_unique<TFolderRuleEvaluator>(
        rules, MakeFolderRuleEnv(TMountTable{}, 0, DataFolder() + "/no-temp/", DataFolder() + "/"));
    indexer = std::make_unique<TFileIndexer>(*evaluator);
    SetFileTextClient(&text);
  }
  void TearDown() override {
    SetFileTextClient(nullptr);
    indexer.reset();
    // Runs while the adapter, the database and the host still exist, so a derived fixture can end
    // whatever uses them.
    DestroyScanners();
    adapter.reset();
    db.reset();
    SetScanHost(nullptr);
    MarkCurrentThread(ThreadRole::Other);
    j8::test::EngineTest::TearDown();
  }
  virtual void DestroyScanners() {}

  // Writes a file below the tree; answers its full path.
  std::string Write(const std::string& rel, const std::string& text_ = "x") {
    const std::filesystem::path p = std::filesystem::path(tree) / rel;
    std::filesystem::create_directories(p.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the text is in the
    // file before its path is returned. An existing file is overwritten.
    std::ofstream(p, std::ios::binary) << text_;
    return p.string();
  }
  // Sets the conduit's content extensions ("txt" style, with dots).
  void SetExtensions(const std::vector<std::string>& exts) {
    // The settings are changed in the UI thread's role, which lasts only for this scope.
    // max_content is read here, so a new value takes effect with the next call, and a test that
    // never calls this runs with the conduit's defaults.
    ScopedThreadRole ui(ThreadRole::UI);
    auto c = GetScannerVarConduit(true);
    c->SetExtensions(&exts);
    c->SetMaxContentIndexSize(max_content);
    c.reset();
    SyncVarConduits(ScannerVarConduit(), UiVarConduit());
  }
  std::string Field(int field, int item) { return db->GetFieldString(field, item); }
  // Moves a file's last write time by `secs` seconds.
  static void ShiftMtime(const std::string& path, int secs) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The access time is written back unchanged and the fraction of a second is kept, so only
    // whole seconds move. A failed assertion ends this helper, not the test that called it.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += secs;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  TLogHost host;
  std::unique_ptr<TAllDatabase> db;
  std::unique_ptr<TScanDatabaseAdapter> adapter;
  std::string tree;
  TFolderRules rules;
  std::unique_ptr<TFolderRuleEvaluator> evaluator;
  std::unique_ptr<TFileIndexer> indexer;
  TRecordingTextClient text;
  // Small, so that a test can pass the limit with a file of a few bytes over a thousand.
  int max_content = 1000;
};

}  // namespace j8::testing
