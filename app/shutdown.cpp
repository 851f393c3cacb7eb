#include "app/shutdown.h"

#include <exception>

#include "services/exit_codes.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"
#include "services/usage_log.h"

namespace j8 {

namespace {

const char* PhaseName(TShutdownPhase phase) {
  switch (phase) {
    case TShutdownPhase::Prepare:
      return "prepare";
    case TShutdownPhase::Close:
      return "close";
    case TShutdownPhase::Destroy:
      return "destroy";
  }
  return "?";
}

// A log line that must not end the shutdown when the log cannot be written.
void LogQuietly(const std::string& line) {
  try {
    WriteLogLine(line, true);
  } catch (...) {
  }
}

}  // namespace

void TShutdown::Add(TShutdownPhase phase, std::string name, Step step) {
  steps_.push_back({phase, std::move(name), std::move(step)});
}

void TShutdown::RunPhase(TShutdownPhase phase) {
  // Steps may add steps (a window made late); indexes keep that safe.
  for (size_t i = 0; i < steps_.size(); ++i) {
    if (steps_[i].phase != phase) continue;
    const std::string name = steps_[i].name;
    Step step = steps_[i].step;
    ran_.push_back(std::string(PhaseName(phase)) + ":" + name);
    if (!step) continue;
    try {
      step();
    } catch (const std::exception& e) {
      LogQuietly("(NON CRASH) Shutdown step \"" + name + "\" failed: " + e.what());
    } catch (...) {
      LogQuietly("(NON CRASH) Shutdown step \"" + name + "\" failed");
    }
  }
}

bool TShutdown::BeginShutdown() {
  if (begun_) {
    LogQuietly("Attempting to Close again at " + FormatLogTime(false, false));
    return false;
  }
  begun_ = true;
  RunPhase(TShutdownPhase::Prepare);
  LogQuietly("Attempting to Close at " + FormatLogTime(false, false));
  AppClosing = true;
  {
    // The close stores a few hundred settings; the file is written once.
    TSafeIniSaveHold hold(AppSettings.get());
    RunPhase(TShutdownPhase::Close);
  }
  return true;
}

void TShutdown::FinishShutdown() {
  if (finished_) return;
  finished_ = true;
  RunPhase(TShutdownPhase::Destroy);
}

bool TShutdown::EndSession() {
  if (begun_) return false;
  LogQuietly("Possible shutdown at " + FormatLogTime(false, false));
  SetExitCode(9);
  return true;
}

TShutdown& ProgramShutdown() {
  static TShutdown shutdown;
  return shutdown;
}

}  // namespace j8
