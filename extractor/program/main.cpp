// textExtractor: the text-extraction process. Started by the program as
// "textExtractor <channel fd> <program pid>"; serves requests on the channel
// until told to close, until the channel closes, or until the program ends.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "extractor/server.h"

namespace {

bool ParseNumber(const char* text, long& value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end && *end == '\0' && value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  long fd = -1, parent = -1;
  if (argc != 3 || !ParseNumber(argv[1], fd) || !ParseNumber(argv[2], parent)) return 2;
  struct stat st {};
  if (fd > 1024 || ::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) return 2;

  // End with the program that started us, even when it is killed.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != static_cast<pid_t>(parent)) return 0;
  ::signal(SIGPIPE, SIG_IGN);
  j8::extract::LowerOwnPriority();

  j8::extract::TExtractorServer server(static_cast<int>(fd));
  return server.Run();
}
