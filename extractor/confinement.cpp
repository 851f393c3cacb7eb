/*
 * Takes rights away from the calling process through descriptor closing, resource limits, Landlock
 * and seccomp. The steps share no state but the processor-time answer, which is stored in globals
 * for a signal handler. Order matters for the extractor profile: its filter lets through neither
 * prctl nor the Landlock calls, so RestrictFileAccess and the two availability checks have to run
 * before RestrictSystemCalls. StartCpuBudget needs only calls that the filter allows and can be
 * repeated for each document afterwards.
 */
#include "extractor/confinement.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "extractor/protocol.h"

namespace j8::extract {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Landlock rights by ABI version; the system header may be older than the
// kernel, so the later bits are spelled here.
constexpr uint64_t kFsRefer = 1ULL << 13;     // ABI 2
constexpr uint64_t kFsTruncate = 1ULL << 14;  // ABI 3
// A right that a rule set handles is denied wherever no rule grants it, so this list is what gets
// blocked by default, not what is allowed.
constexpr uint64_t kFsAbi1 =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
    LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
    LANDLOCK_ACCESS_FS_MAKE_SYM;

// The error frame sent from the SIGXCPU handler, built beforehand.
int g_cpu_fd = -1;
// Fixed storage, because a signal handler must not allocate memory or build strings.
char g_cpu_frame[kHeaderSize + 4];

// Runs in signal context, so it uses only send and _exit, both allowed there. `g_cpu_fd` has to be
// a socket, since send fails on other descriptors; MSG_NOSIGNAL keeps a closed peer from raising
// SIGPIPE before the exit.
void OnCpuLimit(int) {
  if (g_cpu_fd >= 0) ::send(g_cpu_fd, g_cpu_frame, sizeof g_cpu_frame, MSG_NOSIGNAL);
  ::_exit(0);
}

// Grants `access` on `path` and, for a folder, on everything beneath it. The kernel rejects rights
// that the rule set does not handle, so callers mask them by ABI first. A path that does not exist
// gives false, and RestrictFileAccess then applies no confinement at all.
bool AddPathRule(int ruleset, const std::string& path, uint64_t access) {
  // O_PATH only names the file without opening it for reading or writing, which is enough for a
  // rule. The rule stays in force after the descriptor is closed.
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  landlock_path_beneath_attr attr{};
  attr.allowed_access = access;
  attr.parent_fd = fd;
  const long rc = ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &attr, 0);
  ::close(fd);
  return rc == 0;
}

int Resolve(const char* name) {
  return seccomp_syscall_resolve_name(name);
}

// Allows each named call this system knows.
void AllowAll(scmp_filter_ctx ctx, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const int nr = Resolve(name);
    // A name unknown to libseccomp is skipped, so one list can serve several architectures. In the
    // extractor profile a call without a rule falls to the default and fails with EPERM.
    if (nr != __NR_SCMP_ERROR) seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, 0);
  }
}

// Gives the named calls a chosen error. In the extractor profile they would be refused in any
// case, and the rule only changes which error the caller sees; in the helper profile the rule is
// what blocks them.
void Refuse(scmp_filter_ctx ctx, std::initializer_list<const char*> names, int error) {
  for (const char* name : names) {
    const int nr = Resolve(name);
    if (nr != __NR_SCMP_ERROR) seccomp_rule_add(ctx, SCMP_ACT_ERRNO(error), nr, 0);
  }
}

// The terminal requests a process may make on the descriptors it holds (the
// standard streams ask whether they are terminals); TIOCSTI, which pushes
// input into a terminal, is never among them.
void AllowQuietIoctls(scmp_filter_ctx ctx) {
  for (const unsigned long request : {static_cast<unsigned long>(TCGETS), static_cast<unsigned long>(FIONREAD),
                                      static_cast<unsigned long>(FIONBIO), static_cast<unsigned long>(FIOCLEX)})
    seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_EQ, request));
}

