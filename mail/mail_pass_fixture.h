/*
 * Runs a connector's pass from start to finish on one thread, against a combined database in a
 * sandbox folder. SetUp points the global data path, settings, scan host and thread role at the
 * sandbox, and TearDown takes them back. Between the two, RunPass drives the pass and drains the
 * attachment queue, after which Find, Emails, F and Log look at what reached the index and the
 * log. Everything sits in an unnamed namespace, so each test source gets its own copy.
 */
#pragma once
// Test-only: what the tests of the mail-file connectors share: writing and
// reading files, and a fixture that runs a connector's pass on the real
// engine with the combined database in a sandbox.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "index/all_db.h"
#include "index/engine_test_support.h"
#include "mail/attachments.h"
#include "mail/email_message.h"
#include "mail/email_scanner.h"
#include "mail/eudora.h"
#include "scan/conduit.h"
#include "scan/file_text_client.h"
#include "scan/scanner_database_adapter.h"
#include "scan/scanner_host.h"
#include "scan/scanner_thread.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;

// Missing parent folders are made first. Binary mode keeps line ends as given, so byte positions
// in a mail file are the ones the test wrote. The stream closes at the end of the statement, so a
// pass can read the file at once.
void Write(const fs::path& p, const std::string& text, bool append = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << text;
}

// A file that cannot be opened gives "", which is why Log() works before anything was logged.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class PassHost : public TDefaultScanHost {
 public:
  std::string DataPath() override { return data; }
  // Only the combined database is served; another id gets null. The adapter is borrowed from the
  // fixture, which owns it.
  IScanDatabase* DatabaseFromId(int id) override { return id == ALL_DB ? adapter : nullptr; }
  std::string data;
  IScanDatabase* adapter = nullptr;
};


class MailPassTest : public test::EngineTest {
 protected:
  void SetUp() override {
    test::EngineTest::SetUp();
    host_.data = DataFolder();
    fs::create_directories(host_.data);
    // The data path is a global, so the old value is kept for TearDown; without that, later tests
    // would run in this sandbox.
    saved_ = DataPath;
    DataPath = host_.data;
    AppSettings = std::make_unique<TAdminIni>(DataPath + "/state.ini");
    db_ = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", host_.data);
    db_->LoadNow();
    adapter_ = std::make_unique<TScanDatabaseAdapter>(*db_);
    host_.adapter = adapter_.get();
    SetScanHost(&host_);
    SetFileTextClient(nullptr);  // attachments without text
    ResetVarConduitsForTesting();
    MarkCurrentThread(ThreadRole::UI);
  }
  void TearDown() override {
    // Queue and connector state outlive a single test, so they are emptied while the database and
    // host still exist.
    ClearAttachmentQueue();
    ClearEmailIncState();
    ResetEudoraAttachmentFolder();
    SetFileTextClient(nullptr);
    SetScanHost(nullptr);
    // The adapter was built on *db_, so it goes before the database.
    adapter_.reset();
    db_.reset();
    AppSettings.reset();
    DataPath = saved_;
    test::EngineTest::TearDown();
  }
  // One whole pass of the scanner, on this thread as the scanner thread.
  // `before` runs first (false: the pass is not run).
  template <class Pass>
  void RunPass(TEmailScanner& scanner, std::unique_ptr<Pass>& pass, bool (*before)(Pass&) = nullptr) {
    ScopedThreadRole role(ThreadRole::Scanner);
    pass = std::make_unique<Pass>(scanner);
    // The pass stays with the caller even when `before` refuses it, but then neither Init nor the
    // attachment queue runs.
    if (before && !before(*pass)) return;
    pass->Init();
    // MeasureStep is asked again before every Step, and Step returns true when the pass is done.
    // The guard ends a pass that never finishes instead of hanging the test.
    for (int guard = 0; guard < 100000; ++guard) {
      if (pass->MeasureStep()) continue;
      if (pass->Step()) break;
    }
    while (AttachmentQueueStep()) {
    }
  }
  // The lock is held until the list has been read. Removed items are left out, so a test sees only
  // live ones.
  std::vector<int> Find(const std::string& word, int field) {
    std::vector<int> out;
    DBAccessLockHold hold;
    auto r = db_->FindItems(ftContainsPrefix, word, field);
    auto list = r ? r->GetItemList(nullptr) : nullptr;
    for (int i = 0; list && i < list->Count(); ++i)
      if (!db_->IsRemovedOrInvalid(list->Item(i))) out.push_back(list->Item(i));
    return out;
  }
  std::vector<int> Emails(const std::string& word, int field = mailfield::kSubjectAll) {
    std::vector<int> out;
    for (int i : Find(word, field))
      if (db_->GetFieldString(mailfield::kType, i) == "Email") out.push_back(i);
    return out;
  }
  std::string Log() { return ReadAll(DataFolder() + "/emailscan.log"); }
  void ClearLog() { fs::remove(DataFolder() + "/emailscan.log"); }
  std::string F(int field, int item) { return db_->GetFieldString(field, item); }
  // The search moves on by one character, so overlapping hits count: "aa" is found twice in "aaa".
  int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  PassHost host_;
  std::unique_ptr<TAllDatabase> db_;
  std::unique_ptr<TScanDatabaseAdapter> adapter_;
  std::string saved_;
};

}  // namespace
}  // namespace j8
