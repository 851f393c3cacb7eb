#include "app/installation.h"

#include <QResource>
#include <QString>

#include "platform/process/process.h"
#include "services/exit_codes.h"
#include "services/identity.h"
#include "services/message_wrappers.h"

namespace j8 {
namespace {
std::vector<std::string> g_own_files;
std::string g_graphics_path;
}  // namespace

const std::vector<std::string>& OwnFileNames() { return g_own_files; }

void ApplyEditionFileNames() {
  g_own_files.clear();
  for (const std::string& name : {AppExeName, std::string(AppExeName) + ".manifest", TrayExeName,
                                  std::string("j8lib.dll"), std::string("textExtractor.exe")})
    g_own_files.push_back(plat::LinuxProgramFileName(name));
  g_own_files.push_back(GraphicsLibraryFileName());
}

std::string GraphicsLibraryFileName() { return IsMelvoEdition ? "tansygraphics.rcc" : "j8graphics.rcc"; }

bool LoadGraphicsLibrary(const std::string& folder) {
  if (!g_graphics_path.empty()) return true;
  if (folder.empty() || folder[0] != '/') return false;
  std::string path = folder + "/" + GraphicsLibraryFileName();
  if (!QResource::registerResource(QString::fromStdString(path))) return false;
  g_graphics_path = path;
  return true;
}

bool GraphicsLibraryLoaded() { return !g_graphics_path.empty(); }

void UnloadGraphicsLibrary() {
  if (g_graphics_path.empty()) return;
  QResource::unregisterResource(QString::fromStdString(g_graphics_path));
  g_graphics_path.clear();
}

std::string OneTimeInstall() {
  MessageDlgOrLog(SubstituteProductName("Installation Cancelled! The J8 installer is not available in this build."),
                  TMsgDlgType::mtError, mbOK, 0, mrOk, true, 0);
  ExitWithCode(6);
}

void Uninstall() {
  MessageDlgOrLog(SubstituteProductName("J8 cannot be un-installed by this build."), TMsgDlgType::mtError, mbOK, 0,
                  mrOk, true, 0);
}

void ShowInstallNote(const std::string& text, const std::string& button_caption) {
  (void)button_caption;
  MessageDlgOrLog(text, TMsgDlgType::mtInformation, mbOK, 0, mrOk, true);
}

}  // namespace j8
