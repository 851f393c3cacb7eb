#pragma once
// What the result commands ask of the desktop: open a file or address with
// its associated program, show a file in the file manager, show its
// properties, move it to the trash or delete it for good, and compose a
// message with files attached. The program's layer runs xdg-open and
// xdg-email with argument vectors (never a shell), asks the file manager over
// D-Bus (org.freedesktop.FileManager1), and trashes through the
// freedesktop.org trash (QFile::moveToTrash writes the info file). Tests
// install a recording layer.
//
// Thread: the user-interface thread.
#include <string>
#include <vector>

namespace j8 {

class IDesktopServices {
 public:
  virtual ~IDesktopServices() = default;
  // Opens a file or folder with the desktop's program for it. False when no
  // opener could be started.
  virtual bool OpenPath(const std::string& path) = 0;
  // Opens an address ("http", "https", "ftp", "mailto" and "about:blank"
  // only; OpenUrlAllowed). False for a refused or failed address.
  virtual bool OpenUrl(const std::string& url) = 0;
  // Shows the file or folder selected in a file-manager window; the parent
  // folder is opened when the desktop has no such interface.
  virtual bool ShowInFolder(const std::string& path) = 0;
  // The file manager's properties window; false where it has none.
  virtual bool ShowProperties(const std::string& path) = 0;
  // Moves a file or folder to the user's trash. False with `error` set when
  // it stays where it was.
  virtual bool MoveToTrash(const std::string& path, std::string& error) = 0;
  // Deletes a file, or a folder with all it holds (links are removed, never
  // followed). False with `error` set when something is left.
  virtual bool DeletePermanently(const std::string& path, std::string& error) = 0;
  // A compose window of the mail client with the files attached, in order.
  virtual bool SendFiles(const std::vector<std::string>& files) = 0;
};

// The layer in force; nullptr restores the desktop's.
IDesktopServices& GetDesktopServices();
void SetDesktopServices(IDesktopServices* services);

// The desktop's layer (the default of GetDesktopServices).
IDesktopServices& SystemDesktopServices();

// Whether an address may be handed to the desktop: the schemes "http",
// "https", "ftp", "mailto" (any case) and exactly "about:blank". Anything
// else (file:, javascript:, a text beginning with "-") is refused.
bool OpenUrlAllowed(const std::string& url);

}  // namespace j8
