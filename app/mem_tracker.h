#pragma once
// The debug memory tracker ([General] DetectMemoryLeaks): while it runs,
// every allocation made with new on the thread that started it is recorded
// with its size and call stack, and every release (on any thread) removes
// its record. At the end the records left are written, merged by their
// first six stack frames and largest first, to DataPath/"j8memory.log".
//
// The program's global new and delete pass through here; when tracking is
// off they cost one flag test.
#include <string>

namespace j8 {

// Starts tracking the calling thread's allocations.
void StartMemTracking();
bool IsMemTracking();
// Ends tracking and writes the report to `file` (DataPath/"j8memory.log"
// when empty); nothing when tracking is off.
void WriteMemReport(const std::string& file = "");

}  // namespace j8
