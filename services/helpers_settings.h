#pragma once
// The few settings the logs, counters, wrappers and event log read, without
// administrator overrides. Until the settings store is open they answer the
// defaults and writes are dropped. Main thread (the settings store asserts
// its owner thread).
#include <string>

namespace j8 {

// Whether the settings store is open.
bool SettingsAvailable();
std::string SettingsReadString(const std::string& section, const std::string& key, const std::string& def);
bool SettingsReadBool(const std::string& section, const std::string& key, bool def);
int SettingsReadInteger(const std::string& section, const std::string& key, int def);
bool SettingsValueExists(const std::string& section, const std::string& key);
void SettingsWriteBool(const std::string& section, const std::string& key, bool value);

}  // namespace j8
