#include "platform/sync/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/sync/runtime_folder.h"

namespace j8::plat {
namespace {

// Names carry blanks, "!" and "\"; everything but [A-Za-z0-9_.-] is written
// as %XX so that the file name is safe and unique.
std::string LockFileName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-' || (c == '.' && !out.empty())) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out + ".lock";
}

int OpenLockFile(const std::string& file) {
  std::string path = (RuntimeSubfolder("locks") / file).string();
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

int FlockRetry(int fd, int op) {
  int r;
  do r = ::flock(fd, op);
  while (r != 0 && errno == EINTR);
  return r;
}

// True when the file is locked by some open file description other than a
// fresh one opened here.
bool IsLockedNow(const std::string& file) {
  int fd = OpenLockFile(file);
  if (fd < 0) return false;
  bool held = FlockRetry(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // also drops the exclusive lock when it was granted
  return held;
}

// Holds the guard lock of one name for its scope.
class GuardLock {
 public:
  explicit GuardLock(const std::string& file) : fd_(OpenLockFile(file + ".guard")) {
    if (fd_ >= 0) FlockRetry(fd_, LOCK_EX);
  }
  ~GuardLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  GuardLock(const GuardLock&) = delete;
  GuardLock& operator=(const GuardLock&) = delete;

 private:
  int fd_;
};

}  // namespace

NamedMutex::~NamedMutex() { ::close(fd_); }

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::string& name, bool* already_existed) {
  const std::string file = LockFileName(name);
  GuardLock guard(file);
  bool existed = IsLockedNow(file);
  if (already_existed) *already_existed = existed;
  int fd = OpenLockFile(file);
  if (fd < 0) return nullptr;
  if (FlockRetry(fd, LOCK_SH) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<NamedMutex>(new NamedMutex(name, fd));
}

bool NamedMutex::Exists(const std::string& name) {
  const std::string file = LockFileName(name);
  GuardLock guard(file);
  return IsLockedNow(file);
}

}  // namespace j8::plat
