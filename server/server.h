#pragma once
// TServer: the server mode's HTTP/1.1 server on the Qt event loop.
//
// It listens on 127.0.0.1 when it serves this machine only (every IPv4
// address otherwise), refuses peers other than 127.0.0.1 (or the proxy's
// address), frames each request at its blank line with a 16 KiB cap on the
// header, answers GET only, checks the Host field against the names this
// server is reached by (which stops DNS rebinding), and hands the command
// to TServerPages with whether the request carries the run's token (as the
// "token" argument, then remembered in a same-site cookie). Connections are
// kept alive and answered in order; their number, the parked "wait"
// connections and the time a connection may sit idle are bounded.
//
// Thread: the user-interface thread (the Qt event loop's).
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/exception.h"
#include "server/server_pages.h"
#include "server/static_files.h"

class QTcpServer;
class QTcpSocket;

namespace j8 {

class EServerStart : public Exception {
 public:
  using Exception::Exception;
};

struct TServerConfig {
  uint16_t Port = 8118;  // 0: a free port (tests)
  bool LocalOnly = true;
  // The address listened on; "" chooses by LocalOnly. Tests pass
  // "127.0.0.1" with LocalOnly off.
  std::string BindAddress;
  std::string ProxyHost;     // [General] "ProxyHost" as set
  std::string ProxyAddress;  // its IPv4 address; "" when none
  std::string LogPath;       // server.log; "" no log
  std::string Token;         // "" : a new random token
  std::string VersionCode;
  size_t MaxConnections = 1024;
  size_t MaxParkedWaits = 64;
  int IdleTimeoutMs = 60000;
  int PollIntervalMs = 250;
  TServerPagesSettings Pages;
};

class TServer : public QObject {
 public:
  // Listens at once; throws EServerStart with the reason when it cannot.
  TServer(IServerBackend& backend, TServerConfig config);
  ~TServer() override;

  uint16_t Port() const { return port_; }
  const std::string& Token() const { return config_.Token; }
  // The start page's address with the token: "http://127.0.0.1:<port>/?token=...".
  std::string StartAddress() const;
  void SetLocalOnly(bool localOnly) { config_.LocalOnly = localOnly; }
  bool LocalOnly() const { return config_.LocalOnly; }
  // Conversions, parked waits and idle connections (the poll timer runs it).
  void Poll();
  size_t ConnectionCount() const { return connections_.size(); }
  size_t ParkedCount() const;
  TServerPages& Pages() { return *pages_; }
  void Log(const std::string& text, const std::string& peer = std::string());

 private:
  struct TConnection {
    QTcpSocket* Socket = nullptr;
    std::string Peer;
    std::string Buffer;
    std::shared_ptr<TConversion> WaitingFor;  // parked
    bool CloseAfterWait = false;
    qint64 LastRequestMs = 0;
  };
  void NewConnection();
  void ReadReady(QTcpSocket* socket);
  void Drop(QTcpSocket* socket, bool abort);
  // Answers one framed request; false when the connection was closed.
  bool HandleRequest(TConnection& c, const std::string& head);
  void Send(TConnection& c, const THttpResponse& response, bool close);
  void CloseAfterAnswer(QTcpSocket* socket);
  bool HostAllowed(const TConnection& c, const std::string& host) const;
  bool TokenMatches(const std::string& given) const;

  TServerConfig config_;
  std::unique_ptr<TServerPages> pages_;
  QTcpServer* listener_ = nullptr;
  QTimer poll_timer_;
  QElapsedTimer clock_;
  uint16_t port_ = 0;
  std::string server_name_;
  std::string host_name_;
  std::unique_ptr<TServerLogFile> log_;
  std::map<QTcpSocket*, TConnection> connections_;
};

// A new random token: 32 hexadecimal digits from the system's random source.
std::string NewServerToken();

}  // namespace j8
