#pragma once
// Import of REGEDIT4 registry files into the program's registry
// (platform/registry): keys, string values, DWORD values and byte lists of
// any type.
//
// Accepted: leading empty and ";" lines, then exactly "REGEDIT4"; lines
// trimmed, a trailing "\" joining the next line as it stands; key lines
// "[ROOT\path]"; value lines "name"= or @= with "text" (backslash makes the
// next character literal), dword:hex, hex:bytes or hex(n):bytes. Deleting
// lines ("[-", "=-") are syntax errors.
//
// Safe form: the registry files come with the installer, so a key outside
// the product's own ("Software\" + RegKeyName, in the user's or the
// machine's hive) is refused as a syntax error rather than written.
//
// Thread: any (the registry layer is thread-safe).
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace j8 {

class ERegImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TExRegistry {
 public:
  // Imports the whole file, or throws ERegImportError at the first error;
  // what the lines before it wrote stays.
  void ImportRegFile(const std::string& file_name);
  // The same on lines already read (the file's name is for the messages).
  void ImportRegLines(const std::vector<std::string>& lines, const std::string& file_name);
  plat::Hive CurrentRoot() const { return root_; }

 private:
  plat::Hive root_ = plat::Hive::CurrentUser;
  std::unique_ptr<plat::RegKey> key_;
};

}  // namespace j8
