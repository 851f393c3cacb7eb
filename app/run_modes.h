#pragma once
// The run mode of this start: the build-time start-up flags, the mode chosen
// by the first argument and the program file's name, and the values some
// modes read from further arguments.
//
// Thread: set by the start-up on the main thread, read-only afterwards.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace j8 {

// Start-up flags "NONET" and "GOV" present in the build.
extern bool IsNoNetBuild;
extern bool IsGovBuild;

// Upper-cases `flags` and sets IsNoNetBuild ("NONET"), IsGovBuild ("GOV") and
// IsMelvoEdition ("TANSY"), each a substring test.
void ReadStartupFlags(std::string_view flags);
// The same with the build's own flags.
void ReadStartupFlags();

// The command line after the program name: ParamStr(1) is the first
// argument; a missing one is "".
void SetProgramArguments(std::vector<std::string> args);
const std::vector<std::string>& ProgramArguments();
std::string ParamStr(size_t index);

// The product's program file name on Linux ("J8" for "J8.exe").
std::string OwnProgramFileName();
// True when `program_file_name` (without folder) differs, without regard to
// case, from the product's program file name; under the own name only when
// argument 1 is exactly "~!~TestInst~!~".
bool IsInstallMode(const std::string& program_file_name);
// Argument 1, lower-cased, is "-uninstall".
bool IsUninstallRun();

// The start mode and registry key name that argument 1 (and 2) choose:
// "embedded" 1, "fileopen" 2, "runtests" 3 (key "LWTestData"), "basename" 4
// (key = argument 2), anything else 0 with GetProductName(). `key_ok` is
// false when "basename" names a key that cannot be used safely as a key and
// folder name (empty, a path separator, "..", a control character).
struct TStartModeChoice {
  int start_mode = 0;
  std::string reg_key_name;
  bool key_ok = true;
};
TStartModeChoice ChooseStartMode(const std::vector<std::string>& args);
bool IsSafeKeyName(const std::string& name);

// Embedded mode: N from argument 2; the add-in's hidden window (0 until found).
extern int EmbeddedWindowNumber;
extern uint64_t AddinWindow;
// File-open mode: arguments 3, 5 and 11 as integers, whether argument 9 is 1,
// and the fixed value 4.
struct TFileOpenValues {
  int arg3 = 0, arg5 = 0, arg11 = 0;
  bool arg9_is_one = false;
  int fixed = 4;
};
extern TFileOpenValues FileOpenValues;
extern bool EmbeddedFlag;
extern bool FileOpenFlag;
// Sets the mode values from StartMode and the arguments.
void ReadModeValues();

// Argument 1 names a saved-search file (extension ".J8", any case).
bool IsSavedSearchArgument(const std::string& arg);

// "-setserver" on|off [port] (any case). `port` is 0 when not given.
struct TSetServerArgument {
  bool recognised = false;
  bool on = false;
  int port = 0;
};
TSetServerArgument ParseSetServerArgument(const std::vector<std::string>& args);

}  // namespace j8
