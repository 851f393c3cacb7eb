#pragma once
// Logging the user on to a network drive that refuses them (an expired
// password or ticket): the program that takes the logon for the drive's
// kind, and the answers it reads on its standard input. The password only
// ever goes there, never into the arguments.
#include <optional>
#include <string>
#include <vector>

#include "scan/mount_table.h"

namespace j8 {

struct TShareLogonCommand {
  std::vector<std::string> argv;
  std::string input;
};

// For a CIFS or SMB mount: the server's credentials (cifscreds); for NFS:
// a Kerberos ticket (kinit); for a gvfs share of the desktop (SMB or SFTP):
// mounting it again (gio mount). Nothing for other kinds.
std::optional<TShareLogonCommand> ShareLogonCommand(const TMountEntry& drive, const std::string& user,
                                                    const std::string& password);

// The share as its user knows it: "//nas/docs", "smb://nas/docs", or its
// mount point.
std::string ShareDisplayName(const TMountEntry& drive);

}  // namespace j8
