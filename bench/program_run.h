#pragma once
// The real program (bin/j8 beside the bench) run over one folder in a
// private home of its own (HOME and the XDG folders moved there, the window
// offscreen), for the benches that measure the program as a person runs it:
// the folder is the only indexed root, with the given rule state as the
// settings store it. Only the child started here is ever ended.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace j8::bench {

namespace program_fs = std::filesystem;

class TProgramRun {
 public:
  // `home`: an empty folder of the bench's own; `state`: the rule as the
  // settings store it (2 names only, 4 names and text of all files).
  TProgramRun(std::string home, const std::string& tree, int state, const std::string& extra_ini = {})
      : home_(std::move(home)) {
    for (const char* d : {"", "/.config", "/.local/share", "/.cache", "/run", "/tmp"})
      program_fs::create_directories(home_ + d);
    for (const char* d : {"/run", "/.config", "/.cache"}) ::chmod((home_ + d).c_str(), 0700);
    program_fs::create_directories(DataFolder());
    std::ofstream(DataFolder() + "/state.ini")
        << "[LocalFilesIndexingOptions]\n000000.Name=/\n000000.State=1\n000001.Name=" << tree
        << "/\n000001.State=" << state << "\n"
        << extra_ini;
  }
  ~TProgramRun() { Stop(); }

  std::string DataFolder() const { return home_ + "/.local/share/J8 Desktop Search"; }

  bool Start() {
    const std::string bin = program_fs::read_symlink("/proc/self/exe").parent_path().string() + "/j8";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("HOME=", 0) && v.rfind("XDG_", 0) && v.rfind("TMPDIR=", 0) && v.rfind("QT_QPA_PLATFORM=", 0) &&
          v.rfind("DISPLAY=", 0))
        env.push_back(v);
    }
    env.push_back("HOME=" + home_);
    env.push_back("XDG_CONFIG_HOME=" + home_ + "/.config");
    env.push_back("XDG_DATA_HOME=" + home_ + "/.local/share");
    env.push_back("XDG_CACHE_HOME=" + home_ + "/.cache");
    env.push_back("XDG_RUNTIME_DIR=" + home_ + "/run");
    env.push_back("TMPDIR=" + home_ + "/tmp");
    env.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string arg0 = bin;
    char* argv[] = {arg0.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string out = home_ + "/out.txt";
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    const int rc = posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) pid_ = -1;
    started_ = std::chrono::steady_clock::now();
    return pid_ > 0;
  }

  // Waits (at most `limit_s`) for the first full scan's marker; answers the
  // seconds from the start, or a negative number when it did not come or
  // the program ended.
  double WaitFullScan(double limit_s) {
    const std::string marker = DataFolder() + "/allFiles-fullscancomplete.dat";
    while (Seconds() < limit_s) {
      if (program_fs::exists(marker)) return Seconds();
      if (Ended()) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }

  // Waits until the program used under 2% of a processor over 5 s (at most
  // `limit_s` more seconds); answers whether it settled.
  bool WaitIdle(double limit_s) {
    const double end = Seconds() + limit_s;
    double cpu = CpuSeconds();
    while (Seconds() < end && !Ended()) {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      const double now = CpuSeconds();
      if (now - cpu < 0.1) return true;
      cpu = now;
    }
    return false;
  }

  pid_t Pid() const { return pid_; }

  // The program's resident memory (VmRSS) in MB; -1 when not known.
  double ResidentMb() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return -1;
  }

  // User and system processor time of the program so far.
  double CpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> f;
    std::string cur;
    for (size_t i = close + 2; i < s.size(); ++i) {
      if (s[i] == ' ') {
        f.push_back(cur);
        cur.clear();
      } else {
        cur += s[i];
      }
    }
    if (f.size() < 13) return 0;
    return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  }

  bool Ended() {
    if (pid_ <= 0) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    return false;
  }

  // Asks the program to end (SIGTERM), waits up to 60 s, then kills it.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 600 && !Ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  std::string home_;
  pid_t pid_ = -1;
  std::chrono::steady_clock::time_point started_;
};

// The live and removed rows of a store ("<folder>/allj8.db"), read only;
// both -1 when it cannot be read.
inline void StoreRows(const std::string& db_path, int64_t& live, int64_t& removed) {
  live = removed = -1;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT sum(state != 2), sum(state = 2) FROM items", -1, &st, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      live = sqlite3_column_int64(st, 0);
      removed = sqlite3_column_int64(st, 1);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
}

// Runs a command (no shell) and answers its wall-clock seconds, or a
// negative number when it failed.
inline double TimedRun(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int st = 0;
  ::waitpid(pid, &st, 0);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? s : -1;
}

}  // namespace j8::bench
