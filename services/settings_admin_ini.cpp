/*
 * Layers administrator values from the registry over the settings file. Reads pass through
 * ReadAdminOr, which asks LookUp for a registry value and falls back to the default or the file;
 * ReadBool gets there by way of ReadInteger. Writes pass through WriteAdminAnd, which updates the
 * current user's Admin key unless the section is locked, and then the file. The Accept functions
 * turn a registry value into the wanted type and decide whether a bad one counts as absent or
 * raises an error. The lock flags sit in the machine hive, and the accessors here only read them.
 */
#include "services/settings_admin_ini.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "base/assert.h"
#include "platform/registry/registry.h"
#include "services/identity.h"

namespace j8 {

// Null until someone creates the store, so code that can run before the start-up has done so must
// not dereference it.
std::unique_ptr<TAdminIni> AppSettings;

namespace {

using plat::Hive;
using plat::RegAccess;
using plat::RegKey;
using plat::RegType;
using plat::RegValue;

// A default-constructed thread id equals that of no running thread, so while no scanner is
// registered the check passes everywhere.
void CheckNotScanner() {
  J8_ASSERT(std::this_thread::get_id() != GetScannerThreadId());
}

// Returns a view of one of its arguments, not a copy, so the result lives only as long as the
// caller's text. Pick("RegSection", "General") gives "RegSection"; Pick("", "General") gives
// "General".
std::string_view Pick(std::string_view admin, std::string_view plain) {
  return admin.empty() ? plain : admin;
}

// KeyOnly and Nothing must stay apart: the first hides the file's value behind the default, the
// second lets the file answer.
enum class Found { Value, KeyOnly, Nothing };

// Looks `name` up in the Admin key of `section`, in the current user's hive
// and then in the machine's. `accept` converts a value (false: counts as
// absent; it may throw for a value of the wrong type).
template <typename T, typename Accept>
Found LookUp(std::string_view section, std::string_view name, T& out, Accept accept) {
  // Shared by both hives: a key seen in either one is enough for KeyOnly, even when the other hive
  // has no such key.
  bool key_seen = false;
  // The order sets the precedence: with 3 in the user's hive and 7 in the machine's, the answer is
  // 3.
  for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
    auto key = RegKey::Open(hive, GetAdminKeyPath(section), RegAccess::Query);
    if (!key) continue;
    key_seen = true;
    auto v = key->Read(name);
    if (!v) continue;
    try {
      // A refused value does not end the search; the next hive still gets its turn.
      if (accept(*v, out)) return Found::Value;
    } catch (const plat::ERegistryError&) {
      // Adds the value name and key path, which the Accept functions do not know. A wrong type in
      // the user's hive ends the search here, even if the machine's hive has a good value.
      throw plat::ERegistryError("administrator value " + std::string(name) + " of " + key->Path() +
                                 " has the wrong type");
    }
  }
  return key_seen ? Found::KeyOnly : Found::Nothing;
}

// The short text is enough because LookUp catches the error and replaces it with a fuller one.
[[noreturn]] void WrongType() {
  throw plat::ERegistryError("wrong type");
}

// An empty string is a valid value here, unlike in AcceptDateTime. Text of type ExpandSz is handed
// over as stored, with its variables not expanded.
bool AcceptString(const RegValue& v, std::string& out) {
  if (v.type != RegType::Sz && v.type != RegType::ExpandSz) WrongType();
  out = v.data;
  return true;
}

bool AcceptInteger(const RegValue& v, int& out) {
  auto n = v.AsDword();
  if (!n) WrongType();
  // Undoes the cast in WriteInteger: 4294967295 in the registry reads as -1.
  out = static_cast<int>(*n);
  return true;
}

bool AcceptFloat(const RegValue& v, double& out) {
  // The size test must come before the copy, which reads exactly sizeof(double) bytes from the
  // data.
  if (v.type != RegType::Binary || v.data.size() != sizeof(double)) WrongType();
  std::memcpy(&out, v.data.data(), sizeof(double));
  return true;
}

// The registry form AcceptFloat reads.
RegValue FloatValue(double value) {
  std::string bytes(sizeof(double), '\0');
  std::memcpy(bytes.data(), &value, sizeof(double));
  return RegValue::Binary(bytes);
}

// Answers false where the other converters throw, so an unreadable date in the user's hive lets
// the machine's value through. If that fails too, the key has still been seen and the caller gets
// the default, not the file's date.
bool AcceptDateTime(const RegValue& v, TDateTime& out) {
  if (v.type != RegType::Sz || v.data.empty()) return false;
  return ParseSettingsDateTime(v.data, out);
}

// The administrator's value when `use_admin` and one is set; the default
// when the Admin key is there without it; otherwise what `plain` reads from
// the file (the default when there is no plain section).
template <typename T, typename Accept, typename Plain>
T ReadAdminOr(std::string_view section, std::string_view ident, const T& def, bool use_admin,
              std::string_view admin_section, std::string_view admin_ident, Accept accept, Plain plain) {
  // Stands before all else so that a read answered by the registry alone is checked as well.
  CheckNotScanner();
  if (use_admin) {
    T v{};
    switch (LookUp(Pick(admin_section, section), Pick(admin_ident, ident), v, accept)) {
      case Found::Value:
        return v;
      case Found::KeyOnly:
        return def;
      case Found::Nothing:
        break;
    }
  }
  // `plain` is called only here, so the file is not consulted when the registry has decided the
  // answer.
  return section.empty() ? def : plain();
}

// With `use_admin`, writes `admin_value` to the current user's Admin key
// unless the section is locked; then what `plain` writes to the file when
// there is a plain section.
template <typename Plain>
void WriteAdminAnd(TAdminIni& ini, std::string_view section, std::string_view ident, bool use_admin,
                   std::string_view admin_section, std::string_view admin_ident, const RegValue& admin_value,
                   Plain plain) {
  CheckNotScanner();
  const std::string_view reg_section = Pick(admin_section, section);
  // The lock is looked up under the registry's section name: with section "General" and
  // admin_section "RegSection", a lock on "RegSection" counts and one on "General" does not.
  if (use_admin && !ini.IsSectionLocked(reg_section)) {
    // Creates the key when it is missing. A null result, as for a key the user may not write,
    // skips the registry, and the file is still written below.
    if (auto key = RegKey::Open(Hive::CurrentUser, GetAdminKeyPath(reg_section), RegAccess::Write, true))
      key->Write(Pick(admin_ident, ident), admin_value);
  }
  if (!section.empty()) plain();
}

}  // namespace

