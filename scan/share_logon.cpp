/*
 * Turns a mount entry into a name to show and into a logon command, both chosen by file system
 * type and, for gvfs, by the scheme in front of the source. Nothing is run here: the result holds
 * the argument list and the text to feed to the program. One parser splits gvfs sources for both
 * functions, so the name and the command read the same keys. A gvfs source without its server or
 * host yields no command, and its name falls back to the mount point.
 */
#include "scan/share_logon.h"

#include <map>

#include "base/str_utils.h"

namespace j8 {
namespace {

// The keys of a gvfs folder name: "smb-share:server=nas,share=docs".
std::map<std::string, std::string> GvfsKeys(const std::string& name, std::string& scheme) {
  std::map<std::string, std::string> keys;
  const size_t colon = name.find(':');
  // Without a colon the count is npos, so the whole name becomes the scheme and the map stays
  // empty.
  scheme = name.substr(0, colon);
  if (colon == std::string::npos) return keys;
  size_t at = colon + 1;
  // The last pair sets at to size + 1, which ends the loop. An at equal to the size (a trailing
  // comma) is still valid for substr and gives an empty pair, which the '=' test drops.
  while (at <= name.size()) {
    size_t comma = name.find(',', at);
    if (comma == std::string::npos) comma = name.size();
    const std::string pair = name.substr(at, comma - at);
    const size_t eq = pair.find('=');
    if (eq != std::string::npos) keys[pair.substr(0, eq)] = pair.substr(eq + 1);
    at = comma + 1;
  }
  return keys;
}

// The server of a CIFS source "//server/share".
std::string CifsServer(const std::string& source) {
  if (source.rfind("//", 0) != 0) return "";
  // For "//nas/docs" the slash is at 5, so 3 characters from 2 give "nas". With no second slash
  // the count is huge and substr stops at the end of the text.
  return source.substr(2, source.find('/', 2) - 2);
}

}  // namespace

std::string ShareDisplayName(const TMountEntry& drive) {
  if (drive.fs_type == "gvfs") {
    std::string scheme;
    auto keys = GvfsKeys(drive.source, scheme);
    if (scheme == "smb-share" && !keys["server"].empty()) return "smb://" + keys["server"] + "/" + keys["share"];
    if (scheme == "sftp" && !keys["host"].empty()) return "sftp://" + keys["host"] + "/";
  }
  if ((drive.fs_type == "cifs" || drive.fs_type == "smb3" || drive.fs_type == "smbfs") && !drive.source.empty())
    return drive.source;
  return drive.mount_point;
}

std::optional<TShareLogonCommand> ShareLogonCommand(const TMountEntry& drive, const std::string& user,
                                                    const std::string& password) {
  TShareLogonCommand cmd;
  if (drive.fs_type == "cifs" || drive.fs_type == "smb3" || drive.fs_type == "smbfs") {
    const std::string server = CifsServer(drive.source);
    if (server.empty()) return std::nullopt;
    cmd.argv = {"cifscreds", "add"};
    if (!user.empty()) cmd.argv.insert(cmd.argv.end(), {"-u", user});
    // The "--" ends the options, so a server name starting with a dash is still read as a name.
    cmd.argv.insert(cmd.argv.end(), {"--", server});
    cmd.input = password + "\n";
    return cmd;
  }
  if (drive.fs_type == "nfs" || drive.fs_type == "nfs4") {
    cmd.argv = {"kinit", "--"};
    if (!user.empty()) cmd.argv.push_back(user);
    cmd.input = password + "\n";
    return cmd;
  }
  if (drive.fs_type == "gvfs") {
    std::string scheme;
    auto keys = GvfsKeys(drive.source, scheme);
    // The share is required here, while the display name makes do with the server alone.
    if (scheme == "smb-share" && !keys["server"].empty() && !keys["share"].empty()) {
      // Asked in this order: user, domain (the default), password.
      cmd.argv = {"gio", "mount", "smb://" + keys["server"] + "/" + keys["share"]};
      cmd.input = user + "\n\n" + password + "\n";
      return cmd;
    }
    if (scheme == "sftp" && !keys["host"].empty()) {
      const std::string who = !user.empty() ? user : keys["user"];
      const std::string port = keys["port"].empty() ? "" : ":" + keys["port"];
      // The user is percent-encoded because a raw '@' would end the user part early: "a b@c"
      // becomes "a%20b%40c@".
      cmd.argv = {"gio", "mount", "sftp://" + (who.empty() ? "" : PercentEncode(who, "-._~") + "@") + keys["host"] + port + "/"};
      cmd.input = password + "\n";
      return cmd;
    }
  }
  return std::nullopt;
}

}  // namespace j8
