#pragma once
// A private world for tests: a fresh temporary folder that stands in for the
// user's HOME, the XDG folders and the registry roots, restored on destruction.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace j8::testing {

class Sandbox {
 public:
  // Creates a new folder under $TMPDIR (or /tmp) and points HOME,
  // XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR, TMPDIR and
  // the registry roots (J8_HKCU_ROOT, J8_HKLM_ROOT) into it.
  Sandbox();
  // Restores the environment and removes the folder.
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path Home() const { return root_ / "home"; }
  std::filesystem::path ConfigHome() const { return root_ / "home/.config"; }
  std::filesystem::path DataHome() const { return root_ / "home/.local/share"; }
  std::filesystem::path CacheHome() const { return root_ / "home/.cache"; }
  std::filesystem::path RuntimeDir() const { return root_ / "run"; }
  std::filesystem::path TempDir() const { return root_ / "tmp"; }
  // Folder of the machine-wide registry hive (in place of /etc).
  std::filesystem::path MachineRoot() const { return root_ / "etc"; }
  // Folder of the user's registry hive.
  std::filesystem::path UserRegistryRoot() const { return root_ / "home/.config"; }

  // Writes `text` to Root()/relative, creating folders; returns the full path.
  std::filesystem::path WriteFile(const std::string& relative, const std::string& text) const;

  // Sets an environment variable for the sandbox's life (restored after).
  void SetEnv(const std::string& name, const std::optional<std::string>& value);

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Base fixture: every test gets its own sandbox.
class SandboxTest : public ::testing::Test {
 protected:
  Sandbox sandbox_;
};

// Reads a whole file (binary); throws when it cannot.
std::string ReadFileForTest(const std::filesystem::path& path);

}  // namespace j8::testing
