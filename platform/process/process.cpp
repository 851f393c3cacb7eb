#include "platform/process/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/sys/clock.h"

extern char** environ;

namespace j8::plat {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds until `deadline`; 0 once it has passed.
int MillisUntil(SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until the process `pid` has ended or `deadline` has passed; false on
// time-out. A child is not reaped. Without a process descriptor (an old
// kernel) it answers true at once, and the caller's wait has no limit.
bool EndsBy(pid_t pid, SteadyClock::time_point deadline) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;
  int n;
  do {
    pollfd p{fd, POLLIN, 0};
    n = ::poll(&p, 1, MillisUntil(deadline));
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n != 0;
}

// The state letter and the processor time (clock ticks) of one /proc stat
// file.
bool ReadStat(const std::string& path, char& state, uint64_t& ticks) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  // The program's name in parentheses may hold blanks: fields follow the
  // last ')'. The state is field 3; utime and stime are fields 14 and 15.
  const char* p = std::strrchr(buf, ')');
  if (!p || p[1] != ' ') return false;
  state = p[2];
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
    return false;
  ticks = utime + stime;
  return true;
}

// Adds `pid` (all its threads) and, when `depth` allows, its children to
// `activity`; false when `pid` is gone.
bool AddActivity(pid_t pid, int depth, ProcessActivity& activity, uint64_t& ticks) {
  const std::string dir = "/proc/" + std::to_string(pid);
  char state = 0;
  uint64_t own = 0;
  if (!ReadStat(dir + "/stat", state, own)) return false;
  ticks += own;
  activity.runnable = activity.runnable || state == 'R';
  std::vector<pid_t> children;
  if (DIR* tasks = ::opendir((dir + "/task").c_str())) {
    while (const dirent* e = ::readdir(tasks)) {
      if (e->d_name[0] == '.') continue;
      const std::string task = dir + "/task/" + e->d_name;
      char s = 0;
      uint64_t unused = 0;
      if (!activity.runnable && ReadStat(task + "/stat", s, unused) && s == 'R') activity.runnable = true;
      if (depth <= 0) continue;
      std::ifstream list(task + "/children");
      for (pid_t child; list >> child;) children.push_back(child);
    }
    ::closedir(tasks);
  }
  for (const pid_t child : children) AddActivity(child, depth - 1, activity, ticks);
  return true;
}

// Enough for a helper and the programs it starts, and for the extraction
// process, its launcher and the launcher's helpers.
constexpr int kDescendantDepth = 4;

}  // namespace

std::optional<ProcessActivity> ReadProcessActivity(pid_t pid, bool with_descendants) {
  ProcessActivity activity;
  uint64_t ticks = 0;
  if (pid <= 0 || !AddActivity(pid, with_descendants ? kDescendantDepth : 0, activity, ticks)) return std::nullopt;
  static const long per_second = std::max(1L, ::sysconf(_SC_CLK_TCK));
  activity.cpu_ms = ticks * 1000 / static_cast<uint64_t>(per_second);
  return activity;
}

pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                   const SpawnOptions& options) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.working_folder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
  if (options.hidden) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (!options.output_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, options.output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  bool search = program.find('/') == std::string::npos;
  int rc = search ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                  : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

std::optional<int> RunCapturingOutput(const std::vector<std::string>& args, std::string& out,
                                      const CaptureLimits& limits) {
  if (args.empty()) return std::nullopt;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  int errs[2] = {-1, -1};
  if (limits.error_out && ::pipe2(errs, O_CLOEXEC) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  int ins[2] = {-1, -1};
  if (limits.input && (limits.input->size() > 4096 || ::pipe2(ins, O_CLOEXEC) != 0)) {
    for (int fd : {fds[0], fds[1], errs[0], errs[1]})
      if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (limits.input)
    posix_spawn_file_actions_adddup2(&actions, ins[0], 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (limits.input) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  if (limits.error_out)
    posix_spawn_file_actions_adddup2(&actions, errs[1], 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (errs[1] >= 0) ::close(errs[1]);
  if (ins[0] >= 0) ::close(ins[0]);
  if (rc != 0) {
    ::close(fds[0]);
    if (errs[0] >= 0) ::close(errs[0]);
    if (ins[1] >= 0) ::close(ins[1]);
    return std::nullopt;
  }
  if (ins[1] >= 0) {
    // The text fits the pipe at once, so a child that never reads it does
    // not block us; one that already ended must not end us (SIGPIPE is held
    // on this thread meanwhile and a raised one taken back).
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    bool broken = false;
    for (size_t at = 0; at < limits.input->size();) {
      const ssize_t n = ::write(ins[1], limits.input->data() + at, limits.input->size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        broken = n < 0 && errno == EPIPE;
        break;
      }
      at += static_cast<size_t>(n);
    }
    ::close(ins[1]);
    if (broken) {
      const timespec none = {0, 0};
      sigtimedwait(&pipe_set, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  }

  // Real time, not the process clock: this waits for a real child process.
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(limits.timeout_ms);
  // At a passed deadline: true when the child is to be ended; otherwise (a
  // child at work within its processor time) the next look is a second on.
  uint64_t cpu_seen = 0;
  const auto give_up = [&] {
    if (!limits.cpu_ms) return true;
    // Our child, not yet reaped, is in /proc until it is; not to be read
    // there (a confined caller) keeps the real-time limit.
    const std::optional<ProcessActivity> now = ReadProcessActivity(pid, true);
    if (!now || now->cpu_ms >= limits.cpu_ms || (!now->runnable && now->cpu_ms == cpu_seen)) return true;
    cpu_seen = now->cpu_ms;
    deadline = SteadyClock::now() + std::chrono::seconds(1);
    return false;
  };
  const size_t kept_before = out.size();
  constexpr size_t kMaxErrorOutput = 4096;
  bool killed = false;
  // Reads both pipes until standard output ends; standard error is read
  // alongside so that a child writing much of it never blocks.
  for (;;) {
    int wait_ms = -1;
    if (limits.timeout_ms) {
      wait_ms = MillisUntil(deadline);
      if (wait_ms == 0) {
        if (give_up()) {
          killed = true;
          break;
        }
        continue;
      }
    }
    pollfd p[2] = {{fds[0], POLLIN, 0}, {errs[0], POLLIN, 0}};
    int n = ::poll(p, errs[0] >= 0 ? 2 : 1, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) continue;  // the deadline, looked at above
    if (n < 0) break;
    char buf[16384];
    if (errs[0] >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t got = ::read(errs[0], buf, sizeof buf);
      if (got > 0) {
        const size_t room = kMaxErrorOutput - std::min(kMaxErrorOutput, limits.error_out->size());
        limits.error_out->append(buf, std::min(room, static_cast<size_t>(got)));
      } else if (got == 0 || errno != EINTR) {
        ::close(errs[0]);
        errs[0] = -1;
      }
    }
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const size_t room = limits.max_output - std::min(limits.max_output, out.size() - kept_before);
    if (static_cast<size_t>(got) > room && limits.fail_when_over) {
      killed = true;
      break;
    }
    out.append(buf, std::min(room, static_cast<size_t>(got)));
  }
  ::close(fds[0]);
  // The output can end before the child does (it closed its output and runs
  // on): the time limit holds until the child has ended.
  if (!killed && limits.timeout_ms)
    while (!EndsBy(pid, deadline))
      if (give_up()) {
        killed = true;
        break;
      }
  if (killed) ::kill(pid, SIGKILL);  // our own child
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // What the child wrote to its errors before it ended.
  if (errs[0] >= 0) {
    // Not blocking: something the child left behind may hold the pipe open.
    ::fcntl(errs[0], F_SETFL, O_NONBLOCK);
    char buf[4096];
    ssize_t got;
    while ((got = ::read(errs[0], buf, sizeof buf)) > 0 && limits.error_out->size() < kMaxErrorOutput)
      limits.error_out->append(buf, std::min(kMaxErrorOutput - limits.error_out->size(), static_cast<size_t>(got)));
    ::close(errs[0]);
  }
  if (killed || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

std::optional<int> WaitForExit(pid_t pid, uint32_t timeout_ms) {
  uint64_t start = TickMillis();
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return status;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (TickMillis() - start >= timeout_ms) return std::nullopt;
    SleepMillis(10);
  }
}

bool IsProcessAlive(pid_t pid) {
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::string SelfExePath() {
  char buf[PATH_MAX];
  if (::realpath("/proc/self/exe", buf)) return buf;
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool IsDebuggerAttached() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
  }
  return false;
}

namespace {

int OpenPidFd(pid_t pid) { return pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1; }

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The real user id of a process, from /proc/<pid>/status; -1 when unknown.
long ProcessUid(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Uid:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
  return -1;
}

}  // namespace

bool IsProcessOfProgram(pid_t pid, const std::string& program_path) {
  if (pid <= 0 || program_path.empty()) return false;
  if (ProcessUid(pid) != static_cast<long>(::geteuid())) return false;
  const std::string exe = RealPath("/proc/" + std::to_string(pid) + "/exe");
  return !exe.empty() && exe == RealPath(program_path);
}

bool WaitForProcessEnd(pid_t pid, uint32_t timeout_ms) {
  // No process descriptor: the process is gone (or never was).
  const bool ended = pid <= 0 || EndsBy(pid, SteadyClock::now() + std::chrono::milliseconds(timeout_ms));
  if (ended) {
    int status;
    ::waitpid(pid, &status, WNOHANG);  // fails harmlessly when it is not our child
  }
  return ended;
}

bool KillProcessOfProgram(pid_t pid, const std::string& program_path) {
  const int fd = OpenPidFd(pid);
  if (fd < 0) return false;
  bool sent = IsProcessOfProgram(pid, program_path) &&
              ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0;
  ::close(fd);
  if (sent) WaitForProcessEnd(pid, 1000);
  return sent;
}

void ExitProcessNow(int status) { ::_exit(status); }

std::string LinuxProgramFileName(const std::string& windows_name) {
  auto ends_with = [&](const char* ext) {
    size_t n = 4;
    if (windows_name.size() < n) return false;
    return std::equal(windows_name.end() - static_cast<long>(n), windows_name.end(), ext,
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  };
  if (ends_with(".exe")) return windows_name.substr(0, windows_name.size() - 4);
  if (ends_with(".dll")) return windows_name.substr(0, windows_name.size() - 4) + ".so";
  return windows_name;
}

}  // namespace j8::plat
