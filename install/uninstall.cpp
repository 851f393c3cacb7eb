#include "install/uninstall.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "install/one_time_install.h"
#include "platform/process/process.h"
#include "platform/sys/ascii.h"
#include "platform/registry/registry.h"
#include "services/identity.h"
#include "services/log_upload.h"
#include "services/registry_values.h"
#include "services/settings_admin_ini.h"
#include "services/usage_log.h"
#include "tray/tray_link.h"
#include "ui/dialogs/startup_shortcut.h"
#include "ui/saved/file_type.h"

namespace j8 {

namespace fs = std::filesystem;

namespace {

void Note(const std::string& line) { WriteLogLine("Uninstall: " + line, true); }

// Removes a file or a link (never following it); notes what went.
void RemoveFile(const std::string& path, std::vector<std::string>& removed) {
  std::error_code ec;
  if (!fs::is_symlink(path, ec) && !fs::exists(path, ec)) return;
  if (fs::remove(path, ec)) removed.push_back(path);
}

bool FileMentions(const std::string& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return content.find(text) != std::string::npos;
}

bool MatchesPattern(const std::string& name, const std::string& pattern) {
  // The installation lists name files in two forms only: "*.ext" and plain names.
  if (pattern.rfind("*.", 0) == 0) {
    std::string ext = fs::path(name).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == pattern.substr(1);
  }
  return name == pattern;
}

// The installation folder's files: the program, the records it carried,
// the companion settings files and the kinds of file the program keeps
// there. Other files of the person stay, and so does the folder then.
void RemoveInstalledFiles(const std::string& folder, std::vector<std::string>& removed) {
  std::vector<std::string> names = {InstalledProgramName(), "Outlook.ini", "band.ini", "systray.ini"};
  for (const TRecordManifestEntry& e : CompiledRecordManifest()) names.push_back(e.Name);
  for (const std::string& n : ReadInstalledFileList(folder)) names.push_back(n);
  names.push_back(kInstalledFileList);
  for (const char* n : {"j8lib.so", "textExtractor", "J8Systray", "j8graphics.rcc", "tansygraphics.rcc",
                        "languages.ini", "translations.sil", "email_pane.html", "installtext.ini", "license.html",
                        "j8.png"})
    names.push_back(n);
  const std::vector<std::string> patterns = {"*.gif", "*.jpg", "*.html", "*.htm", "*.ini", "*.log",
                                             "*.bmp", "*.tab", "*.j8"};
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    bool ours = std::find(names.begin(), names.end(), name) != names.end();
    for (const std::string& p : patterns) ours = ours || MatchesPattern(name, p);
    // Left-overs of an interrupted replacement.
    ours = ours || (name.size() > 7 && name[0] == '.' && name.ends_with(".j8new"));
    if (ours && !e.is_directory(ec)) RemoveFile(e.path().string(), removed);
  }
  if (fs::remove(folder, ec)) {
    removed.push_back(folder);
    // "~/.local/opt", which the installation made, while empty.
    const fs::path user_opt = fs::path(InstallPathsFor(false).DefaultFolder).parent_path();
    if (fs::path(folder).parent_path() == user_opt) fs::remove(user_opt, ec);
  } else {
    Note("the folder " + folder + " still holds other files; it stays");
  }
}

// Removes every value of the product key in `hive` except `keep`; the key
// goes when nothing is left in it.
void PruneProductKey(plat::Hive hive, const std::vector<std::string>& keep, std::vector<std::string>& removed) {
  auto key = plat::RegKey::Open(hive, RegKeyPath, plat::RegAccess::Write);
  if (!key) return;
  for (const std::string& name : key->ValueNames()) {
    bool kept = false;
    for (const std::string& k : keep) kept = kept || plat::SameTextAscii(k, name);
    if (!kept && key->DeleteValue(name)) removed.push_back(RegKeyPath + "\\" + name);
  }
  if (key->ValueNames().empty() && key->SubKeyNames().empty() && plat::RegDeleteTree(hive, RegKeyPath))
    removed.push_back(RegKeyPath);
}

bool SafeToRemoveDataFolder(const std::string& path) {
  const fs::path p = fs::weakly_canonical(path);
  const char* home = std::getenv("HOME");
  return !p.empty() && p != p.root_path() && std::distance(p.begin(), p.end()) >= 3 &&
         (home == nullptr || p != fs::weakly_canonical(home));
}

}  // namespace

