#pragma once
// TAdminIni: the settings store with administrator overrides. A read that
// asks for it (use_admin) looks first in the registry key
// RegKeyPath\Admin\<section>, in the current user's hive and then in the
// machine's; an Admin key that exists without the value hides the file's
// value (the default is answered). A write with use_admin also goes to the
// current user's Admin key unless the machine's RegKeyPath\AdminLocks holds
// a non-zero integer named after the section. The machine hive is never
// written by the accessors.
//
// The registry names are admin_section / admin_ident when not empty, else
// section / ident. An empty section with use_admin touches the registry
// only. Registry errors (a value of the wrong type, an unreadable hive) pass
// on as plat::ERegistryError.
//
// Thread: every accessor asserts that it is not called on the scanner thread;
// those that reach the file also assert the owner thread (see TSafeIni).
#include <memory>
#include <string>
#include <string_view>

#include "services/settings_safe_ini.h"

namespace j8 {

// RegKeyPath + "\Admin", plus "\" + section when it is not empty.
std::string GetAdminKeyPath(std::string_view section);
// RegKeyPath + "\AdminLocks".
std::string GetAdminLocksKeyPath();
// For every sub-key of the current user's RegKeyPath\Admin, gives the
// machine's AdminLocks (created when missing) the integer 0 under that name
// unless it has such a value. Does nothing without write access to it.
void InitAdminLocks();
// The key names of numbered list sections: index in six digits, ".", name
// (3, "Tab" gives "000003.Tab").
std::string FormatIndexedKey(int index, std::string_view name);

class TAdminIni : public TSafeIni {
 public:
  using TSafeIni::EraseSection;
  using TSafeIni::ReadBool;
  using TSafeIni::ReadDateTime;
  using TSafeIni::ReadFloat;
  using TSafeIni::ReadInteger;
  using TSafeIni::ReadString;
  using TSafeIni::TSafeIni;
  using TSafeIni::ValueExists;
  using TSafeIni::WriteBool;
  using TSafeIni::WriteDateTime;
  using TSafeIni::WriteFloat;
  using TSafeIni::WriteInteger;
  using TSafeIni::WriteString;

  std::string ReadString(std::string_view section, std::string_view ident, const std::string& def,
                         bool use_admin, std::string_view admin_section, std::string_view admin_ident);
  void WriteString(std::string_view section, std::string_view ident, const std::string& value, bool use_admin,
                   std::string_view admin_section, std::string_view admin_ident);
  int ReadInteger(std::string_view section, std::string_view ident, int def, bool use_admin,
                  std::string_view admin_section, std::string_view admin_ident);
  void WriteInteger(std::string_view section, std::string_view ident, int value, bool use_admin,
                    std::string_view admin_section, std::string_view admin_ident);
  bool ReadBool(std::string_view section, std::string_view ident, bool def, bool use_admin,
                std::string_view admin_section, std::string_view admin_ident);
  void WriteBool(std::string_view section, std::string_view ident, bool value, bool use_admin,
                 std::string_view admin_section, std::string_view admin_ident);
  // In the registry: an 8-byte double in a REG_BINARY value.
  double ReadFloat(std::string_view section, std::string_view ident, double def, bool use_admin,
                   std::string_view admin_section, std::string_view admin_ident);
  void WriteFloat(std::string_view section, std::string_view ident, double value, bool use_admin,
                  std::string_view admin_section, std::string_view admin_ident);
  // In the registry: the date-time text; an empty or unreadable one counts
  // as absent.
  TDateTime ReadDateTime(std::string_view section, std::string_view ident, TDateTime def, bool use_admin,
                         std::string_view admin_section, std::string_view admin_ident);
  void WriteDateTime(std::string_view section, std::string_view ident, TDateTime value, bool use_admin,
                     std::string_view admin_section, std::string_view admin_ident);
  // With use_admin and the section not locked, deletes the current user's
  // Admin key of the section; then removes the section from memory.
  void EraseSection(std::string_view section, bool use_admin, std::string_view admin_section);
  bool ValueExists(std::string_view section, std::string_view ident, bool use_admin,
                   std::string_view admin_section, std::string_view admin_ident);
  // True when the section is locked, or its current user's Admin key exists
  // but may not be written. False without use_admin.
  bool IsSectionReadOnly(std::string_view section, bool use_admin, std::string_view admin_section);
  // True when the machine's AdminLocks has a non-zero integer named `section`.
  bool IsSectionLocked(std::string_view section);
};

// The one settings store of the program, on DataPath + "/state.ini"; created
// by the start-up, used on the main thread only.
extern std::unique_ptr<TAdminIni> AppSettings;

}  // namespace j8
