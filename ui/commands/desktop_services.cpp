/*
 * Carries out desktop requests by starting detached xdg-open processes, sending D-Bus calls to the
 * file manager, or changing the file system directly. Callers reach these actions through
 * GetDesktopServices, which returns the layer held in g_services or, while that is null, a shared
 * instance built on first use. Addresses must pass OpenUrlAllowed before xdg-open sees them.
 */
#include "ui/commands/desktop_services.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QUrl>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/log_sink.h"
#include "mail/mail_client.h"
#include "services/helpers.h"

namespace j8 {
namespace {

constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

// Asks the file manager for one of its item calls; false when no file
// manager offers the interface on the session bus.
bool CallFileManager(const char* method, const std::string& path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kFileManagerService))
    return false;
  QDBusMessage call =
      QDBusMessage::createMethodCall(kFileManagerService, kFileManagerPath, kFileManagerService, method);
  call << QStringList{QUrl::fromLocalFile(QString::fromStdString(path)).toString()} << QString();
  // send queues the message and waits for no reply, so true means the call went out, not that a
  // window appeared.
  return bus.send(call);
}

class TSystemDesktopServices : public IDesktopServices {
 public:
  bool OpenPath(const std::string& path) override {
    if (path.empty() || path[0] != '/') return false;  // an absolute path is never read as an option
    LogAppLaunch(path);
    return StartProgramDetached("xdg-open", {path});
  }
  bool OpenUrl(const std::string& url) override {
    if (!OpenUrlAllowed(url)) {
      BaseLog("Refused to open the address " + url);
      return false;
    }
    return StartProgramDetached("xdg-open", {url});
  }
  bool ShowInFolder(const std::string& path) override {
    if (CallFileManager("ShowItems", path)) return true;
    // "/a/b.txt" gives "/a"; a bare name has no parent, so the root is opened instead.
    std::string folder = std::filesystem::path(path).parent_path().string();
    return OpenPath(folder.empty() ? "/" : folder);
  }
  bool ShowProperties(const std::string& path) override { return CallFileManager("ShowItemProperties", path); }
  bool MoveToTrash(const std::string& path, std::string& error) override {
    QFile file(QString::fromStdString(path));
    if (file.moveToTrash()) return true;
    error = file.errorString().toStdString();
    // "Unknown error" is QFile's text when no cause was recorded, which would tell the user
    // nothing.
    if (error.empty() || error == "Unknown error") error = "it cannot be moved to the trash";
    return false;
  }
  bool DeletePermanently(const std::string& path, std::string& error) override {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);  // removes links, never follows them
    // A path that was already missing raises no error in remove_all and counts as deleted.
    // symlink_status looks at the link itself, so a dangling link still counts as present.
    if (!ec && !std::filesystem::exists(std::filesystem::symlink_status(path))) return true;
    error = ec ? ec.message() : std::string("it is still there");
    return false;
  }
  bool SendFiles(const std::vector<std::string>& files) override {
    return !files.empty() && SendFilesViaMapi(files, "", nullptr, "", nullptr);
  }

 private:
  static void LogAppLaunch(const std::string& path) { BaseLog("Opening " + path); }
};

// Not owned: whoever installs a layer keeps it alive until it is replaced or reset to null.
IDesktopServices* g_services = nullptr;

}  // namespace

bool OpenUrlAllowed(const std::string& url) {
  if (url == "about:blank") return true;
  const std::string l = Lower(url);
  for (const char* scheme : {"http://", "https://", "ftp://", "mailto:"})
    if (l.rfind(scheme, 0) == 0 && l.size() > std::strlen(scheme)) return true;
  return false;
}

IDesktopServices& SystemDesktopServices() {
  static TSystemDesktopServices services;
  return services;
}

IDesktopServices& GetDesktopServices() {
  return g_services ? *g_services : SystemDesktopServices();
}

void SetDesktopServices(IDesktopServices* services) {
  g_services = services;
}

}  // namespace j8
