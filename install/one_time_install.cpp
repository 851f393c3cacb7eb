/*
 * Installs or upgrades the program out of the installer's own executable, whose appended records
 * carry the other files. Install runs the sequence: it checks the records, reads what an earlier
 * installation left in its hive, then either ends the running copy or gets the wizard's answers,
 * and after that writes files, registry values, startup shortcuts and desktop entries. The steps
 * share `written_`, the names put into the folder, and `answers_`, so WriteRecords has to run
 * before WriteFileList. A failure that must stop the run throws EInstallAbort; lesser ones are
 * only logged through Note.
 */
#include "install/one_time_install.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/date_utils.h"
#include "base/temp_file.h"
#include "base/version.h"
#include "base/zip_reader.h"
#include "install/reg_import.h"
#include "platform/process/process.h"
#include "platform/registry/atomic_file.h"
#include "platform/sys/ascii.h"
#include "platform/sys/clock.h"
#include "services/helpers.h"
#include "services/identity.h"
#include "services/registry_values.h"
#include "services/settings_admin_ini.h"
#include "services/usage_log.h"
#include "ui/dialogs/startup_shortcut.h"
#include "ui/saved/file_type.h"

namespace j8 {

namespace fs = std::filesystem;

namespace {

// A function-local static is built at first use, so a registration made while other static objects
// are being set up still finds it. It is empty until SetInstallWizard runs, and Install tests for
// that.
TInstallWizard& Wizard() {
  static TInstallWizard w;
  return w;
}

// Takes a variable only when it holds an absolute path; unset, empty or relative values give
// `def`. J8_INSTALL_ROOT=stage is therefore ignored, while /tmp/stage counts.
std::string EnvOr(const char* name, const std::string& def) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '/' ? std::string(v) : def;
}

std::string Home() { return EnvOr("HOME", "/tmp"); }

std::string ConfigHome() { return EnvOr("XDG_CONFIG_HOME", Home() + "/.config"); }

// The desktop folder from the user's "user-dirs.dirs" (XDG_DESKTOP_DIR), else ~/Desktop.
std::string DesktopFolder() {
  std::ifstream in(ConfigHome() + "/user-dirs.dirs");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("XDG_DESKTOP_DIR=", 0) != 0) continue;
    // The prefix is 16 characters long. A line XDG_DESKTOP_DIR="$HOME/Schreibtisch" loses its
    // quotes and, with HOME=/home/ann, gives /home/ann/Schreibtisch.
    std::string v = line.substr(16);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) v = Home() + v.substr(5);
    // A value that is still not absolute is passed over, and the search goes on with the lines
    // after it.
    if (!v.empty() && v[0] == '/') return v;
  }
  return Home() + "/Desktop";
}

// The installation's own values live in its hive.
std::string ReadInstallValue(bool system, const std::string& name) {
  // A missing key, a missing value and a value of another type all give an empty string, so
  // callers can treat them alike as "not set".
  auto key = plat::RegKey::Open(InstallHive(system), RegKeyPath, plat::RegAccess::Query);
  auto v = key ? key->Read(name) : std::nullopt;
  return v && v->type == plat::RegType::Sz ? v->data : std::string();
}

void WriteInstallValue(bool system, const std::string& name, const std::string& value) {
  if (auto key = plat::RegKey::Open(InstallHive(system), RegKeyPath, plat::RegAccess::Write, true))
    key->Write(name, plat::RegValue::String(value));
}

// Fixed notation with eight decimals, independent of the locale: 45000.5 becomes "45000.50000000",
// with no exponent and no decimal comma.
std::string DayNumberText(TDateTime t) {
  char buffer[64];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, t, std::chars_format::fixed, 8);
  return std::string(buffer, r.ptr);
}

// Compares whole items between the '|' signs, letter case included; a plain search in the joined
// list would also accept a part of a name. WriteRecords relies on it both for the file mode and to
// pass over the programs in its second round.
bool IsExecutableRecord(const std::string& name) {
  std::string list = kCarriedPrograms;
  std::stringstream ss(list);
  for (std::string item; std::getline(ss, item, '|');)
    if (item == name) return true;
  return false;
}

