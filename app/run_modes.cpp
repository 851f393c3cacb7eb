/*
 * Turns the build's flag text and the command line into the globals and small structs that
 * describe this start. SetProgramArguments has to run first, because ParamStr, IsInstallMode,
 * IsUninstallRun and ReadModeValues read the stored list. ChooseStartMode and
 * ParseSetServerArgument work on the list passed to them instead and return their result without
 * storing it. StartMode must therefore be assigned before ReadModeValues, which branches on it.
 */
#include "app/run_modes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/net/http.h"
#include "platform/process/process.h"
#include "platform/sys/ascii.h"
#include "services/identity.h"

namespace j8 {

bool IsNoNetBuild = false;
bool IsGovBuild = false;
int EmbeddedWindowNumber = 0;
uint64_t AddinWindow = 0;
TFileOpenValues FileOpenValues;
bool EmbeddedFlag = false;
bool FileOpenFlag = false;

namespace {

std::vector<std::string> g_args;

// Whole-text integer, 0 when it is not one (as a lenient conversion would);
// a number beyond the range of int is not one either.
int ToInt(const std::string& s) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would make
  // a good number count as out of range.
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  const bool in_range = errno != ERANGE && v >= INT_MIN && v <= INT_MAX;
  // `*end == 0` demands that the whole text was consumed: "90x" stops at the x and gives 0.
  // "4294967297" fits a 64-bit long without ERANGE, and only the INT_MAX comparison turns it into
  // 0.
  return (end && *end == 0 && !s.empty() && in_range) ? static_cast<int>(v) : 0;
}

}  // namespace

void ReadStartupFlags(std::string_view flags) {
  std::string upper(flags);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Each flag is assigned, not only switched on, so a second call with other text clears what the
  // first one set.
  IsNoNetBuild = upper.find("NONET") != std::string::npos;
  plat::net::SetNoNetwork(IsNoNetBuild);
  IsGovBuild = upper.find("GOV") != std::string::npos;
  IsMelvoEdition = upper.find("TANSY") != std::string::npos;
}

void ReadStartupFlags() { ReadStartupFlags(GetBuiltInStartupFlags()); }

void SetProgramArguments(std::vector<std::string> args) { g_args = std::move(args); }
const std::vector<std::string>& ProgramArguments() { return g_args; }
std::string ParamStr(size_t index) { return index >= 1 && index <= g_args.size() ? g_args[index - 1] : ""; }

std::string OwnProgramFileName() { return plat::LinuxProgramFileName(AppExeName); }

bool IsInstallMode(const std::string& program_file_name) {
  auto slash = program_file_name.rfind('/');
  std::string name = slash == std::string::npos ? program_file_name : program_file_name.substr(slash + 1);
  if (!plat::SameTextAscii(name, OwnProgramFileName())) return true;
  return ParamStr(1) == "~!~TestInst~!~";
}

bool IsUninstallRun() { return plat::SameTextAscii(ParamStr(1), "-uninstall"); }

bool IsSafeKeyName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find("..") != std::string::npos) return false;
  // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 name would be negative,
  // fall below 0x20 and be refused as control characters.
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

TStartModeChoice ChooseStartMode(const std::vector<std::string>& args) {
  TStartModeChoice choice;
  const std::string a1 = args.empty() ? "" : args[0];
  choice.reg_key_name = GetProductName();
  if (a1 == "embedded") {
    choice.start_mode = kStartModeEmbedded;
  } else if (a1 == "fileopen") {
    choice.start_mode = kStartModeFileOpen;
  } else if (a1 == "runtests") {
    choice.start_mode = kStartModeRunTests;
    choice.reg_key_name = kTestRegKeyName;
  } else if (a1 == "basename") {
    choice.start_mode = kStartModeBaseName;
    choice.reg_key_name = args.size() > 1 ? args[1] : "";
    // A refused name still stands in reg_key_name, so callers must test key_ok before using it. A
    // missing argument 2 gives "" and is refused too.
    choice.key_ok = IsSafeKeyName(choice.reg_key_name);
  }
  return choice;
}

void ReadModeValues() {
  EmbeddedFlag = false;
  FileOpenFlag = false;
  if (StartMode == kStartModeEmbedded) {
    EmbeddedFlag = true;
    EmbeddedWindowNumber = ToInt(ParamStr(2));
    AddinWindow = 0;
  } else if (StartMode == kStartModeFileOpen) {
    FileOpenFlag = true;
    FileOpenValues.arg3 = ToInt(ParamStr(3));
    FileOpenValues.arg5 = ToInt(ParamStr(5));
    FileOpenValues.arg9_is_one = ToInt(ParamStr(9)) == 1;
    FileOpenValues.arg11 = ToInt(ParamStr(11));
    FileOpenValues.fixed = 4;
  }
}

bool IsSavedSearchArgument(const std::string& arg) {
  return arg.size() > 3 && plat::SameTextAscii(std::string_view(arg).substr(arg.size() - 3), ".j8");
}

TSetServerArgument ParseSetServerArgument(const std::vector<std::string>& args) {
  TSetServerArgument r;
  if (args.size() < 2 || !plat::SameTextAscii(args[0], "-setserver")) return r;
  r.on = plat::SameTextAscii(args[1], "on");
  // An "off" leaves port at 0 even when a number follows.
  if (!r.on && !plat::SameTextAscii(args[1], "off")) return r;
  r.recognised = true;
  if (r.on && args.size() > 2) r.port = ToInt(args[2]);
  return r;
}

}  // namespace j8
