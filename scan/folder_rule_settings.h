#pragma once
// The folder rules' settings on the program's settings store: reads take the
// administrator's override of the same section and key, erasing a section
// also drops the user's override of it, and writes go to the file. User-
// interface thread (the store's owner).
#include "scan/folder_rules.h"

namespace j8 {

class TAdminIni;

class TAdminIniFolderRuleSettings : public IFolderRuleSettings {
 public:
  // Keeps a reference to `ini`.
  explicit TAdminIniFolderRuleSettings(TAdminIni& ini) : ini_(ini) {}

  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) override;
  int ReadInteger(const std::string& section, const std::string& key, int def) override;
  void WriteString(const std::string& section, const std::string& key, const std::string& value) override;
  void WriteInteger(const std::string& section, const std::string& key, int value) override;
  void EraseSection(const std::string& section) override;

 private:
  TAdminIni& ini_;
};

}  // namespace j8