// An allow list: whatever is not named here fails with EPERM, execve among them. A library update
// that starts to use another system call therefore needs an entry here. File calls such as openat
// and unlink pass for any path, because the filter sees only the pointer to a path and not its
// text.
void BuildExtractorFilter(scmp_filter_ctx ctx) {
  AllowAll(ctx, {
                    // files (Landlock decides which may be written)
                    "read", "write", "readv", "writev", "pread64", "pwrite64", "lseek", "close", "fstat",
                    "newfstatat", "stat", "lstat", "statx", "open", "openat", "access", "faccessat", "faccessat2",
                    "readlink", "readlinkat", "getdents64", "getcwd", "fcntl", "dup", "dup2", "dup3", "unlink",
                    "unlinkat", "ftruncate", "fsync", "fdatasync", "umask", "fadvise64", "pipe2",
                    // memory
                    "mmap", "munmap", "mremap", "mprotect", "madvise", "brk", "mincore",
                    // signals, threads, time
                    "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigaltstack", "restart_syscall", "pause",
                    "futex", "set_robust_list", "get_robust_list", "rseq", "set_tid_address", "sched_yield",
                    "sched_getaffinity", "sched_getparam", "sched_getscheduler", "membarrier", "clock_gettime",
                    "clock_getres", "clock_nanosleep", "nanosleep", "gettimeofday", "time", "exit", "exit_group",
                    // facts about itself
                    "getpid", "gettid", "getppid", "getuid", "geteuid", "getgid", "getegid", "getrusage",
                    "getrlimit", "setrlimit", "prlimit64", "uname", "sysinfo", "getrandom",
                    // the channel and the launcher's socket, already open
                    "sendmsg", "recvmsg", "sendto", "recvfrom", "shutdown", "getsockopt", "getsockname", "poll",
                    "ppoll", "select", "pselect6", "wait4",
                });
  AllowQuietIoctls(ctx);
  // Threads, never new processes.
  seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                   SCMP_A0(SCMP_CMP_MASKED_EQ, static_cast<scmp_datum_t>(CLONE_THREAD),
                           static_cast<scmp_datum_t>(CLONE_THREAD)));
  // clone3 passes its flags in memory the filter cannot see: the C library
  // falls back to clone.
  Refuse(ctx, {"clone3"}, ENOSYS);
  // Signals only to itself (raise and abort).
  const auto self = static_cast<scmp_datum_t>(::getpid());
  // The process id is fixed when the filter is built, so the filter has to be built in the very
  // process that will run under it. The first argument of tgkill is the thread group, which equals
  // getpid for every thread of the process.
  seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(kill), 1, SCMP_A0(SCMP_CMP_EQ, self));
  seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, self));
  Refuse(ctx, {"socket", "socketpair"}, EACCES);
}

// A deny list on top of a default that allows, the reverse of the extractor profile, because the
// helper programs may need calls nobody listed. Sockets that are already open keep working, as
// only the creation of new ones is refused.
void BuildHelperFilter(scmp_filter_ctx ctx) {
  Refuse(ctx, {"socket", "socketpair"}, EACCES);
  Refuse(ctx,
         {"ptrace", "process_vm_readv", "process_vm_writev", "pidfd_getfd", "bpf", "perf_event_open", "userfaultfd",
          "keyctl", "add_key", "request_key", "mount", "umount2", "pivot_root", "unshare", "setns", "io_uring_setup",
          "io_uring_enter", "io_uring_register", "kexec_load", "init_module", "finit_module", "personality"},
         EPERM);
  seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(ioctl), 1,
                   SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(TIOCSTI)));
}

}  // namespace

bool LandlockAvailable() {
  // With no attributes and this flag the call creates nothing and returns the ABI version, 1 or
  // higher, or -1 where Landlock is absent or switched off.
  return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1;
}

bool SeccompAvailable() {
  // The call fails only if the kernel was built without seccomp; 0 means that it is present and
  // not in use by this process.
  return ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0;
}

void LogLine(const std::string& text) {
  // The line is put together first and handed over in one write, so that its parts are not mixed
  // with output of other processes. A failed write is ignored, as there is no other place to
  // report it.
  const std::string line = "textExtractor: " + text + "\n";
  [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
}

void CloseInheritedDescriptors(const std::vector<int>& keep) {
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    // If 0, 1 or 2 was closed at the start, open may have returned that very number, and closing
    // it would undo the redirection.
    if (null_fd > 2) ::close(null_fd);
  }
  // Sorting lets one pass close the gaps between kept descriptors. With `keep` {7, 5} the list is
  // {2, 5, 7}: 2 is below the start of 3 and is skipped, then 3 to 4 and 6 are closed, and the
  // last call closes everything from 8 up. Duplicates and negative numbers fall below `from` and
  // are skipped too.
  std::vector<int> kept = keep;
  kept.push_back(2);
  std::sort(kept.begin(), kept.end());
  unsigned from = 3;
  for (const int fd : kept) {
    if (fd < static_cast<int>(from)) continue;
    if (static_cast<unsigned>(fd) > from && ::syscall(SYS_close_range, from, fd - 1, 0) != 0)
      for (int f = static_cast<int>(from); f < fd; ++f) ::close(f);
    from = static_cast<unsigned>(fd) + 1;
  }
  // Kernels without close_range get a loop up to the descriptor limit of the process instead.
  if (::syscall(SYS_close_range, from, ~0U, 0) != 0) {
    const long max = ::sysconf(_SC_OPEN_MAX);
    for (long f = from; f < max; ++f) ::close(static_cast<int>(f));
  }
}

std::string SetResourceLimits(const TResourceLimits& limits) {
  std::string missing;
  // Soft and hard limit are set to the same value, so an unprivileged process cannot raise it
  // again. With a hard limit of 512 MB and a wish of 1 GB both become 512 MB. Failures are
  // gathered by name, giving an answer such as "could not limit core dumps, memory".
  auto set = [&missing](int resource, rlim_t value, const char* name) {
    rlimit now{};
    ::getrlimit(resource, &now);
    // Only ever lowered: a hard limit below the wish stays.
    const rlim_t hard = now.rlim_max == RLIM_INFINITY ? value : std::min(now.rlim_max, value);
    const rlimit wanted{hard, hard};
    if (::setrlimit(resource, &wanted) != 0) missing += std::string(missing.empty() ? "" : ", ") + name;
  };
  set(RLIMIT_CORE, 0, "core dumps");
  if (limits.memory_bytes && !kSanitized) set(RLIMIT_AS, limits.memory_bytes, "memory");
  if (limits.file_bytes) {
    // A write over the limit fails with EFBIG instead of ending the process.
    ::signal(SIGXFSZ, SIG_IGN);
    set(RLIMIT_FSIZE, limits.file_bytes, "file size");
  }
  return missing.empty() ? std::string() : "could not limit " + missing;
}

