/*
 * Runs a list of named test functions and keeps a text log of their outcome. RunUnitTests takes
 * the process-wide lock, sets the test folder and creates the one runner on first use. Run then
 * calls the chosen tests in turn, and each result goes through Log, which opens and closes the
 * file for every line.
 */
#include "app/test_runner.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "app/crash_report.h"
#include "base/exception.h"
#include "platform/sys/clock.h"
#include "services/data_folder.h"
#include "services/identity.h"

namespace j8 {

std::string TestDataFolder;

namespace {
std::mutex g_run_lock;
std::unique_ptr<TTestRunner> g_runner;
}  // namespace

void TTestRunner::Add(std::string test_name, std::function<void()> test) {
  names_.push_back(std::move(test_name));
  tests_.push_back(std::move(test));
}

std::string TTestRunner::LogFileName() const { return DataPath + "/" + name_ + ".log"; }

void TTestRunner::Log(const std::string& text) {
  const std::string file = LogFileName();
  std::error_code ec;
  // A log of exactly 1048576 bytes is kept; one byte more and it starts again. The error code
  // keeps a failing file check from throwing into the test run.
  if (std::filesystem::exists(file, ec) && std::filesystem::file_size(file, ec) > 1048576)
    std::filesystem::remove(file, ec);
  std::ofstream out(file, std::ios::app | std::ios::binary);
  if (!out) return;
  if (text.empty()) {
    out << "\n";
    return;
  }
  std::time_t now = static_cast<std::time_t>(plat::NowUnixMillis() / 1000);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
  out << stamp << ": " << text << "\n";
}

bool TTestRunner::Run(int index) {
  Log("Running tests (Version: " + GetVersionString() + ")...");
  int run = 0, passed = 0, failed = 0;
  for (size_t i = 0; i < tests_.size(); ++i) {
    // An index that is too large, or negative other than -1, matches no test: the run logs zero
    // tests and returns true.
    if (index != -1 && static_cast<size_t>(index) != i) continue;
    ++run;
    try {
      tests_[i]();
      ++passed;
      Log(names_[i] + ": pass");
    } catch (const Exception& e) {
      ReportException("Unit test failure (NON CRASH)", &e, true);
      ++failed;
      Log(names_[i] + ": fail");
    }
  }
  Log("Tests run: " + std::to_string(run) + "  Tests passed: " + std::to_string(passed) +
      "  Tests failed: " + std::to_string(failed));
  Log("");
  return failed == 0;
}

bool RunUnitTests(bool, int index) {
  // The mutex is not recursive, so a test must not call RunUnitTests itself.
  std::lock_guard<std::mutex> lock(g_run_lock);
  TestDataFolder = GetLocalAppDataFolder() + "/" + RegKeyName + "/Test/";
  if (!g_runner) g_runner = std::make_unique<TTestRunner>("unittests");
  return g_runner->Run(index);
}

}  // namespace j8
