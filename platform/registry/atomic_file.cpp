/*
 * Replaces a file through a temporary one beside it, in an order that matters: the data is flushed
 * before the rename makes it visible, and the folder is flushed after it. The steps first ask the
 * injected fault, and a failure after the open goes through one clean-up path.
 */
#include "platform/registry/atomic_file.h"

#include "platform/files/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace j8::plat {
namespace {

std::mutex g_fault_mutex;
AtomicWriteFault g_fault;
// Together with the process id this keeps temporary names apart between threads and processes, as
// in "a.ini.tmp812-0".
std::atomic<unsigned> g_counter{0};

int Fault(std::string_view step) {
  // The lock is held while the fault runs, so a fault must not install another one.
  std::lock_guard<std::mutex> lock(g_fault_mutex);
  return g_fault ? g_fault(step) : 0;
}

std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void SetAtomicWriteFaultForTesting(AtomicWriteFault fault) {
  std::lock_guard<std::mutex> lock(g_fault_mutex);
  g_fault = std::move(fault);
}

int WriteFileAtomically(const std::string& path, std::string_view data, unsigned mode) {
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;
  const std::string tmp =
      path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(g_counter.fetch_add(1));

  int err = Fault("open");
  int fd = -1;
  if (!err) {
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    ::fchmod(fd, mode);  // not narrowed by the umask: an existing file keeps its mode
  }
  if (err) return err;

  auto fail = [&](int e) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return e;
  };
  // Empty data skips this step and its fault.
  if (!data.empty() && ((err = Fault("write")) || (err = WriteFully(fd, data)))) return fail(err);
  if ((err = Fault("fsync"))) return fail(err);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    // Stops the clean-up from closing the descriptor a second time.
    fd = -1;
    return fail(errno);
  }
  fd = -1;
  if ((err = Fault("rename"))) return fail(err);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  // Make the rename itself durable.
  int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return 0;
}

}  // namespace j8::plat
