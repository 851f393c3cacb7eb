#include "platform/sync/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/exception.h"

namespace j8::plat {
namespace {

// Creates `dir` (mode 0700) when missing and checks that it is a private
// folder of this user.
void EnsurePrivateFolder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw Exception("cannot create folder " + dir.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    throw Exception("cannot inspect folder " + dir.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) throw Exception("not a folder: " + dir.string());
  if (st.st_uid != ::geteuid()) throw Exception("folder of another user: " + dir.string());
  if ((st.st_mode & 077) != 0) throw Exception("folder open to other users: " + dir.string());
}

}  // namespace

std::filesystem::path RuntimeFolder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path dir;
  if (xdg && *xdg)
    dir = std::filesystem::path(xdg) / "j8";
  else
    dir = "/tmp/j8-" + std::to_string(::geteuid());
  EnsurePrivateFolder(dir);
  return dir;
}

std::filesystem::path RuntimeSubfolder(const char* sub) {
  auto dir = RuntimeFolder() / sub;
  EnsurePrivateFolder(dir);
  return dir;
}

}  // namespace j8::plat
