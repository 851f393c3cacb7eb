#pragma once
// The in-memory form of one hive and its REGEDIT4 text. Internal to the
// registry layer; not thread-safe (the layer serialises access).
//
// Text form:
//   REGEDIT4
//   <empty line>
//   [HKEY_CURRENT_USER\Software\J8 Desktop Search]
//   ;protected                   (only an administrator may write this key)
//   "dataPath"="/home/u/data"    (REG_SZ; \\ and \" escaped)
//   @="default value"
//   "J8MainWindowHandle"=dword:0000002a
//   "Bin"=hex:01,02              (REG_BINARY)
//   "List"=hex(7):61,00,00       (any other type: hex(<type>), raw bytes)
// A REG_SZ holding a line break or a zero byte is written as hex(1). Reading
// accepts CR LF and "\" line continuations in hex data. Lines it does not
// understand (comments, damaged values) and the keys of another hive are
// kept as they stand and written back: those of a key after its values (and
// gone with the key), those before the first key after the REGEDIT4 line,
// other hives' keys at the end. A text that is neither blank nor
// headed by the REGEDIT4 line (after an optional UTF-8 byte order mark) is not
// a hive: the registry refuses it rather than replace it.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry/registry.h"

namespace j8::plat::detail {

// ASCII lower case: the folded form names are matched by.
std::string FoldName(std::string_view s);
// "\a\\b\" -> "a\b": the path without empty parts.
std::string NormalizeKeyPath(std::string_view path);
// "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE".
const char* HiveRootName(Hive hive);

struct KeyData {
  std::string path;  // first spelling, normalised
  bool is_protected = false;
  std::vector<std::pair<std::string, RegValue>> values;  // name as first spelled
  std::vector<std::string> kept;                          // lines not understood

  const RegValue* Find(std::string_view name) const;
  void Set(std::string_view name, const RegValue& value);
  bool Erase(std::string_view name);
};

class HiveData {
 public:
  // Key by normalised path; nullptr when missing. The root ("") always exists.
  const KeyData* Find(std::string_view path) const;
  KeyData* Find(std::string_view path);
  // Creates the key and its missing ancestors; returns it.
  KeyData& Create(std::string_view path);
  // Removes the key and everything below it (the root: its contents).
  bool EraseTree(std::string_view path);
  // Whether the key or one of its ancestors is protected.
  bool IsProtected(std::string_view path) const;
  // Names of the direct sub-keys.
  std::vector<std::string> SubKeyNames(std::string_view path) const;
  // Normalised paths of the key and every key below it, parents first.
  std::vector<std::string> TreePaths(std::string_view path) const;

  // Whether `text` is blank or starts with the REGEDIT4 line.
  static bool IsHiveText(std::string_view text);
  static HiveData Parse(std::string_view text, Hive hive);
  std::string Format(Hive hive) const;

 private:
  std::map<std::string, KeyData> keys_;  // by folded path; "" is the root
  std::vector<std::string> preamble_;    // lines before the first key
  std::vector<std::string> foreign_;     // keys of another hive, header lines included
};

}  // namespace j8::plat::detail
