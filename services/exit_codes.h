#pragma once
// The process exit code. A logical code n is kept in a stored form: 0 and 1
// as they are, n + 999998 from 2 on. The first code set wins: until one is
// set the stored value is 1000001 (logical 3, "unset"). The process exits
// with the stored value's low byte: 0, 1, then 64 for 2, 65 for 3 ... 74
// for 12.
//
// Logical codes: 0 unit tests passed; 1 unit tests failed; 2 normal end;
// 3 unset (start-up stopped early); 4 restart or installation handed over;
// 5 another instance runs; 6 installation cancelled; 7 the preview's browser
// window was destroyed while not closing; 8 installation files missing, a
// running copy that would not close, or the session ended by a shutdown;
// 9 the session ended by a log-off; 10 an exception reached the UI thread's
// handler; 11 engine not loaded; 12 upgrade started.
//
// Thread: meant for the main thread; safe from any thread (atomic).
#include <cstdint>

namespace j8 {

inline constexpr uint32_t kExitCodeOffset = 999998;
inline constexpr uint32_t kUnsetStoredExitCode = 3 + kExitCodeOffset;  // 1000001

// Stores `code` when no code was set yet (GetExitCode() == 3); otherwise
// does nothing.
void SetExitCode(uint8_t code);
// The logical code: the stored value when it is 0 or 1, else the low byte of
// (stored - 62).
uint8_t GetExitCode();
// The stored form of the code in force.
uint32_t GetStoredExitCode();
// The status the process ends with: the stored value's low byte.
int ProcessExitStatus();
// SetExitCode(code), then ends the process at once with ProcessExitStatus():
// no destructors, atexit handlers or stream flushes run, so callers must have
// nothing left to save.
[[noreturn]] void ExitWithCode(uint8_t code);

// The stored form of a logical code.
constexpr uint32_t StoredExitCode(uint8_t code) {
  return code <= 1 ? code : code + kExitCodeOffset;
}

// Tests only: back to the unset state.
void ResetExitCodeForTesting();

}  // namespace j8
