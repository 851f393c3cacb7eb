#pragma once
// The one-time installation and its uninstallation on a Linux desktop.
//
// The installer file is the program with its payload appended as records
// (install/appended_files.h). Run under a file name other than the
// program's, it installs a copy of itself and its payload:
//   user install (an ordinary user): the folder ~/.local/opt/j8, a launcher
//     ~/.local/bin/j8, the desktop entry and the MIME package of saved
//     searches below $XDG_DATA_HOME, the icon below its hicolor theme;
//   system install (administrator): /opt/j8, /usr/local/bin/j8 and the
//     desktop entry, MIME package and icon below /usr/local/share (all
//     below $J8_INSTALL_ROOT when that is set).
// Autostart entries (XDG autostart of the installing user) follow the
// wizard's answers. The installation's own values (ExeLoc, Ver, ChannelID,
// the Outlook integration marks) go into the installation's hive: the
// machine's for a system install, the user's otherwise, since an ordinary
// user cannot write the machine's.
//
// The Windows objects of the installation that have no meaning here (the
// pending renames, the mail-client add-in, the COM libraries and the shell's
// band cache, the uninstall list and the event-log source, the deskbar) are
// logged as skipped, each where the sequence meets it.
//
// Thread: the main thread.
#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "install/appended_files.h"
#include "platform/registry/registry.h"

namespace j8 {

// An installation that stops: the message to show and the exit code.
class EInstallAbort : public std::runtime_error {
 public:
  EInstallAbort(const std::string& message, uint8_t code, bool take_back = false)
      : std::runtime_error(message), Code(code), TakeBack(take_back) {}
  uint8_t Code;
  // A cancelled first installation: TakeBackCancelledStart after the message.
  bool TakeBack;
};

// What the start of a cancelled first installation made: the data folder
// while it holds nothing but the log, the user's product key while it holds
// nothing but the start-up's "LastRunClosed", the user's hive file while it
// is empty. Call it last: the log goes with the folder.
void TakeBackCancelledStart();
// Removes the user's hive file (with its lock and folder) when no key in it
// holds a value; answers the files removed.
std::vector<std::string> RemoveEmptyUserHive();

// Where an installation puts its files.
struct TInstallPaths {
  bool System = false;
  std::string DefaultFolder;  // the wizard's proposal
  std::string BinFolder;      // the launcher's folder
  std::string DataHome;       // holds applications/, mime/ and icons/
  std::string DesktopFolder;  // the user's desktop folder (XDG_DESKTOP_DIR, else ~/Desktop)
};
// The paths of a user or a system install under the current environment.
TInstallPaths InstallPathsFor(bool system);
// The hive holding the installation's own values.
plat::Hive InstallHive(bool system);

// The installed program's file name ("j8") and its icon's.
std::string InstalledProgramName();
inline constexpr const char* kIconRecordName = "j8.png";
// The programs the payload carries that are written first, "|"-separated.
inline constexpr const char* kCarriedPrograms = "j8lib.so|textExtractor|J8Systray";

// What the wizard answered.
struct TInstallAnswers {
  bool Ok = false;
  std::string Folder;
  bool DesktopIcon = true;
  bool StartWithSession = true;
  // Whether the installer starts the installed program afterwards.
  bool StartInstalled = true;
};
// The wizard: gets the proposed folder and the installer file, answers.
using TInstallWizard = std::function<TInstallAnswers(const std::string& proposed_folder, const std::string& exe_file)>;
// The Qt wizard registers itself here; without one the installation is
// cancelled. Scripted answers win over it (ReadScriptedAnswers).
void SetInstallWizard(TInstallWizard wizard);

// Answers scripted for an unattended run: the ini file named by the
// environment variable J8_INSTALL_ANSWERS, section [Install]: Result ("ok"
// or "cancel"), Folder, DesktopIcon, StartWithSession, Start (1 or 0).
// False when the variable is not set.
bool ReadScriptedAnswers(TInstallAnswers& answers);
// [Uninstall] RemoveData of the same file: 1 yes, 0 no, -1 not scripted.
int ScriptedRemoveData();

// The channel derived from an earlier installation's version text.
std::string ChannelFromVersion(const std::string& version);

class TOneTimeInstall {
 public:
  // `exe_file`: the running installer file; `system`: a system install.
  TOneTimeInstall(std::string exe_file, bool system);
  // Performs the first installation or the upgrade; returns the installed
  // program's path, empty when nothing is to be started. Throws
  // EInstallAbort with the message and exit code when it stops.
  std::string Install();
  const TInstallPaths& Paths() const { return paths_; }
  // How long an upgrade waits for the running copy to close after asking it
  // (the old copy saves its index first); tests shorten it.
  static uint32_t CloseWaitMs;

 private:
  void Note(const std::string& line);
  void Skip(const std::string& what);
  void CheckPayload();
  void EndRunningCopy(const std::string& program);
  void WriteRecords(const std::string& folder);
  void WriteProgramImage(const std::string& target);
  void WriteDesktopFiles(const std::string& exe, bool upgrade, bool desktop_icon);
  void CleanUpByVersion(const std::string& previous, bool upgrade);
  void WriteCompanionFlags(const std::string& folder);
  void WriteFileList(const std::string& folder);

  std::string exe_file_;
  TInstallPaths paths_;
  TAppendedFiles records_;
  TInstallAnswers answers_;
  bool wizard_ran_ = false;
  std::set<std::string> written_;
};

// The list, in the installation folder, of the files the installation put
// there (plain names, one a line), which the uninstallation removes.
inline constexpr const char* kInstalledFileList = "installed-files.txt";
std::vector<std::string> ReadInstalledFileList(const std::string& folder);

// Checks the records of the installer file against the compiled manifest
// and takes the graphics bundle out into the temporary folder; answers the
// folder holding it, or an empty text with `fault` set.
std::string ExtractInstallerGraphics(const std::string& exe_file, std::string& fault);

// The installed program of the current user or of the machine (the hive's
// ExeLoc), empty when none is installed.
std::string InstalledProgramPath();

// Ends the processes of this user that run `program` (a path): asks them to
// close (SIGTERM) and waits up to `wait_ms`; with `kill`, one still running
// then is killed. True when none runs afterwards.
bool EndProcessesOfProgram(const std::string& program, uint32_t wait_ms, bool kill);

}  // namespace j8
