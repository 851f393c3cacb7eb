#pragma once
// Processes: start a program with an argument vector (never through a shell),
// wait for it, and facts about this process.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace j8::plat {

struct SpawnOptions {
  // Working folder of the new process; empty keeps ours.
  std::string working_folder;
  // Standard input, output and error go to /dev/null (a "hidden" start).
  bool hidden = false;
  // When not empty: standard output and error are appended to this file
  // (created with mode 0600), whatever `hidden` says.
  std::string output_file;
};

// Starts `program` (a path; not looked up in PATH unless it has no "/") with
// `args` as argv[1..]. Returns the process id, or -1 when it cannot be
// started. The arguments reach the program as they are: no shell, no
// expansion. Any thread.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                   const SpawnOptions& options = {});

// How much output `RunCapturingOutput` keeps and how long it waits.
struct CaptureLimits {
  // The most bytes of output kept.
  size_t max_output = 64u << 10;
  // True: more output than `max_output` kills the child and the run fails.
  // False: the rest is read and dropped.
  bool fail_when_over = false;
  // 0 waits without limit; otherwise a child still running then is killed and
  // the run fails.
  uint32_t timeout_ms = 0;
  // When set, what the child writes to its standard error (at most 4 KB is
  // kept) instead of /dev/null.
  std::string* error_out = nullptr;
  // When set, `timeout_ms` of real time only starts a watch, so that a child
  // waiting for a busy processor is not taken for a hung one: a child still
  // at work (a thread of it or of its children runnable, or their processor
  // time grown since the last look) runs on until it has used `cpu_ms` of
  // processor time; one asleep that used none since the last look is ended.
  uint32_t cpu_ms = 0;
  // When set, the child's standard input: this text (at most 4 KB), then its
  // end; the child runs in a session of its own, so that it reads an answer
  // (a password) there and never from our terminal.
  const std::string* input = nullptr;
};

// What a process is doing, from /proc: the processor time (ms) used by all
// its threads and, with `with_descendants`, by the processes below it that
// still run; and whether one of those threads is runnable (working or
// waiting for a processor) rather than asleep. Nothing once it is gone.
struct ProcessActivity {
  uint64_t cpu_ms = 0;
  bool runnable = false;
};
std::optional<ProcessActivity> ReadProcessActivity(pid_t pid, bool with_descendants);

// Runs `argv` (argv[0] looked up in PATH unless it has a "/"; no shell) with
// standard input (unless `limits.input`) and error (unless `limits.error_out`) on /dev/null, and appends what it writes to its
// standard output to `out`. Returns its exit status; nothing when it could not
// start, was killed for `limits` or ended by a signal. The child is always
// waited for. Needs a non-empty argv. Any thread.
std::optional<int> RunCapturingOutput(const std::vector<std::string>& argv, std::string& out,
                                      const CaptureLimits& limits);

// Waits up to `timeout_ms` for the child `pid` to end. Returns its exit status
// (or 128 + signal) when it ended, nothing on time-out. Any thread.
std::optional<int> WaitForExit(pid_t pid, uint32_t timeout_ms);

// True while a process with that id exists (also one of another user).
bool IsProcessAlive(pid_t pid);

// True when `pid` is a process of this user whose program file is
// `program_path` (both compared as real paths, from /proc/<pid>/exe).
bool IsProcessOfProgram(pid_t pid, const std::string& program_path);

// A process that need not be our child: waits up to `timeout_ms` for it to
// end (through a process descriptor, so a reused id is never mistaken for
// it); true when it ended (or never existed). A child of ours is reaped.
bool WaitForProcessEnd(pid_t pid, uint32_t timeout_ms);

// Ends the process at once (SIGKILL) only when IsProcessOfProgram holds;
// the signal goes through a process descriptor opened before the check, so
// it cannot reach a process that took over the id. True when it was sent.
bool KillProcessOfProgram(pid_t pid, const std::string& program_path);

// Real path of this program's file (symbolic links resolved), from
// /proc/self/exe.
std::string SelfExePath();

// True when a debugger traces this process (TracerPid in /proc/self/status).
bool IsDebuggerAttached();

// Ends the process at once with `status`: no destructors, no atexit handlers,
// no stream flushing.
[[noreturn]] void ExitProcessNow(int status);

// The product's program and library file names map to Linux names by one
// rule: ".exe" is dropped and ".dll" becomes ".so" (case-insensitively);
// other names are returned as they are.
std::string LinuxProgramFileName(const std::string& windows_name);

}  // namespace j8::plat