std::vector<std::string> Uninstall(const TUninstallOptions& options) {
  std::vector<std::string> removed;
  // 1: where the installation is, in the user's hive or the machine's.
  bool system = false;
  std::string exe;
  if (auto key = plat::RegKey::Open(plat::Hive::CurrentUser, RegKeyPath, plat::RegAccess::Query)) {
    auto v = key->Read("ExeLoc");
    if (v) exe = v->data;
  }
  if (exe.empty()) {
    if (auto key = plat::RegKey::Open(plat::Hive::LocalMachine, RegKeyPath, plat::RegAccess::Query)) {
      auto v = key->Read("ExeLoc");
      if (v) exe = v->data, system = true;
    }
  }
  const std::string folder = exe.empty() ? std::string() : fs::path(exe).parent_path().string();
  // 2: the survey.
  if (!options.NoNetBuild && options.Survey) {
    const std::vector<std::string> a = options.Survey();
    if (a.size() == 4) {
      WriteLogLine("********************", true);
      WriteLogLine("Uninstall Name: " + a[1], true);
      WriteLogLine("Uninstall Email: " + a[2], true);
      WriteLogLine("Uninstall Phone: " + a[3], true);
      WriteLogLine("Uninstall Reason: " + a[0], true);
      WriteLogLine("********************", true);
    }
  }
  // 3-4: the tray program and the text-extraction processes.
  const std::string program_folder = folder.empty() ? AppDir : folder;
  StopTrayProgram(program_folder + "/" + plat::LinuxProgramFileName(TrayExeName));
  EndProcessesOfProgram(program_folder + "/textExtractor", 3000, true);
  if (program_folder != AppDir) EndProcessesOfProgram(AppDir + "/textExtractor", 3000, true);
  // 5: the installation's files.
  std::error_code ec;
  if (!folder.empty() && fs::is_directory(folder, ec)) {
    Note("the companion libraries and the Outlook add-in: nothing to unregister on this system");
    LogUninstall();
    if (!options.NoNetBuild) {
      if (auto upload = UploadUsageLog(true, false)) {
        if (!upload->WaitDone(3000)) upload->Terminate();
      }
    }
    RemoveInstalledFiles(folder, removed);
  }
  // The entries outside the folder, of the installation's scope and of the
  // user (the program registers its file type for the user at each start).
  const TInstallPaths scope = InstallPathsFor(system);
  const TInstallPaths user = InstallPathsFor(false);
  for (const TInstallPaths* p : {&scope, &user}) {
    const std::string entry = p->DataHome + "/applications/j8.desktop";
    const std::string mime = p->DataHome + "/mime/packages/j8-saved-search.xml";
    if (fs::exists(entry, ec) || fs::exists(mime, ec)) {
      UnregisterSavedSearchFileType(p->DataHome);
      if (!fs::exists(entry, ec)) removed.push_back(entry);
      if (!fs::exists(mime, ec)) removed.push_back(mime);
    }
    const std::string icon = p->DataHome + "/icons/hicolor/128x128/apps/j8.png";
    RemoveFile(icon, removed);
    for (fs::path d = fs::path(icon).parent_path(); d != fs::path(p->DataHome); d = d.parent_path())
      if (!fs::remove(d, ec)) break;  // the theme's folders we made, while empty
    const std::string launcher = p->BinFolder + "/" + InstalledProgramName();
    if (fs::is_symlink(launcher, ec)) {
      const fs::path target = fs::read_symlink(launcher, ec);
      if (!exe.empty() ? target == fs::path(exe) : target.filename() == InstalledProgramName())
        RemoveFile(launcher, removed);
    }
  }
  const std::string desktop_icon = user.DesktopFolder + "/j8.desktop";
  if (fs::exists(desktop_icon, ec) && FileMentions(desktop_icon, "application/x-j8-saved-search"))
    RemoveFile(desktop_icon, removed);
  for (const std::string& name :
       {AppDisplayName, SubstituteProductName("J8 System Tray"), SubstituteProductName("J8 Tray Icon")}) {
    const std::string path = StartupEntryPath(name);
    if (fs::exists(path, ec) && SetStartupShortcut("", false, name, false)) removed.push_back(path);
    fs::remove(fs::path(path).parent_path(), ec);  // the autostart folder, while empty
  }
  // 6: the registry: the installation's values always; the settings with
  // the data folder.
  const bool remove_data =
      fs::exists(DataPath, ec) && options.AskRemoveData && options.AskRemoveData(DataPath);
  PruneProductKey(plat::Hive::LocalMachine, {"LogID", "ChannelID"}, removed);
  plat::RegDeleteTree(plat::Hive::LocalMachine,
                      "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + RegKeyName);
  for (const char* name : {"ExeLoc", "Ver", "ChannelID", "OutlookIntegration", "OutlookIntegrationInstalled",
                           "InitialInstallTime", "InitialInstallVersion", "LoadAtStartup", "ShowUpgradeMsg"}) {
    auto key = plat::RegKey::Open(plat::Hive::CurrentUser, RegKeyPath, plat::RegAccess::Write);
    if (key && key->DeleteValue(name)) removed.push_back(RegKeyPath + "\\" + name);
  }
  plat::RegDeleteTree(plat::Hive::CurrentUser, RegKeyPath + "\\Deskbar");
  // 7: the notice; then the data folder, last, since the log lives in it.
  for (const std::string& path : removed) Note("removed " + path);
  if (options.Notice) {
    if (removed.empty() && !remove_data)
      options.Notice(AppDisplayName + " is not installed: there was nothing to remove.");
    else
      options.Notice(AppDisplayName + " has been successfully uninstalled!");
  }
  if (remove_data) {
    // The settings store is closed first, so that nothing writes it again.
    AppSettings.reset();
    if (SafeToRemoveDataFolder(DataPath)) {
      if (fs::remove_all(DataPath, ec) > 0) removed.push_back(DataPath);
    } else {
      Note("the data folder " + DataPath + " is not removed: it is no folder of its own");
    }
    if (plat::RegDeleteTree(plat::Hive::CurrentUser, RegKeyPath)) removed.push_back(RegKeyPath);
    for (const std::string& path : RemoveEmptyUserHive()) removed.push_back(path);
  }
  return removed;
}

}  // namespace j8
