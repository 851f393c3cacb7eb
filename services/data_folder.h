#pragma once
// The data folder: where it is, its creation, a relocation the user asked
// for, the moves of older layouts and of the product's former name, and the
// read-only files copied into it from the program folder.
//
// Thread: the start-up calls these on the main thread, in its fixed order,
// before the settings store is opened (CopyAppFilesToData runs after the main
// window exists).
#include <functional>
#include <string>
#include <string_view>

namespace j8 {

// The pending relocation target ("newDataPath") taken at start-up; cleared
// once the relocation has been handled.
extern std::string NewDataPath;
// Set when the installed version (HKLM "Ver") is newer than this build.
extern bool RunningOlderBuild;

// The user's local application-data folder ($XDG_DATA_HOME, else
// $HOME/.local/share) and roaming one ($XDG_CONFIG_HOME, else
// $HOME/.config); empty when unknown.
std::string GetLocalAppDataFolder();
std::string GetRoamingAppDataFolder();

// Works out the data folder and creates it: HKCU "dataPath" (ignored in the
// unit-test run, whose data folder is wiped), else the local application-data
// folder + "/" + RegKeyName, else AppDir + "/Data". Unless this build is
// older than the installed one (then RunningOlderBuild is set and nothing
// moves), carries the older roaming layout over, or carries out a pending
// relocation to "newDataPath" (undone when it fails, with a message), and
// deletes "newDataPath". The folder is made private to the user: it and
// everything in it that group or others may use are narrowed (folders 0700,
// files to their owner's rights; DataFolderNarrowed tells whether anything
// was), and the process's umask becomes 077, so that what the program
// creates later is private whatever umask it was started with. Returns the
// folder; throws j8::Exception when it cannot be created.
std::string ResolveDataPath();
// Set by ResolveDataPath when it narrowed the rights of the data folder.
extern bool DataFolderNarrowed;

// The text from its last "." on removed, then zeros put in front up to five
// places before the last decimal digit ("729" -> "00729", "1500zze.coder" ->
// "01500zze", "abc" -> "00000abc"). Such texts compare ordinally.
std::string NormalizeVersionText(std::string_view version);

// Moves everything inside `from` into `to` (created when missing): folders
// that exist on both sides are merged, files replace files of the same name,
// and across file systems an entry is copied completely before its source is
// removed, so an interruption leaves every entry whole in at least one place.
// False when `from` is missing, `to` is `from` or lies inside it, or an entry
// could not be moved (what moved before stays moved).
bool MoveFolderContents(const std::string& from, const std::string& to);

// Rewrites [Tabs] "Tab<i>File" (i below [Tabs] NumTabs) in IniFolder's
// "state.ini": a tab file whose folder is `old_folder` or lies below it is
// given the same place below `new_folder` (which is created); names keep
// their case.
void RelocateTabFilePaths(const std::string& old_folder, const std::string& new_folder,
                          const std::string& ini_folder);

// Copies the former product's registry keys ("\Software\Lookwise" in both
// hives, its uninstall key in HKLM) to the current ones when this install has
// no own record yet. Only under the product's own key name.
void MigrateLegacyRegistryKeys();
// Moves the former product's data folder ("Lookwise" in the local
// application-data folder) into the current one and removes it.
void MigrateLegacyDataFolder();
// Deletes the former product's registry keys.
void DeleteLegacyRegistryKeys();
// Under another key name (a "basename" run, the unit-test key): copies the
// product's HKLM ChannelID, ExeLoc, LogID and Ver to the own key and makes
// sure its Admin and AdminLocks keys exist.
void CopyProductKeyValues();
// Deletes the files "alltab*" of the data folder.
void DeleteStaleAllTabFiles();
// Unit-test run only: empties the data folder and deletes the HKCU product
// key, ignoring errors.
void ResetTestData();
// Copies the files listed in AppDir's "ctdp.txt" (plain file names, one a
// line), then "j8_logo.gif" and "mediaDontView.html", from AppDir into the
// data folder, overwriting; missing files and names with a folder part are
// skipped.
void CopyAppFilesToData();

// Test seam: asked before each entry is moved (its source path); a non-zero
// errno makes that move fail, EXDEV makes it take the copying path.
void SetMoveFaultForTesting(std::function<int(const std::string& source)> fault);

}  // namespace j8
