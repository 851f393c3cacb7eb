#pragma once
// What the start-up needs of installation and deployment: the edition's file
// names, the graphics library (a Qt resource bundle loaded by absolute path
// from the program folder), and the one-time installation and the
// uninstallation, which are not built yet: each says so and ends with its
// documented code.
//
// Thread: the main thread.
#include <string>
#include <vector>

namespace j8 {

// The installed program files of this edition (Linux names), filled by
// ApplyEditionFileNames: the program, its tray program and the engine
// library among them.
const std::vector<std::string>& OwnFileNames();
void ApplyEditionFileNames();

// The graphics library's file name: "j8graphics.rcc", in the Melvo edition
// "tansygraphics.rcc".
std::string GraphicsLibraryFileName();
// Registers the bundle `folder`/GraphicsLibraryFileName() (an absolute
// path; nothing is searched). True when loaded.
bool LoadGraphicsLibrary(const std::string& folder);
bool GraphicsLibraryLoaded();
void UnloadGraphicsLibrary();

// The first-run installation. Not built yet: it tells so ("Installation
// Cancelled!") and ends the process with code 6.
std::string OneTimeInstall();
// The uninstallation. Not built yet: it tells so and returns.
void Uninstall();
// A modal note with one button (the installation's note form).
void ShowInstallNote(const std::string& text, const std::string& button_caption);

}  // namespace j8
