#pragma once
// The profiles of the Mozilla-family mail clients and their mail folders.
// Profiles come from the old suite's registry file ("~/.mozilla/appreg", the
// binary tree of "registry.dat"), then from the "profiles.ini" of
// Thunderbird (its own home, the snap and the flatpak homes) and SeaMonkey,
// and only when none was found from "netscapeprofiles.txt" in the data
// folder (one profile folder a line). Each profile's mail servers come from
// its "prefs.js"; each server's folder is walked for mail files (files that
// are empty or begin "From ", with ".sbd" folders holding sub-folders).
//
// Bad input is logged and passed over: a registry block that points at
// itself or at a block already read, a profile path that leaves its base or
// lies outside the home in a folder of another user, prefs.js lines that are
// not string preferences.
//
// Thread: the scanner thread, or the user-interface thread for the
// folder-selection tree; nothing here keeps state between calls.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mail/mbox_files.h"

namespace j8 {

// One node of the registry tree.
struct TDataRec {
  TDataRec* Parent = nullptr;
  uint8_t Kind = 0;  // 0 key, 1 entry
  std::string Name, Value;
  std::vector<std::unique_ptr<TDataRec>> Children;
};

class TNSRegistry {
 public:
  // Loads the file when it exists; otherwise there is no tree.
  explicit TNSRegistry(const std::string& file_name);
  bool Load(const std::string& file_name);
  bool HasTree() const { return root_ != nullptr; }
  // Names of the key children at Path joined by CR LF; "" when missing.
  std::string ListSubkeys(const std::string& path);
  // The value of the entry named by Path's last component; "" when missing.
  std::string ReadValue(const std::string& path);
  TDataRec* FindNode(const std::string& path, TDataRec* node);

 private:
  std::unique_ptr<TDataRec> ReadNode(uint32_t offset, uint32_t parent_location, TDataRec* parent, int depth);
  std::string ReadText(uint32_t offset, uint32_t length);
  std::string bytes_;
  std::vector<bool> visited_;  // one mark per 4-byte slot of the file
  std::unique_ptr<TDataRec> root_;
};

struct TMBoxProfile {
  std::string Name;       // "Mozilla\..." / "Thunderbird\..." / folder name
  std::string Directory;  // the profile folder
  std::string Client;     // "Mozilla", "Thunderbird" or "Netscape"
};

struct TServerInfo {
  int Number = 0;
  std::string Name, HostName, UserName, Directory, DirectoryRel, Type;
  bool Deferred = false;
};

// "$HOME/.mozilla/appreg" when it exists, else "".
std::string GetMozillaRegistryPath();
// The "profiles.ini" folders tried, with the name prefix of their profiles.
struct TProfileBase {
  std::string Folder, Prefix;
};
std::vector<TProfileBase> GetProfileIniBases();

bool ReadMozillaRegistryProfiles(std::vector<std::string>& names, std::vector<std::string>& dirs);
// One profiles.ini; names get the prefix ("Thunderbird\").
bool ReadThunderbirdProfiles(const TProfileBase& base, std::vector<std::string>& names,
                             std::vector<std::string>& dirs);
std::vector<TMBoxProfile> GetMozillaProfiles();

std::string FindPrefsJs(const std::string& dir);
bool ParsePrefLine(const std::string& line, std::string& key, std::string& value);
// The mail servers by their number (whatever the order of the file).
std::vector<TServerInfo> ReadPrefsServers(const std::string& prefs_path);

// Names of the sub-folders of Folder matching Mask ("*.slt"), not those
// beginning with ".".
std::vector<std::string> ListSubfolders(const std::string& folder, const std::string& mask);
bool IsNonMailFile(const std::string& path);
bool LooksLikeMBox(const std::string& path);
int FindMailFolders(const std::string& dir, TFolderList& list, bool tree_mode, const std::string& parent_name,
                    const std::string& profile_name, int level, int depth = 0);
// Null `profiles` means GetMozillaProfiles.
std::unique_ptr<TFolderList> GetNetscapeFolderList(bool tree_mode, const std::vector<TMBoxProfile>* profiles = nullptr);

}  // namespace j8
