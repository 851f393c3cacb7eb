/*
 * Creates, deletes and reads the desktop entry that starts a program at login. Writing and reading
 * both derive the path from the name through StartupEntryPath, so the same name must be passed to
 * find an entry again.
 */
#include "ui/dialogs/startup_shortcut.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/registry/atomic_file.h"

namespace j8 {

namespace {

namespace fs = std::filesystem;

std::string AutostartFolder() {
  // A relative XDG_CONFIG_HOME is ignored, and the folder then comes from HOME, or from /tmp if
  // that is unset or empty.
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/') return std::string(c) + "/autostart";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/autostart";
}

// The Exec key's quoting: the path in double quotes, with ", `, $ and \ escaped.
std::string QuoteExec(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    // For example, /opt/a$b becomes "/opt/a\$b".
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A value of a key: no line breaks.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

std::string StartupEntryPath(const std::string& name) {
  std::string file;
  // Works byte by byte: "My App" gives My_App, and a two-byte UTF-8 letter gives two underscores.
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    file += ok ? c : '_';
  }
  return AutostartFolder() + "/" + (file.empty() ? "j8" : file) + ".desktop";
}

bool SetStartupShortcut(const std::string& program, bool on, const std::string& name, bool minimized) {
  const std::string path = StartupEntryPath(name);
  std::error_code ec;
  if (!on) {
    // Removing a file that does not exist sets no error, so switching off twice succeeds.
    fs::remove(path, ec);
    return !ec;
  }
  // A failure here is not reported on its own; the write below then fails and returns false.
  fs::create_directories(AutostartFolder(), ec);
  std::string text = "[Desktop Entry]\nType=Application\nName=" + OneLine(name) + "\nExec=" + QuoteExec(program) +
                     "\nTerminal=false\nX-GNOME-Autostart-enabled=true\nX-J8-ShowCmd=" +
                     std::to_string(minimized ? kShowMinNoActive : kShowNormal) + "\n";
  return plat::WriteFileAtomically(path, text) == 0;
}

int GetStartupLinkShowCmd(const std::string& name) {
  std::ifstream in(StartupEntryPath(name));
  if (!in) return 0;
  // An entry without the key counts as a normal start, which keeps 0 for "no entry".
  int cmd = kShowNormal;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("X-J8-ShowCmd=", 0) == 0) cmd = std::atoi(line.c_str() + 13);
  return cmd;
}

}  // namespace j8
