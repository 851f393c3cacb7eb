#pragma once
// The program's registry: two hives of keys and typed values, each kept in
// one text file in REGEDIT4 form.
//   CurrentUser:  $J8_HKCU_ROOT/j8/user.reg    (default root $XDG_CONFIG_HOME,
//                                               else $HOME/.config)
//   LocalMachine: $J8_HKLM_ROOT/j8/machine.reg (default root /etc; a moved
//                 root counts only when IsTrustedMachineRoot, else /etc)
// Key paths use "\" between names; a leading or trailing "\" is ignored, and
// the empty path is the hive's root. Key and value names match without regard
// to ASCII case; the empty value name is the key's default value ("@").
//
// Writing: every change re-reads the hive file, applies the change and
// replaces the file atomically, under an flock on "<file>.lock" shared by all
// processes, so concurrent writers never lose each other's changes. A hive
// file that is not REGEDIT4 text is neither read nor replaced: every call on
// that hive throws ERegistryError.
//
// Write permission: a hive can be written when its file (or, before it
// exists, the nearest existing folder on its path) is writable by the process.
// On top of that an administrator (euid 0) can mark single keys protected:
// a protected key and everything below it can be written only by an
// administrator. The machine hive lives in /etc, which only an administrator
// writes, so administrator overrides and locks there hold against the user.
// In the user's own hive a protection is only as strong as the permissions
// an administrator gives that file and its folder.
// Tests run as root: SetActAsUserForTesting makes the process behave as an
// ordinary user (the machine hive and protected keys refuse writing).
//
// Thread-safe: every call may come from any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/exception.h"

namespace j8::plat {

enum class Hive { CurrentUser, LocalMachine };

// The value types the program uses (numbers as in the REGEDIT4 "hex(n)" form).
enum class RegType : uint32_t { None = 0, Sz = 1, ExpandSz = 2, Binary = 3, Dword = 4, MultiSz = 7 };

// A typed value: `data` holds its raw bytes (a REG_SZ without terminating
// zero, a REG_DWORD as four little-endian bytes).
struct RegValue {
  RegType type = RegType::None;
  std::string data;

  static RegValue String(std::string_view s) { return {RegType::Sz, std::string(s)}; }
  static RegValue Dword(uint32_t v);
  static RegValue Binary(std::string_view bytes) { return {RegType::Binary, std::string(bytes)}; }
  static RegValue MultiSz(std::string_view raw) { return {RegType::MultiSz, std::string(raw)}; }
  // The DWORD's number; nullopt for another type or a wrong size.
  std::optional<uint32_t> AsDword() const;
  bool operator==(const RegValue&) const = default;
};

// Reading or writing a hive failed for a reason other than a missing key or
// value or a refused write access (for example a full disk).
class ERegistryError : public Exception {
 public:
  using Exception::Exception;
};

enum class RegAccess { Query, Write };

// An open key. A handle names the key; every call reads or changes the hive
// file as it is at that moment.
class RegKey {
 public:
  // Opens `path` in `hive`. Returns nullptr when the key does not exist (and
  // `create` is false) or when Write access is asked and the process may not
  // write the key; with `create`, missing keys on the path are created (which
  // needs Write access). Throws ERegistryError when the hive cannot be read
  // or written, or the path holds a line break or a zero byte.
  static std::unique_ptr<RegKey> Open(Hive hive, std::string_view path, RegAccess access,
                                      bool create = false);

  Hive GetHive() const { return hive_; }
  const std::string& Path() const { return path_; }
  bool CanWrite() const { return access_ == RegAccess::Write; }

  // The value, or nullopt when the key or the value is missing.
  std::optional<RegValue> Read(std::string_view name) const;
  bool ValueExists(std::string_view name) const { return Read(name).has_value(); }
  // Writes (replaces) a value, recreating the key when it was deleted
  // meanwhile. Throws ERegistryError on a Query handle, for a name holding a
  // line break or a zero byte, or when the write fails.
  void Write(std::string_view name, const RegValue& value);
  // Removes a value; false when it did not exist. Throws as Write does.
  bool DeleteValue(std::string_view name);
  // Names as stored (first spelling), in file order; empty for a missing key.
  std::vector<std::string> ValueNames() const;
  std::vector<std::string> SubKeyNames() const;

 private:
  RegKey(Hive hive, std::string path, RegAccess access)
      : hive_(hive), path_(std::move(path)), access_(access) {}
  Hive hive_;
  std::string path_;
  RegAccess access_;
};

// Whether the key exists.
bool RegKeyExists(Hive hive, std::string_view path);
// Whether the process may write the key (it need not exist yet).
bool RegCanWrite(Hive hive, std::string_view path);
// Deletes the key with all its values and sub-keys. False when it did not
// exist or may not be written (nothing changes then); the hive root cannot
// be deleted (its values and sub-keys are removed instead).
bool RegDeleteTree(Hive hive, std::string_view path);
// Copies `from` with its values and sub-keys onto `to` (merged into `to`
// when it exists). False when `from` does not exist, `to` lies inside
// `from`, or `to` may not be written.
bool RegCopyTree(Hive hive, std::string_view from, std::string_view to);
// Marks a key protected (or not). Only an administrator may; false otherwise
// or when the key does not exist.
bool RegSetProtected(Hive hive, std::string_view path, bool on);

// Whether this process counts as an administrator (euid 0, not acting as a
// user for a test).
bool RegIsAdministrator();
// Test switch: true makes the process behave as an ordinary user.
void SetActAsUserForTesting(bool on);

// The hive's file under the current environment.
std::string HiveFilePath(Hive hive);
// Whether a moved machine root is as trustworthy as /etc: it, every folder
// above it and the hive's folder and file below it (where they exist) are
// owned by root and writable by no one else (a sticky folder excepted). So
// the test sandboxes (made by root) keep their own machine hive, and an
// ordinary user cannot point the machine settings at a file of his own to
// lift the administrator's locks. The verdict is kept per folder for the run.
bool IsTrustedMachineRoot(const std::string& folder);

}  // namespace j8::plat