// Writes `data` beside `target` and renames it over, so that a program file
// in use is replaced rather than changed; returns 0 or the errno.
int ReplaceFile(const std::string& target, const std::function<bool(const std::string&)>& write, unsigned mode) {
  // The temporary file has to be in the target's folder, because rename works only within one file
  // system. For /opt/j8/j8 it is /opt/j8/.j8.j8new.
  const std::string tmp = fs::path(target).parent_path().string() + "/." + fs::path(target).filename().string() +
                          ".j8new";
  // Cleared so that an older error is not reported as this one. A writer that fails without
  // setting errno counts as EIO, so a failure never returns 0.
  errno = 0;
  if (!write(tmp)) {
    const int e = errno != 0 ? errno : EIO;
    ::unlink(tmp.c_str());
    // `e` was saved before the unlink, which may change errno itself.
    return e;
  }
  // The mode is set before the rename, so the target never appears under its name without its
  // permissions.
  if (::chmod(tmp.c_str(), mode) != 0 || ::rename(tmp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return e;
  }
  return 0;
}

std::string UpperAscii(std::string s) {
  // The cast matters: toupper is undefined for a negative char, which a byte above 127 can be.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// The user's hive file goes when no key with a value is left in it.
std::vector<std::string> RemoveEmptyUserHive() {
  std::vector<std::string> removed;
  // Walks the tree depth first: one value anywhere below `path` is enough to answer false, and a
  // key that cannot be opened counts as empty. The root's path is "", so its subkeys are named
  // without a leading backslash.
  std::function<bool(const std::string&)> empty = [&](const std::string& path) {
    auto key = plat::RegKey::Open(plat::Hive::CurrentUser, path, plat::RegAccess::Query);
    if (!key) return true;
    if (!key->ValueNames().empty()) return false;
    for (const std::string& sub : key->SubKeyNames())
      if (!empty(path.empty() ? sub : path + "\\" + sub)) return false;
    return true;
  };
  if (!empty("")) return removed;
  const std::string file = plat::HiveFilePath(plat::Hive::CurrentUser);
  std::error_code ec;
  // fs::remove returns false for a file that was not there, so the result lists only what really
  // went.
  for (const std::string& f : {file, file + ".lock"})
    if (fs::remove(f, ec)) removed.push_back(f);
  fs::remove(fs::path(file).parent_path(), ec);  // only when empty
  return removed;
}


// Undoes the traces of a start whose installation was cancelled, but only where nothing else is
// found beside them. The hive file comes last, because deleting the key may have taken away its
// last value.
void TakeBackCancelledStart() {
  std::error_code ec;
  // False from the outset when there is no folder. An empty folder leaves it true, since the loop
  // has nothing that could clear it; a single file other than usage.log keeps the whole folder.
  bool only_log = fs::is_directory(DataPath, ec);
  for (const auto& e : fs::directory_iterator(DataPath, ec)) only_log = only_log && e.path().filename() == "usage.log";
  if (only_log) fs::remove_all(DataPath, ec);
  // The start-up's mark of a run that has not ended well, alone in the key.
  auto key = plat::RegKey::Open(plat::Hive::CurrentUser, RegKeyPath, plat::RegAccess::Query);
  if (key && key->SubKeyNames().empty()) {
    bool only_mark = true;
    // One value with another name is enough to keep the key; a key without values goes too.
    for (const std::string& name : key->ValueNames()) only_mark = only_mark && plat::SameTextAscii(name, "LastRunClosed");
    if (only_mark) plat::RegDeleteTree(plat::Hive::CurrentUser, RegKeyPath);
  }
  RemoveEmptyUserHive();
}

TInstallPaths InstallPathsFor(bool system) {
  TInstallPaths p;
  p.System = system;
  if (system) {
    // J8_INSTALL_ROOT puts a system install below another root (a staging
    // folder or a test's sandbox), as DESTDIR does for `make install`.
    std::string root = EnvOr("J8_INSTALL_ROOT", "");
    while (!root.empty() && root.back() == '/') root.pop_back();
    // The trailing slashes are gone by now: /tmp/stage/ gives /tmp/stage/opt/j8, and a root of "/"
    // becomes empty and gives /opt/j8.
    p.DefaultFolder = root + "/opt/j8";
    p.BinFolder = root + "/usr/local/bin";
    p.DataHome = root + "/usr/local/share";
  } else {
    p.DefaultFolder = Home() + "/.local/opt/j8";
    p.BinFolder = Home() + "/.local/bin";
    p.DataHome = EnvOr("XDG_DATA_HOME", Home() + "/.local/share");
  }
  // Taken from the current user's HOME and configuration for both kinds of install;
  // J8_INSTALL_ROOT does not move it.
  p.DesktopFolder = DesktopFolder();
  return p;
}

plat::Hive InstallHive(bool system) { return system ? plat::Hive::LocalMachine : plat::Hive::CurrentUser; }

// The program file, the launcher and the entry in the file list all take their name from here, so
// they stay the same.
std::string InstalledProgramName() {
  std::string name = plat::LinuxProgramFileName(AppExeName);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

void SetInstallWizard(TInstallWizard wizard) { Wizard() = std::move(wizard); }

// Answers from an ini file replace the wizard. Without the variable the result is false and
// `answers` is untouched. A file that lacks Result counts as a cancel, so it has to say "ok"
// itself; a missing Folder keeps the caller's proposal, and the three switches default to on.
bool ReadScriptedAnswers(TInstallAnswers& answers) {
  const char* file = std::getenv("J8_INSTALL_ANSWERS");
  if (file == nullptr || *file == '\0') return false;
  TSafeIni ini(file);
  answers.Ok = plat::SameTextAscii(ini.ReadString("Install", "Result", "cancel"), "ok");
  answers.Folder = ini.ReadString("Install", "Folder", answers.Folder);
  answers.DesktopIcon = ini.ReadInteger("Install", "DesktopIcon", 1) != 0;
  answers.StartWithSession = ini.ReadInteger("Install", "StartWithSession", 1) != 0;
  answers.StartInstalled = ini.ReadInteger("Install", "Start", 1) != 0;
  return true;
}

// -1 stands for "no scripted answer", whether no file is named or the file lacks the value; any
// other number is handed on as it is.
int ScriptedRemoveData() {
  const char* file = std::getenv("J8_INSTALL_ANSWERS");
  if (file == nullptr || *file == '\0') return -1;
  TSafeIni ini(file);
  return ini.ReadInteger("Uninstall", "RemoveData", -1);
}

// Splits the version into its leading number and the lower-cased rest. "265M" gives 265 and "m",
// so "dwex"; "264x" gives "website"; "266", or 265 with some other ending, gives "internal". A
// text without leading digits counts as 0 and so gives "website".
std::string ChannelFromVersion(const std::string& version) {
  std::string v = version;
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t digits = 0;
  while (digits < v.size() && std::isdigit(static_cast<unsigned char>(v[digits]))) ++digits;
  // At most nine digits are converted, so the number fits even a 32-bit long; the suffix still
  // starts after all the digits.
  const long number = digits > 0 ? std::strtol(v.substr(0, std::min<size_t>(digits, 9)).c_str(), nullptr, 10) : 0;
  const std::string suffix = v.substr(digits);
  if (number == 265 && (suffix == "i" || suffix == "m")) return "dwex";
  if (number == 265 && (suffix == "b" || suffix == "j")) return "website";
  if (number < 265) return "website";
  return "internal";
}

// The user's own installation goes before the system-wide one; empty means that neither is
// recorded.
std::string InstalledProgramPath() {
  std::string exe = ReadInstallValue(false, "ExeLoc");
  if (exe.empty()) exe = ReadInstallValue(true, "ExeLoc");
  return exe;
}

// Works in three rounds: collect the processes, signal them all, then wait. They close side by
// side, but each wait has its own `wait_ms`, so with three stubborn processes the call can last
// three times as long. True also when none was running.
bool EndProcessesOfProgram(const std::string& program, uint32_t wait_ms, bool kill) {
  std::vector<pid_t> pids;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      // Only entries whose whole name is a number are processes, so "self" is passed over. This
      // process is left out as well, since it would otherwise signal itself if it matched.
      if (end == e->d_name || *end != '\0' || pid <= 0 || pid == ::getpid()) continue;
      if (plat::IsProcessOfProgram(static_cast<pid_t>(pid), program)) pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(d);
  }
  bool all_ended = true;
  // Asked again right before the signal, because a process may have ended since the scan and its
  // number may have gone to another program.
  for (pid_t pid : pids)
    if (plat::IsProcessOfProgram(pid, program)) ::kill(pid, SIGTERM);
  for (pid_t pid : pids) {
    if (plat::WaitForProcessEnd(pid, wait_ms)) continue;
    // With `kill`, a process that outlasted its wait is ended by force and gets 2000 ms more to
    // disappear.
    if (kill && plat::KillProcessOfProgram(pid, program) && plat::WaitForProcessEnd(pid, 2000)) continue;
    all_ended = false;
  }
  return all_ended;
}

// How long, in milliseconds, an upgrade waits for each running copy after asking it to close.
uint32_t TOneTimeInstall::CloseWaitMs = 10000;

// `records_` is built from the member `exe_file_`, as the parameter has been moved from by then.
// Members are initialised in the order of their declaration, so `exe_file_` has to stay declared
// before `records_`.
TOneTimeInstall::TOneTimeInstall(std::string exe_file, bool system)
    : exe_file_(std::move(exe_file)), paths_(InstallPathsFor(system)), records_(exe_file_) {}

void TOneTimeInstall::Note(const std::string& line) { WriteLogLine("Install: " + line, true); }

void TOneTimeInstall::Skip(const std::string& what) { Note(what + ": nothing to do on this system"); }

// An empty text from CheckRecords means that the records agree with the compiled manifest. Install
// calls this first, so a damaged file stops the run before the earlier installation is touched.
void TOneTimeInstall::CheckPayload() {
  const std::string fault = CheckRecords(records_, CompiledRecordManifest());
  if (!fault.empty()) {
    Note("the installer file is refused: " + fault);
    throw EInstallAbort(SubstituteProductName("Installation Cancelled! The J8 installer file is damaged (") +
                            fault + "). Please get it again.",
                        6);
  }
}

void TOneTimeInstall::EndRunningCopy(const std::string& program) {
  // A program file can always be replaced here; what must not go on is the
  // old copy writing the data while the new one starts. It is asked to close
  // and given time to save its index.
  if (!EndProcessesOfProgram(program, CloseWaitMs, false))
    throw EInstallAbort("You must exit " + AppDisplayName + " before upgrading", 5);
}

void TOneTimeInstall::WriteProgramImage(const std::string& target) {
  // The program without its payload: the bytes before the first record.
  const uint32_t image = records_.ChainStart();
  const int err = ReplaceFile(
      target,
      [&](const std::string& tmp) {
        std::ifstream in(exe_file_, std::ios::binary);
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!in || !out) return false;
        std::vector<char> buffer(65536);
        // Copies in pieces of 64 KB: an image of 100000 bytes takes one of 65536 and one of 34464.
        // If the source ends early, the stream fails and `left` stays above 0, so the short copy
        // is reported as a failure and never renamed over the program.
        uint64_t left = image;
        while (left > 0 && in) {
          in.read(buffer.data(), static_cast<std::streamsize>(std::min<uint64_t>(left, buffer.size())));
          out.write(buffer.data(), in.gcount());
          left -= static_cast<uint64_t>(in.gcount());
        }
        // Closed before the test because the last buffered bytes are written only here, and a full
        // disk may show up no earlier.
        out.close();
        return left == 0 && static_cast<bool>(out);
      },
      0755);
  if (err != 0)
    throw EInstallAbort("Installation Cancelled! Cannot write \"" + fs::path(target).filename().string() +
                            "\" \r\n" + std::strerror(err),
                        6);
}

void TOneTimeInstall::WriteRecords(const std::string& folder) {
  const std::string channel = UpperAscii(GetChannelID());
  // Returns 0 for a file left out on purpose as well as for one written, so the callers see only
  // real failures as errors.
  auto write_one = [&](const TAppendedFile& f) {
    const std::string target = folder + "/" + f.Name;
    std::error_code ec;
    // An existing tab list of the person stays.
    if (UpperAscii(f.Name).find("TABS.INI") != std::string::npos && fs::exists(target, ec)) return 0;
    if (UpperAscii(f.Name).find("BELMARK") != std::string::npos && channel != "BELMARK") return 0;
    return ReplaceFile(
        target, [&](const std::string& tmp) { return records_.ExtractFile(f.Name, tmp); },
        IsExecutableRecord(f.Name) ? 0755 : 0644);
  };
  // The carried programs first; a program that cannot be written stops the
  // installation.
  std::stringstream list(kCarriedPrograms);
  for (std::string name; std::getline(list, name, '|');) {
    const TAppendedFile* f = records_.FindFile(name);
    // The second test insists on the exact name, whatever FindFile accepts as a match.
    if (f == nullptr || f->Name != name) continue;  // a program this build does not carry
    if (const int err = write_one(*f); err != 0)
      throw EInstallAbort("Installation Cancelled! Cannot write \"" + name + "\" \r\n" + std::strerror(err), 6);
    written_.insert(name);
  }
  // Then the other records: a ".reg" file is imported and deleted, a ".zip"
  // unpacked into the folder and deleted, any other file stays.
  for (auto it = records_.Files().rbegin(); it != records_.Files().rend(); ++it) {
    // Goes from the last record to the first. A failure in this round is logged and the next
    // record gets its turn, unlike the programs above.
    const TAppendedFile& f = *it;
    if (IsExecutableRecord(f.Name)) continue;
    if (const int err = write_one(f); err != 0) {
      Note("cannot write \"" + f.Name + "\": " + std::strerror(err));
      continue;
    }
    const std::string path = folder + "/" + f.Name;
    std::string ext = fs::path(f.Name).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::error_code ec;
    if (ext == ".reg") {
      try {
        // An exception ends here, so a registry file that fails half-way does not stop the
        // installation; the file is deleted either way.
        TExRegistry().ImportRegFile(path);
      } catch (const std::exception& e) {
        Note(std::string("registry file \"") + f.Name + "\" not imported whole: " + e.what());
      }
      fs::remove(path, ec);
    } else if (ext == ".zip") {
      // The names in the folder before unpacking; whatever is new afterwards came out of the
      // archive and enters `written_`. With {a.txt, x.zip} before and {a.txt, help} after, "help"
      // is added. Only the top level is compared, so a new subfolder is listed by its own name,
      // not by its contents.
      std::set<std::string> had;
      for (const auto& e : fs::directory_iterator(folder, ec)) had.insert(e.path().filename().string());
      std::string last;
      UnzipFile(path, folder, false, true, last);
      fs::remove(path, ec);
      for (const auto& e : fs::directory_iterator(folder, ec))
        if (!had.count(e.path().filename().string())) written_.insert(e.path().filename().string());
    } else {
      written_.insert(f.Name);
    }
  }
}

void TOneTimeInstall::WriteDesktopFiles(const std::string& exe, bool upgrade, bool desktop_icon) {
  const std::string folder = fs::path(exe).parent_path().string();
  std::error_code ec;
  // The icon, in the theme's folder for its size.
  const std::string icon_dir = paths_.DataHome + "/icons/hicolor/128x128/apps";
  std::string icon;
  // The icon is one of the records, so WriteRecords must have filled the folder before this runs.
  if (fs::exists(folder + "/" + kIconRecordName, ec)) {
    fs::create_directories(icon_dir, ec);
    fs::copy_file(folder + "/" + kIconRecordName, icon_dir + "/j8.png", fs::copy_options::overwrite_existing, ec);
    // After a good copy the menu entry names the icon as the theme knows it, "j8"; otherwise it
    // gets the full path in the program's folder. Without the record it stays empty.
    icon = ec ? folder + "/" + kIconRecordName : std::string("j8");
  }
  // The menu's entry (the start menu's shortcut) with the saved-search type.
  if (!RegisterSavedSearchFileType(exe, paths_.DataHome, icon)) Note("the desktop entry could not be written");
  // The launcher on the PATH.
  const std::string launcher = paths_.BinFolder + "/" + InstalledProgramName();
  fs::create_directories(paths_.BinFolder, ec);
  // exists() follows links, so a link to a program that is gone looks missing; is_symlink catches
  // that case and lets the link be renewed. A real file of that name is kept.
  if (fs::is_symlink(launcher, ec) || !fs::exists(launcher, ec)) {
    fs::remove(launcher, ec);
    fs::create_symlink(exe, launcher, ec);
    if (ec) Note("the launcher " + launcher + " could not be made: " + ec.message());
  } else {
    Note("the launcher " + launcher + " is some other file; left alone");
  }
  // The desktop's icon: on an upgrade, or when the wizard's box was ticked.
  const std::string desktop_entry = paths_.DesktopFolder + "/j8.desktop";
  // An entry already on the desktop is not rewritten. The new one copies the menu entry's text, so
  // this has to follow RegisterSavedSearchFileType; if that text is missing or empty, nothing is
  // written.
  if ((upgrade || desktop_icon) && fs::is_directory(paths_.DesktopFolder, ec) && !fs::exists(desktop_entry, ec)) {
    std::ifstream in(paths_.DataHome + "/applications/j8.desktop", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty() && plat::WriteFileAtomically(desktop_entry, text, 0755) != 0)
      Note("the desktop icon could not be written");
  }
  Skip("the shell's hot key of the menu entry (the launch hot key is the program's own setting)");
}

void TOneTimeInstall::CleanUpByVersion(const std::string& previous, bool upgrade) {
  // An unknown earlier version counts as older than every bound, so its clean-ups run. With "1400"
  // the step for 1409 runs and the one for 1383 does not.
  auto below = [&](const char* v) { return previous.empty() || CompareVersions(previous, v) < 0; };
  // Looks at regular files directly in the data folder whose names begin with `prefix`; subfolders
  // are not entered.
  auto remove_matching = [&](const std::string& prefix) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(DataPath, ec))
      if (e.is_regular_file(ec) && e.path().filename().string().rfind(prefix, 0) == 0) fs::remove(e.path(), ec);
  };
  std::error_code ec;
  if (upgrade && below("1409"))
    for (const char* p : {"file-", "email-", "contact-", "attach-"}) remove_matching(p);
  if (upgrade && below("1205") && AppSettings) AppSettings->WriteBool("General", "ShowRescanMessage", true);
  // From here on the steps do not ask for `upgrade`: they also run on a first installation, where
  // a data folder may be left from earlier use.
  if (below("1500s")) fs::remove(DataPath + "/barsettings.ini", ec);
  if (below("1338")) fs::remove(DataPath + "/searchestree.ini", ec);
  if (below("1362")) fs::remove(DataPath + "/favtree.ini", ec);
  if (below("1383") && AppSettings) AppSettings->WriteInteger("General", "EmailClientsChecked", 0);
}

