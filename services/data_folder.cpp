/*
 * Finds or creates the data folder at start-up and moves data into it from earlier places.
 * ResolveDataPath sets the umask, lets LocateDataPath choose the folder and carry out a relocation
 * or layout change, then narrows the rights of what is there. The moves share MoveEntry, which
 * merges folders and notes each moved path, so that Relocate can put things back when a later
 * entry fails. The moves between data folders also rewrite the tab file paths stored in
 * "state.ini". The registry functions copy or delete keys of the former product, and the copy has
 * to come before the deletion.
 */
#include "services/data_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/bounded_count.h"
#include "base/exception.h"
#include "base/log_sink.h"
#include "platform/registry/registry.h"
#include "platform/sys/ascii.h"
#include "services/helpers.h"
#include "services/identity.h"
#include "services/message_wrappers.h"
#include "services/registry_values.h"
#include "services/settings_safe_ini.h"

namespace j8 {

std::string NewDataPath;
bool RunningOlderBuild = false;

namespace {

namespace fs = std::filesystem;
using plat::RegAccess;
using plat::RegKey;

const char kLegacyKey[] = "\\Software\\Lookwise";
const char kUninstallKeys[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char kLegacyFolder[] = "Lookwise";
// Already in the five-place form of NormalizeVersionText, so that plain string comparison works:
// "700" becomes "00700" and sorts below it, "1500a" becomes "01500a" and sorts above.
const char kFirstCurrentLayout[] = "00729";

std::function<int(const std::string&)> g_move_fault;

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::string HomeBased(const char* xdg, const char* below_home) {
  std::string home = EnvOr("HOME", "");
  return EnvOr(xdg, home.empty() ? std::string() : home + below_home);
}

// `inner` is `outer` or lies below it (after making both absolute and clean).
bool IsSameOrInside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  fs::path a = fs::weakly_canonical(fs::absolute(inner), ec);
  fs::path b = fs::weakly_canonical(fs::absolute(outer), ec);
  auto [ai, bi] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  (void)ai;
  // True when the whole of `outer` was matched, or all but the empty component that a trailing
  // slash leaves. Components are compared whole, so "/data/older" is not inside "/data/old".
  return bi == b.end() || (std::next(bi) == b.end() && bi->empty());
}

// Moves one entry; merges folders present on both sides. Records the moved
// paths (relative to the roots) in `moved`.
int MoveEntry(const fs::path& src, const fs::path& dst, const fs::path& rel, std::vector<fs::path>& moved) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder is moved as a link and never
  // merged into.
  auto dst_status = fs::symlink_status(dst, ec);
  if (fs::is_directory(dst_status) && fs::is_directory(fs::symlink_status(src, ec))) {
    std::vector<fs::path> children;
    for (const auto& e : fs::directory_iterator(src, ec)) children.push_back(e.path().filename());
    if (ec) return ec.value();
    std::sort(children.begin(), children.end());
    // A merged folder itself is not added to `moved`; just the entries inside it are, so an undo
    // leaves alone what the target already held.
    for (const fs::path& name : children)
      if (int err = MoveEntry(src / name, dst / name, rel / name, moved)) return err;
    fs::remove(src, ec);  // empty now
    return 0;
  }
  int err = g_move_fault ? g_move_fault(src.string()) : 0;
  if (!err) {
    fs::rename(src, dst, ec);
    err = ec.value();
  }
  if (err == EXDEV) err = CopyThenRemove(src.string(), dst.string());
  if (!err) moved.push_back(rel);
  return err;
}

bool MoveContents(const std::string& from, const std::string& to, std::vector<fs::path>& moved) {
  std::error_code ec;
  // This comes before the target is created, so a refused move into the source's own subfolder
  // leaves no new folder behind.
  if (!fs::is_directory(from, ec) || IsSameOrInside(to, from)) return false;
  fs::create_directories(to, ec);
  if (!fs::is_directory(to, ec)) return false;
  std::vector<fs::path> names;
  for (const auto& e : fs::directory_iterator(from, ec)) names.push_back(e.path().filename());
  if (ec) return false;
  // Sorting fixes the order of the moves, and with it which entries have moved when one fails.
  std::sort(names.begin(), names.end());
  for (const fs::path& name : names) {
    if (int err = MoveEntry(fs::path(from) / name, fs::path(to) / name, name, moved)) {
      BaseLog("MoveFolderContents: could not move " + (fs::path(from) / name).string() + " to " + to + ": " +
              std::error_code(err, std::generic_category()).message() + " (NON CRASH)");
      return false;
    }
  }
  return true;
}

// Moves the entries listed in `moved` from `to` back into `from`, last first.
bool MoveBack(const std::string& from, const std::string& to, const std::vector<fs::path>& moved) {
  bool ok = true;
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    std::error_code ec;
    // MoveEntry removed a merged source folder once it was empty, so the parent may have to be
    // made again.
    fs::create_directories((fs::path(from) / *it).parent_path(), ec);
    std::vector<fs::path> again;
    if (MoveEntry(fs::path(to) / *it, fs::path(from) / *it, *it, again)) ok = false;
  }
  return ok;
}

