#pragma once
// Test helpers of the log tests. LogTest: a fresh data folder, local time in UTC and a
// fake clock on 24 December 2005 12:00:00.250 (day 38710).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/exception.h"
#include "platform/eventlog/event_log.h"
#include "services/identity.h"
#include "services/usage_log.h"
#include "testing/fake_clock.h"
#include "testing/sandbox.h"

namespace j8 {

inline constexpr int64_t kChristmasEve2005Noon = 1135425600250;  // 2005-12-24 12:00:00.250 UTC

class LogTest : public j8::testing::SandboxTest {
 protected:
  LogTest() : clock_(kChristmasEve2005Noon) {}
  void SetUp() override {
    sandbox_.SetEnv("TZ", "UTC");
    tzset();
    data_ = sandbox_.Root() / "data";
    std::filesystem::create_directories(data_);
    SetDataPath(data_.string());
    ResetUsageLogForTesting();
  }
  void TearDown() override {
    ResetUsageLogForTesting();
    sandbox_.SetEnv("TZ", std::nullopt);
    tzset();
  }

  std::string Read(const std::string& name) const { return j8::testing::ReadFileForTest(data_ / name); }
  std::vector<std::string> Lines(const std::string& name) const {
    std::vector<std::string> lines;
    std::istringstream in(Read(name));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  void StartSession() { LogSessionStart(); }

  j8::testing::FakeClock clock_;
  std::filesystem::path data_;
};

// Keeps the event-log records; throws while `fail` is set.
class RecordingEventSink : public plat::EventSink {
 public:
  void Write(const plat::EventRecord& r) override {
    if (fail) throw Exception("event log unavailable");
    records.push_back(r);
  }
  std::vector<plat::EventRecord> records;
  bool fail = false;
};

}  // namespace j8