void TOneTimeInstall::WriteFileList(const std::string& folder) {
  // The uninstallation removes what is listed (with the earlier list's
  // names, for what an upgrade no longer brings).
  std::set<std::string> names = written_;
  // WriteProgramImage does not record its file in `written_`, so the program's name is added here.
  // The set drops names that the earlier list repeats.
  names.insert(InstalledProgramName());
  for (const std::string& n : ReadInstalledFileList(folder)) names.insert(n);
  std::string text;
  for (const std::string& n : names)
    if (IsPlainRecordName(n)) text += n + "\n";
  if (plat::WriteFileAtomically(folder + "/" + kInstalledFileList, text) != 0) Note("the list of installed files could not be written");
}

// A missing list gives an empty result, as on a first installation. The names are tested on
// reading as well as on writing, since the file may have been changed in between.
std::vector<std::string> ReadInstalledFileList(const std::string& folder) {
  std::vector<std::string> names;
  std::ifstream in(folder + "/" + kInstalledFileList);
  for (std::string line; std::getline(in, line);)
    if (IsPlainRecordName(line)) names.push_back(line);
  return names;
}

void TOneTimeInstall::WriteCompanionFlags(const std::string& folder) {
  for (const char* name : {"Outlook.ini", "band.ini", "systray.ini"}) {
    const std::string path = folder + "/" + name;
    std::error_code ec;
    // Removed first so that the new file holds nothing but these flags; other keys from an earlier
    // version would otherwise stay.
    fs::remove(path, ec);
    TSafeIni ini(path);
    ini.WriteString("Config", "Flags", GetScrambledStartupFlags());
  }
}