// The path is built from RegKeyPath at each call, so a changed base key takes effect at once.
std::string GetAdminKeyPath(std::string_view section) {
  std::string path = RegKeyPath + "\\Admin";
  if (!section.empty()) path += "\\" + std::string(section);
  return path;
}

// A sibling of Admin and not a child, so InitAdminLocks does not list it as a section and erasing
// an Admin key leaves the locks in place.
std::string GetAdminLocksKeyPath() {
  return RegKeyPath + "\\AdminLocks";
}

// Section names come from the user's hive but the flags go to the machine's. Without an Admin key
// it returns before AdminLocks could be created.
void InitAdminLocks() {
  auto admin = RegKey::Open(Hive::CurrentUser, GetAdminKeyPath(""), RegAccess::Query);
  if (!admin) return;
  auto locks = RegKey::Open(Hive::LocalMachine, GetAdminLocksKeyPath(), RegAccess::Write, true);
  if (!locks) return;
  // An existing flag keeps its number, so a section locked with 1 stays locked however often this
  // runs. The 0 given to the others means unlocked, the same as no value.
  for (const std::string& section : admin->SubKeyNames())
    if (!locks->ValueExists(section)) locks->Write(section, RegValue::Dword(0));
}

std::string FormatIndexedKey(int index, std::string_view name) {
  char buf[24];
  // The precision pads with zeros but never cuts: 3 gives "000003." and 1234567 gives "1234567.".
  // The padding makes text order match number order from 0 to 999999. The longest int,
  // "-2147483648.", fits the buffer.
  std::snprintf(buf, sizeof buf, "%6.6d.", index);
  return buf + std::string(name);
}

std::string TAdminIni::ReadString(std::string_view section, std::string_view ident, const std::string& def,
                                  bool use_admin, std::string_view admin_section,
                                  std::string_view admin_ident) {
  return ReadAdminOr<std::string>(section, ident, def, use_admin, admin_section, admin_ident, AcceptString,
                                  [&] { return TSafeIni::ReadString(section, ident, def); });
}

void TAdminIni::WriteString(std::string_view section, std::string_view ident, const std::string& value,
                            bool use_admin, std::string_view admin_section, std::string_view admin_ident) {
  WriteAdminAnd(*this, section, ident, use_admin, admin_section, admin_ident, RegValue::String(value),
                [&] { TSafeIni::WriteString(section, ident, value); });
}

int TAdminIni::ReadInteger(std::string_view section, std::string_view ident, int def, bool use_admin,
                           std::string_view admin_section, std::string_view admin_ident) {
  return ReadAdminOr<int>(section, ident, def, use_admin, admin_section, admin_ident, AcceptInteger,
                          [&] { return TSafeIni::ReadInteger(section, ident, def); });
}

void TAdminIni::WriteInteger(std::string_view section, std::string_view ident, int value, bool use_admin,
                             std::string_view admin_section, std::string_view admin_ident) {
  // A negative number is stored as its unsigned 32-bit pattern, -1 as 4294967295, and
  // AcceptInteger turns it back.
  WriteAdminAnd(*this, section, ident, use_admin, admin_section, admin_ident,
                RegValue::Dword(static_cast<uint32_t>(value)),
                [&] { TSafeIni::WriteInteger(section, ident, value); });
}

