#pragma once
// The runner behind the "runtests" mode: runs the registered tests and logs
// each result to DataPath/<name>.log. No tests are registered in this
// program, so a run reports zero tests.
//
// Thread: the main thread; a run holds a process-wide lock.
#include <functional>
#include <string>
#include <vector>

namespace j8 {

class TTestRunner {
 public:
  explicit TTestRunner(std::string name) : name_(std::move(name)) {}
  // Adds a test; it passes by returning and fails by throwing j8::Exception.
  void Add(std::string test_name, std::function<void()> test);
  // Runs every test (index -1) or the one at `index`; true when none failed.
  // A test that throws a j8::Exception is reported ("Unit test failure (NON
  // CRASH)") and counts as failed; anything else it throws ends the run.
  bool Run(int index);
  // Appends "yyyymmddhhnnss: " + text (an empty text: an empty line) to the
  // log, deleting a log above 1 MB first; a log that cannot be opened skips
  // the line.
  void Log(const std::string& text);
  std::string LogFileName() const;

 private:
  std::string name_;
  std::vector<std::string> names_;
  std::vector<std::function<void()>> tests_;
};

// The folder the tests may use: the local application-data folder + "/" +
// the registry key name + "/Test/". Set by RunUnitTests.
extern std::string TestDataFolder;

// Runs the program's tests with the runner "unittests"; `display` and
// `index` as the start-up passes them (false, -1).
bool RunUnitTests(bool display, int index);

}  // namespace j8
