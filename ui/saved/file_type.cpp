/*
 * Writes, or takes away, the MIME package and the desktop entry that tie ".J8" files to the
 * program. Registering builds both texts, writes each one only when it differs from the file on
 * disk, and runs the matching cache tool for each file that changed. Unregistering deletes the two
 * files, then refreshes the caches or removes folders that hold nothing else. Results are judged
 * by the two files; a cache tool that is absent or fails does not alter them.
 */
#include "ui/saved/file_type.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

extern char** environ;

namespace j8 {

namespace fs = std::filesystem;

namespace {

// The magic lets the root element start anywhere from byte 0 to 64, which leaves room for an XML
// declaration before it. The "&lt;" is read as "<" by the XML parser, so the bytes matched are
// "<SearchState Version=".
constexpr const char* kMimeXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
    "  <mime-type type=\"application/x-j8-saved-search\">\n"
    "    <comment>J8 saved search</comment>\n"
    "    <sub-class-of type=\"application/xml\"/>\n"
    "    <glob pattern=\"*.J8\" case-sensitive=\"false\"/>\n"
    "    <magic priority=\"60\">\n"
    "      <match type=\"string\" offset=\"0:64\" value=\"&lt;SearchState Version=\"/>\n"
    "    </magic>\n"
    "  </mime-type>\n"
    "</mime-info>\n";

// A relative XDG_DATA_HOME is ignored, as is an empty one, and the folder below HOME is used.
fs::path DataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "") / ".local/share";
}

// Writes `text` to `path` unless it holds it already; true when it holds it.
bool WriteIfChanged(const fs::path& path, const std::string& text, bool& changed) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::ostringstream old;
    old << in.rdbuf();
    if (old.str() == text) return true;
  }
  // The error is not tested here: without the folder, opening the temporary file fails and the
  // function returns false.
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // Beside the target, so the rename stays in one folder and readers see either the old or the new
  // file whole.
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing first flushes the buffer, so a full disk shows up in the test that follows.
    out.close();
    if (!out) return false;
  }
  fs::rename(tmp, path, ec);
  if (ec) return false;
  changed = true;
  return true;
}

// Runs a cache tool of the desktop (found on PATH) on `folder` and waits.
void RunTool(const char* tool, const std::string& folder) {
  pid_t pid = 0;
  std::string name = tool, arg = folder;
  char* argv[] = {name.data(), arg.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // A tool that cannot be started is passed over. The wait reaps the child and makes sure the
  // cache work is over before returning; the exit status is not used.
  if (posix_spawnp(&pid, tool, &fa, nullptr, argv, environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&fa);
}

}  // namespace

// Two passes, in this order: shell-like quoting first, then the escapes of the key's value, which
// must also double the backslashes the first pass added. So a "$" ends up as two backslashes and
// "$", and a single backslash as four.
std::string DesktopExecQuote(const std::string& programPath) {
  std::string quoted = "\"";
  for (char c : programPath) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // The key's value is itself a string with backslash escapes, and '%'
  // starts a field code.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

bool RegisterSavedSearchFileType(const std::string& programPath, const std::string& dataHome,
                                 const std::string& icon) {
  const fs::path data = dataHome.empty() ? DataHome() : fs::path(dataHome);
  std::string iconLine;
  if (!icon.empty()) {
    iconLine = "Icon=";
    // A line break would end the Icon line and let the rest be read as another key.
    for (char c : icon) iconLine += (c == '\n' || c == '\r') ? ' ' : c;
    iconLine += "\n";
  }
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=J8\n"
      "Comment=Search your files and mail as you type\n"
      "Exec=" + DesktopExecQuote(programPath) + " %f\n" + iconLine +
      "MimeType=application/x-j8-saved-search;\n"
      "Terminal=false\n"
      "Categories=Utility;\n";
  bool mimeChanged = false, entryChanged = false;
  // If the package cannot be written, the desktop entry is not attempted. The flags are kept apart
  // from the result, so a changed package still gets its cache refreshed when the entry fails.
  const bool ok = WriteIfChanged(data / "mime/packages/j8-saved-search.xml", kMimeXml, mimeChanged) &&
                  WriteIfChanged(data / "applications/j8.desktop", entry, entryChanged);
  if (mimeChanged) RunTool("update-mime-database", (data / "mime").string());
  if (entryChanged) RunTool("update-desktop-database", (data / "applications").string());
  return ok;
}

bool UnregisterSavedSearchFileType(const std::string& dataHome) {
  const fs::path data = dataHome.empty() ? DataHome() : fs::path(dataHome);
  std::error_code ec;
  if (fs::remove(data / "mime/packages/j8-saved-search.xml", ec)) {
    // The caches below "mime" are made from its packages alone: with no
    // package left they go too, else they are made again without ours.
    if (fs::is_empty(data / "mime/packages", ec) || !fs::exists(data / "mime/packages", ec))
      fs::remove_all(data / "mime", ec);
    else
      RunTool("update-mime-database", (data / "mime").string());
  }
  // Looks at the disk instead of the outcome of the removal, so a file that was never there counts
  // as gone.
  const bool mime_gone = !fs::exists(data / "mime/packages/j8-saved-search.xml", ec);
  if (fs::remove(data / "applications/j8.desktop", ec)) {
    RunTool("update-desktop-database", (data / "applications").string());
    // The desktop-entry cache that tool leaves with no entry left.
    bool only_cache = true;
    for (const auto& e : fs::directory_iterator(data / "applications", ec))
      if (e.path().filename() != "mimeinfo.cache") only_cache = false;
    if (only_cache) fs::remove_all(data / "applications", ec);
  }
  return mime_gone && !fs::exists(data / "applications/j8.desktop", ec);
}

}  // namespace j8