void ShowRelocationError(const std::string& text) {
  MessageDlgOrLog(text, TMsgDlgType::mtError, mbOK, 0, mrOk, true, 0);
}

void Relocate(std::string& path) {
  std::vector<fs::path> moved;
  // A failed or refused move falls to the MoveBack branch. For a refusal `moved` is empty,
  // MoveBack has nothing to do and succeeds, and the milder message is shown.
  if (!IsSameOrInside(NewDataPath, path) && MoveContents(path, NewDataPath, moved)) {
    // "state.ini" has moved by now, so it is edited in the new folder. "dataPath" is switched only
    // after that: a run cut short earlier still has the old folder and the pending target
    // recorded, and takes up the move again next time.
    RelocateTabFilePaths(path, NewDataPath, NewDataPath);
    WriteAppRegString("dataPath", NewDataPath, true);
    path = NewDataPath;
  } else if (MoveBack(path, NewDataPath, moved)) {
    ShowRelocationError("Sorry, could not relocate index folders to \"" + NewDataPath + "\"");
  } else {
    // Both folders keep what they hold now: deleting either could take files
    // that were never ours.
    ShowRelocationError("Uh oh... Something went wrong relocating the index folders to \"" + NewDataPath +
                        "\". All of your indicies are lost.");
  }
  // Dropped on success and failure alike, so a relocation that failed is not tried again at the
  // next start.
  DeleteAppRegValue("newDataPath", true);
  NewDataPath.clear();
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && plat::SameTextAscii(s.substr(0, prefix.size()), prefix);
}

// Copies AppDir/name over DataPath/name when it exists; plain names only.
void CopyAppFile(std::string name) {
  while (!name.empty() && (name.back() == '\r' || name.back() == ' ' || name.back() == '\t')) name.pop_back();
  // A name with a slash could reach outside the two folders.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return;
  std::error_code ec;
  const fs::path src = fs::path(AppDir) / name;
  if (!fs::is_regular_file(src, ec)) return;
  fs::copy_file(src, fs::path(DataPath) / name, fs::copy_options::overwrite_existing, ec);
  if (ec)
    BaseLog("CopyAppFilesToData: could not copy " + src.string() + ": " + ec.message() + " (NON CRASH)");
}

}  // namespace

void SetMoveFaultForTesting(std::function<int(const std::string& source)> fault) {
  g_move_fault = std::move(fault);
}

std::string GetLocalAppDataFolder() {
  return HomeBased("XDG_DATA_HOME", "/.local/share");
}

std::string GetRoamingAppDataFolder() {
  return HomeBased("XDG_CONFIG_HOME", "/.config");
}

std::string NormalizeVersionText(std::string_view version) {
  std::string text(version);
  // Just the last part goes: "1.2.3" becomes "1.2", its last digit is at place 3, and two zeros
  // give "001.2".
  if (size_t dot = text.rfind('.'); dot != std::string::npos) text.erase(dot);
  size_t last_digit = 0;  // 1-based; 0 = none
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] >= '0' && text[i] <= '9') last_digit = i + 1;
  // Letters after the last digit do not count towards the five places. Text without a digit gets
  // all five zeros, so an empty version becomes "00000" and sorts as the oldest.
  size_t zeros = last_digit == 0 ? 5 : (last_digit < 5 ? 5 - last_digit : 0);
  return std::string(zeros, '0') + text;
}

