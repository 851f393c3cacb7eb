/*
 * Connects the start-up with the installer code: it keeps the edition's file names, loads and
 * unloads the graphics bundle, and runs the installation and uninstallation with their dialogs.
 * g_graphics_path doubles as the "loaded" flag and as the record of what to unregister and perhaps
 * delete. A scripted run takes its answers from the script and sends the installer's messages to
 * the log. Failures of the installation end in AbortInstall, which shows the message, unloads the
 * bundle and leaves the process.
 */
#include "app/installation.h"

#include <QResource>
#include <QString>

#include <filesystem>

#include "app/crash_report.h"
#include "app/run_modes.h"
#include "base/temp_file.h"
#include "install/appended_files.h"
#include "install/install_forms.h"
#include "install/one_time_install.h"
#include "install/uninstall.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "services/exit_codes.h"
#include "services/identity.h"
#include "services/message_wrappers.h"
#include "services/usage_log.h"

namespace j8 {
namespace {
std::vector<std::string> g_own_files;
// Full path of the registered bundle; empty means none is loaded.
std::string g_graphics_path;

// Scripted runs (J8_INSTALL_ANSWERS) show nothing: the texts go to the log.
bool Scripted() {
  // Only the return value matters here; the answers read are dropped.
  TInstallAnswers unused;
  return ReadScriptedAnswers(unused);
}

int InstallMessage(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int default_result) {
  if (Scripted()) {
    WriteLogLine("Install: " + text, true);
    return default_result;
  }
  return MessageDlgOrLog(text, type, buttons, 0, default_result, true, 0);
}

// Unloading comes before the exit because it also deletes a bundle that was taken out to the
// temporary folder. Being noreturn, it lets callers end in it without a return value.
[[noreturn]] void AbortInstall(const std::string& message, uint8_t code, bool take_back = false) {
  InstallMessage(message, TMsgDlgType::mtError, mbOK, mrOk);
  UnloadGraphicsLibrary();
  if (take_back) TakeBackCancelledStart();
  ExitWithCode(code);
}

}  // namespace

const std::vector<std::string>& OwnFileNames() { return g_own_files; }

// Reads the edition's names and flag, so the edition must be settled before the call. The list is
// cleared first, so a second call replaces the names instead of adding to them.
void ApplyEditionFileNames() {
  g_own_files.clear();
  for (const std::string& name : {AppExeName, std::string(AppExeName) + ".manifest", TrayExeName,
                                  std::string("j8lib.dll"), std::string("textExtractor.exe")})
    g_own_files.push_back(plat::LinuxProgramFileName(name));
  g_own_files.push_back(GraphicsLibraryFileName());
}

std::string GraphicsLibraryFileName() { return IsMelvoEdition ? "tansygraphics.rcc" : "j8graphics.rcc"; }

bool LoadGraphicsLibrary(const std::string& folder) {
  // A loaded bundle stays, whatever `folder` says; to change it, call UnloadGraphicsLibrary first.
  if (!g_graphics_path.empty()) return true;
  if (folder.empty() || folder[0] != '/') return false;
  std::string path = folder + "/" + GraphicsLibraryFileName();
  if (!QResource::registerResource(QString::fromStdString(path))) return false;
  // Kept only after Qt accepted the file, so a failed try leaves the state "not loaded" and can be
  // repeated.
  g_graphics_path = path;
  return true;
}

bool GraphicsLibraryLoaded() { return !g_graphics_path.empty(); }

void UnloadGraphicsLibrary() {
  if (g_graphics_path.empty()) return;
  QResource::unregisterResource(QString::fromStdString(g_graphics_path));
  // The copy taken out of the installer's records goes again.
  if (g_graphics_path.rfind(GetTempFolder(), 0) == 0) {
    // The error code keeps remove from throwing; a file that cannot be deleted does not stop the
    // unloading.
    std::error_code ec;
    std::filesystem::remove(g_graphics_path, ec);
  }
  g_graphics_path.clear();
}

std::string InstallerGraphicsFolder(const std::string& installer_file) {
  if (CompiledRecordManifest().empty())
    AbortInstall(SubstituteProductName("Installation Cancelled! This copy of J8 carries no installation files: "
                                       "install it with the installer file (make dist)."),
                 6);
  std::string fault;
  const std::string folder = ExtractInstallerGraphics(installer_file, fault);
  if (!fault.empty()) {
    // The log gets the bare fault, while the user's message wraps it in advice.
    WriteLogLine("Install: the installer file is refused: " + fault, true);
    AbortInstall(SubstituteProductName("Installation Cancelled! The J8 installer file is damaged (") + fault +
                     "). Please get it again.",
                 6);
  }
  return folder;
}

std::string OneTimeInstall(const std::string& installer_file) {
  // The wizard must be set before Install runs. Only EInstallAbort is turned into a message and an
  // exit code; other exceptions pass on to the caller.
  SetInstallWizard(ShowInstallWizard);
  try {
    TOneTimeInstall install(installer_file, plat::RegIsAdministrator());
    return install.Install();
  } catch (const EInstallAbort& e) {
    AbortInstall(e.what(), e.Code, e.TakeBack);
  }
}

void Uninstall() {
  TUninstallOptions o;
  o.NoNetBuild = IsNoNetBuild;
  const bool scripted = Scripted();
  // In a scripted run the survey callback stays unset, so no form is built.
  if (!scripted) {
    o.Survey = [] {
      TUninstQueryForm form(UserEmail);
      ShowModalOrDefault(form, mrOk, true);
      return form.Answers();
    };
  }
  o.AskRemoveData = [scripted](const std::string& folder) {
    // The question is whether to keep the data, but the callback answers whether to remove it:
    // hence No gives true, and the default Yes keeps the folder.
    if (scripted) return ScriptedRemoveData() == 1;
    // Asked so that the default answer keeps them.
    return MessageDlgOrLog("Do you want to keep your index and settings (the folder " + folder +
                               ") for a later installation?\n\nAnswer No to remove them too.",
                           TMsgDlgType::mtConfirmation, mbYes | mbNo, 0, mrYes, true, 2) == mrNo;
  };
  o.Notice = [](const std::string& text) { InstallMessage(text, TMsgDlgType::mtInformation, mbOK, mrOk); };
  j8::Uninstall(o);
}

bool OwnsDesktopRegistration(const std::string& program_file) {
  const std::string installed = InstalledProgramPath();
  // With nothing installed there is no other owner, so this program may register itself.
  if (installed.empty()) return true;
  std::error_code ec;
  // Compares the files themselves, not the spelling of the paths, so a link to the installed
  // program counts as the same. An error gives false instead of an exception.
  return std::filesystem::equivalent(installed, program_file, ec);
}

void ShowInstallNote(const std::string& text, const std::string& button_caption) {
  (void)button_caption;
  MessageDlgOrLog(text, TMsgDlgType::mtInformation, mbOK, 0, mrOk, true);
}

}  // namespace j8
