/*
 * Each call tests the global AppSettings pointer anew and forwards to it, so answers switch from
 * the caller's defaults to stored values as soon as the store is created, and back once it is
 * reset.
 */
#include "services/helpers_settings.h"

#include "services/settings_admin_ini.h"

namespace j8 {

bool SettingsAvailable() {
  return AppSettings != nullptr;
}

std::string SettingsReadString(const std::string& section, const std::string& key, const std::string& def) {
  return AppSettings ? AppSettings->ReadString(section, key, def) : def;
}

bool SettingsReadBool(const std::string& section, const std::string& key, bool def) {
  return AppSettings ? AppSettings->ReadBool(section, key, def) : def;
}

int SettingsReadInteger(const std::string& section, const std::string& key, int def) {
  return AppSettings ? AppSettings->ReadInteger(section, key, def) : def;
}

// False covers both a closed store and an absent value; SettingsAvailable tells the two apart.
bool SettingsValueExists(const std::string& section, const std::string& key) {
  return AppSettings && AppSettings->ValueExists(section, key);
}

void SettingsWriteBool(const std::string& section, const std::string& key, bool value) {
  if (AppSettings) AppSettings->WriteBool(section, key, value);
}

}  // namespace j8
