#pragma once
// Named mutexes shared by the processes of one user, in place of the system's
// named mutex objects. A name is "held" while any process keeps a handle to
// it open; the kernel lets go of a handle when its process ends, so a crashed
// copy never leaves a name held.
//
// Backed by lock files in RuntimeSubfolder("locks"): a holder keeps a shared
// flock on the name's file; Exists() tests for an exclusive lock on a fresh
// open of that file. Test-and-take is serialised by a guard lock, so Create
// reports "already existed" exactly as an atomic create would.
#include <memory>
#include <string>

namespace j8::plat {

class NamedMutex {
 public:
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Opens or creates the named mutex and keeps it held until the handle is
  // destroyed. `already_existed` tells whether some handle (of this or another
  // process) was open before. Returns nullptr when the lock file cannot be
  // opened. Any thread.
  static std::unique_ptr<NamedMutex> Create(const std::string& name, bool* already_existed);

  // True when some process (this one included) holds a handle to `name`.
  // Never creates or holds anything itself. Any thread.
  static bool Exists(const std::string& name);

  const std::string& Name() const { return name_; }

 private:
  NamedMutex(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}
  std::string name_;
  int fd_;
};

}  // namespace j8::plat
