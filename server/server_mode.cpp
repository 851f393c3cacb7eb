/*
 * Holds the program's single TServer and builds it afresh from the [General] settings at each
 * start. StartServer copies the settings into a TServerConfig and constructs the server from it,
 * so a changed port or listening address takes effect by writing the setting first, then stopping
 * and starting. Nothing starts until a backend is installed, and the run's token stays the same
 * across those restarts.
 */
#include "server/server_mode.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "base/temp_file.h"
#include "server/server.h"
#include "services/helpers.h"
#include "services/identity.h"
#include "services/message_wrappers.h"
#include "services/settings_admin_ini.h"
#include "services/usage_log.h"

namespace j8 {
namespace {

IServerBackend* g_backend = nullptr;
// Non-null exactly while a server runs; no separate flag records it.
std::unique_ptr<TServer> g_server;

bool ReadBool(const char* key, bool def) { return AppSettings ? AppSettings->ReadBool("General", key, def) : def; }
std::string ReadString(const char* key, const std::string& def) {
  return AppSettings ? AppSettings->ReadString("General", key, def) : def;
}

std::string AccountName() {
  // The record belongs to the C library and a later lookup may overwrite it, so the name is copied
  // out at once, cut to 256 bytes.
  if (const passwd* pw = ::getpwuid(::geteuid())) return std::string(pw->pw_name).substr(0, 256);
  return std::string();
}

// The host's first IPv4 address, dotted; "" when it does not resolve.
std::string ResolveHostAddress(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  // The lookup blocks the calling thread until the resolver answers. The first address of the list
  // is used.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::string();
  char buf[INET_ADDRSTRLEN] = {};
  const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  std::string r = ::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf) ? buf : "";
  ::freeaddrinfo(res);
  return r;
}

// One token for the whole run, kept when the server starts again. A
// launcher that opens the browser itself (and the end-to-end tests) may hand
// one in through J8_SERVER_TOKEN: 32 or more letters and digits.
const std::string& RunToken() {
  static const std::string token = [] {
    const char* given = std::getenv("J8_SERVER_TOKEN");
    std::string t = given ? given : "";
    // An unset variable gives an empty text and fails the length test; a given token that is too
    // short or holds a character such as '-' is dropped without a message and a random one is
    // made.
    const bool ok = t.size() >= 32 && std::all_of(t.begin(), t.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
    return ok ? t : NewServerToken();
  }();
  return token;
}

void InstallProbes() {
  SetServerProbes([] { return ServerRunning(); }, [] { return GetServerMode(); });
}

}  // namespace

void SetServerBackend(IServerBackend* backend) {
  // The server works through the backend it was built with, so it is freed before that pointer is
  // given up.
  if (!backend) StopServer();
  g_backend = backend;
  InstallProbes();
}

std::string ServerStartFailureText(int port, const std::string& reason) {
  return "Unable to start J8 Server!  The most likely reason is that some other process is already using port " +
         std::to_string(port) + ".\r\n\r\n" + reason;
}

void StartServer() {
  // A running server is left as it is, so a caller that wants changed settings applied must stop
  // it first.
  if (g_server || !g_backend) return;
  TServerConfig cfg;
  cfg.Port = static_cast<uint16_t>(GetServerPort());
  cfg.LocalOnly = GetServerLocalOnly();
  cfg.ProxyHost = ReadString("ProxyHost", "");
  if (!cfg.ProxyHost.empty()) cfg.ProxyAddress = ResolveHostAddress(cfg.ProxyHost);
  cfg.LogPath = DataPath.empty() ? std::string() : DataPath + "/server.log";
  cfg.VersionCode = GetVersionCode();
  cfg.Token = RunToken();
  cfg.Pages.AppDir = AppDir;
  cfg.Pages.TempFolder = GetTempFolder();
  cfg.Pages.UrlPrefix = ReadString("ProxyPrefix", "j8");
  cfg.Pages.RequireUserName = ReadBool("ServerRequireUsername", false);
  cfg.Pages.UserName = AccountName();
  try {
    g_server = std::make_unique<TServer>(*g_backend, cfg);
    WriteLogLine("Server: started on port " + std::to_string(g_server->Port()), true);
  } catch (const std::exception& e) {
    g_server.reset();
    MessageDlgOrLog(ServerStartFailureText(cfg.Port, e.what()), TMsgDlgType::mtError, mbOK, 0, mbOK, true, 0);
  }
}

void StopServer() { g_server.reset(); }

void SetServerMode(bool enabled) {
  if (AppSettings) AppSettings->WriteBool("General", "ServerMode", enabled);
  // The setting is written before this, so it stays on even when the start fails.
  if (enabled && !g_server) StartServer();
  else if (!enabled && g_server) StopServer();
}

bool GetServerMode() { return StartMode == kStartModeEmbedded || ReadBool("ServerMode", false); }
bool ServerRunning() { return g_server != nullptr; }
TServer* RunningServer() { return g_server.get(); }

int GetServerPort() {
  const int p = AppSettings ? AppSettings->ReadInteger("General", "ServerPort", 8118) : 8118;
  // Keeps the later cast to 16 bits exact: a stored 70000 gives 8118 here, where the cast alone
  // would make it 4464.
  return p > 0 && p < 65536 ? p : 8118;
}

void SetServerPort(int port) {
  if (port <= 0 || port > 65535) return;
  if (AppSettings) AppSettings->WriteInteger("General", "ServerPort", port);
  if (g_server && g_server->Port() != port) {
    // StartServer reads the port from the settings, hence the write above, and returns at once
    // while a server exists, hence the stop.
    StopServer();
    StartServer();
  }
}

bool GetServerLocalOnly() { return ReadBool("ServerLocal", true); }

void SetServerLocalOnly(bool value) {
  if (value == GetServerLocalOnly()) return;
  if (AppSettings) AppSettings->WriteBool("General", "ServerLocal", value);
  // The listening address follows the setting: served to this machine only
  // means listening on loopback only.
  if (g_server) {
    StopServer();
    StartServer();
  }
}

bool HTMLExportAvailable() { return !AppDir.empty() && ::access((AppDir + "/textExtractor").c_str(), X_OK) == 0; }

std::string ServerStartAddress() { return g_server ? g_server->StartAddress() : std::string(); }

}  // namespace j8
