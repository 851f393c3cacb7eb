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

// Without XDG_RUNTIME_DIR: a folder below the user's own cache folder, which
// no other user can create first (a fixed name in /tmp can be squatted by
// anyone). The host name keeps machines that share a home apart. With no home
// either, a private folder of this process, made by mkdtemp.
std::filesystem::path FallbackFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path base;
  if (cache && *cache == '/')
    base = cache;
  else if (home && *home == '/')
    base = std::filesystem::path(home) / ".cache";
  if (base.empty()) {
    static const std::string made = [] {
      std::string pattern = "/tmp/j8-" + std::to_string(::geteuid()) + "-XXXXXX";
      return ::mkdtemp(pattern.data()) ? pattern : std::string();
    }();
    if (made.empty()) throw Exception("cannot create a private runtime folder: " + std::string(std::strerror(errno)));
    return made;
  }
  std::error_code ec;
  std::filesystem::create_directories(base, ec);  // the user's own folder; its mode is the user's choice
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || !*host) std::strcpy(host, "localhost");
  return base / ("j8-runtime-" + std::string(host));
}

}  // namespace

std::filesystem::path RuntimeFolder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path dir;
  if (xdg && *xdg)
    dir = std::filesystem::path(xdg) / "j8";
  else
    dir = FallbackFolder();
  EnsurePrivateFolder(dir);
  return dir;
}

std::filesystem::path RuntimeSubfolder(const char* sub) {
  auto dir = RuntimeFolder() / sub;
  EnsurePrivateFolder(dir);
  return dir;
}

}  // namespace j8::plat
