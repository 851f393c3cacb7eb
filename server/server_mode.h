#pragma once
// The server mode of the program: the one server object, its settings in
// [General] ("ServerMode", "ServerPort", "ServerLocal", "ProxyHost",
// "ProxyPrefix", "ServerRequireUsername") and its start and stop.
//
// Thread: the user-interface thread.
#include <cstdint>
#include <functional>
#include <string>

namespace j8 {

class IServerBackend;
class TServer;

// What the pages read the index through (not owned); the program installs
// it with the main window and takes it away before the window goes.
void SetServerBackend(IServerBackend* backend);

// Creates the server. When it cannot listen (the port is taken), says so in
// an error box that is always shown, and the program goes on without it.
void StartServer();
// Writes "ServerMode"; on starts the server when none runs, off frees it.
void SetServerMode(bool enabled);
// The embedded start mode, or "ServerMode" set.
bool GetServerMode();
bool ServerRunning();
TServer* RunningServer();
int GetServerPort();
// Writes the port; a server running on another port starts again on it.
void SetServerPort(int port);
bool GetServerLocalOnly();
void SetServerLocalOnly(bool value);
// The converter of documents (the text-extraction program) is there.
bool HTMLExportAvailable();
// The running server's start page with the run's token ("" when none).
std::string ServerStartAddress();
// The start-failure text for a port.
std::string ServerStartFailureText(int port, const std::string& reason);
// Frees the server (the program's end).
void StopServer();

}  // namespace j8
