/*
 * Passes the folder rules' reads, writes and erasures on to the program's TAdminIni, keeping no
 * state beyond the reference to it.
 */
#include "scan/folder_rule_settings.h"

#include "services/settings_admin_ini.h"

namespace j8 {

std::string TAdminIniFolderRuleSettings::ReadString(const std::string& section, const std::string& key,
                                                    const std::string& def) {
  // Section and key are given twice: for the entry in the file and for the administrator's
  // override, which shares their names.
  return ini_.ReadString(section, key, def, true, section, key);
}

int TAdminIniFolderRuleSettings::ReadInteger(const std::string& section, const std::string& key, int def) {
  return ini_.ReadInteger(section, key, def, true, section, key);
}

void TAdminIniFolderRuleSettings::WriteString(const std::string& section, const std::string& key,
                                              const std::string& value) {
  ini_.WriteString(section, key, value);
}

void TAdminIniFolderRuleSettings::WriteInteger(const std::string& section, const std::string& key,
                                               int value) {
  ini_.WriteInteger(section, key, value);
}

void TAdminIniFolderRuleSettings::EraseSection(const std::string& section) {
  // The second name is the override's section.
  ini_.EraseSection(section, true, section);
}

}  // namespace j8
