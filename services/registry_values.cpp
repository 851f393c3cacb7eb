/*
 * Reads and writes the product's values in either hive through two private helpers, and handles
 * multi-string values and whole key trees for keys the caller names. The key is opened afresh on
 * each call, so a changed RegKeyPath takes effect with the next one.
 */
#include "services/registry_values.h"

#include "services/identity.h"

namespace j8 {
namespace {

using plat::RegAccess;
using plat::RegKey;
using plat::RegType;
using plat::RegValue;

Hive HiveOf(bool current_user) {
  return current_user ? Hive::CurrentUser : Hive::LocalMachine;
}

// A missing key and a missing value both come back as an empty optional, so callers need a single
// check.
std::optional<RegValue> ReadProductValue(std::string_view name, bool current_user) {
  auto key = RegKey::Open(HiveOf(current_user), RegKeyPath, RegAccess::Query);
  return key ? key->Read(name) : std::nullopt;
}

void WriteProductValue(std::string_view name, const RegValue& value, bool current_user) {
  if (auto key = RegKey::Open(HiveOf(current_user), RegKeyPath, RegAccess::Write, true))
    key->Write(name, value);
}

}  // namespace

std::string ReadAppRegString(std::string_view name, const std::string& def, bool current_user) {
  auto v = ReadProductValue(name, current_user);
  if (!v || (v->type != RegType::Sz && v->type != RegType::ExpandSz)) return def;
  return v->data;
}

void WriteAppRegString(std::string_view name, const std::string& value, bool current_user) {
  WriteProductValue(name, RegValue::String(value), current_user);
}

int ReadAppRegInteger(std::string_view name, int def, bool current_user) {
  auto v = ReadProductValue(name, current_user);
  auto n = v ? v->AsDword() : std::nullopt;
  // The cast brings back negative numbers that WriteAppRegInteger stored as unsigned: -1 is
  // written as 4294967295 and read as -1.
  return n ? static_cast<int>(*n) : def;
}

void WriteAppRegInteger(std::string_view name, int value, bool current_user) {
  WriteProductValue(name, RegValue::Dword(static_cast<uint32_t>(value)), current_user);
}

void DeleteAppRegValue(std::string_view name, bool current_user) {
  if (auto key = RegKey::Open(HiveOf(current_user), RegKeyPath, RegAccess::Write, true))
    key->DeleteValue(name);
}

bool WriteRegMultiString(Hive root, std::string_view sub_key, std::string_view name,
                         const std::vector<std::string>& list) {
  auto key = RegKey::Open(root, sub_key, RegAccess::Write);
  if (!key) return false;
  std::string buf;
  for (const std::string& s : list) {
    buf += s;
    buf.append(2, '\0');
  }
  buf += '\0';
  try {
    key->Write(name, RegValue::MultiSz(buf));
  } catch (const plat::ERegistryError&) {
    return false;
  }
  return true;
}

bool ReadRegMultiString(Hive root, std::string_view sub_key, std::string_view name,
                        std::vector<std::string>& list) {
  auto key = RegKey::Open(root, sub_key, RegAccess::Query);
  if (!key) return false;
  auto v = key->Read(name);
  if (!v) return false;
  // Cleared only once a value was found: a missing key or value leaves the caller's list as it
  // was, while a value of another type empties it.
  list.clear();
  if (v->type != RegType::MultiSz) return false;
  const std::string& buf = v->data;
  size_t pos = 0;
  while (pos < buf.size()) {
    size_t end = buf.find('\0', pos);
    if (end == std::string::npos) end = buf.size();
    // A zero byte where a string should start ends the list. {"a", "", "c"} is stored as a 0 0 0 0
    // c 0 0 0; after "a" the position is 3, which holds zero, so "c" is not read.
    if (end == pos) break;
    list.push_back(buf.substr(pos, end - pos));
    // Steps over the two zero bytes that WriteRegMultiString puts after a string; the two
    // functions must change together.
    pos = end + 2;
  }
  return true;
}

void CopyRegistryKey(Hive root, std::string_view from, std::string_view to) {
  if (!plat::RegKeyExists(root, from) || !plat::RegCanWrite(root, to)) return;
  // Deleted first so that values found only in the target do not survive the copy. The checks
  // above must precede this, or a missing source would cost the target its contents.
  plat::RegDeleteTree(root, to);
  plat::RegCopyTree(root, from, to);
}

void DeleteRegKeyIfExists(Hive root, std::string_view key) {
  if (plat::RegKeyExists(root, key)) plat::RegDeleteTree(root, key);
}

}  // namespace j8