bool TAdminIni::ReadBool(std::string_view section, std::string_view ident, bool def, bool use_admin,
                         std::string_view admin_section, std::string_view admin_ident) {
  // Goes through the integer form for registry and file alike, so a stored 2 also reads as true.
  // The scanner check happens inside ReadInteger.
  return ReadInteger(section, ident, def ? 1 : 0, use_admin, admin_section, admin_ident) != 0;
}

void TAdminIni::WriteBool(std::string_view section, std::string_view ident, bool value, bool use_admin,
                          std::string_view admin_section, std::string_view admin_ident) {
  WriteAdminAnd(*this, section, ident, use_admin, admin_section, admin_ident, RegValue::Dword(value),
                [&] { TSafeIni::WriteBool(section, ident, value); });
}

double TAdminIni::ReadFloat(std::string_view section, std::string_view ident, double def, bool use_admin,
                            std::string_view admin_section, std::string_view admin_ident) {
  return ReadAdminOr<double>(section, ident, def, use_admin, admin_section, admin_ident, AcceptFloat,
                             [&] { return TSafeIni::ReadFloat(section, ident, def); });
}

void TAdminIni::WriteFloat(std::string_view section, std::string_view ident, double value, bool use_admin,
                           std::string_view admin_section, std::string_view admin_ident) {
  WriteAdminAnd(*this, section, ident, use_admin, admin_section, admin_ident, FloatValue(value),
                [&] { TSafeIni::WriteFloat(section, ident, value); });
}

TDateTime TAdminIni::ReadDateTime(std::string_view section, std::string_view ident, TDateTime def,
                                  bool use_admin, std::string_view admin_section,
                                  std::string_view admin_ident) {
  return ReadAdminOr<TDateTime>(section, ident, def, use_admin, admin_section, admin_ident, AcceptDateTime,
                                [&] { return TSafeIni::ReadDateTime(section, ident, def); });
}

void TAdminIni::WriteDateTime(std::string_view section, std::string_view ident, TDateTime value,
                              bool use_admin, std::string_view admin_section, std::string_view admin_ident) {
  // The text must stay in the form ParseSettingsDateTime understands, or a later read would treat
  // the value as absent.
  WriteAdminAnd(*this, section, ident, use_admin, admin_section, admin_ident,
                RegValue::String(FormatSettingsDateTime(value)),
                [&] { TSafeIni::WriteDateTime(section, ident, value); });
}

void TAdminIni::EraseSection(std::string_view section, bool use_admin, std::string_view admin_section) {
  CheckNotScanner();
  std::string_view reg_section = Pick(admin_section, section);
  // A lock spares only the registry key; the file's section goes either way. Machine values are
  // not touched, so a later read with use_admin can still find one.
  if (use_admin && !IsSectionLocked(reg_section))
    plat::RegDeleteTree(Hive::CurrentUser, GetAdminKeyPath(reg_section));
  if (!section.empty()) TSafeIni::EraseSection(section);
}

// The default false doubles as the answer for a key without the value: a setting present in the
// file is then reported as missing, in step with what the reads return.
bool TAdminIni::ValueExists(std::string_view section, std::string_view ident, bool use_admin,
                            std::string_view admin_section, std::string_view admin_ident) {
  // Any administrator value counts, whatever its type.
  return ReadAdminOr<bool>(
      section, ident, false, use_admin, admin_section, admin_ident,
      [](const RegValue&, bool& out) { return out = true; },
      [&] { return TSafeIni::ValueExists(section, ident); });
}

bool TAdminIni::IsSectionReadOnly(std::string_view section, bool use_admin, std::string_view admin_section) {
  CheckNotScanner();
  if (!use_admin) return false;
  std::string_view reg_section = Pick(admin_section, section);
  if (IsSectionLocked(reg_section)) return true;
  const std::string path = GetAdminKeyPath(reg_section);
  // Existence is tested first because an absent key is not read-only: a write could still create
  // it.
  return plat::RegKeyExists(Hive::CurrentUser, path) && !plat::RegCanWrite(Hive::CurrentUser, path);
}

bool TAdminIni::IsSectionLocked(std::string_view section) {
  CheckNotScanner();
  auto locks = RegKey::Open(Hive::LocalMachine, GetAdminLocksKeyPath(), RegAccess::Query);
  if (!locks) return false;
  auto v = locks->Read(section);
  // A missing value and one that is no integer both end up as "not locked"; unlike in LookUp, a
  // wrong type raises no error.
  auto n = v ? v->AsDword() : std::nullopt;
  return n && *n != 0;
}

}  // namespace j8
