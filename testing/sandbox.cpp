/*
 * Builds a temporary folder tree, points the environment into it, and undoes both at the end. Each
 * variable change goes through SetEnv, which records the earlier value in saved_; the destructor
 * puts those back and then deletes the tree. Sandboxes may nest, since a new one is made under the
 * current TMPDIR, but the inner one must end first.
 */
#include "testing/sandbox.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace j8::testing {
namespace fs = std::filesystem;

Sandbox::Sandbox() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/j8-test-XXXXXX";
  // mkdtemp overwrites the X characters in place, so it works on a copy and the error message
  // keeps the pattern.
  std::string buf = tmpl;
  if (!mkdtemp(buf.data())) throw std::runtime_error("cannot create sandbox folder " + tmpl);
  root_ = fs::path(buf);
  for (const auto& p : {Home(), ConfigHome(), DataHome(), CacheHome(), RuntimeDir(), TempDir(), MachineRoot()})
    fs::create_directories(p);
  // The XDG rules want the runtime folder open to its owner alone, whatever the umask gave.
  fs::permissions(RuntimeDir(), fs::perms::owner_all, fs::perm_options::replace);
  SetEnv("HOME", Home().string());
  SetEnv("XDG_CONFIG_HOME", ConfigHome().string());
  SetEnv("XDG_DATA_HOME", DataHome().string());
  SetEnv("XDG_CACHE_HOME", CacheHome().string());
  SetEnv("XDG_RUNTIME_DIR", RuntimeDir().string());
  SetEnv("TMPDIR", TempDir().string());
  SetEnv("J8_HKCU_ROOT", UserRegistryRoot().string());
  SetEnv("J8_HKLM_ROOT", MachineRoot().string());
}

Sandbox::~Sandbox() {
  for (const auto& [name, value] : saved_) {
    // No stored value means the variable was not set before, so it is removed rather than left
    // empty.
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignore;
    // Changing permissions follows links, so a link is skipped to leave its target alone. A folder
    // is changed before the iterator steps into it.
    if (it->is_directory(ignore) && !it->is_symlink(ignore))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignore);
  }
  fs::remove_all(root_, ec);
}

void Sandbox::SetEnv(const std::string& name, const std::optional<std::string>& value) {
  // Only the first change records the old value: after setting "1" and then "2", the value from
  // before "1" comes back.
  if (!saved_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

fs::path Sandbox::WriteFile(const std::string& relative, const std::string& text) const {
  fs::path p = root_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + p.string());
  return p;
}

std::string ReadFileForTest(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace j8::testing
