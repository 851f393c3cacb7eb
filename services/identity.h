#pragma once
// Who the program is and where it lives: the edition's names, the build-time
// markers (version code, channel, start-up flags), the registry key of the
// product's values and the program and data folders.
//
// The globals are set by the start-up, on the main thread, in its fixed
// order (edition, key name, folders); afterwards they are read-only and may
// be read from any thread.
#include <atomic>
#include <string>
#include <string_view>
#include <thread>

namespace j8 {

// The start-up modes chosen by the first argument.
enum : int {
  kStartModeNormal = 0,
  kStartModeEmbedded = 1,
  kStartModeFileOpen = 2,
  kStartModeRunTests = 3,
  kStartModeBaseName = 4,
};

extern bool IsMelvoEdition;
extern std::string AppDisplayName;     // "J8", or the Melvo edition's name
extern std::string AppExeName;         // "J8.exe" / "MelvoDesktopSearch.exe"
extern std::string TrayExeName;        // "J8Systray.exe" / "MDSsystray.exe"
extern std::string RegKeyName;         // key below "\Software\" of every product value
extern std::string RegKeyPath;         // "\Software\" + RegKeyName
extern std::string AppDir;             // folder of the program file, no trailing "/"
extern std::string DataPath;           // data folder (settings, logs, indexes), no trailing "/"
extern std::string SavedSearchesPath;  // DataPath + "/saved searches"
extern std::thread::id MainThreadId;   // the user-interface thread
extern std::atomic<bool> AppClosing;   // the main window is closing for good
extern int StartMode;                  // one of kStartMode...

// The registry key name of the unit-test run.
inline constexpr const char* kTestRegKeyName = "LWTestData";

// "J8 Desktop Search", or "Melvo! Desktop Search" in the Melvo edition: the
// default RegKeyName.
std::string GetProductName();
// Sets AppDisplayName, AppExeName and TrayExeName from IsMelvoEdition.
void SetEditionNames();
// Sets RegKeyName and RegKeyPath.
void SetRegKeyName(const std::string& name);
// Sets DataPath (a trailing "/" is dropped) and SavedSearchesPath.
void SetDataPath(const std::string& path);
// In the Melvo edition every "J8" in `text` becomes AppDisplayName; otherwise
// the text is returned unchanged. Every user-facing text naming the product
// passes through here.
std::string SubstituteProductName(std::string_view text);

// The build's version code ("1500a": a build number and letters), unchanged.
std::string GetVersionCode();
// The version code, with ".coder" appended in a developer build (built-in
// channel exactly "coder").
std::string GetVersionString();
// The value of the built-in distribution-channel marker.
std::string GetBuiltInChannel();
// The value of the built-in start-up flags marker ("NONET GOV TANSY"...).
std::string GetBuiltInStartupFlags();

// The machine's channel: HKLM product value ChannelID; when empty, the
// built-in channel, which is then stored there (when HKLM can be written).
std::string GetChannelID();
// The installation's log number: HKLM product value LogID. When it is "0" or
// missing a random number 0 <= n < 2000000000 is drawn and stored. Without
// write access to HKLM the number drawn first is kept for the rest of the
// run, so every log line and report of one run carries the same id.
std::string GetLogId();
// The start-up flags scrambled for the companion programs: upper-cased, ""
// becomes "NORMAL", then byte i := (byte XOR key[i mod 10]) OR 128. `key`
// defaults to the built-in key shared with the companion programs.
std::string GetScrambledStartupFlags(std::string_view flags, std::string_view key);
std::string GetScrambledStartupFlags();

// realpath of the running program's folder (/proc/self/exe), real case kept.
std::string FindProgramFolder();

// The scanner thread, which may not touch the settings store. The scanner
// thread sets it when it starts; a default id means none runs.
void SetScannerThreadId(std::thread::id id);
std::thread::id GetScannerThreadId();

// Test hook: stands in other build markers (empty texts restore the built-in
// ones).
void SetBuildMarkersForTesting(const std::string& version_code, const std::string& channel);
// Test hook: forget the log number kept for the run.
void ResetLogIdForTesting();

}  // namespace j8
