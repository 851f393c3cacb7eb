#include "extractor/helper_launcher.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

int g_launcher_fd = -1;
std::string g_copy_folder;

bool ReadExactly(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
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

// Runs one helper in a child of the launcher that forbids itself every
// write first, so the helper it starts inherits that; the child sends the
// reply itself.
void ServeOne(int fd, const std::string& program, const THelperProgram& helper, const std::string& file,
              uint32_t timeout_ms) {
  const pid_t child = ::fork();
  if (child < 0) {
    SendReply(fd, -1, {});
    return;
  }
  if (child == 0) {
    // The output of a helper goes to a pipe; its errors to /dev/null.
    if (const std::string missing = RestrictFileAccess({}, {"/dev/null"}, true); !missing.empty()) LogLine(missing);
    std::vector<std::string> args{program};
    args.insert(args.end(), helper.options.begin(), helper.options.end());
    args.push_back(file);
    std::string out;
    const int status = plat::RunCapturingOutput(args, out, {kMaxHelperOutput, true, timeout_ms}).value_or(-1);
    SendReply(fd, status, out);
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that died before answering leaves the requester waiting.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) SendReply(fd, -1, {});
}

}  // namespace

void RunHelperLauncher(int fd, const std::string& temp_folder) {
  std::vector<std::string> programs;
  for (const THelperProgram& h : HelperPrograms()) programs.push_back(FindProgram(h.name));
  for (;;) {
    uint32_t head[3];
    if (!ReadExactly(fd, head, sizeof head) || head[2] > 65536) break;
    std::string file(head[2], '\0');
    if (!ReadExactly(fd, file.data(), file.size())) break;
    const uint32_t index = head[0];
    if (index >= programs.size() || !IsCopyInFolder(file, temp_folder)) {
      LogLine("the launcher refused a request for an unlisted program or file");
      if (!SendReply(fd, -1, {})) break;
      continue;
    }
    if (programs[index].empty()) {
      if (!SendReply(fd, -2, {})) break;
      continue;
    }
    ServeOne(fd, programs[index], HelperPrograms()[index], file, head[1]);
  }
  RemoveFolder(temp_folder);
  plat::ExitProcessNow(0);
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
    return plat::RunCapturingOutput(args, out, {kMaxHelperOutput, true, timeout_ms}).value_or(-1);
  }
  std::string request;
  PutU32(request, static_cast<uint32_t>(index));
  PutU32(request, timeout_ms);
  PutU32(request, static_cast<uint32_t>(file.size()));
  request += file;
  uint32_t head[2];
  if (!SendAll(g_launcher_fd, request) || !ReadExactly(g_launcher_fd, head, sizeof head) ||
      head[1] > kMaxHelperOutput)
    return -1;
  std::string reply(head[1], '\0');
  if (!ReadExactly(g_launcher_fd, reply.data(), reply.size())) return -1;
  out += reply;
  return static_cast<int>(head[0]);
}

}  // namespace j8::extract
