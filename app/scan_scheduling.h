#pragma once
// The running program's scan scheduling: once the main window is up, the
// conduit loads its settings, the scanners are set up for this start on the
// scanner thread, the window's scan timers start, and the status bar gets
// the indexing progress display. At shutdown the timers stop first.
//
// Thread: the user-interface thread, in the order the start-up calls them.
namespace j8 {

class TScanSchedule;
class TScanningProgressBar;

// Once the main window exists, before SignalUIReady.
void StartScanScheduling();
// Before the worker threads stop.
void StopScanScheduling();
// The desktop window's schedule and progress display (nullptr: none).
TScanSchedule* ProgramScanSchedule();
TScanningProgressBar* ProgramProgressBar();

}  // namespace j8