namespace {

// Narrows `path` (a folder of ours) to its owner, and every entry below it
// that group or others may use: folders to 0700, files to their owner's
// bits. Links are not followed. True when anything was narrowed.
bool NarrowToOwner(const std::string& path) {
  bool narrowed = false;
  auto narrow = [&narrowed](const fs::path& p, bool folder) {
    struct stat st {};
    // Entries of another owner are skipped, and links too, because chmod would act on the file
    // they point to.
    if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) return;
    if ((st.st_mode & 077) == 0) return;
    const mode_t mode = folder ? 0700 : (st.st_mode & 0700);
    if (::chmod(p.c_str(), mode) == 0) narrowed = true;
  };
  narrow(path, true);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    narrow(it->path(), it->is_directory(ec) && !it->is_symlink(ec));
  return narrowed;
}

std::string LocateDataPath() {
  std::string data_path = StartMode == kStartModeRunTests ? "" : ReadAppRegString("dataPath", "", true);
  NewDataPath = ReadAppRegString("newDataPath", "", true);
  std::string path = data_path;
  if (path.empty()) {
    std::string local = GetLocalAppDataFolder();
    path = local.empty() ? AppDir + "/Data" : local + "/" + RegKeyName;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::error_code ec;
  fs::create_directories(path, ec);
  if (!fs::is_directory(path, ec))
    throw Exception("could not create the data folder " + path + ": " + ec.message());

  const std::string installed = NormalizeVersionText(ReadAppRegString("Ver", "", false));
  const std::string build = NormalizeVersionText(GetVersionString());
  // Returns before both moves but after the folder was created; "newDataPath" stays in the
  // registry for a later start by a newer build.
  if (installed > build && GetVersionString().find("coder") == std::string::npos) {
    RunningOlderBuild = true;
    return path;
  }

  // The older layout kept the data in the roaming folder. Only a folder that
  // is really there counts, so that a machine without a recorded version can
  // still relocate.
  const std::string roaming = GetRoamingAppDataFolder();
  const std::string old = roaming + "/" + RegKeyName;
  // True just for a default location, a version step across the limit such as "00700" to "01500a",
  // and a roaming folder that exists. The folder holding the user hive's own file is left out,
  // since the registry still uses it.
  const bool old_layout =
      data_path.empty() && installed < kFirstCurrentLayout && build >= kFirstCurrentLayout &&
      !roaming.empty() && fs::is_directory(old, ec) &&
      fs::path(plat::HiveFilePath(plat::Hive::CurrentUser)).parent_path() != fs::path(old);
  if (old_layout) {
    // Unlike in Relocate, the paths are rewritten first, while "state.ini" is still in the roaming
    // folder; the file then moves with the rest.
    RelocateTabFilePaths(old, path, old);
    MoveFolderContents(old, path);
  } else if (!NewDataPath.empty()) {
    Relocate(path);
  }
  return path;
}

}  // namespace

bool DataFolderNarrowed = false;

std::string ResolveDataPath() {
  // Folders and files the program creates from now on are the user's alone.
  ::umask(077);
  // The umask is set before this call, so a folder made here starts out private and the narrowing
  // below matters for folders that existed before.
  const std::string path = LocateDataPath();
  DataFolderNarrowed = NarrowToOwner(path);
  return path;
}

bool MoveFolderContents(const std::string& from, const std::string& to) {
  std::vector<fs::path> moved;
  return MoveContents(from, to, moved);
}

void RelocateTabFilePaths(const std::string& old_folder, const std::string& new_folder,
                          const std::string& ini_folder) {
  TSafeIni ini(ini_folder + "/state.ini");
  const fs::path old_root = fs::path(old_folder).lexically_normal();
  const int count = ReadBoundedCount(ini, "Tabs", "NumTabs", 1000);  // the table tabs
  for (int i = 0; i < count; ++i) {
    const std::string key = "Tab" + std::to_string(i) + "File";
    const std::string file = ini.ReadString("Tabs", key, "");
    if (file.empty()) continue;
    const fs::path folder = fs::path(file).parent_path().lexically_normal();
    // Worked out on the text alone; links are not resolved. With the old root "/data/old",
    // "/data/old/A/B" gives "A/B", "/data/old" gives ".", and "/data/older" gives "../older",
    // which is skipped.
    const fs::path rel = folder.lexically_relative(old_root);
    if (rel.empty() || *rel.begin() == "..") continue;
    fs::path target = (fs::path(new_folder) / rel).lexically_normal();
    std::string target_text = target.string();
    while (target_text.size() > 1 && target_text.back() == '/') target_text.pop_back();
    std::error_code ec;
    fs::create_directories(target_text, ec);
    ini.WriteString("Tabs", key, target_text + "/" + fs::path(file).filename().string());
  }
}

