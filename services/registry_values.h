#pragma once
// The product's registry values: values under RegKeyPath in the current
// user's hive (current_user true) or the machine's, and multi-string values
// and key trees of any key.
//
// Reads never fail for a missing key or value or a value of another type:
// they answer the default. Writes do nothing when the key cannot be opened
// for writing (the machine hive for an ordinary user). Other failures of the
// registry (an unreadable hive file, a full disk) throw plat::ERegistryError.
// Thread-safe.
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace j8 {

using plat::Hive;

std::string ReadAppRegString(std::string_view name, const std::string& def, bool current_user);
void WriteAppRegString(std::string_view name, const std::string& value, bool current_user);
int ReadAppRegInteger(std::string_view name, int def, bool current_user);
void WriteAppRegInteger(std::string_view name, int value, bool current_user);
void DeleteAppRegValue(std::string_view name, bool current_user);

// Writes `list` as a REG_MULTI_SZ into the existing key `sub_key`: every
// string followed by two zero bytes, then one more zero byte. False when the
// key is missing or cannot be written.
bool WriteRegMultiString(Hive root, std::string_view sub_key, std::string_view name,
                         const std::vector<std::string>& list);
// Reads a value written by WriteRegMultiString into `list` (cleared first),
// up to the first empty string. False when the key or value is missing or
// the value is not a REG_MULTI_SZ.
bool ReadRegMultiString(Hive root, std::string_view sub_key, std::string_view name,
                        std::vector<std::string>& list);

// Replaces `to` with a copy of `from` (values and sub-keys; `from` stays).
// Nothing happens when `from` does not exist or `to` cannot be written.
void CopyRegistryKey(Hive root, std::string_view from, std::string_view to);
// Deletes the key with everything below it when it exists.
void DeleteRegKeyIfExists(Hive root, std::string_view key);

}  // namespace j8
