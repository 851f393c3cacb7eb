#pragma once
// Confinement of the textExtractor process, which parses documents anyone
// can send the user: only the descriptors it was given stay open; its memory,
// processor time, file sizes and core dumps are limited; Landlock lets it read
// files but write only beneath its private temporary folder; a seccomp filter
// allows only the system calls extraction needs (no sockets, no exec, no
// ptrace, signals only to itself). The helper programs run in a launcher
// process of their own (see helper_launcher.h), confined by the helper
// profile below.
//
// Each step works on its own and says what it could not do: a kernel without
// Landlock or seccomp still runs, confined as far as it allows.
// Thread: call these before the process starts any thread.
#include <cstdint>
#include <string>
#include <vector>

namespace j8::extract {

// Closes every descriptor but 0, 1, 2 and `keep`; standard input and output
// are pointed at /dev/null (standard error stays: it carries the log lines).
void CloseInheritedDescriptors(const std::vector<int>& keep);

// The limits of a confined process.
struct TResourceLimits {
  // Address space; 0 sets none. Not set in sanitizer builds, whose shadow
  // memory needs terabytes of address space.
  uint64_t memory_bytes = 0;
  // Largest file it may write (temporary copies of documents).
  uint64_t file_bytes = 0;
};
// Applies the limits and forbids core dumps (a dump would hold the text of
// the user's documents). Answers what could not be set, empty when all was.
std::string SetResourceLimits(const TResourceLimits& limits);

// Processor time for the document being extracted: from now on, `seconds`
// more seconds of processor time raise SIGXCPU (see InstallCpuLimitAnswer).
void StartCpuBudget(unsigned seconds);

// When the processor time of a document runs out, `fd` gets an error frame
// with kErrCpuLimit as the answer to the "next" that is being served, and the
// process ends (the program restarts it for the next document).
void InstallCpuLimitAnswer(int fd);

// Landlock: read everything (and run programs when `may_execute`), write
// only beneath `writable_folder` and to the files of `writable_files` (such
// as /dev/null). An empty folder allows no writes in any folder. Answers
// what is missing, empty when confined.
std::string RestrictFileAccess(const std::string& writable_folder, const std::vector<std::string>& writable_files,
                               bool may_execute = false);

// The seccomp profiles.
enum class TSyscallProfile {
  // The extraction process: files, memory, its channel, threads; no sockets,
  // no exec or new processes, no ptrace, signals only to itself.
  Extractor,
  // The launcher and the helpers it starts: processes and exec allowed, no
  // sockets other than the launcher's own, no ptrace.
  Helper,
};
// Loads the filter (after setting no_new_privs). Answers what is missing,
// empty when the filter is loaded.
std::string RestrictSystemCalls(TSyscallProfile profile);

// Whether this kernel has Landlock and seccomp filters.
bool LandlockAvailable();
bool SeccompAvailable();

// Writes one log line "textExtractor: <text>" to standard error.
void LogLine(const std::string& text);

}  // namespace j8::extract