// RLIMIT_CPU counts from the start of the process and not from this call, so the time already used
// is added to the budget. With 3 s of user and 1 s of system time used, a budget of 10 sets the
// limit to 4 + 1 + 10 = 15 s; the extra second makes up for dropped fractions.
void StartCpuBudget(unsigned seconds) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const rlim_t used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
  rlimit now{};
  ::getrlimit(RLIMIT_CPU, &now);
  // Only the soft limit moves. A lowered hard limit could not be raised again by an unprivileged
  // process, and the next document would then have no time left.
  rlimit wanted{used + seconds, now.rlim_max};
  // setrlimit rejects a soft limit above the hard one, which would leave the old limit of the
  // previous document in force.
  if (now.rlim_max != RLIM_INFINITY && wanted.rlim_cur > now.rlim_max) wanted.rlim_cur = now.rlim_max;
  ::setrlimit(RLIMIT_CPU, &wanted);
}

void InstallCpuLimitAnswer(int fd) {
  std::string frame;
  PutU32(frame, kMsgCopyData);
  PutU32(frame, kCodeError);
  PutU32(frame, 4);
  PutU32(frame, kErrCpuLimit);
  // Copies exactly kHeaderSize + 4 bytes, so the values put in above must add up to at least that
  // length.
  std::memcpy(g_cpu_frame, frame.data(), sizeof g_cpu_frame);
  // Frame and descriptor are in place before the handler is installed, so a signal cannot find
  // them half set.
  g_cpu_fd = fd;
  struct sigaction sa {};
  sa.sa_handler = OnCpuLimit;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGXCPU, &sa, nullptr);
}

std::string RestrictFileAccess(const std::string& writable_folder, const std::vector<std::string>& writable_files,
                               bool may_execute) {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return "Landlock is not available on this kernel: writes are not confined to the temporary folder";
  // Only rights known to the running kernel may be asked for, as it rejects the whole rule set
  // over one unknown bit. On ABI 1 truncation is therefore not controlled, on ABI 3 and later it
  // is.
  uint64_t handled = kFsAbi1;
  if (abi >= 2) handled |= kFsRefer;
  if (abi >= 3) handled |= kFsTruncate;
  landlock_ruleset_attr attr{};
  attr.handled_access_fs = handled;
  const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset < 0) return std::string("Landlock refused a rule set: ") + std::strerror(errno);
  const uint64_t read = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR |
                        (may_execute ? LANDLOCK_ACCESS_FS_EXECUTE : 0);
  // Rights granted along a path add up, so this one rule makes everything readable and the later
  // rules only add writing. After the first failure `ok` skips all remaining steps, and the rule
  // set is then never applied.
  bool ok = AddPathRule(ruleset, "/", read);
  if (ok && !writable_folder.empty())
    ok = AddPathRule(ruleset, writable_folder, handled & ~LANDLOCK_ACCESS_FS_EXECUTE);
  for (const std::string& file : writable_files)
    if (ok) ok = AddPathRule(ruleset, file, LANDLOCK_ACCESS_FS_WRITE_FILE | (handled & kFsTruncate));
  // The kernel lets an unprivileged process restrict itself only after it has given up gaining
  // privileges through exec, so this has to come before the next call.
  if (ok) ok = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
  if (ok) ok = ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(ruleset);
  return ok ? std::string() : std::string("Landlock could not be applied: ") + std::strerror(error);
}

std::string RestrictSystemCalls(TSyscallProfile profile) {
  const bool extractor = profile == TSyscallProfile::Extractor;
  // The default action decides what a missing rule means: refusal for the extractor, permission
  // for the helpers.
  scmp_filter_ctx ctx = seccomp_init(extractor ? SCMP_ACT_ERRNO(EPERM) : SCMP_ACT_ALLOW);
  if (!ctx) return "seccomp is not available: system calls are not filtered";
  if (extractor)
    BuildExtractorFilter(ctx);
  else
    BuildHelperFilter(ctx);
  // From here on the filter binds this process and whatever it starts, and it cannot be removed.
  // The context is only the description of the filter and is released whether or not loading
  // worked.
  const int rc = seccomp_load(ctx);
  seccomp_release(ctx);
  // libseccomp returns the error as a negative number and not through errno, hence the changed
  // sign.
  if (rc != 0) return std::string("seccomp is not available on this kernel (") + std::strerror(-rc) +
                      "): system calls are not filtered";
  return {};
}

}  // namespace j8::extract
