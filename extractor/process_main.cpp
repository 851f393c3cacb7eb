#include "extractor/process_main.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/temp_file.h"
#include "extractor/confinement.h"
#include "extractor/helper_launcher.h"

#if defined(__SANITIZE_ADDRESS__)
// The leak check at exit stops the process's threads with ptrace, which the
// confined process may not use. (In this unit, which every extraction
// program links.)
extern "C" int __lsan_is_turned_off() {
  return 1;
}
#endif

namespace j8::extract {
namespace {

bool ParseNumber(const char* text, long& value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end && *end == '\0' && value >= 0;
}

// A folder of this process inside the user's private temporary folder
// (ending in "/"); empty when it cannot be made.
std::string MakePrivateFolder() {
  std::string pattern = GetSystemTempFolder() + "j8x-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return {};
  return std::string(buf.data()) + "/";
}

// Forks the helper launcher; answers our end of its socket, or -1.
int StartLauncher(int channel, const std::string& folder) {
  int sv[2];
  if (folder.empty() || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(sv[0]);
    ::close(sv[1]);
    return -1;
  }
  if (pid == 0) {
    ::close(channel);
    CloseInheritedDescriptors({sv[1]});
    SetResourceLimits({kMemoryLimitBytes, kFileLimitBytes});
    if (const std::string missing = RestrictSystemCalls(TSyscallProfile::Helper); !missing.empty())
      LogLine("launcher: " + missing);
    RunHelperLauncher(sv[1], folder);
  }
  ::close(sv[1]);
  return sv[0];
}

}  // namespace

int ExtractorMain(int argc, char** argv, TServerOptions options) {
  long fd = -1, parent = -1;
  if (argc != 3 || !ParseNumber(argv[1], fd) || !ParseNumber(argv[2], parent)) return 2;
  struct stat st {};
  if (fd > 1024 || ::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) return 2;
  const int channel = static_cast<int>(fd);

  // End with the program that started us, even when it is killed.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != static_cast<pid_t>(parent)) return 0;
  ::signal(SIGPIPE, SIG_IGN);
  LowerOwnPriority();

  const std::string folder = MakePrivateFolder();
  const int launcher = StartLauncher(channel, folder);
  if (launcher < 0) LogLine("the helper launcher could not be started: the older Office formats and RTF are not read");
  CloseInheritedDescriptors(launcher < 0 ? std::vector<int>{channel} : std::vector<int>{channel, launcher});
  std::vector<std::string> missing;
  missing.push_back(SetResourceLimits({kMemoryLimitBytes, kFileLimitBytes}));
  InstallCpuLimitAnswer(channel);
  missing.push_back(RestrictFileAccess(folder, {}));
  missing.push_back(RestrictSystemCalls(TSyscallProfile::Extractor));
  for (const std::string& m : missing)
    if (!m.empty()) LogLine(m);
  if (launcher >= 0) UseHelperLauncher(launcher, folder);
  if (options.cpu_seconds == 0) options.cpu_seconds = kCpuSecondsPerDocument;

  TExtractorServer server(channel, std::move(options));
  return server.Run();
}

}  // namespace j8::extract
