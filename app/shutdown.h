#pragma once
// The program's end, in one order for every way it is asked for: the main
// window's close, SIGTERM and SIGINT (a close), a session end (SIGHUP, the
// desktop session manager's request) and the loss of the display.
//
// Three phases, each a list of named steps run in the order they were added:
//   Prepare  - before the close is logged (the closing mutex, hiding the window);
//   Close    - after "Attempting to Close at " + time and AppClosing := true:
//              scan states saved, scanner thread stopped, layout and trees
//              saved, window handles cleared, running mutex released;
//   Destroy  - after the event loop: the text-extraction process ended, the
//              indexed counts logged, the engine released (every database
//              flushed and closed), the session end logged.
// A step that throws is logged "(NON CRASH)" and the rest still run, so one
// failure never keeps the databases from being closed.
//
// Thread: the user-interface thread.
#include <functional>
#include <string>
#include <vector>

namespace j8 {

enum class TShutdownPhase { Prepare, Close, Destroy };

class TShutdown {
 public:
  using Step = std::function<void()>;

  void Add(TShutdownPhase phase, std::string name, Step step);

  // Closing for good: the Prepare steps, "Attempting to Close at " + time,
  // AppClosing := true, the Close steps. A request while or after it ran only
  // logs "Attempting to Close again at " + time and answers false.
  bool BeginShutdown();
  // The Destroy steps, once (later calls do nothing).
  void FinishShutdown();
  // A session end (log-off), before the caller closes for good: unless the
  // close already began, "Possible shutdown at " + time and the exit code of
  // a log-off (9); false when it had begun.
  bool EndSession();

  bool Begun() const { return begun_; }
  bool Finished() const { return finished_; }
  // The steps run so far, "phase:name" (tests).
  const std::vector<std::string>& Ran() const { return ran_; }

 private:
  struct Entry {
    TShutdownPhase phase;
    std::string name;
    Step step;
  };
  void RunPhase(TShutdownPhase phase);

  std::vector<Entry> steps_;
  std::vector<std::string> ran_;
  bool begun_ = false;
  bool finished_ = false;
};

// The program's one shutdown.
TShutdown& ProgramShutdown();

}  // namespace j8
