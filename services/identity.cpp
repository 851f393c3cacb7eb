/*
 * Holds the program's identity as globals and derives the rest from them: names from the edition
 * flag, the registry path from the key name, the saved-searches folder from the data folder.
 * Version, channel and start-up flags come from texts compiled into the binary, unless a test has
 * put others in their place. The channel and log ids are looked up in the registry first and are
 * created and stored on first use. The setters do not call one another, so whoever changes the
 * edition flag must call SetEditionNames afterwards.
 */
#include "services/identity.h"

#include <climits>
#include <cstdlib>
#include <mutex>
#include <random>

#include "services/registry_values.h"

#ifndef J8_VERSION_CODE
#define J8_VERSION_CODE "1000a"
#endif
#ifndef J8_CHANNEL
#define J8_CHANNEL "coder"
#endif
#ifndef J8_STARTUP_FLAGS
#define J8_STARTUP_FLAGS ""
#endif
#ifndef J8_SCRAMBLE_KEY
#define J8_SCRAMBLE_KEY "k3Vq8ZrT1m"
#endif

namespace j8 {
namespace {

// The markers stay in the binary as "tag value" texts so that packaging can
// find and stamp them; the value is everything after the first blank.
[[gnu::used]] const char kStartupFlagsMarker[] = "startupFlagsUniquePrefix " J8_STARTUP_FLAGS;
// The attribute makes the compiler emit the array even where it sees no use of it.
[[gnu::used]] const char kChannelMarker[] = "channelDistributerUniquePrefix " J8_CHANNEL;
const char kVersionCode[] = J8_VERSION_CODE;
const char kScrambleKey[] = J8_SCRAMBLE_KEY;
// The size counts the closing zero, so 10 characters give 11. The scrambling indexes the key with
// i mod 10, and a shorter key would be read past its end.
static_assert(sizeof(kScrambleKey) == 11, "the scrambling key has 10 characters");

// Only the first blank separates tag and value, so a value may hold blanks itself: "tag A B" gives
// "A B". A marker without a blank gives an empty text.
std::string MarkerValue(const char* marker) {
  std::string_view m(marker);
  size_t blank = m.find(' ');
  return blank == std::string_view::npos ? std::string() : std::string(m.substr(blank + 1));
}

std::mutex g_log_id_mutex;
std::string g_run_log_id;  // kept for the run when HKLM would not take it

std::atomic<std::thread::id> g_scanner_thread{};

// Empty means that the built-in value applies.
std::string g_test_version_code, g_test_channel;

}  // namespace

bool IsMelvoEdition = false;
std::string AppDisplayName = "J8";
std::string AppExeName = "J8.exe";
std::string TrayExeName = "J8Systray.exe";
std::string RegKeyName = "J8 Desktop Search";
std::string RegKeyPath = "\\Software\\J8 Desktop Search";
std::string AppDir;
std::string DataPath;
std::string SavedSearchesPath;
// Initialised before main runs, on the thread that loads the program.
std::thread::id MainThreadId = std::this_thread::get_id();
std::atomic<bool> AppClosing{false};
int StartMode = kStartModeNormal;

std::string GetProductName() {
  return IsMelvoEdition ? "Melvo! Desktop Search" : "J8 Desktop Search";
}

void SetEditionNames() {
  AppDisplayName = IsMelvoEdition ? "Melvo! Desktop Search" : "J8";
  AppExeName = IsMelvoEdition ? "MelvoDesktopSearch.exe" : "J8.exe";
  TrayExeName = IsMelvoEdition ? "MDSsystray.exe" : "J8Systray.exe";
}

void SetRegKeyName(const std::string& name) {
  RegKeyName = name;
  RegKeyPath = "\\Software\\" + name;
}

// Repeated slashes at the end go too, so "/d/x//" becomes "/d/x", but a lone "/" is kept because
// it names the root.
void SetDataPath(const std::string& path) {
  DataPath = path;
  while (DataPath.size() > 1 && DataPath.back() == '/') DataPath.pop_back();
  SavedSearchesPath = DataPath + "/saved searches";
}

std::string SubstituteProductName(std::string_view text) {
  std::string out(text);
  if (!IsMelvoEdition) return out;
  // The search goes on behind the inserted name, so inserted text is never searched again. The
  // loop therefore ends even while AppDisplayName itself still contains "J8".
  for (size_t pos = out.find("J8"); pos != std::string::npos;
       pos = out.find("J8", pos + AppDisplayName.size()))
    out.replace(pos, 2, AppDisplayName);
  return out;
}

std::string GetVersionCode() {
  return g_test_version_code.empty() ? kVersionCode : g_test_version_code;
}

std::string GetVersionString() {
  return GetBuiltInChannel() == "coder" ? GetVersionCode() + ".coder" : GetVersionCode();
}

std::string GetBuiltInChannel() {
  return g_test_channel.empty() ? MarkerValue(kChannelMarker) : g_test_channel;
}

void SetBuildMarkersForTesting(const std::string& version_code, const std::string& channel) {
  g_test_version_code = version_code;
  g_test_channel = channel;
}

std::string GetBuiltInStartupFlags() {
  return MarkerValue(kStartupFlagsMarker);
}

std::string GetChannelID() {
  std::string channel = ReadAppRegString("ChannelID", "", false);
  if (channel.empty()) {
    channel = GetBuiltInChannel();
    WriteAppRegString("ChannelID", channel, false);
  }
  return channel;
}

// The registry is read before the lock is taken, so a stored id wins over the one kept for the
// run. Two threads that both find none meet at the lock; the second then returns the number the
// first one drew.
std::string GetLogId() {
  std::string id = ReadAppRegString("LogID", "0", false);
  if (id != "0") return id;
  std::lock_guard<std::mutex> lock(g_log_id_mutex);
  if (!g_run_log_id.empty()) return g_run_log_id;
  std::random_device seed;
  std::mt19937 gen(seed());
  id = std::to_string(std::uniform_int_distribution<int>(0, 1999999999)(gen));
  WriteAppRegString("LogID", id, false);
  g_run_log_id = id;
  return id;
}

void ResetLogIdForTesting() {
  std::lock_guard<std::mutex> lock(g_log_id_mutex);
  g_run_log_id.clear();
}

// The key must have at least 10 bytes. With a key starting "0", the "N" of "NORMAL" is 4E, XOR 30
// gives 7E, and the set high bit makes it FE. That bit also means the result never holds a zero
// byte. Only a to z are upper-cased, whatever the locale.
std::string GetScrambledStartupFlags(std::string_view flags, std::string_view key) {
  std::string out(flags);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (out.empty()) out = "NORMAL";
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>(
        (static_cast<unsigned char>(out[i]) ^ static_cast<unsigned char>(key[i % 10])) | 0x80);
  return out;
}

std::string GetScrambledStartupFlags() {
  return GetScrambledStartupFlags(GetBuiltInStartupFlags(), kScrambleKey);
}

// Returns an empty text when the link cannot be resolved. A program directly in the root folder
// gives "/", the one result that ends in a slash.
std::string FindProgramFolder() {
  char* real = ::realpath("/proc/self/exe", nullptr);
  if (!real) return {};
  std::string path(real);
  // realpath allocated this buffer because it was given none, so it is freed here once copied.
  std::free(real);
  size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

void SetScannerThreadId(std::thread::id id) {
  g_scanner_thread.store(id);
}

std::thread::id GetScannerThreadId() {
  return g_scanner_thread.load();
}

}  // namespace j8
