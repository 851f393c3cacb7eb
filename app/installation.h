#pragma once
// What the start-up needs of installation and deployment: the edition's file
// names, the graphics library (a Qt resource bundle loaded by absolute path:
// from the program folder, or in install mode from the installer's records),
// the one-time installation and the uninstallation (install/), with their
// messages shown and their exit codes applied.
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

// Install mode: checks the installer's records and answers the folder the
// graphics bundle was taken out to. A program without records, or records
// that fail the check, end the run here ("Installation Cancelled!", code 6).
std::string InstallerGraphicsFolder(const std::string& installer_file);

// The first-run installation or upgrade from `installer_file`; returns the
// installed program to start ("" for none). An abort shows its message and
// ends the process with its code.
std::string OneTimeInstall(const std::string& installer_file);
// The uninstallation, with its survey, question and notice.
void Uninstall();
// Whether this run's program is the installed one (or nothing is
// installed): then it keeps the desktop's file type pointing at itself.
bool OwnsDesktopRegistration(const std::string& program_file);
// A modal note with one button (the installation's note form).
void ShowInstallNote(const std::string& text, const std::string& button_caption);

}  // namespace j8