// Returns the path of the program to start afterwards, or an empty string when it is not to be
// started. A cancelled or failed run leaves through EInstallAbort.
std::string TOneTimeInstall::Install() {
  CheckPayload();
  const bool system = paths_.System;
  TInstallAnswers scripted;
  // Set before the script is read, because ReadScriptedAnswers keeps this folder when the file
  // names none.
  scripted.Folder = paths_.DefaultFolder;
  const bool have_script = ReadScriptedAnswers(scripted);
  // On an upgrade no other answer is taken from the script. On a first installation the script or
  // the wizard replaces the whole set.
  answers_.StartInstalled = have_script ? scripted.StartInstalled : true;
  // 1: pending renames.
  Skip("pending file renames");
  // 2-3: the earlier installation and the channel.
  const std::string exe_loc = ReadInstallValue(system, "ExeLoc");
  const std::string previous = ReadInstallValue(system, "Ver");
  const std::string settings_channel = AppSettings ? AppSettings->ReadString("General", "ChannelID", "") : "";
  std::string channel = ReadInstallValue(system, "ChannelID");
  bool write_channel = false;
  // An installation without a recorded channel gets one: from the settings, else derived from the
  // earlier version, else this program's own. It is only chosen here; the write waits until the
  // wizard has been answered.
  if (channel.empty()) {
    if (!settings_channel.empty())
      channel = settings_channel;
    else if (!previous.empty())
      channel = ChannelFromVersion(previous);
    else
      channel = GetChannelID();
    write_channel = true;
  } else {
    channel = settings_channel;
  }
  // ExeLoc alone decides this; a missing version only makes the log say "unknown" and lets the
  // older clean-ups run.
  const bool upgrade = !exe_loc.empty();
  std::error_code ec;
  const std::string program = InstalledProgramName();
  std::string folder;
  // 5: an upgrade goes into the earlier installation's folder.
  if (upgrade) {
    folder = fs::path(exe_loc).parent_path().string();
    Note("upgrade of " + exe_loc + " (version " + (previous.empty() ? "unknown" : previous) + ")");
    EndRunningCopy(folder + "/" + program);
    if (AppSettings) AppSettings->WriteBool("General", "Reinstalled", true);
    Skip("retiring the in-use copies of the deskbar libraries");
  }
  // 7: the mail-client integration asked for by the installer's file name.
  std::string lower = exe_file_;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool integrate = lower.find("integrate") != std::string::npos;
  // 8: the wizard, first installations only.
  if (!upgrade) {
    // The script goes before the wizard, so a scripted run opens no dialog. An empty folder is
    // treated below like a cancel.
    if (have_script)
      answers_ = scripted;
    else if (Wizard())
      answers_ = Wizard()(paths_.DefaultFolder, exe_file_);
    wizard_ran_ = true;
    if (!answers_.Ok || answers_.Folder.empty()) {
      // What this start made goes again once the message is out (AbortInstall).
      throw EInstallAbort("Installation Cancelled!", 6, true);
    }
    if (AppSettings) {
      AppSettings->WriteString("General", "StartTab", "Email");
      // The leading blank matters: "website undockbd" contains "dockbd" but not " dockbd", so only
      // the second test matches it.
      if (channel.find(" dockbd") != std::string::npos) AppSettings->WriteBool("General", "m_useDocked", true);
      if (channel.find(" undockbd") != std::string::npos) AppSettings->WriteBool("General", "m_useDocked", false);
      AppSettings->WriteBool("General", "DoFirstTimeMaximize", true);
    }
    folder = answers_.Folder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // 6, once the wizard was answered (a cancelled one leaves nothing): the
    // first installation's time and version.
    WriteAppRegString("InitialInstallTime", DayNumberText(SafeNow()), true);
    WriteAppRegString("InitialInstallVersion", GetVersionString(), true);
  }
  // 3, likewise after the wizard.
  if (write_channel) WriteInstallValue(system, "ChannelID", channel);
  // 9: the edition's note.
  if (IsMelvoEdition) Skip("the edition's installation note");
  // 10-12.
  if (AppSettings) AppSettings->WriteBool("General", "EmailOnly", false);
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec))
    throw EInstallAbort("Installation Cancelled! Cannot write \"" + folder + "\" \r\n" + ec.message(), 6);
  Skip("the Outlook add-in library");
  // Looked up before WriteRecords, so it sees the folder as it was before this run.
  if (!fs::exists(folder + "/All.j8", ec)) {
    for (const auto& e : fs::directory_iterator(DataPath + "/lastSession", ec)) {
      std::string ext = e.path().extension().string();
      if (plat::SameTextAscii(ext, ".j8")) fs::remove(e.path(), ec);
    }
  }
  // 13-15: the program, the programs it carries, the other records.
  const std::string exe = folder + "/" + program;
  // The order counts: WriteRecords fills the set of names that WriteFileList saves, and an error
  // in either of the first two steps throws before the list is changed.
  WriteRecords(folder);
  WriteProgramImage(exe);
  WriteFileList(folder);
  // 16: where the program is and which version.
  WriteInstallValue(system, "ExeLoc", exe);
  WriteInstallValue(system, "Ver", GetVersionString());
  // 17.
  CleanUpByVersion(previous, upgrade);
  // 18: the tray program.
  SetStartupShortcut("", false, SubstituteProductName("J8 Tray Icon"), false);
  // Happens once: the flag defaults to true and is cleared here, so a later upgrade keeps the
  // person's own choice about the tray icon.
  if (AppSettings && AppSettings->ReadBool("General", "ForceSystemTray", true)) {
    WriteAppRegInteger("J8SystrayEnableKeyHook", IsMelvoEdition ? 0 : 1, true);
    WriteAppRegInteger("VersionCheck", 1, true);
    WriteAppRegString("IconInSystemTray", "Yes", true);
    AppSettings->WriteBool("General", "ForceSystemTray", false);
  }
  // -1 tells a value that is missing from one that was set to 0; the latter is kept.
  if (ReadAppRegInteger("J8SystrayEnableKeyHook", -1, true) == -1)
    WriteAppRegInteger("J8SystrayEnableKeyHook", IsMelvoEdition ? 0 : 1, true);
  if (ReadAppRegInteger("VersionCheck", -1, true) == -1) WriteAppRegInteger("VersionCheck", 1, true);
  // Read after the block above, so a "Yes" just written already counts for the tray program's
  // shortcut.
  const bool tray = ReadAppRegString("IconInSystemTray", "No", true) == "Yes";
  SetStartupShortcut(folder + "/" + plat::LinuxProgramFileName(TrayExeName), tray,
                     SubstituteProductName("J8 System Tray"), false);
  // 19-21.
  WriteCompanionFlags(folder);
  Skip("the mail-client program list (MSMapiApps)");
  Skip("registering the companion libraries and refreshing the shell's band cache");
  // 22: starting with the desktop session, as the wizard was answered.
  if (wizard_ran_) {
    SetStartupShortcut(exe, answers_.StartWithSession, AppDisplayName, false);
    WriteAppRegString("LoadAtStartup", answers_.StartWithSession ? "Yes" : "No", true);
  }
  WriteAppRegString("StartMinimized", "No", true);
  // 23.
  Skip("registering the Outlook add-in");
  if (integrate) {
    WriteInstallValue(system, "OutlookIntegration", "Yes");
    WriteInstallValue(system, "OutlookIntegrationInstalled", "Yes");
  }
  // 24-25: the menu entry, the launcher, the desktop's icon.
  Skip("the control panel's uninstall entry (the uninstaller is \"" + exe + " -uninstall\")");
  WriteDesktopFiles(exe, upgrade, !wizard_ran_ || answers_.DesktopIcon);
  Skip("the event-log source (the system log needs none)");
  // 26: the table tab of the Belmark channel.
  if (AppSettings) {
    const int tabs = AppSettings->ReadInteger("Tabs", "NumTabs", 0);
    for (int n = 0; n < tabs; ++n) {
      // A missing name reads as "Error" and cannot match. Only the first matching tab is handled,
      // and its file is replaced only when the recorded one is gone and the table exists.
      if (UpperAscii(AppSettings->ReadString("Tabs", "Tab" + std::to_string(n) + "Name", "Error")) != "BELMARK")
        continue;
      const std::string key = "Tab" + std::to_string(n) + "File";
      const std::string table = DataPath + "/Tabs/Belmark/belmark.table";
      if (!fs::exists(AppSettings->ReadString("Tabs", key, ""), ec) && fs::exists(table, ec))
        AppSettings->WriteString("Tabs", key, table);
      break;
    }
  }
  // 27.
  WriteAppRegString("ShowUpgradeMsg", "Yes", true);
  if (::chdir(folder.c_str()) != 0) Note("cannot change to " + folder);
  // 28-29.
  Skip("the deskbar page");
  if (IsMelvoEdition) {
    if (upgrade)
      DeleteAppRegValue("InstallPing", true);
    else
      WriteAppRegInteger("InstallPing", 1, true);
  }
  // Comes after the last change to the settings, so that one call covers them all.
  if (AppSettings) AppSettings->UpdateFile();
  Note(std::string(upgrade ? "upgraded " : "installed ") + exe);
  return answers_.StartInstalled ? exe : std::string();
}

// Returns the folder that holds the extracted graphics, or an empty string with the reason in
// `fault`. The test is that of CheckPayload, but the caller gets the reason instead of an
// exception. The extracted file is not removed here.
std::string ExtractInstallerGraphics(const std::string& exe_file, std::string& fault) {
  TAppendedFiles records(exe_file);
  fault = CheckRecords(records, CompiledRecordManifest());
  if (!fault.empty()) return {};
  const std::string name = IsMelvoEdition ? "tansygraphics.rcc" : "j8graphics.rcc";
  std::string folder = GetTempFolder();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (!records.ExtractFile(name, folder + "/" + name)) {
    fault = "the graphics \"" + name + "\" could not be taken out";
    return {};
  }
  return folder;
}

}  // namespace j8