void MigrateLegacyRegistryKeys() {
  if (RegKeyName != GetProductName()) return;
  auto has_exe_loc = [](const std::string& key_path) {
    auto key = RegKey::Open(plat::Hive::LocalMachine, key_path, RegAccess::Query);
    return key && key->ValueExists("ExeLoc");
  };
  const bool legacy_installed = has_exe_loc(kLegacyKey);
  const bool current_installed = has_exe_loc(RegKeyPath);
  const bool current_key = plat::RegKeyExists(plat::Hive::LocalMachine, RegKeyPath);
  // Comes down to: the former product is installed, or this one has neither an "ExeLoc" value nor
  // a key in HKLM. A former install thus has its keys copied even when this product has a record.
  if ((!current_installed || legacy_installed) && (!current_key || legacy_installed)) {
    CopyRegistryKey(plat::Hive::CurrentUser, kLegacyKey, RegKeyPath);
    CopyRegistryKey(plat::Hive::LocalMachine, kLegacyKey, RegKeyPath);
    CopyRegistryKey(plat::Hive::LocalMachine, std::string(kUninstallKeys) + "Kesp",
                    std::string(kUninstallKeys) + RegKeyName);
  }
}

void MigrateLegacyDataFolder() {
  const std::string local = GetLocalAppDataFolder();
  std::error_code ec;
  if (local.empty() || !fs::is_directory(fs::path(local) / kLegacyFolder, ec)) return;
  const std::string old_folder = local + "/" + kLegacyFolder;
  const std::string new_folder = local + "/" + RegKeyName;
  fs::create_directories(new_folder, ec);
  // The paths are rewritten and the folder removed just after a complete move; until then the
  // former folder is still found at the next start and the move goes on.
  if (MoveFolderContents(old_folder, new_folder)) {
    RelocateTabFilePaths(old_folder, new_folder, new_folder);
    fs::remove(old_folder, ec);  // empty by now; never removes anything left in it
  }
}

void DeleteLegacyRegistryKeys() {
  DeleteRegKeyIfExists(plat::Hive::CurrentUser, kLegacyKey);
  DeleteRegKeyIfExists(plat::Hive::LocalMachine, kLegacyKey);
  DeleteRegKeyIfExists(plat::Hive::LocalMachine, std::string(kUninstallKeys) + "Kesp");
}

void CopyProductKeyValues() {
  if (RegKeyName == GetProductName()) return;
  auto target = RegKey::Open(plat::Hive::LocalMachine, RegKeyPath, RegAccess::Write, true);
  if (!target) return;
  if (auto source =
          RegKey::Open(plat::Hive::LocalMachine, "\\Software\\" + GetProductName(), RegAccess::Query)) {
    for (const char* name : {"ChannelID", "ExeLoc", "LogID", "Ver"}) {
      auto v = source->Read(name);
      // Only text values are taken over, with their type kept; values of another type or absent
      // ones are passed over.
      if (v && (v->type == plat::RegType::Sz || v->type == plat::RegType::ExpandSz)) target->Write(name, *v);
    }
  }
  for (const char* sub : {"\\Admin", "\\AdminLocks"}) {
    auto key = RegKey::Open(plat::Hive::LocalMachine, RegKeyPath + sub, RegAccess::Write, true);
    if (key && !key->ValueExists("")) key->Write("", plat::RegValue::String(""));
  }
}

void DeleteStaleAllTabFiles() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(DataPath, ec)) {
    std::error_code ignore;
    if (StartsWithNoCase(e.path().filename().string(), "alltab") && !e.is_directory(ignore))
      fs::remove(e.path(), ignore);
  }
}

void ResetTestData() {
  // Both tests guard the remove_all below: outside the unit-test run DataPath is the user's real
  // data.
  if (StartMode != kStartModeRunTests || DataPath.empty()) return;
  std::error_code ec;
  fs::remove_all(DataPath, ec);
  fs::create_directories(DataPath, ec);
  try {
    plat::RegDeleteTree(plat::Hive::CurrentUser, RegKeyPath);
  } catch (const std::exception&) {
    // The run starts from whatever is left.
  }
}

void CopyAppFilesToData() {
  std::ifstream list(fs::path(AppDir) / "ctdp.txt");
  std::string line;
  while (list && std::getline(list, line)) CopyAppFile(line);
  CopyAppFile("j8_logo.gif");
  CopyAppFile("mediaDontView.html");
}

}  // namespace j8
