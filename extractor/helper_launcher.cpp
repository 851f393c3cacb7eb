/*
 * Runs the helper programs on behalf of a process that may start none, by passing numbered
 * requests over a socket. RunHelperProgram sends a program number, a time-out and a file name and
 * waits for the status and output; Serve, in a child of the launcher, checks the request, runs the
 * helper and replies. Requests and replies strictly alternate on the channel, so a caller must
 * finish one before starting another. UseHelperLauncher has to be called before the first copy is
 * written, or the copies land outside the folder the launcher accepts.
 */
#include "extractor/helper_launcher.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/temp_file.h"
#include "extractor/confinement.h"
#include "extractor/formats.h"
#include "extractor/protocol.h"
#include "platform/files/file_system.h"
#include "platform/process/process.h"

namespace j8::extract {
namespace {

// A negative number means that no launcher is in use, and RunHelperProgram then starts the helper
// itself.
int g_launcher_fd = -1;
std::string g_copy_folder;

bool ReadExactly(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    // A stream socket may hand over fewer bytes than asked for, hence the loop. Zero means the
    // other end closed, which fails even after part of the data arrived.
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // Without MSG_NOSIGNAL, writing to a closed channel would raise SIGPIPE and end the process
    // instead of returning an error.
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A reply: i32 status, u32 length, the output.
bool SendReply(int fd, int status, const std::string& out) {
  std::string reply;
  PutU32(reply, static_cast<uint32_t>(status));
  PutU32(reply, static_cast<uint32_t>(out.size()));
  reply += out;
  return SendAll(fd, reply);
}

// A copy the launcher accepts: a regular file (not a link) directly inside
// the private folder, named as the extraction process names its copies.
bool IsCopyInFolder(const std::string& file, const std::string& folder) {
  // The folder must end in a slash, since names are appended to it directly: with "/tmp/a/" the
  // file "/tmp/a/j8x-1.doc" leaves the name "j8x-1.doc".
  if (file.size() <= folder.size() || file.compare(0, folder.size(), folder) != 0) return false;
  const std::string name = file.substr(folder.size());
  if (name.find('/') != std::string::npos || !name.starts_with("j8x-")) return false;
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void RemoveFolder(const std::string& folder) {
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") ::unlink((folder + name).c_str());
    }
    ::closedir(dir);
  }
  ::rmdir(folder.c_str());
}

// Serves requests until the channel closes.
void Serve(int fd, const std::string& temp_folder) {
  std::vector<std::string> programs;
  // Looked up once and kept at the same positions as HelperPrograms(), with an empty entry for a
  // program that is not installed, so request numbers fit both lists.
  for (const THelperProgram& h : HelperPrograms()) programs.push_back(FindProgram(h.name));
  for (;;) {
    uint32_t head[3];
    // The three numbers are program, time-out and name length. The length is checked before memory
    // is taken for it, and a larger one ends the service, as the stream could not be followed
    // further.
    if (!ReadExactly(fd, head, sizeof head) || head[2] > 65536) return;
    std::string file(head[2], '\0');
    if (!ReadExactly(fd, file.data(), file.size())) return;
    const uint32_t index = head[0];
    // Stays -2 when the program is not installed, which lets ExtractWithHelper go on to the next
    // one, such as antiword after catdoc.
    int status = -2;
    std::string out;
    if (index >= programs.size() || !IsCopyInFolder(file, temp_folder)) {
      LogLine("the launcher refused a request for an unlisted program or file");
      status = -1;
    } else if (!programs[index].empty()) {
      const THelperProgram& helper = HelperPrograms()[index];
      std::vector<std::string> args{programs[index]};
      args.insert(args.end(), helper.options.begin(), helper.options.end());
      args.push_back(file);
      std::string errors;
      status = plat::RunCapturingOutput(args, out, {kMaxHelperOutput, true, head[1], &errors, kHelperCpuSeconds * 1000}).value_or(-1);
      status = HelperOutcome(status, out, errors);
    }
    if (!SendReply(fd, status, out)) return;
  }
}

}  // namespace

void RunHelperLauncher(int fd, const std::string& temp_folder) {
  // The requests are served by a child that forbids itself every write
  // first (the helpers it starts inherit that); this process only waits for
  // it, then removes the private folder, which the child could not.
  const pid_t child = ::fork();
  if (child == 0) {
    // The output and the errors of a helper go to pipes.
    if (const std::string missing = RestrictFileAccess({}, {"/dev/null"}, true); !missing.empty())
      LogLine("launcher: " + missing);
    Serve(fd, temp_folder);
    plat::ExitProcessNow(0);
  }
  ::close(fd);
  // The child may still be using the copies, so the folder is removed only after it has ended. If
  // the fork failed there is nothing to wait for.
  if (child > 0)
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  RemoveFolder(temp_folder);
  plat::ExitProcessNow(0);
}

int HelperOutcome(int status, const std::string& out, const std::string& errors) {
  // Messages beside real text are mere warnings: status 0 with "abc" stays 0, while status 0 with
  // only a line break and a message becomes 1.
  if (status != 0 || errors.empty()) return status;
  const bool blank = std::all_of(out.begin(), out.end(), [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; });
  return blank ? 1 : status;
}

void UseHelperLauncher(int fd, const std::string& temp_folder) {
  g_launcher_fd = fd;
  g_copy_folder = temp_folder;
}

std::string HelperCopyFolder() {
  return g_copy_folder.empty() ? GetSystemTempFolder() : g_copy_folder;
}

int RunHelperProgram(size_t index, const std::string& file, uint32_t timeout_ms, std::string& out) {
  if (index >= HelperPrograms().size()) return -1;
  const THelperProgram& helper = HelperPrograms()[index];
  if (g_launcher_fd < 0) {
    const std::string program = FindProgram(helper.name);
    if (program.empty()) return -2;
    std::vector<std::string> args{program};
    args.insert(args.end(), helper.options.begin(), helper.options.end());
    args.push_back(file);
    std::string errors;
    const int status = plat::RunCapturingOutput(args, out, {kMaxHelperOutput, true, timeout_ms, &errors, kHelperCpuSeconds * 1000}).value_or(-1);
    return HelperOutcome(status, out, errors);
  }
  std::string request;
  PutU32(request, static_cast<uint32_t>(index));
  PutU32(request, timeout_ms);
  PutU32(request, static_cast<uint32_t>(file.size()));
  request += file;
  uint32_t head[2];
  // The reply's length is held to the same bound as a helper's output before memory is taken for
  // it. A broken channel counts as a failed helper, -1, not as a missing one.
  if (!SendAll(g_launcher_fd, request) || !ReadExactly(g_launcher_fd, head, sizeof head) ||
      head[1] > kMaxHelperOutput)
    return -1;
  std::string reply(head[1], '\0');
  if (!ReadExactly(g_launcher_fd, reply.data(), reply.size())) return -1;
  out += reply;
  // The status travelled as an unsigned number; the cast restores the negative ones, so 4294967294
  // is -2 again.
  return static_cast<int>(head[0]);
}

}  // namespace j8::extract
