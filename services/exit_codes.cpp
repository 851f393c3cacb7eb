/*
 * Keeps the process exit code in one atomic that holds the stored form; the logical code and the
 * exit status are both derived from it on reading.
 */
#include "services/exit_codes.h"

#include <atomic>

#include "platform/process/process.h"

namespace j8 {
namespace {
std::atomic<uint32_t> g_stored{kUnsetStoredExitCode};

uint8_t Logical(uint32_t stored) {
  // 999998 - 62 is a multiple of 256, so the low byte gives n back: 1000006 - 62 = 999944, low
  // byte 8.
  return stored <= 1 ? static_cast<uint8_t>(stored) : static_cast<uint8_t>((stored - 62) & 0xFF);
}
}  // namespace

void SetExitCode(uint8_t code) {
  // Compare-and-swap from "unset" makes the first setter win even when two
  // threads race.
  uint32_t expected = g_stored.load();
  // A failed exchange reloads `expected`, so the loop retries after a spurious failure and ends
  // once another thread's code is in.
  while (Logical(expected) == 3) {
    if (g_stored.compare_exchange_weak(expected, StoredExitCode(code))) return;
  }
}

uint8_t GetExitCode() {
  return Logical(g_stored.load());
}

uint32_t GetStoredExitCode() {
  return g_stored.load();
}

int ProcessExitStatus() {
  return static_cast<int>(g_stored.load() & 0xFF);
}

void ExitWithCode(uint8_t code) {
  SetExitCode(code);
  plat::ExitProcessNow(ProcessExitStatus());
}

void ResetExitCodeForTesting() {
  g_stored = kUnsetStoredExitCode;
}

}  // namespace j8
