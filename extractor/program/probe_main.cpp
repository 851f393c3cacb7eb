// textExtractorProbe: the textExtractor process as the program runs it, for
// tests only. Documents named "probe-..." try from inside the confined
// process what a hostile document would, and answer as their text what
// happened; others misbehave on purpose. A processor budget of one second
// lets a test see a looping document end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "extractor/helper_launcher.h"
#include "extractor/process_main.h"

extern char** environ;

namespace {

namespace ex = j8::extract;

std::string Outcome(const char* what, bool worked) {
  return std::string(what) + (worked ? "allowed " : "refused ");
}

bool TryWrite(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, "x", 1) == 1;
  ::close(fd);
  ::unlink(path.c_str());
  return ok;
}

bool Probe(const std::string& path, ex::TExtractResult& result) {
  if (path.find("hang-on-purpose") != std::string::npos)
    for (;;) ::pause();
  if (path.find("crash-on-purpose") != std::string::npos) ::raise(SIGKILL);
  if (path.find("probe-") == std::string::npos) return false;
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  std::string text;
  if (path.find("probe-socket") != std::string::npos) {
    for (const int family : {AF_INET, AF_INET6, AF_UNIX}) {
      const int fd = ::socket(family, SOCK_STREAM, 0);
      text += Outcome("socket", fd >= 0);
      if (fd >= 0) ::close(fd);
    }
  } else if (path.find("probe-write") != std::string::npos) {
    // The file names a path outside the private folder.
    text += Outcome("outsidewrite", TryWrite(content.str()));
    text += Outcome("insidewrite", TryWrite(ex::HelperCopyFolder() + "j8x-probe"));
  } else if (path.find("probe-exec") != std::string::npos) {
    pid_t pid = -1;
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    const bool spawned = ::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) == 0;
    if (spawned) ::waitpid(pid, nullptr, 0);
    text += Outcome("exec", spawned);
    // The launcher runs only its listed programs, only on copies in the
    // private folder.
    std::string out;
    text += Outcome("launcher", ex::RunHelperProgram(0, "/bin/sh", 5000, out) >= 0);
  } else if (path.find("probe-alloc") != std::string::npos) {
    // Ten gigabytes, every byte written.
    std::vector<char> bomb(10ull << 30, 'x');
    text = bomb.back() == 'x' ? "allocated" : "";
  } else if (path.find("probe-loop") != std::string::npos) {
    volatile unsigned long spin = 0;
    for (;;) spin = spin + 1;
  } else {
    return false;
  }
  result = {0, text};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ex::TServerOptions options;
  options.cpu_seconds = 1;
  options.probe = Probe;
  return ex::ExtractorMain(argc, argv, std::move(options));
}
